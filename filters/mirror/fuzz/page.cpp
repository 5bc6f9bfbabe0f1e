// Fuzz target: page markup rewritten by the mirror filter's page handler.
// The first byte chooses the mode (1 to 3); the rest is the page. Markup
// that parses comes out as markup that parses again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../../framework/tests/parse_markup.h"
#include "../tests/recording_stream.h"
#include "mirror/mirrorfilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  LONG mode = 1 + data[0] % 3;
  std::string markup(reinterpret_cast<const char*>(data) + 1, size - 1);
  RecordingStream out;
  HRESULT hr;
  {
    CComPtr<CXDMirrorPageHandler> handler;
    handler.p = new CXDMirrorPageHandler(&out, mode);
    hr = ParseMarkup(markup, handler);
  }
  if (SUCCEEDED(hr) && !out.bytes.empty() && FAILED(ParseMarkup(out.bytes, nullptr))) __builtin_trap();
  return 0;
}

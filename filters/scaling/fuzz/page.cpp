// Fuzz target: page markup rewritten by the scaling filter's page handler.
// The first byte chooses the scaling option (its value mod 7) and the
// alignment (its value / 7 mod 9); the rest is the page, scaled to Letter.
// Markup that the handler takes comes out as markup that parses again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../../framework/tests/parse_markup.h"
#include "../../mirror/tests/recording_stream.h"
#include "scaling/scalingfilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  PTScalingSettings scaling;
  scaling.mode = data[0] % 7;
  scaling.alignment = data[0] / 7 % 9;
  scaling.scale = 50;
  PTMediaSizeSettings media;
  const LONG imageable[6] = {215900, 279400, 4233, 4233, 207433, 270933};
  CXDScalingTransform transform(CXDScalingSettings(scaling, media, imageable));
  std::string markup(reinterpret_cast<const char*>(data) + 1, size - 1);
  RecordingStream out;
  HRESULT hr;
  {
    CComPtr<CXDScalingPageHandler> handler;
    handler.p = new CXDScalingPageHandler(&out, &transform);
    hr = ParseMarkup(markup, handler);
  }
  if (SUCCEEDED(hr) && !out.bytes.empty() && FAILED(ParseMarkup(out.bytes, nullptr))) __builtin_trap();
  return 0;
}

// Fuzz target: page markup rewritten by the layout filter's two page
// handlers. The first byte chooses the handler (even: a cell of a sheet,
// odd: a page in place) and the transform; the rest is the page. Markup
// that parses comes out as markup that parses again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../../mirror/tests/recording_stream.h"
#include "../../framework/tests/parse_markup.h"
#include "layout/sheetmarkup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  std::string markup(reinterpret_cast<const char*>(data) + 1, size - 1);
  CXDMatrixTransform transform;
  const float scale = (choice >> 1 & 3) == 0 ? 1.0f : 0.5f;
  transform.SetMatrix(Gdiplus::Matrix(scale, 0, 0, scale, (choice >> 3 & 1) * 18.898f, 5.697f));
  transform.SetClipRect(Gdiplus::PointF(16, 16), Gdiplus::PointF(777.7f, 1106.5f));
  RecordingStream out;
  HRESULT hr;
  {
    CComPtr<ISAXContentHandler> handler;
    if (choice & 1)
      handler.p = new CXDLayoutPageHandler(&out, &transform);
    else
      handler.p = new CXDLayoutCellHandler(&out, &transform, u"/Documents/1/Pages/1.fpage");
    hr = ParseMarkup(markup, handler);
  }
  if (SUCCEEDED(hr) && !out.bytes.empty() && FAILED(ParseMarkup(out.bytes, nullptr))) __builtin_trap();
  return 0;
}

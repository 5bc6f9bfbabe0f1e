// Fuzz target: page markup rewritten by the mirror filter's page handler.
// The first byte chooses the mode (1 to 3); the rest is the page. Markup
// that parses comes out as markup that parses again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/recording_stream.h"
#include "mirror/mirrorfilter.h"

namespace {

HRESULT Parse(const std::string& markup, ISAXContentHandler* handler) {
  CComPtr<ISAXContentHandler> none;
  none.p = new CXDSaxWriter(nullptr);  // takes every event, writes nothing
  CComPtr<ISAXXMLReader> reader;
  HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                                reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return hr;
  reader->putContentHandler(handler ? handler : none.p);
  CComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  ULONG written = 0;
  stream->Write(markup.data(), static_cast<ULONG>(markup.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  VARIANT input;
  VariantInit(&input);
  input.vt = VT_UNKNOWN;
  input.punkVal = stream;
  return reader->parse(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  LONG mode = 1 + data[0] % 3;
  std::string markup(reinterpret_cast<const char*>(data) + 1, size - 1);
  RecordingStream out;
  HRESULT hr;
  {
    CComPtr<CXDMirrorPageHandler> handler;
    handler.p = new CXDMirrorPageHandler(&out, mode);
    hr = Parse(markup, handler);
  }
  if (SUCCEEDED(hr) && !out.bytes.empty() && FAILED(Parse(out.bytes, nullptr))) __builtin_trap();
  return 0;
}

// For the page handlers' tests and fuzz targets: markup (UTF-8 bytes)
// parsed with SAXXMLReader60 into a handler, or into one that takes every
// event and writes nothing when none is given.
#pragma once

#include <string>

#include "framework/saxwriter.h"

inline HRESULT ParseMarkup(const std::string& markup, ISAXContentHandler* handler) {
  CComPtr<ISAXContentHandler> none;
  none.p = new CXDSaxWriter(nullptr);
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

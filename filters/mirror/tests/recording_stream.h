// A pipeline write stream that keeps what it is given, for the mirror
// filter's tests and fuzz target.
#pragma once

#include <string>

#include "xpspipeline/filterpipeline.h"

class RecordingStream final : public IPrintWriteStream {
 public:
  std::string bytes;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintWriteStream ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP WriteBytes(const void* data, ULONG n, ULONG* written) override {
    bytes.append(static_cast<const char*>(data), n);
    *written = n;
    return S_OK;
  }
  STDMETHODIMP_(void) Close() override {}
};

// The stream adapters that the RIP filter shares with the pipeline filters
// (a small library of their own, qv_filter_streams).
#pragma once

#include "com/com.h"
#include "xpspipeline/filterpipeline.h"

// ISequentialStream over a pipeline read stream.
class CXDSequentialReadStream final : public ISequentialStream {
 public:
  explicit CXDSequentialReadStream(IPrintReadStream* stream) : m_stream(stream) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Read(void* buffer, ULONG count, ULONG* read) override;
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

 private:
  ~CXDSequentialReadStream() = default;
  volatile LONG m_cRef = 1;
  CComPtr<IPrintReadStream> m_stream;
};

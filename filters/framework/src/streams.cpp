// The stream adapters shared with the RIP filter.
#include "framework/streams.h"

#include "win32/sync.h"

// Adapts a print stream's ReadBytes to ISequentialStream::Read, in an object that counts its
// references and deletes itself at the last Release.
STDMETHODIMP CXDSequentialReadStream::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ISequentialStream) {
    *ppv = static_cast<ISequentialStream*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CXDSequentialReadStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CXDSequentialReadStream::Release() {
  LONG n = InterlockedDecrement(&m_cRef);
  // The result comes from the local n, as m_cRef is gone after the delete.
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

STDMETHODIMP CXDSequentialReadStream::Read(void* buffer, ULONG count, ULONG* read) {
  BOOL eof = FALSE;
  ULONG got = 0;
  // A null read is replaced by a local count. The eof flag is not passed on, so LoadPartTicket
  // reads until the count is zero.
  HRESULT hr = m_stream->ReadBytes(buffer, count, read ? read : &got, &eof);
  return hr;
}

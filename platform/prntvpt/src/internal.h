// Shared pieces of the PrintTicket services: the provider handle record, the
// guard of every entry point and the stream and DOM helpers.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "msxml/dom.h"
#include "prntvpt/prntvpt.h"
#include "prntvpt/ptprovider.h"
#include "win32/windows.h"

namespace qvpt {

inline constexpr DWORD kSchemaVersion = 1;

struct Provider {
  DWORD thread = 0;         // the thread that opened it
  HANDLE printer = nullptr;  // opened for use
  HMODULE module = nullptr;  // the driver's configuration module
  CComPtr<IPrintTicketProvider> provider;
  DWORD version = 0;
};

// The record of a handle opened by the calling thread, or null.
Provider* LookupProvider(HPTPROVIDER handle);

// Runs f; an allocation failure becomes E_OUTOFMEMORY, anything else thrown
// E_FAIL.
template <class F>
HRESULT Guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace qvpt

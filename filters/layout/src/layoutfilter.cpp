// The layout filter's hooks.
#include "layout/layoutfilter.h"

#include "spooler/winspool.h"
#include "win32/registry.h"

namespace {

// A REG_DWORD printer-data value of exactly 4 bytes, else 0.
DWORD ReadDword(HANDLE printer, LPCWSTR name) {
  DWORD type = 0, needed = 0, value = 0;
  if (GetPrinterDataW(printer, name, &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) != ERROR_SUCCESS ||
      type != REG_DWORD || needed != sizeof value)
    return 0;
  return value;
}

}  // namespace

HRESULT CXDLayoutFilter::ReadPrinterData() {
  DWORD condition = 0, option = 0;
  if (m_propertyBag) {
    CComVariant handle;
    // The bag is shared by every filter of the job: only the spooler's
    // handle type is taken.
    if (SUCCEEDED(m_propertyBag->GetProperty(u"PrinterHandle", &handle)) && handle.vt == VT_UI8) {
      HANDLE printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle.ullVal));
      condition = ReadDword(printer, u"XpsDivJobCondition");
      option = ReadDword(printer, u"XPSLayoutOption");
    }
  }
  m_job.SetPrinterData(condition, option);
  return S_OK;
}

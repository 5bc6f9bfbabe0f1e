// A configuration module for the tests: it exports the entry points that the
// spooler calls and records each call under HKLM\Software\QvSpoolerTest (the
// document events, which run as the application's user, under HKCU).
#include <cstring>

#include "spooler/winspool.h"
#include "win32/registry.h"
#include "win32/system.h"

namespace {

void Count(const char16_t* name, DWORD add = 1) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\QvSpoolerTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return;
  DWORD v = 0, size = 4;
  RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
  v += add;
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  RegCloseKey(k);
}

void SetData(LPCWSTR printer, LPCWSTR value, DWORD v) {
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  if (!OpenPrinterW(printer, &h, &all)) {
    Count(u"OpenFailed");
    return;
  }
  SetPrinterDataW(h, value, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  ClosePrinter(h);
}

}  // namespace

QV_EXPORT BOOL DrvPrinterEvent(LPWSTR printer, int event, DWORD flags, LPARAM lParam) {
  Count(event == PRINTER_EVENT_INITIALIZE   ? u"PrinterEvent3"
        : event == PRINTER_EVENT_DELETE     ? u"PrinterEvent4"
        : event == PRINTER_EVENT_ATTRIBUTES_CHANGED ? u"PrinterEvent7"
                                                    : u"PrinterEventOther");
  if (event == PRINTER_EVENT_INITIALIZE) {
    if (std::char_traits<char16_t>::compare(printer, u"Refused", 8) == 0) return FALSE;
    SetData(printer, u"Initialized", flags);
  }
  if (event == PRINTER_EVENT_ATTRIBUTES_CHANGED && lParam) {
    auto info = reinterpret_cast<const PRINTER_EVENT_ATTRIBUTES_INFO*>(lParam);
    Count(u"NewAttributes", info->dwNewAttributes);
  }
  return TRUE;
}

QV_EXPORT BOOL DrvDriverEvent(DWORD event, DWORD level, LPBYTE info, LPARAM) {
  Count(event == DRIVER_EVENT_INITIALIZE ? u"DriverEvent1" : u"DriverEvent2");
  if (level == 3 && info) {
    DWORD files = 0;
    for (LPCWSTR f = reinterpret_cast<DRIVER_INFO_3W*>(info)->pDependentFiles; f && *f;
         f += std::char_traits<char16_t>::length(f) + 1)
      ++files;
    Count(u"DependentFiles", files);
  }
  return TRUE;
}

QV_EXPORT BOOL DrvUpgradePrinter(DWORD level, LPBYTE info) {
  if (level != 1 || !info) return FALSE;
  SetData(reinterpret_cast<DRIVER_UPGRADE_INFO_1*>(info)->pPrinterName, u"Upgraded", 1);
  return TRUE;
}

// The default DEVMODE: the public part and 16 bytes of 0xAB.
QV_EXPORT BOOL DrvConvertDevMode(LPWSTR, DEVMODEW*, DEVMODEW* out, LONG* size, DWORD mode) {
  constexpr LONG kNeed = sizeof(DEVMODEW) + 16;
  if (mode != CDM_DRIVER_DEFAULT || !size) return FALSE;
  if (!out || *size < kNeed) {
    *size = kNeed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(out, 0, sizeof(DEVMODEW));
  std::memcpy(out->dmDeviceName, u"QV Test Driver", 15 * 2);
  out->dmSpecVersion = 0x401;
  out->dmDriverVersion = 0x103;
  out->dmSize = sizeof(DEVMODEW);
  out->dmDriverExtra = 16;
  std::memset(reinterpret_cast<BYTE*>(out) + sizeof(DEVMODEW), 0xAB, 16);
  *size = kNeed;
  return TRUE;
}

// Counts the document events since the module was loaded: the answer is the
// count, so that a test sees whether the module stayed loaded. Records the
// event, the sizes and whether it ran as the local system.
namespace {
int g_documentEvents = 0;
}

QV_EXPORT int DrvDocumentEvent(HANDLE, HDC, int event, ULONG cbIn, PVOID, ULONG cbOut, PVOID) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\QvSpoolerTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) == ERROR_SUCCESS) {
    const DWORD values[] = {static_cast<DWORD>(event), cbIn, cbOut, QvActingAsSystem() ? 1u : 0u};
    RegSetValueExW(k, u"DocumentEvent", 0, REG_BINARY, reinterpret_cast<const BYTE*>(values), sizeof values);
    RegCloseKey(k);
  }
  return ++g_documentEvents;
}

// The administrator lock of the bound printer, read for the feature handlers.
#include "printschema/adminlock.h"

#include <cstring>
#include <vector>

#include "core/adminrecord.h"
#include "spooler/winspool.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

constexpr DWORD kSharedNetwork = PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_NETWORK;

// The spooler's variable-size answer at a level: size query, then fetch.
template <class Fetch>
bool FetchAnswer(std::vector<BYTE>* buffer, Fetch fetch) {
  // The first call passes no buffer and its result is ignored, because it is only there to fill in
  // the byte count. A count still at 0 means there is no answer to fetch. The second call decides
  // success, and the callers then read the structure at the start of the buffer.
  DWORD needed = 0;
  fetch(nullptr, 0, &needed);
  if (needed == 0) return false;
  buffer->assign(needed, 0);
  return fetch(buffer->data(), needed, &needed) != FALSE;
}

}  // namespace

BOOL CAdminLock::Load() {
  // Cleared first, so a failed load leaves no lock from an earlier one.
  m_bFlags = 0;
  BYTE record[kAdminRecordSize];
  if (!ReadRecord(record) || !UnscrambleAdminRecord(record)) return FALSE;
  // A record without a password locks nothing.
  if (IsAdminPasswordSentinel(record)) return FALSE;
  m_bFlags = record[4];
  return TRUE;
}

BOOL CAdminLock::IsLocked(BYTE bit) const {
  // A lock bit counts only together with the valid bit: flags that hold the copies bit alone
  // report the copies as unlocked.
  return (m_bFlags & kAdminLockValid) && (m_bFlags & bit) ? TRUE : FALSE;
}
BOOL CAdminLock::IsCopiesLocked() const { return IsLocked(kAdminLockCopies); }
BOOL CAdminLock::IsLayoutLocked() const { return IsLocked(kAdminLockLayout); }
BOOL CAdminLock::IsColorLocked() const { return IsLocked(kAdminLockColor); }
BOOL CAdminLock::IsWatermarkLocked() const { return IsLocked(kAdminLockWatermark); }

BOOL CAdminLock::ReadRecord(LPBYTE pRecord) {
  std::vector<BYTE> info;
  bool read = FetchAnswer(&info, [&](LPBYTE buf, DWORD cb, LPDWORD needed) {
    return GetPrinterW(m_hPrinter, 2, buf, cb, needed);
  });
  if (read) {
    const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
    // Both attributes must be set; a printer that is only shared, or only a network one, takes the
    // local route below, as does one whose GetPrinterW call fails.
    if ((p2->Attributes & kSharedNetwork) == kSharedNetwork) return ReadFromPrinterData(pRecord);
  }
  // The file is tried only when the registry gives no record.
  return ReadFromRegistry(pRecord) || ReadFromFile(pRecord) ? TRUE : FALSE;
}

BOOL CAdminLock::ReadFromPrinterData(LPBYTE pRecord) { return ReadAdminRecordFromPrinterData(m_hPrinter, pRecord); }

BOOL CAdminLock::ReadFromRegistry(LPBYTE pRecord) { return ReadAdminRecordFromRegistry(m_hPrinter, pRecord); }

BOOL CAdminLock::ReadFromFile(LPBYTE pRecord) {
  WCHAR path[MAX_PATH];
  return GetFilePath(path) && ReadAdminRecordFromFile(path, pRecord) ? TRUE : FALSE;
}

BOOL CAdminLock::GetFilePath(LPWSTR pPath) {
  if (pPath == nullptr) return FALSE;
  WCHAR name[kAdminFileNameMax + 1];
  if (!ReadAdminFileName(m_hPrinter, name, kAdminFileNameMax + 1)) return FALSE;
  std::vector<BYTE> info;
  bool read = FetchAnswer(&info, [&](LPBYTE buf, DWORD cb, LPDWORD needed) {
    return GetPrinterDriverW(m_hPrinter, nullptr, 2, buf, cb, needed);
  });
  if (!read) return FALSE;
  const auto* d2 = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
  if (d2->pDataFile == nullptr) return FALSE;
  std::u16string folder(d2->pDataFile);
  if (folder.size() >= MAX_PATH) folder.resize(MAX_PATH - 1);
  // Keeps the folder of the driver's data file and puts the record's file name in it: C:\drv\a.dat
  // with the name b.bin gives C:\drv\b.bin.
  size_t slash = folder.rfind(u'\\');
  if (slash == std::u16string::npos) return FALSE;
  folder.resize(slash);
  std::u16string path = folder + u"\\" + name;
  // At most 259 characters pass, which leaves room in the caller's MAX_PATH buffer for the
  // terminator copied below.
  if (path.size() >= MAX_PATH) return FALSE;
  std::memcpy(pPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL IsWindows6OrLater() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExW(&info) && info.dwMajorVersion > 5 ? TRUE : FALSE;
}

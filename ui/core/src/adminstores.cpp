// The administrator record's stores: loading the lock, the writers of each
// store, the installation of the common file and the reconciliation.
#include "core/adminstores.h"

#include <cstring>

#include "core/printerdata.h"
#include "core/textconv.h"
#include "core/uicontext.h"
#include "spooler/winspool.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/registry.h"
#include "win32/security.h"
#include "win32/strings.h"

namespace {

// 26 October 1999 16:00:00 UTC, the time every write of the common file sets.
constexpr ULONGLONG kAdminFileTime = 0x01BF1FCB28068000ull;

// Full control for administrators and the local system, reading for every
// user: the access list of the registry key and of the common file.
constexpr char16_t kAdminAccessList[] = u"D:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;GR;;;WD)";

// Null when the conversion fails; both callers then leave the access list alone. A descriptor that
// is returned belongs to the caller, who frees it with LocalFree.
PSECURITY_DESCRIPTOR AdminDescriptor() {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminAccessList, SDDL_REVISION_1, &sd, nullptr))
    return nullptr;
  return sd;
}

// The printer's information at level 2 and whether it is remote; false when
// it cannot be read.
bool ReadRemoteFlag(HANDLE hPrinter, bool* pRemote) {
  LPBYTE info = FetchPrinterInfo(hPrinter, 2);
  if (info == nullptr) return false;
  *pRemote = IsRemotePrinter(reinterpret_cast<const PRINTER_INFO_2W*>(info)) != 0;
  // Freed only after the test, because IsRemotePrinter follows the server name pointer of this
  // record.
  GlobalFree(info);
  return true;
}

void SetFixedFileTime(HANDLE file) {
  const FILETIME t = QvUInt64ToFileTime(kAdminFileTime);
  SetFileTime(file, &t, &t, &t);
}

// A working copy of a stored record with a plain-text password hashed.
void CopyHashed(const BYTE* pRecord, BYTE* pCopy) {
  // The stores work on this copy, so hashing does not alter the caller's record. Both buffers must
  // hold kAdminRecordSize bytes.
  std::memcpy(pCopy, pRecord, kAdminRecordSize);
  HashPlainStoredAdminRecord(pCopy);
}

}  // namespace

// The shared and network attributes count only together: a local printer that is merely shared
// stays local unless a server name is set. A null record counts as local.
BOOL IsRemotePrinter(const PRINTER_INFO_2W* pInfo) {
  if (pInfo == nullptr) return 0;
  const DWORD both = PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_NETWORK;
  if ((pInfo->Attributes & both) == both) return 1;
  return pInfo->pServerName != nullptr && pInfo->pServerName[0] != 0 ? 1 : 0;
}

// bRemote has three states: positive reads printer data, 0 reads the registry, and negative looks
// the printer up first. Either output pointer may be null.
BOOL ReadAdminLock(HANDLE hPrinter, int bRemote, LPBYTE pFlags, LPBYTE pPlainRecord) {
  BYTE record[kAdminRecordSize] = {};
  BYTE flags = 0;
  BOOL applies = 0;
  bool valid = false;
  if (hPrinter != nullptr) {
    bool remote = bRemote > 0;
    // If the lookup fails, the printer is treated as local and the registry is read.
    if (bRemote < 0 && !ReadRemoteFlag(hPrinter, &remote)) remote = false;
    BOOL read = remote ? ReadAdminRecordFromPrinterData(hPrinter, record) : ReadAdminRecordFromRegistry(hPrinter, record);
    // Unscrambling works in place and runs only after a successful read. `valid` stays true for a
    // record holding the password sentinel, which lets the code below tell "no password" from "no
    // record".
    valid = read && UnscrambleAdminRecord(record);
    if (valid && !IsAdminPasswordSentinel(record)) {
      flags = record[4];
      applies = 1;
    }
  }
  if (!applies) {
    // A stored record without a password leaves the area empty; without any
    // record the sentinel stands in the password field. Neither locks.
    std::memset(record, 0, sizeof record);
    if (!valid) std::memcpy(record + kAdminPasswordOffset, kAdminPasswordSentinel, sizeof kAdminPasswordSentinel);
  }
  if (pFlags) *pFlags = flags;
  // Only kAdminScrambledSize bytes are copied; whatever the caller's buffer holds after them stays
  // as it was.
  if (pPlainRecord) std::memcpy(pPlainRecord, record, kAdminScrambledSize);
  return applies;
}

// hPrinter and bRemotePrinter must already be set in the context. Passing 0 or 1 spares
// ReadAdminLock its own printer lookup.
BOOL LoadAdminLock(UiContext* pContext) {
  if (pContext == nullptr) return 0;
  BYTE flags = 0;
  BOOL applies = ReadAdminLock(pContext->hPrinter, pContext->bRemotePrinter ? 1 : 0, &flags, pContext->AdminRecord);
  pContext->bAdminRecordApplies = static_cast<BYTE>(applies);
  pContext->AdminLockFlags = flags;
  DRVDEVMODE& d = pContext->DevMode;
  d.priv.AdminLockFlags = flags;
  d.priv.AdminRecordLoaded = static_cast<BYTE>(applies);
  // A copies or colour bit without kAdminLockValid changes nothing in the DEVMODE, although the
  // flags are still stored.
  if (flags & kAdminLockValid) {
    if (flags & kAdminLockCopies) d.dm.dmCopies = 1;
    if (flags & kAdminLockColor) d.priv.ColorModeSetting = 1;
  }
  return applies;
}

BOOL GetAdminFilePath(HANDLE hPrinter, LPWSTR pPath) {
  if (pPath == nullptr) return 0;
  WCHAR name[kAdminFileNameMax + 1];
  WCHAR dataFile[MAX_PATH];
  if (!ReadAdminFileName(hPrinter, name, kAdminFileNameMax + 1) || !GetDriverDataFile(hPrinter, dataFile)) return 0;
  // The result points into dataFile, so the terminator written through it cuts the path just after
  // the last '\' and the new name can be appended directly.
  LPWSTR fileName = FileNamePart(dataFile);
  if (fileName == dataFile) return 0;  // no folder
  *fileName = 0;
  std::u16string path = std::u16string(dataFile) + name;
  // The size excludes the terminator, so at most 259 characters pass and pPath needs room for
  // MAX_PATH.
  if (path.size() >= MAX_PATH) return 0;
  std::memcpy(pPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return 1;
}

// Merges into a valid stored record, otherwise writes the given one, creating the key if it cannot
// be opened. On success pRecord receives exactly what was stored; on failure it is unchanged.
BOOL StoreAdminRecordInRegistry(HANDLE hPrinter, LPBYTE pRecord, LPBYTE pMode) {
  if (pRecord == nullptr || pMode == nullptr) return 0;
  WCHAR path[64];
  if (!GetAdminKeyPath(hPrinter, path)) return 0;
  BYTE given[kAdminRecordSize];
  CopyHashed(pRecord, given);
  BOOL result = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    BYTE stored[kAdminRecordSize];
    DWORD type = 0, size = kAdminRecordSize;
    // A value of another size or with invalid content is not merged but replaced by the given
    // record in the branch below.
    if (RegQueryValueExW(key, kAdminValueName, nullptr, &type, stored, &size) == ERROR_SUCCESS &&
        IsValidStoredAdminRecord(stored, size)) {
      // Flags and password can only be merged in plain form. `given` itself stays in stored form.
      BYTE plainGiven[kAdminRecordSize];
      std::memcpy(plainGiven, given, kAdminRecordSize);
      UnscrambleAdminRecord(stored);
      UnscrambleAdminRecord(plainGiven);
      if (*pMode & kAdminReplaceFlags)
        stored[4] = plainGiven[4];
      else
        stored[4] = static_cast<BYTE>(stored[4] | (plainGiven[4] & 0x0F));
      std::memcpy(stored + kAdminPasswordOffset, plainGiven + kAdminPasswordOffset, kAdminPasswordSize);
      SealAdminRecord(stored);
      if (RegSetValueExW(key, kAdminValueName, 0, REG_BINARY, stored, kAdminRecordSize) == ERROR_SUCCESS) {
        // The merged record may differ from the one passed in, so the caller gets it back, and the
        // added mode bit makes the common file follow.
        std::memcpy(pRecord, stored, kAdminRecordSize);
        *pMode |= kAdminStoreFile;
        result = 1;
      }
    } else if (RegSetValueExW(key, kAdminValueName, 0, REG_BINARY, given, kAdminRecordSize) == ERROR_SUCCESS) {
      std::memcpy(pRecord, given, kAdminRecordSize);
      result = 1;
    }
  } else if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr) == ERROR_SUCCESS) {
    if (RegSetValueExW(key, kAdminValueName, 0, REG_BINARY, given, kAdminRecordSize) == ERROR_SUCCESS) {
      std::memcpy(pRecord, given, kAdminRecordSize);
      result = 1;
    }
    if (PSECURITY_DESCRIPTOR sd = AdminDescriptor()) {
      RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd);  // a failure does not change the result
      LocalFree(sd);
    }
  } else {
    // Keeps the close below from running on a handle that was never opened.
    key = nullptr;
  }
  if (key != nullptr) RegCloseKey(key);
  return result;
}

BOOL StoreAdminRecordInPrinterData(HANDLE hPrinter, const BYTE* pRecord) {
  if (pRecord == nullptr) return 0;
  BYTE given[kAdminRecordSize];
  // Hashing comes first so that the comparison below sees the form that would be written. An
  // identical record counts as success without another write.
  CopyHashed(pRecord, given);
  BYTE stored[kAdminRecordSize];
  DWORD type = 0, needed = 0;
  if (GetPrinterDataW(hPrinter, kAdminValueName, &type, stored, sizeof stored, &needed) == ERROR_SUCCESS &&
      needed == kAdminRecordSize && std::memcmp(stored, given, kAdminRecordSize) == 0)
    return 1;
  return SetPrinterDataW(hPrinter, kAdminValueName, REG_BINARY, given, kAdminRecordSize) == ERROR_SUCCESS ? 1 : 0;
}

BOOL WriteAdminRecordFile(LPCWSTR pPath, const BYTE* pRecord) {
  if (pPath == nullptr || pRecord == nullptr) return 0;
  // OPEN_ALWAYS creates a missing file but does not truncate an existing one. Share mode 0 makes
  // the open fail while another handle is in use.
  HANDLE file = CreateFileW(pPath, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BYTE given[kAdminRecordSize];
  CopyHashed(pRecord, given);
  DWORD written = 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ::WriteFile(file, given, kAdminRecordSize, &written, nullptr);
  // Set after the write, which would otherwise leave the current time as the last write time.
  SetFixedFileTime(file);
  CloseHandle(file);
  return 1;
}

BOOL InstallAdminFile(HANDLE hPrinter, LPCWSTR pFileName) {
  bool remote = false;
  // Without the printer's information it is not known to be local: no local
  // record is written for it.
  if (!ReadRemoteFlag(hPrinter, &remote) || remote) return 0;
  // A bare name keeps the source path directly inside the system folder.
  if (!IsBareFileName(pFileName)) return 0;
  WCHAR system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 0;
  std::u16string source = QvFormatStringW(u"%s\\%s", system, pFileName);
  // Probing the source first means a missing file ends the call before the target is touched.
  HANDLE probe = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(probe);
  WCHAR target[MAX_PATH];
  if (!GetAdminFilePath(hPrinter, target)) return 0;
  BOOL copied = CopyFileW(source.c_str(), target, FALSE);
  // CopyFileW carries over the source's write time, so the target is reopened to receive the fixed
  // one.
  HANDLE file = CreateFileW(target, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    SetFixedFileTime(file);
    CloseHandle(file);
  }
  if (PSECURITY_DESCRIPTOR sd = AdminDescriptor()) {
    SetFileSecurityW(target, DACL_SECURITY_INFORMATION, sd);
    LocalFree(sd);
  }
  return copied ? 1 : 0;
}

// Reconciles a local printer's stores. A valid common file takes precedence over the registry
// unless it holds the default record; without one, the registry's record is used.
void SyncAdminRecord(HANDLE hPrinter) {
  bool remote = false;
  if (!ReadRemoteFlag(hPrinter, &remote) || remote) return;
  // Starts at 1, so a missing value leaves the reconciliation on; only a stored 0 turns it off.
  DWORD common = 1;
  if (ReadPrinterDataDword(hPrinter, u"CommonAdminData", &common, FALSE) && common == 0) return;

  // Printer data is brought up to date even when file and registry agree.
  BYTE mode = kAdminStorePrinterData;
  WCHAR path[MAX_PATH];
  bool havePath = GetAdminFilePath(hPrinter, path) != 0;
  BYTE working[kAdminRecordSize];
  BYTE registry[kAdminRecordSize];
  bool inRegistry = ReadAdminRecordFromRegistry(hPrinter, registry) != 0;
  if (havePath && ReadAdminRecordFromFile(path, working)) {
    if (!inRegistry) {
      mode = kAdminStoreRegistry | kAdminStorePrinterData;
    } else if (IsDefaultAdminRecord(working)) {
      std::memcpy(working, registry, kAdminRecordSize);
      mode = kAdminStorePrinterData | kAdminStoreFile;
    } else if (std::memcmp(working, registry, kAdminRecordSize) != 0) {
      // kAdminReplaceFlags is not set, so the file's password wins while its flags are added to
      // those in the registry.
      mode = kAdminStoreRegistry | kAdminStorePrinterData;
    }
  } else {
    // No common file, or none with a valid record: the registry's record.
    if (!inRegistry) return;
    std::memcpy(working, registry, kAdminRecordSize);
  }
  // A record of an older driver still holds its password as text: every store
  // gets it hashed.
  if (HashPlainStoredAdminRecord(working)) mode |= kAdminStoreRegistry | kAdminStorePrinterData | kAdminStoreFile;

  // The registry must come first: its merge can change `working` and add kAdminStoreFile to
  // `mode`, and the two stores below then receive the merged record.
  if (mode & kAdminStoreRegistry) StoreAdminRecordInRegistry(hPrinter, working, &mode);
  if ((mode & kAdminStoreFile) && havePath) WriteAdminRecordFile(path, working);
  if (mode & kAdminStorePrinterData) StoreAdminRecordInPrinterData(hPrinter, working);
}

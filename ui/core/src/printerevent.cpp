// The printer event: the model's data copied into printer data, the remote
// filter's registration, the description and PRINTERDATA refreshed, the shared
// watermark INI merged, the shared settings folders and the status monitor's
// language.
#include <cstring>
#include <string>

#include "core/adminstores.h"
#include "core/desc.h"
#include "core/devmode_defaults.h"
#include "core/events.h"
#include "core/forms.h"
#include "core/module.h"
#include "core/printerdata.h"
#include "core/settings_ini.h"
#include "core/textconv.h"
#include "core/watermark_ini.h"
#include "spooler/winspool.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/profile.h"
#include "win32/security.h"
#include "win32/strings.h"

namespace {

constexpr WCHAR kDevice[] = u"Device";
constexpr WCHAR kFile[] = u"File";

// Access lists of the files and folders every user of the machine shares:
// full control for administrators and the local system, modify (read, write,
// execute, delete) for authenticated users, read only for the template.
constexpr WCHAR kSharedIniAccess[] = u"D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1301bf;;;AU)";
// FR in the last entry grants authenticated users generic read alone, so a user's program can read
// the template but not change what later merges take from it.
constexpr WCHAR kTemplateAccess[] = u"D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;AU)";
// OICI makes files and subfolders created in the folder inherit each entry; without it, the access
// would stop at the folder itself.
constexpr WCHAR kSharedFolderAccess[] = u"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;AU)";

void SetDword(HANDLE printer, LPCWSTR name, DWORD value) {
  SetPrinterDataW(printer, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void SetString(HANDLE printer, LPCWSTR name, LPCWSTR value) {
  // REG_SZ data is sized in bytes and includes the terminator: "qvuires.DLL" has 11 characters, so
  // (11 + 1) * 2 = 24 bytes.
  const DWORD bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(value) + 1) * sizeof(WCHAR));
  SetPrinterDataW(printer, name, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
}

// A key's value of at most 519 characters, copied to printer data only when
// it is present and not empty. True when it was, with the value in `copied`.
bool CopyString(HANDLE printer, LPCWSTR section, LPCWSTR key, LPCWSTR file, LPWSTR copied = nullptr) {
  WCHAR value[520] = {};
  // An absent key and an empty one both return 0 here, and in either case the printer data keeps
  // the value it already had.
  if (GetPrivateProfileStringW(section, key, u"", value, 520, file) == 0) return false;
  SetString(printer, key, value);
  // The whole array is copied, not just the text, so `copied` must have room for 520 characters.
  if (copied != nullptr) std::memcpy(copied, value, sizeof value);
  return true;
}

// "PrintRateA4" and "PrintRateLetter": the key qualified by the language id,
// else the plain key with its default.
DWORD PrintRate(LPCWSTR key, INT fallback, LPCWSTR language, LPCWSTR file) {
  // The plain key is read first because its result serves as the default of the qualified lookup.
  // With neither key in the file, the caller's fallback (20 or 21) comes back.
  const INT plain = static_cast<INT>(GetPrivateProfileIntW(kDevice, key, fallback, file));
  return GetPrivateProfileIntW(kDevice, QvFormatStringW(u"%s.%s", key, language).c_str(), plain, file);
}

bool Exists(LPCWSTR path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// A path that is the thing itself, not a symbolic link standing for it.
bool IsRealEntry(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

void SetAccessList(LPCWSTR path, LPCWSTR list) {
  // A missing path or a link is left alone, so callers need not check that the file exists before
  // asking for its access list.
  if (!IsRealEntry(GetFileAttributesW(path))) return;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(list, SDDL_REVISION_1, &sd, nullptr)) return;
  // Only the access list is replaced; the owner and the other parts of the descriptor stay. The
  // descriptor was allocated by the conversion and has to go back through LocalFree.
  SetFileSecurityW(path, DACL_SECURITY_INFORMATION, sd);
  LocalFree(sd);
}

// The folder, created when missing; false when it is missing still, is no
// folder or is a link (which any user may have left there).
bool MakeSharedFolder(const std::u16string& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // After creating the folder the attributes are read again, because the check below has to judge
  // the entry that is there now. A folder that already existed passes the same check and gets its
  // access list set afresh.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!CreateDirectoryW(path.c_str(), nullptr)) return false;
    attributes = GetFileAttributesW(path.c_str());
  }
  if (!IsRealEntry(attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  SetAccessList(path.c_str(), kSharedFolderAccess);
  return true;
}

void CreateSharedFolders() {
  WCHAR common[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)) || common[0] == 0) return;
  const std::u16string maker = std::u16string(common) + u"\\Quendel";
  // CreateDirectoryW makes one level only, so the outer folder must be in place before the inner
  // one is tried.
  if (MakeSharedFolder(maker)) MakeSharedFolder(maker + u"\\ZidUzi");
}

// The status monitor's language: string 391 of the resource library.
LPCWSTR MonitorLanguage() {
  WCHAR text[16] = {};
  const int n = LoadStringW(g_hResourceModule, 391, text, 16);
  // Returns string literals, so the caller has nothing to free. A missing string and a number
  // without its own case both end at "1033"; a resource text of "3" gives "1031".
  if (n <= 0) return u"1033";
  switch (ParseIniDecimal(text)) {
    case 1: return u"1043";
    case 2: return u"1036";
    case 3: return u"1031";
    case 5: return u"1034";
    case 7: return u"1040";
    default: return u"1033";
  }
}

void WriteMonitorLanguage(HANDLE printer) {
  WCHAR section[MAX_PATH];
  // The section is named after the status monitor program, which comes from the "Spooler32"
  // printer data; the model data must therefore have been copied before this runs.
  GetStatusMonitorName(printer, section, MAX_PATH);
  WCHAR windows[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  // GetWindowsDirectoryW returns the size it needs when the buffer is too small, so a result of
  // MAX_PATH or more means that `windows` holds no usable path.
  if (n == 0 || n >= MAX_PATH) return;
  WritePrivateProfileStringW(section, u"SplLang", MonitorLanguage(),
                             QvFormatStringW(u"%s\\qvport2k.INI", windows).c_str());
}

// Step 7 to 9: the template's watermarks merged into the shared INI, the
// access lists of both, and the settings INI's watermark defaults.
void RefreshWatermarks(HANDLE printer, LPCWSTR eventPrinterName) {
  WCHAR ini[MAX_PATH];
  GetWatermarkIniPath(ini);
  MergeWatermarkIni(printer, ini);
  // Set after the merge, since SetAccessList skips a file that does not exist yet.
  SetAccessList(ini, kSharedIniAccess);
  WCHAR master[MAX_PATH];
  if (GetWatermarkTemplatePath(printer, master)) SetAccessList(master, kTemplateAccess);

  // Entry "0" is the first of the watermark list; if it is empty, the shared INI is taken to list
  // no watermark.
  WCHAR first[16] = {};
  GetPrivateProfileStringW(kWatermarkListSection, u"0", u"", first, 16, ini);

  WCHAR name[MAX_PATH] = {};
  GetPrinterNameOrDefault(printer, name, MAX_PATH, nullptr);
  BOOL imported = FALSE;
  WCHAR settings[MAX_PATH];
  // No private devmode is passed, only the printer name and the settings file; just the result
  // matters here, telling whether the settings INI supplied a watermark.
  if (name[0] != 0 && GetSettingsIniPath(printer, settings)) imported = ReadIniWatermark(nullptr, name, settings);
  // With nothing imported and an empty list, a "Current" entry would point at a watermark that is
  // not there. Writing a null value deletes the key from the printer's section, which is named by
  // the last part of the printer name, without a server prefix.
  if ((name[0] == 0 || !imported) && first[0] == 0) {
    LPCWSTR full = name[0] != 0 ? name : eventPrinterName;
    WritePrivateProfileStringW(FileNamePart(full), u"Current", nullptr, ini);
  }
}

}  // namespace

// Reads decimal or hexadecimal in one pass. An x switches to base 16 and restarts the value, so
// "x1F" and "0x1F" both give 31. Other characters are skipped rather than ending the number, a
// minus counts wherever it stands, and overflow wraps in unsigned arithmetic.
LONG ParseIniNumber(LPCWSTR pText) {
  if (pText == nullptr) return 0;
  uint32_t value = 0, base = 10;
  bool negative = false;
  for (; *pText != 0; ++pText) {
    const WCHAR c = *pText;
    uint32_t digit = 16;
    if (c >= u'0' && c <= u'9') {
      digit = static_cast<uint32_t>(c - u'0');
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = static_cast<uint32_t>(c - u'a' + 10);
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = static_cast<uint32_t>(c - u'A' + 10);
    } else if (c == u'x' || c == u'X') {
      base = 16;
      value = 0;
    } else if (c == u'-') {
      negative = true;
    }
    if (digit < base) value = value * base + digit;
  }
  return static_cast<LONG>(negative ? 0u - value : value);
}

// Translates accessory bits of the Init file into those kept in printer data, then limits them to
// the mask. 0x1001 becomes 0x1 | 0x4 = 0x5; with a mask of 1 only 0x1 is left. Bits that are not
// in the table are dropped.
void MapAccessoryBits(LPDWORD pValue, DWORD dwMask) {
  if (pValue == nullptr) return;
  static constexpr struct {
    DWORD from, to;
  } kBits[] = {{0x1, 0x1}, {0x2, 0x2}, {0x1000, 0x4}, {0x400, 0x10}, {0x200, 0x20}};
  DWORD mapped = 0;
  for (const auto& b : kBits)
    if (*pValue & b.from) mapped |= b.to;
  *pValue = mapped & dwMask;
}

// The rights of a printer handle are fixed when it is opened, so the printer is opened a second
// time by name with full access and the value written through that handle. Returns 0 when the name
// cannot be found, the open is refused or the write fails.
BOOL SetPrinterDataAsAdmin(HANDLE hPrinter, LPCWSTR pValueName, DWORD dwType, const BYTE* pData, DWORD cbData) {
  WCHAR name[MAX_PATH] = {};
  GetPrinterNameOrDefault(hPrinter, name, MAX_PATH, nullptr);
  if (name[0] == 0) return 0;
  WCHAR raw[] = u"RAW";
  PRINTER_DEFAULTSW defaults{raw, nullptr, PRINTER_ALL_ACCESS};
  HANDLE full = nullptr;
  if (!OpenPrinterW(name, &full, &defaults)) return 0;
  const BOOL written = SetPrinterDataW(full, pValueName, dwType, pData, cbData) == ERROR_SUCCESS ? 1 : 0;
  ClosePrinter(full);
  return written;
}

void GetStatusMonitorName(HANDLE hPrinter, LPWSTR pOut, DWORD cchOut) {
  if (pOut == nullptr || cchOut == 0) return;
  WCHAR program[MAX_PATH] = {};
  if (!ReadPrinterDataString(hPrinter, u"Spooler32", program, MAX_PATH)) {
    CopyWideZeroFill(pOut, u"qvstatus", cchOut);
    return;
  }
  // Only the last dot is cut off, so a program "a.b.exe" gives "a.b". A name without a dot is used
  // whole.
  LPWSTR dot = nullptr;
  for (LPWSTR p = program; *p != 0; ++p)
    if (*p == u'.') dot = p;
  if (dot != nullptr) *dot = 0;
  CopyWideZeroFill(pOut, program, cchOut);
}

void CopyModelDataToPrinterData(HANDLE hPrinter) {
  WCHAR file[MAX_PATH];
  // Without a model data file nothing is written, and the printer data stays as it was.
  if (!GetDriverDataFile(hPrinter, file) || !SetDatExtension(file, MAX_PATH) || !Exists(file)) return;

  for (LPCWSTR key : {u"DeviceName", u"ModelName", u"Section", u"QSCP", u"WebUpdate", u"DeviceList32"})
    CopyString(hPrinter, kDevice, key, file);
  // Unlike the strings above, the numbers are written even when the key is absent, so an old value
  // is replaced by the default given here.
  SetDword(hPrinter, u"UnitDuplex", GetPrivateProfileIntW(kDevice, u"UnitDuplex", 0, file));
  SetDword(hPrinter, u"DeviceType", GetPrivateProfileIntW(kDevice, u"DeviceType", 0, file));
  SetDword(hPrinter, u"OptionTray", GetPrivateProfileIntW(kDevice, u"OptionTray", 1, file));
  WCHAR language[16] = {};
  LoadStringW(g_hResourceModule, 10650, language, 16);
  SetDword(hPrinter, u"PrintRateA4", PrintRate(u"PrintRateA4", 20, language, file));
  SetDword(hPrinter, u"PrintRateLetter", PrintRate(u"PrintRateLetter", 21, language, file));
  for (LPCWSTR key : {u"Watermark", u"Readback", u"Readback2", u"Init", u"ExInit"}) CopyString(hPrinter, kFile, key, file);
  WCHAR admin[520] = {};
  const bool hasAdmin = CopyString(hPrinter, kFile, u"Admin", file, admin);
  for (LPCWSTR key : {u"BmpDLL", u"Spooler32", u"Spooler64", u"BmpDLL64"}) CopyString(hPrinter, kFile, key, file);
  SetString(hPrinter, u"LangDLL", u"qvuires.DLL");
  SetString(hPrinter, u"EncDLL", u"qvrender.DLL");
  SetString(hPrinter, u"DateTimeIDs", QvFormatStringW(u"%d,%d,%d,%d,%d", 10310, 10740, 10317, 10747, 10749).c_str());
  // Done after the strings are copied, and only when the model file names an Admin file that is
  // not empty.
  if (hasAdmin) {
    InstallAdminFile(hPrinter, admin);  // a bare file name only
    SyncAdminRecord(hPrinter);
  }
  SetDword(hPrinter, u"XpsDivJobCondition", 0);
  SetDword(hPrinter, u"XPSLayoutOption", 0);
  SetDword(hPrinter, u"WCS", 0);
}

void ImportModelDefaults(HANDLE hPrinter) {
  WCHAR init[MAX_PATH];
  if (!GetInitFilePath(hPrinter, init) || !Exists(init)) return;  // a missing Init file is not created
  WCHAR settings[MAX_PATH];
  // The settings INI is merged into the Init file before anything is read from it, so its values
  // win below. Copying key by key keeps the keys that only the Init file has; a whole-section copy
  // would lose them.
  if (GetSettingsIniPath(hPrinter, settings)) CopyIniSections(settings, init, TRUE);

  DWORD optionTray = 1;
  // OptionTray is the mask for the accessory bits. CopyModelDataToPrinterData writes it, so that
  // step has to come first.
  ReadPrinterDataDword(hPrinter, u"OptionTray", &optionTray, FALSE);
  WCHAR text[64] = {};
  if (ReadIniValue(kIniDefaultSetting, u"Accessories", text, 64, init)) {
    LPWSTR comma = const_cast<LPWSTR>(std::char_traits<char16_t>::find(text, 64, u','));
    DWORD value = 0;
    if (comma != nullptr) {
      *comma = 0;
      // Two fields are the low and high halves: "x1001,x0002" gives 0x00021001. A single field is
      // taken as the full value.
      value = (static_cast<DWORD>(ParseIniNumber(text)) & 0xFFFF) | (static_cast<DWORD>(ParseIniNumber(comma + 1)) << 16);
    } else {
      value = static_cast<DWORD>(ParseIniNumber(text));
    }
    // Kept because the mapping below overwrites the value, while Tray2 depends on bit 0 as it
    // stood in the file, before the mask.
    const DWORD initValue = value;
    MapAccessoryBits(&value, optionTray);
    // The dependent values follow only when DEFACC could be written, so a refused write does not
    // leave them changed on their own.
    if (SetPrinterDataW(hPrinter, u"DEFACC", REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
        ERROR_SUCCESS) {
      SetDword(hPrinter, u"ACC", value);
      SetDword(hPrinter, u"Tray1", 0xFFFF);
      SetDword(hPrinter, u"Tray2", (initValue & 1) ? 0xFFFF : 0xFFFE);
      SetDword(hPrinter, u"MPTray", 0xFFFF);
    }
  }
  const DWORD memory = GetPrivateProfileIntW(kIniDefaultSetting, u"PrinterMemory", 0, init);
  // Zero stands for an absent key as well, and then both RAM and DEFRAM keep what they had.
  if (memory != 0 &&
      SetPrinterDataW(hPrinter, u"RAM", REG_DWORD, reinterpret_cast<const BYTE*>(&memory), sizeof memory) ==
          ERROR_SUCCESS) {
    SetDword(hPrinter, u"DEFRAM", memory);
  }
  // The default passed here doubles as the mark for "nothing to store": an absent key reads as 2,
  // and neither it nor a stored 2 is written. The next value does the same with 1.
  if (const UINT qps = GetPrivateProfileIntW(kIniDefaultSetting, u"QPS", 2, init); qps != 2)
    SetDword(hPrinter, u"DEFQPS", qps);
  if (const UINT monitor = GetPrivateProfileIntW(kIniDefaultSetting, u"VxDPrinterStatus", 1, init); monitor != 1)
    SetDword(hPrinter, u"DEFSTSMON", monitor);
  // An absent key reads as 3, which fails the range check, so only 0, 1 or 2 is stored. The
  // compare is unsigned, which also turns away negative numbers. The two values after it work
  // alike.
  if (const UINT center = GetPrivateProfileIntW(kIniDefaultSetting, u"SolutionCenter", 3, init); center <= 2)
    SetDword(hPrinter, u"QSC", center);
  if (const UINT update = GetPrivateProfileIntW(kIniDefaultSetting, u"WebUpdate", 3, init); update <= 2)
    SetDword(hPrinter, u"WU", update);
  if (const UINT qnprint = GetPrivateProfileIntW(kIniDefaultSetting, u"QnPrint", 2, init); qnprint <= 1)
    SetDword(hPrinter, u"QNPP", qnprint);
}

BOOL RefreshPrinterDataRecord(HANDLE hPrinter, const DEVICEDESC* pDesc) {
  // The record belongs to this function and is released with GlobalFree after the write.
  PPRINTERDATA record = ReadPrinterDataRecord(hPrinter, pDesc);
  if (record != nullptr && record->wVersion < kPrinterDataVersion) {
    // The 108-byte copy holds at most 108 bytes of the old record already.
    record->wVersion = kPrinterDataVersion;
    record->wSize = kPrinterDataSize;
  }
  // Runs whether or not there is a record; the return value tells only about the record's own
  // write.
  ImportModelDefaults(hPrinter);
  if (record == nullptr) return 0;
  const BOOL written = WritePrinterDataRecord(hPrinter, record, sizeof(PRINTERDATA));
  GlobalFree(record);
  return written ? 1 : 0;
}

BOOL WINAPI DrvPrinterEvent(LPWSTR pPrinterName, int iDriverEvent, DWORD, LPARAM) {
  if (iDriverEvent != PRINTER_EVENT_INITIALIZE && iDriverEvent != PRINTER_EVENT_CACHE_REFRESH) return TRUE;
  const bool refresh = iDriverEvent == PRINTER_EVENT_CACHE_REFRESH;

  // The cache refresh works as the spooler itself and gives the client's
  // identity back at the end.
  SpoolerIdentity spooler;
  HANDLE token = nullptr;
  if (refresh) {
    // Failing here happens before the identity is changed, so there is nothing to give back.
    if (!spooler.Load()) return FALSE;
    token = spooler.revert();
  }

  PRINTER_DEFAULTSW full{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  // The refresh opens the printer with default rights, the initialise event asks for full access.
  // A printer that cannot be opened skips all the steps, and the event still reports TRUE.
  if (pPrinterName != nullptr && OpenPrinterW(pPrinterName, &printer, refresh ? nullptr : &full)) {
    // Comes first because later steps read printer data it writes: OptionTray for the accessory
    // mask, ExInit for the settings path, Spooler32 for the monitor's section.
    CopyModelDataToPrinterData(printer);
    RegisterRemoteFilterClasses();
    if (DEVICEDESC* desc = GetDeviceDescription(printer, FALSE)) {
      if (!refresh) RefreshPrinterDataRecord(printer, desc);
      ReleaseDeviceDescription(desc);
    }
    RefreshWatermarks(printer, pPrinterName);
    CreateSharedFolders();
    WriteMonitorLanguage(printer);
    ClosePrinter(printer);
  }

  // Every path after the revert has to reach this block; an early return added above it would
  // leave the thread without the client's identity.
  if (refresh) {
    if (token != nullptr) spooler.impersonate(token);
    spooler.Free();
  }
  return TRUE;
}

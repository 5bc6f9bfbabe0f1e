// The model's watermark template merged into the shared watermark INI.
#include <string>
#include <vector>

#include "core/printerdata.h"
#include "core/settings_ini.h"
#include "core/textconv.h"
#include "core/watermark_ini.h"
#include "spooler/winspool.h"
#include "win32/files.h"
#include "win32/profile.h"
#include "win32/strings.h"

BOOL GetWatermarkTemplatePath(HANDLE hPrinter, LPWSTR pPath) {
  if (pPath == nullptr) return FALSE;
  pPath[0] = 0;
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed))
    return FALSE;
  // The value holds at most 64 bytes; it names a file beside the driver.
  WCHAR name[32] = {};
  if (!ReadPrinterDataString(hPrinter, u"Watermark", name, 32) || !IsBareFileName(name))
    CopyWideZeroFill(name, u"qvwin73.ini", 32);
  if (FAILED(StringCchPrintfW(pPath, MAX_PATH, u"%s\\3\\%s", folder, name))) {
    pPath[0] = 0;
    return FALSE;
  }
  return TRUE;
}

BOOL MergeWatermarkIni(HANDLE hPrinter, LPCWSTR pIniPath) {
  WCHAR master[MAX_PATH];
  if (pIniPath == nullptr || pIniPath[0] == 0 || !GetWatermarkTemplatePath(hPrinter, master)) return 0;
  HANDLE probe = CreateFileW(master, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(probe);

  // A watermark counts as missing when the INI has no keys under its title.
  // A missing title the INI lists already keeps its number; an empty
  // section of the template has nothing to give.
  IniLines index = ReadIniSectionLines(kWatermarkListSection, pIniPath);
  std::vector<std::u16string> known = WatermarkListTitles(index);
  int count = static_cast<int>(known.size());
  std::vector<std::u16string> copies;
  bool indexChanged = false;
  for (const std::u16string& title : ReadWatermarkList(master)) {
    if (!ReadIniSectionLines(title.c_str(), pIniPath).empty()) continue;
    if (ReadIniSectionLines(title.c_str(), master).empty()) continue;
    bool listed = false;
    for (const auto& t : known) listed = listed || QvEqualNoCase(t, title);
    if (!listed) {
      // The next number replaces a stale entry of that key, as a write of
      // the key would.
      SetIniLine(&index, QvFormatStringW(u"%d", count++).c_str(), title);
      known.push_back(title);
      indexChanged = true;
    }
    copies.push_back(title);
  }
  if (copies.empty()) return 0;

  // The list first, so that an interrupted merge leaves titles whose
  // sections the next merge copies, never sections no list names.
  if (indexChanged && !WriteIniSectionLines(kWatermarkListSection, index, pIniPath)) return 0;
  BOOL added = 0;
  for (const auto& title : copies)
    if (CopyIniSection(title.c_str(), master, title.c_str(), pIniPath, FALSE)) added = 1;
  return added || indexChanged;
}

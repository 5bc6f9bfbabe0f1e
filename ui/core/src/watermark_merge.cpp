// The model's watermark template merged into the shared watermark INI.
#include <string>
#include <vector>

#include "core/printerdata.h"
#include "core/settings_ini.h"
#include "core/textconv.h"
#include "core/watermark_ini.h"
#include "settings_ini_internal.h"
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

  int count = static_cast<int>(ReadWatermarkList(pIniPath).size());
  BOOL added = 0;
  for (const std::u16string& title : ReadWatermarkList(master)) {
    std::u16string lines;
    if (qvini::ReadSection(title.c_str(), pIniPath, &lines) && !lines.empty()) continue;
    if (!WritePrivateProfileStringW(kWatermarkListSection, QvFormatStringW(u"%d", count).c_str(), title.c_str(),
                                    pIniPath))
      continue;
    ++count;
    CopyIniSection(title.c_str(), master, title.c_str(), pIniPath, FALSE);
    added = 1;
  }
  return added;
}

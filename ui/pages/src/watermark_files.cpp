// The files behind bitmap watermarks: the store's private copies of the
// bitmaps in the common application data, and the loading of a watermark's
// bitmap from its copy or its file.
//
// The watermark INI is a file every user can write, so the copy it names is
// trusted only where the store makes its copies: a "TmpFile" elsewhere is
// never opened, copied over, deleted or given an access list.
#include <string>

#include "pages/toolkit.h"
#include "pages/watermark.h"
#include "watermark_internal.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/security.h"
#include "win32/strings.h"

using namespace qvwm;

namespace {

constexpr WCHAR kCopyAccess[] = u"D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x12019f;;;AU)";

// No component of a full path, from the first folder below the drive on, is
// a link; the last one must exist.
bool NoLinkOnTheWay(const std::u16string& full, DWORD* pLast) {
  for (size_t at = full.find(u'\\', 3);; at = full.find(u'\\', at + 1)) {
    const std::u16string part = full.substr(0, at);
    const DWORD attributes = GetFileAttributesW(part.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    if (at == std::u16string::npos) {
      *pLast = attributes;
      return true;
    }
  }
}

HGLOBAL LoadFromPath(LPCWSTR path, DWORD* pColors) {
  HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  HGLOBAL dib = LoadBmpFile(file, pColors);
  CloseHandle(file);
  return dib;
}

bool Opens(LPCWSTR path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

void BitmapMessage(HWND hOwner) { WatermarkMessage(hOwner, 10288, 10287, MB_ICONERROR | MB_OK); }

}  // namespace

BOOL GetWatermarkCopyFolder(LPWSTR pFolder) {
  if (pFolder == nullptr) return FALSE;
  pFolder[0] = 0;
  WCHAR base[MAX_PATH] = {};
  if (!GetCommonAppDataFolder(base)) return FALSE;
  std::u16string folder = base;
  for (const char16_t* part : {u"Quendel", u"ZidUzi", u"Watermark"}) {
    folder += u"\\";
    folder += part;
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryW(folder.c_str(), nullptr);
  }
  std::u16string full;
  DWORD attributes = 0;
  if (!QvFullWindowsPath(folder.c_str(), &full) || !NoLinkOnTheWay(full, &attributes) ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) || full.size() >= MAX_PATH)
    return FALSE;
  lstrcpyW(pFolder, full.c_str());
  return TRUE;
}

BOOL MakeTempFileName(LPWSTR pPath) {
  if (pPath == nullptr) return FALSE;
  pPath[0] = 0;
  WCHAR folder[MAX_PATH];
  if (!GetWatermarkCopyFolder(folder) || GetTempFileNameW(folder, u"qn", 0, pPath) == 0) {
    pPath[0] = 0;
    return FALSE;
  }
  SetWatermarkCopySecurity(pPath);
  return TRUE;
}

BOOL IsWatermarkCopyPath(LPCWSTR pPath) {
  if (pPath == nullptr || pPath[0] == 0) return FALSE;
  const std::u16string given(pPath);
  // No server or device paths ("\\server\share", "\\?\", "\\.\").
  if (given.size() >= 2 && (given[0] == u'\\' || given[0] == u'/') && (given[1] == u'\\' || given[1] == u'/'))
    return FALSE;
  WCHAR folder[MAX_PATH];
  std::u16string full;
  if (!GetWatermarkCopyFolder(folder) || !QvFullWindowsPath(pPath, &full)) return FALSE;
  const size_t cut = full.find_last_of(u'\\');
  if (cut == std::u16string::npos || cut + 1 >= full.size() || !QvEqualNoCase(full.substr(0, cut), folder))
    return FALSE;
  DWORD attributes = 0;
  return NoLinkOnTheWay(full, &attributes) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL SetWatermarkCopySecurity(LPCWSTR pPath) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kCopyAccess, SDDL_REVISION_1, &sd, nullptr)) return FALSE;
  const BOOL ok = SetFileSecurityW(pPath, DACL_SECURITY_INFORMATION, sd);
  LocalFree(sd);
  return ok;
}

BOOL CopyFileWithAttributes(LPCWSTR pFrom, LPCWSTR pTo, DWORD attributes) {
  if (!CopyFileW(pFrom, pTo, FALSE)) return FALSE;
  return SetFileAttributesW(pTo, attributes);
}

BOOL LoadWatermarkBitmap(LPCWSTR pPath, HANDLE* phBitmap, DWORD* pColors, UiContext* pContext, LPCWSTR pCopyPath) {
  if (phBitmap == nullptr) return 0;
  *phBitmap = nullptr;
  const bool ours = pCopyPath != nullptr && IsWatermarkCopyPath(pCopyPath);
  HGLOBAL dib = nullptr;
  if (ours) {
    // A copy that cannot be read is made again from the file.
    if (!Opens(pCopyPath) && pPath != nullptr && Opens(pPath) &&
        CopyFileWithAttributes(pPath, pCopyPath, FILE_ATTRIBUTE_NORMAL))
      SetWatermarkCopySecurity(pCopyPath);
    dib = LoadFromPath(pCopyPath, pColors);
  }
  if (dib == nullptr && pPath != nullptr) dib = LoadFromPath(pPath, pColors);
  if (dib == nullptr) {
    BitmapMessage(pContext != nullptr ? pContext->hWatermarkTab : nullptr);
    return 0;
  }
  *phBitmap = dib;
  return 1;
}

BOOL OpenWatermarkBitmap(LPCWSTR pPath, UiContext* pContext, DWORD* pColors, HWND hOwner) {
  if (pContext == nullptr) return 0;
  DWORD colors = 0;
  HGLOBAL dib = pPath != nullptr && pPath[0] != 0 ? LoadFromPath(pPath, &colors) : nullptr;
  if (dib == nullptr) {
    BitmapMessage(hOwner);
    return 0;
  }
  if (pContext->hWatermarkBitmap != nullptr) GlobalFree(pContext->hWatermarkBitmap);
  pContext->hWatermarkBitmap = dib;
  pContext->WatermarkBitmapColors = colors;
  if (pColors != nullptr) *pColors = colors;
  return 1;
}

BOOL ApplyWatermarkBitmapFile(HWND hDlg, UiContext* pContext) {
  if (IsDlgButtonChecked(hDlg, kIdWsBitmap) != BST_CHECKED) return 1;
  const std::u16string path = WindowText(GetDlgItem(hDlg, kIdWsFile));
  if (!OpenWatermarkBitmap(path.c_str(), pContext, nullptr, hDlg)) {
    SetFocus(GetDlgItem(hDlg, kIdWsFile));
    return 0;
  }
  SetBlockText(&pContext->hWatermarkBitmapPath, path);
  return 1;
}

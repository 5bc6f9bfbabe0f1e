// The dialog toolkit's window, dialog and text operations, the port test and
// the small path operations.
#include <cstring>
#include <string>

#include "core/printerdata.h"
#include "pages/toolkit.h"
#include "user/winuser.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "win32/system.h"

// Gives the dialogs their common window, text, port and path operations. Strings and dialog
// templates come from one shared module handle, which SetCurrentResourceLibrary must set first;
// until then LoadResString gives empty strings. Many window operations do nothing for a missing
// control, so callers can name ids that a template lacks. A mnemonic's "&" can be swapped for a
// four-character marker in a control's text and put back later, and the label operations strip
// either form.
HMODULE g_hCurrentResLib = nullptr;
// ShowMessage loads both buffers anew on each call, so their content lasts only until the next
// message.
WCHAR g_szMessageText[kMessageChars];
WCHAR g_szMessageCaption[kMessageChars];

// Only the handle is stored; the module must stay loaded while it is current.
void SetCurrentResourceLibrary(HMODULE hModule) { g_hCurrentResLib = hModule; }

// Returns the number of characters loaded, or 0 with an empty buffer. The check on cch also
// matters because LoadStringW treats a size of 0 as a request for a pointer to the resource
// itself.
int LoadResString(UINT id, LPWSTR buffer, int cch) {
  if (buffer == nullptr || cch <= 0) return 0;
  buffer[0] = 0;
  return g_hCurrentResLib != nullptr ? LoadStringW(g_hCurrentResLib, id, buffer, cch) : 0;
}

namespace {

// Must equal the length of kMnemonicMarker, because the erasing and restoring code skips this many
// characters.
constexpr int kMarkerLength = 4;

// A class name too long for the buffer is cut, and then matches neither name.
bool IsButtonOrStatic(HWND hWnd) {
  WCHAR name[16] = {};
  GetClassNameW(hWnd, name, 16);
  return lstrcmpiW(name, u"Button") == 0 || lstrcmpiW(name, u"Static") == 0;
}

std::u16string WindowText(HWND hWnd) {
  const int n = GetWindowTextLengthW(hWnd);
  std::u16string text(size_t(n) + 1, u'\0');
  GetWindowTextW(hWnd, text.data(), n + 1);
  // The reported length may be larger than the real text, so the string is cut at the first
  // terminator.
  text.resize(size_t(lstrlenW(text.c_str())));
  return text;
}

void EraseAt(LPWSTR p, int count) {
  const int length = lstrlenW(p);
  if (count > length) count = length;
  // The extra 1 carries the terminator along: erasing 4 from "abcdef" moves "ef" and the zero, 3
  // characters. memmove is needed because the ranges overlap.
  std::memmove(p, p + count, size_t(length - count + 1) * sizeof(WCHAR));
}

}  // namespace

// ---- Window and dialog operations -----------------------------------------------------------
LRESULT SendDlgItemMsg(HWND hDlg, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND control = hDlg != nullptr ? GetDlgItem(hDlg, id) : nullptr;
  return control != nullptr ? SendMessageW(control, msg, wParam, lParam) : 0;
}

void SetDlgItemTextSafe(HWND hDlg, int id, LPCWSTR pText) {
  if (hDlg != nullptr && GetDlgItem(hDlg, id) != nullptr) SetDlgItemTextW(hDlg, id, pText != nullptr ? pText : u"");
}

void SetDlgItemIntSafe(HWND hDlg, int id, UINT value, BOOL bSigned) {
  if (hDlg != nullptr && GetDlgItem(hDlg, id) != nullptr) SetDlgItemInt(hDlg, id, value, bSigned);
}

void EnableWnd(HWND hWnd, BOOL bEnable) {
  if (hWnd != nullptr) EnableWindow(hWnd, bEnable);
}

void ShowWnd(HWND hWnd, int nCmdShow) {
  if (hWnd != nullptr) ShowWindow(hWnd, nCmdShow);
}

LONG GetDlgWindowLong(HWND hWnd, int index) { return hWnd != nullptr ? GetWindowLongW(hWnd, index) : 0; }

LONG SetDlgWindowLong(HWND hWnd, int index, LONG value) {
  return hWnd != nullptr && value != 0 ? SetWindowLongW(hWnd, index, value) : 0;
}

void CheckRadioInGroup(HWND hDlg, int first, int last, int wanted) {
  if (hDlg == nullptr) return;
  // Checks one button and clears the others in the range. If the wanted button is not in the
  // template, the first is checked instead.
  CheckRadioButton(hDlg, first, last, GetDlgItem(hDlg, wanted) != nullptr ? wanted : first);
}

void ShowDlgItemRange(HWND hDlg, int first, int last, int nCmdShow) {
  if (hDlg == nullptr) return;
  for (int id = first; id <= last; ++id) ShowWnd(GetDlgItem(hDlg, id), nCmdShow);
}

void EnableDlgItemRange(HWND hDlg, int first, int last, BOOL bEnable) {
  if (hDlg == nullptr) return;
  for (int id = first; id <= last; ++id) EnableWnd(GetDlgItem(hDlg, id), bEnable);
}

// Hides the mnemonic by putting the marker in place of the first "&". Only buttons and statics are
// touched, since in other controls "&" may be ordinary text.
void MaskDlgItemMnemonic(HWND hDlg, int id) {
  HWND control = hDlg != nullptr ? GetDlgItem(hDlg, id) : nullptr;
  if (control == nullptr || !IsButtonOrStatic(control)) return;
  std::u16string text = WindowText(control);
  // Text that is already masked is left alone, so masking twice does not swallow a second "&".
  if (text.find(kMnemonicMarker) != std::u16string::npos) return;
  const size_t amp = text.find(u'&');
  if (amp == std::u16string::npos) return;
  text.replace(amp, 1, kMnemonicMarker);
  SetWindowTextW(control, text.c_str());
}

void MaskMnemonicRange(HWND hDlg, int first, int last) {
  for (int id = first; id <= last; ++id) MaskDlgItemMnemonic(hDlg, id);
}

void RestoreDlgItemMnemonic(HWND hDlg, int id) {
  HWND control = hDlg != nullptr ? GetDlgItem(hDlg, id) : nullptr;
  if (control == nullptr || !IsButtonOrStatic(control)) return;
  std::u16string text = WindowText(control);
  const size_t at = text.find(kMnemonicMarker);
  if (at == std::u16string::npos) return;
  // Everything on both sides of the marker is kept: "Pr", the marker and "int" become "Pr&int".
  text = text.substr(0, at) + u'&' + text.substr(at + kMarkerLength);
  SetWindowTextW(control, text.c_str());
}

void RestoreMnemonicRange(HWND hDlg, int first, int last) {
  for (int id = first; id <= last; ++id) RestoreDlgItemMnemonic(hDlg, id);
}

void CenterDlgItemInRect(HWND hDlg, int id, const RECT* pScreenRect, int width, int height) {
  HWND control = hDlg != nullptr ? GetDlgItem(hDlg, id) : nullptr;
  if (control == nullptr || pScreenRect == nullptr) return;
  RECT own;
  GetWindowRect(control, &own);
  // A 0 in either size makes both come from the control itself.
  if (width == 0 || height == 0) {
    width = own.right - own.left;
    height = own.bottom - own.top;
  }
  // Half of the free space goes on each side: a rectangle from 100 to 200 and a width of 40 give
  // 100 + 60 / 2 = 130. This is still in screen coordinates, hence the conversion below.
  POINT at{pScreenRect->left + (pScreenRect->right - pScreenRect->left - width) / 2,
           pScreenRect->top + (pScreenRect->bottom - pScreenRect->top - height) / 2};
  ScreenToClient(hDlg, &at);
  SetWindowPos(control, nullptr, at.x, at.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void MakeDlgItemsSquare(HWND hDlg, int first, int last, BOOL bByHeight) {
  if (hDlg == nullptr) return;
  for (int id = first; id <= last; ++id) {
    HWND control = GetDlgItem(hDlg, id);
    if (control == nullptr) continue;
    RECT rc;
    GetWindowRect(control, &rc);
    const int side = bByHeight ? rc.bottom - rc.top : rc.right - rc.left;
    // SWP_NOMOVE keeps the top left corner and makes the two zeros meaningless, so the control
    // grows or shrinks to the right and down.
    SetWindowPos(control, nullptr, 0, 0, side, side, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Climbs with GetParent, which gives the owner for an owned popup. On equal widths the nearer
// window wins, and without a parent the result is null.
HWND FindWidestAncestor(HWND hWnd) {
  if (hWnd == nullptr) return nullptr;
  HWND parent = GetParent(hWnd);
  HWND widest = parent;
  LONG widestWidth = -1;
  HWND walk = parent;
  for (int level = 0; walk != nullptr; ++level) {
    // Bounds the climb: if there is a 32nd ancestor, the search is given up and the direct parent
    // is returned.
    if (level == 31) return parent;
    RECT rc;
    GetWindowRect(walk, &rc);
    if (rc.right - rc.left > widestWidth) {
      widestWidth = rc.right - rc.left;
      widest = walk;
    }
    walk = GetParent(walk);
  }
  return widest;
}

void CenterDialog(HWND hDlg) {
  if (hDlg == nullptr) return;
  const LONG sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  // The primary screen is the area when the dialog has no ancestor.
  RECT area{0, 0, sx, sy};
  if (HWND ancestor = FindWidestAncestor(hDlg)) {
    GetClientRect(ancestor, &area);
    MapWindowPoints(ancestor, nullptr, reinterpret_cast<POINT*>(&area), 2);
  }
  RECT own;
  GetWindowRect(hDlg, &own);
  const LONG w = own.right - own.left, h = own.bottom - own.top;
  LONG x = area.left + (area.right - area.left - w) / 2;
  // Two fifths of the free height go above, so the dialog sits a little over the middle: 1000 high
  // with a dialog of 500 gives 200.
  LONG y = area.top + (area.bottom - area.top - h) * 2 / 5;
  if (x + w > sx) x = sx - w;
  if (y + h > sy) y = sy - h;
  // Checked after the right and bottom edges, so a dialog larger than the screen keeps its top
  // left corner visible.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  SetWindowPos(hDlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int ShowMessage(HWND hOwner, UINT textId, UINT captionId, UINT flags) {
  LoadResString(textId, g_szMessageText, kMessageChars);
  LoadResString(captionId, g_szMessageCaption, kMessageChars);
  return MessageBoxW(hOwner, g_szMessageText, g_szMessageCaption, flags);
}

// The dialog procedure receives pContext as the lParam of WM_INITDIALOG.
INT_PTR DialogBoxFromTemplateId(HWND hOwner, int templateId, DLGPROC pfnProc, UiContext* pContext) {
  return DialogBoxParamW(g_hCurrentResLib, MAKEINTRESOURCEW(templateId), hOwner, pfnProc,
                         reinterpret_cast<LPARAM>(pContext));
}

// Selects by item data, not by text, and returns the selected index. When several items carry the
// value, bBackwards picks the last one instead of the first.
int SelectComboByData(HWND hCombo, LPARAM value, BOOL bBackwards, int fallback) {
  if (hCombo == nullptr) return -1;
  const int count = int(SendMessageW(hCombo, CB_GETCOUNT, 0, 0));
  for (int k = 0; k < count; ++k) {
    const int i = bBackwards ? count - 1 - k : k;
    if (SendMessageW(hCombo, CB_GETITEMDATA, WPARAM(i), 0) == value) {
      SendMessageW(hCombo, CB_SETCURSEL, WPARAM(i), 0);
      return i;
    }
  }
  // A fallback of -1 leaves the present selection unchanged.
  if (fallback == -1) return -1;
  SendMessageW(hCombo, CB_SETCURSEL, WPARAM(fallback), 0);
  return fallback;
}

// ---- Text operations ------------------------------------------------------------------------
void RemoveMnemonicMarker(LPWSTR pText) {
  if (pText == nullptr) return;
  for (LPWSTR p = pText; *p != 0; ++p)
    if (std::char_traits<char16_t>::compare(p, kMnemonicMarker, kMarkerLength) == 0 &&
        lstrlenW(p) >= kMarkerLength) {
      // Only the first marker is removed.
      EraseAt(p, kMarkerLength);
      return;
    }
}

// Compacts the text in place; the write position never passes the read position. Tabs and line
// breaks go too, as they are below 32.
void StripControlChars(LPWSTR pText) {
  if (pText == nullptr) return;
  LPWSTR out = pText;
  for (LPWSTR p = pText; *p != 0; ++p)
    if (*p >= 32) *out++ = *p;
  *out = 0;
}

BOOL StripTrailingMnemonic(LPWSTR pText) {
  if (pText == nullptr) return FALSE;
  int n = lstrlenW(pText);
  // The dots are removed even when no mnemonic group follows and the result is FALSE.
  if (n >= 3 && pText[n - 1] == u'.' && pText[n - 2] == u'.' && pText[n - 3] == u'.') pText[n -= 3] = 0;
  // Looks for "(&X)" at the end: "Open (&O)..." has lost its dots by now, and losing the group and
  // one space leaves "Open".
  if (n >= 4 && pText[n - 1] == u')' && pText[n - 3] == u'&' && pText[n - 4] == u'(') {
    n -= 4;
    if (n > 0 && pText[n - 1] == u' ') --n;
    pText[n] = 0;
    return TRUE;
  }
  return FALSE;
}

void CutAtParenthesis(LPWSTR pText) {
  if (pText == nullptr) return;
  for (LPWSTR p = pText; *p != 0; ++p)
    if (*p == u'(') {
      // One space before the parenthesis goes too, so "Tray (auto)" becomes "Tray".
      if (p > pText && p[-1] == u' ') --p;
      *p = 0;
      return;
    }
}

void PlainLabelText(LPWSTR pText) {
  if (pText == nullptr) return;
  RemoveMnemonicMarker(pText);
  if (StripTrailingMnemonic(pText)) return;
  // "&Save" becomes "Save", while an "&" before a space or at the end stays, as in "R & D". After
  // an erase the loop steps past the character that moved in, so "A&&B" becomes "A&B".
  for (LPWSTR p = pText; *p != 0; ++p)
    if (*p == u'&' && p[1] != 0 && p[1] != u' ') EraseAt(p, 1);
}

// ---- Other operations -------------------------------------------------------------------------
BOOL IsStatusCapablePort(const UiContext* pContext, DWORD flags) {
  if (pContext == nullptr) return FALSE;
  const WCHAR* port = pContext->PortName;
  if (lstrcmpiW(port, u"FILE") == 0 || lstrcmpiW(port, u"FILE:") == 0) return FALSE;
  // The prefix must be in upper case. The port's terminator counts as a mismatch, so a short name
  // is not read past its end.
  auto startsWith = [port](const char16_t* prefix) {
    for (int i = 0; prefix[i] != 0; ++i) {
      WCHAR c = port[i];
      if (c >= u'a' && c <= u'z') c = WCHAR(c - u'a' + u'A');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  const struct {
    const char16_t* prefix;
    DWORD flag;
  } kFlagged[] = {{u"LPT", 0x8000}, {u"QNP", 0x1000}, {u"QIP", 0x800}, {u"QNKPX", 0x400}};
  // Each flag rules out one port family: with 0x8000 set "LPT1:" gives FALSE, without it the test
  // goes on.
  for (const auto& f : kFlagged)
    if ((flags & f.flag) && startsWith(f.prefix)) return FALSE;
  // The digit is required, so a port that merely begins with "COM" is not ruled out here.
  if (startsWith(u"COM") && port[3] >= u'1' && port[3] <= u'9') return FALSE;
  return pContext->bRemotePrinter ? FALSE : TRUE;
}

// Major version 6 gives 10616; other versions, and a failed query, give 10617.
UINT GetOsStringId() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(&version) && version.dwMajorVersion == 6 ? 10616 : 10617;
}

// Tests by opening for reading, so a file that exists but can't be opened, through its rights or
// another program's lock, counts as absent. So does a folder.
BOOL FileExists(LPCWSTR pPath) {
  if (pPath == nullptr || *pPath == 0) return FALSE;
  HANDLE file = CreateFileW(pPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(file);
  return TRUE;
}

// pBuffer must hold MAX_PATH characters; a folder reported as empty counts as failure.
BOOL GetSpecialFolder(int csidl, LPWSTR pBuffer) {
  if (pBuffer == nullptr) return FALSE;
  pBuffer[0] = 0;
  return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, pBuffer)) && pBuffer[0] != 0;
}

BOOL GetCommonStartupFolder(LPWSTR pBuffer) { return GetSpecialFolder(CSIDL_COMMON_STARTUP, pBuffer); }
BOOL GetCommonAppDataFolder(LPWSTR pBuffer) { return GetSpecialFolder(CSIDL_COMMON_APPDATA, pBuffer); }

std::u16string SystemFolder() {
  WCHAR folder[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  // With too small a buffer the call returns the size it needs, so n must also be below MAX_PATH.
  return n > 0 && n < MAX_PATH ? std::u16string(folder) : std::u16string();
}

std::u16string SystemFile(LPCWSTR name) {
  const std::u16string folder = SystemFolder();
  // An unknown folder stays empty, or the result would be a path from the root of the current
  // drive.
  return folder.empty() ? folder : folder + u"\\" + name;
}

// The device name in the DevMode is passed as the default for the printer's name.
void GetPrinterSectionName(const UiContext* pContext, LPWSTR pBuffer, DWORD cch) {
  if (pContext == nullptr || pBuffer == nullptr) return;
  GetPrinterNameOrDefault(pContext->hPrinter, pBuffer, cch, pContext->DevMode.dm.dmDeviceName);
}

void FreeWatermarkBuffers(UiContext* pContext) {
  if (pContext == nullptr) return;
  // The editor's bitmap, its path and the path of its private copy.
  FreeLockedGlobal(&pContext->hWatermarkBitmap);
  FreeLockedGlobal(&pContext->hWatermarkBitmapPath);
  FreeLockedGlobal(&pContext->hWatermarkBitmapCopy);
  pContext->WatermarkBitmapColors = 0;
  // The loop variable is a reference, so FreeLockedGlobal gets the address of the context's own
  // entry and not of a copy.
  for (HGLOBAL& buffer : pContext->WatermarkBuffers) FreeLockedGlobal(&buffer);
}

// With a rectangle, that part of the dialog is invalidated, in client coordinates; without one,
// the whole of control 2063 if it exists. The background is not erased, which avoids flicker.
void InvalidateWatermarkPreview(HWND hDlg, const RECT* pRect) {
  if (hDlg == nullptr) return;
  if (pRect != nullptr)
    InvalidateRect(hDlg, pRect, FALSE);
  else if (HWND preview = GetDlgItem(hDlg, 2063))
    InvalidateRect(preview, nullptr, FALSE);
}

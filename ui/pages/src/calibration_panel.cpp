// The Color Calibration panel (the printer's calibration tables fetched by
// the readback tool) and the service panels the hidden switches add: Tray
// Separate Mode, Printer Calibration, Poster Print Setting, XPS Special
// Setting (with two values of the back end's INI) and Special Setting.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "advanced_internal.h"
#include "core/settings_ini.h"
#include "core/usersettings.h"
#include "device_panels.h"
#include "pages/toolkit.h"
#include "readback.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/mapping.h"
#include "win32/profile.h"
#include "win32/security.h"
#include "win32/strings.h"
#include "win32/version.h"

namespace {

// The four ids form one unbroken range, which ServicePanelCommand tests to route clicks to
// CalibrationCommand; a new calibration id must extend the range at its end.
constexpr int kIdCalibGroup = 2202, kIdCalibUse = 2203, kIdCalibGet = 2204, kIdCalibDefault = 2205;
constexpr LONG kOffsetMin = -14224000, kOffsetMax = 3556000;
// The order is the row order of CalibDataDevice: the key at index k fills row k, so reordering the
// names would swap tables.
constexpr const char16_t* kCalibKeys[8] = {u"SFCYANLUT", u"SFMAGENTALUT", u"SFYELLOWLUT", u"SFBLACKLUT",
                                           u"FCYANLUT",  u"FMAGENTALUT",  u"FYELLOWLUT",  u"FBLACKLUT"};
// The back end's INI is read by every job and may be changed by every user.
constexpr WCHAR kBackEndIniAccess[] = u"D:(A;;0x12019f;;;BU)(A;;0x12019f;;;AU)(A;;FA;;;BA)(A;;FA;;;SY)";

// The fixed part of a version resource ("\").
struct FixedFileInfo {
  DWORD signature, structVersion, fileVersionMS, fileVersionLS;
};

// The original procedure and handle of the one edit that DigitsProc filters. Both are set by
// SubclassEditChild and cleared by DestroyServicePanels; a non-null procedure means the hook is
// taken.
WNDPROC g_digitsProc = nullptr;
HWND g_digitsEdit = nullptr;

// The list index itself is stored in the DEVMODE, here and for the two lists below, so the entries
// must keep their order.
const char16_t* const kBaseTables[] = {u"Default", u"Based on Average", u"Too much red", u"Too much light"};
const char16_t* const kFitTypes[] = {u"Fit Bleed Size", u"Fit Content Size", u"Fit Media Size", u"Scale Page to Page"};
const char16_t* const kAlignments[] = {u"Bottom Center", u"Bottom Left", u"Bottom Right", u"Center",  u"Left Center",
                                       u"Right Center",  u"Top Center",  u"Top Left",     u"Top Right"};
// Index 0 is AUTO, indexes 1 to 7 are 0 to 600 in steps of 100, and the last is 10000.
// ShowSpecialPair computes indexes from this layout, so a new entry inside it would shift the
// selection.
const char16_t* const kSpecialValues[] = {u"AUTO", u"0", u"100", u"200", u"300", u"400", u"500", u"600", u"10000"};
constexpr WORD kAutoBit = 0x2;

// The combo is emptied first, so a second call does not double the entries. A dialog without the
// control is skipped, because not every page has every item.
template <size_t N>
void FillFixed(HWND hwnd, int id, const char16_t* const (&texts)[N]) {
  HWND combo = GetDlgItem(hwnd, id);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const char16_t* t : texts) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
}

int HexDigit(WCHAR ch) {
  if (ch >= u'0' && ch <= u'9') return ch - u'0';
  if (ch >= u'a' && ch <= u'f') return ch - u'a' + 10;
  if (ch >= u'A' && ch <= u'F') return ch - u'A' + 10;
  return -1;
}

// Exactly 22 hexadecimal digits into 11 bytes.
bool ParseCalibrationKey(const WCHAR* text, BYTE out[11]) {
  // The length test comes first, so that the indexes up to 21 in the loop stay inside the text.
  if (lstrlenW(text) != 22) return false;
  for (int i = 0; i < 11; ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make one byte, high digit first: "1F" gives 1 * 16 + 15 = 31. On a bad digit
    // later in the text the earlier bytes are already written, so callers must use the output only
    // after true.
    out[i] = static_cast<BYTE>(hi * 16 + lo);
  }
  return true;
}

// One nonzero byte in any of the tables is enough; all zeros counts as no tables, which keeps the
// Use box disabled.
bool HasDeviceTables(const PRIVDEVMODE& p) {
  const BYTE* t = &p.CalibDataDevice[0][0];
  return std::any_of(t, t + sizeof p.CalibDataDevice, [](BYTE b) { return b != 0; });
}

// Shows a value and its AUTO bit in one combo. The bit wins over the number, and textFallback is
// for the combo with an edit field, which can show a number that is not in the list.
void ShowSpecialPair(HWND hwnd, int id, WORD value, WORD flags, bool textFallback) {
  HWND combo = GetDlgItem(hwnd, id);
  if (combo == nullptr) return;
  if (flags & kAutoBit) {
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    return;
  }
  if (!textFallback) {
    const int last = static_cast<int>(std::size(kSpecialValues)) - 1;
    // 300 gives 300 / 100 + 1 = 4, the entry "300"; 10000 gives 101, which is cut to the last
    // index 8, "10000". Values between two steps show the lower one.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(std::min(value / 100 + 1, last)), 0);
    return;
  }
  const std::u16string text = QvFormatStringW(u"%d", value);
  const LRESULT at = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  // Not found is -1 and AUTO is index 0; neither may be selected for a plain number, so both go to
  // the edit text.
  if (at > 0) SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
  else SetWindowTextW(combo, text.c_str());
}

// The reverse of ShowSpecialPair. AUTO sets the bit and zeroes the value; any other entry clears
// the bit and stores the number in its text. With no selection both fields stay as they are.
void SelectSpecialPair(HWND hwnd, int id, WORD* value, WORD* flags) {
  const LRESULT sel = SendDlgItemMsg(hwnd, id, CB_GETCURSEL, 0, 0);
  if (sel < 0) return;
  if (sel == 0) {
    *flags |= kAutoBit;
    *value = 0;
    return;
  }
  *flags &= ~kAutoBit;
  *value = static_cast<WORD>(ParseDecimalW(kSpecialValues[std::min<size_t>(sel, std::size(kSpecialValues) - 1)]));
}

// Drops pasted text and every typed character but digits and Backspace, then hands the rest to the
// saved procedure. DefWindowProcW covers the time when none is saved.
LRESULT CALLBACK DigitsProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PASTE) return 0;
  if (msg == WM_CHAR && wParam != VK_BACK && (wParam < u'0' || wParam > u'9')) return 0;
  return g_digitsProc != nullptr ? CallWindowProcW(g_digitsProc, edit, msg, wParam, lParam)
                                 : DefWindowProcW(edit, msg, wParam, lParam);
}

BOOL CALLBACK SubclassEditChild(HWND child, LPARAM) {
  WCHAR cls[16] = {};
  GetClassNameW(child, cls, 16);
  // Only the first Edit child is taken. Hooking again while a procedure is saved could store
  // DigitsProc as its own predecessor, and the call would then never end.
  if (lstrcmpiW(cls, u"Edit") == 0 && g_digitsProc == nullptr) {
    g_digitsEdit = child;
    g_digitsProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(child, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DigitsProc)));
  }
  return TRUE;
}

BOOL CalibrationCommand(HWND hwnd, int id, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case kIdCalibUse:
      p.UseCalibData = IsChecked(hwnd, id) ? 1 : 0;
      SendChanged(hwnd);
      return TRUE;
    case kIdCalibGet:
      // A click during a running readback is swallowed, so that no second one starts.
      if (c->ReadbackState != 0) return TRUE;
      if (StartReadback(c, hwnd, ReadbackRequest::kCalibration)) EnableCalibrationPanel(hwnd, c);
      return TRUE;
    case kIdCalibDefault: {
      // Cleared before the INI is read, so that the option ends up off if the path cannot be
      // found. The check box then shows whatever value is left.
      p.UseCalibData = 0;
      WCHAR ini[MAX_PATH] = {};
      if (GetSettingsIniPath(c->hPrinter, ini)) ReadIniDeviceOptions(&c->DevMode.dm, &p, 0x400, ini);
      CheckItem(hwnd, kIdCalibUse, p.UseCalibData == 1);
      EnableCalibrationPanel(hwnd, c);
      SendChanged(hwnd);
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // namespace

// Text without a leading number gives 0, and digits before other characters still count: "12ab"
// gives 12. "-20000000" is raised to -14224000 and "99999999999" is lowered to 3556000.
LONG ParseClampedOffset(LPCWSTR text) {
  char ansi[32] = {};
  WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, 32, nullptr, nullptr);
  // The conversion writes no terminator when the text fills the buffer, and strtoll needs one.
  ansi[31] = 0;
  // 64 bits: eleven digits do not wrap into the range.
  const long long v = std::strtoll(ansi, nullptr, 10);
  return static_cast<LONG>(std::clamp<long long>(v, kOffsetMin, kOffsetMax));
}

// The rows are collected in a local array and copied only after all eight have parsed, so a
// failure leaves the DEVMODE tables untouched.
BOOL ReadCalibrationResult(HWND, UiContext* c, PRIVDEVMODE* p) {
  WCHAR ini[MAX_PATH] = {};
  GetReadbackIniPath(c->hPrinter, ini);
  BYTE tables[8][11] = {};
  for (int k = 0; k < 8; ++k) {
    // The buffer is much longer than the 22 digits expected, so an overlong value fails the length
    // test instead of being cut to a valid one.
    WCHAR value[64] = {};
    GetPrivateProfileStringW(u"HBCALIB", kCalibKeys[k], u"", value, 64, ini);
    // Each table keeps its own place; a set with a table missing is not used.
    if (!ParseCalibrationKey(value, tables[k])) return FALSE;
  }
  std::memcpy(p->CalibDataDevice, tables, sizeof tables);
  return TRUE;
}

// Must be called after each change of ReadbackState or of the tables, since it derives all four
// states afresh. Everything is disabled while a readback runs.
void EnableCalibrationPanel(HWND hwnd, UiContext* c) {
  const bool perm = c->bPermission != 0, idle = c->ReadbackState == 0;
  EnableItem(hwnd, kIdCalibGroup, perm && idle);
  EnableItem(hwnd, kIdCalibDefault, perm && idle);
  EnableItem(hwnd, kIdCalibUse, perm && idle && HasDeviceTables(c->DevMode.priv));
  EnableItem(hwnd, kIdCalibGet, perm && idle && c->bReadbackTools && IsStatusCapablePort(c, c->PageFeatureMask));
}

// Polls the readback, but only in state 3. Waiting and idle leave the panel alone; every other
// status finishes the readback, and only kEnded counts as answered.
void CalibrationTimer(HWND hwnd, UiContext* c) {
  if (c->ReadbackState != 3) return;
  LONG result = 0;
  const ReadbackStatus status = ReadbackTick(c, hwnd, &result);
  if (status == ReadbackStatus::kWaiting || status == ReadbackStatus::kIdle) return;
  FinishCalibrationReadback(hwnd, c, status == ReadbackStatus::kEnded, result);
}

void FinishCalibrationReadback(HWND hwnd, UiContext* c, BOOL answered, LONG result) {
  // The conditions short-circuit: the INI is read only after an answer with result 255. In every
  // other case the option is switched off, even if older tables are still there.
  PRIVDEVMODE& p = c->DevMode.priv;
  // Only a complete set of tables is used; the tables stay as they were otherwise.
  p.UseCalibData = answered && result == 255 && ReadCalibrationResult(hwnd, c, &p) ? 1 : 0;
  CheckItem(hwnd, kIdCalibUse, p.UseCalibData == 1);
  EnableCalibrationPanel(hwnd, c);
  SendChanged(hwnd);
  HWND sheet = GetParent(hwnd);
  HWND get = GetDlgItem(hwnd, kIdCalibGet);
  // Focus moves only if this sheet is the active window, so that a finished readback does not pull
  // the user away from another one. It comes after the enabling because a disabled window cannot
  // take focus.
  if (GetActiveWindow() == (sheet != nullptr ? sheet : hwnd) && get != nullptr && IsWindowVisible(get)) SetFocus(get);
}

// Shows the wait cursor over the calibration group during a readback. The index is checked against
// both the device count and 32 before DeviceList is read.
void DevicePanelMouseMove(HWND hwnd, UiContext* c, LPARAM lParam) {
  if (!c->bReadbackCapture || CurrentTabKind(c) != kTabDevice || c->CurrentDevice >= c->cDeviceList ||
      c->CurrentDevice >= 32 || c->DeviceList[c->CurrentDevice] != 12)
    return;
  const RECT group = ItemRect(hwnd, kIdCalibGroup);
  // The casts keep the sign: with the mouse captured, a point left of or above the window has
  // negative coordinates, and 0xFFFF must become -1.
  const POINT at{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
  if (PtInRect(&group, at)) {
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // Capture keeps the moves coming after the pointer leaves the group, which lets the branch
    // below release it.
    if (GetCapture() != hwnd) SetCapture(hwnd);
  } else if (GetCapture() == hwnd) {
    ReleaseCapture();
  }
}

// The buffer must hold MAX_PATH characters. It is written only on success; a path of MAX_PATH
// characters or more is refused because the terminator would not fit.
BOOL GetBackEndIniPath(LPWSTR path) {
  WCHAR common[MAX_PATH] = {};
  if (!GetCommonAppDataFolder(common) || common[0] == 0) return FALSE;
  const std::u16string full = std::u16string(common) + u"\\Quendel\\ZidUzi\\qvrender.INI";
  if (full.size() >= MAX_PATH) return FALSE;
  lstrcpyW(path, full.c_str());
  return TRUE;
}

// Must run before ShowServicePanels, which selects entries by index in the lists filled here.
// DestroyServicePanels undoes the edit hook.
void InitServicePanels(HWND hwnd, UiContext*) {
  FillFixed(hwnd, 2705, kBaseTables);
  FillFixed(hwnd, 2711, kFitTypes);
  FillFixed(hwnd, 2713, kAlignments);
  FillFixed(hwnd, 2727, kSpecialValues);
  FillFixed(hwnd, 22013, kSpecialValues);
  // Five digits can still exceed a WORD, so ServicePanelCommand checks the number again.
  SendDlgItemMsg(hwnd, 22013, CB_LIMITTEXT, 5, 0);
  SendDlgItemMsg(hwnd, 2716, EM_LIMITTEXT, 9, 0);
  SendDlgItemMsg(hwnd, 2718, EM_LIMITTEXT, 9, 0);
  SendDlgItemMsg(hwnd, 2720, EM_LIMITTEXT, 4, 0);
  if (HWND combo = GetDlgItem(hwnd, 22013)) EnumChildWindows(combo, SubclassEditChild, 0);
}

void ShowServicePanels(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  CheckItem(hwnd, 2701, p.DeviceFunctionFlags & 0x1);
  CheckItem(hwnd, 2707, p.DeviceFunctionFlags & 0x4);
  CheckItem(hwnd, 22011, p.DeviceFunctionFlags & 0x8);
  CheckItem(hwnd, 2703, p.PrinterCalibration & 0x1);
  SendDlgItemMsg(hwnd, 2705, CB_SETCURSEL, std::min<WORD>(p.CalibrationBaseTable, 3), 0);
  CheckItem(hwnd, 2725, p.DeviceFlagsA & 0x1);
  ShowSpecialPair(hwnd, 2727, p.DeviceValueA, p.DeviceFlagsA, false);
  ShowSpecialPair(hwnd, 22013, p.DeviceValueB, p.DeviceFlagsB, true);
  // The button state is the stored value, from 0 to 2, where 2 is the indeterminate state of a
  // three-state box.
  if (GetDlgItem(hwnd, 2728) != nullptr) CheckDlgButton(hwnd, 2728, std::min<DWORD>(p.CollateMode, 2));
  CheckItem(hwnd, 2729, p.DeviceByte != 0);
  CheckItem(hwnd, 22010, p.OutputLutLog != 0);
  SendDlgItemMsg(hwnd, 2711, CB_SETCURSEL, p.ScalingFitType, 0);
  SendDlgItemMsg(hwnd, 2713, CB_SETCURSEL, p.ScalingAlignment, 0);
  SetDlgItemTextSafe(hwnd, 2716, QvFormatStringW(u"%d", p.ScalingOffsetX).c_str());
  SetDlgItemTextSafe(hwnd, 2718, QvFormatStringW(u"%d", p.ScalingOffsetY).c_str());
  WCHAR ini[MAX_PATH] = {};
  // Memory and Halftone live in the back end's INI, not in the DEVMODE; without a path their
  // controls keep what they show.
  if (GetBackEndIniPath(ini)) {
    WCHAR memory[10] = {};
    GetPrivateProfileStringW(u"Rip", u"Memory", u"", memory, 10, ini);
    SetDlgItemTextSafe(hwnd, 2720, memory);
    CheckItem(hwnd, 2722, GetPrivateProfileIntW(u"Rip", u"Halftone", 0, ini) != 0);
  }
  CheckItem(hwnd, 2723, p.MaskWcs == 1);
}

// Copies each control into the DEVMODE as it changes. TRUE means that the id belongs to these
// panels, even when the notification code is ignored; the offset, memory, halftone and MaskWcs
// items wait for ApplyServicePanels.
BOOL ServicePanelCommand(HWND hwnd, int id, int code, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  const bool click = code == BN_CLICKED, select = code == CBN_SELCHANGE;
  if (id >= kIdCalibGroup && id <= kIdCalibDefault) return click ? CalibrationCommand(hwnd, id, c) : TRUE;
  switch (id) {
    case 2701: if (click) SetBit(p.DeviceFunctionFlags, 0x1, IsChecked(hwnd, id)); return TRUE;
    case 2707: if (click) SetBit(p.DeviceFunctionFlags, 0x4, IsChecked(hwnd, id)); return TRUE;
    case 22011: if (click) SetBit(p.DeviceFunctionFlags, 0x8, IsChecked(hwnd, id)); return TRUE;
    case 2703:
      if (!click) return TRUE;
      p.PrinterCalibration = static_cast<WORD>(IsChecked(hwnd, id) ? p.PrinterCalibration | 1 : p.PrinterCalibration & ~1u);
      SendChanged(hwnd);
      return TRUE;
    case 2705:
      if (!select) return TRUE;
      p.CalibrationBaseTable = static_cast<WORD>(SendDlgItemMsg(hwnd, id, CB_GETCURSEL, 0, 0));
      SendChanged(hwnd);
      return TRUE;
    case 2711: if (select) p.ScalingFitType = static_cast<BYTE>(SendDlgItemMsg(hwnd, id, CB_GETCURSEL, 0, 0)); return TRUE;
    case 2713: if (select) p.ScalingAlignment = static_cast<BYTE>(SendDlgItemMsg(hwnd, id, CB_GETCURSEL, 0, 0)); return TRUE;
    case 2725:
      if (click) p.DeviceFlagsA = static_cast<WORD>(IsChecked(hwnd, id) ? p.DeviceFlagsA | 1 : p.DeviceFlagsA & ~1u);
      return TRUE;
    case 2727: if (select) SelectSpecialPair(hwnd, id, &p.DeviceValueA, &p.DeviceFlagsA); return TRUE;
    case 2728: if (click) p.CollateMode = static_cast<DWORD>(IsDlgButtonChecked(hwnd, id)); return TRUE;
    case 2729: if (click) p.DeviceByte = IsChecked(hwnd, id) ? 1 : 0; return TRUE;
    case 22010: if (click) p.OutputLutLog = IsChecked(hwnd, id) ? 1 : 0; return TRUE;
    case 22013:
      if (select) {
        SelectSpecialPair(hwnd, id, &p.DeviceValueB, &p.DeviceFlagsB);
      } else if (code == CBN_EDITUPDATE) {
        BOOL ok = FALSE;
        const UINT v = GetDlgItemInt(hwnd, id, &ok, FALSE);
        if (ok && v <= 0xFFFF) {
          p.DeviceValueB = static_cast<WORD>(v);
          p.DeviceFlagsB &= static_cast<WORD>(~kAutoBit);
        }
      }
      return TRUE;
    default: return FALSE;
  }
}

// Takes over the items that ServicePanelCommand leaves out. Each group is guarded by its control,
// since a page without it would otherwise overwrite the stored value with 0.
void ApplyServicePanels(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  WCHAR text[32] = {};
  if (GetDlgItem(hwnd, 2716) != nullptr) {
    GetDlgItemTextW(hwnd, 2716, text, 32);
    p.ScalingOffsetX = ParseClampedOffset(text);
  }
  if (GetDlgItem(hwnd, 2718) != nullptr) {
    GetDlgItemTextW(hwnd, 2718, text, 32);
    p.ScalingOffsetY = ParseClampedOffset(text);
  }
  WCHAR ini[MAX_PATH] = {};
  if (GetDlgItem(hwnd, 2720) != nullptr && GetBackEndIniPath(ini)) {
    WCHAR memory[16] = {};
    GetDlgItemTextW(hwnd, 2720, memory, 16);
    // Every job reads the file: only a whole number of megabytes goes in.
    const DWORD mb = ParseDecimalW(memory);
    bool digits = memory[0] != 0;
    for (const WCHAR* m = memory; *m != 0; ++m) digits = digits && *m >= u'0' && *m <= u'9';
    // An empty field deletes the key, as a null value does in the profile call. "512" is written,
    // while "0" or "12a" leaves the old entry in place.
    if (memory[0] == 0)
      WritePrivateProfileStringW(u"Rip", u"Memory", nullptr, ini);
    else if (digits && mb >= 1 && mb <= 9999)
      WritePrivateProfileStringW(u"Rip", u"Memory", QvFormatStringW(u"%u", mb).c_str(), ini);
    WritePrivateProfileStringW(u"Rip", u"Halftone", IsChecked(hwnd, 2722) ? u"1" : u"0", ini);
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Done after the writes, because they create the file if it does not exist yet. The descriptor
    // is allocated by the conversion and must be freed with LocalFree.
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kBackEndIniAccess, SDDL_REVISION_1, &sd, nullptr)) {
      SetFileSecurityW(ini, DACL_SECURITY_INFORMATION, sd);
      LocalFree(sd);
    }
  }
  if (GetDlgItem(hwnd, 2723) != nullptr) p.MaskWcs = IsChecked(hwnd, 2723) ? 1 : 0;
}

void DestroyServicePanels(HWND) {
  // The edit may already be gone when the panel closes, hence the IsWindow test. Clearing both
  // globals afterwards lets the next InitServicePanels hook a new edit.
  if (g_digitsEdit != nullptr && g_digitsProc != nullptr && IsWindow(g_digitsEdit))
    SetWindowLongPtrW(g_digitsEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_digitsProc));
  g_digitsEdit = nullptr;
  g_digitsProc = nullptr;
}

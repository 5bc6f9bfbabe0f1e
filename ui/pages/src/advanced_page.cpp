// The Advanced page: five tab buttons over one dialog, each showing one group
// of controls (print quality, duplex, watermark, page setting, device
// options), the device-function list, the hover tips, the administrator's
// lock icons and the page's notifications.
#include <algorithm>
#include <cstring>
#include <string>

#include "advanced_internal.h"
#include "custom_colour.h"
#include "compstui/compstui.h"
#include "core/outputblock.h"
#include "core/settings_ini.h"
#include "device_panels.h"
#include "readback.h"
#include "gdi/userdraw.h"
#include "gdi/wingdi.h"
#include "gdi/wingdi_draw.h"
#include "pages/sheet.h"
#include "pages/previews.h"
#include "pages/toolkit.h"
#include "pages/watermark.h"
#include "user/htmlhelp.h"
#include "win32/strings.h"

namespace {

// Page-wide state (one Advanced page at a time).
struct PageState {
  // Window procedures the tab buttons had before Subclass replaced them, indexed by id - 2000. A
  // null slot means the button isn't subclassed; HoverProc forwards to these and OnDestroy puts
  // them back.
  WNDPROC tabProcs[kAdvancedTabs] = {};
  WNDPROC modeProcs[6] = {};  // 2019-2024
  int hoverSource = 0;        // 1-5 a tab, else a colour-mode radio's id
  // The last help window opened from this page. OnDestroy only tests it for null to decide whether
  // to close HTML Help.
  HWND help = nullptr;
  // Returned from WM_CTLCOLORSTATIC, so it has to live as long as the page. OnInitDialog creates
  // it and OnDestroy deletes it.
  HBRUSH faceBrush = nullptr;
};
PageState g_page;

// Null until OnInitDialog has stored the pointer, so messages that reach the page before
// WM_INITDIALOG find no context and the dialog procedure returns FALSE for them.
UiContext* PageContext(HWND hwnd) { return reinterpret_cast<UiContext*>(GetWindowLongPtrW(hwnd, DWLP_USER)); }

// Both ends are included. A range whose last is below its first is empty.
struct GroupRange {
  int first, last;
};
// Each tab's controls as runs of consecutive ids, with the outlying ids 22000 and 22010-22015 as
// runs of their own. A control added to a tab must fall inside one of these runs, or
// SelectAdvancedTab will not hide it when another tab is chosen.
constexpr GroupRange kGroups[] = {{2010, 2034}, {22000, 22000}, {2035, 2059}, {2060, 2086},
                                  {2087, 2105}, {2106, 2729},   {22010, 22015}};
// These ids lie outside kGroups, so SelectAdvancedTab hides them separately and shows one only
// while its lock is in force.
constexpr int kLockIcons[] = {2730, 2731, kIdDLockIcon};
// Indexed by tab kind, not by position: page setting is kind 3 and takes 0x2100.
constexpr DWORD kTabHelp[kAdvancedTabs] = {0x2200, 0x2300, 0x2400, 0x2100, 0x2500};

// A control that is hidden but still enabled keeps answering its Alt key in a Windows dialog, so
// hiding a group also disables it and masks its mnemonics.
void HideRange(HWND hwnd, int first, int last) {
  ShowDlgItemRange(hwnd, first, last, SW_HIDE);
  EnableDlgItemRange(hwnd, first, last, FALSE);
  MaskMnemonicRange(hwnd, first, last);
}
// Enables every control in the range whatever the settings say. The enabling step of the tab or
// panel must therefore run after this call, never before it.
void ShowRange(HWND hwnd, int first, int last) {
  EnableDlgItemRange(hwnd, first, last, TRUE);
  ShowDlgItemRange(hwnd, first, last, SW_SHOW);
  RestoreMnemonicRange(hwnd, first, last);
}

// The watermark bit counts only together with the valid bit; either one alone locks nothing.
bool IsWatermarkLockInForce(const UiContext* c) {
  return (c->AdminLockFlags & kAdminLockValid) && (c->AdminLockFlags & kAdminLockWatermark);
}

// ---- Device functions -------------------------------------------------------------------------
struct FunctionEntry {
  // 0-12 are the fixed functions. From 256 on, the number is 256 + n for bit 16 + n of the
  // device-options word, so 270 belongs to bit 30 and 271 to bit 31.
  DWORD number;
  UINT stringId;             // 0: the fixed text
  const char16_t* text;
  GroupRange panel;          // {0, -1}: none
};
constexpr FunctionEntry kFunctions[] = {
    {0, 10331, nullptr, {2108, 2122}},    {1, 10344, nullptr, {2123, 2126}},
    {2, 10332, nullptr, {2127, 2136}},    {3, 10333, nullptr, {2137, 2145}},
    {4, 10334, nullptr, {2146, 2149}},    {5, 10335, nullptr, {2150, 2159}},
    {6, 10336, nullptr, {2160, 2168}},    {7, 10337, nullptr, {0, -1}},
    {8, 10345, nullptr, {2173, 2185}},    {9, 10346, nullptr, {2186, 2193}},
    {10, 10338, nullptr, {2194, 2197}},   {11, 10349, nullptr, {2198, 2201}},
    {12, 10347, nullptr, {2202, 2205}},   {256, 0, u"Tray Separate Mode", {2700, 2701}},
    {257, 0, u"Printer Calibration", {2702, 2705}}, {258, 0, u"Poster Print Setting", {2706, 2707}},
    {270, 0, u"XPS Special Setting", {2708, 2723}}, {271, 0, u"Special Setting", {2724, 2729}},
};

// Returns null for a number without an entry, which includes the 0xFFFFFFFF that SelectedFunction
// gives for no selection.
const FunctionEntry* FindFunction(DWORD number) {
  for (const FunctionEntry& e : kFunctions)
    if (e.number == number) return &e;
  return nullptr;
}

// Function 0 is captioned with string 20031 instead of 10331 when DeviceType is 1. A string that
// can't be loaded leaves the zeroed buffer, hence an empty caption.
std::u16string FunctionText(const UiContext* c, const FunctionEntry& e) {
  if (e.stringId == 0) return e.text;
  WCHAR text[128] = {};
  LoadResString(e.number == 0 && c->DeviceType == 1 ? 20031 : e.stringId, text, 128);
  return text;
}

// An index beyond the count or the array's 32 entries gives 0xFFFFFFFF. No kFunctions entry has
// that number, so SelectFunctionPanel then leaves all panels hidden.
DWORD SelectedFunction(const UiContext* c) {
  return c->CurrentDevice < c->cDeviceList && c->CurrentDevice < 32 ? c->DeviceList[c->CurrentDevice] : 0xFFFFFFFF;
}

// ---- Hover tips ---------------------------------------------------------------------------------
// The tab's number as shown: without a duplex unit tab 2001 is gone and the
// later ones count from 2.
int ShownTabNumber(const UiContext* c, int tab) {
  // Without the unit, tab index 2 (button 2002) is shown as 2; with it, the same tab is shown as
  // 3. This must agree with the captions set by LayoutTabsWithoutDuplexUnit.
  if (!HasDuplexUnitTabs(c) && tab >= 2) return tab;
  return tab + 1;
}

// One procedure serves the five tab buttons and the six colour-mode radios. The control id picks
// the saved procedure, and every message is passed on to it, so the buttons keep their normal
// behaviour.
LRESULT CALLBACK HoverProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const int id = GetDlgCtrlID(hwnd);
  WNDPROC old = nullptr;
  if (id >= kIdTabFirst && id <= kIdTabLast) old = g_page.tabProcs[id - kIdTabFirst];
  if (id >= kIdQModeNormal && id <= kIdQModeWcs) old = g_page.modeProcs[id - kIdQModeNormal];
  if (msg == WM_MOUSEMOVE) {
    HWND page = GetParent(hwnd);
    // Tabs are recorded as 1-5 and radios by their ids from 2019 up, so the two kinds of source
    // can't be confused. TipText and ShowTip rely on this split.
    g_page.hoverSource = id >= kIdTabFirst && id <= kIdTabLast ? id - kIdTabFirst + 1 : id;
    // Setting a timer with the same id restarts its countdown, so the tip appears only after the
    // pointer has rested for 300 ms.
    SetTimer(page, kTipTimer, kTipDelay, nullptr);
  }
  return old != nullptr ? CallWindowProcW(old, hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

void Subclass(HWND hwnd, int id, WNDPROC* slot) {
  HWND item = GetDlgItem(hwnd, id);
  // With the control missing the slot stays null, and Unsubclass later skips it.
  if (item == nullptr) return;
  *slot = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(item, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(HoverProc)));
}

void Unsubclass(HWND hwnd, int id, WNDPROC* slot) {
  HWND item = GetDlgItem(hwnd, id);
  if (item != nullptr && *slot != nullptr) SetWindowLongPtrW(item, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(*slot));
  *slot = nullptr;
}

// Called when the page itself sees a mouse move, that is, when the pointer is no longer over a
// button. Killing the timer stops a pending tip from appearing after the pointer has left.
void HideTip(HWND hwnd) {
  KillTimer(hwnd, kTipTimer);
  ShowWnd(GetDlgItem(hwnd, kIdTip), SW_HIDE);
}

// The string ids have gaps (10613, 10615, 10618), so they can't be computed from the control id.
UINT ModeTipString(int id) {
  switch (id) {
    case kIdQModeNormal: return 10610;
    case kIdQModePhoto: return 10611;
    case kIdQModeGraphics: return 10612;
    case kIdQModeVivid: return 10613;
    case kIdQModeAuto: return 10615;
    case kIdQModeWcs: return 10618;
    default: return 0;
  }
}

// The tip's text for the recorded source.
std::u16string TipText(const UiContext* c, int source, bool* singleLine) {
  WCHAR text[256] = {};
  if (source >= 1 && source <= kAdvancedTabs) {
    *singleLine = true;
    const int tab = source - 1;
    // The tip names the tab's kind, not its position: a tab of kind 3 loads string 10211.
    LoadResString(10208 + (tab < 7 ? c->TabKinds[tab] : 0), text, 256);
    // A space is added only where the string doesn't already begin with one. A text X on tab index
    // 1 becomes " X (&2) ", and DrawTextW takes the & as a prefix and underlines the digit.
    const char16_t* format = text[0] == u' ' ? u"%s (&%d) " : u" %s (&%d) ";
    return QvFormatStringW(format, text, ShownTabNumber(c, tab));
  }
  *singleLine = false;
  LoadResString(ModeTipString(source), text, 256);
  return text;
}

void ShowTip(HWND hwnd, UiContext* c) {
  // A Windows timer keeps firing until it is killed; stopping it here makes the tip appear once
  // per rest of the pointer.
  KillTimer(hwnd, kTipTimer);
  const int source = g_page.hoverSource;
  // Turns the recorded source back into a control id: source 3 is button 2002, while a radio's
  // source already is its id.
  const int sourceId = source >= 1 && source <= kAdvancedTabs ? kIdTabFirst + source - 1 : source;
  HWND tip = GetDlgItem(hwnd, kIdTip);
  if (tip == nullptr || GetDlgItem(hwnd, sourceId) == nullptr) return;
  bool singleLine = true;
  const std::u16string text = TipText(c, source, &singleLine);
  if (text.empty()) return;
  const RECT r = ItemRect(hwnd, sourceId);
  HDC dc = GetDC(hwnd);
  // The same font as in DrawTip. Measuring with another one would make the box too small or too
  // large for the text drawn later.
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  // A tab's tip is one line whose width DT_CALCRECT works out. A colour mode's tip is wrapped at
  // the radio's width and grows in height instead.
  RECT box{0, 0, singleLine ? 0 : r.right - r.left, 0};
  DrawTextW(dc, text.c_str(), -1, &box, DT_CALCRECT | (singleLine ? DT_SINGLELINE : DT_WORDBREAK));
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  SetWindowTextW(tip, text.c_str());
  // The 4 extra pixels are the 2-pixel margin DrawTip keeps on each side. HWND_TOP puts the tip
  // above the controls it overlaps, 5 pixels below its source.
  SetWindowPos(tip, HWND_TOP, r.left, r.bottom + 5, box.right - box.left + 4, box.bottom - box.top + 4,
               SWP_SHOWWINDOW);
  InvalidateRect(tip, nullptr, TRUE);
}

void DrawTip(const DRAWITEMSTRUCT* item) {
  WCHAR text[256] = {};
  // The window text set by ShowTip is the only link between measuring and painting, so the tip can
  // be repainted at any time without knowing its source.
  GetWindowTextW(item->hwndItem, text, 256);
  RECT r = item->rcItem;
  HBRUSH back = CreateSolidBrush(GetSysColor(COLOR_INFOBK));
  FillRect(item->hDC, &r, back);
  DeleteObject(back);
  HGDIOBJ old = SelectObject(item->hDC, GetStockObject(DEFAULT_GUI_FONT));
  SetTextColor(item->hDC, GetSysColor(COLOR_INFOTEXT));
  SetBkMode(item->hDC, TRANSPARENT);
  RECT inner{r.left + 2, r.top + 2, r.right - 2, r.bottom - 2};
  DrawTextW(item->hDC, text, -1, &inner, DT_WORDBREAK);
  SelectObject(item->hDC, old);
  FrameRect(item->hDC, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

// The frames the pictures' painter leaves: an etched edge.
void DrawFrame(const DRAWITEMSTRUCT* item) {
  RECT r = item->rcItem;
  // A control of at most 3 pixels in height is treated as a separator line and gets only its top
  // edge; a full rectangle would collapse there.
  DrawEdge(item->hDC, &r, EDGE_ETCHED, (r.bottom - r.top) <= 3 ? BF_TOP : BF_RECT);
}

// ---- Lock icons -------------------------------------------------------------------------------
int VisibleLockIcon(HWND hwnd, const UiContext* c) {
  // Gives the id of the icon on the current tab, or 0 when that tab's lock isn't in force, the tab
  // has no icon, or the icon isn't visible on screen.
  int id = 0;
  switch (CurrentTabKind(c)) {
    case kTabWatermark: id = IsWatermarkLockInForce(c) ? 2730 : 0; break;
    case kTabPageSetting: id = IsLayoutLockInForce(c) ? kIdPsLockIcon : 0; break;
    case kTabDuplex: id = IsLayoutLockInForce(c) ? kIdDLockIcon : 0; break;
    default: break;
  }
  HWND icon = id != 0 ? GetDlgItem(hwnd, id) : nullptr;
  return icon != nullptr && IsWindowVisible(icon) ? id : 0;
}

bool PointIn(HWND hwnd, int id, LPARAM lParam) {
  const RECT r = ItemRect(hwnd, id);
  // The coordinates are signed: while the page holds the capture the pointer may be left of or
  // above it, and a low word of 0xFFFB must read as -5, not 65531. A missing control has an empty
  // rectangle, which contains no point.
  const POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
  return PtInRect(&r, p) != FALSE;
}

void TestLockIcon(HWND hwnd, UiContext* c, UINT msg, LPARAM lParam) {
  const int icon = VisibleLockIcon(hwnd, c);
  if (icon != 0 && PointIn(hwnd, icon, lParam)) {
    if (msg == WM_LBUTTONDOWN) {
      // Posted rather than shown here, so the message box opens only after this mouse message has
      // been dealt with.
      PostMessageW(hwnd, WM_COMMAND, kIdLockMessage, 0);
      return;
    }
    // The resource library's own cursor is preferred; the system hand is used when there is no
    // library or it lacks cursor 499.
    HCURSOR hand = c->hResStrings != nullptr ? LoadCursorW(c->hResStrings, MAKEINTRESOURCEW(499)) : nullptr;
    if (hand == nullptr) hand = LoadCursorW(nullptr, IDC_HAND);
    SetCursor(hand);
    // With the capture held, the page also gets the moves outside the icon and so notices the
    // pointer leaving. Windows sends no WM_SETCURSOR during capture, which keeps the hand from
    // being replaced.
    if (!c->bLockIconCapture) SetCapture(hwnd);
    c->bLockIconCapture = 1;
  } else if (c->bLockIconCapture) {
    c->bLockIconCapture = 0;
    // Another window may have taken the capture since; it is released only if it still belongs to
    // this page.
    if (GetCapture() == hwnd) ReleaseCapture();
  }
}

// ---- Hidden switches ----------------------------------------------------------------------------
bool KeyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// The bit must be 16 or higher, since the list number is 256 + bit - 16: bit 17 stands for
// function 257. The list is changed by the bit's new value, so word and list stay in step.
void ToggleFunctionBit(HWND hwnd, UiContext* c, int bit) {
  DWORD& word = c->DevMode.priv.DeviceFunctionFlags;
  word ^= DWORD{1} << bit;
  const DWORD number = 256 + static_cast<DWORD>(bit - 16);
  UpdateDeviceList(c, number, (word >> bit) & 1);
}

// `noted` is the function that was selected before the toggle. Adding or removing entries can
// shift positions, so the selection is found again by number, not by its old index.
void AfterFunctionToggle(HWND hwnd, UiContext* c, DWORD noted, std::initializer_list<DWORD> numbers) {
  FillDeviceFunctionList(hwnd, c);
  // When the selected function is one of those just toggled, it was in the list before and has now
  // been removed. The selection then falls back to the first entry and its panel is shown.
  const bool gone = std::find(numbers.begin(), numbers.end(), noted) != numbers.end();
  if (gone) c->CurrentDevice = 0;
  // The current entry keeps its number where it stayed.
  for (DWORD i = 0; !gone && i < c->cDeviceList && i < 32; ++i)
    if (c->DeviceList[i] == noted) c->CurrentDevice = i;
  SendDlgItemMsg(hwnd, kIdDevList, LB_SETCURSEL, c->CurrentDevice, 0);
  if (gone && CurrentTabKind(c) == kTabDevice) SelectFunctionPanel(hwnd, SelectedFunction(c), c);
}

// Job Spooling's switch: an offered Secure Print is taken away (bit 0x400 of
// the job-spooling word cleared; a chosen Secure Print falls back to mode 0),
// one taken away is offered again.
void ToggleSecurePrintChoice(HWND hwnd, UiContext* c) {
  WORD& mopy = c->DevMode.priv.Mopy;
  HWND secure = GetDlgItem(hwnd, kIdSpoolSecure);
  if (secure == nullptr) return;
  // The radio's enabled state tells whether Secure Print is offered at the moment, so
  // SelectFunctionPanel must have run for function 0 before this is called.
  if (IsWindowEnabled(secure)) {
    mopy &= static_cast<WORD>(~0x400);
    if (IsChecked(hwnd, kIdSpoolSecure)) {
      // The low three bits hold the spooling mode, and clearing them selects mode 0. Without this
      // the mode would stay at Secure Print while its radio can no longer be chosen.
      mopy &= static_cast<WORD>(~0x7);
      CheckRadioInGroup(hwnd, kIdSpoolLast, kIdSpoolSecure + 2, kIdSpoolLast);
      SelectFunctionPanel(hwnd, 0, c);
    } else {
      EnableDlgItemRange(hwnd, kIdSpoolSecure, kIdSpoolSecure + 2, FALSE);
    }
  } else {
    mopy |= 0x400;
    SelectFunctionPanel(hwnd, 0, c);
  }
}

void OnDoubleClick(HWND hwnd, UiContext* c, WPARAM keys, LPARAM lParam) {
  // A user without permission to change settings can't operate the switches below.
  if (!c->bPermission) return;
  const bool shift = (keys & MK_SHIFT) != 0;
  const BYTE kind = CurrentTabKind(c);
  if (kind == kTabPageSetting) {
    // GetKeyState gives the key's state as of the message being handled, so S has to be held down
    // during the double-click itself. Bit 0x40 also decides the mark before the Free caption,
    // which is refreshed at once.
    if (shift && KeyDown('S') && PointIn(hwnd, kIdPsScalingLabel, lParam)) {
      c->DevMode.priv.DeviceFunctionFlags ^= 0x40;
      SetFreeScalingMark(hwnd, c);
      SendChanged(hwnd);
    }
    return;
  }
  if (kind != kTabDevice || !PointIn(hwnd, kIdPanelArea, lParam)) return;
  const DWORD noted = SelectedFunction(c);
  if (!shift) {
    // Without Shift only the Job Spooling panel reacts, and only while spooling is ticked and
    // bUserDefault is set.
    if (noted == 0 && c->bUserDefault && IsChecked(hwnd, kIdSpoolUse)) ToggleSecurePrintChoice(hwnd, c);
    return;
  }
  if (KeyDown('A') || KeyDown('B') || KeyDown('C')) {
    // With several keys held, A wins over B and B over C. They flip bits 16, 17 and 18 and so add
    // or remove functions 256, 257 and 258.
    const int bit = KeyDown('A') ? 16 : KeyDown('B') ? 17 : 18;
    ToggleFunctionBit(hwnd, c, bit);
    AfterFunctionToggle(hwnd, c, noted, {static_cast<DWORD>(256 + bit - 16)});
  } else if (KeyDown('D')) {
    DWORD& word = c->DevMode.priv.DeviceFunctionFlags;
    // Bit 21 is set only when bit 20 has just gone on with Ctrl held, and is cleared in every
    // other case, so it never stays set without bit 20. These two bits have no list entry, so no
    // refill is needed; only panel 8 is shown anew.
    word ^= DWORD{1} << 20;
    if (KeyDown(VK_CONTROL) && (word & (DWORD{1} << 20)))
      word |= DWORD{1} << 21;
    else
      word &= ~(DWORD{1} << 21);
    if (noted == 8) SelectFunctionPanel(hwnd, noted, c);
  } else if (KeyDown('P')) {
    // Each bit is flipped by itself: if only one of them was set, they trade places instead of
    // both going on or off.
    ToggleFunctionBit(hwnd, c, 30);
    ToggleFunctionBit(hwnd, c, 31);
    AfterFunctionToggle(hwnd, c, noted, {270, 271});
  }
}

// ---- Initialisation -----------------------------------------------------------------------------
void RemoveHiddenFunctions(UiContext* c) {
  // The index advances only when an entry stays, because a removal slides the next entry into the
  // current position. Two hidden functions in a row would otherwise leave the second one behind.
  for (DWORD i = 0; i < c->cDeviceList && i < 32;) {
    if (IsDeviceFunctionHidden(c, c->DeviceList[i])) {
      // The ranges overlap, which std::copy allows here since the destination starts before the
      // source.
      std::copy(c->DeviceList + i + 1, c->DeviceList + std::min<DWORD>(c->cDeviceList, 32), c->DeviceList + i);
      --c->cDeviceList;
      c->DeviceListMarker = 255;
    } else {
      ++i;
    }
  }
}

// Without a duplex unit tab 2001 goes and 2002-2004 move left as "&2".."&4".
void LayoutTabsWithoutDuplexUnit(HWND hwnd, UiContext* c) {
  if (HasDuplexUnitTabs(c)) return;
  HWND second = GetDlgItem(hwnd, 2001);
  if (second == nullptr) return;
  // Both rectangles are read before anything moves. All later tabs shift by the same distance,
  // a.left - b.left, so their spacing is kept.
  const RECT a = ItemRect(hwnd, 2001), b = ItemRect(hwnd, 2002);
  // An empty caption leaves the hidden button without a mnemonic that could compete with the &2
  // given to button 2002 below.
  SetWindowTextW(second, u"");
  EnableWindow(second, FALSE);
  ShowWindow(second, SW_HIDE);
  for (int id = 2002; id <= kIdTabLast; ++id) {
    MoveItemBy(hwnd, id, a.left - b.left, 0);
    SetDlgItemTextSafe(hwnd, id, QvFormatStringW(u"&%d", id - kIdTabFirst).c_str());
  }
}

void PlaceControls(HWND hwnd) {
  MakeDlgItemsSquare(hwnd, kIdTabFirst, kIdTabLast, TRUE);
  // The quality picture below the label in its frame; the duplex picture in
  // its frame.
  RECT frame = ItemRect(hwnd, kIdQFrame);
  const RECT label = ItemRect(hwnd, kIdQModeLabel);
  if (!IsRectEmpty(&frame)) {
    RECT area{frame.left, label.bottom, frame.right, frame.bottom};
    // Two points are converted, the rectangle's corners. The area is passed to CenterDlgItemInRect
    // in screen coordinates, whereas ItemRect gives client ones.
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&area), 2);
    CenterDlgItemInRect(hwnd, kIdQPicture, &area, 124, 132);
  }
  frame = ItemRect(hwnd, kIdDFrame);
  if (!IsRectEmpty(&frame)) {
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&frame), 2);
    CenterDlgItemInRect(hwnd, kIdDPicture, &frame, 130, 139);
  }
  MakeDlgItemsSquare(hwnd, kIdWmPaperFrame, kIdWmPaperFrame, FALSE);
  MakeDlgItemsSquare(hwnd, 2089, 2089, FALSE);
  SendDlgItemMsg(hwnd, kIdSpoolUser, EM_LIMITTEXT, 80, 0);
  SendDlgItemMsg(hwnd, kIdSpoolJob, EM_LIMITTEXT, 80, 0);
  // Matches SecurePrintPin, which requires exactly four digits.
  SendDlgItemMsg(hwnd, kIdSpoolPin, EM_LIMITTEXT, 4, 0);
  SendDlgItemMsg(hwnd, 2142, EM_LIMITTEXT, 3, 0);
}

void EnsureTipWindow(HWND hwnd) {
  if (GetDlgItem(hwnd, kIdTip) != nullptr) return;
  // Needed only when the dialog template has no tip control. The window starts off the page and
  // without WS_VISIBLE, is disabled so that it can't take the focus, and is owner-drawn so that
  // WM_DRAWITEM reaches DrawTip.
  CreateWindowExW(0, u"Button", u"", WS_CHILD | BS_OWNERDRAW | WS_DISABLED, -100, -20, 10, 10, hwnd,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdTip)), nullptr, nullptr);
}

void OnInitDialog(HWND hwnd, UiContext* c) {
  // 1.
  SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
  // Has to come before the steps that load strings, such as filling the function list and setting
  // the tab captions.
  SetCurrentResourceLibrary(c->hResStrings);
  // Starts the page with no administrator change recorded, so an Apply without one leaves the
  // stored record alone.
  c->AdminLockFlags &= static_cast<BYTE>(~kAdminRecordChanged);
  SendDlgItemMsg(hwnd, kIdAdminPassword, EM_LIMITTEXT, 25, 0);
  SetDlgItemTextSafe(hwnd, kIdAdminPassword, u"");
  // 2. The colour-settings library for the page, with its sample picture.
  if (c->hFontModule != nullptr && c->hColorSettings == 0) InitColorLibrary(c, c->DevMode.priv.ColorSettingsId);
  // 4.
  RemoveHiddenFunctions(c);
  // 5.
  if (g_page.faceBrush != nullptr) DeleteObject(g_page.faceBrush);
  g_page.faceBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  c->CurrentDevice = 0;
  c->CurrentTab = 0;
  // A count of 0 or above 5 is replaced by 5, so the searches through TabKinds run over a usable
  // number of tabs.
  if (c->TabCount == 0 || c->TabCount > kAdvancedTabs) c->TabCount = kAdvancedTabs;
  // 6.
  c->bCalibrationTool = CalibrationToolExists() ? 1 : 0;
  // 7.
  for (int i = 0; i < kAdvancedTabs; ++i) Subclass(hwnd, kIdTabFirst + i, &g_page.tabProcs[i]);
  for (int i = 0; i < 6; ++i) Subclass(hwnd, kIdQModeNormal + i, &g_page.modeProcs[i]);
  // 8.
  AppendDeviceOptionFunctions(c);
  // 9.
  WCHAR text[256] = {};
  GetDlgItemTextW(hwnd, kIdQQualityLabel, text, 256);
  // Drops one leading space from the caption that came with the template; other captions are left
  // as they are.
  if (text[0] == u' ') SetDlgItemTextSafe(hwnd, kIdQQualityLabel, text + 1);
  // 10.
  PlaceControls(hwnd);
  EnsureTipWindow(hwnd);
  // 11.
  FillDeviceFunctionList(hwnd, c);
  InitQualityTab(hwnd, c);
  InitPageSettingTab(hwnd, c);
  FillWatermarkPagesCombo(hwnd);
  InitWatermarkPanel(hwnd, c);
  FillCustomPageList(hwnd, c);
  LayoutTabsWithoutDuplexUnit(hwnd, c);
  LayoutDuplexTab(hwnd, c);
  InitDevicePanels(hwnd, c);
  // The controls' lists must be filled before the settings are shown in them. Choosing the tab
  // comes last, since that hides the other groups and applies the enabling rules to what was set.
  ShowAdvancedSettings(hwnd, c);
  SelectAdvancedTab(hwnd, CurrentTabKind(c), c);
}

void CopySpoolNames(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  // 252 counts the terminating null, so at most 251 characters are taken. If the control is
  // missing, the stored name stays unchanged.
  if (GetDlgItem(hwnd, kIdSpoolUser) != nullptr) GetDlgItemTextW(hwnd, kIdSpoolUser, p.MopyUser, 252);
  if (GetDlgItem(hwnd, kIdSpoolJob) != nullptr) GetDlgItemTextW(hwnd, kIdSpoolJob, p.MopyJob, 252);
}

// Unlike a click on a tab, this switch runs no password check. OnApply uses it to take the user to
// the panel after that very check has failed.
void SelectTabOfKind(HWND hwnd, UiContext* c, BYTE kind) {
  int tab = -1;
  for (int i = 0; i < c->TabCount && i < 7; ++i)
    if (c->TabKinds[i] == kind) {
      tab = i;
      break;
    }
  // With no tab of that kind listed, the kind itself serves as the index, which is right where the
  // tabs stand in the order of their kinds.
  if (tab < 0) tab = kind;
  if (tab == c->CurrentTab) return;
  const int old = c->CurrentTab;
  c->CurrentTab = static_cast<BYTE>(tab);
  InvalidateRect(GetDlgItem(hwnd, kIdTabFirst + old), nullptr, TRUE);
  InvalidateRect(GetDlgItem(hwnd, kIdTabFirst + tab), nullptr, TRUE);
  SelectAdvancedTab(hwnd, CurrentTabKind(c), c);
}

// The four digits of the Secure Print password, or -1.
int SecurePrintPin(HWND hwnd) {
  WCHAR text[8] = {};
  GetDlgItemTextW(hwnd, kIdSpoolPin, text, 8);
  int pin = 0;
  for (int i = 0; i < 4; ++i) {
    // The buffer starts zeroed, so a text shorter than four characters fails here on its null.
    // "0042" gives 42 and "42" gives -1.
    if (text[i] < u'0' || text[i] > u'9') return -1;
    pin = pin * 10 + (text[i] - u'0');
  }
  return pin;
}

// The device tab with the first Job Spooling entry, the focus in the
// password.
void ShowJobSpoolingPanel(HWND hwnd, UiContext* c) {
  SelectTabOfKind(hwnd, c, kTabDevice);
  if (SelectedFunction(c) != 0) {
    DWORD entry = 0;
    // Takes the first entry with number 0. If there is none, `entry` stays 0 and the first
    // function in the list is selected.
    for (DWORD i = 0; i < c->cDeviceList && i < 32; ++i)
      if (c->DeviceList[i] == 0) {
        entry = i;
        break;
      }
    c->CurrentDevice = entry;
    SendDlgItemMsg(hwnd, kIdDevList, LB_SETCURSEL, entry, 0);
    SelectFunctionPanel(hwnd, SelectedFunction(c), c);
  }
  // Set last, because a control that is still hidden or disabled can't usefully take the focus.
  SetFocus(GetDlgItem(hwnd, kIdSpoolPin));
}

bool SecurePrintOn(const UiContext* c) {
  const WORD mopy = c->DevMode.priv.Mopy;
  // Bit 0x100 turns job spooling on and the low three bits hold the mode, 3 being Secure Print:
  // 0x103 passes, while 0x003 does not.
  return (mopy & 0x100) && (mopy & 0x7) == 3;
}

INT_PTR OnApply(HWND hwnd, UiContext* c) {
  // PSNRET_INVALID keeps the sheet open on this page. The property sheet reads the answer from
  // DWLP_MSGRESULT, and TRUE tells the dialog manager that it has been set.
  auto invalid = [hwnd] {
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, PSNRET_INVALID);
    return TRUE;
  };
  // The check's message has been shown; the user is taken to the panel.
  if (!ValidateSecurePrintPassword(hwnd, c)) {
    ShowJobSpoolingPanel(hwnd, c);
    return invalid();
  }
  if (c->hColorSettings != 0) DeleteColorImage(c, 1);
  WCHAR ini[MAX_PATH] = {};
  if (GetSettingsIniPath(c->hPrinter, ini)) {
    WCHAR section[MAX_PATH] = {};
    GetPrinterSectionName(c, section, MAX_PATH);
    WriteIniDefaults(&c->DevMode.dm, &c->DevMode.priv, section, ini);
  }
  HWND password = GetDlgItem(hwnd, kIdAdminPassword);
  // With the focus in the administrator password, Enter or OK is taken as pressing Set. The Apply
  // is refused, and the focus moves to the Set button so that the next Apply isn't caught here
  // again.
  if (password != nullptr && GetFocus() == password) {
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(kIdAdminSet, BN_CLICKED), 0);
    SetFocus(GetDlgItem(hwnd, kIdAdminSet));
    return invalid();
  }
  CopySpoolNames(hwnd, c);
  if (SecurePrintOn(c)) {
    const int pin = SecurePrintPin(hwnd);
    if (pin < 0) {
      ShowMessage(hwnd, 10551, 10550, MB_OK);
      ShowJobSpoolingPanel(hwnd, c);
      return invalid();
    }
    // The pin is at most 9999, which fits a SHORT. Leading zeros are not kept in the number.
    c->DevMode.priv.MopyPin = static_cast<SHORT>(pin);
  }
  c->DevMode.priv.ColorTableIndex = GetColorTableIndex(&c->DevMode.dm, &c->DevMode.priv);
  ApplyDevicePanels(hwnd, c);
  WriteAdminRecord(hwnd, c);
  // The pointer is null when no common property sheet hosts the page; then there is nobody to
  // report the OK result to.
  if (c->pfnComPropSheet != nullptr) {
    HANDLE handle = c->hPages[1];
    c->pfnComPropSheet(handle, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(handle), CPSUI_OK);
  }
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, PSNRET_NOERROR);
  return TRUE;
}

INT_PTR OnNotify(HWND hwnd, UiContext* c, const NMHDR* n) {
  switch (n->code) {
    case PSN_SETACTIVE:
      // String loads depend on the current resource library, so it is selected again each time the
      // page comes to the front.
      SetCurrentResourceLibrary(c->hResStrings);
      LayoutPreviewControls(hwnd, c, kIdWmPreview);
      LayoutPreviewControls(hwnd, c, kIdPsPreview);
      SetFlipCaptions(hwnd, c);
      // Brings in what changed while another page was in front, as recorded in PageChangeFlags.
      SyncAdvancedPage(hwnd, c);
      SetPaperSizeLabel(hwnd, c->DevMode.dm.dmPaperSize, &c->DevMode.priv, kIdWmPaperLabel);
      ShowPageSettingLabels(hwnd, c);
      SyncAdvancedPage(hwnd, c);
      return FALSE;
    case PSN_KILLACTIVE: {
      const BOOL ok = ValidateSecurePrintPassword(hwnd, c);
      // A result of 1 for PSN_KILLACTIVE keeps the page active, so the user can't leave with an
      // incomplete password or name.
      SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, ok ? 0 : 1);
      if (!ok) return TRUE;
      CopySpoolNames(hwnd, c);
      return FALSE;
    }
    case PSN_APPLY: return OnApply(hwnd, c);
    case PSN_HELP: {
      const BYTE kind = CurrentTabKind(c);
      if (HWND help = ShowPageHelp(hwnd, c, kind < kAdvancedTabs ? kTabHelp[kind] : 0x2000)) g_page.help = help;
      return TRUE;
    }
    default: return FALSE;
  }
}

void OnDestroy(HWND hwnd) {
  DestroyDevicePanels(hwnd, PageContext(hwnd));
  if (g_page.help != nullptr) {
    g_page.help = nullptr;
    // Help windows are separate from the dialog and would stay open after it has gone.
    CallHtmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
  }
  if (UiContext* c = PageContext(hwnd)) ExitColorLibrary(c);
  KillTimer(hwnd, kTipTimer);
  if (g_page.faceBrush != nullptr) DeleteObject(g_page.faceBrush);
  g_page.faceBrush = nullptr;
  // A parent gets WM_DESTROY before its children are destroyed, so the buttons still exist here
  // and can be given back their own procedures.
  for (int i = 0; i < kAdvancedTabs; ++i) Unsubclass(hwnd, kIdTabFirst + i, &g_page.tabProcs[i]);
  for (int i = 0; i < 6; ++i) Unsubclass(hwnd, kIdQModeNormal + i, &g_page.modeProcs[i]);
  g_page.hoverSource = 0;
}

bool IsDrawnFrame(int id) {
  static constexpr int kFrames[] = {2062, 2089};
  return std::find(std::begin(kFrames), std::end(kFrames), id) != std::end(kFrames);
}

INT_PTR OnDrawItem(HWND hwnd, UiContext* c, const DRAWITEMSTRUCT* item) {
  const int id = static_cast<int>(item->CtlID);
  // The order matters: the tip is settled first, then the preview painter may claim the item by
  // returning nonzero, and only what it leaves is tried as a plain frame.
  if (id == kIdTip) DrawTip(item);
  else if (DrawPreviewItem(hwnd, item, c, &c->DevMode.dm, &c->DevMode.priv)) return TRUE;
  else if (IsDrawnFrame(id)) DrawFrame(item);
  else return FALSE;
  return TRUE;
}

}  // namespace

// ---- The frame's operations -------------------------------------------------------------------------
BYTE CurrentTabKind(const UiContext* c) { return c->CurrentTab < 7 ? c->TabKinds[c->CurrentTab] : 0; }

BOOL HasDuplexUnitTabs(const UiContext* c) {
  return (c->DevMode.priv.UnitDuplex & 1) || (c->OptionTray & 4);
}

bool IsLayoutLockInForce(const UiContext* c) {
  return (c->AdminLockFlags & kAdminLockValid) && (c->AdminLockFlags & kAdminLockLayout);
}

void SendChanged(HWND hwnd) {
  // A page's parent is the property sheet, and PSM_CHANGED makes it enable its Apply button.
  if (HWND parent = GetParent(hwnd)) SendMessageW(parent, PSM_CHANGED, reinterpret_cast<WPARAM>(hwnd), 0);
}
bool IsChecked(HWND hwnd, int id) { return IsDlgButtonChecked(hwnd, id) == BST_CHECKED; }
void CheckItem(HWND hwnd, int id, bool on) {
  if (GetDlgItem(hwnd, id) != nullptr) CheckDlgButton(hwnd, id, on ? BST_CHECKED : BST_UNCHECKED);
}
void EnableItem(HWND hwnd, int id, bool on) { EnableWnd(GetDlgItem(hwnd, id), on ? TRUE : FALSE); }

RECT ItemRect(HWND hwnd, int id) {
  RECT r{};
  HWND item = GetDlgItem(hwnd, id);
  if (item == nullptr) return r;
  GetWindowRect(item, &r);
  // GetWindowRect gives screen coordinates. Passing the rectangle as two points converts both
  // corners in one call.
  MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void MoveItemBy(HWND hwnd, int id, int dx, int dy) {
  HWND item = GetDlgItem(hwnd, id);
  if (item == nullptr) return;
  const RECT r = ItemRect(hwnd, id);
  MoveWindow(item, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, TRUE);
}

BOOL IsDeviceFunctionHidden(const UiContext* c, DWORD number) {
  // With bUserDefault set nothing is left out. Otherwise function 4 is always hidden, and 2, 6 and
  // 12 only while SaveSetting is 0.
  if (c->bUserDefault) return FALSE;
  if (c->SaveSetting == 0) return number == 2 || number == 4 || number == 6 || number == 12;
  return number == 4;
}

void UpdateDeviceList(UiContext* c, DWORD number, BOOL add) {
  if (add) {
    // Adding doesn't look for an existing entry, so a caller must add a number only when it isn't
    // listed yet. When the list is full the number is dropped silently.
    if (c->cDeviceList < 32) c->DeviceList[c->cDeviceList++] = number;
    return;
  }
  DWORD kept = 0;
  const DWORD count = std::min<DWORD>(c->cDeviceList, 32);
  for (DWORD i = 0; i < count; ++i) {
    if (c->DeviceList[i] == number) {
      c->DeviceListMarker = 255;
      continue;
    }
    // Kept entries move down over the removed ones in the same array: removing 256 from {0, 256,
    // 5} leaves {0, 5} and a count of 2.
    c->DeviceList[kept++] = c->DeviceList[i];
  }
  c->cDeviceList = kept;
  // The index may now point past the end, as when the last entry was selected and an entry went;
  // the first entry is selected instead.
  if (c->CurrentDevice >= kept) c->CurrentDevice = 0;
}

void AppendDeviceOptionFunctions(UiContext* c) {
  const DWORD word = c->DevMode.priv.DeviceFunctionFlags;
  for (DWORD n = 0; n < 16; ++n) {
    // Bits 20 and 21 (n of 4 and 5) are the pair OnDoubleClick sets for panel 8 and stand for no
    // list entry.
    if (n == 4 || n == 5 || !(word & (DWORD{1} << (16 + n)))) continue;
    if (c->cDeviceList < 32) c->DeviceList[c->cDeviceList++] = 256 + n;
  }
}

void FillDeviceFunctionList(HWND hwnd, UiContext* c) {
  HWND list = GetDlgItem(hwnd, kIdDevList);
  if (list == nullptr) return;
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  LONG widest = 0;
  for (DWORD i = 0; i < c->cDeviceList && i < 32; ++i) {
    const FunctionEntry* e = FindFunction(c->DeviceList[i]);
    if (e == nullptr) continue;
    const std::u16string text = FunctionText(c, *e);
    const LRESULT at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(e->number));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    widest = std::max(widest, size.cx);
  }
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  RECT r{};
  GetClientRect(list, &r);
  // A list box doesn't work out its own scroll width, so captions wider than the control would be
  // cut off. The extent is in pixels, hence the measuring above.
  if (widest + 4 > r.right - r.left) SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 4), 0);
  SendMessageW(list, LB_SETCURSEL, c->CurrentDevice, 0);
}

void SelectFunctionPanel(HWND hwnd, DWORD number, UiContext* c) {
  // Covers every panel but spares 2106 and 2107, the label and list that stay visible while the
  // panel changes.
  HideRange(hwnd, 2108, 2729);
  HideRange(hwnd, 22010, 22015);
  const FunctionEntry* e = FindFunction(number);
  // Function 7 has a list entry but no panel; its range {0, -1} ends the call here with everything
  // hidden.
  if (e == nullptr || e->panel.last < e->panel.first) return;
  ShowRange(hwnd, e->panel.first, e->panel.last);
  // Functions 8 and 271 have further controls outside their main range, and those must be shown
  // separately.
  if (number == 8) ShowRange(hwnd, 22014, 22015);
  if (number == 271) ShowRange(hwnd, 22010, 22013);
  if (!c->bPermission) EnableDlgItemRange(hwnd, e->panel.first, e->panel.last, FALSE);
  // Comes after ShowRange, which has enabled the whole panel; this step then applies the panel's
  // own rule.
  if (number == 6) EnableAdminPanel(hwnd, c);
  else EnableFunctionPanel(hwnd, number, c);
}

void SelectAdvancedTab(HWND hwnd, BYTE kind, UiContext* c) {
  // Everything is hidden first, so the result doesn't depend on which tab was shown before and the
  // same tab can be selected again.
  for (const GroupRange& g : kGroups) HideRange(hwnd, g.first, g.last);
  for (int icon : kLockIcons) ShowWnd(GetDlgItem(hwnd, icon), SW_HIDE);
  switch (kind) {
    case kTabQuality: ShowQualityTab(hwnd, c); break;
    case kTabDuplex: ShowDuplexTab(hwnd, c); break;
    case kTabWatermark:
      ShowRange(hwnd, 2060, 2086);
      EnableWatermarkControls(hwnd, c);
      if (IsWatermarkLockInForce(c)) ShowWnd(GetDlgItem(hwnd, 2730), SW_SHOW);
      break;
    case kTabPageSetting:
      ShowRange(hwnd, 2087, 2105);
      EnablePageSettingControls(hwnd, c);
      if (IsLayoutLockInForce(c)) ShowWnd(GetDlgItem(hwnd, kIdPsLockIcon), SW_SHOW);
      break;
    case kTabDevice:
      // Only the label and the list are shown here, since the rest of that id run belongs to
      // panels of which one at most may be visible.
      ShowRange(hwnd, kIdDevLabel, kIdDevList);
      SelectFunctionPanel(hwnd, SelectedFunction(c), c);
      break;
    default: break;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
}

void ShowAdvancedSettings(HWND hwnd, UiContext* c) {
  ShowQualitySettings(hwnd, c);
  ShowDuplexSettings(hwnd, c);
  ShowWatermarkTab(hwnd, c);
  ShowPageSettingSettings(hwnd, c);
  ShowAdminSettings(hwnd, c);
  ShowDevicePanels(hwnd, c);
  if (!HasDuplexUnitTabs(c)) {
    WCHAR text[128] = {};
    LoadResString(20071, text, 128);
    // If string 20071 can't be loaded, the control keeps the caption from the template.
    if (text[0] != 0) SetDlgItemTextSafe(hwnd, 2131, text);
  }
}

BOOL ValidateSecurePrintPassword(HWND hwnd, UiContext* c) {
  const WORD mopy = c->DevMode.priv.Mopy;
  // Reads the stored word, not the radios. With spooling off or mode 0 there is nothing to check;
  // a word of 0x303 has both the password and the names checked.
  if (!(mopy & 0x100) || (mopy & 0x7) == 0) return TRUE;
  if ((mopy & 0x7) == 3 && SecurePrintPin(hwnd) < 0) {
    ShowMessage(hwnd, 10551, 10550, MB_OK);
    return FALSE;
  }
  if (mopy & 0x200) {
    for (auto [edit, textId] : {std::pair{kIdSpoolUser, 20006u}, std::pair{kIdSpoolJob, 20007u}}) {
      // Only the first character matters, so a longer name may be cut off in this small buffer.
      WCHAR text[8] = {};
      if (GetDlgItem(hwnd, edit) == nullptr) continue;
      GetDlgItemTextW(hwnd, edit, text, 8);
      if (text[0] != 0) continue;
      WCHAR message[512] = {};
      // Without a text to show, the check passes rather than hold the user on the page with no
      // explanation.
      if (LoadResString(textId, message, 512) == 0) return TRUE;
      ShowMessage(hwnd, textId, 10398, MB_OK);
      return FALSE;
    }
  }
  return TRUE;
}

void SyncAdvancedPage(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  // 1. Booklet.
  if (p.Booklet == 1) {
    // The flip edge goes to a long edge first.
    const int flip = IsChecked(hwnd, kIdDFlipFirst + 3) ? kIdDFlipFirst + 3 : kIdDFlipFirst;
    CheckRadioInGroup(hwnd, kIdDFlipFirst, kIdDFlipLast, flip);
    // The low byte holds the flip type and the high byte the duplex flags. Radio 2044 stores type
    // 3, and the flags 0x100 and 0x200 stay as they were.
    p.MDuplex = static_cast<WORD>((p.MDuplex & 0xFF00) | (flip - kIdDFlipFirst));
    dm.dmDuplex = DuplexFromType(&dm, &p);
    // Checking a radio from code sends no BN_CLICKED, so one is posted and the command handler
    // runs as it would for a user's click.
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(flip, BN_CLICKED), 0);
    // No scaling with booklet: a set mode becomes Fit to Printable Area.
    const int scaling = p.Scaling != 0 ? kIdPsFitPrintable : kIdPsOff;
    CheckRadioInGroup(hwnd, kIdPsOff, kIdPsFitPrintable, scaling);
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(scaling, BN_CLICKED), 0);
    SendChanged(hwnd);
    const bool on = (p.MDuplex & 0x100) != 0;
    // Booklet holds only with duplex on and two pages per sheet.
    if (!(on && p.MultiPage == 2)) {
      p.Booklet = 0;
      // 0x5060 includes 0x1000, which step 7 below handles in this same call. The bits 0x4000,
      // 0x40 and 0x20 are left set.
      c->PageChangeFlags |= 0x5060;
      CheckItem(hwnd, kIdDBooklet, false);
    }
    SetFlipCaptions(hwnd, c);
    EnableDuplexControls(hwnd, c);
  } else {
    const int type = p.MDuplex & 0xFF;
    // A stored type above 5 has no radio and is shown as the first flip edge; the stored word
    // itself isn't changed.
    const int flip = kIdDFlipFirst + (type > 5 ? 0 : type);
    if (!IsChecked(hwnd, flip)) CheckRadioInGroup(hwnd, kIdDFlipFirst, kIdDFlipLast, flip);
  }
  // 2. Scaling changed elsewhere.
  if (c->PageChangeFlags & 0x80) {
    SetDlgItemTextSafe(hwnd, kIdPsPercent, QvFormatStringW(u"%d", p.ScalingSize).c_str());
    // A Scaling of 0, 1 or 2 maps to Off, Fit or Free, and any other value to Fit to Printable
    // Area.
    const int radio = p.Scaling == 0 ? kIdPsOff : p.Scaling == 1 ? kIdPsFit : p.Scaling == 2 ? kIdPsFree : kIdPsFitPrintable;
    CheckRadioInGroup(hwnd, kIdPsOff, kIdPsFitPrintable, radio);
    if (p.Scaling == 1) SelectComboByData(GetDlgItem(hwnd, kIdPsOutput), p.FitPaperSize_NT, FALSE, 0);
    c->PageChangeFlags &= ~DWORD{0x80};
    PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(radio, BN_CLICKED), 0);
  }
  // 3. Colour or mono changed elsewhere.
  if (c->PageChangeFlags & 0x100) {
    // The whole word: the panels store the compression with its high bit.
    if (p.ColorModeSetting == DMCOLOR_COLOR && p.CompressionMode == 0x8001) p.CompressionMode = 3;
    RefillColorDependentLists(hwnd, c);
    UpdateColorModeLabel(hwnd, c);
    if (CurrentTabKind(c) == kTabQuality) EnableQualityControls(hwnd, c);
    c->PageChangeFlags &= ~DWORD{0x100};
  }
  // 4. The duplex unit.
  if (c->PageChangeFlags & 0x4) {
    if ((p.UnitDuplex & 1) || (p.Accessories & 4)) {
      if (CurrentTabKind(c) == kTabDuplex) EnableItem(hwnd, kIdDUnit, true);
    } else {
      if (CurrentTabKind(c) == kTabDuplex) EnableItem(hwnd, kIdDUnit, false);
      CheckItem(hwnd, kIdDUnit, false);
      CheckItem(hwnd, kIdDManual, true);
    }
    c->PageChangeFlags &= ~DWORD{0x4};
  }
  // 5. The watermark.
  if (c->PageChangeFlags & 0x800) {
    // Enabling is applied only while the tab is on show. The controls of a hidden group must stay
    // disabled, and SelectAdvancedTab applies the rule when the tab is opened.
    if (CurrentTabKind(c) == kTabWatermark) EnableWatermarkControls(hwnd, c);
    c->PageChangeFlags &= ~DWORD{0x800};
  }
  // 6. Duplex.
  if (c->PageChangeFlags & 0x2000) {
    CheckItem(hwnd, kIdDDuplex, p.MDuplex & 0x100);
    CheckItem(hwnd, kIdDUnit, p.MDuplex & 0x200);
    // Unit and manual are two faces of the same bit 0x200, so exactly one of the two boxes is
    // checked.
    CheckItem(hwnd, kIdDManual, !(p.MDuplex & 0x200));
    EnableDuplexControls(hwnd, c);
    c->PageChangeFlags &= ~DWORD{0x2000};
  }
  // 7. Booklet.
  if (c->PageChangeFlags & 0x1000) {
    CheckItem(hwnd, kIdDBooklet, p.Booklet == 1);
    c->PageChangeFlags &= ~DWORD{0x1000};
  }
}

BOOL AdvancedPageOnCommand(HWND hwnd, int id, int code, HWND ctl, UiContext* c) {
  if (id >= kIdTabFirst && id <= kIdTabLast) {
    const int tab = id - kIdTabFirst;
    // The check runs before CurrentTab changes, so a refusal leaves the old tab and its panel in
    // place.
    if (tab != c->CurrentTab && ValidateSecurePrintPassword(hwnd, c)) {
      InvalidateRect(GetDlgItem(hwnd, kIdTabFirst + c->CurrentTab), nullptr, TRUE);
      c->CurrentTab = static_cast<BYTE>(tab);
      SelectAdvancedTab(hwnd, CurrentTabKind(c), c);
    }
    InvalidateRect(GetDlgItem(hwnd, id), nullptr, TRUE);
    return TRUE;
  }
  if (id == kIdLockMessage) {
    ShowMessage(hwnd, 10403, 10402, MB_OK);
    return TRUE;
  }
  if (id == kIdDevList) {
    if (code != LBN_SELCHANGE) return FALSE;
    const DWORD sel = static_cast<DWORD>(SendDlgItemMsg(hwnd, kIdDevList, LB_GETCURSEL, 0, 0));
    if (sel == c->CurrentDevice) return TRUE;
    if (!ValidateSecurePrintPassword(hwnd, c)) {
      // The list box has already moved its own selection by the time it notifies; this puts it
      // back on the entry whose panel is still shown.
      SendDlgItemMsg(hwnd, kIdDevList, LB_SETCURSEL, c->CurrentDevice, 0);
      return TRUE;
    }
    // Must be read before CurrentDevice changes. Leaving function 9 repaints the whole sheet and
    // not just this page.
    const DWORD left = SelectedFunction(c);
    c->CurrentDevice = sel;
    SelectFunctionPanel(hwnd, SelectedFunction(c), c);
    if (left == 9) InvalidateRect(GetParent(hwnd), nullptr, TRUE);
    return TRUE;
  }
  // The handlers are tried in turn, and the first to return TRUE ends the search, so an id claimed
  // by an earlier one never reaches those after it.
  if (AdminPanelCommand(hwnd, id, code, c)) return TRUE;
  if (QualityTabCommand(hwnd, id, code, c)) return TRUE;
  if (DuplexTabCommand(hwnd, id, code, c)) return TRUE;
  if (PageSettingCommand(hwnd, id, code, c)) return TRUE;
  if (DevicePanelCommand(hwnd, id, code, c)) return TRUE;
  if (id >= kIdWmFrame && id <= kIdWmDefault)
    return WatermarkTabCommand(hwnd, c, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(ctl));
  return FALSE;
}

INT_PTR CALLBACK AdvancedPageDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // For a property page, the lParam of WM_INITDIALOG points to the page's PROPSHEETPAGEW, whose
    // own lParam carries the context.
    const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* c = record != nullptr ? reinterpret_cast<UiContext*>(record->lParam) : nullptr;
    if (c != nullptr) OnInitDialog(hwnd, c);
    return TRUE;
  }
  UiContext* c = PageContext(hwnd);
  if (c == nullptr) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      return AdvancedPageOnCommand(hwnd, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam), c);
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lParam);
      if (n == nullptr) return FALSE;
      if (n->code == PSN_QUERYCANCEL) {
        if (c->hColorSettings != 0) DeleteColorImage(c, 2);
        // FALSE lets the cancel go ahead; only the sample picture is cleaned up.
        return FALSE;
      }
      return OnNotify(hwnd, c, n);
    }
    case WM_TIMER:
      if (wParam == kTipTimer) ShowTip(hwnd, c);
      if (wParam == kReadbackTimerId) DevicePanelTimer(hwnd, c);
      return FALSE;
    case WM_MOUSEMOVE:
      // Moves over the tab buttons and mode radios go to HoverProc instead, so a move seen here
      // means the pointer is on the page background or the page holds the capture.
      HideTip(hwnd);
      TestLockIcon(hwnd, c, msg, lParam);
      DevicePanelMouseMove(hwnd, c, lParam);
      return FALSE;
    case WM_LBUTTONDOWN:
      TestLockIcon(hwnd, c, msg, lParam);
      return FALSE;
    case WM_LBUTTONDBLCLK:
      OnDoubleClick(hwnd, c, wParam, lParam);
      return FALSE;
    case WM_ACTIVATE:
      // A nonzero high word means the window is minimized, in which case there is nothing to
      // redraw.
      if ((LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE) && HIWORD(wParam) == 0)
        InvalidateRect(hwnd, nullptr, TRUE);
      return FALSE;
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      RECT r{};
      GetClipBox(dc, &r);
      // Fills just the clip box, the part that needs painting. Returning TRUE tells Windows the
      // background is done.
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      return TRUE;
    }
    case WM_VSCROLL:
      // The device panels are asked first; a spin control they don't claim goes to the
      // page-setting tab.
      if (DevicePanelSpin(hwnd, reinterpret_cast<HWND>(lParam), c)) return TRUE;
      return PageSettingSpin(hwnd, reinterpret_cast<HWND>(lParam), c);
    case WM_DRAWITEM: return OnDrawItem(hwnd, c, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      if (id != kIdQModeLabel && id != kIdWmPaperLabel && id != 2088) return FALSE;
      HDC dc = reinterpret_cast<HDC>(wParam);
      const COLORREF face = GetSysColor(COLOR_BTNFACE);
      SetBkColor(dc, face);
      // A COLORREF keeps blue in its high byte, so 0xFF0000 is pure blue. White is used when the
      // face colour is that same blue, since the label would otherwise be invisible.
      SetTextColor(dc, face == 0xFF0000 ? 0xFFFFFF : 0xFF0000);
      return reinterpret_cast<INT_PTR>(g_page.faceBrush);
    }
    case WM_HELP: {
      const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      if (info == nullptr) return FALSE;
      if (HWND help = ShowContextHelpMenu(hwnd, static_cast<HWND>(info->hItemHandle), c, g_ControlHelpTable,
                                          c->pHelpFile, info->iCtrlId))
        g_page.help = help;
      return TRUE;
    }
    case WM_CONTEXTMENU:
      if (HWND help = ShowContextHelpMenu(hwnd, reinterpret_cast<HWND>(wParam), c, g_ControlHelpTable, c->pHelpFile, 0))
        g_page.help = help;
      return TRUE;
    case WM_DESTROY:
      OnDestroy(hwnd);
      return FALSE;
    default: return FALSE;
  }
}

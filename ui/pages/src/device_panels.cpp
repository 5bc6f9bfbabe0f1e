// The ordinary device-function panels of the Advanced page: job spooling
// (Secure Print), toner save, quick print setup, sleep time, status monitor,
// the macro summary, print setting, monochrome print setting, page
// protection and header-footer print; their enabling rule, their lists and
// the job-spooling name filters.
#include <algorithm>
#include <cstring>

#include "advanced_internal.h"
#include "core/desc.h"
#include "core/entrypoints.h"
#include "core/settings_ini.h"
#include "core/usersettings.h"
#include "device_panels.h"
#include "pages/controls.h"
#include "pages/sheet.h"
#include "pages/toolkit.h"
#include "readback.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

// Page-wide state of the panels (one Advanced page at a time).
struct PanelState {
  // The edits' own window procedures, in the order of kNameEdits; null means the edit is not
  // subclassed.
  WNDPROC nameProcs[2] = {};  // 2115, 2117
  // The bits as last read or written; ApplyDevicePanels writes only when quickCurrent differs from
  // them.
  DWORD quickInitial = 0;
  DWORD quickCurrent = 0;
};
PanelState g_panels;

// The order fixes the slot numbers: NameFilterProc uses 0 for the user edit and 1 for the job
// edit.
constexpr int kNameEdits[2] = {kIdSpoolUser, kIdSpoolJob};

struct QuickBox {
  int id;
  DWORD bit;
};
constexpr QuickBox kQuickBoxes[] = {{2130, 0x100}, {2131, 0x200}, {2132, 0x400},
                                    {2133, 0x1},   {2134, 0x2},   {2135, 0x4}};
// The six bits of kQuickBoxes together. A new box needs its bit here too, or QuickPrintCommand
// would discard it when reading defaults.
constexpr DWORD kQuickMask = 0x707;

struct FixedRow {
  UINT stringId;
  LONG data;
};
// This and the tables below pair a string resource with the value stored as item data. The page
// protection, compression and HRC rows stand in when the printer's description has no such list.
constexpr FixedRow kPageProtectRows[] = {{10260, 255}, {10031, 1}, {1137, 2}, {29013, 3}, {1138, 4}, {10030, 0}};
constexpr FixedRow kCompressionRows[] = {{10074, 0}, {10075, 0x8001}, {10076, 1}, {10077, 3}, {10078, 9}};
// The order matters: FillTrueTypeList selects by position, not by value, and may leave out the
// first or the last row.
constexpr FixedRow kTrueTypeRows[] = {{10047, 0}, {10045, 2}, {10046, 1}};
constexpr FixedRow kHrcRows[] = {{10260, 0}, {10263, 1}, {10262, 2}, {10261, 3}, {10264, 4}};
// The string id of the 0x8001 row, by which CompressionItems recognises the entry to drop in
// colour.
constexpr UINT kAdvancedDataTransfer = 10075;

std::u16string ResText(UINT id) {
  WCHAR text[256] = {};
  LoadResString(id, text, 256);
  return text;
}

// Tells the dialog layouts apart as well: 2118 is a check box in one and not in the other, which
// changes both the name flag and the character rule.
bool IsButton(HWND hwnd, int id) {
  HWND item = GetDlgItem(hwnd, id);
  if (item == nullptr) return false;
  WCHAR cls[32] = {};
  GetClassNameW(item, cls, 32);
  return lstrcmpiW(cls, u"Button") == 0;
}

// Lays one group of the settings ini over the DEVMODE. Without an ini path neither the DEVMODE nor
// bits is touched, so callers set their own defaults first and then call this.
void ReadDeviceOptionsGroup(UiContext* c, DWORD group, WORD* bits = nullptr) {
  WCHAR ini[MAX_PATH] = {};
  if (!GetSettingsIniPath(c->hPrinter, ini)) return;
  const WORD read = ReadIniDeviceOptions(&c->DevMode.dm, &c->DevMode.priv, group, ini);
  if (bits != nullptr) *bits = read;
}

void FillCombo(HWND hwnd, int id, const std::vector<PanelItem>& items, LONG selected) {
  HWND combo = GetDlgItem(hwnd, id);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const PanelItem& item : items) {
    const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
    // The data is attached at the index the combo returned, not at the loop's position.
    SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), item.data);
  }
  SelectComboByData(combo, selected, FALSE, 0);
}

// Gives -1 when nothing is selected or the combo is missing from the message's answer.
LONG SelectedData(HWND hwnd, int id) {
  const LRESULT sel = SendDlgItemMsg(hwnd, id, CB_GETCURSEL, 0, 0);
  if (sel < 0) return -1;
  return static_cast<LONG>(SendDlgItemMsg(hwnd, id, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
}

// The options of a description feature: the option keyword's resource
// string and its value; empty when the description has no such list.
std::vector<PanelItem> DescriptionItems(const UiContext* c, unsigned feature, std::vector<UINT>* ids = nullptr) {
  std::vector<PanelItem> items;
  const DEVICEDESC* desc = c->pDesc;
  const DESCFEATURE* f = DescPredefinedFeature(desc, feature);
  if (f == nullptr) return items;
  int position = 0;
  // position runs along with the options because DescOptionValue looks values up by position.
  for (const DESCOPTION* o = DescFirstOption(desc, f); o != nullptr; o = DescNextOption(desc, o), ++position) {
    const char* keyword = DescText(desc, o->keyword);
    const int id = OptionKeywordToStringId(keyword);
    std::u16string text = id != 0 ? ResText(static_cast<UINT>(id)) : std::u16string();
    // An option without a string resource is still listed, under its raw keyword.
    if (text.empty() && keyword != nullptr) text = QvUtf8ToUtf16(keyword);
    items.push_back({text, DescOptionValue(desc, f, position)});
    if (ids != nullptr) ids->push_back(static_cast<UINT>(id));
  }
  return items;
}

// The same shape as DescriptionItems, with ids parallel to the items, so CompressionItems can
// filter either list in the same way.
template <size_t N>
std::vector<PanelItem> FixedItems(const FixedRow (&rows)[N], std::vector<UINT>* ids = nullptr) {
  std::vector<PanelItem> items;
  for (const FixedRow& r : rows) {
    items.push_back({ResText(r.stringId), r.data});
    if (ids != nullptr) ids->push_back(r.stringId);
  }
  return items;
}

bool InColour(const UiContext* c) { return c->DevMode.priv.ColorModeSetting == 2; }

// ---- Job spooling ---------------------------------------------------------------------------
WORD SpoolMode(const PRIVDEVMODE& p) { return p.Mopy & 0xFF; }

// Applies to the user-default case unless bit 0x400 of Mopy is set; EnableJobSpooling then greys
// the Secure Print choices.
bool SecurePrintBlocked(const UiContext* c) { return c->bUserDefault && !(c->DevMode.priv.Mopy & 0x400); }

// Mopy packs the panel's state: the low byte is the mode, 0x100 switches spooling on and 0x200
// enables the names. With permission, 0x303 therefore enables the name edits and, being mode 3,
// the PIN edit.
void EnableJobSpooling(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  const bool perm = c->bPermission != 0, on = (p.Mopy & 0x100) != 0, blocked = SecurePrintBlocked(c);
  const bool save = c->SaveSetting != 0, names = (p.Mopy & 0x200) != 0;
  EnableItem(hwnd, 2108, perm);
  // For DeviceType 1 this box switches Secure Print itself, so the block and SaveSetting apply
  // here; in the other layout they apply to the mode radios below.
  EnableItem(hwnd, kIdSpoolUse, c->DeviceType == 1 ? perm && !blocked && !save : perm);
  EnableItem(hwnd, 2110, perm && on);
  for (int id = 2111; id <= 2113; ++id) EnableItem(hwnd, id, perm && on && !blocked && !save);
  for (int id = 2114; id <= 2117; ++id) EnableItem(hwnd, id, perm && names);
  EnableItem(hwnd, 2118, perm);
  EnableItem(hwnd, 2119, perm && on && SpoolMode(p) == 3);
  EnableItem(hwnd, kIdSpoolPin, perm && on && SpoolMode(p) == 3);
  EnableItem(hwnd, 2122, perm);
  // The Secure Print layout has no mode radios.
  if (c->DeviceType == 1)
    for (int id = 2110; id <= 2113; ++id) ShowWnd(GetDlgItem(hwnd, id), SW_HIDE);
}

void ShowJobSpooling(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  if (c->DeviceType == 1) {
    CheckItem(hwnd, kIdSpoolUse, SpoolMode(p) == 3);
  } else {
    CheckItem(hwnd, kIdSpoolUse, p.Mopy & 0x100);
    const WORD mode = SpoolMode(p);
    // Any mode other than 1, 2 or 3 shows as the first radio button.
    const int radio = mode == 1 ? 2113 : mode == 2 ? 2112 : mode == 3 ? 2111 : 2110;
    for (int id = 2110; id <= 2113; ++id) CheckItem(hwnd, id, id == radio);
  }
  WCHAR name[256] = {};
  // One WCHAR less than the buffer is copied, so a name that fills its field still ends in a zero.
  // The second copy covers the same length and leaves nothing of the user name behind.
  std::memcpy(name, p.MopyUser, sizeof name - sizeof(WCHAR));
  SetDlgItemTextSafe(hwnd, kIdSpoolUser, name);
  std::memcpy(name, p.MopyJob, sizeof name - sizeof(WCHAR));
  SetDlgItemTextSafe(hwnd, kIdSpoolJob, name);
  // A checked box means the names are off, the reverse of the bit. In the layout without the box
  // the names are always on, and the bit is set here, so this must run before EnableJobSpooling
  // reads it.
  if (IsButton(hwnd, 2118))
    CheckItem(hwnd, 2118, !(p.Mopy & 0x200));
  else
    p.Mopy |= 0x200;
  // The PIN goes only into the password-style edit.
  const std::u16string pin = p.MopyPin >= 0 && p.MopyPin <= 9999 ? QvFormatStringW(u"%04d", p.MopyPin) : u"";
  // A PIN from 0 to 9999 is padded, so 7 shows as "0007"; any other value, such as the -1 for
  // none, leaves the edit empty.
  SetDlgItemTextSafe(hwnd, kIdSpoolPin, pin.c_str());
}

BOOL JobSpoolingCommand(HWND hwnd, int id, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case kIdSpoolUse:
      // With DeviceType 1 the box sets switch and mode together and keeps the upper flags: 0x200
      // becomes 0x303 when checked and 0x200 again when cleared. In the other layout only 0x100
      // changes, so the mode survives switching off and on.
      if (c->DeviceType == 1)
        p.Mopy = IsChecked(hwnd, id) ? static_cast<WORD>((p.Mopy & 0xFF00) | 0x100 | 3)
                                     : static_cast<WORD>(p.Mopy & ~0x1FFu);
      else
        p.Mopy = static_cast<WORD>(IsChecked(hwnd, id) ? p.Mopy | 0x100 : p.Mopy & ~0x100u);
      break;
    case 2110: case 2111: case 2112: case 2113: {
      // Radio order to mode, the inverse of the mapping in ShowJobSpooling: 2111 is mode 3, 2113
      // is mode 1.
      static constexpr WORD kModes[] = {0, 3, 2, 1};
      const WORD mode = kModes[id - 2110];
      if (SpoolMode(p) != mode) p.Mopy = static_cast<WORD>((p.Mopy & 0xFF00) | mode);
      break;
    }
    case 2118: p.Mopy = static_cast<WORD>(IsChecked(hwnd, id) ? p.Mopy & ~0x200u : p.Mopy | 0x200); break;
    // Defaults go in layers: built-in values, then the ini's group, then the display. The enabling
    // after the switch has to see the result.
    case 2122:
      std::memset(p.MopyUser, 0, sizeof p.MopyUser);
      std::memset(p.MopyJob, 0, sizeof p.MopyJob);
      p.MopyPin = -1;
      p.Mopy = c->DeviceType == 1 ? 0 : 0x100;
      ReadDeviceOptionsGroup(c, 0x001);
      // The stores of defaults never carry a PIN.
      p.MopyPin = -1;
      ShowJobSpooling(hwnd, c);
      break;
    default: return FALSE;
  }
  // Runs for every handled command, because the box, the radios and the name option all decide
  // which controls are usable.
  EnableJobSpooling(hwnd, c);
  SendChanged(hwnd);
  return TRUE;
}

// The DeviceType 1 layout: one check box for Secure Print, the password in
// the place of the mode radios.
void LayoutSecurePrint(HWND hwnd, UiContext* c) {
  if (c->DeviceType != 1) return;
  const std::u16string group = ResText(20031), use = ResText(20034);
  if (!group.empty()) SetDlgItemTextSafe(hwnd, 2108, group.c_str());
  if (!use.empty()) SetDlgItemTextSafe(hwnd, kIdSpoolUse, use.c_str());
  // The rectangles are taken before anything moves, since the new places are derived from the
  // template's layout.
  const RECT radio = ItemRect(hwnd, 2110), label = ItemRect(hwnd, 2119), user = ItemRect(hwnd, kIdSpoolUser);
  if (HWND l = GetDlgItem(hwnd, 2119))
    MoveWindow(l, radio.left, radio.top, label.right - label.left, label.bottom - label.top, TRUE);
  ShowWnd(GetDlgItem(hwnd, 2110), SW_HIDE);
  ShowWnd(GetDlgItem(hwnd, 2111), SW_HIDE);
  if (HWND pin = GetDlgItem(hwnd, kIdSpoolPin))
    MoveWindow(pin, user.left, radio.top, user.right - user.left, user.bottom - user.top, TRUE);
  // The name controls move up by half the distance between their two labels: labels 30 pixels
  // apart give 15. The shift is relative, so a second run on the same page would move them again.
  const int dy = (ItemRect(hwnd, 2116).top - ItemRect(hwnd, 2114).top) / 2;
  for (int id : {2114, 2116, int{kIdSpoolUser}, int{kIdSpoolJob}, 2118}) MoveItemBy(hwnd, id, 0, -dy);
}

// ---- Name filters ---------------------------------------------------------------------------
LRESULT CALLBACK NameFilterProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
  const int slot = GetDlgCtrlID(edit) == kIdSpoolJob ? 1 : 0;
  WNDPROC old = g_panels.nameProcs[slot];
  // Pasted text would get past the WM_CHAR check, so pasting is refused altogether.
  if (msg == WM_PASTE) return 0;
  if (msg == WM_CHAR) {
    HWND page = GetParent(edit);
    // Where 2118 is not a check box, the stricter rule applies, and it depends on the language
    // code.
    const bool jpnRule = !IsButton(page, 2118);
    WCHAR code[8] = {};
    if (jpnRule) GetLanguageCode(code);
    if (!NameCharAllowed(static_cast<UINT>(wParam), jpnRule, lstrcmpW(code, u"JPN") == 0)) return 0;
  }
  return old != nullptr ? CallWindowProcW(old, edit, msg, wParam, lParam) : DefWindowProcW(edit, msg, wParam, lParam);
}

void SubclassNameEdits(HWND hwnd) {
  for (int i = 0; i < 2; ++i) {
    HWND edit = GetDlgItem(hwnd, kNameEdits[i]);
    // An edit already hooked must be skipped: a second pass would store NameFilterProc as its own
    // predecessor, and it would call itself without end.
    if (edit == nullptr || g_panels.nameProcs[i] != nullptr) continue;
    g_panels.nameProcs[i] = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NameFilterProc)));
  }
}

// ---- Toner save, quick print, status monitor ------------------------------------------------
void ShowQuickPrint(HWND hwnd, UiContext* c) {
  CheckItem(hwnd, 2128, c->DevMode.priv.QPS != 0);
  CheckItem(hwnd, 2129, c->DevMode.priv.QPS == 0);
  // The boxes mirror the page's own copy of the bits, not the DEVMODE.
  for (const QuickBox& b : kQuickBoxes) CheckItem(hwnd, b.id, (g_panels.quickCurrent & b.bit) != 0);
}

BOOL QuickPrintCommand(HWND hwnd, int id, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  if (id == 2128 || id == 2129) {
    // Reading 2128 covers both radios, as clicking either one settles its state.
    p.QPS = IsChecked(hwnd, 2128) ? 1 : 0;
  } else if (id == 2136) {
    const DWORD qps = GetInstallOption(c, u"QPS");
    // Install values 2 and 0xFFFFFFFF count as off; others are taken over as they are.
    p.QPS = qps == 2 || qps == 0xFFFFFFFF ? 0 : static_cast<BYTE>(qps);
    g_panels.quickCurrent = kQuickMask;
    WORD bits = 0;
    ReadDeviceOptionsGroup(c, 0x004, &bits);
    // Only known bits are kept, and if none remains all boxes are set: 0x801 gives 0x001, while
    // 0x800 gives the full 0x707. Reading 0 leaves the full mask set above.
    if (bits != 0) g_panels.quickCurrent = bits & kQuickMask ? bits & kQuickMask : kQuickMask;
    ShowQuickPrint(hwnd, c);
  } else {
    const QuickBox* box = nullptr;
    for (const QuickBox& b : kQuickBoxes)
      if (b.id == id) box = &b;
    if (box == nullptr) return FALSE;
    if (IsChecked(hwnd, id))
      g_panels.quickCurrent |= box->bit;
    else
      g_panels.quickCurrent &= ~box->bit;
    // At least one kind of setting stays offered.
    if ((g_panels.quickCurrent & kQuickMask) == 0) {
      // Clearing the last box is undone in the data and on screen alike.
      g_panels.quickCurrent |= box->bit;
      CheckItem(hwnd, id, true);
    }
  }
  // The boxes 2130 to 2135 are usable only while QPS is on, so the panel is enabled anew.
  EnableFunctionPanel(hwnd, 2, c);
  SendChanged(hwnd);
  return TRUE;
}

void ShowStatusMonitor(HWND hwnd, UiContext* c) {
  CheckItem(hwnd, 2147, c->DevMode.priv.StatusMonitor != 0);
  CheckItem(hwnd, 2148, c->DevMode.priv.StatusMonitor == 0);
}

BOOL StatusMonitorCommand(HWND hwnd, int id, UiContext* c) {
  BYTE& on = c->DevMode.priv.StatusMonitor;
  if (id == 2147 || id == 2148) {
    const BYTE value = id == 2147 ? 1 : 0;
    // Clicking the radio already chosen must not ask for the desk application to be started.
    if (on != value) {
      on = value;
      c->bStartDeskApp = 1;
    }
  } else if (id == 2149) {
    const BYTE before = on;
    const DWORD install = GetInstallOption(c, u"VxDPrinterStatus");
    // The install value switches the monitor on unless it is 0 or 1, and only where the monitor is
    // available. The ini may override this next.
    on = install != 0 && install != 1 && c->bStatusMonitorAvailable ? 1 : 0;
    ReadDeviceOptionsGroup(c, 0x200);
    // Availability is tested once more because the ini group may have switched the monitor on.
    if (!c->bStatusMonitorAvailable) on = 0;
    else if (on != before) c->bStartDeskApp = 1;
    ShowStatusMonitor(hwnd, c);
  } else {
    return FALSE;
  }
  SendChanged(hwnd);
  return TRUE;
}

// ---- Sleep time -----------------------------------------------------------------------------
LONG SleepRow(const UiContext* c, int row) {
  // The rows are minimum, maximum and default. These values serve when the block could not be
  // allocated and equal those used for a description without a list.
  static constexpr LONG kFallback[3] = {0, 240, 5};
  return c->pSleepTimes != nullptr ? c->pSleepTimes[row] : kFallback[row];
}

void BuildSleepTimes(HWND hwnd, UiContext* c) {
  // Built once and kept until DestroyDevicePanels; later calls only set the spin control's range
  // again.
  if (c->hSleepTimes == nullptr) {
    c->hSleepTimes = GlobalAlloc(GHND, 3 * sizeof(LONG));
    c->pSleepTimes = c->hSleepTimes != nullptr ? static_cast<LPLONG>(GlobalLock(c->hSleepTimes)) : nullptr;
    if (c->pSleepTimes != nullptr) {
      for (int i = 0; i < 3; ++i) c->pSleepTimes[i] = DescListValue(c->pDesc, static_cast<uint16_t>(i));
      // A description without a list of its own: the printer's usual range.
      if (c->pSleepTimes[1] == 0) {
        c->pSleepTimes[0] = 0;
        c->pSleepTimes[1] = 240;
        c->pSleepTimes[2] = 5;
      }
    }
  }
  // The minimum goes into the low word and the maximum into the high word.
  SendDlgItemMsg(hwnd, 2143, MUM_SETRANGE, 0, MAKELONG(SleepRow(c, 0), SleepRow(c, 1)));
}

// The low four bits are the mode and also the radio's offset from 2138: 1 is Printer Default, 2 is
// Off and 3 enables the minutes.
DWORD SleepModeOf(const PRIVDEVMODE& p) { return p.SleepMode & 0xF; }

void ShowSleep(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  for (int id = 2138; id <= 2141; ++id) CheckItem(hwnd, id, static_cast<DWORD>(id - 2138) == SleepModeOf(p));
  // Setting the text makes the edit report EN_CHANGE, so SleepCommand can be entered from within
  // this call when the page passes the notification on.
  SetDlgItemTextSafe(hwnd, 2142, QvFormatStringW(u"%d", p.SleepTime).c_str());
  SendDlgItemMsg(hwnd, 2143, MUM_SETPOS, 0, p.SleepTime);
}

// The Off radio is never offered: a stored Off shows as Printer Default.
void LayoutSleep(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  // Only the mode bits change; the rest of SleepMode is kept.
  if (SleepModeOf(p) == 2) p.SleepMode = (p.SleepMode & ~0xFu) | 1;
  const int radio = 2138 + static_cast<int>(SleepModeOf(p));
  HWND off = GetDlgItem(hwnd, 2140);
  // The focus has to leave the Off radio before it is disabled and hidden, or the keyboard would
  // stay with an invisible control.
  if (off != nullptr && GetFocus() == off) SetFocus(GetDlgItem(hwnd, radio));
  if (IsChecked(hwnd, 2140)) CheckRadioInGroup(hwnd, 2138, 2141, radio);
  EnableWnd(off, FALSE);
  ShowWnd(off, SW_HIDE);
  const RECT printer = ItemRect(hwnd, 2139), offRect = ItemRect(hwnd, 2140);
  // After the move, Printer Default stands where Off stood and the tops are equal, so repeated
  // calls move nothing. This matters because EnableFunctionPanel runs the layout each time.
  if (off != nullptr && printer.top != offRect.top) {
    MoveItemBy(hwnd, 2138, printer.left - ItemRect(hwnd, 2138).left, printer.top - ItemRect(hwnd, 2138).top);
    MoveItemBy(hwnd, 2139, offRect.left - printer.left, offRect.top - printer.top);
  }
}

// The minutes' edit takes the focus back after a correction, but only while
// the user sees it: the page's initialisation fills it on a hidden panel,
// and a hidden control with the focus would take the sheet's Enter.
void FocusSleepMinutes(HWND hwnd) {
  HWND edit = GetDlgItem(hwnd, 2142);
  if (edit != nullptr && IsWindowVisible(edit) && IsWindowEnabled(edit)) SetFocus(edit);
}

// Ids outside the panel give FALSE. Notifications of its own controls that need no action give
// TRUE, so that no other panel is asked.
BOOL SleepCommand(HWND hwnd, int id, int code, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  if (id >= 2138 && id <= 2141) {
    if (code != BN_CLICKED) return TRUE;
    p.SleepMode = (p.SleepMode & ~0xFu) | static_cast<DWORD>(id - 2138);
  } else if (id == 2142) {
    if (code != EN_CHANGE) return TRUE;
    BOOL ok = FALSE;
    const int typed = static_cast<int>(GetDlgItemInt(hwnd, 2142, &ok, FALSE));
    WCHAR text[8] = {};
    GetDlgItemTextW(hwnd, 2142, text, 8);
    if (text[0] == 0) return TRUE;  // being typed
    if (!ok) {
      // Text that is not a number, or is too large for one, is replaced by the last good value and
      // selected, ready to be typed over.
      SetDlgItemTextSafe(hwnd, 2142, QvFormatStringW(u"%d", p.SleepTime).c_str());
      SendDlgItemMsg(hwnd, 2142, EM_SETSEL, 0, -1);
      return TRUE;
    }
    // With the usual range 0 to 240 a typed 300 becomes 240, and both the edit and the spin
    // control are brought into line.
    const int clamped = std::clamp<int>(typed, SleepRow(c, 0), SleepRow(c, 1));
    if (clamped != typed) {
      SetDlgItemTextSafe(hwnd, 2142, QvFormatStringW(u"%d", clamped).c_str());
      FocusSleepMinutes(hwnd);
    }
    p.SleepTime = static_cast<WORD>(clamped);
    SendDlgItemMsg(hwnd, 2143, MUM_SETPOS, 0, clamped);
    // Returns without the enabling step below, since the minutes do not affect which controls are
    // usable.
    SendChanged(hwnd);
    return TRUE;
  } else if (id == 2145) {
    // Reset to Printer Default and the default minutes first, so that the ini's group needs to
    // hold only what differs.
    p.SleepMode = (p.SleepMode & ~0xFu) | 1;
    p.SleepTime = static_cast<WORD>(SleepRow(c, 2));
    ReadDeviceOptionsGroup(c, 0x008);
    ShowSleep(hwnd, c);
  } else {
    return FALSE;
  }
  EnableFunctionPanel(hwnd, 3, c);
  SendChanged(hwnd);
  return TRUE;
}

// ---- Print setting ----------------------------------------------------------------------------
bool HasTrueTypeCap(const UiContext* c) { return (c->DevMode.priv.PrinterCapsCopy & 0x2) != 0; }

void FillTrueTypeList(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  std::vector<PanelItem> items;
  // The first row is left out for printers with the capability bit, and the row with value 1 is
  // left out while GMODE is not 0.
  for (size_t i = HasTrueTypeCap(c) ? 1 : 0; i < std::size(kTrueTypeRows); ++i) {
    if (p.GMODE != 0 && kTrueTypeRows[i].data == 1) continue;
    items.push_back({ResText(kTrueTypeRows[i].stringId), kTrueTypeRows[i].data});
  }
  // The choice is read from the two flags, not from ttraster: A is row 0, B is row 1 and neither
  // is row 2.
  int index = (p.PrivFlags & kPrivFlagTTModeA) ? 0 : (p.PrivFlags & kPrivFlagTTModeB) ? 1 : 2;
  // With the first row missing, the positions move up by one: flag B selects row 0 and no flag row
  // 1.
  if (HasTrueTypeCap(c) && index != 0) --index;
  // Row 2 has just been left out, so the setting itself changes to mode A to match the row then
  // selected.
  if (p.GMODE != 0 && index == 2) {
    p.PrivFlags |= kPrivFlagTTModeA;
    index = 0;
  }
  // The -1 matches none of these rows; the selection is made by position on the next line.
  FillCombo(hwnd, 2179, items, -1);
  SendDlgItemMsg(hwnd, 2179, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void SetTrueTypeFlags(PRIVDEVMODE& p) {
  // Both flags are cleared first, so at most one is set: ttraster 2 sets B, 1 sets neither and
  // other values set A. FillTrueTypeList reads them back the same way.
  p.PrivFlags &= ~(kPrivFlagTTModeA | kPrivFlagTTModeB);
  if (p.ttraster == 2) p.PrivFlags |= kPrivFlagTTModeB;
  else if (p.ttraster != 1) p.PrivFlags |= kPrivFlagTTModeA;
}

void ShowPrintSetting(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  // Must come before CompressionMode is read: in colour the call may replace a stored 0x8001 by 3.
  const std::vector<PanelItem> compression = CompressionItems(c);
  FillCombo(hwnd, 2177, compression, c->DevMode.priv.CompressionMode);
  FillTrueTypeList(hwnd, c);
  CheckItem(hwnd, 2180, p.PrivFlags & kPrivFlagUseTTFonts);
  CheckItem(hwnd, 2182, p.PrivFlags & kPrivFlagBrushPattern);
  CheckItem(hwnd, 2183, p.PrivFlags & kPrivFlagEnhanceLine);
  CheckItem(hwnd, 2184, p.DeviceFunctionFlags & 0x10);
  CheckItem(hwnd, 22014, p.DeviceFunctionFlags & 0x20);
  SetDlgItemTextSafe(hwnd, 22015, QvFormatStringW(u"%d", p.DeviceWord2).c_str());
}

void EnablePrintSetting(HWND hwnd, UiContext* c) {
  const bool perm = c->bPermission != 0;
  const DWORD flags = c->DevMode.priv.DeviceFunctionFlags;
  for (int id : {2173, 2185, 2182}) EnableItem(hwnd, id, perm);
  // Two capability bits decide what is visible at all: 0x100000 shows the two check boxes and
  // 0x200000 in addition the number edit.
  const bool draft = (flags & 0x100000) != 0, number = draft && (flags & 0x200000);
  for (int id : {2184, 22014}) {
    ShowWnd(GetDlgItem(hwnd, id), draft ? SW_SHOW : SW_HIDE);
    EnableItem(hwnd, id, draft && perm);
  }
  ShowWnd(GetDlgItem(hwnd, 22015), number ? SW_SHOW : SW_HIDE);
  // Beyond being shown, the number needs its own box, 22014, to be checked, which is bit 0x20.
  EnableItem(hwnd, 22015, number && perm && (flags & 0x20));
}

BOOL PrintSettingCommand(HWND hwnd, int id, int code, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case 2175:
      if (code != CBN_SELCHANGE) return TRUE;
      p.GMODE = static_cast<WORD>(SelectedData(hwnd, 2175) & 0xFF);
      // The choice of GMODE decides whether the last TrueType row is offered, so that list is
      // built again.
      FillTrueTypeList(hwnd, c);
      break;
    case 2177:
      if (code != CBN_SELCHANGE) return TRUE;
      // The whole value: "Advanced Data Transfer" is 0x8001, not Mode 2's 1.
      p.CompressionMode = static_cast<WORD>(SelectedData(hwnd, 2177));
      break;
    case 2179:
      if (code != CBN_SELCHANGE) return TRUE;
      p.ttraster = static_cast<BYTE>(SelectedData(hwnd, 2179));
      SetTrueTypeFlags(p);
      break;
    case 2180: SetBit(p.PrivFlags, kPrivFlagUseTTFonts, IsChecked(hwnd, id)); break;
    case 2182: SetBit(p.PrivFlags, kPrivFlagBrushPattern, IsChecked(hwnd, id)); break;
    case 2183: SetBit(p.PrivFlags, kPrivFlagEnhanceLine, IsChecked(hwnd, id)); break;
    case 2184: SetBit(p.DeviceFunctionFlags, 0x10, IsChecked(hwnd, id)); break;
    case 22014:
      SetBit(p.DeviceFunctionFlags, 0x20, IsChecked(hwnd, id));
      EnablePrintSetting(hwnd, c);
      break;
    case 22015: {
      if (code != EN_CHANGE) return TRUE;
      BOOL ok = FALSE;
      const UINT v = GetDlgItemInt(hwnd, 22015, &ok, FALSE);
      // An empty edit or a number over 65535 keeps the former value and reports no change.
      if (!ok || v > 0xFFFF) return TRUE;
      p.DeviceWord2 = static_cast<WORD>(v);
      break;
    }
    case 2185:
      p.GMODE = DescDefaultGMode(c->pDesc);
      p.CompressionMode = DescDefaultCompression(c->pDesc) & 0xFF;
      p.ttraster = static_cast<BYTE>(DescDefaultTtMode(c->pDesc));
      // The flags must follow the new ttraster, as the list shown below is selected from the
      // flags.
      SetTrueTypeFlags(p);
      p.PrivFlags &= ~(kPrivFlagBrushPattern | kPrivFlagEnhanceLine);
      p.PrivFlags |= kPrivFlagUseTTFonts;
      // The description's defaults are in place by now; the ini's group overrides them before
      // everything is shown again.
      ReadDeviceOptionsGroup(c, 0x020);
      ShowPrintSetting(hwnd, c);
      break;
    default: return FALSE;
  }
  SendChanged(hwnd);
  return TRUE;
}

// ---- Monochrome print setting, page protection --------------------------------------------------
void FillHrcList(HWND hwnd, UiContext* c) {
  std::vector<PanelItem> items = DescriptionItems(c, DESC_HRC);
  // The fixed rows are used only if the description yields no options at all.
  if (items.empty()) items = FixedItems(kHrcRows);
  FillCombo(hwnd, 2188, items, c->DevMode.priv.RET);
}

void FillPageProtection(HWND hwnd, UiContext* c) { FillCombo(hwnd, 2196, PageProtectionItems(c), c->DevMode.priv.pgprotect); }

BOOL MonoAndProtectionCommand(HWND hwnd, int id, int code, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case 2188:
      if (code != CBN_SELCHANGE) return TRUE;
      p.RET = static_cast<WORD>(SelectedData(hwnd, 2188) & 0xFF);
      break;
    case 2192: p.DeviceValueC = IsChecked(hwnd, id) ? 1 : 0; break;
    case 2193:
      // The description's default first, then the ini; the list and the box are refreshed last so
      // they show the outcome.
      p.RET = DescDefaultHrc(c->pDesc);
      p.DeviceValueC = 0;
      ReadDeviceOptionsGroup(c, 0x040);
      FillHrcList(hwnd, c);
      CheckItem(hwnd, 2192, p.DeviceValueC != 0);
      break;
    case 2196:
      if (code != CBN_SELCHANGE) return TRUE;
      p.pgprotect = static_cast<WORD>(SelectedData(hwnd, 2196) & 0xFF);
      break;
    case 2197:
      p.pgprotect = DescDefaultPageProtect(c->pDesc);
      ReadDeviceOptionsGroup(c, 0x080);
      // Only the selection changes here, because resetting does not alter which rows are offered.
      SelectComboByData(GetDlgItem(hwnd, 2196), p.pgprotect, FALSE, 0);
      break;
    default: return FALSE;
  }
  SendChanged(hwnd);
  return TRUE;
}

// ---- Header-footer print, macro ------------------------------------------------------------
bool HeaderFooterByDriver(const UiContext* c) { return (c->ProcessorInfo.dwCapabilityMask & kStepHeaderFooter) != 0; }

// What dialog 126 may change in the DEVMODE, kept so that Cancel can put it back.
struct HeaderFooterCopy {
  DWORD flags, text, back;
  BYTE kind;
  LOGFONTW font;
  WCHAR name[64];
};

BOOL HeaderFooterCommand(HWND hwnd, int id, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case 2199: SetBit(p.DtWmarkFlag, 0x80, IsChecked(hwnd, id)); break;
    case 2200: {
      HeaderFooterCopy copy{p.DtWmarkFlag, p.DtWmarkTextColor, p.DtWmarkBackColor, p.JobBlock.IDWMark,
                            p.DtWmarkFont_NT, {}};
      std::memcpy(copy.name, p.JobBlock.IDWMarkName, sizeof copy.name);
      // The dialog edits the DEVMODE in place. Cancel therefore restores the copy and returns
      // before the page is marked as changed.
      if (DialogBoxFromTemplateId(hwnd, 126, HeaderFooterDlgProc, c) == IDCANCEL) {
        p.DtWmarkFlag = copy.flags;
        p.DtWmarkTextColor = copy.text;
        p.DtWmarkBackColor = copy.back;
        p.JobBlock.IDWMark = copy.kind;
        p.DtWmarkFont_NT = copy.font;
        std::memcpy(p.JobBlock.IDWMarkName, copy.name, sizeof copy.name);
        return TRUE;
      }
      break;
    }
    case 2201: {
      // The defaults are worked out on a copy and only the font is taken from it, so the colours
      // and the other fields are not reset by that step.
      PRIVDEVMODE defaults = p;
      SetHeaderFooterDefaults(&defaults);
      p.DtWmarkFont_NT = defaults.DtWmarkFont_NT;
      p.DtWmarkFlag &= ~0x80u;
      ReadDeviceOptionsGroup(c, 0x100);
      WCHAR ini[MAX_PATH] = {};
      if (GetSettingsIniPath(c->hPrinter, ini)) ReadIniHeaderFooter(&p, ini);
      ApplyHeaderFooterLanguage(&p, FALSE);
      CheckItem(hwnd, 2199, p.DtWmarkFlag & 0x80);
      break;
    }
    default: return FALSE;
  }
  // The setup button 2200 depends on bit 0x80, which the box, the dialog and the reset can all
  // change.
  EnableFunctionPanel(hwnd, 11, c);
  SendChanged(hwnd);
  return TRUE;
}

// The macro fields as they were before dialog 125, for the same kind of rollback.
struct MacroCopy {
  BYTE flags;
  DWORD id;
  BYTE page, top;
  WCHAR name[24];
};

BOOL MacroCommand(HWND hwnd, int id, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  if (id == 2158) {
    MacroCopy copy{p.MacroFlags, p.MacroId, p.MacroPage, p.MacroAtTop, {}};
    std::memcpy(copy.name, p.MacroName, sizeof copy.name);
    if (DialogBoxFromTemplateId(hwnd, 125, MacroSettingDlgProc, c) == IDOK) {
      ShowMacroSummary(hwnd, c);
      SendChanged(hwnd);
    } else {
      // Any result but IDOK comes here, so a dialog that could not be opened also leaves the
      // settings as they were.
      p.MacroFlags = copy.flags;
      p.MacroId = copy.id;
      p.MacroPage = copy.page;
      p.MacroAtTop = copy.top;
      std::memcpy(p.MacroName, copy.name, sizeof copy.name);
    }
    return TRUE;
  }
  if (id != 2159) return FALSE;
  // The fixed defaults are no macro and page 1; the ini's group is then laid over them.
  p.MacroId = 0;
  p.MacroFlags = 0;
  p.MacroPage = 1;
  std::memset(p.MacroName, 0, sizeof p.MacroName);
  p.MacroAtTop = 0;
  ReadDeviceOptionsGroup(c, 0x010);
  ShowMacroSummary(hwnd, c);
  SendChanged(hwnd);
  return TRUE;
}

}  // namespace

// ---- Pieces ---------------------------------------------------------------------------------
bool NameCharAllowed(UINT ch, bool jpnRule, bool isJpn) {
  // The closing zero of the literal belongs to the array, hence the -1 at its end in the search.
  static constexpr char16_t kRefused[] = u"\"*+,/;=?\\\x7F";
  // Below 256 this list alone decides, so control characters such as Backspace still pass and
  // editing keeps working.
  if (ch < 256) return std::find(std::begin(kRefused), std::end(kRefused) - 1, static_cast<char16_t>(ch)) ==
                       std::end(kRefused) - 1;
  if (jpnRule && !isJpn) return false;
  const WCHAR wide = static_cast<WCHAR>(ch);
  char bytes[4] = {};
  BOOL defaulted = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, 0, &wide, 1, bytes, 4, nullptr, &defaulted);
  // Wider characters must map to exactly one byte of the ANSI code page without a substitute. With
  // a Japanese code page half-width katakana pass, while kanji take two bytes and are refused.
  return n == 1 && !defaulted && bytes[0] != ' ' && bytes[0] != '?';
}

DWORD QuickPrintBits() { return g_panels.quickCurrent; }
// Setting both values alike, as InitDevicePanels does, means there is nothing to write at Apply.
void SetQuickPrintBits(DWORD initial, DWORD current) {
  g_panels.quickInitial = initial;
  g_panels.quickCurrent = current;
}

BOOL IsStatusMonitorAvailable(const UiContext* c) {
  // The tests go from cheap to costly, and the first that fails settles the answer: the port, the
  // program folder, its two files and at last the startup shortcut.
  if (!IsStatusCapablePort(c, c->PageFeatureMask)) return FALSE;
  WCHAR dir[510] = {};
  if (!GetDeskAppDir(dir, sizeof dir)) return FALSE;
  std::u16string folder = dir;
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  const std::u16string program = folder + u"\\qvdeskapp.exe", library = folder + u"\\qvdeskapp.dll";
  if (!FileExists(program.c_str()) || !FileExists(library.c_str())) return FALSE;
  // The library is a data module: its strings are read, no code of it runs.
  HMODULE data = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (data == nullptr) return FALSE;
  WCHAR name[24] = {};
  const int length = LoadStringW(data, 76, name, 24);
  // The name has been copied into the local buffer, so the module can go before the text is
  // checked.
  FreeLibrary(data);
  const std::u16string shortcut = name;
  // The string becomes a file name in the startup folder; separators, a drive colon or ".." would
  // make the path lead elsewhere, so such a name counts as not available.
  if (length <= 0 || shortcut.find_first_of(u"\\/:") != std::u16string::npos || shortcut.find(u"..") != std::u16string::npos)
    return FALSE;
  WCHAR startup[MAX_PATH] = {};
  if (!GetCommonStartupFolder(startup)) return FALSE;
  std::u16string link = startup;
  if (!link.empty() && link.back() != u'\\') link += u'\\';
  return FileExists((link + shortcut + u".lnk").c_str());
}

std::vector<PanelItem> OfferedPageProtection(const std::vector<PanelItem>& all, short dpi, DWORD memory, bool colour) {
  // Colour needs three times the memory for the same protection.
  const DWORD factor = colour ? 3 : 1;
  std::vector<PanelItem> offered;
  for (const PanelItem& item : all) {
    // Values 0, 1 and 255 need nothing and stay on offer; values not named here are dropped. At
    // 600 dpi value 4 needs 20, or 60 in colour, so a memory figure of 32 offers it in monochrome
    // only.
    DWORD need = 0;
    if (item.data == 0 || item.data == 1 || item.data == 255) need = 0;
    else if (item.data == 2 || item.data == 3) need = dpi == 1200 ? 32 : dpi == 600 ? 16 : 4;
    else if (item.data == 4) need = dpi == 1200 ? 64 : dpi == 600 ? 20 : 8;
    else continue;
    if (memory >= need * factor) offered.push_back(item);
  }
  return offered;
}

std::vector<PanelItem> PageProtectionItems(const UiContext* c) {
  const std::vector<PanelItem> all = DescriptionItems(c, DESC_PAGEPROTECT);
  // The fixed rows are returned whole, without the memory test.
  if (all.empty()) return FixedItems(kPageProtectRows);
  return OfferedPageProtection(all, c->DevMode.dm.dmPrintQuality, c->DevMode.priv.PrinterMemory, InColour(c));
}

std::vector<PanelItem> CompressionItems(UiContext* c) {
  std::vector<UINT> ids;
  std::vector<PanelItem> items = DescriptionItems(c, DESC_CMPMODE, &ids);
  const bool fromDescription = !items.empty();
  if (!fromDescription) items = FixedItems(kCompressionRows, &ids);
  // Monochrome offers everything; only colour loses Advanced Data Transfer.
  if (!InColour(c)) return items;
  // The stored mode is about to disappear from the list, so the DEVMODE moves to 3. Callers must
  // therefore read CompressionMode after this call.
  if (fromDescription && c->DevMode.priv.CompressionMode == 0x8001) c->DevMode.priv.CompressionMode = 3;
  std::vector<PanelItem> kept;
  // ids and items are parallel, so one index serves both.
  for (size_t i = 0; i < items.size(); ++i)
    if (ids[i] != kAdvancedDataTransfer) kept.push_back(items[i]);
  return kept;
}

void ShowMacroSummary(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  std::u16string lines[3];
  // Flag 0x02 wins over 0x20 when both are set; with neither, the three lines stay empty.
  if (p.MacroFlags & 0x02) {
    lines[0] = ResText(10500);
    WCHAR target[128] = {};
    LoadResString((p.MacroFlags & 0x01) ? 10509 : 10508, target, 128);
    PlainLabelText(target);
    lines[1] = target;
  } else if (p.MacroFlags & 0x20) {
    lines[0] = ResText(10501);
    // Flag 0x10 means a particular page: flags 0x30 with page 2 give string 10505, a tab and "2".
    lines[1] = (p.MacroFlags & 0x10) ? ResText(10505) + QvFormatStringW(u"\t%d", p.MacroPage) : ResText(10504);
    lines[2] = ResText(p.MacroAtTop == 1 ? 10502 : 10503);
  }
  for (int i = 0; i < 3; ++i) SetDlgItemTextSafe(hwnd, 2155 + i, lines[i].c_str());
  // 0x22 combines the two flags tested above; without either of them the id and the name show as
  // dashes.
  const bool used = (p.MacroFlags & 0x22) != 0;
  // The 25th place stays zero and ends a name that fills 24 characters.
  WCHAR name[25] = {};
  std::memcpy(name, p.MacroName, sizeof p.MacroName);
  SetDlgItemTextSafe(hwnd, 2152, used ? QvFormatStringW(u"%d", p.MacroId).c_str() : u"--");
  SetDlgItemTextSafe(hwnd, 2154, used ? name : u"--");
}

// ---- Hooks of the frame --------------------------------------------------------------------
void InitDevicePanels(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  c->bReadbackTools = ReadbackToolsPresent() ? 1 : 0;
  if (c->bReadbackTools) WriteReadbackCalibration(c);
  c->bStatusMonitorAvailable = IsStatusMonitorAvailable(c) ? 1 : 0;
  // A stored "on" is cleared where the monitor cannot run, before ShowDevicePanels displays it.
  if (!c->bStatusMonitorAvailable) p.StatusMonitor = 0;
  SubclassNameEdits(hwnd);
  BuildSleepTimes(hwnd, c);
  // The lists are filled here; for HRC, ShowDevicePanels later only sets the selection.
  FillPageProtection(hwnd, c);
  FillHrcList(hwnd, c);
  ApplyHeaderFooterLanguage(&p, TRUE);
  InitServicePanels(hwnd, c);
  const DWORD quick = GetFastMonitorFlags(c->hPrinter, &c->DevMode);
  // Both copies start alike, so Apply writes nothing unless the user changes a box.
  SetQuickPrintBits(quick, quick);
  LayoutSecurePrint(hwnd, c);
}

void ShowDevicePanels(HWND hwnd, UiContext* c) {
  // A reference, so changes made by the Show functions below, such as the name flag or the
  // compression mode, are seen by the lines that follow.
  const PRIVDEVMODE& p = c->DevMode.priv;
  ShowJobSpooling(hwnd, c);
  CheckItem(hwnd, 2124, p.Economy == 0);
  CheckItem(hwnd, 2125, p.Economy == 1);
  ShowQuickPrint(hwnd, c);
  ShowSleep(hwnd, c);
  ShowStatusMonitor(hwnd, c);
  ShowMacroSummary(hwnd, c);
  ShowPrintSetting(hwnd, c);
  SelectComboByData(GetDlgItem(hwnd, 2188), p.RET, FALSE, 0);
  CheckItem(hwnd, 2192, p.DeviceValueC != 0);
  CheckItem(hwnd, 2199, p.DtWmarkFlag & 0x80);
  CheckItem(hwnd, 2203, p.UseCalibData == 1);
  ShowServicePanels(hwnd, c);
}

// Sets which controls of one panel are usable from the permission and the current settings. The
// command handlers call it again after changes on which other controls depend; unknown numbers do
// nothing.
void EnableFunctionPanel(HWND hwnd, DWORD number, UiContext* c) {
  const bool perm = c->bPermission != 0;
  const PRIVDEVMODE& p = c->DevMode.priv;
  auto range = [&](int first, int last, bool on) { EnableDlgItemRange(hwnd, first, last, on ? TRUE : FALSE); };
  switch (number) {
    case 0: EnableJobSpooling(hwnd, c); break;
    case 1: range(2123, 2126, perm); break;
    case 2:
      range(2127, 2129, perm);
      // The kinds of setting can be chosen only while quick print setup is on.
      range(2130, 2135, perm && p.QPS != 0);
      EnableItem(hwnd, 2136, perm);
      break;
    case 3: {
      const bool manual = SleepModeOf(p) == 3;
      range(2137, 2141, perm);
      range(2142, 2144, perm && manual);
      EnableItem(hwnd, 2145, perm);
      // Has to follow the range that ends at 2141, which enables the Off radio again; the layout
      // disables and hides it.
      LayoutSleep(hwnd, c);
      // The layout may have turned a stored Off into Printer Default.
      range(2142, 2144, perm && SleepModeOf(p) == 3);
      break;
    }
    case 4:
      EnableItem(hwnd, 2146, perm);
      range(2147, 2148, perm && c->bStatusMonitorAvailable);
      EnableItem(hwnd, 2149, perm);
      break;
    case 5: range(2150, 2159, perm); break;
    case 8:
      // The whole range first, then EnablePrintSetting narrows it for the controls that depend on
      // capability bits.
      range(2173, 2185, perm);
      EnablePrintSetting(hwnd, c);
      break;
    case 9: range(2186, 2193, perm); break;
    case 10: range(2194, 2197, perm); break;
    case 11:
      EnableItem(hwnd, 2198, perm);
      EnableItem(hwnd, 2199, perm && HeaderFooterByDriver(c));
      EnableItem(hwnd, 2201, perm && HeaderFooterByDriver(c));
      // The setup button needs the capability and the switched-on box 2199 as well.
      EnableItem(hwnd, 2200, perm && HeaderFooterByDriver(c) && (p.DtWmarkFlag & 0x80));
      break;
    case 12: EnableCalibrationPanel(hwnd, c); break;
    default: break;
  }
}

// Sends a control's notification to its panel by id range. TRUE means the id is dealt with, even
// if that notification needed no action; ids that belong to no range here go on to
// ServicePanelCommand.
BOOL DevicePanelCommand(HWND hwnd, int id, int code, UiContext* c) {
  if (id >= 2109 && id <= 2122) {
    // The edits report changes; only the buttons act.
    if (id == kIdSpoolUser || id == kIdSpoolJob || id == kIdSpoolPin) return TRUE;
    if (code != BN_CLICKED) return TRUE;
    return JobSpoolingCommand(hwnd, id, c);
  }
  if (id == 2124 || id == 2125 || id == 2126) {
    if (code != BN_CLICKED) return TRUE;
    PRIVDEVMODE& p = c->DevMode.priv;
    if (id == 2126) {
      // The description's default applies unless the ini's group says otherwise.
      p.Economy = DescDefaultTonerSave(c->pDesc);
      ReadDeviceOptionsGroup(c, 0x002);
    } else {
      p.Economy = id == 2125 ? 1 : 0;
    }
    CheckItem(hwnd, 2124, p.Economy == 0);
    CheckItem(hwnd, 2125, p.Economy == 1);
    SendChanged(hwnd);
    return TRUE;
  }
  if (id >= 2128 && id <= 2136) return code == BN_CLICKED ? QuickPrintCommand(hwnd, id, c) : TRUE;
  if (id >= 2138 && id <= 2145) return SleepCommand(hwnd, id, code, c);
  if (id >= 2147 && id <= 2149) return code == BN_CLICKED ? StatusMonitorCommand(hwnd, id, c) : TRUE;
  if (id == 2158 || id == 2159) return code == BN_CLICKED ? MacroCommand(hwnd, id, c) : TRUE;
  if ((id >= 2175 && id <= 2185) || id == 22014 || id == 22015) {
    // The three lists and the number edit send other codes and test them in PrintSettingCommand;
    // the remaining ids act on clicks only.
    if (id != 2175 && id != 2177 && id != 2179 && id != 22015 && code != BN_CLICKED) return TRUE;
    return PrintSettingCommand(hwnd, id, code, c);
  }
  if (id >= 2188 && id <= 2197) {
    // The two lists check for CBN_SELCHANGE themselves.
    if (id != 2188 && id != 2196 && code != BN_CLICKED) return TRUE;
    return MonoAndProtectionCommand(hwnd, id, code, c);
  }
  if (id >= 2199 && id <= 2201) return code == BN_CLICKED ? HeaderFooterCommand(hwnd, id, c) : TRUE;
  return ServicePanelCommand(hwnd, id, code, c);
}

BOOL DevicePanelSpin(HWND hwnd, HWND spin, UiContext* c) {
  // Without the null test a page lacking control 2143 would match a null spin handle.
  if (spin == nullptr || spin != GetDlgItem(hwnd, 2143)) return FALSE;
  const int pos = std::clamp<int>(static_cast<int>(SendMessageW(spin, MUM_GETPOS, 0, 0)), SleepRow(c, 0),
                                  SleepRow(c, 1));
  PRIVDEVMODE& p = c->DevMode.priv;
  // An unchanged position must not mark the page as changed.
  if (pos == p.SleepTime) return TRUE;
  // Stored before the text is set, so the EN_CHANGE this causes finds the same value already in
  // place.
  p.SleepTime = static_cast<WORD>(pos);
  SetDlgItemTextSafe(hwnd, 2142, QvFormatStringW(u"%d", pos).c_str());
  FocusSleepMinutes(hwnd);
  SendChanged(hwnd);
  return TRUE;
}

void DevicePanelTimer(HWND hwnd, UiContext* c) { CalibrationTimer(hwnd, c); }

void RefillColorDependentLists(HWND hwnd, UiContext* c) {
  FillPageProtection(hwnd, c);
  // Built before CompressionMode is read on the next line, because switching to colour may change
  // that mode here.
  const std::vector<PanelItem> compression = CompressionItems(c);
  FillCombo(hwnd, 2177, compression, c->DevMode.priv.CompressionMode);
}

void ApplyDevicePanels(HWND hwnd, UiContext* c) {
  if (g_panels.quickCurrent != g_panels.quickInitial) {
    SetFastMonitorFlags(c->hPrinter, &c->DevMode, g_panels.quickCurrent);
    // The written bits become the new starting point, so a second Apply without changes writes
    // nothing.
    g_panels.quickInitial = g_panels.quickCurrent;
  }
  ApplyServicePanels(hwnd, c);
}

void DestroyDevicePanels(HWND hwnd, UiContext* c) {
  for (int i = 0; i < 2; ++i) {
    HWND edit = GetDlgItem(hwnd, kNameEdits[i]);
    // The edit gets its own procedure back before the slot is forgotten, since NameFilterProc
    // finds it through the slot.
    if (edit != nullptr && g_panels.nameProcs[i] != nullptr)
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_panels.nameProcs[i]));
    // Cleared even if the edit is gone: SubclassNameEdits skips a filled slot, and the next page's
    // edit would stay unfiltered.
    g_panels.nameProcs[i] = nullptr;
  }
  DestroyServicePanels(hwnd);
  // The context may be null here. Clearing handle and pointer lets BuildSleepTimes allocate anew
  // for the next page and sends SleepRow to its fallback values until then.
  if (c != nullptr && c->hSleepTimes != nullptr) {
    GlobalUnlock(c->hSleepTimes);
    GlobalFree(c->hSleepTimes);
    c->hSleepTimes = nullptr;
    c->pSleepTimes = nullptr;
  }
}

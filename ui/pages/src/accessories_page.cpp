// The Accessories page (dialog 103): the installed options, the trays'
// papers and the serial number, edited by hand or read from the printer
// through the readback exchange ("A&uto Detect").
#include <string>

#include "accessories_internal.h"
#include "compstui/compstui.h"
#include "core/printerdata.h"
#include "core/settings_ini.h"
#include "pages/paper_names.h"
#include "pages/previews.h"
#include "pages/sheet.h"
#include "pages/toolkit.h"
#include "readback.h"
#include "spooler/winspool.h"
#include "user/htmlhelp.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

// Lets the user set which optional units, tray papers and RAM disk a printer has, by hand or from
// what the printer reports. The UiContext arrives with WM_INITDIALOG, stays in DWLP_USER and is
// shared by the handlers here. An edit goes straight into the private DEVMODE in that context, and
// the lists are then rebuilt from it, so the controls hold no state of their own beyond the
// selection. Auto Detect starts an exchange that timer messages drive to its end, after which the
// result files are read into the same fields. Applying the sheet writes the DEVMODE to the
// settings INI and the serial number to the printer data.
constexpr DWORD kHelpContext = 0x3000;
constexpr DWORD kSerialNoBytes = 32;
constexpr WORD kPrinterMemoryDefault = 384;
constexpr WORD kDuplexUnitBit = 0x200;
// These equal the Windows paper-bin codes DMBIN_LOWER, DMBIN_UPPER and DMBIN_AUTO, so they can be
// compared with dmDefaultSource directly.
constexpr short kSourceLower = 2, kSourceUpper = 1, kSourceAuto = 7;

struct OptionSlot {
  const char16_t* name;
  UINT availableId;  // 0: the name alone
  UINT installedId;
};
// The index is the option's bit number: slot 0 belongs to kOptLowerTray (0x1), slot 2 to
// kOptDuplexUnit (0x4). Slots without an initialiser have a null name and zero ids, which the
// readers below must test for.
constexpr OptionSlot kSlots[kOptionSlots] = {{u"RX-357QZ", 0, 10373}};

// The help window the page opened; closed with the page.
HWND g_hHelp;

// Null until WM_INITDIALOG has stored the context; the dialog procedure ignores messages that come
// before.
UiContext* PageContext(HWND hDlg) { return reinterpret_cast<UiContext*>(GetWindowLongPtrW(hDlg, DWLP_USER)); }

LRESULT ListCount(HWND hDlg, int id) { return SendDlgItemMessageW(hDlg, id, LB_GETCOUNT, 0, 0); }

// Loads from the current resource library, so SetCurrentResourceLibrary must have run first. Text
// is limited to 127 characters.
std::u16string Str(UINT id) {
  WCHAR text[128] = {};
  LoadResString(id, text, 128);
  return text;
}

bool Editable(const UiContext* c) { return c->bPermission != 0; }

void Changed(HWND hDlg) { SendMessageW(GetParent(hDlg), PSM_CHANGED, reinterpret_cast<WPARAM>(hDlg), 0); }

void RedrawPicture(HWND hDlg) { InvalidateRect(GetDlgItem(hDlg, kIdAccPicture), nullptr, TRUE); }

// The old path is cleared first, so a failure in either step leaves an empty path and not that of
// another model.
void LoadModelDataPath(UiContext* c) {
  c->ModelDataFile[0] = 0;
  WCHAR path[MAX_PATH] = {};
  if (GetDriverDataFile(c->hPrinter, path) && SetDatExtension(path, MAX_PATH)) lstrcpynW(c->ModelDataFile, path, 260);
}

// Each path is looked up separately; one that cannot be determined stays an empty string.
ReadbackFiles ResultFiles(const UiContext* c) {
  ReadbackFiles files;
  WCHAR path[MAX_PATH] = {};
  if (GetReadbackRequestIni(c->hPrinter, path)) files.ini = path;
  if (GetReadbackCodesIni(c->hPrinter, path)) files.codes = path;
  return files;
}

// Width and height fall back to the standard picture size independently, so a layout with a usable
// width and a height of 0 keeps its width. The layout must have been loaded before.
void PlaceAccessoriesPicture(HWND hDlg, const UiContext* c) {
  const PreviewLayout* block = GetPreviewLayout(c);
  const int width = block != nullptr && block->Width > 0 ? block->Width : kPrinterPictureWidth;
  const int height = block != nullptr && block->Height > 0 ? block->Height : kPrinterPictureHeight;
  RECT frame{};
  GetWindowRect(GetDlgItem(hDlg, kIdAccFrame), &frame);
  CenterDlgItemInRect(hDlg, kIdAccPicture, &frame, width, height);
}

// ---- Lists ----------------------------------------------------------------------------------
void FillOptionLists(HWND hDlg, const UiContext* c) {
  SendDlgItemMessageW(hDlg, kIdAccAvailable, LB_RESETCONTENT, 0, 0);
  SendDlgItemMessageW(hDlg, kIdAccInstalled, LB_RESETCONTENT, 0, 0);
  const DWORD installed = c->DevMode.priv.Accessories;
  for (int slot = 0; slot < kOptionSlots; ++slot) {
    // The slot number becomes the option bit: slot 3 gives 0x8, kOptStorageA.
    const DWORD bit = DWORD{1} << slot;
    // OptionTray holds the options offered for this printer, Accessories those installed; an
    // option that is not offered appears in neither list.
    if ((c->OptionTray & bit) == 0) continue;
    // Storage A and B exclude each other: while one is installed, the other is not offered. With
    // 0x10 installed, slot 3 (0x8) is skipped and slot 4 goes to the installed list.
    if ((bit == kOptStorageA && (installed & kOptStorageB)) || (bit == kOptStorageB && (installed & kOptStorageA)))
      continue;
    const bool in = (installed & bit) != 0;
    const int list = in ? kIdAccInstalled : kIdAccAvailable;
    const std::u16string text = OptionSlotText(c, slot, in);
    const LRESULT at = SendDlgItemMessageW(hDlg, list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The option bit travels as item data, so a row can be identified without relying on its
    // position or text. A negative index means the row was not added.
    if (at >= 0) SendDlgItemMessageW(hDlg, list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(bit));
  }
}

void FillPaperSourceList(HWND hDlg, const UiContext* c) {
  HWND list = GetDlgItem(hDlg, kIdAccSources);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  const PRIVDEVMODE& p = c->DevMode.priv;
  // The lower tray has a row when it is both offered and installed; the other two rows are always
  // shown.
  const bool lower = (c->OptionTray & kOptLowerTray) && (p.Accessories & kOptLowerTray);
  const struct {
    UINT name;
    SHORT paper;
    bool shown;
  } rows[] = {{10372, p.TraysPaper1, true}, {10373, p.TraysPaper2, lower}, {10376, p.TraysPaper3, true}};
  for (const auto& r : rows) {
    if (!r.shown) continue;
    // The tab separates the source from its paper; InitPage sets the tab stop that lines up the
    // second column.
    const std::u16string row = Str(r.name) + u"\t" + Str(PaperCodeToNameId(r.paper));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
  }
  SendMessageW(list, LB_SETCURSEL, 0, 0);
}

void ShowSerialNo(HWND hDlg, const UiContext* c) { SetDlgItemTextSafe(hDlg, kIdAccSerial, c->SerialNo); }

bool PortReachable(const UiContext* c) { return IsStatusCapablePort(c, c->ModelFeatures) != FALSE; }

// Call this after the lists are filled, because the row counts decide whether each list and its
// button are enabled. Passing false disables the controls regardless of permission, as needed
// during an exchange.
void EnableAccessoriesControls(HWND hDlg, const UiContext* c, bool enable) {
  const bool ew = enable && Editable(c);
  const bool available = ew && ListCount(hDlg, kIdAccAvailable) > 0;
  const bool installed = ew && ListCount(hDlg, kIdAccInstalled) > 0;
  // The range call relies on consecutive control ids: 3002 to 3004 cover the label, the list and
  // the Add button.
  EnableDlgItemRange(hDlg, kIdAccAvailableLabel, kIdAccAdd, available);
  EnableDlgItemRange(hDlg, kIdAccInstalledLabel, kIdAccRemove, installed);
  EnableDlgItemRange(hDlg, kIdAccSourceTitle, kIdAccSources, ew);
  EnableDlgItemRange(hDlg, kIdAccDefault, kIdAccSerial, ew);
  EnableWnd(GetDlgItem(hDlg, kIdAccRamDisk), ew);
  const bool ram = ew && (c->DevMode.priv.OptionalAccessories & kRamDiskInUse);
  for (int id : {kIdAccRamLabel, kIdAccRamSize, kIdAccRamUnit}) EnableWnd(GetDlgItem(hDlg, id), ram);
  EnableWnd(GetDlgItem(hDlg, kIdAccAutoDetect), ew && c->bReadbackTools && PortReachable(c));
}

// One selection between the two option lists: the list `active` keeps its
// own, the other loses it; Add and Remove follow their lists.
void HandleAccessoriesKeys(HWND hDlg, const UiContext* c, int active) {
  // Clearing the other list's selection leaves at most one of Add and Remove enabled.
  const int other = active == kIdAccAvailable ? kIdAccInstalled : kIdAccAvailable;
  SendDlgItemMessageW(hDlg, other, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  const bool editable = Editable(c);
  const bool add = editable && SendDlgItemMessageW(hDlg, kIdAccAvailable, LB_GETCURSEL, 0, 0) >= 0;
  const bool remove = editable && SendDlgItemMessageW(hDlg, kIdAccInstalled, LB_GETCURSEL, 0, 0) >= 0;
  // Read before the buttons change, since a button that is disabled below may no longer be
  // reported as the focus.
  HWND focus = GetFocus();
  EnableWnd(GetDlgItem(hDlg, kIdAccAdd), add);
  EnableWnd(GetDlgItem(hDlg, kIdAccRemove), remove);
  // Moves the keyboard focus off a button that has just been disabled, provided the opposite one
  // can take it.
  if (focus == GetDlgItem(hDlg, kIdAccAdd) && !add && remove) SetFocus(GetDlgItem(hDlg, kIdAccRemove));
  if (focus == GetDlgItem(hDlg, kIdAccRemove) && !remove && add) SetFocus(GetDlgItem(hDlg, kIdAccAdd));
}

void SelectFirstRow(HWND hDlg, const UiContext* c) {
  // The available list is preferred. With both lists empty the selection fails, and
  // HandleAccessoriesKeys then disables both buttons.
  const int list = ListCount(hDlg, kIdAccAvailable) > 0 ? kIdAccAvailable : kIdAccInstalled;
  SendDlgItemMessageW(hDlg, list, LB_SETCURSEL, 0, 0);
  HandleAccessoriesKeys(hDlg, c, list);
}

// Sets the enabling from the tools flag and row counts without asking for permission, so both
// callers follow it with EnableAccessoriesControls, which applies the permission and port tests.
void RefreshOptionLists(HWND hDlg, const UiContext* c) {
  EnableWnd(GetDlgItem(hDlg, kIdAccAutoDetect), c->bReadbackTools);
  FillOptionLists(hDlg, c);
  const bool available = ListCount(hDlg, kIdAccAvailable) > 0;
  EnableDlgItemRange(hDlg, kIdAccAvailableLabel, kIdAccAdd, available);
  const bool installed = ListCount(hDlg, kIdAccInstalled) > 0;
  EnableDlgItemRange(hDlg, kIdAccInstalledLabel, kIdAccRemove, installed);
  if (installed) SendDlgItemMessageW(hDlg, kIdAccInstalled, LB_SETCURSEL, 0, 0);
  ShowSerialNo(hDlg, c);
  FillPaperSourceList(hDlg, c);
}

// The order matters: the enabling step needs the filled lists, and the selection comes last
// because it narrows Add and Remove to the chosen list.
void RefreshAll(HWND hDlg, const UiContext* c) {
  RefreshOptionLists(hDlg, c);
  EnableAccessoriesControls(hDlg, c, true);
  SelectFirstRow(hDlg, c);
}

// ---- Add, Remove, Default ---------------------------------------------------------------
DWORD ChangedGroupOf(DWORD bit) {
  // Maps an option bit to its bit in ChangedGroups. The two numberings differ: option 0x10
  // (storage B) gives group 0x8, while group 0x10 stands for storage C. Unknown bits give 0.
  if (bit == kOptLowerTray || bit == kOptSecondTray) return 0x1;
  if (bit == kOptDuplexUnit) return 0x4;
  if (bit == kOptStorageA || bit == kOptStorageB) return 0x8;
  if (bit == kOptStorageC) return 0x10;
  return 0;
}

DWORD SelectedBit(HWND hDlg, int list) {
  const LRESULT at = SendDlgItemMessageW(hDlg, list, LB_GETCURSEL, 0, 0);
  // Zero serves as "nothing selected", which is unambiguous because each row carries a nonzero
  // bit.
  if (at < 0) return 0;
  return static_cast<DWORD>(SendDlgItemMessageW(hDlg, list, LB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

// After a move: the lists refilled, the selection in `from` when it has
// rows, else in the other list with the emptied side's button disabled.
void AfterMove(HWND hDlg, UiContext* c, DWORD changed, int from) {
  // Accessories must already hold the new bits here, as both the storage flags and the lists are
  // derived from it.
  UpdateStorageFlags(&c->DevMode.priv);
  FillOptionLists(hDlg, c);
  // The paper sources depend on the tray options alone, so other moves leave that list untouched.
  if (changed & 0x1) FillPaperSourceList(hDlg, c);
  EnableAccessoriesControls(hDlg, c, true);
  const int to = from == kIdAccAvailable ? kIdAccInstalled : kIdAccAvailable;
  // Keeping the selection in the source list lets the user move several options by pressing the
  // same button repeatedly.
  if (ListCount(hDlg, from) > 0) {
    SendDlgItemMessageW(hDlg, from, LB_SETCURSEL, 0, 0);
    HandleAccessoriesKeys(hDlg, c, from);
  } else {
    SendDlgItemMessageW(hDlg, to, LB_SETCURSEL, 0, 0);
    HandleAccessoriesKeys(hDlg, c, to);
    const int label = from == kIdAccAvailable ? kIdAccAvailableLabel : kIdAccInstalledLabel;
    EnableWnd(GetDlgItem(hDlg, label), FALSE);
    // After a double click the focus was in the list that is now empty and disabled, a case
    // HandleAccessoriesKeys does not cover; the button of the other list takes it.
    SetFocus(GetDlgItem(hDlg, from == kIdAccAvailable ? kIdAccRemove : kIdAccAdd));
  }
  RedrawPicture(hDlg);
  Changed(hDlg);
}

void AddOption(HWND hDlg, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  DWORD u = SelectedBit(hDlg, kIdAccAvailable);
  if (u == 0) return;
  // The second tray needs the lower one beneath it. With Accessories 0, choosing 0x2 installs 0x1
  // instead; another Add can then install the second tray.
  if (u == kOptSecondTray && (p.Accessories & kOptLowerTray) == 0) u = kOptLowerTray;
  c->ChangedGroups |= ChangedGroupOf(u);
  p.Accessories |= u;
  // A tray just added has no known paper yet; the absent mark must not remain.
  if (u == kOptLowerTray) p.TraysPaper2 = kPaperNotKnown;
  AfterMove(hDlg, c, ChangedGroupOf(u), kIdAccAvailable);
}

void RemoveOption(HWND hDlg, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  DWORD u = SelectedBit(hDlg, kIdAccInstalled);
  if (u == 0) return;
  // The reverse of the rule in AddOption: with Accessories 0x3, removing the lower tray (0x1)
  // takes out the second (0x2) and leaves 0x1.
  if (u == kOptLowerTray && (p.Accessories & kOptSecondTray)) u = kOptSecondTray;
  const DWORD changed = ChangedGroupOf(u);
  c->ChangedGroups |= changed;
  // The duplex unit's bit in MDuplex goes with the unit; the mask keeps the other bits.
  if (u == kOptDuplexUnit) p.MDuplex &= static_cast<WORD>(~kDuplexUnitBit);
  // Paper sources that name the removed tray return to automatic, so that no job asks for a tray
  // that is gone. The test uses the bit after the substitution above, so removing the second tray
  // leaves the sources alone.
  if ((changed & 0x1) && u == kOptLowerTray) {
    if (c->DevMode.dm.dmDefaultSource == kSourceLower) c->DevMode.dm.dmDefaultSource = kSourceAuto;
    if (p.tray == kSourceLower) p.tray = kSourceAuto;
    if (p.AnotherTray == kSourceUpper || p.AnotherTray == kSourceLower) p.AnotherTray = kSourceAuto;
  }
  p.Accessories &= ~u;
  if (u == kOptLowerTray) p.TraysPaper2 = kTrayAbsent;
  AfterMove(hDlg, c, changed, kIdAccInstalled);
}

void RestoreDefaults(HWND hDlg, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  const DWORD before = p.Accessories;
  DWORD defaults = GetInstallOption(c, u"Accessories");
  // All bits set is taken as "no value"; used as it stands, it would mark every option as
  // installed.
  if (defaults == 0xFFFFFFFF) defaults = 0;
  p.Accessories = defaults;
  p.OptionalAccessories = 0;
  p.RAMDISKSIZE = -1;
  UpdateStorageFlags(&p);
  p.TraysPaper1 = kPaperNotKnown;
  p.TraysPaper3 = kPaperNotKnown;
  p.TraysPaper2 = (p.Accessories & kOptLowerTray) ? kPaperNotKnown : kTrayAbsent;
  p.PrinterMemory = kPrinterMemoryDefault;
  WCHAR ini[MAX_PATH] = {};
  // Runs after the built-in defaults are set, so that values from the settings INI can replace
  // them.
  if (GetSettingsIniPath(c->hPrinter, ini)) ReadIniAccessories(&c->DevMode.dm, &p, ini);
  // A bit in diff marks an option whose state changed in either direction: 0x5 before and 0x4
  // after give 0x1, the tray group.
  const DWORD diff = before ^ p.Accessories;
  if (diff & (kOptLowerTray | kOptSecondTray))
    c->ChangedGroups |= 0x1;
  else if (diff & kOptDuplexUnit)
    c->ChangedGroups |= 0x4;
  else if (diff & (kOptStorageA | kOptStorageB))
    c->ChangedGroups |= 0x8;
  else if (diff & kOptStorageC)
    c->ChangedGroups |= 0x10;
  c->SerialNo[0] = 0;
  RefreshAll(hDlg, c);
  RedrawPicture(hDlg);
  Changed(hDlg);
}

// ---- Auto Detect ------------------------------------------------------------------------
void StartAutoDetect(HWND hDlg, UiContext* c) {
  // A nonzero state means an exchange is already running, so a second start is ignored.
  if (c->ReadbackState != 0) return;
  // The controls stay disabled until FinishAutoDetect, so the user cannot edit fields that the
  // results will overwrite. If the start fails, no end will be reported and they are enabled again
  // at once.
  EnableAccessoriesControls(hDlg, c, false);
  if (!StartReadback(c, hDlg, ReadbackRequest::kOptions)) EnableAccessoriesControls(hDlg, c, true);
}

void FinishAutoDetect(HWND hDlg, UiContext* c, ReadbackStatus status, LONG result) {
  // An exchange that ended with a nonzero result has its files loaded, one that ended with 0
  // replaces the serial number by dashes, and a failed one leaves the settings as they were. The
  // controls are enabled again in each case.
  if (status == ReadbackStatus::kEnded && result != 0) {
    const ReadbackFiles files = ResultFiles(c);
    LoadInstalledOptions(c, files);
    ReadRamdiskResult(c, files);
    ReadTrayPapers(c, files);
    ReadSerialNo(c, files);
    RefreshOptionLists(hDlg, c);
    RedrawPicture(hDlg);
    Changed(hDlg);
  } else if (status == ReadbackStatus::kEnded) {
    // The sheet is marked as changed just when the text differs, so repeating an unsuccessful
    // detection does not mark it again.
    if (lstrcmpW(c->SerialNo, kNoSerialNo) != 0) {
      lstrcpynW(c->SerialNo, kNoSerialNo, 16);
      Changed(hDlg);
    }
    ShowSerialNo(hDlg, c);
  }
  EnableAccessoriesControls(hDlg, c, true);
  SelectFirstRow(hDlg, c);
  // The button lost its use while it was disabled, so the focus is given back, but not when the
  // user has meanwhile moved to another window.
  if (GetActiveWindow() == GetAncestor(hDlg, GA_ROOT)) SetFocus(GetDlgItem(hDlg, kIdAccAutoDetect));
}

// ---- Opening and applying -----------------------------------------------------------------
void ReadStoredSerialNo(UiContext* c) {
  // Holds 17 characters while 16 are offered to the read, leaving a zero at the end even if the
  // value fills them.
  WCHAR text[kSerialNoBytes / sizeof(WCHAR) + 1] = {};
  if (!ReadPrinterDataString(c->hPrinter, u"SerialNo", text, kSerialNoBytes / sizeof(WCHAR))) text[0] = 0;
  lstrcpynW(c->SerialNo, text, static_cast<int>(sizeof c->SerialNo / sizeof c->SerialNo[0]));
}

// The model data path comes first because the option names are read through it, and the preview
// layout is loaded before the picture is sized from it. RefreshAll comes last, as it shows what
// the earlier steps loaded.
void InitPage(HWND hDlg, UiContext* c) {
  LoadModelDataPath(c);
  c->bReadbackTools = ReadbackToolsPresent() ? 1 : 0;
  if (c->bReadbackTools) {
    WCHAR ini[MAX_PATH] = {};
    if (GetReadbackRequestIni(c->hPrinter, ini)) {
      WritePrivateProfileStringW(u"Setting", u"Default", u"261", ini);
      WritePrivateProfileStringW(u"Setting", u"HBCALIB", u"259", ini);
    }
  }
  LoadPreviewLayout(c);
  PlaceAccessoriesPicture(hDlg, c);
  // Measured in dialog template units, not pixels, so the paper column scales with the dialog
  // font.
  const int tabStop = 70;
  SendDlgItemMessageW(hDlg, kIdAccSources, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabStop));
  ReadStoredSerialNo(c);
  RefreshAll(hDlg, c);
}

void Apply(HWND hDlg, UiContext* c) {
  WCHAR ini[MAX_PATH] = {};
  // The settings INI is written whatever the permission; the printer data below needs it.
  if (GetSettingsIniPath(c->hPrinter, ini)) {
    WCHAR section[MAX_PATH] = {};
    GetPrinterSectionName(c, section, MAX_PATH);
    WriteIniDefaults(&c->DevMode.dm, &c->DevMode.priv, section, ini);
  }
  if (c->bPermission) {
    // The size counts bytes with the terminating zero, as REG_SZ data requires: nine dashes give
    // (9 + 1) * 2 = 20.
    const DWORD bytes = DWORD(lstrlenW(c->SerialNo) + 1) * sizeof(WCHAR);
    SetPrinterDataW(c->hPrinter, u"SerialNo", REG_SZ, reinterpret_cast<const BYTE*>(c->SerialNo), bytes);
  }
  if (c->pfnComPropSheet != nullptr) {
    // The device page's handle is preferred, with the third page as the fallback. This reports
    // CPSUI_OK to the common property sheet interface as the page's result.
    HANDLE handle = c->hDevicePage != nullptr ? c->hDevicePage : c->hPages[2];
    c->pfnComPropSheet(handle, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(handle), CPSUI_OK);
  }
  (void)hDlg;
}

void KeepHelp(HWND help) {
  // A null result does not erase an earlier handle, so help opened before is still closed with the
  // page.
  if (help != nullptr) g_hHelp = help;
}

// TRUE is returned for the page's own controls even when the notification is ignored; FALSE leaves
// other ids to the dialog manager.
BOOL OnCommand(HWND hDlg, UiContext* c, WPARAM wParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  switch (id) {
    case kIdAccAdd:
      if (code == BN_CLICKED) AddOption(hDlg, c);
      return TRUE;
    case kIdAccRemove:
      if (code == BN_CLICKED) RemoveOption(hDlg, c);
      return TRUE;
    case kIdAccAvailable:
    case kIdAccInstalled:
      if (code == LBN_DBLCLK) {
        if (id == kIdAccAvailable)
          AddOption(hDlg, c);
        else
          RemoveOption(hDlg, c);
      } else if (code == LBN_SELCHANGE || code == LBN_SETFOCUS) {
        HandleAccessoriesKeys(hDlg, c, id);
      }
      return TRUE;
    case kIdAccRamDisk:
      if (code == BN_CLICKED) {
        PRIVDEVMODE& p = c->DevMode.priv;
        if (IsDlgButtonChecked(hDlg, kIdAccRamDisk) == BST_CHECKED)
          p.OptionalAccessories |= kRamDiskInUse;
        else
          p.OptionalAccessories &= static_cast<WORD>(~kRamDiskInUse);
        // The RAM disk bit feeds the storage flags, and the enabling step after it switches the
        // size controls with the same bit.
        UpdateStorageFlags(&p);
        EnableAccessoriesControls(hDlg, c, true);
        Changed(hDlg);
      }
      return TRUE;
    case kIdAccAutoDetect:
      if (code == BN_CLICKED) StartAutoDetect(hDlg, c);
      return TRUE;
    case kIdAccDefault:
      if (code == BN_CLICKED) RestoreDefaults(hDlg, c);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

std::u16string OptionSlotName(const UiContext* c, int slot) {
  // Also guards the profile call: a null section name would make it return the file's section
  // names instead of a value.
  if (slot < 0 || slot >= kOptionSlots || kSlots[slot].name == nullptr) return {};
  WCHAR name[64] = {};
  // The key is spelled "OptinName" in the data file, so the spelling must stay. The slot's name
  // serves as both the section and the default, so a missing key yields "RX-357QZ" for slot 0.
  GetPrivateProfileStringW(kSlots[slot].name, u"OptinName", kSlots[slot].name, name, 64, c->ModelDataFile);
  return name;
}

std::u16string OptionDetectName(const UiContext* c, int slot) {
  if (slot < 0 || slot >= kOptionSlots || kSlots[slot].name == nullptr) return {};
  WCHAR name[64] = {};
  GetPrivateProfileStringW(kSlots[slot].name, u"DetectName", kSlots[slot].name, name, 64, c->ModelDataFile);
  return name;
}

std::u16string OptionSlotText(const UiContext* c, int slot, BOOL bInstalled) {
  const std::u16string name = OptionSlotName(c, slot);
  // Tested before kSlots is indexed; the name is already empty for such a slot.
  if (slot < 0 || slot >= kOptionSlots) return name;
  const UINT id = bInstalled ? kSlots[slot].installedId : kSlots[slot].availableId;
  if (id == 0) return name;
  const std::u16string text = Str(id);
  // Slot 0 shows "RX-357QZ" alone when available, as its id is 0, and the name followed by string
  // 10373 in brackets when installed.
  return name.empty() ? text : name + u" (" + text + u")";
}

INT_PTR CALLBACK AccessoriesPageDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* c = record != nullptr ? reinterpret_cast<UiContext*>(record->lParam) : nullptr;
    // A null context is stored too, which makes the later messages return FALSE below.
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
    if (c != nullptr) {
      // Must precede InitPage, which loads strings while it fills the lists.
      SetCurrentResourceLibrary(c->hResStrings);
      InitPage(hDlg, c);
    }
    return TRUE;
  }
  UiContext* c = PageContext(hDlg);
  if (c == nullptr) return FALSE;
  switch (uMsg) {
    case WM_COMMAND: return OnCommand(hDlg, c, wParam);
    case WM_TIMER: {
      if (wParam != kReadbackTimerId) return FALSE;
      LONG result = 0;
      const ReadbackStatus status = ReadbackTick(c, hDlg, &result);
      // Other states mean there is nothing to finish yet, and the next timer message asks again.
      if (status == ReadbackStatus::kEnded || status == ReadbackStatus::kFailed)
        FinishAutoDetect(hDlg, c, status, result);
      return TRUE;
    }
    case WM_MOUSEMOVE:
      ReadbackMouseMove(c, hDlg, lParam);
      return FALSE;
    case WM_DRAWITEM:
      return DrawPreviewItem(hDlg, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), c, &c->DevMode.dm,
                             &c->DevMode.priv);
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const NMHDR*>(lParam);
      if (notify == nullptr) return FALSE;
      if (notify->code == PSN_APPLY) {
        Apply(hDlg, c);
        // The sheet reads its answer from DWLP_MSGRESULT; the TRUE returned merely says that the
        // message was handled.
        SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
      }
      if (notify->code == PSN_HELP) {
        KeepHelp(ShowPageHelp(hDlg, c, kHelpContext));
        return TRUE;
      }
      // The current library is set again at each activation, because the strings loaded on this
      // page come from whichever library is current.
      if (notify->code == PSN_SETACTIVE) SetCurrentResourceLibrary(c->hResStrings);
      return FALSE;
    }
    case WM_HELP: {
      const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      if (info == nullptr) return FALSE;
      KeepHelp(ShowContextHelpMenu(hDlg, static_cast<HWND>(info->hItemHandle), c, g_ControlHelpTable, c->pHelpFile,
                                   info->iCtrlId));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      KeepHelp(ShowContextHelpMenu(hDlg, reinterpret_cast<HWND>(wParam), c, g_ControlHelpTable, c->pHelpFile, 0));
      return TRUE;
    case WM_DESTROY:
      // The exchange is stopped while the window still exists, since its ticks are tied to this
      // dialog.
      CancelReadback(c, hDlg);
      if (g_hHelp != nullptr) {
        g_hHelp = nullptr;
        // HH_CLOSE_ALL closes all HTML Help windows the program opened, so it is sent just when
        // this page has opened one.
        CallHtmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
      }
      return FALSE;
    default: return FALSE;
  }
}

// The Basic page (template 101): paper, pages per sheet and posters, page
// order, border line, orientation, copies and collation, media type, duplex
// or booklet, colour or mono and the paper sources, with the layout, copies
// and printer pictures (the first and the last clickable), the
// administrator's locks, and the refreshes the Advanced page asks for.
#include <cstring>

#include "advanced_internal.h"
#include "basic_internal.h"
#include "compstui/compstui.h"
#include "core/adminrecord.h"
#include "core/desc.h"
#include "core/devmode_defaults.h"
#include "core/outputblock.h"
#include "core/settings_ini.h"
#include "gdi/wingdi.h"
#include "pages/basic.h"
#include "pages/controls.h"
#include "pages/custom_paper.h"
#include "pages/previews.h"
#include "pages/sheet.h"
#include "pages/support.h"
#include "pages/toolkit.h"
#include "user/htmlhelp.h"
#include "win32/strings.h"

namespace {

// Page-wide state (one Basic page at a time).
struct BasicState {
  // Made in InitPage and handed to Windows by OnCtlColorStatic, so it has to live until WM_DESTROY
  // deletes it.
  HBRUSH faceBrush = nullptr;
  // The last help window opened from this page; WM_DESTROY closes help only when this is set.
  HWND help = nullptr;
  bool capture = false;      // the hand cursor holds the capture
  bool rowsMoved = false;    // the rows below Duplex/Booklet took its place
  bool duplexListBad = false;  // a text of the duplex list could not be loaded
};
// Outlives the dialog, so InitPage has to reset capture and rowsMoved for each new page, and
// FillDuplexCombo sets duplexListBad afresh.
BasicState g_basic;

constexpr UINT kNormalText = 10250, kNupFormat = 10293, kPosterFormat = 10253;
constexpr UINT kFitToText = 10395, kScalingText = 10542;
constexpr UINT kAdminCaption = 10402, kAdminText = 10403;
constexpr UINT kNupCaption = 10457, kNupConflict = 10458, kNupScalingOff = 10456;
constexpr UINT kBookletCaption = 10494, kBookletConflict = 10495, kBookletScalingOff = 10498;
constexpr UINT kDefaultCaption = 10630, kDefaultBookletOff = 10631;
constexpr DWORD kBookletHelp = 0xA700;

// Null until WM_INITDIALOG has stored the context; the dialog procedure ignores messages until
// then.
UiContext* PageContext(HWND hwnd) { return reinterpret_cast<UiContext*>(GetWindowLongPtrW(hwnd, DWLP_USER)); }

DWORD ProcessingMask(const UiContext* c) { return c->ProcessorInfo.dwCapabilityMask; }
// The lock's own bit counts only together with kAdminLockValid.
bool LockInForce(const UiContext* c, BYTE bit) {
  return (c->AdminLockFlags & kAdminLockValid) && (c->AdminLockFlags & bit);
}
// Bit 0x100 of MDuplex is the on/off switch. The low byte holds the binding type and stays when
// duplex is switched off, and FillDuplexCombo takes 0x200 as the sign of a duplex unit.
bool DuplexOn(const PRIVDEVMODE& p) { return (p.MDuplex & 0x100) != 0; }
// The same three papers that ReplaceOversizedPaper replaces on the Advanced page; the two lists
// have to agree.
bool Oversized(int paper) { return paper == 3 || paper == 8 || paper == 12; }
// Modes 0 and 3 do not count, which is why they may stand beside N-up and booklet without a
// question.
bool ScalingOn(const PRIVDEVMODE& p) { return p.Scaling == 1 || p.Scaling == 2; }
// 9 is DMPAPER_A4 and 1 is DMPAPER_LETTER.
short DefaultPaper() { return IsMetricLocale() ? 9 : 1; }

std::u16string Text(UINT id) {
  WCHAR text[256] = {};
  LoadResString(id, text, 256);
  return text;
}

// A message of two strings (the first followed by the second).
int AskTwo(HWND hwnd, UINT first, UINT second, UINT caption, UINT flags) {
  const std::u16string text = Text(first) + Text(second), title = Text(caption);
  return MessageBoxW(hwnd, text.c_str(), title.c_str(), flags);
}

void AdminMessage(HWND hwnd) { ShowMessage(hwnd, kAdminText, kAdminCaption, MB_OK); }

void AddItem(HWND combo, const std::u16string& text, LPARAM data) {
  const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // The data goes to the index that CB_ADDSTRING returned, since a sorted list need not append; a
  // negative index means the item was not added.
  if (index >= 0) SendMessageW(combo, CB_SETITEMDATA, WPARAM(index), data);
}

// Most callers pass the stored value as the fallback, so a list without a selection leaves the
// setting unchanged.
LPARAM SelectedData(HWND hwnd, int id, LPARAM fallback) {
  const LRESULT index = SendDlgItemMsg(hwnd, id, CB_GETCURSEL, 0, 0);
  if (index < 0) return fallback;
  return SendDlgItemMsg(hwnd, id, CB_GETITEMDATA, WPARAM(index), 0);
}

bool ListHolds(HWND hwnd, int id, LPARAM data) {
  const int n = int(SendDlgItemMsg(hwnd, id, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
    if (SendDlgItemMsg(hwnd, id, CB_GETITEMDATA, WPARAM(i), 0) == data) return true;
  return false;
}

void Select(HWND hwnd, int id, LPARAM data) { SelectComboByData(GetDlgItem(hwnd, id), data, FALSE, 0); }

void Repaint(HWND hwnd, int id) { InvalidateRect(GetDlgItem(hwnd, id), nullptr, FALSE); }

void ApplyEnablingRules(HWND hwnd, UiContext* c);

// After a layout change: the rules again, the preview repainted, the sheet told.
void LayoutChanged(HWND hwnd, UiContext* c) {
  ApplyEnablingRules(hwnd, c);
  Repaint(hwnd, kIdBpLayout);
  SendChanged(hwnd);
}

// Posted rather than sent, so the handler runs after the current one has finished, with the same
// parameters as a real notification from the control.
void PostCommand(HWND hwnd, int id, int code) {
  PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, id)));
}

// ---- Lists ------------------------------------------------------------------------------------
// A resource format with the number in each "%d" (guarded: see
// FormatResourceNumbers).
std::u16string Numbers(const std::u16string& format, int n) {
  WCHAR text[256] = {};
  FormatResourceNumbers(text, 256, format.c_str(), &n, 1);
  return text;
}

void FillNupCombo(HWND hwnd, const UiContext* c) {
  HWND combo = GetDlgItem(hwnd, kIdBpNup);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  AddItem(combo, Text(kNormalText), 1);
  if (ProcessingMask(c) & kStepNup) {
    const std::u16string format = Text(kNupFormat);
    for (int n : {2, 4, 9, 16, 25}) AddItem(combo, Numbers(format, n), n);
  }
  if (ProcessingMask(c) & kStepPoster) {
    const std::u16string format = Text(kPosterFormat);
    // Posters are stored as the negative number of sheets: 3 gives -9. The sign keeps a 2 by 2
    // poster (-4) apart from 4 pages per sheet (4), and makes tests such as MultiPage > 1 leave
    // posters out.
    for (int n = 2; n <= 5; ++n) AddItem(combo, Numbers(format, n), -n * n);
  }
}

void FillPageOrderCombo(HWND hwnd, const UiContext* c) {
  HWND combo = GetDlgItem(hwnd, kIdBpPageOrder);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  const PRIVDEVMODE& p = c->DevMode.priv;
  int selected = 0;
  // The choices depend on N-up and orientation, so this has to run again after either changes. Two
  // pages on a landscape sheet have a single order.
  if (p.MultiPage == 2 && c->DevMode.dm.dmOrientation == DMORIENT_LANDSCAPE) {
    AddItem(combo, Text(20064), 0);
  } else if (p.MultiPage == 2) {
    AddItem(combo, Text(20066), 0);
    AddItem(combo, Text(20067), 1);
    // With two pages per sheet the second entry carries 1 in the list but is stored as 2 by
    // OnCommand, so a stored 2 selects index 1 here.
    selected = p.JobBlock.PageOrder >= 2 ? 1 : 0;
  } else {
    for (int i = 0; i < 4; ++i) AddItem(combo, Text(20060 + i), i);
    // An order outside 0 to 3 shows the first entry.
    selected = p.JobBlock.PageOrder < 4 ? p.JobBlock.PageOrder : 0;
  }
  SendMessageW(combo, CB_SETCURSEL, WPARAM(selected), 0);
}

struct TextValue {
  UINT id;
  int value;
};

// A list of fixed texts: border line (1011) and colour/mono (1022).
void FillFixedCombo(HWND hwnd, int id, std::initializer_list<TextValue> items) {
  HWND combo = GetDlgItem(hwnd, id);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const TextValue& item : items) AddItem(combo, Text(item.id), item.value);
}

// Gives the list's data values: 0 off, 1 duplex, 2 booklet. Booklet counts only while duplex is
// on.
int DuplexSelection(const PRIVDEVMODE& p) {
  if (!DuplexOn(p)) return 0;
  return p.Booklet == 1 ? 2 : 1;
}

void FillDuplexCombo(HWND hwnd, const UiContext* c) {
  HWND combo = GetDlgItem(hwnd, kIdBpDuplex);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  const PRIVDEVMODE& p = c->DevMode.priv;
  const bool unit = (p.MDuplex & 0x200) != 0, manual = (ProcessingMask(c) & kStepManualDuplex) != 0;
  TextValue items[3] = {{20050, 0}};
  int n = 1;
  // A unit takes precedence over manual duplex for value 1, and the booklet entry needs the manual
  // duplex step. Unit and step give 0, 1, 2; a unit alone gives 0, 1; neither gives just 0.
  if (unit) items[n++] = {20051, 1};
  else if (manual) items[n++] = {20053, 1};
  if (manual) items[n++] = {20052, 2};
  g_basic.duplexListBad = false;
  for (int i = 0; i < n; ++i) {
    WCHAR text[256] = {};
    // One missing text marks the whole list, and ApplyEnablingRules then keeps it disabled.
    if (LoadResString(items[i].id, text, 256) == 0) g_basic.duplexListBad = true;
    AddItem(combo, text, items[i].value);
  }
  Select(hwnd, kIdBpDuplex, DuplexSelection(p));
}

void FillSources(HWND hwnd, UiContext* c) {
  FillFirstPageSourceCombo(hwnd, c);
  FillOtherPagesSourceCombo(hwnd, c);
}

// The rebuilt list needs its selection set again from dmPaperSize.
void RefillPaperList(HWND hwnd, UiContext* c) {
  FillPaperSizeCombo(hwnd, c);
  Select(hwnd, kIdBpPaper, c->DevMode.dm.dmPaperSize);
}

// The paper decides which field holds the media type, so this has to follow every change of paper.
void SelectMedia(HWND hwnd, UiContext* c) {
  Select(hwnd, kIdBpMedia, *MediaTypeFieldForPaper(c->DevMode.dm.dmPaperSize, &c->DevMode.priv));
}

// ---- What the page shows --------------------------------------------------------------------------
// 1004/1005: "Fit to" and the output paper in fit-to-paper mode, "Scaling"
// and the percent in free mode, both empty otherwise; 1003 the paper.
void ShowScalingLabels(HWND hwnd, const UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  if (p.Scaling == 1) {
    SetDlgItemTextSafe(hwnd, kIdBpFitText, Text(kFitToText).c_str());
    SetPaperSizeLabel(hwnd, p.FitPaperSize_NT, &p, kIdBpFitPaper);
  } else if (p.Scaling == 2) {
    const std::u16string text = Text(kScalingText) + QvFormatStringW(u" %d %%", int(p.ScalingSize));
    SetDlgItemTextSafe(hwnd, kIdBpFitText, text.c_str());
    SetDlgItemTextSafe(hwnd, kIdBpFitPaper, u"");
  } else {
    SetDlgItemTextSafe(hwnd, kIdBpFitText, u"");
    SetDlgItemTextSafe(hwnd, kIdBpFitPaper, u"");
  }
  SetPaperSizeLabel(hwnd, c->DevMode.dm.dmPaperSize, &p, kIdBpPaperLabel);
}

// The copies text, only when it says something else (so that typing goes on).
void ShowCopies(HWND hwnd, const UiContext* c) {
  const int copies = c->DevMode.dm.dmCopies;
  WCHAR now[16] = {};
  GetDlgItemTextW(hwnd, kIdBpCopies, now, 16);
  const std::u16string text = QvFormatStringW(u"%d", copies);
  if (text != now) SetDlgItemTextSafe(hwnd, kIdBpCopies, text.c_str());
  SendDlgItemMsg(hwnd, kIdBpSpin, MUM_SETPOS, WPARAM(copies), 0);
}

// A nonzero StorageFlags keeps the collate box even without the collate step; InitPage hides the
// box on the same condition.
bool CollateShown(const UiContext* c) {
  return (ProcessingMask(c) & kStepCollate) || c->DevMode.priv.StorageFlags != 0;
}

void ShowCollate(HWND hwnd, const UiContext* c) {
  if (CollateShown(c)) CheckItem(hwnd, kIdBpCollate, c->DevMode.priv.JobBlock.JobCollate != 0);
}

// The rows that ShowSettings moves up when there is no duplex row; 1036 is the colour lock icon,
// which has to travel with the colour list.
constexpr int kMovedRows[] = {1036, 1021, 1022, 1031, 1023, 1024, 1025, 1026, 1027};

void ShowSettings(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  ShowScalingLabels(hwnd, c);
  Select(hwnd, kIdBpPaper, dm.dmPaperSize);
  Select(hwnd, kIdBpNup, p.MultiPage);
  Select(hwnd, kIdBpBorder, p.JobBlock.MultiLine);
  CheckRadioInGroup(hwnd, kIdBpPortrait, kIdBpLandscape,
                    dm.dmOrientation == DMORIENT_LANDSCAPE ? kIdBpLandscape : kIdBpPortrait);
  ShowCopies(hwnd, c);
  ShowCollate(hwnd, c);
  SelectMedia(hwnd, c);
  Select(hwnd, kIdBpColor, GetColorMonoSetting(&p));
  Select(hwnd, kIdBpFirstSource, dm.dmDefaultSource);
  // Source 2 is not valid for the other pages without accessory bit 1, so the setting itself is
  // changed to 7 before it is selected.
  if (!(p.Accessories & 1) && p.AnotherTray == 2) p.AnotherTray = 7;
  Select(hwnd, kIdBpOtherSource, p.AnotherTray);
  // ShowSettings also runs from Defaults, and without rowsMoved the rows would climb again each
  // time.
  if (!HasDuplexUnitTabs(c) && !g_basic.rowsMoved) {
    g_basic.rowsMoved = true;
    // The shift is the distance between the two rows: with 1037 at 120 and 1021 at 160, the rows
    // move up by 40 and take the free place.
    const int dy = ItemRect(hwnd, 1021).top - ItemRect(hwnd, 1037).top;
    for (int id : kMovedRows) {
      MoveItemBy(hwnd, id, 0, -dy);
      ShowWnd(GetDlgItem(hwnd, id), SW_SHOW);
    }
  }
}

void ShowIf(HWND hwnd, int id, bool show) { ShowWnd(GetDlgItem(hwnd, id), show ? SW_SHOW : SW_HIDE); }

// Works out the state of the controls from the settings alone, so it can be called after any
// change. The general rules come first and the lock rules after them.
void ApplyEnablingRules(HWND hwnd, UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  const bool permitted = c->bPermission != 0;
  const bool layoutLock = IsLayoutLockInForce(c), copiesLock = LockInForce(c, kAdminLockCopies),
             colorLock = LockInForce(c, kAdminLockColor);
  const bool booklet = IsBookletActive(c);
  for (int id : {1006, 1007, 1012, 1013, 1014, 1019, 1020, 1024, 1025, 1028, 1037}) EnableItem(hwnd, id, permitted);
  EnableItem(hwnd, kIdBpDuplex, permitted && !g_basic.duplexListBad);
  // A booklet fixes two pages per sheet, so it closes the N-up controls just as the layout lock
  // does.
  const bool layout = permitted && !layoutLock && !booklet;
  for (int id : {1008, 1009}) EnableItem(hwnd, id, layout);
  // Page order and border line need more than one page on a sheet: 1 and the negative poster
  // values both leave them disabled.
  for (int id : {1039, 1040, 1010, 1011}) EnableItem(hwnd, id, layout && p.MultiPage > 1);
  for (int id : {1015, 1016, 1017}) EnableItem(hwnd, id, permitted && !copiesLock);
  // A single copy has nothing to collate.
  EnableItem(hwnd, kIdBpCollate, permitted && !copiesLock && c->DevMode.dm.dmCopies > 1);
  for (int id : {1021, 1022}) EnableItem(hwnd, id, permitted && !colorLock);
  // DuplexChanged sets the other pages' source to 7 for a booklet, so the list stays closed while
  // the booklet is in force.
  for (int id : {1026, 1027}) EnableItem(hwnd, id, permitted && !booklet);
  ShowIf(hwnd, kIdBpBookletHelp, booklet);
  if (!HasDuplexUnitTabs(c)) {
    EnableDlgItemRange(hwnd, 1036, 1038, FALSE);
    ShowDlgItemRange(hwnd, 1036, 1038, SW_HIDE);
    MaskMnemonicRange(hwnd, 1036, 1038);
  }
  ShowIf(hwnd, kIdBpLayoutLock, layoutLock);
  if (layoutLock) EnableItem(hwnd, kIdBpNup, false);
  ShowIf(hwnd, kIdBpCopiesLock, copiesLock);
  if (copiesLock) EnableDlgItemRange(hwnd, 1016, 1018, FALSE);
  // Has to follow the block that hides 1036 to 1038, because 1036 is the colour lock icon: on a
  // page without the duplex row it would otherwise stay hidden under a lock.
  ShowIf(hwnd, kIdBpColorLock, colorLock);
  if (colorLock) EnableDlgItemRange(hwnd, 1021, 1022, FALSE);
  ShowCopies(hwnd, c);
  ShowCollate(hwnd, c);
}

// ---- Booklet and the page refresh -----------------------------------------------------------------
void PaperForDuplex(UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  if (IsPaperAllowedForDuplex(dm.dmPaperSize, &p)) return;
  // Replaces a paper that duplex does not allow with the locale's default, in both paper fields.
  dm.dmPaperSize = DefaultPaper();
  p.paper_NT = dm.dmPaperSize;
}

// Brings the page up to date with changes made elsewhere. It first drops a booklet that no longer
// holds together, then works through the bits of PageChangeFlags, clearing each one it has served,
// and applies the enabling rules last.
void RefreshPage(HWND hwnd, UiContext* c, bool activating) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  const int type = p.MDuplex & 0xFF;
  // A booklet needs duplex on, binding type 0 or 3 and two pages per sheet; if any of these is
  // gone, the booklet ends.
  if (p.Booklet == 1 && (!DuplexOn(p) || (type != 0 && type != 3) || p.MultiPage != 2)) {
    // The 2 was the booklet's own, so the earlier N-up comes back: with 4 pages saved in
    // BkMultiPage, a change to binding type 1 returns MultiPage to 4. Any value other than 2 was
    // set since and is kept.
    if (DuplexOn(p) && p.MultiPage == 2 && !IsLayoutLockInForce(c)) p.MultiPage = LONG(p.BkMultiPage);
    p.Booklet = 0;
    // Has to come before the tests below: 0x20, 0x40 and 0x4000 are served in this same call,
    // while 0x1000 stays set.
    c->PageChangeFlags |= 0x5060;
  }
  if (c->PageChangeFlags & 0x20) {
    RefillPaperList(hwnd, c);
    // The posted change lets PaperChanged run as for a user's choice. The user-defined paper is
    // left out because PaperChanged would open its size dialog each time.
    if (dm.dmPaperSize != DMPAPER_USER) PostCommand(hwnd, kIdBpPaper, CBN_SELCHANGE);
    c->PageChangeFlags &= ~0x20u;
    SelectMedia(hwnd, c);
  }
  if (c->PageChangeFlags & 0x40) {
    Select(hwnd, kIdBpNup, p.MultiPage);
    FillPageOrderCombo(hwnd, c);
    c->PageChangeFlags &= ~0x40u;
  }
  if (c->PageChangeFlags & 1) {
    FillSources(hwnd, c);
    c->PageChangeFlags &= ~1u;
  }
  if (c->PageChangeFlags & 0x4000) {
    FillDuplexCombo(hwnd, c);
    c->PageChangeFlags &= ~0x4000u;
  }
  Select(hwnd, kIdBpColor, GetColorMonoSetting(&p));
  if (c->PageChangeFlags & 0x400) {
    Select(hwnd, kIdBpNup, p.MultiPage);
    c->PageChangeFlags &= ~0x400u;
  }
  ApplyEnablingRules(hwnd, c);
  // Done here for activation only; DuplexChanged, the other caller, refreshes the labels itself
  // after this returns.
  if (activating) ShowScalingLabels(hwnd, c);
}

// ---- Commands -------------------------------------------------------------------------------------
void PaperChanged(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  const short old = dm.dmPaperSize;
  const short d = short(SelectedData(hwnd, kIdBpPaper, old));
  if (Oversized(d) && p.Scaling != 1) {
    // An oversized paper would need a change of scaling mode, which the layout lock forbids.
    if (IsLayoutLockInForce(c)) {
      AdminMessage(hwnd);
      Select(hwnd, kIdBpPaper, old);
      return;
    }
    if (DialogBoxFromTemplateId(hwnd, kFitToPaperSizeDialog, FitToPaperSizeDlgProc, c) != IDOK) {
      Select(hwnd, kIdBpPaper, old);
      return;
    }
    // The oversized paper is accepted by switching to fit mode, and N-up goes back to 1 because
    // scaling and N-up exclude each other.
    p.Scaling = 1;
    p.ScalingSize = 100;
    p.MultiPage = 1;
    Select(hwnd, kIdBpNup, 1);
    ShowScalingLabels(hwnd, c);
    Repaint(hwnd, kIdBpLayout);
    c->PageChangeFlags |= 0x80;
  }
  dm.dmPaperSize = d;
  p.paper_NT = d;
  if (d == DMPAPER_USER) {
    // The size is edited before the list is refilled and the labels are set, so that both can show
    // the new size.
    OpenUserDefinedSize(hwnd, &p, c);
    RefillPaperList(hwnd, c);
    // The output paper may be the user-defined one as well, and its label would otherwise keep the
    // old size.
    if (p.Scaling == 1 && p.FitPaperSize_NT == DMPAPER_USER)
      SetPaperSizeLabel(hwnd, DMPAPER_USER, &p, kIdBpFitPaper);
  }
  SetPaperSizeLabel(hwnd, d, &p, kIdBpPaperLabel);
  SelectMedia(hwnd, c);
  LayoutChanged(hwnd, c);
}

void NupChanged(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  const LONG d = LONG(SelectedData(hwnd, kIdBpNup, p.MultiPage));
  // Going back to 1 page never conflicts with scaling, so it is not questioned.
  if (ScalingOn(p) && d != 1) {
    if (AskTwo(hwnd, kNupConflict, kNupScalingOff, kNupCaption, MB_OKCANCEL) != IDOK) {
      Select(hwnd, kIdBpNup, p.MultiPage);
      return;
    }
    // An oversized paper is allowed in fit mode only; when that mode ends, the output paper takes
    // its place, as on the Advanced page.
    if (p.Scaling == 1 && Oversized(dm.dmPaperSize)) {
      dm.dmPaperSize = p.FitPaperSize_NT;
      p.paper_NT = p.FitPaperSize_NT;
      RefillPaperList(hwnd, c);
      SelectMedia(hwnd, c);
    }
    // The page-setting tab stores only 0 or 3 in ScalingPrevious, neither of which conflicts with
    // N-up.
    p.Scaling = p.ScalingPrevious;
    p.ScalingSize = 100;
    c->PageChangeFlags |= 0x80;
    ShowScalingLabels(hwnd, c);
  }
  p.MultiPage = d;
  // Keeps the choice for the time after a booklet, which overwrites MultiPage with 2.
  p.BkMultiPage = DWORD(d);
  FillPageOrderCombo(hwnd, c);
  LayoutChanged(hwnd, c);
}

// Turns the list's 0, 1 or 2 into the duplex bit and the booklet flag, with the N-up, source and
// paper changes that go with them.
void DuplexChanged(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  const int d = int(SelectedData(hwnd, kIdBpDuplex, DuplexSelection(p)));
  // Read before the fields change, because both branches need to know whether MultiPage belongs to
  // a booklet.
  const bool bookletWasOn = DuplexOn(p) && p.Booklet == 1;
  const bool layoutLock = IsLayoutLockInForce(c);
  if (d == 2) {
    bool refused = false;
    // Under the layout lock a booklet is possible only if the layout already has two pages, since
    // it could not set them itself.
    if (layoutLock && p.MultiPage != 2) {
      AdminMessage(hwnd);
      refused = true;
    } else if (ScalingOn(p)) {
      if (AskTwo(hwnd, kBookletConflict, kBookletScalingOff, kBookletCaption, MB_OKCANCEL) != IDOK) refused = true;
      else p.Scaling = p.ScalingPrevious;
    }
    if (refused) {
      // Nothing was stored, so refilling the list puts its selection back to the current state.
      FillDuplexCombo(hwnd, c);
    } else {
      // Saved only on entering the booklet. Choosing it again would save the booklet's own 2 and
      // lose the earlier N-up.
      if (!bookletWasOn && !layoutLock) p.BkMultiPage = DWORD(p.MultiPage);
      p.MDuplex |= 0x100;
      p.Booklet = 1;
      p.MultiPage = 2;
      p.AnotherTray = 7;
      p.TraySeparateMode = 0;
      const int type = p.MDuplex & 0xFF;
      // A booklet allows binding types 0 and 3 only. Others are cleared and the high bits kept:
      // 0x301 becomes 0x300.
      if (type != 0 && type != 3) p.MDuplex &= 0xFF00;
      PaperForDuplex(c);
    }
  } else {
    // The reverse of entering: with 4 saved before the booklet, MultiPage goes from 2 back to 4.
    if (bookletWasOn && !layoutLock) p.MultiPage = LONG(p.BkMultiPage);
    p.Booklet = 0;
    if (d == 1) p.MDuplex |= 0x100;
    else p.MDuplex &= ~0x100;
  }
  // Runs once the layout fields are final, so that the duplex setting is worked out from their new
  // values.
  UpdateDuplexFromLayout(&dm, &p);
  // Set before RefreshPage, which serves 0x20, 0x40 and 1 at once: the paper list, N-up with page
  // order, and the sources. The other bits stay set.
  c->PageChangeFlags |= 0x30e1;
  Repaint(hwnd, kIdBpLayout);
  RefreshPage(hwnd, c, false);
  ShowScalingLabels(hwnd, c);
  SendChanged(hwnd);
}

void CopiesEdited(HWND hwnd, UiContext* c, int code) {
  HWND edit = GetDlgItem(hwnd, kIdBpCopies);
  if (code != EN_CHANGE || edit == nullptr) return;
  // The edit field has no modify flag when the program set the text, so such a change is only
  // selected and not read as typing. This also stops the restoring calls below from looping.
  if (!SendMessageW(edit, EM_GETMODIFY, 0, 0)) {
    SendMessageW(edit, EM_SETSEL, 0, -1);
    return;
  }
  WCHAR text[16] = {};
  GetWindowTextW(edit, text, 16);
  bool digits = text[0] != 0;
  unsigned long value = 0;
  for (const WCHAR* s = text; *s != 0 && digits; ++s) {
    if (*s < u'0' || *s > u'9') digits = false;
    else if (value < 100000) value = value * 10 + unsigned(*s - u'0');
  }
  // An emptied field or a character that is not a digit brings the stored number back at once.
  if (!digits) {
    SetDlgItemTextSafe(hwnd, kIdBpCopies, QvFormatStringW(u"%d", int(c->DevMode.dm.dmCopies)).c_str());
    SendMessageW(edit, EM_SETSEL, 0, -1);
    return;
  }
  // 0 and 1000 are refused rather than clamped, and the stored number returns.
  if (value < 1 || value > 999) {
    SetDlgItemTextSafe(hwnd, kIdBpCopies, QvFormatStringW(u"%d", int(c->DevMode.dm.dmCopies)).c_str());
    SetFocus(edit);
    return;
  }
  c->DevMode.dm.dmCopies = short(value);
  SendDlgItemMsg(hwnd, kIdBpSpin, MUM_SETPOS, WPARAM(value), 0);
  c->PageChangeFlags |= 0x800;
  ApplyEnablingRules(hwnd, c);
  Repaint(hwnd, kIdBpCopiesPicture);
  SendChanged(hwnd);
}

BOOL CopiesSpun(HWND hwnd, WPARAM wParam, HWND spin, UiContext* c) {
  if (spin == nullptr || spin != GetDlgItem(hwnd, kIdBpSpin)) return FALSE;
  // The new position comes in the high word of wParam; zero or a negative value is ignored.
  int pos = int(SHORT(HIWORD(wParam)));
  if (pos <= 0) return TRUE;
  const LRESULT range = SendMessageW(spin, MUM_GETRANGE, 0, 0);
  int low = SHORT(LOWORD(range)), high = SHORT(HIWORD(range));
  // A range that is reversed or has no positive upper end is replaced by 1 to 999 before clamping.
  if (low > high || high <= 0) low = 1, high = 999;
  pos = pos < low ? low : pos > high ? high : pos;
  if (pos == c->DevMode.dm.dmCopies) return TRUE;
  // Stored before the text is set and the rules run, as ShowCopies compares the edit field with
  // dmCopies.
  c->DevMode.dm.dmCopies = short(pos);
  SetDlgItemTextSafe(hwnd, kIdBpCopies, QvFormatStringW(u"%d", pos).c_str());
  SetFocus(GetDlgItem(hwnd, kIdBpCopies));
  ApplyEnablingRules(hwnd, c);
  Repaint(hwnd, kIdBpCopiesPicture);
  SendChanged(hwnd);
  return TRUE;
}

void FirstSourceChanged(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  const short d = short(SelectedData(hwnd, kIdBpFirstSource, dm.dmDefaultSource));
  dm.dmDefaultSource = d;
  p.tray = d;
  // Separate sources are in use only if the other pages have a source of their own: first 3 and
  // other 2 gives 1, while an equal source or 7 gives 0.
  p.TraySeparateMode = (p.AnotherTray == d || p.AnotherTray == 7) ? 0 : 1;
  Repaint(hwnd, kIdBpPrinter);
  SendChanged(hwnd);
}

void OtherSourceChanged(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  const short d = short(SelectedData(hwnd, kIdBpOtherSource, p.AnotherTray));
  p.AnotherTray = d;
  // The same rule as in FirstSourceChanged, seen from the other list; the two have to stay alike.
  p.TraySeparateMode = (d == p.tray || d == 7) ? 0 : 1;
  SendChanged(hwnd);
}

void RepaintPictures(HWND hwnd) {
  for (int id : {kIdBpLayout, kIdBpCopiesPicture, kIdBpPrinter}) Repaint(hwnd, id);
}

void Defaults(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  // Full copies, because the question about the booklet comes only after the fields have been
  // overwritten.
  const DEVMODEW savedDm = dm;
  const PRIVDEVMODE savedPriv = p;
  const bool bookletWasOn = p.Booklet == 1;
  dm.dmPaperSize = DefaultPaper();
  p.paper_NT = dm.dmPaperSize;
  // Each lock keeps its own group of settings: layout here, copies and colour below.
  if (!IsLayoutLockInForce(c)) {
    p.MultiPage = 1;
    p.JobBlock.MultiLine = 1;
    p.BkMultiPage = 1;
  }
  p.JobBlock.PageOrder = 0;
  dm.dmOrientation = DMORIENT_PORTRAIT;
  if (!LockInForce(c, kAdminLockCopies)) {
    dm.dmCopies = 1;
    dm.dmCollate = 0;
    p.JobBlock.JobCollate = 0;
  }
  p.MediaType = DescDefaultMediaType(c->pDesc);
  const short bin = short(DescDefaultBin(c->pDesc));
  p.tray = p.AnotherTray = dm.dmDefaultSource = bin;
  p.MDuplex &= ~0x100;
  p.MediaTypePost = 10;
  p.MediaTypeEnv = 6;
  p.Booklet = 0;
  if (!LockInForce(c, kAdminLockColor)) {
    p.ColorModeSetting = 2;
    p.ColorSelection = 0x4000;
  }
  p.TraySeparateMode = 0;
  WCHAR ini[MAX_PATH] = {};
  // Read after the built-in defaults, so what it writes replaces them.
  if (GetSettingsIniPath(c->hPrinter, ini)) ReadIniPaper(&dm, &p, IsMetricLocale(), ini);
  UpdateDuplexFromLayout(&dm, &p);
  // Asked only when a booklet was on and the finished defaults do not have one.
  if (bookletWasOn && p.Booklet != 1 &&
      ShowMessage(hwnd, kDefaultBookletOff, kDefaultCaption, MB_OKCANCEL) != IDOK) {
    // No control and no page flag has been touched yet, so restoring the two structures undoes
    // everything.
    dm = savedDm;
    p = savedPriv;
    return;
  }
  RefillPaperList(hwnd, c);
  c->PageChangeFlags |= 0x1100;
  FillPageOrderCombo(hwnd, c);
  // The lists are rebuilt before ShowSettings, which selects entries in them.
  FillDuplexCombo(hwnd, c);
  c->PageChangeFlags |= 0x3000;
  ShowSettings(hwnd, c);
  ApplyEnablingRules(hwnd, c);
  RepaintPictures(hwnd);
  SendChanged(hwnd);
}

// Sorts commands by notification first: list selections, then the copies field with all its codes,
// then clicks. FALSE leaves a command unhandled.
BOOL OnCommand(HWND hwnd, UiContext* c, int id, int code) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  // Posted by OnMouse without a notification code, so it has to be caught before the codes are
  // tested.
  if (id == kIdLockMessage) {
    AdminMessage(hwnd);
    return TRUE;
  }
  if (code == CBN_SELCHANGE) {
    switch (id) {
      case kIdBpPaper: PaperChanged(hwnd, c); return TRUE;
      case kIdBpNup: NupChanged(hwnd, c); return TRUE;
      case kIdBpBorder:
        p.JobBlock.MultiLine = BYTE(SelectedData(hwnd, id, p.JobBlock.MultiLine));
        Repaint(hwnd, kIdBpLayout);
        SendChanged(hwnd);
        return TRUE;
      case kIdBpMedia:
        *MediaTypeFieldForPaper(dm.dmPaperSize, &p) = WORD(SelectedData(hwnd, id, 0));
        SendChanged(hwnd);
        return TRUE;
      case kIdBpDuplex: DuplexChanged(hwnd, c); return TRUE;
      case kIdBpColor: {
        const WORD before = p.ColorModeSetting;
        SetColorMonoSetting(int(SelectedData(hwnd, id, GetColorMonoSetting(&p))), &p);
        // The flag is raised only if the colour mode really changed, not when the same entry is
        // picked again.
        if (p.ColorModeSetting != before) c->PageChangeFlags |= 0x100;
        Repaint(hwnd, kIdBpLayout);
        SendChanged(hwnd);
        return TRUE;
      }
      case kIdBpFirstSource: FirstSourceChanged(hwnd, c); return TRUE;
      case kIdBpOtherSource: OtherSourceChanged(hwnd, c); return TRUE;
      case kIdBpPageOrder: {
        int d = int(SelectedData(hwnd, id, 0));
        // With two pages per sheet the second entry's 1 is stored as 2, the value
        // FillPageOrderCombo looks for.
        if (p.MultiPage == 2 && d != 0) d = 2;
        p.JobBlock.PageOrder = BYTE(d);
        Repaint(hwnd, kIdBpLayout);
        SendChanged(hwnd);
        return TRUE;
      }
      default: return FALSE;
    }
  }
  if (id == kIdBpCopies) {
    CopiesEdited(hwnd, c, code);
    return TRUE;
  }
  if (code != BN_CLICKED) return FALSE;
  switch (id) {
    case kIdBpPortrait:
    case kIdBpLandscape:
      dm.dmOrientation = id == kIdBpPortrait ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
      // With two pages per sheet, portrait and landscape offer different orders.
      FillPageOrderCombo(hwnd, c);
      Repaint(hwnd, kIdBpLayout);
      SendChanged(hwnd);
      return TRUE;
    case kIdBpCollate: {
      const bool on = IsChecked(hwnd, kIdBpCollate);
      p.JobBlock.JobCollate = on ? 1 : 0;
      // The private and the public collate fields have to say the same.
      dm.dmCollate = on ? 1 : 0;
      c->PageChangeFlags |= 0x800;
      Repaint(hwnd, kIdBpCopiesPicture);
      SendChanged(hwnd);
      return TRUE;
    }
    case kIdBpDefault: Defaults(hwnd, c); return TRUE;
    case kIdBpAbout:
      DialogBoxFromTemplateId(hwnd, 129, AboutDlgProc, c);
      return TRUE;
    default: return FALSE;
  }
}

// ---- The clickable pictures -----------------------------------------------------------------------
POINT PointOf(LPARAM lParam) { return POINT{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))}; }

bool PointIn(HWND hwnd, int id, POINT pt) {
  HWND item = GetDlgItem(hwnd, id);
  // A hidden picture or icon is never hit, so a lock icon reacts only while its lock shows it.
  if (item == nullptr || !IsWindowVisible(item)) return false;
  const RECT r = ItemRect(hwnd, id);
  return PtInRect(&r, pt) != FALSE;
}

POINT InControl(HWND hwnd, int id, POINT pt) {
  const RECT r = ItemRect(hwnd, id);
  return POINT{pt.x - r.left, pt.y - r.top};
}

void Hand(HWND hwnd, const UiContext* c) {
  HCURSOR hand = c->hBitmapModule != nullptr ? LoadCursorW(c->hBitmapModule, MAKEINTRESOURCEW(499)) : nullptr;
  if (hand == nullptr) hand = LoadCursorW(nullptr, IDC_HAND);
  SetCursor(hand);
  // The capture keeps mouse moves coming after the pointer leaves the page, so that ReleaseHand
  // gets its chance; the flag avoids taking it on every move.
  if (!g_basic.capture) SetCapture(hwnd);
  g_basic.capture = true;
}

void ReleaseHand(HWND hwnd) {
  if (!g_basic.capture) return;
  g_basic.capture = false;
  // Another window may have taken the capture meanwhile, and its capture is left alone.
  if (GetCapture() == hwnd) ReleaseCapture();
}

// The layout preview's paper, live with scaling off, no booklet and no lock.
bool LayoutPaperHit(HWND hwnd, const UiContext* c, LPARAM lParam) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  if (ScalingOn(p) || p.Booklet == 1 || IsLayoutLockInForce(c)) return false;
  const POINT pt = InControl(hwnd, kIdBpLayout, PointOf(lParam));
  const bool landscape = GetEffectiveOrientation(&c->DevMode.dm, &p) == 2;
  // The paper's place inside the picture, 72 by 53 when landscape and 53 by 72 when portrait.
  // PtInRect leaves out the right and bottom edges.
  const RECT paper = landscape ? RECT{3, 13, 75, 66} : RECT{13, 3, 66, 75};
  return PtInRect(&paper, pt) != FALSE;
}

void LayoutClick(HWND hwnd, const UiContext* c) {
  const LONG now = c->DevMode.priv.MultiPage;
  // Clicks go round 1, 2, 4 and back to 1; any other value, such as 9 or a poster, also returns to
  // 1.
  const LONG next = now == 1 ? 2 : now == 2 ? 4 : 1;
  HWND combo = GetDlgItem(hwnd, kIdBpNup);
  // These are the list positions that FillNupCombo gives to 1, 2 and 4 pages.
  const int fallback = next == 2 ? 1 : next == 4 ? 2 : 0;
  SelectComboByData(combo, next, FALSE, fallback);
  // Lets NupChanged treat the click like a choice in the list, conflict question included.
  PostCommand(hwnd, kIdBpNup, CBN_SELCHANGE);
}

int PrinterAreaHit(HWND hwnd, const UiContext* c, LPARAM lParam) {
  const POINT pt = InControl(hwnd, kIdBpPrinter, PointOf(lParam));
  const DWORD acc = c->DevMode.priv.Accessories;
  // Areas 2, 3 and 4 exist only with accessory bits 1, 2 and 4; index 0 is a filler so that the
  // areas can be numbered from 1.
  const bool present[6] = {false, true, (acc & 1) != 0, (acc & 2) != 0, (acc & 4) != 0, true};
  int hit = 0;
  for (int area = 1; area <= 5; ++area) {
    if (!present[area]) continue;
    POINT corners[4];
    GetPrinterArea(c, area, corners);
    // The loop does not stop at the first hit, so where areas overlap the highest number wins.
    if (HitTestLayoutPreview(corners, pt)) hit = area;
  }
  return hit;
}

void PrinterDuplexClick(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  if ((p.MDuplex & 0x200) && DuplexOn(p)) {
    p.MDuplex &= ~0x100;
    dm.dmDuplex = DMDUP_SIMPLEX;
    p.Booklet = 0;
    ApplyEnablingRules(hwnd, c);
    RefillPaperList(hwnd, c);
    SelectMedia(hwnd, c);
    RepaintPictures(hwnd);
  } else {
    p.MDuplex |= 0x300;
    // Types 1 and 4 give horizontal and 0 and 3 vertical, while 2 and 5 follow the orientation. An
    // unknown type leaves dmDuplex as it was.
    switch (p.MDuplex & 0xFF) {
      case 1:
      case 4: dm.dmDuplex = DMDUP_HORIZONTAL; break;
      case 2:
      case 5: dm.dmDuplex = dm.dmOrientation == DMORIENT_LANDSCAPE ? DMDUP_HORIZONTAL : DMDUP_VERTICAL; break;
      case 0:
      case 3: dm.dmDuplex = DMDUP_VERTICAL; break;
      default: break;
    }
  }
  c->PageChangeFlags |= 0x3000;
  // The list shows what the picture chose.
  FillDuplexCombo(hwnd, c);
  ApplyEnablingRules(hwnd, c);
  Repaint(hwnd, kIdBpPrinter);
  SendChanged(hwnd);
}

void PrinterClick(HWND hwnd, UiContext* c, int area) {
  const int source = c->DevMode.dm.dmDefaultSource;
  const bool secondTray = (c->DevMode.priv.Accessories & 2) != 0;
  int next = 0;
  switch (area) {
    // A click on the source already in use sets it back to 7, so each area works as a toggle.
    case 1: next = source == 1 ? 7 : 1; break;
    // With accessory bit 2 present this area stands for source 3 and area 3 for source 2; without
    // it, this area is source 2.
    case 2: next = secondTray ? (source == 3 ? 7 : 3) : (source == 2 ? 7 : 2); break;
    case 3: next = source == 2 ? 7 : 2; break;
    case 4: PrinterDuplexClick(hwnd, c); break;
    // Goes round three sources: 258, then 4, then 7, then 258 again.
    case 5: next = source == 258 ? 4 : source == 4 ? 7 : 258; break;
    default: return;
  }
  // Only a source the list offers is taken; any other leaves the page as it is.
  if (next != 0) {
    if (!ListHolds(hwnd, kIdBpFirstSource, next)) return;
    Select(hwnd, kIdBpFirstSource, next);
  }
  PostCommand(hwnd, kIdBpFirstSource, CBN_SELCHANGE);
}

int LockIconHit(HWND hwnd, POINT pt) {
  for (int id : {kIdBpLayoutLock, kIdBpCopiesLock, kIdBpColorLock})
    if (PointIn(hwnd, id, pt)) return id;
  return 0;
}

// The pointer over the page (posted messages do the pictures' work).
void OnMouse(HWND hwnd, UiContext* c, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!c->bPermission) return;
  const POINT pt = PointOf(lParam);
  const bool click = msg == WM_LBUTTONDOWN;
  if (LockIconHit(hwnd, pt) != 0) {
    // Posted, so the message box opens after the mouse message has been dealt with.
    if (click) PostMessageW(hwnd, WM_COMMAND, kIdLockMessage, 0);
    else Hand(hwnd, c);
    return;
  }
  if (click && PointIn(hwnd, kIdBpBookletHelp, pt)) {
    if (IsBookletActive(c)) {
      HWND help = ShowPageHelp(hwnd, c, kBookletHelp);
      if (help != nullptr) g_basic.help = help;
    }
    return;
  }
  if (PointIn(hwnd, kIdBpLayout, pt)) {
    // Only passes the message on; OnPictureMessage decides whether a live part of the picture was
    // hit.
    PostMessageW(hwnd, click ? kMsgLayoutClick : kMsgLayoutMove, wParam, lParam);
    return;
  }
  if (PointIn(hwnd, kIdBpPrinter, pt)) {
    PostMessageW(hwnd, click ? kMsgPrinterClick : kMsgPrinterMove, wParam, lParam);
    return;
  }
  // Reached when the pointer is over none of the live items, which ends the hand cursor and the
  // capture.
  ReleaseHand(hwnd);
}

BOOL OnPictureMessage(HWND hwnd, UiContext* c, UINT msg, LPARAM lParam) {
  if (!c->bPermission) return TRUE;
  if (msg == kMsgLayoutClick || msg == kMsgLayoutMove) {
    const bool hit = LayoutPaperHit(hwnd, c, lParam);
    // The picture is larger than its live parts, so the hand has to go here as well as when the
    // pointer leaves the picture.
    if (!hit) ReleaseHand(hwnd);
    else if (msg == kMsgLayoutMove) Hand(hwnd, c);
    else LayoutClick(hwnd, c);
    return TRUE;
  }
  const int area = PrinterAreaHit(hwnd, c, lParam);
  if (area == 0) ReleaseHand(hwnd);
  else if (msg == kMsgPrinterMove) Hand(hwnd, c);
  else PrinterClick(hwnd, c, area);
  return TRUE;
}

// ---- Initialisation and the other messages --------------------------------------------------------
void InitPage(HWND hwnd, UiContext* c) {
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  // 1.
  SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
  // Comes before the lists are filled, because their texts are loaded from this library.
  SetCurrentResourceLibrary(c->hResStrings);
  // A new dialog starts with its rows in the template's places and without the capture.
  g_basic.rowsMoved = false;
  g_basic.capture = false;
  // 2.
  if (DuplexOn(p) && p.Booklet == 1 && !IsPaperAllowedForDuplex(dm.dmPaperSize, &p)) {
    // Done before the paper list is filled, so that list and media type start from a paper the
    // booklet can use.
    dm.dmPaperSize = DefaultPaper();
    p.paper_NT = dm.dmPaperSize;
  }
  // 3.
  LoadPreviewLayout(c);
  PlaceBasicPrinterPicture(hwnd, c);
  if (g_basic.faceBrush != nullptr) DeleteObject(g_basic.faceBrush);
  g_basic.faceBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  // 4.
  FillPaperSizeCombo(hwnd, c);
  FillNupCombo(hwnd, c);
  FillFixedCombo(hwnd, kIdBpBorder, {{10283, 1}, {10284, 2}, {10282, 0}});
  FillMediaTypeCombo(hwnd, c, *MediaTypeFieldForPaper(dm.dmPaperSize, &p));
  FillFixedCombo(hwnd, kIdBpColor, {{10586, 255}, {10580, 2}, {10581, 1}});
  FillPageOrderCombo(hwnd, c);
  FillDuplexCombo(hwnd, c);
  if (ProcessingMask(c) & kStepCollate) {
    // DM_COLLATE marks dmCollate as valid, so it wins; without the bit the private value is copied
    // to dmCollate. Either way the two agree afterwards.
    if (dm.dmFields & DM_COLLATE) p.JobBlock.JobCollate = BYTE(dm.dmCollate);
    else dm.dmCollate = p.JobBlock.JobCollate;
  } else if (p.StorageFlags == 0) {
    // With neither the collate step nor storage the box is hidden, so a stored collate must not
    // stay on unseen.
    p.JobBlock.JobCollate = 0;
    ShowWnd(GetDlgItem(hwnd, kIdBpCollate), SW_HIDE);
  }
  FillSources(hwnd, c);
  // 5.
  ShowSettings(hwnd, c);
  // Last, because it hides controls that ShowSettings has just shown and depends on the duplex
  // list's state.
  ApplyEnablingRules(hwnd, c);
}

// The settings INI's defaults, written while [Default Setting]
// "SaveSetting" allows it; then OK to the sheet.
void Apply(HWND hwnd, UiContext* c) {
  WCHAR ini[MAX_PATH] = {};
  if (GetSettingsIniPath(c->hPrinter, ini)) {
    WCHAR section[MAX_PATH] = {};
    GetPrinterSectionName(c, section, MAX_PATH);
    WriteIniDefaults(&c->DevMode.dm, &c->DevMode.priv, section, ini);
  }
  if (c->pfnComPropSheet != nullptr) {
    HANDLE handle = c->hPages[0];
    c->pfnComPropSheet(handle, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(handle), CPSUI_OK);
  }
  // A dialog procedure returns its answer to the sheet through DWLP_MSGRESULT; PSNRET_NOERROR
  // accepts the apply.
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, PSNRET_NOERROR);
}

INT_PTR OnNotify(HWND hwnd, UiContext* c, const NMHDR* n) {
  if (n == nullptr) return FALSE;
  switch (n->code) {
    case PSN_APPLY: Apply(hwnd, c); return TRUE;
    case PSN_HELP:
      if (HWND help = ShowPageHelp(hwnd, c, 0x1000)) g_basic.help = help;
      return TRUE;
    case PSN_SETACTIVE:
      SetCurrentResourceLibrary(c->hResStrings);
      // Picks up what the Advanced page changed while this page was not in front.
      RefreshPage(hwnd, c, true);
      return FALSE;
    default: return FALSE;
  }
}

INT_PTR OnCtlColorStatic(HWND hwnd, HDC dc, HWND control) {
  if (control == nullptr || control != GetDlgItem(hwnd, kIdBpPaperLabel)) return FALSE;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  SetBkColor(dc, face);
  // A COLORREF holds blue in its high byte, so the paper's name is blue, or white when the dialog
  // face is that same blue.
  SetTextColor(dc, face == 0xFF0000 ? 0xFFFFFF : 0xFF0000);
  // Windows paints the label's background with this brush, so it has to match the colour given to
  // SetBkColor.
  return reinterpret_cast<INT_PTR>(g_basic.faceBrush);
}

}  // namespace

bool IsBookletActive(const UiContext* c) {
  const PRIVDEVMODE& p = c->DevMode.priv;
  // Under the layout lock this is false even with Booklet set; the N-up controls are then closed
  // by the lock itself.
  return p.Booklet == 1 && DuplexOn(p) && (ProcessingMask(c) & kStepBooklet) && !IsLayoutLockInForce(c);
}

INT_PTR CALLBACK BasicPageDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* c = record != nullptr ? reinterpret_cast<UiContext*>(record->lParam) : nullptr;
    // The context comes in the lParam of the sheet's page record and is stored even when null,
    // which makes later messages return FALSE.
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
    if (c != nullptr) InitPage(hDlg, c);
    return TRUE;
  }
  UiContext* c = PageContext(hDlg);
  if (c == nullptr) return FALSE;
  switch (uMsg) {
    case WM_COMMAND: return OnCommand(hDlg, c, LOWORD(wParam), HIWORD(wParam));
    case WM_NOTIFY: return OnNotify(hDlg, c, reinterpret_cast<const NMHDR*>(lParam));
    case WM_VSCROLL: return CopiesSpun(hDlg, wParam, reinterpret_cast<HWND>(lParam), c);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
      OnMouse(hDlg, c, uMsg, wParam, lParam);
      return TRUE;
    case kMsgLayoutClick:
    case kMsgLayoutMove:
    case kMsgPrinterClick:
    case kMsgPrinterMove: return OnPictureMessage(hDlg, c, uMsg, lParam);
    case WM_DRAWITEM:
      return DrawPreviewItem(hDlg, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), c, &c->DevMode.dm,
                             &c->DevMode.priv);
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      RECT box{};
      GetClipBox(dc, &box);
      FillRect(dc, &box, GetSysColorBrush(COLOR_BTNFACE));
      // The value for Windows goes into DWLP_MSGRESULT and says that the background is done, so it
      // is not erased again.
      SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: return OnCtlColorStatic(hDlg, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_ACTIVE || LOWORD(wParam) == WA_CLICKACTIVE) InvalidateRect(hDlg, nullptr, TRUE);
      return FALSE;
    case WM_HELP: {
      const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      if (info == nullptr) return FALSE;
      if (HWND help = ShowContextHelpMenu(hDlg, static_cast<HWND>(info->hItemHandle), c, g_ControlHelpTable,
                                          c->pHelpFile, info->iCtrlId))
        g_basic.help = help;
      return TRUE;
    }
    case WM_CONTEXTMENU:
      if (HWND help = ShowContextHelpMenu(hDlg, reinterpret_cast<HWND>(wParam), c, g_ControlHelpTable, c->pHelpFile, 0))
        g_basic.help = help;
      return TRUE;
    case WM_DESTROY:
      // Help is closed only if this page opened it, and the handle is cleared because g_basic
      // outlives the dialog.
      if (g_basic.help != nullptr) {
        g_basic.help = nullptr;
        CallHtmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
      }
      ReleaseHand(hDlg);
      if (g_basic.faceBrush != nullptr) DeleteObject(g_basic.faceBrush);
      // Set to null so that the next InitPage does not delete the same brush again.
      g_basic.faceBrush = nullptr;
      return FALSE;
    default: return FALSE;
  }
}

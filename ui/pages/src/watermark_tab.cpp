// The watermark tab of the Advanced page: what it shows of the DEVMODE, which
// of its controls a user may change, the per-page assignments of the
// watermark INI, the preview's shape and the tab's commands.
#include <algorithm>
#include <string>
#include <vector>

#include "compstui/compstui.h"
#include "core/settings_ini.h"
#include "core/watermarklist.h"
#include "pages/toolkit.h"
#include "pages/watermark.h"
#include "watermark_internal.h"
#include "win32/profile.h"
#include "win32/strings.h"


using namespace qvwm;

namespace {

// Watermark page flags.
constexpr DWORD kFirstPageOnly = 0x01;
constexpr DWORD kFlagBit1 = 0x02;
// Together with kFirstPageOnly and kCustomPages this makes one choice: the pages combo clears all
// three before it sets at most one. None of them set is the combo's item 0. kFlagBit1 shares the
// field but has its own check box.
constexpr DWORD kFromSecondPage = 0x04;
constexpr DWORD kCustomPages = 0x10;
// Upper limit of page assignments read from one INI section; lines that are skipped don't count
// towards it.
constexpr int kMaxPageKeys = 132;

// PSM_CHANGED tells the property sheet that this page holds unsaved changes, which enables its
// Apply button. Without a parent window nothing is sent.
void Changed(HWND hTab) {
  if (HWND parent = GetParent(hTab)) SendMessageW(parent, PSM_CHANGED, reinterpret_cast<WPARAM>(hTab), 0);
}

void Enable(HWND hTab, int id, bool on) { EnableWindow(GetDlgItem(hTab, id), on ? TRUE : FALSE); }

// The same resource text is put in the combo and compared with what the combo holds, so
// recognising the entry works in whatever language the string is loaded. The buffer starts zeroed
// and gives an empty string if nothing is loaded.
std::u16string OtherPages() {
  WCHAR text[64] = {};
  LoadResString(10330, text, 64);
  return text;
}

// A positive decimal number of digits only, else 0.
int PositiveNumber(const std::u16string& text) {
  // Nine digits give at most 999999999, which fits an int, so the loop can't overflow. "12" runs
  // through 1 to 12 and "007" gives 7, while "0" gives the same 0 as text that is no number.
  if (text.empty() || text.size() > 9) return 0;
  int n = 0;
  for (char16_t ch : text) {
    if (ch < u'0' || ch > u'9') return 0;
    n = n * 10 + (ch - u'0');
  }
  return n;
}

void RepaintPreview(HWND hTab) { InvalidateWatermarkPreview(hTab, nullptr); }

// Selects the line whose item data is the given page, with -1 for the other pages. If no line has
// it, the selection stays as it is.
void SelectPageItem(HWND hTab, LPARAM page) {
  const HWND list = GetDlgItem(hTab, kIdWmPageList);
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == page) {
      SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return;
    }
}

// The New and Edit buttons: dialog 124 over the working watermark.
void EditWatermark(HWND hTab, UiContext* c, bool create) {
  JOBBLOCK& j = c->DevMode.priv.JobBlock;
  // Kept because creating overwrites the selection with -1; a cancelled dialog needs the old index
  // to return to.
  const SHORT noted = c->WatermarkSelection;
  if (create) {
    // The dialog edits the job block in place, so a new watermark starts from defaults with the
    // old buffers released. Selection -1 marks that no list entry belongs to it yet.
    SetDefaultWatermark(&j);
    FreeWatermarkBuffers(c);
    c->WatermarkSelection = -1;
    c->bWatermarkBitmapStyle = 0;
  } else {
    c->WatermarkSelection = static_cast<SHORT>(SendDlgItemMessageW(hTab, kIdWmList, LB_GETCURSEL, 0, 0));
  }
  const INT_PTR result = DialogBoxFromTemplateId(hTab, kWatermarkSettingDialog, WatermarkSettingDlgProc, c);
  if (result == -1) {
    // Result -1 means nothing was taken over. The working watermark may already have been changed,
    // so the selection is restored first and the watermark is then loaded again for it. The sheet
    // is not told of a change.
    if (c->WatermarkSelection == -1) c->WatermarkSelection = noted;
    FreeWatermarkBuffers(c);
    LoadWatermark(hTab, c, FALSE);
    SendDlgItemMessageW(hTab, kIdWmList, LB_SETCURSEL, static_cast<WPARAM>(c->WatermarkSelection), 0);
  } else {
    // Any other result is the list index of the watermark to select. The controls are enabled anew
    // because the list may no longer be empty and the watermark's kind may differ.
    SendDlgItemMessageW(hTab, kIdWmList, LB_SETCURSEL, static_cast<WPARAM>(result), 0);
    EnableWatermarkControls(hTab, c);
    RepaintPreview(hTab);
    Changed(hTab);
  }
  SetFocus(hTab);
}

// Add: the page of 2080 gets the title chosen in 2081.
void AddPage(HWND hTab, UiContext* c) {
  const HWND titles = GetDlgItem(hTab, kIdWmTitleCombo);
  int index = static_cast<int>(SendMessageW(titles, CB_GETCURSEL, 0, 0));
  const std::u16string page = WindowText(GetDlgItem(hTab, kIdWmPageCombo));
  if (index < 0 || page.empty()) return;
  // The last title is stored as -1, not by its position: with four titles, index 3 becomes -1.
  // FillCustomPageList turns a negative index back into the last entry, so the assignment still
  // fits when the number of titles changes.
  if (index == static_cast<int>(SendMessageW(titles, CB_GETCOUNT, 0, 0)) - 1) index = -1;
  std::u16string key;
  LPARAM data;
  if (page == OtherPages()) {
    key = u"Other";
    data = -1;
  } else {
    const int n = PositiveNumber(page);
    if (n <= 0) return;
    key = QvFormatStringW(u"%d", n);
    data = n;
  }
  WCHAR ini[MAX_PATH], section[MAX_PATH];
  GetWatermarkPaths(c, ini, section);
  // Writing an existing key replaces its value, so adding a page that is already listed changes
  // its title and makes no second line. The list is then rebuilt from the INI, and the page is
  // found by its item data because sorting decides its position.
  WritePrivateProfileStringW(section, key.c_str(), QvFormatStringW(u"%d", index).c_str(), ini);
  FillCustomPageList(hTab, c);
  SelectPageItem(hTab, data);
}

// Typing in 2080: only a positive number up to 99, or "Other pages".
void PageTyped(HWND hTab) {
  const HWND combo = GetDlgItem(hTab, kIdWmPageCombo);
  const std::u16string text = WindowText(combo);
  // This text must be let through before the number test, which would clear it.
  if (text == OtherPages()) return;
  const int n = PositiveNumber(text);
  if (n <= 0) {
    if (!text.empty()) SetWindowTextW(combo, u"");
    return;
  }
  if (n > 99) SetWindowTextW(combo, u"99");
  Changed(hTab);
}

}  // namespace

void FillWatermarkPagesCombo(HWND hTab) {
  const HWND combo = GetDlgItem(hTab, kIdWmPagesCombo);
  // A filled combo is left alone, so repeated calls add no duplicates.
  if (combo == nullptr || SendMessageW(combo, CB_GETCOUNT, 0, 0) > 0) return;
  for (UINT i = 0; i < 4; ++i) {
    WCHAR text[128] = {};
    LoadResString(10470 + i, text, 128);
    PlainLabelText(text);
    const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // The item data 0 to 3, not the position, carries the meaning. ShowWatermarkTab selects by it
    // and the selection command reads it back, so the three places must agree.
    SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i));
  }
  const HWND pages = GetDlgItem(hTab, kIdWmPageCombo);
  if (pages != nullptr && SendMessageW(pages, CB_GETCOUNT, 0, 0) == 0) {
    const std::u16string other = OtherPages();
    SendMessageW(pages, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(other.c_str()));
  }
}

// Copies the DEVMODE into the controls only; which of them are enabled is settled separately by
// EnableWatermarkControls.
void ShowWatermarkTab(HWND hTab, UiContext* pContext) {
  const PRIVDEVMODE& p = pContext->DevMode.priv;
  const JOBBLOCK& j = p.JobBlock;
  CheckDlgButton(hTab, kIdWmUse, (p.WMark & 1) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(hTab, kIdWmTransparent, j.WatermarkRop != kWatermarkRopOpaque ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(hTab, kIdWmOutline, j.WatermarkOutline == 1 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(hTab, kIdWmFlagBit1, (j.WatermarkPages & kFlagBit1) ? BST_CHECKED : BST_UNCHECKED);
  const DWORD flags = j.WatermarkPages;
  // If several page bits are set, the first test wins: 0x05 shows item 1, 0x10 shows item 3, and
  // 0x02 alone shows item 0.
  const LPARAM data = (flags & kFirstPageOnly) ? 1 : (flags & kFromSecondPage) ? 2 : (flags & kCustomPages) ? 3 : 0;
  SelectComboByData(GetDlgItem(hTab, kIdWmPagesCombo), data, FALSE, 0);
}

BOOL WatermarkTabUsable(const UiContext* pContext) {
  // The driver performs every page-processing step itself (all seven bits
  // of the mask); a lock counts only while a password is set.
  const DWORD processing = kStepAll;
  // Both bits are needed: kLockWatermark without kLockValid locks nothing.
  const bool locked = (pContext->AdminLockFlags & kLockValid) && (pContext->AdminLockFlags & kLockWatermark);
  return (processing & kStepWatermark) && !locked;
}

// Works out every state afresh from the context and the number of watermarks in the list box. The
// list must therefore be filled and the context updated before the call, and the call repeated
// whenever one of them changes.
void EnableWatermarkControls(HWND hTab, UiContext* pContext) {
  const UiContext* c = pContext;
  const bool usable = WatermarkTabUsable(c) != FALSE;
  const bool on = (c->DevMode.priv.WMark & 1) != 0;
  // Either a write-protected INI or a missing permission blocks the controls that alter stored
  // watermarks or page assignments. Choosing a watermark and the settings held in the DEVMODE stay
  // available.
  const bool readOnly = !c->bWatermarkIniWritable || !c->bPermission;
  const bool empty = SendDlgItemMessageW(hTab, kIdWmList, LB_GETCOUNT, 0, 0) <= 0;
  const bool custom = (c->DevMode.priv.JobBlock.WatermarkPages & kCustomPages) != 0;
  const bool text = !c->bWatermarkBitmapStyle;
  for (int id : {kIdWmFrame, kIdWmPaperFrame, kIdWmPreview, kIdWmSeparator}) Enable(hTab, id, false);
  const bool live = usable && on;
  Enable(hTab, kIdWmUse, usable);
  // New doesn't depend on the list being filled, since it is the way to get a first watermark;
  // Edit and Delete need an existing one.
  Enable(hTab, kIdWmNew, live && !readOnly);
  for (int id : {kIdWmEdit, kIdWmDelete}) Enable(hTab, id, live && !readOnly && !empty);
  for (int id : {kIdWmSelectLabel, kIdWmList, kIdWmPrintLabel, kIdWmPagesCombo}) Enable(hTab, id, live && !empty);
  Enable(hTab, kIdWmTransparent, live);
  Enable(hTab, kIdWmOutline, live && text);
  for (int id : {kIdWmCustomLabel, kIdWmPageHeader, kIdWmTitleHeader, kIdWmPageList})
    Enable(hTab, id, live && custom && !empty);
  for (int id : {kIdWmPageDelete, kIdWmPageAdd, kIdWmPageLabel, kIdWmTitleLabel, kIdWmPageCombo, kIdWmTitleCombo})
    Enable(hTab, id, live && custom && !empty && !readOnly);
  // Needs no switched-on watermark, so the defaults can be restored while the rest of the tab is
  // grey.
  Enable(hTab, kIdWmDefault, usable);
}

// Rebuilds the page list from the INI section. The title combo must be filled first, because the
// stored values are indexes into it.
void FillCustomPageList(HWND hTab, UiContext* pContext) {
  const HWND list = GetDlgItem(hTab, kIdWmPageList);
  const HWND titles = GetDlgItem(hTab, kIdWmTitleCombo);
  const HeldRedraw held(list);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  WCHAR ini[MAX_PATH], section[MAX_PATH];
  GetWatermarkPaths(pContext, ini, section);

  struct Entry {
    int page;  // -1: "Other"
    int index;
  };
  std::vector<Entry> entries;
  for (const auto& [key, value] : ReadIniSectionLines(section, ini)) {
    if (static_cast<int>(entries.size()) >= kMaxPageKeys) break;
    int page;
    // "Current" lives in the same section but holds the selected watermark's index, not a page.
    if (QvEqualNoCase(key, u"Current")) continue;
    if (QvEqualNoCase(key, u"Other"))
      page = -1;
    else if ((page = PositiveNumber(key)) <= 0)
      continue;
    entries.push_back({page, value.empty() ? -1 : static_cast<int>(QvProfileValueInt(value.c_str(), -1))});
  }
  // Pages are ordered as numbers with "Other" last: 10, Other, 2 becomes 2, 10, Other. Two "Other"
  // entries compare as equal, which keeps the ordering valid for the sort.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.page == -1 || b.page == -1) return b.page == -1 && a.page != -1;
    return a.page < b.page;
  });
  const int count = static_cast<int>(SendMessageW(titles, CB_GETCOUNT, 0, 0));
  const std::u16string other = OtherPages();
  for (const Entry& e : entries) {
    // An index outside the combo falls back to the last title: with four titles both -1 and 7 give
    // 3. With no titles the result is -1 and the title stays empty.
    const int index = (e.index < 0 || e.index >= count) ? count - 1 : e.index;
    const std::u16string title = index >= 0 ? ComboText(titles, index) : std::u16string();
    const std::u16string page = e.page == -1 ? other : QvFormatStringW(u"%d", e.page);
    // The page list command splits the line at this tab to get the title back.
    const std::u16string line = QvFormatStringW(u"%s\t%s", page.c_str(), title.c_str());
    const LRESULT at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    // Selecting and deleting identify the page by this number, not by the displayed text.
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(e.page));
  }
}

// Fits the preview into its frame in the paper's proportions and centres it. The frame of any
// preview other than kIdWmPreview is expected to have the ID just below it.
void LayoutPreviewControls(HWND hWnd, UiContext* pContext, int preview) {
  const int frameId = preview == kIdWmPreview ? kIdWmPaperFrame : preview - 1;
  const HWND frame = GetDlgItem(hWnd, frameId), picture = GetDlgItem(hWnd, preview);
  if (frame == nullptr || picture == nullptr || pContext == nullptr) return;
  LONG width = 0, length = 0;
  PaperMicrons(pContext, &pContext->DevMode.dm, &width, &length);
  // Both sizes are divisors further down, so zero must not get past here.
  if (width <= 0 || length <= 0) return;
  const bool landscape = pContext->DevMode.dm.dmOrientation == DMORIENT_LANDSCAPE;
  const double across = landscape ? length : width, down = landscape ? width : length;
  RECT r;
  GetWindowRect(frame, &r);
  // GetWindowRect gives screen coordinates, but MoveWindow takes a child's position in its
  // parent's client area.
  MapWindowPoints(nullptr, hWnd, reinterpret_cast<POINT*>(&r), 2);
  const int fw = r.right - r.left, fh = r.bottom - r.top;
  // Higher than wide (a square counts as higher in portrait): 95 % of the
  // frame's height, else of its width.
  const bool higher = landscape ? down > across : down >= across;
  int w, h;
  if (higher) {
    // Portrait paper of 210000 by 297000 in a frame of 100 by 120 gives h = 114 and w = 80, placed
    // 10 from the left and 3 from the top. In landscape the other branch gives w = 95 and h = 67.
    h = fh * 95 / 100;
    w = static_cast<int>(h * across / down);
  } else {
    w = fw * 95 / 100;
    h = static_cast<int>(w * down / across);
  }
  MoveWindow(picture, r.left + (fw - w) / 2, r.top + (fh - h) / 2, w, h, TRUE);
  InvalidateRect(picture, nullptr, FALSE);
}

// FALSE means the command was not handled. Cases that break reach the end and report a change to
// the sheet; those returning TRUE either changed nothing in the DEVMODE or leave the report to
// their helper.
BOOL WatermarkTabCommand(HWND hTab, UiContext* pContext, WPARAM wParam, LPARAM lParam) {
  if (pContext == nullptr) return FALSE;
  UiContext* c = pContext;
  PRIVDEVMODE& p = c->DevMode.priv;
  JOBBLOCK& j = p.JobBlock;
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  WCHAR ini[MAX_PATH], section[MAX_PATH];
  switch (id) {
    case kIdWmUse: {
      if (code != BN_CLICKED) return FALSE;
      // The box is switched here by hand: the new state is the opposite of the one it shows,
      // unlike the other check boxes, whose state is read as already changed.
      const bool on = IsDlgButtonChecked(hTab, kIdWmUse) != BST_CHECKED;
      CheckDlgButton(hTab, kIdWmUse, on ? BST_CHECKED : BST_UNCHECKED);
      // Only bit 0 is the switch; the other bits are kept, so 5 becomes 4 when switched off.
      p.WMark = on ? (p.WMark | 1) : (p.WMark & ~DWORD{1});
      EnableWatermarkControls(hTab, c);
      RepaintPreview(hTab);
      break;
    }
    case kIdWmTransparent:
      if (code != BN_CLICKED) return FALSE;
      j.WatermarkRop =
          IsDlgButtonChecked(hTab, kIdWmTransparent) == BST_CHECKED ? kWatermarkRopTransparent : kWatermarkRopOpaque;
      break;
    case kIdWmOutline:
      if (code != BN_CLICKED) return FALSE;
      j.WatermarkOutline = IsDlgButtonChecked(hTab, kIdWmOutline) == BST_CHECKED ? 1 : 0;
      break;
    case kIdWmFlagBit1:
      if (code != BN_CLICKED) return FALSE;
      if (IsDlgButtonChecked(hTab, kIdWmFlagBit1) == BST_CHECKED)
        j.WatermarkPages |= kFlagBit1;
      else
        j.WatermarkPages &= ~kFlagBit1;
      break;
    case kIdWmList: {
      if (code != LBN_SELCHANGE) return FALSE;
      const int s = static_cast<int>(SendDlgItemMessageW(hTab, kIdWmList, LB_GETCURSEL, 0, 0));
      if (s < 0) return TRUE;
      c->WatermarkSelection = static_cast<SHORT>(s);
      GetWatermarkPaths(c, ini, section);
      // The choice goes into the INI at once, without waiting for Apply.
      WritePrivateProfileStringW(section, u"Current", QvFormatStringW(u"%d", s).c_str(), ini);
      LoadWatermark(hTab, c, FALSE);
      EnableWatermarkControls(hTab, c);
      RepaintPreview(hTab);
      break;
    }
    case kIdWmEdit:
    case kIdWmNew:
      if (code != BN_CLICKED) return FALSE;
      EditWatermark(hTab, c, id == kIdWmNew);
      return TRUE;
    case kIdWmDelete:
      if (code != BN_CLICKED) return FALSE;
      DeleteWatermark(hTab, c, &p);
      // The page lines show titles by index, so they are rebuilt after the deletion.
      FillCustomPageList(hTab, c);
      break;
    case kIdWmPageList: {
      if (code != LBN_SELCHANGE) return FALSE;
      const HWND list = GetDlgItem(hTab, kIdWmPageList);
      const int s = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
      if (s < 0) return TRUE;
      const LPARAM page = SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(s), 0);
      // Copies the chosen assignment into the two combos, ready to be changed and added again.
      SetDlgItemTextW(hTab, kIdWmPageCombo,
                      page == -1 ? OtherPages().c_str() : QvFormatStringW(u"%d", static_cast<int>(page)).c_str());
      const std::u16string text = ListBoxText(list, s);
      const size_t tab = text.find(u'\t');
      const std::u16string title = tab == std::u16string::npos ? std::u16string() : text.substr(tab + 1);
      const HWND titles = GetDlgItem(hTab, kIdWmTitleCombo);
      const int count = static_cast<int>(SendMessageW(titles, CB_GETCOUNT, 0, 0));
      // The title is matched by its text, so of two equal titles the first is selected. Without a
      // match the combo keeps its selection.
      for (int i = 0; i < count; ++i)
        if (ComboText(titles, i) == title) {
          SendMessageW(titles, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
          break;
        }
      return TRUE;
    }
    case kIdWmPageDelete: {
      if (code != BN_CLICKED) return FALSE;
      const HWND list = GetDlgItem(hTab, kIdWmPageList);
      const int s = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
      if (s < 0) return TRUE;
      const LPARAM page = SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(s), 0);
      GetWatermarkPaths(c, ini, section);
      const std::u16string key = page == -1 ? u"Other" : QvFormatStringW(u"%d", static_cast<int>(page));
      // A null value removes the key itself, so the page has no assignment left; an empty value
      // would still be listed.
      WritePrivateProfileStringW(section, key.c_str(), nullptr, ini);
      FillCustomPageList(hTab, c);
      return TRUE;
    }
    case kIdWmPageAdd:
      if (code != BN_CLICKED) return FALSE;
      AddPage(hTab, c);
      return TRUE;
    case kIdWmPageCombo:
      if (code != CBN_EDITUPDATE) return FALSE;
      PageTyped(hTab);
      return TRUE;
    case kIdWmPagesCombo: {
      if (code != CBN_SELCHANGE) return FALSE;
      const HWND combo = GetDlgItem(hTab, kIdWmPagesCombo);
      const int s = static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
      const LRESULT data = s < 0 ? 0 : SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(s), 0);
      // Clearing all three bits first keeps the choices exclusive and spares kFlagBit1: 0x06 with
      // item 3 chosen becomes 0x02, then 0x12.
      j.WatermarkPages &= ~(kFirstPageOnly | kFromSecondPage | kCustomPages);
      if (data == 1) j.WatermarkPages |= kFirstPageOnly;
      if (data == 2) j.WatermarkPages |= kFromSecondPage;
      if (data == 3) j.WatermarkPages |= kCustomPages;
      EnableWatermarkControls(hTab, c);
      break;
    }
    case kIdWmDefault: {
      if (code != BN_CLICKED) return FALSE;
      // Fixed defaults come first, so that they remain if no settings INI path is found; otherwise
      // ReadIniWatermark works on top of them. The controls are refreshed last, once the values
      // are final.
      p.WMark &= ~DWORD{1};
      j.WatermarkPages &= ~(kFirstPageOnly | kFlagBit1 | kFromSecondPage | kCustomPages);
      j.WatermarkRop = kWatermarkRopTransparent;
      j.WatermarkOutline = 0;
      WCHAR settings[MAX_PATH];
      GetWatermarkPaths(c, ini, section);
      if (GetSettingsIniPath(c->hPrinter, settings)) ReadIniWatermark(&p, section, settings);
      LoadWatermark(hTab, c, TRUE);
      FillCustomPageList(hTab, c);
      RepaintPreview(hTab);
      ShowWatermarkTab(hTab, c);
      EnableWatermarkControls(hTab, c);
      break;
    }
    default:
      return FALSE;
  }
  (void)lParam;
  Changed(hTab);
  return TRUE;
}

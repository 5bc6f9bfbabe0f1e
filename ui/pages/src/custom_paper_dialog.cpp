// The User Defined Size dialog (123): the custom paper's width and height in
// millimetres or inches, and the named sizes of the printer's store, saved
// and deleted in memory and written whole at OK.
#include <cstring>

#include "core/events.h"
#include "pages/custom_paper.h"
#include "pages/toolkit.h"
#include "user/htmlhelp.h"
#include "win32/memory.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

// Lets the user edit one custom paper size and maintain a list of named sizes. OpenUserDefinedSize
// keeps copies of the size fields, runs the dialog and puts them back on Cancel; in between, the
// handlers write straight into the context's DEVMODE. OnInit allocates the state and the list,
// which the other handlers reach through the context until ReleaseList frees it. Lengths are
// stored in tenths of a millimetre whatever unit is shown, and Dialog123Unit says how the edits
// are to be read. Save and Delete change the list in memory; OnOk alone writes it to the printer.
struct DialogState {
  UiContext* context;
  BOOL writable;  // printer data took the "SAVE" probe
  HWND help;
};

// Null before OnInit has stored the state and again after WM_DESTROY, so the dialog procedure must
// test it.
DialogState* State(HWND hDlg) { return reinterpret_cast<DialogState*>(GetWindowLongPtrW(hDlg, GWLP_USERDATA)); }
// Valid only from the GlobalLock in OnInit until ReleaseList.
CustomPaperList* List(UiContext* c) { return static_cast<CustomPaperList*>(c->pCustomPapers); }
PRIVDEVMODE* Priv(UiContext* c) { return &c->DevMode.priv; }

// Can run twice for one dialog: WM_CLOSE releases, and the default handling that follows sends
// IDCANCEL, which releases again. The null pointer makes the dialog procedure turn away commands
// other than Cancel.
void ReleaseList(UiContext* c) {
  FreeLockedGlobal(&c->hCustomPapers);
  c->pCustomPapers = nullptr;
}

// The user may have closed the help window already, hence IsWindow. Clearing the handle makes the
// second call, from WM_DESTROY after WM_CLOSE, do nothing.
void CloseHelp(DialogState* s) {
  if (s->help != nullptr && IsWindow(s->help)) SendMessageW(s->help, WM_CLOSE, 0, 0);
  s->help = nullptr;
}

bool Inches(const UiContext* c) { return c->Dialog123Unit != 0; }

// Takes tenths of a millimetre and converts for display only: 2159 shows as "215.9" in
// millimetres, or becomes 850 and shows as "8.5" in inches.
void ShowNumber(HWND hDlg, int id, int tenthMm, bool inches, WCHAR separator) {
  WCHAR text[16] = {};
  if (inches) {
    FormatTenthsSep(TenthMmToHundredthInch(tenthMm), text, TRUE, separator);
  } else {
    FormatTenthsSep(tenthMm, text, FALSE, separator);
  }
  SetDlgItemTextW(hDlg, id, text);
}

// The ranges and the DEVMODE's size in the dialog's unit.
void ShowSize(HWND hDlg, UiContext* c) {
  const bool inches = Inches(c);
  const WCHAR sep = c->DecimalSeparator != 0 ? c->DecimalSeparator : u'.';
  ShowNumber(hDlg, kIdCpWidthMin, kCustomWidthMin, inches, sep);
  ShowNumber(hDlg, kIdCpWidthMax, kCustomWidthMax, inches, sep);
  ShowNumber(hDlg, kIdCpHeightMin, kCustomLengthMin, inches, sep);
  ShowNumber(hDlg, kIdCpHeightMax, kCustomLengthMax, inches, sep);
  ShowNumber(hDlg, kIdCpWidth, Priv(c)->UserPaperWidth, inches, sep);
  ShowNumber(hDlg, kIdCpHeight, Priv(c)->UserPaperLength, inches, sep);
}

// Dialog123Unit must be set before ShowSize, which reads it to format the numbers. UserPaperUnit
// is left to the callers.
void ShowUnit(HWND hDlg, UiContext* c, int unit) {
  c->Dialog123Unit = unit != 0 ? 1 : 0;
  CheckRadioButton(hDlg, kIdCpMillimetres, kIdCpInches, unit != 0 ? kIdCpInches : kIdCpMillimetres);
  ShowSize(hDlg, c);
}

// One edit's value in the dialog's unit (-1 when invalid), with or without
// its message.
int CheckEdit(HWND hDlg, UiContext* c, bool width, bool withMessage) {
  const bool inches = Inches(c);
  const int lo = width ? kCustomWidthMin : kCustomLengthMin;
  const int hi = width ? kCustomWidthMax : kCustomLengthMax;
  const UINT message = width ? kStrWidthOutOfRange : kStrHeightOutOfRange;
  // The limits go through the same conversion as the displayed ranges, so the check agrees with
  // what the user sees. A message id of 0 keeps the check silent.
  return CheckCustomSizeValue(hDlg, c, width ? kIdCpWidth : kIdCpHeight, inches ? TenthMmToHundredthInch(lo) : lo,
                              inches ? TenthMmToHundredthInch(hi) : hi, withMessage ? message : 0, inches,
                              kStrUserDefinedSize, 0);
}

int ToTenthMm(const UiContext* c, int value) { return Inches(c) ? HundredthInchToTenthMm(value) : value; }

// Both values checked with their messages and stored; false when either is
// out of range.
bool StoreSize(HWND hDlg, UiContext* c) {
  // Both edits are checked before either field is written, so a bad height leaves the stored width
  // alone too.
  const int width = CheckEdit(hDlg, c, true, true);
  if (width < 0) return false;
  const int length = CheckEdit(hDlg, c, false, true);
  if (length < 0) return false;
  Priv(c)->UserPaperWidth = WORD(ToTenthMm(c, width));
  Priv(c)->UserPaperLength = WORD(ToTenthMm(c, length));
  return true;
}

// The name of 1043 into the DEVMODE, as the store keeps names.
void ReadName(HWND hDlg, UiContext* c) {
  WCHAR text[64] = {};
  GetDlgItemTextW(hDlg, kIdCpName, text, 64);
  WCHAR* name = Priv(c)->UserPaperName;
  std::memset(name, 0, sizeof(Priv(c)->UserPaperName));
  int n = 0;
  // The limit counts the characters kept, not those typed: "A,B;C" is stored as "ABC" and uses
  // three places.
  for (int i = 0; text[i] != 0 && n < kCustomPaperNameChars; ++i)
    if (text[i] != u',' && text[i] != u';') name[n++] = text[i];
}

bool NameShown(HWND hDlg) { return GetWindowTextLengthW(GetDlgItem(hDlg, kIdCpName)) > 0; }

void EnableStoreButtons(HWND hDlg, BOOL save, BOOL del) {
  EnableWindow(GetDlgItem(hDlg, kIdCpSave), save);
  EnableWindow(GetDlgItem(hDlg, kIdCpDelete), del);
}

// OnDelete may just have disabled the button that has the focus, and a disabled control takes no
// keys; moving both focus and default button to OK keeps Enter working.
void BackToOk(HWND hDlg) {
  SetFocus(GetDlgItem(hDlg, IDOK));
  SendMessageW(hDlg, DM_SETDEFID, IDOK, 0);
}

BOOL OnInit(HWND hDlg, UiContext* c) {
  // Stored before anything can fail, because WM_DESTROY deletes it on the failure paths as well.
  auto* s = new DialogState{c, FALSE, nullptr};
  SetWindowLongPtrW(hDlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
  c->hCustomPapers = GlobalAlloc(GHND, sizeof(CustomPaperList));
  c->pCustomPapers = c->hCustomPapers != nullptr ? GlobalLock(c->hCustomPapers) : nullptr;
  if (c->pCustomPapers == nullptr) {
    ReleaseList(c);
    EndDialog(hDlg, IDCANCEL);
    return TRUE;
  }
  CenterDialog(hDlg);
  // Negative only for a null list. A printer without stored sizes gives 0, and the dialog opens
  // with an empty list.
  if (LoadCustomPapers(hDlg, c, List(c)) < 0) {
    ReleaseList(c);
    EndDialog(hDlg, IDCANCEL);
    return TRUE;
  }
  FillCustomPaperCombo(hDlg, Priv(c), List(c));
  SendDlgItemMessageW(hDlg, kIdCpName, CB_LIMITTEXT, kCustomPaperNameChars, 0);
  // Read back after the combo is filled: the text is empty when the DEVMODE's name matches no
  // record, and SelectCustomPaper then just brings the size into range.
  WCHAR shown[64] = {};
  GetDlgItemTextW(hDlg, kIdCpName, shown, 64);
  SelectCustomPaper(Priv(c), List(c), shown);
  ShowUnit(hDlg, c, Priv(c)->UserPaperUnit);
  const DWORD one = 1;
  // The probe really writes a value, so its result tells whether Save and Delete can reach the
  // printer's data.
  s->writable = SetPrinterDataAsAdmin(c->hPrinter, u"SAVE", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  const BOOL enable = c->bPermission && shown[0] != 0 && List(c)->Count > 0 && s->writable;
  EnableStoreButtons(hDlg, enable, enable);
  return TRUE;
}

// A typed name is not a picked entry, so Delete goes off, while Save needs some text, permission
// and a writable store.
void OnNameEdited(HWND hDlg, DialogState* s) {
  EnableWindow(GetDlgItem(hDlg, kIdCpDelete), FALSE);
  EnableWindow(GetDlgItem(hDlg, kIdCpSave), NameShown(hDlg) && s->context->bPermission && s->writable);
}

void OnNameSelected(HWND hDlg, DialogState* s) {
  UiContext* c = s->context;
  const HWND combo = GetDlgItem(hDlg, kIdCpName);
  // At CBN_SELCHANGE the edit part still holds the old text, so the name comes from the list item.
  const LRESULT item = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (item < 0) return;
  WCHAR name[64] = {};
  // CB_GETLBTEXT takes no buffer size, so the length has to be checked first.
  if (SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(item), 0) >= 64) return;
  SendMessageW(combo, CB_GETLBTEXT, WPARAM(item), reinterpret_cast<LPARAM>(name));
  SelectCustomPaper(Priv(c), List(c), name);
  ShowUnit(hDlg, c, Priv(c)->UserPaperUnit);
  if (c->bPermission) EnableStoreButtons(hDlg, s->writable, s->writable);
}

void OnUnit(HWND hDlg, UiContext* c, int unit) {
  if ((unit != 0) == Inches(c)) return;
  // The radio buttons have already changed by now, but Dialog123Unit still holds the old unit,
  // which is the one the edits are written in.
  const int current = Inches(c) ? kIdCpInches : kIdCpMillimetres;
  const int width = CheckEdit(hDlg, c, true, false);
  const int length = CheckEdit(hDlg, c, false, false);
  if (width < 0 || length < 0) {
    SetFocus(GetDlgItem(hDlg, current));
    CheckRadioButton(hDlg, kIdCpMillimetres, kIdCpInches, current);
    // The first checks were silent; this one repeats the failing edit with its message, the width
    // first if both are bad.
    CheckEdit(hDlg, c, width < 0, true);
    return;
  }
  // Converted while Dialog123Unit is still the old unit. Going from inches, "8.5" reads as 850, is
  // stored as 2159 and shows as "215.9"; after ShowUnit the same 850 would be taken for 85.0 mm.
  Priv(c)->UserPaperWidth = WORD(ToTenthMm(c, width));
  Priv(c)->UserPaperLength = WORD(ToTenthMm(c, length));
  Priv(c)->UserPaperUnit = WORD(unit);
  ShowUnit(hDlg, c, unit);
}

void OnSave(HWND hDlg, UiContext* c) {
  if (!StoreSize(hDlg, c)) return;
  ReadName(hDlg, c);
  // AddCustomPaper takes name, unit and size from the DEVMODE, so StoreSize and ReadName must come
  // first.
  AddCustomPaper(Priv(c), List(c));
  FillCustomPaperCombo(hDlg, Priv(c), List(c));
  if (Priv(c)->UserPaperName[0] != 0) EnableWindow(GetDlgItem(hDlg, kIdCpDelete), TRUE);
  BackToOk(hDlg);
}

void OnDelete(HWND hDlg, UiContext* c) {
  const HWND combo = GetDlgItem(hDlg, kIdCpName);
  WCHAR name[64] = {};
  const LRESULT item = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (item >= 0 && SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(item), 0) < 64) {
    SendMessageW(combo, CB_GETLBTEXT, WPARAM(item), reinterpret_cast<LPARAM>(name));
  } else {
    GetWindowTextW(combo, name, 64);
  }
  DeleteCustomPaper(List(c), name);
  // Refilling selects by the DEVMODE's name. If that record was the deleted one, the edit goes
  // blank and both buttons are disabled below.
  FillCustomPaperCombo(hDlg, Priv(c), List(c));
  if (SendMessageW(combo, CB_GETCOUNT, 0, 0) <= 0 || !NameShown(hDlg)) EnableStoreButtons(hDlg, FALSE, FALSE);
  BackToOk(hDlg);
}

void OnOk(HWND hDlg, UiContext* c) {
  if (!StoreSize(hDlg, c)) return;
  ReadName(hDlg, c);
  const CustomPaperList* list = List(c);
  bool carried = false;
  for (DWORD i = 0; i < list->Count; ++i)
    if (lstrcmpW(list->Records[i].Name, Priv(c)->UserPaperName) == 0) carried = true;
  // A name without a record is dropped while the size stays: typing "Card" and pressing OK without
  // Save yields an unnamed custom size.
  if (!carried) std::memset(Priv(c)->UserPaperName, 0, sizeof(Priv(c)->UserPaperName));
  SaveCustomPapers(c, list);
  // The list lives in the memory freed here, so it has to be written before.
  ReleaseList(c);
  EndDialog(hDlg, IDOK);
}

}  // namespace

INT_PTR CALLBACK UserDefinedSizeDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* c = reinterpret_cast<UiContext*>(lParam);
    if (c == nullptr) {
      EndDialog(hDlg, IDCANCEL);
      return TRUE;
    }
    return OnInit(hDlg, c);
  }
  DialogState* s = State(hDlg);
  if (s == nullptr) return FALSE;
  UiContext* c = s->context;
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (c->pCustomPapers == nullptr && id != IDCANCEL) return FALSE;
      switch (id) {
        case kIdCpName:
          if (code == CBN_EDITUPDATE) OnNameEdited(hDlg, s);
          if (code == CBN_SELCHANGE) OnNameSelected(hDlg, s);
          return TRUE;
        case kIdCpMillimetres:
        case kIdCpInches:
          if (code == BN_CLICKED) OnUnit(hDlg, c, id == kIdCpInches ? 1 : 0);
          return TRUE;
        case kIdCpSave:
          if (code == BN_CLICKED) OnSave(hDlg, c);
          return TRUE;
        case kIdCpDelete:
          if (code == BN_CLICKED) OnDelete(hDlg, c);
          return TRUE;
        case IDOK:
          OnOk(hDlg, c);
          return TRUE;
        case IDCANCEL:
          ReleaseList(c);
          EndDialog(hDlg, IDCANCEL);
          return TRUE;
        case 9:
          s->help = CallHtmlHelp(hDlg, c->pHelpFile, HH_DISPLAY_TOPIC, kUserDefinedSizeHelp);
          return TRUE;
        default:
          return FALSE;
      }
    }
    case WM_CLOSE:
      ReleaseList(c);
      CloseHelp(s);
      // FALSE lets the default dialog handling go on to IDCANCEL, which ends the dialog.
      return FALSE;
    case WM_DESTROY:
      CloseHelp(s);
      // Cleared before the delete, so that messages still to come, such as WM_NCDESTROY, find no
      // state.
      SetWindowLongPtrW(hDlg, GWLP_USERDATA, 0);
      delete s;
      return TRUE;
    default:
      return FALSE;
  }
}

// The dialog edits pContext->DevMode.priv while the rollback writes pPriv, so both must be the
// same block for Cancel to undo the edits.
INT_PTR OpenUserDefinedSize(HWND hOwner, PRIVDEVMODE* pPriv, UiContext* pContext) {
  const WORD width = pPriv->UserPaperWidth, length = pPriv->UserPaperLength, unit = pPriv->UserPaperUnit;
  WCHAR name[32] = {};
  lstrcpynW(name, pPriv->UserPaperName, 32);
  const INT_PTR result = DialogBoxFromTemplateId(hOwner, kUserDefinedSizeDialog, UserDefinedSizeDlgProc, pContext);
  if (result == IDCANCEL) {
    pPriv->UserPaperWidth = width;
    pPriv->UserPaperLength = length;
    pPriv->UserPaperUnit = unit;
    std::memset(pPriv->UserPaperName, 0, sizeof(pPriv->UserPaperName));
    lstrcpynW(pPriv->UserPaperName, name, 32);
  } else {
    // The accepted size also becomes the custom size of the fit fields.
    pPriv->FitCustomWidth = pPriv->UserPaperWidth;
    pPriv->FitCustomLength = pPriv->UserPaperLength;
  }
  return result;
}

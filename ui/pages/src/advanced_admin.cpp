// The Administrator panel of the Advanced page's device options and its New
// Password dialog (130): the administrator's password and the four locks
// (copies, multiple page and scaling, colour/mono, watermark).
//
// The password never stays in the clear: the dialog stores the salted hash
// of SetAdminPassword in the sheet's record copy, Set compares with
// CheckAdminPassword, the password edit is never filled from the record and
// every typed text is wiped once it has been used. Apply seals the record
// and hands it to the three stores, whose rights the platform enforces.
#include <cstring>
#include <string>

#include "advanced_internal.h"
#include "core/adminstores.h"
#include "pages/sheet.h"
#include "pages/toolkit.h"
#include "win32/memory.h"
#include "win32/strings.h"

namespace {

enum : int {
  kIdAdminGroup = 2160,
  kIdAdminLabel = 2161,
  kIdAdminNew = 2163,
  kIdLockCopies = 2165,
  kIdLockLayout = 2166,
  kIdLockColor = 2167,
  kIdLockWatermark = 2168,
  // Dialog 130.
  kIdNewPassword = 5112,
  kIdConfirmPassword = 5113,
};

constexpr BYTE kAdminEntered = kAdminRecordChanged;  // bit 6: entered or set on this sheet
constexpr int kPasswordChars = 25;
constexpr int kMinPasswordChars = 5;

// Password messages: 0 none set, 1 wrong, 2 the confirmation differs, 3 too
// short.
void ShowPasswordMessage(HWND hwnd, int kind) {
  static constexpr UINT kTexts[] = {22214, 22215, 22216, 10900};
  if (kind < 0 || kind > 3) return;
  ShowMessage(hwnd, kTexts[kind], 22213, MB_OK);
}

// A typed password: the edit's whole text (the edits take 25 characters),
// read and wiped by its owner.
struct TypedText {
  WCHAR wide[kPasswordChars + 2] = {};
  std::string ansi;
  int length = 0;

  void Read(HWND hwnd, int id) {
    Wipe();
    length = GetDlgItemTextW(hwnd, id, wide, kPasswordChars + 2);
    // The whole text: a double-byte character is never cut.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    ansi.assign(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, wide, length, ansi.data(), bytes, nullptr, nullptr);
  }
  void Wipe() {
    SecureZeroMemory(wide, sizeof wide);
    if (!ansi.empty()) SecureZeroMemory(ansi.data(), ansi.size());
    ansi.clear();
    length = 0;
  }
  ~TypedText() { Wipe(); }
};

void ClearEdit(HWND hwnd, int id) {
  if (GetDlgItem(hwnd, id) != nullptr) SetDlgItemTextW(hwnd, id, u"");
}

void StoreLockByte(UiContext* c) { c->DevMode.priv.AdminLockFlags = c->AdminLockFlags; }

// ---- Dialog 130 ------------------------------------------------------------------------------
// Equal texts: the record copy is emptied and takes the new password's hash.
bool StoreNewPassword(HWND dlg, UiContext* c, const TypedText& typed) {
  BYTE record[kAdminRecordSize] = {};
  const bool stored = SetAdminPassword(record, typed.ansi.c_str()) != 0;
  if (stored) std::memcpy(c->AdminRecord, record, kAdminRecordSize);
  SecureZeroMemory(record, sizeof record);
  EndDialog(dlg, stored ? IDOK : IDCANCEL);
  return stored;
}

void OnNewPasswordOk(HWND dlg, UiContext* c) {
  TypedText first, second;
  first.Read(dlg, kIdNewPassword);
  second.Read(dlg, kIdConfirmPassword);
  if (first.length > 0 && first.length < kMinPasswordChars) {
    ShowPasswordMessage(dlg, 3);
    return;
  }
  // OK moves on through the fields until both are filled.
  HWND focus = GetFocus();
  HWND newEdit = GetDlgItem(dlg, kIdNewPassword), confirmEdit = GetDlgItem(dlg, kIdConfirmPassword);
  if (focus == confirmEdit) {
    if (second.length == 0) return;
    if (first.length == 0) return (void)SetFocus(newEdit);
  } else if (focus == newEdit) {
    if (first.length == 0) return;
    if (second.length == 0) return (void)SetFocus(confirmEdit);
  } else {
    if (first.length == 0) return (void)SetFocus(newEdit);
    if (second.length == 0) return (void)SetFocus(confirmEdit);
  }
  if (first.length == second.length && std::memcmp(first.wide, second.wide, sizeof(WCHAR) * first.length) == 0) {
    StoreNewPassword(dlg, c, first);
    return;
  }
  ShowPasswordMessage(dlg, 2);
  ClearEdit(dlg, kIdNewPassword);
  ClearEdit(dlg, kIdConfirmPassword);
  SetFocus(newEdit);
}

void WipeDialogEdits(HWND dlg) {
  ClearEdit(dlg, kIdNewPassword);
  ClearEdit(dlg, kIdConfirmPassword);
}

// ---- Panel commands ------------------------------------------------------------------------
void OnNewPassword(HWND hwnd, UiContext* c) {
  if (DialogBoxFromTemplateId(hwnd, 130, NewPasswordDlgProc, c) == IDOK) {
    c->AdminLockFlags |= kAdminLockValid | kAdminEntered;
    StoreLockByte(c);
    SendChanged(hwnd);
  }
  ClearEdit(hwnd, kIdAdminPassword);
  EnableAdminPanel(hwnd, c);
  SetFocus(GetDlgItem(hwnd, kIdAdminNew));
}

void OnSet(HWND hwnd, UiContext* c) {
  TypedText typed;
  typed.Read(hwnd, kIdAdminPassword);
  ClearEdit(hwnd, kIdAdminPassword);
  // An older record's plain password is hashed in the copy once it matches.
  if (typed.length > 0 && CheckAdminPassword(c->AdminRecord, typed.ansi.c_str())) {
    c->AdminLockFlags |= kAdminLockValid | kAdminEntered;
    EnableAdminPanel(hwnd, c);
    SendChanged(hwnd);
  } else {
    c->AdminLockFlags &= static_cast<BYTE>(~kAdminEntered);
    EnableAdminPanel(hwnd, c);
    ShowPasswordMessage(hwnd, (c->AdminLockFlags & kAdminLockValid) ? 1 : 0);
  }
  StoreLockByte(c);
}

void SetLockBit(UiContext* c, BYTE bit, bool on) {
  if (on)
    c->AdminLockFlags |= bit;
  else
    c->AdminLockFlags &= static_cast<BYTE>(~bit);
}

void OnLock(HWND hwnd, int id, UiContext* c) {
  const bool on = IsChecked(hwnd, id);
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  switch (id) {
    case kIdLockCopies:
      SetLockBit(c, kAdminLockCopies, on);
      if (on) {
        p.LockSavedCopies = static_cast<WORD>(dm.dmCopies);
        dm.dmCopies = 1;
      } else {
        // A count never saved (the lock came with the record) gives one copy.
        dm.dmCopies = p.LockSavedCopies > 0 ? static_cast<short>(p.LockSavedCopies) : 1;
      }
      break;
    case kIdLockLayout:
      SetLockBit(c, kAdminLockLayout, on);
      c->PageChangeFlags |= 0x400;
      break;
    case kIdLockColor:
      SetLockBit(c, kAdminLockColor, on);
      if (on) {
        p.LockSavedColorMode = p.ColorModeSetting;
        p.LockSavedColorSelection = p.ColorSelection;
        p.ColorModeSetting = DMCOLOR_MONOCHROME;
        p.ColorSelection &= 0xFF;
      } else {
        p.ColorModeSetting = p.LockSavedColorMode;
        p.ColorSelection = p.LockSavedColorSelection;
      }
      c->PageChangeFlags |= 0x200;
      break;
    case kIdLockWatermark: SetLockBit(c, kAdminLockWatermark, on); break;
    default: return;
  }
  StoreLockByte(c);
  if (id == kIdLockColor) UpdateColorModeLabel(hwnd, c);
  SendChanged(hwnd);
}

}  // namespace

// ---- The panel --------------------------------------------------------------------------------
void EnableAdminPanel(HWND hwnd, UiContext* c) {
  const BYTE flags = c->AdminLockFlags;
  const bool set = (flags & kAdminLockValid) != 0, entered = (flags & kAdminEntered) != 0;
  const bool writable = c->bPermission && (c->bPrinterDataWritable || c->SaveSetting) && !c->bRemotePrinter;
  for (int id = kIdLockCopies; id <= kIdLockWatermark; ++id) EnableItem(hwnd, id, writable && set && entered);
  bool passwordEdit = false, newButton = false;
  if (writable) {
    newButton = set == entered;  // both, or neither: no password yet
    passwordEdit = set || entered;
  }
  EnableItem(hwnd, kIdAdminLabel, passwordEdit);
  EnableItem(hwnd, kIdAdminPassword, passwordEdit);
  EnableItem(hwnd, kIdAdminSet, passwordEdit);
  EnableItem(hwnd, kIdAdminNew, newButton);
}

void ShowAdminSettings(HWND hwnd, const UiContext* c) {
  for (int i = 0; i < 4; ++i) CheckItem(hwnd, kIdLockCopies + i, (c->AdminLockFlags >> i) & 1);
}

BOOL AdminPanelCommand(HWND hwnd, int id, int code, UiContext* c) {
  if (id < kIdAdminNew || id > kIdLockWatermark) return FALSE;
  if (code != BN_CLICKED) return TRUE;
  if (id == kIdAdminNew)
    OnNewPassword(hwnd, c);
  else if (id == kIdAdminSet)
    OnSet(hwnd, c);
  else
    OnLock(hwnd, id, c);
  return TRUE;
}

void WriteAdminRecord(HWND hwnd, UiContext* c) {
  if (!(c->AdminLockFlags & kAdminEntered)) return;
  BYTE plain[kAdminRecordSize];
  std::memcpy(plain, c->AdminRecord, kAdminRecordSize);
  BYTE* record = c->AdminRecord;
  record[4] = c->AdminLockFlags;
  // A plain password of an older record is hashed before it is sealed.
  HashPlainAdminPassword(record);
  SealAdminRecord(record);
  // Each store is written whether or not the one before it took the record.
  BYTE mode = kAdminStoreRegistry | kAdminStorePrinterData | kAdminStoreFile | kAdminReplaceFlags;
  StoreAdminRecordInRegistry(c->hPrinter, record, &mode);
  WCHAR path[MAX_PATH] = {};
  if (GetAdminFilePath(c->hPrinter, path)) WriteAdminRecordFile(path, record);
  StoreAdminRecordInPrinterData(c->hPrinter, record);
  std::memcpy(c->AdminRecord, plain, kAdminRecordSize);
  SecureZeroMemory(plain, sizeof plain);
  c->AdminLockFlags &= static_cast<BYTE>(~kAdminEntered);
  ClearEdit(hwnd, kIdAdminPassword);
  EnableAdminPanel(hwnd, c);
}

INT_PTR CALLBACK NewPasswordDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      SendDlgItemMessageW(dlg, kIdNewPassword, EM_LIMITTEXT, kPasswordChars, 0);
      SendDlgItemMessageW(dlg, kIdConfirmPassword, EM_LIMITTEXT, kPasswordChars, 0);
      SetWindowLongPtrW(dlg, DWLP_USER, lParam);
      WipeDialogEdits(dlg);
      CenterDialog(dlg);
      SetFocus(GetDlgItem(dlg, kIdNewPassword));
      return FALSE;
    case WM_COMMAND: {
      auto* c = reinterpret_cast<UiContext*>(GetWindowLongPtrW(dlg, DWLP_USER));
      if (LOWORD(wParam) == IDCANCEL) {
        WipeDialogEdits(dlg);
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      if (LOWORD(wParam) == IDOK && c != nullptr) {
        OnNewPasswordOk(dlg, c);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

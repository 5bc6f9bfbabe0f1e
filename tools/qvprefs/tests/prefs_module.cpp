// A configuration module with small property sheets for qvprefs's tests.
// The document sheet: page "Basic" (copies, duplex, collate, a Details
// dialog that asks a question before it closes, a disabled and a hidden
// control, two check boxes of one label, a list of forms that takes a double
// click) and page "Support"; OK writes the
// working DEVMODE (copies, duplex, collate, and the Details name as the form
// name) into the output. The device sheet: page "Device" with "Tray 2",
// written to printer data "Tray2" on OK unless the sheet is read-only.
#include <cstring>

#include "compstui/compstui.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "user/dlgbuild.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

using B = QvDialogBuilder;

// Holds what one open property sheet needs between calls. NewSheet allocates it at INIT,
// InsertPages hands it to info->UserData, the page procedures reach it through DWLP_USER, and
// Common deletes it at DESTROY. templates, records and pages run in parallel: record i takes its
// dialog from template i, and pages[i] is the handle that came back for it.
struct Sheet {
  PFNCOMPROPSHEET service = nullptr;
  HANDLE handle = nullptr;
  std::vector<HANDLE> pages;
  // The records point into these builders, so the vector must not grow once InsertPages has taken
  // the pointers.
  std::vector<B> templates;
  std::vector<PROPSHEETPAGEW> records;
  // The pages edit this copy. It reaches pdmOut at SET_RESULT with CPSUI_OK, so a cancelled sheet
  // leaves the caller's DEVMODE alone.
  DEVMODEW working{};
  DEVICEPROPERTYHEADER* device = nullptr;
  DOCUMENTPROPERTYHEADER* document = nullptr;
  // Passed by address as the 4 bytes of a REG_DWORD, so its size must stay 4.
  DWORD tray2 = 0;
};

B DetailsTemplate() {
  B b(u"Details", 0, 0, 160, 70);
  // The label stands directly before the edit and has no id of its own; scripts name the edit by
  // this text.
  b.Add(B::kStatic, 0xFFFF, 6, 8, 40, 10, SS_LEFT, u"&Name:");
  b.Add(B::kEdit, 2001, 50, 6, 100, 12, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER);
  b.Add(B::kButton, IDOK, 40, 50, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP, u"OK");
  b.Add(B::kButton, IDCANCEL, 100, 50, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, u"Cancel");
  return b;
}

// Edits the form name of the DEVMODE that the caller passes as the dialog's parameter. The name is
// written back after OK and a Yes to the question; Cancel leaves it as it was.
INT_PTR CALLBACK DetailsProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    // lp carries the DEVMODE in this message alone, so it is kept for the OK branch.
    SetWindowLongPtrW(dlg, DWLP_USER, lp);
    SetDlgItemTextW(dlg, 2001, reinterpret_cast<DEVMODEW*>(lp)->dmFormName);
    return TRUE;
  }
  if (msg != WM_COMMAND) return FALSE;
  if (LOWORD(wp) == IDOK) {
    // Any answer but Yes returns without EndDialog: the dialog stays open with the typed text
    // still in the edit.
    if (MessageBoxW(dlg, u"Keep the name?", u"Details", MB_YESNO) != IDYES) return TRUE;
    auto* dm = reinterpret_cast<DEVMODEW*>(GetWindowLongPtrW(dlg, DWLP_USER));
    // 32 is the length of dmFormName with its terminator, so a longer name is cut to 31
    // characters.
    GetDlgItemTextW(dlg, 2001, dm->dmFormName, 32);
    EndDialog(dlg, IDOK);
    return TRUE;
  }
  if (LOWORD(wp) == IDCANCEL) EndDialog(dlg, IDCANCEL);
  return TRUE;
}

// Gives null until the page's WM_INITDIALOG has stored the pointer. Messages can arrive before
// that, so callers test for their message first and use the result afterwards.
Sheet* SheetOf(HWND page) { return reinterpret_cast<Sheet*>(GetWindowLongPtrW(page, DWLP_USER)); }

// Applies a page: the sheet's result set through the service.
void Apply(HWND page, Sheet* s, size_t index) {
  s->service(s->pages[index], CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(s->pages[index]), CPSUI_OK);
  // A dialog procedure answers a notification through DWLP_MSGRESULT; its own TRUE merely says
  // that the message was handled.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
}

INT_PTR CALLBACK BasicProc(HWND page, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    // A property page gets its PROPSHEETPAGEW in lp, and AddPage put the Sheet into that record's
    // lParam.
    auto* s = reinterpret_cast<Sheet*>(reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam);
    SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
    SetDlgItemInt(page, 1001, s->working.dmCopies, FALSE);
    HWND duplex = GetDlgItem(page, 1002);
    for (const char16_t* t : {u"None", u"Long Edge", u"Short Edge"})
      SendMessageW(duplex, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    // The strings above stand in the order of dmDuplex 1 to 3, so the index is the value less one:
    // 2 selects index 1, "Long Edge". A value outside 1 to 3 shows "None".
    SendMessageW(duplex, CB_SETCURSEL, s->working.dmDuplex >= 1 && s->working.dmDuplex <= 3 ? s->working.dmDuplex - 1 : 0, 0);
    CheckDlgButton(page, 1003, s->working.dmCollate == 1 ? BST_CHECKED : BST_UNCHECKED);
    ShowWindow(GetDlgItem(page, 1006), SW_HIDE);
    for (const char16_t* t : {u"A4", u"Letter"}) SendDlgItemMessageW(page, 1009, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    for (const char16_t* t : {u"Draft", u"Final"}) SendDlgItemMessageW(page, 1011, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    return TRUE;
  }
  Sheet* s = SheetOf(page);
  // A double click on a form takes it as the form name, marked when Shift
  // was held; a timer of one second marks it again.
  if (msg == WM_COMMAND && LOWORD(wp) == 1009 && HIWORD(wp) == LBN_DBLCLK) {
    LRESULT i = SendDlgItemMessageW(page, 1009, LB_GETCURSEL, 0, 0);
    // LB_GETTEXT takes no buffer size, so an entry must fit dmFormName together with the "+shift"
    // and "+timer" marks.
    SendDlgItemMessageW(page, 1009, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(s->working.dmFormName));
    // The high bit of the key state means "down", which makes the short negative.
    if (GetKeyState(VK_SHIFT) < 0) lstrcatW(s->working.dmFormName, u"+shift");
    // A second double click within the second restarts timer 7 instead of adding another, so one
    // "+timer" follows.
    SetTimer(page, 7, 1000, nullptr);
    return TRUE;
  }
  if (msg == WM_TIMER && wp == 7) {
    // A timer repeats until it is killed; without this the mark would be appended each second.
    KillTimer(page, 7);
    lstrcatW(s->working.dmFormName, u"+timer");
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == 1004 && HIWORD(wp) == BN_CLICKED) {
    // The template is a local, which is enough because the modal call below returns after the
    // dialog has closed.
    B details = DetailsTemplate();
    DialogBoxIndirectParamW(nullptr, details.Template(), page, DetailsProc, reinterpret_cast<LPARAM>(&s->working));
    return TRUE;
  }
  if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == PSN_APPLY) {
    s->working.dmCopies = short(GetDlgItemInt(page, 1001, nullptr, FALSE));
    // The reverse of the step at WM_INITDIALOG: index 1, "Long Edge", becomes dmDuplex 2.
    s->working.dmDuplex = short(SendDlgItemMessageW(page, 1002, CB_GETCURSEL, 0, 0) + 1);
    s->working.dmCollate = IsDlgButtonChecked(page, 1003) == BST_CHECKED ? 1 : 0;
    // An empty title keeps the form name that Details or the list of forms set; a title with text
    // replaces it.
    if (GetWindowTextLengthW(GetDlgItem(page, 1011)) > 0) GetDlgItemTextW(page, 1011, s->working.dmFormName, 32);
    // Comes after the fields are stored, because the result it sets is what leads to working being
    // copied out.
    Apply(page, s, 0);
    return TRUE;
  }
  return FALSE;
}

// Leaves PSN_APPLY unhandled, which counts as consent; the Basic page sets the result for the
// whole sheet.
INT_PTR CALLBACK PlainProc(HWND page, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam);
    return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK DeviceProc(HWND page, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    auto* s = reinterpret_cast<Sheet*>(reinterpret_cast<PROPSHEETPAGEW*>(lp)->lParam);
    SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
    CheckDlgButton(page, 3001, s->tray2 ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
  }
  Sheet* s = SheetOf(page);
  if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == PSN_APPLY) {
    // Changes the Sheet alone; the printer data is written later, at SET_RESULT.
    s->tray2 = IsDlgButtonChecked(page, 3001) == BST_CHECKED;
    Apply(page, s, 0);
    return TRUE;
  }
  return FALSE;
}

// Queues a page without adding it yet. pResource stays null here, since a later push_back may move
// the builders; InsertPages fills it in.
void AddPage(Sheet* s, B&& b, DLGPROC proc, const char16_t* title) {
  s->templates.push_back(std::move(b));
  PROPSHEETPAGEW r{};
  r.dwSize = PROPSHEETPAGEW_SIZE;
  r.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
  r.pszTitle = title;
  r.pfnDlgProc = proc;
  r.lParam = reinterpret_cast<LPARAM>(s);
  s->records.push_back(r);
}

Sheet* NewSheet(PROPSHEETUI_INFO* info) {
  auto* s = new Sheet;
  s->service = info->pfnComPropSheet;
  s->handle = info->hComPropSheet;
  return s;
}

// Ends INIT: adds the pages, once their templates stay where they are.
LONG InsertPages(PROPSHEETUI_INFO* info, Sheet* s) {
  for (size_t i = 0; i < s->records.size(); ++i) {
    s->records[i].pResource = s->templates[i].Template();
    auto h = reinterpret_cast<HANDLE>(
        s->service(s->handle, CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(&s->records[i]), 0));
    if (!h) {
      // UserData does not hold the sheet yet, so DESTROY could not free it and it must go here.
      delete s;
      return -1;
    }
    s->pages.push_back(h);
  }
  info->UserData = reinterpret_cast<ULONG_PTR>(s);
  info->Result = 0;
  return 1;
}

// Answers the reasons that both sheets treat alike; a reason not handled here or by the caller
// gives -1.
LONG Common(PROPSHEETUI_INFO* info, LPARAM lParam, LPWSTR title) {
  Sheet* s = reinterpret_cast<Sheet*>(info->UserData);
  switch (info->Reason) {
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* h = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
      h->Flags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
      h->pTitle = title;
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY: delete s; return 1;
  }
  return -1;
}

}  // namespace

// Serves two kinds of call. Without info, lParam is the header and the DEVMODE is sized or copied
// with no window; with info, the header is in lParamInit and Reason picks the step.
QV_EXPORT LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) {
  auto* header = reinterpret_cast<DOCUMENTPROPERTYHEADER*>(info ? info->lParamInit : lParam);
  if (!header) return -1;
  DEVMODEW working{};
  working.dmSize = sizeof(DEVMODEW);
  working.dmFields = DM_COPIES | DM_DUPLEX | DM_COLLATE | DM_FORMNAME;
  working.dmCopies = 1;
  working.dmDuplex = 1;
  // A DEVMODE of another size is ignored and the defaults stand: one copy, dmDuplex 1, no
  // collation.
  if (header->pdmIn && header->pdmIn->dmSize == sizeof(DEVMODEW)) working = *header->pdmIn;
  // The module has no private data, so the result is exactly sizeof(DEVMODEW) bytes, whatever the
  // input claimed to carry behind it.
  working.dmDriverExtra = 0;
  if (!info) {
    // With no mode or no buffer the call asks for the size needed.
    if (header->fMode == 0 || !header->pdmOut) return sizeof(DEVMODEW);
    if (header->fMode & (DM_COPY | DM_UPDATE)) *header->pdmOut = working;
    return 1;
  }
  if (info->Reason == PROPSHEETUI_REASON_INIT) {
    Sheet* s = NewSheet(info);
    s->document = header;
    s->working = working;
    B basic(u"Basic", 0, 0, 200, 120, WS_CHILD | DS_SETFONT);
    basic.Add(B::kStatic, 0xFFFF, 6, 8, 50, 10, SS_LEFT, u"&Copies:");
    basic.Add(B::kEdit, 1001, 60, 6, 40, 12, ES_NUMBER | WS_TABSTOP | WS_BORDER);
    basic.Add(B::kStatic, 0xFFFF, 6, 24, 50, 10, SS_LEFT, u"&Duplex:");
    basic.Add(B::kComboBox, 1002, 60, 22, 80, 60, CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL);
    basic.Add(B::kButton, 1003, 6, 40, 80, 12, BS_AUTOCHECKBOX | WS_TABSTOP, u"Co&llate");
    basic.Add(B::kButton, 1004, 6, 56, 60, 14, BS_PUSHBUTTON | WS_TABSTOP, u"D&etails...");
    basic.Add(B::kButton, 1005, 70, 56, 60, 14, BS_PUSHBUTTON | WS_DISABLED, u"Locked");
    basic.Add(B::kButton, 1006, 6, 74, 80, 12, BS_AUTOCHECKBOX, u"Hidden");
    // Shares its label with 1008 so that naming "Same" is ambiguous; the ids still tell the two
    // apart.
    basic.Add(B::kButton, 1007, 6, 90, 80, 12, BS_AUTOCHECKBOX, u"Same");
    basic.Add(B::kButton, 1008, 100, 90, 80, 12, BS_AUTOCHECKBOX, u"Same");
    basic.Add(B::kStatic, 0xFFFF, 110, 40, 40, 10, SS_LEFT, u"&Forms:");
    basic.Add(B::kListBox, 1009, 150, 40, 46, 40, LBS_NOTIFY | WS_TABSTOP | WS_BORDER);
    basic.Add(B::kStatic, 1010, 110, 84, 80, 10, SS_LEFT, u"Letter 216 x 279 mm");
    basic.Add(B::kStatic, 0xFFFF, 6, 104, 30, 10, SS_LEFT, u"&Title:");
    basic.Add(B::kComboBox, 1011, 40, 102, 80, 60, CBS_DROPDOWN | WS_TABSTOP | WS_VSCROLL);
    AddPage(s, std::move(basic), BasicProc, u"Basic");
    B support(u"Support", 0, 0, 200, 120, WS_CHILD | DS_SETFONT);
    support.Add(B::kButton, 1101, 6, 6, 60, 14, BS_PUSHBUTTON | WS_TABSTOP, u"&About");
    AddPage(s, std::move(support), PlainProc, u"Support");
    return InsertPages(info, s);
  }
  if (info->Reason == PROPSHEETUI_REASON_SET_RESULT) {
    Sheet* s = reinterpret_cast<Sheet*>(info->UserData);
    // The result is passed on even when nothing is copied below, as after Cancel.
    info->Result = reinterpret_cast<SETRESULT_INFO*>(lParam)->Result;
    if (info->Result != CPSUI_OK || !header->pdmOut || !(header->fMode & (DM_COPY | DM_UPDATE))) return -1;
    *header->pdmOut = s->working;
    return 1;
  }
  return Common(info, lParam, header->pszPrinterName);
}

QV_EXPORT LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lParam) {
  // There is no call without a window here: a null info ends in -1.
  auto* header = info ? reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit) : nullptr;
  if (!header) return -1;
  if (info->Reason == PROPSHEETUI_REASON_INIT) {
    Sheet* s = NewSheet(info);
    s->device = header;
    DWORD type = 0, size = 0;
    GetPrinterDataW(header->hPrinter, const_cast<LPWSTR>(u"Tray2"), &type, reinterpret_cast<LPBYTE>(&s->tray2), 4, &size);
    B device(u"Device", 0, 0, 200, 80, WS_CHILD | DS_SETFONT);
    device.Add(B::kButton, 3001, 6, 6, 80, 12, BS_AUTOCHECKBOX | WS_TABSTOP, u"Tray &2");
    AddPage(s, std::move(device), DeviceProc, u"Device");
    return InsertPages(info, s);
  }
  if (info->Reason == PROPSHEETUI_REASON_SET_RESULT) {
    Sheet* s = reinterpret_cast<Sheet*>(info->UserData);
    info->Result = reinterpret_cast<SETRESULT_INFO*>(lParam)->Result;
    // A read-only sheet can still be closed with OK; the result stays CPSUI_OK and the write is
    // left out.
    if (info->Result == CPSUI_OK && !(header->Flags & DPS_NOPERMISSION))
      SetPrinterDataW(header->hPrinter, const_cast<LPWSTR>(u"Tray2"), REG_DWORD, reinterpret_cast<LPBYTE>(&s->tray2), 4);
    return 1;
  }
  return Common(info, lParam, header->pszPrinterName);
}

// The Fit to Paper Size Setting dialog (127): the output paper that an
// oversized paper is fitted to.
#include "pages/basic.h"
#include "pages/toolkit.h"

// Lets the user pick the output paper and writes it to FitPaperSize_NT on OK only, so Cancel
// leaves the settings as they were. The context arrives in lParam at WM_INITDIALOG and is kept in
// GWLP_USERDATA for the commands; the Basic page's PaperChanged goes on only when the result is
// IDOK.
INT_PTR CALLBACK FitToPaperSizeDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* c = reinterpret_cast<UiContext*>(lParam);
      SetWindowLongPtrW(hDlg, GWLP_USERDATA, lParam);
      if (c == nullptr) {
        EndDialog(hDlg, IDCANCEL);
        return TRUE;
      }
      SetCurrentResourceLibrary(c->hResStrings);
      FillOutputPaperSizeCombo(hDlg, kIdFitPaper, c);
      SelectComboByData(GetDlgItem(hDlg, kIdFitPaper), c->DevMode.priv.FitPaperSize_NT, FALSE, 0);
      CenterDialog(hDlg);
      return TRUE;
    }
    case WM_COMMAND: {
      auto* c = reinterpret_cast<UiContext*>(GetWindowLongPtrW(hDlg, GWLP_USERDATA));
      if (LOWORD(wParam) == IDOK && c != nullptr) {
        const LRESULT item = SendDlgItemMessageW(hDlg, kIdFitPaper, CB_GETCURSEL, 0, 0);
        // With nothing selected the stored paper is kept, and the dialog still ends with IDOK.
        if (item >= 0)
          c->DevMode.priv.FitPaperSize_NT =
              SHORT(SendDlgItemMessageW(hDlg, kIdFitPaper, CB_GETITEMDATA, WPARAM(item), 0));
        EndDialog(hDlg, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(hDlg, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

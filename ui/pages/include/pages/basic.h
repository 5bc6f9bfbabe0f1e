// The Basic page's dialogs: Fit to Paper Size Setting (127), which an
// oversized paper opens to choose the paper the page is fitted to.
#pragma once

#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

inline constexpr int kFitToPaperSizeDialog = 127;
enum : int {
  kIdFitNotice = 5106,
  kIdFitNote = 5107,
  kIdFitPaperLabel = 5108,
  kIdFitPaper = 5109,
};
// IDOK with the chosen output paper in FitPaperSize_NT, or IDCANCEL.
INT_PTR CALLBACK FitToPaperSizeDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

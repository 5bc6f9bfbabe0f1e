// What the watermark store, the Watermark Setting dialog, its painter and the
// watermark tab share inside the pages.
#pragma once

#include <string>

#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

namespace qvwm {

inline constexpr DWORD kPathChars = 260;

// A 260-character path block of the editor state: its text ("" for none),
// and setting it (allocated on first use; FALSE without memory).
std::u16string BlockText(HGLOBAL hBlock);
BOOL SetBlockText(HGLOBAL* phBlock, const std::u16string& text);

// The window that holds the tab's watermark list (2068) and title combo
// (2081): the tab once recorded, else the given window.
HWND ListOwner(const UiContext* pContext, HWND hWnd);
std::u16string ListBoxText(HWND hList, int index);
std::u16string ComboText(HWND hCombo, int index);
std::u16string WindowText(HWND hWnd);
// The item of a list box whose text equals the text (letter case aside), the
// first one, or -1.
int FindListText(HWND hList, const std::u16string& text);

// The darkness "Color" stores for a colour: (255 - ((5 R + 9 G + 2 B) >> 4))
// * 100 / 255, integer division.
int ColorDarkness(COLORREF color);
// The watermark text of the descriptor, wide.
std::u16string DescriptorText(const JOBBLOCK& job);

// The paper's width and length in microns: the description's paper when the
// DEVMODE names one (DM_PAPERSIZE), else its own width and length.
void PaperMicrons(UiContext* pContext, DEVMODEW* pDevMode, LONG* pWidth, LONG* pLength);

// A message box with texts of the current resource library; the text may
// hold one "%s" for `arg`.
int WatermarkMessage(HWND hOwner, UINT textId, UINT captionId, UINT flags, LPCWSTR arg = nullptr);

// Holds a control's painting while it is filled, and repaints it whole
// afterwards (one paint instead of one per item).
class HeldRedraw {
 public:
  explicit HeldRedraw(HWND hWnd) : w_(hWnd) {
    if (w_ != nullptr) SendMessageW(w_, WM_SETREDRAW, FALSE, 0);
  }
  ~HeldRedraw() {
    if (w_ == nullptr) return;
    SendMessageW(w_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(w_, nullptr, TRUE);
  }
  HeldRedraw(const HeldRedraw&) = delete;
  HeldRedraw& operator=(const HeldRedraw&) = delete;

 private:
  HWND w_;
};

}  // namespace qvwm

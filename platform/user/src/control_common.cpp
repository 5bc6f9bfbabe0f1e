// What the standard controls share: their font, notifications, colours from
// the parent, and grey text.
#include "wm.h"

namespace qvuser {

HFONT ControlFont(Window* w) {
  HFONT f = reinterpret_cast<HFONT>(SendMessageW(w->handle, WM_GETFONT, 0, 0));
  return f ? f : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

void NotifyParent(Window* w, UINT code) {
  if (!w->parent || w->parent == Desktop()) return;
  Send(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->id), static_cast<WORD>(code)),
       reinterpret_cast<LPARAM>(w->handle));
}

HBRUSH ControlColors(Window* w, UINT msg, HDC dc) {
  HBRUSH b = nullptr;
  if (w->parent && w->parent != Desktop())
    b = reinterpret_cast<HBRUSH>(Send(w->parent, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(w->handle)));
  if (!b) b = reinterpret_cast<HBRUSH>(DefaultColor(w->handle, msg, dc));
  return b;
}

void DrawDisabledText(HDC dc, const std::u16string& text, RECT r, UINT format) {
  // Engraved: white one pixel down and right, then grey over it.
  int mode = SetBkMode(dc, TRANSPARENT);
  COLORREF old = SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
  RECT shifted = r;
  OffsetRect(&shifted, 1, 1);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &shifted, format);
  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
  SetTextColor(dc, old);
  SetBkMode(dc, mode);
}

}  // namespace qvuser

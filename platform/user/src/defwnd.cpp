// The default window procedure and the stock cursors.
#include "user/winuser.h"
#include "win32/sync.h"

namespace {

// A stock cursor is a handle to one of these; the window manager draws the
// shape by its id.
struct StockCursor {
  WORD id;
};
StockCursor g_arrow{32512};

}  // namespace

extern "C" LRESULT WINAPI DefWindowProcW(HWND, UINT Msg, WPARAM, LPARAM) {
  switch (Msg) {
    case WM_NCCREATE:
      return TRUE;
    default:
      return 0;
  }
}

extern "C" HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  if (hInstance == nullptr && IS_INTRESOURCE(lpCursorName) &&
      static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpCursorName)) == g_arrow.id)
    return reinterpret_cast<HCURSOR>(&g_arrow);
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

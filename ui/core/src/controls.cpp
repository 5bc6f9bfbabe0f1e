// Registration of the custom control classes and capture of the standard
// control procedures. The controls' behaviour belongs to the property-sheet
// pages; until it is there, both procedures are the platform's default.
#include "core/controls.h"

#include "user/winuser.h"
#include "win32/windows.h"

SubclassEntry g_SubclassTable[kSubclassEntryCount] = {
    {u"Button", nullptr},  {u"ComboBox", nullptr},  {u"Edit", nullptr},
    {u"ListBox", nullptr}, {u"ScrollBar", nullptr}, {u"MUScrollQvch7", nullptr},
};

namespace {

ATOM g_atomMicroScroll = 0;
ATOM g_atomFrame = 0;

void RegisterControlClass(HMODULE hModule, LPCWSTR pName, WNDPROC pfnProc, UINT style, ATOM* pAtom) {
  WNDCLASSW existing;
  if (*pAtom != 0 && GetClassInfoW(hModule, pName, &existing)) return;
  WNDCLASSW wc = {};
  wc.style = style;
  wc.lpfnWndProc = pfnProc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 4;
  wc.hInstance = hModule;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = pName;
  *pAtom = RegisterClassW(&wc);
}

}  // namespace

void RegisterMicroScrollClass(HMODULE hModule) {
  RegisterControlClass(hModule, u"MUScrollQvch7", MicroScrollWndProc,
                       CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, &g_atomMicroScroll);
}

void RegisterFrameClass(HMODULE hModule) {
  RegisterControlClass(hModule, u"FrameQvch7", FrameWndProc,
                       CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, &g_atomFrame);
}

void CaptureSubclassProcs(HMODULE) {
  for (SubclassEntry& row : g_SubclassTable) {
    WNDCLASSW wc;
    row.pfnClassProc = GetClassInfoW(nullptr, row.pClassName, &wc) ? wc.lpfnWndProc : nullptr;
  }
}

LRESULT CALLBACK MicroScrollWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK FrameWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

BOOL CALLBACK SubClassChildWndProc(HWND, LPARAM) {
  // No subclass procedures yet: every child keeps its class's procedure.
  return TRUE;
}

// The custom controls of qvui, which its dialog templates, the resource
// library's and the maker's other components use: the spin control
// "MUScrollQvch7" (two arrow buttons stepping a 16-bit position within a
// range, each step reported to a notify window as a scroll message), the
// frame control "FrameQvch7", and the subclass procedures of the standard
// control classes that tell a child's parent when the child gets the focus
// or the pointer. The module entry registers both classes and captures the
// standard classes' procedures at process attach.
#pragma once

#include "user/winuser.h"
#include "win32/base.h"

// Register the class once per process (CS_GLOBALCLASS); a second call does
// nothing while the first registration holds.
void RegisterMicroScrollClass(HMODULE hModule);
void RegisterFrameClass(HMODULE hModule);
// Remembers the platform's window procedure of Button, ComboBox, Edit,
// ListBox, ScrollBar and MUScrollQvch7.
void CaptureSubclassProcs(HMODULE hModule);

QV_EXPORT LRESULT CALLBACK MicroScrollWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
QV_EXPORT LRESULT CALLBACK FrameWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Enumeration callback over a dialog's children: a child of one of the six
// classes gets the class's subclass procedure. Always TRUE.
QV_EXPORT BOOL CALLBACK SubClassChildWndProc(HWND hWnd, LPARAM lParam);
// On WM_SETFOCUS and WM_NCHITTEST first WM_COMMAND 91 (lParam the child) to
// the parent; then the class's own procedure.
QV_EXPORT LRESULT CALLBACK NewButton(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
QV_EXPORT LRESULT CALLBACK NewComboBox(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
QV_EXPORT LRESULT CALLBACK NewEdit(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
QV_EXPORT LRESULT CALLBACK NewListBox(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
QV_EXPORT LRESULT CALLBACK NewScrollBar(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
QV_EXPORT LRESULT CALLBACK NewMuScroll(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// A row of the subclass table: the class, its captured procedure (none when
// the class information could not be read) and its subclass procedure.
struct SubclassEntry {
  const char16_t* pClassName;
  WNDPROC pfnClassProc;
  WNDPROC pfnSubclassProc;
};
inline constexpr int kSubclassEntryCount = 6;
extern SubclassEntry g_SubclassTable[kSubclassEntryCount];

// ---- The spin control -----------------------------------------------------------------
// Style bits (the window style's low bits).
inline constexpr DWORD kMuVertical = 0x01;     // else horizontal
inline constexpr DWORD kMuHorizontalX = 0x02;  // cleared when kMuVertical is set
inline constexpr DWORD kMuStopAtEnds = 0x04;   // no message for a step at a range end
inline constexpr DWORD kMuRangeText = 0x08;    // range and position from the window text
inline constexpr DWORD kMuInverted = 0x10;     // the upper/left arrow increases the value

// Messages (WM_USER + n).
inline constexpr UINT MUM_SETNOTIFY = WM_USER + 1;
inline constexpr UINT MUM_GETNOTIFY = WM_USER + 2;
inline constexpr UINT MUM_SETRANGE = WM_USER + 3;  // lParam MAKELONG(min, max)
inline constexpr UINT MUM_GETRANGE = WM_USER + 4;
inline constexpr UINT MUM_SETPOS = WM_USER + 5;
inline constexpr UINT MUM_GETPOS = WM_USER + 6;
inline constexpr UINT MUM_SETSTOP = WM_USER + 7;
inline constexpr UINT MUM_GETSTOP = WM_USER + 8;
inline constexpr UINT MUM_SETINVERT = WM_USER + 9;
inline constexpr UINT MUM_GETINVERT = WM_USER + 10;
inline constexpr UINT MUM_SETCOLOR = WM_USER + 11;
inline constexpr UINT MUM_GETCOLOR = WM_USER + 12;

// Scroll-message codes (the low word of wParam).
inline constexpr WORD kMuCodeUpper = 0;   // the upper/left arrow pressed
inline constexpr WORD kMuCodeLower = 1;   // the lower/right arrow pressed
inline constexpr WORD kMuCodeSet = 5;     // the position set by a message

// "min,max,pos" (decimal fields; the third may end the text): TRUE with the
// three values, FALSE for an empty field, a character that is neither a
// digit nor a comma, a text that ends after the first or second field, or a
// field above 32767.
BOOL ParseRangeText(const char* pText, SHORT* pMin, SHORT* pMax, SHORT* pPos);

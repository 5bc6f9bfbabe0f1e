// USER: window classes, the default window procedure, stock cursors, and the
// class-style, message and system-colour constants.
//
// The class table holds, per process, the standard control classes (the
// system classes: "Button", "ComboBox", "Edit", "ListBox", "ScrollBar",
// "Static"), the global classes (CS_GLOBALCLASS, found by name from any
// module) and the local classes (found by name and module). A lookup by
// (name, module) tries the local class of that module, then a global class,
// then a system class; names compare without regard to case.
#pragma once

#include "win32/base.h"

#pragma GCC visibility push(default)

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};
using PWNDCLASSW = WNDCLASSW*;
using LPWNDCLASSW = WNDCLASSW*;

struct WNDCLASSEXW {
  UINT cbSize;  // sizeof(WNDCLASSEXW)
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};
using PWNDCLASSEXW = WNDCLASSEXW*;
using LPWNDCLASSEXW = WNDCLASSEXW*;

// A class named by its atom instead of its name.
#define MAKEINTATOM(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

// Class styles.
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_PARENTDC 0x0080
#define CS_NOCLOSE 0x0200
#define CS_SAVEBITS 0x0800
#define CS_BYTEALIGNCLIENT 0x1000
#define CS_BYTEALIGNWINDOW 0x2000
#define CS_GLOBALCLASS 0x4000

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_CANCELMODE 0x001F
#define WM_SETCURSOR 0x0020
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCHITTEST 0x0084
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_TIMER 0x0113
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_USER 0x0400

// System colours (a class's background brush is a colour index + 1).
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_BTNTEXT 18
#define COLOR_BTNHIGHLIGHT 20

// Stock cursors.
#define IDC_ARROW MAKEINTRESOURCEW(32512)

// ---- window classes ----------------------------------------------------------------
// Registers a class; returns its atom (0xC000 and up), or 0 with the last
// error: ERROR_CLASS_ALREADY_EXISTS when a class of the same name is already
// registered for the same module (or, for CS_GLOBALCLASS, as a global class
// by any module), ERROR_INVALID_PARAMETER for a missing name, a name longer
// than 255 characters, negative extra bytes, or (Ex) a wrong cbSize. A class
// of the same name as a system class is allowed and found before it.
extern "C" ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass);
extern "C" ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpWndClass);
// Removes the class registered for this module (local first, then global);
// ERROR_CLASS_DOES_NOT_EXIST when there is none (system classes stay).
extern "C" BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
// Fills the class's registration (lpszClassName is the name asked for;
// lpszMenuName points at the class's own copy); returns the class atom, or
// FALSE with ERROR_CLASS_DOES_NOT_EXIST. A null module looks among the global
// and system classes.
extern "C" BOOL WINAPI GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass);
extern "C" BOOL WINAPI GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx);

// ---- windows -------------------------------------------------------------------------
// The default processing: WM_NCCREATE gives TRUE, other messages 0.
extern "C" LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// ---- resources -----------------------------------------------------------------------
// With a null module, the stock cursor named by its IDC_ number (one handle
// per cursor, never freed); otherwise, or for an unknown number, null with
// ERROR_RESOURCE_NAME_NOT_FOUND (modules hold no cursor resources).
extern "C" HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);

#pragma GCC visibility pop

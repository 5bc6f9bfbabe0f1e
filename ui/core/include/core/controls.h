// The custom controls of the user interface that the module entry registers
// at process attach: the spin control "MUScrollQvch7", the frame control
// "FrameQvch7", and the table of standard control classes whose window
// procedures are captured for subclassing.
#pragma once

#include "win32/base.h"

// Register the class once per process; a second call does nothing while
// the first registration holds.
void RegisterMicroScrollClass(HMODULE hModule);
void RegisterFrameClass(HMODULE hModule);
// Remembers the platform's window procedure of Button, ComboBox, Edit,
// ListBox, ScrollBar and MUScrollQvch7.
void CaptureSubclassProcs(HMODULE hModule);

LRESULT CALLBACK MicroScrollWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK FrameWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Enumeration callback over a dialog's children; always TRUE.
BOOL CALLBACK SubClassChildWndProc(HWND hWnd, LPARAM lParam);

// A row of the subclass table: the class and its captured procedure (none
// when the class information could not be read).
struct SubclassEntry {
  const char16_t* pClassName;
  LRESULT(CALLBACK* pfnClassProc)(HWND, UINT, WPARAM, LPARAM);
};
inline constexpr int kSubclassEntryCount = 6;
extern SubclassEntry g_SubclassTable[kSubclassEntryCount];

// The built-in "hhctrl.ocx": HtmlHelpW records each call, keeps window
// types, and shows a topic in a window of ours that names the help file and
// the topic (no help file is read). platform/user/README.md has the rules.
#pragma once

#include <string>
#include <vector>

#include "user/winuser.h"

#pragma GCC visibility push(default)

#define HH_DISPLAY_TOPIC 0x0000
#define HH_DISPLAY_TOC 0x0001
#define HH_DISPLAY_INDEX 0x0002
#define HH_DISPLAY_SEARCH 0x0003
#define HH_SET_WIN_TYPE 0x0004
#define HH_GET_WIN_TYPE 0x0005
#define HH_GET_WIN_HANDLE 0x0006
#define HH_HELP_CONTEXT 0x000F
#define HH_CLOSE_ALL 0x0012
#define HH_INITIALIZE 0x001C
#define HH_UNINITIALIZE 0x001D

#define HHWIN_PARAM_PROPERTIES 0x00000002
#define HHWIN_PARAM_STYLES 0x00000004
#define HHWIN_PARAM_EXSTYLES 0x00000008
#define HHWIN_PARAM_RECT 0x00000010
#define HHWIN_PARAM_NAV_WIDTH 0x00000020
#define HHWIN_PARAM_SHOWSTATE 0x00000040

// A help window type, native layout (strings are UTF-16).
struct HH_WINTYPE {
  int cbStruct;
  BOOL fUniCodeStrings;
  LPCWSTR pszType;
  DWORD fsValidMembers;
  DWORD fsWinProperties;
  LPCWSTR pszCaption;
  DWORD dwStyles;
  DWORD dwExStyles;
  RECT rcWindowPos;
  int nShowState;
  HWND hwndHelp;
  HWND hwndCaller;
  void* paInfoTypes;
  HWND hwndToolBar;
  HWND hwndNavigation;
  HWND hwndHTML;
  int iNavWidth;
  RECT rcHTML;
  LPCWSTR pszToc;
  LPCWSTR pszIndex;
  LPCWSTR pszFile;
  LPCWSTR pszHome;
  DWORD fsToolBarFlags;
  BOOL fNotExpanded;
  int curNavType;
  int tabpos;
  int idNotify;
  BYTE tabOrder[20];
  int cHistory;
  LPCWSTR pszJump1;
  LPCWSTR pszJump2;
  LPCWSTR pszUrlJump1;
  LPCWSTR pszUrlJump2;
  RECT rcMinSize;
  int cbInfoTypes;
  LPCWSTR pszCustomTabs;
};
using PHH_WINTYPE = HH_WINTYPE*;

extern "C" {
// `file` is "name.chm", optionally with "::/topic.htm" and ">type".
HWND WINAPI HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data);
}

// What the tests see: every call in order, with what it named.
struct QvHtmlHelpCall {
  HWND caller = nullptr;
  std::u16string file;   // as passed, ">type" included
  UINT command = 0;
  DWORD_PTR data = 0;
  std::u16string topic;  // HH_DISPLAY_TOPIC's topic string
  std::u16string type;   // the window type named by the file or the record
  HWND result = nullptr;
};
std::vector<QvHtmlHelpCall> QvHtmlHelpCalls();
// The help windows open now, and the text one shows ("file\ntopic").
std::vector<HWND> QvHtmlHelpWindows();
std::u16string QvHtmlHelpWindowText(HWND help);
// Forgets calls and window types and closes the help windows.
void QvHtmlHelpReset();

#pragma GCC visibility pop

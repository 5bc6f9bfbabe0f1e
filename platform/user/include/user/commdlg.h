// The common dialogs of the built-in "comdlg32.dll": colour, font, open and
// save. Programs load the module at the time of use and take the entries by
// name ("ChooseColorW", "ChooseFontW", "GetOpenFileNameW", "GetSaveFileNameW",
// "CommDlgExtendedError"); the records are the native ones, their
// lStructSize the native sizeof. The dialogs are windows of ours, driven like
// any dialog (user/testing.h: modal kind kCommonDialog, keyed by caption
// "Color", "Font", "Open", "Save As" or the caller's title); their controls
// carry the ids below.
#pragma once

#include <cstddef>

#include "gdi/wingdi.h"
#include "win32/base.h"

#pragma GCC visibility push(default)

using LPCCHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using LPCFHOOKPROC = LPCCHOOKPROC;
using LPOFNHOOKPROC = LPCCHOOKPROC;

struct CHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;
  DWORD Flags;
  LPARAM lCustData;
  LPCCHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
};
using LPCHOOSECOLORW = CHOOSECOLORW*;
#define CC_RGBINIT 0x00000001
#define CC_FULLOPEN 0x00000002
#define CC_PREVENTFULLOPEN 0x00000004
#define CC_SHOWHELP 0x00000008
#define CC_ENABLEHOOK 0x00000010
#define CC_ENABLETEMPLATE 0x00000020
#define CC_SOLIDCOLOR 0x00000080
#define CC_ANYCOLOR 0x00000100

struct CHOOSEFONTW {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LPLOGFONTW lpLogFont;
  INT iPointSize;
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  LPCFHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  HINSTANCE hInstance;
  LPWSTR lpszStyle;
  WORD nFontType;
  WORD ___MISSING_ALIGNMENT__;
  INT nSizeMin;
  INT nSizeMax;
};
using LPCHOOSEFONTW = CHOOSEFONTW*;
#define CF_SCREENFONTS 0x00000001
#define CF_PRINTERFONTS 0x00000002
#define CF_BOTH (CF_SCREENFONTS | CF_PRINTERFONTS)
#define CF_SHOWHELP 0x00000004
#define CF_ENABLEHOOK 0x00000008
#define CF_ENABLETEMPLATE 0x00000010
#define CF_INITTOLOGFONTSTRUCT 0x00000040
#define CF_USESTYLE 0x00000080
#define CF_EFFECTS 0x00000100
#define CF_APPLY 0x00000200
#define CF_ANSIONLY 0x00000400
#define CF_SCRIPTSONLY CF_ANSIONLY
#define CF_NOVECTORFONTS 0x00000800
#define CF_NOSIMULATIONS 0x00001000
#define CF_LIMITSIZE 0x00002000
#define CF_FIXEDPITCHONLY 0x00004000
#define CF_WYSIWYG 0x00008000
#define CF_FORCEFONTEXIST 0x00010000
#define CF_SCALABLEONLY 0x00020000
#define CF_TTONLY 0x00040000
#define CF_NOFACESEL 0x00080000
#define CF_NOSTYLESEL 0x00100000
#define CF_NOSIZESEL 0x00200000
#define CF_SELECTSCRIPT 0x00400000
#define CF_NOSCRIPTSEL 0x00800000
#define CF_NOVERTFONTS 0x01000000
#define SCREEN_FONTTYPE 0x2000
#define REGULAR_FONTTYPE 0x0400
#define BOLD_FONTTYPE 0x0100
#define ITALIC_FONTTYPE 0x0200

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;
#define OPENFILENAME_SIZE_VERSION_400W offsetof(OPENFILENAMEW, pvReserved)
#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_ENABLEHOOK 0x00000020
#define OFN_ENABLETEMPLATE 0x00000040
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_SHAREAWARE 0x00004000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_NOTESTFILECREATE 0x00010000
#define OFN_EXPLORER 0x00080000
#define OFN_NODEREFERENCELINKS 0x00100000
#define OFN_LONGNAMES 0x00200000
#define OFN_DONTADDTORECENT 0x02000000

// CommDlgExtendedError.
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_SUBCLASSFAILURE 0x3001
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003
#define CFERR_MAXLESSTHANMIN 0x2002

using PFN_CHOOSECOLORW = BOOL(WINAPI*)(LPCHOOSECOLORW);
using PFN_CHOOSEFONTW = BOOL(WINAPI*)(LPCHOOSEFONTW);
using PFN_GETOPENFILENAMEW = BOOL(WINAPI*)(LPOPENFILENAMEW);
using PFN_GETSAVEFILENAMEW = BOOL(WINAPI*)(LPOPENFILENAMEW);
using PFN_COMMDLGEXTENDEDERROR = DWORD(WINAPI*)();

// Control ids of the dialogs.
#define QV_CC_BASIC_FIRST 800   // 48 basic colour swatches, 800-847
#define QV_CC_CUSTOM_FIRST 850  // 16 custom colour swatches, 850-865
#define QV_CC_RED 706           // edits of the current colour
#define QV_CC_GREEN 707
#define QV_CC_BLUE 708
#define QV_CC_CURRENT 709       // the current colour
#define QV_CC_ADD 712           // "Add to Custom Colors"
#define QV_CF_FACE 0x470        // font dialog: face list (drop-down list)
#define QV_CF_STYLE 0x471       // style list
#define QV_CF_SIZE 0x472        // size (drop-down with an edit)
#define QV_CF_COLOR 0x473       // colour list (with CF_EFFECTS)
#define QV_CF_STRIKEOUT 0x410
#define QV_CF_UNDERLINE 0x411
#define QV_CF_SAMPLE 0x444
#define QV_OFN_FOLDER 0x440     // the folder shown (static)
#define QV_OFN_LIST 0x460       // folders and files of the folder
#define QV_OFN_NAME 0x480       // file name edit
#define QV_OFN_FILTER 0x470     // file types (drop-down list)

#pragma GCC visibility pop

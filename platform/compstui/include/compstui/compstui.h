// The common property sheets: the built-in "compstui.dll" with
// CommonPropertySheetUIW, the property-sheet page record and its
// notifications, and the records a printer driver's sheet entries exchange
// (document and device property headers, the option tree's header and
// items). platform/compstui/README.md has the rules the sheet keeps.
//
// The records are native structures (pointers are 64 bits here); the size
// fields carry the sizes of the platform's 32-bit layouts, given below as
// constants, and the sheet checks them as values.
#pragma once

#include <string>
#include <vector>

#include "user/winuser.h"
#include "win32/wingdi_devmode.h"

#pragma GCC visibility push(default)

// ---- property-sheet pages -------------------------------------------------------------------------

struct PROPSHEETPAGEW;
using LPFNPSPCALLBACKW = UINT(CALLBACK*)(HWND, UINT, PROPSHEETPAGEW*);

struct PROPSHEETPAGEW {
  DWORD dwSize;  // PROPSHEETPAGEW_SIZE (or one of the shorter versions)
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate;        // a template of hInstance
    LPCDLGTEMPLATEW pResource;  // with PSP_DLGINDIRECT
  };
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszTitle;  // with PSP_USETITLE: a text, or a string id of hInstance
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
  LPCWSTR pszHeaderTitle;
  LPCWSTR pszHeaderSubTitle;
  HANDLE hActCtx;
  HBITMAP hbmHeader;
};
using LPPROPSHEETPAGEW = PROPSHEETPAGEW*;
using LPCPROPSHEETPAGEW = const PROPSHEETPAGEW*;

// The sizes of the platform's 32-bit page records, by version.
#define PROPSHEETPAGEW_V1_SIZE 40
#define PROPSHEETPAGEW_V2_SIZE 48
#define PROPSHEETPAGEW_V3_SIZE 52
#define PROPSHEETPAGEW_SIZE 56

#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_RTLREADING 0x00000010
#define PSP_HASHELP 0x00000020

// WM_NOTIFY from the sheet to a page: hdr.hwndFrom is the sheet, idFrom 0.
struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;  // PSN_APPLY: TRUE when the sheet closes; PSN_RESET: TRUE from the close box
};
using LPPSHNOTIFY = PSHNOTIFY*;

#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)

#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

// From a page to its sheet (SendMessageW(GetParent(page), ...)).
#define PSM_CHANGED (WM_USER + 104)    // wParam: the page
#define PSM_UNCHANGED (WM_USER + 109)  // wParam: the page

// The sheet's buttons.
#define ID_APPLY_NOW 0x3021

// ---- the common property-sheet service -------------------------------------------------------------

using PFNCOMPROPSHEET = LONG_PTR(CALLBACK*)(HANDLE hComPropSheet, UINT Function, LPARAM lParam1, LPARAM lParam2);

struct PROPSHEETUI_INFO {
  WORD cbSize;  // PROPSHEETUI_INFO_SIZE
  WORD Version;
  WORD Flags;
  WORD Reason;
  HANDLE hComPropSheet;
  PFNCOMPROPSHEET pfnComPropSheet;
  LPARAM lParamInit;
  ULONG_PTR UserData;
  ULONG_PTR Result;
};
using PPROPSHEETUI_INFO = PROPSHEETUI_INFO*;
#define PROPSHEETUI_INFO_SIZE 28
#define PROPSHEETUI_INFO_VERSION 0x0100

using PFNPROPSHEETUI = LONG (*)(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam);

#define PROPSHEETUI_REASON_INIT 0
#define PROPSHEETUI_REASON_GET_INFO_HEADER 1
#define PROPSHEETUI_REASON_DESTROY 2
#define PROPSHEETUI_REASON_SET_RESULT 3

// GET_INFO_HEADER's record (lParam).
struct PROPSHEETUI_INFO_HEADER {
  WORD cbSize;  // PROPSHEETUI_INFO_HEADER_SIZE
  WORD Flags;
  LPWSTR pTitle;
  HWND hWndParent;
  HINSTANCE hInst;
  union {
    HICON hIcon;
    ULONG_PTR IconID;
  };
};
using PPROPSHEETUI_INFO_HEADER = PROPSHEETUI_INFO_HEADER*;
#define PROPSHEETUI_INFO_HEADER_SIZE 20

#define PSUIHDRF_NOAPPLYNOW 0x0002  // no Apply button
#define PSUIHDRF_PROPTITLE 0x0004   // " Properties" after the title

// SET_RESULT's record (lParam).
struct SETRESULT_INFO {
  WORD cbSize;  // SETRESULT_INFO_SIZE
  WORD wReserved;
  HANDLE hSetResult;  // the page that set the result
  LRESULT Result;
};
using PSETRESULT_INFO = SETRESULT_INFO*;
#define SETRESULT_INFO_SIZE 12

// CPSFUNC_INSERT_PSUIPAGEW's record (lParam2).
struct INSERTPSUIPAGE_INFO {
  WORD cbSize;  // INSERTPSUIPAGE_INFO_SIZE
  BYTE Type;
  BYTE Mode;
  ULONG_PTR dwData1;
  ULONG_PTR dwData2;
  ULONG_PTR dwData3;
};
using PINSERTPSUIPAGE_INFO = INSERTPSUIPAGE_INFO*;
#define INSERTPSUIPAGE_INFO_SIZE 16

#define PSUIPAGEINSERT_PROPSHEETPAGE 3  // dwData1: a PROPSHEETPAGEW
#define INSPSUIPAGE_MODE_INDEX 4        // lParam1: the index (past the end: appended)

// The functions of pfnComPropSheet.
#define CPSFUNC_ADD_PROPSHEETPAGEW 1  // lParam1: a PROPSHEETPAGEW; the page handle or 0
#define CPSFUNC_SET_RESULT 9          // lParam1: the page handle, lParam2: its result
#define CPSFUNC_INSERT_PSUIPAGEW 17   // lParam1: as the mode says, lParam2: an INSERTPSUIPAGE_INFO

#define CPSUI_CANCEL 0
#define CPSUI_OK 1

#define ERR_CPSUI_GETLASTERROR (-1)

extern "C" {
// Runs a sheet on `pfnPropSheetUI` (INIT, GET_INFO_HEADER, the sheet
// modally, DESTROY); CPSUI_OK or CPSUI_CANCEL, also in *pResult; a negative
// value when the sheet could not be run.
LONG WINAPI CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam, LPDWORD pResult);
}

// ---- the driver's sheet entries' records ------------------------------------------------------------

struct DOCUMENTPROPERTYHEADER {
  WORD cbSize;  // DOCUMENTPROPERTYHEADER_SIZE
  WORD Reserved;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
  PDEVMODEW pdmIn;
  PDEVMODEW pdmOut;
  DWORD cbOut;
  DWORD fMode;
};
using PDOCUMENTPROPERTYHEADER = DOCUMENTPROPERTYHEADER*;
#define DOCUMENTPROPERTYHEADER_SIZE 28

struct DEVICEPROPERTYHEADER {
  WORD cbSize;  // DEVICEPROPERTYHEADER_SIZE
  WORD Flags;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
};
using PDEVICEPROPERTYHEADER = DEVICEPROPERTYHEADER*;
#define DEVICEPROPERTYHEADER_SIZE 12
#define DPS_NOPERMISSION 0x0001

// The option tree (a driver builds it; the sheet shows no tree).
struct OPTPARAM {
  WORD cbSize;  // OPTPARAM_SIZE
  BYTE Flags;
  BYTE Style;
  LPWSTR pData;
  ULONG_PTR IconID;
  LPARAM lParam;
  ULONG_PTR dwReserved[2];
};
using POPTPARAM = OPTPARAM*;
#define OPTPARAM_SIZE 24
#define OPTPF_HIDE 0x01                  // the choice is not offered
#define OPTPF_OVERLAY_WARNING_ICON 0x08  // the choice conflicts with another setting

struct OPTTYPE {
  WORD cbSize;  // OPTTYPE_SIZE
  BYTE Type;
  BYTE Flags;
  WORD Count;
  WORD BegCtrlID;
  POPTPARAM pOptParam;
  WORD Style;
  WORD wReserved[3];
  ULONG_PTR dwReserved[3];
};
using POPTTYPE = OPTTYPE*;
#define OPTTYPE_SIZE 32
#define TVOT_LISTBOX 5  // one choice of a list

struct OPTITEM {
  WORD cbSize;  // OPTITEM_SIZE
  BYTE Level;
  BYTE DlgPageIdx;
  DWORD Flags;
  ULONG_PTR UserData;
  LPWSTR pName;
  union {
    LONG Sel;
    LPWSTR pSel;
  };
  union {
    void* pExtChkBox;
    void* pExtPush;
  };
  POPTTYPE pOptType;
  DWORD HelpIndex;
  BYTE DMPubID;
  BYTE UserItemID;
  WORD wReserved;
  void* pOIExt;
  ULONG_PTR dwReserved[3];
};
using POPTITEM = OPTITEM*;
#define OPTITEM_SIZE 52

struct DLGPAGE;
using PDLGPAGE = DLGPAGE*;
using CPSUICALLBACK = LONG(CALLBACK*)(void* pCPSUICBParam);

struct COMPROPSHEETUI {
  WORD cbSize;  // COMPROPSHEETUI_SIZE
  WORD Flags;
  HINSTANCE hInstCaller;
  LPWSTR pCallerName;
  ULONG_PTR UserData;
  LPWSTR pHelpFile;
  CPSUICALLBACK pfnCallBack;
  POPTITEM pOptItem;
  PDLGPAGE pDlgPage;
  WORD cOptItem;
  WORD cDlgPage;
  ULONG_PTR IconID;
  LPWSTR pOptItemName;
  WORD CallerVersion;
  WORD OptItemVersion;
  ULONG_PTR dwReserved[4];
};
using PCOMPROPSHEETUI = COMPROPSHEETUI*;
#define COMPROPSHEETUI_SIZE 64
#define CPSUIF_UPDATE_PERMISSION 0x0002

// ---- what tests see -----------------------------------------------------------------------------------

// The sheet's pages in order: their windows (null until first shown) and
// tab titles; the active page's index (-1 for no sheet).
std::vector<HWND> QvSheetPages(HWND sheet);
std::vector<std::u16string> QvSheetTabTitles(HWND sheet);
int QvSheetActivePage(HWND sheet);
// Clicks the tab of page `index` through the input path (false: no such tab).
bool QvSheetClickTab(HWND sheet, int index);
// PSM_CHANGED has marked the sheet changed (Apply, when shown, is enabled).
bool QvSheetChanged(HWND sheet);

#pragma GCC visibility pop

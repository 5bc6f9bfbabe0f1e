// The property-sheet framework of qvui: the configuration module's sheet
// entries (the document sheet of the printing preferences, the device sheet
// of the printer properties, and the document properties without a user
// interface), the paper correction of the option tree, the monitor
// calibration, the device-function list, the desktop program's start, and
// the four pages' dialog procedures.
#pragma once

#include "compstui/compstui.h"
#include "core/uicontext.h"
#include "win32/base.h"

// The size of DRVDEVMODE that a caller's output DEVMODE must hold.
inline constexpr LONG kDocumentPropertiesSize = 4004;

// ---- Exports (winddiui's forms) ------------------------------------------------------------------
// PrinterProperties is exported by qvui alone (its own source): the spooler
// has a function of that name, and neither may bind to the other.
extern "C" {
QV_EXPORT LONG WINAPI DrvDocumentPropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam);
QV_EXPORT LONG WINAPI DrvDevicePropertySheets(PROPSHEETUI_INFO* pPSUIInfo, LPARAM lParam);
QV_EXPORT LONG WINAPI DrvDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOutput,
                                            PDEVMODEW pdmInput, DWORD fMode);
QV_EXPORT LONG WINAPI DrvAdvancedDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName,
                                                    PDEVMODEW pdmOutput, PDEVMODEW pdmInput);
}
// PrinterProperties' work: "Permission" = 1 written (read-only when that
// fails), then the device sheet. TRUE after OK.
BOOL RunPrinterProperties(HWND hWnd, HANDLE hPrinter);

// ---- The sheet's services -------------------------------------------------------------------------
// The common property sheet on the document sheet with DM_PROMPT (its
// result, -1 when it cannot run), else DocumentPropertiesNoUi.
LONG DoDocumentProperties(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pdmOutput, PDEVMODEW pdmInput,
                          DWORD fMode);
LONG DocumentPropertiesNoUi(DOCUMENTPROPERTYHEADER* pHeader);
// MergeDevModes of the working DEVMODE and pdmIn into pdmOut (which holds a
// whole DRVDEVMODE); a caller's smaller private part comes back as it was,
// with its driver version.
BOOL MergeCallerDevMode(const DRVDEVMODE* pWorking, const DEVMODEW* pdmIn, DEVMODEW* pdmOut);
// The device-function numbers of a "DeviceList32" text (decimal numbers
// separated by any other character, at most 32; a number that does not fit
// 32 bits is dropped) into the context's DeviceList and its count.
void ParseDeviceList(UiContext* pContext, LPCWSTR pText, DWORD cbText);
// The context's DeviceList from printer data "DeviceList32", or the default
// list 0, 1, 3, 4, 11, 12 when it is missing.
void ReadDeviceList(UiContext* pContext);
// qvmoncal.dat of the Windows folder's "system" folder into the private
// part; MonitorCalibMissing 0 when all was read, else 1 (values unchanged).
void ReadMonitorCalibration(PRIVDEVMODE* pPriv);
// Marks the option tree's papers that the description's constraints refuse
// and moves a refused working paper to the first free one.
void MarkOptItemConflicts(UiContext* pContext, COMPROPSHEETUI* pTree);

// ---- The desktop program -------------------------------------------------------------------------
// The folder of the App Paths registration of qvdeskapp.exe (HKLM value
// "Path"): FALSE when it is missing, empty, not an absolute path or longer
// than the buffer (cbDir bytes).
BOOL GetDeskAppDir(LPWSTR pDir, DWORD cbDir);
// Starts qvdeskapp by its full path (never by a search) with the command
// line "\"<folder>\qvdeskapp.exe\" [-]<printer> on <port>"; the dash when
// the flag text is "-". FALSE when nothing started.
BOOL StartDeskApp(LPCWSTR pPrinterName, LPCWSTR pPortName, const PRIVDEVMODE* pPriv, LPCWSTR pFlag);
void StartDeskAppForPrinter(HANDLE hPrinter, const PRIVDEVMODE* pPriv);

// ---- The pages -----------------------------------------------------------------------------------
INT_PTR CALLBACK BasicPageDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AdvancedPageDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AccessoriesPageDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK SupportPageDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

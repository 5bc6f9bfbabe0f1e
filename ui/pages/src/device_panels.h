// The device-function panels of the Advanced page's fifth tab: job spooling,
// toner save, quick print setup, sleep time, status monitor, macro, the two
// print settings, page protection, header-footer print, colour calibration
// and the service panels; and the two dialogs the panels open (Macro Setting
// 125, Header-Footer Print 126). The frame (advanced_page.cpp) calls the
// hooks below; everything else stays in these files.
#pragma once

#include <string>
#include <vector>

#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

inline void SetBit(DWORD& word, DWORD bit, bool on) { word = on ? word | bit : word & ~bit; }

// ---- Hooks of the frame ---------------------------------------------------------------
// Initialisation: the readback tools and the calibration defaults, the
// status monitor's availability, the name and digits filters, the lists and
// ranges the panels fill once, the quick-print bits and the Secure Print
// wording.
void InitDevicePanels(HWND hwnd, UiContext* c);
// The panels' part of ShowAdvancedSettings.
void ShowDevicePanels(HWND hwnd, UiContext* c);
// The enabling rule of each panel (all but the Administrator's).
void EnableFunctionPanel(HWND hwnd, DWORD number, UiContext* c);
// A command of a panel: TRUE when it was one.
BOOL DevicePanelCommand(HWND hwnd, int id, int code, UiContext* c);
// WM_VSCROLL of the sleep spinner 2143: TRUE when it was that spinner.
BOOL DevicePanelSpin(HWND hwnd, HWND spin, UiContext* c);
// WM_MOUSEMOVE while the calibration readback runs: the wait cursor and the
// capture inside the calibration group, the capture released outside.
void DevicePanelMouseMove(HWND hwnd, UiContext* c, LPARAM lParam);
// WM_TIMER of the readback timer.
void DevicePanelTimer(HWND hwnd, UiContext* c);
// The colour mode changed: the page-protection and compression lists again.
void RefillColorDependentLists(HWND hwnd, UiContext* c);
// Apply: the quick-print bits when changed, the XPS Special Setting offsets,
// the back end's INI values and Mask WCS.
void ApplyDevicePanels(HWND hwnd, UiContext* c);
// WM_DESTROY: the replaced window procedures back.
void DestroyDevicePanels(HWND hwnd, UiContext* c);

// ---- Pieces the tests reach -----------------------------------------------------------
// The characters the job-spooling name edits take (see NameFilterProc).
bool NameCharAllowed(UINT ch, bool jpnRule, bool isJpn);
// The status monitor serves the printer: the port, qvdeskapp.exe and
// qvdeskapp.dll in the App Paths folder, and the Common Startup shortcut
// named by string 76 of qvdeskapp.dll.
BOOL IsStatusMonitorAvailable(const UiContext* c);
// The page-protection values offered at the DEVMODE's resolution, colour
// and memory (value, string id) from the description's options or the fixed
// list.
struct PanelItem {
  std::u16string text;
  LONG data;
};
std::vector<PanelItem> PageProtectionItems(const UiContext* c);
// The options that fit: values 2 and 3 need 4, 16 or 32 MB and value 4 8, 20
// or 64 MB below 600, at 600 and at 1200 dpi, three times that in colour;
// 0, 1 and 255 need nothing; other values are never offered.
std::vector<PanelItem> OfferedPageProtection(const std::vector<PanelItem>& all, short dpi, DWORD memory, bool colour);
std::vector<PanelItem> CompressionItems(UiContext* c);
// The quick-print bits of the page (read at initialisation and edited).
DWORD QuickPrintBits();
void SetQuickPrintBits(DWORD initial, DWORD current);

// ---- Calibration and service panels (calibration_panel.cpp) ------------------------------
// HBCALIB of the readback INI into the device tables: key k at 11 x k. 1 when
// all eight keys were exactly 22 hexadecimal digits (then the tables are
// replaced), else 0 and the tables unchanged.
BOOL ReadCalibrationResult(HWND hwnd, UiContext* c, PRIVDEVMODE* p);
void EnableCalibrationPanel(HWND hwnd, UiContext* c);
void InitServicePanels(HWND hwnd, UiContext* c);
void ShowServicePanels(HWND hwnd, UiContext* c);
BOOL ServicePanelCommand(HWND hwnd, int id, int code, UiContext* c);
void CalibrationTimer(HWND hwnd, UiContext* c);
// The end of the calibration readback: UseCalibData 1 only for an answer of
// 255 with all eight tables; the check box, the panel and PSM_CHANGED.
void FinishCalibrationReadback(HWND hwnd, UiContext* c, BOOL answered, LONG result);
void ApplyServicePanels(HWND hwnd, UiContext* c);
void DestroyServicePanels(HWND hwnd);
// The back end's INI: "<common application data>\Quendel\ZidUzi\qvrender.INI";
// FALSE when the folder is not known.
BOOL GetBackEndIniPath(LPWSTR path);
// The text as a decimal number, read in 64 bits and clamped.
LONG ParseClampedOffset(LPCWSTR text);

// ---- Dialogs -------------------------------------------------------------------------------
INT_PTR CALLBACK MacroSettingDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void ReadMacroList(HWND hwnd, UiContext* c);
void ShowMacroSettings(HWND hwnd, PRIVDEVMODE* p);
void EnableMacroControls(HWND hwnd, const PRIVDEVMODE* p, BOOL enable);
// The Macro panel's summary lines 2152-2157.
void ShowMacroSummary(HWND hwnd, UiContext* c);

INT_PTR CALLBACK HeaderFooterDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Word 6, -11 points, the resource face (string 20008) or "Arial", black on
// white, no identification.
void SetHeaderFooterDefaults(PRIVDEVMODE* p);
BOOL ChooseHeaderFooterFont(HWND hwnd, PRIVDEVMODE* p);
BOOL ChooseBackgroundColor(HWND hwnd, PRIVDEVMODE* p, BOOL text);
// The preview's sample text ("[Date] [Time] [ID]" as the fields ask).
std::u16string HeaderFooterSample(const PRIVDEVMODE* p);
// The language layout of the header-footer word: bit 0x40 and the two
// format indices when the resource library has string 10651, else the day
// and month names (at initialisation only).
void ApplyHeaderFooterLanguage(PRIVDEVMODE* p, BOOL initialising);

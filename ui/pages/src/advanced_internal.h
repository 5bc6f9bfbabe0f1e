// The Advanced page's shared declarations: the frame (tabs, the
// device-function list, the page's notifications) and the tabs it shows.
// One Advanced page exists at a time.
#pragma once

#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

// ---- Controls -----------------------------------------------------------------------------
enum : int {
  kIdTabFirst = 2000,
  kIdTabLast = 2004,
  kIdTip = 2008,
  // Print Quality.
  kIdQFrame = 2010,
  kIdQPicture = 2012,
  kIdQModeLabel = 2013,
  kIdQQualityLabel = 2014,
  kIdQNormal = 2015,
  kIdQFine = 2016,
  kIdQAptButton = 2017,
  kIdQColorLabel = 2018,
  kIdQModeNormal = 2019,
  kIdQModePhoto = 2020,
  kIdQModeGraphics = 2021,
  kIdQModeVivid = 2022,
  kIdQModeAuto = 2023,
  kIdQModeWcs = 2024,
  kIdQIntent = 2025,
  kIdQModeNone = 2026,
  kIdQSetting = 2027,
  kIdQImproveGray = 2028,
  kIdQCalibGroup = 2029,
  kIdQAdjust = 2030,
  kIdQSeparator = 2031,
  kIdQDefault = 2032,
  kIdQImport = 2033,
  kIdQExport = 2034,
  kIdQEnhanceBlack = 22000,
  // Duplex.
  kIdDFrame = 2035,
  kIdDPicture = 2036,
  kIdDDuplex = 2037,
  kIdDUnit = 2038,
  kIdDManual = 2039,
  kIdDTypeLabel = 2040,
  kIdDFlipFirst = 2041,  // 2041-2046, type 0-5
  kIdDFlipLast = 2046,
  kIdDBinding = 2047,
  kIdDOffset = 2048,
  kIdDLimit = 2049,
  kIdDMm = 2054,
  kIdDInch = 2055,
  kIdDSeparator1 = 2056,
  kIdDSeparator2 = 2057,
  kIdDDefault = 2058,
  kIdDBooklet = 2059,
  kIdDLockIcon = 22030,
  // Page setting.
  kIdPsDocLabel = 2088,
  kIdPsPreview = 2090,
  kIdPsOutputLabel = 2091,
  kIdPsScalingLabel = 2092,
  kIdPsOff = 2093,
  kIdPsFit = 2094,
  kIdPsFree = 2095,
  kIdPsFitPrintable = 2096,
  kIdPsOutput = 2098,
  kIdPsPercent = 2100,
  kIdPsSpin = 2101,
  kIdPsMirror = 2102,
  kIdPsReverse = 2103,
  kIdPsDefault = 2105,
  kIdPsLockIcon = 2731,
  // Device options.
  kIdDevLabel = 2106,
  kIdDevList = 2107,
  kIdSpoolUse = 2109,
  kIdSpoolLast = 2110,
  kIdSpoolSecure = 2111,  // 2112 and 2113 follow
  kIdSpoolUser = 2115,
  kIdSpoolJob = 2117,
  kIdSpoolPin = 2120,
  kIdAdminPassword = 2162,
  kIdAdminSet = 2164,
  kIdPanelArea = 2700,
  kIdLockMessage = 60001,
};

// Tab kinds.
enum : BYTE { kTabQuality = 0, kTabDuplex = 1, kTabWatermark = 2, kTabPageSetting = 3, kTabDevice = 4 };

inline constexpr int kAdvancedTabs = 5;
inline constexpr UINT_PTR kTipTimer = 77;
inline constexpr UINT kTipDelay = 300;
// AdminLockFlags: the administrator record changed on this page.
inline constexpr BYTE kAdminRecordChanged = 0x40;

// ---- The frame ----------------------------------------------------------------------------
// Hides every group and shows the one of `kind` with its enabling step.
void SelectAdvancedTab(HWND hwnd, BYTE kind, UiContext* c);
void SelectFunctionPanel(HWND hwnd, DWORD number, UiContext* c);
void FillDeviceFunctionList(HWND hwnd, UiContext* c);
// Appends the number (while fewer than 32 entries) or removes every
// occurrence of it.
void UpdateDeviceList(UiContext* c, DWORD number, BOOL add);
// 1 when the page leaves the device function out.
BOOL IsDeviceFunctionHidden(const UiContext* c, DWORD number);
// Appends 256 + n for each set bit 16 + n of the device-options word (n not
// 4 or 5), while the list has room.
void AppendDeviceOptionFunctions(UiContext* c);
void ShowAdvancedSettings(HWND hwnd, UiContext* c);
void SyncAdvancedPage(HWND hwnd, UiContext* c);
// The job-spooling check before a tab or list change, leaving and Apply:
// FALSE after its message.
BOOL ValidateSecurePrintPassword(HWND hwnd, UiContext* c);
BOOL AdvancedPageOnCommand(HWND hwnd, int id, int code, HWND ctl, UiContext* c);
// The kind of the current tab.
BYTE CurrentTabKind(const UiContext* c);
// A duplex unit is installed: the installed bit, or OptionTray's value 4.
BOOL HasDuplexUnitTabs(const UiContext* c);
void SendChanged(HWND hwnd);
bool IsChecked(HWND hwnd, int id);
void CheckItem(HWND hwnd, int id, bool on);
void EnableItem(HWND hwnd, int id, bool on);
// The control's rectangle in the page's client coordinates (empty when missing).
RECT ItemRect(HWND hwnd, int id);
void MoveItemBy(HWND hwnd, int id, int dx, int dy);
bool IsLayoutLockInForce(const UiContext* c);

// ---- Administrator (device function 6) ----------------------------------------------------
// The panel's enabling rule: the lock boxes, the password edit and its
// buttons by AdminLockFlags bits 7 and 6, writability and a remote printer.
void EnableAdminPanel(HWND hwnd, UiContext* c);
// The lock boxes 2165-2168 from AdminLockFlags bits 0-3.
void ShowAdminSettings(HWND hwnd, const UiContext* c);
// Set password..., Set and the four lock boxes.
BOOL AdminPanelCommand(HWND hwnd, int id, int code, UiContext* c);
// At Apply, when the record changed on this page: seals the record and
// writes its stores, then locks the panel again.
void WriteAdminRecord(HWND hwnd, UiContext* c);
// Dialog 130 "New Password" (the UiContext in lParam): IDOK once the sheet's
// record copy holds the new password's hash.
INT_PTR CALLBACK NewPasswordDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Print Quality ------------------------------------------------------------------------
void InitQualityTab(HWND hwnd, UiContext* c);
void ShowQualitySettings(HWND hwnd, UiContext* c);
void UpdateColorModeLabel(HWND hwnd, UiContext* c);
void EnableQualityControls(HWND hwnd, UiContext* c);
void ShowQualityTab(HWND hwnd, UiContext* c);
BOOL QualityTabCommand(HWND hwnd, int id, int code, UiContext* c);
// The rendering intent stored for a list index, and the index shown for a
// stored intent.
WORD IntentFromIndex(int index);
int IndexFromIntent(WORD intent);
// The page's colour calibration tool (qvcolorcal.exe of the system folder).
BOOL CalibrationToolExists();

// ---- Page setting -------------------------------------------------------------------------
void InitPageSettingTab(HWND hwnd, UiContext* c);
// "*" before "Fr&ee" while the device-options word has bit 0x40.
void SetFreeScalingMark(HWND hwnd, const UiContext* c);
void ShowPageSettingSettings(HWND hwnd, UiContext* c);
// The document-size (2088) and output-paper (2091) labels.
void ShowPageSettingLabels(HWND hwnd, UiContext* c);
void EnablePageSettingControls(HWND hwnd, UiContext* c);
BOOL PageSettingCommand(HWND hwnd, int id, int code, UiContext* c);
BOOL PageSettingSpin(HWND hwnd, HWND spin, UiContext* c);

// ---- Duplex -------------------------------------------------------------------------------
void LayoutDuplexTab(HWND hwnd, UiContext* c);
void ShowDuplexSettings(HWND hwnd, UiContext* c);
void SetFlipCaptions(HWND hwnd, UiContext* c);
void EnableDuplexControls(HWND hwnd, UiContext* c);
void ShowDuplexTab(HWND hwnd, UiContext* c);
BOOL DuplexTabCommand(HWND hwnd, int id, int code, UiContext* c);
// dmDuplex of the duplex word in the effective orientation.
short DuplexFromType(const DEVMODEW* dm, const PRIVDEVMODE* p);

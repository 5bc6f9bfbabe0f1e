// What the driver shares with the maker's companion programs, which run as
// the user: the per-user settings folder and registry key through which they
// are found and versioned, the quick-monitor INI kept in step with the
// private DEVMODE, and the readback INI (calibration keys and macro lists).
//
// Quick-monitor INI ("qvfastmon.ini", section = the printer's name): "Set"
// the comma-separated codes the quick monitor offers (1 paper source, 2
// media type, 3 colour, 10 pages per sheet, 11 duplex, 12 toner save),
// "Bits" their flags ("0x%x": 0x1, 0x2, 0x4, 0x100, 0x200, 0x400), the
// values under the codes' own keys, "New" = "1" whenever the driver changed
// "1C" or "Set". Values the driver reads back are checked against the
// field's valid set; a missing or invalid value keeps the DEVMODE's.
#pragma once

#include "core/devmode.h"
#include "win32/base.h"

struct DEVICEDESC;
struct PRINTER_INFO_2W;
struct UiContext;

inline constexpr WCHAR kUserSettingsKey[] = u"Software\\Quendel\\ZidUzi";
inline constexpr DWORD kMaxMacroIds = 1000;

// ---- Settings folder, key and versions -------------------------------------------
// "<application data>\Quendel\ZidUzi" into 260 characters; 0 when the
// application-data folder is not available.
BOOL GetUserSettingsFolder(LPWSTR pPath);
void CreateUserSettingsFolders();
// The settings folder, "\" and "qvfastmon.ini" (in double quotes with the
// flag); 0 without the settings folder.
BOOL GetFastMonitorIniPath(LPWSTR pPath, BOOL bQuote);
// 1 when `present` is not older than `required` (major.minor, numerically).
BOOL CompareVersionStrings(LPCWSTR pRequired, LPCWSTR pPresent);
void RegisterUserSettingsKey();
BOOL IsToolVersionAtLeast(LPCWSTR pValueName, LPCWSTR pRequired);
// The file's ProductVersion (at most 15 characters) into 16 characters.
BOOL GetFileProductVersion(LPCWSTR pPath, LPWSTR pVersion);
DWORD ParseDecimalW(LPCWSTR pText);
// 0 when the path begins with the system folder (or that is empty).
BOOL IsOutsideSystemFolder(LPCWSTR pPath);

// ---- Readback INI and settings INI -------------------------------------------------
// 1 for the settings-folder form, 0 for the bare name; the path either way.
BOOL GetReadbackIniPath(HANDLE hPrinter, LPWSTR pPath);
void WriteReadbackCalibration(const UiContext* pContext);
BOOL ReadSettingsIniString(const UiContext* pContext, LPCWSTR pSection, LPWSTR pOut, DWORD cchOut);
// String 10447 of the resource library (at most 3 characters), else "ENG".
void GetLanguageCode(LPWSTR pCode);
// The driver's data-file path cut at the file name's first '.' and ending in
// ".INI"; *ppName points at its file-name part.
BOOL GetModelIniName(HANDLE hPrinter, LPWSTR pPath, LPWSTR* ppName);

// ---- Quick-monitor INI ----------------------------------------------------------------
void SyncFastMonitorIni(HANDLE hPrinter, const DRVDEVMODE* pDevMode);
// Reads the quick monitor's values into the DEVMODE, each checked against the
// description (pages per sheet, media types, bins) and its own range.
void ApplyFastMonitorSettings(HANDLE hPrinter, DRVDEVMODE* pDevMode, const PRINTER_INFO_2W* pInfo,
                              const DEVICEDESC* pDesc);
DWORD GetFastMonitorFlags(HANDLE hPrinter, const DRVDEVMODE* pUnused);
void SetFastMonitorFlags(HANDLE hPrinter, const DRVDEVMODE* pUnused, DWORD dwFlags);

// ---- Macro lists --------------------------------------------------------------------------
// Reads "IDLIST0", "IDLIST1", ... of "XLMACROS" into pIds (room for
// kMaxMacroIds; further ids are dropped). The text work area holds 1000
// characters.
DWORD ReadMacroIdList(HANDLE hPrinter, LPDWORD pIds, LPWSTR pText);
BOOL UpdateMacroList(HANDLE hPrinter, LPDWORD pIds, LPWSTR pText, DWORD cIds, DWORD dwMacroId);
BOOL PrepareMacroConfig(HANDLE hPrinter, const PRIVDEVMODE* pPriv);
void WriteMacroConfig(HANDLE hPrinter, const PRIVDEVMODE* pPriv);

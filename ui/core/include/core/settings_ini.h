// The default-settings INI: the model's default print settings in readable
// form, read over the description's defaults whenever a default DRVDEVMODE
// is built, read again group by group by the pages, and written back from a
// DEVMODE while the file's own switch "SaveSetting" asks for it. The
// watermark group also exchanges watermark definitions with the watermark
// INI. The administrator's lock bits keep locked settings from being read.
//
// Value forms: decimal ("%d"; leading blanks, optional sign, digits, 0 when
// there are none), hexadecimal ("x%04x"; every character shifts the value by
// 4 bits and a hex digit adds its value), lists (fields separated by ','; a
// missing field repeats the last), texts (cut to the field's capacity). A
// key is absent when reading it with the default "__##NOUSE##__" gives that
// marker; an absent key leaves its field as it was. Values, key lists and
// sections are read whole, however long.
#pragma once

#include <string>

#include "core/devmode.h"
#include "win32/base.h"

inline constexpr WCHAR kIniDefaultSetting[] = u"Default Setting";

// Lock bits of AdminLockFlags (they count only with bit 7).
enum : BYTE {
  kLockValid = 0x80,
  kLockCopies = 0x01,
  kLockLayout = 0x02,
  kLockColor = 0x04,
  kLockWatermark = 0x08,
};

// The settings INI: the folder of the configuration module's file followed by
// printer data "ExInit" (a bare file name of at most 63 characters), else
// "qvdat73e.DAT". FALSE with an empty buffer when the path does not fit 260
// units: there is then no settings INI.
BOOL GetSettingsIniPath(HANDLE hPrinter, LPWSTR pPath);

// ---- Values ---------------------------------------------------------------------
// True with the key's value (cut to cch - 1 characters) when it is present.
bool ReadIniValue(LPCWSTR pSection, LPCWSTR pKey, LPWSTR pValue, DWORD cch, LPCWSTR pFile);
// The whole value of a present key.
bool ReadIniValueString(LPCWSTR pSection, LPCWSTR pKey, std::u16string* pValue, LPCWSTR pFile);
void WriteIniDecimal(LPCWSTR pSection, LPCWSTR pKey, int value, LPCWSTR pFile);
void WriteIniHex(LPCWSTR pSection, LPCWSTR pKey, WORD value, LPCWSTR pFile);
int ParseIniDecimal(LPCWSTR pText);
DWORD ParseIniHex(LPCWSTR pText);
// Field n of a list (cut to cch - 1 characters).
void GetIniListField(LPCWSTR pValue, int n, LPWSTR pField, DWORD cch);
int GetIniListDecimal(LPCWSTR pValue, int n);
DWORD GetIniListHex(LPCWSTR pValue, int n);

// ---- Sections -------------------------------------------------------------------
// Copies a section into the target file under the target section name: key by
// key (each key of the source written into the target section), or whole (the
// target section replaced). FALSE when the source cannot be read; a section
// is never replaced by part of itself.
BOOL CopyIniSection(LPCWSTR pSection, LPCWSTR pSourceFile, LPCWSTR pTargetSection, LPCWSTR pTargetFile,
                    BOOL bKeyByKey);
// Every section of the source under its own name.
BOOL CopyIniSections(LPCWSTR pSourceFile, LPCWSTR pTargetFile, BOOL bKeyByKey);

// ---- Readers ----------------------------------------------------------------------
void ReadIniPaper(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, BOOL bMetric, LPCWSTR pFile);
void ReadIniQuality(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, LPCWSTR pFile);
// A row of "Default Color", or all twelve with row -1.
void ReadIniColorTable(PRIVDEVMODE* pPriv, int row, LPCWSTR pFile);
void ReadIniDuplex(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, LPCWSTR pFile);
// 1 when the watermark definitions were imported into the watermark INI (or
// the watermark lock skipped the group), else 0. Without a private part only
// the definitions are imported.
BOOL ReadIniWatermark(PRIVDEVMODE* pPriv, LPCWSTR pPrinterName, LPCWSTR pFile);
void ReadIniScaling(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, LPCWSTR pFile);
// Sub-groups by mask (-1 all); returns "Bits" of "Default QPS" (0 when not read).
WORD ReadIniDeviceOptions(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, DWORD mask, LPCWSTR pFile);
void ReadIniHeaderFooter(PRIVDEVMODE* pPriv, LPCWSTR pFile);
void ReadIniAccessories(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, LPCWSTR pFile);
// Every group in the order paper, quality, colour, duplex, watermark,
// scaling, device options, header and footer, accessories.
void ReadIniDefaults(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, BOOL bMetric, LPCWSTR pPrinterName, LPCWSTR pFile);

// ---- Writers ----------------------------------------------------------------------
void WriteIniPaper(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv, LPCWSTR pFile);
void WriteIniQuality(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv, LPCWSTR pFile);
void WriteIniColorTable(const PRIVDEVMODE* pPriv, int row, LPCWSTR pFile);
void WriteIniDuplex(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv, LPCWSTR pFile);
// Copies the watermark INI's list, the printer's selections and the listed
// definitions into the file, then writes "WMark".
void WriteIniWatermark(const PRIVDEVMODE* pPriv, LPCWSTR pPrinterSection, LPCWSTR pFile);
void WriteIniScaling(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv, LPCWSTR pFile);
void WriteIniDeviceOptions(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv, DWORD mask, LPCWSTR pFile);
void WriteIniAccessories(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv, LPCWSTR pFile);
// One "CalibData.." row (0-7, in the order SC, SM, SY, SK, C, M, Y, K).
void WriteIniCalibrationRow(const PRIVDEVMODE* pPriv, int row, LPCWSTR pFile);
// The export: only while "SaveSetting" is present and not 0; writes every
// group, then "SaveSetting" = 0. TRUE when it exported.
BOOL WriteIniDefaults(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv, LPCWSTR pPrinterSection, LPCWSTR pFile);

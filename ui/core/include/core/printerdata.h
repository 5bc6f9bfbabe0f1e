// The driver's records in the printer's printer data: the PRINTERDATA record
// with the printer-sticky settings, the tray-to-form table, the size-prefixed
// blob convention they share, the values that mirror fields of the record,
// and the spooler's variable-size printer and driver information.
#pragma once

#include <cstddef>

#include "win32/base.h"

struct DEVICEDESC;

// ---- Blobs -------------------------------------------------------------------
// Each binary record is two values: a REG_DWORD with its size in bytes and a
// REG_BINARY with the bytes.
enum : int {
  kBlobTTFontSubTable = 0,  // "TTFontSubTableSize" / "TTFontSubTable"
  kBlobTrayForm = 1,        // "TrayFormSize" / "TrayFormTable"
  kBlobPrinterData = 2,     // "PrinterDataSize" / "PrinterData"
};

// A global-memory copy (GlobalFree) of the blob, with its size, or none when
// the size value is missing, 0 or differs from the stored data's size, or a
// read fails.
LPBYTE ReadPrinterDataBlob(HANDLE hPrinter, LPDWORD pcbSize, int index);
// 1 when both values were written (the size first), else 0.
BOOL WritePrinterDataBlob(HANDLE hPrinter, const void* pData, DWORD cbSize, int index);

// ---- PRINTERDATA ---------------------------------------------------------------
inline constexpr WORD kPrinterDataVersion = 0x103;
inline constexpr WORD kPrinterDataSize = 108;
inline constexpr DWORD kMinFreeMemory = 102400;

enum : DWORD {
  kPrinterDataMetric = 0x1,     // the user's locale was metric when the record was built
  kPrinterDataHalftone = 0x2,   // printer halftoning (mirrored as "PrinterHT")
  kPrinterDataAlways = 0x4,     // set by a new record and by the device options
  kPrinterDataOption = 0x8,
};

#pragma pack(push, 1)
struct PRINTERDATA {
  WORD wVersion;           // 0: 0x103
  WORD wSize;              // 2: 108
  DWORD dwFlags;           // 4
  DWORD dwFreeMem;         // 8: bytes (mirrored as "FreeMem" in KB)
  DWORD dwJobTimeout;      // 12: seconds
  DWORD dwWaitTimeout;     // 16: seconds
  WORD wOptionIndex;       // 20
  BYTE Reserved22[18];     // 22
  WORD wDescriptionCrc;    // 40
  WORD wSelectionCount;    // 42
  BYTE Selections[64];     // 44: printer-sticky selections in description order
};
#pragma pack(pop)
static_assert(sizeof(PRINTERDATA) == 108);
static_assert(offsetof(PRINTERDATA, dwFlags) == 4);
static_assert(offsetof(PRINTERDATA, dwFreeMem) == 8);
static_assert(offsetof(PRINTERDATA, dwJobTimeout) == 12);
static_assert(offsetof(PRINTERDATA, dwWaitTimeout) == 16);
static_assert(offsetof(PRINTERDATA, wOptionIndex) == 20);
static_assert(offsetof(PRINTERDATA, Reserved22) == 22);
static_assert(offsetof(PRINTERDATA, wDescriptionCrc) == 40);
static_assert(offsetof(PRINTERDATA, wSelectionCount) == 42);
static_assert(offsetof(PRINTERDATA, Selections) == 44);
using PPRINTERDATA = PRINTERDATA*;

// The printer's record as a global-memory copy (GlobalFree), or none when no
// memory. A missing or unreadable record gives a new one; a shorter stored
// record is widened to 108 bytes first. When the stored selections do not
// belong to the description (another text CRC, a count above 64 or one that
// differs from the description's printer-sticky count) the CRC, count and
// selections are recomputed in the copy only.
PPRINTERDATA ReadPrinterDataRecord(HANDLE hPrinter, const DEVICEDESC* pDesc);
// A new zeroed record filled from the description and printer data, or none.
PPRINTERDATA BuildPrinterDataRecord(HANDLE hPrinter, const DEVICEDESC* pDesc);
// Writes "FreeMem" and "PrinterHT", then the record (blob 2).
BOOL WritePrinterDataRecord(HANDLE hPrinter, const PRINTERDATA* pRecord, DWORD cbSize);

// ---- Tray-to-form table --------------------------------------------------------
// Blob 1: a u16 with the blob's size, then per tray item the tray name, the
// form name and a printer-form name (wide, each zero-terminated) and a u16
// flag, then a single zero character.
//
// The first entry (2 bytes into a global block), with the end of the table in
// *ppEnd, or none when the table is missing or its size word is not the
// blob's size. Freed with FreeTrayFormTable.
LPBYTE ReadTrayFormTable(HANDLE hPrinter, LPBYTE* ppEnd);
void FreeTrayFormTable(LPBYTE pFirstEntry);
// The entry after pEntry, with pointers to its strings and its flag. At the
// terminating zero character, and for an entry that does not lie whole before
// pEnd (a string without its zero, or a missing flag), it returns pEntry and
// sets nothing.
LPBYTE NextTrayFormEntry(LPBYTE pEntry, const BYTE* pEnd, LPCWSTR* ppTray, LPCWSTR* ppForm,
                         LPCWSTR* ppPrinterForm, LPWORD pFlag);
BOOL WriteTrayFormTable(HANDLE hPrinter, const void* pTable, DWORD cbSize);
// Converts a table of the older form (zero-terminated strings ending with an
// empty one) into the current form. 1 when nothing was to do or it was
// converted, 0 when the old table is malformed or could not be written.
BOOL UpgradeTrayFormTable(HANDLE hPrinter);

// "CurDevHTInfo": the 132 bytes of the current halftone information.
inline constexpr DWORD kHalftoneInfoSize = 132;
BOOL WriteCurrentHalftoneInfo(HANDLE hPrinter, const BYTE* pInfo);

// ---- Printer-data values -------------------------------------------------------
// A value of exactly 4 bytes; with bDwordType also of type REG_DWORD.
BOOL ReadPrinterDataDword(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pValue, BOOL bDwordType);
// A REG_SZ value into a buffer of cch characters, terminated; FALSE when it is
// missing, of another type, empty or longer than the buffer.
BOOL ReadPrinterDataString(HANDLE hPrinter, LPCWSTR pValueName, LPWSTR pBuffer, DWORD cch);

// ---- Spooler information -------------------------------------------------------
// The spooler's answer at a level in one global-memory block (size asked
// first), or none; the caller frees it with GlobalFree.
LPBYTE FetchPrinterInfo(HANDLE hPrinter, DWORD level);
LPBYTE FetchDriverInfo(HANDLE hPrinter, DWORD level);
// The printer's name (level 2), else the default, else an empty string, cut
// to cchOut - 1 characters.
void GetPrinterNameOrDefault(HANDLE hPrinter, LPWSTR pOut, DWORD cchOut, LPCWSTR pDefault);
// 1 with the path of the printer driver's data file (the description text)
// in a buffer of MAX_PATH characters; 0 when it is missing, empty or longer.
BOOL GetDriverDataFile(HANDLE hPrinter, LPWSTR pPath);
// Replaces the extension of the path's file name (everything after its last
// '.') with "DAT"; a file name without '.' is left unchanged. FALSE, with the
// path unchanged, when the result would not fit cchPath characters.
BOOL SetDatExtension(LPWSTR pPath, DWORD cchPath);

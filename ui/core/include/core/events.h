// The spooler's and the platform's calls into qvui outside the print path:
// the printer event (model data copied into printer data, the remote
// filter's COM registration, the shared watermark INI and folders), the
// document event of the application's printing (hand-over records for the
// maker's programs), the driver event and the printer upgrade.
#pragma once

#include <vector>

#include "win32/base.h"

struct DEVICEDESC;

// ---- Printer event and model data ----------------------------------------------
// The spooler's identity switch from "spoolss.dll": revert() makes the thread
// act as the spooler and returns the client's token, impersonate() gives the
// client's identity back.
struct SpoolerIdentity {
  HMODULE library = nullptr;
  HANDLE(WINAPI* revert)() = nullptr;
  BOOL(WINAPI* impersonate)(HANDLE) = nullptr;
  // False (and nothing loaded) when the library or either function is missing.
  bool Load();
  void Free();
};

// Copies the model data file (the driver's data file with the extension
// "DAT", sections "Device" and "File") into printer data; nothing without a
// driver data file or model data file.
void CopyModelDataToPrinterData(HANDLE hPrinter);
// The Init file's "Default Setting" keys as the printer-data defaults
// (DEFACC/ACC with the trays, RAM/DEFRAM, DEFQPS, DEFSTSMON, QSC, WU, QNPP),
// after copying the settings INI into the Init file (only when it exists).
void ImportModelDefaults(HANDLE hPrinter);
// The PRINTERDATA record read (or built), brought to version 0x103, the Init
// defaults imported and the record written; 1 when it was written.
BOOL RefreshPrinterDataRecord(HANDLE hPrinter, const DEVICEDESC* pDesc);
// Keeps the installed-option bits of an Init "Accessories" value: 0x1 (lower
// tray), 0x2, 0x1000 as 0x4 (duplex unit), 0x400 as 0x10, 0x200 as 0x20,
// then ANDed with the mask.
void MapAccessoryBits(LPDWORD pValue, DWORD dwMask);
// Decimal digits; after an "x" or "X" the number restarts in base 16 with
// a-f and A-F as digits; a '-' anywhere makes it negative; other characters
// are skipped. The digits accumulate in 32 unsigned bits (wrapping).
LONG ParseIniNumber(LPCWSTR pText);
// Writes a value through a handle of the same printer opened with full
// access by the caller (checked as any open; nothing acts as the system);
// 1 when written, 0 when the open or the write is refused.
BOOL SetPrinterDataAsAdmin(HANDLE hPrinter, LPCWSTR pValueName, DWORD dwType, const BYTE* pData, DWORD cbData);
// Printer data "Spooler32" without its extension, else "qvstatus", into
// cchOut characters.
void GetStatusMonitorName(HANDLE hPrinter, LPWSTR pOut, DWORD cchOut);

// ---- Remote-filter COM registration ---------------------------------------------
// The interface's three keys under HKLM\Software\Classes\Interface.
void RegisterProxyInterface(LPCWSTR pInterfaceId, LPCWSTR pName, LPCWSTR pProxyStubClassId, LPCWSTR pMethodCount);
// The five interfaces, the proxy-and-stub class, the RIP host's local-server
// class and (above Windows NT 5.1) its application id with the launch and
// access permissions. What cannot be written is left out, unreported.
void RegisterRemoteFilterClasses();

// ---- Document event ---------------------------------------------------------------
// Printer data "JIT": a u32 count, then per port an entry of 136 bytes (port
// name, pending interval, last job end, up to 20 intervals, oldest first).
// The record after the start (bEnd 0) or end (1) of a job on the port at the
// local time `now`: true with the bytes to write, false when nothing is
// written. A record under 4 bytes is none; one whose entries run past its
// size is malformed and replaced when the port is new there.
bool NextJobIntervalRecord(const BYTE* pRecord, DWORD cbRecord, LPCSTR pPort, BOOL bEnd, const SYSTEMTIME& now,
                           std::vector<BYTE>* pOut);
// The file name of a duplex-aid hand-over block's view of cbView bytes (a u32
// handle value of its creator, never used, then the name): the name must end
// in a terminator within the view and have 1-259 characters, none of them a
// double quote or a control character, and no final backslash. Into
// MAX_PATH characters.
BOOL ReadDuplexAidFileName(const BYTE* pView, SIZE_T cbView, LPWSTR pName);
// The job-interval record "JIT" at the start (0) or end (1) of a job.
void UpdateJobInterval(HANDLE hPrinter, BOOL bEnd);
// Starts the manual-duplex aid for the file the hand-over block names.
void LaunchDuplexAid(HANDLE hPrinter);
// Closes the output-name blocks the module keeps (module unload).
void ReleaseOutputNameBlocks();

// ---- Driver event and printer upgrade ------------------------------------------
// Replaces user forms named like a description paper by its printer forms.
void RefreshFormsOnUpgrade(HANDLE hPrinter, const DEVICEDESC* pDesc);
// Lets the colour-settings library drop the images it stored (driver removal).
void ReleaseColorLibraryImages(HMODULE hColorLibrary);

// ---- Exports ------------------------------------------------------------------------
extern "C" {
QV_EXPORT BOOL WINAPI DrvPrinterEvent(LPWSTR pPrinterName, int iDriverEvent, DWORD dwFlags, LPARAM lParam);
QV_EXPORT BOOL WINAPI DrvDriverEvent(DWORD dwDriverEvent, DWORD dwLevel, LPBYTE pDriverInfo, LPARAM lParam);
QV_EXPORT BOOL WINAPI DrvUpgradePrinter(DWORD dwLevel, LPBYTE pDriverUpgradeInfo);
QV_EXPORT int WINAPI DrvDocumentEvent(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                      PVOID pvOut);
}

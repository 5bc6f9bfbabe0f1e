// The default DRVDEVMODE of a printer and the merge of a caller's DEVMODE
// into it, field by field against the device description; the size and
// version helpers of DEVMODEs of every form; the locale and resource probes
// the defaults use.
//
// Every function that reads a DEVMODE from outside takes the byte count of
// the buffer that holds it: nothing past that count is read. A DEVMODE whose
// dmSize and dmDriverExtra reach beyond its buffer is taken only as far as
// the buffer holds (its public part when the private part does not fit), or
// refused when not even the public part fits.
#pragma once

#include "core/devmode.h"
#include "core/outputblock.h"
#include "win32/base.h"

struct DEVICEDESC;

// Fills the 4004-byte buffer with the defaults for the printer. Returns 1.
BOOL BuildDefaultDevMode(DRVDEVMODE* pDevMode, LPCWSTR pPrinterName, const DEVICEDESC* pDesc, BOOL bMetric,
                         HANDLE hPrinter, PPROCESSORINFO pInfo);

// Merges the incoming DEVMODE (cbIncoming bytes; none allowed) into the target
// (defaults or an earlier merge). 1 when it was merged or none was given; 0
// when it cannot be taken (no memory for the work copy, a size form the
// driver does not know, a buffer too short for its public part). The target
// always ends with its derived fields recomputed.
BOOL MergeAndValidateDevMode(DRVDEVMODE* pTarget, const DEVMODEW* pIncoming, DWORD cbIncoming,
                             const DEVICEDESC* pDesc, HANDLE hPrinter, PPROCESSORINFO pInfo);

// The DEVMODE version (dmSpecVersion) implied by dmSize (188 0x320, 212 0x400, 220 0x401, else
// the stored dmSpecVersion); 0 for none, for a buffer too short for the size
// words, and for a dmSize below 72 or beyond the buffer.
WORD GetDevModeSpecVersion(const DEVMODEW* pDevMode, DWORD cbDevMode);

// Copies the public and private parts of the source into the target, each
// as far as both hold; the target keeps its version and size words. Returns
// the bytes copied, or -1 when either has no DEVMODE version.
LONG CopyDevModeParts(const DEVMODEW* pSource, DWORD cbSource, DEVMODEW* pTarget, DWORD cbTarget);

// Without a second DEVMODE copies the first whole into the output; otherwise
// the output gets the smaller public and private sizes of the two (the
// first's on a tie) and the first's contents cut to them. 1 on success, 0
// when nothing could be copied or the output buffer is too small.
BOOL MergeDevModes(const DEVMODEW* pFirst, DWORD cbFirst, const DEVMODEW* pSecond, DWORD cbSecond,
                   DEVMODEW* pOutput, DWORD cbOutput);

// 1 when an InputSlot option of the description maps to the bin.
BOOL IsDescriptionBin(int bin, const DEVICEDESC* pDesc);

// 1 when the user's country uses A4 paper, 0 for Letter countries and when
// the country cannot be read.
BOOL IsMetricLocale();

// Bit n set when string 1060 + 1000·n (n = 0 to 8) exists in the module's
// own resources.
DWORD DetectResourceLanguages();

// The JOBBLOCK defaults; the status-monitor program is printer data
// "Spooler32" or "qvstatus.EXE".
void InitOutputBlockDefaults(HANDLE hPrinter, PRIVDEVMODE* pPriv);

// The model's Init file: printer data "Init" (a bare file name, else
// "qvdat73d.DAT") in the system folder, into a buffer of MAX_PATH
// characters. FALSE when it does not fit.
BOOL GetInitFilePath(HANDLE hPrinter, LPWSTR pPath);

// The fields of a DRVDEVMODE that follow from the others: JOBBLOCK (which
// layout steps the printer back end performs), collation, dmDuplex from the
// duplex settings, the colour table in use, and the small lookups the pages
// and the settings code share. Which steps the back end may take depends on
// the printer's port and print processor, kept in PROCESSORINFO.
#pragma once

#include "core/devmode.h"
#include "win32/base.h"

struct PRINTER_INFO_2W;

// Layout steps, one bit each.
enum : DWORD {
  kStepWatermark = 0x01,
  kStepHeaderFooter = 0x02,
  kStepManualDuplex = 0x04,
  kStepBooklet = 0x08,
  kStepNup = 0x10,
  kStepPoster = 0x20,
  kStepCollate = 0x40,
  kStepAll = 0x7F,
};

// Flags of the installed-options cache.
enum : WORD {
  kOptionsRead = 0x1,
  kOptionsAcc = 0x2,
  kOptionsRamDisk = 0x4,
  kOptionsRam = 0x8,
};

// Kept zeroed by the caller until first use and passed to every call made
// for one property sheet or one entry-point call. In memory only.
struct PROCESSORINFO {
  DWORD dwFilled;          // 1 once GetProcessorInfo has run
  DWORD dwBackEndPath;     // port not "FILE:"/"FILE" and print processor not "QnPrint"
  DWORD dwCapabilityMask;  // kStepAll with the back-end path, else 0
  DWORD dwPreferenceMask;  // printer data "PreferProcessor" & 0x7F, else 0x7F
  DWORD dwStepsLeft;       // wanted but not given to the back end (BuildOutputBlock)
  DWORD dwStepsBackEnd;    // given to the back end (BuildOutputBlock)
  // Installed-options cache of ApplyInstalledOptions.
  DWORD dwAcc;             // printer data "ACC"
  WORD wOptionFlags;       // kOptions*
  WORD wRamDiskHigh;       // printer data "RAMDISK", high word
  WORD wRamDiskLow;        // and low word
  WORD wRam;               // printer data "RAM"
};
using PPROCESSORINFO = PROCESSORINFO*;

// Sets or clears DM_COLLATE by NeedsCollateByDriver; with an incoming DEVMODE
// that has DM_COLLATE and a dmCollate of 0 or 1, takes its dmCollate. Then a
// ScalingSize of 0 or above 1000 becomes 100.
void ApplyCollateRule(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, HANDLE hPrinter, PPROCESSORINFO pInfo,
                      const DEVMODEW* pIncoming);
// By CollateMode: 1 yes; 2 when StorageFlags is non-zero; otherwise no.
BOOL NeedsCollateByDriver(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv, HANDLE hPrinter,
                          PPROCESSORINFO pInfo);
// Recomputes JOBBLOCK and the bin, manual-feed and rotation fields.
void BuildOutputBlock(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, HANDLE hPrinter, PPROCESSORINFO pInfo);
// Fills the first four fields (the printer's level-2 information is fetched
// when none is given).
void GetProcessorInfo(HANDLE hPrinter, PPROCESSORINFO pInfo, const PRINTER_INFO_2W* pPrinterInfo);
// Reads "ACC", "RAMDISK" and "RAM" once per PROCESSORINFO and, with a private
// part, stores them there and recomputes StorageFlags.
void ApplyInstalledOptions(HANDLE hPrinter, PPROCESSORINFO pInfo, PRIVDEVMODE* pPriv);
// PrinterCalibration 1, CalibrationBaseTable 0.
void ResetPrivateFlags(PRIVDEVMODE* pPriv);
// dmDuplex from MDuplex (and drops the unit bit without a duplex unit).
void UpdateDuplexFromLayout(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv);
// 2 (landscape sheet) when dmOrientation is 1 and MultiPage 2, or
// dmOrientation 2 and MultiPage not 2; otherwise 1.
int GetEffectiveOrientation(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv);
// 0-11.
LONG GetColorTableIndex(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv);
// Bit 7 of CAPT: 0 or 1.
int GetUseApt(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv);
// 1, 2, 3, 4, 5 or 255.
int GetColorMonoSetting(const PRIVDEVMODE* pPriv);
void SetColorMonoSetting(int value, PRIVDEVMODE* pPriv);
// The media-type word that applies to the paper: MediaTypePost for the
// postcard, MediaTypeEnv for envelopes, MediaType for every other paper.
WORD* MediaTypeFieldForPaper(int paper, PRIVDEVMODE* pPriv);
BOOL IsPaperAllowedForDuplex(int paper, const PRIVDEVMODE* pPriv);
// JobBin from dmDefaultSource (7 and 256 stored as 4).
void SetBinField(const DEVMODEW* pDevMode, PRIVDEVMODE* pPriv);
// JobFlags bit 0x40 from the first page's bin, or from AnotherTray.
void SetManualFeedBit(const DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, BOOL bOtherPages);

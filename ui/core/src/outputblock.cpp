// The output block and the other derived fields of a DRVDEVMODE.
#include "core/outputblock.h"

#include <cstring>

#include "core/printerdata.h"
#include "core/textconv.h"
#include "spooler/winspool.h"
#include "win32/memory.h"
#include "win32/strings.h"

namespace {

// Bits of MDuplex above its low byte, which holds a layout number from 0 to 5: 0x302 is duplex on,
// done by the unit, layout 2. On without the unit bit means manual duplex.
constexpr WORD kDuplexOn = 0x100;
constexpr WORD kDuplexUnit = 0x200;

// A null port name counts as no file port, so GetProcessorInfo then goes on to grant the
// capabilities.
bool IsFilePort(LPCWSTR port) {
  return port != nullptr && (lstrcmpiW(port, u"FILE:") == 0 || lstrcmpiW(port, u"FILE") == 0);
}

// Accessories is replaced by ApplyInstalledOptions when the printer stores an ACC value, so that
// call has to come first for bit 2 to reflect the printer.
bool HasDuplexUnit(const PRIVDEVMODE* p) { return (p->UnitDuplex & 1) != 0 || (p->Accessories & 4) != 0; }

}  // namespace

// Only pPriv decides. Mode 2 follows StorageFlags, which ApplyInstalledOptions derives, so the
// answer is as current as the last call of that method.
BOOL NeedsCollateByDriver(const DEVMODEW*, const PRIVDEVMODE* pPriv, HANDLE, PPROCESSORINFO) {
  switch (pPriv->CollateMode) {
    case 1: return TRUE;
    case 2: return pPriv->StorageFlags != 0 ? TRUE : FALSE;
    default: return FALSE;
  }
}

// Settles DM_COLLATE before BuildOutputBlock runs: with the bit set that method goes by dmCollate,
// without it by the JobCollate already in the job block.
void ApplyCollateRule(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, HANDLE hPrinter, PPROCESSORINFO pInfo,
                      const DEVMODEW* pIncoming) {
  if (NeedsCollateByDriver(pDevMode, pPriv, hPrinter, pInfo)) {
    pDevMode->dmFields |= DM_COLLATE;
    // An incoming dmCollate counts only when its field bit is set and it is 0 or 1; otherwise the
    // present value stays.
    if (pIncoming != nullptr && (pIncoming->dmFields & DM_COLLATE) &&
        (pIncoming->dmCollate == 0 || pIncoming->dmCollate == 1)) {
      pDevMode->dmCollate = pIncoming->dmCollate;
    }
  } else {
    pDevMode->dmFields &= ~DM_COLLATE;
  }
  // 1 and 1000 are kept; 0 and 1001 both become 100.
  if (pPriv->ScalingSize == 0 || pPriv->ScalingSize > 1000) pPriv->ScalingSize = 100;
}

// Starts from no capability, so a printer whose information can't be fetched leaves every step out
// of the back end's hands. A record passed in by the caller stays the caller's; only a block
// fetched here is freed.
void GetProcessorInfo(HANDLE hPrinter, PPROCESSORINFO pInfo, const PRINTER_INFO_2W* pPrinterInfo) {
  if (pInfo == nullptr) return;
  pInfo->dwBackEndPath = 0;
  pInfo->dwCapabilityMask = 0;
  LPBYTE fetched = nullptr;
  if (pPrinterInfo == nullptr) {
    fetched = FetchPrinterInfo(hPrinter, 2);
    pPrinterInfo = reinterpret_cast<const PRINTER_INFO_2W*>(fetched);
  }
  if (pPrinterInfo != nullptr) {
    const bool qnPrint = pPrinterInfo->pPrintProcessor != nullptr &&
                         lstrcmpiW(pPrinterInfo->pPrintProcessor, u"QnPrint") == 0;
    if (!IsFilePort(pPrinterInfo->pPortName) && !qnPrint) {
      pInfo->dwCapabilityMask = kStepAll;
      pInfo->dwBackEndPath = 1;
    }
  }
  // The port and processor names are read through this block, so it is freed only after the
  // comparisons.
  if (fetched != nullptr) GlobalFree(fetched);
  DWORD prefer = 0;
  // A missing value, or one that is not a REG_DWORD, prefers all steps, while a stored 0 prefers
  // none.
  pInfo->dwPreferenceMask = ReadPrinterDataDword(hPrinter, u"PreferProcessor", &prefer, TRUE) ? (prefer & kStepAll)
                                                                                               : kStepAll;
  // Set even when the fetch failed, so BuildOutputBlock does not ask the spooler again for the
  // same record.
  pInfo->dwFilled = 1;
}

// Reads the stored options once per pInfo, then copies them into pPriv on each call. With a null
// pInfo the local record is empty, so the values are read every time. A null pPriv only fills
// pInfo.
void ApplyInstalledOptions(HANDLE hPrinter, PPROCESSORINFO pInfo, PRIVDEVMODE* pPriv) {
  PROCESSORINFO local{};
  if (pInfo == nullptr) pInfo = &local;
  if (pInfo->wOptionFlags == 0) {
    // kOptionsRead goes in whether or not a value is found, so a printer that stores none is not
    // queried again.
    WORD flags = kOptionsRead;
    DWORD value = 0;
    if (ReadPrinterDataDword(hPrinter, u"ACC", &value, TRUE)) {
      pInfo->dwAcc = value;
      flags |= kOptionsAcc;
    }
    if (ReadPrinterDataDword(hPrinter, u"RAMDISK", &value, TRUE)) {
      // One DWORD carries two fields: 0x00010040 gives OptionalAccessories 1 and RAMDISKSIZE 64.
      pInfo->wRamDiskHigh = static_cast<WORD>(value >> 16);
      pInfo->wRamDiskLow = static_cast<WORD>(value & 0xFFFF);
      flags |= kOptionsRamDisk;
    }
    if (ReadPrinterDataDword(hPrinter, u"RAM", &value, TRUE)) {
      pInfo->wRam = static_cast<WORD>(value);
      flags |= kOptionsRam;
    }
    pInfo->wOptionFlags = flags;
  }
  if (pPriv == nullptr) return;
  if (pInfo->wOptionFlags & kOptionsAcc) pPriv->Accessories = pInfo->dwAcc;
  if (pInfo->wOptionFlags & kOptionsRamDisk) {
    pPriv->OptionalAccessories = pInfo->wRamDiskHigh;
    pPriv->RAMDISKSIZE = static_cast<SHORT>(pInfo->wRamDiskLow);
  }
  if (pInfo->wOptionFlags & kOptionsRam) pPriv->PrinterMemory = pInfo->wRam;
  // Must follow the copies above, since it tests the fields they change. Accessories wins over the
  // RAM disk. StorageFlags is assigned whole, which drops the 0x80 bit BuildOutputBlock adds, so
  // this call belongs before that one.
  if (pPriv->Accessories & 0x38) {
    pPriv->StorageFlags = 1;
  } else if ((pPriv->OptionalAccessories & 1) && pPriv->RAMDISKSIZE != 0) {
    pPriv->StorageFlags = 0x41;
  } else {
    pPriv->StorageFlags = 0;
  }
}

void ResetPrivateFlags(PRIVDEVMODE* pPriv) {
  pPriv->PrinterCalibration = 1;
  pPriv->CalibrationBaseTable = 0;
}

// Two pages per sheet swap the orientation: portrait with MultiPage 2 gives landscape, landscape
// with 2 gives portrait. Other MultiPage values, such as 4, leave it as it is.
int GetEffectiveOrientation(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv) {
  const bool twoUp = pPriv->MultiPage == 2;
  if ((pDevMode->dmOrientation == DMORIENT_PORTRAIT && twoUp) ||
      (pDevMode->dmOrientation == DMORIENT_LANDSCAPE && !twoUp)) {
    return DMORIENT_LANDSCAPE;
  }
  return DMORIENT_PORTRAIT;
}

void UpdateDuplexFromLayout(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv) {
  // Simplex is the result for each path that sets nothing below, including an unknown layout
  // number.
  pDevMode->dmDuplex = DMDUP_SIMPLEX;
  if (!HasDuplexUnit(pPriv)) {
    // Only the unit bit goes. kDuplexOn stays, so BuildOutputBlock treats the job as manual
    // duplex.
    pPriv->MDuplex &= static_cast<WORD>(~kDuplexUnit);
    return;
  }
  if ((pPriv->MDuplex & kDuplexOn) && (pPriv->MDuplex & kDuplexUnit)) {
    switch (pPriv->MDuplex & 0xFF) {
      case 1: case 4: pDevMode->dmDuplex = DMDUP_HORIZONTAL; break;
      case 2: case 5:
        // The binding edge depends on how the sheet finally lies: layout 2 in portrait is
        // vertical, but with MultiPage 2 the effective orientation is landscape and the result is
        // horizontal.
        pDevMode->dmDuplex = GetEffectiveOrientation(pDevMode, pPriv) == DMORIENT_PORTRAIT ? DMDUP_VERTICAL
                                                                                           : DMDUP_HORIZONTAL;
        break;
      case 0: case 3: pDevMode->dmDuplex = DMDUP_VERTICAL; break;
      default: break;
    }
  }
}

int GetUseApt(const DEVMODEW*, const PRIVDEVMODE* pPriv) { return (pPriv->CAPT >> 7) & 1; }

// Colour gives 0 to 4 and anything else 5; the CAPT bit moves the whole range to 6 to 11.
// ColorMode 2 with that bit set gives 1 + 6 = 7.
LONG GetColorTableIndex(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv) {
  LONG index = 5;
  if (pPriv->ColorModeSetting == DMCOLOR_COLOR) {
    switch (pPriv->ColorMode) {
      case 1: case 6: index = 2; break;
      case 2: index = 1; break;
      case 5: index = 3; break;
      case 255: index = 4; break;
      default: index = 0; break;
    }
  }
  return GetUseApt(pDevMode, pPriv) ? index + 6 : index;
}

int GetColorMonoSetting(const PRIVDEVMODE* pPriv) {
  if (pPriv->ColorModeSetting != DMCOLOR_COLOR) return 1;
  const WORD sel = pPriv->ColorSelection;
  if (sel == 0x4000) return 255;
  const int low = sel & 0xFF;
  // The low byte counts only together with 0x8000: 0x8004 returns 4, while 0x0004 returns 2.
  if ((sel & 0x8000) && low >= 3 && low <= 5) return low;
  return 2;
}

// The inverse of GetColorMonoSetting: each of 1, 2, 3 to 5 and 255 reads back as it was set. Any
// other value selects monochrome.
void SetColorMonoSetting(int value, PRIVDEVMODE* pPriv) {
  if (value == 2) {
    pPriv->ColorModeSetting = DMCOLOR_COLOR;
    // Clearing the high byte is what makes the value read back as 2; the low byte is kept but no
    // longer looked at.
    pPriv->ColorSelection &= 0x00FF;
  } else if (value >= 3 && value <= 5) {
    pPriv->ColorModeSetting = DMCOLOR_COLOR;
    pPriv->ColorSelection = static_cast<WORD>(value | 0x8000);
  } else if (value == 255) {
    pPriv->ColorModeSetting = DMCOLOR_COLOR;
    pPriv->ColorSelection = 0x4000;
  } else {
    pPriv->ColorModeSetting = DMCOLOR_MONOCHROME;
    pPriv->ColorSelection &= 0x00FF;
  }
}

// Returns a pointer into pPriv, so a caller can read or change the media type in place; it is
// valid only as long as the record.
WORD* MediaTypeFieldForPaper(int paper, PRIVDEVMODE* pPriv) {
  switch (paper) {
    case DMPAPER_JAPANESE_POSTCARD: return &pPriv->MediaTypePost;
    case DMPAPER_ENV_10: case DMPAPER_ENV_DL: case DMPAPER_ENV_C5: case DMPAPER_ENV_MONARCH:
    case DMPAPER_JENV_CHOU3: case DMPAPER_JENV_YOU4: case 263:
      return &pPriv->MediaTypeEnv;
    default: return &pPriv->MediaType;
  }
}

// With the unit bit set only the listed sizes pass; without it all pass but the three large ones.
// A5 is therefore refused with the unit and allowed without. kDuplexOn is not tested.
BOOL IsPaperAllowedForDuplex(int paper, const PRIVDEVMODE* pPriv) {
  if (pPriv->MDuplex & kDuplexUnit) {
    return (paper == DMPAPER_A4 || paper == DMPAPER_LETTER || paper == DMPAPER_LEGAL || paper == DMPAPER_FOLIO ||
            paper == 262)
               ? TRUE
               : FALSE;
  }
  return (paper == DMPAPER_TABLOID || paper == DMPAPER_A3 || paper == DMPAPER_B4) ? FALSE : TRUE;
}

void SetBinField(const DEVMODEW* pDevMode, PRIVDEVMODE* pPriv) {
  const SHORT bin = pDevMode->dmDefaultSource;
  pPriv->JobBlock.JobBin = static_cast<WORD>((bin == DMBIN_AUTO || bin == DMBIN_USER) ? DMBIN_MANUAL : bin);
}

void SetManualFeedBit(const DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, BOOL bOtherPages) {
  const SHORT bin = bOtherPages ? pPriv->AnotherTray : pDevMode->dmDefaultSource;
  if (bin == DMBIN_AUTO || bin == DMBIN_MANUAL || bin == 258) {
    pPriv->JobBlock.JobFlags |= kJobFlagFirstPageFromFeeder;
  } else {
    pPriv->JobBlock.JobFlags &= static_cast<BYTE>(~kJobFlagFirstPageFromFeeder);
  }
}

// Sorts the requested steps into those the back end takes and those left over, then writes the job
// block to match. Both sets are returned in pInfo when the caller passes one. Run
// ApplyInstalledOptions and ApplyCollateRule first, since their fields are read here.
void BuildOutputBlock(DEVMODEW* pDevMode, PRIVDEVMODE* pPriv, HANDLE hPrinter, PPROCESSORINFO pInfo) {
  JOBBLOCK& job = pPriv->JobBlock;
  SetManualFeedBit(pDevMode, pPriv, FALSE);
  SetBinField(pDevMode, pPriv);
  if (pPriv->bImageProcess & 2) {
    job.JobRotate = 1;
    job.JobRotateAngle = 180;
  } else {
    job.JobRotate = 0;
    job.JobRotateAngle = 0;
  }

  // The steps the settings ask for.
  const WORD mduplex = pPriv->MDuplex;
  DWORD wanted = 0;
  if (pPriv->WMark & 1) wanted |= kStepWatermark;
  if (pPriv->DtWmarkFlag & 0x80) wanted |= kStepHeaderFooter;
  if ((mduplex & kDuplexOn) && !(mduplex & kDuplexUnit)) wanted |= kStepManualDuplex;
  if ((mduplex & kDuplexOn) && pPriv->Booklet != 0) wanted |= kStepBooklet;
  // The sign of MultiPage selects the layout: 2 and up is several pages on a sheet, negative is a
  // poster, 0 and 1 are neither.
  if (pPriv->MultiPage >= 2) wanted |= kStepNup;
  if (pPriv->MultiPage < 0) wanted |= kStepPoster;
  if (pDevMode->dmFields & DM_COLLATE) {
    // JobCollate still holds its value from before this call; it is rewritten further down, so
    // this test can't move below that.
    if (pDevMode->dmCollate == 1 && (pDevMode->dmCopies > 1 || job.JobCollate != 0)) wanted |= kStepCollate;
  } else if (job.JobCollate != 0) {
    wanted |= kStepCollate;
  }
  // Only duplex by the unit leaves dmDuplex to the printer.
  if (!((mduplex & kDuplexOn) && (mduplex & kDuplexUnit))) pDevMode->dmDuplex = DMDUP_SIMPLEX;
  const bool watermarkOnAllPages = (job.WatermarkPages & 0x15) == 0;

  PROCESSORINFO local{};
  if (pInfo == nullptr) pInfo = &local;
  if (!pInfo->dwFilled) GetProcessorInfo(hPrinter, pInfo, nullptr);

  DWORD possible = wanted & pInfo->dwCapabilityMask;
  wanted &= kStepAll;
  // A booklet sets its own page layout, so both others are dropped from the two sets; left in
  // wanted, they would end up among the steps left over.
  if (wanted & kStepBooklet) {
    wanted &= ~(kStepNup | kStepPoster);
    possible &= ~(kStepNup | kStepPoster);
  }

  DWORD backEnd = possible & pInfo->dwPreferenceMask;
  // Adds the steps that must go along with those already taken, until a pass changes nothing. Bits
  // are only added, and only from possible, so it ends. With poster preferred and manual duplex
  // and collate possible, the first pass adds manual duplex, the second collate, the third
  // nothing.
  for (;;) {
    const DWORD before = backEnd;
    if (backEnd & kStepManualDuplex) {
      if ((possible & kStepWatermark) && !watermarkOnAllPages) backEnd |= kStepWatermark;
      backEnd |= possible & (kStepBooklet | kStepNup | kStepPoster | kStepCollate);
    }
    if (backEnd & kStepBooklet) backEnd |= possible & (kStepWatermark | kStepHeaderFooter);
    if (backEnd & kStepPoster) {
      backEnd |= possible & (kStepWatermark | kStepHeaderFooter);
      if (possible & kStepManualDuplex) backEnd |= kStepManualDuplex;
    }
    if (backEnd == before) break;
  }
  // Outside the loop because the two steps added here pull in no others.
  if (backEnd & kStepNup) backEnd |= possible & (kStepWatermark | kStepHeaderFooter);
  const DWORD left = wanted & ~backEnd;

  if (backEnd & kStepWatermark) {
    job.JobWatermark = pPriv->WMark;
  } else {
    // Clears only the bit that switches the watermark on; the rest of the old value stays.
    job.JobWatermark &= ~1u;
  }

  if (backEnd & kStepHeaderFooter) {
    job.JobHeaderFooter = pPriv->DtWmarkFlag;
    job.JobHeaderFooterTextColor = pPriv->DtWmarkTextColor;
    job.JobHeaderFooterBackColor = pPriv->DtWmarkBackColor;
    job.JobHeaderFooterFont = pPriv->DtWmarkFont_NT;
  } else {
    job.JobHeaderFooter &= ~0x80u;
  }

  const WORD bindingOffset = (pPriv->MBind & 2) ? pPriv->MEdge : 0;
  if (backEnd & kStepManualDuplex) {
    // Keeps bit 0x8000 of the old value and takes the rest from the settings without the unit bit:
    // 0x8000 with 0x102 gives 0x8102.
    job.JobDuplex = static_cast<WORD>((job.JobDuplex & 0x8000) | (mduplex & ~kDuplexUnit));
    job.JobBindingOffset = bindingOffset;
  } else {
    job.JobDuplex &= static_cast<WORD>(~(0x100 | 0x8000));
  }

  if (backEnd & kStepBooklet) {
    const bool landscape = pDevMode->dmOrientation == DMORIENT_LANDSCAPE;
    // Layout 3 selects the even modes and other layouts the odd ones; landscape adds 2, so layout
    // 3 in landscape is 4.
    if ((mduplex & 0xFF) == 3) {
      job.JobBookletMode = landscape ? 4 : 2;
    } else {
      job.JobBookletMode = landscape ? 3 : 1;
    }
    job.JobBookletOffset = bindingOffset;
    job.JobDuplexUnit = (mduplex & kDuplexUnit) ? 1 : 0;
  } else {
    job.JobBookletMode = 0;
  }

  job.JobPagesPerSheet = (backEnd & (kStepNup | kStepPoster)) ? pPriv->MultiPage : kJobPagesPerSheetDefault;

  if (backEnd & kStepCollate) {
    job.JobCollate = 1;
    job.JobCollateByBackEnd = 1;
  } else {
    job.JobCollate = 0;
    job.JobCollateByBackEnd = 0;
  }

  // Collating is still wanted but not by the back end: JobCollate goes back to 1 while
  // JobCollateByBackEnd stays 0.
  if (left & kStepCollate) {
    job.JobCollate = 1;
    if (pPriv->StorageFlags != 0 && !(left & kStepManualDuplex)) {
      // Bit 0x80 marks that StorageCopies holds this job's count: 0x41 becomes 0xC1. The other
      // branches clear it, so a count from an earlier call is not taken as current.
      pPriv->StorageFlags |= 0x80;
      pPriv->StorageCopies = static_cast<WORD>(pDevMode->dmCopies);
    } else {
      pPriv->StorageFlags &= 0x7F;
    }
  } else {
    pPriv->StorageFlags &= 0x7F;
  }

  pInfo->dwStepsBackEnd = backEnd;
  pInfo->dwStepsLeft = left;

  // Also true with no step taken, when the back end can and would collate but nothing was left for
  // it, for example a single copy with DM_COLLATE set.
  const bool live = backEnd != 0 || ((pInfo->dwCapabilityMask & kStepCollate) && !(left & kStepCollate) &&
                                     (pDevMode->dmFields & DM_COLLATE) && (pInfo->dwPreferenceMask & kStepCollate));
  if (live) {
    WCHAR program[64] = {};
    // An empty stored string fails as well, so the default covers both a missing and an empty
    // value.
    if (!ReadPrinterDataString(hPrinter, u"Spooler32", program, 64)) {
      CopyWideZeroFill(program, kStatusMonitorProgramDefault, 64);
    }
    CopyWideZeroFill(job.StatusMonitorProgram, program, 32);
    std::memset(job.LanguageLibrary, 0, sizeof job.LanguageLibrary);
    std::memcpy(job.LanguageLibrary, kLanguageLibraryDefault, sizeof kLanguageLibraryDefault);
  } else {
    std::memset(job.StatusMonitorProgram, 0, sizeof job.StatusMonitorProgram);
  }
  job.JobBlockBuilt = 1;
}

// The merge of a caller's DEVMODE into the driver's, and the size and version
// helpers of DEVMODEs of every form.
#include "core/devmode_defaults.h"

#include <cstring>

#include "core/adminstores.h"
#include "core/desc.h"
#include "core/forms.h"
#include "core/textconv.h"
#include "win32/memory.h"

namespace {

// Folds one DEVMODE into another when the two may differ in size, version and driver-private
// bytes. GetDevModeSpecVersion is the gate: CopyDevModeParts refuses a DEVMODE it gives 0 for, and
// otherwise copies the overlap of the public and private parts while the target keeps its own
// header words. MergeDevModes first writes the header of a common form into the output and then
// lets CopyDevModeParts fill it. MergeAndValidateDevMode copies the incoming DEVMODE over a work
// copy of the target, moves checked fields from there into the target, and finishes with steps
// that also run when nothing was merged.
constexpr DWORD kSizeWordsEnd = offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD);  // 72

// Goes through memcpy because a caller's buffer may be unaligned. It checks no bounds, so the
// caller must know that offset + 2 bytes exist.
WORD ReadWord(const void* base, size_t offset) {
  WORD w;
  std::memcpy(&w, static_cast<const BYTE*>(base) + offset, sizeof w);
  return w;
}

void WriteWord(void* base, size_t offset, WORD w) { std::memcpy(static_cast<BYTE*>(base) + offset, &w, sizeof w); }

// The private bytes of a DEVMODE that its buffer really holds: dmDriverExtra
// when the whole private part fits, else none (only the public part is
// taken). Call only after GetDevModeSpecVersion accepted the DEVMODE.
DWORD PrivateBytesHeld(const DEVMODEW* dm, DWORD cb) {
  // Held as DWORDs so that the sum of two WORDs cannot wrap. With size 220 and extra 1000, a cb of
  // 1220 gives 1000 and a cb of 1219 gives 0, never a partial count.
  const DWORD size = ReadWord(dm, offsetof(DEVMODEW, dmSize));
  const DWORD extra = ReadWord(dm, offsetof(DEVMODEW, dmDriverExtra));
  return size + extra <= cb ? extra : 0;
}

// Reads up to the end of the size words, so the caller must first check that the buffer holds
// kSizeWordsEnd bytes.
bool IsCurrentForm(const DEVMODEW* dm) {
  return ReadWord(dm, offsetof(DEVMODEW, dmSpecVersion)) == kDrvSpecVersion &&
         ReadWord(dm, offsetof(DEVMODEW, dmSize)) == kPublicDevModeSize &&
         ReadWord(dm, offsetof(DEVMODEW, dmDriverExtra)) == kPrivDevModeSize;
}

// The highest copy count for a capability word: 0x8000 gives 999, 0x8002 gives 99. Without 0x8000
// the limit is 0, which no count of 1 or more can meet, so the caller falls back to one copy.
int CopiesLimit(WORD caps) {
  if (!(caps & 0x8000)) return 0;
  return (caps & 0x2) ? 99 : 999;
}

// Step 8 on the target's own private part once the work copy's was taken.
void FixPrivatePart(DRVDEVMODE* t, const DEVICEDESC* desc) {
  PRIVDEVMODE& p = t->priv;
  DEVMODEW& dm = t->dm;
  if (p.ColorTableIndex < 0 || p.ColorTableIndex > 11) p.ColorTableIndex = 0;

  // Selections taken from another description text, or a count the record
  // cannot hold or that differs from the description's, are recomputed.
  if (desc != nullptr &&
      (p.DescriptionCrc != desc->textCrc || p.DocSelectionCount > sizeof p.DocSelections ||
       p.DocSelectionCount != desc->documentFeatureCount)) {
    p.DescriptionCrc = desc->textCrc;
    std::memset(p.DocSelections, DESC_NO_OPTION, sizeof p.DocSelections);
    // A description with more document features than the array has room for stores count 0 and
    // leaves the slots at DESC_NO_OPTION. That count differs from the description's, so the next
    // merge comes through here again.
    p.DocSelectionCount = desc->documentFeatureCount <= sizeof p.DocSelections
                              ? static_cast<WORD>(DescStoreDocumentSelections(desc, p.DocSelections))
                              : 0;
  }

  const bool lengthAndWidth = (dm.dmFields & DM_PAPERLENGTH) && (dm.dmFields & DM_PAPERWIDTH);
  // A user size wider than long is turned upright and marked landscape, if its width is above 2159
  // and its length is not. In tenths of a millimetre, width 2970 by length 2100 becomes width 2100
  // by length 2970; 2000 by 1000 stays as it is.
  if (lengthAndWidth && dm.dmPaperSize == DMPAPER_USER && dm.dmPaperLength < dm.dmPaperWidth &&
      dm.dmPaperWidth > 2159 && dm.dmPaperWidth <= 4064 && dm.dmPaperLength <= 2159) {
    const SHORT w = dm.dmPaperWidth;
    dm.dmPaperWidth = dm.dmPaperLength;
    dm.dmPaperLength = w;
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    p.UserPaperLength = static_cast<WORD>(dm.dmPaperLength);
    p.UserPaperWidth = static_cast<WORD>(dm.dmPaperWidth);
  } else if (dm.dmPaperSize == DMPAPER_USER) {
    if (dm.dmFields & DM_PAPERLENGTH) p.UserPaperLength = static_cast<WORD>(dm.dmPaperLength);
    if (dm.dmFields & DM_PAPERWIDTH) p.UserPaperWidth = static_cast<WORD>(dm.dmPaperWidth);
  }

  if (dm.dmFields & DM_DUPLEX) {
    // Both two-sided modes set 0x100, but simplex clears it only while 0x200 is set: 0x300 becomes
    // 0x200, whereas 0x100 alone stays.
    if (dm.dmDuplex == DMDUP_VERTICAL || dm.dmDuplex == DMDUP_HORIZONTAL) {
      p.MDuplex |= 0x100;
    } else if (dm.dmDuplex == DMDUP_SIMPLEX && (p.MDuplex & 0x200)) {
      p.MDuplex &= static_cast<WORD>(~0x100);
    }
  }
}

}  // namespace

WORD GetDevModeSpecVersion(const DEVMODEW* pDevMode, DWORD cbDevMode) {
  if (pDevMode == nullptr || cbDevMode < kSizeWordsEnd) return 0;
  const WORD size = ReadWord(pDevMode, offsetof(DEVMODEW, dmSize));
  // A DEVMODE that cannot hold its own size words, or whose public part lies
  // beyond its buffer, has no usable form.
  if (size < kSizeWordsEnd || size > cbDevMode) return 0;
  // For these three sizes the size decides the version and the DEVMODE's own dmSpecVersion is
  // ignored. Other sizes report the stored word, so a stored 0 there also counts as unusable.
  switch (size) {
    case 188: return 0x320;
    case 212: return 0x400;
    case 220: return 0x401;
    default: return ReadWord(pDevMode, offsetof(DEVMODEW, dmSpecVersion));
  }
}

LONG CopyDevModeParts(const DEVMODEW* pSource, DWORD cbSource, DEVMODEW* pTarget, DWORD cbTarget) {
  const WORD sourceVersion = GetDevModeSpecVersion(pSource, cbSource);
  const WORD targetVersion = GetDevModeSpecVersion(pTarget, cbTarget);
  if (sourceVersion == 0 || targetVersion == 0) return -1;

  // The target's header words must be saved before the copy below, which overwrites them with the
  // source's.
  const WORD driverVersion = ReadWord(pTarget, offsetof(DEVMODEW, dmDriverVersion));
  const WORD targetSize = ReadWord(pTarget, offsetof(DEVMODEW, dmSize));
  const WORD targetExtra = ReadWord(pTarget, offsetof(DEVMODEW, dmDriverExtra));
  const WORD sourceSize = ReadWord(pSource, offsetof(DEVMODEW, dmSize));

  // Only the shorter public part is copied. A 188-byte source leaves the last 32 bytes of a
  // 220-byte target unchanged.
  const DWORD publicBytes = sourceSize < targetSize ? sourceSize : targetSize;
  std::memmove(pTarget, pSource, publicBytes);
  WriteWord(pTarget, offsetof(DEVMODEW, dmSpecVersion), targetVersion);
  WriteWord(pTarget, offsetof(DEVMODEW, dmDriverVersion), driverVersion);
  WriteWord(pTarget, offsetof(DEVMODEW, dmSize), targetSize);
  WriteWord(pTarget, offsetof(DEVMODEW, dmDriverExtra), targetExtra);

  const DWORD sourceExtra = PrivateBytesHeld(pSource, cbSource);
  const DWORD targetHeld = PrivateBytesHeld(pTarget, cbTarget);
  const DWORD privateBytes = sourceExtra < targetHeld ? sourceExtra : targetHeld;
  // Each private part starts at its own DEVMODE's dmSize, so the offsets differ when the public
  // sizes do.
  std::memmove(reinterpret_cast<BYTE*>(pTarget) + targetSize, reinterpret_cast<const BYTE*>(pSource) + sourceSize,
               privateBytes);
  // Both sizes passed the check for at least 72 bytes, so success is always positive and callers
  // can test for > 0.
  return static_cast<LONG>(publicBytes + privateBytes);
}

BOOL MergeDevModes(const DEVMODEW* pFirst, DWORD cbFirst, const DEVMODEW* pSecond, DWORD cbSecond,
                   DEVMODEW* pOutput, DWORD cbOutput) {
  if (GetDevModeSpecVersion(pFirst, cbFirst) == 0 || pOutput == nullptr) return FALSE;
  const WORD firstSize = ReadWord(pFirst, offsetof(DEVMODEW, dmSize));
  const WORD firstExtra = ReadWord(pFirst, offsetof(DEVMODEW, dmDriverExtra));
  // With no second DEVMODE the first is copied whole, and a first whose private part is cut short
  // is refused.
  if (pSecond == nullptr) {
    const DWORD whole = static_cast<DWORD>(firstSize) + firstExtra;
    if (whole > cbFirst || whole > cbOutput) return FALSE;
    std::memmove(pOutput, pFirst, whole);
    return TRUE;
  }
  if (cbSecond < kSizeWordsEnd || cbOutput < kSizeWordsEnd) return FALSE;
  const WORD secondSize = ReadWord(pSecond, offsetof(DEVMODEW, dmSize));
  const WORD secondExtra = ReadWord(pSecond, offsetof(DEVMODEW, dmDriverExtra));

  // The smaller public size and the smaller private size are chosen separately, ties going to the
  // first. From 220 + 1000 and 188 + 1200 the output becomes 188 + 1000, with the second's spec
  // version and the first's driver version. The second gives nothing but header words; the
  // contents come from the first.
  const DEVMODEW* bySize = secondSize < firstSize ? pSecond : pFirst;
  const DEVMODEW* byExtra = secondExtra < firstExtra ? pSecond : pFirst;
  const WORD size = ReadWord(bySize, offsetof(DEVMODEW, dmSize));
  const WORD extra = ReadWord(byExtra, offsetof(DEVMODEW, dmDriverExtra));
  if (static_cast<DWORD>(size) + extra > cbOutput) return FALSE;
  // These words must be in place before CopyDevModeParts, which reads the target's form from them.
  WriteWord(pOutput, offsetof(DEVMODEW, dmSpecVersion), ReadWord(bySize, offsetof(DEVMODEW, dmSpecVersion)));
  WriteWord(pOutput, offsetof(DEVMODEW, dmSize), size);
  WriteWord(pOutput, offsetof(DEVMODEW, dmDriverVersion), ReadWord(byExtra, offsetof(DEVMODEW, dmDriverVersion)));
  WriteWord(pOutput, offsetof(DEVMODEW, dmDriverExtra), extra);
  return CopyDevModeParts(pFirst, cbFirst, pOutput, cbOutput) > 0 ? TRUE : FALSE;
}

BOOL MergeAndValidateDevMode(DRVDEVMODE* pTarget, const DEVMODEW* pIncoming, DWORD cbIncoming,
                             const DEVICEDESC* pDesc, HANDLE hPrinter, PPROCESSORINFO pInfo) {
  DEVMODEW& t = pTarget->dm;
  PRIVDEVMODE& p = pTarget->priv;
  PROCESSORINFO local{};
  if (pInfo == nullptr) pInfo = &local;

  BOOL result = TRUE;
  bool merged = false;
  DRVDEVMODE* w = nullptr;

  if (pIncoming != nullptr) {
    w = static_cast<DRVDEVMODE*>(GlobalAlloc(GPTR, sizeof(DRVDEVMODE)));
    if (w == nullptr) {
      result = FALSE;
    } else {
      // Starting from the target's values means that whatever a shorter incoming DEVMODE does not
      // cover keeps the target's setting.
      std::memcpy(w, pTarget, sizeof *w);
      // The incoming private part is taken only in the current form and valid.
      if (!(cbIncoming >= kSizeWordsEnd && IsCurrentForm(pIncoming) &&
            IsValidPrivateDevMode(pIncoming, cbIncoming))) {
        // With 0 here CopyDevModeParts finds no private room in the work copy and copies the
        // public part alone, so w->priv stays the target's. The real value is put back after the
        // copy.
        w->dm.dmDriverExtra = 0;
      }
      if (CopyDevModeParts(pIncoming, cbIncoming, &w->dm, sizeof *w) <= 0) {
        GlobalFree(w);
        w = nullptr;
        result = FALSE;
      } else {
        merged = true;
      }
    }
  }

  if (merged) {
    DEVMODEW& wd = w->dm;
    PRIVDEVMODE& wp = w->priv;
    wd.dmDriverExtra = t.dmDriverExtra;
    // A snapshot of the incoming flags, since DM_FORMNAME may be cleared in wd.dmFields below. The
    // form name step tests wd.dmFields for that reason.
    const DWORD fields = wd.dmFields;

    if ((fields & DM_DEFAULTSOURCE) && IsDescriptionBin(wd.dmDefaultSource, pDesc)) {
      t.dmDefaultSource = wd.dmDefaultSource;
      t.dmFields |= DM_DEFAULTSOURCE;
    }
    if (fields & DM_ORIENTATION) {
      t.dmFields |= DM_ORIENTATION;
      t.dmOrientation = (wd.dmOrientation == DMORIENT_PORTRAIT || wd.dmOrientation == DMORIENT_LANDSCAPE)
                            ? wd.dmOrientation
                            : DMORIENT_PORTRAIT;
    }
    if ((fields & DM_PAPERLENGTH) && (fields & DM_PAPERWIDTH) && wd.dmPaperWidth > 0 && wd.dmPaperLength > 0) {
      t.dmPaperWidth = wd.dmPaperWidth;
      t.dmPaperLength = wd.dmPaperLength;
      t.dmPaperSize = DMPAPER_USER;
      t.dmFields |= DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
      t.dmFields &= ~DM_FORMNAME;
    }
    // Runs after the length and width step, so an explicit paper size wins over the DMPAPER_USER
    // set there.
    if (fields & DM_PAPERSIZE) {
      t.dmPaperSize = wd.dmPaperSize;
      t.dmFields |= DM_PAPERSIZE;
      if (wd.dmPaperSize == DMPAPER_USER) {
        t.dmFields &= ~DM_FORMNAME;
        wd.dmFields &= ~DM_FORMNAME;
      } else {
        PAPERFORM form{};
        if (GetPaperSizeInfo(hPrinter, &wd, &form, pDesc) == kPaperOfDescription) {
          // DEVMODE paper sizes are in tenths of a millimetre: 210000 microns become 2100.
          t.dmPaperWidth = static_cast<SHORT>(FixedPointToMicrons(form.dwWidth) / 100);
          t.dmPaperLength = static_cast<SHORT>(FixedPointToMicrons(form.dwLength) / 100);
        }
      }
    }
    if (wd.dmFields & DM_FORMNAME) {
      CopyWideZeroFill(t.dmFormName, wd.dmFormName, CCHFORMNAME);
      t.dmFields |= DM_FORMNAME;
    }
    if (fields & DM_COPIES) {
      t.dmFields |= DM_COPIES;
      const int limit = CopiesLimit(wp.PrinterCapsCopy);
      // A count out of range becomes 1 and is not clamped: with a limit of 99, 100 copies give 1.
      t.dmCopies = (wd.dmCopies >= 1 && wd.dmCopies <= limit) ? wd.dmCopies : 1;
    } else {
      t.dmCopies = 1;
    }
    // The description's default stands unless the incoming value is positive and listed there, so
    // the negative DMRES_ values end up at the default.
    t.dmPrintQuality = static_cast<SHORT>(DescDefaultResolution(pDesc));
    if (wd.dmPrintQuality > 0 && DescFindResolution(pDesc, wd.dmPrintQuality) != nullptr) {
      t.dmPrintQuality = wd.dmPrintQuality;
    }
    if (fields & DM_COLOR) t.dmFields |= DM_COLOR;
    if (fields & DM_DUPLEX) {
      if (DescHasDuplex(pDesc) && wd.dmDuplex >= DMDUP_SIMPLEX && wd.dmDuplex <= DMDUP_HORIZONTAL) {
        t.dmDuplex = wd.dmDuplex;
        t.dmFields |= DM_DUPLEX;
      } else {
        t.dmDuplex = DMDUP_SIMPLEX;
      }
    }

    // Saving the job as a macro forces a plain page.
    if (wp.MacroFlags & 0x2) {
      wp.MultiPage = 1;
      wp.ScalingSize = 100;
      wp.Scaling = 0;
      wp.bImageProcess = 0;
      wp.Booklet = 0;
      t.dmScale = 100;
      t.dmFields &= ~(DM_COLLATE | DM_DUPLEX);
      t.dmDuplex = DMDUP_SIMPLEX;
    }

    if (std::memcmp(wp.PrivSignature, kPrivSignature, sizeof kPrivSignature) == 0) {
      std::memcpy(&p, &wp, sizeof p);
      FixPrivatePart(pTarget, pDesc);
    }
  }

  // Final steps, on every path.
  if (merged) ApplyInstalledOptions(hPrinter, pInfo, &p);
  // Set on every path before ApplyCollateRule, which is handed this value in t.
  t.dmCollate = p.JobBlock.JobCollate;
  ApplyCollateRule(&t, &p, hPrinter, pInfo, merged ? &w->dm : nullptr);
  p.ColorTableIndex = GetColorTableIndex(&t, &p);
  if (merged) {
    // The lock bits of an incoming DEVMODE are not trusted: the printer's
    // stores give them, by LoadAdminLock's choice of store.
    BYTE lockFlags = 0;
    p.AdminRecordLoaded = static_cast<BYTE>(ReadAdminLock(hPrinter, -1, &lockFlags, nullptr));
    p.AdminLockFlags = lockFlags;
    // Bit 0x80 switches the other locks on: 0x85 forces one copy and monochrome, while 0x05
    // changes nothing.
    if (p.AdminLockFlags & 0x80) {
      if (p.AdminLockFlags & 0x01) t.dmCopies = 1;
      if (p.AdminLockFlags & 0x04) p.ColorModeSetting = DMCOLOR_MONOCHROME;
    }
    if (p.DeviceWord2 == 0) p.DeviceWord2 = 22;
    if (!DescHasDuplex(pDesc)) {
      p.MDuplex &= static_cast<WORD>(~0x100);
      t.dmFields &= ~DM_DUPLEX;
      t.dmDuplex = DMDUP_SIMPLEX;
    }
  }
  BuildOutputBlock(&t, &p, hPrinter, pInfo);
  // Freed only now because ApplyCollateRule was given a pointer into the work copy. The result is
  // FALSE if the allocation or the copy failed, though the final steps have still been applied to
  // the target.
  if (w != nullptr) GlobalFree(w);
  return result;
}

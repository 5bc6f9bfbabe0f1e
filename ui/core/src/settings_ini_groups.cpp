// The settings groups of the default-settings INI: paper, quality, colour,
// duplex, scaling, device options, header and footer, accessories, and the
// whole import and export.
#include <cstring>
#include <string>

#include "core/outputblock.h"
#include "core/settings_ini.h"
#include "core/textconv.h"
#include "settings_ini_internal.h"

using namespace qvini;

namespace {

// One section of one file.
struct Group {
  // Both pointers are borrowed and must outlive the group. The getters that parse leave `out`
  // untouched when the key is absent, and the readers below build on that: a missing key keeps the
  // devmode's present setting.
  LPCWSTR file;
  LPCWSTR section = kIniDefaultSetting;

  bool Get(LPCWSTR key, std::u16string* value) const { return ReadValue(section, key, file, value); }
  bool Dec(LPCWSTR key, int* out) const {
    std::u16string v;
    if (!Get(key, &v)) return false;
    *out = ParseIniDecimal(v.c_str());
    return true;
  }
  bool Hex(LPCWSTR key, DWORD* out) const {
    std::u16string v;
    if (!Get(key, &v)) return false;
    *out = ParseIniHex(v.c_str());
    return true;
  }
  // A 0/1 switch: non-zero reads as 1.
  bool Flag(LPCWSTR key, bool* out) const {
    int v = 0;
    if (!Dec(key, &v)) return false;
    *out = v != 0;
    return true;
  }
  void Put(LPCWSTR key, const std::u16string& value) const { WriteValue(section, key, value, file); }
  void PutDec(LPCWSTR key, int value) const { Put(key, Format(u"%d", value)); }
  // Four digits are the minimum, not the limit: 0x12345 is written as "x12345".
  void PutHex(LPCWSTR key, DWORD value) const { Put(key, Format(u"x%04x", value)); }
};

// A fixed text field as a terminated string.
template <size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
  // The field may be filled to its last character without a terminator, so the count stops at N.
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return std::u16string(field, n);
}

// Either the accessory bit or the model's own flag is enough to count as a duplex unit.
bool HasDuplexUnit(const PRIVDEVMODE* p) { return (p->Accessories & 4) != 0 || (p->UnitDuplex & 1) != 0; }

bool IsLargeSheet(int paper) { return paper == DMPAPER_TABLOID || paper == DMPAPER_A3 || paper == DMPAPER_B4; }

// dmDuplex from the duplex type once duplex is on with the unit.
void DeriveDuplex(DEVMODEW* dm, const PRIVDEVMODE* p) {
  // Both bits are needed, 0x100 for duplex switched on and 0x200 for the unit: 0x301 gives
  // horizontal, while 0x101 is simplex. Types 2 and 5 follow the orientation, so that must be read
  // before this is called. An unknown type leaves dmDuplex as it is.
  if ((p->MDuplex & 0x300) != 0x300) {
    dm->dmDuplex = DMDUP_SIMPLEX;
    return;
  }
  switch (p->MDuplex & 0xFF) {
    case 0: case 3: dm->dmDuplex = DMDUP_VERTICAL; break;
    case 1: case 4: dm->dmDuplex = DMDUP_HORIZONTAL; break;
    case 2: case 5:
      dm->dmDuplex = GetEffectiveOrientation(dm, p) == DMORIENT_LANDSCAPE ? DMDUP_HORIZONTAL : DMDUP_VERTICAL;
      break;
    default: break;
  }
}

// The order must match the rows in the devmode, because CalibRow finds a row by its index.
constexpr LPCWSTR kCalibKeys[kCalibRows] = {u"CalibDataSC", u"CalibDataSM", u"CalibDataSY", u"CalibDataSK",
                                            u"CalibDataC",  u"CalibDataM",  u"CalibDataY",  u"CalibDataK"};

// Steps through the calibration tables as one block starting at CalibDataSC; it relies on the
// eight tables following each other without gaps, each kCalibPoints bytes long.
BYTE* CalibRow(PRIVDEVMODE* p, int row) { return p->CalibDataSC + row * kCalibPoints; }
const BYTE* CalibRow(const PRIVDEVMODE* p, int row) { return p->CalibDataSC + row * kCalibPoints; }

}  // namespace

// ---- Paper -----------------------------------------------------------------------------

void ReadIniPaper(DEVMODEW* dm, PRIVDEVMODE* p, BOOL bMetric, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  const bool layoutLock = Locked(p, kLockLayout);
  const bool copiesLock = Locked(p, kLockCopies);
  int v = 0;
  DWORD h = 0;
  bool f = false;
  std::u16string s;

  // The paper is kept in both structures, and each place that changes it sets the two together.
  if (g.Dec(u"paper_NT", &v)) dm->dmPaperSize = p->paper_NT = static_cast<SHORT>(v);
  // The name matters only for the user-defined size. It is the key into "Default Paper", where
  // "2100,2970,1" means width 2100, length 2970 and unit 1. A name without such an entry leaves
  // the current user paper alone.
  if (g.Get(u"UserName", &s) && !s.empty() && dm->dmPaperSize == DMPAPER_USER) {
    std::u16string entry;
    if (ReadValue(u"Default Paper", s.c_str(), file, &entry)) {
      CopyWideZeroFill(p->UserPaperName, s.c_str(), 32);
      p->UserPaperWidth = static_cast<WORD>(GetIniListDecimal(entry.c_str(), 0));
      p->UserPaperLength = static_cast<WORD>(GetIniListDecimal(entry.c_str(), 1));
      p->UserPaperUnit = static_cast<WORD>(GetIniListDecimal(entry.c_str(), 2));
    }
  }
  if (!layoutLock) {
    if (g.Dec(u"MultiPage", &v)) p->MultiPage = v;
    if (g.Dec(u"PageOrder", &v)) p->JobBlock.PageOrder = static_cast<BYTE>(v);
    // 0 and 2 are kept; any other number becomes 1.
    if (g.Dec(u"MultiLine", &v)) p->JobBlock.MultiLine = static_cast<BYTE>(v == 0 ? 0 : v == 2 ? 2 : 1);
  }
  if (g.Hex(u"orient", &h)) dm->dmOrientation = static_cast<SHORT>(h);
  if (!copiesLock) {
    if (g.Dec(u"copies", &v)) dm->dmCopies = static_cast<SHORT>(v);
    if (g.Flag(u"Collate", &f)) dm->dmCollate = p->JobBlock.JobCollate = f ? 1 : 0;
  }
  if (g.Hex(u"MediaType", &h)) p->MediaType = static_cast<WORD>(h);
  if (g.Hex(u"MediaTypePost", &h)) p->MediaTypePost = static_cast<WORD>(h);
  if (g.Hex(u"MediaTypeEnv", &h)) p->MediaTypeEnv = static_cast<WORD>(h);
  if (!Locked(p, kLockColor) && g.Dec(u"ColorMono", &v)) SetColorMonoSetting(v, p);
  if (g.Dec(u"tray", &v)) p->tray = static_cast<SHORT>(v);
  // Assigned even when the file has no tray key, so the source follows the private setting.
  // DefaultSource_NT is read afterwards and overrides it when present.
  dm->dmDefaultSource = p->tray;
  if (g.Dec(u"AnotherTray", &v)) p->AnotherTray = static_cast<SHORT>(v);
  if (g.Flag(u"Tray Separate Mode", &f)) p->TraySeparateMode = f ? 1 : 0;
  if (g.Dec(u"DefaultSource_NT", &v)) dm->dmDefaultSource = static_cast<SHORT>(v);
  if (g.Hex(u"MDuplex", &h)) {
    // Only the on switch is taken here; the duplex type and the unit bit keep their values until
    // ReadIniDuplex reads the whole word. From 0x201 and a file value of x0100 comes 0x301.
    p->MDuplex = static_cast<WORD>((p->MDuplex & ~0x100) | (h & 0x100));
    DeriveDuplex(dm, p);
  }
  if (g.Dec(u"Booklet", &v)) p->Booklet = static_cast<BYTE>(v);
  if (g.Dec(u"BkMultiPage", &v)) p->BkMultiPage = static_cast<DWORD>(v);

  // Booklet needs duplex, two pages per sheet and a paper duplex can take.
  const bool duplexOn = (p->MDuplex & 0x100) != 0;
  // A booklet that does not fit is switched off here rather than forcing the page count: with four
  // pages per sheet, Booklet becomes 0 and BkMultiPage 4. ReadIniDuplex settles the same conflict
  // the other way, by changing pages and paper.
  if (duplexOn && p->Booklet == 1 && (!IsPaperAllowedForDuplex(dm->dmPaperSize, p) || p->MultiPage != 2)) {
    p->Booklet = 0;
    p->BkMultiPage = static_cast<DWORD>(p->MultiPage);
  }
  // The low byte may only be 3 or 0 while booklet is on; the upper bytes are kept.
  if (duplexOn && p->Booklet == 1 && (p->BkMultiPage & 0xFF) != 3) p->BkMultiPage &= ~0xFFu;

  // The large sheets print fitted onto A4 or Letter, one page per sheet.
  if (!layoutLock) {
    if (p->Scaling != 1 && IsLargeSheet(dm->dmPaperSize)) {
      // Setting one page per sheet also keeps the next check from turning the new Scaling of 1
      // into 3.
      p->MultiPage = 1;
      p->Scaling = 1;
      p->FitPaperSize_NT = bMetric ? DMPAPER_A4 : DMPAPER_LETTER;
    }
    // Several pages per sheet exclude the scalings 1 and 2, so two pages with Scaling 2 end up
    // with Scaling 3.
    if (p->MultiPage != 1 && (p->Scaling == 1 || p->Scaling == 2)) p->Scaling = 3;
  }
}

void WriteIniPaper(const DEVMODEW* dm, const PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  g.PutDec(u"paper_NT", dm->dmPaperSize);
  const std::u16string name = FieldText(p->UserPaperName);
  // Written even when empty, so that a name from an earlier save does not stay in the file; the
  // reader ignores an empty one.
  g.Put(u"UserName", name);
  if (!name.empty()) {
    WriteValue(u"Default Paper", name.c_str(),
               Format(u"%d,%d,%d", p->UserPaperWidth, p->UserPaperLength, p->UserPaperUnit), file);
  }
  g.PutDec(u"MultiPage", p->MultiPage);
  g.PutDec(u"PageOrder", p->JobBlock.PageOrder);
  g.PutDec(u"MultiLine", p->JobBlock.MultiLine);
  // The cast to WORD stops a negative SHORT from being widened with its sign and printed with
  // eight digits.
  g.PutHex(u"orient", static_cast<WORD>(dm->dmOrientation));
  g.PutDec(u"copies", dm->dmCopies);
  // Anything but 1 is stored as 0, so the file holds a plain switch; the other switches in these
  // writers are reduced the same way.
  g.PutDec(u"Collate", dm->dmCollate == 1 ? 1 : 0);
  g.PutHex(u"MediaType", p->MediaType);
  g.PutHex(u"MediaTypePost", p->MediaTypePost);
  g.PutHex(u"MediaTypeEnv", p->MediaTypeEnv);
  g.PutDec(u"ColorMono", GetColorMonoSetting(p));
  g.PutDec(u"tray", p->tray);
  g.PutDec(u"AnotherTray", p->AnotherTray);
  g.PutDec(u"Tray Separate Mode", p->TraySeparateMode == 1 ? 1 : 0);
  g.PutDec(u"DefaultSource_NT", dm->dmDefaultSource);
}

// ---- Quality ---------------------------------------------------------------------------

void ReadIniQuality(DEVMODEW* dm, PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  int v = 0;
  bool f = false;
  // Each key is taken on its own, and an absent one keeps its setting. UseApt has no field of its
  // own but is bit 0x80 of CAPT, so the other bits of that word must survive the change.
  if (g.Dec(u"prtres", &v)) dm->dmPrintQuality = static_cast<SHORT>(v);
  // "ResExt" is read by older drivers only and has no field here.
  if (g.Flag(u"UseApt", &f)) p->CAPT = static_cast<WORD>(f ? (p->CAPT | 0x80) : (p->CAPT & ~0x80));
  if (g.Dec(u"ColorMode", &v)) p->ColorMode = static_cast<BYTE>(v);
  if (g.Flag(u"ImproveGray", &f)) p->ImproveGray = f ? 1 : 0;
  if (g.Flag(u"EnhanceBlack", &f)) p->EnhanceBlack = f ? 1 : 0;
}

void WriteIniQuality(const DEVMODEW* dm, const PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  g.PutDec(u"prtres", dm->dmPrintQuality);
  g.PutDec(u"UseApt", (p->CAPT & 0x80) ? 1 : 0);
  g.PutDec(u"ColorMode", p->ColorMode);
  g.PutDec(u"ImproveGray", p->ImproveGray == 1 ? 1 : 0);
  g.PutDec(u"EnhanceBlack", p->EnhanceBlack == 1 ? 1 : 0);
}

// ---- Colour table ----------------------------------------------------------------------

void ReadIniColorTable(PRIVDEVMODE* p, int row, LPCWSTR file) {
  // Row -1 means all twelve rows, 0 to 11 a single one; anything else would index outside the
  // table and is refused.
  if (!HasFile(file) || row < -1 || row > 11) return;
  const Group g{file, u"Default Color"};
  for (int r = row < 0 ? 0 : row; r <= (row < 0 ? 11 : row); ++r) {
    std::u16string value;
    // A row missing from the file keeps its present adjustments, and the loop goes on with the
    // next.
    if (!g.Get(Format(u"%d", r).c_str(), &value)) continue;
    // Six numbers per row. With fewer in the file, ListField repeats the last: "5,3" is read as 5,
    // 3, 3, 3, 3, 3.
    for (int i = 0; i < 6; ++i) p->ColorAdjustRows[r][i] = static_cast<SHORT>(GetIniListDecimal(value.c_str(), i));
  }
}

void WriteIniColorTable(const PRIVDEVMODE* p, int row, LPCWSTR file) {
  if (!HasFile(file) || row < -1 || row > 11) return;
  const Group g{file, u"Default Color"};
  for (int r = row < 0 ? 0 : row; r <= (row < 0 ? 11 : row); ++r) {
    const SHORT* v = p->ColorAdjustRows[r];
    // The row number is the key, and the six numbers stand in the order in which ReadIniColorTable
    // fetches them by index.
    g.Put(Format(u"%d", r).c_str(), Format(u"%d,%d,%d,%d,%d,%d", v[0], v[1], v[2], v[3], v[4], v[5]));
  }
}

// ---- Duplex ----------------------------------------------------------------------------

void ReadIniDuplex(DEVMODEW* dm, PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  int v = 0;
  DWORD h = 0;
  if (g.Hex(u"MDuplex", &h)) {
    // The whole word is taken over, type included. The unit bit in the file may come from a
    // printer equipped differently, so it is cleared when this one has no unit: 0x302 becomes
    // 0x102, which DeriveDuplex turns into simplex.
    p->MDuplex = static_cast<WORD>(h);
    if (!HasDuplexUnit(p)) p->MDuplex &= static_cast<WORD>(~0x200);
  }
  if (g.Dec(u"Booklet", &v)) p->Booklet = static_cast<BYTE>(v);
  if (g.Hex(u"BookletType", &h)) p->BookletType = static_cast<WORD>(h);
  if (g.Dec(u"BkMultiPage", &v)) p->BkMultiPage = static_cast<DWORD>(v);
  if (g.Hex(u"MBind", &h)) p->MBind = static_cast<BYTE>(h);
  if (g.Dec(u"MEdge", &v)) p->MEdge = static_cast<WORD>(v);

  if ((p->MDuplex & 0x100) && p->Booklet == 1) {
    // Booklet needs two pages per sheet. If the administrator's layout lock forbids changing them,
    // booklet gives way; otherwise the page count does.
    if (p->MultiPage != 2 && Locked(p, kLockLayout)) {
      p->Booklet = 0;
    } else {
      p->MultiPage = 2;
      // A paper that duplex cannot take is replaced by Letter in both structures, since booklet
      // stays on.
      if (!IsPaperAllowedForDuplex(dm->dmPaperSize, p)) dm->dmPaperSize = p->paper_NT = DMPAPER_LETTER;
    }
  }
  // Runs even when no duplex key was in the file, and last, so that dmDuplex reflects the bits and
  // page settings decided above.
  DeriveDuplex(dm, p);
}

void WriteIniDuplex(const DEVMODEW*, const PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  // The raw bits are stored, including 0x200; the reader checks the unit again.
  g.PutHex(u"MDuplex", p->MDuplex);
  g.PutDec(u"Booklet", p->Booklet);
  g.PutHex(u"BookletType", p->BookletType);
  g.PutDec(u"BkMultiPage", static_cast<int>(p->BkMultiPage));
  g.PutHex(u"MBind", p->MBind);
  g.PutDec(u"MEdge", p->MEdge);
}

// ---- Scaling ---------------------------------------------------------------------------

void ReadIniScaling(DEVMODEW* dm, PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  const bool layoutLock = Locked(p, kLockLayout);
  // Remembered before the reads below overwrite them, as the last step has to know what was in
  // force before this file was applied.
  const BYTE previousScaling = p->Scaling;
  const SHORT previousFit = p->FitPaperSize_NT;
  int v = 0;
  DWORD h = 0;
  if (!layoutLock) {
    if (g.Hex(u"Scaling", &h)) p->Scaling = static_cast<BYTE>(h);
    if (g.Dec(u"FitPaperSize_NT", &v)) p->FitPaperSize_NT = static_cast<SHORT>(v);
    if (g.Dec(u"ScalingSize", &v)) p->ScalingSize = static_cast<WORD>(v);
  }
  // Not a layout setting, so it is read even under the layout lock.
  if (g.Hex(u"bImageProcess", &h)) p->bImageProcess = static_cast<BYTE>(h);
  // Leaving fit-to-paper puts back the paper a large sheet was fitted onto.
  if (!layoutLock && p->Scaling != 1 && previousScaling == 1 && IsLargeSheet(dm->dmPaperSize)) {
    // With A3 fitted onto A4, Scaling is 1 and the fit paper 9. If the file brings another
    // Scaling, the paper becomes 9, A4, and not the fit paper just read from the file.
    dm->dmPaperSize = p->paper_NT = previousFit;
  }
}

void WriteIniScaling(const DEVMODEW*, const PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  g.PutHex(u"Scaling", p->Scaling);
  g.PutDec(u"FitPaperSize_NT", p->FitPaperSize_NT);
  g.PutDec(u"ScalingSize", p->ScalingSize);
  g.PutHex(u"bImageProcess", p->bImageProcess);
}

// ---- Device options ----------------------------------------------------------------------

WORD ReadIniDeviceOptions(DEVMODEW*, PRIVDEVMODE* p, DWORD mask, LPCWSTR file) {
  // The mask picks the option groups to read, and the same bits select them in
  // WriteIniDeviceOptions. The result is the "Bits" value of "Default QPS", or 0 when group 0x004
  // is not asked for or the key is absent.
  if (!HasFile(file)) return 0;
  const Group g{file};
  WORD bits = 0;
  int v = 0;
  DWORD h = 0;
  bool f = false;
  std::u16string s;

  if (mask & 0x001) {
    if (g.Get(u"Mopy", &s)) {
      p->Mopy = static_cast<WORD>(GetIniListHex(s.c_str(), 0));
      p->MopyPin = static_cast<SHORT>(GetIniListDecimal(s.c_str(), 1));
    }
    if (g.Get(u"MopyJob", &s)) CopyWideZeroFill(p->MopyJob, s.c_str(), 256);
    if (g.Get(u"MopyUser", &s)) CopyWideZeroFill(p->MopyUser, s.c_str(), 256);
  }
  if ((mask & 0x002) && g.Flag(u"Economy", &f)) p->Economy = f ? 1 : 0;
  if (mask & 0x004) {
    if (g.Get(u"QPS", &s)) p->QPS = static_cast<BYTE>(GetIniListDecimal(s.c_str(), 0));
    if (Group{file, u"Default QPS"}.Hex(u"Bits", &h)) bits = static_cast<WORD>(h);
  }
  if ((mask & 0x008) && g.Get(u"Sleep", &s)) {
    p->SleepTime = static_cast<WORD>(GetIniListDecimal(s.c_str(), 0));
    p->SleepMode = GetIniListHex(s.c_str(), 1);
  }
  if ((mask & 0x010) && g.Get(u"Macro", &s)) {
    // Bit 0x04 has its own field and is removed from the flags: "x0005,12,1,Logo" gives MacroAtTop
    // 1, MacroFlags 1, id 12, page 1 and the name "Logo". The writer joins them again.
    const DWORD flags = GetIniListHex(s.c_str(), 0);
    p->MacroAtTop = (flags & 0x04) ? 1 : 0;
    p->MacroFlags = static_cast<BYTE>(flags & ~0x04u);
    p->MacroId = static_cast<DWORD>(GetIniListDecimal(s.c_str(), 1));
    p->MacroPage = static_cast<BYTE>(GetIniListDecimal(s.c_str(), 2));
    CopyWideZeroFill(p->MacroName, ListField(s, 3).c_str(), 24);
  }
  if (mask & 0x020) {
    if (g.Dec(u"CompressionMode", &v)) p->CompressionMode = static_cast<WORD>(v);
    if (g.Dec(u"ttraster", &v)) p->ttraster = static_cast<BYTE>(v);
    // Both mode bits are derived from ttraster, so they are cleared first and set anew even when
    // the key is absent: 2 sets B, 1 sets neither, any other value sets A.
    p->PrivFlags &= ~(kPrivFlagTTModeA | kPrivFlagTTModeB);
    if (p->ttraster == 2) {
      p->PrivFlags |= kPrivFlagTTModeB;
    } else if (p->ttraster != 1) {
      p->PrivFlags |= kPrivFlagTTModeA;
    }
    const struct {
      LPCWSTR key;
      DWORD bit;
    } switches[] = {{u"UseTTFonts", kPrivFlagUseTTFonts},
                    {u"EnhanceLine", kPrivFlagEnhanceLine},
                    {u"BrushPattern", kPrivFlagBrushPattern}};
    for (const auto& sw : switches) {
      // A switch missing from the file leaves its bit as it was.
      if (g.Flag(sw.key, &f)) p->PrivFlags = f ? (p->PrivFlags | sw.bit) : (p->PrivFlags & ~sw.bit);
    }
  }
  if ((mask & 0x040) && g.Dec(u"RET", &v)) p->RET = static_cast<WORD>(v);
  if ((mask & 0x080) && g.Dec(u"pgprotect", &v)) p->pgprotect = static_cast<WORD>(v);
  // Only bit 0x80 belongs to the device options; ReadIniHeaderFooter takes the other bits of the
  // same key. Widening either mask would let one reader overwrite the other's part.
  if ((mask & 0x100) && g.Hex(u"DtWmarkFlag", &h)) p->DtWmarkFlag = (p->DtWmarkFlag & ~0x80u) | (h & 0x80);
  if ((mask & 0x200) && g.Flag(u"PosterAutoRes", &f)) {
    p->DeviceFunctionFlags = f ? (p->DeviceFunctionFlags | 4) : (p->DeviceFunctionFlags & ~4u);
  }
  if (mask & 0x400) {
    if (g.Dec(u"UseCalibData", &v)) p->UseCalibData = static_cast<DWORD>(v) & 0xFFFF;
    for (int r = 0; r < kCalibRows; ++r) {
      if (!g.Get(kCalibKeys[r], &s)) continue;
      // Each point is cut to a byte, and a short row is filled with its last number.
      for (int i = 0; i < kCalibPoints; ++i) CalibRow(p, r)[i] = static_cast<BYTE>(GetIniListDecimal(s.c_str(), i));
    }
  }
  return bits;
}

void WriteIniCalibrationRow(const PRIVDEVMODE* p, int row, LPCWSTR file) {
  if (!HasFile(file) || row < 0 || row >= kCalibRows) return;
  // The format spells out eleven points, so it has to change together with kCalibPoints, by which
  // the reader counts.
  const BYTE* c = CalibRow(p, row);
  Group{file}.Put(kCalibKeys[row], Format(u"%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", c[0], c[1], c[2], c[3], c[4], c[5],
                                          c[6], c[7], c[8], c[9], c[10]));
}

namespace {

std::u16string FontText(const LOGFONTW& f, DWORD textColor, DWORD backColor) {
  // Sixteen fields, and their positions are the indexes used in ReadIniHeaderFooter: 0 to 11
  // decimal, 12 the pitch in hex, 13 the face name, 14 and 15 the colours in hex. Moving one here
  // means moving it there.
  return Format(u"%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,x%02x,%s,x%08x,x%08x", f.lfHeight, f.lfWidth, f.lfEscapement,
                f.lfOrientation, f.lfWeight, f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet,
                f.lfOutPrecision, f.lfClipPrecision, f.lfQuality, f.lfPitchAndFamily,
                FieldText(f.lfFaceName).c_str(), textColor, backColor);
}

}  // namespace

void WriteIniDeviceOptions(const DEVMODEW*, const PRIVDEVMODE* p, DWORD mask, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  // The low three bits of Mopy are dropped along with the PIN, which is written as -1: a Mopy of
  // 0x0013 is stored as "x0010,-1".
  if (mask & 0x001) {
    // The PIN of secure print never goes into the file.
    g.Put(u"Mopy", Format(u"x%04X,%d", p->Mopy & ~7u, -1));
    g.Put(u"MopyJob", FieldText(p->MopyJob));
    g.Put(u"MopyUser", FieldText(p->MopyUser));
  }
  if (mask & 0x002) g.PutDec(u"Economy", p->Economy == 1 ? 1 : 0);
  if (mask & 0x004) g.PutDec(u"QPS", p->QPS);
  if (mask & 0x008) g.Put(u"Sleep", Format(u"%d,x%04X", p->SleepTime, p->SleepMode));
  if (mask & 0x010) {
    const unsigned flags = p->MacroFlags | (p->MacroAtTop ? 0x04u : 0u);
    g.Put(u"Macro", Format(u"x%04X,%d,%d,%s", flags, p->MacroId, p->MacroPage, FieldText(p->MacroName).c_str()));
  }
  if (mask & 0x020) {
    g.PutDec(u"CompressionMode", p->CompressionMode);
    g.PutDec(u"ttraster", p->ttraster);
    g.PutDec(u"UseTTFonts", (p->PrivFlags & kPrivFlagUseTTFonts) ? 1 : 0);
    g.PutDec(u"EnhanceLine", (p->PrivFlags & kPrivFlagEnhanceLine) ? 1 : 0);
    g.PutDec(u"BrushPattern", (p->PrivFlags & kPrivFlagBrushPattern) ? 1 : 0);
  }
  if (mask & 0x040) g.PutDec(u"RET", p->RET);
  if (mask & 0x080) g.PutDec(u"pgprotect", p->pgprotect);
  // The header and footer settings have no writer of their own; this group stores them. The flag
  // word goes out whole, though two readers share it when it comes back.
  if (mask & 0x100) {
    g.PutHex(u"DtWmarkFlag", p->DtWmarkFlag);
    g.PutHex(u"IDWMark", p->JobBlock.IDWMark);
    g.Put(u"IDWMarkName", FieldText(p->JobBlock.IDWMarkName));
    g.Put(u"DtWmarkFont_NT", FontText(p->DtWmarkFont_NT, p->DtWmarkTextColor, p->DtWmarkBackColor));
  }
  if (mask & 0x200) g.PutDec(u"PosterAutoRes", (p->DeviceFunctionFlags & 4) ? 1 : 0);
  if (mask & 0x400) {
    g.PutDec(u"UseCalibData", static_cast<int>(p->UseCalibData & 0xFFFF));
    // Rows go through the function that also writes a single row, so both use one format.
    for (int r = 0; r < kCalibRows; ++r) WriteIniCalibrationRow(p, r, file);
  }
}

// ---- Header and footer ----------------------------------------------------------------------

void ReadIniHeaderFooter(PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  DWORD h = 0;
  std::u16string s;
  // The counterpart to the device options: all bits but 0x80 come from the file. With x0085 in the
  // file and bit 0x80 clear in the devmode, the result is 0x05.
  if (g.Hex(u"DtWmarkFlag", &h)) p->DtWmarkFlag = (h & ~0x80u) | (p->DtWmarkFlag & 0x80);
  if (g.Hex(u"IDWMark", &h)) p->JobBlock.IDWMark = static_cast<BYTE>(h);
  if (g.Get(u"IDWMarkName", &s)) CopyWideZeroFill(p->JobBlock.IDWMarkName, s.c_str(), 64);
  // The font is replaced as a whole or not at all. All sixteen fields should be present, since a
  // short entry would repeat its last field in those that follow.
  if (g.Get(u"DtWmarkFont_NT", &s)) {
    LOGFONTW& f = p->DtWmarkFont_NT;
    const LPCWSTR t = s.c_str();
    f.lfHeight = GetIniListDecimal(t, 0);
    f.lfWidth = GetIniListDecimal(t, 1);
    f.lfEscapement = GetIniListDecimal(t, 2);
    f.lfOrientation = GetIniListDecimal(t, 3);
    f.lfWeight = GetIniListDecimal(t, 4);
    f.lfItalic = static_cast<BYTE>(GetIniListDecimal(t, 5));
    f.lfUnderline = static_cast<BYTE>(GetIniListDecimal(t, 6));
    f.lfStrikeOut = static_cast<BYTE>(GetIniListDecimal(t, 7));
    f.lfCharSet = static_cast<BYTE>(GetIniListDecimal(t, 8));
    f.lfOutPrecision = static_cast<BYTE>(GetIniListDecimal(t, 9));
    f.lfClipPrecision = static_cast<BYTE>(GetIniListDecimal(t, 10));
    f.lfQuality = static_cast<BYTE>(GetIniListDecimal(t, 11));
    f.lfPitchAndFamily = static_cast<BYTE>(GetIniListHex(t, 12));
    CopyWideZeroFill(f.lfFaceName, ListField(s, 13).c_str(), LF_FACESIZE);
    p->DtWmarkTextColor = GetIniListHex(t, 14);
    p->DtWmarkBackColor = GetIniListHex(t, 15);
  }
}

// ---- Accessories -------------------------------------------------------------------------------

void ReadIniAccessories(DEVMODEW* dm, PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  int v = 0;
  DWORD h = 0;
  std::u16string s;
  if (g.Get(u"Accessories", &s)) {
    // "x0001,x0002" gives 0x00020001. Both halves must be in the file, as a lone field would be
    // read for the upper half too.
    p->Accessories = (GetIniListHex(s.c_str(), 0) & 0xFFFF) | ((GetIniListHex(s.c_str(), 1) & 0xFFFF) << 16);
  }
  if (g.Hex(u"OptionalAccessories", &h)) p->OptionalAccessories = static_cast<WORD>(h);
  if (g.Dec(u"RAMDISKSIZE", &v)) p->RAMDISKSIZE = static_cast<SHORT>(v);
  if (g.Dec(u"PrinterMemory", &v)) p->PrinterMemory = static_cast<WORD>(v);

  // Three cases for bits 0x01 and 0x40: one of the accessory bits 0x38 sets 0x01 alone, a RAM disk
  // with a size other than 0 sets both, and otherwise both are cleared. The accessory bits win
  // when both conditions hold.
  if (p->Accessories & 0x38) {
    p->StorageFlags = static_cast<BYTE>((p->StorageFlags | 0x01) & ~0x40);
  } else if ((p->OptionalAccessories & 1) && p->RAMDISKSIZE != 0) {
    p->StorageFlags |= 0x41;
  } else {
    p->StorageFlags &= static_cast<BYTE>(~0x41);
  }
  // Without a second tray its bin stands for automatic selection.
  if (p->TraysPaper2 == -2) {
    if (dm->dmDefaultSource == DMBIN_LOWER) dm->dmDefaultSource = p->tray = DMBIN_AUTO;
    if (p->AnotherTray == DMBIN_LOWER) p->AnotherTray = DMBIN_AUTO;
  }
  // The accessories just read may no longer include the unit, and then the unit bit in MDuplex
  // must go as well.
  if (!HasDuplexUnit(p)) p->MDuplex &= static_cast<WORD>(~0x200);
}

void WriteIniAccessories(const DEVMODEW*, const PRIVDEVMODE* p, LPCWSTR file) {
  if (!HasFile(file)) return;
  const Group g{file};
  // Low half first, then the high half, as the reader expects: 0x00020001 is written as
  // "x0001,x0002".
  g.Put(u"Accessories", Format(u"x%04x,x%04x", p->Accessories & 0xFFFF, p->Accessories >> 16));
  g.PutHex(u"OptionalAccessories", p->OptionalAccessories);
  g.PutDec(u"RAMDISKSIZE", p->RAMDISKSIZE);
  g.PutDec(u"PrinterMemory", p->PrinterMemory);
  // Each of the three trays is written twice, between fixed -2 entries, ten fields in all.
  // ReadIniAccessories does not read this key back.
  g.Put(u"TraysPaper_NT", Format(u"-2,-2,%d,%d,%d,%d,%d,%d,-2,-2", p->TraysPaper1, p->TraysPaper1, p->TraysPaper2,
                                 p->TraysPaper2, p->TraysPaper3, p->TraysPaper3));
}

// ---- The whole file ------------------------------------------------------------------------------

void ReadIniDefaults(DEVMODEW* dm, PRIVDEVMODE* p, BOOL bMetric, LPCWSTR pPrinterName, LPCWSTR file) {
  if (!HasFile(file)) return;
  // Paper goes first because the later groups depend on it: duplex checks the paper size, page
  // count and orientation, and scaling compares its new value with the one left here.
  ReadIniPaper(dm, p, bMetric, file);
  ReadIniQuality(dm, p, file);
  ReadIniColorTable(p, -1, file);
  ReadIniDuplex(dm, p, file);
  ReadIniWatermark(p, pPrinterName, file);
  ReadIniScaling(dm, p, file);
  ReadIniDeviceOptions(dm, p, 0xFFFFFFFFu, file);
  ReadIniHeaderFooter(p, file);
  ReadIniAccessories(dm, p, file);
}

BOOL WriteIniDefaults(const DEVMODEW* dm, const PRIVDEVMODE* p, LPCWSTR pPrinterSection, LPCWSTR file) {
  if (!HasFile(file)) return FALSE;
  int save = 0;
  // Saving happens only on request: a missing or zero SaveSetting returns FALSE with the file
  // unchanged.
  if (!Group{file}.Dec(u"SaveSetting", &save) || save == 0) return FALSE;
  WriteIniPaper(dm, p, file);
  WriteIniQuality(dm, p, file);
  WriteIniColorTable(p, -1, file);
  WriteIniDuplex(dm, p, file);
  WriteIniWatermark(p, pPrinterSection, file);
  WriteIniScaling(dm, p, file);
  // The full mask includes group 0x100, which stores header and footer; that is why no separate
  // call for them appears here, unlike in ReadIniDefaults.
  WriteIniDeviceOptions(dm, p, 0xFFFFFFFFu, file);
  WriteIniAccessories(dm, p, file);
  // The request is cleared after the groups are written, so one request leads to one save.
  Group{file}.PutDec(u"SaveSetting", 0);
  return TRUE;
}

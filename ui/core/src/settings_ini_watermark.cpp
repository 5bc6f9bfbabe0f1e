// The watermark group of the default-settings INI: the "WMark" flags and the
// exchange of watermark definitions and selections with the watermark INI.
#include <string>
#include <vector>

#include "core/forms.h"
#include "core/settings_ini.h"
#include "core/watermarklist.h"
#include "settings_ini_internal.h"
#include "win32/files.h"
#include "win32/profile.h"

using namespace qvini;

namespace {

constexpr const WCHAR* kList = kWatermarkListSection;
constexpr WCHAR kSelections[] = u"Default WMark";

// Bits 0x80, 0x40 and 0x02 are tested separately, so they can add up in WatermarkPages, while 0x20
// is not read and adds nothing. Example: 0x4B gives WMark 1, a transparent Rop, no outline and
// pages 4 | 1 = 5.
void ApplyWMarkFlags(PRIVDEVMODE* p, DWORD flags) {
  JOBBLOCK& j = p->JobBlock;
  j.JobWatermark = 0;
  p->WMark = (flags & 0x01) ? 1 : 0;
  j.WatermarkRop = (flags & 0x08) ? kWatermarkRopTransparent : kWatermarkRopOpaque;
  j.WatermarkOutline = (flags & 0x04) ? 1 : 0;
  DWORD pages = (flags & 0x80) ? 16 : 0;
  if (flags & 0x40) pages |= 4;
  if (flags & 0x02) pages |= 1;
  j.WatermarkPages = pages;
}

// Builds the value that ApplyWMarkFlags reads. The page bits come from an exact match, so a page
// value other than 1, 4 or 16 is written as 0x20. Example: WMark 1, transparent, no outline and
// pages 4 give 0x49, stored as "x0049".
DWORD WMarkFlags(const PRIVDEVMODE* p) {
  const JOBBLOCK& j = p->JobBlock;
  DWORD flags = 0;
  if (p->WMark & 1) flags |= 0x01;
  if (j.WatermarkRop == kWatermarkRopTransparent) flags |= 0x08;
  if (j.WatermarkOutline == 1) flags |= 0x04;
  switch (j.WatermarkPages) {
    case 1: flags |= 0x02; break;
    case 4: flags |= 0x40; break;
    case 16: flags |= 0x80; break;
    default: flags |= 0x20; break;
  }
  return flags;
}

}  // namespace

// TRUE means that the watermark lock is on or that the selections were imported. Flags applied
// from "WMark" alone do not change the result.
BOOL ReadIniWatermark(PRIVDEVMODE* p, LPCWSTR pPrinterName, LPCWSTR file) {
  if (!HasFile(file)) return FALSE;
  if (p != nullptr && Locked(p, kLockWatermark)) return TRUE;

  BOOL imported = FALSE;
  std::u16string current;
  if (ReadValue(kSelections, u"Current", file, &current) && pPrinterName != nullptr && pPrinterName[0] != 0) {
    WCHAR target[MAX_PATH] = {};
    GetWatermarkIniPath(target);

    // Every definition of this file goes into the watermark INI; names it
    // lacks are appended to its list.
    std::vector<std::u16string> known = ReadWatermarkList(target);
    // The order matters: a selection number in this file is an index into this list.
    const std::vector<std::u16string> ours = ReadWatermarkList(file);
    for (const auto& name : ours) {
      bool listed = false;
      for (const auto& k : known) listed = listed || k == name;
      if (!listed && !HasSection(name.c_str(), target)) {
        // The new key is the current count, so the name joins the local list only after a
        // successful write; a failed write leaves the number free for the next name.
        if (WritePrivateProfileStringW(kList, Format(u"%d", static_cast<int>(known.size())).c_str(), name.c_str(),
                                       target)) {
          known.push_back(name);
        }
      }
      CopyIniSection(name.c_str(), file, name.c_str(), target, FALSE);
    }
    // Read again so that the new numbers follow the list as it is stored now.
    known = ReadWatermarkList(target);

    // The selections, renumbered by the watermark INI's list.
    for (const auto& key : KeyNames(kSelections, file)) {
      std::u16string value;
      if (!ReadValue(kSelections, key.c_str(), file, &value)) continue;
      const int n = ParseIniDecimal(value.c_str());
      // A negative number refers to no list entry, so its text is copied unchanged.
      if (n < 0) {
        WritePrivateProfileStringW(pPrinterName, key.c_str(), value.c_str(), target);
        continue;
      }
      // A number past the end of this file's list has no name to look up; the key in the watermark
      // INI stays as it was.
      if (static_cast<size_t>(n) >= ours.size()) continue;
      // The name links the two numberings. Example: selection 0 means "A" here; if the watermark
      // INI lists "B", "C", "A", it is stored as 2.
      for (size_t i = 0; i < known.size(); ++i) {
        if (known[i] == ours[n]) {
          WritePrivateProfileStringW(pPrinterName, key.c_str(), Format(u"%d", static_cast<int>(i)).c_str(), target);
          break;
        }
      }
    }
    imported = TRUE;
  }

  std::u16string flags;
  if (p != nullptr && ReadValue(kIniDefaultSetting, u"WMark", file, &flags)) ApplyWMarkFlags(p, ParseIniHex(flags.c_str()));
  return imported;
}

// Unlike ReadIniWatermark, this needs a non-null p, because WMarkFlags reads through it.
void WriteIniWatermark(const PRIVDEVMODE* p, LPCWSTR pPrinterSection, LPCWSTR file) {
  if (!HasFile(file)) return;
  WCHAR source[MAX_PATH] = {};
  GetWatermarkIniPath(source);
  // Without a watermark INI there is nothing to mirror; the file keeps what
  // it has.
  if (GetFileAttributesW(source) != INVALID_FILE_ATTRIBUTES) {
    auto mirror = [&](LPCWSTR from, LPCWSTR to) {
      // A null key deletes the whole section, so a section that could not be copied does not leave
      // old entries behind.
      if (!CopyIniSection(from, source, to, file, FALSE)) WritePrivateProfileStringW(to, nullptr, nullptr, file);
    };
    mirror(kList, kList);
    if (pPrinterSection != nullptr && pPrinterSection[0] != 0) mirror(pPrinterSection, kSelections);
    // The names come from the list just mirrored into the file, so that step must run first.
    for (const auto& key : KeyNames(kList, file)) {
      std::u16string name;
      if (ReadValue(kList, key.c_str(), file, &name) && !name.empty()) {
        CopyIniSection(name.c_str(), source, name.c_str(), file, FALSE);
      }
    }
  }
  WriteValue(kIniDefaultSetting, u"WMark", Format(u"x%04x", WMarkFlags(p)), file);
}

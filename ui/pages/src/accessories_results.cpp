// The option readback's results: the installed options, the RAM disk, the
// tray papers and the serial number that qvtool.EXE wrote into the readback
// INI. Everything there is outside data: installed bits are kept to what the
// model offers, sizes are bounded, papers come from the keyword table only
// and the serial number must be printable.
#include <cstdint>
#include <vector>

#include "accessories_internal.h"
#include "core/printerdata.h"
#include "win32/profile.h"
#include "win32/strings.h"

namespace {

// Turns the text of the readback INI into fields of the private DEVMODE and the serial number in
// the context. LoadInstalledOptions walks the four sections below and lets ReadDetectedOptions set
// one Accessories bit per unit found, asking the second file for codes where no slot carries the
// unit's name. It has to run before ReadRamdiskResult, which looks at the storage flag it sets,
// and before ReadTrayPapers, which looks at the lower tray's bit. List values are split by
// NextListField. A section's position in this array is its section number, so 3 means STORAGE.
constexpr LPCWSTR kDetectSections[] = {u"INTRAY", u"OUTTRAY", u"DX", u"STORAGE"};
constexpr DWORD kKeyListChars = 4096;

struct PaperKeyword {
  const char16_t* keyword;
  SHORT code;
};
// Several spellings may share one code, such as COM10 and COM-10 for 20. The lookup is
// case-sensitive, which is why A4Long and A4LONG both appear.
constexpr PaperKeyword kPaperKeywords[] = {
    {u"JB5", 13},          {u"JISB5", 13},      {u"B5", 34},           {u"A5", 11},          {u"A6", 70},
    {u"LEGAL", 5},         {u"COM10", 20},      {u"C5", 28},           {u"DL", 27},          {u"MONARCH", 37},
    {u"ORGJ", 257},        {u"ORGK", 258},      {u"ORGL", 259},        {u"ORGM", 260},       {u"3*5", 261},
    {u"HAGAKI", 43},       {u"ENV_4", 91},      {u"ENV_MAX", 73},      {u"OFICIO", 14},      {u"B6", 264},
    {u"A4", 9},            {u"LETTER", 1},      {u"EXECUTIVE", 7},     {u"COM-10", 20},      {u"CUSTOM", 256},
    {u"A4Long", 262},      {u"A4LONG", 262},    {u"LDL", 263},         {u"FOLIO", 14},       {u"DLL", 263},
    {u"POSTCARD", 43},     {u"ORGANIZERJ", 257}, {u"ORGANIZERK", 258}, {u"ORGANIZERL", 259}, {u"ORGANIZERM", 260},
    {u"USERDEFINED", 256}, {u"ENVYOU4", 91},    {u"ENVCHOU3", 73},     {u"P3X5", 261},       {u"ANY", -4},
};

bool IsLetterOrDigit(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// cch leaves out the terminating zero, for which the buffer has one more element. A missing key or
// file gives an empty string.
std::u16string IniString(LPCWSTR section, LPCWSTR key, DWORD cch, const std::u16string& file) {
  std::vector<WCHAR> text(cch + 1, 0);
  GetPrivateProfileStringW(section, key, u"", text.data(), cch + 1, file.c_str());
  return text.data();
}

// The keys of a section, in file order.
std::vector<std::u16string> SectionKeys(LPCWSTR section, const std::u16string& file) {
  std::vector<WCHAR> list(kKeyListChars, 0);
  // A null key name asks for all key names of the section, each ended by a zero. A list too long
  // for the buffer is cut but still ended, so the walk below stays inside it.
  const DWORD n = GetPrivateProfileStringW(section, nullptr, u"", list.data(), kKeyListChars, file.c_str());
  std::vector<std::u16string> keys;
  for (DWORD i = 0; i < n && list[i] != 0;) {
    std::u16string key(&list[i]);
    // Steps over the name and its zero to the start of the next name.
    i += static_cast<DWORD>(key.size()) + 1;
    keys.push_back(std::move(key));
  }
  return keys;
}

// "0x" and exactly four hex digits naming one bit; 0 otherwise.
DWORD SingleBitCode(const std::u16string& value) {
  if (value.size() != 6 || value[0] != u'0' || (value[1] != u'x' && value[1] != u'X')) return 0;
  DWORD bits = 0;
  for (size_t i = 2; i < 6; ++i) {
    const WCHAR c = value[i];
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0) return 0;
    bits = bits << 4 | static_cast<DWORD>(digit);
  }
  // Clearing the lowest set bit must leave nothing: 0x0040 passes, while 0x0060 leaves 0x0040 and
  // gives 0.
  return bits != 0 && (bits & (bits - 1)) == 0 ? bits : 0;
}

// The second file's code for the unit in the section: a key "<unit>_..."
// whose bit is not installed yet.
DWORD CodeFromSecondFile(const ReadbackFiles& files, int section, const std::u16string& unit, DWORD installed) {
  if (files.codes.empty()) return 0;
  for (const std::u16string& key : SectionKeys(kDetectSections[section], files.codes)) {
    const size_t bar = key.find(u'_');
    // Only the part before the first underscore is compared, and it must equal the whole unit
    // name.
    if (bar == std::u16string::npos || key.compare(0, bar, unit) != 0) continue;
    const DWORD bit = SingleBitCode(IniString(kDetectSections[section], key.c_str(), 16, files.codes));
    // Skipping bits already installed lets a second unit of the same name take the next matching
    // key.
    if (bit != 0 && (installed & bit) == 0) return bit;
  }
  return 0;
}

// Refuses control characters, including 0x7F to 0x9F. Empty text passes, so the caller tests for
// that itself.
bool IsPrintable(const std::u16string& text) {
  for (WCHAR c : text)
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  return true;
}

}  // namespace

// Copies one field and returns the start of the next, or null when the list ends, a control
// character appears or the next field does not begin with a letter or digit. An empty field
// therefore stops a walk: "x,,y" yields only "x". A null p gives an empty field, so calls can be
// chained unchecked.
LPCWSTR NextListField(LPCWSTR p, LPWSTR field, int cch, WCHAR separator) {
  int n = 0;
  if (p == nullptr) {
    if (field != nullptr && cch > 0) field[0] = 0;
    return nullptr;
  }
  for (; *p != 0 && *p != separator; ++p) {
    if (*p < 0x20) {
      if (field != nullptr && cch > 0) field[n] = 0;
      return nullptr;
    }
    // Characters beyond the buffer are dropped but still scanned, so the result points past the
    // separator even for a cut field: LETTER with cch 4 gives LET.
    if (field != nullptr && n + 1 < cch) field[n++] = *p;
  }
  if (field != nullptr && cch > 0) field[n] = 0;
  if (*p != separator) return nullptr;
  ++p;
  return IsLetterOrDigit(*p) ? p : nullptr;
}

// Counts non-empty fields up to the first control character, so "1,,1" gives 2. Null or blank text
// counts as 1.
int CountListFields(LPCWSTR text) {
  if (text == nullptr) return 1;
  int count = 0;
  bool inField = false;
  for (LPCWSTR p = text; *p != 0 && *p >= 0x20; ++p) {
    if (*p == u',') {
      inField = false;
    } else if (!inField) {
      inField = true;
      ++count;
    }
  }
  return count > 0 ? count : 1;
}

DWORD ReadDetectedOptions(UiContext* c, const ReadbackFiles& files, const std::u16string& unit, int section) {
  if (section < 0 || section > 3 || unit.empty()) return 0;
  const std::u16string value = IniString(kDetectSections[section], unit.c_str(), 255, files.ini);
  // The number of fields is the number of units to install; what the fields say is not used here.
  int n = value.empty() ? 1 : CountListFields(value.c_str());
  // A reference, so every bit added is seen as taken by the following slots and by later calls.
  DWORD& installed = c->DevMode.priv.Accessories;
  DWORD found = 0;
  for (int slot = 0; slot < kOptionSlots && n > 0; ++slot) {
    const DWORD bit = DWORD{1} << slot;
    DWORD add = 0;
    if (OptionDetectName(c, slot) == unit) {
      add = (installed & bit) == 0 ? bit : 0;
    } else if (section == 3 && unit == u"FC") {
      add = (installed & kOptStorageAlias) == 0 ? kOptStorageAlias : 0;
    } else {
      add = CodeFromSecondFile(files, section, unit, installed);
    }
    if (add != 0) {
      installed |= add;
      found |= add;
      --n;
    }
  }
  return found;
}

// Derives both flags afresh from the installed storages and the RAM disk. An installed storage
// outranks the RAM disk, and a size of 0 or -1 counts as no RAM disk.
void UpdateStorageFlags(PRIVDEVMODE* p) {
  const bool storages = (p->Accessories & kOptStorages) != 0;
  const bool ramDisk = (p->OptionalAccessories & kRamDiskInUse) != 0 && p->RAMDISKSIZE > 0;
  if (storages || ramDisk) {
    p->StorageFlags |= kStorageAvailable;
    if (storages)
      p->StorageFlags &= static_cast<BYTE>(~kStorageRamDiskOnly);
    else
      p->StorageFlags |= kStorageRamDiskOnly;
  } else {
    p->StorageFlags &= static_cast<BYTE>(~(kStorageAvailable | kStorageRamDiskOnly));
  }
}

void LoadInstalledOptions(UiContext* c, const ReadbackFiles& files) {
  DWORD offered = 1;
  // If the value cannot be read, only bit 0 can survive the mask below.
  if (!ReadPrinterDataDword(c->hPrinter, u"OptionTray", &offered, TRUE)) offered = 1;
  PRIVDEVMODE& p = c->DevMode.priv;
  p.Accessories = 0;
  for (int section = 0; section < 4; ++section)
    for (const std::u16string& unit : SectionKeys(kDetectSections[section], files.ini))
      ReadDetectedOptions(c, files, unit, section);
  // Masked only after all sections are read, so a bit the model does not offer still counts as
  // taken during detection.
  p.Accessories &= offered;
  if (p.Accessories & kOptStorages) {
    p.StorageFlags |= kStorageAvailable;
    p.StorageFlags &= static_cast<BYTE>(~kStorageRamDiskOnly);
  } else {
    p.StorageFlags &= static_cast<BYTE>(~kStorageAvailable);
  }
}

BOOL ReadRamdiskResult(UiContext* c, const ReadbackFiles& files) {
  PRIVDEVMODE& p = c->DevMode.priv;
  const std::u16string value = IniString(u"STORAGECONFIG", u"RAMDISK", 60, files.ini);
  if (value.empty()) {
    // -1 marks the size as unknown, unlike 0, which is a valid result further down.
    p.RAMDISKSIZE = -1;
    p.OptionalAccessories &= static_cast<WORD>(~kRamDiskInUse);
    return FALSE;
  }
  WCHAR first[64] = {}, second[64] = {};
  LPCWSTR next = NextListField(value.c_str(), first, 64, u',');
  // The size is the second field; without one the text stays empty and the size becomes 0.
  NextListField(next, second, 64, u',');
  // Kilobytes in 64 bits, held below a bound far above any size accepted.
  uint64_t kilobytes = 0;
  for (LPCWSTR d = second; *d >= u'0' && *d <= u'9'; ++d) {
    kilobytes = kilobytes * 10 + static_cast<uint64_t>(*d - u'0');
    if (kilobytes > (uint64_t{1} << 40)) break;
  }
  // Rounds up to whole megabytes: 1025 KB gives 2048 >> 10 = 2.
  const uint64_t megabytes = (kilobytes + 1023) >> 10;
  if (megabytes > static_cast<uint64_t>(kMaxRamDiskMb)) {
    p.RAMDISKSIZE = -1;
    p.OptionalAccessories &= static_cast<WORD>(~kRamDiskInUse);
    return FALSE;
  }
  p.OptionalAccessories |= kRamDiskInUse;
  p.RAMDISKSIZE = static_cast<SHORT>(megabytes);
  if (megabytes != 0) {
    // Must precede the next line, since it asks whether a storage had already set the flag.
    if ((p.StorageFlags & kStorageAvailable) == 0) p.StorageFlags |= kStorageRamDiskOnly;
    p.StorageFlags |= kStorageAvailable;
  }
  return TRUE;
}

SHORT TrayPaperCode(LPCWSTR keyword) {
  if (keyword == nullptr) return kPaperNotKnown;
  for (const PaperKeyword& k : kPaperKeywords)
    if (lstrcmpW(k.keyword, keyword) == 0) return k.code;
  return kPaperNotKnown;
}

void ResetTrayPaperFields(UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  p.TraysPaper1 = kPaperNotKnown;
  p.TraysPaper3 = kPaperNotKnown;
  // Depends on Accessories being up to date; an absent tray is then skipped by ReadTrayPapers.
  p.TraysPaper2 = (p.Accessories & kOptLowerTray) ? kPaperNotKnown : kTrayAbsent;
}

void ReadTrayPapers(UiContext* c, const ReadbackFiles& files) {
  ResetTrayPaperFields(c);
  PRIVDEVMODE& p = c->DevMode.priv;
  const struct {
    LPCWSTR key;
    SHORT* paper;
  } trays[] = {{u"Tray1", &p.TraysPaper1}, {u"Tray2", &p.TraysPaper2}, {u"MPTray", &p.TraysPaper3}};
  for (const auto& t : trays) {
    if (*t.paper == kTrayAbsent) continue;
    const std::u16string value = IniString(u"INTRAYCONFIG", t.key, 124, files.ini);
    WCHAR fields[5][17] = {};
    LPCWSTR at = value.c_str();
    for (int i = 0; i < 5 && at != nullptr; ++i) at = NextListField(at, fields[i], 17, u',');
    // The paper is the second field and counts only if a third follows: "x,A4,y" gives 9, while
    // "x,A4" leaves the paper unknown.
    if (fields[1][0] != 0 && fields[2][0] != 0) *t.paper = TrayPaperCode(fields[1]);
  }
}

void ReadSerialNo(UiContext* c, const ReadbackFiles& files) {
  const std::u16string serial = IniString(u"Model", u"SerialNo", 15, files.ini);
  const std::u16string shown = serial.empty() || !IsPrintable(serial) ? std::u16string(kNoSerialNo) : serial;
  // Cuts the text to the field's size and always ends it with a zero.
  lstrcpynW(c->SerialNo, shown.c_str(), static_cast<int>(sizeof c->SerialNo / sizeof c->SerialNo[0]));
}

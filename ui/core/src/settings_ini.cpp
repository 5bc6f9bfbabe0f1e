// The default-settings INI: its path, value forms, section copies, and the
// readers and writers of every settings group.
#include "core/settings_ini.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/module.h"
#include "core/outputblock.h"
#include "core/printerdata.h"
#include "core/textconv.h"
#include "settings_ini_internal.h"
#include "win32/modules.h"
#include "win32/profile.h"
#include "win32/strings.h"

namespace qvini {

bool HasFile(LPCWSTR file) { return file != nullptr && file[0] != 0; }

// The marker is passed as the default, so an absent key can be told from one that is present but
// empty: "Key=" gives true with an empty string. `value` may be null to test for presence alone.
// The key must not be null, since a key list is cut at size - 2, which the length test below would
// not notice.
bool ReadValue(LPCWSTR section, LPCWSTR key, LPCWSTR file, std::u16string* value) {
  if (!HasFile(file)) return false;
  static constexpr WCHAR kMarker[] = u"__##NOUSE##__";
  std::u16string buffer(200, u'\0');
  for (;;) {
    const DWORD n = GetPrivateProfileStringW(section, key, kMarker, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             file);
    // A cut value returns size - 1. With 200 characters of room, 198 is accepted, while 199 may
    // have been cut and is read again with 400.
    if (n + 1 < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.assign(buffer.size() * 2, u'\0');
  }
  if (buffer == kMarker) return false;
  if (value != nullptr) *value = std::move(buffer);
  return true;
}

namespace {

// A double-zero list read whole: GetPrivateProfileString* returns size - 2
// when it had to cut.
template <class Reader>
std::u16string ReadWholeList(Reader read) {
  std::u16string buffer(400, u'\0');
  for (;;) {
    const DWORD n = read(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n + 2 < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.assign(buffer.size() * 2, u'\0');
  }
}

// Splits at the zeros and drops empty items: "A", zero, "BC", zero gives "A" and "BC". A last item
// without its zero is taken too.
std::vector<std::u16string> SplitList(const std::u16string& list) {
  std::vector<std::u16string> items;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = list.find(u'\0', start);
    const size_t stop = end == std::u16string::npos ? list.size() : end;
    if (stop > start) items.emplace_back(list, start, stop - start);
    start = stop + 1;
  }
  return items;
}

}  // namespace

// A null key makes the profile call list the key names of the section instead of reading a value.
// A missing section gives an empty list.
std::vector<std::u16string> KeyNames(LPCWSTR section, LPCWSTR file) {
  if (!HasFile(file)) return {};
  return SplitList(ReadWholeList([&](LPWSTR b, DWORD n) {
    return GetPrivateProfileStringW(section, nullptr, u"", b, n, file);
  }));
}

std::vector<std::u16string> SectionNames(LPCWSTR file) {
  if (!HasFile(file)) return {};
  return SplitList(ReadWholeList([&](LPWSTR b, DWORD n) { return GetPrivateProfileSectionNamesW(b, n, file); }));
}

// Tells a section that is present but empty from one that is missing; GetPrivateProfileSectionW
// returns an empty list for both. Names are compared without regard to case, as the profile
// functions do.
bool HasSection(LPCWSTR section, LPCWSTR file) {
  for (const auto& name : SectionNames(file)) {
    if (QvEqualNoCase(name, section)) return true;
  }
  return false;
}

bool ReadSection(LPCWSTR section, LPCWSTR file, std::u16string* lines) {
  if (!HasFile(file) || !HasSection(section, file)) return false;
  *lines = ReadWholeList([&](LPWSTR b, DWORD n) { return GetPrivateProfileSectionW(section, b, n, file); });
  return true;
}

// The value passed on is a string and so cannot be null; an empty one is stored as an empty value
// and does not delete the key. The result of the write is not reported.
void WriteValue(LPCWSTR section, LPCWSTR key, const std::u16string& value, LPCWSTR file) {
  if (HasFile(file)) WritePrivateProfileStringW(section, key, value.c_str(), file);
}

// A lock bit counts only together with kLockValid, and a null devmode has no locks.
bool Locked(const PRIVDEVMODE* p, BYTE bit) {
  return p != nullptr && (p->AdminLockFlags & kLockValid) && (p->AdminLockFlags & bit);
}

// The arguments are not type-checked: a std::u16string must be passed as its c_str(). The text is
// built in a fixed buffer of 1200 characters.
std::u16string Format(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  WCHAR buffer[1200];
  QvFormatW(buffer, sizeof buffer / sizeof buffer[0], format, args);
  va_end(args);
  return buffer;
}

}  // namespace qvini

using namespace qvini;

// ---- Path ---------------------------------------------------------------------------

BOOL GetSettingsIniPath(HANDLE hPrinter, LPWSTR pPath) {
  // `pPath` must have room for MAX_PATH characters. It is emptied first and again on a late
  // failure, so after FALSE the caller does not see half a path.
  if (pPath == nullptr) return FALSE;
  pPath[0] = 0;
  WCHAR module[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameW(g_hModule, module, MAX_PATH + 1);
  // The buffer is one longer than MAX_PATH, so a cut module path returns MAX_PATH + 1 and is
  // refused here.
  if (n == 0 || n > MAX_PATH) return FALSE;
  LPWSTR name = FileNamePart(module);
  *name = 0;  // keep the folder with its last '\'

  WCHAR file[64] = {};
  // ExInit is printer data and is joined to the module's folder, so only a bare file name is
  // accepted; a path in it could lead out of that folder. Otherwise the fixed name is used.
  if (!ReadPrinterDataString(hPrinter, u"ExInit", file, 64) || !IsBareFileName(file)) {
    CopyWideZeroFill(file, u"qvdat73e.DAT", 64);
  }
  if (FAILED(StringCchPrintfW(pPath, MAX_PATH, u"%s%s", module, file))) {
    pPath[0] = 0;
    return FALSE;
  }
  return TRUE;
}

// ---- Values --------------------------------------------------------------------------

bool ReadIniValue(LPCWSTR pSection, LPCWSTR pKey, LPWSTR pValue, DWORD cch, LPCWSTR pFile) {
  std::u16string value;
  // When the key is absent, `pValue` is not touched.
  if (!ReadValue(pSection, pKey, pFile, &value)) return false;
  if (pValue != nullptr && cch > 0) CopyWideZeroFill(pValue, value.c_str(), cch);
  return true;
}

bool ReadIniValueString(LPCWSTR pSection, LPCWSTR pKey, std::u16string* pValue, LPCWSTR pFile) {
  return ReadValue(pSection, pKey, pFile, pValue);
}

void WriteIniDecimal(LPCWSTR pSection, LPCWSTR pKey, int value, LPCWSTR pFile) {
  WriteValue(pSection, pKey, Format(u"%d", value), pFile);
}

void WriteIniHex(LPCWSTR pSection, LPCWSTR pKey, WORD value, LPCWSTR pFile) {
  // Four digits after an x, so 26 is written as "x001a"; ParseIniHex reads this form back.
  WriteValue(pSection, pKey, Format(u"x%04x", value), pFile);
}

// Skips leading blanks, takes one sign and stops at the first character that is not a digit: "
// -12,5" gives -12 and "x10" gives 0. Overflow wraps in unsigned arithmetic.
int ParseIniDecimal(LPCWSTR pText) {
  if (pText == nullptr) return 0;
  while (*pText == u' ' || *pText == u'\t') ++pText;
  bool negative = false;
  if (*pText == u'+' || *pText == u'-') negative = *pText++ == u'-';
  uint32_t n = 0;
  for (; *pText >= u'0' && *pText <= u'9'; ++pText) n = n * 10 + static_cast<uint32_t>(*pText - u'0');
  return static_cast<int>(negative ? 0u - n : n);
}

DWORD ParseIniHex(LPCWSTR pText) {
  if (pText == nullptr) return 0;
  DWORD value = 0;
  for (; *pText != 0; ++pText) {
    // The shift happens for each character, so one that is no hex digit counts as a zero digit. A
    // leading x is harmless ("x001a" gives 0x1A), but the text must end with its last digit.
    // Beyond eight digits the upper ones are shifted out.
    value <<= 4;
    const WCHAR c = *pText;
    if (c >= u'0' && c <= u'9') value += c - u'0';
    else if (c >= u'a' && c <= u'f') value += c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') value += c - u'A' + 10;
  }
  return value;
}

namespace qvini {

std::u16string ListField(const std::u16string& value, int n) {
  // Field n is the text after the n-th comma up to the next one; with fewer
  // fields the last one is taken again.
  size_t start = 0;
  // For "7,8,9", n = 1 gives "8" and n = 5 gives "9". A reader of a list that is too short
  // therefore gets the last number repeated, not zeros.
  for (int i = 0; i < n; ++i) {
    const size_t comma = value.find(u',', start);
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  const size_t end = value.find(u',', start);
  return value.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

}  // namespace qvini

void GetIniListField(LPCWSTR pValue, int n, LPWSTR pField, DWORD cch) {
  if (pField == nullptr || cch == 0) return;
  CopyWideZeroFill(pField, ListField(pValue ? pValue : u"", n).c_str(), cch);
}

int GetIniListDecimal(LPCWSTR pValue, int n) { return ParseIniDecimal(ListField(pValue ? pValue : u"", n).c_str()); }

DWORD GetIniListHex(LPCWSTR pValue, int n) { return ParseIniHex(ListField(pValue ? pValue : u"", n).c_str()); }

// ---- Sections ------------------------------------------------------------------------

BOOL CopyIniSection(LPCWSTR pSection, LPCWSTR pSourceFile, LPCWSTR pTargetSection, LPCWSTR pTargetFile,
                    BOOL bKeyByKey) {
  if (!HasFile(pSourceFile) || !HasFile(pTargetFile) || pSection == nullptr || pTargetSection == nullptr) {
    return FALSE;
  }
  // Key by key merges: keys that only the target has stay. TRUE says that the source section
  // exists; the single writes are not checked.
  if (bKeyByKey) {
    if (!HasSection(pSection, pSourceFile)) return FALSE;
    for (const auto& key : KeyNames(pSection, pSourceFile)) {
      std::u16string value;
      if (ReadValue(pSection, key.c_str(), pSourceFile, &value)) {
        WritePrivateProfileStringW(pTargetSection, key.c_str(), value.c_str(), pTargetFile);
      }
    }
    return TRUE;
  }
  std::u16string lines;
  // This way replaces the target section as a whole, so keys missing from the source are gone from
  // the target afterwards.
  if (!ReadSection(pSection, pSourceFile, &lines)) return FALSE;
  lines.push_back(u'\0');  // the list's final terminator
  lines.push_back(u'\0');
  return WritePrivateProfileSectionW(pTargetSection, lines.c_str(), pTargetFile);
}

BOOL CopyIniSections(LPCWSTR pSourceFile, LPCWSTR pTargetFile, BOOL bKeyByKey) {
  if (!HasFile(pSourceFile) || !HasFile(pTargetFile)) return FALSE;
  BOOL ok = TRUE;
  // The names are collected before the first write. A section that fails does not stop the others,
  // it only turns the result to FALSE; a source without sections gives TRUE.
  for (const auto& section : SectionNames(pSourceFile)) {
    if (!CopyIniSection(section.c_str(), pSourceFile, section.c_str(), pTargetFile, bKeyByKey)) ok = FALSE;
  }
  return ok;
}

// Security descriptors as SDDL text in a block of our own.
#include "win32/security.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "internal.h"
#include "win32/memory.h"

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'S', 'D'};

// Starts a descriptor block; the UTF-16 text follows directly. For "O:SY" bytes is (4 + 1) * 2 =
// 10, and the whole block takes 8 + 10 = 18 bytes.
struct Header {
  char magic[4];
  DWORD bytes;  // of the text with its terminator
};

constexpr std::array<std::u16string_view, 39> kSidAliases = {
    u"AO", u"AN", u"AU", u"BA", u"BG", u"BO", u"BU", u"CA", u"CG", u"CO", u"DA", u"DC", u"DD",
    u"DG", u"DU", u"EA", u"ED", u"WD", u"PA", u"IU", u"LA", u"LG", u"LS", u"SY", u"NU", u"NO",
    u"NS", u"PO", u"PS", u"PU", u"RC", u"RD", u"RE", u"RO", u"RS", u"RU", u"SA", u"SO", u"SU"};
constexpr std::array<std::u16string_view, 25> kRights = {
    u"GA", u"GR", u"GW", u"GX", u"RC", u"SD", u"WD", u"WO", u"RP", u"WP", u"CC", u"DC", u"LC",
    u"SW", u"LO", u"DT", u"CR", u"FA", u"FR", u"FW", u"FX", u"KA", u"KR", u"KW", u"KX"};
constexpr std::array<std::u16string_view, 7> kAceFlags = {u"CI", u"OI", u"NP", u"IO", u"ID", u"SA", u"FA"};
constexpr std::array<std::u16string_view, 3> kAclFlags = {u"P", u"AI", u"AR"};

template <size_t N>
bool InTable(const std::array<std::u16string_view, N>& table, std::u16string_view s) {
  for (auto t : table)
    if (t == s) return true;
  return false;
}

// A run of two-letter codes, each from the table.
template <size_t N>
bool CodeRun(std::u16string_view s, const std::array<std::u16string_view, N>& table) {
  // An empty run passes, which suits the optional ACE flags; IsRights has to rule out empty text
  // itself.
  if (s.size() % 2) return false;
  for (size_t i = 0; i < s.size(); i += 2)
    if (!InTable(table, s.substr(i, 2))) return false;
  return true;
}

// Accepts a two-letter alias or the numeric form. There, digit tells whether the last character
// was a digit, so each dash needs a number before it and the text must end in one: "S-1-5-32"
// passes, "S-1-5-" and "S-1--5" do not.
bool IsSid(std::u16string_view s) {
  if (InTable(kSidAliases, s)) return true;
  if (s.size() < 5 || s.substr(0, 4) != u"S-1-") return false;
  bool digit = false;
  for (char16_t c : s.substr(4)) {
    if (c >= u'0' && c <= u'9') {
      digit = true;
    } else if (c == u'-' && digit) {
      digit = false;
    } else {
      return false;
    }
  }
  return digit;
}

bool IsRights(std::u16string_view s) {
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    // Ten characters are "0x" plus eight hex digits, the most a 32-bit mask can hold.
    if (s.size() > 10) return false;
    for (char16_t c : s.substr(2))
      if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    return true;
  }
  return !s.empty() && CodeRun(s, kRights);
}

// Checks only the characters, not the grouping of a GUID, and accepts the empty field that an ACE
// without object types has.
bool IsGuidField(std::u16string_view s) {
  for (char16_t c : s)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u'-'))
      return false;
  return true;
}

// "(type;flags;rights;object;inherited;sid)" without the parentheses.
bool IsAce(std::u16string_view s) {
  std::u16string_view f[6];
  // The first five fields end at a semicolon and the sixth takes the rest, so "A;;FA;;;WD" gives
  // "A", "", "FA", "", "" and "WD". A seventh field would leave a semicolon in the last one, which
  // is refused below.
  for (int i = 0; i < 6; ++i) {
    size_t semi = s.find(u';');
    if (i < 5 && semi == std::u16string_view::npos) return false;
    f[i] = i < 5 ? s.substr(0, semi) : s;
    if (i < 5) s.remove_prefix(semi + 1);
  }
  if (f[5].find(u';') != std::u16string_view::npos) return false;
  return (f[0] == u"A" || f[0] == u"D" || f[0] == u"AU") && CodeRun(f[1], kAceFlags) && IsRights(f[2]) &&
         IsGuidField(f[3]) && IsGuidField(f[4]) && IsSid(f[5]);
}

bool IsAclFlags(std::u16string_view s) {
  while (!s.empty()) {
    // The two-letter flags are tried first, so "PAI" is read as "P" and then "AI". A lone "A" is
    // looked up as one letter and fails.
    size_t n = s.substr(0, 2) == u"AI" || s.substr(0, 2) == u"AR" ? 2 : 1;
    if (!InTable(kAclFlags, s.substr(0, n))) return false;
    s.remove_prefix(n);
  }
  return true;
}

// The components O, G, D and S of a text, in that order; false when the text
// is not a descriptor.
bool Split(std::u16string_view text, std::array<std::u16string, 4>* parts, std::array<bool, 4>* present) {
  static constexpr char16_t kLetters[4] = {u'O', u'G', u'D', u'S'};
  auto index = [](char16_t c) {
    for (int i = 0; i < 4; ++i)
      if (kLetters[i] == c) return i;
    return -1;
  };
  present->fill(false);
  size_t pos = 0;
  if (text.empty()) return false;
  while (pos < text.size()) {
    if (pos + 1 >= text.size() || text[pos + 1] != u':') return false;
    int k = index(text[pos]);
    if (k < 0 || (*present)[k]) return false;
    pos += 2;
    size_t start = pos;
    // An owner or group runs up to the next component letter followed by a colon. In "O:SYG:BA"
    // the scan stops at "G:", leaving "SY" as the owner.
    if (k < 2) {
      while (pos < text.size() && !(pos + 1 < text.size() && text[pos + 1] == u':' && index(text[pos]) >= 0)) ++pos;
      if (!IsSid(text.substr(start, pos - start))) return false;
    } else {
      while (pos < text.size() && text[pos] != u'(' && !(pos + 1 < text.size() && text[pos + 1] == u':')) ++pos;
      if (!IsAclFlags(text.substr(start, pos - start))) return false;
      // Zero ACEs are allowed, so a bare "D:" counts as present with an empty list, which differs
      // from having no D component.
      while (pos < text.size() && text[pos] == u'(') {
        size_t close = text.find(u')', pos);
        if (close == std::u16string_view::npos || !IsAce(text.substr(pos + 1, close - pos - 1))) return false;
        pos = close + 1;
      }
    }
    (*present)[k] = true;
    (*parts)[k] = std::u16string(text.substr(start - 2, pos - start + 2));
  }
  return true;
}

// Joins in the fixed order O, G, D, S, whatever order the source text had.
std::u16string Join(const std::array<std::u16string, 4>& parts, const std::array<bool, 4>& present) {
  std::u16string out;
  for (int i = 0; i < 4; ++i)
    if (present[i]) out += parts[i];
  return out;
}

// Component indexes match the bits of SECURITY_INFORMATION: owner 1, group 2, DACL 4, SACL 8. A
// value of 4 therefore selects index 2, the D part.
bool InformationHas(DWORD information, int component) { return (information >> component) & 1; }

}  // namespace

namespace qv {

bool DescriptorText(const void* descriptor, std::u16string* text) {
  if (!descriptor) return Fail(ERROR_INVALID_PARAMETER, false);
  if (IsBinaryDescriptor(descriptor)) {
    if (!BinaryDescriptorText(descriptor, 0x10000, text, nullptr)) return Fail(ERROR_INVALID_PARAMETER, false);
    return true;
  }
  // Copying the header out avoids any alignment demand on the caller's pointer.
  Header h;
  std::memcpy(&h, descriptor, sizeof h);
  if (std::memcmp(h.magic, kMagic, 4) != 0 || h.bytes < 2 || h.bytes % 2 || h.bytes > 0x10000)
    return Fail(ERROR_INVALID_PARAMETER, false);
  // The stored count includes the terminator: 10 bytes give 10 / 2 - 1 = 4 characters, and 8 bytes
  // are copied. The check for at least 2 keeps both subtractions from wrapping.
  text->resize(h.bytes / 2 - 1);
  std::memcpy(text->data(), static_cast<const char*>(descriptor) + sizeof h, h.bytes - 2);
  return true;
}

// Selected components come from given, the others from stored. A selected component that given
// lacks is removed: stored "O:SYG:BA" with information 3 and given "O:BA" yields "O:BA". A text
// that does not split counts as having no components.
std::u16string MergeSecurityText(const std::u16string& stored, DWORD information, const std::u16string& given) {
  std::array<std::u16string, 4> a, b;
  std::array<bool, 4> pa{}, pb{};
  if (!Split(stored, &a, &pa)) pa.fill(false);
  if (!Split(given, &b, &pb)) pb.fill(false);
  for (int i = 0; i < 4; ++i)
    if (InformationHas(information, i)) a[i] = b[i], pa[i] = pb[i];
  return Join(a, pa);
}

// Drops the components whose bit is not set; text that does not split gives an empty result.
std::u16string FilterSecurityText(const std::u16string& text, DWORD information) {
  std::array<std::u16string, 4> a;
  std::array<bool, 4> pa{};
  if (!Split(text, &a, &pa)) return u"";
  for (int i = 0; i < 4; ++i)
    if (!InformationHas(information, i)) pa[i] = false;
  return Join(a, pa);
}

// Returns true at the first allow entry that names Everyone, Authenticated Users or the built-in
// Users group by alias and carries a write right. Entries of other kinds or for other accounts are
// passed over.
bool LetsEveryUserWrite(const std::u16string& text) {
  std::array<std::u16string, 4> a;
  std::array<bool, 4> pa{};
  if (!Split(text, &a, &pa) || !pa[2]) return false;
  const std::u16string& dacl = a[2];
  for (size_t pos = dacl.find(u'('); pos != std::u16string::npos; pos = dacl.find(u'(', pos + 1)) {
    size_t close = dacl.find(u')', pos);
    if (close == std::u16string::npos) break;
    // type;flags;rights;object;inherited object;account
    std::array<std::u16string, 6> f;
    size_t at = pos + 1;
    for (size_t i = 0; i < 6; ++i) {
      size_t end = i < 5 ? dacl.find(u';', at) : close;
      // Clamping to the closing parenthesis keeps a field from running into the next ACE.
      if (end == std::u16string::npos || end > close) end = close;
      f[i] = dacl.substr(at, end - at);
      at = end + 1;
    }
    if (f[0] != u"A" || !(f[5] == u"WD" || f[5] == u"AU" || f[5] == u"BU")) continue;
    const std::u16string& r = f[2];
    bool writes = false;
    if (r.size() > 2 && r[0] == u'0' && (r[1] == u'x' || r[1] == u'X')) {
      // Split has already limited this to eight hex digits, so narrowing to char loses nothing and
      // the value fits. 0x1301BF has bits 0x2 and 0x4 and counts as writing; 0x1200A9 has none of
      // the tested bits.
      unsigned long mask = std::strtoul(std::string(r.begin() + 2, r.end()).c_str(), nullptr, 16);
      // adding files or folders, or the generic write or all rights
      writes = (mask & (0x2ul | 0x4ul | 0x40000000ul | 0x10000000ul)) != 0;
    } else {
      for (size_t i = 0; i + 1 < r.size(); i += 2) {
        std::u16string code = r.substr(i, 2);
        if (code == u"FA" || code == u"FW" || code == u"GA" || code == u"GW") writes = true;
      }
    }
    if (writes) return true;
  }
  return false;
}

// Returns the size needed in every case and writes only when the buffer is large enough, so
// callers can ask with a null buffer first. A result above length means nothing was written.
DWORD WriteDescriptor(const std::u16string& text, void* buffer, DWORD length) {
  DWORD need = DWORD(sizeof(Header) + (text.size() + 1) * 2);
  if (buffer && length >= need) {
    Header h;
    std::memcpy(h.magic, kMagic, 4);
    h.bytes = DWORD((text.size() + 1) * 2);
    std::memcpy(buffer, &h, sizeof h);
    std::memcpy(static_cast<char*>(buffer) + sizeof h, text.c_str(), h.bytes);
  }
  return need;
}

}  // namespace qv

extern "C" {

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                 PSECURITY_DESCRIPTOR* descriptor, ULONG* size) {
  if (!text || !descriptor || revision != SDDL_REVISION_1) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::array<std::u16string, 4> parts;
  std::array<bool, 4> present{};
  if (!Split(text, &parts, &present)) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  // The block stores the rejoined text, so its components are in O, G, D, S order even if the
  // input's were not.
  std::u16string normal = Join(parts, present);
  DWORD need = qv::WriteDescriptor(normal, nullptr, 0);
  // The block passes to the caller, who releases it with LocalFree. The size reported through the
  // optional last argument is in bytes and includes the header.
  void* block = LocalAlloc(LMEM_FIXED, need);
  if (!block) return qv::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  qv::WriteDescriptor(normal, block, need);
  *descriptor = block;
  if (size) *size = need;
  return TRUE;
}

BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor, DWORD revision,
                                                                 SECURITY_INFORMATION information, LPWSTR* text,
                                                                 ULONG* length) {
  std::u16string s;
  if (!text || revision != SDDL_REVISION_1 || !qv::DescriptorText(descriptor, &s))
    return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Filtering may leave nothing; the caller then still gets an allocated string holding just the
  // terminator.
  s = qv::FilterSecurityText(s, information);
  auto* out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (s.size() + 1) * sizeof(WCHAR)));
  if (!out) return qv::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  *text = out;
  // This length counts characters with the terminator, not bytes: "O:SY" reports 5.
  if (length) *length = ULONG(s.size() + 1);
  return TRUE;
}

}  // extern "C"

// The self-relative binary form of security descriptors, as registry values
// and the COM runtime keep them, and its conversion from and to the text form
// of the other descriptor functions.
//
// Layout (little-endian): a 20-byte header (revision 1, a zero byte, the
// control word with SE_SELF_RELATIVE, then the offsets of the owner, group,
// SACL and DACL, 0 for an absent one); each SID is a revision byte (1), its
// sub-authority count, a 48-bit big-endian identifier authority and the
// 32-bit sub-authorities; each ACL an 8-byte header (revision 2, size, ACE
// count) and its ACEs (type, flags, size, access mask, SID). This writer puts
// the owner, the group, the SACL and the DACL in that order after the header.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal.h"
#include "win32/memory.h"
#include "win32/security.h"
#include "win32/strings.h"

namespace {

using Bytes = std::vector<BYTE>;

// Written into each ACL made here; AclText also accepts revision 4 when reading.
constexpr WORD kAclRevision = 2;
// Also the lowest offset SidText and AclText accept for a part, since anything below it would
// overlap the header.
constexpr DWORD kHeaderSize = 20;
constexpr DWORD kMaxDescriptor = 0x10000;

// The well-known SIDs of the two-letter aliases that name the same account on
// every machine (the domain-relative ones have no fixed binary form here).
struct Alias {
  std::u16string_view name;
  uint64_t authority;
  // A one-number SID leaves the second element zero; count says how many are real, so a real 0, as
  // in WD, isn't mistaken for an unused slot.
  uint32_t sub[2];
  int count;
};
// Searched both ways: AppendSid goes from name to numbers, SidText from numbers to name. Each name
// and each number sequence must therefore stay unique, or a SID would not come back as the alias
// it was written from.
constexpr Alias kAliases[] = {
    {u"WD", 1, {0}, 1},        {u"CO", 3, {0}, 1},        {u"CG", 3, {1}, 1},        {u"NU", 5, {2}, 1},
    {u"IU", 5, {4}, 1},        {u"SU", 5, {6}, 1},        {u"AN", 5, {7}, 1},        {u"ED", 5, {9}, 1},
    {u"PS", 5, {10}, 1},       {u"AU", 5, {11}, 1},       {u"RC", 5, {12}, 1},       {u"SY", 5, {18}, 1},
    {u"LS", 5, {19}, 1},       {u"NS", 5, {20}, 1},       {u"BA", 5, {32, 544}, 2},  {u"BU", 5, {32, 545}, 2},
    {u"BG", 5, {32, 546}, 2},  {u"PU", 5, {32, 547}, 2},  {u"AO", 5, {32, 548}, 2},  {u"SO", 5, {32, 549}, 2},
    {u"PO", 5, {32, 550}, 2},  {u"BO", 5, {32, 551}, 2},  {u"RE", 5, {32, 552}, 2},  {u"RU", 5, {32, 554}, 2},
    {u"RD", 5, {32, 555}, 2},  {u"NO", 5, {32, 556}, 2},
};

// Used only from text to mask. AclText writes every mask in hex, so two codes with the same value,
// such as KR and KX, do no harm.
struct RightCode {
  std::u16string_view code;
  DWORD mask;
};
constexpr RightCode kRightCodes[] = {
    {u"GA", 0x10000000}, {u"GR", 0x80000000}, {u"GW", 0x40000000}, {u"GX", 0x20000000}, {u"RC", 0x00020000},
    {u"SD", 0x00010000}, {u"WD", 0x00040000}, {u"WO", 0x00080000}, {u"RP", 0x00000010}, {u"WP", 0x00000020},
    {u"CC", 0x00000001}, {u"DC", 0x00000002}, {u"LC", 0x00000004}, {u"SW", 0x00000008}, {u"LO", 0x00000080},
    {u"DT", 0x00000040}, {u"CR", 0x00000100}, {u"FA", 0x001F01FF}, {u"FR", 0x00120089}, {u"FW", 0x00120116},
    {u"FX", 0x001200A0}, {u"KA", 0x000F003F}, {u"KR", 0x00020019}, {u"KW", 0x00020006}, {u"KX", 0x00020019},
};

// Used in both directions, so each code needs a bit of its own.
struct FlagCode {
  std::u16string_view code;
  BYTE bit;
};
// The table order is the order AclText writes the codes in: flags 0x03 become "OICI", whatever the
// order in the text they came from.
constexpr FlagCode kAceFlagCodes[] = {{u"OI", 0x01}, {u"CI", 0x02}, {u"NP", 0x04}, {u"IO", 0x08},
                                      {u"ID", 0x10}, {u"SA", 0x40}, {u"FA", 0x80}};

// Put16 and Put32 overwrite bytes that already exist; the caller must have resized the vector past
// at + 2 or at + 4.
void Put16(Bytes* b, size_t at, WORD v) { std::memcpy(b->data() + at, &v, 2); }
void Put32(Bytes* b, size_t at, DWORD v) { std::memcpy(b->data() + at, &v, 4); }
// Copying with memcpy lets p have any alignment, which matters because offsets are taken from the
// descriptor as found.
WORD Get16(const BYTE* p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}
DWORD Get32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

// ---- text to binary ----------------------------------------------------------------

bool AppendSid(std::u16string_view text, Bytes* out) {
  uint64_t authority = 0;
  std::vector<uint32_t> sub;
  bool found = false;
  // Aliases match exactly, including case; anything else must be in the numeric form below.
  for (const Alias& a : kAliases) {
    if (a.name == text) {
      authority = a.authority;
      sub.assign(a.sub, a.sub + a.count);
      found = true;
    }
  }
  if (!found) {
    // "S-1-<authority>-<sub>-...": decimal numbers (the text form was checked).
    if (text.size() < 5 || text.substr(0, 4) != u"S-1-") return false;
    // For "S-1-5-32-544" the loop collects 5, 32 and 544: authority 5, then two sub-authorities,
    // which makes a 16-byte SID.
    std::u16string_view rest = text.substr(4);
    std::vector<uint64_t> numbers;
    while (!rest.empty()) {
      size_t dash = rest.find(u'-');
      std::u16string_view part = rest.substr(0, dash);
      uint64_t n = 0;
      // Fifteen digits keep n below 10^15, so the multiplication can't overflow 64 bits. An empty
      // part comes from two dashes in a row.
      if (part.empty() || part.size() > 15) return false;
      for (char16_t c : part) n = n * 10 + static_cast<uint64_t>(c - u'0');
      numbers.push_back(n);
      rest = dash == std::u16string_view::npos ? std::u16string_view() : rest.substr(dash + 1);
    }
    // Sixteen numbers are the authority and at most 15 sub-authorities, the same limit SidText
    // applies; the authority must fit its 48-bit field.
    if (numbers.empty() || numbers.size() > 16 || numbers[0] >= (uint64_t{1} << 48)) return false;
    authority = numbers[0];
    for (size_t i = 1; i < numbers.size(); ++i) {
      if (numbers[i] > 0xFFFFFFFFu) return false;
      sub.push_back(static_cast<uint32_t>(numbers[i]));
    }
  }
  out->push_back(1);
  out->push_back(static_cast<BYTE>(sub.size()));
  // Highest byte first, unlike the other numbers in the descriptor: authority 5 becomes 00 00 00
  // 00 00 05.
  for (int i = 5; i >= 0; --i) out->push_back(static_cast<BYTE>(authority >> (8 * i)));
  for (uint32_t s : sub) {
    const size_t at = out->size();
    out->resize(at + 4);
    Put32(out, at, s);
  }
  return true;
}

// Rights are either one hex number or a run of two-letter codes whose masks are combined: "FRFW"
// gives 0x00120089 | 0x00120116 = 0x0012019F. Empty text gives a mask of 0 and succeeds.
bool ParseRights(std::u16string_view s, DWORD* mask) {
  *mask = 0;
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
    for (char16_t c : s.substr(2)) {
      // Setting bit 0x20 folds A-F onto a-f, so both 'F' and 'f' yield 15.
      const int d = c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
      *mask = (*mask << 4) | static_cast<DWORD>(d);
    }
    return true;
  }
  for (size_t i = 0; i + 2 <= s.size(); i += 2) {
    bool known = false;
    for (const RightCode& r : kRightCodes) {
      if (r.code == s.substr(i, 2)) {
        *mask |= r.mask;
        known = true;
      }
    }
    // An unknown code fails the whole conversion, as dropping it would silently change the access
    // granted or denied.
    if (!known) return false;
  }
  return true;
}

// One ACE "type;flags;rights;object;inherited;sid" (already checked).
bool AppendAce(std::u16string_view ace, Bytes* out) {
  std::u16string_view f[6];
  // The first five fields end at a semicolon; the sixth, the SID, takes all that remains.
  for (int i = 0; i < 6; ++i) {
    const size_t semi = ace.find(u';');
    f[i] = i < 5 ? ace.substr(0, semi) : ace;
    if (i < 5) ace.remove_prefix(semi + 1);
  }
  if (!f[3].empty() || !f[4].empty()) return false;  // object ACEs have no place here
  // ACE types: 0 allows, 1 denies, and whatever else the checked text holds is an audit entry, 2.
  const BYTE type = f[0] == u"A" ? 0 : f[0] == u"D" ? 1 : 2;
  BYTE flags = 0;
  for (size_t i = 0; i + 2 <= f[1].size(); i += 2)
    for (const FlagCode& c : kAceFlagCodes)
      if (c.code == f[1].substr(i, 2)) flags |= c.bit;
  DWORD mask = 0;
  if (!ParseRights(f[2], &mask)) return false;
  const size_t start = out->size();
  // Space for the ACE header and mask comes first; both are filled in after the SID, whose length
  // decides the size field.
  out->resize(start + 8);
  if (!AppendSid(f[5], out)) return false;
  (*out)[start] = type;
  (*out)[start + 1] = flags;
  // For SY the SID takes 12 bytes, so the ACE size is 8 + 12 = 20.
  Put16(out, start + 2, static_cast<WORD>(out->size() - start));
  Put32(out, start + 4, mask);
  return true;
}

// "D:<flags>(ace)..." or "S:..." into an ACL, with the control bits of its flags.
bool AppendAcl(std::u16string_view text, bool dacl, Bytes* out, WORD* control) {
  text.remove_prefix(2);
  // Without any ACE, open is npos and the substr below takes the whole remaining text as flags.
  const size_t open = text.find(u'(');
  std::u16string_view flags = text.substr(0, open);
  // The step depends on the code found, one character for P and two for AI and AR. "PAI" in a DACL
  // is read as P, then AI, and adds 0x1000 and 0x0400.
  for (size_t i = 0; i < flags.size();) {
    if (flags.substr(i, 2) == u"AI") {
      *control |= dacl ? 0x0400 : 0x0800;
      i += 2;
    } else if (flags.substr(i, 2) == u"AR") {
      *control |= dacl ? 0x0100 : 0x0200;
      i += 2;
    } else {
      *control |= dacl ? 0x1000 : 0x2000;  // "P"
      ++i;
    }
  }
  const size_t start = out->size();
  // Zero-filled, so the header bytes that are not set below stay 0.
  out->resize(start + 8);
  WORD count = 0;
  // With no ACE the text is now empty, and the result is a valid 8-byte ACL with a count of 0.
  text.remove_prefix(open == std::u16string_view::npos ? text.size() : open);
  while (!text.empty()) {
    const size_t close = text.find(u')');
    // Passes on what stands between the parentheses: text starts at "(", so the content begins at
    // 1 and has close - 1 characters.
    if (!AppendAce(text.substr(1, close - 1), out)) return false;
    ++count;
    text.remove_prefix(close + 1);
  }
  // The size field has 16 bits, and a larger ACL would be stored with a truncated size. The check
  // covers the ACE sizes too, as each ACE is smaller than its ACL.
  if (out->size() - start > 0xFFFF) return false;
  (*out)[start] = kAclRevision;
  Put16(out, start + 2, static_cast<WORD>(out->size() - start));
  Put16(out, start + 4, count);
  return true;
}

// Appends the parts after a blank header, noting where each starts, and fills the header in last.
// "O:SYD:(A;;FA;;;SY)" puts the owner at 20 (12 bytes) and the DACL at 32 (8 + 20 bytes), 60 bytes
// in all, with control 0x8004. On failure *out may hold a partial result.
bool TextToBinary(const std::u16string& text, Bytes* out) {
  out->assign(kHeaderSize, 0);
  WORD control = 0x8000;  // SE_SELF_RELATIVE
  DWORD offsets[4] = {};  // owner, group, SACL, DACL
  // An empty result means the part is absent, and its offset stays 0. Otherwise the first two
  // characters are its prefix, which is skipped before parsing.
  const std::u16string owner = qv::FilterSecurityText(text, OWNER_SECURITY_INFORMATION);
  const std::u16string group = qv::FilterSecurityText(text, GROUP_SECURITY_INFORMATION);
  const std::u16string sacl = qv::FilterSecurityText(text, SACL_SECURITY_INFORMATION);
  const std::u16string dacl = qv::FilterSecurityText(text, DACL_SECURITY_INFORMATION);
  if (!owner.empty()) {
    offsets[0] = static_cast<DWORD>(out->size());
    if (!AppendSid(std::u16string_view(owner).substr(2), out)) return false;
  }
  if (!group.empty()) {
    offsets[1] = static_cast<DWORD>(out->size());
    if (!AppendSid(std::u16string_view(group).substr(2), out)) return false;
  }
  if (!sacl.empty()) {
    control |= 0x0010;  // SE_SACL_PRESENT
    offsets[2] = static_cast<DWORD>(out->size());
    if (!AppendAcl(sacl, false, out, &control)) return false;
  }
  if (!dacl.empty()) {
    control |= 0x0004;  // SE_DACL_PRESENT
    offsets[3] = static_cast<DWORD>(out->size());
    if (!AppendAcl(dacl, true, out, &control)) return false;
  }
  if (out->size() > kMaxDescriptor) return false;
  (*out)[0] = 1;
  // Must come after both AppendAcl calls, since they add the P, AR and AI bits to control.
  Put16(out, 2, control);
  // The offsets lie at bytes 4, 8, 12 and 16, in the order of the array.
  for (int i = 0; i < 4; ++i) Put32(out, 4 + 4 * i, offsets[i]);
  return true;
}

// ---- binary to text ----------------------------------------------------------------

// The SID at `at` within `size` bytes as text; its length in *length.
bool SidText(const BYTE* base, DWORD size, DWORD at, std::u16string* text, DWORD* length) {
  // Testing at > size first keeps the unsigned size - at from wrapping round to a huge value.
  if (at < kHeaderSize || at > size || size - at < 8) return false;
  const BYTE* p = base + at;
  const DWORD count = p[1];
  // The count is limited to 15 before it is trusted for the length, so a SID takes at most 8 + 60
  // = 68 bytes.
  if (p[0] != 1 || count > 15 || size - at < 8 + 4 * count) return false;
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | p[2 + i];
  std::vector<uint32_t> sub(count);
  for (DWORD i = 0; i < count; ++i) sub[i] = Get32(p + 8 + 4 * i);
  *length = 8 + 4 * count;
  for (const Alias& a : kAliases) {
    // Comparing the counts first also keeps std::equal within the two elements of a.sub.
    if (a.authority == authority && static_cast<DWORD>(a.count) == count &&
        std::equal(sub.begin(), sub.end(), a.sub)) {
      *text = std::u16string(a.name);
      return true;
    }
  }
  *text = QvFormatStringW(u"S-1-%I64u", static_cast<unsigned long long>(authority));
  for (uint32_t s : sub) *text += QvFormatStringW(u"-%u", s);
  return true;
}

// Turns one ACL into "D:" or "S:" text, with the flags from the control word ahead of the ACEs.
// *text may be left partly written on failure, so the caller passes a scratch string.
bool AclText(const BYTE* base, DWORD size, DWORD at, bool dacl, WORD control, std::u16string* text) {
  if (at < kHeaderSize || at > size || size - at < 8) return false;
  const BYTE* acl = base + at;
  const DWORD aclSize = Get16(acl + 2), count = Get16(acl + 4);
  // From here aclSize bounds the ACEs, and it has itself been checked against the descriptor.
  if ((acl[0] != 2 && acl[0] != 4) || aclSize < 8 || aclSize > size - at) return false;
  *text = dacl ? u"D:" : u"S:";
  // The flags come out as P, AR, AI, an order that AppendAcl reads back.
  if (control & (dacl ? 0x1000 : 0x2000)) *text += u"P";
  if (control & (dacl ? 0x0100 : 0x0200)) *text += u"AR";
  if (control & (dacl ? 0x0400 : 0x0800)) *text += u"AI";
  // pos never exceeds aclSize, which keeps the subtractions below from wrapping.
  DWORD pos = 8;
  for (DWORD i = 0; i < count; ++i) {
    if (aclSize - pos < 8) return false;
    const BYTE* ace = acl + pos;
    const DWORD aceSize = Get16(ace + 2);
    // A size of at least 8 also makes every round advance. Types above 2 have no text form here.
    if (aceSize < 8 || aceSize > aclSize - pos || ace[0] > 2) return false;
    std::u16string sid;
    DWORD sidLength = 0;
    // The SID must lie within the ACE.
    if (!SidText(base, at + pos + aceSize, at + pos + 8, &sid, &sidLength)) return false;
    *text += ace[0] == 0 ? u"(A;" : ace[0] == 1 ? u"(D;" : u"(AU;";
    // Flag bits that have no code in the table are dropped from the text.
    for (const FlagCode& c : kAceFlagCodes)
      if (ace[1] & c.bit) *text += c.code;
    *text += QvFormatStringW(u";0x%x;;;", Get32(ace + 4)) + sid + u")";
    pos += aceSize;
  }
  return true;
}

}  // namespace

namespace qv {

// Tells the binary form from the one that qv::DescriptorText handles by its first four bytes,
// which must be readable: revision 1, a zero byte and SE_SELF_RELATIVE in the control word.
bool IsBinaryDescriptor(const void* descriptor) {
  const auto* p = static_cast<const BYTE*>(descriptor);
  return p != nullptr && p[0] == 1 && p[1] == 0 && (Get16(p + 2) & 0x8000) != 0;
}

// Sets *text and *length only on success. The length is the end of the furthest part, not the size
// passed in.
bool BinaryDescriptorText(const void* descriptor, DWORD size, std::u16string* text, DWORD* length) {
  // The size test comes first, so a buffer shorter than the header is never read.
  if (size < kHeaderSize || !IsBinaryDescriptor(descriptor)) return false;
  const auto* base = static_cast<const BYTE*>(descriptor);
  const WORD control = Get16(base + 2);
  DWORD end = kHeaderSize;
  std::u16string out, part;
  const char16_t* names[2] = {u"O:", u"G:"};
  for (int i = 0; i < 2; ++i) {
    const DWORD at = Get32(base + 4 + 4 * i);
    if (at == 0) continue;
    DWORD n = 0;
    if (!SidText(base, size, at, &part, &n)) return false;
    out += names[i] + part;
    // The parts may lie in any order, so the furthest end is kept rather than the last one.
    end = std::max(end, at + n);
  }
  std::u16string acls;
  // The text puts the DACL before the SACL, although the offsets are stored the other way round.
  const DWORD dacl = Get32(base + 16), sacl = Get32(base + 12);
  // An offset counts only when its control bit is set as well.
  if ((control & 0x0004) && dacl != 0) {
    if (!AclText(base, size, dacl, true, control, &part)) return false;
    acls += part;
    // AclText has checked this size field against the descriptor, so the sum stays within size.
    end = std::max(end, dacl + Get16(base + dacl + 2));
  } else if (control & 0x0004) {
    return false;  // a null DACL, which the text form cannot say
  }
  if ((control & 0x0010) && sacl != 0) {
    if (!AclText(base, size, sacl, false, control, &part)) return false;
    acls += part;
    end = std::max(end, sacl + Get16(base + sacl + 2));
  }
  *text = out + acls;
  if (length) *length = end;
  return true;
}

}  // namespace qv

extern "C" {

// Converts by way of text: qv::DescriptorText reads the source and TextToBinary builds the bytes.
BOOL WINAPI MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR selfRelative,
                               LPDWORD bufferLength) {
  if (!bufferLength) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  // The source must not be self-relative already.
  if (qv::IsBinaryDescriptor(absolute)) return qv::Fail(ERROR_BAD_DESCRIPTOR_FORMAT, FALSE);
  std::u16string text;
  if (!qv::DescriptorText(absolute, &text)) return qv::Fail(ERROR_INVALID_SECURITY_DESCR, FALSE);
  Bytes binary;
  if (!TextToBinary(text, &binary)) return qv::Fail(ERROR_INVALID_SECURITY_DESCR, FALSE);
  const DWORD need = static_cast<DWORD>(binary.size());
  // A caller can ask for the size with a null or short buffer, then call again with *bufferLength
  // bytes; nothing is written to the buffer in that case.
  if (!selfRelative || *bufferLength < need) {
    *bufferLength = need;
    return qv::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  }
  std::memcpy(selfRelative, binary.data(), need);
  *bufferLength = need;
  return TRUE;
}

// A descriptor counts as valid when it can be turned into text; the text itself is discarded.
BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  std::u16string text;
  if (qv::IsBinaryDescriptor(descriptor)) return qv::BinaryDescriptorText(descriptor, kMaxDescriptor, &text, nullptr);
  return qv::DescriptorText(descriptor, &text) ? TRUE : FALSE;
}

// Returns 0 for a descriptor that can't be read.
DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
  std::u16string text;
  DWORD length = 0;
  if (qv::IsBinaryDescriptor(descriptor))
    return qv::BinaryDescriptorText(descriptor, kMaxDescriptor, &text, &length) ? length : 0;
  if (!qv::DescriptorText(descriptor, &text)) return 0;
  return qv::WriteDescriptor(text, nullptr, 0);
}

}  // extern "C"

// For bytes whose size is known, such as stored data: each part must lie within size, while extra
// bytes after the last part are allowed.
bool QvValidSelfRelativeDescriptor(const void* descriptor, DWORD size) {
  std::u16string text;
  DWORD length = 0;
  return descriptor != nullptr && qv::BinaryDescriptorText(descriptor, size, &text, &length) && length <= size;
}

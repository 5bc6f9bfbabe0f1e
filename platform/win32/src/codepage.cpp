// MultiByteToWideChar / WideCharToMultiByte for the ANSI code page and UTF-8.
#include <string>

#include "internal.h"
#include "win32/settings.h"
#include "win32/strings.h"

namespace {

// Windows-1252 at 0x80-0x9F; the five unassigned bytes map to the C1
// controls of the same value, as the platform's table does.
const char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Returns false just for a byte of 0x80 or more on page 20127, which is 7-bit here, and leaves
// *out unset so that the caller picks the substitute. Byte 0x80 on page 1252 reads k1252High[0]
// and gives U+20AC, while on 28591 the byte value is the code point.
bool SingleByteToWide(UINT cp, unsigned char b, char16_t* out) {
  if (b < 0x80) {
    *out = b;
    return true;
  }
  if (cp == 20127) return false;
  if (cp == 1252 && b < 0xA0) {
    *out = k1252High[b - 0x80];
    return true;
  }
  *out = b;
  return true;
}

// The reverse mapping. False means the page has no byte for the unit and *out is unset, so callers
// must store their own fallback before using it.
bool WideToSingleByte(UINT cp, char16_t c, char* out) {
  if (c < 0x80) {
    *out = char(c);
    return true;
  }
  if (cp == 20127) return false;
  if (cp == 28591) {
    if (c > 0xFF) return false;
    *out = char(c);
    return true;
  }
  // From here the page is 1252. Units 0xA0 to 0xFF keep their value, and the rest are searched in
  // the table: U+2122 sits at index 25 and becomes 0x99, while U+0080 is not in the table and
  // fails.
  if (c >= 0xA0 && c <= 0xFF) {
    *out = char(c);
    return true;
  }
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == c) {
      *out = char(0x80 + i);
      return true;
    }
  return false;
}

// Turns the symbolic page numbers into a real one. It has to run before Supported, which accepts
// none of the symbolic values.
UINT Resolve(UINT cp) {
  if (cp == CP_ACP || cp == CP_OEMCP || cp == CP_THREAD_ACP || cp == CP_MACCP) return qv::AnsiCodePage();
  return cp;
}

bool Supported(UINT cp) { return cp == 1252 || cp == 28591 || cp == 20127 || cp == CP_UTF8; }

// Decodes UTF-8; invalid sequences give U+FFFD (or fail when strict).
bool DecodeUtf8(const unsigned char* s, size_t n, std::u16string* out, bool strict) {
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out->push_back(b);
      ++i;
      continue;
    }
    // The number of continuation bytes the lead byte asks for, or -1 when it cannot lead: 0x80 to
    // 0xC1 fall through to -1, and 0xF5 and above take the 0xE0 branch and are corrected on the
    // next line.
    int extra = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : -1;
    if (b > 0xF4) extra = -1;
    uint32_t cp = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : b & 0x1F;
    size_t j = 1;
    bool ok = extra > 0;
    // Stops with j at the offset of the first byte that does not fit, which the error branch uses
    // as the length to skip.
    for (; ok && j <= size_t(extra); ++j) {
      if (i + j >= n || (s[i + j] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Reject overlong forms, surrogates and values above U+10FFFF early.
      if (j == 1) {
        unsigned char c = s[i + 1];
        if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) || (b == 0xF4 && c > 0x8F)) {
          ok = false;
          break;
        }
      }
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    if (!ok) {
      if (strict) return false;
      out->push_back(0xFFFD);
      // Skips the lead and the continuation bytes that were accepted, but not the offending byte.
      // For E2 82 41, j stops at 2, one U+FFFD is written and 41 is then decoded as "A".
      i += j > 1 ? j : 1;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits into a surrogate pair. U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and
      // lower ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out->push_back(char16_t(0xD800 + (cp >> 10)));
      out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(char16_t(cp));
    }
    i += extra + 1;
  }
  return true;
}

bool EncodeUtf8(const char16_t* s, size_t n, std::string* out, bool strict) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    // Joins a high and a low surrogate and steps over the low one. A half without its partner
    // drops to the next branch, where it fails in strict mode or becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      if (strict) return false;
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out->push_back(char(c));
    } else if (c < 0x800) {
      out->push_back(char(0xC0 | (c >> 6)));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(char(0xE0 | (c >> 12)));
      out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    } else {
      out->push_back(char(0xF0 | (c >> 18)));
      out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

namespace qv {

// An unsupported setting falls back to 1252, so the result can be passed to the converters without
// another check. UTF-8 is a possible result, which is why the string helpers below test for it.
UINT AnsiCodePage() {
  long long cp = QvGetSettingInt("QV_ANSI_CODEPAGE", 1252);
  return Supported(UINT(cp)) ? UINT(cp) : 1252;
}

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  EncodeUtf8(s.data(), s.size(), &out, false);
  return out;
}

std::u16string FromUtf8(const std::string& s) {
  std::u16string out;
  DecodeUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), &out, false);
  return out;
}

}  // namespace qv

extern "C" {

UINT WINAPI GetACP() { return qv::AnsiCodePage(); }
UINT WINAPI GetOEMCP() { return qv::AnsiCodePage(); }

// Converts the whole input into a temporary string first, so the size query, the too-small case
// and success share one computed length. Lengths count 16-bit units, not characters.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize) {
  UINT cp = Resolve(codePage);
  if (!src || srcLength == 0 || srcLength < -1 || dstSize < 0 || (dstSize > 0 && !dst) ||
      reinterpret_cast<const void*>(src) == reinterpret_cast<const void*>(dst))
    return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  if (!Supported(cp)) return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  if (cp == CP_UTF8 && (flags & ~DWORD(MB_ERR_INVALID_CHARS))) return qv::Fail(ERROR_INVALID_FLAGS, 0);
  // With length -1 the terminator is converted and counted too: "ab" returns 3. An explicit length
  // adds no terminator.
  size_t n = srcLength < 0 ? std::strlen(src) + 1 : size_t(srcLength);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(src);
  bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  std::u16string out;
  if (cp == CP_UTF8) {
    if (!DecodeUtf8(bytes, n, &out, strict)) return qv::Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
  } else {
    for (size_t i = 0; i < n; ++i) {
      char16_t c;
      if (!SingleByteToWide(cp, bytes[i], &c)) {
        if (strict) return qv::Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
        c = u'?';
      }
      out.push_back(c);
    }
  }
  if (dstSize == 0) return static_cast<int>(out.size());
  if (out.size() > size_t(dstSize)) {
    // A short buffer is filled as far as it goes before the call fails, and what it holds is then
    // not terminated.
    std::memcpy(dst, out.data(), size_t(dstSize) * sizeof(WCHAR));
    return qv::Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  }
  std::memcpy(dst, out.data(), out.size() * sizeof(WCHAR));
  return static_cast<int>(out.size());
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstSize,
                               LPCSTR defaultChar, LPBOOL usedDefault) {
  UINT cp = Resolve(codePage);
  if (!src || srcLength == 0 || srcLength < -1 || dstSize < 0 || (dstSize > 0 && !dst))
    return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  if (!Supported(cp)) return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  // UTF-8 can encode any character, so a default character or a report of its use is refused as a
  // parameter error, ahead of the flag check.
  if (cp == CP_UTF8 && (defaultChar || usedDefault)) return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  if (cp == CP_UTF8 && (flags & ~DWORD(WC_ERR_INVALID_CHARS))) return qv::Fail(ERROR_INVALID_FLAGS, 0);
  size_t n = 0;
  if (srcLength < 0) {
    while (src[n]) ++n;
    ++n;
  } else {
    n = size_t(srcLength);
  }
  std::string out;
  bool used = false;
  if (cp == CP_UTF8) {
    if (!EncodeUtf8(src, n, &out, (flags & WC_ERR_INVALID_CHARS) != 0))
      return qv::Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
  } else {
    char fallback = defaultChar ? defaultChar[0] : '?';
    for (size_t i = 0; i < n; ++i) {
      char b;
      if (!WideToSingleByte(cp, src[i], &b)) {
        b = fallback;
        used = true;
        // A surrogate pair is one character.
        if (src[i] >= 0xD800 && src[i] < 0xDC00 && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] < 0xE000) ++i;
      }
      out.push_back(b);
    }
  }
  // Set before the size is looked at, so a size query also reports whether the fallback was
  // needed.
  if (usedDefault) *usedDefault = used ? TRUE : FALSE;
  if (dstSize == 0) return static_cast<int>(out.size());
  if (out.size() > size_t(dstSize)) {
    std::memcpy(dst, out.data(), size_t(dstSize));
    return qv::Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

}  // extern "C"

std::u16string QvUtf8ToUtf16(const std::string& s) { return qv::FromUtf8(s); }
std::string QvUtf16ToUtf8(const std::u16string& s) { return qv::ToUtf8(s); }

// Bytes the page lacks become "?". The UTF-8 case goes to the decoder because one character may
// take several bytes there.
std::u16string QvAnsiToUtf16(const std::string& s) {
  UINT cp = qv::AnsiCodePage();
  if (cp == CP_UTF8) return qv::FromUtf8(s);
  std::u16string out;
  for (unsigned char b : s) {
    char16_t c;
    out.push_back(SingleByteToWide(cp, b, &c) ? c : u'?');
  }
  return out;
}

// A character without a byte becomes one "?", and a surrogate pair gives one as well, since its
// second half is skipped.
std::string QvUtf16ToAnsi(const std::u16string& s) {
  UINT cp = qv::AnsiCodePage();
  if (cp == CP_UTF8) return qv::ToUtf8(s);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char b;
    if (!WideToSingleByte(cp, s[i], &b)) {
      b = '?';
      if (s[i] >= 0xD800 && s[i] < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) ++i;
    }
    out.push_back(b);
  }
  return out;
}

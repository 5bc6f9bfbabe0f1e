// UTF-16 string helpers, case mapping, comparison, strsafe and code pages.
#include "win32/strings.h"

#include <algorithm>

#include "internal.h"
#include "win32/settings.h"
#include "win32/sync.h"

// ---- case mapping ----
WCHAR QvCharUpper(WCHAR c) {
  // Maps one UTF-16 unit to one unit, so the length of a string never changes. Characters outside
  // the ranges below come back as they are.
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? WCHAR(c - 32) : c;
  if (c == 0xB5) return 0x39C;
  // 0xF7 is the division sign, which sits among the letters but has no case.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return WCHAR(c - 32);
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Dotless i and long s map to plain ASCII capitals; QvCharLower doesn't lead back to them.
    if (c == 0x131) return u'I';
    if (c == 0x17F) return u'S';
    // In these two stretches capitals are odd and small letters even, so 0x13A goes to 0x139; in
    // the rest of the block it is the other way round, and 0x101 goes to 0x100.
    bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddLower) return (c & 1) ? c : WCHAR(c - 1);
    if (c == 0x138 || c == 0x149) return c;
    return (c & 1) ? WCHAR(c - 1) : c;
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return WCHAR(c - 32);
  // Final sigma shares its capital with the ordinary sigma.
  if (c == 0x3C2) return 0x3A3;
  // Accented Greek letters lie at other distances from their capitals: 0x3AD - 37 = 0x388.
  if (c >= 0x3AC && c <= 0x3AF) return c == 0x3AC ? WCHAR(0x386) : WCHAR(c - 37);
  if (c >= 0x430 && c <= 0x44F) return WCHAR(c - 32);
  if (c >= 0x450 && c <= 0x45F) return WCHAR(c - 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return WCHAR(c - 32);
  return c;
}

WCHAR QvCharLower(WCHAR c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? WCHAR(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return WCHAR(c + 32);
  // Must precede the block below, whose pair rule would turn 0x178 into 0x179.
  if (c == 0x178) return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    // The pair rule would give 0x131, the dotless i.
    if (c == 0x130) return u'i';
    bool oddLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddLower) return (c & 1) ? WCHAR(c + 1) : c;
    // 0x138 has no capital; being even, it would otherwise be taken for one and become 0x139.
    if (c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c : WCHAR(c + 1);
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return WCHAR(c + 32);
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return WCHAR(c + 37);
  if (c >= 0x410 && c <= 0x42F) return WCHAR(c + 32);
  if (c >= 0x400 && c <= 0x40F) return WCHAR(c + 80);
  if (c >= 0xFF21 && c <= 0xFF3A) return WCHAR(c + 32);
  return c;
}

// Compares by the upper-case value of each unit and returns -1, 0 or 1. When one string is the
// start of the other, the shorter comes first. The lengths are explicit, so embedded nulls take
// part.
int QvCompareNoCase(const WCHAR* a, size_t la, const WCHAR* b, size_t lb) {
  size_t n = std::min(la, lb);
  for (size_t i = 0; i < n; ++i) {
    WCHAR x = QvCharUpper(a[i]), y = QvCharUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

std::u16string QvUpper(std::u16string s) {
  for (auto& c : s) c = QvCharUpper(c);
  return s;
}

namespace qv {
std::u16string UpperName(const std::u16string& s) { return QvUpper(s); }

// The return value leaves out the terminator on success and includes it when the buffer is missing
// or too small: "abc" returns 3 with size 4, but 4 with size 3, and then nothing is written.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}
}  // namespace qv

static size_t Len(LPCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Case-insensitive first, then lower case before upper case, as the
// platform's word sort orders strings that differ only in case.
static int CompareCased(const WCHAR* a, size_t la, const WCHAR* b, size_t lb, bool ignoreCase) {
  int r = QvCompareNoCase(a, la, b, lb);
  if (r != 0 || ignoreCase) return r;
  // Reached only when the strings are equal apart from case, so la == lb and both can be indexed
  // by i. The first differing unit decides: "aB" sorts before "Ab".
  for (size_t i = 0; i < la; ++i)
    if (a[i] != b[i]) {
      bool aLower = QvCharUpper(a[i]) != a[i];
      return aLower ? -1 : 1;
    }
  return 0;
}

extern "C" {

int WINAPI lstrlenW(LPCWSTR s) { return s ? static_cast<int>(Len(s)) : 0; }
int WINAPI lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

LPWSTR WINAPI lstrcpyW(LPWSTR dst, LPCWSTR src) {
  if (!dst || !src) return nullptr;
  size_t n = Len(src);
  // The extra unit is the terminator; memmove allows the two strings to overlap.
  std::memmove(dst, src, (n + 1) * sizeof(WCHAR));
  return dst;
}

LPWSTR WINAPI lstrcpynW(LPWSTR dst, LPCWSTR src, int maxChars) {
  if (!dst || !src || maxChars <= 0) return dst;
  int i = 0;
  // Stops one short of maxChars to leave room for the terminator: "hello" with maxChars 4 becomes
  // "hel".
  for (; i < maxChars - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int maxChars) {
  if (!dst || !src || maxChars <= 0) return dst;
  int i = 0;
  for (; i < maxChars - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

LPWSTR WINAPI lstrcatW(LPWSTR dst, LPCWSTR src) {
  if (!dst || !src) return nullptr;
  lstrcpyW(dst + Len(dst), src);
  return dst;
}

int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b) {
  // A null string sorts before any other, and two nulls are equal.
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return CompareCased(a, Len(a), b, Len(b), false);
}

int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  return QvCompareNoCase(a, Len(a), b, Len(b));
}

int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  // Goes through UTF-16 so that both versions share the same case rules.
  std::u16string x = QvAnsiToUtf16(a), y = QvAnsiToUtf16(b);
  return QvCompareNoCase(x.data(), x.size(), y.data(), y.size());
}

// CharUpperW and CharLowerW take either a string or a single character in the low 16 bits of the
// pointer. Null counts as the character 0 and is returned unchanged instead of being followed.
static bool IsSingleChar(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

LPWSTR WINAPI CharUpperW(LPWSTR s) {
  if (IsSingleChar(s))
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(QvCharUpper(WCHAR(reinterpret_cast<uintptr_t>(s)))));
  for (LPWSTR p = s; *p; ++p) *p = QvCharUpper(*p);
  return s;
}

LPWSTR WINAPI CharLowerW(LPWSTR s) {
  if (IsSingleChar(s))
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(QvCharLower(WCHAR(reinterpret_cast<uintptr_t>(s)))));
  for (LPWSTR p = s; *p; ++p) *p = QvCharLower(*p);
  return s;
}

DWORD WINAPI CharUpperBuffW(LPWSTR s, DWORD length) {
  if (!s) return 0;
  // The length alone ends the loop; a null character inside the buffer doesn't.
  for (DWORD i = 0; i < length; ++i) s[i] = QvCharUpper(s[i]);
  return length;
}

DWORD WINAPI CharLowerBuffW(LPWSTR s, DWORD length) {
  if (!s) return 0;
  for (DWORD i = 0; i < length; ++i) s[i] = QvCharLower(s[i]);
  return length;
}

LPWSTR WINAPI CharNextW(LPCWSTR s) {
  // Stays on the terminator, so repeated calls can't run past the end.
  if (!*s) return const_cast<LPWSTR>(s);
  // Steps over a surrogate pair as one character; a lone surrogate counts as one unit.
  if (s[0] >= 0xD800 && s[0] < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) return const_cast<LPWSTR>(s + 2);
  return const_cast<LPWSTR>(s + 1);
}

LPWSTR WINAPI CharPrevW(LPCWSTR start, LPCWSTR s) {
  if (s <= start) return const_cast<LPWSTR>(start);
  // s - 1 > start ensures that s[-2] still lies within the string.
  if (s - 1 > start && s[-1] >= 0xDC00 && s[-1] < 0xE000 && s[-2] >= 0xD800 && s[-2] < 0xDC00)
    return const_cast<LPWSTR>(s - 2);
  return const_cast<LPWSTR>(s - 1);
}

BOOL WINAPI IsCharAlphaNumericW(WCHAR c) {
  if ((c >= u'0' && c <= u'9')) return TRUE;
  // A character is a letter if its two case forms differ; otherwise 0xC0 to 0x1FFF counts as
  // letters, apart from the multiplication and division signs.
  return QvCharUpper(c) != QvCharLower(c) || (c >= 0xAA && c != 0xD7 && c != 0xF7 && c < 0x2000 && c > 0xBF);
}

int WINAPI CompareStringW(LCID, DWORD flags, LPCWSTR a, int la, LPCWSTR b, int lb) {
  if (!a || !b) return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  // A negative length means the string is null-terminated.
  size_t na = la < 0 ? Len(a) : size_t(la), nb = lb < 0 ? Len(b) : size_t(lb);
  int r = CompareCased(a, na, b, nb, (flags & NORM_IGNORECASE) != 0);
  // The CSTR_ values are all nonzero, leaving 0 to signal failure.
  return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

int WINAPI CompareStringOrdinal(LPCWSTR a, int la, LPCWSTR b, int lb, BOOL ignoreCase) {
  if (!a || !b) return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  size_t na = la < 0 ? Len(a) : size_t(la), nb = lb < 0 ? Len(b) : size_t(lb);
  int r;
  if (ignoreCase) {
    r = QvCompareNoCase(a, na, b, nb);
  } else {
    r = 0;
    // Compares plain code units, so "B" comes before "a", whereas CompareStringW puts "a" first.
    for (size_t i = 0; i < std::min(na, nb) && r == 0; ++i)
      if (a[i] != b[i]) r = a[i] < b[i] ? -1 : 1;
    if (r == 0 && na != nb) r = na < nb ? -1 : 1;
  }
  return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

}  // extern "C"

// ---- strsafe ----
namespace {

template <class C>
size_t CLen(const C* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

template <class C>
HRESULT CopyN(C* dst, size_t cch, const C* src, size_t maxSrc) {
  // Returns without touching dst, which has no room even for a terminator when cch is 0.
  if (cch == 0 || cch > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  if (!src) {
    dst[0] = 0;
    return S_OK;
  }
  size_t n = CLen(src, maxSrc);
  HRESULT hr = S_OK;
  // Too long a source is cut but still terminated: "hello" with cch 4 leaves "hel" and returns the
  // error.
  if (n >= cch) {
    n = cch - 1;
    hr = STRSAFE_E_INSUFFICIENT_BUFFER;
  }
  std::memmove(dst, src, n * sizeof(C));
  dst[n] = 0;
  return hr;
}

template <class C>
HRESULT CatN(C* dst, size_t cch, const C* src, size_t maxSrc) {
  if (cch == 0 || cch > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  size_t used = CLen(dst, cch);
  // No terminator within cch means there is no known end to append at.
  if (used == cch) return STRSAFE_E_INVALID_PARAMETER;
  // The remaining space includes the terminator: with cch 8 and 5 characters used, 3 units remain
  // and 2 more characters fit.
  return CopyN(dst + used, cch - used, src, maxSrc);
}

template <class C>
HRESULT Length(const C* s, size_t cchMax, size_t* length) {
  if (!s || cchMax > STRSAFE_MAX_CCH) {
    if (length) *length = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  size_t n = CLen(s, cchMax);
  // The terminator must lie within cchMax, so a string of exactly cchMax characters is refused.
  if (n == cchMax) {
    if (length) *length = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  if (length) *length = n;
  return S_OK;
}

}  // namespace

// The wrappers without a count pass SIZE_MAX, so only the terminator ends the source.
HRESULT StringCchCopyW(LPWSTR dst, size_t cch, LPCWSTR src) { return CopyN(dst, cch, src, SIZE_MAX); }
HRESULT StringCchCopyNW(LPWSTR dst, size_t cch, LPCWSTR src, size_t maxSrc) { return CopyN(dst, cch, src, maxSrc); }
HRESULT StringCchCatW(LPWSTR dst, size_t cch, LPCWSTR src) { return CatN(dst, cch, src, SIZE_MAX); }
HRESULT StringCchCatNW(LPWSTR dst, size_t cch, LPCWSTR src, size_t maxSrc) { return CatN(dst, cch, src, maxSrc); }
HRESULT StringCchLengthW(LPCWSTR s, size_t cchMax, size_t* length) { return Length(s, cchMax, length); }
// The Cb functions take bytes; the division drops an odd last byte.
HRESULT StringCbCopyW(LPWSTR dst, size_t cb, LPCWSTR src) { return CopyN(dst, cb / sizeof(WCHAR), src, SIZE_MAX); }
HRESULT StringCbCatW(LPWSTR dst, size_t cb, LPCWSTR src) { return CatN(dst, cb / sizeof(WCHAR), src, SIZE_MAX); }
HRESULT StringCbLengthW(LPCWSTR s, size_t cbMax, size_t* bytes) {
  size_t n = 0;
  HRESULT hr = Length(s, cbMax / sizeof(WCHAR), &n);
  // Length sets n to 0 on failure, so *bytes is defined either way.
  if (bytes) *bytes = n * sizeof(WCHAR);
  return hr;
}
HRESULT StringCchCopyA(LPSTR dst, size_t cch, LPCSTR src) { return CopyN(dst, cch, src, SIZE_MAX); }
HRESULT StringCchCatA(LPSTR dst, size_t cch, LPCSTR src) { return CatN(dst, cch, src, SIZE_MAX); }
HRESULT StringCchLengthA(LPCSTR s, size_t cchMax, size_t* length) { return Length(s, cchMax, length); }

HRESULT StringCchVPrintfW(LPWSTR dst, size_t cch, LPCWSTR format, va_list args) {
  if (cch == 0 || cch > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  int n = QvFormatW(dst, cch, format, args);
  // A negative result is a formatting failure; the buffer is emptied so that no partial text is
  // left.
  if (n < 0) {
    dst[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  // n is taken as the length of the full text, so n == cch already means that the terminator
  // didn't fit.
  return size_t(n) >= cch ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchPrintfW(LPWSTR dst, size_t cch, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT hr = StringCchVPrintfW(dst, cch, format, args);
  va_end(args);
  return hr;
}

HRESULT StringCbPrintfW(LPWSTR dst, size_t cb, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT hr = StringCchVPrintfW(dst, cb / sizeof(WCHAR), format, args);
  va_end(args);
  return hr;
}

HRESULT StringCchPrintfA(LPSTR dst, size_t cch, LPCSTR format, ...) {
  if (cch == 0 || cch > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  va_list args;
  va_start(args, format);
  int n = QvFormatA(dst, cch, format, args);
  va_end(args);
  if (n < 0) {
    dst[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  return size_t(n) >= cch ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

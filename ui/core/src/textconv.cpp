// Bounded text conversions and path helpers.
#include "core/textconv.h"

#include <string>

#include "win32/strings.h"

// cchOut counts the terminator. With a usable buffer the result is terminated on every path, and
// null or empty input gives an empty string.
LPWSTR AnsiToWide(LPWSTR pOut, LPCSTR pIn, int cchOut) {
  if (pOut == nullptr || cchOut <= 0) return pOut;
  pOut[0] = 0;
  if (pIn == nullptr || pIn[0] == 0) return pOut;
  const std::u16string wide = QvAnsiToUtf16(pIn);
  size_t n = wide.size();
  if (n > static_cast<size_t>(cchOut - 1)) n = static_cast<size_t>(cchOut - 1);
  // Never split a surrogate pair.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  wide.copy(pOut, n);
  pOut[n] = 0;
  return pOut;
}

LPSTR WideToAnsi(LPSTR pOut, LPCWSTR pIn, int cbOut) {
  if (pOut == nullptr || cbOut <= 0) return pOut;
  pOut[0] = 0;
  if (pIn == nullptr || pIn[0] == 0) return pOut;
  const std::string narrow = QvUtf16ToAnsi(pIn);
  size_t n = narrow.size();
  if (n > static_cast<size_t>(cbOut - 1)) {
    n = static_cast<size_t>(cbOut - 1);
    // In UTF-8 a cut inside a character drops the whole character.
    if (GetACP() == CP_UTF8) {
      while (n > 0 && (static_cast<unsigned char>(narrow[n]) & 0xC0) == 0x80) --n;
    }
  }
  narrow.copy(pOut, n);
  pOut[n] = 0;
  return pOut;
}

// Clears the whole tail, so a fixed-size field keeps no old characters. A null pIn leaves the
// buffer untouched.
void CopyWideZeroFill(LPWSTR pOut, LPCWSTR pIn, DWORD cchOut) {
  if (pOut == nullptr || pIn == nullptr || cchOut == 0) return;
  DWORD i = 0;
  for (; i + 1 < cchOut && pIn[i] != 0; ++i) pOut[i] = pIn[i];
  for (; i < cchOut; ++i) pOut[i] = 0;
}

// The result points into pPath. A path that ends in a backslash gives an empty string, and one
// without a backslash is returned whole.
LPCWSTR FileNamePart(LPCWSTR pPath) {
  if (pPath == nullptr) return nullptr;
  LPCWSTR last = pPath;
  for (LPCWSTR p = pPath; *p != 0; ++p) {
    if (*p == u'\\') last = p + 1;
  }
  return last;
}

LPWSTR FileNamePart(LPWSTR pPath) {
  return const_cast<LPWSTR>(FileNamePart(static_cast<LPCWSTR>(pPath)));
}

BOOL IsBareFileName(LPCWSTR pName) {
  if (pName == nullptr || pName[0] == 0) return FALSE;
  bool onlyDots = true;
  for (LPCWSTR p = pName; *p != 0; ++p) {
    if (*p == u'\\' || *p == u'/' || *p == u':') return FALSE;
    if (*p != u'.') onlyDots = false;
  }
  // ".", ".." and longer runs of dots name a folder, not a file.
  return onlyDots ? FALSE : TRUE;
}

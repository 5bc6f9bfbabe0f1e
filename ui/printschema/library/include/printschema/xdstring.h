// CXDString: the growable heap wide string in which the library builds
// queries, prefixes and texts. It never returns an error code: it throws
// CXDException.
//
// Layout: one pointer to the text, null while the string owns no memory. The
// block comes from the process heap: a 32-bit capacity in characters followed
// by that many UTF-16 characters; the pointer addresses the first character.
// The text is always terminated within the capacity, and the capacity is
// always greater than the length. The first capacity is 128 characters, and
// it doubles until it is greater than the request. Requests are computed in
// 64 bits; one for kMaxChars characters or more throws E_OUTOFMEMORY.
#pragma once

#include <cstddef>

#include "printschema/xdbase.h"

class CXDString {
 public:
  static constexpr size_t kInitialCapacity = 128;
  static constexpr size_t kMaxChars = size_t{1} << 26;  // 64 Mi characters

  CXDString() noexcept = default;
  // Start empty and assign; a null text leaves the string without memory.
  CXDString(LPCWSTR text);  // NOLINT(google-explicit-constructor)
  // At most length characters of text (stopping at its terminator); a
  // negative length throws E_INVALIDARG.
  CXDString(LPCWSTR text, int length);
  CXDString(const CXDString& other);
  CXDString(CXDString&& other) noexcept : m_pszText(other.m_pszText) { other.m_pszText = nullptr; }
  ~CXDString() { Free(); }

  // Frees the block and clears the pointer.
  void Free() noexcept;
  // Makes the capacity greater than n (see above); E_OUTOFMEMORY leaves the
  // string as it was.
  void Reserve(size_t n);
  // Room for one character when the string has no memory.
  CXDString& EnsureBuffer();
  // The address 4 bytes before the text / the stored capacity; both throw
  // E_PENDING (0x8000000A) when the string owns no memory.
  void* GetHeader() const;
  size_t GetCapacity() const;
  // Length up to the terminator; 0 for null.
  static size_t StrLen(LPCWSTR text) noexcept;
  // Length after EnsureBuffer; 0 when that fails.
  size_t GetLength() noexcept;

  // Reserve count characters, copy at most count characters of text
  // (stopping at its terminator), terminate. A null text does nothing.
  void Assign(LPCWSTR text);
  void Assign(LPCWSTR text, size_t count);
  // When the text differs from the current one: empty, then assign. A null
  // text, or a CXDString without memory, throws E_FAIL (the comparison
  // refuses it).
  CXDString& operator=(LPCWSTR text);
  CXDString& operator=(const CXDString& other);
  // Appends text behind the current end (a null text appends nothing).
  CXDString& Append(LPCWSTR text);
  // Replaces the content with the formatted text (the platform's wide
  // formatter). A null format or a format the formatter refuses throws
  // E_INVALIDARG.
  void Format(LPCWSTR format, ...);

  // The index of the first occurrence of sub at or after start, or -1 when
  // text or sub is null, start is negative or beyond the text's length, or
  // sub does not occur. An empty sub is found at start.
  static int Find(LPCWSTR text, LPCWSTR sub, int start);
  int Find(LPCWSTR sub, int start = 0) const { return Find(m_pszText, sub, start); }
  // Ordinal comparison by 16-bit units: -1, 0 or 1. A null text throws E_FAIL.
  static int Compare(LPCWSTR text, LPCWSTR other);
  bool operator==(LPCWSTR text);
  bool operator!=(LPCWSTR text) { return !(*this == text); }

  // count characters from start into result (the whole string when start is
  // 0 and count the length); negative arguments or start + count beyond the
  // length throw E_INVALIDARG.
  CXDString& Mid(int start, int count, CXDString& result);
  // The first count characters (negative: none; beyond the length: all).
  CXDString Left(int count);
  // Removes count characters at index (negative arguments count as 0);
  // index + count beyond the length throws E_INVALIDARG. Returns the new length.
  size_t Delete(int index, int count);

  // The text, or null while the string owns no memory.
  LPCWSTR GetString() const noexcept { return m_pszText; }
  operator LPCWSTR() const noexcept { return m_pszText; }  // NOLINT(google-explicit-constructor)
  bool IsEmpty() const noexcept { return m_pszText == nullptr || m_pszText[0] == 0; }
  // A new BSTR of the text (the empty text without memory); throws E_OUTOFMEMORY.
  BSTR AllocBStr() const { return AllocBStrOrThrow(m_pszText); }

 private:
  LPWSTR m_pszText = nullptr;
};

/*
 * Keeps a zero-terminated UTF-16 text in one block of the process heap, with a 32-bit capacity
 * stored just before the characters. m_pszText points past that header and is null until a buffer
 * is needed. Reserve makes the block, grows it by doubling and may move it, so a pointer into the
 * text can go stale when the string grows. Assign and Append therefore copy out a source that lies
 * in their own buffer before they write. Failures leave as CXDException, except that GetLength
 * answers 0.
 */
#include "printschema/xdstring.h"

#include <cstdarg>
#include <cstring>

#include "win32/memory.h"
#include "win32/strings.h"

namespace {

constexpr size_t kHeaderBytes = sizeof(uint32_t);

uint32_t* HeaderOf(LPWSTR text) { return reinterpret_cast<uint32_t*>(reinterpret_cast<BYTE*>(text) - kHeaderBytes); }

// The capacity that holds n characters: 128 doubled until it is greater than
// n. Computed in 64 bits; a request at or above the limit is refused.
size_t CapacityFor(size_t n, size_t start) {
  // The result is greater than n, which leaves a place for the terminator: from a start of 128, n
  // = 127 gives 128 and n = 128 gives 256.
  if (n >= CXDString::kMaxChars) throw CXDException(E_OUTOFMEMORY);
  uint64_t cap = start;
  while (cap <= n) cap *= 2;
  return static_cast<size_t>(cap);
}

// The capacity counts 16-bit units with the terminator, so 128 needs 128 * 2 + 4 = 260 bytes.
size_t BlockBytes(size_t capacity) { return static_cast<size_t>(static_cast<uint64_t>(capacity) * 2 + kHeaderBytes); }

}  // namespace

CXDString::CXDString(LPCWSTR text) { Assign(text); }

CXDString::CXDString(LPCWSTR text, int length) {
  if (length < 0) throw CXDException(E_INVALIDARG);
  Assign(text, static_cast<size_t>(length));
}

CXDString::CXDString(const CXDString& other) {
  if (other.m_pszText != nullptr) Assign(other.m_pszText);
}

void CXDString::Free() noexcept {
  if (m_pszText != nullptr) {
    // The heap knows the block by its header address, not by m_pszText.
    HeapFree(GetProcessHeap(), 0, HeaderOf(m_pszText));
    m_pszText = nullptr;
  }
}

void CXDString::Reserve(size_t n) {
  if (m_pszText == nullptr) {
    size_t cap = CapacityFor(n, kInitialCapacity);
    void* block = HeapAlloc(GetProcessHeap(), 0, BlockBytes(cap));
    if (block == nullptr) throw CXDException(E_OUTOFMEMORY);
    *static_cast<uint32_t*>(block) = static_cast<uint32_t>(cap);
    m_pszText = reinterpret_cast<LPWSTR>(static_cast<BYTE*>(block) + kHeaderBytes);
    // HeapAlloc is called without the zeroing flag, so the text has to be ended here before StrLen
    // may read it.
    m_pszText[0] = 0;
    return;
  }
  size_t cap = *HeaderOf(m_pszText);
  if (n < cap) return;
  size_t grown = CapacityFor(n, cap);
  // A failed HeapReAlloc leaves the old block in place, and m_pszText changes only after the
  // check, so the string keeps its text when this throws.
  void* block = HeapReAlloc(GetProcessHeap(), 0, HeaderOf(m_pszText), BlockBytes(grown));
  if (block == nullptr) throw CXDException(E_OUTOFMEMORY);
  *static_cast<uint32_t*>(block) = static_cast<uint32_t>(grown);
  m_pszText = reinterpret_cast<LPWSTR>(static_cast<BYTE*>(block) + kHeaderBytes);
}

CXDString& CXDString::EnsureBuffer() {
  if (m_pszText == nullptr) Reserve(1);
  return *this;
}

void* CXDString::GetHeader() const {
  if (m_pszText == nullptr) throw CXDException(E_PENDING);
  return HeaderOf(m_pszText);
}

size_t CXDString::GetCapacity() const { return *static_cast<uint32_t*>(GetHeader()); }

size_t CXDString::StrLen(LPCWSTR text) noexcept {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

size_t CXDString::GetLength() noexcept {
  // A length query can allocate, as EnsureBuffer gives an unused string its empty buffer; its
  // exception must not leave a noexcept method.
  try {
    EnsureBuffer();
  } catch (...) {
    return 0;
  }
  return StrLen(m_pszText);
}

void CXDString::Assign(LPCWSTR text) {
  if (text != nullptr) Assign(text, StrLen(text));
}

void CXDString::Assign(LPCWSTR text, size_t count) {
  if (text == nullptr) return;
  // Counting stops at a zero, so a text shorter than count is not read past its end. Reserve below
  // still makes room for the full count.
  size_t n = 0;
  while (n < count && text[n] != 0) ++n;
  if (m_pszText != nullptr && text >= m_pszText && text < m_pszText + GetCapacity()) {
    // A part of our own text: copy it out before the block may move.
    CXDString copy(text, static_cast<int>(n));
    Assign(copy.m_pszText, n);
    return;
  }
  Reserve(count);
  std::memmove(m_pszText, text, n * sizeof(WCHAR));
  m_pszText[n] = 0;
}

CXDString& CXDString::operator=(LPCWSTR text) {
  if (*this != text) {
    m_pszText[0] = 0;
    Assign(text);
  }
  return *this;
}

CXDString& CXDString::operator=(const CXDString& other) { return *this = other.m_pszText; }

CXDString& CXDString::Append(LPCWSTR text) {
  EnsureBuffer();
  if (text == nullptr) return *this;
  size_t have = StrLen(m_pszText);
  size_t add = StrLen(text);
  if (text >= m_pszText && text < m_pszText + GetCapacity()) {
    CXDString copy(text);
    // The copy has a block of its own, so the second call passes the overlap test and takes the
    // plain path.
    return Append(copy.m_pszText);
  }
  uint64_t total = static_cast<uint64_t>(have) + add;
  if (total >= kMaxChars) throw CXDException(E_OUTOFMEMORY);
  Reserve(static_cast<size_t>(total));
  std::memcpy(m_pszText + have, text, add * sizeof(WCHAR));
  m_pszText[have + add] = 0;
  return *this;
}

void CXDString::Format(LPCWSTR format, ...) {
  if (format == nullptr) throw CXDException(E_INVALIDARG);
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs a list of its own, and again is
  // ended on each way out: bad format, failed Reserve and success.
  va_list again;
  va_copy(again, args);
  int length = QvFormatW(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    throw CXDException(E_INVALIDARG);
  }
  try {
    Reserve(static_cast<size_t>(length));
  } catch (...) {
    va_end(again);
    throw;
  }
  QvFormatW(m_pszText, GetCapacity(), format, again);
  va_end(again);
}

int CXDString::Find(LPCWSTR text, LPCWSTR sub, int start) {
  if (text == nullptr || sub == nullptr || start < 0) return -1;
  size_t length = StrLen(text), subLength = StrLen(sub);
  // An empty sub is found at start, even when start equals the length. For "abcabc", "bc" and
  // start 2, positions 2 and 3 differ and 4 is returned, the last one where i + 2 <= 6 holds.
  if (static_cast<size_t>(start) > length) return -1;
  for (size_t i = static_cast<size_t>(start); i + subLength <= length; ++i)
    if (std::memcmp(text + i, sub, subLength * sizeof(WCHAR)) == 0) return static_cast<int>(i);
  return -1;
}

int CXDString::Compare(LPCWSTR text, LPCWSTR other) {
  if (text == nullptr || other == nullptr) throw CXDException(E_FAIL);
  for (size_t i = 0;; ++i) {
    // The order is that of the UTF-16 code units, without regard to locale or case.
    if (text[i] != other[i]) return text[i] < other[i] ? -1 : 1;
    if (text[i] == 0) return 0;
  }
}

bool CXDString::operator==(LPCWSTR text) {
  // Compare throws on null, so a string without a buffer first gets an empty one and equals "". A
  // null argument still ends in E_FAIL.
  EnsureBuffer();
  return Compare(m_pszText, text) == 0;
}

CXDString& CXDString::Mid(int start, int count, CXDString& result) {
  size_t length = GetLength();
  // The casts are reached only when both numbers are known not to be negative. Mid(1, 3) of
  // "abcdef" passes with 4 <= 6 and gives "bcd".
  if (start < 0 || count < 0 || static_cast<uint64_t>(start) + static_cast<uint64_t>(count) > length)
    throw CXDException(E_INVALIDARG);
  // The steps below empty result before they copy, which would destroy the source if both were the
  // same string.
  if (&result == this) {
    CXDString copy;
    Mid(start, count, copy);
    result = copy.EnsureBuffer();
    return result;
  }
  result.EnsureBuffer();
  result.m_pszText[0] = 0;
  result.Assign(m_pszText + start, static_cast<size_t>(count));
  return result;
}

CXDString CXDString::Left(int count) {
  size_t length = GetLength();
  // A count out of range is clamped here, where Mid throws: for "abc", -1 gives "" and 9 gives
  // "abc".
  size_t n = count < 0 ? 0 : static_cast<size_t>(count) > length ? length : static_cast<size_t>(count);
  CXDString result;
  result.EnsureBuffer();
  result.Assign(m_pszText, n);
  return result;
}

size_t CXDString::Delete(int index, int count) {
  size_t length = GetLength();
  size_t i = index < 0 ? 0 : static_cast<size_t>(index);
  size_t c = count < 0 ? 0 : static_cast<size_t>(count);
  if (static_cast<uint64_t>(i) + c > length) throw CXDException(E_INVALIDARG);
  // The + 1 carries the terminator along. Delete(1, 2) on "abcdef" moves 6 - 1 - 2 + 1 = 4 units
  // from index 3 to index 1, leaving "adef", and returns 4.
  std::memmove(m_pszText + i, m_pszText + i + c, (length - i - c + 1) * sizeof(WCHAR));
  return length - c;
}

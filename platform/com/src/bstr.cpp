// BSTR: a 32-bit byte length, the characters, a 16-bit zero.
#include <cstdlib>
#include <cstring>

#include "com/oleauto.h"

namespace {

constexpr size_t kHeader = sizeof(uint32_t);
// Lengths stay well inside 32 bits together with the header and terminator.
constexpr uint64_t kMaxBytes = 0x7FFFFFF0u;

uint32_t* HeaderOf(BSTR s) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kHeader); }

// A block for `bytes` bytes of text, the terminator and the header; the text
// is left for the caller. Odd byte lengths get a whole zero character after
// the bytes.
BSTR AllocBytes(uint64_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  const size_t total = kHeader + static_cast<size_t>(bytes) + sizeof(OLECHAR) + 1;
  char* block = static_cast<char*>(std::malloc(total));
  if (block == nullptr) return nullptr;
  const uint32_t len = static_cast<uint32_t>(bytes);
  std::memcpy(block, &len, sizeof len);
  std::memset(block + kHeader + bytes, 0, total - kHeader - static_cast<size_t>(bytes));
  return reinterpret_cast<BSTR>(block + kHeader);
}

size_t TextLength(const OLECHAR* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  const size_t n = TextLength(psz);
  if (n > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(n));
}

extern "C" BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  const uint64_t bytes = static_cast<uint64_t>(ui) * sizeof(OLECHAR);
  BSTR s = AllocBytes(bytes);
  if (s == nullptr) return nullptr;
  if (strIn != nullptr)
    std::memmove(s, strIn, static_cast<size_t>(bytes));
  else
    std::memset(s, 0, static_cast<size_t>(bytes));
  return s;
}

extern "C" BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) {
  BSTR s = AllocBytes(len);
  if (s == nullptr) return nullptr;
  if (psz != nullptr)
    std::memmove(s, psz, len);
  else
    std::memset(s, 0, len);
  return s;
}

extern "C" INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (pbstr == nullptr) return FALSE;
  // psz may point into the old string: copy before freeing it.
  BSTR fresh = SysAllocStringLen(psz, len);
  if (fresh == nullptr) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

extern "C" INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (pbstr == nullptr) return FALSE;
  if (psz == nullptr) return SysReAllocStringLen(pbstr, nullptr, 0);  // an empty string
  const size_t n = TextLength(psz);
  if (n > kMaxBytes / sizeof(OLECHAR)) return FALSE;
  return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

extern "C" void SysFreeString(BSTR bstrString) {
  if (bstrString != nullptr) std::free(HeaderOf(bstrString));
}

extern "C" UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  uint32_t len;
  std::memcpy(&len, HeaderOf(bstr), sizeof len);
  return len;
}

extern "C" UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

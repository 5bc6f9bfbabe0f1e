// BSTR: a 32-bit byte length, the characters, a 16-bit zero.
//
// Strings are made and freed by the thousand while a ticket is read or
// written, most of them names and short values: the blocks of freed short
// strings are kept by the thread that freed them for the next strings of
// their size class (the class follows from the length in the header, so
// SysFreeString finds it again). Every block comes from malloc, so a string
// may be freed on any thread and by any module; a thread's kept blocks go
// back to malloc when it ends. With the address sanitiser a kept block is
// poisoned until it is handed out again, so a use after SysFreeString is
// still reported.
#include <cstdlib>
#include <cstring>

#include "com/oleauto.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_BSTR_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_BSTR_POISON 1
#endif
#endif
#ifdef QV_BSTR_POISON
#include <sanitizer/asan_interface.h>
#define QV_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QV_POISON(p, n) ((void)(p), (void)(n))
#define QV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kHeader = sizeof(uint32_t);
// Lengths stay well inside 32 bits together with the header and terminator.
constexpr uint64_t kMaxBytes = 0x7FFFFFF0u;

uint32_t* HeaderOf(BSTR s) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kHeader); }

// The bytes a string of `bytes` bytes of text needs: the header, the text,
// the terminator and a byte more for odd lengths.
size_t TotalOf(uint64_t bytes) { return kHeader + static_cast<size_t>(bytes) + sizeof(OLECHAR) + 1; }

// The kept blocks of one thread, by size class: class c holds blocks of
// (c + 1) * kStep bytes.
struct KeptBlocks {
  static constexpr size_t kStep = 16;
  static constexpr size_t kClasses = 16;  // strings up to 256 bytes in all
  static constexpr size_t kPerClass = 32;
  void* blocks[kClasses][kPerClass];
  unsigned count[kClasses] = {};
  bool gone = false;  // the thread's copy was destroyed: nothing more is kept
  ~KeptBlocks() {
    for (size_t c = 0; c < kClasses; ++c)
      while (count[c] > 0) {
        void* block = blocks[c][--count[c]];
        QV_UNPOISON(block, (c + 1) * kStep);
        std::free(block);
      }
    gone = true;
  }
  static size_t ClassOf(size_t total) { return (total + kStep - 1) / kStep - 1; }
};
thread_local KeptBlocks t_keptBlocks;

// A block for `bytes` bytes of text, the terminator and the header; the text
// is left for the caller. Odd byte lengths get a whole zero character after
// the bytes.
BSTR AllocBytes(uint64_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  const size_t total = TotalOf(bytes);
  char* block = nullptr;
  const size_t cls = KeptBlocks::ClassOf(total);
  if (cls < KeptBlocks::kClasses) {
    KeptBlocks& kept = t_keptBlocks;
    if (kept.count[cls] > 0) {
      block = static_cast<char*>(kept.blocks[cls][--kept.count[cls]]);
      QV_UNPOISON(block, (cls + 1) * KeptBlocks::kStep);
    } else {
      block = static_cast<char*>(std::malloc((cls + 1) * KeptBlocks::kStep));
    }
  } else {
    block = static_cast<char*>(std::malloc(total));
  }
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
  if (bstrString == nullptr) return;
  uint32_t* block = HeaderOf(bstrString);
  uint32_t bytes;
  std::memcpy(&bytes, block, sizeof bytes);
  const size_t cls = KeptBlocks::ClassOf(TotalOf(bytes));
  if (cls < KeptBlocks::kClasses) {
    KeptBlocks& kept = t_keptBlocks;
    if (!kept.gone && kept.count[cls] < KeptBlocks::kPerClass) {
      kept.blocks[cls][kept.count[cls]++] = block;
      QV_POISON(block, (cls + 1) * KeptBlocks::kStep);
      return;
    }
  }
  std::free(block);
}

extern "C" UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  uint32_t len;
  std::memcpy(&len, HeaderOf(bstr), sizeof len);
  return len;
}

extern "C" UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

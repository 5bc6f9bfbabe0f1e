// The memory stream over global memory (CreateStreamOnHGlobal).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "com/objidl.h"
#include "win32/memory.h"

namespace {

// Asked for by GetHGlobalFromStream to recognise a stream of this file.
constexpr IID kIidHGlobalStream = QvGuid("{6A0E7C51-3C9B-4E0C-9D7B-2F51A0C8E3D4}");

// The memory, shared by a stream and its clones.
struct Block {
  // Guards memory, size and capacity, and also the position of each stream on this block. It is
  // not recursive, so a method holding it must not call another that takes it.
  std::mutex lock;
  // Counts streams, not callers: the initial 1 belongs to the stream made by
  // CreateStreamOnHGlobal, and Clone adds one. Atomic because it changes in Release without the
  // lock.
  std::atomic<ULONG> refs{1};
  HGLOBAL memory = nullptr;
  bool deleteOnRelease = false;
  uint64_t size = 0;      // the stream's size
  // May exceed size: growth leaves spare room and shrinking gives none back.
  uint64_t capacity = 0;  // GlobalSize of the memory

  void AddRef() { ++refs; }
  void Release() {
    if (--refs == 0) {
      if (deleteOnRelease && memory != nullptr) GlobalFree(memory);
      delete this;
    }
  }

  // Makes room for `bytes` bytes (lock held). Growth doubles, so that many
  // small writes stay linear.
  bool Reserve(uint64_t bytes, bool exact) {
    // Capacity never falls here, so a smaller request costs nothing and keeps the memory where it
    // is.
    if (bytes <= capacity) return true;
    if (bytes > static_cast<uint64_t>(SIZE_MAX) / 2) return false;
    // From capacity 256, a need of 300 bytes gives 512 and a need of 1000 gives 1000; the first
    // small write to an empty stream gives 256.
    uint64_t want = exact ? bytes : std::max<uint64_t>(bytes, std::max<uint64_t>(capacity * 2, 256));
    HGLOBAL grown = GlobalReAlloc(memory, static_cast<SIZE_T>(want), GMEM_MOVEABLE);
    // When the generous size cannot be had, the exact one may still fit. A failed attempt leaves
    // memory and capacity as they were.
    if (grown == nullptr && want != bytes) {
      want = bytes;
      grown = GlobalReAlloc(memory, static_cast<SIZE_T>(want), GMEM_MOVEABLE);
    }
    if (grown == nullptr) return false;
    memory = grown;
    capacity = want;
    return true;
  }
};

// Locks the memory for the length of a scope.
class Mapping {
 public:
  // data() is null when the lock fails, so callers test it before use. Create a Mapping after
  // Reserve, since reallocation may move the bytes, and with the block's lock held.
  explicit Mapping(HGLOBAL memory) : memory_(memory), data_(static_cast<BYTE*>(GlobalLock(memory))) {}
  ~Mapping() {
    if (data_ != nullptr) GlobalUnlock(memory_);
  }
  BYTE* data() const { return data_; }

 private:
  HGLOBAL memory_;
  BYTE* data_;
};

// One reader and writer with its own position over a shared Block: clones see each other's data
// and size but move independently. The constructor takes over a block reference that the caller
// has counted, and the last Release gives it back.
class MemoryStream final : public IStream {
 public:
  MemoryStream(Block* block, uint64_t position) : block_(block), position_(position) {}

  Block* block() const { return block_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // The private id is answered with the same IStream pointer, which GetHGlobalFromStream relies
    // on when it casts back.
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream || riid == kIidHGlobalStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --refs_;
    if (n == 0) {
      block_->Release();
      delete this;
    }
    return n;
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(block_->lock);
    // Seek may leave the position beyond the end, or another stream may shrink the block; then
    // nothing is available and Read returns S_OK with 0 bytes, where a plain subtraction would
    // wrap.
    const uint64_t available = position_ < block_->size ? block_->size - position_ : 0;
    const ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, available));
    if (n > 0) {
      Mapping map(block_->memory);
      if (map.data() == nullptr) return STG_E_READFAULT;
      std::memcpy(pv, map.data() + position_, n);
      position_ += n;
    }
    if (pcbRead != nullptr) *pcbRead = n;
    return S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    // An empty write does not extend the stream, even when the position is past its end.
    if (cb == 0) return S_OK;
    std::lock_guard<std::mutex> guard(block_->lock);
    const uint64_t end = position_ + cb;
    if (end < position_ || !block_->Reserve(end, false)) return STG_E_MEDIUMFULL;
    Mapping map(block_->memory);
    if (map.data() == nullptr) return STG_E_WRITEFAULT;
    // Zeroes the gap left by a seek past the end: with size 10 and position 15, bytes 10 to 14 are
    // cleared, so old memory contents do not show up in the stream.
    if (position_ > block_->size) std::memset(map.data() + block_->size, 0, position_ - block_->size);
    std::memcpy(map.data() + position_, pv, cb);
    position_ = end;
    block_->size = std::max(block_->size, end);
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    std::lock_guard<std::mutex> guard(block_->lock);
    int64_t base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(block_->size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target;
    // The position changes only after this test, so a failed seek leaves it where it was. A target
    // past the end is allowed; the block grows at the next Write.
    if (__builtin_add_overflow(base, dlibMove.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(target);
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
    std::lock_guard<std::mutex> guard(block_->lock);
    const uint64_t n = libNewSize.QuadPart;
    if (n > block_->size) {
      // Exact, since the caller has named the final size; doubling is meant for series of writes.
      if (!block_->Reserve(n, true)) return STG_E_MEDIUMFULL;
      Mapping map(block_->memory);
      if (map.data() == nullptr) return STG_E_WRITEFAULT;
      // Clears from the old size, not the old capacity, so bytes cut off by an earlier shrink do
      // not come back.
      std::memset(map.data() + block_->size, 0, static_cast<size_t>(n - block_->size));
    }
    // Shrinking only lowers the size; the positions of this stream and its clones stay, possibly
    // beyond the new end.
    block_->size = n;
    return S_OK;
  }

  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    if (pstm == nullptr) return STG_E_INVALIDPOINTER;
    // Piece by piece through a buffer of our own, so that the target may be
    // this stream or one of its clones.
    std::vector<BYTE> piece;
    uint64_t left = cb.QuadPart;
    uint64_t read = 0, written = 0;
    HRESULT hr = S_OK;
    // No lock is held across the loop, because Read takes it and so does Write when the target
    // shares the block. A copy of 150000 bytes runs in pieces of 65536, 65536 and 18928.
    while (left > 0) {
      ULONG got = 0;
      piece.resize(static_cast<size_t>(std::min<uint64_t>(left, 1u << 16)));
      hr = Read(piece.data(), static_cast<ULONG>(piece.size()), &got);
      // Reaching the end of the source early is no error: hr is still S_OK and the counts tell how
      // much was copied.
      if (FAILED(hr) || got == 0) break;
      read += got;
      ULONG put = 0;
      hr = pstm->Write(piece.data(), got, &put);
      written += put;
      if (FAILED(hr)) break;
      // A target that accepts less without failing would otherwise lose bytes silently.
      if (put < got) {
        hr = STG_E_MEDIUMFULL;
        break;
      }
      left -= got;
    }
    if (pcbRead != nullptr) pcbRead->QuadPart = read;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
    return hr;
  }

  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    if (pstatstg == nullptr) return STG_E_INVALIDPOINTER;
    if (grfStatFlag & ~static_cast<DWORD>(STATFLAG_NONAME | STATFLAG_NOOPEN)) return STG_E_INVALIDFLAG;
    std::lock_guard<std::mutex> guard(block_->lock);
    std::memset(pstatstg, 0, sizeof *pstatstg);  // a memory stream has no name and no times
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = block_->size;
    pstatstg->grfMode = STGM_READWRITE;
    return S_OK;
  }

  STDMETHODIMP Clone(IStream** ppstm) override {
    if (ppstm == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(block_->lock);
    auto* clone = new (std::nothrow) MemoryStream(block_, position_);
    *ppstm = clone;
    if (clone == nullptr) return E_OUTOFMEMORY;
    // Counted only once the clone exists, so a failed allocation leaves no extra reference; this
    // stream's own reference keeps the block alive meanwhile.
    block_->AddRef();
    return S_OK;
  }

 private:
  // Private, so that a stream ends through Release and not by a delete from outside.
  ~MemoryStream() = default;

  std::atomic<ULONG> refs_{1};
  Block* block_;
  uint64_t position_;
};

}  // namespace

extern "C" HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  auto* block = new (std::nothrow) Block;
  if (block == nullptr) return E_OUTOFMEMORY;
  if (hGlobal == nullptr) {
    block->memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (block->memory == nullptr) {
      delete block;
      return E_OUTOFMEMORY;
    }
  } else {
    block->memory = hGlobal;
    // The stream starts with the whole block as its contents, so its size is what GlobalSize
    // reports, which may be more than was asked for at allocation.
    block->size = block->capacity = GlobalSize(hGlobal);
  }
  block->deleteOnRelease = fDeleteOnRelease != FALSE;
  auto* stream = new (std::nothrow) MemoryStream(block, 0);
  if (stream == nullptr) {
    // Memory passed in stays with the caller on failure, even with fDeleteOnRelease set; only
    // memory allocated here is freed.
    if (hGlobal == nullptr) GlobalFree(block->memory);
    delete block;
    return E_OUTOFMEMORY;
  }
  *ppstm = stream;
  return S_OK;
}

extern "C" HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
  if (phglobal == nullptr) return E_INVALIDARG;
  *phglobal = nullptr;
  if (pstm == nullptr) return E_INVALIDARG;
  void* own = nullptr;
  // A foreign stream does not know the private id and fails here, so the cast below meets only a
  // MemoryStream. It goes through IStream because that is the pointer QueryInterface stored.
  if (FAILED(pstm->QueryInterface(kIidHGlobalStream, &own)) || own == nullptr) return E_INVALIDARG;
  auto* stream = static_cast<MemoryStream*>(static_cast<IStream*>(own));
  {
    std::lock_guard<std::mutex> guard(stream->block()->lock);
    *phglobal = stream->block()->memory;
  }
  // Drops the reference taken by QueryInterface. The handle is still the stream's: with
  // fDeleteOnRelease set it is freed along with the last stream on the block.
  stream->Release();
  return S_OK;
}

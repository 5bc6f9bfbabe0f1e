// The PWG Raster line compression. A line is first turned into a bit map
// with a bit for each pixel that ends a group of equal neighbours (it
// differs from the next pixel, or it is the last); runs and literals then
// come group by group from the map's set bits, rather than from comparing
// pixel by pixel. Where the processor has AVX2 and BMI2 the map is made 32
// bytes at a time; elsewhere pixel by pixel.
#include "pwglines.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qvrender {
namespace {

constexpr size_t kMaxRun = 128;
constexpr uint32_t kMaxRepeats = 255;

template <unsigned kBytes>
inline bool samePixel(const uint8_t* a, const uint8_t* b) {
  if constexpr (kBytes == 4) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x == y;
  } else if constexpr (kBytes == 3) {
    uint16_t x, y;
    std::memcpy(&x, a, 2);
    std::memcpy(&y, b, 2);
    return x == y && a[2] == b[2];
  } else {
    return *a == *b;
  }
}

// The group ends of a line of n pixels, a bit per pixel into `ends` (at
// least n / 64 + 1 words), pixel by pixel.
template <unsigned kBytes>
void groupEndsPortable(const uint8_t* line, size_t n, uint64_t* ends) {
  std::fill(ends, ends + n / 64 + 1, 0);
  for (size_t j = 0; j + 1 < n; ++j)
    if (!samePixel<kBytes>(line + j * kBytes, line + (j + 1) * kBytes)) ends[j / 64] |= 1ull << (j % 64);
  ends[(n - 1) / 64] |= 1ull << ((n - 1) % 64);
}

#if defined(__x86_64__)
// A bit for each of 32 bytes equal to the byte `step` on.
__attribute__((target("avx2"))) inline uint64_t equal32(const uint8_t* at, unsigned step) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + step));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
}

// The same, 32 bytes at a time: a bit for each byte equal to the byte a
// pixel on, the bits of a pixel's bytes joined at its first byte, and those
// bits gathered a bit per pixel. `scratch` holds at least
// n * kBytes / 64 + 2 words.
template <unsigned kBytes>
__attribute__((target("avx2,bmi2"))) void groupEndsWide(const uint8_t* line, size_t n, uint64_t* ends,
                                                         uint64_t* scratch) {
  const size_t lineBytes = n * kBytes, limit = lineBytes - kBytes;  // bytes that have a byte a pixel on
  const size_t words = lineBytes / 64 + 1;
  std::fill(scratch, scratch + words + 1, 0);
  size_t k = 0;
  for (; k + 64 <= limit; k += 64)
    scratch[k / 64] = equal32(line + k, kBytes) | equal32(line + k + 32, kBytes) << 32;
  for (; k < limit; ++k)
    if (line[k] == line[k + kBytes]) scratch[k / 64] |= 1ull << (k % 64);
  // A word's bits at the first byte of a pixel, by the word's phase (the
  // offset of its first byte within a pixel).
  auto starts = [](unsigned phase) -> uint64_t {
    if (kBytes == 1) return ~0ull;
    if (kBytes == 4) return 0x1111111111111111ull;
    return 0x9249249249249249ull << ((3 - phase) % 3);  // bits 0, 3, ... 63
  };
  const uint64_t pattern[3] = {starts(0), starts(1), starts(2)};
  const unsigned bits[3] = {static_cast<unsigned>(__builtin_popcountll(pattern[0])),
                            static_cast<unsigned>(__builtin_popcountll(pattern[1])),
                            static_cast<unsigned>(__builtin_popcountll(pattern[2]))};
  unsigned phase = 0, filled = 0;
  uint64_t gathered = 0;
  uint64_t* to = ends;
  for (size_t w = 0; w < words; ++w) {
    uint64_t all = scratch[w];
    for (unsigned b = 1; b < kBytes; ++b) all &= scratch[w] >> b | scratch[w + 1] << (64 - b);
    const uint64_t pixelBits = kBytes == 1 ? ~all : _pext_u64(~all, pattern[phase]);
    const unsigned count = kBytes == 1 ? 64 : bits[phase];
    gathered |= pixelBits << filled;
    filled += count;
    if (filled >= 64) {
      *to++ = gathered;
      filled -= 64;
      gathered = filled ? pixelBits >> (count - filled) : 0;
    }
    phase += 64 % kBytes;
    if (phase >= kBytes) phase -= kBytes;
  }
  if (filled) *to++ = gathered;
  // The last pixel ends its group (its bytes have no next, their bits are
  // clear); pixels past it are none.
  const size_t last = n - 1;
  ends[last / 64] &= ~(~0ull << (last % 64)) | (1ull << (last % 64));
  ends[last / 64] |= 1ull << (last % 64);
}

bool wideGroupEnds() {
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return wide;
}
#endif

}  // namespace

PwgLineWriter::PwgLineWriter(bool portable) : portable_(portable) {}

void PwgLineWriter::beginPage(uint32_t bytesPerLine, uint32_t bytesPerPixel, uint32_t height) {
  bytesPerLine_ = bytesPerLine;
  bytesPerPixel_ = bytesPerPixel;
  height_ = height;
  lines_ = 0;
  held_ = nullptr;
  repeats_ = 0;
  // A bit per pixel, and a bit per byte, each with words to spare.
  ends_.assign(bytesPerLine / 64 + 2, 0);
  scratch_.assign(bytesPerLine / 64 + 2, 0);
}

template <unsigned kBytes>
uint8_t* PwgLineWriter::encode(const uint8_t* line, uint8_t* out) {
  const size_t n = bytesPerLine_ / kBytes;
  if (n == 0) return out;
#if defined(__x86_64__)
  if (!portable_ && wideGroupEnds())
    groupEndsWide<kBytes>(line, n, ends_.data(), scratch_.data());
  else
#endif
    groupEndsPortable<kBytes>(line, n, ends_.data());

  // Group by group: a group of two or more is a run (cut at the longest
  // run; a last pixel left over starts a literal); single pixels gather
  // into a literal of at most the longest run.
  size_t from = 0;                      // the group's first pixel
  size_t literalFrom = 0, literal = 0;  // the literal gathered: first pixel, pixels
  auto writeLiteral = [&] {
    *out++ = literal == 1 ? 0 : static_cast<uint8_t>(257 - literal);
    std::memcpy(out, line + literalFrom * kBytes, literal * kBytes);
    out += literal * kBytes;
    literal = 0;
  };
  for (size_t w = 0; w <= (n - 1) / 64; ++w) {
    if (ends_[w] == ~0ull && from == w * 64) {
      // 64 pixels each unlike the next (photographs, gradients): all of
      // them literal pixels, gathered at once.
      for (size_t left = 64; left > 0;) {
        if (literal == kMaxRun) writeLiteral();
        if (literal == 0) literalFrom = from;
        const size_t take = std::min(left, kMaxRun - literal);
        literal += take;
        from += take;
        left -= take;
      }
      continue;
    }
    for (uint64_t m = ends_[w]; m; m &= m - 1) {
      const size_t end = w * 64 + static_cast<size_t>(__builtin_ctzll(m));
      size_t pixels = end - from + 1;
      if (pixels >= 2) {
        if (literal) writeLiteral();
        do {
          const size_t count = std::min(pixels, kMaxRun);
          out[0] = static_cast<uint8_t>(count - 1);
          std::memcpy(out + 1, line + from * kBytes, kBytes);
          out += 1 + kBytes;
          from += count;
          pixels -= count;
        } while (pixels >= 2);
      }
      if (pixels == 1) {
        if (literal == kMaxRun) writeLiteral();
        if (literal == 0) literalFrom = from;
        ++literal;
      }
      from = end + 1;
    }
  }
  if (literal) writeLiteral();
  return out;
}

void PwgLineWriter::writeHeld() {
  // The repeat count, then at worst a code byte before every pixel.
  const size_t worst = 1 + bytesPerLine_ + bytesPerLine_ / bytesPerPixel_;
  if (out_.size() < used_ + worst) out_.resize(std::max(used_ + worst, out_.size() * 2));
  uint8_t* out = out_.data() + used_;
  *out++ = static_cast<uint8_t>(repeats_);
  switch (bytesPerPixel_) {
    case 4: out = encode<4>(held_, out); break;
    case 3: out = encode<3>(held_, out); break;
    default: out = encode<1>(held_, out); break;
  }
  used_ = static_cast<size_t>(out - out_.data());
  held_ = nullptr;
  repeats_ = 0;
}

void PwgLineWriter::addLines(const uint8_t* first, size_t stride, uint32_t count) {
  count = std::min(count, height_ - lines_);
  for (uint32_t r = 0; r < count; ++r) {
    const uint8_t* line = first + r * stride;
    if (held_ && repeats_ < kMaxRepeats && (line == held_ || std::memcmp(line, held_, bytesPerLine_) == 0)) {
      ++repeats_;
    } else {
      if (held_) writeHeld();
      held_ = line;
    }
  }
  lines_ += count;
  if (held_ && lines_ >= height_) {
    writeHeld();
  } else if (held_ && held_ != heldCopy_.data()) {
    // The caller's lines go with the call.
    heldCopy_.assign(held_, held_ + bytesPerLine_);
    held_ = heldCopy_.data();
  }
}

}  // namespace qvrender

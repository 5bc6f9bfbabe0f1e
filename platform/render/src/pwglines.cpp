// The PWG Raster line compression. A line is first turned into a bit map
// with a bit for each pixel that ends a group of equal neighbours (it
// differs from the next pixel, or it is the last); runs and literals then
// come from the map's words, run by run: the map gives each word's runs
// (groups of two or more pixels) by where they start and end, and the
// single pixels between two runs are one literal, copied at once. Where the
// processor has AVX2 and BMI2 the map is made 64 bytes at a time; elsewhere
// pixel by pixel.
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
// Spare bytes after a line's worst output, for the fixed-size stores that
// write past what they mean to.
constexpr size_t kSlack = 64;

// The map's layout: a word holds the bits of kWordPixels pixels (63 for
// 3-byte pixels, three times the 21 that 64 compared bytes give).
template <unsigned kBytes>
constexpr size_t kWordPixels = kBytes == 3 ? 63 : 64;
template <unsigned kBytes>
constexpr uint64_t kWordMask = kWordPixels<kBytes> == 64 ? ~0ull : (1ull << kWordPixels<kBytes>) - 1;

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

// The last pixel ends its group; bits past it are clear.
template <unsigned kBytes>
void endLastGroup(size_t n, uint64_t* ends) {
  const size_t w = (n - 1) / kWordPixels<kBytes>, b = (n - 1) % kWordPixels<kBytes>;
  ends[w] = (ends[w] & (~0ull >> (63 - b))) | 1ull << b;
}

// The group ends of a line of n pixels into `ends` (at least
// n / kWordPixels + 1 words), pixel by pixel.
template <unsigned kBytes>
void groupEndsPortable(const uint8_t* line, size_t n, uint64_t* ends) {
  constexpr size_t kW = kWordPixels<kBytes>;
  std::fill(ends, ends + n / kW + 1, 0);
  for (size_t w = 0, j = 0; j + 1 < n; ++w) {
    uint64_t bits = 0;
    for (size_t b = 0; b < kW && j + 1 < n; ++b, ++j)
      if (!samePixel<kBytes>(line + j * kBytes, line + (j + 1) * kBytes)) bits |= 1ull << b;
    ends[w] = bits;
  }
  endLastGroup<kBytes>(n, ends);
}

#if defined(__x86_64__)
// A bit for each of 32 bytes equal to the byte `step` on.
__attribute__((target("avx2"))) inline uint64_t equal32(const uint8_t* at, unsigned step) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + step));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
}

// The pixels of a step of 64 bytes (21 for 3-byte pixels) that differ from
// the next, a bit each; the step reads 64 + kBytes bytes.
template <unsigned kBytes>
__attribute__((target("avx2,bmi2"))) inline uint64_t stepEnds(const uint8_t* at) {
  const uint64_t low = equal32(at, kBytes), high = equal32(at + 32, kBytes);
  const uint64_t same = low | high << 32;  // a bit per byte equal to the byte a pixel on
  if constexpr (kBytes == 1) {
    return ~same;
  } else if constexpr (kBytes == 3) {
    return _pext_u64(~(same & same >> 1 & same >> 2), 0x1249249249249249ull);  // bits 0, 3, ... 60
  } else {
    return _pext_u64(~(same & same >> 1 & same >> 2 & same >> 3), 0x1111111111111111ull);
  }
}

template <unsigned kBytes>
constexpr size_t kStepPixels = 64 / kBytes;
template <unsigned kBytes>
constexpr size_t kSteps = kWordPixels<kBytes> / kStepPixels<kBytes>;
// The bytes a word's steps read from its first byte on.
template <unsigned kBytes>
constexpr size_t kWordReads = (kSteps<kBytes> - 1) * kStepPixels<kBytes> * kBytes + 64 + kBytes;

template <unsigned kBytes>
__attribute__((target("avx2,bmi2"))) inline uint64_t wordEnds(const uint8_t* at) {
  uint64_t bits = 0;
  for (size_t s = 0; s < kSteps<kBytes>; ++s)
    bits |= stepEnds<kBytes>(at + s * kStepPixels<kBytes> * kBytes) << (s * kStepPixels<kBytes>);
  return bits;
}

// The same, a word at a time. The words too near the line's end for their
// reads come from a copy of its last bytes in `tail` (kTailBytes): what
// follows them there makes bits past the last pixel, which are cleared.
template <unsigned kBytes>
__attribute__((target("avx2,bmi2"))) void groupEndsWide(const uint8_t* line, size_t n, uint64_t* ends,
                                                         uint8_t* tail) {
  constexpr size_t kW = kWordPixels<kBytes>, kWordBytes = kW * kBytes;
  const size_t lineBytes = n * kBytes;
  size_t w = 0, at = 0;
  for (; at + kWordReads<kBytes> <= lineBytes; at += kWordBytes) ends[w++] = wordEnds<kBytes>(line + at);
  if (at < lineBytes) {
    std::memcpy(tail, line + at, lineBytes - at);
    for (size_t t = 0; at + t < lineBytes; t += kWordBytes) ends[w++] = wordEnds<kBytes>(tail + t);
  }
  endLastGroup<kBytes>(n, ends);
}

bool wideGroupEnds() {
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
  return wide;
}
#endif

// 32 bytes as one vector: one move where the processor has AVX, two
// elsewhere.
typedef uint8_t Bytes32 __attribute__((vector_size(32), aligned(1), may_alias));

template <size_t kSize>
[[gnu::always_inline]] inline void copyFixed(uint8_t* to, const uint8_t* from) {
  if constexpr (kSize == 32)
    *reinterpret_cast<Bytes32*>(to) = *reinterpret_cast<const Bytes32*>(from);
  else
    std::memcpy(to, from, kSize);
}

// n bytes from `from` to `to`, with stores of fixed sizes that overlap
// rather than a call; reads and writes only those bytes.
[[gnu::always_inline]] inline void copyBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 32) {
    for (size_t k = 0; k + 32 < n; k += 32) copyFixed<32>(to + k, from + k);
    copyFixed<32>(to + n - 32, from + n - 32);
  } else if (n >= 16) {
    copyFixed<16>(to, from);
    copyFixed<16>(to + n - 16, from + n - 16);
  } else if (n >= 8) {
    copyFixed<8>(to, from);
    copyFixed<8>(to + n - 8, from + n - 8);
  } else if (n >= 4) {
    copyFixed<4>(to, from);
    copyFixed<4>(to + n - 4, from + n - 4);
  } else {
    for (size_t k = 0; k < n; ++k) to[k] = from[k];
  }
}

// `pixels` pixels from `at` as literals of at most the longest run, a last
// one of a single pixel as a run of one.
template <unsigned kBytes>
uint8_t* writeLiteral(const uint8_t* at, size_t pixels, uint8_t* out) {
  for (; pixels > 0; pixels -= std::min(pixels, kMaxRun)) {
    const size_t count = std::min(pixels, kMaxRun);
    *out++ = static_cast<uint8_t>(257 - count);  // 0 for a single pixel
    copyBytes(out, at, count * kBytes);
    out += count * kBytes;
    at += count * kBytes;
  }
  return out;
}

// A run of `count` (2 to 128) of the pixel at `at`, whose next pixel is
// the line's too: the count byte and the pixel in one store.
template <unsigned kBytes>
[[gnu::always_inline]] inline uint8_t* writeRun(const uint8_t* at, size_t count, uint8_t* out) {
  if constexpr (kBytes == 1) {
    out[0] = static_cast<uint8_t>(count - 1);
    out[1] = at[0];
  } else if constexpr (kBytes == 3) {
    uint32_t pixel;
    std::memcpy(&pixel, at, 4);  // and the next pixel's first byte, shifted out
    pixel = pixel << 8 | static_cast<uint32_t>(count - 1);
    std::memcpy(out, &pixel, 4);
  } else {
    uint64_t pixel;
    std::memcpy(&pixel, at, 8);
    pixel = pixel << 8 | static_cast<uint64_t>(count - 1);
    std::memcpy(out, &pixel, 8);
  }
  return out + 1 + kBytes;
}

// A group of `pixels` (two or more) from `at` as runs cut at the longest; a
// last pixel left over is not written (it starts the next literal).
template <unsigned kBytes>
uint8_t* writeRuns(const uint8_t* at, size_t pixels, uint8_t* out) {
  do {
    const size_t count = std::min(pixels, kMaxRun);
    out = writeRun<kBytes>(at, count, out);
    at += count * kBytes;
    pixels -= count;
  } while (pixels >= 2);
  return out;
}

// For a literal of up to 32 bytes, by its bytes: its code byte, and the
// bytes it takes with it (none for none).
struct ShortLiteral {
  uint8_t code[33], size[33];
};
template <unsigned kBytes>
constexpr ShortLiteral kShortLiterals = [] {
  ShortLiteral t{};
  for (size_t bytes = 0; bytes <= 32; ++bytes) {
    t.code[bytes] = static_cast<uint8_t>(257 - bytes / kBytes);
    t.size[bytes] = static_cast<uint8_t>(bytes == 0 ? 0 : 1 + bytes);
  }
  return t;
}();

// The runs of a word whose pixels start at `at`, from the bits of their
// first and last pixels (as many of each, in pairs), after the single pixels
// from `literal` on before each; `literal` ends after the last run.
// `kNearEnd`: a store of 32 bytes from a literal could reach past `lineEnd`.
template <unsigned kBytes, bool kNearEnd>
[[gnu::always_inline]] inline uint8_t* writeWordRuns(const uint8_t* at, uint64_t runStarts, uint64_t runEnds,
                                                     const uint8_t* lineEnd, const uint8_t*& literal, uint8_t* out) {
  for (; runEnds; runEnds &= runEnds - 1, runStarts &= runStarts - 1) {
    const size_t start = static_cast<size_t>(__builtin_ctzll(runStarts));
    const size_t end = static_cast<size_t>(__builtin_ctzll(runEnds));
    const uint8_t* const from = at + start * kBytes;
    const size_t bytes = static_cast<size_t>(from - literal);  // of the single pixels before
    // Runs side by side, as gradients and smooth images mostly give, have
    // none.
    if (bytes == 0) {
    } else if (bytes <= 32 && (!kNearEnd || lineEnd - literal >= 32)) [[likely]] {
      // Their code byte and a store of 32 bytes whether needed or not, the
      // bytes past them written again after.
      out[0] = kShortLiterals<kBytes>.code[bytes];
      copyFixed<32>(out + 1, literal);
      out += kShortLiterals<kBytes>.size[bytes];
    } else {
      out = writeLiteral<kBytes>(literal, bytes / kBytes, out);
    }
    out = writeRun<kBytes>(from, end + 1 - start, out);
    literal = at + (end + 1) * kBytes;
  }
  return out;
}

// The runs and literals of a line of n pixels from its group ends.
template <unsigned kBytes>
[[gnu::always_inline]] inline uint8_t* encodeLine(const uint8_t* line, size_t n, const uint64_t* ends, uint8_t* out) {
  constexpr size_t kW = kWordPixels<kBytes>;
  const uint8_t* const lineEnd = line + n * kBytes;
  const uint8_t* literal = line;  // the first byte not yet written: single pixels up to the next run
  const size_t words = (n - 1) / kW + 1;
  size_t runFrom = 0;        // the start of a run that goes on into the next word
  uint64_t endedBefore = 1;  // the pixel before the word's first ends a group
  for (size_t w = 0; w < words; ++w) {
    const size_t base = w * kW;
    const uint8_t* const at = line + base * kBytes;
    const uint64_t valid = w + 1 < words ? kWordMask<kBytes> : ~0ull >> (63 - (n - 1 - base));
    const uint64_t e = ends[w];
    const uint64_t starts = (e << 1 | endedBefore) & valid;  // the first pixels of groups
    endedBefore = e >> (kW - 1) & 1;
    uint64_t runStarts = starts & ~e, runEnds = e & ~starts;
    // A word's runs: maybe the end of one begun before, pairs of a start
    // and an end, maybe the start of one that goes on.
    if (runEnds && (runStarts == 0 || __builtin_ctzll(runEnds) < __builtin_ctzll(runStarts))) {
      // The run begun before, of any length: cut at the longest run, a last
      // pixel left over joining the single pixels after it.
      const size_t end = static_cast<size_t>(__builtin_ctzll(runEnds));
      const uint8_t* const from = line + runFrom * kBytes;
      const size_t pixels = base + end + 1 - runFrom;
      out = writeLiteral<kBytes>(literal, static_cast<size_t>(from - literal) / kBytes, out);
      out = writeRuns<kBytes>(from, pixels, out);
      literal = at + (end + 1 - (pixels % kMaxRun == 1)) * kBytes;
      runEnds &= runEnds - 1;
    }
    // The runs within the word, shorter than the longest. Where the word
    // holds no single pixel and nothing waits to be written before its first
    // run, its runs follow each other: each one's start is the pixel after
    // the last one's end.
    if (runEnds && (starts & e) == 0 && literal == at + __builtin_ctzll(runStarts) * kBytes) {
      size_t start = static_cast<size_t>(__builtin_ctzll(runStarts));
      do {
        const size_t end = static_cast<size_t>(__builtin_ctzll(runEnds));
        out = writeRun<kBytes>(at + start * kBytes, end + 1 - start, out);
        start = end + 1;
        runEnds &= runEnds - 1;
      } while (runEnds);
      literal = at + start * kBytes;
    } else if ((base + kW) * kBytes + 32 <= n * kBytes)
      out = writeWordRuns<kBytes, false>(at, runStarts, runEnds, lineEnd, literal, out);
    else
      out = writeWordRuns<kBytes, true>(at, runStarts, runEnds, lineEnd, literal, out);
    // A group that goes on into the next word is a run from its last start.
    if (runStarts && !endedBefore) runFrom = base + 63 - static_cast<size_t>(__builtin_clzll(runStarts));
  }
  return writeLiteral<kBytes>(literal, static_cast<size_t>(lineEnd - literal) / kBytes, out);
}

template <unsigned kBytes>
uint8_t* encodePortable(const uint8_t* line, size_t n, uint64_t* ends, uint8_t* out) {
  groupEndsPortable<kBytes>(line, n, ends);
  return encodeLine<kBytes>(line, n, ends, out);
}

#if defined(__x86_64__)
// The same code with the wide instructions: the map 64 bytes at a time, and
// the literals' copies and the bit scans of the runs in fewer instructions.
template <unsigned kBytes>
__attribute__((target("avx2,bmi,bmi2"))) uint8_t* encodeWide(const uint8_t* line, size_t n, uint64_t* ends,
                                                              uint8_t* tail, uint8_t* out) {
  groupEndsWide<kBytes>(line, n, ends, tail);
  return encodeLine<kBytes>(line, n, ends, out);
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
  // A bit per pixel, with words to spare.
  ends_.assign(bytesPerLine / 63 + 2, 0);
  tail_.assign(kTailBytes, 0);
}

template <unsigned kBytes>
uint8_t* PwgLineWriter::encode(const uint8_t* line, uint8_t* out) {
  const size_t n = bytesPerLine_ / kBytes;
  if (n == 0) return out;
#if defined(__x86_64__)
  // At most two words from the copy of the line's end.
  static_assert(kWordReads<kBytes> <= 2 * kWordPixels<kBytes> * kBytes &&
                kWordPixels<kBytes> * kBytes + kWordReads<kBytes> <= kTailBytes);
  if (!portable_ && wideGroupEnds()) return encodeWide<kBytes>(line, n, ends_.data(), tail_.data(), out);
#endif
  return encodePortable<kBytes>(line, n, ends_.data(), out);
}

void PwgLineWriter::writeHeld() {
  // The repeat count, then at worst a code byte before every pixel.
  const size_t worst = 1 + bytesPerLine_ + bytesPerLine_ / bytesPerPixel_ + kSlack;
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
    // The next line on its way from memory while this one is compared and
    // the one before it written.
    if (r + 1 < count && stride != 0)
      for (size_t k = 0; k < bytesPerLine_; k += 64) __builtin_prefetch(line + stride + k);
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

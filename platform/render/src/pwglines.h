// The lines of a PWG Raster page, compressed as the format asks: each line
// once with the count of identical lines that follow it (at most 255), then
// its pixels in runs of one value (a byte 0 to 127, then the pixel: 1 to 128
// times) and literal runs (a byte 257 - n, then n pixels, 2 to 128 of them).
// A run starts wherever two neighbouring pixels are equal; a literal run
// ends before such a pair, and a literal of one pixel is written as a run
// of one. These are the choices libcups's writer makes, so a page written
// here has the bytes it would have written, at a fraction of its cost: its
// writer compares every pixel with a call, which on a 300 dpi page costs
// more than the rest of the back end together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvrender {

class PwgLineWriter {
 public:
  // `portable`: pixel by pixel even where the processor could do better
  // (the same bytes; for comparing the two).
  explicit PwgLineWriter(bool portable = false);
  // A page of `height` lines of `bytesPerLine` bytes, pixels of
  // `bytesPerPixel` bytes (1, 3 or 4). A page begun before the last one
  // had all its lines drops what that one held back.
  void beginPage(uint32_t bytesPerLine, uint32_t bytesPerPixel, uint32_t height);
  // The page's next `count` lines, `stride` bytes apart (0: one line given
  // `count` times), at most the lines the page has left. The last line is
  // held back until a different one or the page's end, with which the
  // page's data is complete in the output.
  void addLines(const uint8_t* first, size_t stride, uint32_t count);
  // Lines given so far.
  uint32_t lines() const { return lines_; }
  // The compressed bytes not yet taken; take() empties them.
  const uint8_t* data() const { return out_.data(); }
  size_t size() const { return used_; }
  void take() { used_ = 0; }

 private:
  void writeHeld();
  template <unsigned kBytes>
  uint8_t* encode(const uint8_t* line, uint8_t* out);

  uint32_t bytesPerLine_ = 0, bytesPerPixel_ = 1, height_ = 0, lines_ = 0;
  const uint8_t* held_ = nullptr;  // the last line, not yet written, or null
  uint32_t repeats_ = 0;           // identical lines after it
  std::vector<uint8_t> heldCopy_;  // the held line once its caller's memory is gone
  bool portable_ = false;
  std::vector<uint64_t> ends_;     // a line's pixels that end a group of equal neighbours
  static constexpr size_t kTailBytes = 640;
  std::vector<uint8_t> tail_;      // a line's last bytes, zero after them
  std::vector<uint8_t> out_;       // grown, never shrunk: used_ bytes are output
  size_t used_ = 0;
};

}  // namespace qvrender

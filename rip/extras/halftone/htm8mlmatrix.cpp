// htm8ml's four threshold matrices (64, 68, 72 and 76 pixels square, 19 680
// bytes in all), made once by a fixed rule so that every build has the same
// ones: each begins with its fixed first twelve values of row 0 and first
// eight of row 1; every value 0..255 occurs ⌊S² / 256⌋ times, and the
// S² mod 256 values k × 256 / (S² mod 256) (k = 0, 1, ...) once more; the
// values not yet placed fill the rest of the matrix, row by row, in an order
// shuffled with a fixed seed.
#include <utility>
#include <vector>

#include "htm.h"

namespace {

constexpr int32_t kSizes[4] = {64, 68, 72, 76};

const uint8_t kRow0[4][12] = {
    {200, 47, 209, 76, 255, 70, 222, 129, 85, 182, 57, 238},
    {254, 34, 154, 22, 72, 195, 93, 249, 65, 143, 116, 211},
    {219, 94, 42, 179, 241, 46, 93, 224, 107, 28, 172, 62},
    {130, 250, 31, 228, 117, 0, 237, 72, 27, 249, 4, 201},
};

const uint8_t kRow1[4][8] = {
    {73, 180, 103, 150, 38, 164, 17, 175},
    {142, 103, 229, 111, 216, 39, 149, 20},
    {71, 198, 127, 6, 153, 117, 196, 66},
    {210, 67, 158, 132, 75, 195, 95, 214},
};

// A small generator of our own (xorshift64*), so that the order does not
// depend on a library's shuffle.
struct Generator {
  uint64_t state;
  uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
  }
};

std::vector<uint8_t> makeMatrix(int32_t iscreen) {
  int32_t size = kSizes[iscreen];
  int32_t cells = size * size;
  int32_t count[256];
  int32_t extra = cells % 256;
  for (int32_t v = 0; v < 256; ++v) count[v] = cells / 256;
  for (int32_t k = 0; k < extra; ++k) count[k * 256 / extra]++;

  std::vector<uint8_t> matrix(static_cast<size_t>(cells));
  std::vector<bool> fixed(static_cast<size_t>(cells), false);
  for (int32_t i = 0; i < 12; ++i) {
    matrix[static_cast<size_t>(i)] = kRow0[iscreen][i];
    fixed[static_cast<size_t>(i)] = true;
    count[kRow0[iscreen][i]]--;
  }
  for (int32_t i = 0; i < 8; ++i) {
    matrix[static_cast<size_t>(size + i)] = kRow1[iscreen][i];
    fixed[static_cast<size_t>(size + i)] = true;
    count[kRow1[iscreen][i]]--;
  }
  std::vector<uint8_t> rest;
  for (int32_t v = 0; v < 256; ++v) rest.insert(rest.end(), static_cast<size_t>(count[v]), static_cast<uint8_t>(v));
  Generator g{0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(size)};
  for (size_t i = rest.size(); i > 1; --i) std::swap(rest[i - 1], rest[g.next() % i]);
  size_t next = 0;
  for (size_t i = 0; i < matrix.size(); ++i)
    if (!fixed[i]) matrix[i] = rest[next++];
  return matrix;
}

struct Matrices {
  std::vector<uint8_t> m[4];
  Matrices() {
    for (int32_t i = 0; i < 4; ++i) m[i] = makeMatrix(i);
  }
};

}  // namespace

const uint8_t* htm8mlMatrix(int32_t iscreen, int32_t* size) {
  static const Matrices matrices;
  if (iscreen < 0 || iscreen > 3) return nullptr;
  if (size) *size = kSizes[iscreen];
  return matrices.m[iscreen].data();
}

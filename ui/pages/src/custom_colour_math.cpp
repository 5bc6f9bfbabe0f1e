// The Custom Setting dialog's colour arithmetic: a lattice of colours
// adjusted by brightness, contrast and the three colour offsets, and each
// colour of the sample mapped through it by tetrahedral interpolation, or
// for mono through the grey diagonal and a grey curve. Divisions truncate
// toward zero.
#include <algorithm>
#include <array>

#include "custom_colour.h"

namespace {

// Turns the slider values into changed colours in two stages. BuildSampleGrid writes an unchanged
// lattice and ApplyColorAdjustments maps it into a result grid; ApplyColorSettingsToColor then
// looks a colour up in that grid, blending the corners of its cell with the weights of
// TetrahedralWeights. Saturation stays out of the grid and is applied to the single colour before
// the lookup. The same colour flag must go to all three, since mono fills and reads only the grey
// diagonal. The curve and weight tables are built once, at first use.
BYTE Clamp(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }

int Entry(int r, int g, int b) { return ((r * kGridSide) + g) * kGridSide + b; }

// The two grey curves: the first rises linearly through its nine points
// and (0, 0), rounded; the second is the identity.
struct Curves {
  std::array<BYTE, 256> first{}, second{};
  Curves() {
    static constexpr int kPoints[][2] = {{0, 0},     {16, 10},   {32, 33},   {64, 50},   {96, 85},
                                         {128, 114}, {160, 154}, {192, 193}, {224, 225}, {255, 255}};
    for (size_t p = 0; p + 1 < std::size(kPoints); ++p) {
      // Adding half the divisor rounds to nearest: for 24, between 16 and 32, 10 + (8 * 23 * 2 +
      // 16) / 32 gives 22. Shared end points are written twice with the same value.
      const int x0 = kPoints[p][0], y0 = kPoints[p][1], x1 = kPoints[p + 1][0], y1 = kPoints[p + 1][1];
      for (int x = x0; x <= x1; ++x)
        first[static_cast<size_t>(x)] = static_cast<BYTE>(y0 + ((x - x0) * (y1 - y0) * 2 + (x1 - x0)) / (2 * (x1 - x0)));
    }
    for (int i = 0; i < 256; ++i) second[static_cast<size_t>(i)] = static_cast<BYTE>(i);
  }
};

const Curves& TheCurves() {
  static const Curves curves;
  return curves;
}

// Corner order of an entry: (r,g,b), (r,g+1,b), (r,g,b+1), (r,g+1,b+1),
// (r+1,g,b), (r+1,g+1,b), (r+1,g,b+1), (r+1,g+1,b+1): bit 2 red, bit 0
// green, bit 1 blue.
int Corner(int dr, int dg, int db) { return dr * 4 + db * 2 + dg; }

// For each triple of fractions, the weights of the corners met on the way from the cell's low
// corner to its high one, largest fraction first. Red 8, green 4, blue 0 gives 114 to corner 0, 57
// each to corners 4 and 5, and the divisor 228.
struct Weights {
  std::array<BYTE, kWeightBlockBytes * kGridSide> table{};
  Weights() {
    for (int fb = 0; fb <= 16; ++fb)
      for (int fg = 0; fg <= 16; ++fg)
        for (int fr = 0; fr <= 16; ++fr) {
          // The axes by falling fraction (red before green before blue on ties).
          struct Axis {
            int fraction, dr, dg, db;
          } axes[3] = {{fr, 1, 0, 0}, {fg, 0, 1, 0}, {fb, 0, 0, 1}};
          std::stable_sort(std::begin(axes), std::end(axes),
                           [](const Axis& a, const Axis& b) { return a.fraction > b.fraction; });
          int w[8] = {};
          // 14.25 per sixteenth, rounded with halves down, so that the
          // divisor (the sum) stays within 226..229.
          auto put = [&](int corner, int sixteenths) { w[corner] += (sixteenths * 57 + 1) / 4; };
          put(Corner(0, 0, 0), 16 - axes[0].fraction);
          put(Corner(axes[0].dr, axes[0].dg, axes[0].db), axes[0].fraction - axes[1].fraction);
          put(Corner(axes[0].dr + axes[1].dr, axes[0].dg + axes[1].dg, axes[0].db + axes[1].db),
              axes[1].fraction - axes[2].fraction);
          put(Corner(1, 1, 1), axes[2].fraction);
          // Red 8, green 4, blue 0 starts at byte (4 * 17 + 8) * 9 = 684.
          // ApplyColorSettingsToColor computes the same offset, so the two must change together.
          BYTE* e = table.data() + static_cast<size_t>(fb) * kWeightBlockBytes +
                    static_cast<size_t>(fg * kGridSide + fr) * kWeightEntryBytes;
          int sum = 0;
          for (int i = 0; i < 8; ++i) {
            e[i + 1] = static_cast<BYTE>(w[i]);
            sum += w[i];
          }
          // Dividing by the real sum keeps a colour unchanged where all corners agree, despite the
          // rounded weights.
          e[0] = static_cast<BYTE>(sum);
        }
  }
};

// Brightness, then contrast, of one level.
int BrightnessContrast(int v, int brightness, int contrast) {
  // Clamped before contrast, which cannot bring back what brightness cut off. Brightness 50 adds
  // 99; contrast 50 moves 200 to 236 and leaves 128 in place.
  const int v1 = Clamp(v + brightness * 255 / 128);
  return Clamp(v1 + (v1 - 128) * contrast / 100);
}

}  // namespace

int GridLevel(int i) { return i >= 16 ? 255 : i * 16; }

// Multiplied before the division: 7 gives 350 / 20 = 17, -7 gives -17, and 20 reaches 50.
SHORT ScaleColorValue(SHORT value) { return static_cast<SHORT>(value * 50 / 20); }

const BYTE* GreyCurve(int curve) { return curve == 0 ? TheCurves().first.data() : TheCurves().second.data(); }

const BYTE* TetrahedralWeights() {
  static const Weights weights;
  return weights.table.data();
}

void BuildSampleGrid(BYTE* grid, int colorFlag) {
  if (grid == nullptr || colorFlag != 1) return;
  for (int r = 0; r < kGridSide; ++r)
    for (int g = 0; g < kGridSide; ++g)
      for (int b = 0; b < kGridSide; ++b) {
        // Blue runs fastest: entry (1, 2, 3) is number 326, at byte 978, and holds 16, 32, 48.
        BYTE* e = grid + Entry(r, g, b) * 3;
        e[0] = static_cast<BYTE>(GridLevel(r));
        e[1] = static_cast<BYTE>(GridLevel(g));
        e[2] = static_cast<BYTE>(GridLevel(b));
      }
}

void ApplyColorAdjustments(const ColorAdjustRecord* rec) {
  if (rec == nullptr || rec->Result == nullptr) return;
  // Mono needs no Source and writes just the 17 diagonal entries, which are all that the mono
  // lookup reads.
  if (rec->ColorFlag != 1) {
    const BYTE* curve = GreyCurve(rec->Curve);
    for (int k = 0; k < kGridSide; ++k) {
      const BYTE grey = curve[BrightnessContrast(GridLevel(k), rec->Brightness, rec->Contrast)];
      BYTE* e = rec->Result + Entry(k, k, k) * 3;
      e[0] = e[1] = e[2] = grey;
    }
    return;
  }
  if (rec->Source == nullptr) return;
  // An offset of 50 shifts its channel by 99 levels, on top of the already clamped brightness and
  // contrast.
  const int offsets[3] = {rec->Red * 255 / 128, rec->Green * 255 / 128, rec->Blue * 255 / 128};
  for (int i = 0; i < kGridEntries * 3; ++i)
    rec->Result[i] = Clamp(BrightnessContrast(rec->Source[i], rec->Brightness, rec->Contrast) + offsets[i % 3]);
}

void AdjustSaturation(int s, int red, int green, int blue, BYTE* out) {
  int x[3] = {red, green, blue};
  auto done = [&] {
    for (int i = 0; i < 3; ++i) out[i] = Clamp(x[i]);
  };
  if (s == 0 || (red == green && green == blue)) return done();
  // A channel at 0 or 255 has no room to spread, so raising the saturation leaves such a colour as
  // it is.
  if (s > 0)
    for (int v : x)
      if (v == 0 || v == 255) return done();
  int lo = 0, hi = 0;
  for (int i = 1; i < 3; ++i) {
    if (x[i] < x[lo]) lo = i;
    if (x[i] > x[hi]) hi = i;
  }
  // Equal channels have returned above, so lo and hi differ, the third index is what remains of 0
  // + 1 + 2, and d is at least 1.
  const int mid = 3 - lo - hi;
  const int min = x[lo], max = x[hi], d = max - min, half = d / 2;
  if (s < 0) {
    // Channels are drawn towards the midpoint m, which -50 reaches. At -25, 200, 100, 50 has m =
    // 125 and becomes 163, 112, 87.
    const int m = min + half;
    for (int& v : x) v = v > m ? std::max(m, v + (v - m) * s / 50) : std::min(m, v - (m - v) * s / 50);
    return done();
  }
  // Both ends move out by the same e, cut so that neither leaves 0..255. At 25, 200, 100, 50 has e
  // = 37 and becomes 237, 87, 13.
  int e = half * s / 50;
  if (max + e > 255) e = 255 - max;
  if (e > min) e = min;
  const int newMax = max + e, newMin = min - e;
  const int v = x[mid];
  x[hi] = newMax;
  x[lo] = newMin;
  // The middle keeps its relative place; multiplied before the division.
  x[mid] = newMin + (newMax - newMin) * (v - min) / d;
  done();
}

void ApplyColorSettingsToColor(const ColorMapRecord* rec, BYTE* out) {
  if (rec == nullptr || out == nullptr) return;
  const int blue = rec->Input[0], green = rec->Input[1], red = rec->Input[2];
  if (rec->ColorFlag != 1) {
    const int y = (299 * red + 587 * green + 114 * blue + 499) / 1000;
    int grey = y;
    if (y != 0 && y != 255 && rec->Grid != nullptr) {
      // Grey 200 gives h 12 and f 8, the mean of diagonal entries 12 and 13.
      const int h = y >> 4, f = y & 15;
      const int d0 = rec->Grid[Entry(h, h, h) * 3], d1 = rec->Grid[Entry(h + 1, h + 1, h + 1) * 3];
      grey = ((16 - f) * d0 + f * d1) >> 4;
    }
    out[0] = out[1] = out[2] = static_cast<BYTE>(grey);
    return;
  }
  BYTE rgb[3] = {static_cast<BYTE>(red), static_cast<BYTE>(green), static_cast<BYTE>(blue)};
  if (rec->Saturation != 0) AdjustSaturation(rec->Saturation, red, green, blue, rgb);
  auto put = [&](int r, int g, int b) {
    out[0] = static_cast<BYTE>(b);
    out[1] = static_cast<BYTE>(g);
    out[2] = static_cast<BYTE>(r);
  };
  if (rec->Mode == 4 || rec->Grid == nullptr) return put(rgb[0], rgb[1], rgb[2]);
  if (rgb[0] == rgb[1] && rgb[1] == rgb[2] && (rgb[0] == 255 || rgb[0] == 0)) return put(rgb[0], rgb[0], rgb[0]);
  int cell[3], fraction[3];
  for (int c = 0; c < 3; ++c) {
    // 255 is taken as cell 15 with the full 16 sixteenths, which puts all the weight on the last
    // lattice level; the corner index thus stays within 16.
    cell[c] = rgb[c] == 255 ? 15 : rgb[c] >> 4;
    fraction[c] = rgb[c] == 255 ? 16 : rgb[c] & 15;
  }
  const BYTE* e = TetrahedralWeights() + static_cast<size_t>(fraction[2]) * kWeightBlockBytes +
                  static_cast<size_t>(fraction[1] * kGridSide + fraction[0]) * kWeightEntryBytes;
  // Sixteen bits are enough: the weights add up to at most 229, and 229 * 255 is 58395.
  uint16_t sum[3] = {};
  for (int corner = 0; corner < 8; ++corner) {
    const int weight = e[corner + 1];
    if (weight == 0) continue;
    const BYTE* g = rec->Grid + Entry(cell[0] + (corner >> 2), cell[1] + (corner & 1), cell[2] + ((corner >> 1) & 1)) * 3;
    for (int c = 0; c < 3; ++c) sum[c] = static_cast<uint16_t>(sum[c] + weight * g[c]);
  }
  int result[3];
  for (int c = 0; c < 3; ++c) result[c] = std::min(255, sum[c] / e[0]);
  if (rec->BlackRule == 0 && result[0] == 0 && result[1] == 0 && result[2] == 0) result[0] = result[1] = result[2] = 1;
  put(result[0], result[1], result[2]);
}

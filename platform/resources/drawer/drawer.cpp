// The bitmap drawer's program: `<drawer> <folder>` draws every picture of
// its list into the folder (a file is written only when its bytes change)
// and touches the folder's "pictures.stamp".
#include "drawer.h"
#include "le_bytes.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using Out = QvLeBytes;

// The picture's pixels as 0xAARRGGBB, top row first (not premultiplied:
// without antialiasing a pixel is opaque or transparent).
std::vector<uint32_t> Draw(const QvPicture& p) {
  // A new cairo image surface starts fully transparent, so whatever the picture's draw function
  // leaves unpainted keeps alpha 0. Cur builds the cursor's mask from exactly that.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
  cairo_t* cr = cairo_create(s);
  // Blended edge pixels would be neither the key colour nor the drawn one, and would show as a
  // fringe once the key is left out.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_FULL);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);
  // Each picture gets its own surface and context, so a transform, dash or line width left set by
  // one draw function can't reach the next picture.
  p.draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  std::vector<uint32_t> px(static_cast<size_t>(p.width) * p.height);
  const unsigned char* data = cairo_image_surface_get_data(s);
  // Cairo may pad its rows, so the stride can exceed 4 * width; copying row by row drops that
  // padding and px stays tightly packed.
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < p.height; ++y)
    std::memcpy(&px[static_cast<size_t>(y) * p.width], data + static_cast<size_t>(y) * stride, 4 * size_t(p.width));
  cairo_surface_destroy(s);
  return px;
}

// Index of the table colour with the smallest squared RGB distance. The strict comparison keeps
// the first of equal entries: in the standard 256 colours magenta is found at 13, not at its
// second place in the colour cube.
int Nearest(const std::vector<uint32_t>& colors, uint32_t c) {
  int best = 0;
  long bestDistance = -1;
  for (size_t i = 0; i < colors.size(); ++i) {
    long dr = long((c >> 16) & 0xFF) - long((colors[i] >> 16) & 0xFF);
    long dg = long((c >> 8) & 0xFF) - long((colors[i] >> 8) & 0xFF);
    long db = long(c & 0xFF) - long(colors[i] & 0xFF);
    long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = int(i);
  }
  return best;
}

// Shared by Bmp and Cur. A positive height declares the rows bottom-up, which is the order Rows
// writes.
void InfoHeader(Out& o, int width, int height, int bits, size_t imageSize, size_t colors) {
  o.Dword(40);
  o.Dword(static_cast<uint32_t>(width));
  o.Dword(static_cast<uint32_t>(height));
  o.Word(1);
  o.Word(static_cast<uint32_t>(bits));
  o.Dword(0);  // BI_RGB
  o.Dword(static_cast<uint32_t>(imageSize));
  o.Dword(3780);  // 96 dpi
  o.Dword(3780);
  o.Dword(static_cast<uint32_t>(colors));
  o.Dword(0);
}

// Rows bottom-up, each padded to four bytes.
std::string Rows(const QvPicture& p, const std::vector<uint32_t>& px, const std::vector<uint32_t>& colors) {
  Out o;
  for (int y = p.height - 1; y >= 0; --y) {
    const uint32_t* row = &px[static_cast<size_t>(y) * p.width];
    if (p.bits == 24) {
      for (int x = 0; x < p.width; ++x) {
        o.Byte(row[x]);
        o.Byte(row[x] >> 8);
        o.Byte(row[x] >> 16);
      }
    } else {
      // Indexes are packed with the leftmost pixel in the high bits: at 4 bits, 3 followed by 10
      // gives 0x3A. The test for exactly 8 works because main admits only 1, 4 and 8 here.
      uint32_t acc = 0;
      int n = 0;
      for (int x = 0; x < p.width; ++x) {
        acc = acc << p.bits | static_cast<uint32_t>(Nearest(colors, row[x] & 0xFFFFFF));
        n += p.bits;
        if (n == 8) {
          o.Byte(acc);
          acc = 0;
          n = 0;
        }
      }
      // A last, partly filled byte is moved up to the high bits: 10 pixels at 1 bit leave n = 2,
      // so the shift is 6.
      if (n) o.Byte(acc << (8 - n));
    }
    o.Pad4();
  }
  return o.data;
}

std::string Bmp(const QvPicture& p, const std::vector<uint32_t>& px) {
  std::vector<uint32_t> colors = p.bits == 24 ? std::vector<uint32_t>{} : (p.colors.empty() ? QvStandardColors(p.bits) : p.colors);
  std::string rows = Rows(p, px, colors);
  Out o;
  // File header, info header and four bytes per table colour: 54 for a 24-bit picture, 54 + 1024 =
  // 1078 with 256 colours.
  const size_t offset = 14 + 40 + colors.size() * 4;
  o.Byte('B');
  o.Byte('M');
  o.Dword(static_cast<uint32_t>(offset + rows.size()));
  o.Dword(0);
  o.Dword(static_cast<uint32_t>(offset));
  InfoHeader(o, p.width, p.height, p.bits, rows.size(), colors.size());
  for (uint32_t c : colors) o.Dword(c & 0xFFFFFF);  // blue, green, red, 0
  o.data += rows;
  return o.data;
}

// A cursor file of one 24-bit image with its mask.
std::string Cur(const QvPicture& p, const std::vector<uint32_t>& px) {
  QvPicture opaque = p;
  opaque.bits = 24;
  std::vector<uint32_t> color = px;
  // Where the mask bit is 1 the screen is kept and XORed with the colour, so a transparent pixel
  // has to be black to leave it unchanged.
  for (auto& c : color)
    if ((c >> 24) < 0x80) c = 0;
  std::string xorRows = Rows(opaque, color, {});
  Out mask;
  for (int y = p.height - 1; y >= 0; --y) {
    uint32_t acc = 0;
    int n = 0;
    for (int x = 0; x < p.width; ++x) {
      acc = acc << 1 | ((px[static_cast<size_t>(y) * p.width + x] >> 24) < 0x80 ? 1u : 0u);
      if (++n == 8) {
        mask.Byte(acc);
        acc = 0;
        n = 0;
      }
    }
    if (n) mask.Byte(acc << (8 - n));
    mask.Pad4();
  }
  Out dib;
  // The height counts the colour rows and the mask rows together, so a 32-pixel cursor states 64.
  InfoHeader(dib, p.width, p.height * 2, 24, xorRows.size() + mask.data.size(), 0);
  dib.data += xorRows + mask.data;
  Out o;
  // Directory of a cursor file: reserved 0, type 2 for cursors, one image. Its 6 bytes and the
  // 16-byte entry after them give the image offset 22.
  o.Word(0);
  o.Word(2);
  o.Word(1);
  // The size has one byte per side here, which is why main refuses cursors over 255 pixels.
  o.Byte(static_cast<uint32_t>(p.width));
  o.Byte(static_cast<uint32_t>(p.height));
  o.Byte(0);
  o.Byte(0);
  o.Word(static_cast<uint32_t>(p.hotspot.x));
  o.Word(static_cast<uint32_t>(p.hotspot.y));
  o.Dword(static_cast<uint32_t>(dib.data.size()));
  o.Dword(22);
  o.data += dib.data;
  return o.data;
}

// Compares the whole old content first and returns true without opening the file for writing if it
// is equal, so its modification time stays. A file that can't be read is simply written.
bool WriteIfChanged(const std::string& path, const std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream old;
    old << in.rdbuf();
    if (old.str() == data) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out);
}

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

// Gives 2 colours for 1 bit, 16 for 4 bits and otherwise 256: the same 16, a 6 x 6 x 6 cube (216)
// and 24 greys from 10 to 240.
std::vector<uint32_t> QvStandardColors(int bits) {
  static const uint32_t kSixteen[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                        0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                        0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (bits == 1) return {0x000000, 0xFFFFFF};
  std::vector<uint32_t> out(kSixteen, kSixteen + 16);
  if (bits == 4) return out;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) out.push_back(uint32_t(r * 51) << 16 | uint32_t(g * 51) << 8 | uint32_t(b * 51));
  for (int k = 1; out.size() < 256; ++k) out.push_back(uint32_t(k * 10) * 0x010101);
  return out;
}

void QvSetColor(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <folder>\n";
    return 2;
  }
  std::vector<QvPicture> pictures;
  QvAddPictures(&pictures);
  const std::string folder = argv[1];
  for (const QvPicture& p : pictures) {
    const bool cursor = EndsWith(p.file, ".cur");
    const bool bitsOk = cursor ? p.bits == 24 : (p.bits == 24 || p.bits == 8 || p.bits == 4 || p.bits == 1);
    // Largest table the depth can index, such as 256 at 8 bits; a 24-bit picture gets 1 here.
    const size_t table = size_t(1) << (p.bits == 24 ? 0 : p.bits);
    // Checked before Draw, since Draw and the writers rely on a positive size, a known depth and a
    // callable draw function. The first bad picture ends the run: files already written stay, and
    // the stamp is not touched.
    if (p.width <= 0 || p.height <= 0 || !bitsOk || (cursor && (p.width > 255 || p.height > 255)) ||
        (!p.colors.empty() && p.colors.size() > table) || !p.draw) {
      std::cerr << p.file << ": bad picture\n";
      return 1;
    }
    std::vector<uint32_t> px = Draw(p);
    if (!WriteIfChanged(folder + "/" + p.file, cursor ? Cur(p, px) : Bmp(p, px))) {
      std::cerr << folder << "/" << p.file << ": cannot be written\n";
      return 1;
    }
  }
  // Written last and on every complete run, even if no picture changed, so the stamp's time marks
  // a finished run while the pictures keep their own times.
  std::ofstream stamp(folder + "/pictures.stamp", std::ios::trunc);
  stamp << pictures.size() << " pictures\n";
  return stamp ? 0 : 1;
}

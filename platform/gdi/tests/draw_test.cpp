// The drawing half of GDI: pixels of fills, lines, shapes, blits and text in
// memory contexts, DIB conversions, and what the display lists record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gdi/display.h"
#include "gdi/userdraw.h"
#include "gdi/wingdi.h"
#include "testsupport/system_root.h"
#include "win32/sync.h"

namespace {

// A memory context over a 32-bit bitmap of the given size, white.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h) {
    screen_ = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    dc_ = CreateCompatibleDC(screen_);
    bmp_ = CreateCompatibleBitmap(screen_, w, h);
    old_ = SelectObject(dc_, bmp_);
    RECT r{0, 0, w, h};
    FillRect(dc_, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  ~Canvas() {
    SelectObject(dc_, old_);
    DeleteObject(bmp_);
    DeleteDC(dc_);
    DeleteDC(screen_);
  }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bmp_; }
  COLORREF At(int x, int y) const { return GetPixel(dc_, x, y); }
  // Pixels of a row as characters: '#' for `ink`, '.' for anything else.
  std::string Row(int y, COLORREF ink, int from = 0, int to = -1) const {
    std::string s;
    for (int x = from; x < (to < 0 ? w_ : to); ++x) s.push_back(At(x, y) == ink ? '#' : '.');
    return s;
  }
  int Count(COLORREF ink) const {
    int n = 0;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) n += At(x, y) == ink;
    return n;
  }

 private:
  int w_, h_;
  HDC screen_, dc_;
  HBITMAP bmp_;
  HGDIOBJ old_;
};

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

class DrawTest : public QvSystemRootTest {};

TEST_F(DrawTest, FillsLinesAndRectanglesKeepTheEdgeRules) {
  Canvas c(12, 8);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT r{2, 1, 5, 3};
  FillRect(c.dc(), &r, red);
  EXPECT_EQ(c.Row(1, kRed), "..###.......");  // right and bottom edges excluded
  EXPECT_EQ(c.Row(3, kRed), "............");
  // LineTo leaves out its end point.
  MoveToEx(c.dc(), 0, 5, nullptr);
  LineTo(c.dc(), 6, 5);
  EXPECT_EQ(c.Row(5, kBlack), "######......");
  // Rectangle: the pen's outline inside the box, the brush within.
  HGDIOBJ oldBrush = SelectObject(c.dc(), red);
  Rectangle(c.dc(), 6, 0, 11, 4);
  EXPECT_EQ(c.Row(0, kBlack, 6), "#####.");
  EXPECT_EQ(c.Row(1, kRed, 6), ".###..");
  EXPECT_EQ(c.Row(3, kBlack, 6), "#####.");
  // A system colour index + 1 stands for its brush.
  RECT face{0, 7, 3, 8};
  FillRect(c.dc(), &face, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
  EXPECT_EQ(c.At(0, 7), GetSysColor(COLOR_BTNFACE));
  SelectObject(c.dc(), oldBrush);
  DeleteObject(red);
  // Dotted pens: gaps in the background colour when opaque, kept when transparent.
  Canvas d(12, 2);
  HPEN dot = CreatePen(PS_DOT, 1, kBlack);
  HGDIOBJ oldPen = SelectObject(d.dc(), dot);
  SetBkColor(d.dc(), kBlue);
  MoveToEx(d.dc(), 0, 0, nullptr);
  LineTo(d.dc(), 12, 0);
  SetBkMode(d.dc(), TRANSPARENT);
  MoveToEx(d.dc(), 0, 1, nullptr);
  LineTo(d.dc(), 12, 1);
  EXPECT_EQ(d.Row(0, kBlack), "###...###...");
  EXPECT_EQ(d.Row(0, kBlue), "...###...###");
  EXPECT_EQ(d.Row(1, kWhite), "...###...###");
  SelectObject(d.dc(), oldPen);
  DeleteObject(dot);
}

TEST_F(DrawTest, PolygonsAndEllipsesFillWithoutAntialiasing) {
  Canvas c(20, 20);
  HBRUSH blue = CreateSolidBrush(kBlue);
  SelectObject(c.dc(), blue);
  SelectObject(c.dc(), GetStockObject(NULL_PEN));
  POINT tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  Polygon(c.dc(), tri, 3);
  EXPECT_EQ(c.At(1, 1), kBlue);
  EXPECT_EQ(c.At(9, 9), kWhite);
  Ellipse(c.dc(), 10, 10, 20, 20);
  EXPECT_EQ(c.At(15, 15), kBlue);
  EXPECT_EQ(c.At(10, 10), kWhite);  // the box's corner lies outside the ellipse
  // Only pure colours: nothing blended.
  int other = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) other += c.At(x, y) != kBlue && c.At(x, y) != kWhite;
  EXPECT_EQ(other, 0);
  SelectObject(c.dc(), GetStockObject(WHITE_BRUSH));
  DeleteObject(blue);
}

// A 4 x 2 DIB of each depth, in both row orders, read back through
// StretchDIBits and written again by GetDIBits.
TEST_F(DrawTest, DibsOfEveryDepthRoundTrip) {
  const COLORREF colors[8] = {kRed, RGB(0, 255, 0), kBlue, kWhite, kBlack, RGB(255, 255, 0), RGB(0, 255, 255), RGB(255, 0, 255)};
  for (int bits : {1, 4, 8, 16, 24, 32}) {
    for (bool topDown : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (topDown ? " top-down" : " bottom-up"));
      struct {
        BITMAPINFOHEADER h;
        RGBQUAD table[256];
      } info{};
      info.h.biSize = sizeof(BITMAPINFOHEADER);
      info.h.biWidth = 4;
      info.h.biHeight = topDown ? -2 : 2;
      info.h.biPlanes = 1;
      info.h.biBitCount = static_cast<WORD>(bits);
      int tableSize = bits <= 8 ? (bits == 1 ? 2 : 8) : 0;
      info.h.biClrUsed = static_cast<DWORD>(tableSize);
      for (int i = 0; i < tableSize; ++i)
        info.table[i] = RGBQUAD{GetBValue(colors[i]), GetGValue(colors[i]), GetRValue(colors[i]), 0};
      // The expected picture, top row first.
      COLORREF want[2][4];
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) want[y][x] = colors[bits == 1 ? (x + y) % 2 : (y * 4 + x) % 8];
      std::vector<uint8_t> data(64, 0);
      size_t stride = ((4 * bits + 31) / 32) * 4;
      for (int y = 0; y < 2; ++y) {
        uint8_t* row = data.data() + stride * (topDown ? y : 1 - y);
        for (int x = 0; x < 4; ++x) {
          COLORREF c = want[y][x];
          int index = bits == 1 ? ((x + y) % 2) : (y * 4 + x) % 8;
          switch (bits) {
            case 1: row[0] |= static_cast<uint8_t>(index << (7 - x)); break;
            case 4: row[x / 2] |= static_cast<uint8_t>(index << ((x % 2) ? 0 : 4)); break;
            case 8: row[x] = static_cast<uint8_t>(index); break;
            case 16: {
              WORD v = static_cast<WORD>((GetRValue(c) >> 3) << 10 | (GetGValue(c) >> 3) << 5 | (GetBValue(c) >> 3));
              std::memcpy(row + x * 2, &v, 2);
              break;
            }
            case 24: row[x * 3] = GetBValue(c); row[x * 3 + 1] = GetGValue(c); row[x * 3 + 2] = GetRValue(c); break;
            case 32: row[x * 4] = GetBValue(c); row[x * 4 + 1] = GetGValue(c); row[x * 4 + 2] = GetRValue(c); break;
          }
        }
      }
      Canvas c(4, 2);
      EXPECT_EQ(StretchDIBits(c.dc(), 0, 0, 4, 2, 0, 0, 4, 2, data.data(), reinterpret_cast<BITMAPINFO*>(&info),
                              DIB_RGB_COLORS, SRCCOPY),
                2);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
          COLORREF w = want[y][x];
          if (bits == 16)
            w = RGB((GetRValue(w) & 0xF8) | (GetRValue(w) >> 5), (GetGValue(w) & 0xF8) | (GetGValue(w) >> 5),
                    (GetBValue(w) & 0xF8) | (GetBValue(w) >> 5));
          EXPECT_EQ(c.At(x, y), w) << x << "," << y;
        }
      // Back out in the same format: the same bytes.
      std::vector<uint8_t> back(64, 0);
      auto* out = reinterpret_cast<BITMAPINFO*>(&info);
      EXPECT_EQ(GetDIBits(c.dc(), c.bitmap(), 0, 2, back.data(), out, DIB_RGB_COLORS), 2);
      if (bits >= 16) {
        EXPECT_EQ(0, std::memcmp(back.data(), data.data(), stride * 2));
      }
    }
  }
}

TEST_F(DrawTest, StretchDIBitsCountsTheSourceFromTheBottomOfABottomUpDib) {
  // A 1 x 4 bottom-up DIB: rows from the bottom are red, green, blue, white.
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 1, 4, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  const uint8_t data[16] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  Canvas c(1, 2);
  // Source rectangle y 1, height 2: the green and blue rows, blue on top.
  StretchDIBits(c.dc(), 0, 0, 1, 2, 0, 1, 1, 2, data, &info, DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(c.At(0, 0), kBlue);
  EXPECT_EQ(c.At(0, 1), RGB(0, 255, 0));
}

TEST_F(DrawTest, StretchAndTransparentBlitsSampleAtPixelCentres) {
  Canvas src(4, 1);
  const COLORREF row[4] = {kRed, RGB(255, 0, 255), kBlue, kBlack};
  for (int x = 0; x < 4; ++x) SetPixel(src.dc(), x, 0, row[x]);
  Canvas dest(8, 3);
  StretchBlt(dest.dc(), 0, 0, 8, 1, src.dc(), 0, 0, 4, 1, SRCCOPY);
  EXPECT_EQ(dest.Row(0, kRed), "##......");
  EXPECT_EQ(dest.Row(0, kBlack), "......##");
  // A negative width mirrors.
  StretchBlt(dest.dc(), 4, 1, -4, 1, src.dc(), 0, 0, 4, 1, SRCCOPY);
  EXPECT_EQ(dest.At(0, 1), kBlack);
  EXPECT_EQ(dest.At(3, 1), kRed);
  // Halving takes the second pixel of each pair; magenta is left out.
  SetStretchBltMode(dest.dc(), COLORONCOLOR);
  TransparentBlt(dest.dc(), 0, 2, 4, 1, src.dc(), 0, 0, 4, 1, RGB(255, 0, 255));
  EXPECT_EQ(dest.At(0, 2), kRed);
  EXPECT_EQ(dest.At(1, 2), kWhite);  // the key colour kept the destination
  EXPECT_EQ(dest.At(2, 2), kBlue);
  // A near-key colour is not the key.
  SetPixel(src.dc(), 1, 0, RGB(254, 0, 255));
  TransparentBlt(dest.dc(), 4, 2, 4, 1, src.dc(), 0, 0, 4, 1, RGB(255, 0, 255));
  EXPECT_EQ(dest.At(5, 2), RGB(254, 0, 255));
}

TEST_F(DrawTest, DibSectionsShareTheirBitsBothWays) {
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  ASSERT_NE(bits, nullptr);
  HDC mem = CreateCompatibleDC(screen);
  SelectObject(mem, dib);
  SetPixel(mem, 1, 0, kRed);
  auto* b = static_cast<uint8_t*>(bits);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(b[5], 255);  // drawn by GDI, there in the bits
  b[12 + 6] = 255;       // pixel (2, 1) blue, written by hand (rows of 12 bytes)
  EXPECT_EQ(GetPixel(mem, 2, 1), kBlue);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(dib, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmBitsPixel, 24);
  EXPECT_EQ(bm.bmWidthBytes, 12);
  EXPECT_EQ(bm.bmBits, bits);
  DeleteDC(mem);
  DeleteObject(dib);
  DeleteDC(screen);
}

TEST_F(DrawTest, MonochromeBitmapsTakeTheTextAndBackgroundColours) {
  HBITMAP mono = CreateBitmap(2, 1, 1, 1, nullptr);
  HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  HDC mem = CreateCompatibleDC(screen);
  SelectObject(mem, mono);
  SetPixel(mem, 1, 0, kWhite);
  // A context holding a monochrome bitmap makes monochrome bitmaps.
  HBITMAP compat = CreateCompatibleBitmap(mem, 4, 4);
  BITMAP bm{};
  GetObjectW(compat, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  Canvas c(2, 1);
  SetTextColor(c.dc(), kRed);
  SetBkColor(c.dc(), kBlue);
  BitBlt(c.dc(), 0, 0, 2, 1, mem, 0, 0, SRCCOPY);
  EXPECT_EQ(c.At(0, 0), kRed);
  EXPECT_EQ(c.At(1, 0), kBlue);
  DeleteObject(compat);
  DeleteDC(mem);
  DeleteObject(mono);
  DeleteDC(screen);
}

TEST_F(DrawTest, EdgesFocusFramesAndCheckMarks) {
  Canvas c(10, 10);
  RECT r{0, 0, 10, 10};
  DrawEdge(c.dc(), &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
  EXPECT_EQ(c.At(0, 0), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(c.At(9, 9), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(c.At(1, 1), GetSysColor(COLOR_3DHILIGHT));
  EXPECT_EQ(c.At(8, 8), GetSysColor(COLOR_3DSHADOW));
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.bottom, 8);
  Canvas f(6, 3);
  RECT fr{0, 0, 6, 3};
  DrawFocusRect(f.dc(), &fr);
  EXPECT_EQ(f.Row(0, kBlack), "#.#.#.");
  EXPECT_EQ(f.Row(1, kBlack), ".....#");
  DrawFocusRect(f.dc(), &fr);  // a second one takes it away
  EXPECT_EQ(f.Count(kBlack), 0);
  Canvas k(13, 13);
  RECT kr{0, 0, 13, 13};
  DrawFrameControl(k.dc(), &kr, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED);
  EXPECT_EQ(k.Count(GetSysColor(COLOR_WINDOWTEXT)), 21);  // the seven-line mark
  EXPECT_EQ(k.At(0, 0), GetSysColor(COLOR_3DSHADOW));
  EXPECT_EQ(k.At(12, 12), GetSysColor(COLOR_3DHILIGHT));
}

// A font as the dialogs use it, selected into a canvas.
class WithFont {
 public:
  WithFont(HDC dc, const char16_t* face, LONG height, LONG escapement = 0) : dc_(dc) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfEscapement = escapement;
    std::u16string(face).copy(lf.lfFaceName, LF_FACESIZE - 1);
    font_ = CreateFontIndirectW(&lf);
    old_ = SelectObject(dc, font_);
  }
  ~WithFont() {
    SelectObject(dc_, old_);
    DeleteObject(font_);
  }

 private:
  HDC dc_;
  HFONT font_;
  HGDIOBJ old_;
};

TEST_F(DrawTest, DialogFacesAreLiberationSans) {
  Canvas c(4, 4);
  for (const char16_t* face : {u"MS Shell Dlg", u"MS Sans Serif", u"Arial", u"ms shell dlg"}) {
    WithFont f(c.dc(), face, -11);
    WCHAR name[LF_FACESIZE] = {};
    EXPECT_GT(GetTextFaceW(c.dc(), LF_FACESIZE, name), 0);
    EXPECT_EQ(std::u16string(name), u"Liberation Sans");
  }
}

int CALLBACK CollectFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM p) {
  auto* faces = reinterpret_cast<std::vector<std::u16string>*>(p);
  faces->push_back(lf->lfFaceName);
  return type == TRUETYPE_FONTTYPE ? 1 : 0;
}

TEST_F(DrawTest, EnumeratesEachInstalledTrueTypeFamilyOnce) {
  Canvas c(1, 1);
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  std::vector<std::u16string> faces;
  EXPECT_EQ(EnumFontFamiliesExW(c.dc(), &lf, CollectFace, reinterpret_cast<LPARAM>(&faces), 0), 1);
  int liberation = 0;
  for (const auto& f : faces) {
    liberation += f == u"Liberation Sans";
    EXPECT_NE(f[0], u'@');
  }
  EXPECT_EQ(liberation, 1);
  std::u16string(u"Liberation Sans").copy(lf.lfFaceName, LF_FACESIZE - 1);
  faces.clear();
  EnumFontFamiliesExW(c.dc(), &lf, CollectFace, reinterpret_cast<LPARAM>(&faces), 0);
  EXPECT_EQ(faces, std::vector<std::u16string>{u"Liberation Sans"});
}

TEST_F(DrawTest, TextIsDrawnInsideItsMeasuredExtent) {
  Canvas c(80, 20);
  WithFont f(c.dc(), u"MS Shell Dlg", -11);
  SIZE s{};
  GetTextExtentPoint32W(c.dc(), u"Hello", 5, &s);
  SetBkColor(c.dc(), kBlue);
  TextOutW(c.dc(), 2, 2, u"Hello", 5);
  // The opaque cell is the extent; the ink only black, no grey levels.
  EXPECT_EQ(c.At(2, 2), kBlue);
  EXPECT_EQ(c.At(2 + s.cx - 1, 2 + s.cy - 1), kBlue);
  EXPECT_EQ(c.At(2 + s.cx, 2), kWhite);
  int ink = c.Count(kBlack);
  EXPECT_GT(ink, 20);
  int other = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 80; ++x) other += c.At(x, y) != kBlack && c.At(x, y) != kBlue && c.At(x, y) != kWhite;
  EXPECT_EQ(other, 0);
  // Turned by 90 degrees the text runs upwards from its start.
  Canvas v(20, 80);
  WithFont turned(v.dc(), u"MS Shell Dlg", -11, 900);
  SetBkMode(v.dc(), TRANSPARENT);
  TextOutW(v.dc(), 2, 70, u"Hello", 5);
  int above = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 20; ++x)
      if (v.At(x, y) == kBlack) above += y < 70 ? 1 : -100;
  EXPECT_GT(above, 20);
}

// Glyphs are rendered once per face, size, angle and weight and kept: each
// variant draws its own glyphs, and drawing again gives the first pixels.
TEST_F(DrawTest, GlyphsDrawnAgainMatchTheirFirstDrawingPerSizeAngleAndWeight) {
  struct Variant {
    int height, escapement, weight;
  } variants[] = {{-11, 0, FW_NORMAL}, {-14, 0, FW_NORMAL}, {-11, 900, FW_NORMAL}, {-11, 450, FW_NORMAL},
                  {-11, 0, FW_BOLD}};
  auto draw = [](const Variant& v) {
    Canvas c(40, 40);
    HFONT font = CreateFontW(v.height, 0, v.escapement, v.escapement, v.weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                             0, u"Liberation Serif");
    HGDIOBJ old = SelectObject(c.dc(), font);
    SetBkMode(c.dc(), TRANSPARENT);
    TextOutW(c.dc(), 12, 26, u"Ag", 2);
    SelectObject(c.dc(), old);
    DeleteObject(font);
    std::string pixels;
    for (int y = 0; y < 40; ++y) pixels += c.Row(y, kBlack) + "\n";
    return pixels;
  };
  std::vector<std::string> first;
  for (const Variant& v : variants) first.push_back(draw(v));
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_NE(first[i].find('#'), std::string::npos) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(first[i], first[j]) << i << " and " << j;
  }
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(draw(variants[i]), first[i]) << i;
}

TEST_F(DrawTest, DrawTextWrapsWordsUnderlinesPrefixesAndMeasures) {
  Canvas c(200, 60);
  WithFont f(c.dc(), u"MS Shell Dlg", -11);
  TEXTMETRICW tm{};
  GetTextMetricsW(c.dc(), &tm);
  SIZE word{};
  GetTextExtentPoint32W(c.dc(), u"alpha beta", 10, &word);
  // A box narrower than two words: two lines; the width stays.
  RECT box{0, 0, word.cx - 1, 0};
  EXPECT_EQ(DrawTextW(c.dc(), u"alpha beta", -1, &box, DT_WORDBREAK | DT_CALCRECT), 2 * tm.tmHeight);
  EXPECT_EQ(box.right, word.cx - 1);
  EXPECT_EQ(box.bottom, 2 * tm.tmHeight);
  // A single line measures its width; "&&" is one ampersand, "&x" underlines x.
  RECT one{0, 0, 0, 0};
  DrawTextW(c.dc(), u"&Check", -1, &one, DT_SINGLELINE | DT_CALCRECT);
  SIZE check{};
  GetTextExtentPoint32W(c.dc(), u"Check", 5, &check);
  EXPECT_EQ(one.right, check.cx);
  QvClearAllDisplayLists();
  RECT draw{10, 20, 190, 60};
  SetBkMode(c.dc(), TRANSPARENT);
  DrawTextW(c.dc(), u"&Check", -1, &draw, DT_SINGLELINE);
  SIZE c1{};
  GetTextExtentPoint32W(c.dc(), u"C", 1, &c1);
  // The underline: a run of ink under the first letter only, below the baseline.
  int underlineRow = -1;
  for (int y = 20 + tm.tmAscent; y < 20 + tm.tmHeight; ++y)
    if (c.Row(y, kBlack, 10, 10 + c1.cx).find("###") != std::string::npos) underlineRow = y;
  ASSERT_GT(underlineRow, 0);
  EXPECT_EQ(c.Row(underlineRow, kBlack, 10 + c1.cx + 1, 10 + check.cx).find('#'), std::string::npos);
  // Recorded: the whole call, then the line it drew.
  std::vector<QvDrawRecord> list = QvBitmapDisplayList(c.bitmap());
  ASSERT_GE(list.size(), 2u);
  const QvDrawRecord& last = list[list.size() - 2];
  EXPECT_EQ(last.call, "DrawTextW");
  EXPECT_EQ(last.text, u"&Check");
  EXPECT_EQ(last.realFace, u"Liberation Sans");
  EXPECT_EQ(list.back().call, "ExtTextOutW");
  EXPECT_EQ(list.back().text, u"Check");
}

TEST_F(DrawTest, BlitRecordsNameTheResourceBitmapsComposedIntoTheirSource) {
  Canvas base(4, 4), overlay(4, 4), screen(4, 4);
  HMODULE module = reinterpret_cast<HMODULE>(0x1000);
  QvSetBitmapOrigin(base.bitmap(), QvBitmapOrigin{module, u"#290"});
  QvSetBitmapOrigin(overlay.bitmap(), QvBitmapOrigin{module, u"#658"});
  TransparentBlt(base.dc(), 0, 0, 4, 4, overlay.dc(), 0, 0, 4, 4, RGB(128, 128, 0));
  BitBlt(screen.dc(), 0, 0, 4, 4, base.dc(), 0, 0, SRCCOPY);
  std::vector<QvDrawRecord> list = QvBitmapDisplayList(screen.bitmap());
  ASSERT_FALSE(list.empty());
  const QvDrawRecord& blit = list.back();
  EXPECT_EQ(blit.call, "BitBlt");
  EXPECT_EQ(blit.bitmap.name, u"#290");
  ASSERT_EQ(blit.sources.size(), 1u);
  EXPECT_EQ(blit.sources[0].name, u"#658");
  std::vector<QvDrawRecord> composed = QvBitmapDisplayList(base.bitmap());
  ASSERT_FALSE(composed.empty());
  EXPECT_EQ(composed.back().call, "TransparentBlt");
  EXPECT_EQ(composed.back().key, RGB(128, 128, 0));
}

TEST_F(DrawTest, PackedDibsAreCheckedAgainstTheirSize) {
  // A 2 x 2 8-bit DIB with a two-entry table.
  std::vector<uint8_t> dib(40 + 8 + 8, 0);
  BITMAPINFOHEADER h{40, 2, 2, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
  std::memcpy(dib.data(), &h, 40);
  dib[40 + 4 + 2] = 255;  // entry 1 red
  dib[48] = 1;            // bottom row: red, black
  HBITMAP b = QvBitmapFromPackedDib(dib.data(), dib.size(), false);
  ASSERT_NE(b, nullptr);
  int w = 0, hh = 0;
  const uint32_t* px = QvBitmapPixels(b, &w, &hh);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(px[2], 0xFF0000u);  // bottom-left, in 0x00RRGGBB
  DeleteObject(b);
  // Cut bits, a table beyond the data, a bad depth, a wrong header size.
  EXPECT_EQ(QvBitmapFromPackedDib(dib.data(), dib.size() - 1, false), nullptr);
  BITMAPINFOHEADER big = h;
  big.biClrUsed = 200;
  std::memcpy(dib.data(), &big, 40);
  EXPECT_EQ(QvBitmapFromPackedDib(dib.data(), dib.size(), false), nullptr);
  BITMAPINFOHEADER depth = h;
  depth.biBitCount = 7;
  std::memcpy(dib.data(), &depth, 40);
  EXPECT_EQ(QvBitmapFromPackedDib(dib.data(), dib.size(), false), nullptr);
  BITMAPINFOHEADER size = h;
  size.biSize = 400;
  std::memcpy(dib.data(), &size, 40);
  EXPECT_EQ(QvBitmapFromPackedDib(dib.data(), dib.size(), false), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace

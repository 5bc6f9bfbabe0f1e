// Text output: TextOutW and ExtTextOutW with alignment, backgrounds,
// escapement, underline and strike-out.
#include <algorithm>
#include <cmath>

#include "gdi_internal.h"
#include "win32/sync.h"

using namespace qvgdi;

namespace {

// Decodes UTF-16 into code points, noting in `starts` the index of the first unit of each one, so
// per-unit data can still be found afterwards. The pair D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. A surrogate without its partner passes through as a character of its own.
std::vector<char32_t> Characters(const char16_t* text, size_t count, std::vector<size_t>* starts) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < count;) {
    starts->push_back(i);
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    ++i;
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" {

// Measures the whole string first, since alignment and the background cell need the total width,
// then paints background, glyphs and lines in that order and records the call. Null text is
// accepted when `count` is 0.
BOOL WINAPI ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
  if (text == nullptr && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Guard g(Mutex());
  std::shared_ptr<Dc> d = FindDc(dc);
  if (!d) return FALSE;
  std::shared_ptr<FontObject> font = CurrentFont(*d);
  Canvas c = Begin(*d);
  if (!c.Valid()) return FALSE;
  const DcState& s = d->state;
  // The current position replaces the caller's x and y here, before anything derives from them;
  // the drawing, the new position and the record all use the result.
  if (s.textAlign & TA_UPDATECP) {
    x = s.position.x;
    y = s.position.y;
  }
  // Opaque rectangle and clipping to it.
  if (rect && (options & ETO_OPAQUE)) {
    POINT a = c.ToTarget(rect->left, rect->top), b = c.ToTarget(rect->right, rect->bottom);
    c.Fill(RECT{a.x, a.y, b.x, b.y}, ToPixel(s.bkColor));
  }
  if (rect && (options & ETO_CLIPPED)) {
    POINT a = c.ToTarget(rect->left, rect->top), b = c.ToTarget(rect->right, rect->bottom);
    c.clip.Intersect(RECT{a.x, a.y, b.x, b.y});
  }
  std::vector<size_t> starts;
  std::vector<char32_t> chars = Characters(text ? text : u"", count, &starts);
  std::vector<LONG> advances;
  long long width = 0;
  for (size_t k = 0; k < chars.size(); ++k) {
    // `dx` has one entry per UTF-16 unit, not per character, hence the lookup through `starts`.
    LONG a = dx ? dx[starts[k]] : CharAdvance(*font, chars[k]);
    if (dx && k + 1 < chars.size() && starts[k + 1] > starts[k] + 1) a += dx[starts[k] + 1];
    advances.push_back(a);
    width += a;
  }
  const LONG angle = font->request.lfEscapement;
  // Escapement is in tenths of a degree: 900 gives pi/2, so `at(10, 0, ox, oy)` is (ox, oy - 10)
  // and the text runs upwards.
  const double rad = angle * M_PI / 1800.0, cs = std::cos(rad), sn = std::sin(rad);
  // Along the baseline (u) and down from it (v), turned by the escapement.
  auto at = [&](double u, double v, double ox, double oy) {
    return POINT{static_cast<LONG>(std::lround(ox + u * cs + v * sn)), static_cast<LONG>(std::lround(oy - u * sn + v * cs))};
  };
  double u0 = 0;
  // TA_CENTER contains the TA_RIGHT bit, so the masked value is compared whole; testing the
  // TA_RIGHT bit alone would also match centred text.
  switch (s.textAlign & (TA_CENTER | TA_RIGHT)) {
    case TA_CENTER: u0 = -static_cast<double>(width) / 2; break;
    case TA_RIGHT: u0 = -static_cast<double>(width); break;
    default: break;
  }
  double v0 = font->ascent;  // from the reference point down to the baseline
  // TA_BASELINE includes the TA_BOTTOM bit and must be tested first, in full.
  if ((s.textAlign & TA_BASELINE) == TA_BASELINE)
    v0 = 0;
  else if (s.textAlign & TA_BOTTOM)
    v0 = -font->descent;
  // Only the reference point is converted; advances and font metrics are added to it afterwards,
  // unmapped.
  POINT ref = c.ToTarget(x, y);
  // The text's cell in the background colour.
  if (s.bkMode == OPAQUE && !(rect && (options & ETO_OPAQUE)) && width > 0) {
    std::vector<POINT> cell = {at(u0, v0 - font->ascent, ref.x, ref.y), at(u0 + width, v0 - font->ascent, ref.x, ref.y),
                               at(u0 + width, v0 + font->descent, ref.x, ref.y), at(u0, v0 + font->descent, ref.x, ref.y)};
    // Unturned text has an upright cell, so two opposite corners describe it; at other angles all
    // four are needed.
    if (angle % 3600 == 0) {
      c.Fill(RECT{cell[0].x, cell[0].y, cell[2].x, cell[2].y}, ToPixel(s.bkColor));
    } else {
      Brush back;
      back.color = s.bkColor;
      FillPolygon(c, cell, false, back, R2_COPYPEN);
    }
  }
  std::vector<POINT> origins;
  double u = u0;
  for (LONG a : advances) {
    // Each origin is rounded from the unrounded sum, so errors don't build up along a turned line.
    origins.push_back(at(u, v0, ref.x, ref.y));
    u += a;
  }
  DrawGlyphs(*font, c, chars, origins, angle, ToPixel(s.textColor));
  if (font->request.lfUnderline || font->request.lfStrikeOut) {
    LONG under = 0, strike = 0, thick = 1;
    LineMetrics(*font, &under, &strike, &thick);
    Pen pen;
    for (int k = 0; k < 2; ++k) {
      if (k == 0 && !font->request.lfUnderline) continue;
      if (k == 1 && !font->request.lfStrikeOut) continue;
      // v grows downwards, so the strike-out height above the baseline is negated.
      double v = v0 + (k == 0 ? under : -strike);
      for (LONG t = 0; t < thick; ++t)
        c.Line(at(u0, v + t, ref.x, ref.y), at(u0 + width, v + t, ref.x, ref.y), pen, ToPixel(s.textColor), R2_COPYPEN, true);
    }
  }
  Finish(c);
  if (s.textAlign & TA_UPDATECP) d->state.position.x = x + static_cast<int>(width);
  QvDrawRecord r = NewRecord(*d, "ExtTextOutW");
  // The record keeps device coordinates, so the cell is worked out again from `dev` instead of
  // `ref`.
  POINT dev = ToDevice(*d, x, y);
  POINT a0 = at(u0, v0 - font->ascent, dev.x, dev.y), a1 = at(u0 + width, v0 + font->descent, dev.x, dev.y);
  POINT a2 = at(u0 + width, v0 - font->ascent, dev.x, dev.y), a3 = at(u0, v0 + font->descent, dev.x, dev.y);
  // The upright box around the turned cell. With angle 900, width 30, ascent 10, descent 3, top
  // alignment and dev (50, 70), it is 50, 40, 63, 70.
  r.rect = RECT{std::min({a0.x, a1.x, a2.x, a3.x}), std::min({a0.y, a1.y, a2.y, a3.y}), std::max({a0.x, a1.x, a2.x, a3.x}),
                std::max({a0.y, a1.y, a2.y, a3.y})};
  r.points = {dev};
  r.text.assign(text ? text : u"", count);
  r.face = font->request.lfFaceName;
  r.realFace = FamilyName(*font);
  r.fontHeight = font->request.lfHeight;
  r.escapement = angle;
  r.weight = font->request.lfWeight;
  r.italic = font->request.lfItalic != 0;
  r.underline = font->request.lfUnderline != 0;
  // For this call `rop` carries the ETO_ options.
  r.rop = options;
  Record(*d, std::move(r));
  return TRUE;
}

BOOL WINAPI TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  // Must precede the cast, which would turn -1 into 4294967295 units to read.
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

}  // extern "C"

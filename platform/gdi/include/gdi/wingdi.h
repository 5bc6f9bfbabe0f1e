// GDI as the filters use it: a display device context, fonts matched over
// fontconfig and measured with FreeType, text metrics and font data.
//
// Semantics kept from the platform:
// - CreateDCW accepts the driver "DISPLAY" only (any case); its
//   LOGPIXELSX and LOGPIXELSY are 96. A new context holds a stock font,
//   which SelectObject hands back when the first font is selected; stock
//   objects are never deleted.
// - CreateFontIndirectW never fails for a face that is not installed: the
//   font is matched by its face name (a leading "@" ignored), weight,
//   italic and character set, with TrueType outlines only under
//   OUT_TT_ONLY_PRECIS; fontconfig substitutes a face it does not find.
//   Fonts come from fontconfig and from the system root's
//   C:\Windows\Fonts (read again when that folder changes).
// - Sizes: a negative lfHeight is the em in pixels, a positive one the
//   cell (win ascent + win descent), 0 a cell of 16 pixels.
// - GetTextExtentPoint32W: the sum of the characters' advances (from the
//   horizontal metrics, each rounded to whole pixels, one more for a bold
//   that the face does not have) and the cell height. A surrogate pair is
//   one character; a character the face lacks gets the missing glyph's.
// - GetTextMetricsW: tmAscent and tmDescent from the OS/2 win ascent and
//   descent (hhea when the face has no OS/2), rounded to whole pixels.
// - GetFontData: table 0 gives the whole file the face lives in, "ttcf"
//   the whole collection (GDI_ERROR when the face is not in one), another
//   tag that table of the face; a null buffer asks the size; an offset
//   past the data gives GDI_ERROR.
// - A DeleteObject of a font still selected into a context leaves it usable
//   there until it is replaced.
// - Failures set the last error (ERROR_INVALID_HANDLE for an unknown
//   handle, ERROR_INVALID_PARAMETER for a bad argument,
//   ERROR_FILE_NOT_FOUND for a font that no installed face serves).
#pragma once

#include "win32/base.h"
#include "win32/wingdi_devmode.h"

#pragma GCC visibility push(default)

#define LOGPIXELSX 88
#define LOGPIXELSY 90

#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700

#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128
#define HANGUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136
#define GREEK_CHARSET 161
#define TURKISH_CHARSET 162
#define VIETNAMESE_CHARSET 163
#define HEBREW_CHARSET 177
#define ARABIC_CHARSET 178
#define BALTIC_CHARSET 186
#define RUSSIAN_CHARSET 204
#define THAI_CHARSET 222
#define EASTEUROPE_CHARSET 238

#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define OUT_TT_ONLY_PRECIS 7
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define CLEARTYPE_QUALITY 5
#define DEFAULT_PITCH 0

#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04

#define GDI_ERROR 0xFFFFFFFFu
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))

// A table tag as GetFontData takes it: the four letters, first in the low byte.
constexpr DWORD QvFontTableTag(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<uint8_t>(a)) | static_cast<DWORD>(static_cast<uint8_t>(b)) << 8 |
         static_cast<DWORD>(static_cast<uint8_t>(c)) << 16 | static_cast<DWORD>(static_cast<uint8_t>(d)) << 24;
}

struct TEXTMETRICW {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
using LPTEXTMETRICW = TEXTMETRICW*;
static_assert(sizeof(TEXTMETRICW) == 60);
static_assert(offsetof(TEXTMETRICW, tmFirstChar) == 44);
static_assert(offsetof(TEXTMETRICW, tmItalic) == 52);
static_assert(offsetof(TEXTMETRICW, tmCharSet) == 56);

using LPSIZE = SIZE*;

extern "C" {
HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* devMode);
BOOL WINAPI DeleteDC(HDC dc);
int WINAPI GetDeviceCaps(HDC dc, int index);
HFONT WINAPI CreateFontIndirectW(const LOGFONTW* font);
// Fonts, pens, brushes, bitmaps (memory contexts) and clip regions; the
// object held before, or null (ERROR_INVALID_HANDLE).
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
BOOL WINAPI DeleteObject(HGDIOBJ object);
BOOL WINAPI GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, LPSIZE size);
BOOL WINAPI GetTextMetricsW(HDC dc, LPTEXTMETRICW metrics);
DWORD WINAPI GetFontData(HDC dc, DWORD table, DWORD offset, LPVOID buffer, DWORD size);
}

#pragma GCC visibility pop

#include "gdi/wingdi_draw.h"

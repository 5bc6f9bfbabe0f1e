// The settings of one page decoration of the watermark filter and the
// queries its markup and its font are made from.
#pragma once

#include <string>

#include "printschema/scaling_settings.h"
#include "printschema/xdbase.h"
#include "watermark/watermark_record.h"
#include "win32/clock.h"

// The settings of one decoration. The watermark form carries the page
// number and a copy of the page's watermark settings; the header/footer
// form the printer handle, the job's user token, the time to print and
// copies of the page's header/footer, scaling and job-spooling settings.
// Queries that have two sources take the watermark's in the watermark form.
class CXDDecorationSettings {
 public:
  CXDDecorationSettings() = default;
  CXDDecorationSettings(LONG pageNumber, const PTWatermarkSettings& watermark);
  // A null time is the current local time.
  CXDDecorationSettings(HANDLE printer, HANDLE token, const SYSTEMTIME* time, const PTHeaderFooterSettings& headerFooter,
                        const PTScalingSettings& scaling, const PTJobSpoolingSettings& spooling);
  virtual ~CXDDecorationSettings() = default;
  CXDDecorationSettings(const CXDDecorationSettings&) = default;
  CXDDecorationSettings& operator=(const CXDDecorationSettings&) = default;

  // 0 nothing, 1 text, 2 image.
  HRESULT GetKind(LONG* kind) const;
  // The watermark's Text, or the header/footer's line, each surrogate that
  // is not part of a pair (a high one followed by a low one) replaced by
  // U+FFFD. A line that could not be built whole is returned with the
  // failure.
  HRESULT GetText(BSTR* text) const;
  // The centre: x = (PostionX + 100) * W / 200, y = (100 - PostionY) * H / 200.
  HRESULT GetPosition(float width, float height, float* x, float* y) const;
  HRESULT GetAngle(float* degrees) const;
  HRESULT IsTransparent(LONG* transparent) const;
  HRESULT IsOutline(LONG* outline) const;
  HRESULT GetOpacity(float* opacity) const;
  HRESULT GetOpacityText(BSTR* text) const;  // "%.2f"
  HRESULT GetFontSize(LONG* points) const;
  HRESULT IsItalic(LONG* italic) const;
  HRESULT IsBold(LONG* bold) const;
  HRESULT GetCharSet(BYTE* charset) const;
  HRESULT GetFontName(BSTR* name) const;
  HRESULT GetFillText(BSTR* text) const;      // "#RRGGBB"
  HRESULT GetEmSizeText(BSTR* text) const;    // MulDiv(size, 96, 72) as "%d"
  HRESULT GetStyleSimulations(BSTR* text) const;
  HRESULT GetScaling(LONG* percent) const;
  HRESULT GetImageFile(BSTR* file) const;
  HRESULT IsUnderline(LONG* underline) const;
  HRESULT IsStrikeOut(LONG* strikeOut) const;
  HRESULT GetPositionX(LONG* place) const;  // 0 Left, 1 Center, 2 Right
  HRESULT GetPositionY(LONG* place) const;  // 0 Top, 1 Bottom
  HRESULT IsBackgroundOpaque(LONG* opaque) const;
  HRESULT GetBackgroundText(BSTR* text) const;  // "#RRGGBB"
  HRESULT IsScalingNone(LONG* none) const;

  LONG PageNumber() const { return m_pageNumber; }
  bool IsWatermark() const { return m_watermarkFlag != 0; }
  const PTWatermarkSettings& Watermark() const { return m_watermark; }
  const PTHeaderFooterSettings& HeaderFooter() const { return m_headerFooter; }
  const SYSTEMTIME& TimeToPrint() const { return m_time; }

 private:
  // The header/footer's line (headerfootertext.cpp).
  HRESULT BuildLine(std::u16string* line) const;

  LONG m_pageNumber = 0;
  LONG m_watermarkFlag = 0;
  HANDLE m_printer = nullptr;
  HANDLE m_token = nullptr;
  PTWatermarkSettings m_watermark;
  PTHeaderFooterSettings m_headerFooter;
  PTScalingSettings m_scaling;
  PTJobSpoolingSettings m_spooling;
  SYSTEMTIME m_time{};
};

// The text with each surrogate that is not part of a pair (a high one
// followed by a low one) replaced by U+FFFD.
std::u16string XDReplaceLoneSurrogates(std::u16string text);

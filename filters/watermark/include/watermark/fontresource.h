// The font of a text decoration: measured on a display context in the
// decoration's weight and slant, and embedded whole, as the regular face's
// file (or its member of a collection), in an obfuscated font part.
#pragma once

#include <memory>
#include <vector>

#include "framework/resourcepart.h"
#include "gdi/wingdi.h"
#include "watermark/decorationsettings.h"
#include "watermark/fonttables.h"

class CXDFontResource : public CXDResourcePart {
 public:
  // Measures the settings' text and loads the font data; every failure is
  // thrown as a CXDException (E_INVALIDARG unless the settings are text).
  explicit CXDFontResource(const CXDDecorationSettings& settings);
  ~CXDFontResource() override;
  CXDFontResource(const CXDFontResource&) = delete;
  CXDFontResource& operator=(const CXDFontResource&) = delete;

  HRESULT PrepareFont();
  HRESULT LoadFontData();
  HRESULT GetTextMetrics(TEXTMETRICW* metrics) const;
  HRESULT GetTextExtent(LONG* width, LONG* height) const;
  // The advance of character i (a surrogate pair being one); 0 at or past
  // the character count.
  HRESULT GetAdvance(size_t index, LONG* width) const;
  HRESULT GetLineMetrics(float* underlinePosition, float* underlineThickness, float* strikeOutPosition,
                         float* strikeOutSize) const;
  // The glyph of one character (one unit, or a high and a low surrogate)
  // from the font's format-12 character map.
  bool FindGlyphIndex(const WCHAR* character, size_t units, DWORD* glyph) const;
  size_t CharacterCount() const { return m_advances.size(); }
  const std::vector<BYTE>& FontData() const;

  HRESULT WritePart(IPartBase* part, IPrintWriteStream* stream) override;
  // The face name.
  HRESULT GetKey(BSTR* key) override;
  // The part GUID as "/XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.odttf".
  HRESULT GetPartName(BSTR* name) override;

 private:
  HRESULT SelectFont(const LOGFONTW& font);
  void ReleaseFont();

  HDC m_dc = nullptr;
  HFONT m_font = nullptr;
  HGDIOBJ m_previous = nullptr;
  CComBSTR m_faceName;
  CXDDecorationSettings m_settings;
  GUID m_guid{};
  SIZE m_extent{};
  TEXTMETRICW m_metrics{};
  std::vector<LONG> m_advances;  // one per character
  // The font data, shared with the other resources of the same face (a
  // job reads one font for every page).
  std::shared_ptr<const std::vector<BYTE>> m_fontData;
  XDLineMetrics m_lines;
};

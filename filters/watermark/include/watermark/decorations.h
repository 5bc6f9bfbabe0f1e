// The decorations the watermark filter puts on a page: the settings record
// each carries with the queries its markup is made from, the abstract
// decoration, the text watermark, and the SAX page handler that copies a
// page and places the decorations behind or in front of its content.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "framework/filterbase.h"
#include "framework/markupcopy.h"
#include "framework/saxwriter.h"
#include "msxml/dom.h"
#include "watermark/decorationsettings.h"
#include "watermark/fontresource.h"
#include "watermark/imageresource.h"

// One decoration: its markup is built as elements of a DOM document of its
// own, whose text the page handler writes into the page.
class CXDPageDecoration {
 public:
  // Creates the DOM document; its failure is thrown.
  explicit CXDPageDecoration(const CXDDecorationSettings& settings);
  virtual ~CXDPageDecoration() = default;
  CXDPageDecoration(const CXDPageDecoration&) = delete;
  CXDPageDecoration& operator=(const CXDPageDecoration&) = delete;

  // Builds the front node (and the behind node); sizes in 1/96 inch.
  virtual HRESULT BuildMarkup(float pageWidth, float pageHeight, float areaX, float areaY, float areaWidth,
                              float areaHeight) = 0;
  // BuildMarkup, unless the markup was built for the same sizes last and
  // nothing it depends on changed since: a decoration that serves page after
  // page builds its markup once per page size.
  HRESULT Place(float pageWidth, float pageHeight, float areaX, float areaY, float areaWidth, float areaHeight);
  // Writes the decoration's resource part once per job, attaches it to the
  // page and takes the part's name for the markup.
  virtual HRESULT WriteResources(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map) = 0;
  // The markup in front of the page's content (behind 0) or behind it;
  // E_PENDING before BuildMarkup. Its text is kept until the next build.
  virtual HRESULT GetMarkup(BSTR* markup, LONG behind);
  // Outline text that is transparent also stands behind the content.
  virtual LONG IsBehind();
  virtual LONG IsInFront() { return 1; }

  const CXDDecorationSettings& Settings() const { return m_settings; }

 protected:
  // Drops the markup built (and its text), as a new build or a new part
  // name must.
  void ResetMarkup();
  // XDWriteDecorationResource; a part name other than the one before drops
  // the markup, which names it.
  HRESULT WriteResource(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map,
                        CXDResourcePart* resource, bool image, CComBSTR* partName);

  CComPtr<IXMLDOMDocument2> m_document;
  CComPtr<IXMLDOMElement> m_front;
  CComPtr<IXMLDOMNode> m_behind;
  CXDDecorationSettings m_settings;

 private:
  bool m_placed = false;  // the markup stands for m_placedAt
  float m_placedAt[6] = {};
  bool m_textKept[2] = {};  // front, behind
  std::u16string m_text[2];
};

// The watermark text: one glyph run, or an outline of nine runs around white
// letters, turned by the angle about its centre at the watermark's place.
class CXDTextWatermark : public CXDPageDecoration {
 public:
  // Throws CXDException: E_INVALIDARG unless the settings are a text
  // watermark, or the font resource's failure.
  explicit CXDTextWatermark(const CXDDecorationSettings& settings);
  HRESULT BuildMarkup(float pageWidth, float pageHeight, float areaX, float areaY, float areaWidth,
                      float areaHeight) override;
  HRESULT WriteResources(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map) override;
  CXDFontResource& Font() { return m_font; }
  BSTR FontPartName() const { return m_fontPart; }

 private:
  CComBSTR m_fontPart;
  CXDFontResource m_font;
};

// The picture: a rectangle filled with it, centred at the watermark's place,
// at the picture's size times the scale; always in front of the content.
class CXDBitmapWatermark : public CXDPageDecoration {
 public:
  // Throws CXDException: E_INVALIDARG unless the settings are an image.
  explicit CXDBitmapWatermark(const CXDDecorationSettings& settings);
  HRESULT BuildMarkup(float pageWidth, float pageHeight, float areaX, float areaY, float areaWidth,
                      float areaHeight) override;
  HRESULT WriteResources(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map) override;
  BSTR ImagePartName() const { return m_imagePart; }

 private:
  CComBSTR m_imagePart;
  CXDImageResource m_image;
};

// The header/footer line: one glyph run per character at the top or bottom
// of the page (or of its imageable area when the page is not scaled), with
// an opaque background, underline and strike-out as paths.
class CXDHeaderFooter : public CXDPageDecoration {
 public:
  // Throws CXDException: E_INVALIDARG unless the settings are a line to
  // print, or the font resource's failure.
  explicit CXDHeaderFooter(const CXDDecorationSettings& settings);
  HRESULT BuildMarkup(float pageWidth, float pageHeight, float areaX, float areaY, float areaWidth,
                      float areaHeight) override;
  HRESULT WriteResources(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map) override;
  CXDFontResource& Font() { return m_font; }

 private:
  CComBSTR m_fontPart;
  CXDFontResource m_font;
};

// A decoration's part name and resource through the map: the resource's
// part is written or attached, and its recorded name becomes the name.
HRESULT XDWriteDecorationResource(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDPartNameMap* map,
                                  CXDResourcePart* resource, bool image, CComBSTR* partName);

// The SAX handler of one page: copies the page and writes the decorations'
// markup behind and in front of its content. A page with resources gets one
// Canvas around its resources and content, so the behind markup can stand
// before them.
class CXDWatermarkPageHandler : public CXDSaxWriter {
 public:
  // Throws CXDException(E_POINTER) for a null stream or area; either
  // decoration may be null. The area (x, y, width, height) is copied.
  CXDWatermarkPageHandler(IPrintWriteStream* stream, CXDPageDecoration* watermark, CXDPageDecoration* headerFooter,
                          const float* area);

  STDMETHODIMP startDocument() override { return WriteDeclaration(); }
  STDMETHODIMP startElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                            const WCHAR* qName, int qLength, ISAXAttributes* attributes) override;
  STDMETHODIMP endElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                          const WCHAR* qName, int qLength) override;

 private:
  HRESULT AppendMarkup(CXDPageDecoration* decoration, LONG behind);
  // Drops what the current event appended past `length`.
  void Truncate(size_t length);

  std::u16string m_lastStarted;
  LONG m_startTagOpen = 0;
  CXDPageDecoration* m_watermark;
  CXDPageDecoration* m_headerFooter;
  float m_area[4];
  LONG m_resourceCanvases = 0;  // Canvases opened around resources, closed at the page's end
};

// The page handler's rewrite without the XML parser, for a page of plain
// markup (see framework/markupcopy.h): the same bytes as
// CXDWatermarkPageHandler writes.
class CXDWatermarkPageCopier : public CXDMarkupCopier {
 public:
  // Either decoration may be null; the area (x, y, width, height) is copied.
  CXDWatermarkPageCopier(CXDPageDecoration* watermark, CXDPageDecoration* headerFooter, const float* area);

 protected:
  HRESULT StartDocument() override;
  HRESULT StartElement(std::string_view name, const std::vector<XDMarkupAttribute>& attributes) override;
  HRESULT EndElement(std::string_view name) override;

 private:
  HRESULT AppendMarkup(CXDPageDecoration* decoration, LONG behind);

  std::string_view m_lastStarted;
  bool m_startTagOpen = false;
  LONG m_pageDepth = 0;  // FixedPage elements started and not yet ended
  CXDPageDecoration* m_watermark;
  CXDPageDecoration* m_headerFooter;
  float m_area[4] = {};
  LONG m_resourceCanvases = 0;
};

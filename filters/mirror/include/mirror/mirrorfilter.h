// The mirror filter: pages whose tickets ask for a mirror image or a reverse
// image are wrapped in one Canvas that flips or turns them within the page.
#pragma once

#include <string>

#include "framework/filterbase.h"
#include "framework/saxwriter.h"
#include "printschema/accessors.h"

QV_CLASS_ID(MirrorFilter, "{DA61BF4D-7C8F-4728-8A5C-33655CA73B7E}");

// Rows of the two tables of the mirror feature group.
enum XDMirrorRow { kMirrorImageWidth = 0, kMirrorImageHeight = 1, kMirrorNone = 2 };
enum XDReverseRow { kReverseOff = 0, kReverseOn = 1 };

class CXDMirrorSettings {
 public:
  CXDMirrorSettings(LONG mirror, LONG reverse) : m_mirror(mirror), m_reverse(reverse) {}
  // 1 flip left to right, 2 flip top to bottom, 3 turn by 180 degrees, 0 unchanged.
  HRESULT ComputeMode(LONG* mode) const;

 private:
  LONG m_mirror;
  LONG m_reverse;
};

class CXDMirrorPageHandler : public CXDSaxWriter {
 public:
  // Throws CXDException(E_POINTER) for a null stream.
  CXDMirrorPageHandler(IPrintWriteStream* stream, LONG mode);
  ~CXDMirrorPageHandler() override = default;
  LONG Mode() const { return m_mode; }

  STDMETHODIMP startDocument() override { return WriteDeclaration(); }
  STDMETHODIMP startElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                            const WCHAR* qName, int qLength, ISAXAttributes* attributes) override;
  STDMETHODIMP endElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                          const WCHAR* qName, int qLength) override;

 private:
  std::u16string m_lastStarted;  // the last start tag's name as written
  LONG m_startTagOpen = 0;
  LONG m_canvasOpen = 0;
  LONG m_mode;
};

// The RenderTransform value of the handler's mode, in its quotes. A width or
// height that is not a finite number gives E_INVALIDARG.
HRESULT FormatMirrorMatrix(const CXDMirrorPageHandler& handler, double width, double height, CXDString* text);

class CXDMirrorFilter : public CXDFilterBase {
 public:
  // The filter only reads its merged tickets: pages with equal tickets share
  // one merged document, and a page without a ticket of its own reads the
  // document's.
  CXDMirrorFilter() {
    TicketManager().ShareMergedTickets(true);
    TicketManager().ShareInheritedTickets(true);
  }
  HRESULT ProcessFixedPage(IFixedPage* page) override;

 protected:
  // The page's mirror settings from its merged ticket.
  HRESULT ReadMirrorSettings(IXMLDOMDocument2* ticket, PTMirrorSettings* settings);

 private:
  // The mode read from the last page's merged ticket, which stays as it was:
  // the next page with the same document has the same mode.
  CComPtr<IXMLDOMDocument2> m_modeTicket;
  LONG m_mode = 0;
};

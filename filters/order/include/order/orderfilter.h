// The booklet page-order filter: when the job's ticket asks for booklet
// binding, the pages of the job are held back, padded with blank pages to a
// multiple of four and sent in the order in which they print two to a
// sheet side, so that the folded stack reads in sequence. Every other job
// passes through unchanged.
#pragma once

#include <vector>

#include "framework/filterbase.h"
#include "framework/jobdivision.h"
#include "framework/saxwriter.h"

QV_CLASS_ID(OrderFilter, "{EFBFF42D-CDBB-4319-BFEA-ABA1FBB9117B}");

// Writes the declaration and an empty FixedPage element with the attributes
// of the page it reads: the markup of a blank page of the same size.
class CXDPadPageHandler : public CXDSaxWriter {
 public:
  explicit CXDPadPageHandler(IPrintWriteStream* stream) : CXDSaxWriter(stream) {}
  STDMETHODIMP startDocument() override { return WriteDeclaration(); }
  STDMETHODIMP startElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                            const WCHAR* qName, int qLength, ISAXAttributes* attributes) override;
};

// The positions of n held pages (a multiple of four) in the order they are
// sent, for the binding option Booklet or BookletReverseFlip.
std::vector<size_t> XDBookletOrder(size_t n, LONG option);

class CXDOrderFilter : public CXDFilterBase {
 public:
  // The filter changes none of its tickets: equal merges share a document,
  // and a part without a ticket of its own reads the enclosing one's.
  CXDOrderFilter() : m_division(m_makerNamespace) {
    TicketManager().ShareMergedTickets(true);
    TicketManager().ShareInheritedTickets(true);
  }
  ~CXDOrderFilter() override = default;

  HRESULT ProcessFixedPage(IFixedPage* page) override;
  HRESULT ProcessFixedDocument(IFixedDocument* document) override;
  HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) override;
  // Sends the last booklet; after a stop, releases the held pages unsent.
  HRESULT EndOfParts() override;

  // The booklet state and option from a ticket's binding and duplex; S_FALSE
  // (nothing changed) when either feature cannot be found.
  HRESULT ReadBookletSettings(IXMLDOMDocument2* ticket);
  // Pads the held pages to a multiple of four, sends them in booklet order
  // and releases them.
  HRESULT FlushBooklet();
  // A blank page with the first held page's attributes, as a new part.
  HRESULT CreatePadPage(IFixedPage* first, IFixedPage** page);

  size_t HeldPages() const { return m_held.size(); }

 private:
  std::vector<CComPtr<IFixedPage>> m_held;
  LONG m_forwardDocuments = 1;
  LONG m_booklet = 0;
  LONG m_bookletOption = 0;
  CXDJobDivision m_division;
};

// The PrintTicket manager of a filter: the user's default ticket as the base
// of every merge, and one merged ticket per scope (job, document, page).
// Merges, validation and PrintCapabilities go through the PrintTicket
// services, which the filters bind by ordinal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msxml/dom.h"
#include "printschema/xdbase.h"
#include "xpspipeline/filterpipeline.h"

// Scopes as the merge call numbers them.
enum XDTicketScope { kScopePage = 0, kScopeDocument = 1, kScopeJob = 2 };

using HPTPROVIDER = HANDLE;

// The four entry points of the PrintTicket services that the filters use,
// bound by ordinal (2 open, 4 close, 6 PrintCapabilities, 7 merge and
// validate) from "prntvpt.dll".
struct XDPrintTicketServices {
  HRESULT (*OpenProvider)(LPCWSTR printerName, DWORD version, HPTPROVIDER* provider);
  HRESULT (*CloseProvider)(HPTPROVIDER provider);
  HRESULT (*GetPrintCapabilities)(HPTPROVIDER provider, IStream* ticket, IStream* capabilities, BSTR* error);
  HRESULT (*MergeAndValidatePrintTicket)(HPTPROVIDER provider, IStream* base, IStream* delta, DWORD scope,
                                         IStream* result, BSTR* error);
};
// The services of this process (bound once); null when they cannot be loaded.
const XDPrintTicketServices* XDGetPrintTicketServices();

class CXDPrintTicketManager {
 public:
  CXDPrintTicketManager() = default;
  virtual ~CXDPrintTicketManager();
  CXDPrintTicketManager(const CXDPrintTicketManager&) = delete;
  CXDPrintTicketManager& operator=(const CXDPrintTicketManager&) = delete;

  // Opens a provider for the printer and loads the user's default ticket.
  HRESULT Open(IPrintReadStream* userTicket, BSTR printerName);
  // Loads the base ticket (less its N-up features) and drops every merged one.
  HRESULT LoadBaseTicket(IStream* stream);
  HRESULT SetSequenceTicket(IFixedDocumentSequence* sequence);
  HRESULT SetDocumentTicket(IFixedDocument* document);
  HRESULT SetPageTicket(IFixedPage* page);
  // Whether the current part of the scope (2 the sequence, 1 the document,
  // 0 the page) carried a ticket of its own, as its Set operation found it;
  // a Set operation clears the flags of the scopes below its own.
  bool HasPartTicket(DWORD scope) const { return scope <= kScopeJob && m_partTicket[scope]; }
  // The scope's ticket, without a reference of the caller's own.
  HRESULT GetMergedTicket(DWORD scope, IXMLDOMDocument2** ticket);
  // The capabilities of a ticket, with a reference of the caller's own. The
  // last few answers are kept: a ticket of the same text under the same
  // registry generation (printer data and driver) gets the same document
  // again, so the document is shared and no caller may change it.
  HRESULT GetPrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2** capabilities);
  // CXDPrintCapabilities::GetImageableSize of a capabilities document, in
  // its order (size width and height, origin width and height, extent width
  // and height). The last few readings are kept under their documents'
  // stamps: a document unchanged since (the capabilities of a ticket asked
  // again) is not searched again.
  HRESULT GetImageableSize(IXMLDOMDocument2* capabilities, LONG values[6]);
  // Shares the answers with the other filters of the job through the job's
  // property bag (null: answers of this manager only). A filter asking for
  // the capabilities of a ticket that another filter of the job has asked for
  // (the same printer, text and registry generation) loads a copy of that
  // answer's text instead of building it again; each filter still gets a
  // document of its own, since documents are not shared between threads.
  void ShareCapabilities(IPrintPipelinePropertyBag* bag) { m_jobBag = bag; }
  // The delta merged over the enclosing scope's ticket becomes the scope's.
  virtual HRESULT MergeScope(DWORD scope, IXMLDOMDocument2* delta);
  HRESULT MergeAndValidate(DWORD scope, IXMLDOMDocument2* delta, IXMLDOMDocument2* base, IXMLDOMDocument2** result);
  HRESULT LoadPartTicket(DWORD scope, IPartPrintTicket* ticket);
  static HRESULT LoadDom(IStream* stream, IXMLDOMDocument2** document);
  static HRESULT CloneDom(IXMLDOMDocument2* source, IXMLDOMDocument2** copy);
  HRESULT EnsureScope(DWORD scope);
  void ResetScopes(DWORD scope);
  HRESULT CloseProvider();
  // For a filter that only reads the merged tickets, never changes one (nor
  // a delta its MergeScope gets): a merge answered from the kept ones then
  // hands out the very document it gave before (while it is as it was)
  // instead of a new parse of the same text, so that pages with equal
  // tickets share one document.
  void ShareMergedTickets(bool share);
  // For a filter that changes no ticket a scope inherits (it copies one
  // before it edits it): a part without a ticket of its own gets the
  // enclosing scope's ticket itself, not a copy.
  void ShareInheritedTickets(bool share);
  // The same for pages only: for a filter that copies a page's ticket before
  // it edits it and changes a document's ticket only before its pages come.
  void ShareInheritedPageTickets(bool share) { m_shareInheritedPages = share; }

 protected:
  CComPtr<IXMLDOMDocument2> m_base;
  CComPtr<IXMLDOMDocument2> m_job;
  CComPtr<IXMLDOMDocument2> m_document;
  CComPtr<IXMLDOMDocument2> m_page;
  HPTPROVIDER m_provider = nullptr;

 private:
  template <class Part>
  HRESULT SetPartTicket(Part* part, DWORD scope);
  bool m_partTicket[3] = {};
  // A merge the services answered: the same scope, base and delta under the
  // same printer data give the same merged ticket, so it is not asked again.
  struct MergeRecord {
    DWORD scope = 0;
    uint64_t registry = 0;  // QvRegistryGeneration when it was answered
    std::string base, delta, merged;
    HRESULT result = S_OK;
    // With ShareMergedTickets: the merged ticket, handed out again while its
    // stamp is the one it had when it was made.
    CComPtr<IXMLDOMDocument2> dom;
    uint64_t domStamp = 0;
  };
  void KeepDom(MergeRecord& record, IXMLDOMDocument2* dom);
  // A document's serialised form (what its IStream view gives), false when
  // it cannot be read or is longer than limit. The forms of the last few
  // documents are kept under their stamps (msxml/dom.h).
  bool DomText(IXMLDOMDocument2* dom, size_t limit, std::string* text);
  struct KnownText {
    uint64_t stamp = 0;
    std::string text;
  };
  static constexpr size_t kKnownTexts = 8;
  std::vector<KnownText> m_known;  // the most recently used first
  // The last part ticket of each scope, as its bytes and the document they
  // gave with its stamp then: while that document is as it was, the next
  // part with the same bytes gets it again instead of a new parse.
  struct PartDelta {
    std::string bytes;
    CComPtr<IXMLDOMDocument2> dom;
    uint64_t stamp = 0;
  };
  PartDelta m_lastPart[3];
  // Readings of GetImageableSize under the stamps of their documents.
  struct ImageableReading {
    uint64_t stamp = 0;
    HRESULT result = S_OK;
    LONG values[6] = {};
  };
  static constexpr size_t kImageableReadings = 4;
  std::vector<ImageableReading> m_imageable;  // the most recently used first
  bool m_shareMerged = false;
  bool m_shareInherited = false;
  bool m_shareInheritedPages = false;
  // A PrintCapabilities answer: the ticket's text, the registry generation
  // and the document handed out.
  struct CapabilitiesRecord {
    uint64_t registry = 0;
    std::string ticket;
    CComPtr<IXMLDOMDocument2> dom;
  };
  static constexpr size_t kCapabilitiesRecords = 4;
  std::vector<CapabilitiesRecord> m_capabilities;  // the most recently used first
  CComPtr<IPrintPipelinePropertyBag> m_jobBag;
  std::string m_printer;  // the provider's printer, in UTF-8, for the store's keys
  static constexpr size_t kMergeRecords = 8;
  static constexpr size_t kMergeRecordBytes = 0x40000;  // larger merges are not kept
  std::vector<MergeRecord> m_merges;  // the most recently used first
};

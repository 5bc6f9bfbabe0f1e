// The layout filter: N-up, booklet sheets, posters, binding gutters and the
// blank pages that divisions, trays and two-sided printing need.
#pragma once

#include "framework/filterbase.h"
#include "layout/layoutjob.h"

QV_CLASS_ID(LayoutFilter, "{9E152C8F-AC7B-4FA9-9DE4-F8966470272A}");

class CXDLayoutFilter : public CXDFilterBase {
 public:
  // A page's merged ticket is changed in a copy (CXDLayoutJob::Writable):
  // pages with equal tickets share the manager's. A document's ticket
  // changes before its pages come, so a page without a ticket of its own
  // reads the document's in place.
  CXDLayoutFilter() : m_job(TicketManager(), m_makerNamespace) {
    TicketManager().ShareMergedTickets(true);
    TicketManager().ShareInheritedPageTickets(true);
  }

  // The job's settings at each scope; the sequence is sent on at once, a
  // document unless it is held back under a job-wide N-up, a page becomes
  // the sheets and pages that replace it.
  HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) override;
  HRESULT ProcessFixedDocument(IFixedDocument* document) override;
  HRESULT ProcessFixedPage(IFixedPage* page) override;
  // Sends the pending sheet (after a stop it is closed and dropped).
  HRESULT EndOfParts() override;

  // "XpsDivJobCondition" and "XPSLayoutOption" of the printer the bag's
  // "PrinterHandle" names into the job; 0 for a value that is absent or not
  // a 4-byte REG_DWORD, both 0 without a handle the spooler takes.
  HRESULT ReadPrinterData();
  CXDLayoutJob& Job() { return m_job; }

 private:
  CXDLayoutJob m_job;
};

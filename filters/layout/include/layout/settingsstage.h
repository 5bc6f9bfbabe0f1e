// The settings stage: the layout settings of the current ticket read into
// the three setting objects at job, document and page scope.
#pragma once

#include "layout/layoutjob.h"

class CXDLayoutSettingsStage : public CXDLayoutStage {
 public:
  // Scope 2 job, 1 document, 0 page; the writer takes the "LO" ticket parts.
  CXDLayoutSettingsStage(IXpsDocumentConsumer* writer, LPCWSTR makerNamespace, DWORD scope)
      : m_writer(writer), m_namespace(makerNamespace), m_scope(scope) {}

  // Pass 1 copies an active object's settings into the stage's records,
  // pass 2 hands the records to every object.
  HRESULT VisitPoster(CXDPosterLayout& poster) override;
  HRESULT VisitNUp(CXDNUpLayout& nup) override;
  HRESULT VisitBinding(CXDBindingLayout& binding) override;
  void SetPass(int pass) { m_pass = pass; }
  DWORD Scope() const { return m_scope; }
  // The settings of the job's current ticket into the records; at job and
  // document scope the changes the layout makes to the ticket are written
  // back and stored as a new ticket part of the sequence or document.
  HRESULT ReadTicket(CXDLayoutJob& job);

 private:
  HRESULT ReadJobOrDocument(CXDLayoutJob& job);
  HRESULT ReadPage(CXDLayoutJob& job);

  CComPtr<IXpsDocumentConsumer> m_writer;
  LPCWSTR m_namespace;
  DWORD m_scope;
  int m_pass = 1;
  PTBindingSettings m_binding;
  PTDuplexSettings m_duplex;
  PTNUpSettings m_nup;
  LONG m_posterSheets = 0;
};

// Nothing without a current ticket; else the scope's update, both passes
// around ReadTicket. The first failure ends it.
HRESULT RunSettingsStage(CXDLayoutSettingsStage& stage, CXDLayoutJob& job);

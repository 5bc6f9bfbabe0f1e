// The layout filter's hooks.
#include "layout/layoutfilter.h"

#include "layout/composition.h"
#include "layout/settingsstage.h"

#include "spooler/winspool.h"
#include "win32/registry.h"

namespace {

// A REG_DWORD printer-data value of exactly 4 bytes, else 0.
DWORD ReadDword(HANDLE printer, LPCWSTR name) {
  // The type and size are checked as well as the status, because a short value of another type
  // would also succeed and leave some of its bytes in value.
  DWORD type = 0, needed = 0, value = 0;
  if (GetPrinterDataW(printer, name, &type, reinterpret_cast<LPBYTE>(&value), sizeof value, &needed) != ERROR_SUCCESS ||
      type != REG_DWORD || needed != sizeof value)
    return 0;
  return value;
}

}  // namespace

// Without a bag or a usable handle both values stay 0 and are still handed to the job, which
// replaces what an earlier sequence set.
HRESULT CXDLayoutFilter::ReadPrinterData() {
  DWORD condition = 0, option = 0;
  if (m_propertyBag) {
    CComVariant handle;
    // The bag is shared by every filter of the job: only the spooler's
    // handle type is taken.
    if (SUCCEEDED(m_propertyBag->GetProperty(u"PrinterHandle", &handle)) && handle.vt == VT_UI8) {
      HANDLE printer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle.ullVal));
      condition = ReadDword(printer, u"XpsDivJobCondition");
      option = ReadDword(printer, u"XPSLayoutOption");
    }
  }
  m_job.SetPrinterData(condition, option);
  return S_OK;
}

HRESULT CXDLayoutFilter::ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) {
  return XDCatchToHResult([&]() -> HRESULT {
    // This comes before SetSequence, whose Reset turns the N-up rotation option off and sets it
    // again from the value stored here.
    ReadPrinterData();
    HRESULT hr = m_job.SetSequence(sequence);
    if (FAILED(hr)) return hr;
    CXDLayoutSettingsStage settings(m_writer, m_makerNamespace, kScopeJob);
    hr = RunSettingsStage(settings, m_job);
    if (FAILED(hr)) return hr;
    CXDSequenceEndStage end;
    hr = VisitSettings(end, m_job, true);
    // Sending comes after the settings stage, since that stage may put a rewritten print ticket on
    // the sequence.
    if (SUCCEEDED(hr)) hr = m_writer->SendFixedDocumentSequence(m_job.Sequence());
    m_job.ReleaseSequence();
    m_job.DropCurrent();
    return hr;
  });
}

HRESULT CXDLayoutFilter::ProcessFixedDocument(IFixedDocument* document) {
  return XDCatchToHResult([&]() -> HRESULT {
    HRESULT hr = m_job.SetDocument(document);
    if (FAILED(hr)) return hr;
    CXDLayoutSettingsStage settings(m_writer, m_makerNamespace, kScopeDocument);
    hr = RunSettingsStage(settings, m_job);
    if (FAILED(hr)) return hr;
    CXDDocumentEndStage end;
    hr = VisitSettings(end, m_job, true);
    if (FAILED(hr) || end.HoldBack()) return hr;  // its pages go on into the first document's sheets
    hr = m_writer->SendFixedDocument(m_job.Document());
    m_job.ReleaseDocument();
    m_job.DropCurrent();
    return hr;
  });
}

// A page passes through four steps: its ticket, its pieces, their places on sheets, and the sheets
// themselves. After the first failure the later steps are skipped and that HRESULT is returned.
// The page itself is not sent from here; the composer holds the writer.
HRESULT CXDLayoutFilter::ProcessFixedPage(IFixedPage* page) {
  if (!m_writer) return E_PENDING;
  return XDCatchToHResult([&]() -> HRESULT {
    HRESULT hr = m_job.SetPage(page);
    CXDLayoutSettingsStage settings(m_writer, m_makerNamespace, kScopePage);
    if (SUCCEEDED(hr)) hr = RunSettingsStage(settings, m_job);
    CXDPieceListBuilder pieces;
    if (SUCCEEDED(hr)) hr = pieces.BuildPieces(m_job);
    CXDSheetPlacementStage placement;
    if (SUCCEEDED(hr)) hr = placement.PlacePieces(m_job);
    CXDSheetComposer composer(m_writer);
    if (SUCCEEDED(hr)) hr = composer.ComposeSheets(m_job);
    return hr;
  });
}

// The last sheet can still be waiting for pages: five pages at four to a sheet leave the second
// sheet with one cell used.
HRESULT CXDLayoutFilter::EndOfParts() {
  return XDCatchToHResult([&]() -> HRESULT {
    CXDSheetComposer composer(m_writer);
    return composer.FlushSheet(m_job, Stopped());
  });
}

/*
 * Maps a poster setting, the number of sheets for one page, between the private DEVMODE, the print
 * ticket and the capabilities. The DEVMODE keeps it as a negative MultiPage code, so that 4 sheets
 * are -4, and m_sheetsMap translates both ways; the ticket keeps the positive count as a scored
 * property. Zero from a ticket read means that no poster is requested, and writing zero or less
 * just removes the feature. When the layout is locked, the options that differ from the printer's
 * default are constrained.
 */
#include "printschema/poster_handler.h"

#include <vector>

#include "handler_util.h"

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetPagePoster(LONG* sheets) {
  if (sheets == nullptr) return E_POINTER;
  *sheets = 0;
  return XDCatchToHResult([&]() -> HRESULT {
    HRESULT hr = FeatureExists(kPosterFeatureName);
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    LONG value = 0;
    hr = GetScoredPropertyValue(kPosterFeatureName, kPosterSheetsPerPageName, &value);
    // A poster feature without a sheet count reads as no poster, not as an error; *sheets is still
    // the 0 stored on entry.
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    *sheets = value > 0 ? value : 0;
    return S_OK;
  });
}

HRESULT CXDPrintTicket::RemovePagePoster() {
  HRESULT hr = RemoveFeature(FALSE, kPosterFeatureName);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CXDPrintTicket::SetPagePoster(LONG sheets) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    if (SUCCEEDED(hr)) hr = RemovePagePoster();
    if (FAILED(hr) || sheets <= 0) return FAILED(hr) ? hr : S_OK;
    CComPtr<IXMLDOMElement> feature, option, scored;
    hr = CreateFeatureWithOption(FALSE, kPosterFeatureName, &feature, &option);
    if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kPosterSheetsPerPageName, sheets, &scored);
    if (SUCCEEDED(hr)) hr = XDAppend(option, scored);
    // The feature joins the root last, once its option is complete, so a failed step above leaves
    // no half-built poster in the ticket.
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddPagePoster(BOOL layoutLocked, LONG printerDefault) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    CXDString name;
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr = AddPickOneFeature(FALSE, kPosterFeatureName, LoadDisplayName(name, kPosterDisplayId, TRUE), &feature);
    std::vector<CComPtr<IXMLDOMElement>> options;
    for (const PosterEntry& row : kPosterTable) {
      if (FAILED(hr)) break;
      if (!row.offered) continue;
      // A poster is square, so side 3 gives 9 sheets. Under the lock with a printer default of 9,
      // that option stays free and one with 4 sheets gets the admin constraint.
      LONG sheets = row.side * row.side;
      int constraint = layoutLocked && sheets != printerDefault ? kConstraintAdminSettings : kConstraintNone;
      CComPtr<IXMLDOMElement> option, scored;
      hr = CreateOption(FALSE, nullptr, XDFormatDisplayName(row.displayId, row.side, row.side), constraint, &option);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kPosterSheetsPerPageName, sheets, &scored);
      if (SUCCEEDED(hr)) hr = XDAppend(option, scored);
      if (SUCCEEDED(hr)) options.push_back(option);
    }
    if (SUCCEEDED(hr)) hr = XDAppendAll(feature, options);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

CPagePosterHandler::CPagePosterHandler(LPCWSTR makerNamespace)
    : CXDFeatureHandlerT(makerNamespace), m_sheetsMap({{4, -4}, {9, -9}, {16, -16}, {25, -25}}, 1, 0) {}

HRESULT CPagePosterHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                              ULONG dmDriverExtra, LONG* sheets) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, sheets);
  if (FAILED(hr)) return hr;
  LONG multiPage = priv->MultiPage;
  // Negative codes are posters: -9 becomes 9 sheets. For zero or a positive MultiPage nothing is
  // stored in *sheets here.
  if (multiPage < 0) *sheets = m_sheetsMap.OptionFor(multiPage);
  return S_OK;
}

HRESULT CPagePosterHandler::TicketToSettings(IXMLDOMDocument2* ticket, LONG* sheets) {
  // Reading into a local keeps *sheets unchanged when the read fails.
  LONG fresh = 0;
  HRESULT hr = ReadTicket(ticket, &fresh, [](CXDPrintTicket& t, LONG& s) { return t.GetPagePoster(&s); });
  if (sheets == nullptr) return E_POINTER;
  if (SUCCEEDED(hr)) *sheets = fresh;
  return hr;
}

HRESULT CPagePosterHandler::SettingsToDevMode(HANDLE, LONG* sheets, DEVMODEW* devmode, ULONG dmSize,
                                              PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, sheets);
  // With 1 sheet or fewer the method stops here, and MultiPage and NupCopy keep their values.
  if (FAILED(hr) || *sheets <= 1) return hr;
  LONG code = m_sheetsMap.CodeFor(*sheets);
  priv->MultiPage = code;
  // Both fields get the same code; as a WORD, -4 is stored as 65532.
  priv->NupCopy = static_cast<WORD>(code);
  return S_OK;
}

HRESULT CPagePosterHandler::SettingsToTicket(LONG* sheets, IXMLDOMDocument2* ticket) {
  if (sheets == nullptr) return E_POINTER;
  return WriteTicket(sheets, ticket, [](CXDPrintTicket& t, LONG& s) { return t.SetPagePoster(s); });
}

LONG CPagePosterHandler::ReadPrinterDefault(HANDLE printer) {
  DRVDEVMODE dm;
  if (!XDReadPrinterDefaultDevMode(printer, &dm)) return 1;
  LONG multiPage = dm.priv.MultiPage;
  // HasCode is asked first so that a negative code outside the map, such as -5, gives 1 and does
  // not depend on what OptionFor makes of it.
  return multiPage < 0 && m_sheetsMap.HasCode(multiPage) ? m_sheetsMap.OptionFor(multiPage) : 1;
}

HRESULT CPagePosterHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) {
    BOOL locked = XDIsLayoutLocked(printer);
    // The default is read only under the lock, the one case in which AddPagePoster looks at it.
    return caps.AddPagePoster(locked, locked ? ReadPrinterDefault(printer) : 1);
  });
}

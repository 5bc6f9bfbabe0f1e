/*
 * Converts the resolution and output quality pair between the DEVMODE, the print ticket and the
 * capabilities. PTResolutionSettings is the shared record: the resolution is held as x, y and
 * table row, the quality as a row of kOutputQualityTable, and its selector methods store nothing
 * for values outside those tables. Reading a ticket fills in what it recognizes and reports
 * S_PT_CONFLICT_RESOLVED when something is missing; ValidateTicket uses that result to decide
 * whether to write the completed record back. The capabilities are built from the offered rows of
 * the same two tables.
 */
#include "printschema/resolution_handler.h"

#include <iterator>

#include "handler_util.h"

namespace {

// Set in CAPT for quality row 1 and cleared for other rows; DevModeToSettings and
// SettingsToDevMode have to agree on it.
constexpr WORD kFineModeBit = 0x0080;

}  // namespace

// ---- record ---------------------------------------------------------------------------------

void PTResolutionSettings::Select(LONG row) {
  // The three fields are set together so that index keeps matching x and y; a row outside the
  // table changes none of them.
  if (row < 0 || row >= static_cast<LONG>(std::size(kResolutionTable))) return;
  x = kResolutionTable[row].x;
  y = kResolutionTable[row].y;
  index = row;
}

HRESULT PTResolutionSettings::SelectByResolution(LONG resolutionX, LONG resolutionY) {
  for (LONG row = 0; row < static_cast<LONG>(std::size(kResolutionTable)); ++row) {
    const ResolutionEntry& e = kResolutionTable[row];
    // Both axes have to match one offered row exactly; there is no search for the nearest. Without
    // a match the record keeps its earlier resolution and E_FAIL is returned.
    if (e.offered && e.x == resolutionX && e.y == resolutionY) {
      Select(row);
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT PTResolutionSettings::SetQuality(LONG row) {
  if (row < 0 || row >= static_cast<LONG>(std::size(kOutputQualityTable))) return E_FAIL;
  quality = row;
  return S_OK;
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetResolutionQuality(PTResolutionSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    bool changed = false;
    LONG x = 0, y = 0;
    // Y is read only if X was found, since SelectByResolution needs both. A missing one leaves the
    // record's resolution in place and is remembered for the result.
    HRESULT hr = GetScoredPropertyValue(kResolutionFeatureName, kResolutionXName, &x);
    if (hr == E_NOT_FOUND) changed = true;
    if (SUCCEEDED(hr)) {
      hr = GetScoredPropertyValue(kResolutionFeatureName, kResolutionYName, &y);
      if (hr == E_NOT_FOUND) changed = true;
      if (SUCCEEDED(hr)) settings->SelectByResolution(x, y);
    }

    CComBSTR quality;
    hr = GetOptionName(FALSE, kOutputQualityFeatureName, &quality.m_str);
    // Without a quality option the record keeps its quality. S_PT_CONFLICT_RESOLVED is a success
    // code, so callers can go on with the values in the record.
    if (hr == E_NOT_FOUND) return S_PT_CONFLICT_RESOLVED;
    if (FAILED(hr)) return hr;
    int row = XDFindRow(kOutputQualityTable, quality, [](const OutputQualityEntry& e) { return e.name; });
    // The first row of the name, and only when it is offered.
    if (row >= 0 && kOutputQualityTable[row].offered) settings->SetQuality(row);
    return changed ? S_PT_CONFLICT_RESOLVED : S_OK;
  });
}

HRESULT CXDPrintTicket::SetResolutionQuality(const PTResolutionSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // The quality indexes kOutputQualityTable further down, so it is checked before the ticket is
  // touched.
  if (settings->quality < 0 || settings->quality >= static_cast<LONG>(std::size(kOutputQualityTable)))
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // Both old features are removed before either new one is written, so repeated calls do not
    // pile up duplicates.
    if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kResolutionFeatureName);
    if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kOutputQualityFeatureName);
    if (FAILED(hr)) return hr;

    CComPtr<IXMLDOMElement> feature, option, x, y;
    HRESULT built = CreateFeatureWithOption(FALSE, kResolutionFeatureName, &feature, &option);
    if (SUCCEEDED(built)) built = CreateScoredPropertyWithValue(FALSE, kResolutionXName, settings->x, &x);
    if (SUCCEEDED(built)) built = XDAppend(option, x);
    if (SUCCEEDED(built)) built = CreateScoredPropertyWithValue(FALSE, kResolutionYName, settings->y, &y);
    if (SUCCEEDED(built)) built = XDAppend(option, y);
    if (SUCCEEDED(built)) XDAppend(root, feature);

    hr = XDAppendFeatureOption(*this, root, FALSE, kOutputQualityFeatureName, FALSE,
                               kOutputQualityTable[settings->quality].name);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddResolutionQuality() {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    CXDString name;
    CComPtr<IXMLDOMElement> resolution;
    HRESULT hr = AddPickOneFeature(FALSE, kResolutionFeatureName, LoadDisplayName(name, 0, TRUE), &resolution);
    for (const ResolutionEntry& row : kResolutionTable) {
      if (FAILED(hr)) break;
      // Leaving these rows out agrees with SelectByResolution, which does not select them either.
      if (!row.offered) continue;
      CComPtr<IXMLDOMElement> option, x, y;
      // Resolution options are created without a name (nullptr) and are told apart by their X and
      // Y properties; the quality options further down have names.
      hr = CreateOption(FALSE, nullptr, LoadDisplayName(name, row.displayId, TRUE), kConstraintNone, &option);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kResolutionXName, row.x, &x);
      if (SUCCEEDED(hr)) hr = XDAppend(option, x);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kResolutionYName, row.y, &y);
      if (SUCCEEDED(hr)) hr = XDAppend(option, y);
      if (SUCCEEDED(hr)) hr = XDAppend(resolution, option);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(root, resolution);

    CComPtr<IXMLDOMElement> quality;
    if (SUCCEEDED(hr)) hr = AddPickOneFeature(FALSE, kOutputQualityFeatureName, LoadDisplayName(name, 0, TRUE), &quality);
    for (const OutputQualityEntry& row : kOutputQualityTable) {
      if (FAILED(hr)) break;
      if (!row.offered) continue;
      CComPtr<IXMLDOMElement> option;
      hr = CreateOption(FALSE, row.name, LoadDisplayName(name, row.displayId, TRUE), kConstraintNone, &option);
      if (SUCCEEDED(hr)) hr = XDAppend(quality, option);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(root, quality);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CResolutionQualityHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                                     ULONG dmDriverExtra, PTResolutionSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // dmPrintQuality stands for both axes, so a row can match only if its x and y are equal. If none
  // does, the record keeps its resolution.
  settings->SelectByResolution(devmode->dmPrintQuality, devmode->dmPrintQuality);
  settings->quality = (priv->CAPT & kFineModeBit) ? 1 : 0;
  return S_OK;
}

HRESULT CResolutionQualityHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTResolutionSettings* settings) {
  return ReadTicket(ticket, settings,
                    [](CXDPrintTicket& t, PTResolutionSettings& s) { return t.GetResolutionQuality(&s); });
}

HRESULT CResolutionQualityHandler::SettingsToDevMode(HANDLE, PTResolutionSettings* settings, DEVMODEW* devmode,
                                                     ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  devmode->dmPrintQuality = static_cast<SHORT>(settings->x);
  WORD word = priv->CAPT;
  // The other bits of CAPT are preserved: 0x0081 becomes 0x0001 for quality 0, and 0x0001 becomes
  // 0x0081 for quality 1. The cast keeps the inverted mask at 16 bits, 0xFF7F.
  priv->CAPT = settings->quality == 1 ? (word | kFineModeBit) : (word & static_cast<WORD>(~kFineModeBit));
  return S_OK;
}

HRESULT CResolutionQualityHandler::SettingsToTicket(PTResolutionSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket,
                     [](CXDPrintTicket& t, PTResolutionSettings& s) { return t.SetResolutionQuality(&s); });
}

HRESULT CResolutionQualityHandler::ValidateTicket(HANDLE, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    // The defaults of this record stand in for whatever the ticket lacks.
    PTResolutionSettings read;
    HRESULT hr = accessor.GetResolutionQuality(&read);
    if (FAILED(hr) && hr != E_NOT_FOUND) return hr;
    // A ticket in which nothing was missing is not modified. Otherwise the record, filled from the
    // ticket and the defaults, replaces both features.
    if (hr != S_PT_CONFLICT_RESOLVED && hr != E_NOT_FOUND) return S_PT_NO_CONFLICT;
    hr = accessor.SetResolutionQuality(&read);
    return FAILED(hr) ? hr : S_PT_CONFLICT_RESOLVED;
  });
}

HRESULT CResolutionQualityHandler::AddCapabilities(HANDLE, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [](CXDPrintCapabilities& caps) { return caps.AddResolutionQuality(); });
}

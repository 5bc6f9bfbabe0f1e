/*
 * Moves the toner switches between the private DEVMODE, a print ticket and the capabilities
 * document. PTTonerSaveSettings holds one kTonerSwitchTable row per feature, indexed like
 * kTonerFeatures, so the ticket and capabilities code can loop over the features instead of naming
 * them. The handler methods check their arguments and hand the XML work to the CXDPrintTicket and
 * CXDPrintCapabilities methods.
 */
#include "printschema/tonersave_handler.h"

#include <iterator>

#include "handler_util.h"

namespace {

constexpr DWORD kSwitchRows = static_cast<DWORD>(std::size(kTonerSwitchTable));

}  // namespace

// ---- record ---------------------------------------------------------------------------------

HRESULT PTTonerSaveSettings::Set(int feature, DWORD row) {
  // Both indexes are checked, so a bad feature or row changes nothing and returns E_FAIL.
  if (feature < 0 || feature >= kTonerFeatureCount || row >= kSwitchRows) return E_FAIL;
  value[feature] = row;
  return S_OK;
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetTonerSave(PTTonerSaveSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    HRESULT hr = S_OK;
    for (int f = 0; f < kTonerFeatureCount; ++f) {
      CComBSTR option;
      BOOL maker = FALSE;
      hr = GetOptionName(TRUE, kTonerFeatures[f].name, &option.m_str, &maker);
      if (SUCCEEDED(hr) && maker) {
        // Only options the table offers are accepted; for another name the row is negative and the
        // feature keeps its earlier value.
        int row = XDFindOfferedOption(kTonerSwitchTable, option);
        if (row >= 0) settings->Set(f, static_cast<DWORD>(row));
      }
    }
    // Only the last read counts.
    return hr == E_NOT_FOUND ? S_OK : hr;
  });
}

HRESULT CXDPrintTicket::SetTonerSave(const PTTonerSaveSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // The values are all checked before the ticket is touched, because each one indexes
  // kTonerSwitchTable further down. One bad value rejects the whole record with the ticket
  // unchanged.
  for (DWORD v : settings->value)
    if (v >= kSwitchRows) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // The old features are removed before the new ones are added, so a repeated write does not
    // pile up duplicates.
    for (const TonerFeatureEntry& f : kTonerFeatures)
      if (SUCCEEDED(hr)) hr = RemoveFeature(TRUE, f.name);
    if (FAILED(hr)) return hr;
    for (int f = 0; f < kTonerFeatureCount; ++f)
      hr = XDAppendFeatureOption(*this, root, TRUE, kTonerFeatures[f].name, TRUE,
                                 kTonerSwitchTable[settings->value[f]].name);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddTonerSave() {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    HRESULT hr = S_OK;
    for (const TonerFeatureEntry& f : kTonerFeatures) {
      // After the first failure the remaining features are skipped, and that error is returned.
      if (SUCCEEDED(hr))
        hr = XDAddOptionFeature(*this, root, TRUE, f.name, f.displayId, TRUE, kTonerSwitchTable, kSwitchRows);
    }
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CTonerSaveHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                             ULONG dmDriverExtra, PTTonerSaveSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // This order must match the kImproveGray, kEnhanceBlack and kTonerSave indexes that
  // SettingsToDevMode uses; a swap here would exchange the switches on a round trip.
  const DWORD fields[kTonerFeatureCount] = {priv->ImproveGray, priv->EnhanceBlack, priv->Economy};
  // The DEVMODE value serves directly as the row. Anything above 1 is read as 0, so a field
  // holding 5 becomes row 0.
  for (int f = 0; f < kTonerFeatureCount; ++f) settings->value[f] = fields[f] <= 1 ? fields[f] : 0;
  return S_OK;
}

HRESULT CTonerSaveHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTTonerSaveSettings* settings) {
  return ReadTicket(ticket, settings, [](CXDPrintTicket& t, PTTonerSaveSettings& s) { return t.GetTonerSave(&s); });
}

HRESULT CTonerSaveHandler::SettingsToDevMode(HANDLE, PTTonerSaveSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                                             PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  const DWORD* v = settings->value;
  // Here a value above 1 is skipped instead of reset, so the DEVMODE keeps what it had in that
  // field. The fields differ in width: Economy is a WORD, the other two are BYTEs.
  if (v[kImproveGray] <= 1) priv->ImproveGray = static_cast<BYTE>(v[kImproveGray]);
  if (v[kEnhanceBlack] <= 1) priv->EnhanceBlack = static_cast<BYTE>(v[kEnhanceBlack]);
  if (v[kTonerSave] <= 1) priv->Economy = static_cast<WORD>(v[kTonerSave]);
  return S_OK;
}

HRESULT CTonerSaveHandler::SettingsToTicket(PTTonerSaveSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTTonerSaveSettings& s) { return t.SetTonerSave(&s); });
}

HRESULT CTonerSaveHandler::AddCapabilities(HANDLE, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [](CXDPrintCapabilities& caps) { return caps.AddTonerSave(); });
}

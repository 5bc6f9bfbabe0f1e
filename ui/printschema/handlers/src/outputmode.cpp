/*
 * Carries one setting, an index into kSpecialOutputModeNames, between the private DEVMODE and the
 * print ticket. In a ticket the index travels as a name inside a maker property group, and index 0
 * is expressed by leaving the group out. The handler methods check their arguments and leave the
 * ticket work to the two CXDPrintTicket accessors. Nothing is added to the capabilities.
 */
#include "printschema/outputmode_handler.h"

#include <iterator>

#include "handler_util.h"

namespace {

constexpr LONG kModes = static_cast<LONG>(std::size(kSpecialOutputModeNames));

}  // namespace

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetSpecialOutputMode(LONG* mode) {
  if (mode == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    HRESULT hr = XDMakerPropertyExists(*this, kSpecialOutputModeDataName);
    if (hr == E_NOT_FOUND) {
      *mode = 0;
      return S_OK;
    }
    if (FAILED(hr)) return hr;
    CComBSTR name;
    hr = XDGetMakerPropertyText(*this, kSpecialOutputModeName, &name.m_str);
    // The group exists but holds no name: *mode keeps the caller's value, unlike the absent group
    // above, which means mode 0.
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    int found = XDFindName(kSpecialOutputModeNames, name);
    // An unknown name leaves *mode as it was too, so a ticket with a foreign name does not fail.
    if (found >= 0) *mode = found;
    return S_OK;
  });
}

HRESULT CXDPrintTicket::SetSpecialOutputMode(LONG mode) {
  if (mode < 0 || mode >= kModes) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // The old group goes first, so setting a mode twice does not leave two groups; for mode 0 the
    // removal is the whole job.
    if (SUCCEEDED(hr)) hr = RemoveProperty(kSpecialOutputModeDataName);
    if (FAILED(hr) || mode == 0) return FAILED(hr) ? hr : S_OK;
    CComPtr<IXMLDOMElement> name, data;
    hr = CreatePropertyWithValue(TRUE, kSpecialOutputModeName, u"string", kSpecialOutputModeNames[mode], &name);
    if (SUCCEEDED(hr)) hr = XDCreateMakerGroup(*this, kSpecialOutputModeDataName, {name}, &data);
    if (SUCCEEDED(hr)) hr = XDAppend(root, data);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CSpecialOutputModeHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                                     ULONG dmDriverExtra, LONG* mode) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, mode);
  if (FAILED(hr)) return hr;
  if (priv->SpecialOutputMode < kModes) *mode = priv->SpecialOutputMode;
  return S_OK;
}

HRESULT CSpecialOutputModeHandler::TicketToSettings(IXMLDOMDocument2* ticket, LONG* mode) {
  return ReadTicket(ticket, mode, [](CXDPrintTicket& t, LONG& m) { return t.GetSpecialOutputMode(&m); });
}

HRESULT CSpecialOutputModeHandler::SettingsToDevMode(HANDLE, LONG* mode, DEVMODEW* devmode, ULONG dmSize,
                                                     PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, mode);
  if (FAILED(hr)) return hr;
  // An index outside the table is skipped with S_OK here, whereas SetSpecialOutputMode rejects it
  // with E_INVALIDARG. The range test has to come before the cast: 256 would turn into 0 as a
  // BYTE.
  if (*mode >= 0 && *mode < kModes) priv->SpecialOutputMode = static_cast<BYTE>(*mode);
  return S_OK;
}

HRESULT CSpecialOutputModeHandler::SettingsToTicket(LONG* mode, IXMLDOMDocument2* ticket) {
  if (mode == nullptr) return E_POINTER;
  return WriteTicket(mode, ticket, [](CXDPrintTicket& t, LONG& m) { return t.SetSpecialOutputMode(m); });
}

HRESULT CSpecialOutputModeHandler::AddCapabilities(HANDLE, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return capabilities == nullptr ? E_POINTER : S_OK;
}

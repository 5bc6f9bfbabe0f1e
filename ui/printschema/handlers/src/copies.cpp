/*
 * Carries the number of copies and the collate choice between the DEVMODE, the
 * PTCopiesCollateSettings record and the print ticket, and adds both to the capabilities. The
 * handler's conversions go through the record, and the ticket accessor replaces the old entries
 * when it writes. The administrator's copies lock acts in two places: the capabilities then offer
 * a maximum of one copy, and validation sets a ticket asking for another number to one. Validation
 * also removes the job collate feature from the ticket, whatever the lock says.
 */
#include "printschema/copies_handler.h"

#include <iterator>

#include "handler_util.h"
#include "printschema/adminlock.h"

namespace {

constexpr DWORD kCollateRows = static_cast<DWORD>(std::size(kCollateTable));
constexpr SHORT kMaxDevModeCopies = 999;

}  // namespace

// ---- record ---------------------------------------------------------------------------------

HRESULT PTCopiesCollateSettings::SetCollate(DWORD index) { return XDSetOption(kCollateTable, index, &collate); }
HRESULT PTCopiesCollateSettings::SetCollateByName(LPCWSTR name) {
  return XDSetOptionByName(kCollateTable, name, &collate);
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetCopiesCollate(PTCopiesCollateSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComBSTR collate;
    HRESULT hr = GetOptionName(FALSE, kCollateFeatureName, &collate.m_str);
    // The result of SetCollateByName is not checked, so an option name it refuses does not end the
    // read. A missing feature is no error either.
    if (SUCCEEDED(hr)) settings->SetCollateByName(collate);
    else if (hr != E_NOT_FOUND) return hr;

    // dmCopies is a signed 16-bit field: the ticket's number is limited to
    // what it can hold before it is stored.
    CComBSTR copies;
    hr = XDGetParameterInitText(*this, FALSE, kCopiesParameterName, &copies.m_str);
    if (SUCCEEDED(hr)) settings->copies = static_cast<SHORT>(XDParseLimited(copies, kTicketCopiesMin, kTicketCopiesMax));
    else if (hr != E_NOT_FOUND) return hr;

    // The copy mode is optional: when the group or the field in it is missing, the read succeeds
    // and copyMode keeps the value it had.
    hr = XDMakerPropertyExists(*this, kCollateDataName);
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    CComBSTR field;
    hr = XDGetMakerPropertyText(*this, kCollateFieldName, &field.m_str);
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    // Indeterminate, Supported, Unsupported, in this order.
    for (DWORD mode : {2u, 1u, 0u}) {
      // The stored number is the index of the matching name, and a text that matches none of the
      // three leaves copyMode unchanged.
      if (CXDString::Compare(field, kCollateFieldNames[mode]) == 0) {
        settings->copyMode = mode;
        break;
      }
    }
    return S_OK;
  });
}

HRESULT CXDPrintTicket::SetCopiesCollate(const PTCopiesCollateSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // The row indexes kCollateTable below, so it is checked before the old entries are removed.
  if (settings->collate >= kCollateRows) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kCollateFeatureName);
    if (SUCCEEDED(hr)) hr = XDRemoveParameterInits(*this, FALSE, kCopiesParameterName);
    if (SUCCEEDED(hr)) hr = XDRemoveProperties(*this, kCollateDataName);
    if (FAILED(hr)) return hr;

    hr = XDAppendFeatureOption(*this, root, FALSE, kCollateFeatureName, FALSE, kCollateTable[settings->collate].name);
    CComPtr<IXMLDOMElement> init, field, data;
    if (SUCCEEDED(hr)) hr = CreateParameterInit(FALSE, kCopiesParameterName, settings->copies, nullptr, &init);
    if (SUCCEEDED(hr)) hr = XDAppend(root, init);
    // DevModeToSettings copies CollateMode without a range check, so copyMode may lie beyond the
    // names; such a value is written as entry 1.
    LPCWSTR text = settings->copyMode < std::size(kCollateFieldNames) ? kCollateFieldNames[settings->copyMode]
                                                                      : kCollateFieldNames[1];
    if (SUCCEEDED(hr)) hr = CreatePropertyWithValue(TRUE, kCollateFieldName, u"string", text, &field);
    // The field must exist before the group that takes it in, and the group before it can be
    // appended to the root; each step runs only if the one before it succeeded.
    if (SUCCEEDED(hr)) hr = XDCreateMakerGroup(*this, kCollateDataName, {field}, &data);
    if (SUCCEEDED(hr)) hr = XDAppend(root, data);
    return FAILED(hr) ? hr : S_OK;
  });
}

HRESULT CXDPrintTicket::ResolveJobCollate(HRESULT* result) {
  if (result == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComBSTR option;
    HRESULT hr = GetOptionName(FALSE, kJobCollateFeatureName, &option.m_str);
    // A ticket without the feature ends here with the error, and *result keeps the caller's value.
    // It is set only after the feature has really been removed.
    if (FAILED(hr)) return hr;
    hr = RemoveFeature(FALSE, kJobCollateFeatureName);
    if (FAILED(hr)) return hr;
    *result = S_PT_CONFLICT_RESOLVED;
    return S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddCopiesCollate(BOOL copiesLocked) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    HRESULT hr = XDAddOptionFeature(*this, root, FALSE, kCollateFeatureName, kCollateDisplayId, FALSE, kCollateTable,
                                    std::size(kCollateTable));
    // A local copy, so that the limit of 1 for a locked printer does not stay in the shared
    // definition.
    IntParameterDef copies = kCopiesParameter;
    if (copiesLocked) copies.maximum = 1;
    CComPtr<IXMLDOMElement> def;
    if (SUCCEEDED(hr)) hr = AddIntParameterDef(copies, nullptr, &def);
    if (SUCCEEDED(hr)) hr = XDAppend(root, def);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CCopiesCollateHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                                 ULONG dmDriverExtra, PTCopiesCollateSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // Any other dmCollate value leaves the collate row as the caller set it.
  if (devmode->dmCollate == 0 || devmode->dmCollate == 1) settings->collate = static_cast<DWORD>(devmode->dmCollate);
  // Numbers outside 1 to 999 become 1 and are not cut to the nearest limit: 999 stays, while 0 and
  // 1000 both give 1.
  settings->copies = devmode->dmCopies >= 1 && devmode->dmCopies <= kMaxDevModeCopies ? devmode->dmCopies : 1;
  settings->copyMode = priv->CollateMode;
  return S_OK;
}

HRESULT CCopiesCollateHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTCopiesCollateSettings* settings) {
  return ReadTicket(ticket, settings,
                    [](CXDPrintTicket& t, PTCopiesCollateSettings& s) { return t.GetCopiesCollate(&s); });
}

HRESULT CCopiesCollateHandler::SettingsToDevMode(HANDLE, PTCopiesCollateSettings* settings, DEVMODEW* devmode,
                                                 ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // The choice is stored in the public field and in the private job block, so that the two agree.
  // A row above 1 has no DEVMODE value and leaves both alone.
  if (settings->collate <= 1) {
    devmode->dmCollate = static_cast<SHORT>(settings->collate);
    priv->JobBlock.JobCollate = static_cast<BYTE>(settings->collate);
  }
  devmode->dmCopies = settings->copies;
  priv->CollateMode = settings->copyMode;
  return S_OK;
}

HRESULT CCopiesCollateHandler::SettingsToTicket(PTCopiesCollateSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket,
                     [](CXDPrintTicket& t, PTCopiesCollateSettings& s) { return t.SetCopiesCollate(&s); });
}

HRESULT CCopiesCollateHandler::ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  HRESULT result = S_PT_NO_CONFLICT;
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    // The return value is ignored on purpose of the flow: a ticket without the job collate feature
    // gives an error here, and the copies check below must still run.
    accessor.ResolveJobCollate(&result);
    CAdminLock lock(printer);
    // A lock that cannot be loaded counts as not locked. Leaving here keeps the result that
    // ResolveJobCollate may have set.
    if (!lock.Load() || !lock.IsCopiesLocked()) return S_OK;
    PTCopiesCollateSettings read;
    accessor.GetCopiesCollate(&read);
    if (read.copies == 1) return S_OK;
    // Only the number changes; collate and copyMode go back as they were read, since
    // SetCopiesCollate rewrites all three.
    read.copies = 1;
    accessor.SetCopiesCollate(&read);
    result = S_PT_CONFLICT_RESOLVED;
    return S_OK;
  });
  // A failure of the steps as a whole comes before the conflict result, which is used only when
  // they ran through.
  return FAILED(hr) ? hr : result;
}

HRESULT CCopiesCollateHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) {
    CAdminLock lock(printer);
    // Load has to come before the question about the copies, and a failed load leaves the full
    // range on offer, in line with ValidateTicket.
    return caps.AddCopiesCollate(lock.Load() && lock.IsCopiesLocked());
  });
}

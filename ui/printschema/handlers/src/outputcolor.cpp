/*
 * Moves the color choice between the print ticket, a PTOutputColorSettings record and the
 * ColorModeSetting and ColorSelection fields of the private DEVMODE. The record follows one row of
 * kOutputColorTable, changed through Select, plus an automatic flag that the ticket keeps outside
 * the feature in a maker property group. A ticket read returns S_PT_CONFLICT_RESOLVED when it
 * finds no usable option. ValidateTicket acts on that and on the color lock, and rewrites the
 * ticket only if one of them applies. The same lock constrains the options listed in the
 * capabilities.
 */
#include "printschema/outputcolor_handler.h"

#include <iterator>

#include "handler_util.h"
#include "printschema/adminlock.h"

namespace {

constexpr DWORD kOutputColorRows = static_cast<DWORD>(std::size(kOutputColorTable));
constexpr WORD kColorModeMonochrome = 1;
constexpr WORD kColorModeColor = 2;
// Lies in the high byte of ColorSelection, so masking with the low-byte constant removes it:
// 0x4003 & 0x00FF leaves 0x0003.
constexpr WORD kColorSelectionAutomatic = 0x4000;
constexpr WORD kColorSelectionLowByte = 0x00FF;

// If the lock data fails to load, the printer counts as unlocked and no color option is
// restricted.
BOOL IsColorLocked(HANDLE printer) {
  CAdminLock lock(printer);
  return lock.Load() && lock.IsColorLocked();
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

PTOutputColorSettings::PTOutputColorSettings() { Select(kOutputColor); }

// The name is copied before any member changes, so a failure leaves the earlier row intact and
// index, name, bit depths and namespace flag stay consistent.
HRESULT PTOutputColorSettings::Select(DWORD row) {
  if (row >= kOutputColorRows) return E_FAIL;
  const OutputColorEntry& e = kOutputColorTable[row];
  CComBSTR copy(e.name);
  if (!copy) return E_OUTOFMEMORY;
  index = row;
  name = std::move(copy);
  deviceBitsPerPixel = static_cast<DWORD>(e.deviceBitsPerPixel);
  driverBitsPerPixel = static_cast<DWORD>(e.driverBitsPerPixel);
  privateFlag = e.privateNamespace;
  // The automatic flag goes with the color row: selecting that row keeps the current flag,
  // selecting another clears it.
  if (row != kOutputColor) automatic = 0;
  return S_OK;
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetOutputColor(PTOutputColorSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    bool changed = false;
    CComBSTR option;
    BOOL maker = FALSE;
    HRESULT hr = GetOptionName(FALSE, kOutputColorFeatureName, &option.m_str, &maker);
    if (hr == E_NOT_FOUND) {
      // An absent feature leaves the record on the caller's row and is reported as a change, so
      // that ValidateTicket writes the feature out.
      changed = true;
    } else if (FAILED(hr)) {
      return hr;
    } else {
      // The first offered row of the name, and only in its own namespace.
      int row = -1;
      for (DWORD i = 0; i < kOutputColorRows && row < 0; ++i)
        if (kOutputColorTable[i].offered && CXDString::Compare(kOutputColorTable[i].name, option) == 0) row = int(i);
      if (row >= 0 && kOutputColorTable[row].privateNamespace == static_cast<DWORD>(maker ? 1 : 0)) {
        hr = settings->Select(static_cast<DWORD>(row));
        if (FAILED(hr)) return hr;
      } else {
        // An unknown name or the wrong namespace keeps the caller's row too and is reported the
        // same way.
        changed = true;
      }
    }

    // The flag is read after Select, because Select clears it for rows other than color. Text that
    // is not in kAutoModeValues gives -1 and leaves the flag alone.
    hr = XDMakerPropertyExists(*this, kOutputColorDataName);
    if (FAILED(hr) && hr != E_NOT_FOUND) return hr;
    if (hr == S_OK) {
      CComBSTR automatic;
      hr = XDGetMakerPropertyText(*this, kAutoModeName, &automatic.m_str);
      if (FAILED(hr) && hr != E_NOT_FOUND) return hr;
      int value = hr == S_OK ? XDFindName(kAutoModeValues, automatic) : -1;
      if (value >= 0) settings->automatic = static_cast<DWORD>(value);
    }
    // This result describes the record only; the ticket has not been modified at this point.
    return changed ? S_PT_CONFLICT_RESOLVED : S_OK;
  });
}

HRESULT CXDPrintTicket::SetOutputColor(const PTOutputColorSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  if (settings->index >= kOutputColorRows || settings->name.Length() == 0) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kOutputColorFeatureName);
    // The property group sits apart from the feature, so it has to be removed separately or the
    // new group would stand beside the old one.
    if (SUCCEEDED(hr)) hr = XDRemoveProperties(*this, kOutputColorDataName);
    if (FAILED(hr)) return hr;

    CComPtr<IXMLDOMElement> feature, option, device, driver, automatic, data;
    hr = SetFeatureOption(FALSE, kOutputColorFeatureName, settings->privateFlag != 0, settings->name, &feature,
                          &option);
    if (SUCCEEDED(hr))
      hr = CreateScoredPropertyWithValue(FALSE, kDeviceBitsPerPixelName,
                                         static_cast<LONG>(settings->deviceBitsPerPixel), &device);
    if (SUCCEEDED(hr)) hr = XDAppend(option, device);
    if (SUCCEEDED(hr))
      hr = CreateScoredPropertyWithValue(FALSE, kDriverBitsPerPixelName,
                                         static_cast<LONG>(settings->driverBitsPerPixel), &driver);
    if (SUCCEEDED(hr)) hr = XDAppend(option, driver);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    // Any nonzero flag selects entry 1, which keeps the subscript at 0 or 1 whatever the record
    // holds.
    if (SUCCEEDED(hr))
      hr = CreatePropertyWithValue(TRUE, kAutoModeName, u"string", kAutoModeValues[settings->automatic == 0 ? 0 : 1],
                                   &automatic);
    if (SUCCEEDED(hr)) hr = XDCreateMakerGroup(*this, kOutputColorDataName, {automatic}, &data);
    if (SUCCEEDED(hr)) hr = XDAppend(root, data);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddOutputColor(BOOL colorLocked) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    CXDString name;
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr = AddPickOneFeature(FALSE, kOutputColorFeatureName, LoadDisplayName(name, kOutputColorDisplayId, TRUE),
                                   &feature);
    for (DWORD row = 0; row < kOutputColorRows && SUCCEEDED(hr); ++row) {
      const OutputColorEntry& e = kOutputColorTable[row];
      if (!e.offered) continue;
      // Under a color lock the offered rows other than monochrome are still listed, but they carry
      // the administrator constraint.
      int constraint = colorLocked && row != kOutputMonochrome ? kConstraintAdminSettings : kConstraintNone;
      CComPtr<IXMLDOMElement> option, device, driver;
      hr = CreateOption(e.privateNamespace, e.name, LoadDisplayName(name, e.displayId, TRUE), constraint, &option);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kDeviceBitsPerPixelName, e.deviceBitsPerPixel, &device);
      if (SUCCEEDED(hr)) hr = XDAppend(option, device);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kDriverBitsPerPixelName, e.driverBitsPerPixel, &driver);
      if (SUCCEEDED(hr)) hr = XDAppend(option, driver);
      if (SUCCEEDED(hr)) hr = XDAppend(feature, option);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT COutputColorHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                               ULONG dmDriverExtra, PTOutputColorSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // A mode that is neither color nor monochrome leaves the record as the caller passed it and is
  // not an error.
  if (priv->ColorModeSetting == kColorModeColor) {
    hr = settings->Select(kOutputColor);
    // Select leaves the flag alone for the color row, so it must be set here. The comparison is
    // exact: 0x4000 gives 1, while 0x4001 gives 0.
    settings->automatic = priv->ColorSelection == kColorSelectionAutomatic ? 1 : 0;
  } else if (priv->ColorModeSetting == kColorModeMonochrome) {
    hr = settings->Select(kOutputMonochrome);
  }
  return hr;
}

HRESULT COutputColorHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTOutputColorSettings* settings) {
  return ReadTicket(ticket, settings, [](CXDPrintTicket& t, PTOutputColorSettings& s) { return t.GetOutputColor(&s); });
}

HRESULT COutputColorHandler::SettingsToDevMode(HANDLE, PTOutputColorSettings* settings, DEVMODEW* devmode,
                                               ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // The row is tested before the flag, so automatic has no effect on a record that is off the
  // color row, and any such row is stored as monochrome. The masks drop 0x4000 and keep the low
  // byte, whereas automatic overwrites the whole field.
  if (settings->index != kOutputColor) {
    priv->ColorModeSetting = kColorModeMonochrome;
    priv->ColorSelection &= kColorSelectionLowByte;
  } else if (settings->automatic != 0) {
    priv->ColorModeSetting = kColorModeColor;
    priv->ColorSelection = kColorSelectionAutomatic;
  } else {
    priv->ColorModeSetting = kColorModeColor;
    priv->ColorSelection &= kColorSelectionLowByte;
  }
  return S_OK;
}

HRESULT COutputColorHandler::SettingsToTicket(PTOutputColorSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTOutputColorSettings& s) { return t.SetOutputColor(&s); });
}

HRESULT COutputColorHandler::ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    PTOutputColorSettings read;
    HRESULT hr = accessor.GetOutputColor(&read);
    if (FAILED(hr) && hr != E_NOT_FOUND) return hr;
    // Worked out now because the lock step below reuses hr.
    bool changed = hr == S_PT_CONFLICT_RESOLVED || hr == E_NOT_FOUND;
    // The lock is looked up only for rows other than monochrome. A color ticket on a locked
    // printer is switched to monochrome, written back and reported as S_PT_CONFLICT_RESOLVED.
    if (read.index != kOutputMonochrome && IsColorLocked(printer)) {
      hr = read.Select(kOutputMonochrome);
      if (FAILED(hr)) return hr;
      changed = true;
    }
    // With nothing to correct, the ticket is returned without being rewritten.
    if (!changed) return S_PT_NO_CONFLICT;
    hr = accessor.SetOutputColor(&read);
    return FAILED(hr) ? hr : S_PT_CONFLICT_RESOLVED;
  });
}

HRESULT COutputColorHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities,
                           [&](CXDPrintCapabilities& caps) { return caps.AddOutputColor(IsColorLocked(printer)); });
}

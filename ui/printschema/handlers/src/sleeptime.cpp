/*
 * Carries the job sleep mode and its minutes between the driver's private DEVMODE, a print ticket
 * and the capabilities document. PTSleepTimeSettings is the record in the middle: each handler
 * method fills it from one side or writes it out to the other, and the XML work is done by the
 * CXDPrintTicket and CXDPrintCapabilities methods. The mode is held as a row of kSleepTimeTable,
 * not as the DEVMODE's code. The device type travels in the record too, because the ticket writer
 * needs it and gets no printer handle.
 */
#include "printschema/sleeptime_handler.h"

#include <iterator>

#include "handler_util.h"

namespace {

// Also sizes kSleepCodes: a row added to kSleepTimeTable without a code there would get 0, the
// code Auto already has.
constexpr DWORD kSleepRows = static_cast<DWORD>(std::size(kSleepTimeTable));
constexpr DWORD kSleepModeBits = 0x0F;
constexpr WORD kMaxDevModeMinutes = 240;
// The DEVMODE's sleep codes by option (Auto, PrinterDefault, Manual, Off).
constexpr DWORD kSleepCodes[kSleepRows] = {0, 1, 3, 2};

}  // namespace

// ---- record ---------------------------------------------------------------------------------

HRESULT PTSleepTimeSettings::SetMode(DWORD row) { return XDSetOption(kSleepTimeTable, row, &mode); }
HRESULT PTSleepTimeSettings::SetModeByName(LPCWSTR name) { return XDSetOptionByName(kSleepTimeTable, name, &mode); }

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetJobSleepTime(PTSleepTimeSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComBSTR option;
    BOOL maker = FALSE;
    HRESULT hr = GetOptionName(TRUE, kSleepTimeFeatureName, &option.m_str, &maker);
    // The result is dropped, so an option name that is not in the table does not fail the read;
    // the minutes are still tried.
    if (SUCCEEDED(hr) && maker) settings->SetModeByName(option);
    // The minutes are a 16-bit field: the ticket's number is limited to it.
    CComBSTR minutes;
    hr = XDGetParameterInitText(*this, TRUE, kSleepTimeParameterName, &minutes.m_str);
    if (SUCCEEDED(hr)) settings->minutes = static_cast<WORD>(XDParseLimited(minutes, 0, 0xFFFF));
    // Only the parameter's result is returned, and a ticket without it is no error: the record
    // then keeps the minutes it came with.
    return hr == E_NOT_FOUND ? S_OK : hr;
  });
}

HRESULT CXDPrintTicket::SetJobSleepTime(const PTSleepTimeSettings* settings, DWORD deviceType) {
  if (settings == nullptr) return E_POINTER;
  // Checked before the ticket is touched, since the mode indexes kSleepTimeTable below.
  if (settings->mode >= kSleepRows) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    // Takes out both halves of the setting, the feature and its parameter. The last line turns any
    // success code into plain S_OK.
    auto remove = [&] {
      HRESULT hr = RemoveFeature(TRUE, kSleepTimeFeatureName);
      if (SUCCEEDED(hr)) hr = XDRemoveParameterInits(*this, TRUE, kSleepTimeParameterName);
      return FAILED(hr) ? hr : S_OK;
    };
    // A device without sleep must not keep a setting from an earlier ticket, so both parts are
    // removed and nothing is added.
    if (deviceType == kDeviceTypeWithoutSleep) return remove();
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // The old entries go before the new ones are appended, so writing twice leaves no duplicates.
    // The root is selected first: if that fails, nothing has been removed.
    if (SUCCEEDED(hr)) hr = remove();
    if (SUCCEEDED(hr))
      hr = XDAppendFeatureOption(*this, root, TRUE, kSleepTimeFeatureName, TRUE, kSleepTimeTable[settings->mode].name);
    CComPtr<IXMLDOMElement> init;
    if (SUCCEEDED(hr)) hr = CreateParameterInit(TRUE, kSleepTimeParameterName, settings->minutes, nullptr, &init);
    if (SUCCEEDED(hr)) hr = XDAppend(root, init);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddJobSleepTime(DWORD deviceType) {
  if (deviceType == kDeviceTypeWithoutSleep) return S_OK;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    // A document without a root is left alone and counts as success.
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    CXDString name;
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr = AddPickOneFeature(TRUE, kSleepTimeFeatureName, LoadDisplayName(name, kSleepTimeDisplayId, TRUE),
                                   &feature);
    if (FAILED(hr)) return hr;
    for (const OptionEntry& row : kSleepTimeTable) {
      if (FAILED(hr)) break;
      if (!row.offered) continue;
      CComPtr<IXMLDOMElement> option;
      hr = CreateOption(TRUE, row.name, LoadDisplayName(name, row.displayId, TRUE), kConstraintNone, &option);
      if (SUCCEEDED(hr)) hr = XDAppend(feature, option);
    }
    // The feature joins the document only when its offered options are all in it, so a failed
    // option leaves no half-filled feature behind.
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    // The parameter goes in even when an option could not.
    CComPtr<IXMLDOMElement> def;
    HRESULT defined = AddIntParameterDef(kSleepTimeParameter, nullptr, &def);
    if (SUCCEEDED(defined)) defined = XDAppend(root, def);
    // The feature's error wins over the parameter's when both failed.
    return FAILED(hr) ? hr : defined;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CJobSleepTimeHandler::DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                                ULONG dmDriverExtra, PTSleepTimeSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  DWORD code = priv->SleepMode & kSleepModeBits;
  // The code is turned back into a row: a SleepMode of 0x23 gives code 3, which is row 2, Manual.
  // A code that is not in the list, such as 7, leaves the record's mode as it was.
  for (DWORD row = 0; row < kSleepRows; ++row)
    if (kSleepCodes[row] == code) settings->mode = row;
  // 240 is kept, while 241 or more becomes 5.
  settings->minutes = priv->SleepTime <= kMaxDevModeMinutes ? priv->SleepTime : 5;
  settings->deviceType = XDReadDeviceType(printer);
  return S_OK;
}

HRESULT CJobSleepTimeHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTSleepTimeSettings* settings) {
  return ReadTicket(ticket, settings, [](CXDPrintTicket& t, PTSleepTimeSettings& s) { return t.GetJobSleepTime(&s); });
}

HRESULT CJobSleepTimeHandler::SettingsToDevMode(HANDLE, PTSleepTimeSettings* settings, DEVMODEW* devmode,
                                                ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // A row outside the table is written as code 0, Auto, rather than reading past kSleepCodes.
  DWORD code = settings->mode < kSleepRows ? kSleepCodes[settings->mode] : 0;
  // Only the low four bits are replaced: 0x51 with mode Off becomes 0x52.
  priv->SleepMode = (priv->SleepMode & ~kSleepModeBits) | code;
  priv->SleepTime = settings->minutes;
  return S_OK;
}

HRESULT CJobSleepTimeHandler::SettingsToTicket(PTSleepTimeSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket,
                     [](CXDPrintTicket& t, PTSleepTimeSettings& s) { return t.SetJobSleepTime(&s, s.deviceType); });
}

HRESULT CJobSleepTimeHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities,
                           [&](CXDPrintCapabilities& caps) { return caps.AddJobSleepTime(XDReadDeviceType(printer)); });
}

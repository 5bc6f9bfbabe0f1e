/*
 * Converts the choice of paper source between DEVMODE, print ticket and capabilities.
 * PTInputBinSettings holds two entries, 0 for the main bin and 1 for the second bin, each a row of
 * kInputBinTable with its name and namespace flag. Changes to an entry go through SetBin, which
 * keeps those three values in step and refuses rows that the entry may not use. DEVMODE source
 * codes are translated to rows and back through kInputBinCodes.
 */
#include "printschema/inputbin_handler.h"

#include <iterator>

#include "handler_util.h"

namespace {

constexpr DWORD kInputBinRows = static_cast<DWORD>(std::size(kInputBinTable));

LPCWSTR BinName(const InputBinEntry& e) { return e.name; }

}  // namespace

// ---- record ---------------------------------------------------------------------------------

PTInputBinSettings::PTInputBinSettings() : option{0, 0}, maker{0, 0} {
  // The record starts out valid, so readers can leave an entry alone when their source has nothing
  // usable for it.
  SetBin(0, kBinAutoSelect);
  SetBin(1, kBinSameTray);
}

HRESULT PTInputBinSettings::SetBin(DWORD entry, DWORD row) {
  // The checks and the allocation precede the assignments, so a failure leaves the entry
  // unchanged. GetInputBin depends on the distinct codes: it passes over E_FAIL but returns
  // E_OUTOFMEMORY.
  if (entry > 1 || row >= kInputBinRows) return E_FAIL;
  const InputBinEntry& e = kInputBinTable[row];
  // The table decides per row whether it can serve as first or second bin.
  if (!(entry == 0 ? e.asFirst : e.asSecond)) return E_FAIL;
  CComBSTR copy(e.name);
  if (!copy) return E_OUTOFMEMORY;
  option[entry] = row;
  name[entry] = std::move(copy);
  maker[entry] = e.privateNamespace;
  return S_OK;
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetInputBin(PTInputBinSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    // Entry 0 from PageInputBin, then (only when that read did not fail)
    // entry 1 from the maker's JobInput2ndBin.
    const struct {
      BOOL makerFeature;
      LPCWSTR feature;
      DWORD fallback;
    } entries[2] = {{FALSE, kInputBinFeatureName, kBinAutoSelect}, {TRUE, kSecondInputBinFeatureName, kBinSameTray}};
    for (DWORD entry = 0; entry < 2; ++entry) {
      CComBSTR name;
      BOOL maker = FALSE;
      HRESULT hr = GetOptionName(entries[entry].makerFeature, entries[entry].feature, &name.m_str, &maker);
      // A missing feature or, below, an unknown option name keeps the entry's earlier value and
      // goes on to the next entry.
      if (hr == E_NOT_FOUND) continue;
      if (FAILED(hr)) return hr;
      int row = XDFindRow(kInputBinTable, name, BinName);
      if (row < 0) continue;
      hr = settings->SetBin(entry, static_cast<DWORD>(row));
      if (hr == E_OUTOFMEMORY) return hr;
      // SetBin has just stored the namespace flag of the table row. If the ticket's option came
      // from the other namespace, the name matched by spelling only, and the entry goes to its
      // fallback.
      if (SUCCEEDED(hr) && settings->maker[entry] != static_cast<DWORD>(maker)) {
        hr = settings->SetBin(entry, entries[entry].fallback);
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  });
}

HRESULT CXDPrintTicket::SetInputBin(const PTInputBinSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // Both rows index the table below, so they are checked first.
  if (settings->option[0] >= kInputBinRows || settings->option[1] >= kInputBinRows) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    const BOOL makerFeature[2] = {FALSE, TRUE};
    const LPCWSTR features[2] = {kInputBinFeatureName, kSecondInputBinFeatureName};
    for (DWORD entry = 0; entry < 2; ++entry) {
      const InputBinEntry& row = kInputBinTable[settings->option[entry]];
      // Removing the old feature first keeps the ticket from holding it twice.
      HRESULT hr = RemoveFeature(makerFeature[entry], features[entry]);
      if (SUCCEEDED(hr))
        hr = XDAppendFeatureOption(*this, root, makerFeature[entry], features[entry], row.privateNamespace, row.name);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddInputBins(int tray1, int tray2, int tray3, int tray4) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    // State 0 leaves the bin out, 2 lists it with a device settings constraint, other values list
    // it without one. Rows that are not numbered trays count as 1.
    auto stateOf = [&](DWORD row) {
      switch (row) {
        case kBinTray1: return tray1;
        case kBinTray2: return tray2;
        case kBinTray3: return tray3;
        case kBinTray4: return tray4;
        default: return 1;
      }
    };
    CXDString name;
    CComPtr<IXMLDOMElement> features[2];
    HRESULT hr = AddPickOneFeature(FALSE, kInputBinFeatureName, LoadDisplayName(name, kInputBinDisplayId, TRUE),
                                   &features[0]);
    if (SUCCEEDED(hr))
      hr = AddPickOneFeature(TRUE, kSecondInputBinFeatureName, LoadDisplayName(name, kSecondInputBinDisplayId, TRUE),
                             &features[1]);
    for (DWORD entry = 0; entry < 2 && SUCCEEDED(hr); ++entry) {
      for (DWORD row = 0; row < kInputBinRows && SUCCEEDED(hr); ++row) {
        const InputBinEntry& e = kInputBinTable[row];
        int state = stateOf(row);
        // A row can appear under both features, under one or under none, depending on its two
        // table flags and its state.
        if (!(entry == 0 ? e.asFirst : e.asSecond) || state == 0) continue;
        CComPtr<IXMLDOMElement> option;
        hr = CreateOption(e.privateNamespace, e.name, LoadDisplayName(name, e.displayId, TRUE),
                          state == 2 ? kConstraintDeviceSettings : kConstraintNone, &option);
        if (SUCCEEDED(hr)) hr = XDAppend(features[entry], option);
      }
      if (SUCCEEDED(hr)) hr = XDAppend(root, features[entry]);
    }
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

namespace {

// The option a source code stands for in the entry's map, or -1.
LONG OptionOfCode(DWORD entry, LONG code) {
  // The first matching row wins, so the order of the table matters if a code or option occurs more
  // than once.
  for (const InputBinCodeEntry& e : kInputBinCodes)
    if (e.code == code) return static_cast<LONG>(entry == 0 ? e.first : e.second);
  return -1;
}

// The source code of the entry's option, or -1.
LONG CodeOfOption(DWORD entry, DWORD option) {
  for (const InputBinCodeEntry& e : kInputBinCodes)
    if ((entry == 0 ? e.first : e.second) == option) return e.code;
  return -1;
}

}  // namespace

HRESULT CInputBinHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                            ULONG dmDriverExtra, PTInputBinSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  bool separate = priv->TraySeparateMode == 1;
  // The private tray field counts only in separate mode; otherwise the public dmDefaultSource
  // does. An unknown code gives -1 and leaves the entry as it was.
  LONG first = OptionOfCode(0, separate ? priv->tray : devmode->dmDefaultSource);
  if (first >= 0) hr = settings->SetBin(0, static_cast<DWORD>(first));
  if (SUCCEEDED(hr)) {
    // Outside separate mode AnotherTray is ignored and the second bin is set to the same tray.
    LONG second = separate ? OptionOfCode(1, priv->AnotherTray) : static_cast<LONG>(kBinSameTray);
    if (second >= 0) hr = settings->SetBin(1, static_cast<DWORD>(second));
  }
  return hr;
}

HRESULT CInputBinHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTInputBinSettings* settings) {
  return ReadTicket(ticket, settings, [](CXDPrintTicket& t, PTInputBinSettings& s) { return t.GetInputBin(&s); });
}

HRESULT CInputBinHandler::SettingsToDevMode(HANDLE, PTInputBinSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                                            PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  LONG first = CodeOfOption(0, settings->option[0]);
  // The code goes into both fields because DevModeToSettings reads one or the other, depending on
  // the mode.
  if (first >= 0) {
    priv->tray = static_cast<SHORT>(first);
    devmode->dmDefaultSource = static_cast<SHORT>(first);
  }
  LONG second = CodeOfOption(1, settings->option[1]);
  if (second >= 0) priv->AnotherTray = static_cast<SHORT>(second);
  // This must follow both writes, since it compares the stored codes, including one left over when
  // an option had no code. Equal codes, or 7 in AnotherTray, turn separate mode off: 1 and 1 give
  // 0, 1 and 2 give 1.
  priv->TraySeparateMode = (priv->AnotherTray == priv->tray || priv->AnotherTray == 7) ? 0 : 1;
  return S_OK;
}

HRESULT CInputBinHandler::SettingsToTicket(PTInputBinSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTInputBinSettings& s) { return t.SetInputBin(&s); });
}

HRESULT CInputBinHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) {
    DWORD acc = 0, optionTray = 0;
    // A value that cannot be read counts as 0.
    if (!XDReadPrinterDword(printer, u"ACC", &acc)) acc = 0;
    if (!XDReadPrinterDword(printer, u"OptionTray", &optionTray)) optionTray = 0;
    // Bit 0 of OptionTray decides whether tray 2 is listed, and bit 0 of ACC whether it is
    // unconstrained: OptionTray 1 with ACC 0 gives 2, with ACC 1 gives 1, and OptionTray 0 gives
    // 0.
    int tray2 = !(optionTray & 1) ? 0 : (acc & 1) ? 1 : 2;
    return caps.AddInputBins(1, tray2);
  });
}

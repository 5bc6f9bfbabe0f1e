/*
 * Carries the duplex choice between a DEVMODE, a print ticket and the capabilities document, with
 * PTDuplexSettings as the common form. The handler reads one side into the record and writes the
 * record to the other; the accessors do the XML work. In the record, scope is -1 for a ticket
 * without the feature and 0 with it, option is a row of kDuplexTable, and mode is 1 for automatic
 * and 2 for manual two-sided printing. SetDuplex removes the old items before it writes, so a
 * repeated write replaces them. Validation is a step of its own that settles job against document.
 */
#include "printschema/duplex_handler.h"

#include <iterator>
#include <vector>

#include "handler_util.h"

namespace {

// The bound for each row index; SetDuplex also checks the record's option against it.
constexpr LONG kDuplexRows = static_cast<LONG>(std::size(kDuplexTable));
constexpr WORD kMDuplexOn = 0x0100;
constexpr WORD kMDuplexAutomatic = 0x0200;
constexpr DWORD kFirstPaperDuplex = 0x1;

}  // namespace

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetTraySeparationSuspended(LONG* suspended) {
  if (suspended == nullptr) return E_POINTER;
  *suspended = 0;
  // Without the maker's prefix the query below could not name its properties, so the answer stays
  // 0.
  if (!HasMakerPrefix()) return S_OK;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDXPathQuery q = NewQuery();
    HRESULT hr = q.AddProperty(KeywordPrefix(TRUE), kDuplexPropertyName);
    if (SUCCEEDED(hr)) hr = q.AddProperty(KeywordPrefix(TRUE), kTraySeparationSuspendedName);
    if (SUCCEEDED(hr)) hr = NodeExists(q);
    // A missing node is an ordinary ticket and reads as 0; other failures go back to the caller.
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    *suspended = 1;
    return S_OK;
  });
}

HRESULT CXDPrintTicket::GetDuplex(PTDuplexSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComBSTR name;
    HRESULT hr = GetOptionName(FALSE, kDuplexFeatureName, &name.m_str);
    if (hr == E_NOT_FOUND) {
      // A ticket without the feature is valid. Only scope tells so: option and mode keep the
      // values they came with.
      settings->scope = -1;
      hr = S_OK;
    } else if (FAILED(hr)) {
      return hr;
    } else {
      settings->scope = 0;
      // Rows may share a name and differ in mode, so a matching name alone does not end the
      // search. A name found in no row leaves option and mode as they were.
      for (LONG row = 0; row < kDuplexRows; ++row) {
        if (CXDString::Compare(kDuplexTable[row].name, name) != 0) continue;
        if (row == 0) {
          settings->option = 0;
          break;
        }
        // The fallback comes first: automatic, on the short edge (1) or the long edge (3). It
        // stands when the ticket's mode cannot be read or fits no row of this name; an exact match
        // replaces it below.
        settings->option = IsShortEdgeDuplex(row) ? 1 : 3;
        settings->mode = 1;
        CComBSTR mode;
        HRESULT modeHr = GetScoredPropertyValue(kDuplexFeatureName, kDuplexModeName, &mode.m_str);
        if (FAILED(modeHr)) break;
        if (CXDString::Compare(kDuplexModeNames[kDuplexTable[row].mode], mode) == 0) {
          settings->option = row;
          settings->mode = kDuplexTable[row].mode;
          break;
        }
      }
    }
    LONG suspended = 0;
    hr = GetTraySeparationSuspended(&suspended);
    if (FAILED(hr)) return hr;
    settings->traySeparationSuspended = suspended;
    return S_OK;
  });
}

HRESULT CXDPrintTicket::RemoveDuplex() {
  HRESULT hr = RemoveFeature(FALSE, kDuplexFeatureName);
  if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kDocumentDuplexFeatureName);
  // Repeated because a ticket may hold the property more than once; the first result other than
  // S_OK ends the loop.
  while (SUCCEEDED(hr)) {
    hr = RemoveProperty(kDuplexPropertyName);
    if (hr != S_OK) break;
  }
  return FAILED(hr) && hr != E_NOT_FOUND ? hr : S_OK;
}

HRESULT CXDPrintTicket::SetDuplex(const PTDuplexSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // Option and mode must be in range even when scope is -1 and no feature is written, because
  // option indexes the table below.
  if (settings->scope < -1 || settings->scope > 1 || settings->option < 0 || settings->option >= kDuplexRows ||
      settings->mode < 0 || settings->mode > 2)
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // The root is looked up before the removal, so a ticket without a root fails with its content
    // unchanged.
    if (SUCCEEDED(hr)) hr = RemoveDuplex();
    if (FAILED(hr)) return hr;
    if (settings->scope >= 0) {
      const DuplexEntry& row = kDuplexTable[settings->option];
      CComPtr<IXMLDOMElement> feature, option;
      hr = SetFeatureOption(FALSE, kDuplexFeatureName, FALSE, row.name, &feature, &option);
      // The record's mode only decides whether a mode is written at all; which one is written
      // comes from the table row.
      if (SUCCEEDED(hr) && settings->option != 0 && settings->mode != 0) {
        CComPtr<IXMLDOMElement> mode;
        hr = CreateScoredPropertyWithValue(FALSE, kDuplexModeName, kDuplexModeNames[row.mode], &mode);
        if (SUCCEEDED(hr)) hr = XDAppend(option, mode);
      }
      // The feature joins the ticket only once it is complete, so a failed step above leaves no
      // half-built one behind.
      if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
      if (FAILED(hr)) return hr;
    }
    if (settings->traySeparationSuspended == 1) {
      CComPtr<IXMLDOMElement> property, inner;
      hr = CreateProperty(TRUE, kDuplexPropertyName, &property);
      if (SUCCEEDED(hr)) hr = CreateProperty(TRUE, kTraySeparationSuspendedName, &inner);
      if (SUCCEEDED(hr)) hr = XDAppend(property, inner);
      if (SUCCEEDED(hr)) hr = XDAppend(root, property);
    }
    return FAILED(hr) ? hr : S_OK;
  });
}

// A ticket that asks for the job's duplex and also for the document's (a
// document's ticket merged over its job's) prints the document as the
// document asks: the narrower scope wins. The job's feature, the one the
// driver reads, takes the document's option (in the job's mode when the job
// prints two-sided by hand), and DocumentDuplex stays, so that the RIP's
// document settings see the request too. A DocumentDuplex whose option the
// driver does not know is removed.
HRESULT CXDPrintTicket::ResolveDocumentDuplex() {
  return XDCatchToHResult([&]() -> HRESULT {
    PTDuplexSettings read;
    HRESULT hr = GetDuplex(&read);
    // The helper returns a failed read as it is, and S_PT_NO_CONFLICT when there is no job-level
    // feature to compete with.
    if (FAILED(hr) || read.scope != 0) return XDDropDocumentFeature(*this, hr, read.scope, kDocumentDuplexFeatureName);
    CComBSTR name;
    hr = GetOptionName(FALSE, kDocumentDuplexFeatureName, &name.m_str);
    if (hr == E_NOT_FOUND) return S_PT_NO_CONFLICT;
    if (FAILED(hr)) return hr;
    // A one-sided job gives 1 here, so a two-sided document under it takes an automatic row.
    LONG mode = read.option != 0 && read.mode == 2 ? 2 : 1;
    LONG row = 0;
    while (row < kDuplexRows && (CXDString::Compare(kDuplexTable[row].name, name) != 0 ||
                                 (kDuplexTable[row].mode != 0 && kDuplexTable[row].mode != mode)))
      ++row;
    // At this point hr is a success and scope is 0, so the helper goes on to remove the document's
    // feature.
    if (row == kDuplexRows) return XDDropDocumentFeature(*this, hr, read.scope, kDocumentDuplexFeatureName);
    if (row == read.option && kDuplexTable[row].mode == read.mode) return S_PT_NO_CONFLICT;
    // Starting from the values just read carries traySeparationSuspended over; SetDuplex removes
    // that property and writes it again only from the record.
    PTDuplexSettings document = read;
    document.option = row;
    document.mode = kDuplexTable[row].mode;
    hr = SetDuplex(&document);  // also removes DocumentDuplex, which is written again
    CComPtr<IXMLDOMNode> root;
    CComPtr<IXMLDOMElement> feature, option;
    if (SUCCEEDED(hr)) hr = XDSelectRoot(*this, root);
    if (SUCCEEDED(hr)) hr = SetFeatureOption(FALSE, kDocumentDuplexFeatureName, FALSE, kDuplexTable[row].name, &feature,
                                             &option);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_PT_CONFLICT_RESOLVED;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddDuplex(DWORD flags) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    if (FAILED(hr)) return hr;
    CComPtr<IXMLDOMElement> feature;
    hr = AddPickOneFeature(FALSE, kDuplexFeatureName, nullptr, &feature);
    std::vector<CComPtr<IXMLDOMElement>> options;
    for (const DuplexEntry& row : kDuplexTable) {
      if (FAILED(hr)) break;
      // One-sided rows (mode 0) need no flag; value 1 in flags admits the automatic rows and value
      // 2 the manual ones.
      bool allowed = row.mode == 0 || (row.mode == 1 && (flags & 1)) || (row.mode == 2 && (flags & 2));
      if (!row.offered || !allowed) continue;
      CComPtr<IXMLDOMElement> option;
      hr = CreateOption(FALSE, row.name, nullptr, kConstraintNone, &option);
      if (SUCCEEDED(hr) && row.mode != 0) {
        CComPtr<IXMLDOMElement> mode;
        hr = CreateScoredPropertyWithValue(FALSE, kDuplexModeName, kDuplexModeNames[row.mode], &mode);
        if (SUCCEEDED(hr)) hr = XDAppend(option, mode);
      }
      if (SUCCEEDED(hr)) options.push_back(option);
    }
    if (SUCCEEDED(hr)) hr = XDAppendAll(feature, options);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CDuplexHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                          ULONG dmDriverExtra, PTDuplexSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  WORD mduplex = priv->MDuplex;
  // MDuplex keeps its two flags above the low byte, which holds the flip: 0x0102 is manual, 0x0302
  // is automatic with flip 2.
  if (!(mduplex & kMDuplexOn)) {
    settings->option = 0;
  } else if (!(mduplex & kMDuplexAutomatic)) {
    settings->option = 2;
    settings->mode = 2;
  } else {
    settings->mode = 1;
    BYTE flip = static_cast<BYTE>(mduplex & 0xFF);
    // A booklet is tested before the flip and takes the short edge whatever the flip says.
    if (priv->Booklet == 1 || priv->JobBlock.JobBookletMode != 0) {
      settings->option = 1;
    } else if (flip == 0 || flip == 3) {
      settings->option = 3;
    } else if (flip == 1 || flip == 4) {
      settings->option = 1;
    } else if ((flip == 2 || flip == 5) && devmode->dmOrientation == 1) {
      // Flips 2 and 5 depend on the orientation, and a MultiPage of 2 swaps the edge. For 0x0302
      // in portrait the option is 3, or 1 when MultiPage is 2; landscape gives the reverse.
      settings->option = priv->MultiPage == 2 ? 1 : 3;
    } else if ((flip == 2 || flip == 5) && devmode->dmOrientation == 2) {
      settings->option = priv->MultiPage == 2 ? 3 : 1;
    }
  }
  settings->scope = 0;
  // Both conditions match what SettingsToDevMode writes, so a suspended separation survives the
  // way there and back.
  settings->traySeparationSuspended = priv->TraySeparateMode != 0 && !(priv->DeviceFunctionFlags & kFirstPaperDuplex);
  return S_OK;
}

HRESULT CDuplexHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTDuplexSettings* settings) {
  // Read into a local record, so a failure halfway leaves the caller's settings unchanged.
  PTDuplexSettings fresh;
  HRESULT hr = ReadTicket(ticket, &fresh, [](CXDPrintTicket& t, PTDuplexSettings& s) { return t.GetDuplex(&s); });
  if (settings == nullptr) return E_POINTER;
  if (SUCCEEDED(hr)) *settings = fresh;
  return hr;
}

HRESULT CDuplexHandler::SettingsToDevMode(HANDLE, PTDuplexSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                                          PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  WORD mduplex = priv->MDuplex;
  if (settings->scope == -1 || settings->option == 0) {
    devmode->dmDuplex = DMDUP_SIMPLEX;
    // Only the two flags are cleared, and the flip byte stays: 0x0302 becomes 0x0002.
    mduplex &= ~(kMDuplexOn | kMDuplexAutomatic);
  } else if (settings->mode == 2) {
    // Manual duplex shows as one-sided in the public part; the on flag without the automatic one
    // is what marks it.
    devmode->dmDuplex = DMDUP_SIMPLEX;
    mduplex = (mduplex | kMDuplexOn) & ~kMDuplexAutomatic;
  } else {
    devmode->dmDuplex = settings->option == 3 ? DMDUP_VERTICAL : DMDUP_HORIZONTAL;
    mduplex |= kMDuplexOn | kMDuplexAutomatic;
  }
  priv->MDuplex = mduplex;
  // The input-bin handler, which runs before this one, has set
  // TraySeparateMode from the two bins; only a suspended separation
  // overrides it.
  if (settings->traySeparationSuspended == 1) {
    priv->DeviceFunctionFlags &= ~kFirstPaperDuplex;
    priv->TraySeparateMode = 1;
  } else {
    // Setting this flag is enough to make the separation read as not suspended, so
    // TraySeparateMode keeps its value.
    priv->DeviceFunctionFlags |= kFirstPaperDuplex;
  }
  return S_OK;
}

HRESULT CDuplexHandler::SettingsToTicket(PTDuplexSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTDuplexSettings& s) { return t.SetDuplex(&s); });
}

HRESULT CDuplexHandler::ValidateTicket(HANDLE, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  return XDCatchToHResult([&] {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    // The S_PT_ results are success codes that tell the caller whether the ticket was changed, so
    // they are passed on as they are.
    return accessor.ResolveDocumentDuplex();
  });
}

HRESULT CDuplexHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) {
    // Without the duplex unit the flags are 0, and only the one-sided rows are offered.
    return caps.AddDuplex(XDIsDuplexUnitInstalled(printer) ? 1u : 0u);
  });
}

/*
 * Converts pages per sheet, page direction and border line between the print ticket, a
 * PTNUpSettings record and the private DEVMODE. In the ticket the page count is a scored property
 * of the feature's option, while direction and border are sub-features beside that option. Three
 * maps in the handler translate DEVMODE codes to record values and back. The record also carries a
 * scope, which a ticket read may set to 0 or -1 and which ResolveDocumentNUp passes on when it
 * deals with the document feature. When the layout is locked, the printer's default DEVMODE
 * decides which capabilities stay unconstrained.
 */
#include "printschema/nup_handler.h"

#include <iterator>

#include "handler_util.h"

namespace {

constexpr LONG kNUpDirectionCount = static_cast<LONG>(std::size(kNUpDirectionNames));
constexpr LONG kNUpBorderCount = static_cast<LONG>(std::size(kNUpBorderNames));

}  // namespace

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetNUp(PTNUpSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    HRESULT hr = FeatureExists(kNUpFeatureName);
    // An absent feature is not an error; control goes on to the border lookup, which can still
    // settle scope.
    if (FAILED(hr) && hr != E_NOT_FOUND) return hr;
    if (hr == S_OK) {
      LONG pages = 0;
      hr = GetScoredPropertyValue(kNUpFeatureName, kNUpPagesPerSheetName, &pages);
      if (FAILED(hr) && hr != E_NOT_FOUND) return hr;
      if (SUCCEEDED(hr)) {
        settings->pagesPerSheet = pages;
        CComBSTR direction;
        hr = GetSubFeatureOptionName(FALSE, kNUpFeatureName, FALSE, kNUpDirectionFeatureName, &direction.m_str);
        if (FAILED(hr) && hr != E_NOT_FOUND) return hr;
        if (SUCCEEDED(hr)) {
          // A count of zero or less falls back to one page per sheet and leaves direction and
          // scope alone. Otherwise scope becomes 0, and an unknown direction name keeps the
          // current index.
          if (settings->pagesPerSheet <= 0) {
            settings->pagesPerSheet = 1;
          } else {
            settings->scope = 0;
            int row = XDFindName(kNUpDirectionNames, direction);
            if (row >= 0) settings->direction = row;
          }
        }
      }
    }
    CComBSTR border;
    BOOL maker = FALSE;
    hr = GetSubFeatureOptionName(FALSE, kNUpFeatureName, TRUE, kNUpBorderFeatureName, &border.m_str, &maker);
    if (hr == E_NOT_FOUND) {
      // A missing border sets scope to -1 even if a page count was read above. A ticket with 4
      // pages and a direction but no border ends with pagesPerSheet 4 and scope -1.
      settings->scope = -1;
      return S_OK;
    }
    if (FAILED(hr)) return hr;
    int row = XDFindName(kNUpBorderNames, border);
    if (row >= 0) settings->borderLine = row;
    return S_OK;
  });
}

// Drops the feature and its document counterpart together, so SetNUp starts from a ticket with
// neither.
HRESULT CXDPrintTicket::RemoveNUp() {
  HRESULT hr = RemoveFeature(FALSE, kNUpFeatureName);
  if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kDocumentNUpFeatureName);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CXDPrintTicket::SetNUp(const PTNUpSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // Direction and border are used as subscripts only when there is a layout to write, so with a
  // page count of zero or less their values are not checked.
  if (settings->pagesPerSheet > 0 && (settings->direction < 0 || settings->direction >= kNUpDirectionCount ||
                                      settings->borderLine < 0 || settings->borderLine >= kNUpBorderCount))
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    if (SUCCEEDED(hr)) hr = RemoveNUp();
    // A count of zero or less means no N-up: the old features are gone and nothing replaces them.
    if (FAILED(hr) || settings->pagesPerSheet <= 0) return FAILED(hr) ? hr : S_OK;

    CComPtr<IXMLDOMElement> feature, option, pages;
    hr = CreateFeatureWithOption(FALSE, kNUpFeatureName, &feature, &option);
    if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kNUpPagesPerSheetName, settings->pagesPerSheet, &pages);
    if (SUCCEEDED(hr)) hr = XDAppend(option, pages);
    if (SUCCEEDED(hr))
      hr = XDAppendFeatureOption(*this, feature, FALSE, kNUpDirectionFeatureName, FALSE,
                                 kNUpDirectionNames[settings->direction]);
    if (SUCCEEDED(hr))
      hr = XDAppendFeatureOption(*this, feature, TRUE, kNUpBorderFeatureName, TRUE,
                                 kNUpBorderNames[settings->borderLine]);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// The read result is not checked here but handed to the helper with the scope, so the helper sees
// a failed read too.
HRESULT CXDPrintTicket::ResolveDocumentNUp() {
  return XDCatchToHResult([&]() -> HRESULT {
    PTNUpSettings read;
    HRESULT hr = GetNUp(&read);
    return XDDropDocumentFeature(*this, hr, read.scope, kDocumentNUpFeatureName);
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddNUp(BOOL layoutLocked, const PTNUpSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;

    CXDString name;
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr = AddPickOneFeature(FALSE, kNUpFeatureName, LoadDisplayName(name, kNUpDisplayId, TRUE), &feature);
    for (const NUpPagesEntry& row : kNUpPagesTable) {
      if (FAILED(hr)) break;
      if (!row.offered) continue;
      // Locking marks options instead of hiding them. With a locked layout of 4 pages per sheet,
      // the option for 4 has no constraint and the other offered counts get
      // kConstraintAdminSettings.
      int constraint = layoutLocked && row.pages != settings->pagesPerSheet ? kConstraintAdminSettings : kConstraintNone;
      CComPtr<IXMLDOMElement> option, pages;
      // The option is created without a name, so the property added below is what carries its page
      // count.
      hr = CreateOption(FALSE, nullptr, XDFormatDisplayName(row.displayId, row.pages), constraint, &option);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kNUpPagesPerSheetName, row.pages, &pages);
      if (SUCCEEDED(hr)) hr = XDAppend(option, pages);
      if (SUCCEEDED(hr)) hr = XDAppend(feature, option);
    }

    // Builds one sub-feature with an option for each name. The chosen value is an index into
    // names, so under a lock only that option stays unconstrained. An error stops the loop, and
    // the sub-feature is then not appended.
    auto addSubFeature = [&](BOOL maker, LPCWSTR subName, UINT displayId, const LPCWSTR* names, LONG count,
                             LONG chosen) -> HRESULT {
      CComPtr<IXMLDOMElement> sub;
      HRESULT h = CreateFeature(maker, subName, LoadDisplayName(name, displayId, TRUE), &sub);
      for (LONG i = 0; i < count && SUCCEEDED(h); ++i) {
        CComPtr<IXMLDOMElement> option;
        h = CreateOption(maker, names[i], nullptr,
                         layoutLocked && i != chosen ? kConstraintAdminSettings : kConstraintNone, &option);
        if (SUCCEEDED(h)) h = XDAppend(sub, option);
      }
      return FAILED(h) ? h : XDAppend(feature, sub);
    };
    if (SUCCEEDED(hr))
      hr = addSubFeature(FALSE, kNUpDirectionFeatureName, kNUpDirectionDisplayId, kNUpDirectionNames,
                         kNUpDirectionCount, settings->direction);
    if (SUCCEEDED(hr))
      hr = addSubFeature(TRUE, kNUpBorderFeatureName, kNUpBorderDisplayId, kNUpBorderNames, kNUpBorderCount,
                         settings->borderLine);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

CNUpHandler::CNUpHandler(LPCWSTR makerNamespace)
    : CXDFeatureHandlerT(makerNamespace),
      m_borderMap({{0, 0}, {1, 1}, {2, 2}}, 1, 1),
      m_directionMap({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0, 0),
      m_pagesMap({{2, 2}, {4, 4}, {9, 9}, {16, 16}, {25, 25}}, 1, 1) {}

HRESULT CNUpHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                       ULONG dmDriverExtra, PTNUpSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  LONG multiPage = priv->MultiPage;
  // Without a multi-page value the record is returned as it came in, scope included.
  if (multiPage <= 0) return S_OK;
  // The pages map pairs 2, 4, 9, 16 and 25 with themselves, so a stored 4 reads as four pages per
  // sheet.
  settings->pagesPerSheet = m_pagesMap.OptionFor(multiPage);
  settings->direction = m_directionMap.OptionFor(priv->JobBlock.PageOrder);
  settings->borderLine = m_borderMap.OptionFor(priv->JobBlock.MultiLine);
  settings->scope = 0;
  return S_OK;
}

// Reads into a fresh record because GetNUp fills fields as it goes; copying only on success keeps
// a half-read ticket out of the caller's record.
HRESULT CNUpHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTNUpSettings* settings) {
  PTNUpSettings fresh;
  HRESULT hr = ReadTicket(ticket, &fresh, [](CXDPrintTicket& t, PTNUpSettings& s) { return t.GetNUp(&s); });
  if (SUCCEEDED(hr) && settings != nullptr) *settings = fresh;
  return settings == nullptr ? E_POINTER : hr;
}

HRESULT CNUpHandler::SettingsToDevMode(HANDLE, PTNUpSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                                       PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // MultiPage and NupCopy receive the same code, so a change to one assignment has to be matched
  // in the other.
  LONG code = m_pagesMap.CodeFor(settings->pagesPerSheet);
  priv->MultiPage = code;
  priv->NupCopy = static_cast<WORD>(code);
  priv->JobBlock.PageOrder = static_cast<BYTE>(m_directionMap.CodeFor(settings->direction));
  priv->JobBlock.MultiLine = static_cast<BYTE>(m_borderMap.CodeFor(settings->borderLine));
  return S_OK;
}

HRESULT CNUpHandler::SettingsToTicket(PTNUpSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTNUpSettings& s) { return t.SetNUp(&s); });
}

HRESULT CNUpHandler::ValidateTicket(HANDLE, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  return XDCatchToHResult([&] {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    return accessor.ResolveDocumentNUp();
  });
}

// Supplies the layout that AddNUp leaves unconstrained under a lock. If the default DEVMODE cannot
// be read, the record keeps its current values. Unlike DevModeToSettings, it turns a missing
// multi-page value into 1 and still reads direction and border.
void CNUpHandler::ReadPrinterDefault(HANDLE printer, PTNUpSettings* settings) {
  DRVDEVMODE dm;
  if (settings == nullptr || !XDReadPrinterDefaultDevMode(printer, &dm)) return;
  LONG multiPage = dm.priv.MultiPage;
  settings->pagesPerSheet = multiPage > 0 ? m_pagesMap.OptionFor(multiPage) : 1;
  settings->direction = m_directionMap.OptionFor(dm.priv.JobBlock.PageOrder);
  settings->borderLine = m_borderMap.OptionFor(dm.priv.JobBlock.MultiLine);
}

HRESULT CNUpHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) {
    PTNUpSettings settings;
    BOOL locked = XDIsLayoutLocked(printer);
    // The default is needed only under a lock, since AddNUp does not use the record's values
    // otherwise.
    if (locked) ReadPrinterDefault(printer, &settings);
    return caps.AddNUp(locked, &settings);
  });
}

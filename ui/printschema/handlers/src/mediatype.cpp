/*
 * Carries a media type between the print ticket XML, the PTMediaTypeSettings record and the
 * private DEVMODE. kMediaTypeTable ties these together: a record holds a row index into it plus
 * copies of that row's strings. The handler checks its arguments and leaves the XML to the ticket
 * and capabilities accessors. Envelopes, postcards and other paper keep their media codes in
 * separate DEVMODE fields, so the page size must be known before a media type can be read from or
 * written to the DEVMODE.
 */
#include "printschema/mediatype_handler.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "handler_util.h"

namespace {

constexpr DWORD kMediaTypeRows = static_cast<DWORD>(std::size(kMediaTypeTable));

// The media-type field of the DEVMODE that a page size uses.
WORD* MediaTypeFieldForPaperCode(PRIVDEVMODE* priv, SHORT paperCode) {
  if (std::find(std::begin(kEnvelopePaperCodes), std::end(kEnvelopePaperCodes), paperCode) !=
      std::end(kEnvelopePaperCodes))
    return &priv->MediaTypeEnv;
  return paperCode == kPostcardPaperCode ? &priv->MediaTypePost : &priv->MediaType;
}

// Counterpart of MediaTypeFieldForPaperCode for the write path, where the size is known by option
// name. Both must sort a given size into the same group, or a media type written to one field
// would be read back from another.
WORD* MediaTypeFieldForMediaSize(PRIVDEVMODE* priv, LPCWSTR mediaSize) {
  if (XDFindName(kEnvelopeMediaSizes, mediaSize) >= 0) return &priv->MediaTypeEnv;
  return CXDString::Compare(mediaSize, kPostcardMediaSize) == 0 ? &priv->MediaTypePost : &priv->MediaType;
}

// The row of a media code, or -1.
LONG RowOfMediaCode(LONG code) {
  // Rows with a negative code have no DEVMODE value and are passed over. If two rows share a code,
  // the lower row wins.
  for (DWORD row = 0; row < kMediaTypeRows; ++row)
    if (kMediaTypeTable[row].code >= 0 && kMediaTypeTable[row].code == code) return static_cast<LONG>(row);
  return -1;
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

PTMediaTypeSettings::PTMediaTypeSettings() { Select(kMediaPlain); }

// Copies all three strings before touching any member, so a bad row or a failed copy leaves the
// record on its previous row, with index, strings and namespace flag still in agreement.
HRESULT PTMediaTypeSettings::Select(DWORD row) {
  if (row >= kMediaTypeRows) return E_FAIL;
  const MediaTypeEntry& e = kMediaTypeTable[row];
  CComBSTR n(e.name), m(e.material), r(e.recycled);
  if (!n || !m || !r) return E_OUTOFMEMORY;
  index = row;
  name = std::move(n);
  material = std::move(m);
  recycled = std::move(r);
  maker = e.privateNamespace;
  return S_OK;
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetMediaType(PTMediaTypeSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComBSTR name;
    BOOL maker = FALSE;
    HRESULT hr = GetOptionName(FALSE, kMediaTypeFeatureName, &name.m_str, &maker);
    if (FAILED(hr)) return hr;
    for (DWORD row = 0; row < kMediaTypeRows; ++row) {
      const MediaTypeEntry& e = kMediaTypeTable[row];
      // A ticket cannot choose a row that is not offered, even when the name matches. If no
      // offered row matches, the loop runs out and the record keeps what the caller put in it.
      if (!e.offered || CXDString::Compare(e.name, name) != 0) continue;
      hr = settings->Select(row);
      if (FAILED(hr)) return hr;
      // The same name in the other namespace is a different option. The record goes back to plain,
      // and E_NOT_FOUND makes ValidateTicket write that plain row into the ticket.
      if (e.privateNamespace != static_cast<DWORD>(maker)) {
        hr = settings->Select(kMediaPlain);
        return FAILED(hr) ? hr : E_NOT_FOUND;
      }
      break;
    }
    return S_OK;
  });
}

HRESULT CXDPrintTicket::SetMediaType(const PTMediaTypeSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  if (settings->index >= kMediaTypeRows) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    // Removing the old feature first keeps the ticket from ending up with two media-type features.
    HRESULT hr = RemoveFeature(FALSE, kMediaTypeFeatureName);
    if (FAILED(hr)) return hr;
    CComPtr<IXMLDOMElement> feature, option, material, recycled;
    hr = SetFeatureOption(FALSE, kMediaTypeFeatureName, settings->maker, settings->name, &feature, &option);
    if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kMediaTypeMaterialName, settings->material, &material);
    if (SUCCEEDED(hr)) hr = XDAppend(option, material);
    if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kMediaTypeRecycledName, settings->recycled, &recycled);
    if (SUCCEEDED(hr)) hr = XDAppend(option, recycled);
    // The feature joins the root last, so an error while building the option or its two properties
    // skips this append.
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddMediaType() {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    CXDString name;
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr =
        AddPickOneFeature(FALSE, kMediaTypeFeatureName, LoadDisplayName(name, kMediaTypeDisplayId, TRUE), &feature);
    for (const MediaTypeEntry& row : kMediaTypeTable) {
      if (FAILED(hr)) break;
      if (!row.offered) continue;
      CComPtr<IXMLDOMElement> option, material, recycled;
      hr = CreateOption(row.privateNamespace, row.name, LoadDisplayName(name, row.displayId, TRUE), kConstraintNone,
                        &option);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kMediaTypeMaterialName, row.material, &material);
      if (SUCCEEDED(hr)) hr = XDAppend(option, material);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kMediaTypeRecycledName, row.recycled, &recycled);
      if (SUCCEEDED(hr)) hr = XDAppend(option, recycled);
      if (SUCCEEDED(hr)) hr = XDAppend(feature, option);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CMediaTypeHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                             ULONG dmDriverExtra, PTMediaTypeSizeSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // The code comes from the field that belongs to dmPaperSize. A code with no row leaves the
  // record's media type alone and still returns S_OK.
  LONG row = RowOfMediaCode(*MediaTypeFieldForPaperCode(priv, devmode->dmPaperSize));
  return row >= 0 ? settings->type.Select(static_cast<DWORD>(row)) : S_OK;
}

// Reads the size as well as the type, because SettingsToDevMode later picks the DEVMODE field from
// size.optionName. A missing page size is not an error: E_NOT_FOUND becomes S_OK.
HRESULT CMediaTypeHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTMediaTypeSizeSettings* settings) {
  if (ticket == nullptr || settings == nullptr) return E_POINTER;
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    accessor.GetMediaType(&settings->type);
    return accessor.GetPageMediaSize(&settings->size);
  });
  return hr == E_NOT_FOUND ? S_OK : hr;
}

HRESULT CMediaTypeHandler::SettingsToDevMode(HANDLE, PTMediaTypeSizeSettings* settings, DEVMODEW* devmode,
                                             ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // An index past the table is treated like a row without a code. With -1, dmMediaType keeps its
  // old value and the private field gets 0; with a code such as 5, both receive 5.
  LONG code = settings->type.index < kMediaTypeRows ? kMediaTypeTable[settings->type.index].code : -1;
  if (code >= 0) {
    devmode->dmMediaType = static_cast<DWORD>(code);
  } else {
    code = 0;
  }
  *MediaTypeFieldForMediaSize(priv, settings->size.optionName) = static_cast<WORD>(code);
  return S_OK;
}

HRESULT CMediaTypeHandler::SettingsToTicket(PTMediaTypeSizeSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket,
                     [](CXDPrintTicket& t, PTMediaTypeSizeSettings& s) { return t.SetMediaType(&s.type); });
}

HRESULT CMediaTypeHandler::ValidateTicket(HANDLE, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    PTMediaTypeSettings read;
    HRESULT hr = accessor.GetMediaType(&read);
    // On E_NOT_FOUND the record is on the plain row, from its constructor or from the namespace
    // check in GetMediaType, so the ticket is given an explicit plain option and the caller learns
    // that it changed.
    if (hr == E_NOT_FOUND || hr == S_PT_CONFLICT_RESOLVED) {
      hr = accessor.SetMediaType(&read);
      return FAILED(hr) ? hr : S_PT_CONFLICT_RESOLVED;
    }
    return FAILED(hr) ? hr : S_PT_NO_CONFLICT;
  });
}

HRESULT CMediaTypeHandler::AddCapabilities(HANDLE, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [](CXDPrintCapabilities& caps) { return caps.AddMediaType(); });
}

/*
 * Gives the feature handlers their common steps in two groups. One reads the spooler: it fetches
 * printer information or printer data, checks size and type, and fills the caller's output only
 * when the checks pass. The other works on the schema documents through the wrapper's queries,
 * turning its results into codes that a plain FAILED test can handle. New elements are built apart
 * and appended when complete, and functions that hand back an element pass its reference to the
 * caller.
 */
#include "handler_util.h"

#include <cstring>
#include <vector>

#include "printschema/adminlock.h"
#include "spooler/winspool.h"
#include "win32/registry.h"

BOOL XDIsDriverDevMode(const DEVMODEW* devmode, ULONG size) {
  // The exact size is tested first, which keeps the two reads below inside the structure.
  if (devmode == nullptr || size != kDrvDevModeSize) return FALSE;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(devmode);
  WORD reserved = 0;
  std::memcpy(&reserved, bytes + kPublicDevModeSize + offsetof(PRIVDEVMODE, PrivReserved), sizeof reserved);
  return reserved == 0 &&
         std::memcmp(bytes + kPublicDevModeSize + offsetof(PRIVDEVMODE, PrivSignature), kPrivSignature, 4) == 0;
}

namespace {

// The printer's PRINTER_INFO_2 (or of another level) in a buffer of its size.
template <class Info = PRINTER_INFO_2W, DWORD Level = 2>
bool FetchPrinterInfo(HANDLE printer, std::vector<BYTE>* buffer, DWORD* needed) {
  *needed = 0;
  // This call is expected to fail: with no buffer it only reports the size needed, so its result
  // is ignored.
  GetPrinterW(printer, Level, nullptr, 0, needed);
  // This also catches a bad handle, for which needed stays 0.
  if (*needed < sizeof(Info)) return false;
  buffer->resize(*needed);
  // Pointers inside the filled structure lead into this same buffer, so callers must keep it alive
  // while they use them.
  return GetPrinterW(printer, Level, buffer->data(), *needed, needed) != FALSE;
}

}  // namespace

BOOL XDReadPrinterDefaultDevMode(HANDLE printer, DRVDEVMODE* out) {
  if (printer == nullptr || out == nullptr) return FALSE;
  DWORD needed = 0;
  std::vector<BYTE> buffer;
  if (!FetchPrinterInfo(printer, &buffer, &needed)) return FALSE;
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  const DEVMODEW* dm = info->pDevMode;
  if (dm == nullptr) return FALSE;
  // The DEVMODE lies inside the buffer; its claimed size must too.
  const BYTE* start = reinterpret_cast<const BYTE*>(dm);
  // dmSize and dmDriverExtra may be read only after it is known that the header up to them lies
  // within the buffer.
  if (start < buffer.data() || start + offsetof(DEVMODEW, dmDriverExtra) + sizeof(WORD) > buffer.data() + needed)
    return FALSE;
  // Added as ULONG, since two WORD sizes can exceed 65535. The driver's own gives 220 + 3784 =
  // 4004.
  ULONG size = static_cast<ULONG>(dm->dmSize) + dm->dmDriverExtra;
  if (start + size > buffer.data() + needed || !XDIsDriverDevMode(dm, size)) return FALSE;
  std::memcpy(out, dm, kDrvDevModeSize);
  return TRUE;
}

BOOL XDReadPrinterName(HANDLE printer, std::u16string* name) {
  if (printer == nullptr || name == nullptr) return FALSE;
  DWORD needed = 0;
  std::vector<BYTE> buffer;
  // Level 4 holds the same name without the spooler counting the jobs.
  if (!FetchPrinterInfo<PRINTER_INFO_4W, 4>(printer, &buffer, &needed)) return FALSE;
  const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  if (info->pPrinterName == nullptr) return FALSE;
  *name = info->pPrinterName;
  return TRUE;
}

BOOL XDReadPrinterDword(HANDLE printer, LPCWSTR name, DWORD* value) {
  if (printer == nullptr || value == nullptr) return FALSE;
  DWORD type = 0, data = 0, needed = 0;
  if (GetPrinterDataW(printer, name, &type, reinterpret_cast<LPBYTE>(&data), sizeof data, &needed) != ERROR_SUCCESS)
    return FALSE;
  // Success alone is not enough: four bytes of another type, or a shorter value, would also fit.
  // The local keeps *value unchanged on refusal.
  if (type != REG_DWORD || needed != sizeof data) return FALSE;
  *value = data;
  return TRUE;
}

DWORD XDReadDeviceType(HANDLE printer) {
  DWORD type = 0;
  return XDReadPrinterDword(printer, u"DeviceType", &type) ? type : 0;
}

BOOL XDIsDuplexUnitInstalled(HANDLE printer) {
  DWORD value = 0;
  // A value that cannot be read counts as no unit, as does any number other than 1.
  return XDReadPrinterDword(printer, u"UnitDuplex", &value) && value == 1;
}

CXDString XDFormatDisplayName(UINT id, LONG first, LONG second) {
  CXDString text;
  CXDPrintCapabilities::LoadDisplayName(text, id, TRUE);
  CXDString out;
  out.EnsureBuffer();
  const LONG numbers[] = {first, second};
  size_t used = 0;
  LPCWSTR p = text.GetString();
  for (size_t i = 0; p != nullptr && p[i] != 0; ++i) {
    // Looking one character ahead is within bounds because p[i] is not the terminator. "%d x %d"
    // with 2 and 4 gives "2 x 4"; a third "%d" would stay as text.
    if (p[i] == u'%' && p[i + 1] == u'd' && used < 2) {
      CXDString number;
      number.Format(u"%i", numbers[used++]);
      out.Append(number);
      // Steps over the "d"; the loop's own step takes the "%".
      ++i;
      continue;
    }
    const WCHAR one[2] = {p[i], 0};
    out.Append(one);
  }
  return out;
}

HRESULT XDGetQueryText(CXDPrintSchemaDoc& doc, const CXDXPathQuery& query, BSTR* text) {
  HRESULT hr = doc.GetValueText(query, text);
  // S_FALSE passes a FAILED test, so it is turned into an error here; otherwise callers would go
  // on without a text.
  return hr == S_FALSE ? E_NOT_FOUND : hr;
}

HRESULT XDGetMakerScoredPropertyText(CXDPrintSchemaDoc& doc, LPCWSTR feature, LPCWSTR scoredProperty, BSTR* text) {
  // The prefix is tested before the query is built, since a maker name cannot be asked for without
  // it. The other maker lookups below follow the same order.
  if (!doc.HasMakerPrefix()) return E_NOT_FOUND;
  CXDXPathQuery q = doc.NewQuery();
  HRESULT hr = q.AddFeature(doc.KeywordPrefix(FALSE), feature);
  if (SUCCEEDED(hr)) hr = q.AddScoredProperty(doc.KeywordPrefix(TRUE), scoredProperty);
  return FAILED(hr) ? hr : XDGetQueryText(doc, q, text);
}

HRESULT XDGetMakerPropertyTextInFeature(CXDPrintSchemaDoc& doc, LPCWSTR feature, LPCWSTR property, BSTR* text) {
  if (!doc.HasMakerPrefix()) return E_NOT_FOUND;
  CXDXPathQuery q = doc.NewQuery();
  HRESULT hr = q.AddFeature(doc.KeywordPrefix(FALSE), feature);
  if (SUCCEEDED(hr)) hr = q.AddProperty(doc.KeywordPrefix(TRUE), property);
  return FAILED(hr) ? hr : XDGetQueryText(doc, q, text);
}

LONG XDParseLimited(LPCWSTR text, LONG minimum, LONG maximum) {
  LONG value = 0;
  if (FAILED(XDParseDecimal(text, &value))) {
    // Beyond 32 bits: the limit of the number's sign.
    LPCWSTR p = text != nullptr ? text : u"";
    while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
    value = *p == u'-' ? minimum : maximum;
  }
  // With limits 1 and 999, a value of 5000 becomes 999 and 0 becomes 1.
  return value < minimum ? minimum : value > maximum ? maximum : value;
}

HRESULT XDGetMakerPropertyText(CXDPrintSchemaDoc& doc, LPCWSTR property, BSTR* text) {
  if (!doc.HasMakerPrefix()) return E_NOT_FOUND;
  CXDXPathQuery q = doc.NewQuery();
  HRESULT hr = q.AddProperty(doc.KeywordPrefix(TRUE), property);
  return FAILED(hr) ? hr : doc.GetNodeText(q, text);
}

HRESULT XDGetParameterInitText(CXDPrintSchemaDoc& doc, BOOL maker, LPCWSTR name, BSTR* text) {
  if (maker && !doc.HasMakerPrefix()) return E_NOT_FOUND;
  CXDXPathQuery q = doc.NewQuery();
  HRESULT hr = q.AddParameterInit(doc.KeywordPrefix(maker), name);
  return FAILED(hr) ? hr : doc.GetNodeText(q, text);
}

HRESULT XDMakerPropertyExists(CXDPrintSchemaDoc& doc, LPCWSTR property) {
  if (!doc.HasMakerPrefix()) return E_NOT_FOUND;
  CXDXPathQuery q = doc.NewQuery();
  HRESULT hr = q.AddProperty(doc.KeywordPrefix(TRUE), property);
  return FAILED(hr) ? hr : doc.NodeExists(q);
}

HRESULT XDRemoveProperties(CXDPrintSchemaDoc& doc, LPCWSTR property) {
  HRESULT hr = S_OK;
  // Repeats while the call reports S_OK, so the wrapper must answer with another code once nothing
  // is left, or the loop would not end.
  do hr = doc.RemoveProperty(property);
  while (hr == S_OK);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT XDRemoveParameterInits(CXDPrintSchemaDoc& doc, BOOL maker, LPCWSTR name) {
  HRESULT hr = S_OK;
  do hr = doc.RemoveParameterInit(maker, name);
  while (hr == S_OK);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT XDCreateMakerGroup(CXDPrintSchemaDoc& doc, LPCWSTR name, const std::vector<CComPtr<IXMLDOMElement>>& children,
                           IXMLDOMElement** group) {
  CComPtr<IXMLDOMElement> made;
  HRESULT hr = doc.CreateProperty(TRUE, name, &made);
  if (SUCCEEDED(hr)) hr = XDAppendAll(made, children);
  if (FAILED(hr)) return hr;
  // On entry *group must be null or a reference the caller owns, because it is released here. A
  // failure above returns with it unchanged.
  if (*group != nullptr) (*group)->Release();
  *group = made.Detach();
  return S_OK;
}

HRESULT XDAddOptionFeature(CXDPrintCapabilities& caps, IXMLDOMNode* root, BOOL makerFeature, LPCWSTR feature,
                           UINT displayId, BOOL makerOptions, const OptionEntry* rows, size_t count,
                           int (*constraint)(size_t row)) {
  CXDString name;
  CComPtr<IXMLDOMElement> made;
  HRESULT hr = caps.AddPickOneFeature(makerFeature, feature, CXDPrintCapabilities::LoadDisplayName(name, displayId, TRUE),
                                      &made);
  std::vector<CComPtr<IXMLDOMElement>> options;
  // The index i is the table row, not the count of options made, so constraint gets the right row
  // even when earlier ones are not offered.
  for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
    if (!rows[i].offered) continue;
    CComPtr<IXMLDOMElement> option;
    hr = caps.CreateOption(makerOptions, rows[i].name,
                           CXDPrintCapabilities::LoadDisplayName(name, rows[i].displayId, TRUE),
                           constraint != nullptr ? constraint(i) : CXDPrintSchemaDoc::kConstraintNone, &option);
    if (SUCCEEDED(hr)) options.push_back(option);
  }
  if (SUCCEEDED(hr)) hr = XDAppendAll(made, options);
  // Appending to root comes last, so a failure in any option leaves the document without this
  // feature.
  return FAILED(hr) ? hr : XDAppend(root, made);
}

HRESULT XDSelectRoot(CXDPrintSchemaDoc& doc, CComPtr<IXMLDOMNode>& root) {
  // Released first, so that a failed lookup cannot leave an earlier root in the caller's pointer.
  root.Release();
  HRESULT hr = doc.SelectRoot(&root);
  if (FAILED(hr)) return hr;
  // A success without a node becomes E_FAIL, which lets callers use root after testing only
  // FAILED.
  return hr == S_OK && root ? S_OK : E_FAIL;
}

HRESULT XDAppendFeatureOption(CXDPrintSchemaDoc& doc, IXMLDOMNode* parent, BOOL featureMaker, LPCWSTR feature,
                              BOOL optionMaker, LPCWSTR option, IXMLDOMElement** optionOut) {
  CComPtr<IXMLDOMElement> f, o;
  HRESULT hr = doc.SetFeatureOption(featureMaker, feature, optionMaker, option, &f, &o);
  if (SUCCEEDED(hr)) hr = XDAppend(parent, f);
  // The option handed out is already part of the tree, so children added to it later land in the
  // document. An old reference in *optionOut is released, so it must be null or owned.
  if (SUCCEEDED(hr) && optionOut != nullptr) {
    if (*optionOut != nullptr) (*optionOut)->Release();
    *optionOut = o.Detach();
  }
  return hr;
}

HRESULT XDDropDocumentFeature(CXDPrintSchemaDoc& doc, HRESULT read, LONG scope, LPCWSTR documentFeature) {
  // The failure is tested before scope, because a failed read may not have set scope.
  if (FAILED(read)) return read;
  // Without the job-level feature nothing competes, and the document's own feature stays.
  if (scope != 0) return S_PT_NO_CONFLICT;
  CComBSTR option;
  HRESULT hr = doc.GetOptionName(FALSE, documentFeature, &option.m_str);
  if (hr == E_NOT_FOUND) return S_PT_NO_CONFLICT;
  if (FAILED(hr)) return hr;
  hr = doc.RemoveFeature(FALSE, documentFeature);
  return FAILED(hr) ? hr : S_PT_CONFLICT_RESOLVED;
}

BOOL XDIsLayoutLocked(HANDLE printer) {
  CAdminLock lock(printer);
  // The lock is asked only after a successful Load; when loading fails, the result is FALSE.
  return lock.Load() && lock.IsLayoutLocked();
}

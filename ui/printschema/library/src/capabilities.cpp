/*
 * Builds the feature and parameter elements of a PrintCapabilities document and reads the
 * imageable page size back out of one. Parameter values come in as narrow text and numbers, are
 * turned into wide text, and are gathered into a property list that one shared routine writes as
 * child elements. A finished element reaches the caller only after each of its children has been
 * appended. Display names come from one module handle shared by the whole library, so it must be
 * set before names are loaded. Exceptions from the string helpers end as HRESULTs at the methods
 * that use them.
 */
#include <string>

#include "printschema/accessors.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

HMODULE g_resourceModule = nullptr;

// A null first part leaves the string without memory, so EnsureBuffer gives it a block before the
// append. The prefix already carries its colon: "psk:" and "PickOne" give "psk:PickOne".
CXDString Joined(LPCWSTR a, LPCWSTR b) {
  CXDString s(a);
  s.EnsureBuffer().Append(b);
  return s;
}

CXDString Decimal(LONG value) {
  CXDString s;
  s.Format(u"%i", value);
  return s;
}

// Record names and units are in the system code page.
CXDString Wide(const char* text) {
  // A null name or unit becomes the empty text.
  std::u16string w = QvAnsiToUtf16(text != nullptr ? text : "");
  return CXDString(w.c_str());
}

}  // namespace

// Only the handle is stored and no reference is taken, so the module must stay loaded while
// display names are read from it.
void XDSetResourceModule(HMODULE module) { g_resourceModule = module; }

HMODULE XDGetResourceModule() { return g_resourceModule; }

HRESULT CXDPrintCapabilities::AddPickOneFeature(LPCWSTR name, LPCWSTR displayName, IXMLDOMElement** feature) {
  return AddPickOneFeature(FALSE, name, displayName, feature);
}

HRESULT CXDPrintCapabilities::AddPickOneFeature(BOOL maker, LPCWSTR name, LPCWSTR displayName,
                                                IXMLDOMElement** feature) {
  if (feature == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> made, selection;
    // The element stays in a smart pointer until the end, so a failure at any step releases it and
    // leaves the caller's pointer as it was.
    HRESULT hr = CreateFeature(maker, name, displayName, &made);
    // PickOne takes the standard keyword prefix even when the feature itself is in the maker's
    // namespace.
    if (SUCCEEDED(hr))
      hr = CreateSchemaProperty(u"SelectionType", u"QName", Joined(KeywordPrefix(FALSE), u"PickOne"), &selection);
    if (SUCCEEDED(hr)) hr = made->appendChild(selection, nullptr);
    if (FAILED(hr)) return hr;
    // An element already in *feature is released before it is replaced, so the caller must pass in
    // either null or a reference it owns.
    if (*feature != nullptr) (*feature)->Release();
    *feature = made.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintCapabilities::AddParameterRef(const char* name, BOOL privateNamespace, IXMLDOMElement** ref) {
  // The temporary wide name lives until the whole call has returned, so its pointer stays valid
  // throughout.
  return XDCatchToHResult([&] { return AddParameterRef(Wide(name).GetString(), privateNamespace, ref); });
}

HRESULT CXDPrintCapabilities::AddParameterRef(LPCWSTR name, BOOL privateNamespace, IXMLDOMElement** ref) {
  return CreateNamed(u"ParameterRef", KeywordPrefix(privateNamespace), name, ref);
}

HRESULT CXDPrintCapabilities::AddParameterDef(LPCWSTR name, BOOL privateNamespace, LPCWSTR displayName,
                                              const PropertyText* properties, size_t count, IXMLDOMElement** def) {
  if (def == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMElement> made;
    HRESULT hr = CreateNamed(u"ParameterDef", KeywordPrefix(privateNamespace), name, &made);
    // Properties are appended in array order, and the first failure ends the loop with its HRESULT
    // kept in hr.
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
      CComPtr<IXMLDOMElement> property;
      hr = CreateSchemaProperty(properties[i].name, properties[i].type, properties[i].text, &property);
      if (SUCCEEDED(hr)) hr = made->appendChild(property, nullptr);
    }
    // A null or empty display name writes no DisplayName property at all; otherwise it comes after
    // the listed ones.
    if (SUCCEEDED(hr) && displayName != nullptr && displayName[0] != 0) {
      CComPtr<IXMLDOMElement> display;
      hr = CreatePropertyWithValue(FALSE, u"DisplayName", u"string", displayName, &display);
      if (SUCCEEDED(hr)) hr = made->appendChild(display, nullptr);
    }
    if (FAILED(hr)) return hr;
    // The same ownership rule as for features: *def must be null or an owned reference on entry.
    if (*def != nullptr) (*def)->Release();
    *def = made.Detach();
    return S_OK;
  });
}

HRESULT CXDPrintCapabilities::AddIntParameterDef(const char* name, BOOL privateNamespace, LPCWSTR displayName,
                                                 LONG defaultValue, LONG minimum, LONG maximum, LONG multiple,
                                                 const char* unit, IXMLDOMElement** def) {
  return XDCatchToHResult([&] {
    // The texts are kept in locals so that they outlive the property list and the call that reads
    // it.
    CXDString dataType = Joined(XsdPrefix(), u"integer"), mandatory = Joined(KeywordPrefix(FALSE), u"Conditional");
    CXDString defaultText = Decimal(defaultValue), maxText = Decimal(maximum), minText = Decimal(minimum);
    CXDString unitText = Wide(unit), multipleText = Decimal(multiple);
    const PropertyText properties[] = {
        {u"DataType", u"QName", dataType},       {u"DefaultValue", u"string", defaultText},
        {u"MaxValue", u"integer", maxText},      {u"MinValue", u"integer", minText},
        {u"Mandatory", u"QName", mandatory},     {u"UnitType", u"string", unitText},
        {u"Multiple", u"integer", multipleText},
    };
    // Multiple is last in the list so that the count can cut it off: a step of 0 passes 6 and ends
    // at UnitType, a step of 1 passes 7 and writes it too.
    return AddParameterDef(Wide(name), privateNamespace, displayName, properties, multiple > 0 ? 7 : 6, def);
  });
}

HRESULT CXDPrintCapabilities::AddIntParameterDef(const IntParameterDef& d, LPCWSTR displayName,
                                                 IXMLDOMElement** element) {
  return AddIntParameterDef(d.name, d.privateNamespace, displayName, d.defaultValue, d.minimum, d.maximum,
                            d.multiple, d.unit, element);
}

HRESULT CXDPrintCapabilities::AddStringParameterDef(const char* name, BOOL privateNamespace, LPCWSTR displayName,
                                                    const char* defaultText, LONG minLength, LONG maxLength,
                                                    const char* unit, IXMLDOMElement** def) {
  return XDCatchToHResult([&] {
    CXDString dataType = Joined(XsdPrefix(), u"string"), mandatory = Joined(KeywordPrefix(FALSE), u"Conditional");
    CXDString defaultWide = Wide(defaultText), maxText = Decimal(maxLength), minText = Decimal(minLength);
    CXDString unitText = Wide(unit);
    // The limits here are text lengths, written as integers although the parameter is a string;
    // all six entries are written each time.
    const PropertyText properties[] = {
        {u"DataType", u"QName", dataType},  {u"DefaultValue", u"string", defaultWide},
        {u"MaxLength", u"integer", maxText}, {u"MinLength", u"integer", minText},
        {u"Mandatory", u"QName", mandatory}, {u"UnitType", u"string", unitText},
    };
    return AddParameterDef(Wide(name), privateNamespace, displayName, properties, 6, def);
  });
}

HRESULT CXDPrintCapabilities::AddStringParameterDef(const StringParameterDef& d, LPCWSTR displayName,
                                                    IXMLDOMElement** element) {
  return AddStringParameterDef(d.name, d.privateNamespace, displayName, d.defaultText, d.minLength, d.maxLength,
                               d.unit, element);
}

CXDString& CXDPrintCapabilities::LoadDisplayName(CXDString& out, UINT id, BOOL strip) {
  WCHAR buffer[1024] = {};
  // With no module, an id of 0 or a string that is not found, the zeroed buffer stays empty and so
  // does the name. Longer strings are cut to 1023 characters.
  if (g_resourceModule != nullptr && id != 0) LoadStringW(g_resourceModule, id, buffer, 1024);
  WCHAR cleaned[1024] = {};
  LPCWSTR text = buffer;
  if (strip) {
    size_t n = 0;
    for (size_t i = 0; buffer[i] != 0; ++i) {
      WCHAR c = buffer[i];
      // Drops line breaks and menu accelerator marks but keeps an ampersand that stands before a
      // space: "&Paper" gives "Paper", "Black & White" is unchanged, and "A && B" gives "A & B"
      // because only the first mark is dropped.
      if (c == u'\r' || c == u'\n' || (c == u'&' && buffer[i + 1] != u' ')) continue;
      cleaned[n++] = c;
    }
    text = cleaned;
  }
  // Assigning to a string without memory throws E_FAIL, so out gets a block first.
  out.EnsureBuffer();
  out = text;
  return out;
}

// Results are stored one at a time, so a failure part way leaves the earlier outputs already
// changed; callers should use the six values only on success.
HRESULT CXDPrintCapabilities::GetImageableSize(LONG* sizeWidth, LONG* sizeHeight, LONG* originWidth,
                                               LONG* originHeight, LONG* extentWidth, LONG* extentHeight) {
  if (!sizeWidth || !sizeHeight || !originWidth || !originHeight || !extentWidth || !extentHeight) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    // Each value by its path of nested properties below PageImageableSize.
    const struct {
      LPCWSTR area;  // the property between, or null
      LPCWSTR name;
      LONG* out;
    } values[] = {
        {nullptr, u"ImageableSizeWidth", sizeWidth},    {nullptr, u"ImageableSizeHeight", sizeHeight},
        {u"ImageableArea", u"OriginWidth", originWidth}, {u"ImageableArea", u"OriginHeight", originHeight},
        {u"ImageableArea", u"ExtentWidth", extentWidth}, {u"ImageableArea", u"ExtentHeight", extentHeight},
    };
    LPCWSTR psk = KeywordPrefix(FALSE);
    for (const auto& v : values) {
      // Steps add up within a query, so each value starts a new one. For OriginWidth, with the
      // prefixes psf and psk, it becomes //psf:Property[@name =
      // "psk:PageImageableSize"]//psf:Property[@name = "psk:ImageableArea"]//psf:Property[@name =
      // "psk:OriginWidth"]. The two ImageableSize values have no area and skip the middle step.
      CXDXPathQuery query = NewQuery();
      HRESULT hr = query.AddProperty(psk, u"PageImageableSize");
      if (SUCCEEDED(hr) && v.area != nullptr) hr = query.AddProperty(psk, v.area);
      if (SUCCEEDED(hr)) hr = query.AddProperty(psk, v.name);
      CComBSTR text;
      if (SUCCEEDED(hr)) hr = GetNodeText(query, &text);
      LONG value = 0;
      // Text that does not parse as a number fails the whole call, just as a missing property
      // does.
      if (SUCCEEDED(hr)) hr = XDParseDecimal(text, &value);
      if (FAILED(hr)) return hr;
      *v.out = value;
    }
    return S_OK;
  });
}

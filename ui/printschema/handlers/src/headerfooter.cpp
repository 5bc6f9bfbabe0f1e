/*
 * Carries the header and footer settings of a print job between the packed DEVMODE fields, the XML
 * print ticket and the capabilities document. PTHeaderFooterSettings is the middle form: the
 * handler fills it from a DEVMODE or a ticket and turns it back into either. It stores choices as
 * row numbers of the option tables, so names, tables and DEVMODE codes have to keep the same
 * order. Date and time texts come from the resource module or from built-in tables;
 * HasResourceFormats decides which when writing and listing, a stored flag bit when reading.
 */
#include "printschema/headerfooter_handler.h"

#include <iterator>
#include <string>
#include <vector>

#include "handler_util.h"
#include "printschema/devmode_text.h"
#include "win32/strings.h"

namespace {

// Bits of DtWmarkFlag; the two lowest bits, which have no constant here, hold the horizontal
// position. Example: 0x808D is 0x8000 + 0x80 + 0x08 + 0x04 + 1 and reads as header/footer on,
// built-in formats, date row 2, time row 0, and row 1 for position X, position Y and background.
constexpr DWORD kFlagOn = 0x80;
constexpr DWORD kFlagResourceFormats = 0x40;
constexpr DWORD kFlagOpaque = 0x08;
constexpr DWORD kFlagBottom = 0x04;
// The date code takes bits 13 to 15 and the time code bits 8 to 12. With the resource flag set the
// field is a plain row number, otherwise one of the codes listed below. The same bits therefore
// differ by mode: date row 2 is 0x4000 with the flag and 0x8000 without it.
constexpr DWORD kDateCodeMask = 0xE000;
constexpr DWORD kTimeCodeMask = 0x1F00;
// The built-in codes of Type1 (nothing) to Type4, and None.
constexpr DWORD kBuiltInDateCodes[] = {0, 0x2000, 0x8000, 0xA000};
constexpr DWORD kBuiltInTimeCodes[] = {0, 0x100, 0x1000, 0x1100};
// None fills its whole mask, a value that no row of the arrays above uses, so ReadType can test
// for it before searching them.
constexpr DWORD kBuiltInDateNone = 0xE000;
constexpr DWORD kBuiltInTimeNone = 0x1F00;
// Reading counts a weight of 700 or more as bold, and writing stores just these two values, so a
// weight of 800 is written back as 700.
constexpr LONG kBold = 700;
constexpr LONG kRegular = 400;

// A three-part string of the resource module split at its first two line
// feeds; false without two of them.
struct FormatParts {
  std::u16string display, stringFormat, dataFormat;
};
bool ResourceFormat(UINT id, FormatParts* parts) {
  CXDString raw;
  CXDPrintCapabilities::LoadDisplayName(raw, id, FALSE);
  // A null pointer must not reach the string constructor, so a missing string becomes an empty one
  // and ends in the false branch below.
  std::u16string text(raw.GetString() != nullptr ? raw.GetString() : u"");
  size_t first = text.find(u'\n');
  // A failed first search is passed on as npos; adding 1 to it would wrap to 0 and restart the
  // search at the beginning. Further line feeds stay in the last part: "A\nB\nC\nD" gives "A", "B"
  // and "C\nD".
  size_t second = first == std::u16string::npos ? first : text.find(u'\n', first + 1);
  if (second == std::u16string::npos) {
    *parts = FormatParts{text, u"", u""};
    // Without three parts the whole text lands in display and both formats stay empty. ReadType
    // relies on the empty stringFormat and ignores the return value, while AddHeaderFooter uses
    // the return value to skip the row.
    return false;
  }
  *parts = FormatParts{text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
  return true;
}

// The resource module holds the formats when it has string 10651.
bool HasResourceFormats() {
  CXDString raw;
  // The first date string stands for the whole set; the time strings are not probed separately.
  CXDPrintCapabilities::LoadDisplayName(raw, kResourceDateFormatId, FALSE);
  return !raw.IsEmpty();
}

HRESULT StoreText(CComBSTR& field, LPCWSTR text) {
  // Null is turned into an empty string so that a null copy can only mean a failed allocation. The
  // field is replaced after that test and keeps its old text on failure.
  CComBSTR copy(text != nullptr ? text : u"");
  if (!copy) return E_OUTOFMEMORY;
  field = std::move(copy);
  return S_OK;
}

// A type by name with its two texts (empty for None); nothing changes on
// a failure.
template <size_t N>
HRESULT SetType(const LPCWSTR (&names)[N], DWORD none, LPCWSTR name, LPCWSTR stringFormat, LPCWSTR dataFormat,
                DWORD* type, CComBSTR& stringField, CComBSTR& dataField) {
  // The row found here is also the value stored in the type field, so the order of the names is
  // part of the record's meaning.
  int row = XDFindName(names, name);
  if (row < 0) return E_FAIL;
  bool isNone = static_cast<DWORD>(row) == none;
  // Both texts are built in locals first. Once the two allocations have succeeded only the
  // assignment and the moves remain, so type and texts change together or not at all.
  CComBSTR texts[2];
  HRESULT hr = StoreText(texts[0], isNone ? u"" : stringFormat);
  if (SUCCEEDED(hr)) hr = StoreText(texts[1], isNone ? u"" : dataFormat);
  if (FAILED(hr)) return hr;
  *type = static_cast<DWORD>(row);
  stringField = std::move(texts[0]);
  dataField = std::move(texts[1]);
  return S_OK;
}

// A date or time type of the DEVMODE with its texts: from the resource
// formats (bit 6 set) or the built-in codes.
void ReadType(bool resource, DWORD code, DWORD none, UINT firstId, const HeaderFooterFormat (&builtIn)[4],
              const DWORD (&builtInCodes)[4], DWORD builtInNone, DWORD* type, CComBSTR* formats) {
  // The old texts go first because the None paths return without storing new ones.
  formats[0].Empty();
  formats[1].Empty();
  if (resource) {
    *type = code > none ? none : code;
    // The code is capped at None before it is used as an offset, so no string id beyond the last
    // format is loaded. A row below None loads the string at firstId plus the row.
    if (*type == none) return;
    FormatParts parts;
    ResourceFormat(firstId + *type, &parts);
    // A string that is absent or not in three parts cannot supply a format, so the row falls back
    // to None instead of keeping a type without texts.
    if (parts.stringFormat.empty()) {
      *type = none;
      return;
    }
    StoreText(formats[0], parts.stringFormat.c_str());
    StoreText(formats[1], parts.dataFormat.c_str());
    return;
  }
  *type = 0;
  if (code == builtInNone) {
    *type = none;
    return;
  }
  // Row 0 was preset, so a code that is not in the table reads as row 0: date code 0x4000 matches
  // nothing and gives type 0, while 0xA000 gives type 3.
  for (DWORD i = 0; i < 4; ++i)
    if (builtInCodes[i] == code) *type = i;
  StoreText(formats[0], builtIn[*type].stringFormat);
  StoreText(formats[1], builtIn[*type].dataFormat);
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

PTHeaderFooterSettings::PTHeaderFooterSettings() : FontName(u"Arial") {
  // A null string after construction means the default font name could not be allocated; a
  // constructor has no HRESULT to return, hence the exception.
  if (!FontName) throw CXDException(E_OUTOFMEMORY);
}

// The texts are ignored when the name is that of the None row. An unknown name gives E_FAIL and
// leaves the record as it was.
HRESULT PTHeaderFooterSettings::SetDateType(LPCWSTR name, LPCWSTR stringFormat, LPCWSTR dataFormat) {
  return SetType(kDateTypeNames, kDateTypeNone, name, stringFormat, dataFormat, &DateType, DateStringFormat,
                 DateDataFormat);
}

HRESULT PTHeaderFooterSettings::SetTimeType(LPCWSTR name, LPCWSTR stringFormat, LPCWSTR dataFormat) {
  return SetType(kTimeTypeNames, kTimeTypeNone, name, stringFormat, dataFormat, &TimeType, TimeStringFormat,
                 TimeDataFormat);
}

// This setter and the four after it differ only in table and field. Each field holds a row number
// that SetHeaderFooter later uses as an index into the same table.
HRESULT PTHeaderFooterSettings::SetPageHeaderFooterByName(LPCWSTR name) {
  return XDSetOptionByName(kHeaderFooterTable, name, &PageHeaderFooter);
}
HRESULT PTHeaderFooterSettings::SetIDPrintByName(LPCWSTR name) {
  return XDSetOptionByName(kIDPrintTable, name, &IDPrint);
}
HRESULT PTHeaderFooterSettings::SetPositionXByName(LPCWSTR name) {
  return XDSetOptionByName(kHeaderFooterPositionXTable, name, &PositionX);
}
HRESULT PTHeaderFooterSettings::SetPositionYByName(LPCWSTR name) {
  return XDSetOptionByName(kHeaderFooterPositionYTable, name, &PositionY);
}
HRESULT PTHeaderFooterSettings::SetBackgroundByName(LPCWSTR name) {
  return XDSetOptionByName(kBackgroundTable, name, &Background);
}

// ---- ticket accessor ------------------------------------------------------------------------

namespace {

// The integer parameters' fields in the order of kHeaderFooterParameters.
DWORD PTHeaderFooterSettings::*const kParameterFields[] = {
    &PTHeaderFooterSettings::FontItalic, &PTHeaderFooterSettings::FontBold,
    &PTHeaderFooterSettings::FontUnderline, &PTHeaderFooterSettings::FontStrikeOut,
    &PTHeaderFooterSettings::FontSize, &PTHeaderFooterSettings::FontColor,
    &PTHeaderFooterSettings::BackgroundColor};
// Only the lengths are compared here. A reordering of kHeaderFooterParameters must be repeated by
// hand above, or values would go to the wrong fields.
static_assert(std::size(kParameterFields) == std::size(kHeaderFooterParameters));

}  // namespace

// Reads over the values the record already holds: a part that the ticket lacks leaves its field
// alone, so the caller's earlier values act as defaults. Errors of the options and parameters are
// dropped; only the font name and character set at the end decide the result.
HRESULT CXDPrintTicket::GetHeaderFooter(PTHeaderFooterSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    PTHeaderFooterSettings& s = *settings;
    // Only the maker's options count.
    auto subOption = [&](LPCWSTR feature, CComBSTR& option) {
      BOOL maker = FALSE;
      HRESULT hr = GetSubFeatureOptionName(TRUE, kHeaderFooterFeatureName, TRUE, feature, &option.m_str, &maker);
      // An option found outside the maker's namespace is reported as not found, so both callers
      // treat it like a missing one.
      return SUCCEEDED(hr) && !maker ? E_NOT_FOUND : hr;
    };
    CComBSTR option;
    BOOL maker = FALSE;
    if (GetOptionName(TRUE, kHeaderFooterFeatureName, &option.m_str, &maker) == S_OK && maker)
      s.SetPageHeaderFooterByName(option);

    // A format: its option and its two texts, or None when a text is missing.
    auto format = [&](LPCWSTR feature, HRESULT (PTHeaderFooterSettings::*set)(LPCWSTR, LPCWSTR, LPCWSTR),
                      LPCWSTR none) -> HRESULT {
      CComBSTR type;
      HRESULT hr = subOption(feature, type);
      // With no usable option the record keeps its earlier format. This differs from an option
      // whose texts are missing, which sets None further down.
      if (FAILED(hr)) return hr;
      CComBSTR texts[2];
      const LPCWSTR names[] = {kStringFormatName, kDataFormatName};
      for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
        CXDXPathQuery q = NewQuery();
        // The path runs from the header/footer feature through the nested format feature to one
        // scored property; the loop stops at the first text that cannot be read.
        hr = q.AddFeature(KeywordPrefix(TRUE), kHeaderFooterFeatureName);
        if (SUCCEEDED(hr)) hr = q.AddFeature(KeywordPrefix(TRUE), feature);
        if (SUCCEEDED(hr)) hr = q.AddScoredProperty(KeywordPrefix(TRUE), names[i]);
        if (SUCCEEDED(hr)) hr = XDGetQueryText(*this, q, &texts[i].m_str);
      }
      // SetHeaderFooter writes None without texts, so a None option also arrives here and is read
      // back correctly.
      if (hr == E_NOT_FOUND) return (s.*set)(none, nullptr, nullptr);
      if (FAILED(hr)) return hr;
      return (s.*set)(type, texts[0], texts[1]);
    };
    // The results are ignored on purpose of the flow: a date format that cannot be read does not
    // keep the time format from being read.
    format(kDateFormatName, &PTHeaderFooterSettings::SetDateType, kDateTypeNames[kDateTypeNone]);
    format(kTimeFormatName, &PTHeaderFooterSettings::SetTimeType, kTimeTypeNames[kTimeTypeNone]);

    const struct {
      LPCWSTR feature;
      HRESULT (PTHeaderFooterSettings::*set)(LPCWSTR);
    } nested[] = {{kIDPrintName, &PTHeaderFooterSettings::SetIDPrintByName},
                  {kHeaderFooterPositionXName, &PTHeaderFooterSettings::SetPositionXByName},
                  {kHeaderFooterPositionYName, &PTHeaderFooterSettings::SetPositionYByName},
                  {kBackgroundName, &PTHeaderFooterSettings::SetBackgroundByName}};
    // A name that its table does not know fails in the setter, and that result is not passed on.
    for (const auto& n : nested) {
      CComBSTR name;
      if (subOption(n.feature, name) == S_OK) (s.*n.set)(name);
    }

    for (size_t i = 0; i < std::size(kHeaderFooterParameters); ++i) {
      CComBSTR text;
      LONG value = 0;
      const std::u16string name = QvUtf8ToUtf16(kHeaderFooterParameters[i].name);
      // Both the lookup and the parsing must give S_OK before the field is touched. The value is
      // kept as a DWORD, and SetHeaderFooter casts it back to LONG when writing.
      if (XDGetParameterInitText(*this, TRUE, name.c_str(), &text.m_str) == S_OK && XDParseDecimal(text, &value) == S_OK)
        s.*kParameterFields[i] = static_cast<DWORD>(value);
    }
    CComBSTR custom;
    const std::u16string customName = QvUtf8ToUtf16(kHeaderFooterCustomNameParameter.name);
    if (XDGetParameterInitText(*this, TRUE, customName.c_str(), &custom.m_str) == S_OK) s.CustomName = std::move(custom);

    CComBSTR face;
    HRESULT hr = XDGetMakerPropertyText(*this, kHeaderFooterFontNameName, &face.m_str);
    if (hr == S_OK) s.FontName = std::move(face);
    // A missing font name does not stop the character set from being read, but another failure
    // does and is returned.
    if (SUCCEEDED(hr) || hr == E_NOT_FOUND) {
      CComBSTR charSet;
      hr = XDGetMakerPropertyText(*this, kHeaderFooterCharSetName, &charSet.m_str);
      LONG value = 0;
      if (hr == S_OK) hr = XDParseDecimal(charSet, &value);
      // The record holds one byte, so only the low eight bits survive: 128 stays 128, 256 would
      // become 0.
      if (hr == S_OK) s.FontCharSet = static_cast<BYTE>(value);
    }
    // Both properties are optional, so their absence counts as success.
    return hr == E_NOT_FOUND ? S_OK : hr;
  });
}

HRESULT CXDPrintTicket::SetHeaderFooter(const PTHeaderFooterSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  const PTHeaderFooterSettings& s = *settings;
  // The row numbers are used as table indexes below, so they are checked before the ticket is
  // touched.
  if (s.PageHeaderFooter >= std::size(kHeaderFooterTable) || s.DateType >= std::size(kDateTypeNames) ||
      s.TimeType >= std::size(kTimeTypeNames) || s.IDPrint >= std::size(kIDPrintTable) ||
      s.PositionX >= std::size(kHeaderFooterPositionXTable) || s.PositionY >= std::size(kHeaderFooterPositionYTable) ||
      s.Background >= std::size(kBackgroundTable))
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    // These names serve twice, for removal and for creation, and their positions match
    // kParameterFields.
    std::vector<std::u16string> parameters;
    for (const IntParameterDef& def : kHeaderFooterParameters) parameters.push_back(QvUtf8ToUtf16(def.name));
    const std::u16string customName = QvUtf8ToUtf16(kHeaderFooterCustomNameParameter.name);

    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // The old feature, parameters and properties are removed before new ones are added, otherwise
    // the ticket would hold them twice. The first failure skips the remaining removals.
    if (SUCCEEDED(hr)) hr = RemoveFeature(TRUE, kHeaderFooterFeatureName);
    for (const std::u16string& name : parameters)
      if (SUCCEEDED(hr)) hr = XDRemoveParameterInits(*this, TRUE, name.c_str());
    if (SUCCEEDED(hr)) hr = XDRemoveParameterInits(*this, TRUE, customName.c_str());
    if (SUCCEEDED(hr)) hr = XDRemoveProperties(*this, kHeaderFooterFontNameName);
    if (SUCCEEDED(hr)) hr = XDRemoveProperties(*this, kHeaderFooterCharSetName);
    if (FAILED(hr)) return hr;

    CComPtr<IXMLDOMElement> feature, option;
    hr = SetFeatureOption(TRUE, kHeaderFooterFeatureName, TRUE, kHeaderFooterTable[s.PageHeaderFooter].name, &feature,
                          &option);
    // A format's option holds its two texts unless it is None.
    auto format = [&](LPCWSTR name, LPCWSTR type, bool none, BSTR stringFormat, BSTR dataFormat) -> HRESULT {
      CComPtr<IXMLDOMElement> sub, subOption;
      HRESULT h = SetFeatureOption(TRUE, name, TRUE, type, &sub, &subOption);
      const struct {
        LPCWSTR name;
        BSTR text;
      } texts[] = {{kStringFormatName, stringFormat}, {kDataFormatName, dataFormat}};
      for (const auto& t : texts) {
        // None ends the loop before the first text, so its option stays without scored properties,
        // the form that GetHeaderFooter reads as None.
        if (FAILED(h) || none) break;
        CComPtr<IXMLDOMElement> scored, value;
        h = CreateScoredProperty(TRUE, t.name, &scored);
        if (SUCCEEDED(h)) h = CreateValue(u"string", t.text, &value);
        if (SUCCEEDED(h)) h = XDAppend(scored, value);
        if (SUCCEEDED(h)) h = XDAppend(subOption, scored);
      }
      // The nested feature is attached after its option is complete; a failure on the way leaves
      // it out of the parent.
      return FAILED(h) ? h : XDAppend(feature, sub);
    };
    if (SUCCEEDED(hr))
      hr = format(kDateFormatName, kDateTypeNames[s.DateType], s.DateType == kDateTypeNone, s.DateStringFormat,
                  s.DateDataFormat);
    if (SUCCEEDED(hr))
      hr = format(kTimeFormatName, kTimeTypeNames[s.TimeType], s.TimeType == kTimeTypeNone, s.TimeStringFormat,
                  s.TimeDataFormat);
    const struct {
      LPCWSTR name;
      LPCWSTR option;
    } nested[] = {{kIDPrintName, kIDPrintTable[s.IDPrint].name},
                  {kHeaderFooterPositionXName, kHeaderFooterPositionXTable[s.PositionX].name},
                  {kHeaderFooterPositionYName, kHeaderFooterPositionYTable[s.PositionY].name},
                  {kBackgroundName, kBackgroundTable[s.Background].name}};
    for (const auto& n : nested)
      if (SUCCEEDED(hr)) hr = XDAppendFeatureOption(*this, feature, TRUE, n.name, TRUE, n.option);
    // The feature joins the root only when its nested features are in place.
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    if (FAILED(hr)) return hr;

    // New elements are collected first and appended together, so a failed creation adds none of
    // them to the root.
    std::vector<CComPtr<IXMLDOMElement>> items;
    for (size_t i = 0; i < parameters.size() && SUCCEEDED(hr); ++i) {
      CComPtr<IXMLDOMElement> init;
      // Index i selects both the parameter name and the record field, which is why the two lists
      // need the same order.
      hr = CreateParameterInit(TRUE, parameters[i].c_str(), static_cast<LONG>(s.*kParameterFields[i]), nullptr, &init);
      if (SUCCEEDED(hr)) items.push_back(init);
    }
    // An empty custom name is not written at all. The earlier value was removed above, so the
    // ticket then has no such parameter.
    if (SUCCEEDED(hr) && s.CustomName.Length() != 0) {
      CComPtr<IXMLDOMElement> init;
      hr = CreateParameterInit(TRUE, customName.c_str(), u"string", s.CustomName, nullptr, &init);
      if (SUCCEEDED(hr)) items.push_back(init);
    }
    CComPtr<IXMLDOMElement> face, charSet;
    if (SUCCEEDED(hr)) hr = CreatePropertyWithValue(TRUE, kHeaderFooterFontNameName, u"string", s.FontName, &face);
    if (SUCCEEDED(hr)) items.push_back(face);
    if (SUCCEEDED(hr)) hr = CreatePropertyWithValue(TRUE, kHeaderFooterCharSetName, LONG{s.FontCharSet}, &charSet);
    if (SUCCEEDED(hr)) items.push_back(charSet);
    if (SUCCEEDED(hr)) hr = XDAppendAll(root, items);
    // Other success codes are reduced to S_OK.
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddHeaderFooter() {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    // A document without a root gets no entries, and this is not reported as an error.
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    CXDString name;
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr = AddPickOneFeature(TRUE, kHeaderFooterFeatureName, nullptr, &feature);
    for (size_t i = 0; i < std::size(kHeaderFooterTable) && SUCCEEDED(hr); ++i) {
      CComPtr<IXMLDOMElement> option;
      hr = CreateOption(TRUE, kHeaderFooterTable[i].name,
                        LoadDisplayName(name, kHeaderFooterTable[i].displayId, TRUE), kConstraintNone, &option);
      if (SUCCEEDED(hr)) hr = XDAppend(feature, option);
    }
    // A failure up to this point also skips the parameter definitions; later ones do not.
    if (FAILED(hr)) return hr;

    const bool resource = HasResourceFormats();
    // A format option with its display text and its two texts.
    auto formatOption = [&](IXMLDOMElement* sub, LPCWSTR type, LPCWSTR display, LPCWSTR stringFormat,
                            LPCWSTR dataFormat) -> HRESULT {
      CComPtr<IXMLDOMElement> option;
      HRESULT h = CreateOption(TRUE, type, display, kConstraintNone, &option);
      for (LPCWSTR scored : {kStringFormatName, kDataFormatName}) {
        CComPtr<IXMLDOMElement> property, value;
        if (SUCCEEDED(h)) h = CreateScoredProperty(TRUE, scored, &property);
        // This compares pointers, not text. It works because the loop takes its values from the
        // same constants.
        if (SUCCEEDED(h)) h = CreateValue(u"string", scored == kStringFormatName ? stringFormat : dataFormat, &value);
        if (SUCCEEDED(h)) h = XDAppend(property, value);
        if (SUCCEEDED(h)) h = XDAppend(option, property);
      }
      return FAILED(h) ? h : XDAppend(sub, option);
    };
    auto formats = [&](LPCWSTR featureName, const LPCWSTR* names, size_t types, UINT firstId,
                       const HeaderFooterFormat (&builtIn)[4], UINT noneId, LPCWSTR none) -> HRESULT {
      CComPtr<IXMLDOMElement> sub;
      HRESULT h = AddPickOneFeature(TRUE, featureName, nullptr, &sub);
      // The two sources differ in length as well as in content: resource rows run up to the None
      // row, built-in ones are four.
      if (resource) {
        for (size_t i = 0; i < types && SUCCEEDED(h); ++i) {
          // A string without three parts is skipped without an error, so the list may have gaps
          // while the remaining rows keep their names. Row 2 comes from the string at firstId + 2.
          FormatParts parts;
          if (ResourceFormat(firstId + static_cast<UINT>(i), &parts))
            h = formatOption(sub, names[i], parts.display.c_str(), parts.stringFormat.c_str(), parts.dataFormat.c_str());
        }
      } else {
        for (size_t i = 0; i < 4 && SUCCEEDED(h); ++i)
          h = formatOption(sub, names[i], LoadDisplayName(name, builtIn[i].sampleId, TRUE), builtIn[i].stringFormat,
                           builtIn[i].dataFormat);
      }
      // None comes last in both modes and carries no texts, as in the ticket.
      CComPtr<IXMLDOMElement> noneOption;
      if (SUCCEEDED(h)) h = CreateOption(TRUE, none, LoadDisplayName(name, noneId, TRUE), kConstraintNone, &noneOption);
      if (SUCCEEDED(h)) h = XDAppend(sub, noneOption);
      return FAILED(h) ? h : XDAppend(feature, sub);
    };
    // The index of None is passed as the number of types, so the rows before it are listed and
    // None itself is not added twice.
    hr = formats(kDateFormatName, kDateTypeNames, kDateTypeNone, kResourceDateFormatId, kBuiltInDateFormats,
                 kDateNoneDisplayId, kDateTypeNames[kDateTypeNone]);
    if (SUCCEEDED(hr))
      hr = formats(kTimeFormatName, kTimeTypeNames, kTimeTypeNone, kResourceTimeFormatId, kBuiltInTimeFormats,
                   kTimeNoneDisplayId, kTimeTypeNames[kTimeTypeNone]);
    const struct {
      LPCWSTR name;
      const OptionEntry* rows;
      size_t count;
    } nested[] = {{kIDPrintName, kIDPrintTable, std::size(kIDPrintTable)},
                  {kHeaderFooterPositionXName, kHeaderFooterPositionXTable, std::size(kHeaderFooterPositionXTable)},
                  {kHeaderFooterPositionYName, kHeaderFooterPositionYTable, std::size(kHeaderFooterPositionYTable)},
                  {kBackgroundName, kBackgroundTable, std::size(kBackgroundTable)}};
    for (const auto& n : nested) {
      // After a failure the remaining features are passed over, yet control still reaches the
      // parameter definitions below.
      if (FAILED(hr)) break;
      CComPtr<IXMLDOMElement> sub;
      hr = AddPickOneFeature(TRUE, n.name, nullptr, &sub);
      for (size_t i = 0; i < n.count && SUCCEEDED(hr); ++i) {
        CComPtr<IXMLDOMElement> option;
        hr = CreateOption(TRUE, n.rows[i].name, LoadDisplayName(name, n.rows[i].displayId, TRUE), kConstraintNone,
                          &option);
        if (SUCCEEDED(hr)) hr = XDAppend(sub, option);
      }
      if (SUCCEEDED(hr)) hr = XDAppend(feature, sub);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);

    // The parameter definitions, each tried whatever became of the others.
    for (const IntParameterDef& def : kHeaderFooterParameters) {
      CComPtr<IXMLDOMElement> element;
      if (SUCCEEDED(AddIntParameterDef(def, nullptr, &element))) XDAppend(root, element);
    }
    CComPtr<IXMLDOMElement> custom;
    if (SUCCEEDED(AddStringParameterDef(kHeaderFooterCustomNameParameter, nullptr, &custom))) XDAppend(root, custom);
    // The result reflects the feature alone; failed parameter definitions do not show in it.
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CHeaderFooterHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                                ULONG dmDriverExtra, PTHeaderFooterSettings* settings) {
  // The buffers are checked before their first use, here and in SettingsToDevMode.
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  return XDCatchToHResult([&]() -> HRESULT {
    PTHeaderFooterSettings& s = *settings;
    const DWORD flag = priv->DtWmarkFlag;
    // The mode comes from the stored flag, not from the resource module at hand, because it tells
    // how the date and time codes were written.
    const bool resource = (flag & kFlagResourceFormats) != 0;
    s.PageHeaderFooter = (flag & kFlagOn) != 0 ? 1 : 0;
    CComBSTR date[2], time[2];
    // A resource code is shifted down to a row number, 0x6000 >> 13 = 3, while a built-in code
    // stays in place to match the table.
    ReadType(resource, resource ? (flag & kDateCodeMask) >> 13 : flag & kDateCodeMask, kDateTypeNone,
             kResourceDateFormatId, kBuiltInDateFormats, kBuiltInDateCodes, kBuiltInDateNone, &s.DateType, date);
    ReadType(resource, resource ? (flag & kTimeCodeMask) >> 8 : flag & kTimeCodeMask, kTimeTypeNone,
             kResourceTimeFormatId, kBuiltInTimeFormats, kBuiltInTimeCodes, kBuiltInTimeNone, &s.TimeType, time);
    s.DateStringFormat = std::move(date[0]);
    s.DateDataFormat = std::move(date[1]);
    s.TimeStringFormat = std::move(time[0]);
    s.TimeDataFormat = std::move(time[1]);
    const DWORD place = flag & 3;
    // Values 2 and 3 both read as row 2; SettingsToDevMode writes 2 for it.
    s.PositionX = place == 0 ? 0 : place == 1 ? 1 : 2;
    s.PositionY = (flag & kFlagBottom) != 0 ? 1 : 0;
    s.Background = (flag & kFlagOpaque) != 0 ? 1 : 0;

    const LOGFONTW& font = priv->DtWmarkFont_NT;
    ReadDevModeTextW(&s.FontName.m_str, font.lfFaceName, LF_FACESIZE);
    // A negative lfHeight is a character height in GDI, and the record keeps the magnitude: -12
    // gives 12. Negating in 64 bits avoids the overflow that the lowest LONG value would cause.
    s.FontSize = static_cast<DWORD>(font.lfHeight < 0 ? -static_cast<int64_t>(font.lfHeight) : font.lfHeight);
    s.FontBold = font.lfWeight >= kBold ? 1 : 0;
    s.FontItalic = font.lfItalic != 0 ? 1 : 0;
    s.FontUnderline = font.lfUnderline != 0 ? 1 : 0;
    s.FontStrikeOut = font.lfStrikeOut != 0 ? 1 : 0;
    s.FontCharSet = font.lfCharSet;
    // The colors pass through the same call in both directions, so a change here needs its match
    // in SettingsToDevMode.
    s.FontColor = XDSwapRedBlue(priv->DtWmarkTextColor);
    s.BackgroundColor = XDSwapRedBlue(priv->DtWmarkBackColor);
    const BYTE id = priv->JobBlock.IDWMark;
    // Marks other than 1 and 2 read as no ID print.
    s.IDPrint = id == 1 ? kIDPrintUserName : id == 2 ? kIDPrintCustom : kIDPrintNone;
    // The size is counted in characters, not in bytes.
    ReadDevModeTextW(&s.CustomName.m_str, priv->JobBlock.IDWMarkName, std::size(priv->JobBlock.IDWMarkName));
    return S_OK;
  });
}

HRESULT CHeaderFooterHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTHeaderFooterSettings* settings) {
  return ReadTicket(ticket, settings,
                    [](CXDPrintTicket& t, PTHeaderFooterSettings& s) { return t.GetHeaderFooter(&s); });
}

HRESULT CHeaderFooterHandler::SettingsToDevMode(HANDLE, PTHeaderFooterSettings* settings, DEVMODEW* devmode,
                                                ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  const PTHeaderFooterSettings& s = *settings;
  // The word is built up from zero, so bits that are not set below do not survive from the old
  // DEVMODE.
  DWORD flag = s.PageHeaderFooter == 1 ? kFlagOn : 0;
  if (HasResourceFormats()) {
    flag |= kFlagResourceFormats;
    // Seven is the largest number that three bits hold: 7 * 0x2000 = 0xE000, the whole date mask.
    // Row 0 needs no bits.
    if (s.DateType >= 1 && s.DateType <= 7) flag |= s.DateType * 0x2000;
    if (s.TimeType >= 1 && s.TimeType <= 8) flag |= s.TimeType * 0x100;
  } else {
    // Rows outside the four built-in ones, None excepted, add no bits and therefore read back as
    // row 0. Row 3 adds 0xA000.
    if (s.DateType >= 1 && s.DateType < std::size(kBuiltInDateCodes)) flag |= kBuiltInDateCodes[s.DateType];
    if (s.DateType == kDateTypeNone) flag |= kBuiltInDateNone;
    if (s.TimeType >= 1 && s.TimeType < std::size(kBuiltInTimeCodes)) flag |= kBuiltInTimeCodes[s.TimeType];
    if (s.TimeType == kTimeTypeNone) flag |= kBuiltInTimeNone;
  }
  if (s.PositionX == 1) flag |= 1;
  else if (s.PositionX != 0) flag |= 2;
  if (s.PositionY != 0) flag |= kFlagBottom;
  if (s.Background == 1) flag |= kFlagOpaque;
  priv->DtWmarkFlag = flag;

  LOGFONTW& font = priv->DtWmarkFont_NT;
  // The height is stored negative whatever its sign was when read, so a DEVMODE with 12 is written
  // back with -12.
  font.lfHeight = -static_cast<LONG>(s.FontSize);
  font.lfWeight = s.FontBold != 0 ? kBold : kRegular;
  font.lfItalic = s.FontItalic != 0 ? 1 : 0;
  font.lfUnderline = s.FontUnderline != 0 ? 1 : 0;
  font.lfStrikeOut = s.FontStrikeOut != 0 ? 1 : 0;
  font.lfCharSet = s.FontCharSet;
  priv->DtWmarkTextColor = XDSwapRedBlue(s.FontColor);
  priv->DtWmarkBackColor = XDSwapRedBlue(s.BackgroundColor);
  priv->JobBlock.IDWMark = s.IDPrint == kIDPrintUserName ? 1 : s.IDPrint == kIDPrintCustom ? 2 : 0;
  // A name longer than its field is stored cut, and fails the conversion.
  hr = StringCchCopyW(font.lfFaceName, LF_FACESIZE, s.FontName.m_str != nullptr ? s.FontName.m_str : u"");
  // The face name has room for 31 characters and its terminator. The custom name is copied only if
  // that copy succeeded; flags, weights and colors are already stored by then, even when an error
  // is returned.
  if (SUCCEEDED(hr))
    hr = StringCchCopyW(priv->JobBlock.IDWMarkName, std::size(priv->JobBlock.IDWMarkName),
                        s.CustomName.m_str != nullptr ? s.CustomName.m_str : u"");
  return hr;
}

HRESULT CHeaderFooterHandler::SettingsToTicket(PTHeaderFooterSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  // The null test comes first because the record is handed on to the callback by reference.
  return WriteTicket(settings, ticket,
                     [](CXDPrintTicket& t, PTHeaderFooterSettings& s) { return t.SetHeaderFooter(&s); });
}

HRESULT CHeaderFooterHandler::AddCapabilities(HANDLE, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [](CXDPrintCapabilities& caps) { return caps.AddHeaderFooter(); });
}

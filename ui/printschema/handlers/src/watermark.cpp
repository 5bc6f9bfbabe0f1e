/*
 * Converts the watermark settings between the private DEVMODE, a print ticket, the capabilities
 * document and the watermark INI. PTWatermarkSettings is the common record, and the title is the
 * key that ties a ticket or DEVMODE to an INI section. Reading a DEVMODE loads the INI first and
 * then lays the job block's copy over it; writing one takes the text and font from the INI and
 * only the switches from the record. ValidateTicket runs ticket to record, INI over record, and
 * record back to ticket. In the ticket the switches are a feature with nested features, and the
 * remaining values are a property group driven by kDataFields.
 */
#include "printschema/watermark_handler.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "core/textconv.h"
#include "handler_util.h"
#include "printschema/adminlock.h"
#include "printschema/devmode_text.h"
#include "watermark_ini.h"

namespace {

// Must stay the inverse of the WatermarkPages chain in ReadDevModeWatermark, or the page choice
// changes on a round trip.
constexpr DWORD kPagesCodes[] = {0, 1, 4, 16};  // WatermarkPages by PrintWatermark
constexpr LONG kBold = 700;
constexpr LONG kRegular = 400;
constexpr size_t kWatermarkTextBytes = sizeof(JOBBLOCK::WatermarkText);
constexpr size_t kWatermarkNameChars = sizeof(PRIVDEVMODE::WatermarkName) / sizeof(WCHAR);

// The fields of PageWatermarkData in their order: a text, or a number kept
// in 32 bits or in 16.
struct DataField {
  LPCWSTR name;
  // One of these four member pointers is set in each row and the others are null. The users test
  // them in turn and take word as the last resort, so a row with none set would go through a null
  // member pointer.
  CComBSTR PTWatermarkSettings::*text;
  LONG PTWatermarkSettings::*signedNumber;
  DWORD PTWatermarkSettings::*number;
  WORD PTWatermarkSettings::*word;
};
using S = PTWatermarkSettings;
// GetWatermark and SetWatermark both walk this table, so a new row is read and written at once.
// The names are matched as strings in the ticket: respelling one, PostionX included, would make
// the value in existing tickets go unread.
constexpr DataField kDataFields[] = {
    {u"Title", &S::Title, nullptr, nullptr, nullptr},
    {u"PostionX", nullptr, &S::PostionX, nullptr, nullptr},
    {u"PostionY", nullptr, &S::PostionY, nullptr, nullptr},
    {u"FontColor", nullptr, nullptr, &S::FontColor, nullptr},
    {u"FontSize", nullptr, &S::FontSize, nullptr, nullptr},
    {u"Text", &S::Text, nullptr, nullptr, nullptr},
    {u"Angle", nullptr, nullptr, nullptr, &S::Angle},
    {u"FontName", &S::FontName, nullptr, nullptr, nullptr},
    {u"FontItalicStyle", nullptr, nullptr, &S::FontItalicStyle, nullptr},
    {u"FontBoldStyle", nullptr, nullptr, &S::FontBoldStyle, nullptr},
    {u"Filename", &S::Filename, nullptr, nullptr, nullptr},
    {u"FilenameBk", &S::FilenameBk, nullptr, nullptr, nullptr},
    {u"Scaling", nullptr, nullptr, nullptr, &S::Scaling},
    {u"SubData", nullptr, nullptr, &S::SubData, nullptr},
    {u"CustomPrint", &S::CustomPrint, nullptr, nullptr, nullptr},
    {u"SkipValid", nullptr, nullptr, &S::SkipValid, nullptr},
};

LONG NumberOf(const PTWatermarkSettings& s, const DataField& f) {
  if (f.signedNumber != nullptr) return s.*f.signedNumber;
  // A DWORD above 0x7FFFFFFF comes out negative here; the cast back in StoreNumber restores the
  // same bits.
  if (f.number != nullptr) return static_cast<LONG>(s.*f.number);
  return static_cast<LONG>(s.*f.word);
}

void StoreNumber(PTWatermarkSettings& s, const DataField& f, LONG value) {
  if (f.signedNumber != nullptr) s.*f.signedNumber = value;
  else if (f.number != nullptr) s.*f.number = static_cast<DWORD>(value);
  else s.*f.word = static_cast<WORD>(value);
}

// A text compared by content (a null BSTR is empty).
bool SameText(const CComBSTR& a, const std::u16string& b) {
  // The lengths are compared first so memcmp stays inside both texts, and the empty case skips it
  // because the BSTR's pointer may be null.
  return a.Length() == b.size() && (b.empty() || std::memcmp(a.m_str, b.data(), b.size() * sizeof(char16_t)) == 0);
}

// The title, font and face name without the leading at sign of a vertical
// font.
std::u16string WithoutAt(const std::u16string& face) {
  // Just one sign is dropped: "@Arial" becomes "Arial".
  return !face.empty() && face[0] == u'@' ? face.substr(1) : face;
}

// The record's switches from the DEVMODE, and the copy of the watermark the
// job block holds; the INI in between (DevModeToSettings' steps 2 to 5).
void ReadDevModeWatermark(HANDLE printer, const PRIVDEVMODE* priv, PTWatermarkSettings* s) {
  const JOBBLOCK& j = priv->JobBlock;
  s->PageWatermark = priv->WMark != 0 ? kWatermarkOn : kWatermarkOff;
  // Transparent and OutlineTxt run opposite to the job block: 0 stands for a transparent or
  // outlined watermark. SettingsToDevMode reverses this in the same way.
  s->Transparent = j.WatermarkRop != kWatermarkRopTransparent ? 1 : 0;
  s->OutlineTxt = j.WatermarkOutline == 1 ? 0 : 1;
  // Any code other than 1, 4 or 16 is read as all pages.
  s->PrintWatermark = j.WatermarkPages == 1    ? kWatermarkFirstPageOnly
                      : j.WatermarkPages == 4  ? kWatermarkFromSecondPage
                      : j.WatermarkPages == 16 ? kWatermarkCustom
                                               : kWatermarkAllPages;
  // The whole field: a longer title would match no INI section.
  ReadDevModeTextW(&s->Title.m_str, priv->WatermarkName, kWatermarkNameChars);

  std::u16string printerName;
  // This has to come before the job block is read, because the lines below overwrite most of what
  // it loads. What remains from the INI is what the block has no place for: Filename, FilenameBk
  // and CustomPrint. The result is ignored, so a failed load still leaves the job block's values.
  if (XDReadPrinterName(printer, &printerName))
    CWatermarkHandler::LoadIniWatermark(printerName.c_str(), s->Title.m_str != nullptr ? s->Title.m_str : u"", s);

  const LOGFONTW& font = j.WatermarkFont;
  ReadDevModeTextA(&s->Text.m_str, j.WatermarkText, kWatermarkTextBytes);
  CComBSTR face;
  ReadDevModeTextW(&face.m_str, font.lfFaceName, LF_FACESIZE);
  std::u16string faceText(face.m_str != nullptr ? face.m_str : u"");
  s->FontName = WithoutAt(faceText).c_str();
  s->FontSize = font.lfHeight;
  s->FontItalicStyle = font.lfItalic != 0 ? 1 : 0;
  // Weight 800 counts as bold and 600 does not. Writing back gives only 700 or 400, so other
  // weights are not preserved.
  s->FontBoldStyle = font.lfWeight >= kBold ? 1 : 0;
  // The record holds the colour with red and blue exchanged, here and in LoadIniWatermark alike;
  // the job block takes the INI's colour unswapped.
  s->FontColor = XDSwapRedBlue(j.WatermarkColor);
  // LOGFONT keeps the angle in tenths of a degree: 450 becomes 45.
  s->Angle = static_cast<WORD>(font.lfEscapement / 10);
  s->PostionX = j.WatermarkX;
  s->PostionY = j.WatermarkY;
  s->Scaling = j.WatermarkScale;
  // Pitch and family go in the high byte and the character set in the low one: 0x22 and 0x01 give
  // 0x2201. SettingsToDevMode splits the INI's value the same way.
  s->SubData = (DWORD{font.lfPitchAndFamily} << 8) | font.lfCharSet;
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

PTWatermarkSettings::PTWatermarkSettings() : FontName(u"Arial") {
  // A null string here means the allocation failed; a constructor has no HRESULT to return, so it
  // throws.
  if (!FontName) throw CXDException(E_OUTOFMEMORY);
}

// This setter and the three below each bind one field to its option table. The ones for the nested
// features share a signature so that GetWatermark can call them through member pointers.
HRESULT PTWatermarkSettings::SetPageWatermarkByName(LPCWSTR name) {
  return XDSetOptionByName(kWatermarkTable, name, &PageWatermark);
}
HRESULT PTWatermarkSettings::SetTransparentByName(LPCWSTR name) {
  return XDSetOptionByName(kWatermarkSwitchTable, name, &Transparent);
}
HRESULT PTWatermarkSettings::SetPrintWatermarkByName(LPCWSTR name) {
  return XDSetOptionByName(kWatermarkPagesTable, name, &PrintWatermark);
}
HRESULT PTWatermarkSettings::SetOutlineTxtByName(LPCWSTR name) {
  return XDSetOptionByName(kWatermarkSwitchTable, name, &OutlineTxt);
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetWatermark(PTWatermarkSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    PTWatermarkSettings& s = *settings;
    CComBSTR option;
    BOOL maker = FALSE;  // either prefix is taken
    // A missing feature or a failed lookup is passed over, and the record keeps the value it came
    // with.
    if (GetOptionName(FALSE, kWatermarkFeatureName, &option.m_str, &maker) == S_OK) s.SetPageWatermarkByName(option);
    const struct {
      LPCWSTR name;
      HRESULT (PTWatermarkSettings::*set)(LPCWSTR);
    } nested[] = {{kWatermarkTransparentName, &PTWatermarkSettings::SetTransparentByName},
                  {kWatermarkPagesName, &PTWatermarkSettings::SetPrintWatermarkByName},
                  {kWatermarkOutlineName, &PTWatermarkSettings::SetOutlineTxtByName}};
    // As with the main feature, a nested one that cannot be read is skipped without failing the
    // ticket.
    for (const auto& n : nested) {
      CComBSTR sub;
      if (GetSubFeatureOptionName(FALSE, kWatermarkFeatureName, TRUE, n.name, &sub.m_str, &maker) == S_OK)
        (s.*n.set)(sub);
    }

    HRESULT hr = XDMakerPropertyExists(*this, kWatermarkDataName);
    // A ticket may carry the feature without the data group, as SetWatermark writes it when the
    // watermark is off.
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    for (const DataField& f : kDataFields) {
      CComBSTR text;
      hr = XDGetMakerPropertyText(*this, f.name, &text.m_str);
      // Single properties may be missing as well: SkipValid, for one, is written only when it is
      // not 0.
      if (hr == E_NOT_FOUND) {
        hr = S_OK;
        continue;
      }
      if (FAILED(hr)) return hr;
      if (f.text != nullptr) {
        s.*f.text = std::move(text);
        continue;
      }
      LONG value = 0;
      hr = XDParseDecimal(text, &value);
      // A number that does not parse ends the read with an error; fields from earlier rows have
      // been stored by then.
      if (FAILED(hr)) return hr;
      StoreNumber(s, f, value);
    }
    return hr;
  });
}

HRESULT CXDPrintTicket::SetWatermark(const PTWatermarkSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  const PTWatermarkSettings& s = *settings;
  // These values index the option tables below, so they are checked before anything is removed
  // from the ticket.
  if (s.PageWatermark >= std::size(kWatermarkTable) || s.Transparent >= std::size(kWatermarkSwitchTable) ||
      s.PrintWatermark >= std::size(kWatermarkPagesTable) || s.OutlineTxt >= std::size(kWatermarkSwitchTable))
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // The feature and the data group are removed together. Otherwise switching the watermark off
    // would leave the old group in the ticket, and switching it on would add a second one.
    if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kWatermarkFeatureName);
    if (SUCCEEDED(hr)) hr = RemoveProperty(kWatermarkDataName);
    if (FAILED(hr)) return hr;

    // The nested features first; the feature goes in when all three are built.
    const struct {
      LPCWSTR name;
      LPCWSTR option;
    } nested[] = {{kWatermarkTransparentName, kWatermarkSwitchTable[s.Transparent].name},
                  {kWatermarkPagesName, kWatermarkPagesTable[s.PrintWatermark].name},
                  {kWatermarkOutlineName, kWatermarkSwitchTable[s.OutlineTxt].name}};
    std::vector<CComPtr<IXMLDOMElement>> features;
    for (const auto& n : nested) {
      CComPtr<IXMLDOMElement> feature, option;
      hr = SetFeatureOption(TRUE, n.name, TRUE, n.option, &feature, &option);
      if (FAILED(hr)) return hr;
      features.push_back(feature);
    }
    CComPtr<IXMLDOMElement> watermark, option;
    hr = SetFeatureOption(FALSE, kWatermarkFeatureName, s.PageWatermark == kWatermarkOn,
                          kWatermarkTable[s.PageWatermark].name, &watermark, &option);
    if (SUCCEEDED(hr)) hr = XDAppendAll(watermark, features);
    if (SUCCEEDED(hr)) hr = XDAppend(root, watermark);
    // When the watermark is off, the feature and its nested choices are the whole entry; no data
    // group follows.
    if (FAILED(hr) || s.PageWatermark != kWatermarkOn) return FAILED(hr) ? hr : S_OK;

    std::vector<CComPtr<IXMLDOMElement>> data;
    for (const DataField& f : kDataFields) {
      // The member pointer identifies the row. Leaving the property out stands for 0, which a
      // freshly built reader record is expected to treat as "do validate" in ValidateTicket.
      if (f.number == &S::SkipValid && s.SkipValid == 0) continue;
      CComPtr<IXMLDOMElement> property;
      if (f.text != nullptr)
        hr = CreatePropertyWithValue(TRUE, f.name, u"string", s.*f.text, &property);
      else
        hr = CreatePropertyWithValue(TRUE, f.name, NumberOf(s, f), &property);
      if (FAILED(hr)) return hr;
      data.push_back(property);
    }
    CComPtr<IXMLDOMElement> group;
    // The group is put together only after its properties exist, so a failure among them leaves no
    // partial group in the ticket.
    hr = XDCreateMakerGroup(*this, kWatermarkDataName, data, &group);
    if (SUCCEEDED(hr)) hr = XDAppend(root, group);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddWatermark(BOOL watermarkLocked, const PTWatermarkSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    // Under the lock, an option that is not the current choice gets the admin constraint, so it
    // stays listed but marked. Without the lock nothing is constrained.
    auto constraint = [&](bool chosen) { return watermarkLocked && !chosen ? kConstraintAdminSettings : kConstraintNone; };
    CXDString name;
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr = AddPickOneFeature(FALSE, kWatermarkFeatureName, nullptr, &feature);
    if (FAILED(hr)) return hr;

    CComPtr<IXMLDOMElement> none;
    hr = CreateOption(TRUE, kWatermarkTable[kWatermarkOff].name,
                      LoadDisplayName(name, kWatermarkTable[kWatermarkOff].displayId, TRUE),
                      constraint(settings->PageWatermark == kWatermarkOff), &none);
    if (SUCCEEDED(hr)) hr = XDAppend(feature, none);
    if (SUCCEEDED(hr)) {
      // One On option per watermark, told apart by its title.
      const std::u16string chosen(settings->Title.m_str != nullptr ? settings->Title.m_str : u"");
      for (const std::u16string& listed : WatermarkListTitles(ReadWatermarkListSection())) {
        // The listed title is cut to the common length before it is shown, compared and stored in
        // the scored property, so the three agree.
        const std::u16string title = WatermarkTitle(listed);
        CComPtr<IXMLDOMElement> on, scored;
        hr = CreateOption(TRUE, kWatermarkTable[kWatermarkOn].name, title.c_str(), constraint(title == chosen), &on);
        if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(TRUE, kWatermarkTitleName, title.c_str(), &scored);
        if (SUCCEEDED(hr)) hr = XDAppend(on, scored);
        if (SUCCEEDED(hr)) hr = XDAppend(feature, on);
        if (FAILED(hr)) break;
      }
    }

    // The nested features, each tried whatever became of the one before.
    const struct {
      LPCWSTR name;
      const OptionEntry* rows;
      size_t count;
      DWORD chosen;
    } nested[] = {
        {kWatermarkTransparentName, kWatermarkSwitchTable, std::size(kWatermarkSwitchTable), settings->Transparent},
        {kWatermarkPagesName, kWatermarkPagesTable, std::size(kWatermarkPagesTable), settings->PrintWatermark},
        {kWatermarkOutlineName, kWatermarkSwitchTable, std::size(kWatermarkSwitchTable), settings->OutlineTxt}};
    for (const auto& n : nested) {
      CComPtr<IXMLDOMElement> sub;
      hr = AddPickOneFeature(TRUE, n.name, nullptr, &sub);
      // The chosen value is a row number of the same table, which is why it can be compared with
      // the loop index.
      for (size_t row = 0; row < n.count && SUCCEEDED(hr); ++row) {
        CComPtr<IXMLDOMElement> option;
        hr = CreateOption(TRUE, n.rows[row].name, LoadDisplayName(name, n.rows[row].displayId, TRUE),
                          constraint(row == n.chosen), &option);
        if (SUCCEEDED(hr)) hr = XDAppend(sub, option);
      }
      if (SUCCEEDED(hr)) hr = XDAppend(feature, sub);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- the watermark INI ------------------------------------------------------------------------

HRESULT CWatermarkHandler::LoadIniWatermark(LPCWSTR printerName, LPCWSTR title, PTWatermarkSettings* settings) {
  if (printerName == nullptr || title == nullptr || settings == nullptr) return E_POINTER;
  PTWatermarkSettings& s = *settings;
  bool changed = false;
  auto text = [&](CComBSTR& field, const std::u16string& value) {
    // Equal text is left alone, so that the changed flag reports real differences only.
    if (SameText(field, value)) return;
    CComBSTR copy(static_cast<int>(value.size()), value.data());
    if (!copy) throw CXDException(E_OUTOFMEMORY);
    field = std::move(copy);
    changed = true;
  };
  auto number = [&](auto& field, auto value) {
    if (field == value) return;
    field = value;
    changed = true;
  };
  return XDCatchToHResult([&]() -> HRESULT {
    // Without a title there is no section to load, but the printer's page list below is still
    // read.
    if (title[0] != 0) {
      // Keys missing from the section come back as defaults, so they replace the record's values
      // too.
      const WatermarkIniSection ini = ReadWatermarkSection(title);
      text(s.Title, title);
      text(s.Text, ini.text);
      text(s.FontName, WithoutAt(ini.font));
      number(s.FontSize, static_cast<LONG>(ini.size));
      // Bit 0 of the style is italic and bit 1 is bold: 2 is bold only, 3 is both.
      number(s.FontItalicStyle, static_cast<DWORD>(ini.style & 1));
      number(s.FontBoldStyle, static_cast<DWORD>((ini.style >> 1) & 1));
      number(s.FontColor, XDSwapRedBlue(ini.ColorRef()));
      number(s.Angle, static_cast<WORD>(ini.angle));
      // Automatic centring overrides the stored position, which is then taken as 0, 0.
      LONG x = ini.autoCenter != 0 ? 0 : static_cast<LONG>(ini.x);
      LONG y = ini.autoCenter != 0 ? 0 : static_cast<LONG>(ini.y);
      if (s.PostionX != x || s.PostionY != y) {
        s.PostionX = x;
        s.PostionY = y;
        changed = true;
      }
      number(s.Scaling, static_cast<WORD>(ini.scale));
      number(s.SubData, static_cast<DWORD>(ini.subData));
      text(s.Filename, ini.file);
      text(s.FilenameBk, ini.tmpFile);
    }

    // The printer's per-page list, in file order; each entry whole.
    const IniLines pages = ReadWatermarkPrinterSection(printerName);
    if (!pages.empty()) {
      const IniLines list = ReadWatermarkListSection();
      std::u16string custom;
      // The value is a key into the watermark list. A page entry 2=5 with a list entry 5=Draft
      // adds "[2,Draft]"; if the list has no 5, the entry becomes "[2,]". Entries with an empty
      // value are left out.
      for (const auto& [key, value] : pages) {
        if (value.empty()) continue;
        const std::u16string* listed = FindIniValue(list, value.c_str());
        custom += u"[" + key + u"," + WatermarkTitle(listed != nullptr ? *listed : u"") + u"]";
      }
      CComBSTR copy(static_cast<int>(custom.size()), custom.data());
      if (!copy) return E_OUTOFMEMORY;
      // The page list does not set the changed flag, so a new list alone still returns S_OK.
      s.CustomPrint = std::move(copy);
    }
    // The special success code tells ValidateTicket's caller that the INI replaced something in
    // the record.
    return changed ? S_PT_CONFLICT_RESOLVED : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CWatermarkHandler::DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                             ULONG dmDriverExtra, PTWatermarkSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  // Without a printer handle the record is left as it is, with the result of the argument check.
  if (FAILED(hr) || printer == nullptr) return hr;
  return XDCatchToHResult([&] {
    ReadDevModeWatermark(printer, priv, settings);
    return S_OK;
  });
}

HRESULT CWatermarkHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTWatermarkSettings* settings) {
  return ReadTicket(ticket, settings, [](CXDPrintTicket& t, PTWatermarkSettings& s) { return t.GetWatermark(&s); });
}

HRESULT CWatermarkHandler::SettingsToDevMode(HANDLE printer, PTWatermarkSettings* settings, DEVMODEW* devmode,
                                             ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr) || printer == nullptr) return hr;
  const PTWatermarkSettings& s = *settings;
  JOBBLOCK& j = priv->JobBlock;
  // Both flags are set together, so the private DEVMODE and its job block agree on whether there
  // is a watermark.
  priv->WMark = j.JobWatermark = s.PageWatermark == kWatermarkOn ? 1 : 0;
  j.WatermarkRop = s.Transparent != 0 ? kWatermarkRopOpaque : kWatermarkRopTransparent;
  j.WatermarkOutline = s.OutlineTxt == 0 ? 1 : 0;
  // A choice outside the table is written as 0, all pages.
  j.WatermarkPages = s.PrintWatermark < std::size(kPagesCodes) ? kPagesCodes[s.PrintWatermark] : 0;

  return XDCatchToHResult([&]() -> HRESULT {
    std::u16string printerName;
    // The switches above are already written at this point, so this and the next early return
    // still succeed with them in place.
    if (!XDReadPrinterName(printer, &printerName)) return S_OK;
    // The title's entry in the list; the title itself is not written.
    const std::u16string title(s.Title.m_str != nullptr ? s.Title.m_str : u"");
    bool listed = false;
    for (const std::u16string& entry : ReadWatermarkList(kWatermarkIniName))
      if (!title.empty() && WatermarkTitle(entry) == title) listed = true;
    // A title that is empty or not in the list leaves the job block's text and font as they were.
    if (!listed) return S_OK;

    const WatermarkIniSection ini = ReadWatermarkSection(title.c_str());
    // At most 31 bytes of the code page, cut between characters.
    char text[kWatermarkTextBytes] = {};
    WideToAnsi(text, ini.text.c_str(), static_cast<int>(sizeof text));
    // The whole zero-filled buffer is copied, so no tail of a longer earlier text stays in the
    // block.
    std::memcpy(j.WatermarkText, text, sizeof text);
    LOGFONTW& font = j.WatermarkFont;
    CopyWideZeroFill(font.lfFaceName, ini.font.c_str(), LF_FACESIZE);
    font.lfHeight = static_cast<LONG>(ini.size);
    font.lfItalic = static_cast<BYTE>(ini.style & 1);
    font.lfWeight = (ini.style & 2) != 0 ? kBold : kRegular;
    j.WatermarkColor = ini.ColorRef();
    // Back to tenths of a degree: 45 becomes 450. Escapement and orientation get the same value.
    font.lfEscapement = font.lfOrientation = static_cast<LONG>(ini.angle * 10);
    j.WatermarkX = ini.autoCenter != 0 ? 0 : static_cast<LONG>(ini.x);
    j.WatermarkY = ini.autoCenter != 0 ? 0 : static_cast<LONG>(ini.y);
    j.WatermarkScale = static_cast<WORD>(ini.scale);
    font.lfCharSet = static_cast<BYTE>(ini.subData & 0xFF);
    font.lfPitchAndFamily = static_cast<BYTE>((ini.subData >> 8) & 0xFF);
    return S_OK;
  });
}

HRESULT CWatermarkHandler::SettingsToTicket(PTWatermarkSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTWatermarkSettings& s) { return t.SetWatermark(&s); });
}

HRESULT CWatermarkHandler::ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    PTWatermarkSettings read;
    HRESULT hr = accessor.GetWatermark(&read);
    if (FAILED(hr)) return hr;
    std::u16string printerName;
    // The ticket stays as it is when it asks to skip validation, when its watermark is off, or
    // when the printer's name cannot be read.
    if (read.SkipValid != 0 || read.PageWatermark != kWatermarkOn || !XDReadPrinterName(printer, &printerName))
      return hr;
    HRESULT loaded = LoadIniWatermark(printerName.c_str(), read.Title.m_str != nullptr ? read.Title.m_str : u"", &read);
    // A failed INI load does not fail the validation: the ticket is not rewritten and the result
    // of reading it is returned.
    if (FAILED(loaded)) return hr;
    HRESULT written = accessor.SetWatermark(&read);
    // After a successful write the INI's result is passed on, so S_PT_CONFLICT_RESOLVED reaches
    // the caller when a value was replaced.
    return FAILED(written) ? written : loaded;
  });
}

HRESULT CWatermarkHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) {
    PTWatermarkSettings settings;
    CAdminLock lock(printer);
    BOOL locked = lock.Load() && lock.IsWatermarkLocked();
    // Under the lock the choices follow the printer default, when that is
    // a DEVMODE of the driver's own.
    DRVDEVMODE printerDefault;
    if (locked && XDReadPrinterDefaultDevMode(printer, &printerDefault))
      ReadDevModeWatermark(printer, &printerDefault.priv, &settings);
    return caps.AddWatermark(locked, &settings);
  });
}

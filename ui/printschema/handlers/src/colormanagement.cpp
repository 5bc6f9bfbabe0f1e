/*
 * Moves colour settings between a printer's DEVMODE, with its private part, and the XML print
 * ticket, with the PTColorSettings record always in between. The handler converts DEVMODE to
 * record and back itself, and leaves the ticket side to the accessor's GetColorManagement and
 * SetColorManagement. Reading a ticket overwrites just what the ticket holds, so the record must
 * carry sensible values beforehand; writing removes the old entries and then puts in the whole
 * record. Validation and the capabilities both ask IsWcsEnabled, so a printer without WCS is
 * neither offered that mode nor keeps it in a validated ticket.
 */
#include "printschema/colormanagement_handler.h"

#include <charconv>
#include <iterator>
#include <memory>
#include <vector>

#include "handler_util.h"
#include "printschema/adminlock.h"

namespace {

// ColorMode values that have a ticket mode of their own. DevModeToSettings turns any other value
// into Normal.
constexpr BYTE kDevModeVividText = 5;
constexpr BYTE kDevModeWcs = 7;
constexpr BYTE kDevModeNone = 255;
// Written when the record's intent row is not one of 1 to 4. It is above 3, so DevModeToSettings
// reads it back as row 0.
constexpr WORD kDevModeIntentAutomatic = 256;
constexpr WORD kFineModeBit = 0x0080;
// The colour-adjustment rows of the DEVMODE that hold records 0 to 5.
constexpr int kColorRecordRows[kColorRecords] = {0, 3, 6, 9, 5, 11};

// Colour modes of the quality tab (graphics, photo, automatic) that the
// ticket names Normal: a conversion keeps them where the DEVMODE has them.
bool IsNormalVariant(BYTE mode) { return mode == 1 || mode == 2 || mode == 6; }

// The record texts: the numbers in decimal separated by commas.
template <class Number>
std::u16string FieldsText(const Number* fields, int count) {
  std::u16string text;
  for (int i = 0; i < count; ++i) {
    // A 32-bit int needs at most 11 characters with its sign, so to_chars cannot run out of room.
    // It writes no terminating null, which is why the append below goes by the end pointer.
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, static_cast<int>(fields[i])).ptr;
    // The comma goes before every number but the first, so 1, -2, 3 becomes "1,-2,3" with no comma
    // at the end, the form ParseFields reads back.
    if (i > 0) text += u',';
    text.append(digits, end);
  }
  return text;
}

// A number as the platform's wcstol reads it in base 10: blanks and a sign,
// then digits up to the first other character; beyond 32 bits the limit.
LONG FieldValue(LPCWSTR p, LPCWSTR end) {
  while (p < end && (*p == u' ' || (*p >= u'\t' && *p <= u'\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == u'+' || *p == u'-')) negative = *p++ == u'-';
  // Summed in 64 bits, and the loop stops once the value passes 2147483648, so the multiplication
  // cannot overflow however many digits follow. "-2147483648" reaches exactly that value without
  // stopping and is negated to INT32_MIN; "2147483648" is limited to INT32_MAX.
  int64_t v = 0;
  for (; p < end && *p >= u'0' && *p <= u'9'; ++p) {
    v = v * 10 + (*p - u'0');
    if (v > static_cast<int64_t>(INT32_MAX) + 1) break;
  }
  if (negative) v = -v;
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<LONG>(v);
}

// The comma-separated fields of a record text, each stored by store(i,
// value) in turn; a field before the last that has no comma after it ends
// the read with E_INVALIDARG (the fields before it stay stored).
template <class Store>
HRESULT ParseFields(LPCWSTR text, int count, Store&& store) {
  // A null text is read as an empty one: with more than one field expected it ends in
  // E_INVALIDARG, because the first field has no comma.
  LPCWSTR p = text != nullptr ? text : u"";
  for (int i = 0; i < count; ++i) {
    LPCWSTR end = p;
    while (*end != 0 && *end != u',') ++end;
    if (i < count - 1 && *end != u',') return E_INVALIDARG;
    // The last field takes the rest of the text, further commas included, but FieldValue stops at
    // the first of them. With a count of 3, "1,2,3,4" stores 1, 2 and 3 and the 4 is ignored.
    if (i == count - 1)
      while (*end != 0) ++end;
    // A field without digits is stored as 0 and is no error, so "7,,9" gives 7, 0, 9.
    store(i, FieldValue(p, end));
    p = *end == u',' ? end + 1 : end;
  }
  return S_OK;
}

// The eight default calibration records, one after the other from
// CalibDataSC to CalibDataK.
BYTE* DefaultCalibration(PRIVDEVMODE* priv) {
  // Callers reach field i of record k at k * kCalibrationFields + i from the returned pointer.
  // That holds only while the last record starts seven record lengths after the first, so a
  // changed PRIVDEVMODE layout has to stop the build here.
  static_assert(offsetof(PRIVDEVMODE, CalibDataK) - offsetof(PRIVDEVMODE, CalibDataSC) == 7 * kCalibrationFields);
  return reinterpret_cast<BYTE*>(priv) + offsetof(PRIVDEVMODE, CalibDataSC);
}

// True when at least one byte of any calibration record is not zero. SetColorManagement asks this
// to decide whether the calibration group is written.
bool HasCalibrationData(const PTColorSettings& s) {
  for (const auto& record : s.calibration)
    for (BYTE b : record)
      if (b != 0) return true;
  return false;
}

// The first offered row of the option read from the feature; a maker
// feature's option counts only in the maker's namespace.
template <size_t N>
HRESULT ReadRow(CXDPrintTicket& t, BOOL makerFeature, LPCWSTR feature, const OptionEntry (&table)[N], DWORD* row) {
  // Three cases return S_OK and leave *row as the caller set it: a missing feature, a maker
  // feature whose option is in another namespace, and an option name that is not among the offered
  // rows. Only other read errors are passed on.
  CComBSTR option;
  BOOL maker = FALSE;
  HRESULT hr = t.GetOptionName(makerFeature, feature, &option.m_str, &maker);
  if (hr == E_NOT_FOUND) return S_OK;
  if (FAILED(hr)) return hr;
  if (makerFeature && !maker) return S_OK;
  int found = XDFindOfferedOption(table, option);
  if (found >= 0) *row = static_cast<DWORD>(found);
  return S_OK;
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

HRESULT PTColorSettings::SetManagement(DWORD row) { return XDSetOption(kColorManagementTable, row, &management); }
HRESULT PTColorSettings::SetMode(DWORD row) { return XDSetOption(kColorModeTable, row, &mode); }
HRESULT PTColorSettings::SetIntent(DWORD row) { return XDSetOption(kQNIntentTable, row, &intent); }

// A value that cannot be read counts as disabled, the same as any value other than 1 or an older
// Windows.
BOOL IsWcsEnabled(HANDLE printer) {
  DWORD value = 0;
  return XDReadPrinterDword(printer, u"WCS", &value) && value == 1 && IsWindows6OrLater();
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetColorManagement(PTColorSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    // The caller's record is filled in place. Entries missing from the ticket keep their earlier
    // values, and when a later step fails the fields read before it stay changed.
    PTColorSettings& s = *settings;
    HRESULT hr = ReadRow(*this, FALSE, kColorManagementFeatureName, kColorManagementTable, &s.management);
    if (SUCCEEDED(hr)) hr = ReadRow(*this, TRUE, kColorModeFeatureName, kColorModeTable, &s.mode);
    if (SUCCEEDED(hr)) hr = ReadRow(*this, TRUE, kQNIntentFeatureName, kQNIntentTable, &s.intent);
    if (FAILED(hr)) return hr;

    // A maker property's text, E_NOT_FOUND when it is missing.
    auto text = [&](LPCWSTR name, CComBSTR& out) { return XDGetMakerPropertyText(*this, name, &out.m_str); };
    // Turns a missing property into S_FALSE, which is neither S_OK nor a failure: the block for
    // that group is skipped and the FAILED check after it lets the read go on.
    auto exists = [&](LPCWSTR name) {
      HRESULT found = XDMakerPropertyExists(*this, name);
      return found == E_NOT_FOUND ? S_FALSE : found;
    };

    hr = exists(kColorModeDataName);
    // The loop runs only when the group exists. Each record has its own result in read, so a
    // missing record is passed over and keeps its values, while a malformed one ends the whole
    // read.
    for (int k = 0; hr == S_OK && k < kColorRecords; ++k) {
      CComBSTR record;
      HRESULT read = text(kColorRecordNames[k], record);
      if (read == E_NOT_FOUND) continue;
      if (FAILED(read)) return read;
      read = ParseFields(record, kColorRecordFields, [&](int i, LONG v) { s.records[k][i] = static_cast<SHORT>(v); });
      if (FAILED(read)) return read;
    }
    if (FAILED(hr)) return hr;

    hr = exists(kCalibrationDataName);
    if (hr == S_OK) {
      CComBSTR use;
      HRESULT read = text(kUseCalibrationName, use);
      if (FAILED(read) && read != E_NOT_FOUND) return read;
      // Once the calibration group exists this field is always set: a missing property or any text
      // other than "On" switches it off. The calibration records below keep their values when they
      // are missing.
      s.useCalibration = read == S_OK && CXDString::Compare(use, u"On") == 0 ? 1 : 0;
      for (int k = 0; k < kCalibrationRecords; ++k) {
        CComBSTR record;
        read = text(kCalibrationNames[k], record);
        if (read == E_NOT_FOUND) continue;
        if (FAILED(read)) return read;
        read = ParseFields(record, kCalibrationFields,
                           [&](int i, LONG v) { s.calibration[k][i] = static_cast<BYTE>(v); });
        if (FAILED(read)) return read;
      }
    }
    if (FAILED(hr)) return hr;

    hr = exists(kColorSettingDataName);
    if (hr == S_OK) {
      CComBSTR log;
      HRESULT read = text(kOutputLutLogName, log);
      if (FAILED(read) && read != E_NOT_FOUND) return read;
      // A missing property leaves the field alone, but a text that is present and differs from
      // entry 1 sets it to 0.
      if (read == S_OK) s.outputLutLog = CXDString::Compare(log, kOutputLutLogValues[1]) == 0 ? 1 : 0;
    }
    if (FAILED(hr)) return hr;

    // The single properties.
    CComBSTR value;
    // Each row ties a property to its two texts, and the index of the matching text is the number
    // stored. A text that matches neither entry leaves the field unchanged.
    const struct {
      LPCWSTR name;
      const LPCWSTR* values;
      void (*store)(PTColorSettings&, DWORD);
    } switches[] = {
        {kMaskWcsName, kSwitchValues, [](PTColorSettings& c, DWORD v) { c.maskWcs = static_cast<BYTE>(v); }},
        {kZQColorManagementName, kZQColorManagementValues, [](PTColorSettings& c, DWORD v) { c.externalCmm = v; }},
    };
    for (const auto& item : switches) {
      hr = text(item.name, value);
      if (FAILED(hr) && hr != E_NOT_FOUND) return hr;
      for (DWORD v = 0; hr == S_OK && v < 2; ++v)
        if (CXDString::Compare(value, item.values[v]) == 0) item.store(s, v);
    }
    // std::addressof gives the address of the field object itself even where its type overloads
    // operator&, as CComBSTR does to return its inner BSTR pointer.
    for (auto [name, field] : {std::pair{kDestinationProfileName, std::addressof(s.destinationProfile)},
                               std::pair{kDefaultIntentName, std::addressof(s.defaultIntent)}}) {
      hr = text(name, value);
      if (FAILED(hr) && hr != E_NOT_FOUND) return hr;
      if (hr == S_OK) *field = value;
    }
    return S_OK;
  });
}

HRESULT CXDPrintTicket::SetColorManagement(const PTColorSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  const PTColorSettings& s = *settings;
  // The three rows index the option tables further down, so they are checked before anything is
  // removed: a record with a bad row is refused while the ticket is still untouched.
  if (s.management >= std::size(kColorManagementTable) || s.mode >= std::size(kColorModeTable) ||
      s.intent >= std::size(kQNIntentTable))
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // The old features and properties go first, because the code below only appends; without this
    // a second write would leave the same entries in the ticket twice.
    if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kColorManagementFeatureName);
    if (SUCCEEDED(hr)) hr = RemoveFeature(TRUE, kColorModeFeatureName);
    if (SUCCEEDED(hr)) hr = RemoveFeature(TRUE, kQNIntentFeatureName);
    for (LPCWSTR property : {kColorModeDataName, kCalibrationDataName, kColorSettingDataName, kMaskWcsName,
                             kZQColorManagementName, kDestinationProfileName, kDefaultIntentName}) {
      if (SUCCEEDED(hr)) hr = XDRemoveProperties(*this, property);
    }
    if (FAILED(hr)) return hr;

    // The colour management and the colour mode go in when they can be built.
    XDAppendFeatureOption(*this, root, FALSE, kColorManagementFeatureName, FALSE,
                          kColorManagementTable[s.management].name);
    XDAppendFeatureOption(*this, root, TRUE, kColorModeFeatureName, TRUE, kColorModeTable[s.mode].name);
    hr = XDAppendFeatureOption(*this, root, TRUE, kQNIntentFeatureName, TRUE, kQNIntentTable[s.intent].name);
    if (FAILED(hr)) return hr;

    // Creates the property and collects it in a vector. It is not in the ticket yet; that happens
    // when appendGroup or XDAppendAll attaches the collected elements.
    auto stringProperty = [&](LPCWSTR name, LPCWSTR text, std::vector<CComPtr<IXMLDOMElement>>& into) {
      CComPtr<IXMLDOMElement> property;
      HRESULT made = CreatePropertyWithValue(TRUE, name, u"string", text, &property);
      if (SUCCEEDED(made)) into.push_back(property);
      return made;
    };
    auto appendGroup = [&](LPCWSTR name, const std::vector<CComPtr<IXMLDOMElement>>& children) {
      CComPtr<IXMLDOMElement> group;
      HRESULT made = XDCreateMakerGroup(*this, name, children, &group);
      return FAILED(made) ? made : XDAppend(root, group);
    };

    std::vector<CComPtr<IXMLDOMElement>> records;
    for (int k = 0; k < kColorRecords && SUCCEEDED(hr); ++k)
      hr = stringProperty(kColorRecordNames[k], FieldsText(s.records[k], kColorRecordFields).c_str(), records);
    if (SUCCEEDED(hr)) hr = appendGroup(kColorModeDataName, records);

    // With all calibration bytes zero the whole group is left out, the use switch included.
    // GetColorManagement then skips its calibration block and the reader's own values stay.
    if (SUCCEEDED(hr) && HasCalibrationData(s)) {
      std::vector<CComPtr<IXMLDOMElement>> calibration;
      // The comparison with 1 keeps the index inside the two entries. DevModeToSettings copies the
      // DEVMODE byte as it is, so a 2 may arrive here and is written as entry 0. The other
      // switches below are guarded in the same way.
      hr = stringProperty(kUseCalibrationName, kSwitchValues[s.useCalibration == 1 ? 1 : 0], calibration);
      for (int k = 0; k < kCalibrationRecords && SUCCEEDED(hr); ++k)
        hr = stringProperty(kCalibrationNames[k], FieldsText(s.calibration[k], kCalibrationFields).c_str(),
                            calibration);
      if (SUCCEEDED(hr)) hr = appendGroup(kCalibrationDataName, calibration);
    }

    std::vector<CComPtr<IXMLDOMElement>> log;
    if (SUCCEEDED(hr)) hr = stringProperty(kOutputLutLogName, kOutputLutLogValues[s.outputLutLog == 1 ? 1 : 0], log);
    if (SUCCEEDED(hr)) hr = appendGroup(kColorSettingDataName, log);

    // These properties hang directly under the root, without a group around them, which is why
    // GetColorManagement looks each of them up without an exists check first.
    std::vector<CComPtr<IXMLDOMElement>> singles;
    if (SUCCEEDED(hr)) hr = stringProperty(kMaskWcsName, kSwitchValues[s.maskWcs == 1 ? 1 : 0], singles);
    if (SUCCEEDED(hr))
      hr = stringProperty(kZQColorManagementName, kZQColorManagementValues[s.externalCmm == 1 ? 1 : 0], singles);
    if (SUCCEEDED(hr)) hr = stringProperty(kDestinationProfileName, s.destinationProfile, singles);
    if (SUCCEEDED(hr)) hr = stringProperty(kDefaultIntentName, s.defaultIntent, singles);
    if (SUCCEEDED(hr)) hr = XDAppendAll(root, singles);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddColorManagement(BOOL wcsAllowed) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    // Without a root there is nothing to add to, and that counts as success.
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    // Works on a copy, so that withdrawing the WCS row for this printer does not alter the table
    // that other calls and the ticket accessor use.
    OptionEntry modes[std::size(kColorModeTable)];
    std::copy(std::begin(kColorModeTable), std::end(kColorModeTable), modes);
    if (!wcsAllowed) modes[kColorModeWcs].offered = 0;

    HRESULT hr = XDAddOptionFeature(*this, root, FALSE, kColorManagementFeatureName, 0, FALSE, kColorManagementTable,
                                    std::size(kColorManagementTable));
    if (SUCCEEDED(hr))
      hr = XDAddOptionFeature(*this, root, TRUE, kColorModeFeatureName, kColorModeDisplayId, TRUE, modes,
                              std::size(modes));
    // This intent and the ICM intent after it appear in the capabilities only; GetColorManagement
    // and SetColorManagement do not touch them.
    if (SUCCEEDED(hr))
      hr = XDAddOptionFeature(*this, root, FALSE, kPhotoIntentFeatureName, 0, FALSE, kPhotoIntentTable,
                              std::size(kPhotoIntentTable));
    if (SUCCEEDED(hr))
      hr = XDAddOptionFeature(*this, root, FALSE, kIcmIntentFeatureName, 0, FALSE, kIcmIntentTable,
                              std::size(kIcmIntentTable));
    if (SUCCEEDED(hr))
      hr = XDAddOptionFeature(*this, root, TRUE, kQNIntentFeatureName, 0, TRUE, kQNIntentTable,
                              std::size(kQNIntentTable));
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CColorManagementHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                                   ULONG dmDriverExtra, PTColorSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  PTColorSettings& s = *settings;
  // A DEVMODE never yields the None management row. If SettingsToDevMode stored that row as
  // kDevModeNone, it comes back as driver management with the colour mode None.
  s.management = kColorManagementDriver;
  s.reserved[0] = s.reserved[1] = 0;
  switch (priv->ColorMode) {
    case kDevModeVividText: s.mode = kColorModeVividText; break;
    case kDevModeWcs: s.mode = kColorModeWcs; break;
    case kDevModeNone: s.mode = kColorModeNone; break;
    default: s.mode = kColorModeNormal; break;
  }
  // Row 0 stands for the automatic intent, so the DEVMODE values 0 to 3 move up by one: 2 becomes
  // row 3, while 256 or anything else above 3 becomes row 0.
  s.intent = priv->RenderingIntent <= 3 ? priv->RenderingIntent + 1u : 0u;
  for (int k = 0; k < kColorRecords; ++k)
    for (int i = 0; i < kColorRecordFields; ++i) s.records[k][i] = priv->ColorAdjustRows[kColorRecordRows[k]][i];
  s.useCalibration = priv->UseCalibData;
  // The record keeps the eight device records first and the eight defaults after them. Byte 2 *
  // kCalibrationFields + 5 of the defaults thus lands in calibration[10][5]; SettingsToDevMode
  // uses the same split.
  for (int i = 0; i < kCalibrationFields; ++i) {
    for (int k = 0; k < 8; ++k) s.calibration[k][i] = priv->CalibDataDevice[k][i];
    const BYTE* defaults = DefaultCalibration(priv);
    for (int k = 0; k < 8; ++k) s.calibration[8 + k][i] = defaults[k * kCalibrationFields + i];
  }
  s.outputLutLog = priv->OutputLutLog;
  s.maskWcs = priv->MaskWcs == 1 ? 1 : 0;
  // Derived from two DEVMODE fields: ColorMode 7 gives 1 when MaskWcs is 0, and 0 when MaskWcs is
  // 1. SettingsToDevMode writes those two fields and does not store this value.
  s.externalCmm = priv->ColorMode == kDevModeWcs && priv->MaskWcs != 1 ? 1 : 0;
  s.destinationProfile = s.mode == kColorModeWcs
                             ? WcsProfileName((priv->CAPT & kFineModeBit) != 0, priv->ImproveGray == 1)
                             : kSrgbProfileName;
  s.defaultIntent = kPerceptualIntentName;
  if (!s.destinationProfile || !s.defaultIntent) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT CColorManagementHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTColorSettings* settings) {
  return ReadTicket(ticket, settings, [](CXDPrintTicket& t, PTColorSettings& s) { return t.GetColorManagement(&s); });
}

HRESULT CColorManagementHandler::SettingsToDevMode(HANDLE, PTColorSettings* settings, DEVMODEW* devmode,
                                                   ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  const PTColorSettings& s = *settings;
  // Management None wins over the colour mode: s.mode is not looked at in this case.
  if (s.management == kColorManagementNone) {
    priv->ColorMode = kDevModeNone;
  } else {
    switch (s.mode) {
      case kColorModeNormal:
        // Several DEVMODE modes share the ticket name Normal, so the present one is kept if it is
        // among them: 2 stays 2, but 7 becomes 0. Writing 0 every time would lose the choice made
        // on the quality tab.
        if (!IsNormalVariant(priv->ColorMode)) priv->ColorMode = 0;
        break;
      case kColorModeVividText: priv->ColorMode = kDevModeVividText; break;
      case kColorModeWcs: priv->ColorMode = kDevModeWcs; break;
      case kColorModeNone: priv->ColorMode = kDevModeNone; break;
      default: break;
    }
  }
  // The reverse of the shift in DevModeToSettings: rows 1 to 4 become 0 to 3, and row 0 or a row
  // beyond 4 becomes 256.
  priv->RenderingIntent = s.intent >= 1 && s.intent <= 4 ? static_cast<WORD>(s.intent - 1) : kDevModeIntentAutomatic;
  for (int k = 0; k < kColorRecords; ++k)
    for (int i = 0; i < kColorRecordFields; ++i) priv->ColorAdjustRows[kColorRecordRows[k]][i] = s.records[k][i];
  priv->UseCalibData = s.useCalibration;
  for (int i = 0; i < kCalibrationFields; ++i) {
    for (int k = 0; k < 8; ++k) priv->CalibDataDevice[k][i] = s.calibration[k][i];
    BYTE* defaults = DefaultCalibration(priv);
    for (int k = 0; k < 8; ++k) defaults[k * kCalibrationFields + i] = s.calibration[8 + k][i];
  }
  priv->OutputLutLog = s.outputLutLog;
  priv->MaskWcsAux = 0;
  priv->MaskWcs = s.maskWcs == 1 ? 1 : 0;
  return S_OK;
}

HRESULT CColorManagementHandler::SettingsToTicket(PTColorSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTColorSettings& s) { return t.SetColorManagement(&s); });
}

HRESULT CColorManagementHandler::ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  // With WCS enabled no setting handled here can conflict, so the ticket is not even read.
  if (IsWcsEnabled(printer)) return S_PT_NO_CONFLICT;
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    PTColorSettings read;
    HRESULT result = accessor.GetColorManagement(&read);
    // A ticket that cannot be read is reported as free of conflict, not as an error.
    if (FAILED(result) || (read.mode != kColorModeWcs && read.externalCmm != 1)) return S_PT_NO_CONFLICT;
    // Both fields are reset together because either of them alone triggers the conflict; a ticket
    // rewritten this way passes the check when it is validated again.
    read.mode = kColorModeNormal;
    read.externalCmm = 0;
    // The whole record is written back, so entries the ticket did not have are added with the
    // values a new PTColorSettings starts with.
    result = accessor.SetColorManagement(&read);
    return SUCCEEDED(result) ? S_PT_CONFLICT_RESOLVED : S_PT_NO_CONFLICT;
  });
  // Failures leave the ticket as it is.
  return hr == S_PT_CONFLICT_RESOLVED ? hr : S_PT_NO_CONFLICT;
}

HRESULT CColorManagementHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities,
                           [&](CXDPrintCapabilities& caps) { return caps.AddColorManagement(IsWcsEnabled(printer)); });
}

/*
 * Carries a job's spooling options, names and password between a settings record, the private
 * DEVMODE and the maker's part of a print ticket, and lists the choices in the print capabilities.
 * The record is the meeting point: DEVMODE and ticket are each read into it and written from it.
 * An option is a table row number in the record, bits of one word in the DEVMODE and an option
 * name in the ticket. The ticket writer removes the old elements before it adds new ones, so a
 * rewrite replaces the earlier state.
 */
#include "printschema/jobspooling_handler.h"

#include <iterator>
#include <string>
#include <vector>

#include "handler_util.h"
#include "printschema/devmode_text.h"
#include "win32/strings.h"

namespace {

// Bits of the private DEVMODE's Mopy word. The kind fills the low three bits and has to be masked
// out before it is compared; the two flags lie above it. For example, 0x303 has both flags set and
// kind 3.
constexpr WORD kMopyOn = 0x100;
constexpr WORD kMopyKindMask = 0x7;
constexpr WORD kMopySecurePrint = 3;
constexpr WORD kMopyNoSystemName = 0x200;
constexpr DWORD kDeviceTypeWithoutReprint = 1;

// The table holds UTF-8 while the ticket calls take UTF-16. Callers use c_str() of the returned
// temporary, which lives only to the end of that full expression, so the pointer must not be kept.
// Index 0 goes with the user name and 1 with the job name, the order of the names arrays below.
std::u16string ParameterName(size_t i) { return QvUtf8ToUtf16(kJobSpoolingParameters[i].name); }

// A text cut to its field (characters, terminator included).
void CopyCut(WCHAR* field, size_t count, const CComBSTR& text) {
  // StringCchCopyW cuts and still terminates: with a count of 4, "abcdef" is stored as "abc". Its
  // error code for a cut text is dropped, since cutting is accepted. A CComBSTR without text can
  // hold a null pointer, which must not be passed on as the source.
  StringCchCopyW(field, count, text.m_str != nullptr ? text.m_str : u"");
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

HRESULT PTJobSpoolingSettings::SetJobSpooling(DWORD row) { return XDSetOption(kJobSpoolingTable, row, &JobSpooling); }
// The option fields of the record are row numbers in these tables. The ticket writer indexes the
// same tables with them, so reordering rows changes what a stored number means.
HRESULT PTJobSpoolingSettings::SetReprint(DWORD row) {
  return XDSetOption(kJobSpoolingReprintTable, row, &JobSpoolingReprint);
}
HRESULT PTJobSpoolingSettings::SetUseSystemName(DWORD row) {
  return XDSetOption(kJobSpoolingUseSystemNameTable, row, &JobSpoolingUseSystemName);
}
// GetJobSpooling ignores the results of the by-name setters, so an option name they reject does
// not fail the reading of the ticket.
HRESULT PTJobSpoolingSettings::SetJobSpoolingByName(LPCWSTR name) {
  return XDSetOptionByName(kJobSpoolingTable, name, &JobSpooling);
}
HRESULT PTJobSpoolingSettings::SetReprintByName(LPCWSTR name) {
  return XDSetOptionByName(kJobSpoolingReprintTable, name, &JobSpoolingReprint);
}
HRESULT PTJobSpoolingSettings::SetUseSystemNameByName(LPCWSTR name) {
  return XDSetOptionByName(kJobSpoolingUseSystemNameTable, name, &JobSpoolingUseSystemName);
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetJobSpooling(PTJobSpoolingSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    // Values go straight into the caller's record. What the ticket lacks keeps its earlier value,
    // and a failure further down leaves the fields already read changed.
    PTJobSpoolingSettings& s = *settings;
    // Only the maker's options count.
    CComBSTR option;
    BOOL maker = FALSE;
    // A missing option, a failed lookup and an option outside the maker's namespace are treated
    // alike: the field stays as it was and reading goes on.
    if (GetOptionName(TRUE, kJobSpoolingFeatureName, &option.m_str, &maker) == S_OK && maker)
      s.SetJobSpoolingByName(option);
    CComBSTR reprint;
    if (GetSubFeatureOptionName(TRUE, kJobSpoolingFeatureName, TRUE, kJobSpoolingReprintName, &reprint.m_str,
                                &maker) == S_OK &&
        maker)
      s.SetReprintByName(reprint);
    CComBSTR systemName;
    if (GetSubFeatureOptionName(TRUE, kJobSpoolingFeatureName, TRUE, kJobSpoolingUseSystemNameName,
                                &systemName.m_str, &maker) == S_OK &&
        maker)
      s.SetUseSystemNameByName(systemName);

    // CComBSTR overloads operator& to give the address of its inner BSTR, so std::addressof is
    // needed to point at the object itself.
    CComBSTR* names[] = {std::addressof(s.UserName), std::addressof(s.JobName)};
    for (size_t i = 0; i < std::size(names); ++i) {
      CComBSTR text;
      if (XDGetParameterInitText(*this, TRUE, ParameterName(i).c_str(), &text.m_str) == S_OK) *names[i] = std::move(text);
    }

    // The remaining values are read only when the maker's data group exists. Without it the
    // options and names already read stand, and the result is success.
    HRESULT hr = XDMakerPropertyExists(*this, kJobSpoolingDataName);
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    // The password only as four digits or none; any other number leaves it.
    CComBSTR text;
    hr = XDGetMakerPropertyText(*this, kJobSpoolingPasswordName, &text.m_str);
    LONG value = 0;
    // The range is tested on the LONG before the cast to SHORT. Cast first, 65537 would become 1
    // and pass as a password.
    if (hr == S_OK && XDParseDecimal(text, &value) == S_OK && (value == kNoPassword || (value >= 0 && value <= kMaxPassword)))
      s.Password = static_cast<SHORT>(value);
    // A property that is absent is no error; its code is turned into S_OK so that the next ones
    // are still read.
    if (hr == E_NOT_FOUND) hr = S_OK;
    if (FAILED(hr)) return hr;
    // The string is released before its inner pointer is handed out again, because an overwritten
    // BSTR would leak.
    text.Empty();
    hr = XDGetMakerPropertyText(*this, kJobSpoolingCodePageName, &text.m_str);
    // Here the parse result goes into hr, so a code page that is no number can fail the whole
    // read, where an unusable password is just passed over.
    if (hr == S_OK) hr = XDParseDecimal(text, &value);
    if (hr == S_OK) s.CodePage = static_cast<DWORD>(value);
    if (hr == E_NOT_FOUND) hr = S_OK;
    CComBSTR* texts[] = {std::addressof(s.DefaultUserName), std::addressof(s.ComputerName)};
    const LPCWSTR textNames[] = {kJobSpoolingDefaultUserName, kJobSpoolingComputerName};
    for (size_t i = 0; i < std::size(texts) && SUCCEEDED(hr); ++i) {
      CComBSTR read;
      hr = XDGetMakerPropertyText(*this, textNames[i], &read.m_str);
      if (hr == S_OK) *texts[i] = std::move(read);
      if (hr == E_NOT_FOUND) hr = S_OK;
    }
    return hr;
  });
}

HRESULT CXDPrintTicket::SetJobSpooling(const PTJobSpoolingSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  const PTJobSpoolingSettings& s = *settings;
  // The rows are checked before anything is removed, so a bad record leaves the ticket untouched
  // and the table lookups below stay in range.
  if (s.JobSpooling >= std::size(kJobSpoolingTable) || s.JobSpoolingReprint >= std::size(kJobSpoolingReprintTable) ||
      s.JobSpoolingUseSystemName >= std::size(kJobSpoolingUseSystemNameTable))
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    if (SUCCEEDED(hr)) hr = RemoveFeature(TRUE, kJobSpoolingFeatureName);
    for (size_t i = 0; i < std::size(kJobSpoolingParameters); ++i)
      if (SUCCEEDED(hr)) hr = XDRemoveParameterInits(*this, TRUE, ParameterName(i).c_str());
    if (SUCCEEDED(hr)) hr = RemoveProperty(kJobSpoolingDataName);
    if (FAILED(hr)) return hr;

    CComPtr<IXMLDOMElement> feature, option;
    // The feature is kept apart from the root until both sub-features are in it, so a failure on
    // the way does not attach a half-built one.
    hr = SetFeatureOption(TRUE, kJobSpoolingFeatureName, TRUE, kJobSpoolingTable[s.JobSpooling].name, &feature,
                          &option);
    if (SUCCEEDED(hr))
      hr = XDAppendFeatureOption(*this, feature, TRUE, kJobSpoolingReprintName, TRUE,
                                 kJobSpoolingReprintTable[s.JobSpoolingReprint].name);
    if (SUCCEEDED(hr))
      hr = XDAppendFeatureOption(*this, feature, TRUE, kJobSpoolingUseSystemNameName, TRUE,
                                 kJobSpoolingUseSystemNameTable[s.JobSpoolingUseSystemName].name);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);

    const CComBSTR* names[] = {std::addressof(s.UserName), std::addressof(s.JobName)};
    for (size_t i = 0; i < std::size(names) && SUCCEEDED(hr); ++i) {
      // An empty name writes no element. As the old one is already removed, a later read finds
      // nothing and keeps whatever name its record holds.
      if (names[i]->Length() == 0) continue;
      CComPtr<IXMLDOMElement> init;
      hr = CreateParameterInit(TRUE, ParameterName(i).c_str(), u"string", *names[i], nullptr, &init);
      if (SUCCEEDED(hr)) hr = XDAppend(root, init);
    }

    // The password is the job's only for secure print.
    std::vector<CComPtr<IXMLDOMElement>> data;
    // The property is taken by reference, so the pointer pushed is the one filled in by the create
    // call in the first argument, whichever argument is evaluated first.
    auto add = [&](HRESULT made, CComPtr<IXMLDOMElement>& property) {
      if (SUCCEEDED(made)) data.push_back(property);
      return made;
    };
    CComPtr<IXMLDOMElement> password, codePage, userName, computer;
    // The old data group is gone by now, so for any other kind of job a password that stood in the
    // ticket disappears with it.
    if (SUCCEEDED(hr) && s.IsSecurePrint())
      hr = add(CreatePropertyWithValue(TRUE, kJobSpoolingPasswordName, LONG{s.Password}, &password), password);
    if (SUCCEEDED(hr))
      hr = add(CreatePropertyWithValue(TRUE, kJobSpoolingCodePageName, static_cast<LONG>(s.CodePage), &codePage),
               codePage);
    if (SUCCEEDED(hr))
      hr = add(CreatePropertyWithValue(TRUE, kJobSpoolingDefaultUserName, u"string", s.DefaultUserName, &userName),
               userName);
    if (SUCCEEDED(hr))
      hr = add(CreatePropertyWithValue(TRUE, kJobSpoolingComputerName, u"string", s.ComputerName, &computer),
               computer);
    CComPtr<IXMLDOMElement> group;
    if (SUCCEEDED(hr)) hr = XDCreateMakerGroup(*this, kJobSpoolingDataName, data, &group);
    if (SUCCEEDED(hr)) hr = XDAppend(root, group);
    // Other success codes of the helpers, such as S_FALSE, are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddJobSpooling(DWORD deviceType) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    // A capabilities document without a root gets nothing added, and that counts as success.
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    CXDString name;
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr = AddPickOneFeature(TRUE, kJobSpoolingFeatureName, nullptr, &feature);
    for (const OptionEntry& row : kJobSpoolingTable) {
      if (FAILED(hr)) break;
      CComPtr<IXMLDOMElement> option;
      hr = CreateOption(TRUE, row.name, LoadDisplayName(name, row.displayId, TRUE), kConstraintNone, &option);
      if (SUCCEEDED(hr)) hr = XDAppend(feature, option);
    }
    if (FAILED(hr)) return hr;

    // The rows are copied so that one can be switched off for this device without touching the
    // shared table. Device type 1 loses the last-job reprint row, which matches DevModeToSettings,
    // where that type reads as secure print whatever its kind bits say.
    OptionEntry reprint[std::size(kJobSpoolingReprintTable)];
    std::copy(std::begin(kJobSpoolingReprintTable), std::end(kJobSpoolingReprintTable), reprint);
    if (deviceType == kDeviceTypeWithoutReprint) reprint[kLastJobReprint].offered = 0;
    hr = XDAddOptionFeature(*this, feature, TRUE, kJobSpoolingReprintName, 0, TRUE, reprint, std::size(reprint));
    if (SUCCEEDED(hr))
      hr = XDAddOptionFeature(*this, feature, TRUE, kJobSpoolingUseSystemNameName, 0, TRUE,
                              kJobSpoolingUseSystemNameTable, std::size(kJobSpoolingUseSystemNameTable));
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);

    // The name parameters, each tried whatever became of the rest.
    for (const StringParameterDef& def : kJobSpoolingParameters) {
      CComPtr<IXMLDOMElement> element;
      if (SUCCEEDED(AddStringParameterDef(def, nullptr, &element))) XDAppend(root, element);
    }
    // Only the outcome of the feature is reported; a name parameter that could not be made or
    // appended does not change the result.
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CJobSpoolingHandler::DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                               ULONG dmDriverExtra, PTJobSpoolingSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  PTJobSpoolingSettings& s = *settings;
  // Mopy 0x303 gives row 1 for spooling, secure print for reprint and row 1 for the system name.
  // On a device with reprint, 0x101 gives row 1, last-job reprint and row 0.
  const WORD mopy = priv->Mopy;
  s.JobSpooling = (mopy & kMopyOn) != 0 ? 1 : 0;
  s.JobSpoolingReprint = XDReadDeviceType(printer) == kDeviceTypeWithoutReprint || (mopy & kMopyKindMask) == kMopySecurePrint
                             ? kSecurePrint
                             : kLastJobReprint;
  s.JobSpoolingUseSystemName = (mopy & kMopyNoSystemName) != 0 ? 1 : 0;
  ReadDevModeTextW(&s.UserName.m_str, priv->MopyUser, std::size(priv->MopyUser));
  ReadDevModeTextW(&s.JobName.m_str, priv->MopyJob, std::size(priv->MopyJob));
  s.Password = priv->MopyPin;
  s.CodePage = priv->MopyCodePage;
  ReadDevModeTextW(&s.DefaultUserName.m_str, priv->JobBlock.DefaultUserName, std::size(priv->JobBlock.DefaultUserName));
  ReadDevModeTextW(&s.ComputerName.m_str, priv->MopyComputer, std::size(priv->MopyComputer));
  return S_OK;
}

HRESULT CJobSpoolingHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTJobSpoolingSettings* settings) {
  return ReadTicket(ticket, settings, [](CXDPrintTicket& t, PTJobSpoolingSettings& s) { return t.GetJobSpooling(&s); });
}

HRESULT CJobSpoolingHandler::SettingsToDevMode(HANDLE, PTJobSpoolingSettings* settings, DEVMODEW* devmode,
                                               ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  const PTJobSpoolingSettings& s = *settings;
  // Starts from the present word so that bits without a setting here survive. With spooling off,
  // last-job reprint and system name row 0, 0x315 becomes 0x215, then 0x210, then 0x010.
  WORD mopy = priv->Mopy;
  // A row other than 0 or 1 leaves the flag as it was.
  if (s.JobSpooling == 1) mopy |= kMopyOn;
  else if (s.JobSpooling == 0) mopy &= static_cast<WORD>(~kMopyOn);
  // The kind is cleared before it is set, since OR alone would mix old and new bits. Anything but
  // secure print is stored as kind 0, so another kind already there is not kept.
  mopy = static_cast<WORD>((mopy & ~kMopyKindMask) | (s.JobSpoolingReprint == kSecurePrint ? kMopySecurePrint : 0));
  mopy = s.JobSpoolingUseSystemName != 0 ? (mopy | kMopyNoSystemName) : (mopy & static_cast<WORD>(~kMopyNoSystemName));
  priv->Mopy = mopy;
  // Texts longer than their fields are cut to them.
  CopyCut(priv->MopyUser, std::size(priv->MopyUser), s.UserName);
  CopyCut(priv->MopyJob, std::size(priv->MopyJob), s.JobName);
  // The password is stored whatever the reprint option is, unlike in the ticket, where it is
  // written only for secure print.
  priv->MopyPin = s.Password;
  priv->MopyCodePage = s.CodePage;
  CopyCut(priv->JobBlock.DefaultUserName, std::size(priv->JobBlock.DefaultUserName), s.DefaultUserName);
  CopyCut(priv->MopyComputer, std::size(priv->MopyComputer), s.ComputerName);
  return S_OK;
}

HRESULT CJobSpoolingHandler::SettingsToTicket(PTJobSpoolingSettings* settings, IXMLDOMDocument2* ticket) {
  // Checked here because the ticket accessor gets the record by reference through the callback.
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTJobSpoolingSettings& s) { return t.SetJobSpooling(&s); });
}

HRESULT CJobSpoolingHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  // The device type is read inside the callback, so the printer is asked only when there are
  // capabilities to fill.
  return AddToCapabilities(capabilities,
                           [&](CXDPrintCapabilities& caps) { return caps.AddJobSpooling(XDReadDeviceType(printer)); });
}

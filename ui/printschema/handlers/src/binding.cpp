/*
 * Converts the binding side, gutter and booklet choice between the private DEVMODE, a
 * PTBindingSettings record and the ticket, and offers them in the capabilities. The accessor
 * methods read and write the ticket's XML, while CBindingHandler translates between the record and
 * the DEVMODE words. The hard part is the flip type in the low byte of MDuplex: the side it means
 * depends on whether the sheet is portrait or landscape, so reading a ticket also needs its paper
 * size, N-up and duplex. A record with scope -1 makes SetBinding remove the binding without
 * writing a new one.
 */
#include "printschema/binding_handler.h"

#include <iterator>
#include <vector>

#include "handler_util.h"

namespace {

// Doubles as the bound for option indexes and, in AddBinding, as the value meaning that no row is
// constrained.
constexpr LONG kBindingRows = static_cast<LONG>(std::size(kBindingTable));
// Lies in the high byte of MDuplex, outside the flip type in the low byte, so each can change
// without the other.
constexpr WORD kMDuplexOn = 0x0100;
constexpr BYTE kMBindInches = 0x01;
constexpr BYTE kMBindGutterOn = 0x02;
// The same limit as kMaxEdge in the other unit: 2032 tenths of a millimetre times 100 is 203200
// microns. Change both together.
constexpr LONG kMaxGutter = 203200;   // microns
constexpr WORD kMaxEdge = 2032;       // 0.1 mm

LPCWSTR BindingName(const BindingEntry& e) { return e.name; }

// "Off"/"On", "False"/"True" and "microns"/"inches" by a 0/1 field.
LPCWSTR SwitchName(const LPCWSTR (&names)[2], LONG value) { return names[value == 1 ? 1 : 0]; }

// The index of text among the two names, or -1.
LONG SwitchValue(const LPCWSTR (&names)[2], BSTR text) { return XDFindName(names, text); }

// The gutter parameter of a binding feature: its name followed by "Gutter".
CXDString GutterParameterName(LPCWSTR feature) {
  // Built from the feature name, so a job-level and a document-level binding each refer to a
  // gutter parameter of their own.
  CXDString name(feature);
  name.Append(kBindingGutterSuffix);
  return name;
}

}  // namespace

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetBinding(PTBindingSettings* settings) {
  // Fields the ticket doesn't name keep the values the caller put in, so pass a record that holds
  // the wanted defaults.
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    // A missing feature or property is no failure here; it only means that the field stays as it
    // was.
    auto notFoundIsOk = [](HRESULT h) { return h == E_NOT_FOUND ? S_OK : h; };
    // Only the job-level feature is read.
    // Option names are matched without regard to their namespace.
    BOOL maker = FALSE;
    CComBSTR name;
    HRESULT hr = GetOptionName(FALSE, kBindingFeatureName, &name.m_str, &maker);
    if (SUCCEEDED(hr)) {
      settings->scope = 0;
      // An option name without a row still leaves scope at 0, but option, gutter and
      // dependOnDuplex aren't touched.
      int row = XDFindRow(kBindingTable, name, BindingName);
      if (row >= 0) {
        settings->option = row;
        LONG gutter = 0;
        hr = GetScoredPropertyValue(kBindingFeatureName, kBindingGutterName, &gutter);
        if (SUCCEEDED(hr)) {
          settings->gutter = gutter;
          CComBSTR depend;
          hr = XDGetMakerScoredPropertyText(*this, kBindingFeatureName, kDependOnDuplexName, &depend.m_str);
          // Only a text equal to "False" gives 0; any other text counts as true.
          if (SUCCEEDED(hr)) settings->dependOnDuplex = CXDString::Compare(depend, u"False") == 0 ? 0 : 1;
        }
      }
    }
    hr = notFoundIsOk(hr);

    if (SUCCEEDED(hr)) {
      CComBSTR control;
      hr = GetSubFeatureOptionName(FALSE, kBindingFeatureName, TRUE, kBindingGutterControlName, &control.m_str,
                                   &maker);
      if (SUCCEEDED(hr)) {
        LONG value = SwitchValue(kBindingSwitchNames, control);
        // An unknown name gives -1 and leaves the field alone, so the record never receives an
        // index outside the two names.
        if (value >= 0) settings->gutterControl = value;
      }
      hr = notFoundIsOk(hr);
    }
    if (SUCCEEDED(hr)) {
      CComBSTR unit;
      hr = GetSubFeatureOptionName(FALSE, kBindingFeatureName, TRUE, kBindingUnitName, &unit.m_str, &maker);
      if (SUCCEEDED(hr)) {
        LONG value = SwitchValue(kBindingUnitNames, unit);
        if (value >= 0) settings->unit = value;
      }
      hr = notFoundIsOk(hr);
    }

    // BindingOptionControl is read whatever happened before; its read is the result.
    CComBSTR optionControl;
    hr = XDGetMakerPropertyTextInFeature(*this, kBindingFeatureName, kBindingOptionControlName, &optionControl.m_str);
    if (SUCCEEDED(hr)) {
      LONG value = SwitchValue(kBindingSwitchNames, optionControl);
      if (value >= 0) settings->optionControl = value;
    }
    return notFoundIsOk(hr);
  });
}

// Removes the job-level feature first; if that fails, the document-level one isn't tried. Other
// success codes are folded into S_OK.
HRESULT CXDPrintTicket::RemoveBinding() {
  HRESULT hr = RemoveFeature(FALSE, kBindingFeatureName);
  if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kDocumentBindingFeatureName);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CXDPrintTicket::SetBinding(const PTBindingSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // option and unit are used directly as array indexes below, so they must be in range. The other
  // switches go through SwitchName, which takes every value but 1 as the first name, and need no
  // check.
  if (settings->scope < -1 || settings->scope > 1 || settings->option < 0 || settings->option >= kBindingRows ||
      settings->unit < 0 || settings->unit > 1)
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // Both levels go before anything is written, so a job-level binding can't end up beside an
    // older document-level one. With scope -1 the work ends after this step.
    if (SUCCEEDED(hr)) hr = RemoveBinding();
    if (FAILED(hr) || settings->scope == -1) return FAILED(hr) ? hr : S_OK;

    LPCWSTR featureName = settings->scope == 0 ? kBindingFeatureName : kDocumentBindingFeatureName;
    CXDString parameter = GutterParameterName(featureName);
    const BindingEntry& row = kBindingTable[settings->option];

    CComPtr<IXMLDOMElement> feature, option, ref, init, gutter, depend, control;
    hr = SetFeatureOption(FALSE, featureName, row.privateNamespace, row.name, &feature, &option);
    // The option holds only a reference to the gutter parameter; the value itself sits in the
    // initializer, which is appended to the root next to the feature.
    if (SUCCEEDED(hr)) hr = CreateParameterInit(FALSE, parameter, settings->gutter, &ref, &init);
    if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithChild(FALSE, kBindingGutterName, ref, &gutter);
    if (SUCCEEDED(hr)) hr = XDAppend(option, gutter);
    if (SUCCEEDED(hr))
      hr = CreateScoredPropertyWithValue(TRUE, kDependOnDuplexName,
                                         SwitchName(kBindingBoolNames, settings->dependOnDuplex), &depend);
    if (SUCCEEDED(hr)) hr = XDAppend(option, depend);
    if (SUCCEEDED(hr))
      hr = CreatePropertyWithValue(TRUE, kBindingOptionControlName, u"string",
                                   SwitchName(kBindingSwitchNames, settings->optionControl), &control);
    if (SUCCEEDED(hr)) hr = XDAppend(feature, control);
    if (SUCCEEDED(hr))
      hr = XDAppendFeatureOption(*this, feature, TRUE, kBindingGutterControlName, TRUE,
                                 SwitchName(kBindingSwitchNames, settings->gutterControl));
    if (SUCCEEDED(hr))
      hr = XDAppendFeatureOption(*this, feature, TRUE, kBindingUnitName, TRUE, kBindingUnitNames[settings->unit]);
    // The feature and its initializer are appended to the root last, once every part of them has
    // been built.
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    if (SUCCEEDED(hr)) hr = XDAppend(root, init);
    return FAILED(hr) ? hr : S_OK;
  });
}

HRESULT CXDPrintTicket::ResolveDocumentBinding() {
  return XDCatchToHResult([&]() -> HRESULT {
    PTBindingSettings read;
    HRESULT hr = GetBinding(&read);
    // GetBinding sets scope to 0 only when the ticket has a job-level binding, so the scope passed
    // on tells the helper whether there is one to compete with.
    return XDDropDocumentFeature(*this, hr, read.scope, kDocumentBindingFeatureName);
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddBinding(IXMLDOMDocument2* ticket, DWORD flags) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    // Bit 0 of flags is the caller's sign that binding can be offered. Without it, or without a
    // root element, the document stays unchanged and the call still succeeds.
    if (!(flags & 1) || SelectRoot(&root) != S_OK || !root) return S_OK;

    // Long-edge duplex leaves no room for a booklet.
    LONG firstConstrained = kBindingRows;
    // The ticket is optional: without one no row is constrained. A ticket without a duplex feature
    // is treated alike, while any other read error ends the call.
    if (ticket != nullptr) {
      CXDPrintTicket accessor(MakerNamespace(), ticket);
      PTDuplexSettings duplex;
      HRESULT read = accessor.GetDuplex(&duplex);
      if (FAILED(read) && read != E_NOT_FOUND) return read;
      if (SUCCEEDED(read) && duplex.scope == 0 && IsLongEdgeDuplex(duplex.option)) firstConstrained = kBindBooklet;
    }

    CComPtr<IXMLDOMElement> feature;
    HRESULT hr = AddPickOneFeature(FALSE, kBindingFeatureName, nullptr, &feature);
    CXDString parameter = GutterParameterName(kBindingFeatureName);
    std::vector<CComPtr<IXMLDOMElement>> options;
    for (LONG i = 0; i < kBindingRows && SUCCEEDED(hr); ++i) {
      const BindingEntry& row = kBindingTable[i];
      if (!row.offered) continue;
      CComPtr<IXMLDOMElement> option, ref, gutter, depend;
      // A constrained row is still listed, but marked as conflicting with the ticket's settings.
      // With long-edge duplex that holds for the rows from kBindBooklet to the end of the table.
      hr = CreateOption(row.privateNamespace, row.name, nullptr,
                        i >= firstConstrained ? kConstraintPrintTicketSettings : kConstraintNone, &option);
      if (SUCCEEDED(hr)) hr = AddParameterRef(parameter, FALSE, &ref);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithChild(FALSE, kBindingGutterName, ref, &gutter);
      if (SUCCEEDED(hr)) hr = XDAppend(option, gutter);
      if (SUCCEEDED(hr))
        hr = CreateScoredPropertyWithValue(TRUE, kDependOnDuplexName,
                                           SwitchName(kBindingBoolNames, row.needsDuplex ? 1 : 0), &depend);
      if (SUCCEEDED(hr)) hr = XDAppend(option, depend);
      if (SUCCEEDED(hr)) options.push_back(option);
    }
    if (SUCCEEDED(hr)) hr = XDAppendAll(feature, options);

    // The two maker sub-features, with both of their options.
    const struct {
      LPCWSTR name;
      const LPCWSTR* options;
    } subFeatures[] = {{kBindingGutterControlName, kBindingSwitchNames}, {kBindingUnitName, kBindingUnitNames}};
    for (const auto& sub : subFeatures) {
      if (FAILED(hr)) break;
      CComPtr<IXMLDOMElement> subFeature;
      hr = CreateFeature(TRUE, sub.name, nullptr, &subFeature);
      for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) {
        CComPtr<IXMLDOMElement> option;
        hr = CreateOption(TRUE, sub.options[i], nullptr, kConstraintNone, &option);
        if (SUCCEEDED(hr)) hr = XDAppend(subFeature, option);
      }
      if (SUCCEEDED(hr)) hr = XDAppend(feature, subFeature);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);

    CComPtr<IXMLDOMElement> def;
    // The options above only refer to the gutter parameter; this definition supplies its range and
    // default.
    if (SUCCEEDED(hr)) hr = AddIntParameterDef(kBindingGutterParameters[0], nullptr, &def);
    if (SUCCEEDED(hr)) hr = XDAppend(root, def);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

namespace {

// A landscape sheet: a landscape page that is not 2-up, or a portrait page
// that is.
bool IsLandscapeSheet(bool landscapePage, LONG pagesPerSheet) { return landscapePage != (pagesPerSheet == 2); }

}  // namespace

// Pairs of binding side and flip type. Top and bottom occur twice in each map, so that flip types
// 2 and 5 read back as top and bottom on either kind of sheet; TicketToSettings picks these two
// itself when writing.
CBindingHandler::CBindingHandler(LPCWSTR makerNamespace)
    : CXDFeatureHandlerT(makerNamespace),
      m_portraitMap(
          {{kBindTop, 1}, {kBindBottom, 4}, {kBindLeft, 0}, {kBindRight, 3}, {kBindTop, 2}, {kBindBottom, 5}}, 0,
          kBindLeft),
      m_landscapeMap(
          {{kBindTop, 0}, {kBindBottom, 3}, {kBindLeft, 4}, {kBindRight, 1}, {kBindTop, 2}, {kBindBottom, 5}}, 0,
          kBindTop) {}

HRESULT CBindingHandler::DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                           ULONG dmDriverExtra, PTBindingSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // With MDuplex 0x0104 the flip type is 4 and the duplex switch is on: that is bottom binding on
  // a portrait sheet, but left binding on a landscape one.
  LONG flip = priv->MDuplex & 0xFF;
  // Either field alone marks a booklet, and the flip type then tells only the two booklet options
  // apart, not a side.
  if (priv->Booklet == 1 || priv->JobBlock.JobBookletMode != 0) {
    settings->option = flip != 0 ? kBindBookletReverseFlip : kBindBooklet;
  } else {
    bool landscape = IsLandscapeSheet(devmode->dmOrientation != DMORIENT_PORTRAIT, priv->MultiPage);
    settings->option = (landscape ? m_landscapeMap : m_portraitMap).OptionFor(flip);
  }
  settings->flipType = flip;
  // Tenths of a millimetre become microns: 127 gives 12700. A value outside 1 to 2032 counts as no
  // gutter.
  settings->gutter = priv->MEdge >= 1 && priv->MEdge <= kMaxEdge ? priv->MEdge * 100 : 0;
  settings->unit = (priv->MBind & kMBindInches) ? 1 : 0;
  settings->gutterControl = (priv->MBind & kMBindGutterOn) ? 1 : 0;
  // Without a duplex unit the scope is -1, so writing this record to a ticket removes the binding
  // instead of setting one.
  settings->scope = XDIsDuplexUnitInstalled(printer) ? 0 : -1;
  settings->dependOnDuplex = 1;
  settings->optionControl = (priv->MDuplex & kMDuplexOn) ? 1 : 0;
  return S_OK;
}

HRESULT CBindingHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTBindingSettings* settings) {
  if (ticket == nullptr || settings == nullptr) return E_POINTER;
  // Read into a separate record so that a failure halfway leaves the caller's settings untouched.
  PTBindingSettings fresh;
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    HRESULT read = accessor.GetBinding(&fresh);
    if (FAILED(read)) return read;
    if (fresh.option == kBindBooklet) {
      fresh.flipType = 0;
    } else if (fresh.option == kBindBookletReverseFlip) {
      fresh.flipType = 3;
    } else {
      // The side becomes a flip type through the sheet's orientation and the
      // duplex edge.
      PTMediaSizeSettings size;
      PTNUpSettings nup;
      PTDuplexSettings duplex;
      HRESULT step = accessor.GetPageMediaSize(&size);
      if (SUCCEEDED(step)) step = accessor.GetNUp(&nup);
      if (SUCCEEDED(step)) step = accessor.GetDuplex(&duplex);
      if (FAILED(step) && step != E_NOT_FOUND) return step;
      bool landscapePage =
          size.orientation == kOrientationLandscape || size.orientation == kOrientationReverseLandscape;
      bool landscapeSheet = IsLandscapeSheet(landscapePage, nup.pagesPerSheet);
      // A ticket that names no binding but two-sided printing must keep its
      // edge: the default side, left, when it binds along that edge, else
      // the top (flip types 0 and 3 turn over the long edge, 1 and 4 the
      // short one).
      if (fresh.scope == -1 && duplex.option != 0) {
        // On a landscape sheet left maps to flip type 4, a short-edge turn. With long-edge duplex
        // the two disagree, so the option becomes top; on a portrait sheet left maps to 0, which
        // agrees, and stays.
        LONG leftFlip = (landscapeSheet ? m_landscapeMap : m_portraitMap).CodeFor(kBindLeft);
        bool leftIsLongEdge = leftFlip == 0 || leftFlip == 3;
        if (leftIsLongEdge != IsLongEdgeDuplex(duplex.option)) fresh.option = kBindTop;
      }
      LONG b = fresh.option;
      bool top = b == kBindTop, bottom = b == kBindBottom;
      if (!landscapeSheet) {
        bool longEdge = IsLongEdgeDuplex(duplex.option);
        // Types 2 and 5 cover a side that doesn't lie on the duplex edge. On a portrait sheet top
        // is a short edge, so top with long-edge duplex gives 2, while left with long-edge duplex
        // gives 0 from the map. On a landscape sheet the edges swap roles.
        fresh.flipType = longEdge && top ? 2 : longEdge && bottom ? 5 : m_portraitMap.CodeFor(b);
      } else {
        bool shortEdge = IsShortEdgeDuplex(duplex.option);
        fresh.flipType = shortEdge && top ? 2 : shortEdge && bottom ? 5 : m_landscapeMap.CodeFor(b);
      }
    }
    return read;
  });
  if (hr == E_NOT_FOUND) return S_OK;
  if (SUCCEEDED(hr)) *settings = fresh;
  return hr;
}

HRESULT CBindingHandler::SettingsToDevMode(HANDLE, PTBindingSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                                           PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  priv->Booklet = IsBookletBinding(settings->option) ? 1 : 0;
  // The job block's booklet mode also reads as a booklet: without clearing
  // it a booklet could never be turned off.
  if (priv->Booklet == 0) priv->JobBlock.JobBookletMode = 0;
  // Replaces only the flip type; the high byte, with its on switch, stays as the DEVMODE had it.
  priv->MDuplex = static_cast<WORD>((priv->MDuplex & 0xFF00) | (settings->flipType & 0xFF));
  // The division drops the remainder: 12750 microns become 127, and fewer than 100 become 0. The
  // upper limit also keeps the result within a WORD.
  priv->MEdge = settings->gutter >= 1 && settings->gutter <= kMaxGutter ? static_cast<WORD>(settings->gutter / 100) : 0;
  // Clears just the two bits this handler owns before setting them anew; the rest of MBind is
  // carried over.
  BYTE bind = priv->MBind & static_cast<BYTE>(~(kMBindInches | kMBindGutterOn));
  if (settings->unit != 0) bind |= kMBindInches;
  if (settings->gutterControl == 1) bind |= kMBindGutterOn;
  priv->MBind = bind;
  return S_OK;
}

HRESULT CBindingHandler::SettingsToTicket(PTBindingSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTBindingSettings& s) { return t.SetBinding(&s); });
}

HRESULT CBindingHandler::ValidateTicket(HANDLE, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  return XDCatchToHResult([&] {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    return accessor.ResolveDocumentBinding();
  });
}

HRESULT CBindingHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) {
    // Passes bit 0, which AddBinding tests, so a printer without a duplex unit offers no binding
    // at all. This matches the scope of -1 that DevModeToSettings gives for such a printer.
    return caps.AddBinding(ticket, XDIsDuplexUnitInstalled(printer) ? 1u : 0u);
  });
}

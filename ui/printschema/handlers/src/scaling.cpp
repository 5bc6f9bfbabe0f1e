/*
 * Converts the page scaling group between the DEVMODE, the print ticket and the capabilities: a
 * mode, a percentage, two offsets, an alignment and a fit-to media size. PTScalingSettings carries
 * all of it, with mode and alignment held as rows of the tables whose names appear in the ticket.
 * Reading tolerates unknown or missing entries and clamps the DEVMODE's scale and offsets, while
 * SetPageScaling refuses a record whose mode or alignment is out of range. Under a locked layout
 * the capabilities constrain the options that differ from the printer's default, which is read
 * with the same conversion as an ordinary DEVMODE.
 */
#include "printschema/scaling_handler.h"

#include <algorithm>
#include <iterator>

#include "handler_util.h"

namespace {

constexpr LONG kScalingRows = static_cast<LONG>(std::size(kScalingTable));
constexpr LONG kAlignmentRows = static_cast<LONG>(std::size(kScalingAlignmentNames));
// The limits come from the parameter definitions that AddPageScaling publishes, so clamping and
// advertised range change together. The offset limits are taken from the width and serve the
// height as well.
constexpr LONG kMinScale = kScalingParameters[kScalingScaleDef].minimum;
constexpr LONG kMaxScale = kScalingParameters[kScalingScaleDef].maximum;
constexpr LONG kMinOffset = kScalingParameters[kScalingOffsetWidthDef].minimum;
constexpr LONG kMaxOffset = kScalingParameters[kScalingOffsetWidthDef].maximum;

LPCWSTR ScalingName(const ScalingEntry& e) { return e.name; }

// The media-size row of a DEVMODE paper code, or -1 (the code table ends
// with its terminator).
LONG RowOfPaperCode(LONG code) {
  // The first entry wins if a code is listed twice. The caller uses the result as an index into
  // kMediaSizeTable, which is why the terminator's row must not be returned.
  for (const MediaSizeCodeEntry& e : kMediaSizeCodes) {
    if (e.row >= kMediaSizeRows) break;
    if (e.paperCode == code) return e.row;
  }
  return -1;
}

// The DEVMODE paper code of a media-size row, or -1.
LONG PaperCodeOfRow(LONG row) {
  for (const MediaSizeCodeEntry& e : kMediaSizeCodes) {
    if (e.row >= kMediaSizeRows) break;
    if (e.row == row) return e.paperCode;
  }
  return -1;
}

// The parameter behind one of the group's scored properties: "PageScaling"
// followed by its name.
CXDString ParameterName(LPCWSTR scoredProperty) {
  // SetPageScaling and AddPageScaling both build the name here. The entries of kScalingParameters
  // carry their own names and have to match the result, or a reference would point to no
  // definition.
  CXDString name(kScalingFeatureName);
  name.Append(scoredProperty);
  return name;
}

}  // namespace

// ---- record ---------------------------------------------------------------------------------

HRESULT PTScalingSettings::SelectModeByName(LPCWSTR name) {
  int row = XDFindRow(kScalingTable, name, ScalingName);
  if (row < 0) return E_FAIL;
  mode = row;
  return S_OK;
}

HRESULT PTScalingSettings::SelectAlignmentByName(LPCWSTR name) {
  int row = XDFindName(kScalingAlignmentNames, name);
  if (row < 0) return E_FAIL;
  alignment = row;
  return S_OK;
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetPageScaling(PTScalingSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  HRESULT hr = XDCatchToHResult([&]() -> HRESULT {
    // The mode's name is matched whatever its namespace.
    BOOL maker = FALSE;
    CComBSTR name;
    HRESULT read = GetOptionName(FALSE, kScalingFeatureName, &name.m_str, &maker);
    if (FAILED(read)) return read;
    // With an unknown mode the rest of the group is not read: scale, offsets, alignment and fit
    // size stay as they were in the record.
    if (FAILED(settings->SelectModeByName(name))) return S_OK;

    // A value that cannot be read (absent, or too large) leaves the field.
    const struct {
      LPCWSTR name;
      LONG* field;
    } values[] = {{kScalingScaleName, &settings->scale},
                  {kScalingOffsetWidthName, &settings->offsetWidth},
                  {kScalingOffsetHeightName, &settings->offsetHeight}};
    for (const auto& v : values) {
      LONG value = 0;
      read = GetScoredPropertyValue(kScalingFeatureName, v.name, &value);
      if (SUCCEEDED(read)) *v.field = value;
      else if (read != E_NOT_FOUND && read != XD_E_NUMBER_OVERFLOW) return read;
    }

    CComBSTR alignment;
    read = GetSubFeatureOptionName(FALSE, kScalingFeatureName, FALSE, kScalingAlignmentFeatureName, &alignment.m_str,
                                   &maker);
    if (SUCCEEDED(read)) settings->SelectAlignmentByName(alignment);
    else if (read != E_NOT_FOUND) return read;

    // The fit-to size: a table row of the option's namespace, else the size
    // its two scored properties give.
    CComBSTR fit;
    read = GetSubFeatureOptionName(FALSE, kScalingFeatureName, TRUE, kFitMediaSizeFeatureName, &fit.m_str, &maker);
    if (FAILED(read) && read != E_NOT_FOUND) return S_OK;
    if (SUCCEEDED(read)) {
      // The lookup works on a copy because a name can match a row whose namespace differs from the
      // option's. The copy is then dropped, and the width and height below decide. The conditional
      // turns any nonzero BOOL into the 1 that privateFlag is compared with.
      PTMediaSizeSettings chosen = settings->fitMediaSize;
      if (chosen.SelectByName(fit) == S_OK && chosen.privateFlag == (maker ? 1 : 0)) {
        settings->fitMediaSize = chosen;
        return S_OK;
      }
    }
    LONG width = 0, height = 0;
    if (SUCCEEDED(GetScoredPropertyValue(kScalingFeatureName, kFitMediaSizeWidthName, &width)) &&
        SUCCEEDED(GetScoredPropertyValue(kScalingFeatureName, kFitMediaSizeHeightName, &height)))
      settings->fitMediaSize.SetCustomSize(width, height);
    return S_OK;
  });
  // A ticket without the scaling feature is not an error: the record keeps its values. The mode is
  // checked afterwards because the record may have come in with a row outside the table, and a
  // ticket without a known mode does not replace it.
  if (hr == E_NOT_FOUND) hr = S_OK;
  if (SUCCEEDED(hr) && (settings->mode < 0 || settings->mode >= kScalingRows)) return E_FAIL;
  return hr;
}

HRESULT CXDPrintTicket::SetPageScaling(const PTScalingSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  if (settings->mode < 0 || settings->mode >= kScalingRows || settings->alignment < 0 ||
      settings->alignment >= kAlignmentRows)
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kScalingFeatureName);
    if (FAILED(hr)) return hr;

    const ScalingEntry& row = kScalingTable[settings->mode];
    CComPtr<IXMLDOMElement> feature, option;
    hr = SetFeatureOption(FALSE, kScalingFeatureName, row.privateNamespace, row.name, &feature, &option);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    if (FAILED(hr)) return hr;

    // A free percentage carries its values as parameters.
    if (settings->mode == kScalingCustomSquare) {
      const struct {
        LPCWSTR name;
        LONG value;
      } values[] = {{kScalingScaleName, settings->scale},
                    {kScalingOffsetWidthName, settings->offsetWidth},
                    {kScalingOffsetHeightName, settings->offsetHeight}};
      for (const auto& v : values) {
        CComPtr<IXMLDOMElement> ref, init, scored;
        // Each value becomes a pair: the scored property in the option holds a reference, and the
        // number itself sits in an init element under the root. A scale of 80 thus appears in the
        // init, not in the option.
        hr = CreateParameterInit(FALSE, ParameterName(v.name), v.value, &ref, &init);
        if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithChild(FALSE, v.name, ref, &scored);
        if (SUCCEEDED(hr)) hr = XDAppend(option, scored);
        if (SUCCEEDED(hr)) hr = XDAppend(root, init);
        if (FAILED(hr)) return hr;
      }
    }

    hr = XDAppendFeatureOption(*this, feature, FALSE, kScalingAlignmentFeatureName, FALSE,
                               kScalingAlignmentNames[settings->alignment]);
    if (FAILED(hr)) return hr;

    const PTMediaSizeSettings& fit = settings->fitMediaSize;
    CComPtr<IXMLDOMElement> fitFeature, fitOption, width, height;
    // A custom size has no table name, so its option is created without one. Width and height are
    // written in both cases, which gives GetPageScaling a fallback when it does not recognize the
    // name.
    if (fit.IsCustom()) {
      hr = CreateFeatureWithOption(TRUE, kFitMediaSizeFeatureName, &fitFeature, &fitOption);
    } else {
      hr = SetFeatureOption(TRUE, kFitMediaSizeFeatureName, fit.privateFlag, fit.optionName, &fitFeature,
                            &fitOption);
    }
    if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kFitMediaSizeWidthName, fit.mediaWidth, &width);
    if (SUCCEEDED(hr)) hr = XDAppend(fitOption, width);
    if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kFitMediaSizeHeightName, fit.mediaHeight, &height);
    if (SUCCEEDED(hr)) hr = XDAppend(fitOption, height);
    if (SUCCEEDED(hr)) hr = XDAppend(feature, fitFeature);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddPageScaling(BOOL layoutLocked, const PTScalingSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    // Under the lock an option is constrained unless it is the one the record holds; without the
    // lock none is, and the record has no influence.
    auto constraint = [&](bool chosen) { return layoutLocked && !chosen ? kConstraintAdminSettings : kConstraintNone; };

    CXDString name;
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr =
        AddPickOneFeature(FALSE, kScalingFeatureName, LoadDisplayName(name, kScalingDisplayId, TRUE), &feature);
    for (LONG i = 0; i < kScalingRows && SUCCEEDED(hr); ++i) {
      const ScalingEntry& row = kScalingTable[i];
      CComPtr<IXMLDOMElement> option;
      hr = CreateOption(row.privateNamespace, row.name, LoadDisplayName(name, row.displayId, TRUE),
                        constraint(i == settings->mode), &option);
      // Among the modes only the custom one carries values, and it advertises them by reference;
      // their ranges are in the parameter definitions appended at the end.
      if (i == kScalingCustomSquare) {
        for (LPCWSTR scoredName : {kScalingOffsetWidthName, kScalingOffsetHeightName, kScalingScaleName}) {
          CComPtr<IXMLDOMElement> ref, scored;
          if (SUCCEEDED(hr)) hr = AddParameterRef(ParameterName(scoredName), FALSE, &ref);
          if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithChild(FALSE, scoredName, ref, &scored);
          if (SUCCEEDED(hr)) hr = XDAppend(option, scored);
        }
      }
      if (SUCCEEDED(hr)) hr = XDAppend(feature, option);
    }

    CComPtr<IXMLDOMElement> alignment;
    if (SUCCEEDED(hr)) hr = CreateFeature(FALSE, kScalingAlignmentFeatureName, nullptr, &alignment);
    for (LONG i = 0; i < kAlignmentRows && SUCCEEDED(hr); ++i) {
      CComPtr<IXMLDOMElement> option;
      hr = CreateOption(FALSE, kScalingAlignmentNames[i], nullptr, constraint(i == settings->alignment), &option);
      if (SUCCEEDED(hr)) hr = XDAppend(alignment, option);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(feature, alignment);

    // The sizes a page can be fitted to: those printed as they are, and a
    // custom size through the group's own parameters.
    const PTMediaSizeSettings& fit = settings->fitMediaSize;
    CComPtr<IXMLDOMElement> fitFeature;
    if (SUCCEEDED(hr)) hr = AddPickOneFeature(TRUE, kFitMediaSizeFeatureName, nullptr, &fitFeature);
    for (LONG i = 0; i < kMediaSizeRows && SUCCEEDED(hr); ++i) {
      const MediaSizeEntry& row = kMediaSizeTable[i];
      if (!row.offered || !row.printable) continue;
      CComPtr<IXMLDOMElement> option, width, height;
      // The custom test goes with the index so that a leftover sizeIndex does not free a table row
      // next to the custom option: under the lock at most one fit size stays free.
      hr = CreateOption(row.privateFlag, row.name, LoadDisplayName(name, row.displayId, TRUE),
                        constraint(!fit.IsCustom() && fit.sizeIndex == i), &option);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kMediaSizeWidthName, row.width, &width);
      if (SUCCEEDED(hr)) hr = XDAppend(option, width);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kMediaSizeHeightName, row.height, &height);
      if (SUCCEEDED(hr)) hr = XDAppend(option, height);
      if (SUCCEEDED(hr)) hr = XDAppend(fitFeature, option);
    }
    CComPtr<IXMLDOMElement> custom;
    if (SUCCEEDED(hr)) hr = CreateOption(FALSE, kCustomMediaSizeName, nullptr, constraint(fit.IsCustom()), &custom);
    const struct {
      LPCWSTR scored;
      size_t parameter;
    } customValues[] = {{kMediaSizeWidthName, kScalingFitWidthDef}, {kMediaSizeHeightName, kScalingFitHeightDef}};
    for (const auto& v : customValues) {
      CComPtr<IXMLDOMElement> ref, scored;
      if (SUCCEEDED(hr)) hr = AddParameterRef(kScalingParameters[v.parameter].name, TRUE, &ref);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithChild(FALSE, v.scored, ref, &scored);
      if (SUCCEEDED(hr)) hr = XDAppend(custom, scored);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(fitFeature, custom);
    if (SUCCEEDED(hr)) hr = XDAppend(feature, fitFeature);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);

    // The definitions come whatever happened to the feature; under the lock
    // each is fixed at the record's value.
    const LONG chosen[] = {settings->offsetWidth, settings->offsetHeight, settings->scale, fit.mediaWidth,
                           fit.mediaHeight};
    // One index serves both arrays, so chosen has to list its values in the order of
    // kScalingParameters; a new parameter needs its value at the same position there.
    for (size_t i = 0; i < std::size(kScalingParameters); ++i) {
      IntParameterDef def = kScalingParameters[i];
      // def is a copy, so the shared table keeps its ranges. A locked scale of 80 is published
      // with minimum, maximum and default all 80, which leaves no other value to choose.
      if (layoutLocked) def.defaultValue = def.minimum = def.maximum = chosen[i];
      CComPtr<IXMLDOMElement> element;
      hr = AddIntParameterDef(def, nullptr, &element);
      if (SUCCEEDED(hr)) hr = XDAppend(root, element);
    }
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CPageScalingHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                               ULONG dmDriverExtra, PTScalingSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // Scaling 1 and 2 are used as mode rows directly. Scaling 3 is split up by ScalingFitType 0 to
  // 3, which selects one of four consecutive rows starting at kScalingFitBleedToImageable, so
  // those rows must stay adjacent and in this order. Any other combination means no scaling.
  if (priv->Scaling == 1 || priv->Scaling == 2) settings->mode = priv->Scaling;
  else if (priv->Scaling == 3 && priv->ScalingFitType <= 3)
    settings->mode = kScalingFitBleedToImageable + priv->ScalingFitType;
  else
    settings->mode = kScalingNone;
  settings->scale = std::clamp<LONG>(priv->ScalingSize, kMinScale, kMaxScale);
  LONG row = RowOfPaperCode(priv->FitPaperSize_NT);
  if (row >= 0) {
    settings->fitMediaSize.SelectByName(kMediaSizeTable[row].name);  // a row not offered leaves the size
  } else {
    // A code without a table row is taken as a custom size. One step in the DEVMODE is 100 units
    // in the record: 2100 becomes 210000.
    settings->fitMediaSize.SetCustomSize(priv->FitCustomWidth * 100, priv->FitCustomLength * 100);
  }
  if (priv->ScalingAlignment < kAlignmentRows) settings->alignment = priv->ScalingAlignment;
  settings->offsetWidth = std::clamp<LONG>(priv->ScalingOffsetX, kMinOffset, kMaxOffset);
  settings->offsetHeight = std::clamp<LONG>(priv->ScalingOffsetY, kMinOffset, kMaxOffset);
  return S_OK;
}

HRESULT CPageScalingHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTScalingSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // Starting from a fresh record means that entries missing in the ticket get the record's
  // defaults, not the caller's earlier values, and a failed read leaves the caller's record
  // intact.
  PTScalingSettings fresh;
  HRESULT hr = ReadTicket(ticket, &fresh, [](CXDPrintTicket& t, PTScalingSettings& s) { return t.GetPageScaling(&s); });
  if (SUCCEEDED(hr)) *settings = fresh;
  return hr;
}

HRESULT CPageScalingHandler::SettingsToDevMode(HANDLE, PTScalingSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                                               PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  LONG mode = settings->mode;
  // The inverse of DevModeToSettings: a mode up to the custom one is stored as it is, a fit mode
  // as 3 plus its distance from the first fit row. kScalingFitBleedToImageable + 2 thus becomes
  // Scaling 3 with ScalingFitType 2. In the first case ScalingFitType is left alone, as reading
  // back does not consult it.
  if (mode >= kScalingNone && mode <= kScalingCustomSquare) {
    priv->Scaling = static_cast<BYTE>(mode);
  } else if (mode >= kScalingFitBleedToImageable && mode < kScalingRows) {
    priv->Scaling = 3;
    priv->ScalingFitType = static_cast<BYTE>(mode - kScalingFitBleedToImageable);
  }
  // A ticket's scale is limited as the parameter is: the field has 16 bits.
  priv->ScalingSize = static_cast<WORD>(std::clamp(settings->scale, kMinScale, kMaxScale));
  const PTMediaSizeSettings& fit = settings->fitMediaSize;
  if (fit.IsCustom()) {
    // The division drops the remainder: 215950 is stored as 2159 and read back as 215900.
    priv->FitCustomWidth = static_cast<WORD>(fit.mediaWidth / 100);
    priv->FitCustomLength = static_cast<WORD>(fit.mediaHeight / 100);
    // This code must have no row in kMediaSizeCodes, since DevModeToSettings recognizes a custom
    // size by the missing row.
    priv->FitPaperSize_NT = static_cast<SHORT>(kUserDefinedPaperCode);
  } else {
    LONG code = PaperCodeOfRow(fit.sizeIndex);
    if (code >= 0) priv->FitPaperSize_NT = static_cast<SHORT>(code);
  }
  if (settings->alignment >= 0 && settings->alignment < kAlignmentRows)
    priv->ScalingAlignment = static_cast<BYTE>(settings->alignment);
  priv->ScalingOffsetX = settings->offsetWidth;
  priv->ScalingOffsetY = settings->offsetHeight;
  return S_OK;
}

HRESULT CPageScalingHandler::SettingsToTicket(PTScalingSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTScalingSettings& s) { return t.SetPageScaling(&s); });
}

void CPageScalingHandler::ReadPrinterDefault(HANDLE printer, PTScalingSettings* settings) {
  DRVDEVMODE dm;
  // If the default cannot be read, the record keeps the values it came with, and AddPageScaling
  // then works with those.
  if (settings == nullptr || !XDReadPrinterDefaultDevMode(printer, &dm)) return;
  DevModeToSettings(printer, &dm.dm, dm.dm.dmSize, &dm.priv, dm.dm.dmDriverExtra, settings);
}

HRESULT CPageScalingHandler::AddCapabilities(HANDLE printer, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) {
    PTScalingSettings settings;
    BOOL locked = XDIsLayoutLocked(printer);
    // Without the lock a default-constructed record is enough: AddPageScaling insists on a
    // non-null pointer but lets the values count only under the lock.
    if (locked) ReadPrinterDefault(printer, &settings);
    return caps.AddPageScaling(locked, &settings);
  });
}

/*
 * Keeps the paper size, orientation and custom-size unit in step between a settings record, the
 * DEVMODE and the print ticket, and describes them in the print capabilities. The record is either
 * a table row or a custom size, and its setters recompute the oriented size and imageable area
 * after each change, so readers go through them. Lengths are in micrometres in the record and
 * ticket and in tenths of a millimetre in the DEVMODE, hence the factor of 100. Reading a ticket
 * also reports whether something was missing or limited, and validation rewrites the ticket in
 * that case.
 */
#include "printschema/mediasize_handler.h"

#include <algorithm>
#include <vector>

#include "handler_util.h"

namespace {

constexpr LONG kCustomOrigin = 4233;
// Twice kCustomOrigin, which leaves the same margin on both sides of the sheet; the two values
// have to change together.
constexpr LONG kCustomMargin = 8466;  // a custom size's media size less its imageable extent
constexpr char16_t kInch[] = u"inch";
constexpr char16_t kMm[] = u"mm";

bool IsPortraitFamily(LONG orientation) {
  return orientation == kOrientationPortrait || orientation == kOrientationReversePortrait;
}

// The row of a DEVMODE paper code, or -1.
LONG RowOfPaperCode(WORD code) {
  // The table ends with paper code 0, so a code of 0 finds nothing and gives -1. If a code occurs
  // twice, the first pair wins.
  const MediaSizeCodeEntry* pair = kMediaSizeCodes;
  while (pair->paperCode != 0 && pair->paperCode != code) ++pair;
  return pair->paperCode != 0 ? pair->row : -1;
}

// Replaces *name by a copy of text; E_OUTOFMEMORY leaves it.
HRESULT ReplaceName(BSTR* name, LPCWSTR text) {
  // The copy is made before the old string is freed, so a failure keeps the old name and text may
  // even point into *name. SysAllocString returns null for a null text, which is reported as
  // E_OUTOFMEMORY too.
  BSTR copy = SysAllocString(text);
  if (copy == nullptr) return E_OUTOFMEMORY;
  SysFreeString(*name);
  *name = copy;
  return S_OK;
}

}  // namespace

// ---- settings record ------------------------------------------------------------------------

PTMediaSizeSettings::PTMediaSizeSettings() : optionName(AllocBStrOrThrow(kMediaSizeTable[1].name)) {}

// The name is a raw BSTR that the record owns and the destructor frees, so each copy needs a
// string of its own; a memberwise copy would free one string twice.
PTMediaSizeSettings::PTMediaSizeSettings(const PTMediaSizeSettings& other)
    : optionName(AllocBStrOrThrow(other.optionName)) {
  CopyValues(other);
}

PTMediaSizeSettings& PTMediaSizeSettings::operator=(const PTMediaSizeSettings& other) {
  if (this == &other) return *this;
  // Allocated before the old name is freed: if this throws, the record is still whole.
  BSTR name = AllocBStrOrThrow(other.optionName);
  SysFreeString(optionName);
  optionName = name;
  CopyValues(other);
  return *this;
}

PTMediaSizeSettings::~PTMediaSizeSettings() { SysFreeString(optionName); }

// Copies all values but the name, which the callers duplicate themselves. A field added to the
// record has to be added here too, or copies and assignments lose it silently.
void PTMediaSizeSettings::CopyValues(const PTMediaSizeSettings& other) {
  sizeIndex = other.sizeIndex;
  privateFlag = other.privateFlag;
  mediaWidth = other.mediaWidth;
  mediaHeight = other.mediaHeight;
  orientedWidth = other.orientedWidth;
  orientedHeight = other.orientedHeight;
  originX = other.originX;
  originY = other.originY;
  imageableWidth = other.imageableWidth;
  imageableHeight = other.imageableHeight;
  orientation = other.orientation;
  customUnit = other.customUnit;
}

HRESULT PTMediaSizeSettings::Select(LONG row) {
  // The range test comes first because the last condition indexes the table. A row that is not
  // offered is refused even when its number is valid.
  if (row < 0 || row >= kMediaSizeRows || !kMediaSizeTable[row].offered) return E_FAIL;
  const MediaSizeEntry& e = kMediaSizeTable[row];
  // The name is replaced first as the one step that can fail, so on an error the record still
  // describes its old size.
  HRESULT hr = ReplaceName(&optionName, e.name);
  if (FAILED(hr)) return hr;
  sizeIndex = row;
  privateFlag = static_cast<LONG>(e.privateFlag);
  mediaWidth = e.width;
  mediaHeight = e.height;
  // Comes last, because it works from the row and media size just stored together with the current
  // orientation.
  ComputeImageableArea();
  return S_OK;
}

HRESULT PTMediaSizeSettings::SelectByName(LPCWSTR name) {
  int row = XDFindRow(kMediaSizeTable, name, [](const MediaSizeEntry& e) { return e.name; });
  // An unknown name and a row that is not offered both give E_FAIL and leave the record alone.
  return row < 0 ? E_FAIL : Select(row);
}

HRESULT PTMediaSizeSettings::SetCustomSize(LONG width, LONG height) {
  const IntParameterDef& w = kCustomMediaWidthDef;
  const IntParameterDef& h = kCustomMediaHeightDef;
  // A negative length means none was given and takes the default; others are limited to the
  // parameter's range. A width of -1 therefore becomes the default width, and since that differs
  // from what was passed, the result is S_PT_CONFLICT_RESOLVED. That is a success code, so test
  // with FAILED rather than against S_OK.
  LONG limitedWidth = std::clamp(width < 0 ? w.defaultValue : width, w.minimum, w.maximum);
  LONG limitedHeight = std::clamp(height < 0 ? h.defaultValue : height, h.minimum, h.maximum);
  HRESULT hr = ReplaceName(&optionName, kCustomMediaSizeName);
  if (FAILED(hr)) return hr;
  // This index has to lie outside the table's rows, because ComputeImageableArea recognises a
  // custom size by that alone.
  sizeIndex = kCustomMediaSizeIndex;
  privateFlag = 0;
  mediaWidth = limitedWidth;
  mediaHeight = limitedHeight;
  ComputeImageableArea();
  return limitedWidth != width || limitedHeight != height ? S_PT_CONFLICT_RESOLVED : S_OK;
}

HRESULT PTMediaSizeSettings::SetOrientation(LONG value) {
  // The test relies on landscape being the lowest and reverse portrait the highest value. The
  // values double as rows of kOrientationTable, so constants and table must keep the same order.
  if (value < kOrientationLandscape || value > kOrientationReversePortrait) return E_FAIL;
  orientation = value;
  ComputeImageableArea();
  return S_OK;
}

// Derives the oriented size and the imageable area from the row, the media size and the
// orientation. It has to run after any of these changes, or the capabilities would show an area
// that belongs to the earlier state.
void PTMediaSizeSettings::ComputeImageableArea() {
  bool portrait = IsPortraitFamily(orientation);
  orientedWidth = portrait ? mediaWidth : mediaHeight;
  orientedHeight = portrait ? mediaHeight : mediaWidth;
  if (sizeIndex < 0 || sizeIndex >= kMediaSizeRows) {  // CustomMediaSize
    // Both origins are equal, so turning the sheet needs no swap. A custom 210000 by 297000 in
    // landscape becomes 297000 by 210000, with an imageable extent of 288534 by 201534.
    originX = originY = kCustomOrigin;
    imageableWidth = orientedWidth - kCustomMargin;
    imageableHeight = orientedHeight - kCustomMargin;
    return;
  }
  const MediaSizeEntry& e = kMediaSizeTable[sizeIndex];
  // Table rows are stored for portrait; for the landscape family, horizontal and vertical values
  // trade places.
  originX = portrait ? e.originX : e.originY;
  originY = portrait ? e.originY : e.originX;
  imageableWidth = portrait ? e.imageableWidth : e.imageableHeight;
  imageableHeight = portrait ? e.imageableHeight : e.imageableWidth;
}

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetPageMediaSize(PTMediaSizeSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    // Set when a part of the ticket is missing or a size had to be limited. It becomes
    // S_PT_CONFLICT_RESOLVED at the end, which makes ValidateTicket write the ticket anew.
    bool marked = false;

    // The size: a table row in its own namespace, else the scored properties
    // as a custom size, applied only as a pair.
    CComBSTR option;
    BOOL maker = FALSE;
    HRESULT hr = GetOptionName(FALSE, kMediaSizeFeatureName, &option.m_str, &maker);
    if (hr == E_NOT_FOUND) {
      marked = true;
    } else if (FAILED(hr)) {
      return hr;
    } else {
      // The row is tried on a copy because SelectByName already changes the record before the
      // namespace can be compared. A table name in the wrong namespace thus leaves the caller's
      // record as it was and falls through to the width and height.
      PTMediaSizeSettings row(*settings);
      if (SUCCEEDED(row.SelectByName(option)) && row.privateFlag == (maker ? 1 : 0)) {
        *settings = row;
      } else {
        LONG width = 0, height = 0;
        HRESULT hrWidth = GetScoredPropertyValue(kMediaSizeFeatureName, kMediaSizeWidthName, &width);
        if (FAILED(hrWidth) && hrWidth != E_NOT_FOUND) return hrWidth;
        HRESULT hrHeight = GetScoredPropertyValue(kMediaSizeFeatureName, kMediaSizeHeightName, &height);
        if (FAILED(hrHeight) && hrHeight != E_NOT_FOUND) return hrHeight;
        // One length alone is ignored, since pairing it with the record's other length would make
        // up a size that nobody asked for.
        if (hrWidth == S_OK && hrHeight == S_OK) {
          hr = settings->SetCustomSize(width, height);
          if (FAILED(hr)) return hr;
          marked = marked || hr == S_PT_CONFLICT_RESOLVED;
        }
      }
    }

    // The orientation: any of the four rows, offered or not.
    CComBSTR orientation;
    hr = GetOptionName(FALSE, kOrientationFeatureName, &orientation.m_str);
    if (hr == E_NOT_FOUND) {
      marked = true;
    } else if (FAILED(hr)) {
      return hr;
    } else {
      // The row number is passed on as the orientation value. A name not in the table leaves the
      // record's orientation and does not mark the ticket.
      int row = XDFindRow(kOrientationTable, orientation, [](const OptionEntry& e) { return e.name; });
      if (row >= 0) settings->SetOrientation(row);
    }

    // The unit of a custom size: the first maker CustomUnitType anywhere,
    // when a PageMediaSizeData exists anywhere.
    HRESULT hasData = E_NOT_FOUND;
    // Without a maker prefix there is no name to search for, so hasData keeps E_NOT_FOUND and the
    // unit counts as missing.
    if (HasMakerPrefix()) {
      CXDXPathQuery q = NewQuery();
      hr = q.AddProperty(MakerPrefix(), kMediaSizeDataName);
      if (FAILED(hr)) return hr;
      hasData = NodeExists(q);
      if (FAILED(hasData) && hasData != E_NOT_FOUND) return hasData;
    }
    if (hasData != S_OK) {
      marked = true;
    } else {
      CXDXPathQuery q = NewQuery();
      hr = q.AddProperty(MakerPrefix(), kCustomUnitTypeName);
      if (FAILED(hr)) return hr;
      CComBSTR unit;
      hr = GetNodeText(q, &unit.m_str);
      if (hr == E_NOT_FOUND) {
        marked = true;
      } else if (FAILED(hr)) {
        return hr;
      } else if (unit.m_str != nullptr && CXDString::Compare(unit.m_str, kInch) == 0) {
        settings->customUnit = 1;
      } else if (unit.m_str != nullptr && CXDString::Compare(unit.m_str, kMm) == 0) {
        settings->customUnit = 0;
      }
    }
    return marked ? S_PT_CONFLICT_RESOLVED : S_OK;
  });
}

HRESULT CXDPrintTicket::SetPageMediaSize(const PTMediaSizeSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    // The maker's option names and PageMediaSizeData need the maker's prefix.
    if (!HasMakerPrefix()) return E_FAIL;
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    // The old elements go first, so that the new ones do not end up beside them as duplicates.
    if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kMediaSizeFeatureName);
    if (SUCCEEDED(hr)) hr = RemoveFeature(FALSE, kOrientationFeatureName);
    if (FAILED(hr)) return hr;
    // Every PageMediaSizeData, one at a time (S_FALSE: none is left).
    for (int i = 0; i < 1024; ++i) {
      hr = RemoveProperty(kMediaSizeDataName);
      if (FAILED(hr)) return hr;
      if (hr == S_FALSE) break;
    }

    // The size.
    CComPtr<IXMLDOMElement> option, width, height, widthInit, heightInit;
    // The table's flag picks the namespace of the option name, the same flag that GetPageMediaSize
    // compares when it reads the option back.
    hr = XDAppendFeatureOption(*this, root, FALSE, kMediaSizeFeatureName, settings->privateFlag != 0,
                               settings->optionName, &option);
    if (FAILED(hr)) return hr;
    // A custom size holds references to two parameters, whose values stand in separate elements
    // under the root; a table size carries its width and height directly. Both branches fill the
    // same width and height elements for the steps below.
    if (settings->IsCustom()) {
      CComPtr<IXMLDOMElement> widthRef, heightRef;
      hr = CreateParameterInit(FALSE, kCustomMediaWidthParameter, settings->mediaWidth, &widthRef, &widthInit);
      if (SUCCEEDED(hr))
        hr = CreateParameterInit(FALSE, kCustomMediaHeightParameter, settings->mediaHeight, &heightRef, &heightInit);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithChild(FALSE, kMediaSizeWidthName, widthRef, &width);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithChild(FALSE, kMediaSizeHeightName, heightRef, &height);
    } else {
      hr = CreateScoredPropertyWithValue(FALSE, kMediaSizeWidthName, settings->mediaWidth, &width);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kMediaSizeHeightName, settings->mediaHeight, &height);
    }
    if (SUCCEEDED(hr)) hr = XDAppend(option, width);
    if (SUCCEEDED(hr)) hr = XDAppend(option, height);
    // The parameter elements exist only for a custom size; for a table row both pointers are still
    // null.
    if (SUCCEEDED(hr) && widthInit) hr = XDAppend(root, widthInit);
    if (SUCCEEDED(hr) && heightInit) hr = XDAppend(root, heightInit);
    if (FAILED(hr)) return hr;

    // The orientation.
    LONG o = settings->orientation >= 0 && settings->orientation < 4 ? settings->orientation : kOrientationPortrait;
    hr = XDAppendFeatureOption(*this, root, FALSE, kOrientationFeatureName, FALSE, kOrientationTable[o].name);
    if (FAILED(hr)) return hr;

    // The unit a custom size was entered in.
    CComPtr<IXMLDOMElement> data, unit;
    // Written for table sizes as well, because GetPageMediaSize marks a ticket without this group
    // and each validation would then rewrite it.
    hr = CreateProperty(TRUE, kMediaSizeDataName, &data);
    if (SUCCEEDED(hr))
      hr = CreatePropertyWithValue(TRUE, kCustomUnitTypeName, u"string", settings->customUnit == 1 ? kInch : kMm,
                                   &unit);
    if (SUCCEEDED(hr)) hr = XDAppend(data, unit);
    if (SUCCEEDED(hr)) hr = XDAppend(root, data);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddPageMediaSize(IXMLDOMDocument2* ticket) {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;

    // The sizes: each offered row whose display text exists, then the custom size.
    CComPtr<IXMLDOMElement> feature;
    HRESULT hr = AddPickOneFeature(FALSE, kMediaSizeFeatureName, nullptr, &feature);
    if (FAILED(hr)) return hr;
    CXDString display;
    for (const MediaSizeEntry& row : kMediaSizeTable) {
      if (!row.offered) continue;
      // The text goes into a buffer shared by all rows, and an empty result drops the row from the
      // list.
      LoadDisplayName(display, row.displayId, TRUE);
      if (display.IsEmpty()) continue;
      CComPtr<IXMLDOMElement> option, width, height;
      hr = CreateOption(row.privateFlag != 0, row.name, display, kConstraintNone, &option);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kMediaSizeWidthName, row.width, &width);
      if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithValue(FALSE, kMediaSizeHeightName, row.height, &height);
      if (SUCCEEDED(hr)) hr = XDAppend(option, width);
      if (SUCCEEDED(hr)) hr = XDAppend(option, height);
      if (SUCCEEDED(hr)) hr = XDAppend(feature, option);
      if (FAILED(hr)) return hr;
    }
    // The custom option has no numbers of its own: its width and height refer to the two
    // parameters that are defined below under the same names.
    CComPtr<IXMLDOMElement> custom, widthRef, heightRef, width, height;
    hr = CreateOption(FALSE, kCustomMediaSizeName, LoadDisplayName(display, kCustomMediaSizeDisplayId, TRUE),
                      kConstraintNone, &custom);
    if (SUCCEEDED(hr)) hr = AddParameterRef(kCustomMediaWidthParameter, FALSE, &widthRef);
    if (SUCCEEDED(hr)) hr = AddParameterRef(kCustomMediaHeightParameter, FALSE, &heightRef);
    if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithChild(FALSE, kMediaSizeWidthName, widthRef, &width);
    if (SUCCEEDED(hr)) hr = CreateScoredPropertyWithChild(FALSE, kMediaSizeHeightName, heightRef, &height);
    if (SUCCEEDED(hr)) hr = XDAppend(custom, width);
    if (SUCCEEDED(hr)) hr = XDAppend(custom, height);
    if (SUCCEEDED(hr)) hr = XDAppend(feature, custom);
    if (SUCCEEDED(hr)) hr = XDAppend(root, feature);
    if (FAILED(hr)) return hr;

    // The custom size's parameters.
    for (const IntParameterDef* def : {&kCustomMediaWidthDef, &kCustomMediaHeightDef}) {
      CComPtr<IXMLDOMElement> element;
      hr = AddIntParameterDef(*def, nullptr, &element);
      if (SUCCEEDED(hr)) hr = XDAppend(root, element);
      if (FAILED(hr)) return hr;
    }

    // The imageable area of the ticket's size and orientation.
    if (ticket != nullptr) {
      // Starts from the record's defaults, so a ticket without size or orientation still yields an
      // area. S_PT_CONFLICT_RESOLVED passes the check below, as it is no failure.
      PTMediaSizeSettings settings;
      CXDPrintTicket reader(MakerNamespace(), ticket);
      hr = reader.GetPageMediaSize(&settings);
      if (FAILED(hr)) return hr;
      CComPtr<IXMLDOMElement> imageable, area;
      hr = CreateProperty(FALSE, kImageableSizeName, &imageable);
      if (SUCCEEDED(hr)) hr = CreateProperty(FALSE, u"ImageableArea", &area);
      if (SUCCEEDED(hr)) hr = XDAppend(imageable, area);
      // Pairs each value with its parent element. The pointers are borrowed from area and
      // imageable, and could be null if creating those failed, but the loop stops on a failed hr
      // before it uses one.
      const struct {
        IXMLDOMElement* parent;
        LPCWSTR name;
        LONG value;
      } values[] = {
          {area, u"OriginWidth", settings.originX},
          {area, u"OriginHeight", settings.originY},
          {area, u"ExtentWidth", settings.imageableWidth},
          {area, u"ExtentHeight", settings.imageableHeight},
          {imageable, u"ImageableSizeWidth", settings.orientedWidth},
          {imageable, u"ImageableSizeHeight", settings.orientedHeight},
      };
      for (const auto& v : values) {
        if (FAILED(hr)) break;
        CComPtr<IXMLDOMElement> property;
        hr = CreatePropertyWithValue(FALSE, v.name, v.value, &property);
        if (SUCCEEDED(hr)) hr = XDAppend(v.parent, property);
      }
      // Attached only once it is filled, so a failure leaves no incomplete imageable size in the
      // document.
      if (SUCCEEDED(hr)) hr = XDAppend(root, imageable);
      if (FAILED(hr)) return hr;
    }

    // The orientations.
    CComPtr<IXMLDOMElement> orientation;
    hr = AddPickOneFeature(FALSE, kOrientationFeatureName, LoadDisplayName(display, kOrientationDisplayId, TRUE),
                           &orientation);
    if (FAILED(hr)) return hr;
    for (const OptionEntry& row : kOrientationTable) {
      // Only offered rows are listed, though GetPageMediaSize accepts the others when a ticket
      // names them.
      if (!row.offered) continue;
      CComPtr<IXMLDOMElement> option;
      hr = CreateOption(FALSE, row.name, LoadDisplayName(display, row.displayId, TRUE), kConstraintNone, &option);
      if (SUCCEEDED(hr)) hr = XDAppend(orientation, option);
      if (FAILED(hr)) return hr;
    }
    hr = XDAppend(root, orientation);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CPageMediaSizeHandler::AddCapabilities(HANDLE, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [&](CXDPrintCapabilities& caps) { return caps.AddPageMediaSize(ticket); });
}

HRESULT CPageMediaSizeHandler::ValidateTicket(HANDLE, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDPrintTicket accessor(MakerNamespace(), ticket);
    PTMediaSizeSettings settings;
    HRESULT hr = accessor.GetPageMediaSize(&settings);
    // A complete ticket is left alone and reported as free of conflicts. One without an
    // orientation, for instance, comes back marked, keeps the record's default and is written
    // again in full below.
    if (hr != S_PT_CONFLICT_RESOLVED && hr != E_NOT_FOUND) return FAILED(hr) ? hr : S_PT_NO_CONFLICT;
    hr = accessor.SetPageMediaSize(&settings);
    return FAILED(hr) ? hr : S_PT_CONFLICT_RESOLVED;
  });
}

HRESULT CPageMediaSizeHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                                 ULONG dmDriverExtra, PTMediaSizeSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // dmPaperSize is signed, so codes from 0x8000 up would be negative; the cast lets them match the
  // table's codes.
  LONG row = RowOfPaperCode(static_cast<WORD>(devmode->dmPaperSize));
  if (row >= 0) {
    settings->SelectByName(kMediaSizeTable[row].name);  // a row not offered leaves the record
  } else {
    // A code outside the table means the private fields hold the size. 2100 tenths of a millimetre
    // become 210000, which is then limited to the allowed range; the conflict code for a limited
    // size is not passed on.
    hr = settings->SetCustomSize(LONG{priv->UserPaperWidth} * 100, LONG{priv->UserPaperLength} * 100);
    if (FAILED(hr)) return hr;
  }
  // The DEVMODE knows only two orientations, so a reversed one written by SettingsToDevMode is
  // read back as its plain form.
  settings->SetOrientation(devmode->dmOrientation == DMORIENT_LANDSCAPE ? kOrientationLandscape
                                                                        : kOrientationPortrait);
  // Any other unit leaves the one in the record.
  if (priv->UserPaperUnit == 1 || priv->UserPaperUnit == 0) settings->customUnit = priv->UserPaperUnit;
  return S_OK;
}

HRESULT CPageMediaSizeHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTMediaSizeSettings* settings) {
  return ReadTicket(ticket, settings, [](CXDPrintTicket& t, PTMediaSizeSettings& s) { return t.GetPageMediaSize(&s); });
}

HRESULT CPageMediaSizeHandler::SettingsToDevMode(HANDLE, PTMediaSizeSettings* settings, DEVMODEW* devmode,
                                                 ULONG dmSize, PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  if (settings->IsCustom()) {
    devmode->dmPaperSize = static_cast<SHORT>(kUserDefinedPaperCode);
    // The division drops what is below a tenth of a millimetre: 215950 is stored as 2159 and read
    // back as 215900.
    priv->UserPaperWidth = static_cast<WORD>(settings->mediaWidth / 100);
    priv->UserPaperLength = static_cast<WORD>(settings->mediaHeight / 100);
  } else {
    for (const MediaSizeCodeEntry* pair = kMediaSizeCodes; pair->paperCode != 0; ++pair) {
      // Several codes may share a row; the first one in the table is written, and the break keeps
      // later ones from replacing it. A row without a code leaves dmPaperSize unchanged.
      if (pair->row != settings->sizeIndex) continue;
      devmode->dmPaperSize = static_cast<SHORT>(pair->paperCode);
      break;
    }
  }
  // These are the unturned media lengths, not the oriented ones; the turn is carried by
  // dmOrientation alone.
  devmode->dmPaperWidth = static_cast<SHORT>(settings->mediaWidth / 100);
  devmode->dmPaperLength = static_cast<SHORT>(settings->mediaHeight / 100);
  devmode->dmOrientation = IsPortraitFamily(settings->orientation) ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
  priv->UserPaperUnit = settings->customUnit == 1 ? 1 : 0;
  return S_OK;
}

HRESULT CPageMediaSizeHandler::SettingsToTicket(PTMediaSizeSettings* settings, IXMLDOMDocument2* ticket) {
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTMediaSizeSettings& s) { return t.SetPageMediaSize(&s); });
}

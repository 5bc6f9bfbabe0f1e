// What the feature handlers share: the DEVMODE checks of their DEVMODE
// steps, printer data and the printer's default DEVMODE, display names with
// numbers, table lookups, and the ticket items the document wrapper has no
// single operation for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/devmode.h"
#include "printschema/accessors.h"

// A COLORREF (0x00BBGGRR) as 0xRRGGBB, and back.
inline DWORD XDSwapRedBlue(DWORD c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The DEVMODE reader's checks: E_POINTER for a null DEVMODE, private part or
// record, E_INVALIDARG for a public part under 220 bytes or no private part.
inline HRESULT CheckDevModeRead(const void* devmode, ULONG dmSize, const void* priv, ULONG dmDriverExtra,
                                const void* settings) {
  if (devmode == nullptr || priv == nullptr || settings == nullptr) return E_POINTER;
  if (dmSize < kPublicDevModeSize || dmDriverExtra == 0) return E_INVALIDARG;
  return S_OK;
}
// The DEVMODE writer's: the private part must be whole (3784 bytes).
inline HRESULT CheckDevModeWrite(const void* devmode, ULONG dmSize, const void* priv, ULONG dmDriverExtra,
                                 const void* settings) {
  if (devmode == nullptr || priv == nullptr || settings == nullptr) return E_POINTER;
  if (dmSize < kPublicDevModeSize || dmDriverExtra < kPrivDevModeSize) return E_INVALIDARG;
  return S_OK;
}

// A 4004-byte DEVMODE with "PRIV" at offset 224 and 0 at offset 222: the
// driver's own (nothing else is tested).
BOOL XDIsDriverDevMode(const DEVMODEW* devmode, ULONG size);
// The printer's default DEVMODE (PRINTER_INFO_2) copied into *out when it is
// the driver's own; FALSE (out untouched) when it cannot be had.
BOOL XDReadPrinterDefaultDevMode(HANDLE printer, DRVDEVMODE* out);
// The printer's name (PRINTER_INFO_2); FALSE when it cannot be had.
BOOL XDReadPrinterName(HANDLE printer, std::u16string* name);
// Printer data read as a REG_DWORD of exactly 4 bytes; FALSE otherwise.
BOOL XDReadPrinterDword(HANDLE printer, LPCWSTR name, DWORD* value);
// Printer data "DeviceType" (a 4-byte REG_DWORD), 0 when it cannot be read.
DWORD XDReadDeviceType(HANDLE printer);
// Printer data "UnitDuplex" reads as 1.
BOOL XDIsDuplexUnitInstalled(HANDLE printer);

// The display text of the id (stripped) with each "%d" replaced, in turn, by
// the next number; other characters are kept as they are, so a text can
// never read more numbers than it is given.
CXDString XDFormatDisplayName(UINT id, LONG first = 0, LONG second = 0);

// The first row of a table whose name equals the text exactly, or -1.
template <class Entry, size_t N, class Name>
int XDFindRow(const Entry (&table)[N], LPCWSTR text, Name name) {
  if (text == nullptr) return -1;
  for (size_t i = 0; i < N; ++i)
    if (CXDString::Compare(name(table[i]), text) == 0) return static_cast<int>(i);
  return -1;
}
template <size_t N>
int XDFindName(const LPCWSTR (&names)[N], LPCWSTR text) {
  return XDFindRow(names, text, [](LPCWSTR n) { return n; });
}
// The first offered row of an option table whose name equals the text
// exactly, or -1.
template <size_t N>
int XDFindOfferedOption(const OptionEntry (&table)[N], LPCWSTR text) {
  for (size_t i = 0; text != nullptr && i < N; ++i)
    if (table[i].offered && CXDString::Compare(table[i].name, text) == 0) return static_cast<int>(i);
  return -1;
}

// A row of an option table into *field: E_FAIL (unchanged) above the table.
template <size_t N, class Field>
HRESULT XDSetOption(const OptionEntry (&)[N], DWORD row, Field* field) {
  if (row >= N) return E_FAIL;
  *field = static_cast<Field>(row);
  return S_OK;
}
// The first offered row of that exact name into *field, else E_FAIL
// (unchanged).
template <size_t N, class Field>
HRESULT XDSetOptionByName(const OptionEntry (&table)[N], LPCWSTR name, Field* field) {
  int row = XDFindOfferedOption(table, name);
  return row < 0 ? E_FAIL : XDSetOption(table, static_cast<DWORD>(row), field);
}

// The decimal value of a ticket text (as XDParseDecimal reads it, a number
// beyond 32 bits counting as the limit of its sign), limited to
// minimum..maximum.
LONG XDParseLimited(LPCWSTR text, LONG minimum, LONG maximum);

// The text of the Value (or referenced ParameterInit) of what the query
// selects; E_NOT_FOUND when nothing is there.
HRESULT XDGetQueryText(CXDPrintSchemaDoc& doc, const CXDXPathQuery& query, BSTR* text);
// The text of a ScoredProperty named by a maker keyword anywhere under the
// keywords Feature; E_NOT_FOUND without the maker's namespace.
HRESULT XDGetMakerScoredPropertyText(CXDPrintSchemaDoc& doc, LPCWSTR feature, LPCWSTR scoredProperty, BSTR* text);
// The text of a maker Property anywhere under the keywords Feature.
HRESULT XDGetMakerPropertyTextInFeature(CXDPrintSchemaDoc& doc, LPCWSTR feature, LPCWSTR property, BSTR* text);

// The text of the first maker Property of the name anywhere in the ticket /
// of the first ParameterInit (keywords or maker name) anywhere; E_NOT_FOUND
// when there is none (always without the maker's namespace for a maker
// name).
HRESULT XDGetMakerPropertyText(CXDPrintSchemaDoc& doc, LPCWSTR property, BSTR* text);
HRESULT XDGetParameterInitText(CXDPrintSchemaDoc& doc, BOOL maker, LPCWSTR name, BSTR* text);
// S_OK when a maker Property of the name exists anywhere, else E_NOT_FOUND.
HRESULT XDMakerPropertyExists(CXDPrintSchemaDoc& doc, LPCWSTR property);
// Removes every maker Property / ParameterInit of the name.
HRESULT XDRemoveProperties(CXDPrintSchemaDoc& doc, LPCWSTR property);
HRESULT XDRemoveParameterInits(CXDPrintSchemaDoc& doc, BOOL maker, LPCWSTR name);

// Appends child to parent.
inline HRESULT XDAppend(IXMLDOMNode* parent, IXMLDOMNode* child) { return parent->appendChild(child, nullptr); }
// Appends the children in order; the first failure ends it.
inline HRESULT XDAppendAll(IXMLDOMNode* parent, const std::vector<CComPtr<IXMLDOMElement>>& children) {
  for (const auto& child : children) {
    HRESULT hr = XDAppend(parent, child);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
// The ticket's root, E_FAIL when it has none.
HRESULT XDSelectRoot(CXDPrintSchemaDoc& doc, CComPtr<IXMLDOMNode>& root);
// A Feature (keywords or maker name) holding one Option (keywords or maker
// name), appended to parent; the option is handed back when asked for.
HRESULT XDAppendFeatureOption(CXDPrintSchemaDoc& doc, IXMLDOMNode* parent, BOOL featureMaker, LPCWSTR feature,
                              BOOL optionMaker, LPCWSTR option, IXMLDOMElement** optionOut = nullptr);

// A maker Property holding the children in order (all built, else the
// first failure and nothing made).
HRESULT XDCreateMakerGroup(CXDPrintSchemaDoc& doc, LPCWSTR name, const std::vector<CComPtr<IXMLDOMElement>>& children,
                           IXMLDOMElement** group);
// A PickOne feature (maker or keywords name) with the display name of its
// id and one option per offered row (in the options' namespace, with the
// rows' display names; constraint(row) gives each one's), appended to root.
// What cannot be built is not appended; the first failure is returned.
HRESULT XDAddOptionFeature(CXDPrintCapabilities& caps, IXMLDOMNode* root, BOOL makerFeature, LPCWSTR feature,
                           UINT displayId, BOOL makerOptions, const OptionEntry* rows, size_t count,
                           int (*constraint)(size_t row) = nullptr);

// The validation of a group whose document-level twin competes with the
// job-level feature: after a read (its failure is returned) that found the
// job-level feature (scope 0), every keywords feature documentFeature is
// removed when its option can be read: S_PT_CONFLICT_RESOLVED, else
// S_PT_NO_CONFLICT.
HRESULT XDDropDocumentFeature(CXDPrintSchemaDoc& doc, HRESULT read, LONG scope, LPCWSTR documentFeature);

// The administrator's layout lock of the printer (CAdminLock loaded and the
// layout bit set).
BOOL XDIsLayoutLocked(HANDLE printer);

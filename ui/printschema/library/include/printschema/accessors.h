// The two document accessors of the feature handlers and the filters:
// CXDPrintTicket (one Get and one Set operation per feature group) and
// CXDPrintCapabilities (one Add operation per feature group, built from the
// element writers below). Both are short-lived: built on the stack over the
// caller's document (which stays the caller's), declaring nothing.
//
// The per-feature operations and their settings records belong to the
// feature handlers: the handler folder supplies
//   printschema/feature_records.h          the settings records (PT...Settings)
//   printschema/ticket_operations.inc      member declarations of CXDPrintTicket
//   printschema/capabilities_operations.inc  member declarations of CXDPrintCapabilities
// which are included here when present, and defines those members in its own
// sources.
#pragma once

#include "printschema/printschemadoc.h"
#include "printschema/records.h"

#if __has_include("printschema/feature_records.h")
#include "printschema/feature_records.h"
#endif

class CXDPrintTicket : public CXDPrintTicketDoc {
 public:
  // Throws CXDException as CXDPrintSchemaDoc does (E_PENDING without a document).
  CXDPrintTicket(LPCWSTR makerNamespace, IXMLDOMDocument2* ticket) : CXDPrintTicketDoc(makerNamespace, FALSE, ticket) {}
  ~CXDPrintTicket() override = default;

#if __has_include("printschema/ticket_operations.inc")
#include "printschema/ticket_operations.inc"
#endif
};

class CXDPrintCapabilities : public CXDPrintCapabilitiesDoc {
 public:
  CXDPrintCapabilities(LPCWSTR makerNamespace, IXMLDOMDocument2* capabilities)
      : CXDPrintCapabilitiesDoc(makerNamespace, FALSE, capabilities) {}
  ~CXDPrintCapabilities() override = default;

  // A PickOne Feature (keywords namespace, or the maker's with maker TRUE)
  // with its display name and the framework property SelectionType =
  // psk + "PickOne".
  HRESULT AddPickOneFeature(LPCWSTR name, LPCWSTR displayName, IXMLDOMElement** feature);
  HRESULT AddPickOneFeature(BOOL maker, LPCWSTR name, LPCWSTR displayName, IXMLDOMElement** feature);
  // A ParameterRef named maker (private 1) or psk prefix + name.
  HRESULT AddParameterRef(const char* name, BOOL privateNamespace, IXMLDOMElement** ref);
  HRESULT AddParameterRef(LPCWSTR name, BOOL privateNamespace, IXMLDOMElement** ref);
  // ParameterDef with DataType, DefaultValue (a string value), MaxValue,
  // MinValue, Mandatory, UnitType, then Multiple (when above 0) and
  // DisplayName (when not empty).
  HRESULT AddIntParameterDef(const char* name, BOOL privateNamespace, LPCWSTR displayName, LONG defaultValue,
                             LONG minimum, LONG maximum, LONG multiple, const char* unit, IXMLDOMElement** def);
  HRESULT AddIntParameterDef(const IntParameterDef& def, LPCWSTR displayName, IXMLDOMElement** element);
  // ParameterDef with DataType, DefaultValue, MaxLength, MinLength, Mandatory,
  // UnitType, then DisplayName (when not empty).
  HRESULT AddStringParameterDef(const char* name, BOOL privateNamespace, LPCWSTR displayName, const char* defaultText,
                                LONG minLength, LONG maxLength, const char* unit, IXMLDOMElement** def);
  HRESULT AddStringParameterDef(const StringParameterDef& def, LPCWSTR displayName, IXMLDOMElement** element);
  // The text of the id from the resource module (XDSetResourceModule), at
  // most 1023 characters; empty without a module or for a missing id. With
  // strip: carriage returns, line feeds and every "&" not followed by a
  // blank are dropped. Throws what the string throws.
  static CXDString& LoadDisplayName(CXDString& out, UINT id, BOOL strip);

  // The imageable area that the capabilities describe for their ticket, in
  // microns: ImageableSizeWidth and ImageableSizeHeight of the keywords
  // property PageImageableSize, then OriginWidth, OriginHeight, ExtentWidth
  // and ExtentHeight of its ImageableArea. E_POINTER for a null out; the
  // first value that cannot be read (E_NOT_FOUND for a missing property)
  // ends the read with its HRESULT and leaves the later outs as they were.
  HRESULT GetImageableSize(LONG* sizeWidth, LONG* sizeHeight, LONG* originWidth, LONG* originHeight,
                           LONG* extentWidth, LONG* extentHeight);

#if __has_include("printschema/capabilities_operations.inc")
#include "printschema/capabilities_operations.inc"
#endif

 private:
  struct PropertyText {
    LPCWSTR name;
    LPCWSTR type;
    LPCWSTR text;
  };
  HRESULT AddParameterDef(LPCWSTR name, BOOL privateNamespace, LPCWSTR displayName, const PropertyText* properties,
                          size_t count, IXMLDOMElement** def);
};

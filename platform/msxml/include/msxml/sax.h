// The SAX reader of the platform's XML library, version 6: ISAXXMLReader with
// the content handler, attribute list and locator interfaces, and the class
// SAXXMLReader60 (created with CoCreateInstance like DOMDocument60).
//
// Semantics:
// - Namespace processing is off: element and attribute names arrive as
//   qualified names (the local-name and URI arguments are empty), and
//   "xmlns" / "xmlns:p" attributes are ordinary attributes, in document
//   order with the others. startPrefixMapping and endPrefixMapping never come.
// - `parse` reads a VARIANT: VT_UNKNOWN (or VT_DISPATCH) answering
//   ISequentialStream (IStream included), VT_BSTR holding the document's
//   text, or VT_EMPTY (E_INVALIDARG). The stream is read in pieces; the
//   encoding comes from the document (UTF-8 and UTF-16 with their marks).
// - The first event whose handler returns a failure stops the parse, and that
//   HRESULT is parse's result. A document that is not well formed gives
//   XML_E_PARSE (after the events that came before the error); a document type
//   declaration is refused the same way. A read failure of the stream is
//   returned as it is.
// - Character data may arrive in several `characters` calls. Every string
//   passed to a handler is valid only during the call.
// - Only the content handler is used; the other handlers, features and
//   properties are accepted and kept, or E_NOTIMPL where nothing would use
//   them (parseURL).
#pragma once

#include "com/com.h"

#pragma GCC visibility push(default)

// A document that is not well formed (or declares a document type).
#define XML_E_PARSE QV_HR(0xC00CE556)

// Where the last SAX parse on this thread found its document not well formed:
// the line and column (from 1) and the parser's reason. Every parse clears it
// first, so it tells of the parse that failed last on the thread. False when
// that parse met no such error.
struct QvSaxParseError {
  int line = 0;
  int column = 0;
  char16_t reason[128] = {};
};
bool QvLastSaxParseError(QvSaxParseError* error);

struct ISAXLocator : IUnknown {
  STDMETHOD(getColumnNumber)(int* column) PURE;
  STDMETHOD(getLineNumber)(int* line) PURE;
  STDMETHOD(getPublicId)(const WCHAR** publicId) PURE;
  STDMETHOD(getSystemId)(const WCHAR** systemId) PURE;
};
QV_INTERFACE_ID(ISAXLocator, "{9B7E472A-0DE4-4640-BFF3-84D38A051C31}");

struct ISAXAttributes : IUnknown {
  STDMETHOD(getLength)(int* length) PURE;
  STDMETHOD(getURI)(int index, const WCHAR** uri, int* uriLength) PURE;
  STDMETHOD(getLocalName)(int index, const WCHAR** localName, int* localNameLength) PURE;
  STDMETHOD(getQName)(int index, const WCHAR** qName, int* qNameLength) PURE;
  STDMETHOD(getName)(int index, const WCHAR** uri, int* uriLength, const WCHAR** localName, int* localNameLength,
                     const WCHAR** qName, int* qNameLength) PURE;
  STDMETHOD(getIndexFromName)(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                              int* index) PURE;
  STDMETHOD(getIndexFromQName)(const WCHAR* qName, int qNameLength, int* index) PURE;
  STDMETHOD(getType)(int index, const WCHAR** type, int* typeLength) PURE;
  STDMETHOD(getTypeFromName)(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                             const WCHAR** type, int* typeLength) PURE;
  STDMETHOD(getTypeFromQName)(const WCHAR* qName, int qNameLength, const WCHAR** type, int* typeLength) PURE;
  STDMETHOD(getValue)(int index, const WCHAR** value, int* valueLength) PURE;
  STDMETHOD(getValueFromName)(const WCHAR* uri, int uriLength, const WCHAR* localName, int localNameLength,
                              const WCHAR** value, int* valueLength) PURE;
  STDMETHOD(getValueFromQName)(const WCHAR* qName, int qNameLength, const WCHAR** value, int* valueLength) PURE;
};
QV_INTERFACE_ID(ISAXAttributes, "{F078ABE1-45D2-4832-91EA-4466CE2F25C9}");

struct ISAXContentHandler : IUnknown {
  STDMETHOD(putDocumentLocator)(ISAXLocator* locator) PURE;
  STDMETHOD(startDocument)() PURE;
  STDMETHOD(endDocument)() PURE;
  STDMETHOD(startPrefixMapping)(const WCHAR* prefix, int prefixLength, const WCHAR* uri, int uriLength) PURE;
  STDMETHOD(endPrefixMapping)(const WCHAR* prefix, int prefixLength) PURE;
  STDMETHOD(startElement)(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                          int localNameLength, const WCHAR* qName, int qNameLength, ISAXAttributes* attributes) PURE;
  STDMETHOD(endElement)(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                        int localNameLength, const WCHAR* qName, int qNameLength) PURE;
  STDMETHOD(characters)(const WCHAR* chars, int length) PURE;
  STDMETHOD(ignorableWhitespace)(const WCHAR* chars, int length) PURE;
  STDMETHOD(processingInstruction)(const WCHAR* target, int targetLength, const WCHAR* data, int dataLength) PURE;
  STDMETHOD(skippedEntity)(const WCHAR* name, int nameLength) PURE;
};
QV_INTERFACE_ID(ISAXContentHandler, "{1545CDFA-9E4E-4497-A8A4-2BF7D0112C44}");

struct ISAXErrorHandler : IUnknown {
  STDMETHOD(error)(ISAXLocator* locator, const WCHAR* message, HRESULT code) PURE;
  STDMETHOD(fatalError)(ISAXLocator* locator, const WCHAR* message, HRESULT code) PURE;
  STDMETHOD(ignorableWarning)(ISAXLocator* locator, const WCHAR* message, HRESULT code) PURE;
};
QV_INTERFACE_ID(ISAXErrorHandler, "{A60511C4-CCF5-479E-98A3-DC8DC545B7D0}");

struct ISAXXMLReader : IUnknown {
  STDMETHOD(getFeature)(const WCHAR* name, VARIANT_BOOL* value) PURE;
  STDMETHOD(putFeature)(const WCHAR* name, VARIANT_BOOL value) PURE;
  STDMETHOD(getProperty)(const WCHAR* name, VARIANT* value) PURE;
  STDMETHOD(putProperty)(const WCHAR* name, VARIANT value) PURE;
  STDMETHOD(getEntityResolver)(IUnknown** resolver) PURE;
  STDMETHOD(putEntityResolver)(IUnknown* resolver) PURE;
  STDMETHOD(getContentHandler)(ISAXContentHandler** handler) PURE;
  STDMETHOD(putContentHandler)(ISAXContentHandler* handler) PURE;
  STDMETHOD(getDTDHandler)(IUnknown** handler) PURE;
  STDMETHOD(putDTDHandler)(IUnknown* handler) PURE;
  STDMETHOD(getErrorHandler)(ISAXErrorHandler** handler) PURE;
  STDMETHOD(putErrorHandler)(ISAXErrorHandler* handler) PURE;
  STDMETHOD(getBaseURL)(const WCHAR** baseUrl) PURE;
  STDMETHOD(putBaseURL)(const WCHAR* baseUrl) PURE;
  STDMETHOD(getSecureBaseURL)(const WCHAR** secureBaseUrl) PURE;
  STDMETHOD(putSecureBaseURL)(const WCHAR* secureBaseUrl) PURE;
  STDMETHOD(parse)(VARIANT input) PURE;
  STDMETHOD(parseURL)(const WCHAR* url) PURE;
};
QV_INTERFACE_ID(ISAXXMLReader, "{A4F96ED0-F829-476E-81C0-CDC7BD2A0802}");

QV_CLASS_ID(SAXXMLReader60, "{88D96A0C-F192-11D4-A65F-0040963251E5}");

#pragma GCC visibility pop

// The XML DOM of the platform's XML library, version 6: the document, node,
// element, attribute, text, processing-instruction, node-list, named-node-map
// and parse-error interfaces, with the methods this system calls.
//
// Semantics kept from the platform:
// - Strings are BSTRs (UTF-16); out strings and out interfaces belong to the
//   caller. A missing item is S_FALSE with a null out pointer (selectSingleNode,
//   getAttribute, getNamedItem, the child and sibling getters).
// - `load` and `loadXML` answer S_OK with VARIANT_TRUE, or S_FALSE with
//   VARIANT_FALSE and a filled `parseError` when the text is not a well-formed
//   namespace-valid document; a failed load leaves the document empty.
//   Document type definitions are refused.
// - Without `preserveWhiteSpace`, text nodes holding only white space are
//   dropped on load (not below xml:space="preserve"), and the `text` of an
//   element or document is trimmed.
// - XPath 1.0 through `selectNodes`/`selectSingleNode` under the document's
//   "SelectionNamespaces" property ("xmlns:p='uri' xmlns:q='uri'");
//   "SelectionLanguage" accepts "XPath". Results come in document order.
// - An element's `attributes` list its namespace declarations ("xmlns",
//   "xmlns:p") with its other attributes, in document order.
//   `setAttribute(L"xmlns:p", uri)` adds or changes a real declaration.
// - `createNode` and `createElement` make detached nodes; serialising (`xml`,
//   `save`, the document's IStream) writes the namespace declarations that a
//   node needs where its ancestors do not already make them, so an appended
//   node repeats no declaration of its new parent, and an element without a
//   namespace gets xmlns="" only below a default namespace.
// - The document answers QueryInterface for IStream (and ISequentialStream):
//   a stream positioned at 0 that reads the document's UTF-8 serialisation
//   and, when written to, loads what was written (a write at position 0
//   starts a new text; the text is loaded on Seek, Commit, Stat, the stream's
//   last Release or the document's next use).
// - `save` writes UTF-8 to an IStream/ISequentialStream or into another DOM
//   document; `load` reads an IStream, an ISequentialStream or a DOM document.
//   File names are not served (E_INVALIDARG).
// - `childNodes`, `selectNodes` and `getElementsByTagName` give snapshots.
#pragma once

#include "com/com.h"

#pragma GCC visibility push(default)

enum DOMNodeType : int32_t {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

struct IXMLDOMNode;
struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMElement;
struct IXMLDOMAttribute;
struct IXMLDOMText;
struct IXMLDOMProcessingInstruction;
struct IXMLDOMParseError;

struct IXMLDOMNode : IDispatch {
  STDMETHOD(get_nodeName)(BSTR* name) PURE;
  STDMETHOD(get_nodeValue)(VARIANT* value) PURE;
  STDMETHOD(put_nodeValue)(VARIANT value) PURE;
  STDMETHOD(get_nodeType)(DOMNodeType* type) PURE;
  STDMETHOD(get_parentNode)(IXMLDOMNode** parent) PURE;
  STDMETHOD(get_childNodes)(IXMLDOMNodeList** children) PURE;
  STDMETHOD(get_firstChild)(IXMLDOMNode** child) PURE;
  STDMETHOD(get_lastChild)(IXMLDOMNode** child) PURE;
  STDMETHOD(get_previousSibling)(IXMLDOMNode** sibling) PURE;
  STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) PURE;
  STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) PURE;
  // refChild VT_EMPTY or VT_NULL appends; otherwise VT_UNKNOWN/VT_DISPATCH
  // holding a child of this node.
  STDMETHOD(insertBefore)(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) PURE;
  STDMETHOD(removeChild)(IXMLDOMNode* child, IXMLDOMNode** oldChild) PURE;
  STDMETHOD(appendChild)(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) PURE;
  STDMETHOD(hasChildNodes)(VARIANT_BOOL* has) PURE;
  STDMETHOD(get_ownerDocument)(IXMLDOMDocument** document) PURE;
  STDMETHOD(cloneNode)(VARIANT_BOOL deep, IXMLDOMNode** clone) PURE;
  STDMETHOD(get_text)(BSTR* text) PURE;
  STDMETHOD(put_text)(BSTR text) PURE;
  STDMETHOD(get_xml)(BSTR* xml) PURE;
  STDMETHOD(selectNodes)(BSTR expression, IXMLDOMNodeList** result) PURE;
  STDMETHOD(selectSingleNode)(BSTR expression, IXMLDOMNode** result) PURE;
  STDMETHOD(get_namespaceURI)(BSTR* uri) PURE;
  STDMETHOD(get_prefix)(BSTR* prefix) PURE;
  STDMETHOD(get_baseName)(BSTR* name) PURE;
};
QV_INTERFACE_ID(IXMLDOMNode, "{2933BF80-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMNodeList : IDispatch {
  STDMETHOD(get_item)(LONG index, IXMLDOMNode** item) PURE;
  STDMETHOD(get_length)(LONG* length) PURE;
  STDMETHOD(nextNode)(IXMLDOMNode** next) PURE;
  STDMETHOD(reset)() PURE;
};
QV_INTERFACE_ID(IXMLDOMNodeList, "{2933BF82-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMNamedNodeMap : IDispatch {
  STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** item) PURE;
  STDMETHOD(get_item)(LONG index, IXMLDOMNode** item) PURE;
  STDMETHOD(get_length)(LONG* length) PURE;
  STDMETHOD(nextNode)(IXMLDOMNode** next) PURE;
  STDMETHOD(reset)() PURE;
};
QV_INTERFACE_ID(IXMLDOMNamedNodeMap, "{2933BF83-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMCharacterData : IXMLDOMNode {
  STDMETHOD(get_data)(BSTR* data) PURE;
  STDMETHOD(put_data)(BSTR data) PURE;
  STDMETHOD(get_length)(LONG* length) PURE;
};
QV_INTERFACE_ID(IXMLDOMCharacterData, "{2933BF84-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMText : IXMLDOMCharacterData {};
QV_INTERFACE_ID(IXMLDOMText, "{2933BF87-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMComment : IXMLDOMCharacterData {};
QV_INTERFACE_ID(IXMLDOMComment, "{2933BF88-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMCDATASection : IXMLDOMText {};
QV_INTERFACE_ID(IXMLDOMCDATASection, "{2933BF8A-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMAttribute : IXMLDOMNode {
  STDMETHOD(get_name)(BSTR* name) PURE;
  STDMETHOD(get_value)(VARIANT* value) PURE;
  STDMETHOD(put_value)(VARIANT value) PURE;
};
QV_INTERFACE_ID(IXMLDOMAttribute, "{2933BF85-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMElement : IXMLDOMNode {
  STDMETHOD(get_tagName)(BSTR* name) PURE;
  // VT_BSTR and S_OK, or VT_NULL and S_FALSE when there is no such attribute.
  STDMETHOD(getAttribute)(BSTR name, VARIANT* value) PURE;
  // The value is converted to text; "xmlns" and "xmlns:p" declare.
  STDMETHOD(setAttribute)(BSTR name, VARIANT value) PURE;
  STDMETHOD(getAttributeNode)(BSTR name, IXMLDOMAttribute** attribute) PURE;
  STDMETHOD(setAttributeNode)(IXMLDOMAttribute* attribute, IXMLDOMAttribute** replaced) PURE;
  STDMETHOD(getElementsByTagName)(BSTR name, IXMLDOMNodeList** result) PURE;
};
QV_INTERFACE_ID(IXMLDOMElement, "{2933BF86-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMProcessingInstruction : IXMLDOMNode {
  STDMETHOD(get_target)(BSTR* target) PURE;
  STDMETHOD(get_data)(BSTR* data) PURE;
  STDMETHOD(put_data)(BSTR data) PURE;
};
QV_INTERFACE_ID(IXMLDOMProcessingInstruction, "{2933BF89-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMParseError : IDispatch {
  STDMETHOD(get_errorCode)(LONG* code) PURE;
  STDMETHOD(get_url)(BSTR* url) PURE;
  STDMETHOD(get_reason)(BSTR* reason) PURE;
  STDMETHOD(get_srcText)(BSTR* text) PURE;
  STDMETHOD(get_line)(LONG* line) PURE;
  STDMETHOD(get_linepos)(LONG* position) PURE;
  STDMETHOD(get_filepos)(LONG* position) PURE;
};
QV_INTERFACE_ID(IXMLDOMParseError, "{3EFAA426-272F-11D2-836F-0000F87A7782}");

struct IXMLDOMDocument : IXMLDOMNode {
  STDMETHOD(get_documentElement)(IXMLDOMElement** element) PURE;
  STDMETHOD(putref_documentElement)(IXMLDOMElement* element) PURE;
  STDMETHOD(createElement)(BSTR tagName, IXMLDOMElement** element) PURE;
  STDMETHOD(createTextNode)(BSTR data, IXMLDOMText** text) PURE;
  STDMETHOD(createProcessingInstruction)(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) PURE;
  STDMETHOD(createAttribute)(BSTR name, IXMLDOMAttribute** attribute) PURE;
  STDMETHOD(getElementsByTagName)(BSTR name, IXMLDOMNodeList** result) PURE;
  // type: a DOMNodeType number (element, attribute, text, CDATA, processing
  // instruction, comment) or its name ("element", "attribute", ...).
  STDMETHOD(createNode)(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) PURE;
  STDMETHOD(get_parseError)(IXMLDOMParseError** error) PURE;
  STDMETHOD(get_async)(VARIANT_BOOL* async) PURE;
  STDMETHOD(put_async)(VARIANT_BOOL async) PURE;  // loading is always synchronous
  STDMETHOD(get_validateOnParse)(VARIANT_BOOL* validate) PURE;
  STDMETHOD(put_validateOnParse)(VARIANT_BOOL validate) PURE;
  STDMETHOD(get_resolveExternals)(VARIANT_BOOL* resolve) PURE;
  STDMETHOD(put_resolveExternals)(VARIANT_BOOL resolve) PURE;
  STDMETHOD(get_preserveWhiteSpace)(VARIANT_BOOL* preserve) PURE;
  STDMETHOD(put_preserveWhiteSpace)(VARIANT_BOOL preserve) PURE;
  STDMETHOD(load)(VARIANT source, VARIANT_BOOL* isSuccessful) PURE;
  STDMETHOD(loadXML)(BSTR xml, VARIANT_BOOL* isSuccessful) PURE;
  STDMETHOD(save)(VARIANT destination) PURE;
};
QV_INTERFACE_ID(IXMLDOMDocument, "{2933BF81-7B36-11D2-B20E-00C04F983E60}");

struct IXMLDOMDocument2 : IXMLDOMDocument {
  STDMETHOD(setProperty)(BSTR name, VARIANT value) PURE;
  STDMETHOD(getProperty)(BSTR name, VARIANT* value) PURE;
};
QV_INTERFACE_ID(IXMLDOMDocument2, "{2933BF95-7B36-11D2-B20E-00C04F983E60}");

// The document classes, created with CoCreateInstance (in-process, no
// registry entry needed): the version 6 class, and the version-independent
// class that older callers name; both give the same document.
QV_CLASS_ID(DOMDocument60, "{88D96A05-F192-11D4-A65F-0040963251E5}");
QV_CLASS_ID(DOMDocument, "{2933BF90-7B36-11D2-B20E-00C04F983E60}");

// The libxml2 tree under one of this library's documents, for reading only
// while the document lives and is not changed: elements and attributes point
// at namespace records of the document's own pool, the declarations are each
// element's nsDef. Null for an object that is not such a document.
struct _xmlDoc;
const _xmlDoc* QvDomDocumentTree(IXMLDOMDocument* document);

// The stamp of a document's content: a number that no other content of any
// document of the process had or will have (never 0). Every load and every
// change made through the document or one of its node objects gives the
// document a new one; reading it, serialising it, selecting in it or setting
// its properties does not. Equal stamps thus mean the same content, so
// whatever was read from a document can be kept under its stamp. 0 for an
// object that is not one of this library's documents.
uint64_t QvDomDocumentStamp(IXMLDOMDocument* document);

// errorCode of a parse error (the reason text says what was wrong).
#define XML_E_PARSE_FAILED QV_HR(0xC00CE500)

#pragma GCC visibility pop

// The document tree under the DOM interfaces: a libxml2 tree with the rules
// that make it behave as the DOM expects.
//
// - Every element and attribute points at a namespace record of the
//   document's own pool (never at a declaration), so declarations are plain
//   "xmlns" attributes that can be read, added and changed without moving any
//   node into another namespace. The serialiser writes the declarations that
//   an element needs where its scope lacks them.
// - Attributes and namespace declarations of an element keep their document
//   order through a sequence number in their _private field; the document's
//   counter lives in the document's _private field.
// - Nodes are never freed while the document lives: removed and created nodes
//   stay "floating" and the owner frees them with the document.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::msxml::tree {

// One attribute of an element as the DOM lists it: an ordinary attribute or a
// namespace declaration.
struct AttrSlot {
  xmlAttrPtr attr = nullptr;
  xmlNsPtr decl = nullptr;
};

struct ParseError {
  int code = 0;          // libxml2's error number, or one of ours
  int line = 0;
  int column = 0;
  std::string reason;    // UTF-8
};

struct NsBinding {
  std::string prefix;
  std::string uri;
};

void Init();  // libxml2 set-up for this thread; cheap after the first call

xmlDocPtr NewDocument();
// Parses a complete document. Returns null and fills the error on failure.
// Whitespace-only text is dropped unless preserveWhiteSpace or xml:space="preserve".
// With ignoreEncoding the bytes are UTF-8 whatever the declaration names (text
// that came as UTF-16).
xmlDocPtr Parse(const void* data, size_t size, bool preserveWhiteSpace, bool ignoreEncoding, ParseError* error);
void FreeDocument(xmlDocPtr doc);

uintptr_t NextSeq(xmlDocPtr doc);
xmlNsPtr PooledNs(xmlDocPtr doc, std::string_view prefix, std::string_view uri);

// Names.
bool IsNCName(std::string_view name);
bool IsQName(std::string_view name);
void SplitQName(const std::string& qname, std::string* prefix, std::string* local);
bool IsXmlChars(std::string_view utf8);  // only characters XML 1.0 allows
std::string QualifiedName(xmlNodePtr node);  // element, attribute, PI target, "#text", ...
std::string Prefix(xmlNodePtr node);

// Attributes.
std::vector<AttrSlot> Attributes(xmlNodePtr element);
// The same one by one, without a list when the element's declarations and
// attributes are each in document order (all but a replaced attribute).
size_t SlotCount(xmlNodePtr element);
bool SlotAt(xmlNodePtr element, size_t index, AttrSlot* out);
bool FindSlot(xmlNodePtr element, std::string_view name, AttrSlot* out);  // the first of that name
bool SlotNameIs(const AttrSlot& slot, std::string_view name);
std::string SlotName(const AttrSlot& slot);
std::string AttrValue(xmlAttrPtr attr);
void SetAttrValue(xmlAttrPtr attr, const char* value);
xmlNsPtr FindDecl(xmlNodePtr element, const char* prefix);  // prefix null: the default declaration
xmlNsPtr AddDecl(xmlNodePtr element, const char* prefix, std::string_view uri, uintptr_t seq);
xmlAttrPtr FindAttr(xmlNodePtr element, std::string_view qname);
xmlAttrPtr FindAttrNs(xmlNodePtr element, std::string_view local, std::string_view uri);
void LinkAttr(xmlNodePtr element, xmlAttrPtr attr);

// Content.
std::string Text(xmlNodePtr node);  // the DOM text of a node (untrimmed)
std::string TrimXmlSpace(const std::string& text);

// Structure; nothing here frees a node.
void Unlink(xmlNodePtr node);
void InsertChild(xmlNodePtr parent, xmlNodePtr node, xmlNodePtr before);
bool IsAncestorOrSelf(xmlNodePtr ancestor, xmlNodePtr node);
xmlNodePtr Copy(xmlNodePtr node, bool deep);  // a floating copy in the same document

// Serialisation, UTF-8 text. File form: the XML declaration names UTF-8; text
// form (the DOM's "xml" property): the declaration carries no encoding.
enum class Form { Text, File };
std::string Serialize(xmlNodePtr node, Form form);

// A new document as parsing the file form of source's serialisation (at
// most limit bytes) would build it, under that whitespace setting; null when
// the tree holds what only a parse of the text decides (the caller parses
// then).
xmlDocPtr CopyDocument(xmlDocPtr source, bool preserveWhiteSpace, size_t limit);

// XPath.
bool ParseSelectionNamespaces(const std::string& text, std::vector<NsBinding>* out);
// False when the expression is not valid or does not give a node set. With a
// limit, only the first `limit` nodes in document order are given.
bool Select(xmlNodePtr context, std::string_view expr, const std::vector<NsBinding>& ns,
            std::vector<xmlNodePtr>* out, size_t limit = 0);

}  // namespace qv::msxml::tree

// Print Schema documents inside the PrintTicket services: parsing with the
// framework's structural rules, the merge of a delta into a base, and the
// cut of a ticket to a scope. libxml2 trees; the DOM appears only where the
// provider is called.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace qvpt {

inline constexpr char kFrameworkNs[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline constexpr char kKeywordsNs[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";
inline constexpr char kXsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr char kXsdNs[] = "http://www.w3.org/2001/XMLSchema";

// Documents larger than this are refused as malformed.
inline constexpr size_t kMaxDocumentBytes = size_t{32} << 20;

struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using XmlDoc = std::unique_ptr<xmlDoc, DocFree>;

enum class Root { PrintTicket, PrintCapabilities };

// Parses UTF-8 (or self-declared) XML and checks it against the framework's
// structure for the root kind: the root element in the framework namespace;
// below it only Feature, ParameterInit and Property (a capabilities document
// also ParameterDef); a Feature holds Feature, Option and Property; an Option
// ScoredProperty and Property; a ScoredProperty Value, ParameterRef,
// ScoredProperty and Property; a Property Value and Property; ParameterInit
// and ParameterDef Value and Property; every one of them except Option names
// itself with a "name" QName whose prefix is declared; no document type
// definition, no foreign elements, no text outside Value. Null with a
// message (English, naming the line) on any fault.
XmlDoc ParseSchemaDocument(std::string_view bytes, Root root, std::string* message);

// The same structural check on a tree parsed elsewhere (a DOM document's);
// false with the message on a fault.
bool CheckSchemaTree(const xmlDoc* doc, Root root, std::string* message);

// The scope a keyword (local name) belongs to: 2 Job..., 1 Document..., 0
// Page..., -1 none.
int ScopeOfKeyword(std::string_view localName);
// Whether an item of the keyword stays in a result of the scope (0 page, 1
// document, 2 job): its own scope is at most the result's; an item of no
// scope always stays.
bool KeptInScope(std::string_view localName, int scope);

// Replaces every Feature, ParameterInit and Property below the base's root
// that the delta's root also has (same kind, same namespace URI and local
// name) by a copy of the delta's, in the base's place, and appends the
// delta's others in the delta's order. Copies speak the base's prefixes:
// element and attribute namespaces and the QName texts ("name" values,
// xsi:type values, Values of type xsd:QName) are mapped through their
// namespace URIs, and namespaces the base lacks are declared on its root.
// Throws std::bad_alloc when memory runs out.
void MergeInto(xmlDocPtr base, xmlDocPtr delta);

// Removes the root's Feature, ParameterInit and Property items that do not
// stay in the scope; whether it removed any.
bool CutToScope(xmlDocPtr doc, int scope);

// Whether CutToScope would remove any item; the tree is left as it is.
bool NeedsCutToScope(const xmlDoc* doc, int scope);

// Whether the parsed document declared no encoding or UTF-8: its bytes are
// then the UTF-8 text a serialisation of the tree would give for it to a
// parser (other spellings of the same markup aside).
bool DeclaredUtf8(xmlDocPtr doc);

// The document as UTF-8 with its XML declaration.
std::string Serialize(xmlDocPtr doc);

}  // namespace qvpt

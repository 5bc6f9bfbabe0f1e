// The PrintTicket reader and the ticket tree. expat reports element names in
// the three-part form "URI|local|prefix"; the handler tables below decide
// what each element of the Print Schema framework and of the core's
// page-details record does. The first error stops the reader until the
// device clears it.
#include "ptreader.h"

#include <expat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "ripcore/kxcore.h"
#include "strutils.h"

namespace {

const char kFrameworkNamespace[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
// Handed to expat when the parser is made, and used again by attribute and lookUpElement to split
// names; the two uses must agree.
constexpr char kSeparator = '|';
// Up to 64 elements may be nested; one more stops the reader with code 4.
constexpr int32_t kStackSize = 64;
// Limit in bytes for the text of one Value. The buffer has one byte more, for the terminator.
constexpr size_t kValueBufferSize = 16384;

enum ExpectedValue : int32_t { EXPECT_STRING = 1, EXPECT_INTEGER = 2, EXPECT_DECIMAL = 3, EXPECT_QNAME = 4 };

using StartHandler = void (*)(const XML_Char** attributes);
using EndHandler = void (*)();
using TextHandler = void (*)(const XML_Char* text, int length);

// One row of a handler table. A null handler means that the element is accepted and nothing is
// done at that point; its children are still handled. The length leaves out the terminator.
struct PtElement {
  const char* local;
  int32_t length;
  StartHandler start;
  EndHandler end;
  TextHandler text;
};

struct PtNamespace {
  const char* uri;
  int32_t uriLength;
  int32_t reserved;
  const PtElement* elements;
  int32_t count;
};

// A namespace declaration in force. The record owns both texts, and the list runs from the newest
// declaration to the oldest, so an inner one hides an outer one of the same prefix.
struct PtNamespaceBinding {
  PtNamespaceBinding* next;
  char* uri;     // null when the declaration undeclares the prefix
  int32_t uriLength;
  char* prefix;  // null for the default namespace
};

// ---- Reader state ---------------------------------------------------------
// The parser is made once and reset for every parse; it is live from
// ptParserStart to ptParserEnd.
XML_Parser parser = nullptr;
bool parserLive = false;
PtNamespaceBinding* bindings = nullptr;
// A line or column of -1 means that the position is not known. The message is a borrowed pointer,
// so it must be a text that stays valid, such as a literal.
PtParseError parseError = {false, -1, -1, -1, nullptr, 0};
// Rows of the tables below for the elements now open; stackDepth is the index of the innermost
// one, and -1 means none.
const PtElement* elementStack[kStackSize];
int32_t stackDepth = -1;
char valueText[kValueBufferSize + 1];
size_t valueFill = 0;
int32_t expectedValue = EXPECT_STRING;
// The reader holds one reference to this ticket. It survives ptParserEnd and goes when a new
// PrintTicket starts or ptReleaseCurrentTicket is called.
PtTicket* currentTicket = nullptr;
PtPageDetails pageDetails = {};

// ---- Helpers --------------------------------------------------------------
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One code point of UTF-8 at `p`; false for a malformed sequence.
bool nextCodePoint(const unsigned char*& p, const unsigned char* end, uint32_t& c) {
  // The caller guarantees p < end. The lead byte tells how many continuation bytes follow.
  unsigned char b = *p++;
  int more = 0;
  if (b < 0x80) {
    c = b;
    return true;
  }
  if ((b & 0xE0) == 0xC0) {
    c = b & 0x1F;
    more = 1;
  } else if ((b & 0xF0) == 0xE0) {
    c = b & 0x0F;
    more = 2;
  } else if ((b & 0xF8) == 0xF0) {
    c = b & 0x07;
    more = 3;
  } else {
    return false;
  }
  // Each continuation byte adds six bits. C3 A9 starts with 3 from the lead byte and becomes (3 <<
  // 6) | 0x29 = 0xE9. A sequence cut off by the end of the text is refused.
  for (; more > 0; --more) {
    if (p >= end || (*p & 0xC0) != 0x80) return false;
    c = (c << 6) | (*p++ & 0x3F);
  }
  return true;
}

// A character that may stand in a local name: the XML name characters
// without the colon (a leading digit is allowed too).
bool isNameCodePoint(uint32_t c) {
  if (c < 0x80)
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  // The gaps are deliberate parts of the XML name rules: 0xD7 and 0xF7, the multiplication and
  // division signs, and 0x37E, the Greek question mark, are not name characters.
  return c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x203F && c <= 0x2040) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isLocalName(const char* text, size_t length) {
  auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  while (p < end) {
    uint32_t c = 0;
    if (!nextCodePoint(p, end, c) || !isNameCodePoint(c)) return false;
  }
  // An empty text passes the loop untouched and is refused here.
  return length > 0;
}

// Adds the terminator itself, so the source needs none. The caller owns the copy and releases it
// with memFree.
char* copyText(const char* text, size_t length) {
  auto* copy = static_cast<char*>(memAlloc(length + 1, 0, 0));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

enum QNameResult { QNAME_OK, QNAME_INVALID, QNAME_NO_MEMORY };

// A name in one block: the record, then the namespace (when there is one)
// and the local name.
PtQName* newQName(const char* ns, size_t nsLength, const char* local, size_t localLength) {
  // Each text has its own terminator: a namespace of 3 characters and a local name of 4 take 4 + 5
  // bytes behind the record. One memFree therefore releases everything.
  size_t size = sizeof(PtQName) + (ns ? nsLength + 1 : 0) + localLength + 1;
  auto* name = static_cast<PtQName*>(memAlloc(size, 0, 0));
  if (!name) return nullptr;
  char* text = reinterpret_cast<char*>(name + 1);
  // Without a namespace the pointer stays null, which ptQNameCompare keeps apart from an empty
  // one.
  name->ns = nullptr;
  if (ns) {
    name->ns = text;
    std::memcpy(text, ns, nsLength);
    text[nsLength] = '\0';
    text += nsLength + 1;
  }
  name->local = text;
  std::memcpy(text, local, localLength);
  text[localLength] = '\0';
  return name;
}

// The qualified name in `text`, with the namespace of the newest binding of
// its prefix. Only a local name made of name characters is accepted, since
// the local name is written into the PostScript of the ticket as a name.
QNameResult ptParseQName(const char* text, PtQName** out) {
  *out = nullptr;
  while (isBlank(*text)) ++text;
  // Without a colon the whole text is the local name and no prefix is looked up.
  const char* colon = std::strchr(text, ':');
  const char* local = colon ? colon + 1 : text;
  size_t localLength = 0;
  while (local[localLength] && !isBlank(local[localLength])) ++localLength;
  // The local name was cut at the first blank, so trailing blanks do no harm. An empty one, as in
  // "psk:", is invalid.
  if (!isLocalName(local, localLength)) return QNAME_INVALID;
  const PtNamespaceBinding* binding = nullptr;
  if (colon) {
    // The prefix is compared by length and bytes, as it is not terminated inside the text. The
    // loop stops at the first hit, which is the newest declaration.
    size_t prefixLength = static_cast<size_t>(colon - text);
    for (const PtNamespaceBinding* b = bindings; b && !binding; b = b->next)
      if (b->prefix && std::strlen(b->prefix) == prefixLength && std::memcmp(b->prefix, text, prefixLength) == 0)
        binding = b;
  }
  // The namespace is null for a name without a prefix, for a prefix that has no binding and for
  // one that was undeclared. None of these is an error, and the default namespace is not applied.
  const char* ns = binding ? binding->uri : nullptr;
  *out = newQName(ns, ns ? static_cast<size_t>(binding->uriLength) : 0, local, localLength);
  return *out ? QNAME_OK : QNAME_NO_MEMORY;
}

// The qualified name in `text`, or null with the error set: code 2 `invalid`
// or code 1 `noMemory`.
PtQName* readQName(const char* text, const char* invalid, const char* noMemory) {
  // On success the caller owns the name and must either give it to a node or free it.
  PtQName* name = nullptr;
  switch (ptParseQName(text, &name)) {
    case QNAME_OK:
      return name;
    case QNAME_INVALID:
      ptSetParseError(2, invalid);
      break;
    case QNAME_NO_MEMORY:
      ptSetParseError(1, noMemory);
      break;
  }
  return nullptr;
}

// The value of the attribute with this local name, whatever its namespace.
const XML_Char* attribute(const XML_Char** attributes, const char* wanted) {
  size_t n = std::strlen(wanted);
  // expat passes names and values in turn, ended by a null name, hence the step of 2.
  for (const XML_Char** a = attributes; a && a[0]; a += 2) {
    const char* name = a[0];
    // An attribute in a namespace arrives as "URI|name|prefix": skipping past the first bar and
    // stopping at the second leaves "name", length 4. A plain attribute has no bar and is compared
    // whole.
    if (const char* bar = std::strchr(name, kSeparator)) name = bar + 1;
    const char* stop = std::strchr(name, kSeparator);
    size_t length = stop ? static_cast<size_t>(stop - name) : std::strlen(name);
    if (length == n && std::memcmp(name, wanted, n) == 0) return a[1];
  }
  return nullptr;
}

bool errorPending() { return parseError.pending; }

// ---- Print Schema handlers --------------------------------------------------
void ptPrintTicketStart(const XML_Char** attributes) {
  PtTicket* ticket = nullptr;
  // The new ticket is made before the old one is released, so when memory runs out the earlier
  // ticket stays current.
  if (!ptTicketNew(&ticket)) {
    ptSetParseError(1, "Out of memory creating PrintTicket.");
    return;
  }
  // Gives up the reader's reference alone; a ticket that others still hold lives on.
  if (currentTicket) ptTicketRelease(currentTicket);
  // The ticket becomes current before its version is checked, so after a version error it is still
  // the one ptCurrentTicket returns.
  currentTicket = ticket;
  const char* version = attribute(attributes, "version");
  if (!version) {
    ptSetParseError(2, "PrintTicket version attribute missing.");
    return;
  }
  char* end = nullptr;
  long long value = std::strtoll(version, &end, 10);
  // Something must have been read and nothing may follow it: an empty value and "1.0" are both
  // refused.
  if (end == version || *end != '\0') {
    ptSetParseError(2, "PrintTicket version attribute not an integer.");
    return;
  }
  // A number too large for strtoll comes back as the largest long long and so is refused here too.
  if (value > 1) ptSetParseError(3, "PrintTicket version attribute value not recognised.");
}

void ptPrintTicketEnd() {
  // At the end tag the cursor must be back at the root; anywhere else, some element below was not
  // completed.
  if (currentTicket && !ptTicketAtRoot(currentTicket)) ptSetParseError(2, "Incomplete print ticket.");
}

// The error texts of one named element.
struct NamedElement {
  // Lets the six named elements share namedStart, which differs between them just in the node kind
  // and the texts.
  int32_t kind;
  const char* missing;
  const char* invalid;
  const char* noMemory;
  const char* outside;
};

const NamedElement kFeature = {PT_FEATURE, "Feature name attribute missing.",
                               "Feature name attribute is not a qualified name.", "Out of memory adding Feature.",
                               "Feature outside a PrintTicket."};
// The missing text is null, so an Option without a name is accepted and becomes an unnamed node.
const NamedElement kOption = {PT_OPTION, nullptr, "Option name attribute is not a qualified name.",
                              "Out of memory adding Option.", "Option outside a PrintTicket."};
const NamedElement kScoredProperty = {PT_SCORED_PROPERTY, "ScoredProperty name attribute missing.",
                                      "ScoredProperty name attribute is not a qualified name.",
                                      "Out of memory adding ScoredProperty.", "ScoredProperty outside a PrintTicket."};
const NamedElement kProperty = {PT_PROPERTY, "Property name attribute missing.",
                                "Property name attribute is not a qualified name.", "Out of memory adding Property.",
                                "Property outside a PrintTicket."};
const NamedElement kParameterInit = {PT_PARAMETER_INIT, "ParameterInit name attribute missing.",
                                     "ParameterInit name attribute is not a qualified name.",
                                     "Out of memory adding ParameterInit.", "ParameterInit outside a PrintTicket."};
const NamedElement kParameterRef = {PT_PARAMETER_REF, "ParameterRef name attribute missing.",
                                    "ParameterRef name attribute is not a qualified name.",
                                    "Out of memory adding ParameterRef.", "ParameterRef outside a PrintTicket."};

// A node of a named element; an element without `missing` may go unnamed.
void namedStart(const NamedElement& e, const XML_Char** attributes) {
  if (!currentTicket) {
    ptSetParseError(2, e.outside);
    return;
  }
  PtQName* name = nullptr;
  const char* text = attribute(attributes, "name");
  if (!text) {
    if (e.missing) {
      ptSetParseError(2, e.missing);
      return;
    }
  } else if (!(name = readQName(text, e.invalid, e.noMemory))) {
    return;
  }
  // The node takes over the name. If there is no node the name still belongs to this function, so
  // it is freed before the error is set.
  PtNode* node = ptNodeNew(e.kind, name);
  if (!node) {
    ptQNameFree(name);
    ptSetParseError(1, e.noMemory);
    return;
  }
  // Appending also moves the cursor onto the new node, so elements that start before its end tag
  // become its children.
  ptNodeAppend(currentTicket, node);
}

void ptFeatureStart(const XML_Char** a) { namedStart(kFeature, a); }
void ptOptionStart(const XML_Char** a) { namedStart(kOption, a); }
void ptScoredPropertyStart(const XML_Char** a) { namedStart(kScoredProperty, a); }
void ptPropertyStart(const XML_Char** a) { namedStart(kProperty, a); }
void ptParameterInitStart(const XML_Char** a) { namedStart(kParameterInit, a); }
void ptParameterRefStart(const XML_Char** a) { namedStart(kParameterRef, a); }

// Moves the cursor up one level. The root has no parent, so the cursor cannot leave the ticket.
void ptElementEnd() {
  if (currentTicket && currentTicket->cursor->parent) currentTicket->cursor = currentTicket->cursor->parent;
}

void ptValueStart(const XML_Char** attributes) {
  if (!currentTicket) {
    ptSetParseError(2, "Value outside a PrintTicket.");
    return;
  }
  // A Value without a type attribute is read as a string.
  int32_t expected = EXPECT_STRING;
  if (const char* type = attribute(attributes, "type")) {
    PtQName* name = readQName(type, "Value type attribute is not a qualified name.", "Out of memory adding Value.");
    if (!name) return;
    // Only the local part decides: "xsd:integer" and "integer" both select an integer. The pointer
    // lies inside the name's block, so the comparisons must come before ptQNameFree.
    const char* local = name->local;
    if (std::strcmp(local, "decimal") == 0) expected = EXPECT_DECIMAL;
    else if (std::strcmp(local, "integer") == 0) expected = EXPECT_INTEGER;
    else if (std::strcmp(local, "QName") == 0) expected = EXPECT_QNAME;
    else if (std::strcmp(local, "string") == 0) expected = EXPECT_STRING;
    else expected = 0;
    ptQNameFree(name);
    if (!expected) {
      ptSetParseError(3, "Value type attribute not recognised.");
      return;
    }
  }
  // ptValueText and ptValueEnd work from these two, so they are set afresh for each Value;
  // otherwise text left over from the one before would be added to.
  expectedValue = expected;
  valueFill = 0;
  PtNode* node = ptNodeNew(PT_VALUE, nullptr);
  if (!node) {
    ptSetParseError(1, "Out of memory adding Value.");
    return;
  }
  ptNodeAppend(currentTicket, node);
}

void ptValueText(const XML_Char* text, int length) {
  if (length <= 0) return;
  // expat may deliver the text of one element in several pieces, so the limit applies to the sum.
  // Exactly 16384 bytes still fit. Longer text is an error and is not cut.
  if (valueFill + static_cast<size_t>(length) > kValueBufferSize) {
    ptSetParseError(4, "Value character data buffer full.");
    return;
  }
  std::memcpy(valueText + valueFill, text, static_cast<size_t>(length));
  valueFill += static_cast<size_t>(length);
}

void ptValueEnd() {
  // A PrintTicket that started inside the Value replaced the ticket that
  // holds it: there is no Value node to take the text.
  if (!currentTicket || currentTicket->cursor->kind != PT_VALUE) return;
  // On an error below, the function returns with the cursor still on this node; the pending error
  // then keeps further elements from being attached to it.
  PtNode* node = currentTicket->cursor;
  valueText[valueFill] = '\0';
  switch (expectedValue) {
    case EXPECT_STRING: {
      char* copy = copyText(valueText, valueFill);
      if (!copy) {
        ptSetParseError(1, "Out of memory adding Value string.");
        return;
      }
      // The type is set after the copy has succeeded, since ptNodeFree goes by it to decide what
      // to release. The text is kept as read, blanks included.
      node->valueType = PT_STRING;
      node->value.string = copy;
      break;
    }
    case EXPECT_INTEGER: {
      // strtoll does not reset errno on success, so an old ERANGE would make a good number look
      // out of range.
      errno = 0;
      char* end = nullptr;
      long long value = std::strtoll(valueText, &end, 10);
      // A number outside int32 would arrive wrapped: it is no integer here.
      if (end == valueText || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        ptSetParseError(2, "Value data is not an integer.");
        return;
      }
      node->valueType = PT_INTEGER;
      node->value.integer = static_cast<int32_t>(value);
      break;
    }
    case EXPECT_DECIMAL: {
      char* end = nullptr;
      double value = textToDouble(valueText, &end);
      // "inf" and "nan" would reach the PostScript as executable names.
      if (end == valueText || !std::isfinite(value)) {
        ptSetParseError(2, "Value data is not a decimal.");
        return;
      }
      node->valueType = PT_DECIMAL;
      node->value.decimal = value;
      break;
    }
    case EXPECT_QNAME: {
      PtQName* name =
          readQName(valueText, "Value data is not a qualified name.", "Out of memory adding Value qualified name.");
      if (!name) return;
      node->valueType = PT_QNAME;
      // The node owns the name from here on, and ptNodeFree releases it.
      node->value.qname = name;
      break;
    }
  }
  ptElementEnd();
}

// ---- Page details -----------------------------------------------------------
// `count` numbers joined by single commas, with nothing after the last.
bool readNumbers(const char* text, double* values, int count) {
  // For two values, "816,1056" reads 816, steps over the comma, reads 1056 and ends at the
  // terminator. "816" lacks the comma and "816,1056," has one left over, so both are refused.
  // Values already stored stay in the array, so callers must ignore it after false.
  const char* p = text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (*p != ',') return false;
      ++p;
    }
    char* end = nullptr;
    double value = textToDouble(p, &end);
    if (end == p || !std::isfinite(value)) return false;
    values[i] = value;
    p = end;
  }
  return *p == '\0';
}

void ptPageStart(const XML_Char** attributes) {
  struct Box {
    const char* name;
    double* target;
    int count;
    const char* error;
  } boxes[] = {
      {"Size", pageDetails.size, 2, "Page Size attribute value not valid."},
      {"BleedBox", pageDetails.bleedBox, 4, "Page BleedBox attribute value not valid."},
      {"ContentBox", pageDetails.contentBox, 4, "Page ContentBox attribute value not valid."},
  };
  for (const Box& box : boxes) {
    const char* text = attribute(attributes, box.name);
    // An attribute that is absent leaves its part of pageDetails as it was, also when those values
    // come from an earlier Page.
    if (!text) continue;
    // The numbers go to a local array first, so a malformed attribute does not leave a
    // half-written box. Boxes handled before it keep their new values.
    double values[4];
    if (!readNumbers(text, values, box.count)) {
      ptSetParseError(2, box.error);
      return;
    }
    std::memcpy(box.target, values, sizeof(double) * static_cast<size_t>(box.count));
  }
}

// ---- The tables ---------------------------------------------------------------
#define PT_ELEMENT(name, start, end, text) {name, sizeof(name) - 1, start, end, text}

// The elements known in the Print Schema namespace. Those with three nulls are let through without
// leaving a node; a name that is not listed stops the reader with code 3.
const PtElement kFrameworkElements[] = {
    PT_ELEMENT("PrintCapabilities", nullptr, nullptr, nullptr),
    PT_ELEMENT("PrintTicket", ptPrintTicketStart, ptPrintTicketEnd, nullptr),
    PT_ELEMENT("Attribute", nullptr, nullptr, nullptr),
    PT_ELEMENT("AttributeSet", nullptr, nullptr, nullptr),
    PT_ELEMENT("AttributeSetRef", nullptr, nullptr, nullptr),
    PT_ELEMENT("Feature", ptFeatureStart, ptElementEnd, nullptr),
    PT_ELEMENT("Option", ptOptionStart, ptElementEnd, nullptr),
    PT_ELEMENT("ParameterDef", nullptr, nullptr, nullptr),
    PT_ELEMENT("ParameterInit", ptParameterInitStart, ptElementEnd, nullptr),
    PT_ELEMENT("ParameterRef", ptParameterRefStart, ptElementEnd, nullptr),
    PT_ELEMENT("Property", ptPropertyStart, ptElementEnd, nullptr),
    PT_ELEMENT("ScoredProperty", ptScoredPropertyStart, ptElementEnd, nullptr),
    PT_ELEMENT("Value", ptValueStart, ptValueEnd, ptValueText),
};

const PtElement kPageDetailsElements[] = {
    PT_ELEMENT("PageDetails", nullptr, nullptr, nullptr),
    PT_ELEMENT("Page", ptPageStart, nullptr, nullptr),
};

#undef PT_ELEMENT

// Searched in order by lookUpElement, and the first namespace that fits decides which element
// table is used.
const PtNamespace kNamespaces[] = {
    {kFrameworkNamespace, sizeof kFrameworkNamespace - 1, 0, kFrameworkElements,
     sizeof kFrameworkElements / sizeof kFrameworkElements[0]},
    {kxPageDetailsNamespace, sizeof kxPageDetailsNamespace - 1, 0, kPageDetailsElements,
     sizeof kPageDetailsElements / sizeof kPageDetailsElements[0]},
};

// The table row of a three-part element name, or null with the error set.
const PtElement* lookUpElement(const XML_Char* name) {
  const char* bar = std::strchr(name, kSeparator);
  // Without a separator the URI length is 0, so the element fits no namespace and is reported as
  // such.
  size_t uriLength = bar ? static_cast<size_t>(bar - name) : 0;
  const char* local = bar ? bar + 1 : name;
  const char* stop = std::strchr(local, kSeparator);
  size_t localLength = stop ? static_cast<size_t>(stop - local) : std::strlen(local);
  const PtNamespace* ns = nullptr;
  // The element's URI has to begin with the table's URI, so a longer URI with the same beginning
  // is taken as well. The length test comes first and keeps memcmp inside the name.
  for (const PtNamespace& n : kNamespaces)
    if (uriLength >= static_cast<size_t>(n.uriLength) && std::memcmp(name, n.uri, static_cast<size_t>(n.uriLength)) == 0) {
      ns = &n;
      break;
    }
  if (!ns) {
    ptSetParseError(3, "Unrecognised namespace.");
    return nullptr;
  }
  for (int32_t i = 0; i < ns->count; ++i) {
    const PtElement& e = ns->elements[i];
    // Comparing the lengths first keeps "Attribute" from matching "AttributeSet".
    if (static_cast<size_t>(e.length) == localLength && std::memcmp(e.local, local, localLength) == 0) return &e;
  }
  ptSetParseError(3, "Unrecognised element.");
  return nullptr;
}

// ---- expat callbacks --------------------------------------------------------------
void XMLCALL ptStartElement(void*, const XML_Char* name, const XML_Char** attributes) {
  // After an error expat may still call back for the rest of the chunk; these calls are ignored,
  // so the ticket stays as it was when the error arose.
  if (errorPending()) return;
  const PtElement* e = lookUpElement(name);
  if (!e) return;
  if (stackDepth + 1 >= kStackSize) {
    ptSetParseError(4, "Element stack overflow.");
    return;
  }
  // Pushed before the start handler runs. With the depth at 62 this fills index 63, the last one.
  elementStack[++stackDepth] = e;
  if (e->start) e->start(attributes);
}

void XMLCALL ptEndElement(void*, const XML_Char* name) {
  if (errorPending()) return;
  const PtElement* e = lookUpElement(name);
  if (!e) return;
  // Each known element has one table row, so comparing row pointers is enough to tell whether the
  // tags belong together.
  if (stackDepth < 0 || elementStack[stackDepth] != e) {
    ptSetParseError(2, "End tag does not match start tag.");
    return;
  }
  --stackDepth;
  if (e->end) e->end();
}

void XMLCALL ptCharacterData(void*, const XML_Char* text, int length) {
  // Text goes to the innermost open element alone. Most rows have no text handler, so the blanks
  // and line breaks between elements are dropped.
  if (errorPending() || stackDepth < 0) return;
  if (TextHandler handler = elementStack[stackDepth]->text) handler(text, length);
}

// expat calls this before the start handler of the element that carries the declaration, so a
// prefix declared there already works in that element's own attributes. It runs even while an
// error is pending.
void XMLCALL ptStartNamespace(void*, const XML_Char* prefix, const XML_Char* uri) {
  auto* b = static_cast<PtNamespaceBinding*>(memAlloc(sizeof(PtNamespaceBinding), 1, 0));
  bool ok = b != nullptr;
  if (ok && uri) {
    b->uri = memStrDup(uri);
    b->uriLength = static_cast<int32_t>(std::strlen(uri));
    ok = b->uri != nullptr;
  }
  if (ok && prefix) {
    b->prefix = memStrDup(prefix);
    ok = b->prefix != nullptr;
  }
  // The prefix is copied last, so on failure the record holds at most a URI copy that needs
  // freeing. Nothing has been linked into the list yet.
  if (!ok) {
    if (b) {
      memFree(b->uri);
      memFree(b);
    }
    ptSetParseError(1, "Out of memory.");
    return;
  }
  b->next = bindings;
  bindings = b;
}

void freeBinding(PtNamespaceBinding* b) {
  memFree(b->uri);
  memFree(b->prefix);
  memFree(b);
}

void XMLCALL ptEndNamespace(void*, const XML_Char* prefix) {
  // Walks over the links rather than the records, so removing the first one needs no special case.
  // The newest binding of the prefix goes, and an outer declaration of it shows again.
  for (PtNamespaceBinding** p = &bindings; *p; p = &(*p)->next) {
    PtNamespaceBinding* b = *p;
    bool same = prefix ? (b->prefix && std::strcmp(b->prefix, prefix) == 0) : b->prefix == nullptr;
    if (same) {
      *p = b->next;
      freeBinding(b);
      return;
    }
  }
}

// ---- Copies -----------------------------------------------------------------------
bool copyValue(PtNode* to, const PtNode* from) {
  // Set before the copy is known to have worked; on false the caller must reset it before freeing
  // the node, as ptNodeCopy does.
  to->valueType = from->valueType;
  switch (from->valueType) {
    case PT_STRING:
      to->value.string = memStrDup(from->value.string);
      return to->value.string != nullptr;
    case PT_QNAME:
      to->value.qname = ptQNameCopy(from->value.qname);
      return to->value.qname != nullptr;
    // Numbers, and nodes without a value, own no memory, so the value can be copied as it stands.
    default:
      to->value = from->value;
      return true;
  }
}

// Two unnamed nodes do not count as the same.
bool sameName(const PtNode* a, const PtNode* b) { return a->name && b->name && ptQNameCompare(a->name, b->name) == 0; }

}  // namespace

// ---- The parse ----------------------------------------------------------------------
bool ptParserStart() {
  // Frees the bindings a previous parse left behind, which would otherwise resolve prefixes in the
  // new document.
  ptParserEnd();
  // A parser that cannot be reset is thrown away and a new one made below.
  if (parser && !XML_ParserReset(parser, nullptr)) {
    XML_ParserFree(parser);
    parser = nullptr;
  }
  if (!parser) parser = XML_ParserCreateNS(nullptr, kSeparator);
  if (!parser) return false;
  // Needed on every start, not just for a new parser, since a reset clears the handlers. The
  // triplet form adds the prefix as the third part of the names.
  XML_SetReturnNSTriplet(parser, XML_TRUE);
  XML_SetElementHandler(parser, ptStartElement, ptEndElement);
  XML_SetCharacterDataHandler(parser, ptCharacterData);
  XML_SetNamespaceDeclHandler(parser, ptStartNamespace, ptEndNamespace);
  stackDepth = -1;
  valueFill = 0;
  expectedValue = EXPECT_STRING;
  // A new parse starts without an error, but the current ticket and the page details are kept.
  parseError.pending = false;
  parserLive = true;
  return true;
}

int32_t ptParseChunk(const char* data, int32_t length) {
  if (!parserLive || length < 0 || (!data && length > 0)) return 0;
  // If a handler has already set an error, that one is kept, as it names the cause better than
  // expat's. The chunk is not marked as the last, so more may follow.
  if (XML_Parse(parser, data, length, XML_FALSE) == XML_STATUS_ERROR && !parseError.pending) {
    XML_Error code = XML_GetErrorCode(parser);
    // For a code outside 1 to 40 the error has no message, and its length is then 0.
    const char* message = code >= 1 && code <= 40 ? XML_ErrorString(code) : nullptr;
    ptSetParseError(2, message);
  }
  // Also 0 when the error is left from an earlier chunk, until it is cleared or the parse is
  // started anew.
  return parseError.pending ? 0 : 1;
}

// May be called at any time, even when no parse is running. The expat parser is kept for the next
// start. Bindings are freed here because a document broken off midway gets no end calls for them.
void ptParserEnd() {
  parserLive = false;
  while (bindings) {
    PtNamespaceBinding* next = bindings->next;
    freeBinding(bindings);
    bindings = next;
  }
  stackDepth = -1;
}

// Lends the ticket without adding a reference; a caller that keeps it needs ptTicketAddRef.
PtTicket* ptCurrentTicket() { return currentTicket; }

void ptReleaseCurrentTicket() {
  // The reader forgets the ticket before giving up its reference, so currentTicket does not point
  // to freed memory.
  PtTicket* ticket = currentTicket;
  currentTicket = nullptr;
  if (ticket) ptTicketRelease(ticket);
}

const PtParseError& ptParseError() { return parseError; }
// Lowers the flag and leaves code, position and message as they were. Until this or ptParserStart
// runs, the callbacks do nothing.
void ptClearParseError() { parseError.pending = false; }

void ptSetParseError(int32_t code, const char* message) {
  // The first error wins: later ones are mostly its consequences and would hide the cause.
  if (parseError.pending) return;
  parseError.pending = true;
  parseError.code = code;
  // expat is asked for the position while a parse is live; outside one the error gets -1.
  parseError.line = parserLive ? static_cast<int32_t>(XML_GetCurrentLineNumber(parser)) : -1;
  parseError.column = parserLive ? static_cast<int32_t>(XML_GetCurrentColumnNumber(parser)) : -1;
  parseError.message = message;
  parseError.messageLength = message ? static_cast<int32_t>(std::strlen(message)) : 0;
}

const PtPageDetails& ptPageDetails() { return pageDetails; }

// ---- Tickets and nodes ----------------------------------------------------------------
bool ptTicketNew(PtTicket** out) {
  auto* ticket = static_cast<PtTicket*>(memAlloc(sizeof(PtTicket), 1, 0));
  *out = ticket;
  if (!ticket) return false;
  // The first reference belongs to the caller.
  ticket->refCount = 1;
  ticket->root.kind = PT_ROOT;
  // The cursor points into the ticket itself, so a ticket must not be copied by assignment: the
  // copy's cursor would still point at the original's root.
  ticket->cursor = &ticket->root;
  return true;
}

void ptTicketRelease(PtTicket* ticket) {
  if (!ticket || --ticket->refCount > 0) return;
  // The root is a member of the ticket, not a block of its own, so its children are freed but not
  // the root itself.
  ptNodeFreeChildren(&ticket->root);
  memFree(ticket);
}

PtTicket* ptTicketAddRef(PtTicket* ticket) {
  if (ticket) ++ticket->refCount;
  return ticket;
}

bool ptTicketAtRoot(const PtTicket* ticket) { return ticket && ticket->cursor == &ticket->root; }

// Takes over the name on success; on null the caller still owns it. The node belongs to no tree
// until ptNodeAppend.
PtNode* ptNodeNew(int32_t kind, PtQName* name) {
  auto* node = static_cast<PtNode*>(memAlloc(sizeof(PtNode), 1, 0));
  if (!node) return nullptr;
  node->kind = kind;
  node->name = name;
  return node;
}

// Frees the whole subtree with its names and values. It does not unlink the node from a parent, so
// it suits nodes not yet appended or a tree being taken down.
void ptNodeFree(PtNode* node) {
  if (!node) return;
  ptNodeFreeChildren(node);
  ptQNameFree(node->name);
  if (node->valueType == PT_STRING) memFree(node->value.string);
  else if (node->valueType == PT_QNAME) ptQNameFree(node->value.qname);
  memFree(node);
}

void ptNodeFreeChildren(PtNode* node) {
  PtNode* child = node->firstChild;
  while (child) {
    // The link is read before the child is freed, since it lies inside the child.
    PtNode* next = child->next;
    ptNodeFree(child);
    child = next;
  }
  node->firstChild = node->lastChild = nullptr;
}

void ptNodeAppend(PtTicket* ticket, PtNode* node) {
  // The new node goes in as the last child of the cursor, which keeps document order, and
  // lastChild makes this possible without walking the list.
  PtNode* parent = ticket->cursor;
  node->parent = parent;
  node->next = nullptr;
  if (parent->lastChild) parent->lastChild->next = node;
  else parent->firstChild = node;
  parent->lastChild = node;
  // The cursor moves down to the new node; the caller must bring it back, through ptElementEnd
  // while parsing or by hand as in ptNodeCopy.
  ticket->cursor = node;
}

bool ptNodeCopy(PtTicket* ticket, const PtNode* node) {
  PtQName* name = nullptr;
  if (node->name && !(name = ptQNameCopy(node->name))) return false;
  PtNode* copy = ptNodeNew(node->kind, name);
  if (!copy) {
    ptQNameFree(name);
    return false;
  }
  if (!copyValue(copy, node)) {
    // The copied type says string or name but there is no such value, so it is reset and
    // ptNodeFree leaves the value alone.
    copy->valueType = PT_NO_VALUE;
    ptNodeFree(copy);
    return false;
  }
  // ptNodeAppend moves the cursor onto the copy, which is what lets the recursive calls hang the
  // children below it. Putting it back makes the next node a sibling. When a child fails, the part
  // already copied stays in the ticket.
  PtNode* cursor = ticket->cursor;
  ptNodeAppend(ticket, copy);
  bool ok = true;
  for (const PtNode* child = node->firstChild; child && ok; child = child->next) ok = ptNodeCopy(ticket, child);
  ticket->cursor = cursor;
  return ok;
}

// Searches below the node, not the node itself. A null local accepts any name, and the namespace
// is not compared.
PtNode* ptFindNode(const PtNode* node, int32_t kind, const char* local, bool deep) {
  if (!node) return nullptr;
  for (PtNode* child = node->firstChild; child; child = child->next) {
    if (child->kind == kind &&
        (!local || (child->name && child->name->local && std::strcmp(child->name->local, local) == 0)))
      return child;
    // A child is tested before its own descendants, and these before its next sibling, so the
    // first match in document order is returned.
    if (deep)
      if (PtNode* found = ptFindNode(child, kind, local, true)) return found;
  }
  return nullptr;
}

int32_t ptNodeScope(const PtNode* node) {
  if (!node || !node->name || !node->name->local) return PT_NO_SCOPE;
  // A Property counts only below a parent without a name, such as the root; one inside a named
  // Feature belongs to that Feature and has no scope of its own.
  bool scoped = node->kind == PT_FEATURE || node->kind == PT_PARAMETER_INIT ||
                (node->kind == PT_PROPERTY && node->parent && !node->parent->name);
  if (!scoped) return PT_NO_SCOPE;
  const char* local = node->name->local;
  // The beginning of the local name gives the level: "DocumentCollate" is document and
  // "PageMediaSize" is page. The test respects case and does not look at the namespace.
  if (std::strncmp(local, "Job", 3) == 0) return PT_LEVEL_JOB;
  if (std::strncmp(local, "Document", 8) == 0) return PT_LEVEL_DOCUMENT;
  if (std::strncmp(local, "Page", 4) == 0) return PT_LEVEL_PAGE;
  return PT_NO_SCOPE;
}

// Tells equal, 0, from different, 1; it gives no order and cannot be used for sorting. Two null
// names are equal.
int32_t ptQNameCompare(const PtQName* a, const PtQName* b) {
  if (!a || !b) return a == b ? 0 : 1;
  // A name without a namespace equals only another one without.
  if ((a->ns == nullptr) != (b->ns == nullptr)) return 1;
  if (a->ns && std::strcmp(a->ns, b->ns) != 0) return 1;
  if (!a->local || !b->local) return a->local == b->local ? 0 : 1;
  return std::strcmp(a->local, b->local) == 0 ? 0 : 1;
}

PtQName* ptQNameCopy(const PtQName* name) {
  // Null can mean that there was nothing to copy or that memory ran out; ptNodeCopy tests for a
  // name first so that null means the latter.
  if (!name || !name->local) return nullptr;
  return newQName(name->ns, name->ns ? std::strlen(name->ns) : 0, name->local, std::strlen(name->local));
}

// One call is enough because the texts lie in the same block as the record.
void ptQNameFree(PtQName* name) { memFree(name); }

bool ptTicketMerge(PtTicket** out, PtTicket* parent, int32_t level) {
  // Without a captured ticket the result is the parent itself with one more reference; otherwise
  // it is a new ticket made of copies. Either way the caller releases one reference, and the
  // captured ticket stays current.
  PtTicket* captured = currentTicket;
  if (!captured) {
    *out = ptTicketAddRef(parent);
    return true;
  }
  PtTicket* merged = nullptr;
  if (!ptTicketNew(&merged)) {
    *out = nullptr;
    return false;
  }
  bool ok = true;
  // Without a parent the first loop does nothing, and the result holds the captured nodes of this
  // level or below.
  const PtNode* parentFirst = parent ? parent->root.firstChild : nullptr;
  // The parent's nodes in order, those of this level or below replaced by the
  // captured node of the same name.
  for (const PtNode* n = parentFirst; n && ok; n = n->next) {
    const PtNode* use = n;
    // Scopes are compared as numbers. At page level, a parent's "JobCollate" is kept even if the
    // captured ticket has its own, while "PageMediaSize" gives way to the captured one.
    if (ptNodeScope(n) >= level)
      for (const PtNode* c = captured->root.firstChild; c; c = c->next)
        if (sameName(c, n)) {
          use = c;
          break;
        }
    ok = ptNodeCopy(merged, use);
  }
  // Then the captured nodes of this level or below that the parent lacks.
  for (const PtNode* c = captured->root.firstChild; c && ok; c = c->next) {
    // A captured node from above this level is left out: a page ticket cannot change a job
    // setting.
    if (ptNodeScope(c) < level) continue;
    bool inParent = false;
    // Nodes the parent also has were settled in the first loop; copying them again would give the
    // result two of the same name.
    for (const PtNode* n = parentFirst; n && !inParent; n = n->next) inParent = sameName(n, c);
    if (!inParent) ok = ptNodeCopy(merged, c);
  }
  if (!ok) {
    // This is the single reference, so the partly filled ticket is freed with all nodes copied so
    // far.
    ptTicketRelease(merged);
    *out = nullptr;
    return false;
  }
  *out = merged;
  return true;
}

PtNode* ptTicketFeature(PtTicket* ticket, const char* local) {
  // Looks at the top level alone, so a Feature nested in another is not found.
  return ticket ? ptFindNode(&ticket->root, PT_FEATURE, local, false) : nullptr;
}

PtNode* ptTicketParameterInit(PtTicket* ticket, const char* local) {
  return ticket ? ptFindNode(&ticket->root, PT_PARAMETER_INIT, local, false) : nullptr;
}

// Unlike ptTicketParameterInit, this starts at a given node and searches all levels below it.
PtNode* ptFindParameterInit(const PtNode* node, const char* local) {
  return ptFindNode(node, PT_PARAMETER_INIT, local, true);
}

int32_t ptNodeValueType(const PtNode* node) { return node ? node->valueType : PT_NO_VALUE; }

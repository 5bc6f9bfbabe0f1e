// What validation changed in a PrintTicket, read with libxml2.
#include "changes.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <utility>

namespace qvpt_tool {
namespace {

// Flattens each ticket into a list of items keyed by their path of expanded names, then compares
// the lists key by key. TicketChanges has Read parse the three documents; Read hands the root to
// Collect, which walks down through features and properties, with QName making names independent
// of prefixes and OptionOf summing up the option chosen. Items own their strings, so the lists
// stay usable after Read has freed its document.
const std::string kFramework = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
const std::string kKeywords = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";

// A feature or parameter: its place (expanded names, for comparing), its
// name as shown, and its option or value (for comparing, and as shown).
struct Item {
  // The key gains a segment per level: /F for a feature, /R for a property, /P for a parameter, so
  // a feature and a property of the same name never share a key. Only id decides whether two items
  // are equal; shown is for the output.
  std::string key, name, id, shown;
};
using Items = std::vector<Item>;

bool IsFramework(const xmlNode* n, const char* local) {
  return n->type == XML_ELEMENT_NODE && n->ns && n->ns->href && kFramework == reinterpret_cast<const char*>(n->ns->href) &&
         std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

std::string Attribute(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string text = v ? reinterpret_cast<const char*>(v) : "";
  // xmlGetProp returns a copy that the caller has to free. A missing attribute gives null and so
  // reads as an empty string.
  xmlFree(v);
  return text;
}

std::string Content(xmlNode* n) {
  xmlChar* v = xmlNodeGetContent(n);
  std::string text = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
  // The test for npos has to come first: on blank text substr would throw for a start beyond the
  // end.
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

xmlNode* FirstChild(xmlNode* n, const char* local) {
  for (xmlNode* c = n->children; c; c = c->next)
    if (IsFramework(c, local)) return c;
  return nullptr;
}

// A qualified name of an attribute's value: expanded, and as shown.
std::pair<std::string, std::string> QName(xmlNode* scope, const std::string& text) {
  size_t colon = text.find(':');
  std::string prefix = colon == std::string::npos ? "" : text.substr(0, colon);
  std::string local = colon == std::string::npos ? text : text.substr(colon + 1);
  // A name without a colon searches with a null prefix, which finds the default namespace. An
  // undeclared prefix finds nothing, leaves the URI empty and shows the text as written.
  xmlNs* ns = xmlSearchNs(scope->doc, scope, prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
  std::string uri = ns && ns->href ? reinterpret_cast<const char*>(ns->href) : "";
  std::string shown = uri == kKeywords ? "psk:" + local : uri == kFramework ? "psf:" + local : text;
  return {"{" + uri + "}" + local, shown};
}

// An option: its name, else its scored properties (name=value).
std::pair<std::string, std::string> OptionOf(xmlNode* option) {
  if (!option) return {"", "(no option)"};
  // A name settles the option by itself; its scored properties are read only when there is none.
  if (std::string name = Attribute(option, "name"); !name.empty()) return QName(option, name);
  std::string id, shown;
  for (xmlNode* p = option->children; p; p = p->next) {
    if (!IsFramework(p, "ScoredProperty")) continue;
    auto property = QName(p, Attribute(p, "name"));
    std::string value;
    if (xmlNode* v = FirstChild(p, "Value"))
      value = Content(v);
    else if (xmlNode* r = FirstChild(p, "ParameterRef"))
      value = QName(r, Attribute(r, "name")).second;
    id += property.first + "=" + value + ";";
    shown += (shown.empty() ? "" : ", ") + property.second + "=" + value;
  }
  return {id, shown.empty() ? "(an option without a name)" : shown};
}

void Collect(xmlNode* parent, const std::string& key, const std::string& name, Items* items) {
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (IsFramework(c, "Feature")) {
      auto q = QName(c, Attribute(c, "name"));
      Item item{key + "/F" + q.first, name.empty() ? q.second : name + "/" + q.second, "", ""};
      // Without an Option the id is empty and the item shows "(no option)".
      std::tie(item.id, item.shown) = OptionOf(FirstChild(c, "Option"));
      items->push_back(item);
      // The recursion passes over Option elements, so only features and properties directly inside
      // this feature are added, each after its parent.
      Collect(c, item.key, item.name, items);
    } else if (IsFramework(c, "Property")) {
      // A property of the ticket or a feature: its value, and the
      // properties inside it.
      auto q = QName(c, Attribute(c, "name"));
      xmlNode* v = FirstChild(c, "Value");
      std::string value = v ? Content(v) : "";
      Item item{key + "/R" + q.first, name.empty() ? q.second : name + "/" + q.second, value, v ? value : "(no value)"};
      items->push_back(item);
      Collect(c, item.key, item.name, items);
    } else if (key.empty() && IsFramework(c, "ParameterInit")) {
      // The key is empty only in the call on the root, so parameters are taken from the top level
      // alone.
      auto q = QName(c, Attribute(c, "name"));
      xmlNode* v = FirstChild(c, "Value");
      std::string value = v ? Content(v) : "";
      items->push_back({"/P" + q.first, q.second, value, v ? value : "(no value)"});
    }
  }
}

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

bool Read(const std::string& text, const char* role, Items* items, std::string* error) {
  // The flags keep libxml2 off the network and its own messages off standard error, leaving *error
  // as the only report.
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                                      XML_PARSE_NOWARNING));
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) {
    *error = std::string("the ") + role + " is no XML document";
    return false;
  }
  Collect(root, "", "", items);
  return true;
}

// Returns a pointer into the list, valid while the list is unchanged; with duplicate keys the
// first item wins.
const Item* Find(const Items& items, const std::string& key) {
  for (const Item& i : items)
    if (i.key == key) return &i;
  return nullptr;
}

}  // namespace

bool TicketChanges(const std::string& asked, const std::string& validated, const std::string& blank,
                   std::vector<std::string>* lines, std::string* error) {
  Items a, v, b;
  if (!Read(asked, "ticket", &a, error) || !Read(validated, "validated ticket", &v, error) ||
      !Read(blank, "blank ticket", &b, error))
    return false;
  // Cleared only once all three documents are read, so a failure leaves the caller's lines as they
  // were.
  lines->clear();
  // A feature added or removed whole stands for the features inside it.
  std::vector<std::string> whole;
  // The slash added to the key keeps a removed "PageSize" from also covering a sibling
  // "PageSizeExtra".
  auto inside = [&](const Item& i) {
    for (const std::string& w : whole)
      if (i.key.compare(0, w.size() + 1, w + "/") == 0) return true;
    return false;
  };
  // Collect lists a parent before its children, so a removed parent is in whole by the time they
  // are reached.
  for (const Item& i : a) {
    if (inside(i)) continue;
    const Item* now = Find(v, i.key);
    if (!now) {
      lines->push_back(i.name + ": " + i.shown + " → (removed)");
      whole.push_back(i.key);
    } else if (now->id != i.id) {
      lines->push_back(i.name + ": " + i.shown + " → " + now->shown);
    }
  }
  for (const Item& i : v) {
    if (Find(a, i.key) || inside(i)) continue;
    const Item* usual = Find(b, i.key);
    // If validated and blank both give ISOA4, that is a default and no line is written; if blank
    // gives ISOA4 and validated ISOA3, the line reads "ISOA4 → ISOA3".
    if (usual && usual->id == i.id) continue;
    lines->push_back(i.name + ": " + (usual ? usual->shown : std::string("(none)")) + " → " + i.shown);
    // When the blank ticket has the item too, the items inside it are still compared one by one.
    if (!usual) whole.push_back(i.key);
  }
  return true;
}

}  // namespace qvpt_tool

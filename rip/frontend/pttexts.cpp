// The ticket texts. The entries of a ticket: a node with a kind and a name
// writes "/" and its local name (an Option first "/Value ", so that its name
// stands as the value), a node with children other than an Option opens a
// dictionary for them, and a Value writes "/Value " and its value.
#include "pttexts.h"

#include <charconv>
#include <cstring>

#include "mem.h"
#include "strutils.h"

namespace {

// No text is built past this length: references to a parameter repeat its
// value, so that a small ticket could otherwise ask for gigabytes.
constexpr size_t kTextLimit = 16u << 20;

const char kNullTicketText[] =
    "(%%[ Error: Cannot process an invalid \\(NULL\\) PrintTicket. ]%%) =\nstop\n";

char* poolCopy(const std::string& text) {
  if (text.size() > kTextLimit) return nullptr;
  auto* copy = static_cast<char*>(memAlloc(text.size() + 1, 0, 0));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void appendNumber(std::string& out, double value) {
  char text[32];
  out += doubleToText(text, value);
}

void appendInteger(std::string& out, int32_t value) {
  char text[16];
  auto r = std::to_chars(text, text + sizeof text, value);
  out.append(text, r.ptr);
}

const PtNode* rootOf(const PtNode* node) {
  while (node->parent) node = node->parent;
  return node;
}

char* levelText(const char* entry, const PtTicket* ticket, int32_t level) {
  std::string out;
  out.reserve(4096);
  out += "/ZrtXPSPrintTicket /ProcSet findresource /";
  out += entry;
  out += " get <<";
  ptNodesToPostScript(out, ticket->root.firstChild, level);
  out += ">> exch exec\n";
  return poolCopy(out);
}

}  // namespace

std::string ptNumberArray(const double* values, int32_t count) {
  std::string out = "[";
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    appendNumber(out, values[i]);
  }
  out += ']';
  return out;
}

std::string ptEscapeString(const char* text) {
  std::string out;
  for (const char* p = text; p && *p; ++p) {
    if (*p == '(' || *p == ')' || *p == '\\') out += '\\';
    out += *p;
  }
  return out;
}

namespace {

// `inValue` is set below a ParameterRef's resolved value: a reference there
// writes nothing, so that references pointing into each other can neither
// recurse without end nor multiply the text.
void writeNodes(std::string& out, const PtNode* node, int32_t level, bool inValue) {
  for (const PtNode* n = node; n && out.size() <= kTextLimit; n = n->next) {
    const PtNode* m = n;
    bool resolved = inValue;
    if (n->kind == PT_PARAMETER_REF) {
      // The value of the ParameterInit of the same name, wherever it stands.
      if (inValue || !n->name) continue;
      const PtNode* init = ptFindParameterInit(rootOf(n), n->name->local);
      if (!init || !init->firstChild) continue;
      m = init->firstChild;
      resolved = true;
    }
    int32_t scope = ptNodeScope(m);
    if (scope >= 0 && scope != level) continue;
    bool opens = false;
    if (m->kind != PT_ROOT && m->name) {
      if (m->kind == PT_OPTION) out += "/Value ";
      else opens = m->firstChild != nullptr;
      out += '/';
      out += m->name->local;
      out += ' ';
      if (opens) out += "<<";
    }
    switch (m->valueType) {
      case PT_STRING:
        out += "/Value (";
        out += ptEscapeString(m->value.string);
        out += ')';
        break;
      case PT_INTEGER:
        out += "/Value ";
        appendInteger(out, m->value.integer);
        break;
      case PT_DECIMAL:
        out += "/Value ";
        appendNumber(out, m->value.decimal);
        break;
      default:
        break;
    }
    writeNodes(out, m->firstChild, level, resolved);
    if (opens) out += ">>";
  }
}

}  // namespace

void ptNodesToPostScript(std::string& out, const PtNode* node, int32_t level) { writeNodes(out, node, level, false); }

char* ptStartJobText(const PtTicket* ticket) { return levelText("StartJob", ticket, PT_LEVEL_JOB); }

char* ptStartDocumentText(const PtTicket* ticket) { return levelText("StartDocument", ticket, PT_LEVEL_DOCUMENT); }

char* ptStartPageText(const double* pageSize, const double* bleedBox, const double* contentBox,
                      int32_t signatureValid, const PtNode* root) {
  std::string out;
  out.reserve(4096);
  out += "/ZrtXPSPrintTicket /ProcSet findresource /StartPage get ";
  out += ptNumberArray(pageSize, 2);
  out += ' ';
  out += ptNumberArray(bleedBox, 4);
  out += ' ';
  out += ptNumberArray(contentBox, 4);
  out += signatureValid ? " true <<" : " false <<";
  ptNodesToPostScript(out, root ? root->firstChild : nullptr, PT_LEVEL_PAGE);
  out += ">>\n6 -1 roll exec\n";
  return poolCopy(out);
}

char* ptNullTicketText() { return memStrDup(kNullTicketText); }

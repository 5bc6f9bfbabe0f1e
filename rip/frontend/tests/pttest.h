// Helpers of the PrintTicket tests: ticket texts, a parse of a whole text in
// chunks, and a one-line description of a ticket tree.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "mem.h"
#include "ptreader.h"
#include "xpsrip.h"

namespace pttest {

inline const char kFramework[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
inline const char kKeywords[] = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";

inline std::string head(const std::string& extra = "") {
  return std::string("<psf:PrintTicket xmlns:psf=\"") + kFramework + "\" xmlns:psk=\"" + kKeywords +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"" +
         extra + " version=\"1\">\n";
}

// A ticket whose body starts on line 2, column 0.
inline std::string ticket(const std::string& body, const std::string& extra = "") {
  return head(extra) + body + "\n</psf:PrintTicket>";
}

inline std::string feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\"/></psf:Feature>";
}

inline std::string integerParameter(const std::string& name, int value) {
  return "<psf:ParameterInit name=\"" + name + "\"><psf:Value xsi:type=\"xs:integer\">" + std::to_string(value) +
         "</psf:Value></psf:ParameterInit>";
}

struct Parsed {
  bool accepted = false;
  PtParseError error{};
  PtTicket* ticket = nullptr;  // one reference of the test's
};

// Parses the text in pieces of `chunk` bytes; the reader's ticket is handed over.
inline Parsed parse(const std::string& text, size_t chunk = 0) {
  Parsed p;
  if (!ptParserStart()) return p;
  if (chunk == 0) chunk = text.size() ? text.size() : 1;
  p.accepted = true;
  for (size_t i = 0; i < text.size() && p.accepted; i += chunk)
    p.accepted = ptParseChunk(text.data() + i, static_cast<int32_t>(std::min(chunk, text.size() - i))) == 1;
  ptParserEnd();
  p.error = ptParseError();
  p.ticket = ptTicketAddRef(ptCurrentTicket());
  ptReleaseCurrentTicket();
  return p;
}

inline std::string describeName(const PtQName* name) {
  if (!name) return "";
  std::string ns;
  if (!name->ns) ns = "";
  else if (std::strcmp(name->ns, kKeywords) == 0) ns = "k:";
  else ns = std::string("{") + name->ns + "}";
  return ns + name->local;
}

// Kinds F O R I S P V, the name, the value, the children in parentheses.
inline std::string describe(const PtNode* first) {
  std::string out;
  for (const PtNode* n = first; n; n = n->next) {
    if (!out.empty()) out += ' ';
    out += "?FORISPV"[n->kind];
    if (n->name) out += " " + describeName(n->name);
    switch (n->valueType) {
      case PT_STRING: out += "='" + std::string(n->value.string) + "'"; break;
      case PT_INTEGER: out += "=" + std::to_string(n->value.integer); break;
      case PT_DECIMAL: {
        char text[32];
        std::snprintf(text, sizeof text, "%g", n->value.decimal);
        out += std::string("=") + text;
        break;
      }
      case PT_QNAME: out += "=" + describeName(n->value.qname); break;
      default: break;
    }
    if (n->firstChild) out += "(" + describe(n->firstChild) + ")";
  }
  return out;
}

inline std::string describe(const PtTicket* t) { return t ? describe(t->root.firstChild) : "null"; }

// An XPSRIPStream over bytes in memory: reads give what it holds, at most
// `perRead` at a time; a capture appends what is written.
struct MemoryStream {
  XPSRIPStream stream{};
  std::string data;
  size_t position = 0;
  int32_t perRead = 1 << 30;
  bool failAt = false;  // a read after the first piece fails
  int reads = 0;
  bool closed = false;
  bool writing = false;  // a capture: writes append

  MemoryStream() {
    stream.context = this;
    stream.readWrite = [](void* c, void* buffer, int32_t length) -> int32_t {
      auto* m = static_cast<MemoryStream*>(c);
      if (m->failAt && m->reads++ > 0) return -1;
      if (length < 0) return -1;
      if (m->writing) {
        m->data.append(static_cast<const char*>(buffer), static_cast<size_t>(length));
        return length;
      }
      size_t n = std::min<size_t>({static_cast<size_t>(length), m->data.size() - m->position,
                                   static_cast<size_t>(m->perRead)});
      std::memcpy(buffer, m->data.data() + m->position, n);
      m->position += n;
      return static_cast<int32_t>(n);
    };
    stream.close = [](void* c) -> int32_t {
      static_cast<MemoryStream*>(c)->closed = true;
      return 0;
    };
  }
};

}  // namespace pttest

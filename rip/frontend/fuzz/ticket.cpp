// Feeds arbitrary bytes to the PrintTicket reader in arbitrary pieces (the
// first byte picks their sizes), merges what it read onto the default ticket
// level by level, and writes the three start texts. Outside strings every
// token of a text must be a literal name, a number, a bracket or one of the
// frame's own words: no ticket content may become code for the core.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mem.h"
#include "ptreader.h"
#include "pttexts.h"
#include "ticketdev.h"

namespace {

[[noreturn]] void fault(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s in:\n%s\n", what, text.c_str());
  std::abort();
}

bool delimiter(char c) { return std::strchr("()<>[]{}/%", c) != nullptr; }
bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

bool isNumber(const std::string& t) {
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || t.empty()) return false;
  for (char c : t)
    if (!std::strchr("0123456789+-.e", c)) return false;  // no inf, nan or hex
  return true;
}

void check(const std::string& text) {
  static const char* const kWords[] = {"findresource", "get", "exch", "exec", "roll", "true", "false"};
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (blank(c)) {
      ++i;
    } else if (c == '(') {
      int depth = 1;
      for (++i; i < n && depth > 0; ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '(') ++depth;
        else if (text[i] == ')') --depth;
      }
      if (depth != 0) fault("open string", text);
    } else if (text.compare(i, 2, "<<") == 0 || text.compare(i, 2, ">>") == 0) {
      i += 2;
    } else if (c == '[' || c == ']') {
      ++i;
    } else if (c == '/') {
      size_t start = ++i;
      while (i < n && !blank(text[i]) && !delimiter(text[i])) ++i;
      if (i == start) fault("empty name", text);
    } else if (delimiter(c)) {
      fault("stray delimiter", text);
    } else {
      size_t start = i;
      while (i < n && !blank(text[i]) && !delimiter(text[i])) ++i;
      std::string token = text.substr(start, i - start);
      bool word = false;
      for (const char* w : kWords) word = word || token == w;
      if (!word && !isNumber(token)) fault("executable token", text);
    }
  }
}

void checkText(char* text) {
  if (!text) return;
  check(text);
  memFree(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    memInit(64 << 20);
    return ptParseDefaultTicket();
  }();
  if (!ready || size == 0) return 0;
  uint32_t seed = data[0];
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  size_t length = size - 1;
  if (!ptParserStart()) return 0;
  for (size_t at = 0; at < length;) {
    size_t piece = length - at;
    if (seed) {
      seed = seed * 1103515245u + 12345u;
      piece = std::min<size_t>(piece, 1 + (seed >> 16) % 97);
    }
    if (!ptParseChunk(bytes + at, static_cast<int32_t>(piece))) break;
    at += piece;
  }
  ptParserEnd();
  ptClearParseError();
  PtTicket* levels[3] = {};
  PtTicket* parent = ptDefaultTicket();
  for (int32_t level = 0; level < 3; ++level) {
    if (!ptTicketMerge(&levels[level], parent, level)) break;
    parent = levels[level];
  }
  if (levels[0]) checkText(ptStartJobText(levels[0]));
  if (levels[1]) checkText(ptStartDocumentText(levels[1]));
  const PtPageDetails& d = ptPageDetails();
  if (levels[2]) checkText(ptStartPageText(d.size, d.bleedBox, d.contentBox, 1, &levels[2]->root));
  for (PtTicket* t : levels) ptTicketRelease(t);
  ptReleaseCurrentTicket();
  return 0;
}

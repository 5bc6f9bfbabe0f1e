// Global atoms: one table per system root, shared by every process that uses
// the root. The table is the file ".locks/atoms" of the root, taken with an
// exclusive lock for each call and rewritten in place; one line per atom,
// "<atom in hex> <count> <name as UTF-16 code units in hex>". Without a root
// the table lives in the process.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/files.h"
#include "win32/mapping.h"
#include "win32/strings.h"

namespace {

// Keeps counted names under atoms from MAXINTATOM up to 0xFFFF; integer atoms below that are
// answered from their value alone and have no entry. The exported functions settle integer atoms
// first, then pass a lambda to WithTable, which locks and loads the table, runs the lambda and
// saves the table if it returns true. With a system root nothing is cached between calls, so each
// call sees what other processes wrote. The lambda's result means "changed", not "succeeded", so
// success travels in captured variables.
struct AtomEntry {
  std::u16string name;
  DWORD count = 0;
};
using AtomTable = std::map<ATOM, AtomEntry>;

// The limit is 4,194,304 bytes, tested after each append, so the text held can exceed it by up to
// one read buffer.
constexpr size_t kMaxTableBytes = 4u << 20;

std::mutex g_atomsLock;
AtomTable& ProcessTable() {
  // Allocated and never deleted, so the table stays usable while static objects are destroyed at
  // exit.
  static auto* atoms = new AtomTable;
  return *atoms;
}

std::string HexName(const std::u16string& name) {
  std::string out;
  char unit[5];
  for (char16_t c : name) {
    // Four digits per unit keep the name free of spaces and line ends, which separate the fields
    // and lines of the file: "Ab" becomes "00410062".
    std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

bool ParseHexName(const std::string& hex, std::u16string* name) {
  if (hex.empty() || hex.size() % 4 != 0 || hex.size() > 255 * 4) return false;
  name->clear();
  for (size_t i = 0; i < hex.size(); i += 4) {
    char* end = nullptr;
    const std::string unit = hex.substr(i, 4);
    const unsigned long v = std::strtoul(unit.c_str(), &end, 16);
    // All four digits must be consumed, and a zero unit is refused because it would end the name
    // early for callers that read it as a terminated string.
    if (end != unit.c_str() + 4 || v == 0) return false;
    name->push_back(static_cast<char16_t>(v));
  }
  return true;
}

// Lines that do not parse are dropped: the table is rebuilt from what holds.
void ParseTable(const std::string& text, AtomTable* table) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    unsigned atom = 0;
    unsigned long count = 0;
    // Room for 1020 digits, one more and the terminator. The extra digit makes an overlong name
    // arrive with 1021 digits, which ParseHexName refuses, instead of being cut to a valid one.
    char hex[255 * 4 + 2] = {};
    if (line.size() > sizeof hex + 16 || std::sscanf(line.c_str(), "%x %lu %1021s", &atom, &count, hex) != 3) continue;
    std::u16string name;
    // A count of 0 cannot stand in the table, since GlobalDeleteAtom erases the entry at that
    // point. The upper test matters where unsigned long is wider than DWORD.
    if (atom < MAXINTATOM || atom > 0xFFFF || count == 0 || count > 0xFFFFFFFFul || !ParseHexName(hex, &name)) continue;
    (*table)[static_cast<ATOM>(atom)] = AtomEntry{name, static_cast<DWORD>(count)};
  }
}

std::string FormatTable(const AtomTable& table) {
  std::string text;
  char head[32];
  for (const auto& [atom, e] : table) {
    std::snprintf(head, sizeof head, "%x %lu ", static_cast<unsigned>(atom), static_cast<unsigned long>(e.count));
    text += head + HexName(e.name) + "\n";
  }
  return text;
}

// Runs `change` on the table under its lock; the table is written back when
// `change` says it changed it. False (last error set) when the root's table
// cannot be opened.
template <class F>
bool WithTable(F change) {
  const std::string root = QvSystemRoot();
  if (root.empty()) {
    std::lock_guard<std::mutex> guard(g_atomsLock);
    change(ProcessTable());
    return true;
  }
  const std::string locks = root + "/.locks";
  // The mode given to mkdir is narrowed by the umask, so the shared mode is set separately, and
  // only by the process that created the directory.
  if (mkdir(locks.c_str(), 0700) == 0) chmod(locks.c_str(), 01777);
  const std::string path = locks + "/atoms";
  // Every user's processes share the table, as every desktop's do.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return QvErrorFromErrno(errno), false;
  fchmod(fd, 0666);
  // Closing the descriptor also releases the file lock, so every return below gives it up.
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } closer{fd};
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return QvErrorFromErrno(errno), false;
  }
  std::lock_guard<std::mutex> guard(g_atomsLock);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxTableBytes) break;
  }
  AtomTable table;
  ParseTable(text, &table);
  if (!change(table)) return true;
  const std::string out = FormatTable(table);
  // Emptied first, or a shorter table would leave the tail of the old one behind. The writes give
  // their offsets because reading has moved the file position.
  if (ftruncate(fd, 0) != 0) return QvErrorFromErrno(errno), false;
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = pwrite(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return QvErrorFromErrno(errno), false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// "#n" with a decimal n: the integer atom n (0 when it is no such name).
ATOM IntegerAtom(LPCWSTR name, bool* integer) {
  *integer = name[0] == u'#';
  if (!*integer) return 0;
  uint32_t n = 0;
  const WCHAR* p = name + 1;
  // Stopping once n reaches MAXINTATOM prevents overflow on long digit strings. "#12" gives 12,
  // while "#", "#0", "#12x" and "#49152" give 0 with *integer true, which callers report as an
  // invalid parameter.
  for (; *p >= u'0' && *p <= u'9' && n < MAXINTATOM; ++p) n = n * 10 + static_cast<uint32_t>(*p - u'0');
  return *p == 0 && p != name + 1 && n != 0 && n < MAXINTATOM ? static_cast<ATOM>(n) : 0;
}

// An integer atom given as MAKEINTATOM(n) instead of a name.
bool IsIntegerPointer(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < MAXINTATOM; }

bool FindInTable(const AtomTable& table, const std::u16string& name, ATOM* atom) {
  for (const auto& [a, e] : table) {
    if (QvEqualNoCase(e.name, name)) {
      *atom = a;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

ATOM WINAPI GlobalAddAtomW(LPCWSTR name) {
  if (!name) return qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  // Must come before the first read of name, since such a pointer is a number and not an address.
  if (IsIntegerPointer(name)) return static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  bool integer = false;
  if (ATOM a = IntegerAtom(name, &integer); integer) return a != 0 ? a : qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  const std::u16string text(name);
  if (text.empty() || text.size() > 255) return qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  ATOM atom = 0;
  const bool opened = WithTable([&](AtomTable& table) {
    if (FindInTable(table, text, &atom)) {
      // A full count is left as it is; atom is already set, so the caller still receives it.
      if (table[atom].count == 0xFFFFFFFFu) return false;
      ++table[atom].count;
      return true;
    }
    // Takes the lowest free atom. The counter is wider than ATOM because a 16-bit one would wrap
    // after 0xFFFF and never end the loop.
    for (uint32_t a = MAXINTATOM; a <= 0xFFFF; ++a) {
      if (table.count(static_cast<ATOM>(a))) continue;
      atom = static_cast<ATOM>(a);
      table[atom] = AtomEntry{text, 1};
      return true;
    }
    return false;
  });
  if (!opened) return 0;
  return atom != 0 ? atom : qv::Fail<ATOM>(ERROR_NOT_ENOUGH_MEMORY, 0);
}

ATOM WINAPI GlobalFindAtomW(LPCWSTR name) {
  if (!name) return qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  if (IsIntegerPointer(name)) return static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  bool integer = false;
  if (ATOM a = IntegerAtom(name, &integer); integer) return a != 0 ? a : qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  ATOM atom = 0;
  bool found = false;
  if (!WithTable([&](AtomTable& table) {
        found = FindInTable(table, name, &atom);
        return false;
      }))
    return 0;
  return found ? atom : qv::Fail<ATOM>(ERROR_FILE_NOT_FOUND, 0);
}

ATOM WINAPI GlobalDeleteAtom(ATOM atom) {
  // Integer atoms have no count to lower, so this is a success; failures below return the atom
  // itself.
  if (atom < MAXINTATOM) return 0;
  bool found = false;
  if (!WithTable([&](AtomTable& table) {
        auto it = table.find(atom);
        found = it != table.end();
        if (!found) return false;
        // Dropping the last reference erases the entry and frees its number for the next new name.
        if (--it->second.count == 0) table.erase(it);
        return true;
      }))
    return atom;
  return found ? ATOM(0) : qv::Fail<ATOM>(ERROR_INVALID_HANDLE, atom);
}

UINT WINAPI GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return qv::Fail<UINT>(ERROR_INSUFFICIENT_BUFFER, 0);
  std::u16string name;
  if (atom != 0 && atom < MAXINTATOM) {
    name = QvFormatStringW(u"#%u", static_cast<unsigned>(atom));
  } else {
    bool found = false;
    if (!WithTable([&](AtomTable& table) {
          auto it = table.find(atom);
          found = it != table.end();
          if (found) name = it->second.name;
          return false;
        }))
      return 0;
    if (!found) return qv::Fail<UINT>(ERROR_INVALID_HANDLE, 0);
  }
  // The size includes the terminator: a 10-character name with size 5 stores 4 characters, returns
  // 4 and sets ERROR_INSUFFICIENT_BUFFER.
  const size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  name.copy(buffer, n);
  buffer[n] = 0;
  if (n < name.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<UINT>(n);
}

}  // extern "C"

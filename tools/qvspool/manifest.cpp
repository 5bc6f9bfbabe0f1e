// Manifest parser: one statement a line, fields separated by blanks.
#include "manifest.h"

#include <cctype>
#include <sstream>

namespace qvspool {
namespace {

// Turns manifest text into a Manifest and maps a Folder to its Windows path. ParseManifest goes
// through the text once, trims each line, cuts off the first word as the key and hands the rest to
// the header branch or the file branch, where the small helpers above it judge one field at a
// time. The result grows in a local Manifest that is moved to the caller only after the last line
// has passed, so a failed parse leaves *out as it was. The first error ends the parse.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Accepts a bare name only: a separator or a drive colon would let it point outside its folder.
// Blanks and control characters fail through c < 0x21, while bytes from 0x80 up pass, so UTF-8
// names are accepted.
bool ValidFileName(const std::string& n) {
  if (n.empty() || n.size() > 200 || n == "." || n == "..") return false;
  for (unsigned char c : n)
    if (c < 0x21 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
        c == '>' || c == '|' || c == ';' || c == 0x7F)
      return false;
  return true;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits.
bool ValidClassId(const std::string& s) {
  // Two braces, 32 digits and 4 dashes make 38. The size test must come first, because front() and
  // back() are undefined on an empty string.
  if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    // Index 0 is the brace, so the first group of 8 fills 1 to 8 and its dash sits at 9; groups of
    // 4 put the others at 14, 19 and 24.
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

bool ValidSource(const std::string& s) {
  if (s.empty() || s[0] == '/' || s.find('\\') != std::string::npos) return false;
  std::stringstream parts(s);
  std::string part;
  // Splitting "a//b" yields an empty part and "a/../b" yields "..", and both are refused.
  while (std::getline(parts, part, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

bool ParseRole(const std::string& s, Role* r) {
  static const std::pair<const char*, Role> roles[] = {{"driver", Role::Driver}, {"config", Role::Config},
                                                       {"data", Role::Data},     {"help", Role::Help},
                                                       {"depend", Role::Depend}, {"copy", Role::Copy}};
  for (auto& [n, v] : roles)
    if (s == n) return *r = v, true;
  return false;
}

bool ParseFolder(const std::string& s, Folder* f) {
  if (s == "driver") return *f = Folder::Driver, true;
  if (s == "system") return *f = Folder::System, true;
  if (s == "windows") return *f = Folder::Windows, true;
  return false;
}

}  // namespace

bool ParseManifest(const std::string& text, Manifest* out, std::string* error) {
  Manifest m;
  // Indexed like headers[] below and like the header branches; the three orders must stay the
  // same.
  bool seen[5] = {};  // name, environment, datatype, monitor, provider
  // Indexed by the numeric value of Role, so these four must remain its first enumerators.
  bool seenRole[4] = {};  // driver, config, data, help
  std::stringstream lines(text);
  std::string line;
  int number = 0;
  // Captures number by reference, so the message carries the line being read at the time of the
  // call.
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.find('\0') != std::string::npos) return fail("contains a zero byte");
    size_t gap = line.find_first_of(" \t");
    std::string key = line.substr(0, gap);
    std::string rest = gap == std::string::npos ? "" : Trim(line.substr(gap));
    static const char* headers[] = {"name", "environment", "datatype", "monitor", "provider"};
    int header = -1;
    for (int i = 0; i < 5; ++i)
      if (key == headers[i]) header = i;
    if (header >= 0) {
      if (seen[header]) return fail("\"" + key + "\" given twice");
      if (rest.empty()) return fail("\"" + key + "\" without a value");
      if (rest.size() > 200) return fail("\"" + key + "\" is too long");
      seen[header] = true;
      if (header == 0) {
        if (rest.find('\\') != std::string::npos) return fail("a driver name cannot hold a backslash");
        m.name = rest;
      } else if (header == 1) {
        // Any letter case is accepted, but the one canonical spelling is stored.
        if (!EqualNoCase(rest, "Windows NT x86")) return fail("unknown environment \"" + rest + "\"");
        m.environment = "Windows NT x86";
      } else if (header == 2) {
        m.datatype = rest;
      } else if (header == 3) {
        m.monitor = rest;
      } else {
        if (!ValidClassId(rest)) return fail("\"" + rest + "\" is no braced class id");
        m.provider = rest;
      }
      continue;
    }
    if (key != "file") return fail("unknown statement \"" + key + "\"");
    std::stringstream fields(rest);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // The fields were split at blanks, so neither a file name nor a source path can contain one.
    if (f.size() != 4 && f.size() != 5) return fail("a file needs role, name, source and folder");
    PackageFile pf;
    if (!ParseRole(f[0], &pf.role)) return fail("unknown role \"" + f[0] + "\"");
    if (!ValidFileName(f[1])) return fail("bad file name \"" + f[1] + "\"");
    if (!ValidSource(f[2])) return fail("bad source path \"" + f[2] + "\"");
    if (!ParseFolder(f[3], &pf.folder)) return fail("unknown folder \"" + f[3] + "\"");
    if (f.size() == 5) {
      if (f[4] != "optional") return fail("unknown flag \"" + f[4] + "\"");
      pf.optional = true;
    }
    int r = static_cast<int>(pf.role);
    // Depend and Copy have the values 4 and 5 and may occur any number of times.
    if (r < 4) {
      if (seenRole[r]) return fail("a second \"" + f[0] + "\" file");
      seenRole[r] = true;
    }
    // Compares without regard to case or folder: "A.dat" for system clashes with "a.DAT" for
    // driver.
    for (auto& other : m.files)
      if (EqualNoCase(other.name, f[1])) return fail("\"" + f[1] + "\" listed twice");
    pf.name = f[1];
    pf.source = f[2];
    m.files.push_back(std::move(pf));
  }
  // Can only be judged after the last line, since statements may come in any order. The other
  // headers may be absent.
  if (!seen[0]) {
    *error = "the manifest names no driver (\"name\")";
    return false;
  }
  *out = std::move(m);
  return true;
}

std::u16string FolderPath(Folder f) {
  switch (f) {
    case Folder::Driver: return u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3";
    case Folder::System: return u"C:\\Windows\\System32";
    case Folder::Windows: return u"C:\\Windows";
  }
  return u"";
}

}  // namespace qvspool

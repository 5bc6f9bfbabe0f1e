// qvrc: turns a resource text source into a data module, or into a C++ file
// that embeds the same image into a code module as its section "qvrsrc".
//
//   qvrc module <source> <output> [<depfile>]
//   qvrc embed  <source> <output.cpp> [<depfile>]
//
// The source format is described in platform/resources/README.md.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "resource_image.h"
#include "win32/strings.h"

namespace {

struct Error {
  std::string message;
};

[[noreturn]] void Fail(const std::string& file, size_t line, const std::string& message) {
  throw Error{file + ":" + std::to_string(line) + ": " + message};
}

// UTF-8 to UTF-16; false for malformed input.
bool Decode(const std::string& s, std::u16string* out) {
  out->clear();
  if (s.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(size_t(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), out->data(), n) == n;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::u16string Unescape(const std::u16string& in, const std::string& file, size_t line) {
  std::u16string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != u'\\') {
      out.push_back(in[i]);
      continue;
    }
    if (++i >= in.size()) Fail(file, line, "backslash at the end of the text");
    switch (in[i]) {
      case u'\\': out.push_back(u'\\'); break;
      case u't': out.push_back(u'\t'); break;
      case u'n': out.push_back(u'\n'); break;
      case u'r': out.push_back(u'\r'); break;
      case u'0': out.push_back(u'\0'); break;
      case u's': out.push_back(u' '); break;
      case u'u': {
        uint32_t v = 0;
        for (int k = 1; k <= 4; ++k) {
          int h = i + size_t(k) < in.size() ? HexValue(in[i + size_t(k)]) : -1;
          if (h < 0) Fail(file, line, "\\u needs four hex digits");
          v = v * 16 + uint32_t(h);
        }
        out.push_back(char16_t(v));
        i += 4;
        break;
      }
      default: Fail(file, line, "unknown escape");
    }
  }
  return out;
}

bool ParseNumber(const std::string& s, uint32_t* v) {
  if (s.empty() || s.size() > 5) return false;
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint32_t(c - '0');
  }
  *v = n;
  return true;
}

// A type or name: a number, an RT_ name (types only) or a text (upper-cased).
qvres::Key ParseKey(const std::string& s, bool type, const std::string& file, size_t line) {
  static const std::map<std::string, uint32_t> kTypes = {
      {"RT_CURSOR", 1}, {"RT_BITMAP", 2}, {"RT_ICON", 3},         {"RT_MENU", 4},          {"RT_DIALOG", 5},
      {"RT_STRING", 6}, {"RT_FONT", 8},   {"RT_ACCELERATOR", 9}, {"RT_RCDATA", 10},       {"RT_GROUP_CURSOR", 12},
      {"RT_GROUP_ICON", 14}, {"RT_VERSION", 16}, {"RT_HTML", 23}, {"RT_MANIFEST", 24}};
  qvres::Key key;
  if (ParseNumber(s, &key.id)) {
    if (key.id == 0 || key.id > 0xFFFF) Fail(file, line, "ids run from 1 to 65535");
    return key;
  }
  if (type) {
    auto it = kTypes.find(s);
    if (it != kTypes.end()) {
      key.id = it->second;
      return key;
    }
  }
  std::u16string name;
  if (s.empty() || !Decode(s, &name)) Fail(file, line, "bad resource type or name");
  for (auto& c : name)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  key.name = name;
  return key;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<qvres::Resource> Compile(const std::string& source, std::vector<std::string>* inputs) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw Error{source + ": cannot be read"};
  std::vector<std::pair<uint32_t, std::u16string>> strings;
  std::map<uint32_t, size_t> stringLines;
  std::vector<qvres::Resource> resources;
  std::string section, line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') Fail(source, number, "a section line ends with ']'");
      section = line.substr(1, line.size() - 2);
      if (section != "strings" && section != "files") Fail(source, number, "unknown section [" + section + "]");
      continue;
    }
    auto fields = SplitTabs(line);
    if (section == "strings") {
      uint32_t id;
      if (fields.size() < 2 || !ParseNumber(fields[0], &id) || id > 0xFFFF)
        Fail(source, number, "a string line is <id 0-65535><TAB><text>");
      std::string text = line.substr(fields[0].size() + 1);  // the text may hold tabs
      std::u16string wide;
      if (!Decode(text, &wide)) Fail(source, number, "the text is not UTF-8");
      if (stringLines.count(id))
        Fail(source, number, "string " + std::to_string(id) + " repeats line " + std::to_string(stringLines[id]));
      stringLines[id] = number;
      std::u16string value = Unescape(wide, source, number);
      if (value.size() > 0xFFFF) Fail(source, number, "a string holds at most 65535 units");
      strings.emplace_back(id, value);
    } else if (section == "files") {
      if (fields.size() != 3) Fail(source, number, "a file line is <type><TAB><name><TAB><path>");
      qvres::Resource r;
      r.type = ParseKey(fields[0], true, source, number);
      r.name = ParseKey(fields[1], false, source, number);
      if (r.type.id == qvres::kStringType) Fail(source, number, "strings belong in [strings]");
      std::string path = fields[2][0] == '/' ? fields[2] : Folder(source) + "/" + fields[2];
      std::ifstream data(path, std::ios::binary);
      if (!data) Fail(source, number, "cannot read " + path);
      std::ostringstream bytes;
      bytes << data.rdbuf();
      r.data = bytes.str();
      for (const auto& other : resources)
        if (other.type == r.type && other.name == r.name) Fail(source, number, "the resource repeats an earlier one");
      inputs->push_back(path);
      resources.push_back(std::move(r));
    } else {
      Fail(source, number, "a line outside any section");
    }
  }
  for (auto& block : qvres::StringBlocks(strings)) resources.push_back(std::move(block));
  return resources;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw Error{path + ": cannot be written"};
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw Error{path + ": cannot be written"};
}

std::string EmbedSource(const std::string& image) {
  std::string out =
      "// Generated by qvrc: the module's resources, read by the platform's\n"
      "// resource functions from the section \"qvrsrc\".\n"
      "__attribute__((section(\"qvrsrc\"), used, aligned(16)))\n"
      "static const unsigned char qv_resource_image[] = {\n";
  char buffer[8];
  for (size_t i = 0; i < image.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%u,", static_cast<unsigned char>(image[i]));
    out += buffer;
    if (i % 24 == 23) out += "\n";
  }
  out += "\n};\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "module") != 0 && std::strcmp(argv[1], "embed") != 0)) {
    std::cerr << "usage: qvrc module|embed <source> <output> [<depfile>]\n";
    return 2;
  }
  try {
    std::vector<std::string> inputs;
    std::string image = qvres::Write(Compile(argv[2], &inputs));
    std::vector<qvres::Entry> check;
    std::string error;
    if (!qvres::Parse(image, &check, &error)) throw Error{"internal error: " + error};
    WriteFile(argv[3], std::strcmp(argv[1], "embed") == 0 ? EmbedSource(image) : image);
    if (argc > 4) {
      std::string deps = std::string(argv[3]) + ":";
      for (const auto& p : inputs) deps += " " + p;
      WriteFile(argv[4], deps + "\n");
    }
  } catch (const Error& e) {
    std::cerr << "qvrc: " << e.message << "\n";
    return 1;
  }
  return 0;
}

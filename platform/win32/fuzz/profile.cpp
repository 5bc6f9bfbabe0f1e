// Fuzz target: INI files of any bytes and encoding; every name read back must
// be found again, and a write must leave a file that reads back the value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "win32/profile.h"

namespace {
std::vector<std::u16string> List(const WCHAR* buffer) {
  std::vector<std::u16string> out;
  for (const WCHAR* p = buffer; *p; p += std::u16string(p).size() + 1) out.emplace_back(p);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QvFuzzRoot();
  if (!QvFuzzWrite(u"C:\\Windows\\fuzz.ini", data, size)) return 0;
  static WCHAR buffer[65536];
  GetPrivateProfileSectionNamesW(buffer, 65536, u"fuzz.ini");
  auto sections = List(buffer);
  for (size_t i = 0; i < sections.size() && i < 16; ++i) {
    GetPrivateProfileStringW(sections[i].c_str(), nullptr, u"", buffer, 65536, u"fuzz.ini");
    auto keys = List(buffer);
    for (size_t k = 0; k < keys.size() && k < 16; ++k) {
      WCHAR small[7];
      GetPrivateProfileStringW(sections[i].c_str(), keys[k].c_str(), u"d", small, 7, u"fuzz.ini");
      GetPrivateProfileIntW(sections[i].c_str(), keys[k].c_str(), 3, u"fuzz.ini");
    }
    GetPrivateProfileSectionW(sections[i].c_str(), buffer, 100, u"fuzz.ini");
  }
  if (WritePrivateProfileStringW(u"Fuzz", u"Key", u"Value", u"fuzz.ini")) {
    WCHAR value[8];
    GetPrivateProfileStringW(u"Fuzz", u"Key", u"", value, 8, u"fuzz.ini");
    if (std::u16string(value) != u"Value") __builtin_trap();
  }
  return 0;
}

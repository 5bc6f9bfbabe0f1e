/*
 * Reads a section of an INI file into key and value pairs kept in file order, finds or changes a
 * pair in memory, and writes a list back as the whole section. Watermark titles come out of such a
 * list as the values under the keys 0, 1, 2 and so on. Keys are compared without regard to case,
 * and the pairs own their text, so they outlive the read buffer.
 */
#include "core/watermarklist.h"

#include <string>
#include <string_view>

#include "win32/profile.h"
#include "win32/strings.h"

namespace {

std::u16string_view Trim(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return s.substr(b, e - b);
}

// Takes off one matching pair of quotes; a lone quote or a mixed pair such as "a' stays as it is.
std::u16string_view Unquote(std::u16string_view v) {
  if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

IniLines ReadIniSectionLines(LPCWSTR section, LPCWSTR file) {
  IniLines lines;
  if (section == nullptr || file == nullptr || file[0] == 0) return lines;
  // The list is cut to size - 2 when it does not fit.
  std::u16string buffer(1024, u'\0');
  DWORD n = 0;
  for (;;) {
    n = GetPrivateProfileSectionW(section, buffer.data(), static_cast<DWORD>(buffer.size()), file);
    // A cut list returns size - 2: with 1024 characters that is 1022, and 1022 + 2 is not below
    // 1024, so the buffer doubles and the section is read again.
    if (n + 2 < buffer.size()) break;
    buffer.assign(buffer.size() * 2, u'\0');
  }
  // Each key and value is copied once, out of the buffer.
  const std::u16string_view all(buffer.data(), n);
  for (size_t start = 0; start < n;) {
    size_t end = all.find(u'\0', start);
    if (end == std::u16string_view::npos) end = n;
    std::u16string_view line = all.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    size_t eq = line.find(u'=');
    // Without '=' eq is npos, so the whole line becomes the key and its value stays empty.
    std::u16string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    std::u16string_view value =
        eq == std::u16string_view::npos ? std::u16string_view() : Unquote(Trim(line.substr(eq + 1)));
    lines.emplace_back(std::u16string(key), std::u16string(value));
  }
  return lines;
}

const std::u16string* FindIniValue(const IniLines& lines, LPCWSTR key) {
  if (key == nullptr) return nullptr;
  const std::u16string wanted(key);
  for (const auto& [k, v] : lines)
    if (QvEqualNoCase(k, wanted)) return &v;
  return nullptr;
}

void SetIniLine(IniLines* lines, LPCWSTR key, const std::u16string& value) {
  if (lines == nullptr || key == nullptr) return;
  const std::u16string wanted(key);
  for (auto& [k, v] : *lines) {
    if (QvEqualNoCase(k, wanted)) {
      v = value;
      return;
    }
  }
  lines->emplace_back(wanted, value);
}

BOOL WriteIniSectionLines(LPCWSTR section, const IniLines& lines, LPCWSTR file) {
  std::u16string block;
  for (const auto& [k, v] : lines) {
    block += k;
    block += u'=';
    block += v;
    block += u'\0';
  }
  block += u'\0';
  block += u'\0';
  return WritePrivateProfileSectionW(section, block.c_str(), file);
}

std::vector<std::u16string> WatermarkListTitles(const IniLines& list) {
  std::vector<std::u16string> titles;
  for (int i = 0;; ++i) {
    const std::u16string key = QvUtf8ToUtf16(std::to_string(i));
    const std::u16string* title = FindIniValue(list, key.c_str());
    // The first gap or empty title ends the list: keys 0, 1 and 3 give two titles.
    if (title == nullptr || title->empty()) break;
    titles.push_back(*title);
  }
  return titles;
}

std::vector<std::u16string> ReadWatermarkList(LPCWSTR file) {
  return WatermarkListTitles(ReadIniSectionLines(kWatermarkListSection, file));
}

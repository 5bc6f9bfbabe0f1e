// The walk of a watermark INI's ":qnwatermark:" list, shared with the
// PrintSchema library.
#include <string>
#include <vector>

#include "core/watermark_ini.h"
#include "win32/profile.h"
#include "win32/strings.h"

namespace {

// The value of a present key, read whole ("" when missing).
std::u16string WholeValue(LPCWSTR section, LPCWSTR key, LPCWSTR file) {
  std::u16string buffer(64, u'\0');
  for (;;) {
    const DWORD n = GetPrivateProfileStringW(section, key, u"", buffer.data(), static_cast<DWORD>(buffer.size()), file);
    if (n + 1 < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.assign(buffer.size() * 2, u'\0');
  }
}

}  // namespace

std::vector<std::u16string> ReadWatermarkTitles(LPCWSTR pIniFile) {
  std::vector<std::u16string> titles;
  if (pIniFile == nullptr || pIniFile[0] == 0) return titles;
  for (int i = 0;; ++i) {
    std::u16string title = WholeValue(kWatermarkListSection, QvFormatStringW(u"%d", i).c_str(), pIniFile);
    if (title.empty()) break;
    titles.push_back(std::move(title));
  }
  return titles;
}

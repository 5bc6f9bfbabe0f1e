/*
 * Reads watermark definitions from the INI and fills in defaults for missing keys. Each section is
 * fetched once as a list of lines, and the helpers then look up keys in that list. WatermarkTitle
 * gives titles the common length that callers compare by.
 */
#include "watermark_ini.h"

#include "win32/profile.h"

namespace {

// A value as GetPrivateProfileIntW reads it (with its room of 63
// characters).
UINT IniInt(const IniLines& lines, LPCWSTR key, UINT defaultValue) {
  const std::u16string* v = FindIniValue(lines, key);
  return QvProfileValueInt(v != nullptr ? v->substr(0, 63).c_str() : nullptr, static_cast<INT>(defaultValue));
}

std::u16string IniText(const IniLines& lines, LPCWSTR key, const std::u16string& defaultValue, size_t room) {
  const std::u16string* v = FindIniValue(lines, key);
  std::u16string text = v != nullptr ? *v : defaultValue;
  // The room includes a terminator: 128 keeps at most 127 characters, and 0 means no limit.
  if (room > 0 && text.size() > room - 1) text.resize(room - 1);
  return text;
}

}  // namespace

UINT WatermarkIniSection::ColorRef() const {
  if (hasRgb) return rgb;
  // Without an RGB value the colour is a grey made from a percentage: 32 gives 81, and 255 - 81 =
  // 174, so 0xAEAEAE; 100 gives black.
  UINT density = (color * 255 / 100) & 0xFF;
  return (255 - density) * 0x010101;
}

WatermarkIniSection ReadWatermarkSection(LPCWSTR title, size_t room) {
  WatermarkIniSection s;
  IniLines lines = ReadIniSectionLines(title, kWatermarkIniName);
  s.text = IniText(lines, u"Strings", u"", room);
  s.font = IniText(lines, u"Font", u"Arial", room);
  s.size = IniInt(lines, u"Size", 72);
  s.style = IniInt(lines, u"Style", 0);
  const std::u16string* rgb = FindIniValue(lines, u"RGB");
  // An empty RGB entry counts as none, so ColorRef falls back to Color.
  s.hasRgb = rgb != nullptr && !rgb->empty();
  s.rgb = IniInt(lines, u"RGB", 0xC0C0C0);
  s.color = IniInt(lines, u"Color", 32);
  s.angle = IniInt(lines, u"Angle", 45);
  s.autoCenter = IniInt(lines, u"AutoCenter", 0);
  s.x = IniInt(lines, u"x", 0);
  s.y = IniInt(lines, u"y", 0);
  s.scale = IniInt(lines, u"Scale", 100);
  s.subData = IniInt(lines, u"SubData", 100);
  s.file = IniText(lines, u"File", u"", room);
  s.tmpFile = IniText(lines, u"TmpFile", u"", room);
  return s;
}

IniLines ReadWatermarkListSection() { return ReadIniSectionLines(kWatermarkListSection, kWatermarkIniName); }

IniLines ReadWatermarkPrinterSection(LPCWSTR printerName) {
  return ReadIniSectionLines(printerName, kWatermarkIniName);
}

std::u16string WatermarkTitle(const std::u16string& title) { return title.substr(0, 127); }

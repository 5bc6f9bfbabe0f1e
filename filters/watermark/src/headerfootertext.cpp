// The header/footer's line: the date and time texts from the driver's
// language library and the identification.
#include <string>
#include <vector>

#include "spooler/winspool.h"
#include "watermark/decorationsettings.h"
#include "watermark/fieldformat.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "win32/system.h"

namespace {

constexpr size_t kMaxPath = 259;  // characters, without the terminator

// The thread's last error as a failure; E_FAIL when it holds none.
HRESULT LastErrorResult() {
  DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// A REG_SZ printer data value of at most 260 characters; empty otherwise.
std::u16string PrinterText(HANDLE printer, LPCWSTR name) {
  WCHAR text[260] = {};
  DWORD type = 0, needed = 0;
  if (GetPrinterDataW(printer, name, &type, reinterpret_cast<LPBYTE>(text), sizeof text - sizeof(WCHAR), &needed) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return u"";
  text[259] = 0;
  return text;
}

// A library file name of printer data may only name a file beside the
// configuration module.
bool IsBareFileName(const std::u16string& name) {
  return !name.empty() && name.find_first_of(u"\\/:") == std::u16string::npos && name != u"." && name != u"..";
}

// The five string ids of "DateTimeIDs": all of them, or all 0 unless five
// pieces are there.
void ReadStringIds(HANDLE printer, UINT ids[5]) {
  std::u16string text = PrinterText(printer, u"DateTimeIDs");
  std::vector<std::u16string> pieces;
  size_t start = 0;
  while (pieces.size() < 5) {
    size_t comma = text.find(u',', start);
    pieces.push_back(text.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start));
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  for (int i = 0; i < 5; ++i) ids[i] = 0;
  if (pieces.size() < 5) return;
  for (int i = 0; i < 5; ++i) {
    UINT v = 0;
    for (char16_t c : pieces[i]) {
      if (c < u'0' || c > u'9') break;
      v = v * 10 + static_cast<UINT>(c - u'0');
    }
    ids[i] = v;
  }
}

// A string of the library, at most 199 characters.
bool LoadText(HMODULE library, UINT id, std::u16string* text) {
  WCHAR slot[200] = {};
  SetLastError(0);
  if (LoadStringW(library, id, slot, 200) <= 0) return false;
  *text = slot;
  return true;
}

std::u16string Truncated(BSTR text) {
  std::u16string s(text ? text : u"");
  return s.size() > kMaxPath ? s.substr(0, kMaxPath) : s;
}

}  // namespace

HRESULT CXDDecorationSettings::BuildLine(std::u16string* line) const {
  line->clear();
  const PTHeaderFooterSettings& h = m_headerFooter;
  // The configuration module's folder holds the language library.
  DWORD needed = 0;
  SetLastError(0);
  GetPrinterDriverW(m_printer, nullptr, 2, nullptr, 0, &needed);
  if (needed < sizeof(DRIVER_INFO_2W)) return LastErrorResult();
  std::vector<BYTE> info(needed);
  if (!GetPrinterDriverW(m_printer, nullptr, 2, info.data(), needed, &needed)) return LastErrorResult();
  const auto* driver = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
  std::u16string fallback(driver->pConfigFile ? driver->pConfigFile : u"");
  std::u16string library;
  std::u16string name = PrinterText(m_printer, u"LangDLL");
  if (IsBareFileName(name)) {
    size_t cut = fallback.find_last_of(u"\\/:");
    library = (cut == std::u16string::npos ? fallback : fallback.substr(0, cut + 1)) + name;
  }
  // Paths are refused, never cut, when they do not fit; both libraries are
  // read as data, so no code of theirs runs.
  HMODULE module = nullptr;
  if (!library.empty() && library.size() <= kMaxPath)
    module = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module && !fallback.empty() && fallback.size() <= kMaxPath)
    module = LoadLibraryExW(fallback.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return LastErrorResult();

  UINT ids[5];
  ReadStringIds(m_printer, ids);
  const SYSTEMTIME& t = m_time;
  HRESULT hr = S_OK;
  std::u16string date, time, id;
  auto fill = [&](BSTR dataFormat, BSTR stringFormat, bool isDate, std::u16string* out) {
    std::vector<XDField> args;
    std::u16string letters = Truncated(dataFormat);
    for (size_t i = 0; i < letters.size() && args.size() < 4; ++i) {
      std::u16string text;
      char16_t c = letters[i];
      if (isDate && (c == u'M' || c == u'W' || c == u'w')) {
        UINT sid = c == u'M' ? t.wMonth + ids[2] - 1 : c == u'W' ? ids[1] + t.wDayOfWeek : ids[0] + t.wDayOfWeek;
        if (!LoadText(module, sid, &text)) {
          hr = LastErrorResult();
          return;
        }
        args.push_back(XDField::Text(text));
      } else if (isDate && c == u'd') {
        args.push_back(XDField::Number(t.wDay));
      } else if (c == u'm') {
        args.push_back(XDField::Number(isDate ? t.wMonth : t.wMinute));
      } else if (isDate && c == u'y') {
        bool minus = i + 1 < letters.size() && letters[i + 1] == u'-';
        if (minus) ++i;
        LONG n = 0;
        while (i + 1 < letters.size() && letters[i + 1] >= u'0' && letters[i + 1] <= u'9' && n < 100000)
          n = n * 10 + (letters[++i] - u'0');
        args.push_back(XDField::Number(minus ? t.wYear - n : t.wYear + n));
      } else if (!isDate && (c == u'A' || c == u'a')) {
        if (!LoadText(module, t.wHour / 12 + ids[c == u'A' ? 4 : 3], &text)) text = t.wHour >= 12 ? u"PM" : u"AM";
        args.push_back(XDField::Text(text));
      } else if (!isDate && c == u'H') {
        args.push_back(XDField::Number(t.wHour % 12 == 0 ? 12 : t.wHour % 12));
      } else if (!isDate && c == u'h') {
        args.push_back(XDField::Number(t.wHour));
      } else if (!isDate && c == u's') {
        args.push_back(XDField::Number(t.wSecond));
      }
    }
    // A pattern that does not suit its arguments gives an empty text.
    XDFormatFields(stringFormat, args, out);
  };
  if (h.DateType < kDateTypeNone) fill(h.DateDataFormat, h.DateStringFormat, true, &date);
  if (SUCCEEDED(hr) && h.TimeType < kTimeTypeNone) fill(h.TimeDataFormat, h.TimeStringFormat, false, &time);
  if (SUCCEEDED(hr)) {
    if (h.IDPrint == kIDPrintCustom) {
      id.assign(h.CustomName ? h.CustomName.m_str : u"", h.CustomName.Length());
    } else if (h.IDPrint == kIDPrintUserName) {
      // The name of the job's own user, which no ticket can change; the
      // ticket's name only when there is no usable token.
      bool named = false;
      if (m_token && ImpersonateLoggedOnUser(m_token)) {
        WCHAR user[257] = {};
        DWORD size = 257;
        named = GetUserNameW(user, &size) != FALSE;
        if (named) id = user;
        // Going on as the user is not an option.
        if (!RevertToSelf()) hr = LastErrorResult();
      }
      if (!named && SUCCEEDED(hr)) id.assign(m_spooling.DefaultUserName ? m_spooling.DefaultUserName.m_str : u"",
                                             m_spooling.DefaultUserName.Length());
    }
  }
  for (const std::u16string* part : {&date, &time, &id}) {
    if (part->empty()) continue;
    if (!line->empty()) *line += u' ';
    *line += *part;
  }
  FreeLibrary(module);
  return hr;
}

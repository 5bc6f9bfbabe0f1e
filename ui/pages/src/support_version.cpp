// The driver's version and date lines (the Support page and the About
// dialog share them), the About dialog, and the guarded formatter of
// resource strings with numbers.
#include <string>

#include "pages/support.h"
#include "pages/toolkit.h"
#include "user/winuser.h"
#include "win32/strings.h"

namespace {

constexpr UINT kStrVersionTemplate = 20002;
constexpr UINT kStrDateTemplate = 20003;
constexpr UINT kStrVersion = 10560;
constexpr UINT kStrMonthBase = 10316;  // + month 1-12
constexpr int kLineChars = 256;

std::u16string ResString(UINT id) {
  WCHAR text[kLineChars] = {};
  LoadResString(id, text, kLineChars);
  return text;
}

std::u16string Number(LPCWSTR format, int value) { return QvFormatStringW(format, value); }

struct Token {
  const char16_t* name;
  std::u16string value;
};

// Each token found is replaced in one scan from the left; the longer tokens
// are tried first at each place and the scan goes on after the replacement.
std::u16string ReplaceTokens(const std::u16string& text, const Token* tokens, size_t count) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    for (size_t t = 0; t < count; ++t) {
      const std::u16string name = tokens[t].name;
      if (text.compare(i, name.size(), name) == 0) {
        out += tokens[t].value;
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

void CopyOut(const std::u16string& text, LPWSTR pOut, int cch) {
  if (pOut != nullptr && cch > 0) lstrcpynW(pOut, text.c_str(), cch);
}

}  // namespace

int FormatResourceNumbers(LPWSTR pOut, int cch, LPCWSTR pFormat, const int* pValues, int count) {
  if (pOut == nullptr || cch <= 0) return 0;
  pOut[0] = 0;
  if (pFormat == nullptr || pValues == nullptr || count <= 0) return 0;
  std::u16string out;
  int used = 0;
  bool bad = false;
  for (const char16_t* p = pFormat; *p != 0 && !bad; ++p) {
    if (*p != u'%') {
      out += *p;
    } else if (p[1] == u'%') {
      out += u'%';
      ++p;
    } else if (p[1] == u'd' && used < 4) {
      out += Number(u"%d", pValues[used < count ? used : count - 1]);
      ++used;
      ++p;
    } else {
      bad = true;
    }
  }
  if (bad) out = Number(u"%d", pValues[0]);
  lstrcpynW(pOut, out.c_str(), cch);
  return lstrlenW(pOut);
}

void BuildVersionLine(LPWSTR pOut, int cch) {
  const std::u16string pattern = ResString(kStrVersionTemplate);
  const std::u16string version = QvFormatStringW(u"%u.%02u", kDriverVersionMajor, kDriverVersionMinor);
  if (!pattern.empty()) {
    const Token tokens[] = {{u"*Win*", kDriverOsText}, {u"*Ver*", version}};
    CopyOut(ReplaceTokens(pattern, tokens, 2), pOut, cch);
    return;
  }
  std::u16string label = ResString(kStrVersion);
  if (label.empty()) label = u"Version";
  CopyOut(label + u" " + version, pOut, cch);
}

void BuildDateLine(LPWSTR pOut, int cch) {
  const int m = kDriverMonth, d = kDriverDay, y = kDriverYear;
  const std::u16string month = ResString(kStrMonthBase + UINT(m));
  const std::u16string pattern = ResString(kStrDateTemplate);
  if (!pattern.empty()) {
    const Token tokens[] = {
        {u"*yyyy*", Number(u"%04d", y)},
        {u"*MMM*", month.empty() ? Number(u"%02d", m) : month},
        {u"*yy*", Number(u"%02d", y % 100)},
        {u"*MM*", Number(u"%02d", m)},
        {u"*dd*", Number(u"%02d", d)},
        {u"*y*", Number(u"%d", y % 100)},
        {u"*M*", Number(u"%d", m)},
        {u"*d*", Number(u"%d", d)},
    };
    CopyOut(ReplaceTokens(pattern, tokens, sizeof tokens / sizeof tokens[0]), pOut, cch);
    return;
  }
  // The stored text "04 / 03 %s 2009": from its sixth character with the
  // month's name, or whole with "/" when the library has no month names.
  std::u16string text = kDriverDateText;
  std::u16string fill = u"/";
  if (!month.empty()) {
    text = text.substr(5);
    fill = month;
  }
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, fill);
  CopyOut(text, pOut, cch);
}

void FormatVersionText(HWND hWnd, int versionId, int dateId) {
  WCHAR line[kLineChars] = {};
  if (versionId != 0) {
    BuildVersionLine(line, kLineChars);
    SetDlgItemTextSafe(hWnd, versionId, line);
  }
  if (dateId != 0) {
    BuildDateLine(line, kLineChars);
    SetDlgItemTextSafe(hWnd, dateId, line);
  }
}

// The About dialog: the driver's name as its title and in 5107, the version
// and date lines in 5108 and 5109; the template's other texts stay.
INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  switch (uMsg) {
    case WM_INITDIALOG: {
      auto* c = reinterpret_cast<UiContext*>(lParam);
      SetWindowLongPtrW(hDlg, DWLP_USER, lParam);
      if (c != nullptr) {
        SetCurrentResourceLibrary(c->hResStrings);
        if (c->pDriverName != nullptr) {
          SetWindowTextW(hDlg, c->pDriverName);
          SetDlgItemTextSafe(hDlg, kIdAboutName, c->pDriverName);
        }
      }
      FormatVersionText(hDlg, kIdAboutVersion, kIdAboutDate);
      return TRUE;
    }
    case WM_COMMAND: return EndSupportDialog(hDlg, wParam);
    default: return FALSE;
  }
}

INT_PTR EndSupportDialog(HWND hDlg, WPARAM wParam) {
  if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return FALSE;
  EndDialog(hDlg, LOWORD(wParam));
  return TRUE;
}

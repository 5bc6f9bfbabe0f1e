// The custom paper store: the unit conversion, the tenths number format and
// the named sizes kept in printer data "CstPaper" as UTF-16 text records
// "name,unit,width,length;" followed by one zero character.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/events.h"
#include "pages/custom_paper.h"
#include "pages/toolkit.h"
#include "spooler/winspool.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Converts, parses and formats paper lengths and keeps a bounded list of named sizes that travels
// to and from printer data as text. LoadCustomPapers turns the data into records with a small
// state machine, and SaveCustomPapers writes the text that CustomPapersText builds. In between,
// the Add, Delete, Select and Fill functions work on the list in memory and exchange the current
// size with the DEVMODE. Loading and adding both replace a record of the same name, which keeps
// names unique. Lengths are tenths of a millimetre; hundredths of an inch appear only for input
// and display.
struct FixedPair {
  int tenthMm, hundredthInch;
};
// Looked up before the arithmetic in both directions. Only 1160/456 differs from it: MulDiv would
// give 457 for 1160 and 1158 for 456. The other three agree with the rounded result.
constexpr FixedPair kFixedPairs[] = {{699, 275}, {1160, 456}, {2159, 850}, {4064, 1600}};

bool IsBlank(WCHAR ch) { return ch == u' ' || ch == u'\t'; }
bool IsDigit(WCHAR ch) { return ch >= u'0' && ch <= u'9'; }

// A name as the store keeps it: at most 30 characters, without the record's
// separators "," and ";" (which would split the record when it is read back).
void StoredName(LPCWSTR pName, WCHAR (&out)[32]) {
  std::memset(out, 0, sizeof(out));
  int n = 0;
  // The array was cleared whole, so a null name gives an empty one and no old characters follow a
  // short one.
  for (int i = 0; pName != nullptr && pName[i] != 0 && n < kCustomPaperNameChars; ++i)
    if (pName[i] != u',' && pName[i] != u';') out[n++] = pName[i];
}

// The last record named so, or -1.
int FindLast(const CustomPaperList* pList, LPCWSTR pName) {
  // For an empty list the loop starts at -1 and does not run.
  for (int i = int(pList->Count) - 1; i >= 0; --i)
    if (lstrcmpW(pList->Records[i].Name, pName) == 0) return i;
  return -1;
}
// Loading and adding use this to overwrite a record in place. As long as names are unique it finds
// the same record as FindLast.
int FindFirst(const CustomPaperList* pList, LPCWSTR pName) {
  for (int i = 0; i < int(pList->Count); ++i)
    if (lstrcmpW(pList->Records[i].Name, pName) == 0) return i;
  return -1;
}

// Yields the number scaled by one decimal place more than asked: "215.9" with 0 gives 2159, "8.5"
// with 1 gives 850. Invalid text gives -1; negative numbers come back negative and are left to the
// caller's range check.
int Parse(LPCWSTR pText, int decimals, WCHAR point, bool restDigitsOnly) {
  if (pText == nullptr) return -1;
  const WCHAR* p = pText;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == u'-') {
    negative = true;
    ++p;
    while (IsBlank(*p)) ++p;
  }
  long value = 0;
  bool digits = false;
  for (; IsDigit(*p); ++p) {
    digits = true;
    // The cap keeps long digit strings from overflowing: even after two more decimal places the
    // value fits a long, and the 32767 test below then refuses it.
    value = std::min<long>(value * 10 + (*p - u'0'), 1000000);
  }
  if (*p == point) {
    ++p;
  } else if (*p != 0) {
    return -1;
  }
  // Missing decimals count as zeros and surplus ones are cut, not rounded: with decimals 1, "8"
  // gives 800 and "8.509" gives 850.
  for (int i = 0; i <= decimals; ++i) {
    value *= 10;
    if (IsDigit(*p)) {
      digits = true;
      value += *p++ - u'0';
    }
  }
  if (restDigitsOnly) {
    for (; *p != 0; ++p)
      if (!IsDigit(*p)) return -1;
  }
  // Without the digits flag a lone point would pass as 0.
  if (!digits || value > 32767) return -1;
  return int(negative ? -value : value);
}

}  // namespace

int TenthMmToHundredthInch(int tenthMm) {
  for (const FixedPair& f : kFixedPairs)
    if (f.tenthMm == tenthMm) return f.hundredthInch;
  // MulDiv rounds to the nearest unit, so a round trip can shift a value: 100 becomes 39 and comes
  // back as 99.
  return MulDiv(tenthMm, 100, 254);
}

int HundredthInchToTenthMm(int hundredthInch) {
  for (const FixedPair& f : kFixedPairs)
    if (f.hundredthInch == hundredthInch) return f.tenthMm;
  return MulDiv(hundredthInch, 254, 100);
}

int ParseTenths(LPCWSTR pText, int decimals) { return Parse(pText, decimals, u'.', true); }

// Unlike ParseTenths, this accepts other text after the decimals, so "8.55 in" still gives 855.
int ParseTenthsSep(LPCWSTR pText, int decimals, WCHAR separator) { return Parse(pText, decimals, separator, false); }

void FormatTenthsSep(int value, LPWSTR pText, BOOL bHundredths, WCHAR separator) {
  std::u16string out;
  // The sign is written on its own, because -5 tenths has a whole part of 0 and would lose it.
  if (value < 0) out += u'-';
  const long v = value < 0 ? -long(value) : long(value);
  const long scale = bHundredths ? 100 : 10;
  out += QvFormatStringW(u"%ld", v / scale);
  out += separator;
  if (bHundredths) {
    const long frac = v % 100;
    out += char16_t(u'0' + frac / 10);
    // A trailing zero is dropped but one decimal stays: 856 gives "8.56", 850 "8.5" and 800 "8.0".
    if (frac % 10 != 0) out += char16_t(u'0' + frac % 10);
  } else {
    out += char16_t(u'0' + v % 10);
  }
  // The caller's buffer must hold 16 characters.
  lstrcpynW(pText, out.c_str(), 16);
}

void FormatTenths(int value, LPWSTR pText, BOOL bHundredths) { FormatTenthsSep(value, pText, bHundredths, u'.'); }

int CheckCustomSizeValue(HWND hDlg, UiContext* pContext, int editId, int min, int max, UINT messageId,
                         BOOL bInches, UINT captionId, int captionControl) {
  WCHAR text[30] = {};
  GetDlgItemTextW(hDlg, editId, text, 30);
  const int decimals = bInches ? 1 : 0;
  const WCHAR separator = pContext != nullptr ? pContext->DecimalSeparator : 0;
  // A missing context or separator falls back to the point and to the stricter parser.
  const int value = separator != 0 ? ParseTenthsSep(text, decimals, separator) : ParseTenths(text, decimals);
  // Invalid text arrives as -1 and fails here too, provided min is not negative. The result stays
  // in the unit of the edit.
  if (value >= min && value <= max) return value;
  if (messageId != 0) {
    WCHAR caption[kMessageChars] = {};
    if (captionId != 0) {
      LoadResString(captionId, caption, kMessageChars);
    } else {
      GetDlgItemTextW(hDlg, captionControl, caption, kMessageChars);
      PlainLabelText(caption);
    }
    // The message goes through the shared global buffer, whose former text is lost.
    LoadResString(messageId, g_szMessageText, kMessageChars);
    MessageBoxW(hDlg, g_szMessageText, caption, MB_OK | MB_ICONERROR);
  }
  return -1;
}

int LoadCustomPapers(HWND, UiContext* pContext, CustomPaperList* pList) {
  if (pList == nullptr) return -1;
  std::memset(pList, 0, sizeof(*pList));
  BYTE data[kCustomPaperDataMax] = {};
  DWORD type = 0, size = 0;
  // Data larger than the buffer makes the call fail, which counts as no stored sizes: the list
  // stays empty and the result is 0.
  if (pContext == nullptr ||
      GetPrinterDataW(pContext->hPrinter, u"CstPaper", &type, data, sizeof(data), &size) != ERROR_SUCCESS ||
      size == 0)
    return 0;
  size = std::min<DWORD>(size, sizeof(data));
  std::u16string text;
  // Saved text ends in a zero character; data that does not is taken as text in the ANSI code
  // page. A size of 1 is odd, so data[size - 2] is not reached for it.
  if (size % 2 != 0 || data[size - 1] != 0 || data[size - 2] != 0) {
    const int bytes = int(std::min<DWORD>(size, 769));
    const int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(data), bytes, nullptr, 0);
    text.resize(size_t(std::max(n, 0)));
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(data), bytes, text.data(), n);
  } else {
    text.resize(size / 2);
    std::memcpy(text.data(), data, size / 2 * 2);
  }

  // The states name, unit, width, length. Numbers past 65535 or sizes out of
  // their ranges drop the record; a name seen before takes the later values.
  enum { kName, kUnit, kWidth, kLength } state = kName;
  CustomPaperRecord rec{};
  int nameChars = 0;
  long fields[3] = {};
  for (char16_t ch : text) {
    if (pList->Count >= kCustomPaperMax) break;
    if (ch == 0) continue;
    if (state == kName) {
      if (ch == u',') {
        state = kUnit;
      } else if (nameChars < kCustomPaperNameChars) {
        rec.Name[nameChars++] = ch;
      }
      continue;
    }
    long& field = fields[state - kUnit];
    if (IsDigit(ch)) {
      // Capped just above the WORD range, so a number such as 70000 becomes 65536 and fails the
      // checks below instead of wrapping.
      field = std::min<long>(field * 10 + (ch - u'0'), 65536);
    } else if (ch == u',' && state != kLength) {
      state = state == kUnit ? kWidth : kLength;
    } else if (ch == u';' && state == kLength) {
      // Other characters among the numbers are skipped, and a record is taken only at its final
      // ";", so one cut off at the end is lost.
      const bool fits = fields[0] <= 65535 && fields[1] >= kCustomWidthMin && fields[1] <= kCustomWidthMax &&
                        fields[2] >= kCustomLengthMin && fields[2] <= kCustomLengthMax;
      if (fits) {
        rec.Unit = fields[0] != 0 ? 1 : 0;
        rec.Width = WORD(fields[1]);
        rec.Length = WORD(fields[2]);
        const int same = FindFirst(pList, rec.Name);
        // Count grows only when the name is new; a repeated name keeps its old position.
        pList->Records[same >= 0 ? same : int(pList->Count++)] = rec;
      }
      // Reset for dropped records as well, or their digits would run into the next record.
      rec = CustomPaperRecord{};
      nameChars = 0;
      fields[0] = fields[1] = fields[2] = 0;
      state = kName;
    }
  }
  return 1;
}

std::u16string CustomPapersText(const CustomPaperList* pList) {
  std::u16string text;
  for (DWORD i = 0; pList != nullptr && i < pList->Count && i < kCustomPaperMax; ++i) {
    const CustomPaperRecord& r = pList->Records[i];
    WCHAR name[32];
    StoredName(r.Name, name);
    text += name;
    text += QvFormatStringW(u",%d,%d,%d;", int(r.Unit), int(r.Width), int(r.Length));
  }
  return text;
}

BOOL SaveCustomPapers(UiContext* pContext, const CustomPaperList* pList) {
  if (pContext == nullptr || pList == nullptr) return FALSE;
  const std::u16string text = CustomPapersText(pList);
  // The count includes the closing zero by which LoadCustomPapers recognises UTF-16. An empty list
  // is stored as that one character.
  return SetPrinterDataAsAdmin(pContext->hPrinter, u"CstPaper", REG_BINARY,
                               reinterpret_cast<const BYTE*>(text.c_str()), DWORD((text.size() + 1) * 2));
}

int SelectCustomPaper(PRIVDEVMODE* pPriv, const CustomPaperList* pList, LPCWSTR pName) {
  const int i = pList != nullptr && pName != nullptr ? FindLast(pList, pName) : -1;
  if (i >= 0) {
    pPriv->UserPaperUnit = pList->Records[i].Unit;
    pPriv->UserPaperWidth = pList->Records[i].Width;
    pPriv->UserPaperLength = pList->Records[i].Length;
    return 1;
  }
  // A width above the maximum also becomes the minimum, not the nearest limit.
  if (pPriv->UserPaperWidth < kCustomWidthMin || pPriv->UserPaperWidth > kCustomWidthMax)
    pPriv->UserPaperWidth = kCustomWidthMin;
  if (pPriv->UserPaperLength < kCustomLengthMin || pPriv->UserPaperLength > kCustomLengthMax)
    pPriv->UserPaperLength = kCustomLengthMin;
  return 1;
}

int AddCustomPaper(PRIVDEVMODE* pPriv, CustomPaperList* pList) {
  WCHAR name[32];
  StoredName(pPriv->UserPaperName, name);
  if (name[0] == 0) return 0;
  int i = FindFirst(pList, name);
  if (i < 0) {
    // Checked only for new names, so an existing size can still be replaced when the list is full.
    if (pList->Count >= kCustomPaperMax) return 0;
    i = int(pList->Count++);
  }
  CustomPaperRecord& r = pList->Records[i];
  std::memcpy(r.Name, name, sizeof(r.Name));
  r.Unit = pPriv->UserPaperUnit != 0 ? 1 : 0;
  r.Width = pPriv->UserPaperWidth;
  r.Length = pPriv->UserPaperLength;
  return 1;
}

int DeleteCustomPaper(CustomPaperList* pList, LPCWSTR pName) {
  const int i = pName != nullptr ? FindLast(pList, pName) : -1;
  if (i < 0) return 0;
  // Closes the gap: with 5 records and i = 1, three records move down; for the last record nothing
  // moves.
  std::memmove(&pList->Records[i], &pList->Records[i + 1], (pList->Count - DWORD(i) - 1) * sizeof(CustomPaperRecord));
  --pList->Count;
  std::memset(&pList->Records[pList->Count], 0, sizeof(CustomPaperRecord));
  return 1;
}

void FillCustomPaperCombo(HWND hDlg, const PRIVDEVMODE* pPriv, const CustomPaperList* pList) {
  const HWND combo = GetDlgItem(hDlg, kIdCpName);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  int selected = -1;
  for (int i = int(pList->Count) - 1; i >= 0; --i) {
    const int item = int(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(pList->Records[i].Name)));
    if (selected < 0 && item >= 0 && lstrcmpW(pList->Records[i].Name, pPriv->UserPaperName) == 0) selected = item;
  }
  // With no match -1 is sent, which clears both the selection and the edit text.
  SendMessageW(combo, CB_SETCURSEL, WPARAM(selected), 0);
}

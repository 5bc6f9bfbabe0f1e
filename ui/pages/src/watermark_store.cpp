// The watermark store: the printer's current watermark read from the working
// watermark INI into the descriptor and the editor state, saved back under
// its title and mirrored into the model's template, deleted with every
// printer's references renumbered, and the watermark group of the tab set
// up.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/desc.h"
#include "core/forms.h"
#include "core/textconv.h"
#include "core/watermark_ini.h"
#include "core/watermarklist.h"
#include "pages/toolkit.h"
#include "pages/watermark.h"
#include "watermark_internal.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/profile.h"
#include "win32/strings.h"

namespace qvwm {

// The search for the terminator stops at the block's size, so a block filled to the last character
// is still read within its bounds.
std::u16string BlockText(HGLOBAL hBlock) {
  if (hBlock == nullptr) return {};
  const auto* p = static_cast<const WCHAR*>(GlobalLock(hBlock));
  if (p == nullptr) return {};
  std::u16string text(p, std::find(p, p + kPathChars, u'\0'));
  GlobalUnlock(hBlock);
  return text;
}

// GHND gives a movable, zeroed block. A failed allocation leaves a null handle, which then fails
// to lock and ends in FALSE.
BOOL SetBlockText(HGLOBAL* phBlock, const std::u16string& text) {
  if (*phBlock == nullptr) *phBlock = GlobalAlloc(GHND, kPathChars * sizeof(WCHAR));
  auto* p = static_cast<WCHAR*>(GlobalLock(*phBlock));
  if (p == nullptr) return FALSE;
  // Longer text is cut to 259 characters, leaving room for the terminator.
  const size_t n = std::min<size_t>(text.size(), kPathChars - 1);
  std::memcpy(p, text.data(), n * sizeof(WCHAR));
  p[n] = 0;
  GlobalUnlock(*phBlock);
  return TRUE;
}

HWND ListOwner(const UiContext* pContext, HWND hWnd) {
  return pContext != nullptr && pContext->hWatermarkTab != nullptr ? pContext->hWatermarkTab : hWnd;
}

std::u16string ListBoxText(HWND hList, int index) {
  const LRESULT n = SendMessageW(hList, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  // LB_ERR is negative: an index outside the list gives an empty string.
  if (n < 0) return {};
  // The control writes a terminator too, so the buffer is one longer than the text and is trimmed
  // afterwards.
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  SendMessageW(hList, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}

std::u16string ComboText(HWND hCombo, int index) {
  // The same scheme as ListBoxText, with the combo box's own messages.
  const LRESULT n = SendMessageW(hCombo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (n < 0) return {};
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  SendMessageW(hCombo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}

std::u16string WindowText(HWND hWnd) {
  const int n = GetWindowTextLengthW(hWnd);
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  const int got = GetWindowTextW(hWnd, text.data(), n + 1);
  // The number of characters really copied decides the length, since the length asked for
  // beforehand may be larger than the text.
  text.resize(static_cast<size_t>(got < 0 ? 0 : got));
  return text;
}

int FindListText(HWND hList, const std::u16string& text) {
  const int count = static_cast<int>(SendMessageW(hList, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    if (QvEqualNoCase(ListBoxText(hList, i), text)) return i;
  return -1;
}

// The weights add up to 16, hence the shift by 4. Grey 120 gives 120, then 135 * 100 / 255 = 52;
// white gives 0 and black 100.
int ColorDarkness(COLORREF color) {
  const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  return (255 - ((5 * r + 9 * g + 2 * b) >> 4)) * 100 / 255;
}

std::u16string DescriptorText(const JOBBLOCK& job) {
  // One zero byte more than the field, so that a text filling the field completely still ends.
  char text[sizeof job.WatermarkText + 1] = {};
  std::memcpy(text, job.WatermarkText, sizeof job.WatermarkText);
  WCHAR wide[sizeof text];
  AnsiToWide(wide, text, static_cast<int>(sizeof text));
  return wide;
}

// The DEVMODE's lengths are tenths of a millimetre, so times 100 makes microns: 2100 becomes
// 210000. These values remain when no paper is named or its form is not found.
void PaperMicrons(UiContext* pContext, DEVMODEW* pDevMode, LONG* pWidth, LONG* pLength) {
  *pWidth = static_cast<LONG>(pDevMode->dmPaperWidth) * 100;
  *pLength = static_cast<LONG>(pDevMode->dmPaperLength) * 100;
  if (!(pDevMode->dmFields & DM_PAPERSIZE)) return;
  PAPERFORM form{};
  if (GetPaperSizeInfo(pContext->hPrinter, pDevMode, &form, pContext->pDesc) == kPaperNotFound) return;
  *pWidth = static_cast<LONG>(FixedPointToMicrons(form.dwWidth));
  *pLength = static_cast<LONG>(FixedPointToMicrons(form.dwLength));
}

int WatermarkMessage(HWND hOwner, UINT textId, UINT captionId, UINT flags, LPCWSTR arg) {
  WCHAR text[kMessageChars] = {}, caption[kMessageChars] = {};
  LoadResString(textId, text, kMessageChars);
  LoadResString(captionId, caption, kMessageChars);
  // The text goes through wsprintfW only with an argument; otherwise it is shown as loaded,
  // percent signs included.
  if (arg != nullptr) {
    WCHAR filled[kMessageChars + MAX_PATH];
    wsprintfW(filled, text, arg);
    return MessageBoxW(hOwner, filled, caption, flags);
  }
  return MessageBoxW(hOwner, text, caption, flags);
}

}  // namespace qvwm

using namespace qvwm;

namespace {

constexpr WCHAR kSave[] = u"SAVE";
constexpr COLORREF kDefaultGrey = 0x787878;

std::u16string Decimal(int value) { return QvFormatStringW(u"%d", value); }

int IniInt(const IniLines& lines, LPCWSTR key, int fallback) {
  const std::u16string* v = FindIniValue(lines, key);
  return static_cast<int>(QvProfileValueInt(v != nullptr ? v->c_str() : nullptr, fallback));
}

// A missing key and an empty value both give an empty string; longer values are cut to `room`
// characters.
std::u16string IniText(const IniLines& lines, LPCWSTR key, size_t room) {
  const std::u16string* v = FindIniValue(lines, key);
  if (v == nullptr) return {};
  return v->substr(0, room);
}

// The face comes from the resources, so it can differ by language; Arial stands in when the string
// is missing or empty.
std::u16string DefaultFace() {
  WCHAR face[LF_FACESIZE] = {};
  if (LoadResString(20008, face, LF_FACESIZE) <= 0 || face[0] == 0) return u"Arial";
  return face;
}

void SetFace(LOGFONTW* font, const std::u16string& face) {
  // The field is zeroed first and at most LF_FACESIZE - 1 characters are copied, so the name stays
  // terminated and no rest of a longer name remains.
  std::memset(font->lfFaceName, 0, sizeof font->lfFaceName);
  const size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
  std::memcpy(font->lfFaceName, face.data(), n * sizeof(WCHAR));
}

// The index entry n of the working file.
std::u16string IndexTitle(LPCWSTR ini, int n) {
  // A number without an entry gives an empty title, which LoadWatermark takes as "no such
  // watermark".
  WCHAR title[MAX_PATH] = {};
  GetPrivateProfileStringW(kWatermarkListSection, Decimal(n).c_str(), u"", title, MAX_PATH, ini);
  return title;
}

void WriteCurrent(LPCWSTR ini, LPCWSTR section, int n) {
  WritePrivateProfileStringW(section, u"Current", Decimal(n).c_str(), ini);
}

// The key table read into the descriptor and editor state.
void ReadWatermarkSection(UiContext* c, const IniLines& s) {
  // Values outside their range are replaced by a default instead of being clamped to the nearest
  // limit.
  JOBBLOCK& j = c->DevMode.priv.JobBlock;
  LOGFONTW& f = j.WatermarkFont;

  // The whole zeroed buffer is copied over the field, so nothing of a longer earlier text stays
  // behind the new one.
  char ansi[sizeof j.WatermarkText] = {};
  WideToAnsi(ansi, IniText(s, u"Strings", kPathChars).c_str(), static_cast<int>(sizeof ansi));
  std::memcpy(j.WatermarkText, ansi, sizeof ansi);

  std::u16string face = IniText(s, u"Font", LF_FACESIZE - 1);
  SetFace(&f, face.empty() ? DefaultFace() : face);

  // A missing size means 24 points, an unusable one (below 1 or above 400) 72. The height is
  // stored as positive points; the preview turns it into pixels.
  int size = IniInt(s, u"Size", 24);
  if (size <= 0 || size > 400) size = 72;
  f.lfHeight = size;

  // Bit 0 is italic and bit 1 bold, so 3 is both. SaveWatermark writes the style combo's index
  // under the same key.
  int style = IniInt(s, u"Style", 0);
  if (style < 0 || style > 3) style = 0;
  f.lfItalic = (style & 1) ? 1 : 0;
  f.lfWeight = (style & 2) ? FW_BOLD : FW_NORMAL;

  // Darkness 0 is white and 100 black: 50 gives 255 - 127 = 128 for each of red, green and blue.
  int darkness = IniInt(s, u"Color", 0);
  if (darkness < 0 || darkness > 100) darkness = 0;
  const BYTE g = static_cast<BYTE>(255 - darkness * 255 / 100);
  j.WatermarkColor = RGB(g, g, g);

  // The file holds whole degrees, LOGFONT tenths: 45 becomes 450.
  f.lfEscapement = IniInt(s, u"Angle", 0) * 10;
  f.lfOrientation = 0;
  c->bWatermarkCentred = IniInt(s, u"AutoCenter", 0) ? 1 : 0;

  // Percentages of half the paper from its centre; a value out of range goes back to the centre.
  int x = IniInt(s, u"x", 0), y = IniInt(s, u"y", 0);
  j.WatermarkX = (x < -100 || x > 100) ? 0 : x;
  j.WatermarkY = (y < -100 || y > 100) ? 0 : y;

  int scale = IniInt(s, u"Scale", 100);
  // Accepted are 25 to 999 percent.
  j.WatermarkScale = static_cast<WORD>((scale < 25 || scale >= 1000) ? 100 : scale);

  // "RGB" after "Color": -1 keeps the grey.
  const int rgb = IniInt(s, u"RGB", -1);
  // The value is a COLORREF with red in the low byte, so 255 is pure red. Other negative numbers
  // and those above 0xFFFFFF give the default grey.
  if (rgb != -1) j.WatermarkColor = (rgb < 0 || rgb > 0xFFFFFF) ? kDefaultGrey : static_cast<COLORREF>(rgb);

  // Two bytes in one number: 8705 (0x2201) is character set 1 with pitch and family 0x22.
  const int sub = IniInt(s, u"SubData", 0);
  f.lfCharSet = static_cast<BYTE>(sub & 0xFF);
  f.lfPitchAndFamily = static_cast<BYTE>((sub >> 8) & 0xFF);
}

// Truncates a file to nothing when it opens for writing.
void Truncate(LPCWSTR path) {
  // TRUNCATE_EXISTING fails for a file that does not exist, so no empty file is created.
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

void ClearDescriptorText(UiContext* c) {
  std::memset(c->DevMode.priv.JobBlock.WatermarkText, 0, sizeof c->DevMode.priv.JobBlock.WatermarkText);
}

// Both controls are emptied together, because a title's index is used for the list and the combo
// alike.
void EmptyLists(HWND hTab) {
  SendDlgItemMessageW(hTab, kIdWmList, LB_RESETCONTENT, 0, 0);
  SendDlgItemMessageW(hTab, kIdWmTitleCombo, CB_RESETCONTENT, 0, 0);
}

// Appends the "none" text to the combo alone. Called after the titles are added, it leaves their
// numbers equal to those in the list as long as the controls are unsorted.
void AddNone(HWND hTab) {
  WCHAR none[64] = {};
  LoadResString(10329, none, 64);
  SendDlgItemMessageW(hTab, kIdWmTitleCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none));
}

}  // namespace

void SetDefaultWatermark(JOBBLOCK* pJob) {
  if (pJob == nullptr) return;
  std::memset(pJob->WatermarkText, 0, sizeof pJob->WatermarkText);
  LOGFONTW& f = pJob->WatermarkFont;
  // Clears the angle, italic flag and the remaining font fields in one go before the few that
  // differ from zero are set.
  std::memset(&f, 0, sizeof f);
  SetFace(&f, DefaultFace());
  f.lfHeight = 72;
  f.lfWeight = FW_NORMAL;
  // 1 is DEFAULT_CHARSET.
  f.lfCharSet = 1;
  pJob->WatermarkColor = kDefaultGrey;
  pJob->WatermarkX = 0;
  pJob->WatermarkY = 0;
  pJob->WatermarkScale = kWatermarkScaleDefault;
  pJob->WatermarkRop = kWatermarkRopTransparent;
}

// Either output may be null when the caller needs just the other; the section buffer must hold
// MAX_PATH characters.
void GetWatermarkPaths(const UiContext* pContext, LPWSTR pIni, LPWSTR pSection) {
  if (pIni != nullptr) GetWatermarkIniPath(pIni);
  if (pSection != nullptr) GetPrinterSectionName(pContext, pSection, MAX_PATH);
}

// A title is also a section name in the INI, so it must not collide with a section of another
// kind. Titles already listed are accepted before the sections are searched, because their own
// section would otherwise reject them.
BOOL IsValidWatermarkTitle(LPCWSTR pTitle, LPCWSTR pIniPath, LPCWSTR pPrinterSection) {
  if (pTitle == nullptr) return FALSE;
  const std::u16string title(pTitle);
  // Catches the empty title as well, so title[0] below is a real character.
  if (title.find_first_not_of(u" \t") == std::u16string::npos) return FALSE;
  // Brackets would break the section header, and a leading semicolon starts a comment line.
  if (title.find_first_of(u"[]") != std::u16string::npos || title[0] == u';') return FALSE;
  if (QvEqualNoCase(title, kWatermarkListSection) || QvEqualNoCase(title, kSave)) return FALSE;
  if (pPrinterSection != nullptr && QvEqualNoCase(title, pPrinterSection)) return FALSE;
  for (const auto& listed : ReadWatermarkList(pIniPath))
    if (QvEqualNoCase(listed, title)) return TRUE;
  // Any other section is a printer's (or the store's own).
  std::u16string names(1024, u'\0');
  for (;;) {
    const DWORD n = GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()), pIniPath);
    // A result of size - 2 means the names were cut off: 1022 in a buffer of 1024 leads to another
    // try with 2048.
    if (n + 2 < names.size()) {
      names.resize(n);
      break;
    }
    names.assign(names.size() + 1024, u'\0');
  }
  // The names lie one after another, each ended by a null character; the last may run to the end
  // of the string.
  for (size_t at = 0; at < names.size();) {
    const size_t end = names.find(u'\0', at);
    const std::u16string name = names.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
    if (!name.empty() && QvEqualNoCase(name, title)) return FALSE;
    if (end == std::u16string::npos) break;
    at = end + 1;
  }
  return TRUE;
}

// Finds the current title, optionally fills the lists, then reads the title's section and its
// bitmap. Returns 0 when there is no watermark to load; the descriptor's text is cleared before
// that, so none of the old text remains.
BOOL LoadWatermark(HWND hWnd, UiContext* pContext, BOOL bFillLists) {
  if (pContext == nullptr) return 0;
  UiContext* c = pContext;
  const HWND hTab = ListOwner(c, hWnd);
  ClearDescriptorText(c);
  WCHAR ini[MAX_PATH], section[MAX_PATH];
  GetWatermarkPaths(c, ini, section);
  // Merged before the first read, so that the title and the lists below come from the merged file.
  if (bFillLists) MergeWatermarkIni(c->hPrinter, ini);

  // The title: the DEVMODE's number while the file cannot be written, else
  // the printer's "Current".
  std::u16string title;
  if (!c->bWatermarkIniWritable && c->WatermarkSelection != -1)
    title = IndexTitle(ini, static_cast<WORD>(c->WatermarkSelection));
  // With "Current" at 7 and three titles, entry 7 is empty: "Current" is reset to 0 and the first
  // title is taken. Each way through the body ends in a title or a return, so it runs at most
  // once.
  while (title.empty()) {
    WCHAR current[32] = {};
    // A printer without "Current" gets one with the value 0.
    if (GetPrivateProfileStringW(section, u"Current", u"", current, 32, ini) == 0 && current[0] == 0) {
      WritePrivateProfileStringW(section, u"Current", u"0", ini);
      lstrcpyW(current, u"0");
    }
    title = IndexTitle(ini, static_cast<int>(QvProfileValueInt(current, 0)));
    if (!title.empty()) break;
    // Number 0 is already the fallback, so an empty title here means that the list is empty; the
    // combo then holds just the "none" text.
    if (current[0] == u'0') {
      if (bFillLists) {
        EmptyLists(hTab);
        AddNone(hTab);
      }
      return 0;
    }
    WriteCurrent(ini, section, 0);
    title = IndexTitle(ini, 0);
    if (title.empty()) return 0;
  }

  if (bFillLists) {
    // Both objects live to the end of this block, so painting resumes after the last item has been
    // added.
    const HeldRedraw heldList(GetDlgItem(hTab, kIdWmList)), heldCombo(GetDlgItem(hTab, kIdWmTitleCombo));
    EmptyLists(hTab);
    const std::vector<std::u16string> titles = ReadWatermarkList(ini);
    int selected = -1;
    for (size_t i = 0; i < titles.size(); ++i) {
      SendDlgItemMessageW(hTab, kIdWmList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(titles[i].c_str()));
      SendDlgItemMessageW(hTab, kIdWmTitleCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(titles[i].c_str()));
      if (QvEqualNoCase(titles[i], title)) selected = static_cast<int>(i);
    }
    // The selection is taken from the title's place in the list. A title not listed leaves the
    // earlier selection number as it was.
    if (selected >= 0) {
      SendDlgItemMessageW(hTab, kIdWmList, LB_SETCURSEL, static_cast<WPARAM>(selected), 0);
      c->WatermarkSelection = static_cast<SHORT>(selected);
    }
    AddNone(hTab);
  }

  const IniLines lines = ReadIniSectionLines(title.c_str(), ini);
  ReadWatermarkSection(c, lines);

  const std::u16string file = IniText(lines, u"File", kPathChars - 1);
  // A non-empty "File" is what makes a watermark a bitmap one; SaveWatermark writes it empty for
  // text.
  if (!file.empty()) {
    c->bWatermarkBitmapStyle = 1;
    SetBlockText(&c->hWatermarkBitmapPath, file);
    // A copy named by the file is used only where the store makes its
    // copies; any other is left alone and the next save makes a new one.
    const std::u16string copy = IniText(lines, u"TmpFile", kPathChars - 1);
    const bool ours = !copy.empty() && IsWatermarkCopyPath(copy.c_str());
    if (ours) {
      SetWatermarkCopySecurity(copy.c_str());
      SetBlockText(&c->hWatermarkBitmapCopy, copy);
    } else if (c->hWatermarkBitmapCopy != nullptr) {
      // Dropped so that the next save does not write this bitmap over the copy of the watermark
      // loaded before.
      FreeLockedGlobal(&c->hWatermarkBitmapCopy);
    }
    HANDLE bitmap = nullptr;
    DWORD colors = 0;
    // The context owns its bitmap, so the earlier one is released before a new one is loaded.
    if (c->hWatermarkBitmap != nullptr) FreeLockedGlobal(&c->hWatermarkBitmap);
    if (LoadWatermarkBitmap(file.c_str(), &bitmap, &colors, c, ours ? copy.c_str() : nullptr)) {
      // Ownership of the loaded memory passes to the context here.
      c->hWatermarkBitmap = bitmap;
      c->WatermarkBitmapColors = colors;
    }
  } else {
    c->bWatermarkBitmapStyle = 0;
    FreeWatermarkBuffers(c);
  }
  return 1;
}

// Collects the watermark from two places: text, face, style and file from the dialog's controls;
// size, colour, angle, position and scale from the descriptor, which must be up to date by then.
// The title must already be in the tab's list, else nothing is saved.
void SaveWatermark(HWND hDlg, UiContext* pContext, LPCWSTR pTitle) {
  if (pContext == nullptr || pTitle == nullptr) return;
  UiContext* c = pContext;
  JOBBLOCK& j = c->DevMode.priv.JobBlock;
  WCHAR ini[MAX_PATH], section[MAX_PATH];
  GetWatermarkPaths(c, ini, section);
  if (!IsValidWatermarkTitle(pTitle, ini, section)) return;

  const HWND hTab = ListOwner(c, hDlg);
  const HWND list = GetDlgItem(hTab, kIdWmList);
  const int n = FindListText(list, pTitle);
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  if (n < 0) return;
  WriteCurrent(ini, section, n);
  // The last item may have just been added to the list box, so its index entry is written; the
  // ones before it are expected to have theirs.
  if (n == count - 1) WritePrivateProfileStringW(kWatermarkListSection, Decimal(n).c_str(), pTitle, ini);

  const bool bitmap = IsDlgButtonChecked(hDlg, kIdWsBitmap) == BST_CHECKED;
  const bool text = IsDlgButtonChecked(hDlg, kIdWsText) == BST_CHECKED;
  const LOGFONTW& f = j.WatermarkFont;
  // Starting from the stored lines keeps keys that are not set here.
  IniLines s = ReadIniSectionLines(pTitle, ini);
  SetIniLine(&s, u"Strings", text ? WindowText(GetDlgItem(hDlg, kIdWsTextEdit)) : std::u16string());
  SetIniLine(&s, u"Font", WindowText(GetDlgItem(hDlg, kIdWsFont)));
  SetIniLine(&s, u"Size", Decimal(f.lfHeight));
  SetIniLine(&s, u"Style", Decimal(static_cast<int>(SendDlgItemMessageW(hDlg, kIdWsStyle, CB_GETCURSEL, 0, 0))));
  // A grey darkness beside the exact colour written under "RGB" below; ReadWatermarkSection lets
  // "RGB" win when both are present.
  SetIniLine(&s, u"Color", Decimal(ColorDarkness(j.WatermarkColor)));
  SetIniLine(&s, u"Angle", Decimal(f.lfEscapement / 10));
  SetIniLine(&s, u"AutoCenter", Decimal(c->bWatermarkCentred ? 1 : 0));
  SetIniLine(&s, u"x", Decimal(j.WatermarkX));
  SetIniLine(&s, u"y", Decimal(j.WatermarkY));
  SetIniLine(&s, u"Scale", Decimal(j.WatermarkScale));

  std::u16string file, copy;
  if (bitmap) {
    file = WindowText(GetDlgItem(hDlg, kIdWsFile));
    // A bitmap watermark carries no text in the descriptor.
    ClearDescriptorText(c);
    copy = BlockText(c->hWatermarkBitmapCopy);
    // An existing copy is reused and overwritten; a new name is made when there is none or when it
    // lies outside the store's folder.
    if (copy.empty() || !IsWatermarkCopyPath(copy.c_str())) {
      WCHAR made[MAX_PATH] = {};
      copy = MakeTempFileName(made) ? made : u"";
      // Without a copy "TmpFile" is written empty, and loading falls back on "File".
      if (copy.empty())
        FreeLockedGlobal(&c->hWatermarkBitmapCopy);
      else
        SetBlockText(&c->hWatermarkBitmapCopy, copy);
    }
    if (!copy.empty()) {
      CopyFileWithAttributes(file.c_str(), copy.c_str(), FILE_ATTRIBUTE_NORMAL);
      SetWatermarkCopySecurity(copy.c_str());
    }
  } else {
    char ansi[sizeof j.WatermarkText] = {};
    WideToAnsi(ansi, WindowText(GetDlgItem(hDlg, kIdWsTextEdit)).c_str(), static_cast<int>(sizeof ansi));
    std::memcpy(j.WatermarkText, ansi, sizeof ansi);
    FreeWatermarkBuffers(c);
  }
  SetIniLine(&s, u"File", file);
  SetIniLine(&s, u"RGB", Decimal(static_cast<int>(j.WatermarkColor)));
  const int font = static_cast<int>(SendDlgItemMessageW(hDlg, kIdWsFont, CB_GETCURSEL, 0, 0));
  // CB_GETCURSEL is negative when no item of the font list is selected; "SubData" then keeps its
  // stored value.
  if (font >= 0) {
    const LRESULT data = SendDlgItemMessageW(hDlg, kIdWsFont, CB_GETITEMDATA, static_cast<WPARAM>(font), 0);
    if (data != -1) SetIniLine(&s, u"SubData", Decimal(static_cast<int>(data)));
  }
  // For text an earlier "TmpFile" stays in the section. LoadWatermark does not read it while
  // "File" is empty, and DeleteWatermark can still find the file by it.
  if (bitmap) SetIniLine(&s, u"TmpFile", copy);
  WriteIniSectionLines(pTitle, s, ini);

  // The template gets the title at its first free number and the section
  // whole. Writing it needs the right to change the driver's files; without
  // it the mirror is left out.
  WCHAR master[MAX_PATH];
  if (!GetWatermarkTemplatePath(c->hPrinter, master)) return;
  // A section already in the template is taken as listed there, so its contents are replaced
  // without a second index entry.
  if (ReadIniSectionLines(pTitle, master).empty()) {
    const IniLines index = ReadIniSectionLines(kWatermarkListSection, master);
    // With entries 0, 1 and 3 the title gets number 2.
    int free = 0;
    while (true) {
      const std::u16string* v = FindIniValue(index, Decimal(free).c_str());
      if (v == nullptr || v->empty()) break;
      ++free;
    }
    WritePrivateProfileStringW(kWatermarkListSection, Decimal(free).c_str(), pTitle, master);
  }
  CopyIniSection(pTitle, ini, pTitle, master, FALSE);
}

// After deleting number 2, a reference to 5 becomes 4 and one to 1 stays; one to 2 becomes 0 under
// "Current" and -1 under the other keys. A `deleted` of -1 resets all references.
void RenumberWatermarkReferences(int deleted, LPCWSTR pIniPath) {
  if (pIniPath == nullptr) return;
  // Section names: the buffer grows while the names fill it to within two
  // characters.
  std::u16string names(1024, u'\0');
  DWORD got = 0;
  for (;;) {
    got = GetPrivateProfileSectionNamesW(names.data(), static_cast<DWORD>(names.size()), pIniPath);
    if (got + 2 < names.size()) break;
    names.assign(names.size() + 1024, u'\0');
  }
  // Every section is read before the first write, so that all reads share
  // one parse of the file; the changed ones are written after.
  std::vector<std::pair<std::u16string, IniLines>> changedSections;
  for (size_t at = 0; at < got;) {
    size_t end = names.find(u'\0', at);
    // The buffer is longer than the names, so the end is held at the count returned.
    if (end == std::u16string::npos || end > got) end = got;
    std::u16string section = names.substr(at, end - at);
    at = end + 1;
    // The list section has number keys too, but they map to titles and are no references.
    if (section.empty() || QvEqualNoCase(section, kWatermarkListSection)) continue;
    IniLines lines = ReadIniSectionLines(section.c_str(), pIniPath);
    bool changed = false;
    for (auto& [key, value] : lines) {
      // The value that remains when the watermark referred to is gone. Keys starting with a letter
      // other than "Current" and "Other" are skipped, which leaves the watermarks' own keys alone.
      int neutral;
      if (QvEqualNoCase(key, u"Current"))
        neutral = 0;
      else if (QvEqualNoCase(key, u"Other") || (key[0] >= u'0' && key[0] <= u'9'))
        neutral = -1;
      else
        continue;
      const int v = static_cast<int>(QvProfileValueInt(value.c_str(), 0));
      // Already neutral: without this test a -1 would be compared with the deleted number as if it
      // were a reference.
      if (v == neutral) continue;
      int now = v;
      if (deleted == -1 || v == deleted)
        now = neutral;
      else if (v > deleted)
        now = v - 1;
      if (now != v) {
        value = Decimal(now);
        changed = true;
      }
    }
    if (changed) changedSections.emplace_back(std::move(section), std::move(lines));
  }
  for (const auto& [section, lines] : changedSections) WriteIniSectionLines(section.c_str(), lines, pIniPath);
}

// With Shift held down it empties the working file and the template after one question; otherwise
// it deletes the selected title from both files, the lists and the printers' references.
void DeleteWatermark(HWND hTab, UiContext* pContext, PRIVDEVMODE* pPriv) {
  if (pContext == nullptr) return;
  UiContext* c = pContext;
  WCHAR ini[MAX_PATH], section[MAX_PATH], master[MAX_PATH] = {};
  GetWatermarkPaths(c, ini, section);
  GetWatermarkTemplatePath(c->hPrinter, master);
  const HWND list = GetDlgItem(hTab, kIdWmList), combo = GetDlgItem(hTab, kIdWmTitleCombo);

  // The high bit of the key state means "down", which makes the SHORT negative.
  if (GetKeyState(VK_SHIFT) < 0) {
    if (WatermarkMessage(hTab, 20004, 10286, MB_ICONQUESTION | MB_YESNO) != IDYES) return;
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    Truncate(ini);
    // The path stays empty when there is no template to change; the tests on master[0] leave it
    // out then.
    if (master[0] != 0) Truncate(master);
    ClearDescriptorText(c);
    FreeWatermarkBuffers(c);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    AddNone(hTab);
    EnableWatermarkControls(hTab, c);
    InvalidateWatermarkPreview(hTab, nullptr);
    return;
  }

  const int s = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  // LB_ERR: nothing is selected.
  if (s < 0) return;
  const std::u16string title = ListBoxText(list, s);
  if (WatermarkMessage(hTab, 10279, 10286, MB_ICONQUESTION | MB_YESNO, title.c_str()) != IDYES) return;

  // The working file: the copy of the bitmap, the list and the section.
  const std::u16string stored = IndexTitle(ini, s);
  WCHAR copy[MAX_PATH] = {};
  GetPrivateProfileStringW(stored.c_str(), u"TmpFile", u"", copy, MAX_PATH, ini);
  // The copy's path stands in the section removed below, so it is read and the file deleted first,
  // provided it is one of the store's copies.
  if (copy[0] != 0 && IsWatermarkCopyPath(copy)) DeleteFileW(copy);
  // A null key removes the whole list section; it is written anew from the list box further down.
  WritePrivateProfileStringW(kWatermarkListSection, nullptr, nullptr, ini);
  if (!stored.empty()) WritePrivateProfileStringW(stored.c_str(), nullptr, nullptr, ini);

  // The template: entries of the title go, the others close the gap.
  if (master[0] != 0) {
    const IniLines index = ReadIniSectionLines(kWatermarkListSection, master);
    const std::vector<std::u16string> titles = WatermarkListTitles(index);
    IniLines moved;
    int kept = 0;
    // Deleting B from A, B, C leaves 0 = A and 1 = C. A title listed twice loses both entries.
    for (const auto& t : titles)
      if (!QvEqualNoCase(t, title)) moved.emplace_back(Decimal(kept++), t);
    // The counts differ only if the title was found; otherwise the template's index is not
    // rewritten.
    if (kept != static_cast<int>(titles.size())) {
      // Lines after the list's end stay as they are.
      for (const auto& [k, v] : index) {
        // A line belongs to the list when its key is the plain decimal number of one of the
        // titles; "01" does not count as 1 and is kept.
        const int key = static_cast<int>(QvProfileValueInt(k.c_str(), -1));
        const bool inList = key >= 0 && key < static_cast<int>(titles.size()) && Decimal(key) == k;
        if (!inList) SetIniLine(&moved, k.c_str(), v);
      }
      WriteIniSectionLines(kWatermarkListSection, moved, master);
    }
    WritePrivateProfileStringW(title.c_str(), nullptr, nullptr, master);
  }

  // The same index works for both controls because the combo's extra "none" entry follows the
  // titles.
  SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(s), 0);
  SendMessageW(combo, CB_DELETESTRING, static_cast<WPARAM>(s), 0);
  // Takes the number the title had before the deletion, which is the numbering the stored
  // references still use.
  RenumberWatermarkReferences(s, ini);

  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  IniLines index;
  // The list box is already without the title, so its item numbers are the new index.
  for (int i = 0; i < count; ++i) index.emplace_back(Decimal(i), ListBoxText(list, i));
  WriteIniSectionLines(kWatermarkListSection, index, ini);

  if (count > 0) {
    SendMessageW(list, LB_SETCURSEL, 0, 0);
    c->WatermarkSelection = 0;
    // Overrides what the renumbering left for this printer, so that "Current" agrees with the
    // first item selected above.
    WriteCurrent(ini, section, 0);
    // FALSE, because the lists are already right; only the descriptor and the editor state need
    // the new title.
    LoadWatermark(hTab, c, FALSE);
  } else {
    // -1 stands for no selection; LoadWatermark does not look it up as a number.
    c->WatermarkSelection = -1;
    WriteCurrent(ini, section, 0);
    ClearDescriptorText(c);
    FreeWatermarkBuffers(c);
    EnableWatermarkControls(hTab, c);
  }
  InvalidateWatermarkPreview(hTab, nullptr);
}

// Puts the tab into its starting state. The buffers of an earlier session are freed and the tab is
// recorded before LoadWatermark, which finds the controls to fill through ListOwner.
void InitWatermarkPanel(HWND hTab, UiContext* pContext) {
  if (pContext == nullptr) return;
  UiContext* c = pContext;
  FreeWatermarkBuffers(c);
  c->hWatermarkTab = hTab;
  const PRIVDEVMODE& p = c->DevMode.priv;
  CheckDlgButton(hTab, kIdWmUse, (p.WMark & 1) ? BST_CHECKED : BST_UNCHECKED);
  ShowWindow(GetDlgItem(hTab, kIdWmPreview), SW_SHOW);
  LoadWatermark(hTab, c, TRUE);
  // Transparency and outline come from the descriptor; ReadWatermarkSection sets neither, so they
  // apply to whichever watermark is loaded.
  CheckDlgButton(hTab, kIdWmTransparent,
                 p.JobBlock.WatermarkRop == kWatermarkRopTransparent ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(hTab, kIdWmOutline, p.JobBlock.WatermarkOutline == 1 ? BST_CHECKED : BST_UNCHECKED);
  // Bit 0 of WMark is the "use" switch. When it is off these controls are disabled, while the
  // check box itself is left as it is so that the watermark can be turned on.
  if (p.WMark & 1) {
    EnableWatermarkControls(hTab, c);
  } else {
    for (int id : {kIdWmEdit, kIdWmList, kIdWmNew, kIdWmTransparent, kIdWmDelete, kIdWmOutline})
      EnableWindow(GetDlgItem(hTab, id), FALSE);
  }
}

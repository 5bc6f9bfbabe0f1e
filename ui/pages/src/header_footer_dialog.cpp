// The Header-Footer Print dialog (126): the date and time formats, the
// identification, the position, font and background of what the printer
// prints at the top or bottom of every page, with a live preview. The
// dialog edits the working DEVMODE; its caller undoes a Cancel.
#include <algorithm>
#include <cstring>
#include <string>

#include "advanced_internal.h"
#include "core/settings_ini.h"
#include "device_panels.h"
#include "gdi/userdraw.h"
#include "gdi/wingdi.h"
#include "gdi/wingdi_draw.h"
#include "pages/toolkit.h"
#include "user/commdlg.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Edits the header and footer settings straight in the private DEVMODE and redraws a small page
// preview after each change. HeaderFooterDlgProc keeps the UiContext in the dialog's user data,
// fills the controls through ShowAll and hands commands to OnCommand. Most choices share one word,
// DtWmarkFlag: position, background, time and date each own some of its bits, so a handler clears
// its own mask before setting new ones. ApplyHeaderFooterLanguage decides whether formats come
// from string resources or from fixed lists, and the format lists have to be filled after it.
enum : int {
  kIdFrame = 5077,
  kIdView = 5078,
  kIdDate = 5081,
  kIdTime = 5083,
  kIdIdKind = 5102,
  kIdCustomLabel = 5103,
  kIdCustom = 5104,
  kIdLeft = 5085,
  kIdRight = 5087,
  kIdTop = 5088,
  kIdBottom = 5089,
  kIdFont = 5091,
  kIdColor = 5092,
  kIdOpaque = 5094,
  kIdTransparent = 5095,
  kIdDefault = 5105,
};
// The date code sits in bits 13 to 15 and the time code in bits 8 to 12. A field with all its bits
// set means "none", which is why each none value equals its mask.
constexpr DWORD kNoDate = 0xE000, kNoTime = 0x1F00, kDateMask = 0xE000, kTimeMask = 0x1F00;
constexpr DWORD kBottom = 0x4, kOpaque = 0x8, kLanguageFormats = 0x40, kPrintingOn = 0x80;
// Leaves one of the 64 characters in the local buffers for the terminator.
constexpr int kCustomChars = 63;

struct FixedFormat {
  UINT id;
  DWORD data;
};
// The data values are codes already shifted into place and they skip numbers: 0x8000 is date code
// 4 although it is third in the list. Fixed entries are therefore selected by data, not by
// position.
constexpr FixedFormat kDates[] = {{10570, 0}, {10571, 0x2000}, {10572, 0x8000}, {10573, 0xA000}, {10574, kNoDate}};
constexpr FixedFormat kTimes[] = {{10575, 0}, {10576, 0x100}, {10577, 0x1000}, {10578, 0x1100}, {10579, kNoTime}};

UiContext* DialogContext(HWND hwnd) { return reinterpret_cast<UiContext*>(GetWindowLongPtrW(hwnd, DWLP_USER)); }

// Uses the first date format string as the probe: if it loads, the resources carry language
// formats.
bool HasLanguageFormats() {
  WCHAR probe[8] = {};
  return LoadResString(10651, probe, 8) > 0;
}

// A string up to its first line feed; its length.
int LoadDateFormatString(UINT id, LPWSTR buffer, int size) {
  const int n = LoadResString(id, buffer, size);
  for (int i = 0; i < n; ++i)
    if (buffer[i] == u'\n') {
      buffer[i] = 0;
      return i;
    }
  return n;
}

void AddFormat(HWND combo, LPCWSTR text, DWORD data) {
  // The position returned by the list is used for the data, so text and code stay paired wherever
  // the entry lands.
  const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(data));
}

// The list of one format kind: the resource formats (bit 6) or the fixed ones.
template <size_t N>
void FillFormatCombo(HWND hwnd, int id, const PRIVDEVMODE* p, UINT firstResource, int maxResource, int shift,
                     DWORD mask, DWORD none, UINT closing, const FixedFormat (&fixed)[N]) {
  HWND combo = GetDlgItem(hwnd, id);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  const DWORD bits = p->DtWmarkFlag & mask;
  WCHAR text[128] = {};
  if (p->DtWmarkFlag & kLanguageFormats) {
    int count = 0;
    for (; count < maxResource; ++count) {
      // The first missing string ends the list, so count is the number of formats loaded and also
      // the position of the closing "none" entry.
      if (LoadDateFormatString(firstResource + static_cast<UINT>(count), text, 128) == 0) break;
      AddFormat(combo, text, static_cast<DWORD>(count) << shift);
    }
    LoadDateFormatString(closing, text, 128);
    AddFormat(combo, text, none);
    const int index = static_cast<int>(bits >> shift);
    // Here the position is the code: date bits 0x4000 shifted by 13 give entry 2. The none value
    // selects the closing entry, and a code beyond the loaded formats falls back to entry 0.
    const int sel = bits == none ? count : index < count ? index : 0;
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    return;
  }
  for (const FixedFormat& f : fixed) {
    LoadDateFormatString(f.id, text, 128);
    AddFormat(combo, text, f.data);
  }
  SelectComboByData(combo, static_cast<LPARAM>(bits), FALSE, 0);
}

void FillDateFormatCombo(HWND hwnd, const PRIVDEVMODE* p) {
  // Seven date formats use codes 0 to 6, leaving 7 for none; likewise 31 time formats leave code
  // 31.
  FillFormatCombo(hwnd, kIdDate, p, 10651, 7, 13, kDateMask, kNoDate, 10574, kDates);
}
void FillTimeFormatCombo(HWND hwnd, const PRIVDEVMODE* p) {
  FillFormatCombo(hwnd, kIdTime, p, 10701, 31, 8, kTimeMask, kNoTime, 10579, kTimes);
}

// The free text applies only to identification kind 2.
void EnableCustom(HWND hwnd, const PRIVDEVMODE* p) {
  const bool custom = p->JobBlock.IDWMark == 2;
  EnableItem(hwnd, kIdCustom, custom);
  EnableItem(hwnd, kIdCustomLabel, custom);
}

void FillIdPrintCombo(HWND hwnd, const PRIVDEVMODE* p) {
  HWND combo = GetDlgItem(hwnd, kIdIdKind);
  if (combo == nullptr) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  static constexpr FixedFormat kKinds[] = {{10587, 1}, {10588, 2}, {10589, 0}};
  for (const FixedFormat& k : kKinds) {
    WCHAR text[128] = {};
    if (LoadResString(k.id, text, 128) == 0) {
      // A missing caption leaves the list disabled, and the custom text is not loaded.
      EnableWnd(combo, FALSE);
      return;
    }
    AddFormat(combo, text, k.data);
  }
  SelectComboByData(combo, p->JobBlock.IDWMark, FALSE, 0);
  SendDlgItemMsg(hwnd, kIdCustom, EM_LIMITTEXT, kCustomChars, 0);
  WCHAR custom[64] = {};
  // Copies 63 characters into a zeroed buffer of 64, so the text is terminated even if the stored
  // field is full.
  std::memcpy(custom, p->JobBlock.IDWMarkName, kCustomChars * sizeof(WCHAR));
  SetDlgItemTextSafe(hwnd, kIdCustom, custom);
  EnableCustom(hwnd, p);
}

void CheckHorizontalPosition(HWND hwnd, const PRIVDEVMODE* p) {
  // Two bits can hold 3 but there are three radios, so 3 shows as right; the preview treats it the
  // same way.
  CheckRadioButton(hwnd, kIdLeft, kIdRight, kIdLeft + static_cast<int>(std::min<DWORD>(p->DtWmarkFlag & 3, 2)));
}
void CheckVerticalPosition(HWND hwnd, const PRIVDEVMODE* p) {
  CheckRadioButton(hwnd, kIdTop, kIdBottom, (p->DtWmarkFlag & kBottom) ? kIdBottom : kIdTop);
}
void ShowBackgroundMode(HWND hwnd, const PRIVDEVMODE* p) {
  const bool opaque = (p->DtWmarkFlag & kOpaque) != 0;
  CheckItem(hwnd, kIdOpaque, opaque);
  CheckItem(hwnd, kIdTransparent, !opaque);
  // A background colour matters only for opaque text.
  EnableItem(hwnd, kIdColor, opaque);
}

void ShowAll(HWND hwnd, const PRIVDEVMODE* p) {
  CheckHorizontalPosition(hwnd, p);
  CheckVerticalPosition(hwnd, p);
  ShowBackgroundMode(hwnd, p);
  FillDateFormatCombo(hwnd, p);
  FillTimeFormatCombo(hwnd, p);
  FillIdPrintCombo(hwnd, p);
}

void StoreCustomText(HWND hwnd, PRIVDEVMODE* p) {
  WCHAR custom[64] = {};
  GetDlgItemTextW(hwnd, kIdCustom, custom, kCustomChars + 1);
  // Clears the field first, so nothing of a longer earlier text remains behind a shorter one.
  std::memset(p->JobBlock.IDWMarkName, 0, sizeof p->JobBlock.IDWMarkName);
  std::memcpy(p->JobBlock.IDWMarkName, custom, kCustomChars * sizeof(WCHAR));
}

DWORD SelectedFormat(HWND hwnd, int id) {
  const LRESULT sel = SendDlgItemMsg(hwnd, id, CB_GETCURSEL, 0, 0);
  // With nothing selected the answer is 0, which is a valid code: the first format, or no
  // identification.
  return sel < 0 ? 0 : static_cast<DWORD>(SendDlgItemMsg(hwnd, id, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
}

// Built-in defaults come first and the INI is laid over them. The defaults clear the printing bit,
// so it is set again, and the language bit is worked out anew before the lists are filled from it.
void OnDefault(HWND hwnd, UiContext* c) {
  PRIVDEVMODE& p = c->DevMode.priv;
  SetHeaderFooterDefaults(&p);
  WCHAR ini[MAX_PATH] = {};
  if (GetSettingsIniPath(c->hPrinter, ini)) ReadIniHeaderFooter(&p, ini);
  p.DtWmarkFlag = (p.DtWmarkFlag & ~kLanguageFormats) | kPrintingOn;
  ApplyHeaderFooterLanguage(&p, FALSE);
  ShowAll(hwnd, &p);
}

void OnCommand(HWND hwnd, UiContext* c, int id, int code) {
  PRIVDEVMODE& p = c->DevMode.priv;
  DWORD& word = p.DtWmarkFlag;
  DATETIMENAMES& names = p.JobBlock.DateTimeNames;
  switch (id) {
    case IDOK:
    case IDCANCEL:
      // Both buttons store the text and close; the result code tells the caller which one it was.
      StoreCustomText(hwnd, &p);
      EndDialog(hwnd, id);
      return;
    case kIdDate:
      if (code != CBN_SELCHANGE) return;
      word = (word & ~kDateMask) | (SelectedFormat(hwnd, kIdDate) & kDateMask);
      // The separate copy of the code is kept in step only with language formats. Without them
      // ApplyHeaderFooterLanguage uses the same DateTimeNames for day and month names.
      if (word & kLanguageFormats) names.Formats.DateFormat = (word >> 13) & 7;
      break;
    case kIdTime:
      if (code != CBN_SELCHANGE) return;
      word = (word & ~kTimeMask) | (SelectedFormat(hwnd, kIdTime) & kTimeMask);
      if (word & kLanguageFormats) names.Formats.TimeFormat = (word >> 8) & 0x1F;
      break;
    case kIdIdKind: {
      if (code != CBN_SELCHANGE) return;
      const DWORD kind = SelectedFormat(hwnd, kIdIdKind);
      // Anything other than kinds 1 and 2 is stored as 0, no identification.
      p.JobBlock.IDWMark = static_cast<BYTE>(kind == 1 || kind == 2 ? kind : 0);
      EnableCustom(hwnd, &p);
      break;
    }
    case kIdLeft: case kIdLeft + 1: case kIdRight:
      // The radio ids are consecutive, so the distance from the left one is the code: 0 left, 1
      // centre, 2 right.
      word = (word & ~3u) | static_cast<DWORD>(id - kIdLeft);
      break;
    case kIdTop: case kIdBottom: word = id == kIdBottom ? word | kBottom : word & ~kBottom; break;
    case kIdOpaque: case kIdTransparent:
      word = id == kIdOpaque ? word | kOpaque : word & ~kOpaque;
      ShowBackgroundMode(hwnd, &p);
      break;
    case kIdFont:
      ChooseHeaderFooterFont(hwnd, &p);
      SetFocus(GetDlgItem(hwnd, kIdFont));
      break;
    case kIdColor: ChooseBackgroundColor(hwnd, &p, FALSE); break;
    case kIdDefault: OnDefault(hwnd, c); break;
    case kIdCustom:
      if (code != EN_CHANGE) return;
      StoreCustomText(hwnd, &p);
      break;
    default: return;
  }
  // Reached by every case that changed something; the cases that return early leave the preview as
  // it is.
  InvalidateRect(GetDlgItem(hwnd, kIdView), nullptr, TRUE);
}

void DrawHeaderFooterPreview(const PRIVDEVMODE* p, const DRAWITEMSTRUCT* item) {
  // Focus and selection changes alone do not alter the picture, so they are not drawn.
  if (!(item->itemAction & ODA_DRAWENTIRE)) return;
  HDC dc = item->hDC;
  RECT r = item->rcItem;
  // Keeps two pixels free at the right and bottom for the shadow drawn at the end.
  r.right -= 2;
  r.bottom -= 2;
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const std::u16string text = HeaderFooterSample(p);
  if (!text.empty()) {
    // The stored size in points drawn as pixels: the page in small.
    LOGFONTW font = p->DtWmarkFont_NT;
    HFONT f = CreateFontIndirectW(&font);
    HGDIOBJ old = SelectObject(dc, f);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    const DWORD h = p->DtWmarkFlag & 3;
    const int x = h == 0 ? r.left + 2 : h == 1 ? (r.left + r.right - size.cx) / 2 : r.right - 5 - size.cx;
    // Leaves about one text height to the page edge. With a height of 11, top text starts 12
    // pixels below the edge and bottom text 23 above it, its last row ending 12 above.
    const int y = (p->DtWmarkFlag & kBottom) ? r.bottom - 2 * size.cy - 1 : r.top + size.cy + 1;
    if (p->DtWmarkFlag & kOpaque) {
      SetBkMode(dc, OPAQUE);
      SetBkColor(dc, p->DtWmarkBackColor);
    } else {
      SetBkMode(dc, TRANSPARENT);
    }
    SetTextColor(dc, p->DtWmarkTextColor);
    TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
    // The font must be out of the device context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(f);
  }
  FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  HBRUSH grey = CreateSolidBrush(0x808080);
  RECT right{r.right, r.top + 2, r.right + 2, r.bottom + 2}, bottom{r.left + 2, r.bottom, r.right + 2, r.bottom + 2};
  FillRect(dc, &right, grey);
  FillRect(dc, &bottom, grey);
  DeleteObject(grey);
}

}  // namespace

// Joins one sample word per part that is switched on, separated by blanks. The result is empty
// when date, time and identification are all off, and the preview then draws a blank page.
std::u16string HeaderFooterSample(const PRIVDEVMODE* p) {
  std::u16string text;
  auto add = [&text](UINT id) {
    WCHAR part[32] = {};
    LoadResString(id, part, 32);
    if (!text.empty()) text += u' ';
    text += part;
  };
  if ((p->DtWmarkFlag & kDateMask) != kNoDate) add(10467);
  if ((p->DtWmarkFlag & kTimeMask) != kNoTime) add(10468);
  if (p->JobBlock.IDWMark != 0) add(10469);
  return text;
}

void SetHeaderFooterDefaults(PRIVDEVMODE* p) {
  // Right (2) plus bottom (4), transparent, with date and time code 0. The whole word is
  // overwritten, so the printing and language bits are cleared too.
  p->DtWmarkFlag = 6;
  LOGFONTW& f = p->DtWmarkFont_NT;
  f = LOGFONTW{};
  // A negative height is the character height without internal leading; here it counts points, not
  // pixels.
  f.lfHeight = -11;
  f.lfCharSet = 1;
  WCHAR face[LF_FACESIZE] = {};
  if (LoadResString(20008, face, LF_FACESIZE) == 0) lstrcpyW(face, u"Arial");
  std::memcpy(f.lfFaceName, face, sizeof f.lfFaceName);
  p->DtWmarkTextColor = 0;
  p->DtWmarkBackColor = 0xFFFFFF;
  p->JobBlock.IDWMark = 0;
  std::memset(p->JobBlock.IDWMarkName, 0, sizeof p->JobBlock.IDWMarkName);
}

// Works out the language bit from the resources. With language formats the codes in the flag word
// are copied to DateTimeNames. Without them the names are filled only when initialising, so a
// later call with FALSE leaves the stored ones alone.
void ApplyHeaderFooterLanguage(PRIVDEVMODE* p, BOOL initialising) {
  DWORD& word = p->DtWmarkFlag;
  DATETIMENAMES& names = p->JobBlock.DateTimeNames;
  word &= ~kLanguageFormats;
  if (HasLanguageFormats()) {
    word |= kLanguageFormats;
    names.Formats.DateFormat = (word >> 13) & 7;
    names.Formats.TimeFormat = (word >> 8) & 0x1F;
    return;
  }
  if (!initialising) return;
  static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto store = [](char cell[6], UINT id, const char* fallback) {
    WCHAR text[16] = {};
    const int n = LoadResString(id, text, 16);
    // The cell is zeroed first because a conversion with an explicit length adds no terminator;
    // five bytes at most are written, so the sixth stays zero.
    std::memset(cell, 0, 6);
    // A missing name, or one longer than four characters, is replaced by the English one.
    if (n > 0 && n <= 4)
      WideCharToMultiByte(CP_ACP, 0, text, n, cell, 5, nullptr, nullptr);
    else
      std::memcpy(cell, fallback, std::strlen(fallback));
  };
  std::memset(names.Bytes, 0, sizeof names.Bytes);
  // The string ids run on without a gap: 10310 to 10316 for the days, then 10317 to 10328 for the
  // months.
  for (int i = 0; i < 7; ++i) store(names.Names.Weekdays[i], 10310 + static_cast<UINT>(i), kDays[i]);
  for (int i = 0; i < 12; ++i) store(names.Names.Months[i], 10317 + static_cast<UINT>(i), kMonths[i]);
}

// Loads the dialog library for the length of the call. If the library or the function is not
// found, or the user cancels, the settings stay unchanged and the answer is FALSE.
BOOL ChooseHeaderFooterFont(HWND hwnd, PRIVDEVMODE* p) {
  HMODULE dialogs = LoadLibraryW(u"comdlg32.dll");
  auto choose = dialogs ? reinterpret_cast<PFN_CHOOSEFONTW>(GetProcAddress(dialogs, "ChooseFontW")) : nullptr;
  BOOL chosen = FALSE;
  if (choose != nullptr) {
    HDC screen = GetDC(nullptr);
    const int ppi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // The dialog works in pixels; the DEVMODE keeps points.
    LOGFONTW font = p->DtWmarkFont_NT;
    // At 96 pixels per inch -11 points become -15 pixels, and the way back gives -11 again, so
    // accepting the dialog unchanged does not shift the size.
    font.lfHeight = MulDiv(font.lfHeight, ppi, 72);
    CHOOSEFONTW cf{};
    cf.lStructSize = sizeof cf;
    cf.hwndOwner = hwnd;
    cf.lpLogFont = &font;
    cf.rgbColors = p->DtWmarkTextColor;
    cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_EFFECTS | CF_LIMITSIZE | CF_TTONLY | CF_NOVERTFONTS;
    // The size limits are in points and take effect through CF_LIMITSIZE.
    cf.nSizeMin = 4;
    cf.nSizeMax = 12;
    if (choose(&cf)) {
      font.lfHeight = MulDiv(font.lfHeight, 72, ppi);
      p->DtWmarkFont_NT = font;
      p->DtWmarkTextColor = cf.rgbColors;
      chosen = TRUE;
    }
  }
  if (dialogs != nullptr) FreeLibrary(dialogs);
  return chosen;
}

BOOL ChooseBackgroundColor(HWND hwnd, PRIVDEVMODE* p, BOOL text) {
  HMODULE dialogs = LoadLibraryW(u"comdlg32.dll");
  auto choose = dialogs ? reinterpret_cast<PFN_CHOOSECOLORW>(GetProcAddress(dialogs, "ChooseColorW")) : nullptr;
  BOOL chosen = FALSE;
  if (choose != nullptr) {
    // Custom colours start empty each time.
    COLORREF custom[16];
    std::fill(std::begin(custom), std::end(custom), COLORREF{0xFFFFFF});
    // One reference serves as starting colour and as destination, so the dialog opens on the
    // current colour and only OK overwrites it.
    DWORD& target = text ? p->DtWmarkTextColor : p->DtWmarkBackColor;
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = hwnd;
    cc.rgbResult = target;
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (choose(&cc)) {
      target = cc.rgbResult;
      chosen = TRUE;
    }
  }
  if (dialogs != nullptr) FreeLibrary(dialogs);
  return chosen;
}

INT_PTR CALLBACK HeaderFooterDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* c = reinterpret_cast<UiContext*>(lParam);
    // Stored before ShowAll, because filling the controls can already send commands, and OnCommand
    // is reached only once the context is found.
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    if (c != nullptr) ShowAll(hwnd, &c->DevMode.priv);
    CenterDialog(hwnd);
    return TRUE;
  }
  UiContext* c = DialogContext(hwnd);
  // Messages that arrive before WM_INITDIALOG find no context and go to the default handling.
  if (c == nullptr) return FALSE;
  switch (msg) {
    case WM_COMMAND: OnCommand(hwnd, c, LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item == nullptr) return FALSE;
      if (item->CtlID == kIdView) {
        DrawHeaderFooterPreview(&c->DevMode.priv, item);
      } else {
        RECT r = item->rcItem;
        // Other owner-drawn items are etched lines or frames: up to 3 pixels high only the top
        // edge is drawn, above that a full rectangle.
        DrawEdge(item->hDC, &r, EDGE_ETCHED, (r.bottom - r.top) <= 3 ? BF_TOP : BF_RECT);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

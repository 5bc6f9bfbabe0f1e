// The Support page (104): the driver's model, version and date, the web
// updater and the support web page, the printer's settings page, and Check
// Setting.
#include <string>

#include "core/printerdata.h"
#include "core/settings_ini.h"
#include "pages/previews.h"
#include "pages/sheet.h"
#include "pages/support.h"
#include "pages/toolkit.h"
#include "spooler/winspool.h"
#include "user/htmlhelp.h"
#include "win32/files.h"
#include "win32/memory.h"
#include "win32/registry.h"
#include "win32/shell.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Runs a property sheet page that shows driver details and offers commands. SupportPageDlgProc
// receives the UiContext with WM_INITDIALOG and keeps it in DWLP_USER, where later messages fetch
// it; it then selects the resource library, works out the web update state, and lays out and fills
// the controls, in that order, since each step uses what an earlier one set. Button clicks go
// through OnCommand to the web updater, the shell, a raw print job or a modal dialog. The help
// window handle and the font in the context live until WM_DESTROY.
constexpr DWORD kSupportHelpContext = 0x4000;
constexpr DWORD kPrinterStringChars = 160 / sizeof(WCHAR);  // printer-data strings of at most 160 bytes
// The two lengths leave out the terminator; ShowSupportText adds one for it in its buffers and
// counts.
constexpr int kSupportPart1Chars = 511;
constexpr int kSupportPart2Chars = 255;
constexpr UINT kStrSupportLanguage = 10430;
constexpr UINT kStrLanguageCode = 10447;
constexpr UINT kStrLanguageId = 10448;
constexpr char16_t kWorkingFolder[] = u"C:\\";
constexpr char16_t kUpdaterProgram[] = u"qvupdater.exe";
constexpr char16_t kRawDocumentName[] = u"Maintenance_ink_pr";

// The help window the page opened; closed when the page goes.
HWND g_hSupportHelp = nullptr;

UiContext* PageContext(HWND hDlg) { return reinterpret_cast<UiContext*>(GetWindowLongPtrW(hDlg, DWLP_USER)); }

// The fallback is used only when the read reports failure. The buffer holds 80 characters.
std::u16string PrinterString(HANDLE hPrinter, LPCWSTR name, LPCWSTR fallback) {
  WCHAR text[kPrinterStringChars] = {};
  if (!ReadPrinterDataString(hPrinter, name, text, kPrinterStringChars)) return fallback;
  return text;
}

// LoadResString leaves an empty string when nothing can be loaded, and callers test for that.
// Longer texts are cut at 255 characters.
std::u16string ResString(UINT id) {
  WCHAR text[256] = {};
  LoadResString(id, text, 256);
  return text;
}

// A text that the web updater's command line puts between double quotes.
bool QuotableText(const std::u16string& s) {
  // A double quote would end the quoted argument early and turn the rest into further options. An
  // empty string passes.
  for (char16_t ch : s)
    if (ch == u'"' || ch < 0x20 || ch == 0x7F) return false;
  return true;
}

// Shifts a control by dx and dy; a width or height of 0 or less keeps the present size. Nothing is
// repainted here.
void MoveItem(HWND hDlg, int id, int dx, int dy, int width, int height) {
  HWND item = GetDlgItem(hDlg, id);
  if (item == nullptr) return;
  RECT r{};
  GetWindowRect(item, &r);
  // GetWindowRect gives screen coordinates, while MoveWindow places a child relative to its
  // parent's client area. The RECT is converted as two points.
  MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&r), 2);
  if (width <= 0) width = r.right - r.left;
  if (height <= 0) height = r.bottom - r.top;
  MoveWindow(item, r.left + dx, r.top + dy, width, height, FALSE);
}

// A missing control gives an all-zero rectangle, so callers check for the control itself before
// using the result.
RECT ItemRect(HWND hDlg, int id) {
  RECT r{};
  HWND item = GetDlgItem(hDlg, id);
  if (item == nullptr) return r;
  GetWindowRect(item, &r);
  MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Runs on PSN_APPLY and passes on both the public and the private part of the DevMode, under a
// section named after the printer. Without an ini path nothing is written.
void ExportIniDefaults(const UiContext* c) {
  WCHAR ini[MAX_PATH] = {};
  if (!GetSettingsIniPath(c->hPrinter, ini)) return;
  WCHAR section[MAX_PATH] = {};
  GetPrinterSectionName(c, section, MAX_PATH);
  WriteIniDefaults(&c->DevMode.dm, &c->DevMode.priv, section, ini);
}

void CloseSupportHelp() {
  if (g_hSupportHelp == nullptr) return;
  // The handle serves only as a sign that help was opened: HH_CLOSE_ALL closes all the HTML Help
  // windows this program opened. Clearing it first makes a nested call return at once.
  g_hSupportHelp = nullptr;
  CallHtmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
}

// A null result leaves the earlier handle in place, so a help window opened before is still closed
// with the page.
void KeepHelp(HWND help) {
  if (help != nullptr) g_hSupportHelp = help;
}

// InitSupportPage reads the result: 2 hides the update button and its label, 0 disables the
// button, and 1 enables it if the user has permission. An install option other than 0 or 2 leaves
// the choice to what is found on the machine.
BYTE WebUpdateState(const UiContext* c) {
  const DWORD option = GetInstallOption(c, u"WebUpdate");
  if (option == 2) return 2;
  if (option == 0) return 0;
  return IsWebUpdateAvailable(c) ? 1 : 0;
}

void OnCommand(HWND hDlg, UiContext* c, int id) {
  switch (id) {
    case kIdSupportWebUpdate: StartWebUpdate(c); break;
    case kIdSupportWeb: OpenSupportWebPage(c, kSupportWebAddress); break;
    case kIdSupportPrintSettings:
    case kIdSupportPrintSettings2: PrintSettingsPage(c, id); break;
    // The template is taken from the current resource library, so this depends on the library
    // chosen at WM_INITDIALOG or PSN_SETACTIVE.
    case kIdSupportCheckSetting: DialogBoxFromTemplateId(hDlg, kCheckSettingDialog, CheckSettingDlgProc, c); break;
    default: break;
  }
}

INT_PTR OnNotify(HWND hDlg, UiContext* c, const NMHDR* notify) {
  switch (notify->code) {
    case PSN_APPLY:
      ExportIniDefaults(c);
      // A dialog procedure hands a notification's result to the property sheet through
      // DWLP_MSGRESULT; returning TRUE says that it has been set.
      SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, PSNRET_NOERROR);
      return TRUE;
    case PSN_HELP: KeepHelp(ShowPageHelp(hDlg, c, kSupportHelpContext)); return TRUE;
    case PSN_SETACTIVE:
      // The current library is one global for the whole toolkit, so it is set again each time this
      // page comes to the front. FALSE below accepts the activation.
      SetCurrentResourceLibrary(c->hResStrings);
      InvalidateRect(hDlg, nullptr, TRUE);
      return FALSE;
    default: return FALSE;
  }
}

// The text background and the returned brush must match, or the text would stand in a box of
// another colour. Both brushes belong to the system, so nobody has to delete them.
INT_PTR OnControlColour(WPARAM wParam, LPARAM lParam) {
  HDC dc = reinterpret_cast<HDC>(wParam);
  if (IsSupportInfoControl(GetDlgCtrlID(reinterpret_cast<HWND>(lParam)))) {
    SetBkColor(dc, RGB(255, 255, 255));
    return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
  }
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}

}  // namespace

// Controls listed here get a white background from OnControlColour; a new control on the white
// panel must be added, or it shows in the dialog's face colour.
BOOL IsSupportInfoControl(int id) {
  switch (id) {
    case kIdSupportPanel:
    case kIdSupportMakerLogo:
    case kIdSupportModelName:
    case kIdSupportDriverLabel:
    case kIdSupportVersion:
    case kIdSupportDate:
    case kIdSupportNotice1:
    case kIdSupportNotice2:
    case kIdSupportXpsLabel:
    case kIdSupportWebUpdate:
    case kIdSupportWebUpdateLabel: return TRUE;
    default: return FALSE;
  }
}

// The logos at their pictures' sizes (the page logo kept at the right of its
// place), the texts beside the page logo moved by its change of height, and
// the buttons' pictures square.
void LayoutSupportButtons(HWND hDlg) {
  // Read before the move, because the old height is needed for dy below.
  const RECT logo = ItemRect(hDlg, kIdSupportPageLogo);
  int dy = 0;
  if (GetDlgItem(hDlg, kIdSupportPageLogo) != nullptr) {
    constexpr int kLogoWidth = 49, kLogoHeight = 44;
    // The right edge stays fixed: a place ending at x = 300 gives a logo from 251 to 300.
    MoveWindow(GetDlgItem(hDlg, kIdSupportPageLogo), logo.right - kLogoWidth, logo.top, kLogoWidth, kLogoHeight,
               FALSE);
    // A place 60 high gives dy = 44 - 60 = -16, so the texts move up by 16; without a page logo dy
    // stays 0.
    dy = kLogoHeight - (logo.bottom - logo.top);
  }
  const RECT maker = ItemRect(hDlg, kIdSupportMakerLogo);
  if (GetDlgItem(hDlg, kIdSupportMakerLogo) != nullptr) {
    constexpr int kMakerWidth = 121, kMakerHeight = 30;
    MoveWindow(GetDlgItem(hDlg, kIdSupportMakerLogo), maker.right - kMakerWidth, maker.top, kMakerWidth,
               kMakerHeight, FALSE);
  }
  if (dy != 0)
    for (int id : {kIdSupportModelName, kIdSupportXpsLabel, kIdSupportDriverLabel, kIdSupportVersion, kIdSupportDate})
      MoveItem(hDlg, id, 0, dy, 0, 0);
  // FALSE takes the width as the side. The call walks all ids from the first to the last, so the
  // numbering of the ids between them matters.
  MakeDlgItemsSquare(hDlg, kIdSupportWebUpdate, kIdSupportCheckSetting, FALSE);
}

// The text is stored in two controls of the template and shown joined in a third. A missing part
// adds nothing, and no separator is put between them.
void ShowSupportText(HWND hDlg) {
  WCHAR part1[kSupportPart1Chars + 1] = {}, part2[kSupportPart2Chars + 1] = {};
  if (GetDlgItem(hDlg, kIdSupportTextPart1) != nullptr) GetDlgItemTextW(hDlg, kIdSupportTextPart1, part1, kSupportPart1Chars + 1);
  if (GetDlgItem(hDlg, kIdSupportTextPart2) != nullptr) GetDlgItemTextW(hDlg, kIdSupportTextPart2, part2, kSupportPart2Chars + 1);
  const std::u16string text = std::u16string(part1) + part2;
  SetDlgItemTextSafe(hDlg, kIdSupportText, text.c_str());
}

void InitSupportPage(HWND hDlg, UiContext* c) {
  ShowSupportText(hDlg);
  const std::u16string model = PrinterString(c->hPrinter, u"ModelName", u"KR-7300ZE");
  SetDlgItemTextSafe(hDlg, kIdSupportModelName, model.c_str());
  FormatVersionText(hDlg, kIdSupportVersion, kIdSupportDate);

  if (GetDlgItem(hDlg, kIdSupportWebUpdate) != nullptr) {
    // WebUpdateState must have been stored in the context before this runs. Hiding takes the label
    // away too, while disabling leaves it visible.
    if (c->WebUpdateState == 2) {
      ShowWnd(GetDlgItem(hDlg, kIdSupportWebUpdate), SW_HIDE);
      ShowWnd(GetDlgItem(hDlg, kIdSupportWebUpdateLabel), SW_HIDE);
    } else {
      EnableWnd(GetDlgItem(hDlg, kIdSupportWebUpdate), c->WebUpdateState != 0 && c->bPermission);
    }
  }
  // The same scheme as the web update: 2 hides the whole group, 0 disables the button, and other
  // values enable it given permission. Here nothing is looked up on the machine.
  const DWORD centre = GetInstallOption(c, u"SolutionCenter");
  if (centre == 2) {
    for (int id : {kIdSupportWeb, kIdSupportWebLabel, kIdSupportGroup, kIdSupportText, kIdSupportSeparator})
      ShowWnd(GetDlgItem(hDlg, id), SW_HIDE);
  } else {
    EnableWnd(GetDlgItem(hDlg, kIdSupportWeb), centre != 0 && c->bPermission);
  }
}

void CreateSupportFont(HWND hDlg, UiContext* c) {
  // Only a resource library whose language code is exactly "SCH" gets the extra font; otherwise
  // the controls keep the template's font and hSupportFont is left alone.
  if (ResString(kStrLanguageCode) != u"SCH") return;
  HDC dc = GetDC(hDlg);
  // A negative height asks for the character height without internal leading. At 96 dots per inch,
  // 8 points give 8 * 96 / 72, rounded to 11, so -11.
  const int height = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(hDlg, dc);
  HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, u"MS Shell Dlg");
  if (font == nullptr) return;
  // WM_SETFONT does not pass ownership to the control, so the handle is kept for
  // DeleteSupportFont.
  c->hSupportFont = font;
  for (int id : {kIdSupportXpsLabel, kIdSupportNotice1}) SendDlgItemMsg(hDlg, id, WM_SETFONT, WPARAM(font), TRUE);
}

void DeleteSupportFont(HWND hDlg, UiContext* c) {
  if (c->hSupportFont == nullptr) return;
  // This control was not given the special font, so it still has the dialog's own. The other two
  // get that one back before the deletion, so that they don't refer to a deleted font.
  const LRESULT own = SendDlgItemMsg(hDlg, kIdSupportNotice2, WM_GETFONT, 0, 0);
  for (int id : {kIdSupportXpsLabel, kIdSupportNotice1}) SendDlgItemMsg(hDlg, id, WM_SETFONT, WPARAM(own), FALSE);
  DeleteObject(static_cast<HGDIOBJ>(c->hSupportFont));
  c->hSupportFont = nullptr;
}

// pDir must have room for MAX_PATH characters; the size passed to the registry is in bytes. An
// empty value counts as failure.
BOOL GetCommonFilesDir(LPWSTR pDir) {
  if (pDir == nullptr) return FALSE;
  pDir[0] = 0;
  DWORD type = 0, bytes = MAX_PATH * sizeof(WCHAR);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion", u"CommonFilesDir",
                   RRF_RT_REG_SZ, &type, pDir, &bytes) != ERROR_SUCCESS) {
    // The buffer's content is not defined after a failed read, so it is emptied again.
    pDir[0] = 0;
    return FALSE;
  }
  return pDir[0] != 0;
}

// Builds the updater's arguments completely or not at all: on failure pOut is empty. The minor
// version has at least two digits, so 3 and 5 would give "3.05".
BOOL BuildWebUpdateParameters(const UiContext* c, LPWSTR pOut, int cch) {
  if (c == nullptr || pOut == nullptr || cch <= 0) return FALSE;
  pOut[0] = 0;
  const std::u16string driver = c->pDriverName != nullptr ? c->pDriverName : u"";
  const std::u16string key = PrinterString(c->hPrinter, u"WebUpdate", u"QZ");
  const std::u16string language = ResString(kStrLanguageId);
  if (!QuotableText(driver) || !QuotableText(key) || !QuotableText(language)) return FALSE;
  const std::u16string line = QvFormatStringW(u"-d \"%s\" -a \"%s\" -v \"%u.%02u\" -l \"%s\"", driver.c_str(),
                                              key.c_str(), kDriverVersionMajor, kDriverVersionMinor, language.c_str());
  // Equal length is refused too, as the terminator needs a place; lstrcpynW would otherwise cut
  // the line without notice.
  if (line.size() >= size_t(cch)) return FALSE;
  lstrcpynW(pOut, line.c_str(), cch);
  return TRUE;
}

// Needs four things: arguments that can be built, the registry key for this printer's update code,
// the updater in the system folder, and the helper program under the common files folder.
BOOL IsWebUpdateAvailable(const UiContext* c) {
  if (c == nullptr) return FALSE;
  WCHAR parameters[1024];
  if (!BuildWebUpdateParameters(c, parameters, 1024)) return FALSE;
  const std::u16string key = u"Software\\WebUpdate\\" + PrinterString(c->hPrinter, u"WebUpdate", u"QZ");
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return FALSE;
  // Only the key's existence matters; no value is read from it.
  RegCloseKey(h);
  if (!FileExists(SystemFile(kUpdaterProgram).c_str())) return FALSE;
  WCHAR common[MAX_PATH] = {};
  if (!GetCommonFilesDir(common)) return FALSE;
  const std::u16string helper = std::u16string(common) + u"\\Installshield\\Webupdate\\webupdate.exe";
  return FileExists(helper.c_str());
}

BOOL StartWebUpdate(const UiContext* c) {
  WCHAR parameters[1024];
  if (!BuildWebUpdateParameters(c, parameters, 1024)) return FALSE;
  // A full path is used, so the shell does not search for the program by name. It is empty when
  // the system folder can't be found.
  const std::u16string program = SystemFile(kUpdaterProgram);
  if (program.empty()) return FALSE;
  const INT_PTR result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, u"open", program.c_str(), parameters, kWorkingFolder, SW_SHOWNORMAL));
  // ShellExecuteW returns a number, not a real handle; values up to 32 are errors.
  return result > 32;
}

namespace {

// Only s is folded, and only A to Z, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::u16string& s, const char16_t* prefix) {
  const std::u16string p = prefix;
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    char16_t a = s[i];
    if (a >= u'A' && a <= u'Z') a = char16_t(a - u'A' + u'a');
    if (a != p[i]) return false;
  }
  return true;
}

// UTF-8 with every byte but the unreserved characters as %XX.
std::u16string PercentEncode(const std::u16string& s) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::string utf8;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 10000 + F400 + 200 = 1F600 in hexadecimal. The
      // second unit is then skipped.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // A surrogate without its partner has no UTF-8 form, so the replacement character takes its
      // place.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      utf8 += char(cp);
    } else if (cp < 0x800) {
      // Two-byte example: U+00E9 becomes C3 A9 and leaves the function as %C3%A9.
      utf8 += char(0xC0 | (cp >> 6));
      utf8 += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      utf8 += char(0xE0 | (cp >> 12));
      utf8 += char(0x80 | ((cp >> 6) & 0x3F));
      utf8 += char(0x80 | (cp & 0x3F));
    } else {
      utf8 += char(0xF0 | (cp >> 18));
      utf8 += char(0x80 | ((cp >> 12) & 0x3F));
      utf8 += char(0x80 | ((cp >> 6) & 0x3F));
      utf8 += char(0x80 | (cp & 0x3F));
    }
  }
  std::u16string out;
  for (unsigned char b : utf8) {
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      out += char16_t(b);
    } else {
      out += u'%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace

// Model "A B" and language "EN" append "?MDL=A%20B&LNG=EN&SRC=DRIVER". The base must not have a
// query of its own, as the "?" is always added.
BOOL BuildSupportWebAddress(LPCWSTR pBase, LPCWSTR pModel, LPCWSTR pLanguage, LPWSTR pOut, int cch) {
  if (pOut == nullptr || cch <= 0) return FALSE;
  pOut[0] = 0;
  if (pBase == nullptr || pModel == nullptr || pLanguage == nullptr) return FALSE;
  const std::u16string base = pBase;
  // The result goes to ShellExecuteW, which would also open files and programs, so only web
  // schemes are accepted.
  if (!StartsWithNoCase(base, u"http://") && !StartsWithNoCase(base, u"https://")) return FALSE;
  for (char16_t ch : base)
    if (ch <= 0x20 || ch == 0x7F || ch == u'"') return FALSE;
  const std::u16string address =
      base + u"?MDL=" + PercentEncode(pModel) + u"&LNG=" + PercentEncode(pLanguage) + u"&SRC=DRIVER";
  if (address.size() >= size_t(cch)) return FALSE;
  lstrcpynW(pOut, address.c_str(), cch);
  return TRUE;
}

BOOL OpenSupportWebPage(const UiContext* c, LPCWSTR pBase) {
  if (c == nullptr) return FALSE;
  const std::u16string language = ResString(kStrSupportLanguage);
  if (language.empty()) return FALSE;
  const std::u16string model = PrinterString(c->hPrinter, u"QSCP", u"Prn418");
  WCHAR address[2048];
  if (!BuildSupportWebAddress(pBase, model.c_str(), language.c_str(), address, 2048)) return FALSE;
  ShellExecuteW(nullptr, u"open", address, nullptr, kWorkingFolder, SW_SHOWNORMAL);
  // TRUE tells that the address was built and handed to the shell, not that a browser opened.
  return TRUE;
}

// Sends the bytes unchanged as a RAW job through a handle of its own, opened by the printer's
// name. TRUE needs every step to succeed, through to EndDocPrinter.
BOOL SendRawPrinterJob(HANDLE hPrinter, const BYTE* pData, DWORD cbData) {
  if (pData == nullptr) return FALSE;
  LPBYTE info = FetchPrinterInfo(hPrinter, 2);
  if (info == nullptr) return FALSE;
  const auto* p2 = reinterpret_cast<const PRINTER_INFO_2W*>(info);
  // Copied before the block is freed, because pPrinterName points into that same block.
  const std::u16string name = p2->pPrinterName != nullptr ? p2->pPrinterName : u"";
  GlobalFree(info);
  HANDLE h = nullptr;
  if (name.empty() || !OpenPrinterW(name.c_str(), &h, nullptr)) return FALSE;
  // DOC_INFO_1W takes non-const pointers, so the texts are put in writable strings that outlive
  // the StartDocPrinterW call.
  std::u16string docName = kRawDocumentName, datatype = u"RAW";
  DOC_INFO_1W doc{docName.data(), nullptr, datatype.data()};
  BOOL ok = FALSE;
  if (StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)) != 0) {
    DWORD written = 0;
    // A job that is not whole is dropped, never printed in part.
    if (StartPagePrinter(h) && WritePrinter(h, pData, cbData, &written) && written == cbData && EndPagePrinter(h)) {
      ok = EndDocPrinter(h) && written == cbData;
    } else {
      AbortPrinter(h);
    }
  }
  ClosePrinter(h);
  return ok;
}

BOOL PrintSettingsPage(UiContext* c, int commandId) {
  if (c == nullptr) return FALSE;
  if (commandId != kIdSupportPrintSettings && commandId != kIdSupportPrintSettings2) return FALSE;
  return SendRawPrinterJob(c->hPrinter, g_PrintSettingsPackage, DWORD(g_PrintSettingsPackageSize));
}

INT_PTR CALLBACK SupportPageDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    // A property page gets its PROPSHEETPAGEW as lParam of WM_INITDIALOG; the context is in that
    // record's own lParam.
    const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    auto* c = record != nullptr ? reinterpret_cast<UiContext*>(record->lParam) : nullptr;
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
    if (c == nullptr) return TRUE;
    SetCurrentResourceLibrary(c->hResStrings);
    // Comes after the library is set, since the updater's arguments include a language string from
    // it, and before InitSupportPage, which reads the state.
    c->WebUpdateState = WebUpdateState(c);
    LayoutSupportButtons(hDlg);
    InitSupportPage(hDlg, c);
    CreateSupportFont(hDlg, c);
    return TRUE;
  }
  // Messages can arrive before WM_INITDIALOG has stored the context; they get default handling.
  UiContext* c = PageContext(hDlg);
  if (c == nullptr) return FALSE;
  switch (uMsg) {
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      OnCommand(hDlg, c, LOWORD(wParam));
      return TRUE;
    case WM_NOTIFY: {
      const auto* notify = reinterpret_cast<const NMHDR*>(lParam);
      return notify != nullptr ? OnNotify(hDlg, c, notify) : FALSE;
    }
    case WM_DRAWITEM:
      return DrawPreviewItem(hDlg, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam), c, &c->DevMode.dm,
                             &c->DevMode.priv);
    case WM_CTLCOLORSTATIC:
    // For the colour messages a dialog procedure returns the brush directly, not through
    // DWLP_MSGRESULT.
    case WM_CTLCOLORBTN: return OnControlColour(wParam, lParam);
    case WM_CTLCOLORDLG: return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_HELP: {
      const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
      if (info == nullptr) return FALSE;
      KeepHelp(ShowContextHelpMenu(hDlg, static_cast<HWND>(info->hItemHandle), c, g_ControlHelpTable, c->pHelpFile,
                                   info->iCtrlId));
      return TRUE;
    }
    case WM_CONTEXTMENU:
      KeepHelp(ShowContextHelpMenu(hDlg, reinterpret_cast<HWND>(wParam), c, g_ControlHelpTable, c->pHelpFile, 0));
      return TRUE;
    case WM_DESTROY:
      DeleteSupportFont(hDlg, c);
      CloseSupportHelp();
      return FALSE;
    default: return FALSE;
  }
}

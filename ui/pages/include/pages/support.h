// The Support page (104) and its dialogs: the driver's version and date
// texts, the web updater and the support web page, the printer's settings
// page sent as a built-in package, the Check Setting summary (128) and the
// About dialog (129). Also the guarded formatter of resource strings that
// carry numbers.
#pragma once

#include <cstddef>

#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

inline constexpr int kCheckSettingDialog = 128;
inline constexpr int kAboutDialog = 129;

enum : int {
  kIdSupportPanel = 4000,
  kIdSupportDriverLabel = 4001,
  kIdSupportVersion = 4002,
  kIdSupportDate = 4003,
  kIdSupportNotice1 = 4004,
  kIdSupportNotice2 = 4005,
  kIdSupportMakerLogo = 4006,
  kIdSupportModelName = 4007,
  kIdSupportWebUpdateLabel = 4008,
  kIdSupportWebUpdate = 4013,
  kIdSupportWeb = 4014,
  kIdSupportPrintSettings = 4015,
  kIdSupportPrintSettings2 = 4016,
  kIdSupportCheckSetting = 4017,
  kIdSupportGroup = 4018,
  kIdSupportText = 4019,
  kIdSupportSeparator = 4020,
  kIdSupportTextPart1 = 4021,
  kIdSupportTextPart2 = 4022,
  kIdSupportXpsLabel = 4023,
  kIdSupportWebLabel = 4009,
  kIdSupportPageLogo = 24000,
};
enum : int {
  kIdAboutName = 5107,
  kIdAboutVersion = 5108,
  kIdAboutDate = 5109,
  kIdCheckSettingText = 5110,
};

// The driver's version and date.
inline constexpr UINT kDriverVersionMajor = 1;
inline constexpr UINT kDriverVersionMinor = 3;
inline constexpr char16_t kDriverOsText[] = u"Windows 2000/XP";
inline constexpr char16_t kDriverDateText[] = u"04 / 03 %s 2009";
inline constexpr int kDriverMonth = 4, kDriverDay = 3, kDriverYear = 2009;

// The address of the maker's support web page (host and script): a setting
// of the driver that ships empty, so that the page opens nothing. Only an
// http or https address is ever opened.
inline constexpr char16_t kSupportWebAddress[] = u"";

// ---- The guarded formatter -----------------------------------------------------------------
// A resource string used as a format with numbers ("%d in 1", "1 in %dx%d
// pages", "%d%%"): only "%d" and "%%" are taken; each "%d" takes the next
// number of values (the last one again when they run out). A format with any
// other conversion, or with more than four "%d", gives the first number
// alone. The length written (cut to cch - 1 characters, terminated).
int FormatResourceNumbers(LPWSTR pOut, int cch, LPCWSTR pFormat, const int* pValues, int count);

// ---- Version and date ------------------------------------------------------------------------
// The version line into the version control and the date line into the date
// control (either id may be 0). Both from the current resource library.
void FormatVersionText(HWND hWnd, int versionId, int dateId);
// The two lines as texts (each at most cch - 1 characters).
void BuildVersionLine(LPWSTR pOut, int cch);
void BuildDateLine(LPWSTR pOut, int cch);

// ---- The Support page --------------------------------------------------------------------------
INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK CheckSettingDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// OK and Cancel end the dialogs 128 and 129 with their id.
INT_PTR EndSupportDialog(HWND hDlg, WPARAM wParam);
void LayoutSupportButtons(HWND hDlg);
void InitSupportPage(HWND hDlg, UiContext* pContext);
void ShowSupportText(HWND hDlg);
BOOL IsSupportInfoControl(int id);
void CreateSupportFont(HWND hDlg, UiContext* pContext);
void DeleteSupportFont(HWND hDlg, UiContext* pContext);
// The "CommonFilesDir" of HKLM "Software\Microsoft\Windows\CurrentVersion"
// into a buffer of MAX_PATH characters.
BOOL GetCommonFilesDir(LPWSTR pDir);
// 1 when the web updater can be offered: its registration, qvupdater.exe in
// the system folder and webupdate.exe under the common files, and texts for
// its command line that hold no double quote and no control character.
BOOL IsWebUpdateAvailable(const UiContext* pContext);
// The web updater's command line; FALSE when a value it quotes is unsafe.
BOOL BuildWebUpdateParameters(const UiContext* pContext, LPWSTR pOut, int cch);
BOOL StartWebUpdate(const UiContext* pContext);
// The support web page's address: the base (http or https only) with the
// query "MDL=<model>&LNG=<language>&SRC=DRIVER", both values
// percent-encoded as UTF-8. FALSE for an empty or other base, or when the
// address does not fit.
BOOL BuildSupportWebAddress(LPCWSTR pBase, LPCWSTR pModel, LPCWSTR pLanguage, LPWSTR pOut, int cch);
// Opens the support web page of the driver's setting; FALSE when nothing was
// asked to open.
BOOL OpenSupportWebPage(const UiContext* pContext, LPCWSTR pBase);

// ---- The printer's settings page ----------------------------------------------------------------
// The built-in package that makes the printer print its settings page.
extern const unsigned char g_PrintSettingsPackage[];
extern const size_t g_PrintSettingsPackageSize;
// Sends the bytes as one raw document "Maintenance_ink_pr"; 1 only when every
// byte was written.
BOOL SendRawPrinterJob(HANDLE hPrinter, const BYTE* pData, DWORD cbData);
BOOL PrintSettingsPage(UiContext* pContext, int commandId);

// ---- Check Setting ---------------------------------------------------------------------------------
// How a piece of the summary ends.
enum CheckSettingEnd { kCheckLabel = 0, kCheckEndLine = 1, kCheckContinue = 2 };
// The summary's text: a growing buffer.
struct CheckSettingText {
  LPWSTR pText;
  size_t cchUsed;
  size_t cchSize;
  BOOL bFailed;  // no memory: the text is incomplete
};
// Appends the string id's text (without "&"; with bCut cut before " ("),
// used as a format with the number when bNumber is set, and the end.
void AppendCheckSettingLine(CheckSettingText* pText, UINT stringId, BOOL bCut, BOOL bNumber, int number,
                            CheckSettingEnd end);
// The summary of the DEVMODE into the dialog's edit (with a null dialog only
// into pOut). 1 when it was built; the caller frees pOut->pText with
// HeapFree(GetProcessHeap()).
BOOL BuildCheckSettingText(HWND hDlg, const UiContext* pContext, const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv,
                           CheckSettingText* pOut);
BOOL IsDeviceFunctionListed(const UiContext* pContext, DWORD function);
// The string id of a paper source; 7 is "Auto Select" for the first page and
// "Same as First page" for the other pages.
UINT SourceToStringId(int source, BOOL bOtherPages);

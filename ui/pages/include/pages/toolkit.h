// The dialog toolkit that every page and dialog of the user interface shares:
// context help through HTML Help with a one-item popup menu, window calls
// that tolerate a missing window or control, operations over ranges of
// control ids, inert mnemonics, dialog centring, list buffers and the combo
// fillers of papers, output papers, media types and paper sources, paper
// labels, the port test, and small path and text operations.
//
// Strings load from the current resource library, which each page and dialog
// sets to its UiContext's qvuires member when it is initialised.
#pragma once

#include <string>

#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

struct DESCFEATURE;

// ---- The current resource library and the shared text buffers --------------------------
extern HMODULE g_hCurrentResLib;
void SetCurrentResourceLibrary(HMODULE hModule);
// A string of the current resource library (empty when it has none).
int LoadResString(UINT id, LPWSTR buffer, int cch);
inline constexpr int kMessageChars = 512;
extern WCHAR g_szMessageText[kMessageChars];
extern WCHAR g_szMessageCaption[kMessageChars];

// ---- Context help ---------------------------------------------------------------------------
struct HelpPair {
  DWORD ControlId;
  DWORD HelpContext;
};
// The control-to-help table of the four pages: 217 pairs, then {0, 0}.
inline constexpr int kControlHelpPairs = 217;
extern const HelpPair g_ControlHelpTable[kControlHelpPairs + 1];
inline constexpr int kHelpTopics = 57;
struct HelpTopic {
  DWORD HelpContext;
  const char16_t* Topic;
};
extern const HelpTopic g_HelpTopics[kHelpTopics];

// The help of a control (its WM_HELP id), or with id 0 (WM_CONTEXTMENU) of
// the control under the cursor, chosen from the "Help" item of menu
// "MYPOPUP" of the dialog's module: the topic in the help window type ">sub",
// a third of the screen at the cursor. The help window, or 0 when nothing
// opened.
HWND ShowContextHelpMenu(HWND hDlg, HWND hItem, UiContext* pContext, const HelpPair* pTable, LPCWSTR pHelpFile,
                         int ctrlId);
// HH_DISPLAY_TOPIC and HH_DISPLAY_TOC take a help context, turned into its
// topic and sent for the focused window; HH_HELP_CONTEXT does nothing (0);
// other commands pass through. 0 when COM cannot be initialised.
HWND CallHtmlHelp(HWND hWnd, LPCWSTR pHelpFile, UINT command, DWORD_PTR data);
DWORD LookupHelpId(DWORD ctrlId, const HelpPair* pTable);
// The context of the visible control under the cursor; a group box counts
// only when nothing inside it is hit (the last group box hit wins).
DWORD HelpIdFromPoint(HWND hDlg, const HelpPair* pTable);
LPCWSTR HelpTopicFromId(DWORD helpContext);
// Cuts the text at "(" and removes the first "&"; the new length.
int StripMenuMnemonic(LPWSTR pText);
// The page-level help of PSN_HELP: 0x1000 Basic, 0x2000 Advanced, 0x3000
// Accessories, 0x4000 Support.
HWND ShowPageHelp(HWND hDlg, const UiContext* pContext, DWORD helpContext);

// ---- Window and dialog operations (each does nothing, or returns 0, for a missing window) -----
LRESULT SendDlgItemMsg(HWND hDlg, int id, UINT msg, WPARAM wParam, LPARAM lParam);
void SetDlgItemTextSafe(HWND hDlg, int id, LPCWSTR pText);
void SetDlgItemIntSafe(HWND hDlg, int id, UINT value, BOOL bSigned);
void EnableWnd(HWND hWnd, BOOL bEnable);
void ShowWnd(HWND hWnd, int nCmdShow);
LONG GetDlgWindowLong(HWND hWnd, int index);
// Only for a non-zero new value.
LONG SetDlgWindowLong(HWND hWnd, int index, LONG value);
// CheckRadioButton, or the first button when the wanted one does not exist.
void CheckRadioInGroup(HWND hDlg, int first, int last, int wanted);
void ShowDlgItemRange(HWND hDlg, int first, int last, int nCmdShow);
void EnableDlgItemRange(HWND hDlg, int first, int last, BOOL bEnable);
// The first "&" of a button's or static's text becomes the inert marker
// "&&&~" (unless the marker is there already); restoring removes it again.
inline constexpr char16_t kMnemonicMarker[] = u"&&&~";
void MaskDlgItemMnemonic(HWND hDlg, int id);
void MaskMnemonicRange(HWND hDlg, int first, int last);
void RestoreDlgItemMnemonic(HWND hDlg, int id);
void RestoreMnemonicRange(HWND hDlg, int first, int last);
// Moves the control to the centre of a rectangle (screen coordinates), with
// its own size unless a width and height (both non-zero) are given.
void CenterDlgItemInRect(HWND hDlg, int id, const RECT* pScreenRect, int width, int height);
// Each control of the range square: of its width, or with bByHeight of its
// height.
void MakeDlgItemsSquare(HWND hDlg, int first, int last, BOOL bByHeight);
// The widest of up to 31 ancestors; after 31 levels the direct parent.
HWND FindWidestAncestor(HWND hWnd);
// Centred horizontally in the widest ancestor's client area, its top at two
// fifths of the free height, clamped to the screen.
void CenterDialog(HWND hDlg);
// MessageBoxW with text and caption by string id from the current resource
// library; the button pressed.
int ShowMessage(HWND hOwner, UINT textId, UINT captionId, UINT flags);
// A template of the current resource library, run modally with the
// UiContext as its init parameter.
INT_PTR DialogBoxFromTemplateId(HWND hOwner, int templateId, DLGPROC pfnProc, UiContext* pContext);
// Selects the item whose data equals the value, searching forwards or (with
// bBackwards) from the last item; without a match the fallback index (unless
// -1). The index selected, or -1.
int SelectComboByData(HWND hCombo, LPARAM value, BOOL bBackwards, int fallback);

// ---- Text operations ----------------------------------------------------------------------
void RemoveMnemonicMarker(LPWSTR pText);
void StripControlChars(LPWSTR pText);
// Removes three trailing dots, then a trailing access key in parentheses
// (" (&X)"); TRUE when such an access key was removed.
BOOL StripTrailingMnemonic(LPWSTR pText);
void CutAtParenthesis(LPWSTR pText);
// The marker removed, then a trailing access key in parentheses, or else
// every "&" followed by a character other than a blank.
void PlainLabelText(LPWSTR pText);

// ---- List buffers and fillers --------------------------------------------------------------
#pragma pack(push, 1)
struct LISTITEM {
  WCHAR Text[256];
  WORD Value;
};
#pragma pack(pop)
static_assert(sizeof(LISTITEM) == 514);
struct LISTPAIR {
  WORD StringId;
  WORD Reserved;
  DWORD Value;
};
static_assert(sizeof(LISTPAIR) == 8);
// Where the UiContext keeps the fillers' pair arrays.
enum ListBufferSlot { kListPapers = 0, kListMedia = 1, kListSources = 2 };

// Zero-filled locked global arrays of n items and n pairs: both or neither.
BOOL AllocListItems(DWORD count, HGLOBAL* phItems, LISTITEM** ppItems, HGLOBAL* phPairs, LISTPAIR** ppPairs);
// Unlocks and frees the handle and clears the cell.
void FreeLockedGlobal(HGLOBAL* phGlobal);
// One item per option of the feature that has a keyword: the keyword as
// text, the option's value string read as a number (0 without one); the item
// after the last gets an empty text. The count; with no items only counts.
int FillItemsFromOptionList(const DEVICEDESC* pDesc, LISTITEM* pItems, const DESCFEATURE* pFeature);
// The DMBIN of a source's string id (-1 for none).
int SourceIdToBin(int stringId);
// The Basic page's paper combo (1007), item data the DMPAPER code; while
// booklet is on only the papers duplex allows.
void FillPaperSizeCombo(HWND hDlg, UiContext* pContext);
// Output papers (without 3, 8 and 12) into a combo.
void FillOutputPaperSizeCombo(HWND hDlg, int ctrlId, UiContext* pContext);
// Media types (1020), selecting `selected`.
void FillMediaTypeCombo(HWND hDlg, UiContext* pContext, int selected);
// First-page (1025, selecting dmDefaultSource) and other-pages (1027,
// selecting AnotherTray) sources.
void FillFirstPageSourceCombo(HWND hDlg, UiContext* pContext);
void FillOtherPagesSourceCombo(HWND hDlg, UiContext* pContext);

// ---- Other operations ---------------------------------------------------------------------------
// The paper's label ("A4\n210 x 297 mm"); for User Defined the user paper
// name when set; a paper without a label leaves the control as it is.
void SetPaperSizeLabel(HWND hDlg, int paper, const PRIVDEVMODE* pPriv, int ctrlId);
// 0 for "FILE"/"FILE:", ports LPT/QNP/QIP/QNKPX under their flag bits, COM1-9
// and remote printers; else 1.
BOOL IsStatusCapablePort(const UiContext* pContext, DWORD flags);
// 10616 on Windows 6, else 10617.
UINT GetOsStringId();
BOOL FileExists(LPCWSTR pPath);
BOOL GetSpecialFolder(int csidl, LPWSTR pBuffer);
BOOL GetCommonStartupFolder(LPWSTR pBuffer);
BOOL GetCommonAppDataFolder(LPWSTR pBuffer);
// The system folder (no separator at its end), and a file in it; both empty
// when the folder is not known.
std::u16string SystemFolder();
std::u16string SystemFile(LPCWSTR name);
// The printer's own section of the settings and watermark INI files: the
// core's GetPrinterNameOrDefault with the working DEVMODE's device name.
void GetPrinterSectionName(const UiContext* pContext, LPWSTR pBuffer, DWORD cch);
// Frees the watermark editor's bitmap, its path and its copy's path (and the
// editor's further buffers), clearing each handle.
void FreeWatermarkBuffers(UiContext* pContext);
// Invalidates the rectangle, or the watermark preview 2063, without erasing.
void InvalidateWatermarkPreview(HWND hDlg, const RECT* pRect);

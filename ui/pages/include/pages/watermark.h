// The watermark editor of the user interface: the store over the watermark
// INI (the Windows folder's "qvwmark.INI", shared by every printer of the
// driver, mirrored into the model's template beside the driver), the
// Watermark Setting dialog (124) with its preview painter and BMP loader,
// and the watermark tab of the Advanced page.
//
// The watermark being edited lives in the working DEVMODE's job block (its
// descriptor: text, font, colour, position, raster operation, outline,
// scale) and in the UiContext's editor state (the loaded bitmap, its path
// and private copy, the current number WatermarkSelection, -1 for none, the
// text-or-bitmap flag, the rectangle last drawn in the preview).
#pragma once

#include <cstddef>

#include "core/outputblock.h"
#include "core/settings_ini.h"
#include "core/uicontext.h"
#include "gdi/wingdi.h"
#include "user/winuser.h"
#include "win32/base.h"

// ---- Controls ------------------------------------------------------------------------------
// The watermark tab (template 102).
enum : int {
  kIdWmFrame = 2060,
  kIdWmPaperLabel = 2061,
  kIdWmPaperFrame = 2062,
  kIdWmPreview = 2063,
  kIdWmUse = 2064,
  kIdWmTransparent = 2065,
  kIdWmOutline = 2066,
  kIdWmSelectLabel = 2067,
  kIdWmList = 2068,
  kIdWmEdit = 2069,
  kIdWmDelete = 2070,
  kIdWmNew = 2071,
  kIdWmCustomLabel = 2072,
  kIdWmPageHeader = 2073,
  kIdWmPageLabel = 2074,
  kIdWmTitleHeader = 2075,
  kIdWmTitleLabel = 2076,
  kIdWmPageList = 2077,
  kIdWmPageDelete = 2078,
  kIdWmPageAdd = 2079,
  kIdWmPageCombo = 2080,
  kIdWmTitleCombo = 2081,
  kIdWmPrintLabel = 2082,
  kIdWmPagesCombo = 2083,
  kIdWmFlagBit1 = 2084,
  kIdWmSeparator = 2085,
  kIdWmDefault = 2086,
  kIdWmLockIcon = 2730,
};
// Dialog 124.
enum : int {
  kIdWsTitle = 5037,
  kIdWsText = 5039,
  kIdWsBitmap = 5040,
  kIdWsTextEdit = 5043,
  kIdWsFont = 5045,
  kIdWsSize = 5047,
  kIdWsSizeSpin = 5048,
  kIdWsStyle = 5050,
  kIdWsRed = 5052,
  kIdWsRedSpin = 5053,
  kIdWsGreen = 5055,
  kIdWsGreenSpin = 5056,
  kIdWsBlue = 5058,
  kIdWsBlueSpin = 5059,
  kIdWsColor = 5060,
  kIdWsFile = 5063,
  kIdWsScale = 5065,
  kIdWsScaleSpin = 5066,
  kIdWsBrowse = 5067,
  kIdWsCentred = 5069,
  kIdWsX = 5070,
  kIdWsXSpin = 5071,
  kIdWsY = 5072,
  kIdWsYSpin = 5073,
  kIdWsAngle = 5075,
  kIdWsAngleSpin = 5076,
};
inline constexpr int kWatermarkSettingDialog = 124;
// Message strings of our own: a title that cannot name a watermark.
inline constexpr UINT kIdsWatermarkTitleRefused = 10289;

// ---- The descriptor ------------------------------------------------------------------------
// The descriptor's bytes in the job block (JobWatermark up to the page flags).
inline constexpr size_t kWatermarkDescriptorOffset = offsetof(JOBBLOCK, JobWatermark);
inline constexpr size_t kWatermarkDescriptorSize = offsetof(JOBBLOCK, MultiLine) - kWatermarkDescriptorOffset;
static_assert(kWatermarkDescriptorSize == 164);

// The defaults of a new watermark: no text, the face of string 20008 (else
// "Arial"), 72 points, regular, character set 1, angle 0, centred, grey
// 0x787878, scale 100, transparent.
void SetDefaultWatermark(JOBBLOCK* pJob);

// ---- The store -----------------------------------------------------------------------------
// The working file (the Windows folder's "qvwmark.INI") and the printer's
// section in it.
void GetWatermarkPaths(const UiContext* pContext, LPWSTR pIni, LPWSTR pSection);

// Reads the printer's current watermark into the descriptor and the editor
// state; with bFillLists the template is merged first and the tab's list
// (2068) and title combo (2081) are filled. 1 when a watermark was loaded.
BOOL LoadWatermark(HWND hWnd, UiContext* pContext, BOOL bFillLists);
// Writes the dialog's watermark under the title into the working file,
// makes it the printer's current one and mirrors its section into the
// template.
void SaveWatermark(HWND hDlg, UiContext* pContext, LPCWSTR pTitle);
// Deletes the watermark selected in the tab, or every watermark with Shift
// held, after asking.
void DeleteWatermark(HWND hTab, UiContext* pContext, PRIVDEVMODE* pPriv);
// Every printer's references after watermark `deleted` (-1: all) went: the
// reference to it becomes the neutral value ("Current" 0, page keys -1),
// greater ones move down by one.
void RenumberWatermarkReferences(int deleted, LPCWSTR pIniPath);
// Initialises the tab's watermark group.
void InitWatermarkPanel(HWND hTab, UiContext* pContext);

// Whether a title may name a watermark section of the file: not blank, not
// the list or "SAVE" section, not the printer's section, no other section of
// the file than a listed watermark's, no "[" or "]", no leading ";".
BOOL IsValidWatermarkTitle(LPCWSTR pTitle, LPCWSTR pIniPath, LPCWSTR pPrinterSection);

// ---- The private copies of bitmaps -----------------------------------------------------------
// <common application data>\Quendel\ZidUzi\Watermark, created when missing.
BOOL GetWatermarkCopyFolder(LPWSTR pFolder);
// A new empty file "qn<hex>.TMP" in that folder, with the copy's access
// list; its path (at most 80 characters used, the buffer MAX_PATH).
BOOL MakeTempFileName(LPWSTR pPath);
// Whether a path may be used as a private copy: its full normalised form
// lies directly in the copy folder and names a regular file (when it
// exists), reached through no link.
BOOL IsWatermarkCopyPath(LPCWSTR pPath);
// Administrators and the local system full control, authenticated users
// read and write.
BOOL SetWatermarkCopySecurity(LPCWSTR pPath);
// Copies over an existing file, then sets the attributes.
BOOL CopyFileWithAttributes(LPCWSTR pFrom, LPCWSTR pTo, DWORD attributes);

// ---- Bitmap files --------------------------------------------------------------------------
// The watermark's bitmap: the private copy (made again from the file when it
// cannot be read), else the file itself. The message 10288 and 0 when
// neither loads.
BOOL LoadWatermarkBitmap(LPCWSTR pPath, HANDLE* phBitmap, DWORD* pColors, UiContext* pContext, LPCWSTR pCopyPath);
// Loads the file into the editor state's bitmap; the message (owned by
// hOwner) and 0 when it cannot.
BOOL OpenWatermarkBitmap(LPCWSTR pPath, UiContext* pContext, DWORD* pColors, HWND hOwner);
// OK's step for a bitmap watermark: the file of 5063 loaded and kept as the
// editor's path. 1 for a text watermark or a loaded bitmap.
BOOL ApplyWatermarkBitmapFile(HWND hDlg, UiContext* pContext);

// A packed DIB in movable memory (40-byte header, colour table, bits always
// uncompressed) from an open BMP file; the table's entries in *pColors.
// Refused (null): no "BM", a header of another size (40, 52, 56, 108 and 124
// bytes are read), a width or height outside 1..32767, planes other than 1,
// another depth than 1, 4, 8, 16, 24, 32, more table entries than the depth
// has (256 above 8 bits), compressions other than none, RLE8 with 8 bits and
// RLE4 with 4 bits (run-length bitmaps bottom-up only), bits that start
// inside the table, and a file shorter than its table and rows. A negative
// height (top-down) is kept.
HGLOBAL LoadBmpFile(HANDLE hFile, DWORD* pColors);
// The rest of LoadBmpFile after the 14-byte file header: cbRest bytes left.
HGLOBAL ReadDibFromFile(HANDLE hFile, ULONGLONG cbRest, DWORD bitsOffset, DWORD* pColors);
// Decodes RLE8 or RLE4 bits into a new uncompressed packed DIB (the header
// and the cbTable bytes of table after it copied). Null when a run or delta
// leaves the row or the picture, or the data end before the end-of-bitmap
// mark.
HGLOBAL DecodeRleDib(const BITMAPINFOHEADER* pHeader, size_t cbTable, const BYTE* pBits, size_t cbBits);
// Reads in pieces of at most 0x7FFF bytes; FALSE on a short read.
BOOL ReadFileChunked(HANDLE hFile, void* pBuffer, size_t bytes);
ULONGLONG GetFileLength(HANDLE hFile);

// ---- The Watermark Setting dialog (124) ---------------------------------------------------
// The dialog procedure; its init parameter is the UiContext. The dialog ends
// with the saved watermark's number, or -1.
INT_PTR CALLBACK WatermarkSettingDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Fills every control from the descriptor and the editor state.
void FillWatermarkEditor(HWND hDlg, UiContext* pContext, PRIVDEVMODE* pPriv);
// A change of one of the number edits (size, red, green, blue, scale, x, y,
// angle): 1 when its value was taken into the descriptor.
BOOL OnWatermarkEditChange(HWND hDlg, int id, UiContext* pContext);
// A spin control's vertical-scroll message: 1 when handled.
BOOL OnWatermarkSpin(HWND hDlg, HWND hSpin, WPARAM wParam, UiContext* pContext);
// The angle edit's text: a number, optionally followed by a blank or "°";
// "-" first, and again right after another "-", turns the sign. FALSE when
// no digits or another character come.
BOOL ParseWatermarkAngle(LPCWSTR pText, int* pAngle);
void EnableWatermarkStyleControls(HWND hDlg);
void EnableWatermarkPosition(HWND hDlg, BOOL bEnable);
void ShowWatermarkPreviewCtl(HWND hDlg);
// The common colour dialog over the watermark's colour; 1 when one was chosen.
BOOL ChooseWatermarkColor(HWND hDlg, UiContext* pContext);
// The font list's item of the descriptor's face (a leading "@" ignored);
// after a miss the face the system really chose for it; 0 after two misses.
int FindFontComboIndex(HWND hDlg, LOGFONTW* pFont);
int CALLBACK WatermarkFontEnumProc(const LOGFONTW* pFont, const TEXTMETRICW* pMetric, DWORD type, LPARAM lParam);
// Whether a point of the dialog lies on the watermark as last drawn.
BOOL HitTestWatermarkPreview(HWND hDlg, POINT point, const UiContext* pContext);

// ---- The preview painter -------------------------------------------------------------------
// The owner-drawn preview (2063) of the dialog and the tab: the paper in
// white with its frame and shadow, the centre lines and the watermark when
// it is on; the rectangle it covers goes to WatermarkLastRect (widened by a
// character, kept inside the paper).
void DrawWatermarkPreview(const DRAWITEMSTRUCT* pItem, HWND hDlg, UiContext* pContext, DEVMODEW* pDevMode,
                          PRIVDEVMODE* pPriv);
void RenderWatermarkPreview(HDC hDC, const RECT* pItem, HWND hDlg, UiContext* pContext, DEVMODEW* pDevMode,
                            PRIVDEVMODE* pPriv);
// The bitmap centred at the point, scale / 100 × pixels per inch / the
// bitmap's own (72 without one); the drawn rectangle, two pixels larger at
// the left and top.
BOOL StretchWatermarkBitmap(HDC hDC, HANDLE hBitmap, POINT centre, double pixelsPerInch, WORD scale, RECT* pDrawn);
// The bounding rectangle of a text box of the extent turned by the
// escapement about its corner.
void RotatedTextExtentRect(POINT corner, SIZE extent, LONG escapement, RECT* pRect);

// ---- The watermark tab ----------------------------------------------------------------------
// The pages combo (2083, once) and "Other pages" in the page combo (2080).
void FillWatermarkPagesCombo(HWND hTab);
// The check boxes and the pages combo from the DEVMODE.
void ShowWatermarkTab(HWND hTab, UiContext* pContext);
// The tab's controls may change the watermark: the driver watermarks pages
// and the administrator's watermark lock is not in force.
BOOL WatermarkTabUsable(const UiContext* pContext);
// The enabling step.
void EnableWatermarkControls(HWND hTab, UiContext* pContext);
// The per-page assignments of the printer's section into list 2077, pages
// ascending and "Other pages" last.
void FillCustomPageList(HWND hTab, UiContext* pContext);
// Shapes a preview (2063 in frame 2062, or 2090 in 2089) like the paper in
// the DEVMODE's orientation, centred, 95 % of the frame's height or width.
void LayoutPreviewControls(HWND hWnd, UiContext* pContext, int preview);
// The tab's commands (WM_COMMAND): TRUE when one was handled.
BOOL WatermarkTabCommand(HWND hTab, UiContext* pContext, WPARAM wParam, LPARAM lParam);

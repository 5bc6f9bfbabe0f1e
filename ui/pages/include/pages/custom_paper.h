// The User Defined Size dialog (123) and the per-printer store of named
// custom paper sizes (printer data "CstPaper"), with the tenths and
// hundredths number format that the dialog and the duplex tab's binding
// offset share.
//
// Sizes are kept in 0.1 mm; in inches they are shown in hundredths of an
// inch. The list lives in the UiContext only while the dialog is open.
#pragma once

#include <cstddef>
#include <string>

#include "core/devmode.h"
#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

// ---- Controls of template 123 -----------------------------------------------------------
inline constexpr int kUserDefinedSizeDialog = 123;
enum : int {
  kIdCpNameLabel = 1042,
  kIdCpName = 1043,
  kIdCpWidthLabel = 1044,
  kIdCpWidth = 1045,
  kIdCpWidthMin = 1046,
  kIdCpWidthMax = 1047,
  kIdCpHeightLabel = 1048,
  kIdCpHeight = 1049,
  kIdCpHeightMin = 1050,
  kIdCpHeightMax = 1051,
  kIdCpUnitLabel = 1052,
  kIdCpMillimetres = 1053,
  kIdCpInches = 1054,
  kIdCpSave = 1055,
  kIdCpDelete = 1056,
};
enum : UINT {
  kStrUserDefinedSize = 10093,
  kStrWidthOutOfRange = 10094,
  kStrHeightOutOfRange = 10095,
};
inline constexpr DWORD kUserDefinedSizeHelp = 4353;

// Ranges in 0.1 mm and their images in 0.01 inch.
inline constexpr int kCustomWidthMin = 699, kCustomWidthMax = 2159;
inline constexpr int kCustomLengthMin = 1160, kCustomLengthMax = 4064;

// ---- The list ---------------------------------------------------------------------------
inline constexpr int kCustomPaperMax = 16;
inline constexpr int kCustomPaperNameChars = 30;
#pragma pack(push, 1)
struct CustomPaperRecord {
  WCHAR Name[32];  // at most 30 characters and a terminating zero
  WORD Unit;       // 0 millimetres, 1 inches
  WORD Width;      // 0.1 mm
  WORD Length;     // 0.1 mm
};
struct CustomPaperList {
  DWORD Count;
  CustomPaperRecord Records[kCustomPaperMax];
};
#pragma pack(pop)
static_assert(sizeof(CustomPaperRecord) == 70);
static_assert(offsetof(CustomPaperRecord, Unit) == 64);
static_assert(offsetof(CustomPaperRecord, Width) == 66);
static_assert(offsetof(CustomPaperRecord, Length) == 68);
static_assert(sizeof(CustomPaperList) == 1124);
// The most "CstPaper" bytes read.
inline constexpr DWORD kCustomPaperDataMax = 1538;

// ---- Units and the number format ------------------------------------------------------------
// The limits map onto each other exactly; other values are rounded.
int TenthMmToHundredthInch(int tenthMm);
int HundredthInchToTenthMm(int hundredthInch);
// Tenths (decimals 0) or hundredths (decimals 1) of a text such as "215.9";
// -1 for an empty text, a character out of place or a value that does not
// fit 16 bits. ParseTenths takes "." and allows only digits after the
// fraction it reads; ParseTenthsSep takes the separator and ignores the rest.
int ParseTenths(LPCWSTR pText, int decimals);
int ParseTenthsSep(LPCWSTR pText, int decimals, WCHAR separator);
// "69.9", "0.5"; hundredths drop a last 0 ("8.5", "16.0", "2.75"). The
// buffer holds at least 16 characters.
void FormatTenths(int value, LPWSTR pText, BOOL bHundredths);
void FormatTenthsSep(int value, LPWSTR pText, BOOL bHundredths, WCHAR separator);
// The edit's value when it lies within min..max; otherwise -1, after the
// message (when not 0) with the caption string (or the plain text of the
// caption control).
int CheckCustomSizeValue(HWND hDlg, UiContext* pContext, int editId, int min, int max, UINT messageId,
                         BOOL bInches, UINT captionId, int captionControl);

// ---- The store ------------------------------------------------------------------------------
// 1 when "CstPaper" was read, 0 when it is missing or empty, -1 without a list.
int LoadCustomPapers(HWND hDlg, UiContext* pContext, CustomPaperList* pList);
BOOL SaveCustomPapers(UiContext* pContext, const CustomPaperList* pList);
// The text form ("name,unit,width,length;" per record) that "CstPaper" holds,
// without the terminating zero.
std::u16string CustomPapersText(const CustomPaperList* pList);
int SelectCustomPaper(PRIVDEVMODE* pPriv, const CustomPaperList* pList, LPCWSTR pName);
// 0 when the list is full (or the name is empty).
int AddCustomPaper(PRIVDEVMODE* pPriv, CustomPaperList* pList);
int DeleteCustomPaper(CustomPaperList* pList, LPCWSTR pName);
void FillCustomPaperCombo(HWND hDlg, const PRIVDEVMODE* pPriv, const CustomPaperList* pList);

// ---- The dialog ---------------------------------------------------------------------------
INT_PTR CALLBACK UserDefinedSizeDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs dialog 123 over the context's DEVMODE: Cancel restores the size, the
// unit and the name; any other end copies the size into the fit-to size.
INT_PTR OpenUserDefinedSize(HWND hOwner, PRIVDEVMODE* pPriv, UiContext* pContext);

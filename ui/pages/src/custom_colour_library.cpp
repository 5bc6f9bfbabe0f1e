// The binding of the colour-settings library qvuifont: every entry is looked
// up by name at the time of the call; a missing one gives -1 or does
// nothing. Texts cross in the ANSI code page.
#include <algorithm>
#include <cstring>
#include <string>

#include "custom_colour.h"
#include "pages/toolkit.h"
#include "user/commdlg.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

// Wraps the entries of the library behind c->hFontModule as plain functions and moves pictures,
// ids and adjustment rows across that border. InitColorLibrary comes first and stores the handle
// in c->hColorSettings; the preview, picture and file functions pass that handle on, and
// ExitColorLibrary clears it. The functions that ask the user for a file share ChooseFile and
// treat a cancelled dialog as 0, not as an error. Negative results mean failure throughout.
constexpr int kAnsiPath = 260;
// Twelve rows of six 2-byte values make 144 bytes. Import and export hand this size to the library
// with the bare table, so a changed layout must stop the build.
constexpr DWORD kColorTableBytes = sizeof(PRIVDEVMODE::ColorAdjustRows);
static_assert(kColorTableBytes == 144);
constexpr UINT kStrBitmapFilter = 10814;
constexpr UINT kStrOpenFilter = 10815;
constexpr UINT kStrSaveFilter = 10816;
constexpr UINT kStrDefaultPicture = 10817;

// Null for a missing module or name, so each caller tests the result. Nothing checks Fn against
// the real function: arguments and calling convention must match the export.
template <typename Fn>
Fn Entry(const UiContext* c, const char* name) {
  if (c == nullptr || c->hFontModule == nullptr) return nullptr;
  return reinterpret_cast<Fn>(GetProcAddress(c->hFontModule, name));
}

using InitFn = int(WINAPI*)(LPCSTR maker, LPCSTR model, LPCSTR series, DWORD* handle);
using HandleFn = int(WINAPI*)(DWORD handle);
using HandleIntFn = int(WINAPI*)(DWORD handle, int value);
using ErrorFn = int(WINAPI*)();
using InitPreviewFn = int(WINAPI*)(DWORD handle, int width, int height, int colour);
using RestoreFn = int(WINAPI*)(DWORD handle, WORD* id);
using PreviewDataFn = int(WINAPI*)(DWORD handle, BITMAPINFOHEADER* header, BYTE* bits, DWORD* size);
using PrintFn = int(WINAPI*)(DWORD handle, LPCWSTR printer, const void* devmode, DWORD size, int copies, int quality);
using InfoFn = int(WINAPI*)(DWORD handle, LPSTR name, int size, int kind);
using SetFileFn = int(WINAPI*)(DWORD handle, LPCSTR path, WORD* id);
using ImportFn = int(WINAPI*)(DWORD handle, LPCSTR path, WORD* id, int size, void* table);
using ExportFn = int(WINAPI*)(DWORD handle, LPCSTR path, int size, const void* table);

// The common file dialog of comdlg32 with a filter string whose "|" are
// terminators; the path in ANSI, empty when cancelled.
BOOL ChooseFile(HWND hWnd, LPSTR path, BOOL open, UINT filterId) {
  // Emptied first, so that the early exits leave an empty path; the caller's buffer must hold
  // kAnsiPath bytes.
  path[0] = 0;
  WCHAR filter[256] = {};
  // The array is zeroed and one element longer than the count passed, so a zero remains behind the
  // text. "Text|*.x|" thus ends in the empty string that closes a filter list.
  const int n = LoadResString(filterId, filter, 255);
  for (int i = 0; i < n; ++i)
    if (filter[i] == u'|') filter[i] = 0;
  WCHAR file[kAnsiPath] = {};
  HMODULE dialogs = LoadLibraryW(u"comdlg32.dll");
  if (dialogs == nullptr) return FALSE;
  auto run = reinterpret_cast<PFN_GETOPENFILENAMEW>(GetProcAddress(dialogs, open ? "GetOpenFileNameW" : "GetSaveFileNameW"));
  BOOL chosen = FALSE;
  if (run != nullptr) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hWnd;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = kAnsiPath;
    ofn.lpstrDefExt = u"pms";
    // Opening demands an existing file; saving asks before it overwrites one.
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | (open ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT);
    chosen = run(&ofn) && file[0] != 0;
  }
  FreeLibrary(dialogs);
  if (!chosen) return FALSE;
  // The length -1 includes the terminator, and a path that does not fit fails: 200 characters of
  // two bytes each need 401. The buffer may be partly written by then, so it is emptied again.
  if (WideCharToMultiByte(CP_ACP, 0, file, -1, path, kAnsiPath, nullptr, nullptr) <= 0) {
    path[0] = 0;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Gives -1 for a missing entry, else the library's own status. The handle stays set even when the
// picture id is refused; ColorLibraryScope goes by the handle, not by this result, and so still
// ends the library.
int InitColorLibrary(UiContext* c, WORD pictureId) {
  auto init = Entry<InitFn>(c, "pmsInitPMSMan");
  if (init == nullptr) return -1;
  const int status = init("Quendel", "KR-7300ZE", "QZ07", &c->hColorSettings);
  if (status < 0) return status;
  auto set = Entry<HandleIntFn>(c, "pmsSetBmpID");
  return set != nullptr ? set(c->hColorSettings, pictureId) : -1;
}

// Clearing the handle makes a second call do nothing.
void ExitColorLibrary(UiContext* c) {
  if (c == nullptr || c->hColorSettings == 0) return;
  if (auto exit = Entry<HandleFn>(c, "pmsExitPMSMan")) exit(c->hColorSettings);
  c->hColorSettings = 0;
}

// Every value but 1 is passed on as 2; EndColorPreview uses the same entry with 3.
void DeleteColorImage(UiContext* c, int applied) {
  if (auto drop = Entry<HandleIntFn>(c, "pmsDeleteBmp")) drop(c->hColorSettings, applied == 1 ? 1 : 2);
}

// Without a handle or the entry the answer is 0, for which the dialog's callers show their general
// text.
int GetColorErrorMessageId(UiContext* c) {
  if (c == nullptr || c->hColorSettings == 0) return 0;
  auto error = Entry<ErrorFn>(c, "pmsGetErrorMesID");
  return error != nullptr ? error() : 0;
}

int StartColorPreview(UiContext* c, int width, int height, int colorMode) {
  auto start = Entry<InitPreviewFn>(c, "pmsInitPreview");
  if (start == nullptr) return -1;
  const int status = start(c->hColorSettings, width, height, colorMode == 2 ? 1 : 0);
  // Called whatever the start returned, and its own result is dropped. Its counterpart
  // pmsRestoreBmp runs in EndColorPreview when the dialog is not confirmed.
  if (auto store = Entry<HandleFn>(c, "pmsStoreBmp")) store(c->hColorSettings);
  return status;
}

void EndColorPreview(UiContext* c, PRIVDEVMODE* p, BOOL ok) {
  if (auto end = Entry<HandleFn>(c, "pmsExitPreview")) end(c->hColorSettings);
  if (ok) {
    if (auto drop = Entry<HandleIntFn>(c, "pmsDeleteBmp")) drop(c->hColorSettings, 3);
  } else if (auto restore = Entry<RestoreFn>(c, "pmsRestoreBmp")) {
    // Takes the address of the id, so the library can write the restored picture's id into the
    // private part.
    restore(c->hColorSettings, &p->ColorSettingsId);
  }
}

// With null bits DrawColorSample uses this to learn the size, then calls again with a buffer of
// that size.
int GetColorPreviewData(UiContext* c, BITMAPINFOHEADER* header, BYTE* bits, DWORD* size) {
  auto data = Entry<PreviewDataFn>(c, "pmsGetPreviewData");
  return data != nullptr ? data(c->hColorSettings, header, bits, size) : -1;
}

int PrintColorSample(UiContext* c) {
  auto print = Entry<PrintFn>(c, "pmsPrintBmpW");
  if (print == nullptr) return -1;
  return print(c->hColorSettings, c->pPrinterName, &c->DevMode, sizeof(DRVDEVMODE), 1, 30);
}

int ShowColorImageInfo(HWND edit, UiContext* c) {
  auto info = Entry<InfoFn>(c, "pmsGetBmpInfo");
  char name[kAnsiPath] = {};
  const int status = info != nullptr ? info(c->hColorSettings, name, kAnsiPath, 0) : -1;
  if (status < 0) {
    SetWindowTextW(edit, u"");
    return status;
  }
  // Terminated by hand, so the tests and the conversion below stop within the buffer whatever the
  // library wrote.
  name[kAnsiPath - 1] = 0;
  WCHAR text[kAnsiPath] = {};
  // An empty name stands for the default picture and is shown as a resource text.
  if (name[0] == 0) {
    LoadResString(kStrDefaultPicture, text, kAnsiPath);
  } else if (MultiByteToWideChar(CP_ACP, 0, name, -1, text, kAnsiPath) <= 0) {
    text[0] = 0;
  }
  SetWindowTextW(edit, text);
  return status;
}

// Gives 1 when a picture was set, 0 when cancelled and a negative value on failure;
// ColorSettingsId changes only in the first case.
int BrowseColorImage(HWND hDlg, UiContext* c, PRIVDEVMODE* p) {
  auto set = Entry<SetFileFn>(c, "pmsSetBmpFile");
  if (set == nullptr) return -1;
  char path[kAnsiPath] = {};
  if (!ChooseFile(hDlg, path, TRUE, kStrBitmapFilter)) return 0;
  WORD id = 0;
  const int status = set(c->hColorSettings, path, &id);
  if (status < 0) return status;
  p->ColorSettingsId = id;
  return 1;
}

// Picture 0 is set in the library only; OnDefault and StartPreview clear ColorSettingsId
// themselves.
void SetColorImageId(UiContext* c) {
  if (auto set = Entry<HandleIntFn>(c, "pmsSetBmpID")) set(c->hColorSettings, 0);
}

BOOL ChooseColorSettingsFile(HWND hWnd, LPSTR path, BOOL open) {
  return ChooseFile(hWnd, path, open, open ? kStrOpenFilter : kStrSaveFilter);
}

int ImportColorSettings(HWND hWnd, UiContext* c, PRIVDEVMODE* p, BOOL withPicture) {
  auto import = Entry<ImportFn>(c, "pmsImportPMSFile");
  if (import == nullptr) return 0;
  char path[kAnsiPath] = {};
  if (!ChooseColorSettingsFile(hWnd, path, TRUE)) return 0;
  WORD id = 0;
  // A null id pointer goes in when the picture is not wanted. The library writes straight into all
  // twelve rows, not just the current one.
  const int status = import(c->hColorSettings, path, withPicture ? &id : nullptr, kColorTableBytes, p->ColorAdjustRows);
  // The values come from a file: each is held to the dialog's range.
  for (auto& row : p->ColorAdjustRows)
    for (SHORT& v : row) v = std::clamp<SHORT>(v, -20, 20);
  // Tested after the clamp, so rows written before a failure are held to the range too; the
  // picture id is taken over only on success.
  if (status < 0) return status;
  if (withPicture) p->ColorSettingsId = id;
  return 0;
}

int ExportColorSettings(HWND hWnd, UiContext* c, PRIVDEVMODE* p) {
  auto exportFile = Entry<ExportFn>(c, "pmsExportPMSFile");
  if (exportFile == nullptr) return 0;
  char path[kAnsiPath] = {};
  if (!ChooseColorSettingsFile(hWnd, path, FALSE)) return 0;
  const int status = exportFile(c->hColorSettings, path, kColorTableBytes, p->ColorAdjustRows);
  // Positive results are folded into 0, so callers need only look for a negative one.
  return status < 0 ? status : 0;
}

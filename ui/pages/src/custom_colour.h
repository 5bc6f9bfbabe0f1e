// The Custom Setting dialog (122): the colour arithmetic that adjusts its
// sample picture, the binding of the colour-settings library qvuifont, and
// the dialog itself with the drawing of its sample.
#pragma once

#include <cstddef>

#include "core/uicontext.h"
#include "gdi/wingdi.h"
#include "user/winuser.h"
#include "win32/base.h"

// ---- Colour arithmetic -----------------------------------------------------------------------
// The sample grid: 17 x 17 x 17 entries of red, green, blue at the lattice
// levels L(i) = 16 i (i < 16) and L(16) = 255, entry ((r * 17) + g) * 17 + b;
// a result grid of the same size follows it.
inline constexpr int kGridSide = 17;
inline constexpr int kGridEntries = kGridSide * kGridSide * kGridSide;
inline constexpr size_t kGridBytes = kGridEntries * 3;
// The tetrahedral weights: 17 blocks (blue fraction) of 17 x 17 entries
// (green fraction, then red fraction) of a divisor and eight corner weights,
// each block padded to 2608 bytes.
inline constexpr size_t kWeightEntryBytes = 9;
inline constexpr size_t kWeightBlockBytes = 2608;

// What ApplyColorAdjustments works on; the values scaled to -50..50.
struct ColorAdjustRecord {
  WORD Reserved;
  SHORT ColorFlag;  // 1 colour
  SHORT Curve;      // 0 the first grey curve, else the second
  SHORT Brightness;
  SHORT Contrast;
  SHORT Red;
  SHORT Green;
  SHORT Blue;
  SHORT Saturation;
  const BYTE* Source;
  BYTE* Result;
};

// What ApplyColorSettingsToColor maps one colour with.
struct ColorMapRecord {
  WORD Reserved;
  SHORT ColorFlag;
  SHORT Saturation;  // scaled
  SHORT Mode;        // 3 through the result grid, 4 saturation only
  SHORT BlackRule;   // 0: a black result of the grid becomes 1, 1, 1
  SHORT Reserved2;
  const BYTE* Grid;  // the result grid
  BYTE Input[3];     // blue, green, red
};

int GridLevel(int i);
// A table value (-20..20) as the arithmetic takes it (-50..50).
SHORT ScaleColorValue(SHORT value);
// The source grid; in mono mode it is left as it is (never read).
void BuildSampleGrid(BYTE* grid, int colorFlag);
void ApplyColorAdjustments(const ColorAdjustRecord* record);
// Output blue, green, red.
void ApplyColorSettingsToColor(const ColorMapRecord* record, BYTE* output);
// Output red, green, blue.
void AdjustSaturation(int saturation, int red, int green, int blue, BYTE* output);
const BYTE* TetrahedralWeights();
// 0: the first grey curve, else the second; 256 entries.
const BYTE* GreyCurve(int curve);

// ---- The colour-settings library (each entry looked up by name at the call) ------------------
int InitColorLibrary(UiContext* pContext, WORD pictureId);
void ExitColorLibrary(UiContext* pContext);
// 1 when the sheet applies, 2 when it is cancelled.
void DeleteColorImage(UiContext* pContext, int applied);
int GetColorErrorMessageId(UiContext* pContext);
int StartColorPreview(UiContext* pContext, int width, int height, int colorMode);
void EndColorPreview(UiContext* pContext, PRIVDEVMODE* pPriv, BOOL bOk);
int GetColorPreviewData(UiContext* pContext, BITMAPINFOHEADER* pHeader, BYTE* pBits, DWORD* pSize);
int PrintColorSample(UiContext* pContext);
int ShowColorImageInfo(HWND hEdit, UiContext* pContext);
int BrowseColorImage(HWND hDlg, UiContext* pContext, PRIVDEVMODE* pPriv);
void SetColorImageId(UiContext* pContext);
int ImportColorSettings(HWND hWnd, UiContext* pContext, PRIVDEVMODE* pPriv, BOOL bWithPicture);
int ExportColorSettings(HWND hWnd, UiContext* pContext, PRIVDEVMODE* pPriv);
// The library started for a while when the sheet has not started it (the
// picture of the private part), and ended again.
class ColorLibraryScope {
 public:
  explicit ColorLibraryScope(UiContext* pContext) : context_(pContext) {
    if (context_->hColorSettings != 0 || context_->hFontModule == nullptr) return;
    InitColorLibrary(context_, context_->DevMode.priv.ColorSettingsId);
    own_ = context_->hColorSettings != 0;
  }
  ~ColorLibraryScope() {
    if (own_) ExitColorLibrary(context_);
  }
  ColorLibraryScope(const ColorLibraryScope&) = delete;
  ColorLibraryScope& operator=(const ColorLibraryScope&) = delete;

 private:
  UiContext* context_;
  bool own_ = false;
};
// The open or save dialog for colour-settings files; the chosen path in
// ANSI (260 bytes), empty when cancelled. FALSE when cancelled.
BOOL ChooseColorSettingsFile(HWND hWnd, LPSTR pPath, BOOL bOpen);

// ---- The dialog --------------------------------------------------------------------------------
inline constexpr int kCustomSettingTemplate = 122;
inline constexpr UINT kCustomSettingHelp = 8752;
QV_EXPORT INT_PTR CALLBACK CustomSetting(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);
void ShowBrightness(HWND hDlg, PRIVDEVMODE* pPriv);
void ShowContrast(HWND hDlg, PRIVDEVMODE* pPriv);
void ShowRed(HWND hDlg, PRIVDEVMODE* pPriv);
void ShowGreen(HWND hDlg, PRIVDEVMODE* pPriv);
void ShowBlue(HWND hDlg, PRIVDEVMODE* pPriv);
void ShowSaturation(HWND hDlg, PRIVDEVMODE* pPriv);
void EnableSampleButtons(HWND hDlg, UiContext* pContext);
void SetCustomSettingTitle(HWND hDlg, UiContext* pContext);
HPALETTE CreateSamplePalette(const BITMAPINFOHEADER* pPicture, int entries);
void CopyBytes(void* pDest, const void* pSource, size_t count);
// The owner-draw of the sample 5001.
void DrawColorSample(HWND hDlg, const DRAWITEMSTRUCT* pItem, UiContext* pContext);

// The owner-drawn preview pictures' choices: the printer picture's layout
// block (its clickable areas and size, from the bitmap library's RCDATA
// 100-105 or the defaults), the hit test of its areas, the bitmap numbers
// of the layout, duplex and colour previews' layers, and the printer
// picture's layers.
#pragma once

#include <vector>

#include "core/devmode.h"
#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

// Controls whose pictures SelectPreviewBitmap chooses.
enum : int {
  kIdLayoutPreview = 1000,
  kIdPrinterPicture = 1002,
  kIdColorPreview = 2012,
  kIdColorPreviewOption = 2015,
  kIdDuplexPreview = 2036,
  kIdAccessoriesPicture = 3001,
};

// The preview-layout block (192 bytes): five quadrilaterals of four points
// (top-left, top-right, bottom-left, bottom-right), area 5 first, then
// areas 1 to 4, then the printer picture's width and height.
#pragma pack(push, 1)
struct PreviewLayoutPoint {
  int32_t x, y;
};
struct PreviewLayout {
  PreviewLayoutPoint Areas[5][4];  // [0] area 5 (multipurpose tray), [1..4] areas 1-4
  int32_t Width, Height;
};
#pragma pack(pop)
static_assert(sizeof(PreviewLayout) == 168);
inline constexpr DWORD kPreviewLayoutBytes = 192;
inline constexpr int kPrinterPictureWidth = 106, kPrinterPictureHeight = 123;

// Fills the UiContext's block from the bitmap library (a record shorter than
// its row counts as missing and takes the default); 0 when the block cannot
// be allocated.
BOOL LoadPreviewLayout(UiContext* pContext);
// The block, or null before LoadPreviewLayout.
const PreviewLayout* GetPreviewLayout(const UiContext* pContext);
// The four points of the printer picture's area 1-5 (the block's, or the
// defaults without it).
void GetPrinterArea(const UiContext* pContext, int area, POINT corners[4]);
// 1 when the point lies inside the quadrilateral (truncating division; a
// line through equal or zero values counts as a miss).
int HitTestLayoutPreview(const POINT corners[4], POINT point);
// The last of the printer picture's areas 1-5, in their order, that holds
// the point; 0 for none.
int HitTestPrinterAreas(const UiContext* pContext, POINT point);

// The bitmap of a preview's layer: control 1000 layers 0 (base), 1 and 2
// (overlays); 2012 and 2036 layer 0. 0 for none.
int SelectPreviewBitmap(int ctrlId, int layer, const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv);
// The colour preview's bitmap with the Advanced page's option checked or not.
int SelectColorPreviewBitmap(const PRIVDEVMODE* pPriv, BOOL bOptionChecked);
// The layout preview's key colour by the colour setting.
COLORREF LayoutPreviewKeyColor(const PRIVDEVMODE* pPriv);
// The printer picture's layers in drawing order (the base first); the Basic
// page's picture adds the highlights of the source and duplex. Empty for a
// picture variant other than 0 and 1.
std::vector<int> PrinterPictureLayers(const UiContext* pContext, const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv,
                                      BOOL bBasicPage);

// The one painter of the pages' and dialogs' owner-drawn controls (WM_DRAWITEM),
// chosen by the control's id; the pictures come from the UiContext's bitmap
// library. FALSE for a control it does not paint.
BOOL DrawPreviewItem(HWND hDlg, const DRAWITEMSTRUCT* pItem, UiContext* pContext, DEVMODEW* pDevMode,
                     PRIVDEVMODE* pPriv);

// Sizes the Basic page's pictures: the owner-drawn combos' items 6 pixels
// lower than the paper combo, the printer picture to the layout block's size
// centred in the room left of separator 1031 between the layout preview and
// separator 1032; the copies edit takes 3 characters.
void PlaceBasicPrinterPicture(HWND hPage, const UiContext* pContext);

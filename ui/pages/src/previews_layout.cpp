// The preview pictures' choices: the printer picture's layout block and its
// hit test, and the bitmap numbers of each preview's layers.
#include <cstring>

#include "core/outputblock.h"
#include "pages/previews.h"
#include "pages/toolkit.h"
#include "win32/memory.h"
#include "win32/modules.h"

namespace {

// Turns print settings into the bitmap numbers of the preview pictures, and mouse points into
// paper source areas. LoadPreviewLayout fills a global memory block owned by the UiContext from
// RCDATA records, using built-in coordinates for a missing or short record. The hit test and the
// picture's placement read that block through GetPreviewLayout and fall back to the built-in
// values while there is none. The selectors only read the two DEVMODE parts and keep no state; a
// result of 0 means that no bitmap is chosen.
constexpr PreviewLayoutPoint kDefaultAreas[5][4] = {
    {{11, 62}, {61, 71}, {11, 77}, {61, 86}},   // area 5: multipurpose tray
    {{11, 82}, {61, 91}, {11, 88}, {61, 97}},   // area 1: upper tray
    {{11, 92}, {61, 102}, {11, 111}, {61, 121}},  // area 2: first lower tray
    {},                                           // area 3: second lower tray
    {},                                           // area 4: duplex unit
};
// The RCDATA record of each block row.
constexpr int kAreaRecords[5] = {105, 100, 101, 102, 103};
constexpr int kSizeRecord = 104;

// A record's bytes when it holds at least `need`; null otherwise.
const BYTE* Record(HMODULE module, int id, DWORD need) {
  if (module == nullptr) return nullptr;
  HRSRC r = FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA);
  // The size check covers the reads that callers make without checks of their own: an area record
  // needs 16 bytes because Word(r, 7) reads bytes 14 and 15.
  if (r == nullptr || SizeofResource(module, r) < need) return nullptr;
  HGLOBAL g = LoadResource(module, r);
  return g != nullptr ? static_cast<const BYTE*>(LockResource(g)) : nullptr;
}
// Joins two bytes, low byte first, into a value from 0 to 65535, so the bytes 0x2C 0x01 give 300.
int Word(const BYTE* p, int i) { return p[2 * i] | (p[2 * i + 1] << 8); }

bool Landscape(const DEVMODEW* pDevMode) { return pDevMode->dmOrientation == 2; }
// Both marks are needed: with bit 0x100 of MDuplex clear, Booklet == 1 has no effect on the
// previews.
bool BookletOn(const PRIVDEVMODE* pPriv) { return pPriv->Booklet == 1 && (pPriv->MDuplex & 0x100) != 0; }
int DuplexType(const PRIVDEVMODE* pPriv) { return pPriv->MDuplex & 0xFF; }

// The index of an N-up value among 2, 4, 9, 16, 25, or -1.
int NupIndex(LONG multiPage) {
  const LONG values[] = {2, 4, 9, 16, 25};
  for (int k = 0; k < 5; ++k)
    if (values[k] == multiPage) return k;
  return -1;
}

int ScalingOverlay(const PRIVDEVMODE* pPriv) {
  switch (pPriv->Scaling) {
    case 1:
      return 320;
    case 2: {
      const int s = pPriv->ScalingSize;
      // 100 must be tested before the ranges, or it would fall into the step up to 125 and give
      // 328. The bounds below 100 are exclusive and those above are inclusive: 75 gives 322, 125
      // gives 328 and 126 gives 330.
      if (s == 100) return 320;
      if (s < 50) return 326;
      if (s < 75) return 324;
      if (s < 100) return 322;
      if (s <= 125) return 328;
      if (s <= 150) return 330;
      if (s <= 175) return 332;
      if (s <= 200) return 334;
      if (s <= 300) return 336;
      return 338;
    }
    case 0:
    case 3:
      return 635;
    default:
      return 0;
  }
}

int LayoutOverlay(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv) {
  const bool landscape = Landscape(pDevMode);
  // Booklet wins over N-up and scaling. Both bases are even, so the OR adds one for landscape: 402
  // becomes 403.
  if (BookletOn(pPriv)) return (DuplexType(pPriv) == 3 ? 402 : 400) | (landscape ? 1 : 0);
  const int order = pPriv->JobBlock.PageOrder;
  int id = 0;
  switch (pPriv->MultiPage) {
    case 2:
      // 2 in 1 returns at once because it breaks the plus-one rule at the end: orders 2 and 3 have
      // their own picture, 655, in portrait only.
      if (landscape) return 638;
      return order == 2 || order == 3 ? 655 : 637;
    case 4:
    case 9:
    case 16:
    case 25: {
      const int k = NupIndex(pPriv->MultiPage) - 1;  // 0 for 4 in 1
      // Each N-up value has three page orders of two bitmaps, hence steps of 6 and 2. For 16 in 1,
      // k is 2, so order 2 gives 656 + 12 + 2 = 670, and 671 in landscape. An order outside 1 to 3
      // uses the older-numbered row, here 639 + 4 = 643.
      id = order >= 1 && order <= 3 ? 656 + 6 * k + 2 * (order - 1) : 639 + 2 * k;
      break;
    }
    case -4:
      id = 647;
      break;
    case -9:
      id = 649;
      break;
    case -16:
      id = 651;
      break;
    case -25:
      id = 653;
      break;
    default:
      id = ScalingOverlay(pPriv);
      break;
  }
  // 0 must stay 0 here; adding one for landscape would turn "no overlay" into bitmap 1.
  return id != 0 && landscape ? id + 1 : id;
}

int BorderOverlay(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv) {
  if (BookletOn(pPriv)) return 0;
  const int k = NupIndex(pPriv->MultiPage);
  // Only the five positive N-up values have borders; the negative MultiPage values and single
  // pages end here.
  if (k < 0) return 0;
  const bool landscape = Landscape(pDevMode);
  switch (pPriv->JobBlock.MultiLine) {
    case 2:
      // Each group holds five consecutive bitmaps in NupIndex order: 9 in 1 has k = 2 and gives
      // 682, or 692 in landscape.
      return (landscape ? 690 : 680) + k;
    case 0:
      return (landscape ? 695 : 685) + k;
    default:
      return 0;
  }
}

int DuplexPreview(const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv) {
  const bool landscape = GetEffectiveOrientation(pDevMode, pPriv) == 2;
  // Booklet numbers run the other way from the rest: landscape lies two below portrait, so 407
  // becomes 405.
  if (BookletOn(pPriv)) return (DuplexType(pPriv) == 3 ? 407 : 406) - (landscape ? 2 : 0);
  int id = 0;
  if ((pPriv->MDuplex & 0x100) == 0) {
    id = 340;
  } else {
    constexpr int kByType[6] = {341, 343, 345, 342, 344, 346};
    const int type = DuplexType(pPriv);
    // The type is a whole byte, 0 to 255, while the table has six entries, so this check must come
    // before the lookup.
    if (type > 5) return 0;
    id = kByType[type];
  }
  return landscape ? id + 7 : id;
}

}  // namespace

BOOL LoadPreviewLayout(UiContext* pContext) {
  // A block from an earlier call is reused and refilled, so repeated calls allocate only once. The
  // handle stays in the context afterwards.
  if (pContext->hPreviewLayout == nullptr) pContext->hPreviewLayout = GlobalAlloc(GHND, kPreviewLayoutBytes);
  if (pContext->hPreviewLayout == nullptr) return 0;
  auto* block = static_cast<PreviewLayout*>(GlobalLock(pContext->hPreviewLayout));
  if (block == nullptr) return 0;
  const HMODULE module = pContext->hBitmapModule;
  for (int row = 0; row < 5; ++row) {
    // Each row falls back on its own, so a module that lacks one record still supplies the others.
    // Point p takes words 2p and 2p + 1; the third point is words 4 and 5.
    const BYTE* r = Record(module, kAreaRecords[row], 16);
    for (int p = 0; p < 4; ++p)
      block->Areas[row][p] = r != nullptr ? PreviewLayoutPoint{Word(r, 2 * p), Word(r, 2 * p + 1)}
                                          : kDefaultAreas[row][p];
  }
  const BYTE* size = Record(module, kSizeRecord, 4);
  block->Width = size != nullptr ? Word(size, 0) : kPrinterPictureWidth;
  block->Height = size != nullptr ? Word(size, 1) : kPrinterPictureHeight;
  GlobalUnlock(pContext->hPreviewLayout);
  return 1;
}

const PreviewLayout* GetPreviewLayout(const UiContext* pContext) {
  if (pContext == nullptr || pContext->hPreviewLayout == nullptr) return nullptr;
  const auto* block = static_cast<const PreviewLayout*>(GlobalLock(pContext->hPreviewLayout));
  GlobalUnlock(pContext->hPreviewLayout);
  return block;
}

void GetPrinterArea(const UiContext* pContext, int area, POINT corners[4]) {
  // Area 5 is stored first and areas 1 to 4 sit at their own index. The value is used as the row,
  // so callers must pass an area from 1 to 5.
  const int row = area == 5 ? 0 : area;
  const PreviewLayout* block = GetPreviewLayout(pContext);
  for (int p = 0; p < 4; ++p) {
    const PreviewLayoutPoint& q = block != nullptr ? block->Areas[row][p] : kDefaultAreas[row][p];
    corners[p] = POINT{q.x, q.y};
  }
}

// Corners come as top left, top right, bottom left, bottom right, and the edges may slope. For the
// built-in area 5 and the point (36, 75), the top edge is at 62 + 9 * 25 / 50 = 66 and the bottom
// at 81, the sides at 11 and 61, so it hits. Points on the top or right edge count as inside,
// those on the bottom or left edge as outside.
int HitTestLayoutPreview(const POINT corners[4], POINT point) {
  const POINT &p1 = corners[0], &p2 = corners[1], &p3 = corners[2], &p4 = corners[3];
  // A line evaluated at x (top, bottom) or at y (sides); false for a line
  // through zero or equal values.
  auto atX = [&](const POINT& a, const POINT& b, long* y) {
    // A vertical edge would divide by zero. The refusal also keeps an all-zero row, such as the
    // built-in areas 3 and 4, from being hit.
    if (a.x == b.x) return false;
    *y = a.y + long(b.y - a.y) * (point.x - a.x) / (b.x - a.x);
    return true;
  };
  auto atY = [&](const POINT& a, const POINT& b, long* x) {
    if (a.y == b.y) return false;
    *x = a.x + long(b.x - a.x) * (point.y - a.y) / (b.y - a.y);
    return true;
  };
  long top = 0, bottom = 0, left = 0, right = 0;
  if (!atX(p1, p2, &top) || top > point.y) return 0;
  if (!atX(p3, p4, &bottom) || bottom <= point.y) return 0;
  if (!atY(p1, p3, &left) || left >= point.x) return 0;
  if (!atY(p2, p4, &right) || right < point.x) return 0;
  return 1;
}

int HitTestPrinterAreas(const UiContext* pContext, POINT point) {
  int hit = 0;
  for (int area = 1; area <= 5; ++area) {
    POINT corners[4];
    GetPrinterArea(pContext, area, corners);
    // The loop goes on after a hit, so where areas overlap the highest number wins; 0 means none
    // was hit.
    if (HitTestLayoutPreview(corners, point)) hit = area;
  }
  return hit;
}

COLORREF LayoutPreviewKeyColor(const PRIVDEVMODE* pPriv) {
  // Groups the settings as layer 0 of SelectPreviewBitmap does: 2 and 255 share one choice, 3 has
  // its own.
  const int setting = GetColorMonoSetting(pPriv);
  if (setting == 2 || setting == 255) return RGB(255, 255, 255);
  if (setting == 3) return RGB(255, 0, 255);
  return RGB(0, 128, 128);  // 0x808000
}

int SelectColorPreviewBitmap(const PRIVDEVMODE* pPriv, BOOL bOptionChecked) {
  int id = 372;
  // ColorModeSetting 1 overrides ColorMode. A ColorMode without a case, 0 among them, keeps 372.
  if (pPriv->ColorModeSetting == 1) {
    id = 370;
  } else {
    switch (pPriv->ColorMode) {
      case 1:
        id = 364;
        break;
      case 2:
      case 5:
        id = 362;
        break;
      case 6:
        id = 360;
        break;
      case 255:
        id = 368;
        break;
      case 7:
        id = 374;
        break;
      default:
        break;
    }
  }
  return bOptionChecked ? id + 1 : id;
}

int SelectPreviewBitmap(int ctrlId, int layer, const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv) {
  switch (ctrlId) {
    case kIdLayoutPreview:
      if (layer == 0) {
        const int setting = GetColorMonoSetting(pPriv);
        // The base for settings without a test below. The bases are even and landscape adds one,
        // so setting 4 gives 296 or 297. Orientation here is the effective one, whereas the
        // overlays of layers 1 and 2 test dmOrientation directly.
        int base = 292;
        if (setting == 2 || setting == 255) base = 290;
        if (setting == 3) base = 294;
        if (setting == 4) base = 296;
        if (setting == 5) base = 298;
        return GetEffectiveOrientation(pDevMode, pPriv) == 2 ? base + 1 : base;
      }
      if (layer == 1) return LayoutOverlay(pDevMode, pPriv);
      if (layer == 2) return BorderOverlay(pDevMode, pPriv);
      return 0;
    case kIdColorPreview:
      return SelectColorPreviewBitmap(pPriv, FALSE);
    case kIdDuplexPreview:
      return DuplexPreview(pDevMode, pPriv);
    default:
      return 0;
  }
}

// Lists the base picture first, then accessories, then the marks of the current choice. With
// variant 0, accessories 5, source 2 and MDuplex 0x301, the Basic page gets 500, 501, 503, 505,
// 508; other pages stop after 503. A variant above 1 has no picture and gives an empty list.
std::vector<int> PrinterPictureLayers(const UiContext* pContext, const DEVMODEW* pDevMode, const PRIVDEVMODE* pPriv,
                                      BOOL bBasicPage) {
  const DWORD variant = pContext->ModelFeatures & 0xF;
  if (variant > 1) return {};
  const bool v1 = variant == 1;
  const DWORD acc = pPriv->Accessories;
  std::vector<int> layers{v1 ? 509 : 500};
  if (acc & 1) layers.push_back(v1 ? 510 : 501);
  if (acc & 2) layers.push_back(502);
  if (acc & 4) layers.push_back(503);
  if (!bBasicPage) return layers;
  const int source = pDevMode->dmDefaultSource;
  if (source == 1) layers.push_back(v1 ? 511 : 504);
  if (source == 4 || source == 258) layers.push_back(507);
  // The lower source is marked only when accessory bit 1 has put its layer in the list.
  if (source == 2 && (acc & 1)) layers.push_back(v1 ? 512 : 505);
  // Both bits of 0x300 must be set; 0x100 alone adds nothing.
  if ((pPriv->MDuplex & 0x300) == 0x300 && (acc & 4)) layers.push_back(508);
  return layers;
}

void PlaceBasicPrinterPicture(HWND hPage, const UiContext* pContext) {
  RECT paper{};
  GetWindowRect(GetDlgItem(hPage, 1007), &paper);
  const int itemHeight = (paper.bottom - paper.top) - 6;
  // Index 0 addresses the list items, not the selection field, which would be -1. A 24 pixel high
  // control 1007 gives items of 18.
  for (int id : {1011, 1022}) SendDlgItemMessageW(hPage, id, CB_SETITEMHEIGHT, 0, itemHeight);
  const PreviewLayout* block = GetPreviewLayout(pContext);
  const int width = block != nullptr ? block->Width : kPrinterPictureWidth;
  const int height = block != nullptr ? block->Height : kPrinterPictureHeight;
  RECT page{}, layout{}, bottom{}, side{};
  GetWindowRect(hPage, &page);
  GetWindowRect(GetDlgItem(hPage, kIdLayoutPreview), &layout);
  GetWindowRect(GetDlgItem(hPage, 1032), &bottom);
  GetWindowRect(GetDlgItem(hPage, 1031), &side);
  // The room is bounded by the neighbouring controls and the page's left side, all in screen
  // coordinates as GetWindowRect returns them.
  const RECT room{page.left, layout.bottom, side.left, bottom.top};
  CenterDlgItemInRect(hPage, kIdPrinterPicture, &room, width, height);
  SendDlgItemMessageW(hPage, 1016, EM_LIMITTEXT, 3, 0);
}

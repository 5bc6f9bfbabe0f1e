// The Custom Setting dialog (122): brightness, contrast, red, green, blue
// and saturation of the current colour table row (-20..20 each), with the
// colour-settings library's sample picture adjusted as they move.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "advanced_internal.h"
#include "core/settings_ini.h"
#include "custom_colour.h"
#include "pages/previews.h"
#include "pages/toolkit.h"
#include "user/htmlhelp.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

// Lets the user move the six adjustment values of the current colour table row and watch them act
// on a sample picture. CustomSetting stores the UiContext in the window data at WM_INITDIALOG and
// hands later messages to the handlers, which write straight into c->DevMode.priv and mark the
// sample for redrawing. DrawColorSample fetches the picture afresh and runs it through the grid
// arithmetic, so adjustments do not pile up. The library must run before the preview starts, and
// the preview must end before the library does; End keeps that order. g_hHelp and g_pLibrary are
// shared by the process, so two dialogs cannot be open at once.
enum : int {
  kIdFrame = 5000,
  kIdSample = 5001,
  kIdGroup = 5002,
  kIdSeparatorA = 5030,
  kIdSeparatorB = 5031,
  kIdSeparatorC = 5032,
  kIdDefault = 5033,
  kIdPictureName = 5034,
  kIdBrowse = 5035,
  kIdPrint = 5036,
  kIdHelp = 9,
};

// Label, value text and scroll bar of brightness, contrast, red, green,
// blue and saturation, in the row's order.
struct ValueControls {
  int label, text, bar;
};
// The index is also the column in ColorAdjustRows, so the order must not change; entries from 2 on
// count only in colour. The ids have gaps (5012, 5016) and are therefore listed, not computed.
constexpr ValueControls kValues[6] = {{5003, 5004, 5005}, {5006, 5007, 5008}, {5009, 5010, 5011},
                                      {5013, 5014, 5015}, {5017, 5018, 5019}, {5020, 5021, 5022}};
constexpr int kMinValue = -20, kMaxValue = 20;

constexpr UINT kStrTitle = 20309;
constexpr UINT kStrMono = 10581;
constexpr UINT kStrError = 10800;
constexpr UINT kStrCompleted = 10808;
constexpr UINT kStrPrinted = 10809;
constexpr UINT kStrPrintFailed = 10810;
constexpr UINT kStrPrintNoPrinter = 10811;
constexpr UINT kStrDefaultImage = 10813;

// The open help window (one dialog at a time).
HWND g_hHelp = nullptr;
// The colour-settings library while the dialog is open, when the sheet has
// not started it.
std::unique_ptr<ColorLibraryScope> g_pLibrary;

// Null until OnInit has stored the pointer; messages that come before WM_INITDIALOG, such as
// WM_SETFONT, find no context and CustomSetting leaves them unhandled.
UiContext* Context(HWND hDlg) { return reinterpret_cast<UiContext*>(GetWindowLongPtrW(hDlg, DWLP_USER)); }

// Any setting but 2 counts as mono; StartColorPreview makes the same test, so picture and controls
// agree.
bool IsMono(const PRIVDEVMODE* p) { return p->ColorModeSetting != 2; }

// An index outside 0..11 falls back to row 0 instead of reaching past the table; 12, for example,
// edits the first row.
int RowIndex(const PRIVDEVMODE* p) {
  return p->ColorTableIndex >= 0 && p->ColorTableIndex < 12 ? static_cast<int>(p->ColorTableIndex) : 0;
}

SHORT* CurrentRow(PRIVDEVMODE* p) { return p->ColorAdjustRows[RowIndex(p)]; }

void MoveTo(HWND hDlg, int id, const RECT& r) {
  if (HWND item = GetDlgItem(hDlg, id))
    MoveWindow(item, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

// One of the six: its bar's range and position and its text; red, green,
// blue and saturation show 0 with a disabled bar in mono mode.
void ShowValue(HWND hDlg, PRIVDEVMODE* p, int which) {
  // Only the display is zeroed in mono: the stored value stays in the row. DrawColorSample zeroes
  // the same four in a copy of its own.
  const bool off = which >= 2 && IsMono(p);
  const int value = off ? 0 : CurrentRow(p)[which];
  HWND bar = GetDlgItem(hDlg, kValues[which].bar);
  if (bar != nullptr) {
    // Range before position: a scroll bar control starts with an empty range, and a position
    // outside the range does not hold. The repaint is left to the second call.
    SetScrollRange(bar, SB_CTL, kMinValue, kMaxValue, FALSE);
    SetScrollPos(bar, SB_CTL, value, TRUE);
    if (off) EnableWindow(bar, FALSE);
  }
  SetDlgItemTextSafe(hDlg, kValues[which].text, QvFormatStringW(value > 0 ? u"+%d" : u"%d", value).c_str());
}

void ShowAllValues(HWND hDlg, PRIVDEVMODE* p) {
  ShowBrightness(hDlg, p);
  ShowContrast(hDlg, p);
  ShowRed(hDlg, p);
  ShowGreen(hDlg, p);
  ShowBlue(hDlg, p);
  ShowSaturation(hDlg, p);
}

// InvalidateRect only marks the sample; it is painted later through WM_DRAWITEM, so the row must
// hold its new values before this is called.
void RedrawSample(HWND hDlg, UiContext* c) {
  InvalidateRect(GetDlgItem(hDlg, kIdSample), nullptr, TRUE);
  ShowColorImageInfo(GetDlgItem(hDlg, kIdPictureName), c);
}

// A name for the title: without "&", control characters and anything from
// " (" on.
std::u16string TitleName(UINT id) {
  WCHAR text[256] = {};
  LoadResString(id, text, 256);
  StripControlChars(text);
  std::u16string name;
  // The ampersands go before the cut: "Colour (&C)" becomes "Colour (C)" and then "Colour".
  for (const WCHAR* s = text; *s != 0; ++s)
    if (*s != u'&') name += *s;
  const size_t cut = name.find(u" (");
  if (cut != std::u16string::npos) name.erase(cut);
  return name;
}

// Mono is decided first, so ColorMode counts only in colour; a mode without a case of its own
// takes 10591.
UINT ColorModeNameId(const PRIVDEVMODE* p) {
  if (IsMono(p)) return kStrMono;
  switch (p->ColorMode) {
    case 1: return 10593;
    case 2: return 10592;
    case 5: return 10594;
    case 6: return 10614;
    case 7: return GetOsStringId();
    case 255: return 10595;
    default: return 10591;
  }
}

// Opening step 1: the dialog ends as far right of the group box as the box
// ends right of the scroll bars; the separators follow.
void LayOut(HWND hDlg) {
  // The measures are taken before the window is resized. With the group box ending at 400 and the
  // bars at 390, the client area becomes 410 wide.
  const RECT group = ItemRect(hDlg, kIdGroup), bar = ItemRect(hDlg, kValues[0].bar);
  RECT window{}, client{};
  GetWindowRect(hDlg, &window);
  GetClientRect(hDlg, &client);
  const int right = group.right + (group.right - bar.right);
  // The width of the borders: SetWindowPos wants the outer size, while the target was worked out
  // for the client area.
  const int frame = (window.right - window.left) - (client.right - client.left);
  SetWindowPos(hDlg, nullptr, 0, 0, right + frame, window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER);
  for (int id : {kIdSeparatorA, kIdSeparatorB}) {
    RECT r = ItemRect(hDlg, id);
    r.left = group.left + 8;
    r.right = group.right - 8;
    MoveTo(hDlg, id, r);
  }
  RECT r = ItemRect(hDlg, kIdSeparatorC);
  r.right = right - 8;
  MoveTo(hDlg, kIdSeparatorC, r);
  // Centred last, because the position depends on the new width.
  CenterDialog(hDlg);
}

// Opening step 4: the sample centred in the area from the frame's top to the
// name's top, 8 pixels smaller than it.
void PlaceSample(HWND hDlg) {
  // Must run before StartPreview, which passes the sample's size on to the library. An area of 8
  // pixels or less in either direction leaves the control where it is.
  const RECT frame = ItemRect(hDlg, kIdFrame), name = ItemRect(hDlg, kIdPictureName);
  RECT area{frame.left, frame.top, frame.right, name.top};
  const int width = area.right - area.left - 8, height = area.bottom - area.top - 8;
  // The size is already taken; only the corners are turned into the screen coordinates that
  // CenterDlgItemInRect is given.
  MapWindowPoints(hDlg, nullptr, reinterpret_cast<POINT*>(&area), 2);
  if (width > 0 && height > 0) CenterDlgItemInRect(hDlg, kIdSample, &area, width, height);
}

void StartPreview(HWND hDlg, UiContext* c) {
  PRIVDEVMODE* p = &c->DevMode.priv;
  const RECT sample = ItemRect(hDlg, kIdSample);
  const int width = sample.right - sample.left, height = sample.bottom - sample.top;
  // Without bUserDefault a failed start is not reported and the dialog opens all the same. With
  // it, the user gets a message and one more start is tried with picture 0.
  if (StartColorPreview(c, width, height, p->ColorModeSetting) >= 0 || !c->bUserDefault) return;
  ShowMessage(hDlg, kStrDefaultImage, kStrError, MB_OK | MB_ICONERROR);
  // The message promises the default picture: it is shown instead.
  p->ColorSettingsId = 0;
  // SetColorImageId changes the id inside the library only, so the private part's copy is cleared
  // separately.
  SetColorImageId(c);
  StartColorPreview(c, width, height, p->ColorModeSetting);
}

void OnInit(HWND hDlg, UiContext* c) {
  SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
  SetCurrentResourceLibrary(c->hResStrings);
  PRIVDEVMODE* p = &c->DevMode.priv;
  // The handle must exist before StartPreview and ShowColorImageInfo pass it on. If the sheet has
  // already started the library, the scope does nothing, and its reset in End leaves the library
  // running.
  g_pLibrary = std::make_unique<ColorLibraryScope>(c);
  LayOut(hDlg);
  // 5009 to 5022 covers the controls of red, green, blue and saturation; their value texts are
  // hidden as well, so the zeros that ShowValue writes there are not seen.
  if (IsMono(p)) {
    EnableDlgItemRange(hDlg, 5009, 5022, FALSE);
    EnableDlgItemRange(hDlg, 5027, 5029, FALSE);
    for (int id : {5010, 5014, 5018, 5021}) ShowWnd(GetDlgItem(hDlg, id), SW_HIDE);
  }
  ShowAllValues(hDlg, p);
  PlaceSample(hDlg);
  SetCustomSettingTitle(hDlg, c);
  StartPreview(hDlg, c);
  ShowColorImageInfo(GetDlgItem(hDlg, kIdPictureName), c);
  EnableSampleButtons(hDlg, c);
}

void OnScroll(HWND hDlg, UiContext* c, HWND bar, int code, int position) {
  const int id = GetDlgCtrlID(bar);
  int which = -1;
  for (int i = 0; i < 6; ++i)
    if (kValues[i].bar == id) which = i;
  if (which < 0) return;
  PRIVDEVMODE* p = &c->DevMode.priv;
  SHORT* row = CurrentRow(p);
  int value = row[which];
  switch (code) {
    case SB_LINELEFT: value -= 1; break;
    case SB_LINERIGHT: value += 1; break;
    case SB_PAGELEFT: value -= 10; break;
    case SB_PAGERIGHT: value += 10; break;
    // The position is taken as the bar reports it when the thumb is released; it may be negative.
    case SB_THUMBPOSITION: value = position; break;
    default: return;  // dragging (SB_THUMBTRACK) and the end of a scroll change nothing
  }
  // A page step can overshoot: 15 plus 10 gives 25, which is held to 20.
  value = std::clamp(value, kMinValue, kMaxValue);
  // At the end of the range nothing changes, so the sample is not rendered again; the bar still
  // gets the focus.
  if (value != row[which]) {
    row[which] = static_cast<SHORT>(value);
    ShowValue(hDlg, p, which);
    RedrawSample(hDlg, c);
  }
  SetFocus(bar);
}

void OnDefault(HWND hDlg, UiContext* c) {
  PRIVDEVMODE* p = &c->DevMode.priv;
  SHORT* row = CurrentRow(p);
  std::fill(row, row + 6, SHORT{0});
  // The picture goes back to 0 only where the user may choose one, the same flag that enables the
  // Browse button.
  if (c->bUserDefault) {
    SetColorImageId(c);
    p->ColorSettingsId = 0;
  }
  WCHAR ini[MAX_PATH] = {};
  // Read after the zeros are written, so the row stays at zero when no ini path is found.
  if (GetSettingsIniPath(c->hPrinter, ini)) ReadIniColorTable(p, RowIndex(p), ini);
  ShowAllValues(hDlg, p);
  RedrawSample(hDlg, c);
}

void OnBrowse(HWND hDlg, UiContext* c) {
  // Only a negative result is an error; a cancelled file dialog gives 0 and falls through to the
  // redraw.
  if (BrowseColorImage(hDlg, c, &c->DevMode.priv) < 0) {
    UINT text = 10807;
    switch (GetColorErrorMessageId(c)) {
      case 1: text = 10818; break;
      case 12: text = 10801; break;
      case 13: text = 10812; break;
      default: break;
    }
    ShowMessage(hDlg, text, kStrError, MB_OK | MB_ICONERROR);
  }
  RedrawSample(hDlg, c);
}

void OnPrint(HWND hDlg, UiContext* c) {
  if (PrintColorSample(c) == 0) {
    ShowMessage(hDlg, kStrPrinted, kStrCompleted, MB_OK);
    return;
  }
  // Error 32 has a text of its own; every other failure shows the general one.
  const UINT text = GetColorErrorMessageId(c) == 32 ? kStrPrintNoPrinter : kStrPrintFailed;
  ShowMessage(hDlg, text, kStrError, MB_OK | MB_ICONERROR);
}

void End(HWND hDlg, UiContext* c, int result) {
  // The user may have closed the help window already, hence the IsWindow test before the message
  // is sent.
  if (g_hHelp != nullptr && IsWindow(g_hHelp)) SendMessageW(g_hHelp, WM_CLOSE, 0, 0);
  g_hHelp = nullptr;
  // Needs the library handle, so it comes before the reset below, which may end the library and
  // clear that handle. Anything but IDOK restores the earlier picture.
  EndColorPreview(c, &c->DevMode.priv, result == IDOK);
  g_pLibrary.reset();
  EndDialog(hDlg, result);
}

// Sizes the library reports beyond this are refused.
constexpr DWORD kMaxPreviewBytes = 64u << 20;

}  // namespace

void ShowBrightness(HWND hDlg, PRIVDEVMODE* p) { ShowValue(hDlg, p, 0); }
void ShowContrast(HWND hDlg, PRIVDEVMODE* p) { ShowValue(hDlg, p, 1); }
void ShowRed(HWND hDlg, PRIVDEVMODE* p) { ShowValue(hDlg, p, 2); }
void ShowGreen(HWND hDlg, PRIVDEVMODE* p) { ShowValue(hDlg, p, 3); }
void ShowBlue(HWND hDlg, PRIVDEVMODE* p) { ShowValue(hDlg, p, 4); }
void ShowSaturation(HWND hDlg, PRIVDEVMODE* p) { ShowValue(hDlg, p, 5); }

void EnableSampleButtons(HWND hDlg, UiContext* c) {
  const BOOL on = c->bUserDefault ? TRUE : FALSE;
  EnableWnd(GetDlgItem(hDlg, kIdBrowse), on);
  EnableWnd(GetDlgItem(hDlg, kIdPrint), on);
}

void SetCustomSettingTitle(HWND hDlg, UiContext* c) {
  const PRIVDEVMODE* p = &c->DevMode.priv;
  WCHAR title[256] = {};
  LoadResString(kStrTitle, title, 256);
  const std::u16string text = std::u16string(title) + u"  < " + TitleName(ColorModeNameId(p)) + u" - " +
                              TitleName((p->CAPT & 0x80) != 0 ? 10622 : 10621) + u" >";
  SetWindowTextW(hDlg, text.c_str());
}

// The colour table must follow the header directly and hold at least the given number of entries.
// The caller owns the returned palette and must delete it; null comes back for a count outside
// 1..256.
HPALETTE CreateSamplePalette(const BITMAPINFOHEADER* picture, int entries) {
  if (picture == nullptr || entries <= 0 || entries > 256) return nullptr;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY)]);
  if (!block) return nullptr;
  auto* palette = reinterpret_cast<LOGPALETTE*>(block.get());
  palette->palVersion = 0x300;
  palette->palNumEntries = static_cast<WORD>(entries);
  const auto* table = reinterpret_cast<const RGBQUAD*>(picture + 1);
  for (int i = 0; i < entries; ++i)
    palette->palPalEntry[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
  return CreatePalette(palette);
}

// Overlapping ranges are allowed, and with a count of 0 neither pointer is touched.
void CopyBytes(void* dest, const void* source, size_t count) {
  if (count != 0) std::memmove(dest, source, count);
}

void DrawColorSample(HWND hDlg, const DRAWITEMSTRUCT* item, UiContext* c) {
  PRIVDEVMODE* p = &c->DevMode.priv;
  SHORT values[6];
  // Worked on as a copy, so that zeroing the colour values for mono does not reach the stored row.
  CopyBytes(values, CurrentRow(p), sizeof values);
  const bool colour = !IsMono(p);
  if (!colour) values[2] = values[3] = values[4] = values[5] = 0;
  const bool adjusted = std::any_of(values, values + 6, [](SHORT v) { return v != 0; });

  BITMAPINFOHEADER header{};
  DWORD size = 0;
  // The first call passes no bits and only asks for the header and the size, from which the block
  // below is measured.
  if (GetColorPreviewData(c, &header, nullptr, &size) < 0 || size == 0 || size > kMaxPreviewBytes) return;
  int entries = 0;
  // A count given in the header wins, capped at 256, the most CreateSamplePalette takes; otherwise
  // 8 bits mean 256 entries, 4 bits 16, and other depths have no table.
  if (header.biClrUsed != 0) {
    entries = static_cast<int>(std::min<DWORD>(header.biClrUsed, 256));
  } else if (header.biBitCount == 8) {
    entries = 256;
  } else if (header.biBitCount == 4) {
    entries = 16;
  }
  const size_t tableBytes = static_cast<size_t>(entries) * sizeof(RGBQUAD);
  // One block holds header, colour table, pixels and, when something is adjusted, the source and
  // result grids of 14739 bytes each. The table has to sit right behind the header, where GDI
  // looks for it.
  const size_t total = sizeof header + tableBytes + size + (adjusted ? 2 * kGridBytes : 0);
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[total]());
  if (!block) return;
  auto* info = reinterpret_cast<BITMAPINFOHEADER*>(block.get());
  BYTE* bits = block.get() + sizeof header + tableBytes;
  DWORD got = size;
  if (GetColorPreviewData(c, info, bits, &got) < 0) return;
  // A negative height marks a top-down picture; the sign stays in the header for GDI, and only the
  // row count is needed here.
  const int width = info->biWidth, height = std::abs(info->biHeight);
  if (width <= 0 || height == 0) return;

  if (adjusted) {
    BYTE* source = bits + size;
    BYTE* result = source + kGridBytes;
    // One flag goes to all three calls. In mono only the grey diagonal of the result grid is
    // filled, so reading it as colour would hit empty entries.
    const SHORT flag = colour ? 1 : 0;
    BuildSampleGrid(source, flag);
    const ColorAdjustRecord adjust{0,
                                   flag,
                                   0,
                                   ScaleColorValue(values[0]),
                                   ScaleColorValue(values[1]),
                                   ScaleColorValue(values[2]),
                                   ScaleColorValue(values[3]),
                                   ScaleColorValue(values[4]),
                                   ScaleColorValue(values[5]),
                                   source,
                                   result};
    ApplyColorAdjustments(&adjust);
    // Mode 3 sends each colour through the result grid. Saturation is passed here because
    // ApplyColorAdjustments does not work it into the grid.
    ColorMapRecord map{0, flag, ScaleColorValue(values[5]), 3, 0, 0, result, {}};
    if (entries > 0) {
      auto* table = reinterpret_cast<RGBQUAD*>(info + 1);
      for (int i = 0; i < entries; ++i) {
        RGBQUAD& q = table[i];
        const int sum = q.rgbRed + q.rgbGreen + q.rgbBlue;
        // ApplyColorSettingsToColor returns pure black and white unadjusted, so the table feeds
        // them in as 1 and 254 to let them follow the sliders too. 765 is three times 255.
        map.Input[0] = sum == 0 ? 1 : sum == 765 ? 254 : q.rgbBlue;
        map.Input[1] = sum == 0 ? 1 : sum == 765 ? 254 : q.rgbGreen;
        map.Input[2] = sum == 0 ? 1 : sum == 765 ? 254 : q.rgbRed;
        BYTE out[3];
        ApplyColorSettingsToColor(&map, out);
        q.rgbBlue = out[0];
        q.rgbGreen = out[1];
        q.rgbRed = out[2];
      }
    } else if (info->biBitCount == 24) {
      // Rows are padded to four bytes: a width of 5 takes 15 bytes and a stride of 16.
      const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
      // The second condition stops before a row that would run past the bytes the library
      // reported.
      for (size_t y = 0; y < static_cast<size_t>(height) && (y + 1) * stride <= size; ++y) {
        BYTE* px = bits + y * stride;
        for (int x = 0; x < width; ++x, px += 3) {
          // The pixel is copied out first because the result overwrites it; both are in blue,
          // green, red order.
          CopyBytes(map.Input, px, 3);
          ApplyColorSettingsToColor(&map, px);
        }
      }
    }
  }

  HDC dc = item->hDC;
  HPALETTE palette = entries > 0 ? CreateSamplePalette(info, entries) : nullptr;
  HPALETTE oldPalette = nullptr;
  UINT oldUse = 0;
  if (palette != nullptr) {
    oldUse = SetSystemPaletteUse(dc, SYSPAL_STATIC);
    oldPalette = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
  }
  const RECT& r = item->rcItem;
  // An odd remainder rounds up: 98 pixels in 101 start at offset 2. A picture larger than the item
  // starts at its left or top edge.
  const int x = r.left + std::max(0, (static_cast<int>(r.right - r.left) - width + 1) / 2);
  const int y = r.top + std::max(0, (static_cast<int>(r.bottom - r.top) - height + 1) / 2);
  const auto* bmi = reinterpret_cast<const BITMAPINFO*>(info);
  // StretchDIBits returns the number of lines copied; fewer than the height leads to one more
  // attempt.
  if (StretchDIBits(dc, x, y, width, height, 0, 0, width, height, bits, bmi, DIB_RGB_COLORS, SRCCOPY) < height)
    StretchDIBits(dc, x, y, width, height, 0, 0, width, height, bits, bmi, DIB_RGB_COLORS, SRCCOPY);
  if (palette != nullptr) {
    // A palette must be out of the device context before it is deleted, so the old one is selected
    // back first.
    SelectPalette(dc, oldPalette, FALSE);
    SetSystemPaletteUse(dc, oldUse);
    DeleteObject(palette);
  }
  InvalidateRect(GetDlgItem(hDlg, kIdPictureName), nullptr, FALSE);
}

QV_EXPORT INT_PTR CALLBACK CustomSetting(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* c = reinterpret_cast<UiContext*>(lParam);
    if (c == nullptr) {
      EndDialog(hDlg, IDCANCEL);
      return TRUE;
    }
    OnInit(hDlg, c);
    return TRUE;
  }
  UiContext* c = Context(hDlg);
  if (c == nullptr) return FALSE;
  switch (message) {
    case WM_HSCROLL:
      // The position sits in the high word as 16 bits; the cast to SHORT keeps the sign, so 0xFFEC
      // arrives as -20 and not 65516.
      OnScroll(hDlg, c, reinterpret_cast<HWND>(lParam), LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const BOOL drawn = DrawPreviewItem(hDlg, item, c, &c->DevMode.dm, &c->DevMode.priv);
      // A dialog procedure's return value only says that the message was handled; its actual
      // result travels in DWLP_MSGRESULT.
      SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, drawn);
      return drawn;
    }
    case WM_CLOSE:
      End(hDlg, c, IDCANCEL);
      return TRUE;
    case WM_DESTROY:
      // Covers a window destroyed without passing through End; after End the pointer is already
      // empty and this does nothing.
      g_pLibrary.reset();
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL: End(hDlg, c, LOWORD(wParam)); return TRUE;
        case kIdHelp: g_hHelp = CallHtmlHelp(hDlg, c->pHelpFile, HH_DISPLAY_TOPIC, kCustomSettingHelp); return TRUE;
        case kIdDefault: OnDefault(hDlg, c); return TRUE;
        case kIdBrowse: OnBrowse(hDlg, c); return TRUE;
        case kIdPrint: OnPrint(hDlg, c); return TRUE;
        default: return FALSE;
      }
    default: return FALSE;
  }
}

// qvui's ordinal 1.
QV_ORDINALS({1, "CustomSetting"});

// The Watermark Setting dialog (124): one watermark's title, text or bitmap,
// font, size, style, colour, angle, scale and place, with a live preview on
// a small picture of the paper in which the watermark can be dragged.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/textconv.h"
#include "core/watermarklist.h"
#include "pages/controls.h"
#include "pages/toolkit.h"
#include "pages/watermark.h"
#include "user/commdlg.h"
#include "user/htmlhelp.h"
#include "watermark_internal.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/profile.h"
#include "win32/strings.h"

using namespace qvwm;

namespace {

constexpr DWORD kHelpContext = 9232;

// The editor state as the dialog found it (the handles are not kept: the
// tab loads the watermark again after a cancel).
struct EditorSnapshot {
  // -1 stands for no selection; OnInit and Discard both test for it.
  SHORT selection;
  BYTE bitmapStyle;
  BYTE centred;
  std::u16string path;
  HANDLE bitmap;
};

// OnInit allocates it and stores the pointer in the window's user data, where State finds it;
// WM_DESTROY deletes it.
struct DialogState {
  UiContext* context;
  BYTE descriptor[kWatermarkDescriptorSize];
  EditorSnapshot editor;
  // The typed title is not part of the descriptor or the editor snapshot, so OnCancel tests this
  // flag on its own. Typing sets it, and picking a title from the list clears it.
  bool titleEdited;
  // Pointer and position at the button press. Moves are measured from here rather than from the
  // previous move, so errors cannot add up.
  POINT dragStart;
  LONG startX, startY;
  // Handed out for WM_CTLCOLORSTATIC, so it must live as long as the window; WM_DESTROY deletes
  // it.
  HBRUSH background;
  HWND help;
};

// The sixteen custom colours of the colour dialog, for the module's life.
COLORREF g_CustomColors[16];

// Points into the live job block, not at a copy: writing through it, as Discard does, changes the
// current settings.
BYTE* Descriptor(UiContext* c) {
  return reinterpret_cast<BYTE*>(&c->DevMode.priv.JobBlock) + kWatermarkDescriptorOffset;
}

DialogState* State(HWND hDlg) { return reinterpret_cast<DialogState*>(GetWindowLongPtrW(hDlg, GWLP_USERDATA)); }

// Call this after FillWatermarkEditor. Filling the edits raises change notifications that write
// clamped values back to the descriptor, and an earlier snapshot would make those look like the
// user's changes.
void TakeSnapshots(DialogState* s) {
  UiContext* c = s->context;
  std::memcpy(s->descriptor, Descriptor(c), kWatermarkDescriptorSize);
  s->editor = EditorSnapshot{c->WatermarkSelection, c->bWatermarkBitmapStyle, c->bWatermarkCentred,
                             BlockText(c->hWatermarkBitmapPath), c->hWatermarkBitmap};
}

LRESULT Send(HWND hDlg, int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendDlgItemMessageW(hDlg, id, msg, wParam, lParam);
}

// The position goes through SHORT and WORD so that a negative one fills only the low 16 bits of
// wParam: -5 is sent as 0xFFFB, without a sign-extended upper part.
void SetSpin(HWND hDlg, int spin, int position) {
  Send(hDlg, spin, MUM_SETPOS, static_cast<WPARAM>(static_cast<WORD>(static_cast<SHORT>(position))));
}

// The low word is the lower limit and the high word the upper one, as OnInit packs them. Both are
// read as signed, so the angle's lower limit comes back as -360 and not 65176.
void SpinRange(HWND hDlg, int spin, int* lo, int* hi) {
  const LRESULT range = Send(hDlg, spin, MUM_GETRANGE);
  *lo = static_cast<SHORT>(LOWORD(range));
  *hi = static_cast<SHORT>(HIWORD(range));
}

void SetInt(HWND hDlg, int id, int value) { SetDlgItemTextW(hDlg, id, QvFormatStringW(u"%d", value).c_str()); }

// The text, such as "45 °", is no whole number, so a change notification for it is read by
// ParseWatermarkAngle instead of WholeNumber.
void ShowAngle(HWND hDlg, int angle) { SetDlgItemTextW(hDlg, kIdWsAngle, QvFormatStringW(u"%d °", angle).c_str()); }

// A whole number: an optional "-" and digits only (saturated).
bool WholeNumber(const std::u16string& text, int* value) {
  // An empty text and a lone "-" are refused, and *value is written only on success, so callers
  // keep their old value while a number is still being typed.
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == u'-';
  if (negative) at = 1;
  if (at >= text.size()) return false;
  long long n = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < u'0' || text[at] > u'9') return false;
    // Capping at each digit keeps both the next multiplication and the final cast to int in range,
    // however long the text is: "99999999999" gives 1000000000.
    n = std::min<long long>(n * 10 + (text[at] - u'0'), 1000000000);
  }
  *value = static_cast<int>(negative ? -n : n);
  return true;
}

void RedrawPreview(HWND hDlg) { InvalidateWatermarkPreview(hDlg, nullptr); }

// Takes the id of the edit or of its spin, so the edit and spin handlers can share it; the other
// two components are kept. The value is cut to a byte, so callers clamp it to the spin's range
// first.
void SetColorByte(COLORREF* color, int id, int value) {
  const BYTE v = static_cast<BYTE>(value);
  BYTE r = GetRValue(*color), g = GetGValue(*color), b = GetBValue(*color);
  if (id == kIdWsRed || id == kIdWsRedSpin) r = v;
  if (id == kIdWsGreen || id == kIdWsGreenSpin) g = v;
  if (id == kIdWsBlue || id == kIdWsBlueSpin) b = v;
  *color = RGB(r, g, b);
}

// Brings the angle into 0 to 359 and stores it in tenths of a degree: -90 becomes 270, stored as
// 2700. The second modulo is needed because % keeps the sign of a negative angle. The edit's text
// is left alone so that typing is not disturbed.
void SetAngle(HWND hDlg, UiContext* c, int angle) {
  const int a = ((angle % 360) + 360) % 360;
  LOGFONTW& f = c->DevMode.priv.JobBlock.WatermarkFont;
  f.lfEscapement = a * 10;
  f.lfOrientation = 0;
  SetSpin(hDlg, kIdWsAngleSpin, a);
}

// Clearing the handle makes repeated calls harmless, which matters because OnOk or Discard call
// this and WM_DESTROY calls it again. A help window the user has already closed fails the IsWindow
// test.
void CloseHelp(DialogState* s) {
  if (s != nullptr && s->help != nullptr && IsWindow(s->help)) SendMessageW(s->help, WM_CLOSE, 0, 0);
  if (s != nullptr) s->help = nullptr;
}

// Centring resets the position to 0, 0, which is 100 on the spins because they count from 0 to
// 200. Turning it off only enables the position controls again and leaves the position as it
// stands.
void SetCentred(HWND hDlg, UiContext* c, bool centred) {
  c->bWatermarkCentred = centred ? 1 : 0;
  if (centred) {
    JOBBLOCK& j = c->DevMode.priv.JobBlock;
    j.WatermarkX = 0;
    j.WatermarkY = 0;
    SetDlgItemTextW(hDlg, kIdWsX, u"0");
    SetDlgItemTextW(hDlg, kIdWsY, u"0");
    SetSpin(hDlg, kIdWsXSpin, 100);
    SetSpin(hDlg, kIdWsYSpin, 100);
  }
  EnableWatermarkPosition(hDlg, centred ? FALSE : TRUE);
}

// The bitmap is compared by handle, not by its pixels, while the path is compared by its text. A
// typed title is not covered; OnCancel checks that separately.
BOOL IsWatermarkUnchanged(const BYTE* pDescriptor, const BYTE* pSnapshot, const UiContext* pContext,
                          const EditorSnapshot& editor, HWND hDlg) {
  (void)hDlg;
  return std::memcmp(pDescriptor, pSnapshot, kWatermarkDescriptorSize) == 0 &&
         pContext->WatermarkSelection == editor.selection &&
         pContext->bWatermarkBitmapStyle == editor.bitmapStyle && pContext->bWatermarkCentred == editor.centred &&
         pContext->hWatermarkBitmap == editor.bitmap && BlockText(pContext->hWatermarkBitmapPath) == editor.path;
}

// Goes back to the last snapshot. OnTitleSelected takes a new one, so after a title was picked
// this restores that watermark and not the one the dialog opened with. The dialog ends with -1,
// whereas OnOk ends it with the title's index.
void Discard(HWND hDlg, DialogState* s) {
  UiContext* c = s->context;
  FreeWatermarkBuffers(c);
  c->WatermarkSelection = s->editor.selection;
  c->bWatermarkBitmapStyle = s->editor.bitmapStyle;
  c->bWatermarkCentred = s->editor.centred;
  c->bWatermarkDragging = 0;
  // Without a selection there is no index to record, and the profile's Current entry is left as it
  // is.
  if (c->WatermarkSelection != -1) {
    WCHAR ini[MAX_PATH], section[MAX_PATH];
    GetWatermarkPaths(c, ini, section);
    WritePrivateProfileStringW(section, u"Current", QvFormatStringW(u"%d", c->WatermarkSelection).c_str(), ini);
  }
  std::memcpy(Descriptor(c), s->descriptor, kWatermarkDescriptorSize);
  CloseHelp(s);
  EndDialog(hDlg, -1);
}

// The checks that can refuse come first: blank title, refused title, bitmap file. Each returns
// with the dialog still open and before a list or the selection has been changed.
void OnOk(HWND hDlg, DialogState* s) {
  UiContext* c = s->context;
  std::u16string title = WindowText(GetDlgItem(hDlg, kIdWsTitle));
  // A title of blanks and tabs alone counts as empty. Blanks around other text are not trimmed
  // here.
  if (title.find_first_not_of(u" \t") == std::u16string::npos) {
    WatermarkMessage(hDlg, 10278, 10800, MB_ICONERROR | MB_OK);
    return;
  }
  WCHAR ini[MAX_PATH], section[MAX_PATH];
  GetWatermarkPaths(c, ini, section);
  if (!IsValidWatermarkTitle(title.c_str(), ini, section)) {
    WatermarkMessage(hDlg, kIdsWatermarkTitleRefused, 10800, MB_ICONERROR | MB_OK);
    SetFocus(GetDlgItem(hDlg, kIdWsTitle));
    return;
  }
  if (!ApplyWatermarkBitmapFile(hDlg, c)) return;

  const HWND tab = ListOwner(c, hDlg);
  const HWND list = GetDlgItem(tab, kIdWmList);
  int number = FindListText(list, title);
  if (number < 0) {
    // The count before the append is the new title's index: with three titles present it is 3.
    // This relies on FillWatermarkEditor having copied the tab's list into this combo, so that
    // both hold the same number of titles.
    number = static_cast<int>(Send(hDlg, kIdWsTitle, CB_GETCOUNT));
    Send(hDlg, kIdWsTitle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(title.c_str()));
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(title.c_str()));
    SendDlgItemMessageW(tab, kIdWmTitleCombo, CB_INSERTSTRING, static_cast<WPARAM>(number),
                        reinterpret_cast<LPARAM>(title.c_str()));
  } else {
    // An existing title is saved under the list's own spelling, not the typed one.
    title = ListBoxText(list, number);
  }
  c->WatermarkSelection = static_cast<SHORT>(number);
  SaveWatermark(hDlg, c, title.c_str());
  CloseHelp(s);
  EndDialog(hDlg, number);
}

void OnCancel(HWND hDlg, DialogState* s) {
  if (IsWatermarkUnchanged(Descriptor(s->context), s->descriptor, s->context, s->editor, hDlg) && !s->titleEdited) {
    Discard(hDlg, s);
    return;
  }
  // Yes goes through OnOk by a posted command, so its checks still apply and a refused title
  // leaves the dialog open. Any other answer discards the changes.
  if (WatermarkMessage(hDlg, 10271, 10285, MB_ICONQUESTION | MB_YESNO) == IDYES)
    PostMessageW(hDlg, WM_COMMAND, IDOK, 0);
  else
    Discard(hDlg, s);
}

// Loads the picked watermark into the editor. The order matters: the selection is stored and the
// old buffers are freed before the load, the controls are filled after it, and the snapshot comes
// last so that a later cancel compares with this watermark.
void OnTitleSelected(HWND hDlg, DialogState* s) {
  UiContext* c = s->context;
  const int sel = static_cast<int>(Send(hDlg, kIdWsTitle, CB_GETCURSEL));
  if (sel < 0) return;
  WCHAR ini[MAX_PATH], section[MAX_PATH];
  GetWatermarkPaths(c, ini, section);
  WritePrivateProfileStringW(section, u"Current", QvFormatStringW(u"%d", sel).c_str(), ini);
  c->WatermarkSelection = static_cast<SHORT>(sel);
  FreeWatermarkBuffers(c);
  LoadWatermark(hDlg, c, FALSE);
  FillWatermarkEditor(hDlg, c, &c->DevMode.priv);
  // FillWatermarkEditor empties and refills this combo, which drops its selection, so it has to be
  // set again.
  Send(hDlg, kIdWsTitle, CB_SETCURSEL, static_cast<WPARAM>(sel));
  EnableWatermarkStyleControls(hDlg);
  RedrawPreview(hDlg);
  TakeSnapshots(s);
  s->titleEdited = false;
}

void OnBrowse(HWND hDlg, UiContext* c) {
  // A fresh path for the editor; the file picked, when it loads.
  SetBlockText(&c->hWatermarkBitmapPath, u"");
  // The file dialog takes its initial file name from this buffer, so it must start out as an empty
  // string.
  WCHAR path[kPathChars] = {};
  // The library is loaded just for this call and released below. If it or the function cannot be
  // found, no dialog appears and no file is chosen.
  HMODULE dialogs = LoadLibraryW(u"comdlg32.dll");
  auto open = dialogs ? reinterpret_cast<PFN_GETOPENFILENAMEW>(GetProcAddress(dialogs, "GetOpenFileNameW")) : nullptr;
  if (open != nullptr) {
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hDlg;
    ofn.lpstrFile = path;
    ofn.nMaxFile = kPathChars;
    ofn.lpstrDefExt = u"BMP";
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    // The path is recorded and shown only once the bitmap has opened; a cancelled dialog or a file
    // that fails to open skips both.
    if (open(&ofn) && OpenWatermarkBitmap(path, c, nullptr, hDlg)) {
      SetBlockText(&c->hWatermarkBitmapPath, path);
      SetDlgItemTextW(hDlg, kIdWsFile, path);
    }
  }
  if (dialogs != nullptr) FreeLibrary(dialogs);
}

// A press on the watermark starts the drag, moves change the position by one unit per pixel, and
// the release ends it. bWatermarkDragging links the three, so moves without a successful press are
// ignored.
void OnDrag(HWND hDlg, DialogState* s, UINT msg, LPARAM lParam) {
  UiContext* c = s->context;
  // The coordinates are read as signed words: with the mouse captured, the pointer can lie left of
  // or above the dialog and give negative values.
  const POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
  if (msg == WM_LBUTTONDOWN) {
    if (!HitTestWatermarkPreview(hDlg, pt, c)) return;
    // A centred watermark is held at 0, 0 with its position controls disabled, so dragging it has
    // to end the centring first.
    if (c->bWatermarkCentred) {
      c->bWatermarkCentred = 0;
      CheckDlgButton(hDlg, kIdWsCentred, BST_UNCHECKED);
      EnableWatermarkPosition(hDlg, TRUE);
    }
    c->bWatermarkDragging = 1;
    SetCursor(LoadCursorW(nullptr, IDC_CROSS));
    // Capture keeps the moves and the release coming when the pointer leaves the dialog; without
    // it a release outside would leave the drag running.
    SetCapture(hDlg);
    s->dragStart = pt;
    BOOL ok = FALSE;
    // The result flag is not used: a text that is no number reads as 0, so the drag then starts
    // from the middle.
    s->startX = std::clamp<LONG>(static_cast<INT>(GetDlgItemInt(hDlg, kIdWsX, &ok, TRUE)), -100, 100);
    s->startY = std::clamp<LONG>(static_cast<INT>(GetDlgItemInt(hDlg, kIdWsY, &ok, TRUE)), -100, 100);
    RedrawPreview(hDlg);
    return;
  }
  if (!c->bWatermarkDragging) return;
  if (msg == WM_MOUSEMOVE) {
    // Window coordinates grow downwards and the watermark's y grows upwards, hence the
    // subtraction. Starting at 10, 20 with a press at (50, 80), a move to (60, 70) gives x = 20
    // and y = 30.
    const LONG x = s->startX + (pt.x - s->dragStart.x), y = s->startY - (pt.y - s->dragStart.y);
    if (x < -100 || x > 100) return;
    JOBBLOCK& j = c->DevMode.priv.JobBlock;
    // The field is set here and not left to the edit's change notification, because
    // OnWatermarkEditChange returns early when that edit has the focus and its text was set by the
    // program.
    j.WatermarkX = x;
    SetInt(hDlg, kIdWsX, x);
    if (y >= -100 && y <= 100) {
      j.WatermarkY = y;
      SetInt(hDlg, kIdWsY, y);
    }
    RedrawPreview(hDlg);
  } else if (msg == WM_LBUTTONUP) {
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    ReleaseCapture();
    c->bWatermarkDragging = 0;
    RedrawPreview(hDlg);
  }
}

void OnInit(HWND hDlg, UiContext* c) {
  auto* s = new DialogState{};
  s->context = c;
  // Must be in place before the controls are filled: the dialog procedure ignores messages while
  // there is no state, and filling sends change notifications.
  SetWindowLongPtrW(hDlg, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
  s->background = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  LayoutPreviewControls(hDlg, c, kIdWmPreview);
  SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(c));
  // Set before the fill because the scale edit's change notification clamps to this range.
  Send(hDlg, kIdWsScaleSpin, MUM_SETRANGE, 0, MAKELONG(25, 999));
  FillWatermarkEditor(hDlg, c, &c->DevMode.priv);
  c->bWatermarkDragging = 0;
  if (c->WatermarkSelection != -1) Send(hDlg, kIdWsTitle, CB_SETCURSEL, static_cast<WPARAM>(c->WatermarkSelection));
  TakeSnapshots(s);
  SetPaperSizeLabel(hDlg, c->DevMode.dm.dmPaperSize, &c->DevMode.priv, kIdWmPaperLabel);
  // The limits apply to typing, not to text the program sets. Three characters hold up to 999,
  // four hold "-100", and five hold an angle with its sign, such as "359 °".
  for (int id : {kIdWsSize, kIdWsRed, kIdWsGreen, kIdWsBlue, kIdWsScale}) Send(hDlg, id, EM_LIMITTEXT, 3);
  for (int id : {kIdWsX, kIdWsY}) Send(hDlg, id, EM_LIMITTEXT, 4);
  Send(hDlg, kIdWsAngle, EM_LIMITTEXT, 5);
  Send(hDlg, kIdWsTextEdit, EM_LIMITTEXT, 30);
  // The lower limit is cast to WORD so that its sign bits do not spill into the upper half. Steps
  // past either end of 0 to 359 are allowed here and wrapped when they arrive.
  Send(hDlg, kIdWsAngleSpin, MUM_SETRANGE, 0, MAKELONG(static_cast<WORD>(-360), 360));
}

bool IsNumberEdit(int id) {
  switch (id) {
    case kIdWsSize: case kIdWsRed: case kIdWsGreen: case kIdWsBlue:
    case kIdWsScale: case kIdWsX: case kIdWsY: case kIdWsAngle:
      return true;
    default:
      return false;
  }
}

// Cases that end in break changed something visible and reach the redraw at the end; those that
// return skip it. Setting a control's text from here can re-enter this function through its
// notification.
void OnCommand(HWND hDlg, DialogState* s, WPARAM wParam) {
  UiContext* c = s->context;
  JOBBLOCK& j = c->DevMode.priv.JobBlock;
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  if (IsNumberEdit(id)) {
    // Redraws only when the text gave a usable value, so half-typed numbers leave the preview
    // alone.
    if (code == EN_CHANGE && OnWatermarkEditChange(hDlg, id, c)) RedrawPreview(hDlg);
    return;
  }
  switch (id) {
    case IDOK:
      OnOk(hDlg, s);
      return;
    case IDCANCEL:
      OnCancel(hDlg, s);
      return;
    case 9:
      // The handle is kept so that CloseHelp can close the help window together with the dialog.
      s->help = CallHtmlHelp(hDlg, c->pHelpFile, HH_DISPLAY_TOPIC, kHelpContext);
      return;
    case kIdWsTitle:
      if (code == CBN_SELCHANGE) OnTitleSelected(hDlg, s);
      if (code == CBN_EDITCHANGE) s->titleEdited = true;
      return;
    case kIdWsText:
      if (code != BN_CLICKED) return;
      c->bWatermarkBitmapStyle = 0;
      EnableWatermarkStyleControls(hDlg);
      break;
    case kIdWsBitmap:
      if (code != BN_CLICKED) return;
      if (c->hWatermarkBitmap != nullptr && c->hWatermarkBitmapPath != nullptr)
        OpenWatermarkBitmap(BlockText(c->hWatermarkBitmapPath).c_str(), c, nullptr, hDlg);
      c->bWatermarkBitmapStyle = 1;
      EnableWatermarkStyleControls(hDlg);
      break;
    case kIdWsTextEdit: {
      if (code != EN_CHANGE) return;
      std::u16string text = WindowText(GetDlgItem(hDlg, kIdWsTextEdit));
      char ansi[64] = {};
      WideToAnsi(ansi, text.c_str(), static_cast<int>(sizeof ansi));
      // The length is tested in bytes after conversion, since 30 characters can need more than 30
      // bytes in a multibyte code page. It must be less than the field's size so that a
      // terminating zero remains.
      if (std::strlen(ansi) < sizeof j.WatermarkText) {
        std::memset(j.WatermarkText, 0, sizeof j.WatermarkText);
        std::memcpy(j.WatermarkText, ansi, std::strlen(ansi));
      } else if (!text.empty()) {
        // Too long: drops the last character and sets the text again. That raises another
        // EN_CHANGE, which repeats the test until the text fits.
        text.pop_back();
        SetDlgItemTextW(hDlg, kIdWsTextEdit, text.c_str());
        return;
      }
      break;
    }
    case kIdWsFont: {
      if (code != CBN_SELCHANGE) return;
      const int sel = static_cast<int>(Send(hDlg, kIdWsFont, CB_GETCURSEL));
      if (sel < 0) return;
      const std::u16string face = ComboText(GetDlgItem(hDlg, kIdWsFont), sel);
      // Unpacks what WatermarkFontEnumProc stored: character set in the low byte, pitch and family
      // in the next. 0x2200 gives character set 0 and pitch and family 0x22.
      const LRESULT data = Send(hDlg, kIdWsFont, CB_GETITEMDATA, static_cast<WPARAM>(sel));
      LOGFONTW& f = j.WatermarkFont;
      std::memset(f.lfFaceName, 0, sizeof f.lfFaceName);
      std::memcpy(f.lfFaceName, face.data(), std::min<size_t>(face.size(), LF_FACESIZE - 1) * sizeof(WCHAR));
      f.lfCharSet = static_cast<BYTE>(data & 0xFF);
      f.lfPitchAndFamily = static_cast<BYTE>((data >> 8) & 0xFF);
      break;
    }
    case kIdWsStyle: {
      if (code != CBN_SELCHANGE) return;
      const int sel = static_cast<int>(Send(hDlg, kIdWsStyle, CB_GETCURSEL));
      if (sel < 0) return;
      // The list index is two bits: 1 for italic, 2 for bold, so 3 is both. FillWatermarkEditor
      // builds the selection the same way.
      j.WatermarkFont.lfItalic = (sel & 1) ? 1 : 0;
      j.WatermarkFont.lfWeight = (sel & 2) ? FW_BOLD : FW_NORMAL;
      break;
    }
    case kIdWsColor:
      if (code != BN_CLICKED) return;
      ChooseWatermarkColor(hDlg, c);
      break;
    case kIdWsBrowse:
      if (code != BN_CLICKED) return;
      OnBrowse(hDlg, c);
      break;
    case kIdWsCentred:
      if (code != BN_CLICKED) return;
      SetCentred(hDlg, c, IsDlgButtonChecked(hDlg, kIdWsCentred) == BST_CHECKED);
      break;
    default:
      return;
  }
  RedrawPreview(hDlg);
}

}  // namespace

// Reads leading minus signs, digits, then an optional blank or degree sign, at which reading
// stops. Each further minus directly after another flips the sign, so "--45 °" gives 45. A blank
// before the first minus is refused, as is text without digits, and *pAngle is written only on
// success.
BOOL ParseWatermarkAngle(LPCWSTR pText, int* pAngle) {
  if (pText == nullptr) return FALSE;
  bool negative = false, digits = false;
  int value = 0;
  char16_t previous = 0;
  for (const char16_t* p = pText; *p != 0; previous = *p, ++p) {
    const char16_t ch = *p;
    if (ch >= u'0' && ch <= u'9') {
      digits = true;
      // The remainder prevents overflow on long input and keeps the direction, because 3600 is a
      // multiple of 360: "3700" becomes 100, the same angle.
      value = (value * 10 + (ch - u'0')) % 3600;
    } else if (ch == u'°') {
      if (!digits) return FALSE;
      break;
    } else if (ch == u' ') {
      if (digits) break;
    } else if (ch == u'-' && !digits && (p == pText || previous == u'-')) {
      negative = !negative;
    } else {
      return FALSE;
    }
  }
  if (!digits) return FALSE;
  *pAngle = negative ? -value : value;
  return TRUE;
}

void EnableWatermarkStyleControls(HWND hDlg) {
  // Reads the radio button, not bWatermarkBitmapStyle, so the button must be set before this is
  // called. The position controls are left out because both styles use them.
  const bool text = IsDlgButtonChecked(hDlg, kIdWsText) == BST_CHECKED;
  for (int id : {kIdWsTextEdit, kIdWsFont, kIdWsStyle, kIdWsSize, kIdWsSizeSpin, kIdWsRed, kIdWsGreen, kIdWsBlue,
                 kIdWsAngle, kIdWsAngleSpin, kIdWsRedSpin, kIdWsGreenSpin, kIdWsBlueSpin, kIdWsColor})
    EnableWindow(GetDlgItem(hDlg, id), text ? TRUE : FALSE);
  for (int id : {kIdWsFile, kIdWsBrowse, kIdWsScale, kIdWsScaleSpin})
    EnableWindow(GetDlgItem(hDlg, id), text ? FALSE : TRUE);
}

void EnableWatermarkPosition(HWND hDlg, BOOL bEnable) {
  for (int id : {kIdWsX, kIdWsY, kIdWsXSpin, kIdWsYSpin}) EnableWindow(GetDlgItem(hDlg, id), bEnable);
}

void ShowWatermarkPreviewCtl(HWND hDlg) {
  ShowWindow(GetDlgItem(hDlg, kIdWmPreview), SW_SHOW);
  RedrawPreview(hDlg);
}

// Returns 1 for skipped fonts too, since 0 would end the enumeration. Faces starting with "@" are
// the variants for vertical writing.
int CALLBACK WatermarkFontEnumProc(const LOGFONTW* pFont, const TEXTMETRICW* pMetric, DWORD type, LPARAM lParam) {
  (void)pMetric;
  const HWND combo = reinterpret_cast<HWND>(lParam);
  if (!(type & TRUETYPE_FONTTYPE) || pFont->lfFaceName[0] == u'@') return 1;
  // A face can be reported once for each character set it supports; the first report is kept,
  // along with its character set.
  if (SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(pFont->lfFaceName)) !=
      CB_ERR)
    return 1;
  const LRESULT at = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(pFont->lfFaceName));
  SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(at),
               static_cast<LPARAM>((pFont->lfPitchAndFamily << 8) | pFont->lfCharSet));
  return 1;
}

// Looks for the face by name, then once more under the name the system really uses for it. On a
// miss this rewrites the face name in *pFont, which in FillWatermarkEditor is the live descriptor.
// An empty name or a second miss gives 0, the first entry.
int FindFontComboIndex(HWND hDlg, LOGFONTW* pFont) {
  const HWND combo = GetDlgItem(hDlg, kIdWsFont);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const WCHAR* face = pFont->lfFaceName[0] == u'@' ? pFont->lfFaceName + 1 : pFont->lfFaceName;
    if (face[0] == 0) return 0;
    const LRESULT at = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(face));
    if (at != CB_ERR) return static_cast<int>(at);
    if (attempt == 1) break;
    // The face the system chose for the font.
    HDC dc = GetDC(hDlg);
    HFONT font = CreateFontIndirectW(pFont);
    HGDIOBJ old = SelectObject(dc, font);
    WCHAR real[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, real);
    // The font has to be deselected before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(hDlg, dc);
    std::memset(pFont->lfFaceName, 0, sizeof pFont->lfFaceName);
    // Leaves out the last character, so the zero written by the memset always ends the name.
    std::memcpy(pFont->lfFaceName, real, sizeof real - sizeof real[0]);
  }
  return 0;
}

void FillWatermarkEditor(HWND hDlg, UiContext* pContext, PRIVDEVMODE* pPriv) {
  UiContext* c = pContext;
  JOBBLOCK& j = pPriv->JobBlock;
  // Copies: each edit's text sets the descriptor again as it is shown.
  const JOBBLOCK shown = j;
  const HWND fonts = GetDlgItem(hDlg, kIdWsFont);
  SendMessageW(fonts, CB_RESETCONTENT, 0, 0);
  HDC screen = GetDC(nullptr);
  LOGFONTW all{};
  // With no face name and this character set, the enumeration covers the installed fonts in their
  // various character sets.
  all.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(screen, &all, WatermarkFontEnumProc, reinterpret_cast<LPARAM>(fonts), 0);
  ReleaseDC(nullptr, screen);

  const HWND titles = GetDlgItem(hDlg, kIdWsTitle);
  const HeldRedraw held(titles);
  SendMessageW(titles, CB_RESETCONTENT, 0, 0);
  const HWND list = GetDlgItem(ListOwner(c, hDlg), kIdWmList);
  // Titles are added in the list's order, because OnTitleSelected and OnOk use an index in one
  // control for the other.
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i)
    SendMessageW(titles, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ListBoxText(list, i).c_str()));

  // Must precede the next call, which enables controls according to the button that is checked.
  CheckRadioButton(hDlg, kIdWsText, kIdWsBitmap, c->bWatermarkBitmapStyle ? kIdWsBitmap : kIdWsText);
  EnableWatermarkStyleControls(hDlg);

  const std::u16string text = DescriptorText(shown);
  if (!text.empty()) SetDlgItemTextW(hDlg, kIdWsTextEdit, text.c_str());
  // Gets the live font rather than the copy, so a substituted face name is stored in the
  // descriptor.
  const int font = FindFontComboIndex(hDlg, &j.WatermarkFont);
  SendMessageW(fonts, CB_SETCURSEL, static_cast<WPARAM>(font), 0);

  const HWND style = GetDlgItem(hDlg, kIdWsStyle);
  SendMessageW(style, CB_RESETCONTENT, 0, 0);
  for (UINT i = 0; i < 4; ++i) {
    WCHAR name[64] = {};
    LoadResString(10274 + i, name, 64);
    SendMessageW(style, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
  }
  const LOGFONTW& f = shown.WatermarkFont;
  SendMessageW(style, CB_SETCURSEL, static_cast<WPARAM>((f.lfItalic ? 1 : 0) | (f.lfWeight >= FW_BOLD ? 2 : 0)), 0);

  SetInt(hDlg, kIdWsSize, f.lfHeight);
  SetInt(hDlg, kIdWsRed, GetRValue(shown.WatermarkColor));
  SetInt(hDlg, kIdWsGreen, GetGValue(shown.WatermarkColor));
  SetInt(hDlg, kIdWsBlue, GetBValue(shown.WatermarkColor));
  // The font holds tenths of a degree: 450 is shown as 45.
  ShowAngle(hDlg, f.lfEscapement / 10);
  SetSpin(hDlg, kIdWsAngleSpin, f.lfEscapement / 10);

  LONG x = shown.WatermarkX, y = shown.WatermarkY;
  if (c->bWatermarkCentred) x = y = 0;
  CheckDlgButton(hDlg, kIdWsCentred, c->bWatermarkCentred ? BST_CHECKED : BST_UNCHECKED);
  SetInt(hDlg, kIdWsX, x);
  SetInt(hDlg, kIdWsY, y);
  // The spins run from 0 to 200 for positions from -100 to 100, so a position of -30 is set as 70.
  SetSpin(hDlg, kIdWsXSpin, x + 100);
  SetSpin(hDlg, kIdWsYSpin, y + 100);
  EnableWatermarkPosition(hDlg, c->bWatermarkCentred ? FALSE : TRUE);

  SetInt(hDlg, kIdWsScale, shown.WatermarkScale);
  SetSpin(hDlg, kIdWsScaleSpin, shown.WatermarkScale);
  const std::u16string path = BlockText(c->hWatermarkBitmapPath);
  if (!path.empty()) SetDlgItemTextW(hDlg, kIdWsFile, path.c_str());
  ShowWatermarkPreviewCtl(hDlg);
}

// Stores what was typed and moves the matching spin, and returns 1 only if a value was taken. The
// text itself is not rewritten, so an out-of-range number stays visible while the clamped one is
// stored.
BOOL OnWatermarkEditChange(HWND hDlg, int id, UiContext* pContext) {
  UiContext* c = pContext;
  JOBBLOCK& j = c->DevMode.priv.JobBlock;
  const HWND edit = GetDlgItem(hDlg, id);
  // Setting an edit's text clears its modified flag, so this is text the program put into the
  // focused edit. It is selected so that the next key replaces it, and not read back.
  if (GetFocus() == edit && !SendMessageW(edit, EM_GETMODIFY, 0, 0)) {
    SendMessageW(edit, EM_SETSEL, 0, -1);
    return 0;
  }
  const std::u16string text = WindowText(edit);
  int v = 0;
  if (id == kIdWsAngle) {
    if (!WholeNumber(text, &v) && !ParseWatermarkAngle(text.c_str(), &v)) return 0;
    SetAngle(hDlg, c, v);
    return 1;
  }
  if (!WholeNumber(text, &v)) return 0;
  if (id == kIdWsX || id == kIdWsY) {
    // Clamps on the spin's scale, then shifts back: "150" becomes 250, is cut to 200 and stored as
    // 100.
    const int position = std::clamp(v + 100, 0, 200);
    (id == kIdWsX ? j.WatermarkX : j.WatermarkY) = position - 100;
    SetSpin(hDlg, id == kIdWsX ? kIdWsXSpin : kIdWsYSpin, position);
    return 1;
  }
  // Relies on each spin's id being one above its edit's; OnWatermarkSpin goes the other way.
  const int spin = id + 1;
  int lo = 0, hi = 0;
  SpinRange(hDlg, spin, &lo, &hi);
  // A spin without a usable range leaves the value unclamped.
  if (lo < hi) v = std::clamp(v, lo, hi);
  switch (id) {
    case kIdWsSize: j.WatermarkFont.lfHeight = v; break;
    case kIdWsRed: case kIdWsGreen: case kIdWsBlue: SetColorByte(&j.WatermarkColor, id, v); break;
    case kIdWsScale: j.WatermarkScale = static_cast<WORD>(v); break;
    default: return 0;
  }
  SetSpin(hDlg, spin, v);
  return 1;
}

// The counterpart of OnWatermarkEditChange: it stores the spin's position, shows it in the edit
// and moves the focus there. Returns 0 for a control it does not know.
BOOL OnWatermarkSpin(HWND hDlg, HWND hSpin, WPARAM wParam, UiContext* pContext) {
  // Positions a program sets come without the control; they change nothing.
  if (hSpin == nullptr || pContext == nullptr) return 0;
  JOBBLOCK& j = pContext->DevMode.priv.JobBlock;
  const int spin = GetDlgCtrlID(hSpin);
  // Signed, because the angle spin can report positions below zero.
  int position = static_cast<SHORT>(HIWORD(wParam)), lo = 0, hi = 0;
  SpinRange(hDlg, spin, &lo, &hi);
  if (lo < hi) position = std::clamp(position, lo, hi);
  int edit = spin - 1, shown = position;
  switch (spin) {
    case kIdWsSizeSpin:
      // Windows takes a font height of 0 as a request for its default height, so the old size is
      // kept.
      if (position == 0) return 1;
      j.WatermarkFont.lfHeight = position;
      break;
    case kIdWsRedSpin: case kIdWsGreenSpin: case kIdWsBlueSpin: SetColorByte(&j.WatermarkColor, spin, position); break;
    case kIdWsScaleSpin: j.WatermarkScale = static_cast<WORD>(position); break;
    case kIdWsXSpin: j.WatermarkX = shown = position - 100; break;
    case kIdWsYSpin: j.WatermarkY = shown = position - 100; break;
    case kIdWsAngleSpin: {
      // Wraps so that the spin can go round: one step down from 0 arrives as -1, becomes 359, and
      // the spin is moved there. The case returns by itself because its text carries a degree
      // sign.
      const int a = ((position % 360) + 360) % 360;
      j.WatermarkFont.lfEscapement = a * 10;
      j.WatermarkFont.lfOrientation = 0;
      ShowAngle(hDlg, a);
      SetSpin(hDlg, spin, a);
      SetFocus(GetDlgItem(hDlg, kIdWsAngle));
      RedrawPreview(hDlg);
      return 1;
    }
    default:
      return 0;
  }
  SetInt(hDlg, edit, shown);
  SetSpin(hDlg, spin, position);
  SetFocus(GetDlgItem(hDlg, edit));
  RedrawPreview(hDlg);
  return 1;
}

BOOL ChooseWatermarkColor(HWND hDlg, UiContext* pContext) {
  JOBBLOCK& j = pContext->DevMode.priv.JobBlock;
  HMODULE dialogs = LoadLibraryW(u"comdlg32.dll");
  auto choose = dialogs ? reinterpret_cast<PFN_CHOOSECOLORW>(GetProcAddress(dialogs, "ChooseColorW")) : nullptr;
  BOOL chosen = FALSE;
  if (choose != nullptr) {
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = hDlg;
    cc.rgbResult = j.WatermarkColor;
    cc.lpCustColors = g_CustomColors;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN;
    if (choose(&cc)) {
      // Stored before the edits are filled. Their change notifications then replace one component
      // at a time with the value it already has.
      j.WatermarkColor = cc.rgbResult;
      SetInt(hDlg, kIdWsRed, GetRValue(cc.rgbResult));
      SetInt(hDlg, kIdWsGreen, GetGValue(cc.rgbResult));
      SetInt(hDlg, kIdWsBlue, GetBValue(cc.rgbResult));
      chosen = TRUE;
    }
  }
  if (dialogs != nullptr) FreeLibrary(dialogs);
  return chosen;
}

INT_PTR CALLBACK WatermarkSettingDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    auto* c = reinterpret_cast<UiContext*>(lParam);
    // The caller must pass the UiContext as the dialog's parameter; without it the dialog ends
    // with -1, the same result as a cancel.
    if (c == nullptr) {
      EndDialog(hDlg, -1);
      return TRUE;
    }
    OnInit(hDlg, c);
    return TRUE;
  }
  DialogState* s = State(hDlg);
  // Messages sent before WM_INITDIALOG or after WM_DESTROY find no state and go to the default
  // handling.
  if (s == nullptr) return FALSE;
  UiContext* c = s->context;
  switch (uMsg) {
    case WM_COMMAND:
      OnCommand(hDlg, s, wParam);
      return TRUE;
    case WM_VSCROLL:
      OnWatermarkSpin(hDlg, reinterpret_cast<HWND>(lParam), wParam, c);
      return TRUE;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      OnDrag(hDlg, s, uMsg, lParam);
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item == nullptr || item->CtlID != static_cast<UINT>(kIdWmPreview)) return FALSE;
      DrawWatermarkPreview(item, hDlg, c, &c->DevMode.dm, &c->DevMode.priv);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != kIdWmPaperLabel) return FALSE;
      const HDC dc = reinterpret_cast<HDC>(wParam);
      const COLORREF face = GetSysColor(COLOR_BTNFACE);
      // The label is blue, or white where the button face is itself pure blue and would hide it.
      SetTextColor(dc, face == RGB(0, 0, 255) ? RGB(255, 255, 255) : RGB(0, 0, 255));
      SetBkColor(dc, face);
      return reinterpret_cast<INT_PTR>(s->background);
    }
    case WM_CLOSE:
      CloseHelp(s);
      // FALSE leaves the message to the default dialog handling, which turns it into IDCANCEL, so
      // closing the window asks the same question as Cancel.
      return FALSE;
    case WM_DESTROY:
      CloseHelp(s);
      DeleteObject(s->background);
      // Cleared before the delete so that a message arriving later cannot reach the freed state.
      SetWindowLongPtrW(hDlg, GWLP_USERDATA, 0);
      delete s;
      return TRUE;
    default:
      return FALSE;
  }
}

// The built-in "comdlg32.dll": the colour, font, open and save dialogs, as
// dialogs of ours. Files are reached only through the system root's path
// mapping (the Windows path functions).
#include <algorithm>
#include <map>

#include "dialogs.h"
#include "user/commdlg.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "wm.h"

namespace qvuser {

namespace {

// Runs the colour, font, open and save dialogs in-process and publishes them as the exports of a
// built-in module. Each entry point clears g_error, checks the caller's structure, builds a dialog
// template in memory, and runs it modally with a state object on its own stack. The dialog
// procedure receives that state through WM_INITDIALOG, keeps its pointer in DWLP_USER, and writes
// results into the caller's structure when the choice is accepted. A plain cancel leaves g_error
// at zero, so a caller that gets FALSE can tell a cancel from a failure by asking for the extended
// error.
DWORD g_error = 0;

// Sizes and positions are in dialog units, which scale with the template font. DS_SETFONT and
// hasFont are set together so that the point size and face count as part of the template.
DialogTemplate Frame(const std::u16string& title, short cx, short cy) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE;
  t.hasFont = true;
  t.pointSize = 8;
  t.face = u"MS Shell Dlg";
  t.title = title;
  t.x = 30;
  t.y = 20;
  t.cx = cx;
  t.cy = cy;
  return t;
}

// Appends one control. The order of calls matters: it becomes the tab order, and a label's
// mnemonic moves the focus to the next control that can take it, so a label is added just before
// the control it names.
void Add(DialogTemplate& t, WORD cls, DWORD style, DWORD id, short x, short y, short cx, short cy,
         const std::u16string& text = u"") {
  DialogItem it;
  it.style = WS_CHILD | WS_VISIBLE | style;
  it.cls.id = cls;
  it.id = id;
  it.x = x;
  it.y = y;
  it.cx = cx;
  it.cy = cy;
  it.title.text = text;
  t.items.push_back(it);
}

// Predefined window class ordinals as dialog templates use them; 0x84, the scroll bar, is skipped
// because no dialog here has one.
constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kList = 0x83, kCombo = 0x85;

// Returns null until WM_INITDIALOG has stored the pointer, so a procedure must not rely on it for
// earlier messages. The cast is unchecked: T has to be the state type that was passed to
// RunDialogBox for this dialog.
template <class T>
T* Data(HWND h) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(h, DWLP_USER));
}

// ---- colour ------------------------------------------------------------------------------
const COLORREF kBasic[48] = {
    RGB(255, 128, 128), RGB(255, 255, 128), RGB(128, 255, 128), RGB(0, 255, 128),   RGB(128, 255, 255), RGB(0, 128, 255),
    RGB(255, 128, 192), RGB(255, 128, 255), RGB(255, 0, 0),     RGB(255, 255, 0),   RGB(128, 255, 0),   RGB(0, 255, 64),
    RGB(0, 255, 255),   RGB(0, 128, 192),   RGB(128, 128, 192), RGB(255, 0, 255),   RGB(128, 64, 64),   RGB(255, 128, 64),
    RGB(0, 255, 0),     RGB(0, 128, 128),   RGB(0, 64, 128),    RGB(128, 128, 255), RGB(128, 0, 64),    RGB(255, 0, 128),
    RGB(128, 0, 0),     RGB(255, 128, 0),   RGB(0, 128, 0),     RGB(0, 128, 64),    RGB(0, 0, 255),     RGB(0, 0, 160),
    RGB(128, 0, 128),   RGB(128, 0, 255),   RGB(64, 0, 0),      RGB(128, 64, 0),    RGB(0, 64, 0),      RGB(0, 64, 64),
    RGB(0, 0, 128),     RGB(0, 0, 64),      RGB(64, 0, 64),     RGB(64, 0, 128),    RGB(0, 0, 0),       RGB(128, 128, 0),
    RGB(128, 128, 64),  RGB(128, 128, 128), RGB(64, 128, 128),  RGB(192, 192, 192), RGB(64, 0, 64),     RGB(255, 255, 255)};

// Working copy for one run of the colour dialog. The caller's structure and its custom colours
// change only on OK, so Cancel drops the edits made here.
struct ColorState {
  CHOOSECOLORW* cc;
  COLORREF current;
  COLORREF custom[16];
  // The slot the next "Add to Custom Colors" overwrites, kept in 0..15.
  int nextCustom = 0;
  // True while the code itself fills the three number boxes, so that their change notices are
  // ignored.
  bool updating = false;
};

// Pushes the current colour into the boxes and the swatch. Each SetDlgItemInt raises EN_CHANGE at
// once. Without the flag, going from black to (255, 128, 64) would read back (255, 0, 0) after the
// red box was set, and green and blue would then be written as 0.
void ShowColor(HWND h, ColorState* s) {
  s->updating = true;
  SetDlgItemInt(h, QV_CC_RED, GetRValue(s->current), FALSE);
  SetDlgItemInt(h, QV_CC_GREEN, GetGValue(s->current), FALSE);
  SetDlgItemInt(h, QV_CC_BLUE, GetBValue(s->current), FALSE);
  s->updating = false;
  InvalidateRect(GetDlgItem(h, QV_CC_CURRENT), nullptr, FALSE);
}

INT_PTR CALLBACK ColorProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ColorState* s = Data<ColorState>(h);
  switch (msg) {
    case WM_INITDIALOG:
      // The pointer must be stored before ShowColor runs, because the edit notices it causes
      // re-enter this procedure and read the state through Data.
      SetWindowLongPtrW(h, DWLP_USER, lp);
      s = reinterpret_cast<ColorState*>(lp);
      // Three digits still allow values up to 999; the EN_CHANGE branch clamps them to 255.
      for (int id : {QV_CC_RED, QV_CC_GREEN, QV_CC_BLUE}) SendDlgItemMessageW(h, id, EM_LIMITTEXT, 3, 0);
      ShowColor(h, s);
      return TRUE;
    case WM_DRAWITEM: {
      auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      COLORREF c = RGB(0, 0, 0);
      // The control id doubles as the index into the colour tables, so each swatch needs no data
      // of its own. The ids of each block must stay consecutive.
      if (d->CtlID >= QV_CC_BASIC_FIRST && d->CtlID < QV_CC_BASIC_FIRST + 48) c = kBasic[d->CtlID - QV_CC_BASIC_FIRST];
      else if (d->CtlID >= QV_CC_CUSTOM_FIRST && d->CtlID < QV_CC_CUSTOM_FIRST + 16) c = s->custom[d->CtlID - QV_CC_CUSTOM_FIRST];
      else if (d->CtlID == QV_CC_CURRENT) c = s->current;
      RECT r = d->rcItem;
      // BF_ADJUST shrinks r to the area inside the sunken edge, so the fill below does not paint
      // over the border.
      DrawEdge(d->hDC, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      HBRUSH b = CreateSolidBrush(c);
      FillRect(d->hDC, &r, b);
      DeleteObject(b);
      if (d->itemState & ODS_FOCUS) {
        // Starts again from the full item rectangle, since r has been shrunk by now.
        RECT f = d->rcItem;
        InflateRect(&f, -1, -1);
        DrawFocusRect(d->hDC, &f);
      }
      return TRUE;
    }
    case WM_COMMAND: {
      WORD id = LOWORD(wp);
      if (id >= QV_CC_BASIC_FIRST && id < QV_CC_BASIC_FIRST + 48 && HIWORD(wp) == BN_CLICKED) {
        s->current = kBasic[id - QV_CC_BASIC_FIRST];
        ShowColor(h, s);
      } else if (id >= QV_CC_CUSTOM_FIRST && id < QV_CC_CUSTOM_FIRST + 16 && HIWORD(wp) == BN_CLICKED) {
        s->current = s->custom[id - QV_CC_CUSTOM_FIRST];
        ShowColor(h, s);
      } else if ((id == QV_CC_RED || id == QV_CC_GREEN || id == QV_CC_BLUE) && HIWORD(wp) == EN_CHANGE && !s->updating) {
        BOOL ok = FALSE;
        // An empty box reads as 0, so clearing a field while typing gives a valid colour rather
        // than an error.
        UINT r = GetDlgItemInt(h, QV_CC_RED, &ok, FALSE), g = GetDlgItemInt(h, QV_CC_GREEN, &ok, FALSE),
             b = GetDlgItemInt(h, QV_CC_BLUE, &ok, FALSE);
        s->current = RGB(std::min<UINT>(r, 255), std::min<UINT>(g, 255), std::min<UINT>(b, 255));
        // Repaints only the swatch. Calling ShowColor here would rewrite the box the user is
        // typing in.
        InvalidateRect(GetDlgItem(h, QV_CC_CURRENT), nullptr, FALSE);
      } else if (id == QV_CC_ADD) {
        // The slots are used in turn and wrap: after slot 15 the next colour goes to slot 0 and
        // replaces what was there.
        s->custom[s->nextCustom] = s->current;
        InvalidateRect(GetDlgItem(h, QV_CC_CUSTOM_FIRST + s->nextCustom), nullptr, FALSE);
        s->nextCustom = (s->nextCustom + 1) % 16;
      } else if (id == IDOK) {
        s->cc->rgbResult = s->current;
        // The copy writes 16 entries, so a caller that passes lpCustColors must supply an array of
        // at least that size.
        if (s->cc->lpCustColors) std::copy(std::begin(s->custom), std::end(s->custom), s->cc->lpCustColors);
        EndDialog(h, IDOK);
      } else if (id == IDCANCEL) {
        EndDialog(h, IDCANCEL);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

BOOL WINAPI ChooseColorImpl(LPCHOOSECOLORW cc) {
  g_error = 0;
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLORW)) {
    g_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  // Without CC_RGBINIT the caller's rgbResult is ignored and the dialog starts at black. The state
  // can live on the stack because it is needed only while the modal call below runs.
  ColorState s{cc, (cc->Flags & CC_RGBINIT) ? cc->rgbResult : RGB(0, 0, 0), {}};
  // A caller with no custom colours gets 16 white slots, which are then not copied back.
  for (int i = 0; i < 16; ++i) s.custom[i] = cc->lpCustColors ? cc->lpCustColors[i] : RGB(255, 255, 255);
  DialogTemplate t = Frame(u"Color", 304, 190);
  Add(t, kStatic, SS_LEFT, 0xFFFF, 4, 4, 140, 8, u"&Basic colors:");
  // Eight swatches to a row, 18 units apart across and 14 down: i = 10 lands at x = 4 + 2 * 18 =
  // 40, y = 14 + 14 = 28. Only the first carries WS_GROUP, so the arrow keys move within the block
  // as one group.
  for (int i = 0; i < 48; ++i)
    Add(t, kButton, BS_OWNERDRAW | WS_TABSTOP | (i == 0 ? WS_GROUP : 0), QV_CC_BASIC_FIRST + i, static_cast<short>(4 + (i % 8) * 18),
        static_cast<short>(14 + (i / 8) * 14), 14, 11);
  Add(t, kStatic, SS_LEFT, 0xFFFF, 4, 102, 140, 8, u"&Custom colors:");
  for (int i = 0; i < 16; ++i)
    Add(t, kButton, BS_OWNERDRAW | WS_TABSTOP | (i == 0 ? WS_GROUP : 0), QV_CC_CUSTOM_FIRST + i,
        static_cast<short>(4 + (i % 8) * 18), static_cast<short>(112 + (i / 8) * 14), 14, 11);
  // Disabled because it only displays the current colour: it is still drawn through WM_DRAWITEM
  // but takes neither clicks nor focus.
  Add(t, kButton, BS_OWNERDRAW | WS_DISABLED, QV_CC_CURRENT, 156, 14, 60, 42);
  Add(t, kStatic, SS_RIGHT, 0xFFFF, 156, 66, 30, 8, u"&Red:");
  Add(t, kEdit, ES_NUMBER | WS_BORDER | WS_TABSTOP | WS_GROUP, QV_CC_RED, 190, 64, 26, 12);
  Add(t, kStatic, SS_RIGHT, 0xFFFF, 156, 82, 30, 8, u"&Green:");
  Add(t, kEdit, ES_NUMBER | WS_BORDER | WS_TABSTOP, QV_CC_GREEN, 190, 80, 26, 12);
  Add(t, kStatic, SS_RIGHT, 0xFFFF, 156, 98, 30, 8, u"Bl&ue:");
  Add(t, kEdit, ES_NUMBER | WS_BORDER | WS_TABSTOP, QV_CC_BLUE, 190, 96, 26, 12);
  Add(t, kButton, BS_PUSHBUTTON | WS_TABSTOP, QV_CC_ADD, 156, 118, 140, 14, u"&Add to Custom Colors");
  Add(t, kButton, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, IDOK, 4, 166, 44, 14, u"OK");
  Add(t, kButton, BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 52, 166, 44, 14, u"Cancel");
  // Any result other than IDOK, including a dialog that could not be run, is reported as FALSE.
  return RunDialogBox(t, nullptr, cc->hwndOwner, ColorProc, reinterpret_cast<LPARAM>(&s), u"Color",
                      QvModalKind::kCommonDialog) == IDOK;
}

// ---- font --------------------------------------------------------------------------------
struct FontState {
  CHOOSEFONTW* cf;
  // Owned by the dialog: replaced by UpdateSample and deleted on WM_DESTROY.
  HFONT sample = nullptr;
};

const int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
// Runs parallel to kColorNames. The colour list is unsorted, so entry i of the list is also entry
// i of both arrays.
const COLORREF kFontColors[16] = {RGB(0, 0, 0),     RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0),
                                  RGB(0, 0, 128),   RGB(128, 0, 128), RGB(0, 128, 128), RGB(128, 128, 128),
                                  RGB(192, 192, 192), RGB(255, 0, 0), RGB(0, 255, 0),   RGB(255, 255, 0),
                                  RGB(0, 0, 255),   RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};
const char16_t* kColorNames[16] = {u"Black", u"Maroon", u"Green", u"Olive", u"Navy", u"Purple", u"Teal", u"Gray",
                                   u"Silver", u"Red", u"Lime", u"Yellow", u"Blue", u"Fuchsia", u"Aqua", u"White"};

// Font enumeration callback that fills the face list. It returns 1 even for a skipped font,
// because returning 0 would end the enumeration. The pair carries the list window and the caller's
// flags.
int CALLBACK AddFace(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM p) {
  auto* pair = reinterpret_cast<std::pair<HWND, DWORD>*>(p);
  if ((pair->second & CF_TTONLY) && !(type & TRUETYPE_FONTTYPE)) return 1;
  if ((pair->second & CF_NOVERTFONTS) && lf->lfFaceName[0] == u'@') return 1;
  // A face is reported once for each character set it supports. Only the first report is added, so
  // that one's character set is remembered.
  if (SendMessageW(pair->first, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(lf->lfFaceName)) < 0) {
    LRESULT i = SendMessageW(pair->first, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lf->lfFaceName));
    // Packs two bytes into the item data for Chosen to unpack: pitch and family 0x22 with
    // character set 0xCC are stored as 0x22CC. The index comes from CB_ADDSTRING because the list
    // is sorted and a new face may land anywhere.
    SendMessageW(pair->first, CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(lf->lfPitchAndFamily << 8 | lf->lfCharSet));
  }
  return 1;
}

// The dialog's choice as a LOGFONTW; false when the size is not allowed.
bool Chosen(HWND h, FontState* s, LOGFONTW* lf, int* points) {
  // Starting from the caller's LOGFONTW keeps fields the dialog has no control for, such as
  // escapement and orientation.
  CHOOSEFONTW* cf = s->cf;
  *lf = cf->lpLogFont ? *cf->lpLogFont : LOGFONTW{};
  WCHAR face[LF_FACESIZE] = {};
  GetDlgItemTextW(h, QV_CF_FACE, face, LF_FACESIZE);
  std::u16string(face).copy(lf->lfFaceName, LF_FACESIZE - 1);
  lf->lfFaceName[std::min<size_t>(std::u16string(face).size(), LF_FACESIZE - 1)] = 0;
  int style = static_cast<int>(SendDlgItemMessageW(h, QV_CF_STYLE, CB_GETCURSEL, 0, 0));
  // The style list index is a pair of bits: 0 Regular, 1 Italic, 2 Bold, 3 Bold Italic. The list
  // must stay unsorted and in that order.
  lf->lfItalic = (style & 1) ? 1 : 0;
  lf->lfWeight = (style & 2) ? FW_BOLD : FW_NORMAL;
  BOOL ok = FALSE;
  int size = static_cast<int>(GetDlgItemInt(h, QV_CF_SIZE, &ok, FALSE));
  // Rejects an empty or non-numeric size as well as zero. By now lf is partly filled, so callers
  // must not use it after a false result.
  if (!ok || size <= 0) return false;
  if ((cf->Flags & CF_LIMITSIZE) && (size < cf->nSizeMin || size > cf->nSizeMax)) return false;
  *points = size;
  // Points to pixels at 96 dots per inch; the minus sign asks for character height rather than
  // cell height. Size 10 gives -13, and the dialog turns 13 back into 9.75, rounded to 10, when it
  // is opened again.
  lf->lfHeight = -MulDiv(size, 96, 72);
  lf->lfWidth = 0;
  lf->lfUnderline = IsDlgButtonChecked(h, QV_CF_UNDERLINE) ? 1 : 0;
  lf->lfStrikeOut = IsDlgButtonChecked(h, QV_CF_STRIKEOUT) ? 1 : 0;
  LRESULT fi = SendDlgItemMessageW(h, QV_CF_FACE, CB_GETCURSEL, 0, 0);
  // The character set and pitch come from the list entry; with no face selected, the values from
  // the caller's structure stay.
  if (fi >= 0) {
    LRESULT data = SendDlgItemMessageW(h, QV_CF_FACE, CB_GETITEMDATA, static_cast<WPARAM>(fi), 0);
    lf->lfCharSet = static_cast<BYTE>(data & 0xFF);
    lf->lfPitchAndFamily = static_cast<BYTE>((data >> 8) & 0xFF);
  }
  lf->lfOutPrecision = 3;
  lf->lfClipPrecision = 2;
  lf->lfQuality = 1;
  return true;
}

// Redraws the sample from the present controls. While the size is invalid, for instance half typed
// or out of limits, the earlier sample simply stays.
void UpdateSample(HWND h, FontState* s) {
  LOGFONTW lf;
  int points = 0;
  if (!Chosen(h, s, &lf, &points)) return;
  if (s->sample) DeleteObject(s->sample);
  s->sample = CreateFontIndirectW(&lf);
  SendDlgItemMessageW(h, QV_CF_SAMPLE, WM_SETFONT, reinterpret_cast<WPARAM>(s->sample), TRUE);
}

INT_PTR CALLBACK FontProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  FontState* s = Data<FontState>(h);
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(h, DWLP_USER, lp);
      s = reinterpret_cast<FontState*>(lp);
      CHOOSEFONTW* cf = s->cf;
      HWND faces = GetDlgItem(h, QV_CF_FACE);
      LOGFONTW all{};
      // DEFAULT_CHARSET with an empty face name makes the enumeration cover the installed faces in
      // every character set.
      all.lfCharSet = DEFAULT_CHARSET;
      std::pair<HWND, DWORD> pair{faces, cf->Flags};
      HDC dc = GetDC(h);
      EnumFontFamiliesExW(dc, &all, AddFace, reinterpret_cast<LPARAM>(&pair), 0);
      ReleaseDC(h, dc);
      for (const char16_t* st : {u"Regular", u"Italic", u"Bold", u"Bold Italic"})
        SendDlgItemMessageW(h, QV_CF_STYLE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(st));
      for (int size : kSizes) {
        // Leaves out preset sizes the limits forbid. Sizes can also be typed, so Chosen repeats
        // the check.
        if ((cf->Flags & CF_LIMITSIZE) && (size < cf->nSizeMin || size > cf->nSizeMax)) continue;
        SendDlgItemMessageW(h, QV_CF_SIZE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(QvUtf8ToUtf16(std::to_string(size)).c_str()));
      }
      for (int i = 0; i < 16; ++i) {
        LRESULT k = SendDlgItemMessageW(h, QV_CF_COLOR, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kColorNames[i]));
        SendDlgItemMessageW(h, QV_CF_COLOR, CB_SETITEMDATA, static_cast<WPARAM>(k), static_cast<LPARAM>(kFontColors[i]));
      }
      // The defaults, 10 points and Regular, hold when the caller gives no initial font; a height
      // of zero also keeps the 10 points.
      int points = 10, style = 0;
      if ((cf->Flags & CF_INITTOLOGFONTSTRUCT) && cf->lpLogFont) {
        const LOGFONTW& lf = *cf->lpLogFont;
        std::u16string face = lf.lfFaceName;
        if (!face.empty() && face[0] == u'@') face.erase(0, 1);
        SendMessageW(faces, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(face.c_str()));
        if (lf.lfHeight < 0) points = MulDiv(-lf.lfHeight, 72, 96);
        else if (lf.lfHeight > 0) points = MulDiv(lf.lfHeight, 72, 96);
        // Semibold and heavier is shown as Bold. A weight of 600 without italic selects index 2,
        // and OK then returns FW_BOLD.
        style = (lf.lfItalic ? 1 : 0) | (lf.lfWeight >= FW_SEMIBOLD ? 2 : 0);
        CheckDlgButton(h, QV_CF_UNDERLINE, lf.lfUnderline ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(h, QV_CF_STRIKEOUT, lf.lfStrikeOut ? BST_CHECKED : BST_UNCHECKED);
      }
      // Falls back to the first face when the requested one is not listed, so that a selection
      // exists whenever the list has entries.
      if (SendMessageW(faces, CB_GETCURSEL, 0, 0) < 0) SendMessageW(faces, CB_SETCURSEL, 0, 0);
      SendDlgItemMessageW(h, QV_CF_STYLE, CB_SETCURSEL, static_cast<WPARAM>(style), 0);
      SetDlgItemInt(h, QV_CF_SIZE, static_cast<UINT>(points), FALSE);
      for (int i = 0; i < 16; ++i)
        if (kFontColors[i] == cf->rgbColors) SendDlgItemMessageW(h, QV_CF_COLOR, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      // Hiding does not clear the check boxes, so underline and strikeout from the initial font
      // still pass through Chosen to the result.
      if (!(cf->Flags & CF_EFFECTS))
        for (int id : {QV_CF_STRIKEOUT, QV_CF_UNDERLINE, QV_CF_COLOR}) ShowWindow(GetDlgItem(h, id), SW_HIDE);
      // Has to come last, as it reads the face, style and size back from the controls set above.
      UpdateSample(h, s);
      return TRUE;
    }
    case WM_COMMAND: {
      WORD id = LOWORD(wp), code = HIWORD(wp);
      if ((id == QV_CF_FACE || id == QV_CF_STYLE || id == QV_CF_SIZE) && (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)) {
        // At CBN_SELCHANGE the edit part still holds the old text. The picked entry is copied into
        // it first, because Chosen reads the size from that text.
        if (id == QV_CF_SIZE && code == CBN_SELCHANGE) {
          LRESULT i = SendDlgItemMessageW(h, QV_CF_SIZE, CB_GETCURSEL, 0, 0);
          WCHAR t[16] = {};
          SendDlgItemMessageW(h, QV_CF_SIZE, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
          SetDlgItemTextW(h, QV_CF_SIZE, t);
        }
        UpdateSample(h, s);
      } else if (id == QV_CF_UNDERLINE || id == QV_CF_STRIKEOUT) {
        UpdateSample(h, s);
      } else if (id == IDOK) {
        LOGFONTW lf;
        int points = 0;
        // A refused size keeps the dialog open with the caller's structure untouched.
        if (!Chosen(h, s, &lf, &points)) {
          std::u16string text = u"Size must be a number of points";
          if (s->cf->Flags & CF_LIMITSIZE)
            text = u"Size must be between " + QvUtf8ToUtf16(std::to_string(s->cf->nSizeMin)) + u" and " +
                   QvUtf8ToUtf16(std::to_string(s->cf->nSizeMax)) + u" points";
          MessageBoxW(h, (text + u".").c_str(), u"Font", MB_OK | MB_ICONEXCLAMATION);
          return TRUE;
        }
        CHOOSEFONTW* cf = s->cf;
        if (cf->lpLogFont) *cf->lpLogFont = lf;
        // iPointSize counts tenths of a point, so 12 points are returned as 120.
        cf->iPointSize = points * 10;
        LRESULT ci = SendDlgItemMessageW(h, QV_CF_COLOR, CB_GETCURSEL, 0, 0);
        // Without CF_EFFECTS the colour list was hidden, so the caller's rgbColors is left as it
        // was.
        if ((cf->Flags & CF_EFFECTS) && ci >= 0)
          cf->rgbColors = static_cast<COLORREF>(SendDlgItemMessageW(h, QV_CF_COLOR, CB_GETITEMDATA, static_cast<WPARAM>(ci), 0));
        cf->nFontType = static_cast<WORD>(SCREEN_FONTTYPE | (lf.lfWeight >= FW_BOLD ? BOLD_FONTTYPE : REGULAR_FONTTYPE) |
                                          (lf.lfItalic ? ITALIC_FONTTYPE : 0));
        EndDialog(h, IDOK);
      } else if (id == IDCANCEL) {
        EndDialog(h, IDCANCEL);
      }
      return TRUE;
    }
    case WM_DESTROY:
      // Covers every way the dialog can close. The state may still be null if the window is
      // destroyed before WM_INITDIALOG.
      if (s && s->sample) DeleteObject(s->sample);
      if (s) s->sample = nullptr;
      return FALSE;
    default: return FALSE;
  }
}

BOOL WINAPI ChooseFontImpl(LPCHOOSEFONTW cf) {
  g_error = 0;
  if (!cf || cf->lStructSize != sizeof(CHOOSEFONTW)) {
    g_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  // Checked before the dialog opens, since with the maximum below the minimum no size could be
  // accepted.
  if ((cf->Flags & CF_LIMITSIZE) && cf->nSizeMax < cf->nSizeMin) {
    g_error = CFERR_MAXLESSTHANMIN;
    return FALSE;
  }
  FontState s{cf};
  DialogTemplate t = Frame(u"Font", 264, 150);
  Add(t, kStatic, SS_LEFT, 0xFFFF, 7, 7, 98, 9, u"&Font:");
  Add(t, kCombo, CBS_DROPDOWNLIST | CBS_SORT | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP | WS_GROUP, QV_CF_FACE, 7, 18, 98, 100);
  Add(t, kStatic, SS_LEFT, 0xFFFF, 112, 7, 74, 9, u"Font st&yle:");
  Add(t, kCombo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, QV_CF_STYLE, 112, 18, 74, 80);
  Add(t, kStatic, SS_LEFT, 0xFFFF, 193, 7, 36, 9, u"&Size:");
  Add(t, kCombo, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP | WS_GROUP, QV_CF_SIZE, 193, 18, 36, 100);
  Add(t, kButton, BS_GROUPBOX, 0xFFFF, 7, 38, 98, 56, u"Effects");
  Add(t, kButton, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, QV_CF_STRIKEOUT, 13, 50, 86, 10, u"Stri&keout");
  Add(t, kButton, BS_AUTOCHECKBOX | WS_TABSTOP, QV_CF_UNDERLINE, 13, 62, 86, 10, u"&Underline");
  Add(t, kCombo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, QV_CF_COLOR, 13, 76, 86, 100);
  Add(t, kButton, BS_GROUPBOX, 0xFFFF, 112, 38, 117, 56, u"Sample");
  Add(t, kStatic, SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX, QV_CF_SAMPLE, 118, 48, 105, 42, u"AaBbYyZz");
  Add(t, kButton, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, IDOK, 160, 130, 44, 14, u"OK");
  Add(t, kButton, BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 210, 130, 44, 14, u"Cancel");
  return RunDialogBox(t, nullptr, cf->hwndOwner, FontProc, reinterpret_cast<LPARAM>(&s), u"Font",
                      QvModalKind::kCommonDialog) == IDOK;
}

// ---- open and save ---------------------------------------------------------------------------
struct FileState {
  OPENFILENAMEW* ofn;
  bool save;
  std::u16string folder;
  std::vector<std::pair<std::u16string, std::u16string>> filters;  // text, patterns
  std::u16string pattern;  // the patterns in force
};

// Recursive wildcard match of a whole name, folding only the letters a to z. A '?' needs exactly
// one character.
bool Match(const char16_t* p, const char16_t* s) {
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  if (*p == 0) return *s == 0;
  // A star either matches nothing or swallows one character and tries again. The last test makes a
  // closing "*.*" accept names without a dot, so "*.*" matches "README".
  if (*p == u'*') return Match(p + 1, s) || (*s && Match(p, s + 1)) || (p[1] == u'.' && p[2] == u'*' && p[3] == 0);
  // Must follow the star test, because a star may still match at the end of the name; it also
  // stops the step below from running past the terminator.
  if (*s == 0) return false;
  return (*p == u'?' || up(*p) == up(*s)) && Match(p + 1, s + 1);
}

// Tries the patterns of a semicolon-separated list in turn, dropping leading spaces: "*.txt;
// *.log" is tested as "*.txt" and then "*.log". Empty pieces match nothing.
bool MatchAny(const std::u16string& patterns, const std::u16string& name) {
  size_t from = 0;
  while (from <= patterns.size()) {
    size_t semi = patterns.find(u';', from);
    std::u16string p = patterns.substr(from, semi == std::u16string::npos ? std::u16string::npos : semi - from);
    while (!p.empty() && p.front() == u' ') p.erase(0, 1);
    if (!p.empty() && Match(p.c_str(), name.c_str())) return true;
    if (semi == std::u16string::npos) break;
    from = semi + 1;
  }
  return false;
}

// False for a path that does not exist as well as for a plain file.
bool IsFolder(const std::u16string& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Adds a separator only where one is lacking: "C:\" and "a" give "C:\a", not a doubled backslash.
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  if (folder.empty()) return name;
  return folder.back() == u'\\' ? folder + name : folder + u"\\" + name;
}

bool Absolute(const std::u16string& p) { return (p.size() >= 2 && p[1] == u':') || (p.size() >= 1 && p[0] == u'\\'); }

std::u16string Parent(const std::u16string& folder) {
  size_t slash = folder.find_last_of(u'\\');
  if (slash == std::u16string::npos) return folder;
  // Keeps the backslash of a drive root: for "C:\dir" the last backslash is at 2, and the result
  // is "C:\" rather than "C:".
  if (slash <= 2) return folder.substr(0, 3);  // "C:\"
  return folder.substr(0, slash);
}

// Rebuilds the list from the folder and pattern in force. Folders are shown in square brackets,
// which is how FileProc later tells them from files.
void Fill(HWND h, FileState* s) {
  SetDlgItemTextW(h, QV_OFN_FOLDER, s->folder.c_str());
  HWND list = GetDlgItem(h, QV_OFN_LIST);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  // A path of three characters or fewer is taken as a drive root, which has no parent to go up to.
  if (s->folder.size() > 3) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"[..]"));
  std::vector<std::u16string> folders, files;
  WIN32_FIND_DATAW fd;
  // Asks for every name rather than passing the pattern on, because the pattern must filter files
  // only and leave folders reachable.
  HANDLE f = FindFirstFileW(Join(s->folder, u"*").c_str(), &fd);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      std::u16string name = fd.cFileName;
      if (name == u"." || name == u"..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        folders.push_back(u"[" + name + u"]");
      else if (s->pattern.empty() || MatchAny(s->pattern, name))
        files.push_back(name);
    } while (FindNextFileW(f, &fd));
    FindClose(f);
  }
  // The list box is unsorted, so folders stay above files in the order the search returned them.
  for (auto& n : folders) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
  for (auto& n : files) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
}

void SetError(DWORD e) { g_error = e; }

// Takes the name typed: a folder opens, a pattern filters, a file ends the
// dialog when it passes the checks the flags ask for.
void Accept(HWND h, FileState* s) {
  WCHAR typed[MAX_PATH * 2] = {};
  GetDlgItemTextW(h, QV_OFN_NAME, typed, MAX_PATH * 2);
  std::u16string name = typed;
  while (!name.empty() && name.back() == u' ') name.pop_back();
  if (name.empty()) return;
  // A typed wildcard replaces the filter's pattern until another filter is picked or another
  // wildcard is typed.
  if (name.find_first_of(u"*?") != std::u16string::npos) {
    s->pattern = name;
    Fill(h, s);
    return;
  }
  std::u16string path = Absolute(name) ? name : Join(s->folder, name);
  // Tested before the default extension is added, so a folder name without a dot opens instead of
  // becoming a file name.
  if (IsFolder(path)) {
    s->folder = path;
    SetDlgItemTextW(h, QV_OFN_NAME, u"");
    Fill(h, s);
    return;
  }
  OPENFILENAMEW* o = s->ofn;
  size_t slash = path.find_last_of(u'\\');
  std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
  // Looks for a dot in the file part only, so dots in folder names do not count. "report" with the
  // extension "txt" becomes "report.txt", while "report.old" stays. Path and file are extended
  // together because the offsets below depend on their lengths.
  if (o->lpstrDefExt && *o->lpstrDefExt && file.find(u'.') == std::u16string::npos) {
    path += u".";
    path += o->lpstrDefExt;
    file += u".";
    file += o->lpstrDefExt;
  }
  std::u16string title;
  {
    WCHAR t[256] = {};
    GetWindowTextW(h, t, 256);
    title = t;
  }
  // Keeps at least three characters so that a root stays whole: "C:\a.txt" has its backslash at 2
  // and gives "C:\".
  std::u16string folderOfPath = slash == std::u16string::npos ? s->folder : path.substr(0, std::max<size_t>(slash, 3));
  if (((o->Flags & OFN_PATHMUSTEXIST) || (o->Flags & OFN_FILEMUSTEXIST)) && !IsFolder(folderOfPath)) {
    MessageBoxW(h, (path + u"\nPath does not exist.\nCheck the path and try again.").c_str(), title.c_str(), MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // Looked up only now, so that the prompts concern the name with its default extension.
  const bool exists = Exists(path);
  if (!s->save && (o->Flags & OFN_FILEMUSTEXIST) && !exists) {
    MessageBoxW(h, (path + u"\nFile not found.\nPlease verify the correct file name was given.").c_str(), title.c_str(),
                MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (!s->save && (o->Flags & OFN_CREATEPROMPT) && !exists &&
      MessageBoxW(h, (path + u"\nThis file does not exist.\nDo you want to create it?").c_str(), title.c_str(),
                  MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  if (s->save && (o->Flags & OFN_OVERWRITEPROMPT) && exists &&
      MessageBoxW(h, (file + u" already exists.\nDo you want to replace it?").c_str(), title.c_str(),
                  MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return;
  // The extra one is for the terminator. On overflow the dialog ends as a cancel, but with an
  // error code set, and the first element of the buffer receives the length needed, capped to fit
  // a WORD.
  if (path.size() + 1 > o->nMaxFile) {
    SetError(FNERR_BUFFERTOOSMALL);
    if (o->lpstrFile && o->nMaxFile >= 2) {
      WORD need = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
      o->lpstrFile[0] = static_cast<WCHAR>(need);
    }
    EndDialog(h, IDCANCEL);
    return;
  }
  path.copy(o->lpstrFile, path.size());
  // std::u16string::copy writes no terminator, so it is added here; the size check above left room
  // for it.
  o->lpstrFile[path.size()] = 0;
  // For "C:\dir\a.txt" the path has 12 characters and the file 5, so the file offset is 7 and the
  // extension offset 7 + 1 + 1 = 9. Without a dot the extension offset points at the terminator.
  size_t offset = path.size() - file.size();
  o->nFileOffset = static_cast<WORD>(offset);
  size_t dot = file.find_last_of(u'.');
  o->nFileExtension = static_cast<WORD>(dot == std::u16string::npos ? path.size() : offset + dot + 1);
  if (o->lpstrFileTitle && o->nMaxFileTitle > 0) {
    // Unlike the full path, the title is cut to fit rather than refused.
    size_t n = std::min<size_t>(file.size(), o->nMaxFileTitle - 1);
    file.copy(o->lpstrFileTitle, n);
    o->lpstrFileTitle[n] = 0;
  }
  LRESULT fi = SendDlgItemMessageW(h, QV_OFN_FILTER, CB_GETCURSEL, 0, 0);
  // nFilterIndex counts from 1. With no filters there is no selection, and the caller's value
  // stays.
  if (fi >= 0) o->nFilterIndex = static_cast<DWORD>(fi + 1);
  EndDialog(h, IDOK);
}

INT_PTR CALLBACK FileProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  FileState* s = Data<FileState>(h);
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(h, DWLP_USER, lp);
      s = reinterpret_cast<FileState*>(lp);
      for (auto& [text, patterns] : s->filters)
        SendDlgItemMessageW(h, QV_OFN_FILTER, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      if (!s->filters.empty()) {
        // Turns the caller's index, counted from 1, into one from 0, taking 0 as the first filter
        // and capping the rest: with three filters, 5 selects index 2.
        size_t index = s->ofn->nFilterIndex ? std::min<size_t>(s->ofn->nFilterIndex, s->filters.size()) - 1 : 0;
        SendDlgItemMessageW(h, QV_OFN_FILTER, CB_SETCURSEL, index, 0);
        s->pattern = s->filters[index].second;
      }
      if (s->ofn->lpstrFile && s->ofn->lpstrFile[0]) {
        std::u16string initial = s->ofn->lpstrFile;
        size_t slash = initial.find_last_of(u'\\');
        // Shows only the file part, since the folder has its own line in the dialog.
        SetDlgItemTextW(h, QV_OFN_NAME, slash == std::u16string::npos ? initial.c_str() : initial.substr(slash + 1).c_str());
      }
      SendDlgItemMessageW(h, QV_OFN_NAME, EM_LIMITTEXT, MAX_PATH, 0);
      Fill(h, s);
      SetFocus(GetDlgItem(h, QV_OFN_NAME));
      // FALSE tells the dialog manager to leave the focus on the name box, where it was just set.
      return FALSE;
    }
    case WM_COMMAND: {
      WORD id = LOWORD(wp), code = HIWORD(wp);
      if (id == QV_OFN_LIST && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
        LRESULT i = SendDlgItemMessageW(h, QV_OFN_LIST, LB_GETCURSEL, 0, 0);
        WCHAR text[MAX_PATH] = {};
        SendDlgItemMessageW(h, QV_OFN_LIST, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        std::u16string item = text;
        const bool folder = item.size() > 2 && item.front() == u'[' && item.back() == u']';
        // A single click on a folder does nothing; a double click enters it. Files fill the name
        // box on a single click, and a double click also accepts them as OK would.
        if (folder && code == LBN_DBLCLK) {
          std::u16string name = item.substr(1, item.size() - 2);
          s->folder = name == u".." ? Parent(s->folder) : Join(s->folder, name);
          Fill(h, s);
        } else if (!folder) {
          SetDlgItemTextW(h, QV_OFN_NAME, item.c_str());
          if (code == LBN_DBLCLK) Accept(h, s);
        }
      } else if (id == QV_OFN_FILTER && code == CBN_SELCHANGE) {
        LRESULT i = SendDlgItemMessageW(h, QV_OFN_FILTER, CB_GETCURSEL, 0, 0);
        // The filter list is unsorted, so its index is also the index into filters.
        if (i >= 0 && static_cast<size_t>(i) < s->filters.size()) s->pattern = s->filters[static_cast<size_t>(i)].second;
        Fill(h, s);
      } else if (id == IDOK) {
        Accept(h, s);
      } else if (id == IDCANCEL) {
        EndDialog(h, IDCANCEL);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

// Shared body of the open and save entry points; save changes the default title, the button text
// and which checks Accept makes.
BOOL FileDialog(LPOPENFILENAMEW o, bool save) {
  g_error = 0;
  // The older, shorter structure is accepted too. The fields used here all lie in the part both
  // sizes share.
  if (!o || (o->lStructSize != sizeof(OPENFILENAMEW) && o->lStructSize != OPENFILENAME_SIZE_VERSION_400W)) {
    g_error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  // Accept writes the result through this buffer, so a missing or zero-length one is refused
  // before a dialog appears.
  if (!o->lpstrFile || o->nMaxFile == 0) {
    g_error = CDERR_INITIALIZATION;
    return FALSE;
  }
  FileState s{o, save, {}, {}, {}};
  // The filter is a run of text and pattern strings, each ended by a null, with an empty string
  // closing the run. "Text\0*.txt\0\0" gives one pair; a text without a pattern after it is
  // dropped.
  for (const WCHAR* f = o->lpstrFilter; f && *f;) {
    std::u16string text = f;
    f += text.size() + 1;
    if (!*f) break;
    std::u16string patterns = f;
    f += patterns.size() + 1;
    s.filters.emplace_back(text, patterns);
  }
  // The folder: the initial one, that of the file given, or the current one.
  std::u16string file = o->lpstrFile;
  if (o->lpstrInitialDir && *o->lpstrInitialDir && IsFolder(o->lpstrInitialDir)) {
    // Trailing backslashes are stripped further down, except from a root, so that Parent climbs a
    // real level from here.
    s.folder = o->lpstrInitialDir;
  } else if (Absolute(file) && file.find(u'\\') != std::u16string::npos && IsFolder(Parent(file))) {
    s.folder = Parent(file);
  } else {
    WCHAR cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    s.folder = cwd[0] ? cwd : u"C:\\";
  }
  while (s.folder.size() > 3 && s.folder.back() == u'\\') s.folder.pop_back();
  std::u16string title = o->lpstrTitle && *o->lpstrTitle ? o->lpstrTitle : (save ? u"Save As" : u"Open");
  DialogTemplate t = Frame(title, 260, 160);
  Add(t, kStatic, SS_LEFT, 0xFFFF, 7, 7, 40, 9, u"Look in:");
  Add(t, kStatic, SS_LEFT | SS_PATHELLIPSIS | SS_NOPREFIX, QV_OFN_FOLDER, 50, 7, 203, 9);
  Add(t, kList, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP | LBS_NOINTEGRALHEIGHT, QV_OFN_LIST, 7, 19, 246, 84);
  Add(t, kStatic, SS_LEFT, 0xFFFF, 7, 110, 50, 9, u"File &name:");
  Add(t, kEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, QV_OFN_NAME, 60, 108, 140, 12);
  Add(t, kStatic, SS_LEFT, 0xFFFF, 7, 128, 50, 9, u"Files of &type:");
  // Left unsorted on purpose of the index: entry i must stay filter i for both the pattern lookup
  // and nFilterIndex.
  Add(t, kCombo, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, QV_OFN_FILTER, 60, 126, 140, 80);
  Add(t, kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 206, 107, 47, 14, save ? u"&Save" : u"&Open");
  Add(t, kButton, BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 206, 125, 47, 14, u"Cancel");
  INT_PTR r = RunDialogBox(t, nullptr, o->hwndOwner, FileProc, reinterpret_cast<LPARAM>(&s), title, QvModalKind::kCommonDialog);
  return r == IDOK;
}

BOOL WINAPI GetOpenFileNameImpl(LPOPENFILENAMEW o) { return FileDialog(o, false); }
BOOL WINAPI GetSaveFileNameImpl(LPOPENFILENAMEW o) { return FileDialog(o, true); }
DWORD WINAPI CommDlgExtendedErrorImpl() { return g_error; }

// Its constructor registers the module during static initialisation, so no explicit call is
// needed.
struct RegisterComdlg {
  RegisterComdlg() {
    // Static storage keeps the table valid after the constructor returns. The null pair marks its
    // end and must stay last.
    static const QvBuiltinExport exports[] = {
        {"ChooseColorW", reinterpret_cast<FARPROC>(&ChooseColorImpl)},
        {"ChooseFontW", reinterpret_cast<FARPROC>(&ChooseFontImpl)},
        {"GetOpenFileNameW", reinterpret_cast<FARPROC>(&GetOpenFileNameImpl)},
        {"GetSaveFileNameW", reinterpret_cast<FARPROC>(&GetSaveFileNameImpl)},
        {"CommDlgExtendedError", reinterpret_cast<FARPROC>(&CommDlgExtendedErrorImpl)},
        {nullptr, nullptr}};
    QvRegisterBuiltinModule("comdlg32.dll", exports);
  }
} g_registerComdlg;

}  // namespace
}  // namespace qvuser

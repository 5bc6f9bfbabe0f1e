// MessageBoxW: a modal dialog of ours with the icon, the text and the buttons
// the flags ask for; each call is recorded.
#include <algorithm>

#include "dialogs.h"
#include "win32/strings.h"
#include "wm.h"

namespace qvuser {

namespace {

// FindScript reads the text through this same id to match a script by message, so the two must
// stay equal.
constexpr WORD kTextId = 0xFFFF;
constexpr WORD kIconId = 20;

std::vector<QvMessageBoxRecord>& Records() {
  static auto* r = new std::vector<QvMessageBoxRecord>;
  return *r;
}

// Lives on the stack of MessageBoxW; the dialog keeps a bare pointer to it in DWLP_USER, valid
// because RunDialogBox returns before the object goes.
struct Box {
  UINT flags;
  bool hasCancel;
  HICON icon;
  WORD defId;
};

INT_PTR CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* box = reinterpret_cast<Box*>(lp);
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      if (box->icon) SendDlgItemMessageW(hwnd, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(box->icon), 0);
      // The focus on the default button.
      if (HWND d = GetDlgItem(hwnd, box->defId)) {
        SetFocus(d);
        // FALSE tells the dialog manager that the focus is already set; TRUE would let it choose
        // the first tab stop instead.
        return FALSE;
      }
      return TRUE;
    }
    case WM_COMMAND: {
      auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, DWLP_USER));
      WORD id = LOWORD(wp);
      // IDCANCEL can come without a Cancel button. A Yes/No box swallows it and stays open; a box
      // that has Cancel goes on to the general case below.
      if (id == IDCANCEL && box && !box->hasCancel) {
        // Escape closes a box of one OK button as OK, and nothing else.
        if ((box->flags & MB_TYPEMASK) == MB_OK) EndDialog(hwnd, IDOK);
        return TRUE;
      }
      if (id == IDHELP) {
        // The structure is on the stack, which is enough because SendMessageW returns only after
        // the owner has handled it. Help leaves the box open.
        HELPINFO hi{sizeof hi, HELPINFO_WINDOW, IDHELP, GetDlgItem(hwnd, IDHELP), 0, {}};
        if (HWND owner = GetWindow(hwnd, GW_OWNER)) SendMessageW(owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
        return TRUE;
      }
      // The GetDlgItem test refuses ids in the range for which this box has no button.
      if (id >= IDOK && id <= IDCONTINUE && GetDlgItem(hwnd, id)) EndDialog(hwnd, id);
      return TRUE;
    }
    default: return FALSE;
  }
}

struct Button {
  WORD id;
  const char16_t* text;
};

std::vector<Button> Buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
    case MB_YESNO: return {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}};
    default: return {{IDOK, u"OK"}};
  }
}

HICON IconFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return LoadIconW(nullptr, IDI_HAND);
    case MB_ICONQUESTION: return LoadIconW(nullptr, IDI_QUESTION);
    case MB_ICONEXCLAMATION: return LoadIconW(nullptr, IDI_EXCLAMATION);
    case MB_ICONASTERISK: return LoadIconW(nullptr, IDI_ASTERISK);
    default: return nullptr;
  }
}

}  // namespace

void ResetMessageBoxes() { Records().clear(); }

}  // namespace qvuser

using namespace qvuser;

std::vector<QvMessageBoxRecord> QvUiMessageBoxes() { return Records(); }

extern "C" int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  std::u16string text = lpText ? lpText : u"";
  // Only a null caption becomes "Error"; an empty one stays empty.
  std::u16string caption = lpCaption ? lpCaption : u"Error";
  // Recorded before the box opens, so a script that answers it can already find the entry, with
  // result 0.
  Records().push_back(QvMessageBoxRecord{hWnd, text, caption, uType, 0});
  // An index, since a nested message box may grow the vector and move its records.
  const size_t record = Records().size() - 1;
  // Layout in dialog units of "MS Shell Dlg" 8 (the text measured in pixels).
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_VISIBLE;
  t.hasFont = true;
  t.pointSize = 8;
  t.face = u"MS Shell Dlg";
  t.title = caption;
  LOGFONTW lf{};
  // 8 points at 96 dots per inch are 8 * 96 / 72 = 10.67, so 11 pixels; the minus sign asks for
  // character height.
  lf.lfHeight = -11;
  t.face.copy(lf.lfFaceName, LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectW(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE letters{};
  GetTextExtentPoint32W(dc, kLetters, 52, &letters);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The average letter width, rounded: 312 pixels for the 52 letters give 312 / 26 = 12, then 13 /
  // 2 = 6. The lower bound of 1 keeps du from dividing by zero.
  const int bx = std::max<int>((letters.cx / 26 + 1) / 2, 1), by = std::max<int>(tm.tmHeight, 1);
  // Text wraps at 400 pixels; DT_CALCRECT draws nothing and writes the size needed back into the
  // rectangle.
  RECT tr{0, 0, 400, 0};
  DrawTextW(dc, text.c_str(), -1, &tr, DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_CALCRECT);
  RECT cr{0, 0, 0, 0};
  DrawTextW(dc, caption.c_str(), -1, &cr, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
  // The font must be out of the context before it is deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  // Pixels to dialog units, rounded up so nothing is cut: 32 pixels at a base of 6 and 4 units per
  // base give (128 + 5) / 6 = 22.
  auto du = [](int px, int base, int per) { return static_cast<short>((px * per + base - 1) / base); };
  const HICON icon = IconFor(uType);
  const short margin = 7, iconSize = du(32, bx, 4), gap = 7;
  short textX = static_cast<short>(icon ? margin + iconSize + gap : margin);
  short textW = du(tr.right, bx, 4), textH = std::max<short>(du(tr.bottom, by, 8), 8);
  std::vector<Button> buttons = Buttons(uType);
  if (uType & MB_HELP) buttons.push_back({IDHELP, u"Help"});
  const short bw = 50, bh = 14, bgap = 4;
  // Three buttons take 3 * 50 + 2 * 4 = 158 units.
  short buttonsW = static_cast<short>(buttons.size() * bw + (buttons.size() - 1) * bgap);
  short contentW = static_cast<short>(textX + textW);
  short width = static_cast<short>(std::max<int>({contentW + margin, buttonsW + 2 * margin, du(cr.right + 40, bx, 4)}));
  short top = margin;
  // A text lower than the icon is centred beside it: with an icon 20 units high and a text of 8,
  // it starts 6 units below the top margin.
  short textTop = icon && textH < iconSize ? static_cast<short>(top + (du(32, by, 8) - textH) / 2) : top;
  short bodyH = std::max<short>(textH, icon ? du(32, by, 8) : 0);
  short buttonsY = static_cast<short>(top + bodyH + 10);
  t.cx = width;
  t.cy = static_cast<short>(buttonsY + bh + margin);
  if (icon) {
    DialogItem it;
    it.style = WS_CHILD | WS_VISIBLE | SS_ICON;
    it.x = margin;
    it.y = top;
    it.cx = iconSize;
    it.cy = du(32, by, 8);
    it.id = kIconId;
    it.cls.id = 0x82;
    t.items.push_back(it);
  }
  DialogItem label;
  label.style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
  label.x = textX;
  label.y = textTop;
  label.cx = static_cast<short>(textW + 2);
  label.cy = textH;
  label.id = kTextId;
  label.cls.id = 0x82;
  label.title.text = text;
  t.items.push_back(label);
  // MB_DEFBUTTON2 is 0x100 and gives index 1. An index past the last button falls back to the
  // first.
  size_t def = ((uType & MB_DEFMASK) >> 8);
  if (def >= buttons.size()) def = 0;
  short bx0 = static_cast<short>((width - buttonsW) / 2);
  bool hasCancel = false;
  for (size_t i = 0; i < buttons.size(); ++i) {
    DialogItem b;
    // Only the first button opens a group, so the arrow keys move among all of them.
    b.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | (i == 0 ? WS_GROUP : 0);
    b.x = static_cast<short>(bx0 + i * (bw + bgap));
    b.y = buttonsY;
    b.cx = bw;
    b.cy = bh;
    b.id = buttons[i].id;
    b.cls.id = 0x80;
    b.title.text = buttons[i].text;
    t.items.push_back(b);
    hasCancel |= buttons[i].id == IDCANCEL;
  }
  Box box{uType, hasCancel, icon, buttons[def].id};
  // A handle that is no window is dropped so the box still opens; the record keeps the handle as
  // passed.
  HWND owner = hWnd && IsWindow(hWnd) ? hWnd : nullptr;
  INT_PTR r = RunDialogBox(t, nullptr, owner, BoxProc, reinterpret_cast<LPARAM>(&box), u"", QvModalKind::kMessageBox);
  // No button yields zero or less, so such a result is reported as IDCANCEL even if the box has no
  // Cancel button.
  int result = r <= 0 ? IDCANCEL : static_cast<int>(r);
  // ResetMessageBoxes may have emptied the list while the box was open.
  if (record < Records().size()) Records()[record].result = result;
  return result;
}

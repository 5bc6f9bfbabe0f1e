// Dialogs: templates made into windows (dialog units from the font's base
// units), the default dialog procedure, the dialog manager's keyboard
// interface, modal dialogs and the dialog item helpers.
#include <algorithm>
#include <climits>
#include <cstring>

#include "dialogs.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "wm.h"

namespace qvuser {
namespace {

// Turns parsed dialog templates into windows with controls, and runs them.
// CreateDialogFromTemplate makes the window, attaches its DialogInfo, creates the controls in
// template order and sends WM_INITDIALOG; RunDialogBox adds a disabled owner and a modal loop that
// lasts until EndDialog sets the ended flag. Messages handled by DefDlgProcW go to the dialog's
// own procedure first and to the defaults after it. IsDialogMessageW turns keys into focus moves
// and WM_COMMAND, using the tab order that Flatten builds. DialogInfo holds the shared state:
// saved focus, default id, result and flags. Handlers may destroy the dialog, so creating and
// running it look the handle up again after calling out.
const char16_t* OrdinalClass(WORD id) {
  switch (id) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
    default: return nullptr;
  }
}

std::u16string ClassNameOf(HWND h) {
  WCHAR name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

// Window class names ignore case, so the comparison does too.
bool IsClass(HWND h, const char16_t* name) { return lstrcmpiW(ClassNameOf(h).c_str(), name) == 0; }

// With a message the control can answer for that very key; with null it gives its general code.
LRESULT DlgCode(HWND h, MSG* msg) {
  return SendMessageW(h, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg));
}

bool IsPushButton(HWND h) {
  LRESULT code = DlgCode(h, nullptr);
  return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The controls of a dialog in tab order, the children of control parents
// (child dialogs) in their place.
void Flatten(Window* parent, std::vector<HWND>* out) {
  for (Window* c : parent->children) {
    // A hidden or disabled control parent is not entered. It is listed as a single entry itself,
    // so its controls drop out of the tab order, and GetNextDlgTabItem falls back on that entry
    // when the focus is inside it.
    if ((c->exStyle & WS_EX_CONTROLPARENT) && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED)) {
      Flatten(c, out);
      continue;
    }
    out->push_back(c->handle);
  }
}

bool Takes(HWND h) { return IsWindowVisible(h) && IsWindowEnabled(h); }

// The dialog's base units from its font: the average width of A-Z a-z and
// the cell height.
void BaseUnits(HFONT font, int* x, int* y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE s{};
  TEXTMETRICW tm{};
  // On failure x and y stay as the caller preset them. The width is the average of 52 letters
  // rounded to the nearest pixel: 338 pixels give 338 / 26 = 13, then (13 + 1) / 2 = 7.
  if (GetTextExtentPoint32W(dc, kLetters, 52, &s) && GetTextMetricsW(dc, &tm) && s.cx > 0 && tm.tmHeight > 0) {
    *x = (s.cx / 26 + 1) / 2;
    *y = tm.tmHeight;
  }
  // The font must be out of the DC before the caller may delete it, as TemplateClientSize does.
  SelectObject(dc, old);
  DeleteDC(dc);
}

// A mnemonic: the character after a single "&".
char16_t Mnemonic(const std::u16string& text) {
  // In "Save && E&xit" the double "&" is skipped as a pair and the result is x. The loop stops
  // before the last character, so a lone "&" at the end gives no mnemonic.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    return text[i + 1];
  }
  return 0;
}

// Folds a to z alone; other letters must match exactly.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Finds the control whose mnemonic is ch and acts on it: a label or group box passes the focus on,
// a button is focused and clicked. Returns false when nothing matched, so that the caller can
// dispatch the character normally.
bool Accelerator(Window* dlg, char16_t ch) {
  std::vector<HWND> all;
  Flatten(dlg, &all);
  if (all.empty()) return false;
  HWND focus = GetFocus();
  // The search starts after the focused control and wraps round, so repeated presses cycle through
  // controls sharing a letter. With five controls and the focus on index 1, the order is 2, 3, 4,
  // 0, 1.
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == focus) start = i + 1;
  for (size_t k = 0; k < all.size(); ++k) {
    HWND h = all[(start + k) % all.size()];
    if (!IsWindowVisible(h)) continue;
    LRESULT code = DlgCode(h, nullptr);
    if (!(code & (DLGC_BUTTON | DLGC_STATIC))) continue;
    Window* w = Get(h);
    if (!w) continue;
    LONG ss = static_cast<LONG>(w->style);
    // With SS_NOPREFIX a label shows "&" as plain text, so it has no mnemonic. The class is
    // checked first because that style bit has other meanings in other classes.
    if ((code & DLGC_STATIC) && IsClass(h, u"Static") && (ss & SS_NOPREFIX)) continue;
    WCHAR text[512] = {};
    GetWindowTextW(h, text, 512);
    char16_t m = Mnemonic(text);
    if (!m || Upper(m) != Upper(ch)) continue;
    const bool groupBox = IsClass(h, u"Button") && (ss & BS_TYPEMASK) == BS_GROUPBOX;
    if ((code & DLGC_STATIC) || groupBox) {
      // A label gives the focus to the next control.
      HWND next = GetNextDlgTabItem(dlg->handle, h, FALSE);
      // GetNextDlgTabItem gives back h itself when there is no other candidate. The search then
      // goes on to later controls with the same letter.
      if (next && next != h) {
        SendMessageW(dlg->handle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
        return true;
      }
      continue;
    }
    if (!IsWindowEnabled(h)) continue;
    // The focus moves before the click, so the click handler already finds it on the button.
    SendMessageW(dlg->handle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(h), TRUE);
    SendMessageW(h, BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

// Makes `button` the default push button of the dialog's buttons.
void SetDefault(Window* top, HWND button) {
  std::vector<HWND> all;
  Flatten(top, &all);
  for (HWND h : all) {
    if (!IsClass(h, u"Button")) continue;
    Window* w = Get(h);
    DWORD type = w->style & BS_TYPEMASK;
    // Check boxes, radio buttons and group boxes share the type bits, and overwriting theirs would
    // turn them into push buttons.
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) continue;
    DWORD want = h == button ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    // Sent on a real change alone, which spares needless redraws. When `button` is null, the
    // buttons that were default lose that look.
    if (type != want) SendMessageW(h, BM_SETSTYLE, (w->style & ~BS_TYPEMASK) | want, TRUE);
  }
}

// Searches nested child dialogs too, unlike GetDlgItem, which looks at direct children. If an id
// occurs twice, the first in tab order wins.
HWND FindById(Window* top, UINT id) {
  std::vector<HWND> all;
  Flatten(top, &all);
  for (HWND h : all)
    if (Window* w = Get(h); w && w->id == id) return h;
  return nullptr;
}

// The outermost dialog of a window.
Window* OuterDialog(Window* w) {
  Window* dlg = nullptr;
  // Walks all the way up, so the last dialog met is the outermost; DialogOf stops at the nearest
  // instead.
  for (Window* p = w; p && p != Desktop(); p = p->parent)
    if (IsDialog(p)) dlg = p;
  return dlg;
}

void SelectAllIfEdit(HWND h) {
  if (DlgCode(h, nullptr) & DLGC_HASSETSEL) SendMessageW(h, EM_SETSEL, 0, -1);
}

}  // namespace

// A window counts as a dialog once its DialogInfo is attached, whatever its class. Until then
// DefDlgProcW treats it as a plain window.
bool IsDialog(const Window* w) { return w && w->dialog != nullptr; }

Window* DialogOf(Window* w) {
  for (Window* p = w; p && p != Desktop(); p = p->parent)
    if (IsDialog(p)) return p;
  return nullptr;
}

// Keeps two things in step with the focus: the nearest dialog remembers the control, and the
// outermost one shows the right default button. focus must not be null.
void DialogFocusChanged(Window* focus) {
  // Starting from the parent keeps a dialog that gets the focus itself from being recorded as its
  // own saved control.
  Window* top = OuterDialog(focus->parent);
  if (!top) return;
  if (Window* d = DialogOf(focus->parent)) d->dialog->focusSave = focus->handle;
  // A push button is the default for as long as it has the focus. Any other control gives the role
  // back to the recorded default, or to IDOK if there is none.
  if (IsClass(focus->handle, u"Button") && IsPushButton(focus->handle)) {
    SetDefault(top, focus->handle);
    return;
  }
  UINT id = top->dialog->defId ? top->dialog->defId : IDOK;
  SetDefault(top, FindById(top, id));
}

// The template's font (null: the system font).
static HFONT TemplateFont(const DialogTemplate& t) {
  if (!t.hasFont) return nullptr;
  LOGFONTW lf{};
  WORD pt = t.pointSize == 0x7FFF ? 8 : t.pointSize;
  // Converts points to pixels at 96 per inch; the minus sign asks for character height instead of
  // cell height. 8 points give 10.67, rounded to -11.
  lf.lfHeight = -MulDiv(pt, 96, 72);
  // The template's weight counts only if t.ex is set and the weight is not zero.
  lf.lfWeight = t.ex && t.weight ? t.weight : FW_NORMAL;
  lf.lfItalic = t.italic;
  lf.lfCharSet = t.charset ? t.charset : DEFAULT_CHARSET;
  std::u16string face = t.pointSize == 0x7FFF || t.face.empty() ? u"MS Shell Dlg" : t.face;
  face.copy(lf.lfFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&lf);
}

SIZE TemplateClientSize(const DialogTemplate& t) {
  HFONT font = TemplateFont(t);
  // Fallback units, kept if the font cannot be measured.
  int bx = 6, by = 13;
  BaseUnits(font, &bx, &by);
  if (font) DeleteObject(font);
  // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
  // base height. With units of 6 and 13, a template of 200 by 80 becomes 300 by 130 pixels.
  return SIZE{MulDiv(t.cx, bx, 4), MulDiv(t.cy, by, 8)};
}

// Returns the dialog's handle, or null if creation failed or a handler destroyed the dialog on the
// way. The font is handed over to the DialogInfo once the window exists.
HWND CreateDialogFromTemplate(const DialogTemplate& t, HINSTANCE inst, HWND parent, DLGPROC proc, LPARAM param,
                              const std::u16string& name) {
  HFONT font = TemplateFont(t);
  const bool ownFont = font != nullptr;
  int bx = 6, by = 13;
  BaseUnits(font, &bx, &by);
  // Visibility is held back until the controls exist and WM_INITDIALOG has run, so that no
  // half-built dialog appears.
  DWORD style = t.style & ~WS_VISIBLE;
  DWORD exStyle = t.exStyle;
  if (t.style & DS_MODALFRAME) exStyle |= WS_EX_DLGMODALFRAME;
  // A dialog used as a page inside another loses its caption and becomes a control parent, which
  // is what makes Flatten list its controls within the outer tab order.
  if (t.style & DS_CONTROL) {
    style &= ~(WS_CAPTION | WS_SYSMENU);
    exStyle |= WS_EX_CONTROLPARENT;
  }
  if (t.style & DS_CONTEXTHELP) exStyle |= WS_EX_CONTEXTHELP;
  RECT r{0, 0, MulDiv(t.cx, bx, 4), MulDiv(t.cy, by, 8)};
  // The template gives the size of the client area, so the window has to grow by its frame and
  // caption.
  AdjustWindowRectEx(&r, style, FALSE, exStyle);
  int x = MulDiv(t.x, bx, 4), y = MulDiv(t.y, by, 8);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (!(style & WS_CHILD)) {
    SIZE screen = QvScreenSize();
    if (t.style & DS_CENTER) {
      x = (screen.cx - w) / 2;
      y = (screen.cy - h) / 2;
    } else if (parent && !(t.style & DS_ABSALIGN)) {
      // Template positions count from the parent's client corner, unless DS_ABSALIGN makes them
      // screen positions.
      POINT o{0, 0};
      ClientToScreen(parent, &o);
      x += o.x;
      y += o.y;
    }
    // Keeps the dialog on the screen: at 1024 wide, a dialog of 300 starts at 724 at most. The
    // inner max keeps the upper bound at 0 for a dialog wider than the screen, since clamp needs
    // ordered bounds.
    x = std::clamp(x, 0, std::max(0, static_cast<int>(screen.cx) - w));
    y = std::clamp(y, 0, std::max(0, static_cast<int>(screen.cy) - h));
  }
  LPCWSTR cls = WC_DIALOG;
  // A class given as text takes precedence over an ordinal, and without either the standard dialog
  // class is used.
  if (t.cls.id) cls = MAKEINTATOM(t.cls.id);
  if (!t.cls.text.empty()) cls = t.cls.text.c_str();
  HWND dlg = CreateWindowExW(exStyle, cls, t.title.c_str(), style, x, y, w, h, parent, nullptr, inst, nullptr);
  if (!dlg) {
    // No DialogInfo holds the font yet, so it has to be deleted here.
    if (ownFont) DeleteObject(font);
    return nullptr;
  }
  Window* win = Get(dlg);
  auto info = std::make_unique<DialogInfo>();
  info->font = font;
  info->ownFont = ownFont;
  info->baseX = bx;
  info->baseY = by;
  info->module = inst;
  info->templateName = name;
  win->dialog = std::move(info);
  // The DWLP_ slots written next need this room, and a template may name a class that reserves
  // less.
  if (win->extra.size() < DLGWINDOWEXTRA) win->extra.resize(DLGWINDOWEXTRA, 0);
  // The procedure is installed after the window was created, so it does not see the creation
  // messages.
  SetWindowLongPtrW(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  if (font) SendMessageW(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const DialogItem& item : t.items) {
    std::u16string clsName;
    if (item.cls.id) {
      const char16_t* n = OrdinalClass(item.cls.id);
      if (!n) {
        // With DS_NOFAILCREATE a control that cannot be made is left out; otherwise the whole
        // dialog is given up. The same rule applies below when CreateWindowExW fails.
        if (!(t.style & DS_NOFAILCREATE)) {
          DestroyWindow(dlg);
          return nullptr;
        }
        continue;
      }
      clsName = n;
    } else {
      clsName = item.cls.text;
    }
    std::u16string title;
    if (item.title.id) {
      // An ordinal title is passed on as 0xFFFF followed by the id, the mark that TextOf in the
      // default procedure checks for.
      title.push_back(0xFFFF);
      title.push_back(static_cast<char16_t>(item.title.id));
    } else {
      title = item.title.text;
    }
    DWORD cstyle = item.style | WS_CHILD;
    // Keeps the controls from sending WM_PARENTNOTIFY to the dialog as they are created and
    // destroyed.
    DWORD cex = item.exStyle | WS_EX_NOPARENTNOTIFY;
    if (cstyle & WS_BORDER) {  // the 3-D look
      cstyle &= ~WS_BORDER;
      cex |= WS_EX_CLIENTEDGE;
    }
    HWND c = CreateWindowExW(cex, clsName.c_str(), title.c_str(), cstyle, MulDiv(item.x, bx, 4), MulDiv(item.y, by, 8),
                             MulDiv(item.cx, bx, 4), MulDiv(item.cy, by, 8), dlg,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), inst,
                             item.data.empty() ? nullptr : const_cast<uint8_t*>(item.data.data()));
    // Creating a control can run code that destroys the dialog, and the loop must not go on with a
    // dead parent.
    if (!Get(dlg)) return nullptr;
    if (!c) {
      if (!(t.style & DS_NOFAILCREATE)) {
        DestroyWindow(dlg);
        return nullptr;
      }
      continue;
    }
    if (Window* cw = Get(c)) cw->contextHelpId = item.helpId;
    if (font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The first default push button in the template sets the default id; later ones do not replace
    // it.
    if (lstrcmpiW(clsName.c_str(), u"Button") == 0 && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
        !Get(dlg)->dialog->defId)
      Get(dlg)->dialog->defId = item.id;
  }
  if (!(win = Get(dlg))) return nullptr;
  HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
  LRESULT r0 = SendMessageW(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!(win = Get(dlg))) return nullptr;
  // Set only after WM_INITDIALOG returned. EndDialog reads it to tell a call made during setup
  // from a later one.
  win->dialog->init = true;
  // A non-zero answer asks for the focus on the first control. That control is looked up again
  // because the handler may have destroyed it.
  if (r0 && first && Get(first)) {
    // Recorded even if the dialog stays hidden, so that a later activation can put the focus
    // there.
    win->dialog->focusSave = first;
    if (IsWindowVisible(dlg) || (t.style & WS_VISIBLE)) {
      SetFocus(first);
      SelectAllIfEdit(first);
    }
  }
  // A dialog already ended in WM_INITDIALOG is not shown. A child dialog is shown without being
  // activated.
  if ((win = Get(dlg)) && (t.style & WS_VISIBLE) && !win->dialog->ended) ShowWindow(dlg, (style & WS_CHILD) ? SW_SHOWNA : SW_SHOWNORMAL);
  return Get(dlg) ? dlg : nullptr;
}

INT_PTR RunDialogBox(const DialogTemplate& t, HINSTANCE inst, HWND parent, DLGPROC proc, LPARAM param,
                     const std::u16string& name, QvModalKind kind, std::function<bool(const MSG&)> filter) {
  // The root window is taken as owner, so a parent that is itself a control still gets its whole
  // top-level window disabled.
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  CancelCapture();
  HWND dlg = CreateDialogFromTemplate(t, inst, owner, proc, param, name);
  if (!dlg) return -1;
  Window* w = Get(dlg);
  // Tells EndDialog not to hide the window, since it is destroyed below. During WM_INITDIALOG this
  // is still false, but so is init, and nothing is hidden then either.
  w->dialog->modal = true;
  // Remembers whether the owner was enabled, so that an owner disabled by someone else stays
  // disabled afterwards.
  const bool disabled = owner && IsWindowEnabled(owner);
  if (disabled) EnableWindow(owner, FALSE);
  // If WM_INITDIALOG already called EndDialog, showing and the modal loop are skipped and the
  // result is returned directly.
  if (!w->dialog->ended) {
    ShowWindow(dlg, SW_SHOWNORMAL);
    if ((w = Get(dlg)) && !w->dialog->ended) {
      if (w->dialog->focusSave && !GetFocus()) SetFocus(w->dialog->focusSave);
      Modal m;
      m.kind = kind;
      m.window = dlg;
      m.title = w->text;
      m.id = name;
      // Captures the handle and not the Window pointer, because the window can vanish while the
      // loop runs; a missing window counts as ended.
      m.ended = [dlg] {
        Window* x = Get(dlg);
        return !x || !x->dialog || x->dialog->ended;
      };
      m.cancel = [dlg] { EndDialog(dlg, IDCANCEL); };
      m.filter = std::move(filter);
      RunModal(m);
    }
  }
  INT_PTR result = IDCANCEL;
  // The result must be read before DestroyWindow below. A dialog that was destroyed instead of
  // ended yields IDCANCEL.
  if ((w = Get(dlg)) && w->dialog) result = w->dialog->ended ? w->dialog->result : IDCANCEL;
  // The owner is enabled before the dialog goes away, since a disabled window cannot take over the
  // activation and another window might come to the front.
  if (disabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (owner && IsWindow(owner) && IsWindowVisible(owner)) SetActiveWindow(owner);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  return result;
}

bool LoadDialogTemplate(HINSTANCE inst, LPCWSTR name, DialogTemplate* t, std::u16string* key) {
  HRSRC r = FindResourceW(inst, name, RT_DIALOG);
  if (!r) return false;
  if (!ReadDialogTemplate(LockResource(LoadResource(inst, r)), SizeofResource(inst, r), t)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // A numeric resource name becomes text, so id 101 gives "#101"; a string name is used as it is.
  if (IS_INTRESOURCE(name))
    *key = u"#" + QvUtf8ToUtf16(std::to_string(reinterpret_cast<ULONG_PTR>(name)));
  else
    *key = name;
  return true;
}

}  // namespace qvuser

using namespace qvuser;

extern "C" {

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  DialogTemplate t;
  // A template in memory comes as a bare pointer without a length.
  if (!ReadDialogTemplate(lpTemplate, kUnknownSize, &t)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return CreateDialogFromTemplate(t, hInstance, hWndParent, lpDialogFunc, dwInitParam, u"");
}

HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
  DialogTemplate t;
  std::u16string key;
  if (!LoadDialogTemplate(hInstance, lpTemplateName, &t, &key)) return nullptr;
  return CreateDialogFromTemplate(t, hInstance, hWndParent, lpDialogFunc, dwInitParam, key);
}

INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                       DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  DialogTemplate t;
  if (!ReadDialogTemplate(hDialogTemplate, kUnknownSize, &t)) {
    SetLastError(ERROR_INVALID_DATA);
    // Failure is -1 because 0 can be a result passed to EndDialog.
    return -1;
  }
  return RunDialogBox(t, hInstance, hWndParent, lpDialogFunc, dwInitParam, u"", QvModalKind::kDialog);
}

INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                               LPARAM dwInitParam) {
  DialogTemplate t;
  std::u16string key;
  if (!LoadDialogTemplate(hInstance, lpTemplateName, &t, &key)) return -1;
  return RunDialogBox(t, hInstance, hWndParent, lpDialogFunc, dwInitParam, key, QvModalKind::kDialog);
}

// Records the end and the result without destroying anything. For a modal dialog the loop sees the
// flag and RunDialogBox cleans up; a modeless one is hidden and left for its creator to destroy.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  Window* w = GetOrFail(hDlg);
  if (!w || !w->dialog) return FALSE;
  w->dialog->ended = true;
  w->dialog->result = nResult;
  if (!w->dialog->modal && w->dialog->init) ShowWindow(hDlg, SW_HIDE);
  return TRUE;
}

LRESULT WINAPI DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Window* w = Get(hDlg);
  if (!w) return 0;
  if (!w->dialog) return DefWindowProcW(hDlg, Msg, wParam, lParam);
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hDlg, DWLP_DLGPROC));
  // Cleared before each call, so that a result stored for an earlier message is not returned for
  // this one.
  SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, 0);
  INT_PTR r = proc ? proc(hDlg, Msg, wParam, lParam) : FALSE;
  // The procedure may have destroyed the dialog, in which case its own return value is all that is
  // left to give back.
  if (!(w = Get(hDlg)) || !w->dialog) return r;
  // For the listed messages the procedure's return value is itself the answer, such as a brush.
  // For others it merely means "handled", and the answer is what the procedure stored under
  // DWLP_MSGRESULT.
  if (r) {
    switch (Msg) {
      case WM_INITDIALOG:
      case WM_CTLCOLORMSGBOX:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSCROLLBAR:
      case WM_CTLCOLORSTATIC:
      case WM_COMPAREITEM:
      case WM_VKEYTOITEM:
      case WM_CHARTOITEM:
      case WM_QUERYDRAGICON: return r;
      default: return GetWindowLongPtrW(hDlg, DWLP_MSGRESULT);
    }
  }
  DialogInfo& info = *w->dialog;
  switch (Msg) {
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // Asks the dialog itself for its brush, which gives its procedure the choice; if it
      // declines, DefaultColor answers.
      auto brush = reinterpret_cast<HBRUSH>(SendMessageW(hDlg, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hDlg)));
      RECT clip;
      GetClipBox(dc, &clip);
      FillRect(dc, &clip, brush ? brush : GetSysColorBrush(COLOR_3DFACE));
      return 1;
    }
    case WM_GETFONT: return reinterpret_cast<LRESULT>(info.font);
    case WM_SETFONT: return 0;
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(hDlg, IDCANCEL);
      // A disabled Cancel button blocks closing as well.
      if (cancel && !IsWindowEnabled(cancel)) return 0;
      // Closing is turned into a Cancel command, so the procedure decides what happens. Without a
      // Cancel button the command still goes out, with a null handle.
      PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND f = GetFocus();
        // Saves the focus on deactivation, for the next activation to restore.
        if (f && IsChild(hDlg, f)) info.focusSave = f;
      } else {
        HWND f = GetFocus();
        if (!f || !IsChild(hDlg, f)) {
          // The saved control may meanwhile be destroyed, hidden, disabled or moved elsewhere;
          // then the first tab stop is taken.
          HWND to = Get(info.focusSave) && Takes(info.focusSave) && IsChild(hDlg, info.focusSave)
                        ? info.focusSave
                        : GetNextDlgTabItem(hDlg, nullptr, FALSE);
          if (to) SetFocus(to);
        }
      }
      return 0;
    case WM_SETFOCUS: {
      HWND to = Get(info.focusSave) && Takes(info.focusSave) && IsChild(hDlg, info.focusSave)
                    ? info.focusSave
                    : GetNextDlgTabItem(hDlg, nullptr, FALSE);
      if (to && to != hDlg) SetFocus(to);
      return 0;
    }
    case DM_GETDEFID: {
      // The low word carries the id and the high word the mark that there is one.
      if (info.defId) return MAKELONG(info.defId, DC_HASDEFID);
      // Without a recorded id, the button that currently has the default style is reported.
      std::vector<HWND> all;
      Flatten(w, &all);
      for (HWND h : all)
        if (IsClass(h, u"Button") && (Get(h)->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
          return MAKELONG(static_cast<WORD>(Get(h)->id), DC_HASDEFID);
      return 0;
    }
    case DM_SETDEFID:
      info.defId = static_cast<UINT>(wParam);
      SetDefault(w, FindById(w, info.defId));
      return TRUE;
    case WM_NEXTDLGCTL: {
      // With lParam set, wParam is the handle of the control to focus. Without it, wParam is a
      // direction: zero for the next control, non-zero for the previous one.
      HWND to = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
      if (to && Get(to)) {
        SetFocus(to);
        SelectAllIfEdit(to);
      }
      return 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: return DefaultColor(hDlg, Msg, reinterpret_cast<HDC>(wParam));
    default: return DefWindowProcW(hDlg, Msg, wParam, lParam);
  }
}

// TRUE means the message has been dealt with, dispatching included, so the caller must not
// dispatch it again. FALSE is returned when it does not belong to this dialog or its descendants.
BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
  Window* dlg = Get(hDlg);
  if (!dlg || !lpMsg) return FALSE;
  if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
  MSG& msg = *lpMsg;
  HWND target = msg.hwnd;
  LRESULT code = DlgCode(target, &msg);
  auto dispatch = [&] {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    return TRUE;
  };
  switch (msg.message) {
    case WM_KEYDOWN: {
      // A control that wants all keys gets them before any dialog key is considered.
      if (code & DLGC_WANTALLKEYS) return dispatch();
      switch (msg.wParam) {
        case VK_TAB:
          if (code & DLGC_WANTTAB) return dispatch();
          if (KeyDown(VK_CONTROL)) return dispatch();
          {
            HWND next = GetNextDlgTabItem(hDlg, GetFocus(), KeyDown(VK_SHIFT));
            if (next) {
              // Into a group of radio buttons: its checked one.
              if (DlgCode(next, nullptr) & DLGC_RADIOBUTTON) {
                // Goes once round the group looking for the checked button. If none is checked,
                // the walk comes back to its start and `next` stays as it was.
                HWND k = next;
                do {
                  if (SendMessageW(k, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                    next = k;
                    break;
                  }
                  k = GetNextDlgGroupItem(hDlg, k, FALSE);
                } while (k && k != next);
              }
              SendMessageW(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
            }
          }
          return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (code & DLGC_WANTARROWS) return dispatch();
          // Left and Up go backwards and Right and Down forwards, staying within the group.
          HWND next = GetNextDlgGroupItem(hDlg, GetFocus(), msg.wParam == VK_LEFT || msg.wParam == VK_UP);
          if (next && next != GetFocus()) {
            SetFocus(next);
            // Among radio buttons an arrow key selects as well as moves, hence the click.
            if (DlgCode(next, nullptr) & DLGC_RADIOBUTTON) SendMessageW(next, BM_CLICK, 0, 0);
          }
          return TRUE;
        }
        case VK_RETURN: {
          HWND focus = GetFocus();
          UINT id = IDOK;
          HWND button = nullptr;
          // A focused push button takes Enter even when another button is the recorded default.
          if (focus && IsChild(hDlg, focus) && IsPushButton(focus)) {
            button = focus;
            id = static_cast<UINT>(Get(focus)->id);
          } else {
            LRESULT def = SendMessageW(hDlg, DM_GETDEFID, 0, 0);
            if (HIWORD(def) == DC_HASDEFID) id = LOWORD(def);
            button = FindById(dlg, id);
          }
          // A disabled button swallows the key without sending a command.
          if (button && !IsWindowEnabled(button)) return TRUE;
          SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
          return TRUE;
        }
        case VK_ESCAPE: {
          HWND cancel = FindById(dlg, IDCANCEL);
          if (cancel && !IsWindowEnabled(cancel)) return TRUE;
          SendMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
          return TRUE;
        }
        default: return dispatch();
      }
    }
    case WM_CHAR:
      if (code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) return dispatch();
      // Tab, Enter and Escape (27) are dialog keys handled at WM_KEYDOWN, so their characters must
      // not reach the mnemonic search.
      if (msg.wParam == u'\t' || msg.wParam == u'\r' || msg.wParam == 27) return TRUE;
      // A plain letter works as a mnemonic just where the focused control does not want
      // characters, for example on a button.
      if (Accelerator(dlg, static_cast<char16_t>(msg.wParam))) return TRUE;
      return dispatch();
    case WM_SYSCHAR:
      // Alt with a letter works even from an edit control, so the control's code is not consulted
      // here.
      if (Accelerator(dlg, static_cast<char16_t>(msg.wParam))) return TRUE;
      return dispatch();
    default: return dispatch();
  }
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  Window* w = GetOrFail(hDlg);
  if (!w) return nullptr;
  // The id is compared as an unsigned 32-bit value, so -1 matches 0xFFFFFFFF. The first match
  // among the direct children wins.
  for (Window* c : w->children)
    if (c->id == static_cast<UINT_PTR>(static_cast<UINT>(nIDDlgItem))) return c->handle;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
  Window* w = GetOrFail(hWnd);
  return w && (w->style & WS_CHILD) ? static_cast<int>(w->id) : 0;
}

LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? SendMessageW(c, Msg, wParam, lParam) : 0;
}

BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? SetWindowTextW(c, lpString) : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  // Emptied first, so that the caller gets an empty string when the control does not exist.
  if (lpString && cchMax > 0) lpString[0] = 0;
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c ? static_cast<UINT>(GetWindowTextW(c, lpString, cchMax)) : 0;
}

BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  // The same bits read differently: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when not.
  std::string s = bSigned ? std::to_string(static_cast<int>(uValue)) : std::to_string(uValue);
  return SetDlgItemTextW(hDlg, nIDDlgItem, QvUtf8ToUtf16(s).c_str());
}

// Accepts spaces, an optional sign if bSigned, digits and spaces again. A result of 0 is
// ambiguous, so lpTranslated is set to TRUE only once the whole text has passed.
UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  if (lpTranslated) *lpTranslated = FALSE;
  WCHAR text[64] = {};
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  if (!c) return 0;
  GetWindowTextW(c, text, 64);
  size_t i = 0;
  while (text[i] == u' ') ++i;
  bool negative = false;
  if (bSigned && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (text[i] < u'0' || text[i] > u'9') return 0;
  unsigned long long v = 0;
  for (; text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // The limit is checked after each digit, so v stays far below the 64-bit range however long
    // the number is.
    v = v * 10 + (text[i] - u'0');
    if (v > 0xFFFFFFFFull) return 0;  // does not fit: not translated
  }
  while (text[i] == u' ') ++i;
  // Anything left over makes the whole text invalid, so "12a" gives 0 and not 12.
  if (text[i] != 0) return 0;
  if (bSigned) {
    // The negative range reaches one further: "-2147483648" is accepted and "2147483648" is not.
    if ((!negative && v > static_cast<unsigned long long>(INT_MAX)) ||
        (negative && v > static_cast<unsigned long long>(INT_MAX) + 1))
      return 0;
    if (lpTranslated) *lpTranslated = TRUE;
    long long s = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return static_cast<UINT>(static_cast<int>(s));
  }
  if (lpTranslated) *lpTranslated = TRUE;
  return static_cast<UINT>(v);
}

BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck) {
  HWND c = GetDlgItem(hDlg, nIDButton);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, uCheck, 0);
  return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton) {
  HWND c = GetDlgItem(hDlg, nIDButton);
  return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL WINAPI CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  if (!GetOrFail(hDlg)) return FALSE;
  // Both ends of the range are included and ids without a control are skipped. A check id outside
  // the range leaves the whole range unchecked.
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
    if (HWND c = GetDlgItem(hDlg, id)) SendMessageW(c, BM_SETCHECK, id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

HWND WINAPI GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  Window* dlg = GetOrFail(hDlg);
  if (!dlg) return nullptr;
  std::vector<HWND> all;
  Flatten(dlg, &all);
  auto candidate = [&](HWND h) {
    Window* w = Get(h);
    return w && (w->style & WS_TABSTOP) && Takes(h);
  };
  if (all.empty()) return nullptr;
  size_t start = bPrevious ? 0 : all.size() - 1;  // so that the first step lands on the first (or last)
  bool found = false;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == hCtl) {
      start = i;
      found = true;
    }
  if (!found && hCtl) {
    // A control inside a child dialog that is not in the list: its container.
    for (Window* p = Get(hCtl); p && p != dlg; p = p->parent)
      for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == p->handle) start = i;
  }
  // The last step comes back to the start itself, so a lone tab stop finds itself. Going back from
  // index 0 of 5 gives (0 + 5 - 1) % 5 = 4, and adding the size keeps the unsigned value from
  // wrapping below zero.
  for (size_t k = 1; k <= all.size(); ++k) {
    size_t i = bPrevious ? (start + all.size() - k) % all.size() : (start + k) % all.size();
    if (candidate(all[i])) return all[i];
  }
  // Without any usable tab stop the caller gets its own control back, which may be null.
  return hCtl;
}

HWND WINAPI GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
  Window* dlg = GetOrFail(hDlg);
  Window* c = Get(hCtl);
  if (!dlg) return nullptr;
  if (!c || !c->parent) return GetNextDlgTabItem(hDlg, nullptr, FALSE);
  auto& s = c->parent->children;
  size_t at = static_cast<size_t>(std::find(s.begin(), s.end(), c) - s.begin());
  // The group runs from the nearest sibling at or before the control that has WS_GROUP, up to but
  // not including the next one that has it.
  size_t first = at;
  while (first > 0 && !(s[first]->style & WS_GROUP)) --first;
  size_t last = at + 1;
  while (last < s.size() && !(s[last]->style & WS_GROUP)) ++last;
  const size_t n = last - first;
  for (size_t k = 1; k < n; ++k) {
    // Wraps round inside the group. For siblings 3 to 6, going back from 3 gives 3 + (0 + 4 - 1) %
    // 4 = 6.
    size_t i = bPrevious ? first + (at - first + n - k) % n : first + (at - first + k) % n;
    if (Takes(s[i]->handle)) return s[i]->handle;
  }
  // No other visible and enabled member exists, so the control itself is returned.
  return hCtl;
}

BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect) {
  Window* w = GetOrFail(hDlg);
  if (!w || !lpRect || !w->dialog) return FALSE;
  // Uses the units measured when this dialog was created, so the result fits its font: with a
  // baseX of 6, 40 units become 60 pixels.
  const int bx = w->dialog->baseX, by = w->dialog->baseY;
  lpRect->left = MulDiv(lpRect->left, bx, 4);
  lpRect->right = MulDiv(lpRect->right, bx, 4);
  lpRect->top = MulDiv(lpRect->top, by, 8);
  lpRect->bottom = MulDiv(lpRect->bottom, by, 8);
  return TRUE;
}

LONG WINAPI GetDialogBaseUnits() {
  // These defaults stand if the system font cannot be measured.
  int x = 8, y = 16;
  BaseUnits(nullptr, &x, &y);
  return MAKELONG(x, y);
}

}  // extern "C"

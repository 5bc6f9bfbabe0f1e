// The test dialog's procedure, its panel class and its script runner.
#include "testdialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "user/commdlg.h"
#include "user/testing.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

// ---- the panel: a window of its own class whose text wraps ----------------------------------
LRESULT CALLBACK PanelProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // Besides drawing, the panel counts left presses in its own GWLP_USERDATA, which
  // TestDialogStates reads back as "clicks N". Other messages get the default handling.
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also validates the update region; without it WM_PAINT would keep coming.
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
      InflateRect(&r, -3, -2);
      // Room for 255 characters and the terminator; a longer text is cut.
      WCHAR text[256] = {};
      GetWindowTextW(h, text, 256);
      // The panel stores no font of its own and does not answer WM_SETFONT, so it borrows the
      // dialog's at each paint. The old font goes back before EndPaint.
      HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(GetParent(h), WM_GETFONT, 0, 0)));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      // DT_NOPREFIX draws an ampersand as it is, not as the mark of a mnemonic.
      DrawTextW(dc, text, -1, &r, DT_WORDBREAK | DT_NOPREFIX);
      SelectObject(dc, old);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetWindowLongPtrW(h, GWLP_USERDATA, GetWindowLongPtrW(h, GWLP_USERDATA) + 1);
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// ---- the dialog ----------------------------------------------------------------------------------
TestDialogState* StateOf(HWND dlg) { return reinterpret_cast<TestDialogState*>(GetWindowLongPtrW(dlg, DWLP_USER)); }

// The caller's message, CB_ADDSTRING or LB_ADDSTRING, decides the kind of control, so one helper
// fills both.
void AddItems(HWND dlg, int id, UINT message, std::initializer_list<const char16_t*> items) {
  for (const char16_t* item : items) SendDlgItemMessageW(dlg, id, message, 0, reinterpret_cast<LPARAM>(item));
}

void InitControls(HWND dlg) {
  CheckDlgButton(dlg, kTestRadioOne, BST_CHECKED);
  SetDlgItemTextW(dlg, kTestName, u"Name");
  AddItems(dlg, kTestInk, CB_ADDSTRING, {u"Red", u"Green", u"Blue"});
  SendDlgItemMessageW(dlg, kTestInk, CB_SETCURSEL, 0, 0);
  AddItems(dlg, kTestSize, CB_ADDSTRING, {u"Small", u"Medium", u"Large"});
  // Index 1 is "Medium". The list below gets no selection here.
  SendDlgItemMessageW(dlg, kTestSize, CB_SETCURSEL, 1, 0);
  AddItems(dlg, kTestList, LB_ADDSTRING, {u"Alpha", u"Beta", u"Gamma", u"Delta", u"Epsilon", u"Zeta", u"Eta"});
  HWND bar = GetDlgItem(dlg, kTestScroll);
  // FALSE puts off the redraw to the SetScrollPos call that follows.
  SetScrollRange(bar, SB_CTL, 0, 100, FALSE);
  SetScrollPos(bar, SB_CTL, 10, TRUE);
}

// A scroll bar control does not move its thumb itself: the parent works out the new position from
// the code and sets it.
void Scroll(HWND bar, WPARAM wp) {
  int pos = GetScrollPos(bar, SB_CTL);
  switch (LOWORD(wp)) {
    case SB_LINELEFT: pos -= 1; break;
    case SB_LINERIGHT: pos += 1; break;
    case SB_PAGELEFT: pos -= 10; break;
    case SB_PAGERIGHT: pos += 10; break;
    case SB_LEFT: pos = 0; break;
    case SB_RIGHT: pos = 100; break;
    case SB_THUMBTRACK:
    // The thumb's position comes in the high word, 16 bits, ample for a range that ends at 100.
    case SB_THUMBPOSITION: pos = HIWORD(wp); break;
    // SB_ENDSCROLL lands here and changes nothing.
    default: return;
  }
  // Paging right from 95 gives 105, kept at 100; paging left from 5 gives -5, kept at 0.
  SetScrollPos(bar, SB_CTL, std::clamp(pos, 0, 100), TRUE);
}

void DrawPicture(const DRAWITEMSTRUCT& di) {
  RECT r = di.rcItem;
  const bool pressed = di.itemState & ODS_SELECTED;
  // BF_ADJUST shrinks r to the space inside the edge, and the centring and the focus rectangle
  // below work on that smaller r.
  DrawEdge(di.hDC, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
  auto bitmap = reinterpret_cast<HBITMAP>(GetWindowLongPtrW(di.hwndItem, GWLP_USERDATA));
  if (bitmap) {
    BITMAP bm{};
    GetObjectW(bitmap, sizeof bm, &bm);
    HDC mem = CreateCompatibleDC(di.hDC);
    HGDIOBJ old = SelectObject(mem, bitmap);
    // Centres the bitmap: for an inner left of 4, a right of 56 and a width of 32, x is (60 - 32)
    // / 2 = 14. A pressed button shifts it one pixel right and down.
    const int x = (r.left + r.right - bm.bmWidth) / 2 + (pressed ? 1 : 0);
    const int y = (r.top + r.bottom - bm.bmHeight) / 2 + (pressed ? 1 : 0);
    // Pixels of the colour kTestPictureKey are skipped, so the button's face shows through there.
    TransparentBlt(di.hDC, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, bm.bmWidth, bm.bmHeight, kTestPictureKey);
    // The bitmap must be out of the memory DC before that is deleted. It belongs to the dialog,
    // which deletes it in WM_DESTROY, and so is not freed here.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  if (di.itemState & ODS_FOCUS) {
    InflateRect(&r, -2, -2);
    DrawFocusRect(di.hDC, &r);
  }
}

void ChooseColour(HWND dlg, TestDialogState& s) {
  // Static, so custom colours the user defines survive from one opening of the dialog to the next.
  static COLORREF custom[16] = {};
  HMODULE m = LoadLibraryW(u"comdlg32.dll");
  auto choose = reinterpret_cast<PFN_CHOOSECOLORW>(GetProcAddress(m, "ChooseColorW"));
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = dlg;
  cc.lpCustColors = custom;
  cc.rgbResult = s.colour;
  // CC_RGBINIT makes the dialog start from rgbResult, here the colour chosen last.
  cc.Flags = CC_RGBINIT;
  // On Cancel the state stays as it was, including whether a colour was ever chosen.
  if (choose && choose(&cc)) {
    s.colourChosen = true;
    s.colour = cc.rgbResult;
  }
  if (m) FreeLibrary(m);
}

void End(HWND dlg, TestDialogState& s, int result) {
  // The picture is taken before EndDialog, while the dialog is still on screen. A failed write is
  // printed to stderr but does not stop the dialog from ending or change its result.
  if (!s.screenshot.empty() && !QvUiScreenshot(dlg, s.screenshot))
    std::fprintf(stderr, "testdialog: cannot write %s\n", s.screenshot.c_str());
  EndDialog(dlg, result);
}

// Keeps a text on one output line: a, CR, LF, b is printed as "a\r\nb", and quotes and backslashes
// get a backslash in front.
std::string Quoted(const std::u16string& text) {
  std::string out = "\"";
  for (char c : QvUtf16ToUtf8(text)) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out + "\"";
}

std::u16string Text(HWND h) {
  // One extra character holds the terminator; the resize then cuts the string to the count
  // GetWindowTextW reports, which leaves it out.
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The two messages are either the combo's or the list's pair for length and text. A negative index
// means no selection and a negative length an error; both give an empty string.
std::u16string ItemText(HWND h, UINT lenMsg, UINT textMsg, LRESULT index) {
  if (index < 0) return u"";
  LRESULT n = SendMessageW(h, lenMsg, static_cast<WPARAM>(index), 0);
  if (n < 0) return u"";
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  SendMessageW(h, textMsg, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

bool RegisterTestPanelClass(HMODULE module) {
  WNDCLASSW existing{};
  // The class stays registered after a run, so a later call in the same process finds it and
  // succeeds without registering it twice.
  if (GetClassInfoW(module, u"QvTestPanel", &existing)) return true;
  WNDCLASSW wc{};
  wc.lpfnWndProc = PanelProc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = u"QvTestPanel";
  return RegisterClassW(&wc) != 0;
}

INT_PTR CALLBACK TestDialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG stores the pointer, which is why WM_COMMAND and WM_DESTROY test s
  // before using it.
  TestDialogState* s = StateOf(dlg);
  switch (msg) {
    case WM_INITDIALOG: {
      s = reinterpret_cast<TestDialogState*>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      InitControls(dlg);
      HBITMAP bitmap = LoadBitmapW(s->module, MAKEINTRESOURCEW(kTestPictureId));
      // The button's user data holds the bitmap: DrawPicture reads it there and WM_DESTROY deletes
      // it.
      SetWindowLongPtrW(GetDlgItem(dlg, kTestPicture), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bitmap));
      return TRUE;
    }
    case WM_DRAWITEM:
      if (wp != kTestPicture) return FALSE;
      DrawPicture(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_HSCROLL:
      if (reinterpret_cast<HWND>(lp) != GetDlgItem(dlg, kTestScroll)) return FALSE;
      Scroll(reinterpret_cast<HWND>(lp), wp);
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wp) != BN_CLICKED || !s) return FALSE;
      switch (LOWORD(wp)) {
        case kTestPlainCheck:
          // A plain check box sends BN_CLICKED without changing its check, so the dialog toggles
          // it here.
          CheckDlgButton(dlg, kTestPlainCheck, IsDlgButtonChecked(dlg, kTestPlainCheck) ? BST_UNCHECKED : BST_CHECKED);
          return TRUE;
        case kTestPicture: ++s->pictureClicks; return TRUE;
        case kTestMessage:
          // Blocks until the box is answered. During a scripted run the following steps may be
          // carried out inside this call.
          s->messageBoxAnswer = MessageBoxW(dlg, u"The test dialog asks: go on?", u"Test Message",
                                            MB_OKCANCEL | MB_ICONQUESTION);
          return TRUE;
        case kTestColour: ChooseColour(dlg, *s); return TRUE;
        case IDOK:
        case IDCANCEL: End(dlg, *s, LOWORD(wp)); return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      if (s) {
        // The children still exist while their parent handles WM_DESTROY, so this is the last
        // moment to read them. The lines outlive the window in the caller's state.
        s->states = TestDialogStates(dlg, *s);
        DeleteObject(reinterpret_cast<HBITMAP>(GetWindowLongPtrW(GetDlgItem(dlg, kTestPicture), GWLP_USERDATA)));
      }
      return FALSE;
  }
  return FALSE;
}

std::vector<std::string> TestDialogStates(HWND dlg, const TestDialogState& state) {
  std::vector<std::string> out;
  auto line = [&](int id, const std::string& what) { out.push_back(std::to_string(id) + " " + what); };
  for (int id : {kTestCheck, kTestThreeState, kTestPlainCheck, kTestRadioOne, kTestRadioTwo}) {
    UINT check = IsDlgButtonChecked(dlg, id);
    line(id, check == BST_CHECKED ? "checked" : check == BST_INDETERMINATE ? "indeterminate" : "unchecked");
  }
  for (int id : {kTestName, kTestNotes}) line(id, "text " + Quoted(Text(GetDlgItem(dlg, id))));
  HWND ink = GetDlgItem(dlg, kTestInk);
  // Text and selection are reported separately, since the text of a combo with an edit need not
  // match the selected item.
  line(kTestInk, "text " + Quoted(Text(ink)) + " selection " + std::to_string(SendMessageW(ink, CB_GETCURSEL, 0, 0)));
  for (int id : {kTestSize, kTestList}) {
    HWND h = GetDlgItem(dlg, id);
    const bool combo = id == kTestSize;
    LRESULT sel = SendMessageW(h, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0);
    std::u16string text = combo ? ItemText(h, CB_GETLBTEXTLEN, CB_GETLBTEXT, sel) : ItemText(h, LB_GETTEXTLEN, LB_GETTEXT, sel);
    line(id, "selection " + std::to_string(sel) + " " + Quoted(text));
  }
  line(kTestScroll, "position " + std::to_string(GetScrollPos(GetDlgItem(dlg, kTestScroll), SB_CTL)));
  line(kTestPanel, "clicks " + std::to_string(GetWindowLongPtrW(GetDlgItem(dlg, kTestPanel), GWLP_USERDATA)));
  line(kTestPicture, "clicks " + std::to_string(state.pictureClicks));
  line(kTestMessage, "answer " + std::to_string(state.messageBoxAnswer));
  // "#RRGGBB" takes eight bytes with its terminator, so 16 are enough. RGB(255, 0, 0) prints as
  // #FF0000.
  char colour[16] = "none";
  if (state.colourChosen)
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", GetRValue(state.colour), GetGValue(state.colour),
                  GetBValue(state.colour));
  line(kTestColour, std::string("colour ") + colour);
  return out;
}

// One step per line; blank lines and those starting with # are skipped but still counted. Parsing
// stops at the first bad line and puts its number in *error, while the steps before it remain in
// *steps.
bool ParseTestScript(std::istream& in, std::vector<TestStep>* steps, std::string* error) {
  static const std::pair<const char*, TestStep::Verb> kVerbs[] = {
      {"click", TestStep::kClick}, {"select", TestStep::kSelect}, {"type", TestStep::kType},
      {"key", TestStep::kKey},     {"ok", TestStep::kOk},         {"cancel", TestStep::kCancel}};
  std::string text;
  int number = 0;
  auto fail = [&](const std::string& what) {
    *error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(in, text)) {
    ++number;
    // getline leaves the CR of a CRLF line end, which would otherwise become part of the last
    // word.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') continue;
    text = text.substr(start);
    const size_t space = text.find(' ');
    // Without a space the position is npos and substr takes the whole line. For "type 105 hello
    // world" the verb is "type", and the rest splits into id 105 and text "hello world", inner
    // spaces kept.
    const std::string verb = text.substr(0, space);
    std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
    TestStep step;
    step.line = number;
    auto known = std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const auto& v) { return verb == v.first; });
    if (known == std::end(kVerbs)) return fail("unknown command \"" + verb + "\"");
    step.verb = known->second;
    switch (step.verb) {
      case TestStep::kOk:
      case TestStep::kCancel:
        if (!rest.empty()) return fail(verb + " takes nothing after it");
        break;
      case TestStep::kKey:
        if (rest.empty()) return fail("key needs a key name");
        step.text = rest;
        break;
      default: {
        const size_t end = rest.find(' ');
        const std::string id = rest.substr(0, end);
        char* stop = nullptr;
        const long value = std::strtol(id.c_str(), &stop, 10);
        // *stop rejects trailing characters as in "12x", and the upper limit is the 16 bits a
        // control id has in WM_COMMAND.
        if (id.empty() || *stop || value < 0 || value > 0xFFFF) return fail(verb + " needs a control id");
        step.id = static_cast<int>(value);
        step.text = end == std::string::npos ? "" : rest.substr(end + 1);
        if (step.verb != TestStep::kClick && step.text.empty()) return fail(verb + " needs a text after the id");
        if (step.verb == TestStep::kClick && !step.text.empty()) return fail("click takes only an id");
      }
    }
    steps->push_back(step);
  }
  return true;
}

namespace {

// Runs the steps from `next` on, each on the window in front, until one
// ends that window's turn (ok, cancel) or none is left.
struct Runner {
  const std::vector<TestStep>* steps = nullptr;
  // Shared by nested calls of Run. A click that opens a message box enters Run again from that
  // box's script, which goes on from here; the outer loop later resumes after the steps the inner
  // one used.
  size_t next = 0;
  std::vector<std::string>* errors = nullptr;

  void Fail(const TestStep& s, const std::string& what) {
    errors->push_back("line " + std::to_string(s.line) + ": " + what);
  }

  void Run() {
    while (next < steps->size()) {
      // Advanced before the step acts, because acting may enter Run again, and that call must not
      // repeat this step.
      const TestStep& s = (*steps)[next++];
      // Looked up afresh for each step, as the one before may have opened or closed a window.
      HWND top = QvUiActiveTop();
      if (s.verb == TestStep::kOk || s.verb == TestStep::kCancel) {
        const int id = s.verb == TestStep::kOk ? IDOK : IDCANCEL;
        HWND button = top ? GetDlgItem(top, id) : nullptr;
        // Without such a button, as in some message boxes, the matching key stands in for it.
        if (button)
          QvUiClick(button);
        else
          QvUiKeys(s.verb == TestStep::kOk ? "Enter" : "Escape");
        // The window in front has been told to close, so its script must return; later steps
        // belong to the Run call of the window behind it.
        return;
      }
      if (s.verb == TestStep::kKey) {
        if (!QvUiKeys(s.text)) Fail(s, "no key \"" + s.text + "\"");
        continue;
      }
      HWND control = top ? GetDlgItem(top, s.id) : nullptr;
      if (!control) {
        Fail(s, "no control " + std::to_string(s.id));
        // A step that cannot act is reported and the script goes on with the next.
        continue;
      }
      if (s.verb == TestStep::kClick) QvUiClick(control);
      if (s.verb == TestStep::kType) QvUiType(control, QvUtf8ToUtf16(s.text));
      if (s.verb == TestStep::kSelect && !QvUiSelect(control, QvUtf8ToUtf16(s.text)))
        Fail(s, "no item \"" + s.text + "\" in control " + std::to_string(s.id));
    }
  }
};

}  // namespace

TestDialogRun RunTestDialog(HMODULE module, const std::vector<TestStep>& steps, const std::string& screenshot) {
  TestDialogRun run;
  TestDialogState state;
  state.module = module;
  state.screenshot = screenshot;
  if (!RegisterTestPanelClass(module)) {
    run.errors.push_back("the panel class cannot be registered");
    return run;
  }
  // The callbacks share one Runner, and so one position in the script. It points to steps and
  // run.errors, which must outlive the modal call.
  auto runner = std::make_shared<Runner>();
  runner->steps = &steps;
  runner->errors = &run.errors;
  QvUiOnModal(QvModalKind::kDialog, u"Test Dialog", [runner, &steps](HWND) {
    // With no steps, the dialog is left to the user if there is a display and cancelled otherwise,
    // so an unattended run still ends.
    if (!steps.empty())
      runner->Run();
    else if (!QvUiPresenting())
      QvUiClick(GetDlgItem(QvUiActiveTop(), IDCANCEL));
  });
  // Each modal a line opens goes on with the lines after it.
  for (size_t i = 0; i < steps.size(); ++i) {
    // A step may open either kind of modal, so a script of each kind is registered per step, with
    // an empty title because the title is not known in advance.
    QvUiOnModal(QvModalKind::kMessageBox, u"", [runner](HWND) { runner->Run(); });
    QvUiOnModal(QvModalKind::kCommonDialog, u"", [runner](HWND) { runner->Run(); });
  }
  run.result = DialogBoxParamW(module, MAKEINTRESOURCEW(kTestDialogId), nullptr, TestDialogProc,
                               reinterpret_cast<LPARAM>(&state));
  // Discards the registered scripts that no modal used, so they cannot answer a later one.
  QvUiClearScripts();
  // Steps remain when the dialog ended before the script did; each is reported with its own line
  // number.
  for (size_t i = runner->next; i < steps.size(); ++i)
    run.errors.push_back("line " + std::to_string(steps[i].line) + ": not reached");
  // Filled by WM_DESTROY, which has been handled by the time the modal call returns.
  run.states = state.states;
  return run;
}

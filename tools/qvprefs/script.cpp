/*
 * Turns a text of user actions into checked lines and plays them on a printer's sheet while the
 * call that shows the sheet is still running. ParseScript stores each line as a command with its
 * target, text or number. Arm registers Run for the next window of a kind; Run lists or
 * photographs the window, then takes lines and hands them to Execute, which finds the controls by
 * id or label. The windows share the position next_, so a dialog opened by one line goes on with
 * the following one. The first line that fails sets aborted_, which stops every Run.
 */
#include "script.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "compstui/compstui.h"
#include "user/winuser.h"
#include "win32/strings.h"

namespace qvprefs {
namespace {

// A string of blanks alone has no first character to keep and gives an empty one; the test also
// keeps npos out of substr.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The rest of a line as TEXT: outer double quotes dropped.
std::string Text(const std::string& rest) {
  std::string t = Trim(rest);
  // The length test keeps a single quote from counting as both ends. Just one pair is dropped, so
  // quotes further in stay part of the text.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

// Digits only, so a sign or a blank makes it no number. Nine digits fit even a 32-bit long, which
// keeps stol from throwing. value is also written when it exceeds max, so use it only after true.
bool Number(const std::string& s, long max, long* value) {
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *value = std::stol(s);
  return *value <= max;
}

// The first word of `rest` (taken off it).
std::string Word(std::string* rest) {
  // An empty rest gives an empty word, which ParseTarget reports as a missing control. What stays
  // in rest keeps its leading blank; the next reader trims it.
  std::string t = Trim(*rest);
  size_t end = t.find_first_of(" \t");
  std::string w = t.substr(0, end);
  *rest = end == std::string::npos ? std::string() : t.substr(end);
  return w;
}

// ID: a number or a "label" (taken off `rest`).
bool ParseTarget(std::string* rest, Target* target, std::string* error) {
  std::string t = Trim(*rest);
  if (!t.empty() && t[0] == '"') {
    // The search starts behind the opening quote, so a hit at 1 means an empty label. That is
    // refused because an empty label in a Target means that the id counts.
    size_t close = t.find('"', 1);
    if (close == std::string::npos || close == 1) {
      *error = "a label needs its closing double quote";
      return false;
    }
    target->label = QvUtf8ToUtf16(t.substr(1, close - 1));
    *rest = t.substr(close + 1);
    return true;
  }
  std::string w = Word(rest);
  long id = 0;
  if (!Number(w, 0xFFFF, &id)) {
    *error = w.empty() ? "a control is missing (its id, or its label in double quotes)"
                       : "\"" + w + "\" is no control id (a number, or a label in double quotes)";
    return false;
  }
  target->id = int(id);
  return true;
}

// KEYS held during a click: Shift, Ctrl, Alt and letters or digits, joined by "+".
bool ParseHeld(const std::string& keys, std::vector<UINT>* held) {
  // "Shift+S" is cut at 5 into "Shift" and "S". With "Shift+" the loop runs once more at the very
  // end, finds an empty name and refuses it.
  size_t at = 0;
  while (at <= keys.size()) {
    size_t plus = keys.find('+', at);
    std::string k = keys.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // A letter or digit is pushed as its upper-case character, which is also its virtual key code.
    if (lower == "shift") held->push_back(VK_SHIFT);
    else if (lower == "ctrl" || lower == "control") held->push_back(VK_CONTROL);
    else if (lower == "alt") held->push_back(VK_MENU);
    else if (k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]))) held->push_back(UINT(std::toupper(k[0])));
    else return false;
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  return !held->empty();
}

// Works in two steps: the first switch finishes the commands that name no control, and the others
// fall through to ParseTarget and the second switch. Arguments left over are refused where a
// command takes none, so a typing mistake is not silently dropped.
bool ParseLine(const std::string& source, Line* line, std::string* error) {
  std::string rest = source;
  std::string word = Word(&rest);
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static const struct {
    const char* name;
    Command command;
  } kCommands[] = {{"tab", Command::kTab},       {"click", Command::kClick},   {"dblclick", Command::kDoubleClick},
                   {"select", Command::kSelect}, {"type", Command::kType},     {"key", Command::kKey},
                   {"expect", Command::kExpect}, {"wait", Command::kWait},     {"screenshot", Command::kScreenshot},
                   {"ok", Command::kOk},         {"cancel", Command::kCancel}, {"yes", Command::kYes},
                   {"no", Command::kNo}};
  const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                   [&](const auto& c) { return word == c.name; });
  if (found == std::end(kCommands)) {
    *error = "\"" + word + "\" is no command (tab, click, dblclick, select, type, key, expect, wait, screenshot, ok, "
             "cancel, yes, no)";
    return false;
  }
  line->command = found->command;
  const std::string name = found->name;
  // Reads rest by reference, so after ParseTarget it sees only what follows the control. Returns
  // whether there was text and sets the error otherwise.
  auto needText = [&](const char* what) {
    line->text = QvUtf8ToUtf16(Text(rest));
    if (line->text.empty()) *error = name + " needs " + what;
    return !line->text.empty();
  };
  switch (line->command) {
    case Command::kOk:
    case Command::kCancel:
    case Command::kYes:
    case Command::kNo:
      if (!Trim(rest).empty()) *error = name + " takes nothing after it";
      return Trim(rest).empty();
    case Command::kTab: {
      std::string t = Text(rest);
      long n = 0;
      // A number is tried first, after the quotes are gone: tab 2 and tab "2" both give index 1,
      // the second page.
      if (Number(t, 999, &n)) {
        if (n < 1) {
          *error = "tab numbers start at 1";
          return false;
        }
        line->index = int(n - 1);
        return true;
      }
      // index is not set for a title; Execute takes a negative index as the sign to look for the
      // text.
      return needText("a page number or title");
    }
    case Command::kWait: {
      long ms = 0;
      if (!Number(Trim(rest), 600000, &ms)) {
        *error = "wait needs milliseconds (at most 600000)";
        return false;
      }
      line->ms = DWORD(ms);
      return true;
    }
    case Command::kKey: return needText("a key (Enter, Escape, Tab, F1, Down, Alt+X, ...)");
    case Command::kScreenshot: return needText("a name");
    default: break;
  }
  if (!ParseTarget(&rest, &line->target, error)) return false;
  switch (line->command) {
    case Command::kClick:
      if (!Trim(rest).empty()) *error = "click takes only a control";
      return Trim(rest).empty();
    case Command::kDoubleClick: {
      // The two words are read from a copy and taken off rest only when both are numbers. "10 20
      // Shift" gives the point 10, 20 and the key Shift, while a single "3" stays in rest and is
      // read as a held key.
      std::string probe = rest;
      std::string a = Word(&probe), b = Word(&probe);
      long x = 0, y = 0;
      if (Number(a, 32767, &x) && Number(b, 32767, &y)) {
        line->x = int(x);
        line->y = int(y);
        rest = probe;
      }
      std::string keys = Trim(rest);
      if (!keys.empty() && !ParseHeld(keys, &line->held)) {
        *error = "dblclick takes a control, then X Y, then keys held such as Shift+S; \"" + keys + "\" is none of them";
        return false;
      }
      return true;
    }
    case Command::kSelect: {
      std::string t = Text(rest);
      long n = 0;
      // "#3" gives index 2. A lone "#", or "#" before something that is no number, is looked up as
      // an item's text.
      if (t.size() > 1 && t[0] == '#' && Number(t.substr(1), 99999, &n)) {
        if (n < 1) {
          *error = "item numbers start at #1";
          return false;
        }
        line->index = int(n - 1);
        return true;
      }
      return needText("an item's text or #N");
    }
    // The one command with a text that may be empty, so it does not go through needText.
    case Command::kType: line->text = QvUtf8ToUtf16(Text(rest)); return true;
    case Command::kExpect: return needText("the text to find");
    default: return false;
  }
}

// ---- windows ------------------------------------------------------------------------------------

std::u16string ClassOf(HWND w) {
  // The buffer starts zeroed, so a failed call leaves an empty name that matches no class.
  WCHAR name[64] = {};
  GetClassNameW(w, name, 64);
  return name;
}
// Compared without case, as the platform does with window class names.
bool IsClass(HWND w, const char16_t* name) { return lstrcmpiW(ClassOf(w).c_str(), name) == 0; }

std::u16string TextOf(HWND w) {
  // The length leaves out the terminating null, hence the extra character. It may also be larger
  // than the text really is, so the string is cut to what was copied.
  int n = GetWindowTextLengthW(w);
  std::u16string t(size_t(std::max(n, 0)) + 1, u'\0');
  int got = GetWindowTextW(w, t.data(), n + 1);
  t.resize(size_t(std::max(got, 0)));
  return t;
}

// The type is a number in the low bits of the style; without the mask flags such as visible or tab
// stop would spoil the comparison.
DWORD ButtonType(HWND w) { return DWORD(GetWindowLongW(w, GWL_STYLE)) & BS_TYPEMASK; }

// The kind decides how a control is labelled, what counts as its value and which script commands
// fit it.
enum class Kind { kButton, kCheckBox, kRadio, kGroupBox, kPicture, kEdit, kCombo, kList, kStatic, kSpin, kOther };

// Goes by window class, and for buttons by type as well, since check boxes, radio buttons and
// group boxes share the class Button.
Kind KindOf(HWND w) {
  if (IsClass(w, u"Button")) {
    switch (ButtonType(w)) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE: return Kind::kCheckBox;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON: return Kind::kRadio;
      case BS_GROUPBOX: return Kind::kGroupBox;
      case BS_OWNERDRAW: return Kind::kPicture;
      default: return Kind::kButton;
    }
  }
  if (IsClass(w, u"Edit")) return Kind::kEdit;
  if (IsClass(w, u"ComboBox")) return Kind::kCombo;
  if (IsClass(w, u"ListBox")) return Kind::kList;
  if (IsClass(w, u"Static")) return Kind::kStatic;
  std::u16string c = ClassOf(w);
  // Any class with "Scroll" in its name counts as a spin, except the plain ScrollBar, which stays
  // kOther.
  if (c.find(u"Scroll") != std::u16string::npos && lstrcmpiW(c.c_str(), u"ScrollBar") != 0) return Kind::kSpin;
  return Kind::kOther;
}

std::string KindName(HWND w) {
  switch (KindOf(w)) {
    case Kind::kButton: return "button";
    case Kind::kCheckBox: return "check box";
    case Kind::kRadio: return "radio button";
    case Kind::kGroupBox: return "group box";
    case Kind::kPicture: return "picture";
    case Kind::kEdit: return "edit";
    case Kind::kCombo: return "combo box";
    case Kind::kList: return "list box";
    case Kind::kStatic: return "text";
    case Kind::kSpin: return "spin";
    case Kind::kOther: break;
  }
  // Only kOther gets here, and is named by its window class so that a listing still tells what it
  // is.
  return QvUtf16ToUtf8(ClassOf(w));
}

// The controls of a page or dialog in tab order, with their children (a
// combo box's edit) after each.
void Controls(HWND parent, std::vector<HWND>* out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    out->push_back(c);
    Controls(c, out);
  }
}

// Gives a caption as the user sees it: "Co&pies:" becomes "Copies" and "A && B" becomes "A & B".
// Blanks at the ends go first, then one colon at the end.
std::u16string Displayed(const std::u16string& label) {
  std::u16string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == u'&' && i + 1 < label.size() && label[i + 1] == u'&') {
      out += u'&';
      ++i;
    } else if (label[i] != u'&') {
      out += label[i];
    }
  }
  size_t a = out.find_first_not_of(u" \t"), b = out.find_last_not_of(u" \t");
  out = a == std::u16string::npos ? std::u16string() : out.substr(a, b - a + 1);
  if (!out.empty() && out.back() == u':') out.pop_back();
  return out;
}

// A control's label: a button's own caption, else the text just before it in
// tab order.
std::u16string LabelOf(HWND w) {
  Kind k = KindOf(w);
  if (k == Kind::kButton || k == Kind::kCheckBox || k == Kind::kRadio || k == Kind::kGroupBox) return Displayed(TextOf(w));
  if (k == Kind::kStatic || k == Kind::kPicture) return u"";
  // before trails one control behind the walk and holds the direct predecessor of w when it stops.
  // Only a static text there is a label: of two edits in a row the second has none.
  HWND before = nullptr;
  for (HWND c = GetWindow(GetParent(w), GW_CHILD); c && c != w; c = GetWindow(c, GW_HWNDNEXT)) before = c;
  if (before && KindOf(before) == Kind::kStatic) return Displayed(TextOf(before));
  return u"";
}

// Both kinds of list answer a bad index with a negative length, which gives an empty text.
// Otherwise the buffer has one character more than the length, for the null that the list writes.
std::u16string ItemText(HWND w, bool combo, int i) {
  LRESULT n = SendMessageW(w, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(i), 0);
  if (n < 0) return u"";
  std::u16string t(size_t(n) + 1, u'\0');
  SendMessageW(w, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(t.data()));
  t.resize(size_t(n));
  return t;
}

std::vector<std::u16string> Choices(HWND w) {
  Kind k = KindOf(w);
  if (k != Kind::kCombo && k != Kind::kList) return {};
  bool combo = k == Kind::kCombo;
  // An error is negative and simply makes the loop run zero times.
  LRESULT n = SendMessageW(w, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  std::vector<std::u16string> out;
  for (int i = 0; i < n; ++i) out.push_back(ItemText(w, combo, i));
  return out;
}

std::u16string ValueOf(HWND w) {
  switch (KindOf(w)) {
    case Kind::kCheckBox:
    case Kind::kRadio: {
      LRESULT c = SendMessageW(w, BM_GETCHECK, 0, 0);
      return c == BST_CHECKED ? u"checked" : c == BST_INDETERMINATE ? u"indeterminate" : u"unchecked";
    }
    case Kind::kEdit:
      // A password edit shows a fixed word, so neither a listing nor a failed expect prints what
      // it holds.
      if (GetWindowLongW(w, GWL_STYLE) & ES_PASSWORD) return u"(hidden)";
      return TextOf(w);
    case Kind::kCombo: {
      // Without a chosen item the index is negative; a combo box then shows its own text, such as
      // something typed into it.
      LRESULT sel = SendMessageW(w, CB_GETCURSEL, 0, 0);
      return sel >= 0 ? ItemText(w, true, int(sel)) : TextOf(w);
    }
    case Kind::kList: {
      LRESULT sel = SendMessageW(w, LB_GETCURSEL, 0, 0);
      return sel >= 0 ? ItemText(w, false, int(sel)) : u"";
    }
    case Kind::kButton:
    case Kind::kGroupBox:
    case Kind::kPicture: return u"";
    default: return TextOf(w);
  }
}

std::string Quoted(const std::u16string& s) { return "\"" + QvUtf16ToUtf8(s) + "\""; }

// Names the control the way the script line did, so a message can be matched with the script.
std::string Describe(const Target& t) { return t.label.empty() ? std::to_string(t.id) : Quoted(t.label); }

// The window whose controls a line names: the sheet's current page, or the
// dialog or message box itself.
HWND Container(HWND window, QvModalKind kind) {
  // The sheet itself comes back when it has no valid active page; ShowPage relies on that to tell
  // that there is nothing to take.
  if (kind != QvModalKind::kSheet) return window;
  int active = QvSheetActivePage(window);
  std::vector<HWND> pages = QvSheetPages(window);
  return active >= 0 && size_t(active) < pages.size() ? pages[size_t(active)] : window;
}

// Only the wording for messages; it follows the same rule as Container, so the place named is the
// one that was searched.
std::string WhereOf(HWND window, QvModalKind kind) {
  if (kind == QvModalKind::kSheet) {
    int active = QvSheetActivePage(window);
    std::vector<std::u16string> titles = QvSheetTabTitles(window);
    if (active >= 0 && size_t(active) < titles.size()) return "the page " + Quoted(Displayed(titles[size_t(active)]));
    return "the sheet";
  }
  return std::string(kind == QvModalKind::kMessageBox ? "the message box " : "the dialog ") + Quoted(TextOf(window));
}

// The control a line names, or null with the reason.
HWND Find(HWND window, QvModalKind kind, const Target& t, bool needEnabled, std::string* error) {
  std::vector<HWND> all;
  Controls(Container(window, kind), &all);
  // Hidden matches are kept apart: they do not make a visible control ambiguous, yet the message
  // can tell a hidden control from one that is not there.
  std::vector<HWND> shown, hidden;
  // A label that shrinks to nothing, such as a lone "&", must match nothing; compared as it is, it
  // would equal every control without a label.
  const std::u16string key = LabelKey(t.label);
  for (HWND c : all) {
    // A combo box's edit is the combo box's own part, named by it.
    if (KindOf(GetParent(c)) == Kind::kCombo) continue;
    // By id any control, a text too (expect reads it); by label no text.
    bool match = t.label.empty() ? GetDlgCtrlID(c) == t.id
                                 : KindOf(c) != Kind::kStatic && !key.empty() && LabelKey(LabelOf(c)) == key;
    if (!match) continue;
    (IsWindowVisible(c) ? shown : hidden).push_back(c);
  }
  const std::string what = "the control " + Describe(t) + " on " + WhereOf(window, kind);
  // Several visible matches are refused instead of taking the first, and their ids are listed so
  // that the line can name one of them.
  if (shown.size() > 1) {
    std::string ids;
    for (HWND c : shown) ids += (ids.empty() ? "" : ", ") + std::to_string(GetDlgCtrlID(c));
    *error = "two controls are " + Describe(t) + " on " + WhereOf(window, kind) + " (ids " + ids + "): name it by id";
    return nullptr;
  }
  if (shown.empty()) {
    *error = hidden.empty() ? "there is no control " + Describe(t) + " on " + WhereOf(window, kind) : what + " is hidden";
    return nullptr;
  }
  // Reading commands pass false and may name a disabled control; commands that operate it pass
  // true.
  if (needEnabled && !IsWindowEnabled(shown[0])) {
    *error = what + " is disabled";
    return nullptr;
  }
  return shown[0];
}

// A button of the window itself by id (the sheet's OK, a message box's Yes).
HWND OwnButton(HWND window, int id) {
  // Looks at direct children only, so a control inside a page that carries the same id is not
  // taken for the window's own button.
  for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetDlgCtrlID(c) == id && IsClass(c, u"Button")) return c;
  return nullptr;
}

// Keeps letters, digits and "-", "_", "."; runs of blanks become one dash and the rest is dropped,
// slashes included, so the name adds no folder. "2 in 1: Fit" gives "2-in-1-Fit". A name with
// nothing left becomes "window".
std::string FileName(const std::u16string& name) {
  std::string out;
  for (char c : QvUtf16ToUtf8(name)) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') out += c;
    else if (c == ' ' && !out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '.')) out.pop_back();
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out.empty() ? "window" : out;
}

void List(HWND container, const std::string& heading) {
  std::printf("%s\n", heading.c_str());
  std::vector<HWND> all;
  Controls(container, &all);
  for (HWND c : all) {
    Kind k = KindOf(c);
    // Shows what a script could operate now; texts and group boxes only describe, and hidden or
    // disabled controls would make a click fail.
    if (k == Kind::kStatic || k == Kind::kGroupBox || !IsWindowVisible(c) || !IsWindowEnabled(c)) continue;
    if (KindOf(GetParent(c)) == Kind::kCombo) continue;  // a combo box's edit
    std::string line = "  " + std::to_string(GetDlgCtrlID(c)) + "  " + KindName(c);
    std::u16string label = LabelOf(c);
    if (!label.empty()) line += "  " + Quoted(label);
    if (k != Kind::kButton && k != Kind::kPicture) line += "  value " + Quoted(ValueOf(c));
    std::vector<std::u16string> choices = Choices(c);
    if (!choices.empty()) {
      line += "\n      choices:";
      // Counted from 1, so the numbers can be used as they stand in a select line with #N.
      for (size_t i = 0; i < choices.size(); ++i) line += (i ? ", #" : " #") + std::to_string(i + 1) + " " + Quoted(choices[i]);
    }
    std::printf("%s\n", line.c_str());
  }
  // Standard output may be buffered while errors go out at once; without the flush a listing could
  // appear after the failure that followed it.
  std::fflush(stdout);
}

}  // namespace

// Lets main refuse such a script before a window opens when no folder for the pictures was given.
bool Script::HasScreenshots() const {
  return std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.command == Command::kScreenshot; });
}

// The form in which labels and page titles are compared. Only A to Z are folded, so other letters
// have to be written in their own case.
std::u16string LabelKey(const std::u16string& label) {
  std::u16string out = Displayed(label);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return out;
}

bool ParseScript(const std::string& text, Script* script, std::string* error) {
  size_t at = 0;
  // Blank lines and comments are counted too, so a message gives the line number that an editor
  // shows.
  for (int number = 1; at <= text.size(); ++number) {
    size_t end = text.find('\n', at);
    std::string source = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Past the last line at becomes one more than the size, which ends the loop. A final newline
    // leaves at equal to the size and yields one more, empty line, which is skipped.
    at = end == std::string::npos ? text.size() + 1 : end + 1;
    // Takes off the carriage return of a script with Windows line ends, which would otherwise
    // become part of the last argument.
    if (!source.empty() && source.back() == '\r') source.pop_back();
    std::string trimmed = Trim(source);
    // Only a line that starts with # is a comment; further along, the sign belongs to the
    // arguments, as in #2 of a select line.
    if (trimmed.empty() || trimmed[0] == '#') continue;
    Line line;
    line.number = number;
    line.source = trimmed;
    std::string why;
    // Stops at the first bad line. The lines before it are already in script, so the caller must
    // not play it after false.
    if (!ParseLine(trimmed, &line, &why)) {
      *error = "script line " + std::to_string(number) + ": " + why;
      return false;
    }
    script->lines.push_back(std::move(line));
  }
  return true;
}

// ---- the runner ---------------------------------------------------------------------------------

namespace {
// A timer procedure gets no pointer of the caller's, so Watch finds its runner here. One runner at
// a time can watch.
Runner* g_watching = nullptr;
constexpr UINT_PTR kWatchTimer = 0x5150;
}  // namespace

Runner::Runner(const Script& script, std::string screenshots, bool list, bool listOnly, bool watch)
    : script_(script), screenshots_(std::move(screenshots)), list_(list), listOnly_(listOnly), watch_(watch) {
  // The handler holds this, so the destructor has to take it off. It sets failed_ but not
  // aborted_: the script plays on, yet the run counts as failed at the end.
  QvUiSetFailureHandler([this](const std::string& message) {
    std::fprintf(stderr, "qvprefs: %s\n", message.c_str());
    failed_ = true;
  });
}

Runner::~Runner() {
  // A timer that still fires after this finds null and does nothing.
  if (g_watching == this) g_watching = nullptr;
  QvUiSetFailureHandler(nullptr);
}

// A page the user shows is taken when the sheet's timer finds it.
void CALLBACK Runner::Watch(HWND sheet, UINT, UINT_PTR, DWORD) {
  if (g_watching) g_watching->ShowPage(sheet);
}

void Runner::Arm(QvModalKind kind) {
  // One flag for each kind, so that arming before every line does not register a second handler
  // while one is waiting.
  bool& armed = armed_[int(kind)];
  if (armed) return;
  armed = true;
  QvUiOnModal(kind, u"", [this, kind](HWND window) {
    // Cleared before Run, so that lines played inside it can arm the same kind again for a window
    // opened from this one.
    armed_[int(kind)] = false;
    Run(window, kind);
  });
}

void Runner::ArmNested() {
  Arm(QvModalKind::kDialog);
  Arm(QvModalKind::kMessageBox);
  Arm(QvModalKind::kCommonDialog);
}

// Returns false in every case, so callers can report and give up in one expression. Only failed_
// is set here; Run sets aborted_ when the false reaches it.
bool Runner::Fail(const Line* line, const std::string& message) {
  if (line)
    std::fprintf(stderr, "qvprefs: script line %d (%s): %s\n", line->number, line->source.c_str(), message.c_str());
  else
    std::fprintf(stderr, "qvprefs: %s\n", message.c_str());
  failed_ = true;
  return false;
}

bool Runner::Screenshot(HWND window, const std::u16string& name) {
  // No folder counts as success, so callers ask for a picture without checking whether any are
  // wanted.
  if (screenshots_.empty()) return true;
  char number[16];
  // Raised before it is used, so the first is "01-". Pages, dialogs and screenshot lines share the
  // count, and the files sort in the order they were taken.
  std::snprintf(number, sizeof number, "%02d-", ++shots_);
  std::string path = (std::filesystem::path(screenshots_) / (number + FileName(name) + ".png")).string();
  if (!QvUiScreenshot(window, path)) return Fail(nullptr, "cannot write the screenshot " + path);
  return true;
}

bool Runner::ShowPage(HWND sheet) {
  HWND page = Container(sheet, QvModalKind::kSheet);
  // A page is taken once, known by its window, however often a tab line or the timer comes back to
  // it.
  if (page == sheet || std::find(seen_.begin(), seen_.end(), page) != seen_.end()) return true;
  seen_.push_back(page);
  int active = QvSheetActivePage(sheet);
  std::vector<std::u16string> titles = QvSheetTabTitles(sheet);
  // Container gave a page and not the sheet, so active is not negative here and the cast is sound;
  // only a missing title needs the fallback.
  std::u16string title = size_t(active) < titles.size() ? Displayed(titles[size_t(active)]) : u"page";
  if (list_) List(page, "page " + std::to_string(active + 1) + " " + Quoted(title));
  return Screenshot(sheet, title);
}

// Lists and photographs a window when it opens. A sheet goes through ShowPage, which remembers its
// pages; a dialog is taken each time it opens.
bool Runner::Shown(HWND window, QvModalKind kind) {
  if (kind == QvModalKind::kSheet) return ShowPage(window);
  std::u16string caption = TextOf(window), id = QvUiModalTemplate(window);
  if (!id.empty() && id[0] == u'#') id.erase(0, 1);
  if (list_)
    List(window, std::string(kind == QvModalKind::kMessageBox ? "message box " : "dialog ") + Quoted(caption) +
                     (id.empty() ? "" : " (template " + QvUtf16ToUtf8(id) + ")"));
  return Screenshot(window, kind == QvModalKind::kMessageBox ? u"message " + caption
                            : id.empty()                     ? caption
                                                             : id + u" " + caption);
}

bool Runner::AllLinesPlayed() {
  // After an abort the error has already been printed, and a listing or watching runner has no
  // lines to play. Otherwise next_ still points at the first line not taken, which is reported and
  // makes the run fail.
  if (aborted_ || listOnly_ || watch_ || next_ >= script_.lines.size()) return true;
  return Fail(&script_.lines[next_], "no window is open any more to take it");
}

// Called when an armed window opens, and again for a window that one of its lines opens. It comes
// back when its window has ended, the lines are used up or a line failed.
void Runner::Run(HWND window, QvModalKind kind) {
  if (aborted_) return;
  if (!Shown(window, kind)) {
    aborted_ = true;
    return;
  }
  if (watch_) {
    // The window stays for the user; what it opens is watched the same way.
    ArmNested();
    if (kind == QvModalKind::kSheet && QvUiPresenting()) {
      // The user changes pages without telling the runner, so every 200 milliseconds Watch asks
      // ShowPage, which ignores the pages already seen.
      g_watching = this;
      SetTimer(window, kWatchTimer, 200, Watch);
    }
    return;
  }
  if (listOnly_ && kind == QvModalKind::kSheet) {
    // Shown has taken the page the sheet opened with, so the loop starts at the second tab. Cancel
    // then closes the sheet without storing.
    size_t pages = QvSheetTabTitles(window).size();
    for (size_t i = 1; i < pages; ++i) {
      QvSheetClickTab(window, int(i));
      if (!ShowPage(window)) break;
    }
    if (HWND cancel = OwnButton(window, IDCANCEL)) QvUiClick(cancel);
    return;
  }
  const std::vector<Line>& lines = script_.lines;
  while (!aborted_ && next_ < lines.size()) {
    // The line before may have closed this window. The remaining lines then belong to the window
    // below, whose own Run goes on with them.
    if (!IsWindow(window) || QvUiModalEnded(window)) return;
    // next_ moves on before the line is played. If "click 5" opens a dialog, the dialog's Run must
    // start at the following line and not play the click again.
    const Line& line = lines[next_++];
    // Any line can open a window, even a wait that lets a timer fire, so the handlers are renewed
    // before each one.
    ArmNested();
    if (!Execute(line, window, kind)) {
      aborted_ = true;
      return;
    }
  }
}

// Carries out one line on the given window. True means that it acted or that its expectation was
// met; before false, the reason has normally been printed through Fail.
bool Runner::Execute(const Line& line, HWND window, QvModalKind kind) {
  std::string error;
  // Reports the failure itself, so a case that gets null has only to return false.
  auto control = [&](bool needEnabled) {
    HWND c = Find(window, kind, line.target, needEnabled, &error);
    if (!c) Fail(&line, error);
    return c;
  };
  switch (line.command) {
    case Command::kTab: {
      if (kind != QvModalKind::kSheet) return Fail(&line, "the topmost window is " + WhereOf(window, kind) + ", no sheet");
      std::vector<std::u16string> titles = QvSheetTabTitles(window);
      int index = line.index;
      // Titles are compared as LabelKey gives them, without "&" and case. The loop does not stop
      // at a match, so of two equal titles the last one counts.
      if (index < 0)
        for (size_t i = 0; i < titles.size(); ++i)
          if (LabelKey(titles[i]) == LabelKey(line.text)) index = int(i);
      if (index < 0 || size_t(index) >= titles.size()) {
        std::string names;
        for (const auto& t : titles) names += (names.empty() ? "" : ", ") + Quoted(Displayed(t));
        return Fail(&line, "the sheet has no such page (its pages: " + names + ")");
      }
      // The active page is asked again after the click, because the click alone does not prove
      // that the sheet has changed pages.
      if (!QvSheetClickTab(window, index) || QvSheetActivePage(window) != index)
        return Fail(&line, "the page " + Quoted(Displayed(titles[size_t(index)])) + " could not be shown");
      return ShowPage(window);
    }
    case Command::kClick: {
      HWND c = control(true);
      return c && (QvUiClick(c) || Fail(&line, "the click did not reach the control"));
    }
    case Command::kDoubleClick: {
      // The point goes through the input path: a disabled picture passes it
      // on to what lies under it.
      HWND c = control(false);
      if (!c) return false;
      QvClick click;
      click.x = line.x;
      click.y = line.y;
      click.held = line.held;
      RECT r{};
      GetClientRect(c, &r);
      // Valid points run from 0 to one less than the size: a control of 100 x 50 takes 99, 49 and
      // refuses 100, 0. A negative x skips the test.
      if (line.x >= 0 && (line.x >= r.right || line.y >= r.bottom))
        return Fail(&line, "the point " + std::to_string(line.x) + ", " + std::to_string(line.y) +
                               " is outside the control (" + std::to_string(r.right) + " x " +
                               std::to_string(r.bottom) + ")");
      return QvUiDoubleClick(c, click) || Fail(&line, "the double click did not reach the control");
    }
    case Command::kSelect: {
      HWND c = control(true);
      if (!c) return false;
      Kind k = KindOf(c);
      if (k != Kind::kCombo && k != Kind::kList) return Fail(&line, "the control " + Describe(line.target) + " is no list");
      // An index comes from #N and was already turned to count from 0; otherwise the item is
      // looked up by its text.
      bool chosen = line.index >= 0 ? QvUiSelectIndex(c, line.index) : QvUiSelect(c, line.text);
      if (chosen) return true;
      std::string items;
      std::vector<std::u16string> choices = Choices(c);
      // The message lists all items with their numbers, so the line can be put right without a
      // separate --list run.
      for (size_t i = 0; i < choices.size(); ++i) items += (i ? ", #" : "#") + std::to_string(i + 1) + " " + Quoted(choices[i]);
      return Fail(&line, "the list " + Describe(line.target) + " has no item " +
                             (line.index >= 0 ? "#" + std::to_string(line.index + 1) : Quoted(line.text)) +
                             " (its items: " + items + ")");
    }
    case Command::kType: {
      HWND c = control(true);
      if (!c) return false;
      // A control that is no edit, such as a combo box, is typed into through its child edit;
      // without one the text goes to the control itself.
      HWND edit = c;
      if (KindOf(c) != Kind::kEdit)
        for (HWND child = GetWindow(c, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
          if (KindOf(child) == Kind::kEdit) edit = child;
      QvUiType(edit, u"");
      // From 0 to -1 selects the whole text, so what is typed next replaces it instead of being
      // added.
      SendMessageW(edit, EM_SETSEL, 0, -1);
      QvUiType(edit, line.text);
      return true;
    }
    case Command::kKey:
      return QvUiKeys(QvUtf16ToUtf8(line.text)) || Fail(&line, "no key is named " + Quoted(line.text));
    case Command::kExpect: {
      HWND c = control(false);
      if (!c) return false;
      // Either may hold the text: a list's value is its chosen item, while a check box has its
      // caption as text and its state as value. The search minds case.
      std::u16string text = TextOf(c), value = ValueOf(c);
      if (text.find(line.text) != std::u16string::npos || value.find(line.text) != std::u16string::npos) return true;
      return Fail(&line, "expected " + Quoted(line.text) + " in the control " + Describe(line.target) + ", which shows " +
                             Quoted(value.empty() ? text : value));
    }
    case Command::kWait: QvUiAdvanceClock(line.ms); return true;
    case Command::kScreenshot: return Screenshot(window, line.text);
    case Command::kOk:
    case Command::kCancel:
    case Command::kYes:
    case Command::kNo: {
      static const char* names[] = {"OK", "Cancel", "Yes", "No"};
      // Relies on kOk, kCancel, kYes and kNo standing in this order without gaps in Command: kYes
      // minus kOk is 2, which picks "Yes". Keep names in step with them.
      int which = int(line.command) - int(Command::kOk);
      int id = line.command == Command::kOk ? IDOK : line.command == Command::kCancel ? IDCANCEL
                                                : line.command == Command::kYes   ? IDYES
                                                                                  : IDNO;
      // A sheet is searched with OwnButton, which also wants the class Button; a dialog or message
      // box is asked for the id directly.
      HWND button = kind == QvModalKind::kSheet ? OwnButton(window, id) : GetDlgItem(window, id);
      if (button && IsWindowVisible(button) && IsWindowEnabled(button)) return QvUiClick(button) || Fail(&line, "");
      // A dialog without the button still answers Enter and Escape.
      if (!button && kind == QvModalKind::kDialog && (id == IDOK || id == IDCANCEL))
        return QvUiKeys(id == IDOK ? "Enter" : "Escape");
      return Fail(&line, WhereOf(window, kind) + " has no " + (button ? "enabled " : "") + names[which] + " button");
    }
  }
  return false;
}

}  // namespace qvprefs

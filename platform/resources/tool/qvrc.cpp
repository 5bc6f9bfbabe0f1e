// qvrc: turns a resource text source into a data module, or into a C++ file
// that embeds the same image into a code module as its section "qvrsrc".
//
//   qvrc module <source> <output> [<depfile>] [-I <folder>]...
//   qvrc embed  <source> <output.cpp> [<depfile>] [-I <folder>]...
//
// The source format is described in platform/resources/README.md. Files a
// source names are looked for beside it, then in each -I folder.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "le_bytes.h"
#include "resource_image.h"
#include "user/winuser.h"
#include "win32/strings.h"

namespace {

// Compiles a tab-separated resource text into a binary image. main passes the source to a
// Compiler, whose File reads it line by line, follows includes by calling itself and sends each
// line to the reader of the current section. Dialogs and menus are gathered whole and turned into
// bytes when their section ends; strings wait until Finish, which must come after the last line is
// read. The image is parsed back before it is written, as it is or as a C++ array. Problems are
// thrown as an Error, which main prints before it returns 1.
struct Error {
  std::string message;
};

struct Where {
  std::string file;
  size_t line = 0;
};

// Gives messages the form "file:line: text". Being noreturn, it may stand as the last statement of
// a function that has to return a value, as in Find.
[[noreturn]] void Fail(const Where& at, const std::string& message) {
  throw Error{at.file + ":" + std::to_string(at.line) + ": " + message};
}

// UTF-8 to UTF-16; false for malformed input.
bool Decode(const std::string& s, std::u16string* out) {
  out->clear();
  // MultiByteToWideChar returns 0 for a length of 0, which the check below would take for
  // malformed input.
  if (s.empty()) return true;
  // The first call only measures and the second one fills. MB_ERR_INVALID_CHARS makes both fail on
  // bad bytes instead of replacing them.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(size_t(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), out->data(), n) == n;
}

// Returns -1 for anything that is not a hex digit, which callers test for before they use the
// value.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

std::u16string Unescape(const std::u16string& in, const Where& at) {
  std::u16string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != u'\\') {
      out.push_back(in[i]);
      continue;
    }
    if (++i >= in.size()) Fail(at, "backslash at the end of the text");
    switch (in[i]) {
      case u'\\': out.push_back(u'\\'); break;
      case u't': out.push_back(u'\t'); break;
      case u'n': out.push_back(u'\n'); break;
      case u'r': out.push_back(u'\r'); break;
      case u'0': out.push_back(u'\0'); break;
      // Lets a text begin or end with a blank in a dialog or menu section, where the line is
      // trimmed before its escapes are read.
      case u's': out.push_back(u' '); break;
      // Lets a control's text begin with '#': DialogLine looks for the "#n" form before the
      // escapes are replaced, so "\#5" stays a text.
      case u'#': out.push_back(u'#'); break;
      case u'u': {
        uint32_t v = 0;
        for (int k = 1; k <= 4; ++k) {
          int h = i + size_t(k) < in.size() ? HexValue(in[i + size_t(k)]) : -1;
          if (h < 0) Fail(at, "\\u needs four hex digits");
          v = v * 16 + uint32_t(h);
        }
        out.push_back(char16_t(v));
        // Steps over the four digits; the loop's own ++i then leaves the last of them.
        i += 4;
        break;
      }
      default: Fail(at, "unknown escape");
    }
  }
  return out;
}

// A text field: UTF-8 with the escapes.
std::u16string Text(const std::string& s, const Where& at) {
  std::u16string wide;
  if (!Decode(s, &wide)) Fail(at, "the text is not UTF-8");
  return Unescape(wide, at);
}

// Five digits give at most 99999, so the sum cannot overflow. Values above 65535 do get through,
// and callers check for them. `*v` is written on success alone, and signs and blanks are refused.
bool ParseNumber(const std::string& s, uint32_t* v) {
  if (s.empty() || s.size() > 5) return false;
  uint32_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint32_t(c - '0');
  }
  *v = n;
  return true;
}

// A signed decimal or a 0x hex number within [lo, hi].
bool ParseInt(const std::string& s, long long lo, long long hi, long long* v) {
  // Twelve characters keep the sum far within a long long: at most ten hex digits after "0x", or
  // twelve decimal ones.
  if (s.empty() || s.size() > 12) return false;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-') negative = true, i = 1;
  long long n = 0;
  if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
    i += 2;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
      int h = HexValue(static_cast<char16_t>(s[i]));
      if (h < 0) return false;
      n = n * 16 + h;
    }
  } else {
    // Catches a lone "-", which has no digits.
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      n = n * 10 + (s[i] - '0');
    }
  }
  if (negative) n = -n;
  // Checked after the sign is applied, so that `lo` may be negative.
  if (n < lo || n > hi) return false;
  *v = n;
  return true;
}

// ParseInt with the failure turned into a message that states the range, such as "x is a number
// from -32768 to 32767".
long long Int(const std::string& s, long long lo, long long hi, const Where& at, const std::string& what) {
  long long v;
  if (!ParseInt(s, lo, hi, &v)) Fail(at, what + " is a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return v;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// A type or name: a number, an RT_ name (types only) or a text (upper-cased).
qvres::Key ParseKey(const std::string& s, bool type, const Where& at) {
  static const std::map<std::string, uint32_t> kTypes = {
      {"RT_CURSOR", 1}, {"RT_BITMAP", 2}, {"RT_ICON", 3},         {"RT_MENU", 4},          {"RT_DIALOG", 5},
      {"RT_STRING", 6}, {"RT_FONT", 8},   {"RT_ACCELERATOR", 9}, {"RT_RCDATA", 10},       {"RT_GROUP_CURSOR", 12},
      {"RT_GROUP_ICON", 14}, {"RT_VERSION", 16}, {"RT_HTML", 23}, {"RT_MANIFEST", 24}};
  qvres::Key key;
  // Digits are tried first, so "42" becomes the id 42 and not a text name. The result carries
  // either an id or a name.
  if (ParseNumber(s, &key.id)) {
    if (key.id == 0 || key.id > 0xFFFF) Fail(at, "ids run from 1 to 65535");
    return key;
  }
  // RT_ names must match in exact case. Another word is no error: it becomes a type with a text
  // name.
  if (type) {
    auto it = kTypes.find(s);
    if (it != kTypes.end()) {
      key.id = it->second;
      return key;
    }
  }
  std::u16string name;
  if (s.empty() || !Decode(s, &name)) Fail(at, "bad resource type or name");
  // Folds ASCII letters only; other characters stay as they were written.
  for (auto& c : name)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  key.name = name;
  return key;
}

qvres::Key TypeId(uint32_t id) {
  qvres::Key k;
  k.id = id;
  return k;
}

// Keeps empty fields: "a", two tabs and "b" give three fields. The result has at least one field
// even for an empty line, so the section readers may use the first one unchecked.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// "." for a path without a slash, so that the caller can always append "/" and a file name.
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// ---- the platform's binary layouts -----------------------------------------------------------------

using Bytes = QvLeBytes;

// Low byte first: the bytes 34 12 give 0x1234. The step through uint8_t keeps a byte such as FF
// from being extended to a negative number. The caller must have checked that both bytes exist.
uint32_t Read16(const std::string& d, size_t at) {
  return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8;
}
uint32_t Read32(const std::string& d, size_t at) { return Read16(d, at) | Read16(d, at + 2) << 16; }

// The style names a source may use.
const std::map<std::string, uint32_t>& StyleNames() {
// Takes the text and the value from the same token, so a name in the table cannot differ from its
// constant.
#define QV_NAME(n) {#n, static_cast<uint32_t>(n)}
  static const std::map<std::string, uint32_t> names = {
      QV_NAME(WS_OVERLAPPED), QV_NAME(WS_POPUP), QV_NAME(WS_CHILD), QV_NAME(WS_MINIMIZE), QV_NAME(WS_VISIBLE),
      QV_NAME(WS_DISABLED), QV_NAME(WS_CLIPSIBLINGS), QV_NAME(WS_CLIPCHILDREN), QV_NAME(WS_MAXIMIZE),
      QV_NAME(WS_CAPTION), QV_NAME(WS_BORDER), QV_NAME(WS_DLGFRAME), QV_NAME(WS_VSCROLL), QV_NAME(WS_HSCROLL),
      QV_NAME(WS_SYSMENU), QV_NAME(WS_THICKFRAME), QV_NAME(WS_GROUP), QV_NAME(WS_TABSTOP), QV_NAME(WS_MINIMIZEBOX),
      QV_NAME(WS_MAXIMIZEBOX), QV_NAME(WS_OVERLAPPEDWINDOW), QV_NAME(WS_POPUPWINDOW),
      QV_NAME(WS_EX_DLGMODALFRAME), QV_NAME(WS_EX_NOPARENTNOTIFY), QV_NAME(WS_EX_TOPMOST), QV_NAME(WS_EX_ACCEPTFILES),
      QV_NAME(WS_EX_TRANSPARENT), QV_NAME(WS_EX_TOOLWINDOW), QV_NAME(WS_EX_WINDOWEDGE), QV_NAME(WS_EX_CLIENTEDGE),
      QV_NAME(WS_EX_CONTEXTHELP), QV_NAME(WS_EX_RIGHT), QV_NAME(WS_EX_RTLREADING), QV_NAME(WS_EX_LEFTSCROLLBAR),
      QV_NAME(WS_EX_CONTROLPARENT), QV_NAME(WS_EX_STATICEDGE), QV_NAME(WS_EX_APPWINDOW), QV_NAME(WS_EX_NOACTIVATE),
      QV_NAME(DS_ABSALIGN), QV_NAME(DS_SYSMODAL), QV_NAME(DS_LOCALEDIT), QV_NAME(DS_SETFONT), QV_NAME(DS_MODALFRAME),
      QV_NAME(DS_NOIDLEMSG), QV_NAME(DS_SETFOREGROUND), QV_NAME(DS_3DLOOK), QV_NAME(DS_FIXEDSYS),
      QV_NAME(DS_NOFAILCREATE), QV_NAME(DS_CONTROL), QV_NAME(DS_CENTER), QV_NAME(DS_CENTERMOUSE),
      QV_NAME(DS_CONTEXTHELP), QV_NAME(DS_SHELLFONT),
      QV_NAME(BS_PUSHBUTTON), QV_NAME(BS_DEFPUSHBUTTON), QV_NAME(BS_CHECKBOX), QV_NAME(BS_AUTOCHECKBOX),
      QV_NAME(BS_RADIOBUTTON), QV_NAME(BS_3STATE), QV_NAME(BS_AUTO3STATE), QV_NAME(BS_GROUPBOX),
      QV_NAME(BS_USERBUTTON), QV_NAME(BS_AUTORADIOBUTTON), QV_NAME(BS_PUSHBOX), QV_NAME(BS_OWNERDRAW),
      QV_NAME(BS_LEFTTEXT), QV_NAME(BS_RIGHTBUTTON), QV_NAME(BS_TEXT), QV_NAME(BS_ICON), QV_NAME(BS_BITMAP),
      QV_NAME(BS_LEFT), QV_NAME(BS_RIGHT), QV_NAME(BS_CENTER), QV_NAME(BS_TOP), QV_NAME(BS_BOTTOM),
      QV_NAME(BS_VCENTER), QV_NAME(BS_PUSHLIKE), QV_NAME(BS_MULTILINE), QV_NAME(BS_NOTIFY), QV_NAME(BS_FLAT),
      QV_NAME(SS_LEFT), QV_NAME(SS_CENTER), QV_NAME(SS_RIGHT), QV_NAME(SS_ICON), QV_NAME(SS_BLACKRECT),
      QV_NAME(SS_GRAYRECT), QV_NAME(SS_WHITERECT), QV_NAME(SS_BLACKFRAME), QV_NAME(SS_GRAYFRAME),
      QV_NAME(SS_WHITEFRAME), QV_NAME(SS_USERITEM), QV_NAME(SS_SIMPLE), QV_NAME(SS_LEFTNOWORDWRAP),
      QV_NAME(SS_OWNERDRAW), QV_NAME(SS_BITMAP), QV_NAME(SS_ENHMETAFILE), QV_NAME(SS_ETCHEDHORZ),
      QV_NAME(SS_ETCHEDVERT), QV_NAME(SS_ETCHEDFRAME), QV_NAME(SS_REALSIZECONTROL), QV_NAME(SS_NOPREFIX),
      QV_NAME(SS_NOTIFY), QV_NAME(SS_CENTERIMAGE), QV_NAME(SS_RIGHTJUST), QV_NAME(SS_REALSIZEIMAGE),
      QV_NAME(SS_SUNKEN), QV_NAME(SS_EDITCONTROL), QV_NAME(SS_ENDELLIPSIS), QV_NAME(SS_PATHELLIPSIS),
      QV_NAME(SS_WORDELLIPSIS),
      QV_NAME(ES_LEFT), QV_NAME(ES_CENTER), QV_NAME(ES_RIGHT), QV_NAME(ES_MULTILINE), QV_NAME(ES_UPPERCASE),
      QV_NAME(ES_LOWERCASE), QV_NAME(ES_PASSWORD), QV_NAME(ES_AUTOVSCROLL), QV_NAME(ES_AUTOHSCROLL),
      QV_NAME(ES_NOHIDESEL), QV_NAME(ES_OEMCONVERT), QV_NAME(ES_READONLY), QV_NAME(ES_WANTRETURN), QV_NAME(ES_NUMBER),
      QV_NAME(CBS_SIMPLE), QV_NAME(CBS_DROPDOWN), QV_NAME(CBS_DROPDOWNLIST), QV_NAME(CBS_OWNERDRAWFIXED),
      QV_NAME(CBS_OWNERDRAWVARIABLE), QV_NAME(CBS_AUTOHSCROLL), QV_NAME(CBS_OEMCONVERT), QV_NAME(CBS_SORT),
      QV_NAME(CBS_HASSTRINGS), QV_NAME(CBS_NOINTEGRALHEIGHT), QV_NAME(CBS_DISABLENOSCROLL), QV_NAME(CBS_UPPERCASE),
      QV_NAME(CBS_LOWERCASE),
      QV_NAME(LBS_NOTIFY), QV_NAME(LBS_SORT), QV_NAME(LBS_NOREDRAW), QV_NAME(LBS_MULTIPLESEL),
      QV_NAME(LBS_OWNERDRAWFIXED), QV_NAME(LBS_OWNERDRAWVARIABLE), QV_NAME(LBS_HASSTRINGS), QV_NAME(LBS_USETABSTOPS),
      QV_NAME(LBS_NOINTEGRALHEIGHT), QV_NAME(LBS_MULTICOLUMN), QV_NAME(LBS_WANTKEYBOARDINPUT),
      QV_NAME(LBS_EXTENDEDSEL), QV_NAME(LBS_DISABLENOSCROLL), QV_NAME(LBS_NODATA), QV_NAME(LBS_NOSEL),
      QV_NAME(LBS_STANDARD),
      QV_NAME(SBS_HORZ), QV_NAME(SBS_VERT), QV_NAME(SBS_TOPALIGN), QV_NAME(SBS_LEFTALIGN), QV_NAME(SBS_BOTTOMALIGN),
      QV_NAME(SBS_RIGHTALIGN), QV_NAME(SBS_SIZEBOX), QV_NAME(SBS_SIZEGRIP),
      QV_NAME(MF_GRAYED), QV_NAME(MF_DISABLED), QV_NAME(MF_CHECKED), QV_NAME(MF_MENUBARBREAK),
      QV_NAME(MF_MENUBREAK), QV_NAME(MF_OWNERDRAW), QV_NAME(MF_DEFAULT),
  };
#undef QV_NAME
  return names;
}

// Styles: names and numbers joined by "|" or blanks, "NOT x" or "~x" taking
// a flag away from `base`.
uint32_t Styles(const std::string& text, uint32_t base, const Where& at) {
  std::string s = text;
  std::replace(s.begin(), s.end(), '|', ' ');
  std::istringstream in(s);
  std::string word;
  // Holds for the next word alone. "NOT WS_TABSTOP | WS_GROUP" takes the first flag away from the
  // base and adds the second.
  bool remove = false;
  uint32_t value = base;
  while (in >> word) {
    if (word == "NOT") {
      remove = true;
      continue;
    }
    // "~WS_TABSTOP" does the same in one word. A "~" on its own leaves an empty word, which is
    // refused as an unknown style.
    if (word[0] == '~') {
      remove = true;
      word.erase(0, 1);
    }
    uint32_t flag = 0;
    long long n;
    if (ParseInt(word, 0, 0xFFFFFFFFll, &n)) {
      flag = static_cast<uint32_t>(n);
    } else {
      auto it = StyleNames().find(word);
      if (it == StyleNames().end()) Fail(at, "unknown style " + word);
      flag = it->second;
    }
    value = remove ? value & ~flag : value | flag;
    remove = false;
  }
  // Reached when the text ends in NOT, with no flag left for it to take away.
  if (remove) Fail(at, "NOT without a style");
  return value;
}

// ---- sources ----------------------------------------------------------------------------------------

struct Control {
  // Kept because WriteDialog checks a control only when the whole dialog has been read, and its
  // errors should name the control's own line.
  Where at;
  std::u16string cls;  // a class by name
  // If it is not 0, WriteDialog writes it and leaves `cls` out.
  WORD atom = 0;       // or a predefined class
  long long id = 0;
  long long x = 0, y = 0, cx = 0, cy = 0;
  uint32_t style = 0, exStyle = 0;
  std::u16string text;
  WORD ordinal = 0;  // a text of the form "#n"
};

struct Dialog {
  Where at;
  qvres::Key name;
  bool hasRect = false;
  long long x = 0, y = 0, cx = 0, cy = 0;
  // What a dialog without a style line gets. A style line replaces the whole value instead of
  // adding to it.
  uint32_t style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, exStyle = 0;
  std::u16string caption, cls, menu;
  // Set by a font line. WriteDialog then turns on DS_SETFONT and writes the font fields together.
  bool hasFont = false;
  uint32_t pointSize = 8, weight = FW_NORMAL, italic = 0, charset = DEFAULT_CHARSET;
  std::u16string face;
  std::vector<Control> controls;
};

struct MenuItem {
  // An item left at its defaults, with no flags, no id and no text, is a separator.
  uint32_t flags = 0;
  uint32_t id = 0;
  std::u16string text;
  bool popup = false;
  std::vector<MenuItem> items;
};

struct Menu {
  Where at;
  qvres::Key name;
  std::vector<MenuItem> items;
  // The first entry is the menu's own list, so a size of 1 means that no popup is open. New items
  // go to the last entry.
  std::vector<std::vector<MenuItem>*> open;  // the popups not yet ended
};

// The kinds of controls, with the styles they start from.
struct Kind {
  // The class code and the starting styles, which a control line's style field then adds to or
  // takes from.
  WORD atom;
  uint32_t style;
};
const std::map<std::string, Kind>& Kinds() {
  // The codes that a dialog template may carry in place of the names of the six predefined
  // classes.
  constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kScrollBar = 0x84,
                 kComboBox = 0x85;
  static const std::map<std::string, Kind> kinds = {
      {"PUSHBUTTON", {kButton, BS_PUSHBUTTON | WS_TABSTOP}},
      {"DEFPUSHBUTTON", {kButton, BS_DEFPUSHBUTTON | WS_TABSTOP}},
      {"CHECKBOX", {kButton, BS_CHECKBOX | WS_TABSTOP}},
      {"AUTOCHECKBOX", {kButton, BS_AUTOCHECKBOX | WS_TABSTOP}},
      {"3STATE", {kButton, BS_3STATE | WS_TABSTOP}},
      {"AUTO3STATE", {kButton, BS_AUTO3STATE | WS_TABSTOP}},
      {"RADIOBUTTON", {kButton, BS_RADIOBUTTON}},
      {"AUTORADIOBUTTON", {kButton, BS_AUTORADIOBUTTON}},
      {"GROUPBOX", {kButton, BS_GROUPBOX}},
      {"LTEXT", {kStatic, SS_LEFT | WS_GROUP}},
      {"CTEXT", {kStatic, SS_CENTER | WS_GROUP}},
      {"RTEXT", {kStatic, SS_RIGHT | WS_GROUP}},
      {"EDITTEXT", {kEdit, ES_LEFT | WS_BORDER | WS_TABSTOP}},
      {"COMBOBOX", {kComboBox, CBS_SIMPLE | WS_TABSTOP}},
      {"LISTBOX", {kListBox, LBS_NOTIFY | WS_BORDER}},
      {"SCROLLBAR", {kScrollBar, SBS_HORZ}},
  };
  return kinds;
}

// The predefined classes by name (any case), with no styles of their own.
WORD PredefinedAtom(const std::string& name) {
  static const std::map<std::string, WORD> atoms = {{"button", 0x80},  {"edit", 0x81},      {"static", 0x82},
                                                    {"listbox", 0x83}, {"scrollbar", 0x84}, {"combobox", 0x85}};
  std::string lower = name;
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  auto it = atoms.find(lower);
  // 0 tells DialogLine that the word is not a predefined class and should be taken as a class
  // name.
  return it == atoms.end() ? 0 : it->second;
}

// Gathers resources over one root source and its includes: call File for the root, then Finish
// once. Strings and resources are kept across files, so a repeated id or name is found even if the
// two lines are in different files.
class Compiler {
 public:
  explicit Compiler(std::vector<std::string> folders) : folders_(std::move(folders)) {}

  // `from` is the include line that named the source, and null for the root. It decides whether a
  // file that cannot be opened is reported at that line or on its own.
  void File(const std::string& source, const Where* from) {
    std::error_code ec;
    // Makes different spellings of one path equal for the test below. The weak form accepts a path
    // that does not exist, which leaves that error to the opening of the file.
    std::string canonical = std::filesystem::weakly_canonical(source, ec).string();
    if (ec) canonical = source;
    // The stack holds just the files being read now, so including a file twice in a row is not a
    // circle. It is empty for the root, so a null `from` is not used here.
    for (const auto& open : stack_)
      if (open == canonical) Fail(*from, "the include of " + source + " includes itself");
    std::ifstream in(source, std::ios::binary);
    if (!in) {
      if (from) Fail(*from, "cannot read " + source);
      throw Error{source + ": cannot be read"};
    }
    // The root source itself is not listed, so Inputs holds the includes and the files that lines
    // name.
    if (from) inputs_.push_back(source);
    stack_.push_back(canonical);
    std::string line;
    Where at{source, 0};
    // A file starts outside any section, whatever its includer had open.
    section_ = Section::kNone;
    while (std::getline(in, line)) {
      ++at.line;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Drops a UTF-8 byte order mark, which would otherwise become part of the first field or
      // hide a "[" at its start.
      if (at.line == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
      Line(line, at);
    }
    // Writes a dialog or menu that runs to the end of the file; no section goes on into the
    // including file.
    EndSection();
    stack_.pop_back();
  }

  std::vector<qvres::Resource> Finish() {
    // The strings become resources only now, because a block collects ids that may be spread over
    // several sections and files.
    for (auto& block : qvres::StringBlocks(strings_)) Add(std::move(block), Where{});
    // Moves the resources out, so a second call would not give them again.
    return std::move(resources_);
  }
  const std::vector<std::string>& Inputs() const { return inputs_; }

 private:
  enum class Section { kNone, kStrings, kFiles, kBitmaps, kCursors, kRcdata, kDialog, kMenu };

  // The first file that opens wins: beside the file that holds the line, then the -I folders in
  // the order given. For a line in an included file, that means the included file's folder and not
  // the root's.
  std::string Find(const std::string& path, const Where& at) {
    if (!path.empty() && path[0] == '/') return path;
    std::vector<std::string> tries = {Folder(at.file) + "/" + path};
    for (const auto& f : folders_) tries.push_back(f + "/" + path);
    for (const auto& t : tries)
      if (std::ifstream(t, std::ios::binary)) return t;
    Fail(at, "cannot read " + path);
  }

  // Reads the bytes unchanged and notes the path as found, which puts it into the depfile.
  std::string ReadInput(const std::string& path, const Where& at) {
    std::string found = Find(path, at);
    std::ifstream data(found, std::ios::binary);
    std::ostringstream bytes;
    bytes << data.rdbuf();
    inputs_.push_back(found);
    return bytes.str();
  }

  // Type and name together must be unique. ParseKey has already folded text names, so "logo" and
  // "LOGO" of one type count as a repeat.
  void Add(qvres::Resource r, const Where& at) {
    for (const auto& other : resources_)
      if (other.type == r.type && other.name == r.name) Fail(at, "the resource repeats an earlier one");
    resources_.push_back(std::move(r));
  }

  void Line(const std::string& raw, const Where& at) {
    // Menus and dialogs may be indented. Elsewhere the line stays as it is, because the blanks
    // around a string belong to its text.
    std::string line = section_ == Section::kMenu || section_ == Section::kDialog ? Trim(raw) : raw;
    if (line.empty() || line[0] == '#') return;
    if (line.compare(0, 8, "include\t") == 0) {
      // Has to come before File, which resets the section and may fill dialog_ or menu_ anew: an
      // open dialog would be lost. After the include the source must open a section again.
      EndSection();
      File(Find(Trim(line.substr(8)), at), &at);
      section_ = Section::kNone;
      return;
    }
    if (line[0] == '[') {
      if (line.back() != ']') Fail(at, "a section line ends with ']'");
      // The old section is written before StartSection overwrites the dialog or menu that it
      // gathered.
      EndSection();
      StartSection(line.substr(1, line.size() - 2), at);
      return;
    }
    auto fields = SplitTabs(line);
    switch (section_) {
      case Section::kStrings: StringLine(line, fields, at); break;
      case Section::kFiles: FileLine(fields, at); break;
      case Section::kBitmaps: BitmapLine(fields, at); break;
      case Section::kCursors: CursorLine(fields, at); break;
      case Section::kRcdata: RcdataLine(fields, at); break;
      case Section::kDialog: DialogLine(fields, at); break;
      case Section::kMenu: MenuLine(fields, at); break;
      case Section::kNone: Fail(at, "a line outside any section");
    }
  }

  void StartSection(const std::string& name, const Where& at) {
    static const std::map<std::string, Section> plain = {{"strings", Section::kStrings},
                                                         {"files", Section::kFiles},
                                                         {"bitmaps", Section::kBitmaps},
                                                         {"cursors", Section::kCursors},
                                                         {"rcdata", Section::kRcdata}};
    auto it = plain.find(name);
    if (it != plain.end()) {
      section_ = it->second;
      return;
    }
    // "[dialog 7]" is split into the kind "dialog" and the name "7". Without a blank the whole
    // text is the kind and the name stays empty, which ends in the error below.
    size_t blank = name.find(' ');
    std::string kind = name.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : Trim(name.substr(blank + 1));
    if ((kind == "dialog" || kind == "menu") && !rest.empty()) {
      if (kind == "dialog") {
        dialog_ = Dialog{};
        dialog_.at = at;
        dialog_.name = ParseKey(rest, false, at);
        section_ = Section::kDialog;
      } else {
        menu_ = Menu{};
        menu_.at = at;
        menu_.name = ParseKey(rest, false, at);
        // Set after the assignment to menu_, so that it points to the list inside the member.
        menu_.open = {&menu_.items};
        section_ = Section::kMenu;
      }
      return;
    }
    Fail(at, "unknown section [" + name + "]");
  }

  // Leaves no section open, so a second call in a row does nothing.
  void EndSection() {
    if (section_ == Section::kDialog) WriteDialog();
    if (section_ == Section::kMenu) WriteMenu();
    section_ = Section::kNone;
  }

  // ---- [strings], [files], [bitmaps], [cursors], [rcdata] ----

  void StringLine(const std::string& line, const std::vector<std::string>& fields, const Where& at) {
    uint32_t id;
    if (fields.size() < 2 || !ParseNumber(fields[0], &id) || id > 0xFFFF)
      Fail(at, "a string line is <id 0-65535><TAB><text>");
    std::string text = line.substr(fields[0].size() + 1);  // the text may hold tabs
    std::u16string wide;
    if (!Decode(text, &wide)) Fail(at, "the text is not UTF-8");
    auto seen = stringLines_.find(id);
    if (seen != stringLines_.end())
      Fail(at, "string " + std::to_string(id) + " repeats " +
                   (seen->second.file == at.file ? "" : seen->second.file + " ") + "line " +
                   std::to_string(seen->second.line));
    stringLines_[id] = at;
    std::u16string value = Unescape(wide, at);
    // Counted after the escapes are replaced. A string block stores each length in a 16-bit word.
    if (value.size() > 0xFFFF) Fail(at, "a string holds at most 65535 units");
    strings_.emplace_back(id, value);
  }

  void FileLine(const std::vector<std::string>& fields, const Where& at) {
    if (fields.size() != 3) Fail(at, "a file line is <type><TAB><name><TAB><path>");
    qvres::Resource r;
    r.type = ParseKey(fields[0], true, at);
    r.name = ParseKey(fields[1], false, at);
    // Finish builds the string blocks from the [strings] sections, so a ready-made block is not
    // taken. The test is on the id, so it does not matter how the source spells the type.
    if (r.type.id == qvres::kStringType) Fail(at, "strings belong in [strings]");
    r.data = ReadInput(fields[2], at);
    Add(std::move(r), at);
  }

  // A BMP file: its DIB (header, colour table and bits) without the file header.
  void BitmapLine(const std::vector<std::string>& fields, const Where& at) {
    if (fields.size() != 2) Fail(at, "a bitmap line is <name><TAB><path.bmp>");
    qvres::Key name = ParseKey(fields[0], false, at);
    std::string file = ReadInput(fields[1], at);
    // The smallest BMP has a 14-byte file header and a 40-byte info header. This check also covers
    // the fixed reads below, the last of which ends at byte 50.
    if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M') Fail(at, fields[1] + " is no BMP file");
    // `bits` is the place of the pixels, counted from the start of the file; `header` is the size
    // of the DIB header that begins at byte 14.
    const uint32_t bits = Read32(file, 10), header = Read32(file, 14);
    const uint32_t bitCount = Read16(file, 14 + 14), compression = Read32(file, 14 + 16), used = Read32(file, 14 + 32);
    // Sizes from 40 to 124 cover the plain info header up to the longest extended one. The 64-bit
    // sum cannot wrap.
    if (header < 40 || header > 124 || 14 + uint64_t(header) > file.size())
      Fail(at, fields[1] + " has a DIB header of an unknown size");
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
      Fail(at, fields[1] + " has " + std::to_string(bitCount) + " bits per pixel");
    // The bytes between header and pixels. Up to 8 bits this is a colour table of 4 bytes an
    // entry, with a count of 0 meaning a full one: 2 * 4 = 8 for 1 bit, 256 * 4 = 1024 for 8 bits.
    // Otherwise it is the three colour masks, 12 bytes, which compression 3 puts after a 40-byte
    // header.
    uint64_t table = bitCount <= 8 ? (used ? used : (1u << bitCount)) * 4ull : (compression == 3 && header == 40 ? 12 : 0);
    if (bitCount > 8 && used) table += used * 4ull;
    if (14 + header + table > bits || bits >= file.size()) Fail(at, fields[1] + " is cut or its bits overlap its header");
    qvres::Resource r;
    r.type = TypeId(2);
    r.name = name;
    // A resource has no field for the place of the pixels: they are expected directly after the
    // table. Any gap the file leaves there is dropped.
    r.data = file.substr(14, header + table) + file.substr(bits);
    Add(std::move(r), at);
  }

  // A .cur file: one RT_CURSOR per image (the hot spot, then the DIB) and the
  // RT_GROUP_CURSOR directory under the name.
  void CursorLine(const std::vector<std::string>& fields, const Where& at) {
    if (fields.size() != 2) Fail(at, "a cursor line is <name><TAB><path.cur>");
    qvres::Key name = ParseKey(fields[0], false, at);
    std::string file = ReadInput(fields[1], at);
    // A cursor file starts with three words: 0, the type 2 and the number of images.
    if (file.size() < 6 || Read16(file, 0) != 0 || Read16(file, 2) != 2 || Read16(file, 4) == 0)
      Fail(at, fields[1] + " is no cursor file");
    const uint32_t count = Read16(file, 4);
    if (6 + 16ull * count > file.size()) Fail(at, fields[1] + " is cut");
    Bytes group;
    group.Word(0);
    group.Word(2);
    group.Word(count);
    for (uint32_t i = 0; i < count; ++i) {
      // The directory's entries take 16 bytes each after the 6-byte header. Bytes 4 and 6 of an
      // entry hold the hot spot, where an icon file has planes and bits.
      const size_t e = 6 + 16 * size_t(i);
      const uint32_t hx = Read16(file, e + 4), hy = Read16(file, e + 6), size = Read32(file, e + 8),
                     offset = Read32(file, e + 12);
      // At least 40 bytes, so that width, height and bit count can be read from the DIB below. The
      // sum is made in 64 bits because both numbers come from the file.
      if (size < 40 || uint64_t(offset) + size > file.size()) Fail(at, fields[1] + " is cut");
      std::string dib = file.substr(offset, size);
      const uint32_t width = Read32(dib, 4), height = Read32(dib, 8), bits = Read16(dib, 14);
      // The hot spot goes in front of the DIB, because the group's entries have no place for it.
      Bytes image;
      image.Word(hx);
      image.Word(hy);
      image.data += dib;
      qvres::Resource r;
      r.type = TypeId(1);
      // Image ids go on counting over all cursor files, from 0x7001, so the images of two files do
      // not share a name.
      r.name = TypeId(++cursorIds_);
      r.data = image.data;
      Add(std::move(r), at);
      group.Word(width);
      group.Word(height);  // the DIB's: twice the cursor's
      group.Word(1);
      group.Word(bits);
      // Counts the 4 bytes of the hot spot too: a DIB of 1000 bytes is entered as 1004.
      group.Dword(static_cast<uint32_t>(image.data.size()));
      // Ends the entry, which has 14 bytes in a resource, against 16 in a file: a 2-byte id
      // replaces the 4-byte offset.
      group.Word(cursorIds_);
    }
    qvres::Resource r;
    r.type = TypeId(12);
    r.name = name;
    r.data = group.data;
    Add(std::move(r), at);
  }

  void RcdataLine(const std::vector<std::string>& fields, const Where& at) {
    if (fields.size() != 2) Fail(at, "an rcdata line is <name><TAB><16-bit words>");
    qvres::Resource r;
    r.type = TypeId(10);
    r.name = ParseKey(fields[0], false, at);
    // Negative words are stored in two's complement, so -1 and 65535 both become the bytes FF FF.
    Bytes words;
    std::istringstream in(fields[1]);
    std::string w;
    while (in >> w) words.Word(static_cast<uint32_t>(Int(w, -32768, 65535, at, "a word")));
    r.data = words.data;
    Add(std::move(r), at);
  }

  // ---- [dialog NAME] ----

  void DialogLine(const std::vector<std::string>& f, const Where& at) {
    const std::string& key = f[0];
    // Counts the key itself as a field. A control needs 7: key, kind, id, x, y, width and height;
    // text, style and extended style may follow.
    auto need = [&](size_t lo, size_t hi) {
      if (f.size() < lo || f.size() > hi) Fail(at, "wrong number of fields for " + key);
    };
    Dialog& d = dialog_;
    if (key == "caption") {
      need(2, 2);
      d.caption = Text(f[1], at);
    } else if (key == "rect") {
      need(5, 5);
      d.x = Int(f[1], -32768, 32767, at, "x");
      d.y = Int(f[2], -32768, 32767, at, "y");
      d.cx = Int(f[3], 0, 32767, at, "the width");
      d.cy = Int(f[4], 0, 32767, at, "the height");
      d.hasRect = true;
    } else if (key == "style") {
      need(2, 2);
      // Starts from 0, so the line replaces the default style completely.
      d.style = Styles(f[1], 0, at);
    } else if (key == "exstyle") {
      need(2, 2);
      d.exStyle = Styles(f[1], 0, at);
    } else if (key == "font") {
      need(3, 6);
      d.hasFont = true;
      d.pointSize = static_cast<uint32_t>(Int(f[1], 1, 0x7FFF, at, "the point size"));
      d.face = Text(f[2], at);
      if (f.size() > 3) d.weight = static_cast<uint32_t>(Int(f[3], 0, 1000, at, "the weight"));
      if (f.size() > 4) d.italic = static_cast<uint32_t>(Int(f[4], 0, 1, at, "italic"));
      if (f.size() > 5) d.charset = static_cast<uint32_t>(Int(f[5], 0, 255, at, "the character set"));
    } else if (key == "class") {
      need(2, 2);
      d.cls = Text(f[1], at);
    } else if (key == "menu") {
      need(2, 2);
      d.menu = Text(f[1], at);
    } else if (key == "control") {
      need(7, 10);
      Control c;
      c.at = at;
      // Tried in turn: a kind such as EDITTEXT, which brings its class and styles; a predefined
      // class such as "edit", which brings no styles; and last a class name of the program's own.
      auto kind = Kinds().find(f[1]);
      if (kind != Kinds().end()) {
        c.atom = kind->second.atom;
        c.style = kind->second.style;
      } else if (WORD atom = PredefinedAtom(f[1])) {
        c.atom = atom;
      } else {
        c.cls = Text(f[1], at);
        if (c.cls.empty()) Fail(at, "a control needs its kind or class");
      }
      // Added before the style field is read, so that "NOT WS_VISIBLE" can still hide a control.
      c.style |= WS_CHILD | WS_VISIBLE;
      c.id = Int(f[2], -1, 65535, at, "a control's id");
      c.x = Int(f[3], -32768, 32767, at, "x");
      c.y = Int(f[4], -32768, 32767, at, "y");
      c.cx = Int(f[5], 0, 32767, at, "the width");
      c.cy = Int(f[6], 0, 32767, at, "the height");
      if (f.size() > 7) {
        uint32_t ordinal;
        // "#101" becomes the number 101, for instance the bitmap that a static shows. The raw
        // field is tested, before its escapes are replaced.
        if (f[7].size() > 1 && f[7][0] == '#' && ParseNumber(f[7].substr(1), &ordinal) && ordinal <= 0xFFFF)
          c.ordinal = static_cast<WORD>(ordinal);
        else
          c.text = Text(f[7], at);
      }
      // Builds on the kind's styles, while the extended style below starts from 0.
      if (f.size() > 8) c.style = Styles(f[8], c.style, at);
      if (f.size() > 9) c.exStyle = Styles(f[9], 0, at);
      d.controls.push_back(c);
    } else {
      Fail(at, "unknown dialog line " + key);
    }
  }

  // Writes a number from 1 to 65535 as the word 0xFFFF and the number, and anything else as text:
  // "7" gives FFFF 0007. An empty text gives a single 0 word, which in a dialog's menu field means
  // no menu.
  static void NameOrOrdinal(Bytes& b, const std::u16string& text) {
    uint32_t n;
    std::string ascii(text.begin(), text.end());
    if (!text.empty() && text[0] != u'#' && ParseNumber(ascii, &n) && n && n <= 0xFFFF) {
      b.Word(0xFFFF);
      b.Word(n);
    } else {
      b.Text(text);
    }
  }

  // Checks and writes the gathered dialog. The checks wait until here because the rect line may
  // come after the controls.
  void WriteDialog() {
    Dialog& d = dialog_;
    if (!d.hasRect) Fail(d.at, "a dialog needs its rect");
    if (d.controls.size() > 0xFFFF) Fail(d.at, "too many controls");
    // Maps a control's id to the line that used it first.
    std::map<long long, size_t> ids;
    for (const Control& c : d.controls) {
      // A combo box's height holds its list, which may drop out of the dialog.
      const bool combo = c.atom == 0x85 || lstrcmpiW(c.cls.c_str(), u"ComboBox") == 0;
      // An edge may touch the border: x = 40 and a width of 10 fit a dialog 50 wide, x = 41 does
      // not. A combo box need only begin above the lower edge: in a dialog 40 high, one at y = 30
      // with a height of 60 passes.
      if (c.x < 0 || c.y < 0 || c.x + c.cx > d.cx || (combo ? c.y >= d.cy : c.y + c.cy > d.cy))
        Fail(c.at, "the control lies outside its dialog (" + std::to_string(d.cx) + " x " + std::to_string(d.cy) + ")");
      // Controls that are never addressed, such as labels, may share the id -1.
      if (c.id == -1) continue;
      auto seen = ids.find(c.id);
      if (seen != ids.end())
        Fail(c.at, "the id " + std::to_string(c.id) + " repeats line " + std::to_string(seen->second));
      ids[c.id] = c.at.line;
    }
    Bytes b;
    // Version 1 and the signature 0xFFFF mark an extended dialog template. From here on the order
    // and width of each write are the layout itself: there are no tags by which a reader could
    // find a misplaced field.
    b.Word(1);
    b.Word(0xFFFF);
    b.Dword(0);  // help id
    b.Dword(d.exStyle);
    b.Dword(d.style | (d.hasFont ? DS_SETFONT : 0));
    b.Word(static_cast<uint32_t>(d.controls.size()));
    // Word keeps the low 16 bits, so a negative position is stored in two's complement: -5 becomes
    // 0xFFFB.
    b.Word(static_cast<uint32_t>(d.x));
    b.Word(static_cast<uint32_t>(d.y));
    b.Word(static_cast<uint32_t>(d.cx));
    b.Word(static_cast<uint32_t>(d.cy));
    NameOrOrdinal(b, d.menu);
    b.Text(d.cls);
    b.Text(d.caption);
    // A reader expects these fields only when DS_SETFONT is set, so both depend on the same flag.
    if (d.hasFont) {
      b.Word(d.pointSize);
      b.Word(d.weight);
      b.Byte(d.italic);
      b.Byte(d.charset);
      b.Text(d.face);
    }
    for (const Control& c : d.controls) {
      // Each control starts on a 4-byte boundary, counted from the start of the template. The
      // texts before it can leave any even length, and a reader skips the same padding.
      b.Pad4();
      b.Dword(0);  // help id
      b.Dword(c.exStyle);
      b.Dword(c.style);
      b.Word(static_cast<uint32_t>(c.x));
      b.Word(static_cast<uint32_t>(c.y));
      b.Word(static_cast<uint32_t>(c.cx));
      b.Word(static_cast<uint32_t>(c.cy));
      // The extended template has 32 bits for an id, so -1 is stored as 0xFFFFFFFF.
      b.Dword(static_cast<uint32_t>(c.id));
      if (c.atom) {
        // 0xFFFF where a text would begin announces a number: here the class code, below the
        // ordinal.
        b.Word(0xFFFF);
        b.Word(c.atom);
      } else {
        b.Text(c.cls);
      }
      if (c.ordinal) {
        b.Word(0xFFFF);
        b.Word(c.ordinal);
      } else {
        b.Text(c.text);
      }
      b.Word(0);  // no creation data
    }
    qvres::Resource r;
    r.type = TypeId(5);
    r.name = d.name;
    r.data = b.data;
    Add(std::move(r), d.at);
  }

  // ---- [menu NAME] ----

  void MenuLine(const std::vector<std::string>& f, const Where& at) {
    Menu& m = menu_;
    const std::string& key = f[0];
    // An absent flags field counts as 0, so both line forms can use the same call.
    auto flags = [&](size_t i) { return f.size() > i ? Styles(f[i], 0, at) : 0u; };
    if (key == "popup") {
      if (f.size() < 2 || f.size() > 3) Fail(at, "a popup line is popup<TAB><text>[<TAB><flags>]");
      MenuItem item;
      item.popup = true;
      item.text = Text(f[1], at);
      item.flags = flags(2);
      m.open.back()->push_back(item);
      // Points to the list inside the item just stored. The pointer stays good while the popup is
      // open, because new items go only to the innermost list: the outer vector cannot grow and
      // move its items before "end" removes this entry.
      m.open.push_back(&m.open.back()->back().items);
    } else if (key == "item") {
      if (f.size() < 3 || f.size() > 4) Fail(at, "an item line is item<TAB><id><TAB><text>[<TAB><flags>]");
      MenuItem item;
      item.id = static_cast<uint32_t>(Int(f[1], 1, 65535, at, "a menu item's id"));
      item.text = Text(f[2], at);
      item.flags = flags(3);
      m.open.back()->push_back(item);
    } else if (key == "separator") {
      if (f.size() != 1) Fail(at, "a separator line has no fields");
      m.open.back()->push_back(MenuItem{});
    } else if (key == "end") {
      // The first list is the menu's own and is not closed by "end".
      if (m.open.size() < 2) Fail(at, "end without a popup");
      // The end of a list is marked on its last item, so a list without items could not be ended.
      if (m.open.back()->empty()) Fail(at, "an empty popup");
      m.open.pop_back();
    } else {
      Fail(at, "unknown menu line " + key);
    }
  }

  // Writes a list depth first, a popup's items directly after the popup itself. MF_END on the last
  // item of each level is all that tells a reader to go back up: for a popup that ends the menu
  // and holds one item, both carry it.
  static void MenuItems(Bytes& b, const std::vector<MenuItem>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      const MenuItem& it = items[i];
      uint32_t flags = it.flags | (it.popup ? MF_POPUP : 0) | (i + 1 == items.size() ? MF_END : 0);
      b.Word(flags);
      // A popup has no id field, so a reader must look at MF_POPUP before it knows where the text
      // starts.
      if (!it.popup) b.Word(it.id);
      b.Text(it.text);
      if (it.popup) MenuItems(b, it.items);
    }
  }

  void WriteMenu() {
    Menu& m = menu_;
    if (m.open.size() > 1) Fail(m.at, "a popup of the menu has no end");
    if (m.items.empty()) Fail(m.at, "an empty menu");
    Bytes b;
    // The version and the header's extra size, both 0 for a plain menu template.
    b.Word(0);
    b.Word(0);
    MenuItems(b, m.items);
    qvres::Resource r;
    r.type = TypeId(4);
    r.name = m.name;
    r.data = b.data;
    Add(std::move(r), m.at);
  }

  std::vector<std::string> folders_;
  // The paths of the files being read, the innermost last.
  std::vector<std::string> stack_;
  std::vector<std::string> inputs_;
  Section section_ = Section::kNone;
  std::vector<std::pair<uint32_t, std::u16string>> strings_;
  // Where each string id was first given, for the message about a repeat.
  std::map<uint32_t, Where> stringLines_;
  std::vector<qvres::Resource> resources_;
  // This and menu_ are valid only while their section is open; StartSection resets them.
  Dialog dialog_;
  Menu menu_;
  uint32_t cursorIds_ = 0x7000;  // the images of cursor files, above the ids a source names
};

// Writes beside the target and renames at the end, so a run that stops midway leaves no
// half-written file under the final name. The inner scope closes the stream before the rename.
void WriteFile(const std::string& path, const std::string& data) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw Error{path + ": cannot be written"};
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw Error{path + ": cannot be written"};
}

std::string EmbedSource(const std::string& image) {
  // `used` keeps the array, to which no code refers, and the alignment makes offsets that are
  // multiples of 4 in the image aligned in memory too, since the resources are read in place.
  std::string out =
      "// Generated by qvrc: the module's resources, read by the platform's\n"
      "// resource functions from the section \"qvrsrc\".\n"
      "__attribute__((section(\"qvrsrc\"), used, aligned(16)))\n"
      "static const unsigned char qv_resource_image[] = {\n";
  // Room enough for the longest piece, "255," and its terminator.
  char buffer[8];
  for (size_t i = 0; i < image.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%u,", static_cast<unsigned char>(image[i]));
    out += buffer;
    if (i % 24 == 23) out += "\n";
  }
  out += "\n};\n";
  return out;
}

}  // namespace

// Returns 0 on success, 1 for an error in the source or a file, and 2 for wrong arguments.
int main(int argc, char** argv) {
  std::vector<std::string> args, folders;
  for (int i = 1; i < argc; ++i) {
    // May stand anywhere among the arguments. A last "-I" with no folder after it is counted as a
    // plain argument.
    if (std::strcmp(argv[i], "-I") == 0 && i + 1 < argc)
      folders.push_back(argv[++i]);
    else
      args.push_back(argv[i]);
  }
  if (args.size() < 3 || args.size() > 4 || (args[0] != "module" && args[0] != "embed")) {
    std::cerr << "usage: qvrc module|embed <source> <output> [<depfile>] [-I <folder>]...\n";
    return 2;
  }
  try {
    Compiler compiler(folders);
    compiler.File(args[1], nullptr);
    std::string image = qvres::Write(compiler.Finish());
    std::vector<qvres::Entry> check;
    std::string error;
    // Reads the finished image back with the parser and stops before any output is written if it
    // is refused.
    if (!qvres::Parse(image, &check, &error)) throw Error{"internal error: " + error};
    WriteFile(args[2], args[0] == "embed" ? EmbedSource(image) : image);
    if (args.size() > 3) {
      // One rule in the form of a makefile, such as "out.dll: a.rc.txt logo.bmp", so that a build
      // can run the compiler again when an input changes.
      std::string deps = args[2] + ":";
      for (const auto& p : compiler.Inputs()) deps += " " + p;
      WriteFile(args[3], deps + "\n");
    }
  } catch (const Error& e) {
    std::cerr << "qvrc: " << e.message << "\n";
    return 1;
  }
  return 0;
}

// The built-in "hhctrl.ocx": calls recorded, window types kept, topics shown
// in a window of ours naming the file and the topic.
#include <map>

#include "user/htmlhelp.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "wm.h"

namespace qvuser {
namespace {

// A window type with its strings owned here (the record's pointers point
// into them).
struct WinType {
  // HH_GET_WIN_TYPE hands out the address of this record, so it has to stay where it is while the
  // type exists.
  HH_WINTYPE record{};
  std::u16string name, caption;
  // Null until ShowTopic creates the window, and null again once HelpProc sees WM_NCDESTROY.
  // record.hwndHelp mirrors it.
  HWND window = nullptr;
};

struct Help {
  std::vector<QvHtmlHelpCall> calls;
  // Types outlive their windows and go only in ResetHtmlHelp, so a record pointer held by a caller
  // survives HH_CLOSE_ALL.
  std::map<std::u16string, std::unique_ptr<WinType>> types;  // by upper-case name
  std::map<HWND, std::u16string> windows;                    // window -> text shown
  bool registered = false;
};

Help& H() {
  static Help* h = new Help;
  return *h;
}

constexpr char16_t kClass[] = u"QvHtmlHelp";

// Only ASCII letters are folded: "Main" and "MAIN" name one type, while accented letters must
// match exactly.
std::u16string Upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

LRESULT CALLBACK HelpProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      InflateRect(&r, -8, -8);
      // A lookup with find, because operator[] would add an empty entry for a window painted
      // before ShowTopic has stored its text.
      auto it = H().windows.find(hwnd);
      if (it != H().windows.end()) {
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        // DT_NOPREFIX keeps an "&" in a file or topic name from turning into an underline.
        DrawTextW(dc, it->second.c_str(), -1, &r, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, old);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY: {
      Help& h = H();
      h.windows.erase(hwnd);
      // The type itself is kept with its caption and position, so the next ShowTopic can open a
      // fresh window from them.
      for (auto& [name, type] : h.types)
        if (type->window == hwnd) type->window = type->record.hwndHelp = nullptr;
      break;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterHelpClass() {
  Help& h = H();
  if (h.registered) return;
  WNDCLASSW wc{};
  // The redraw styles repaint the whole window on a resize, since the word wrapping depends on its
  // width.
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = HelpProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);
  h.registered = true;
}

// "name.chm::/topic.htm>type" -> its parts.
void SplitFile(const std::u16string& full, std::u16string* file, std::u16string* topic, std::u16string* type) {
  std::u16string f = full;
  // The type is cut off before the topic, or it would stay attached to it: "a.chm::/b.htm>main"
  // gives "main", then "/b.htm", then "a.chm". A missing part leaves its output as the caller set
  // it.
  size_t gt = f.find(u'>');
  if (gt != std::u16string::npos) {
    *type = f.substr(gt + 1);
    f.resize(gt);
  }
  size_t colons = f.find(u"::");
  if (colons != std::u16string::npos) {
    *topic = f.substr(colons + 2);
    f.resize(colons);
  }
  *file = f;
}

// The map keeps ownership of the result, which is valid until ResetHtmlHelp. The key is folded,
// but the name keeps the spelling of the first request. Without create, an unknown name gives
// null.
WinType* FindType(const std::u16string& name, bool create) {
  Help& h = H();
  auto it = h.types.find(Upper(name));
  if (it != h.types.end()) return it->second.get();
  if (!create) return nullptr;
  auto t = std::make_unique<WinType>();
  t->name = name;
  t->record.cbStruct = sizeof(HH_WINTYPE);
  t->record.fUniCodeStrings = TRUE;
  // This points into the heap object, so moving the unique_ptr into the map below does not disturb
  // it.
  t->record.pszType = t->name.c_str();
  WinType* raw = t.get();
  h.types[Upper(name)] = std::move(t);
  return raw;
}

void CopyType(WinType* t, const HH_WINTYPE& in) {
  std::u16string name = t->name;
  // The plain copy brings in the caller's pointers. The lines below replace each with our own
  // string or null, so none is used after the caller frees it.
  t->record = in;
  t->caption = in.pszCaption ? in.pszCaption : u"";
  t->record.pszType = t->name.c_str();
  t->record.pszCaption = in.pszCaption ? t->caption.c_str() : nullptr;
  // Strings the window does not use are not kept.
  t->record.pszToc = t->record.pszIndex = t->record.pszFile = t->record.pszHome = nullptr;
  t->record.pszJump1 = t->record.pszJump2 = t->record.pszUrlJump1 = t->record.pszUrlJump2 = nullptr;
  t->record.pszCustomTabs = nullptr;
  t->record.paInfoTypes = nullptr;
  // The caller's window handle is ignored; the one kept here is authoritative.
  t->record.hwndHelp = t->window;
}

// Opens (or reuses) the window of the type (or of the file without one) and
// shows the file and topic in it.
HWND ShowTopic(HWND caller, const std::u16string& file, const std::u16string& topic, const std::u16string& typeName) {
  RegisterHelpClass();
  Help& h = H();
  // A file without a type gets one named after itself, such as "(a.chm)", so showing it again
  // reuses its window. Files shown under the same type name share one window.
  WinType* type = FindType(typeName.empty() ? u"(" + file + u")" : typeName, true);
  std::u16string text = file + u"\n" + (topic.empty() ? u"(contents)" : topic);
  HWND w = type->window;
  if (!w || !IsWindow(w)) {
    RECT r{200, 150, 680, 510};
    const RECT& want = type->record.rcWindowPos;
    // An empty or inverted rectangle, as in a new type, leaves the default of 480 x 360 at (200,
    // 150).
    if (want.right > want.left && want.bottom > want.top) r = want;
    std::u16string caption = !type->caption.empty() ? type->caption : u"Help";
    w = CreateWindowExW(0, kClass, caption.c_str(), WS_OVERLAPPEDWINDOW, r.left, r.top, r.right - r.left,
                        r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    if (!w) return nullptr;
    if (Window* win = Get(w)) win->role = "help";
    type->window = type->record.hwndHelp = w;
    // Set only on creation: a reused window keeps the caller that first opened it.
    type->record.hwndCaller = caller;
  }
  h.windows[w] = text;
  // Repeated for a reused window, because HH_SET_WIN_TYPE may have changed the caption since it
  // was created.
  SetWindowTextW(w, (!type->caption.empty() ? type->caption : u"Help").c_str());
  ShowWindow(w, SW_SHOWNORMAL);
  InvalidateRect(w, nullptr, TRUE);
  return w;
}

// Each case ends in break rather than return, so that failed and unknown commands also reach the
// recording at the end.
HWND HtmlHelpImpl(HWND caller, LPCWSTR fileArg, UINT command, DWORD_PTR data) {
  Help& h = H();
  QvHtmlHelpCall call;
  call.caller = caller;
  call.file = fileArg ? fileArg : u"";
  call.command = command;
  call.data = data;
  std::u16string file, topic, typeName;
  SplitFile(call.file, &file, &topic, &typeName);
  HWND result = nullptr;
  switch (command) {
    case HH_DISPLAY_TOPIC:
    case HH_DISPLAY_TOC:
    case HH_DISPLAY_INDEX:
    case HH_DISPLAY_SEARCH:
      // A topic passed in data overrides one given after "::" in the file name.
      if (command == HH_DISPLAY_TOPIC && data) topic = reinterpret_cast<LPCWSTR>(data);
      call.topic = topic;
      result = ShowTopic(caller, file, topic, typeName);
      break;
    case HH_HELP_CONTEXT:
      // The number is only turned into text, not looked up: 1001 shows as "context 1001".
      call.topic = u"context " + QvUtf8ToUtf16(std::to_string(static_cast<unsigned long>(data)));
      result = ShowTopic(caller, file, call.topic, typeName);
      break;
    case HH_GET_WIN_TYPE: {
      // The type named after ">" (created with defaults when new); its
      // record stays ours and the caller may change it in place.
      auto** out = reinterpret_cast<HH_WINTYPE**>(data);
      // Failure is -1 here, because null already means that the type exists but has no window.
      if (typeName.empty() || !out) {
        result = reinterpret_cast<HWND>(-1);
        break;
      }
      WinType* t = FindType(typeName, true);
      *out = &t->record;
      result = t->window;
      break;
    }
    case HH_SET_WIN_TYPE: {
      auto* in = reinterpret_cast<const HH_WINTYPE*>(data);
      if (!in || !in->pszType) {
        result = nullptr;
        break;
      }
      // The name in the record wins over one after ">" in the file argument, and is also the one
      // recorded.
      typeName = in->pszType;
      WinType* t = FindType(typeName, true);
      CopyType(t, *in);
      result = t->window;
      break;
    }
    case HH_GET_WIN_HANDLE: {
      // Asking for a handle must not create the type, hence false.
      WinType* t = data ? FindType(reinterpret_cast<LPCWSTR>(data), false) : nullptr;
      result = t ? t->window : nullptr;
      break;
    }
    case HH_CLOSE_ALL: {
      // The handles are copied first: DestroyWindow reaches WM_NCDESTROY, which erases from
      // h.windows and would invalidate a loop running over it.
      std::vector<HWND> open;
      for (auto& [w, text] : h.windows) open.push_back(w);
      for (HWND w : open) DestroyWindow(w);
      break;
    }
    case HH_INITIALIZE:
      if (data) *reinterpret_cast<DWORD*>(data) = 1;
      break;
    default: break;
  }
  // Read after the switch, since HH_SET_WIN_TYPE replaces typeName.
  call.type = typeName;
  call.result = result;
  h.calls.push_back(call);
  return result;
}

// The constructor of the global below registers the module during static initialisation, without
// an explicit call.
struct RegisterHhctrl {
  RegisterHhctrl() {
    static const QvBuiltinExport exports[] = {{"HtmlHelpW", reinterpret_cast<FARPROC>(&HtmlHelpImpl), 15},
                                              {nullptr, nullptr}};
    QvRegisterBuiltinModule("hhctrl.ocx", exports);
  }
} g_registerHhctrl;

}  // namespace

// Windows go first, while the types still exist, because HelpProc walks them on destruction. The
// window class stays registered, and so does its flag.
void ResetHtmlHelp() {
  Help& h = H();
  std::vector<HWND> open;
  for (auto& [w, text] : h.windows) open.push_back(w);
  for (HWND w : open) DestroyWindow(w);
  h.windows.clear();
  h.calls.clear();
  h.types.clear();
}

}  // namespace qvuser

using namespace qvuser;

extern "C" HWND WINAPI HtmlHelpW(HWND caller, LPCWSTR file, UINT command, DWORD_PTR data) {
  return HtmlHelpImpl(caller, file, command, data);
}

std::vector<QvHtmlHelpCall> QvHtmlHelpCalls() { return H().calls; }

std::vector<HWND> QvHtmlHelpWindows() {
  std::vector<HWND> out;
  // Map order, so sorted by handle and not by the time of opening.
  for (auto& [w, text] : H().windows) out.push_back(w);
  return out;
}

// Gives an empty string for a closed window or a handle that is not a help window.
std::u16string QvHtmlHelpWindowText(HWND help) {
  auto it = H().windows.find(help);
  return it == H().windows.end() ? std::u16string() : it->second;
}

void QvHtmlHelpReset() { ResetHtmlHelp(); }

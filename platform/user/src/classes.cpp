// Window classes: the system classes, global and local registrations.
#include "classes.h"
#include "wm.h"

#include <list>
#include <memory>
#include <mutex>

#include "win32/strings.h"
#include "win32/sync.h"

namespace qvuser {
namespace {

// Keeps a locked table of window classes, filled with the system classes on first use, and answers
// the class functions from it. A name is searched as the module's local class, then as a global
// class, then as a system class, so a program can put its own class in front of a standard one.
// Registration checks its input and adds an entry; AcquireClass and ReleaseClass count the windows
// of a class, and a class in use cannot be unregistered. The mutex is not recursive: FindClass
// takes no lock, and its callers here already hold it.
constexpr size_t kMaxClassName = 256;
// Atoms run from here to 0xFFFF, which leaves room for 0x4000 different names.
constexpr ATOM kFirstAtom = 0xC000;

LRESULT CALLBACK DialogClassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefDlgProcW(w, m, wp, lp); }

// What differs between the system classes; the Table constructor copies it and leaves the other
// WindowClass fields at their defaults, so they have no icon, menu or background.
struct SystemClass {
  const char16_t* name;
  WNDPROC proc;
  UINT style;
  int wndExtra;
  LPCWSTR cursor;
};
// The standard controls with their own procedures, the dialog class, the
// list of a drop-down combo box and the popup menu.
const SystemClass kSystemClasses[] = {
    {u"Button", ButtonProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, 8, IDC_ARROW},
    {u"ComboBox", ComboBoxProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, 8, IDC_ARROW},
    {u"Edit", EditProc, CS_DBLCLKS | CS_PARENTDC, 8, IDC_IBEAM},
    {u"ListBox", ListBoxProc, CS_DBLCLKS | CS_PARENTDC, 8, IDC_ARROW},
    {u"ScrollBar", ScrollBarProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW, 8, IDC_ARROW},
    {u"Static", StaticProc, CS_DBLCLKS | CS_PARENTDC, 8, IDC_ARROW},
    {u"#32770", DialogClassProc, CS_DBLCLKS | CS_SAVEBITS, DLGWINDOWEXTRA, IDC_ARROW},
    {u"ComboLBox", ComboListProc, CS_DBLCLKS | CS_SAVEBITS, 8, IDC_ARROW},
    {u"#32768", MenuPopupProc, CS_DBLCLKS | CS_SAVEBITS, 8, IDC_ARROW},
};
// The number is 32770 in decimal, the same as in the name "#32770", but the table gives that name
// an ordinary atom from kFirstAtom on. Matches therefore needs a case for it.
constexpr ATOM kDialogAtom = 0x8002;  // WC_DIALOG

bool SameName(const std::u16string& a, LPCWSTR b) {
  // Ordinal and without regard to case: "BUTTON" finds "Button". The -1 means that b ends at its
  // null character.
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

struct Table {
  std::mutex lock;
  std::list<std::unique_ptr<WindowClass>> classes;  // stable addresses
  // Entries are not removed when a class is unregistered, since that would shift the atoms of the
  // names after it.
  std::vector<std::u16string> atomNames;            // atom kFirstAtom + i names atomNames[i]

  // Runs inside the first call of TheTable. The order of kSystemClasses fixes the atoms: "Button"
  // gets 0xC000, "ComboBox" 0xC001.
  Table() {
    for (const SystemClass& s : kSystemClasses) {
      auto c = std::make_unique<WindowClass>();
      c->name = s.name;
      c->atom = AtomFor(c->name.c_str());
      c->kind = ClassKind::kSystem;
      c->style = s.style | CS_GLOBALCLASS;
      c->wndProc = s.proc;
      c->wndExtra = s.wndExtra;
      c->cursor = LoadCursorW(nullptr, s.cursor);
      classes.push_back(std::move(c));
    }
  }

  // The atom of a class name: the same name keeps its atom; 0 when the atoms
  // are used up.
  ATOM AtomFor(LPCWSTR name) {
    // Classes of different modules with the same name share one atom, so a search by atom still
    // needs the kind and instance to tell them apart.
    for (size_t i = 0; i < atomNames.size(); ++i)
      if (SameName(atomNames[i], name)) return static_cast<ATOM>(kFirstAtom + i);
    if (atomNames.size() >= 0x10000u - kFirstAtom) return 0;
    atomNames.emplace_back(name);
    return static_cast<ATOM>(kFirstAtom + atomNames.size() - 1);
  }

  // The name may be an atom in the low word of the pointer. That must be settled before SameName,
  // which would read the number as an address.
  static bool Matches(const WindowClass& c, LPCWSTR name) {
    if (IS_INTRESOURCE(name) && static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name)) == kDialogAtom)
      return c.kind == ClassKind::kSystem && c.name == u"#32770";
    if (IS_INTRESOURCE(name)) return c.atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    return SameName(c.name, name);
  }

  // With anyInstance the instance is ignored, as for global and system classes. The pointer stays
  // good while the class is in the list, so the lock must be held.
  WindowClass* Find(LPCWSTR name, ClassKind kind, HINSTANCE instance, bool anyInstance) {
    for (auto& c : classes)
      if (c->kind == kind && (anyInstance || c->instance == instance) && Matches(*c, name)) return c.get();
    return nullptr;
  }
};

Table& TheTable() {
  // Built once, at the first call, even when several threads arrive together.
  static Table table;
  return table;
}

// Accepts 1 to 256 characters. The count stops at the 257th, so an overlong string is not read to
// its end.
bool ValidName(LPCWSTR name) {
  if (name == nullptr) return false;
  if (IS_INTRESOURCE(name)) return false;  // a new class needs a name
  size_t n = 0;
  while (name[n] != 0)
    if (++n > kMaxClassName) return false;
  return n > 0;
}

ATOM Register(const WNDCLASSEXW& wc) {
  // Checked before the lock is taken. A negative extra size would become a huge length in
  // classBytes.assign.
  if (!ValidName(wc.lpszClassName) || wc.cbClsExtra < 0 || wc.cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  const bool global = (wc.style & CS_GLOBALCLASS) != 0;
  // A global name may exist once in the process, a local one once per module. System classes are
  // not looked at, so registering a local "Button" works and hides the standard one from that
  // module.
  const bool taken = global ? t.Find(wc.lpszClassName, ClassKind::kGlobal, nullptr, true) != nullptr
                            : t.Find(wc.lpszClassName, ClassKind::kLocal, wc.hInstance, false) != nullptr;
  if (taken) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // Comes after the check for a taken name, so a refused duplicate adds nothing to atomNames.
  const ATOM atom = t.AtomFor(wc.lpszClassName);
  if (atom == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto c = std::make_unique<WindowClass>();
  c->atom = atom;
  c->name = wc.lpszClassName;
  c->kind = global ? ClassKind::kGlobal : ClassKind::kLocal;
  c->style = wc.style;
  c->wndProc = wc.lpfnWndProc;
  c->clsExtra = wc.cbClsExtra;
  c->wndExtra = wc.cbWndExtra;
  c->instance = wc.hInstance;
  c->icon = wc.hIcon;
  c->iconSmall = wc.hIconSm;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  // A resource id is kept as the number it is; a string is copied, so the caller may free its own
  // afterwards.
  if (wc.lpszMenuName != nullptr && IS_INTRESOURCE(wc.lpszMenuName)) {
    c->menuName = wc.lpszMenuName;
  } else if (wc.lpszMenuName != nullptr) {
    c->menuText = wc.lpszMenuName;
    c->menuName = c->menuText.c_str();  // the class never moves: the text stays put
  }
  c->classBytes.assign(static_cast<size_t>(wc.cbClsExtra), 0);
  t.classes.push_back(std::move(c));
  return atom;
}

// Copies a class's registration out; lpszClassName is the name asked for.
void Describe(const WindowClass& c, LPCWSTR askedName, WNDCLASSEXW* out) {
  out->style = c.style;
  out->lpfnWndProc = c.wndProc;
  out->cbClsExtra = c.clsExtra;
  out->cbWndExtra = c.wndExtra;
  out->hInstance = c.instance;
  out->hIcon = c.icon;
  out->hCursor = c.cursor;
  out->hbrBackground = c.background;
  out->lpszMenuName = c.menuName;
  out->lpszClassName = askedName;
  out->hIconSm = c.iconSmall;
}

// The lock covers both the search and the copying, so the class cannot be unregistered in between.
BOOL Lookup(HINSTANCE instance, LPCWSTR name, WNDCLASSEXW* out) {
  if (name == nullptr || out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  const WindowClass* c = FindClass(name, instance);
  if (c == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  Describe(*c, name, out);
  // The atom serves as the true result; Register refuses atom 0, so a class that was found does
  // not read as FALSE.
  return c->atom;
}

}  // namespace

WindowClass* FindClass(LPCWSTR name, HINSTANCE instance) {
  Table& t = TheTable();
  if (WindowClass* c = t.Find(name, ClassKind::kLocal, instance, false)) return c;
  if (WindowClass* c = t.Find(name, ClassKind::kGlobal, nullptr, true)) return c;
  return t.Find(name, ClassKind::kSystem, nullptr, true);
}

// Search and count happen under one lock: otherwise the class could be unregistered between being
// found and being marked as used.
WindowClass* AcquireClass(LPCWSTR name, HINSTANCE instance) {
  if (name == nullptr) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  WindowClass* c = FindClass(name, instance);
  if (c) ++c->windows;
  return c;
}

void ReleaseClass(WindowClass* cls) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  // The count is unsigned; the test keeps a surplus release from wrapping it around, which would
  // block unregistering for good.
  if (cls && cls->windows > 0) --cls->windows;
}

}  // namespace qvuser

using qvuser::ClassKind;
using qvuser::WindowClass;

extern "C" ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass) {
  if (lpWndClass == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Zeroing the structure leaves hIconSm null, the one handle the older structure lacks.
  WNDCLASSEXW ex{};
  ex.cbSize = sizeof ex;
  ex.style = lpWndClass->style;
  ex.lpfnWndProc = lpWndClass->lpfnWndProc;
  ex.cbClsExtra = lpWndClass->cbClsExtra;
  ex.cbWndExtra = lpWndClass->cbWndExtra;
  ex.hInstance = lpWndClass->hInstance;
  ex.hIcon = lpWndClass->hIcon;
  ex.hCursor = lpWndClass->hCursor;
  ex.hbrBackground = lpWndClass->hbrBackground;
  ex.lpszMenuName = lpWndClass->lpszMenuName;
  ex.lpszClassName = lpWndClass->lpszClassName;
  return qvuser::Register(ex);
}

extern "C" ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpWndClass) {
  // A wrong cbSize means another layout, whose fields could not be trusted to lie where they are
  // read.
  if (lpWndClass == nullptr || lpWndClass->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return qvuser::Register(*lpWndClass);
}

extern "C" BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
  if (lpClassName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  qvuser::Table& t = qvuser::TheTable();
  std::lock_guard<std::mutex> guard(t.lock);
  // Unlike FindClass, this also asks for the right instance on a global class, so a module can
  // remove just its own. System classes are not searched and cannot be removed.
  WindowClass* c = t.Find(lpClassName, ClassKind::kLocal, hInstance, false);
  if (c == nullptr) c = t.Find(lpClassName, ClassKind::kGlobal, hInstance, false);
  if (c == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // Erasing the list entry frees the class, and with it the menu text that earlier queries may
  // have returned.
  t.classes.remove_if([c](const std::unique_ptr<WindowClass>& p) { return p.get() == c; });
  return TRUE;
}

extern "C" BOOL WINAPI GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) {
  if (lpwcx == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WNDCLASSEXW out{};
  const BOOL found = qvuser::Lookup(hInstance, lpszClass, &out);
  if (found) {
    // The caller's own size is put back before the whole structure is overwritten. On failure the
    // caller's structure is left untouched.
    out.cbSize = lpwcx->cbSize;
    *lpwcx = out;
  }
  return found;
}

extern "C" BOOL WINAPI GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass) {
  if (lpWndClass == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WNDCLASSEXW ex{};
  const BOOL found = qvuser::Lookup(hInstance, lpClassName, &ex);
  // Copied field by field because WNDCLASSW has neither cbSize nor hIconSm; on failure nothing is
  // written.
  if (found) {
    lpWndClass->style = ex.style;
    lpWndClass->lpfnWndProc = ex.lpfnWndProc;
    lpWndClass->cbClsExtra = ex.cbClsExtra;
    lpWndClass->cbWndExtra = ex.cbWndExtra;
    lpWndClass->hInstance = ex.hInstance;
    lpWndClass->hIcon = ex.hIcon;
    lpWndClass->hCursor = ex.hCursor;
    lpWndClass->hbrBackground = ex.hbrBackground;
    lpWndClass->lpszMenuName = ex.lpszMenuName;
    lpWndClass->lpszClassName = ex.lpszClassName;
  }
  return found;
}

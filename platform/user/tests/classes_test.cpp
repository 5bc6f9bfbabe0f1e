/*
 * Checks how window classes are registered, looked up, shadowed and removed, and that the default
 * procedure lets a window be created. Class() fills a registration record from a name, a
 * procedure, a made-up module and a style; the tests then read it back and compare procedures,
 * atoms and error codes. Registrations are shared by the whole process and several stay in place
 * when a test ends, so a new test needs class names of its own.
 */
#include <gtest/gtest.h>

#include "user/winuser.h"
#include "win32/sync.h"

namespace {

LRESULT CALLBACK ProcA(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }
// The added 1 keeps this body different from ProcA's, so that a linker which folds identical
// functions cannot give both the same address; the tests tell the classes apart by address.
LRESULT CALLBACK ProcB(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp) + 1; }

// The handle is only an identity for the owner of a class; no module is loaded at that address.
HINSTANCE Module(uintptr_t n) { return reinterpret_cast<HINSTANCE>(n); }

WNDCLASSW Class(const char16_t* name, WNDPROC proc, HINSTANCE module, UINT style) {
  WNDCLASSW wc{};
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = 4;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A system colour stands in for a brush as its index plus one, so that index 0 does not turn
  // into a null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_BTNFACE + 1));
  wc.lpszClassName = name;
  return wc;
}

TEST(WindowClasses, StandardControlsHaveTheirOwnProcedures) {
  const char16_t* names[] = {u"Button", u"ComboBox", u"Edit", u"ListBox", u"ScrollBar", u"Static"};
  WNDPROC seen[6] = {};
  for (int i = 0; i < 6; ++i) {
    WNDCLASSW wc{};
    ASSERT_TRUE(GetClassInfoW(nullptr, names[i], &wc)) << i;
    ASSERT_NE(wc.lpfnWndProc, nullptr);
    // Compares pointers, not text: the lookup hands back the very name pointer the caller passed
    // in.
    EXPECT_EQ(wc.lpszClassName, names[i]);
    // Each procedure is held against all the earlier ones, so no two of the six controls can share
    // one.
    for (int j = 0; j < i; ++j) EXPECT_NE(seen[j], wc.lpfnWndProc);
    seen[i] = wc.lpfnWndProc;
  }
  // Names compare without case; the Ex form gives the same procedure.
  WNDCLASSEXW ex{};
  ex.cbSize = sizeof ex;
  ASSERT_TRUE(GetClassInfoExW(nullptr, u"BUTTON", &ex));
  EXPECT_EQ(ex.lpfnWndProc, seen[0]);
  // System classes cannot be removed.
  EXPECT_FALSE(UnregisterClassW(u"Button", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

TEST(WindowClasses, GlobalClassRegistersOncePerProcess) {
  WNDCLASSW wc = Class(u"MUScrollQvch7", ProcA, Module(0x1000),
                       CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
  const ATOM atom = RegisterClassW(&wc);
  // Atoms made from strings start at 0xC000; smaller values are integer atoms.
  ASSERT_GE(atom, 0xC000);
  // Again, from the same or another module, in another case.
  SetLastError(0);
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  // Procedure, module and letter case all differ here, so the refusal can only come from the name
  // compared without case.
  WNDCLASSW other = Class(u"muscrollqvch7", ProcB, Module(0x2000), CS_GLOBALCLASS);
  EXPECT_EQ(RegisterClassW(&other), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

  // Found without a module, as the subclassing code reads it.
  WNDCLASSW got{};
  EXPECT_EQ(GetClassInfoW(nullptr, u"MUScrollQvch7", &got), atom);
  EXPECT_EQ(got.lpfnWndProc, ProcA);
  EXPECT_EQ(got.cbWndExtra, 4);
  EXPECT_EQ(got.hInstance, Module(0x1000));
  EXPECT_EQ(got.style, static_cast<UINT>(CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(got.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  // The atom travels in the low word of the name pointer, so the same parameter takes either form.
  EXPECT_TRUE(GetClassInfoW(nullptr, MAKEINTATOM(atom), &got));

  // Only the registering module removes it; then it can come again, with
  // the same atom.
  EXPECT_FALSE(UnregisterClassW(u"MUScrollQvch7", Module(0x2000)));
  EXPECT_TRUE(UnregisterClassW(u"MUScrollQvch7", Module(0x1000)));
  EXPECT_FALSE(GetClassInfoW(nullptr, u"MUScrollQvch7", &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
  // The record refused above is accepted now, and its lower-case name maps to the same atom.
  EXPECT_EQ(RegisterClassW(&other), atom);
}

TEST(WindowClasses, LocalClassesBelongToTheirModule) {
  WNDCLASSW a = Class(u"Panel", ProcA, Module(0x1000), 0);
  WNDCLASSW b = Class(u"Panel", ProcB, Module(0x2000), 0);
  ASSERT_NE(RegisterClassW(&a), 0);
  ASSERT_NE(RegisterClassW(&b), 0);
  // For local classes the key is name plus module: two modules may both have a "Panel", but one
  // module may not have two.
  EXPECT_EQ(RegisterClassW(&a), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  WNDCLASSW got{};
  ASSERT_TRUE(GetClassInfoW(Module(0x2000), u"Panel", &got));
  EXPECT_EQ(got.lpfnWndProc, ProcB);
  EXPECT_FALSE(GetClassInfoW(Module(0x3000), u"Panel", &got));

  // A local class may shadow a system class for its module.
  WNDCLASSW button = Class(u"Button", ProcA, Module(0x1000), 0);
  ASSERT_NE(RegisterClassW(&button), 0);
  ASSERT_TRUE(GetClassInfoW(Module(0x1000), u"Button", &got));
  EXPECT_EQ(got.lpfnWndProc, ProcA);
  // The shadow holds for module 0x1000 alone; a lookup without a module still gets the system
  // class.
  ASSERT_TRUE(GetClassInfoW(nullptr, u"Button", &got));
  EXPECT_NE(got.lpfnWndProc, ProcA);
}

TEST(WindowClasses, BadRegistrationsAreRefused) {
  WNDCLASSW noName = Class(nullptr, ProcA, nullptr, 0);
  WNDCLASSW negative = Class(u"Neg", ProcA, nullptr, 0);
  negative.cbWndExtra = -1;
  // One character more than the 256 a class name may have.
  std::u16string longName(257, u'x');
  WNDCLASSW tooLong = Class(longName.c_str(), ProcA, nullptr, 0);
  for (const WNDCLASSW* wc : {&noName, &negative, &tooLong}) {
    // Cleared on each pass, or the code left by the previous refusal would satisfy the check.
    SetLastError(0);
    EXPECT_EQ(RegisterClassW(wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  WNDCLASSEXW ex{};
  ex.cbSize = sizeof(WNDCLASSW);  // wrong size
  ex.lpfnWndProc = ProcA;
  ex.lpszClassName = u"Ex";
  EXPECT_EQ(RegisterClassExW(&ex), 0);
  ex.cbSize = sizeof ex;
  ex.lpszMenuName = u"MENU";
  EXPECT_NE(RegisterClassExW(&ex), 0);
  WNDCLASSEXW got{};
  got.cbSize = sizeof got;
  ASSERT_TRUE(GetClassInfoExW(nullptr, u"Ex", &got));
  EXPECT_EQ(std::u16string(got.lpszMenuName), u"MENU");
  EXPECT_NE(got.lpszMenuName, ex.lpszMenuName);  // the class keeps its own copy
}

TEST(DefaultProcedure, CreationIsAllowedAndCursorsAreStock) {
  WNDCLASSW wc = Class(u"QvDefaultOnly", DefWindowProcW, Module(0x3000), 0);
  ASSERT_NE(RegisterClassW(&wc), 0);
  // Creation fails when WM_NCCREATE is answered with FALSE, so a valid handle shows that the
  // default procedure answers it with TRUE.
  HWND w = CreateWindowExW(0, u"QvDefaultOnly", u"x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, Module(0x3000), nullptr);
  ASSERT_NE(w, nullptr);
  // The window has to go first: a class with a living window cannot be unregistered.
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassW(u"QvDefaultOnly", Module(0x3000)));
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, nullptr);
  EXPECT_EQ(arrow, LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace

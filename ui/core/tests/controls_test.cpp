// Registration of the custom control classes and capture of the standard
// control procedures.
#include <gtest/gtest.h>

#include <string>

#include "core/controls.h"
#include "user/winuser.h"

namespace {

// Any distinct value serves as the registering module.
HMODULE TestModule() {
  static char anchor;
  return reinterpret_cast<HMODULE>(&anchor);
}

TEST(Controls, ClassesRegisteredOnceWithTheirAttributes) {
  const HMODULE hModule = TestModule();
  RegisterMicroScrollClass(hModule);
  RegisterFrameClass(hModule);
  RegisterMicroScrollClass(hModule);  // a second call changes nothing
  RegisterFrameClass(hModule);

  struct Want { const char16_t* name; WNDPROC proc; };
  for (const Want& w : {Want{u"MUScrollQvch7", MicroScrollWndProc}, Want{u"FrameQvch7", FrameWndProc}}) {
    WNDCLASSW wc = {};
    ASSERT_TRUE(GetClassInfoW(nullptr, w.name, &wc)) << "global class";
    EXPECT_EQ(wc.lpfnWndProc, w.proc);
    EXPECT_EQ(wc.style, static_cast<UINT>(CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 4);
    EXPECT_EQ(wc.hInstance, hModule);
    EXPECT_EQ(wc.hCursor, LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(wc.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    // Unregistered, a later registration takes place again.
    EXPECT_TRUE(UnregisterClassW(w.name, hModule));
  }
  RegisterMicroScrollClass(hModule);
  WNDCLASSW wc;
  EXPECT_TRUE(GetClassInfoW(hModule, u"MUScrollQvch7", &wc));
  EXPECT_FALSE(GetClassInfoW(hModule, u"FrameQvch7", &wc));
  UnregisterClassW(u"MUScrollQvch7", hModule);
}

TEST(Controls, CapturedProceduresAreTheClasses) {
  const HMODULE hModule = TestModule();
  RegisterMicroScrollClass(hModule);
  CaptureSubclassProcs(hModule);
  const char16_t* names[] = {u"Button", u"ComboBox", u"Edit", u"ListBox", u"ScrollBar", u"MUScrollQvch7"};
  for (int i = 0; i < kSubclassEntryCount; ++i) {
    const SubclassEntry& row = g_SubclassTable[i];
    EXPECT_EQ(std::u16string(row.pClassName), names[i]);
    WNDCLASSW wc;
    ASSERT_TRUE(GetClassInfoW(nullptr, names[i], &wc));
    EXPECT_EQ(row.pfnClassProc, wc.lpfnWndProc);
    EXPECT_NE(row.pfnClassProc, nullptr);
  }
  // A class that cannot be found leaves its row without a procedure.
  UnregisterClassW(u"MUScrollQvch7", hModule);
  CaptureSubclassProcs(hModule);
  EXPECT_EQ(g_SubclassTable[5].pfnClassProc, nullptr);
}

}  // namespace

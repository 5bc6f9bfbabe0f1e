// Process attach and detach of the module: libraries beside the module, the
// module lock, the control classes, and the small shared services.
#include <gtest/gtest.h>

#include <string>

#include "core/module.h"
#include "pages/controls.h"
#include "testsupport/system_root.h"
#include "user/winuser.h"
#include "win32/windows.h"

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

class ModuleEntry : public QvSystemRootTest {
 protected:
  HMODULE Self() const { return GetModuleHandleW(nullptr); }

  // Attaches with the module taken to live at `windowsPath` ("" for a module
  // whose path cannot be read).
  void Attach(const std::u16string& windowsPath) {
    QvSetSetting("QV_MODULE_PATH", windowsPath.empty() ? "" : Narrow(windowsPath).c_str());
    ASSERT_TRUE(DllMain(Self(), DLL_PROCESS_ATTACH, nullptr));
    attached_ = true;
  }
  void Detach() {
    if (attached_) {
      EXPECT_TRUE(DllMain(Self(), DLL_PROCESS_DETACH, nullptr));
    }
    attached_ = false;
  }
  void TearDown() override {
    Detach();
    QvSystemRootTest::TearDown();
  }

  bool attached_ = false;
};

TEST_F(ModuleEntry, UnreadableModulePathStillCreatesTheLockAndClasses) {
  Attach(u"");
  EXPECT_EQ(g_hModule, Self());
  EXPECT_EQ(g_hResourceModule, Self());
  EXPECT_EQ(g_hFontModule, nullptr);
  // The lock exists: taking it twice on one thread is allowed.
  EnterModuleLock();
  EnterModuleLock();
  LeaveModuleLock();
  LeaveModuleLock();

  WNDCLASSW wc;
  ASSERT_TRUE(GetClassInfoW(Self(), u"MUScrollQvch7", &wc));
  EXPECT_EQ(wc.lpfnWndProc, MicroScrollWndProc);
  EXPECT_EQ(wc.cbWndExtra, 4);
  EXPECT_EQ(wc.cbClsExtra, 0);
  EXPECT_EQ(wc.style, static_cast<UINT>(CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW));
  ASSERT_TRUE(GetClassInfoW(Self(), u"FrameQvch7", &wc));
  EXPECT_EQ(wc.lpfnWndProc, FrameWndProc);

  // The standard classes' procedures are captured for subclassing.
  for (const SubclassEntry& row : g_SubclassTable) EXPECT_NE(row.pfnClassProc, nullptr) << Narrow(row.pClassName);

  Detach();
  EXPECT_FALSE(GetClassInfoW(Self(), u"MUScrollQvch7", &wc));
  EXPECT_FALSE(GetClassInfoW(Self(), u"FrameQvch7", &wc));
  EXPECT_EQ(g_hResourceModule, nullptr);

  // A second attach registers the classes again.
  Attach(u"");
  EXPECT_TRUE(GetClassInfoW(Self(), u"MUScrollQvch7", &wc));
}

TEST_F(ModuleEntry, MissingLibrariesFallBackToTheModule) {
  const std::u16string longFolder = u"C:\\" + std::u16string(245, u'a');  // 248 characters
  for (const std::u16string& path : {std::u16string(u"C:\\Drivers\\qvui.dll"), std::u16string(u"qvui.dll"),
                                     longFolder + u"\\qvui.dll"}) {
    Attach(path);
    EXPECT_EQ(g_hResourceModule, Self()) << Narrow(path);
    EXPECT_EQ(g_hFontModule, nullptr) << Narrow(path);
    Detach();
  }
}

TEST(ModuleServices, CountsDecideUnloading) {
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  InterlockedIncrement(&g_cLiveObjects);  // a provider object alive, no lock
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  InterlockedIncrement(&g_cServerLocks);
  InterlockedDecrement(&g_cLiveObjects);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  InterlockedDecrement(&g_cServerLocks);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ModuleServices, HeapDupStringCopiesIntoTheHeap) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  LPWSTR copy = HeapDupString(u"KR-7300ZE series", heap);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"KR-7300ZE series");
  EXPECT_EQ(HeapSize(heap, 0, copy), sizeof(u"KR-7300ZE series"));
  EXPECT_EQ(HeapDupString(nullptr, heap), nullptr);
  HeapDestroy(heap);
}

TEST(ModuleServices, CommonPropertySheetMissing) {
  DWORD result = 7;
  EXPECT_EQ(CallCommonPropertySheetUI(nullptr, nullptr, 0, &result), -1);
  EXPECT_EQ(result, 7u);
}

}  // namespace

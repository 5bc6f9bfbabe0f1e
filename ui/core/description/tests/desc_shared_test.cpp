// The description a process shares: by printer, counted, kept at a count of
// 0, replaced only while nobody holds it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/module.h"
#include "desc_test_util.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

const std::u16string kFolder = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";

std::string Text(const std::string& nick, const std::string& version) {
  return "*FileVersion: \"" + version + "\"\n*NickName: \"" + nick + "\"\n";
}

class DescShared : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    ASSERT_TRUE(DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_ATTACH, nullptr));
    first_ = AddPrinter(u"First", u"FIRST.PPD", Text("first", "1.0"));
    second_ = AddPrinter(u"Second", u"SECOND.PPD", Text("second", "1.0"));
    ASSERT_TRUE(first_ && second_);
  }
  void TearDown() override {
    ClosePrinter(first_);
    ClosePrinter(second_);
    DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_DETACH, nullptr);
    QvSystemRootTest::TearDown();
  }

  // A printer of its own driver whose data file holds `text`.
  HANDLE AddPrinter(const std::u16string& name, const std::u16string& dataFile, const std::string& text) {
    WriteRootFile(kFolder + dataFile, text);
    std::u16string driver = name + u" Driver", env = u"Windows NT x86", data = kFolder + dataFile;
    DRIVER_INFO_2W info{};
    info.cVersion = 3;
    info.pName = driver.data();
    info.pEnvironment = env.data();
    info.pDataFile = data.data();
    if (!AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) return nullptr;
    std::u16string printer = name, port = u"FILE:";
    PRINTER_INFO_2W p{};
    p.pPrinterName = printer.data();
    p.pDriverName = driver.data();
    p.pPortName = port.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    return h;
  }

  HANDLE first_ = nullptr;
  HANDLE second_ = nullptr;
};

TEST_F(DescShared, RequestsShareOneImageThatStaysLoaded) {
  DEVICEDESC* a = GetDeviceDescription(first_, TRUE);
  DEVICEDESC* b = GetDeviceDescription(first_, TRUE);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Str(a, a->nickName), "first");
  ReleaseDeviceDescription(a);
  ReleaseDeviceDescription(b);
  // At a count of 0 the image stays loaded and is taken again.
  DEVICEDESC* c = GetDeviceDescription(first_, TRUE);
  EXPECT_EQ(c, a);
  ReleaseDeviceDescription(c);
}

TEST_F(DescShared, HeldImageIsNeverReplaced) {
  DEVICEDESC* shared = GetDeviceDescription(first_, TRUE);
  ASSERT_TRUE(shared);
  // Another printer's description while the shared one is held: a private image.
  DEVICEDESC* other = GetDeviceDescription(second_, TRUE);
  ASSERT_TRUE(other);
  EXPECT_NE(other, shared);
  EXPECT_EQ(Str(other, other->nickName), "second");
  ReleaseDeviceDescription(other);
  // A request without reuse while held: private too.
  DEVICEDESC* fresh = GetDeviceDescription(first_, FALSE);
  EXPECT_NE(fresh, shared);
  ReleaseDeviceDescription(fresh);
  EXPECT_EQ(GetDeviceDescription(first_, TRUE), shared);
  ReleaseDeviceDescription(shared);
  ReleaseDeviceDescription(shared);
}

TEST_F(DescShared, RequestWithoutReuseReplacesAnUnheldImage) {
  DEVICEDESC* old = GetDeviceDescription(first_, TRUE);
  ReleaseDeviceDescription(old);
  WriteRootFile(kFolder + u"FIRST.PPD", Text("updated", "2.0"));
  // With reuse the loaded image still answers; without it the text is read again.
  DEVICEDESC* same = GetDeviceDescription(first_, TRUE);
  EXPECT_EQ(Str(same, same->nickName), "first");
  ReleaseDeviceDescription(same);
  DEVICEDESC* fresh = GetDeviceDescription(first_, FALSE);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(Str(fresh, fresh->nickName), "updated");
  EXPECT_EQ(GetDeviceDescription(first_, TRUE), fresh);  // it became the shared image
  ReleaseDeviceDescription(fresh);
  ReleaseDeviceDescription(fresh);
  // Another printer's request at a count of 0 makes its image the shared one.
  DEVICEDESC* other = GetDeviceDescription(second_, TRUE);
  EXPECT_EQ(GetDeviceDescription(second_, TRUE), other);
  ReleaseDeviceDescription(other);
  ReleaseDeviceDescription(other);
}

TEST_F(DescShared, FailuresLeaveTheSharedImage) {
  DEVICEDESC* shared = GetDeviceDescription(first_, TRUE);
  ReleaseDeviceDescription(shared);
  EXPECT_EQ(GetDeviceDescription(nullptr, TRUE), nullptr);
  WriteRootFile(kFolder + u"SECOND.PPD", "");
  std::filesystem::remove(RealPath(kFolder + u"SECOND.QDD"));
  EXPECT_EQ(GetDeviceDescription(second_, FALSE), nullptr);
  EXPECT_EQ(GetDeviceDescription(first_, TRUE), shared);
  // The unload frees it whatever its count.
  FreeDeviceDescriptionCache();
  DEVICEDESC* again = GetDeviceDescription(first_, TRUE);
  EXPECT_TRUE(again);
  ReleaseDeviceDescription(again);
}

}  // namespace

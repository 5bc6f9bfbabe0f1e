// The driver's help file: from the driver information, else beside the
// printer-driver folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/module.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// Checks which help file path is chosen for a printer, and that the path is allocated on the
// caller's heap. InstallPrinter writes the driver's files under the test's system root, registers
// the driver and then adds a printer that refers to it by name. The test compares a driver that
// names a help file with one that does not, and with a null printer handle. Closing the printers
// and destroying the heap is left to the test.
constexpr char16_t kDriverFolder[] = u"C:\\Windows\\System32\\spool\\drivers\\W32X86";

class HelpFile : public QvSystemRootTest {
 protected:
  // Installs a driver (with or without a help file) and a printer using it;
  // qvui itself serves as the configuration module.
  HANDLE InstallPrinter(const char16_t* printer, const char16_t* driver, bool withHelp) {
    const std::u16string dir = std::u16string(kDriverFolder) + u"\\3\\";
    std::ifstream in(std::string(std::getenv("QV_BUILD_DIR")) + "/modules/qvui.so", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    WriteRootFile(dir + u"qvui.dll", bytes.str());
    WriteRootFile(dir + u"qvui.qpd", "*data");
    // The help file is written even when withHelp is false, so that its presence on disk alone
    // cannot make the lookup choose it.
    WriteRootFile(dir + u"qvui.hlp", "help");
    // The spooler structures hold non-const pointers into these strings, which therefore have to
    // live until both calls below are done.
    std::u16string name = driver, env = u"Windows NT x86", config = dir + u"qvui.dll", data = dir + u"qvui.qpd",
                   help = dir + u"qvui.hlp";
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pEnvironment = env.data();
    info.pDriverPath = config.data();
    info.pConfigFile = config.data();
    info.pDataFile = data.data();
    info.pHelpFile = withHelp ? help.data() : nullptr;
    EXPECT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    std::u16string p = printer, port = u"FILE:";
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = p.data();
    pi.pDriverName = name.data();
    pi.pPortName = port.data();
    // The driver has to be registered first, because the printer names it through pDriverName.
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    EXPECT_NE(h, nullptr) << GetLastError();
    return h;
  }
};

TEST_F(HelpFile, FromTheDriverElseBesideTheDriverFolder) {
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  // The fallback lies directly in the driver folder, not in the "3" subfolder that holds the
  // installed files.
  const std::u16string fallback = std::u16string(kDriverFolder) + u"\\pscript.hlp";

  HANDLE withHelp = InstallPrinter(u"With help", u"Driver with help", true);
  LPWSTR path = GetDriverHelpFile(withHelp, heap);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::u16string(path), std::u16string(kDriverFolder) + u"\\3\\qvui.hlp");
  // The block must have the exact size of the path: 51 characters and a terminator make 52 * 2 =
  // 104 bytes.
  EXPECT_EQ(HeapSize(heap, 0, path), (std::char_traits<char16_t>::length(path) + 1) * sizeof(WCHAR));

  HANDLE noHelp = InstallPrinter(u"No help", u"Driver without help", false);
  path = GetDriverHelpFile(noHelp, heap);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::u16string(path), fallback);

  // Without a printer the driver information cannot be read: the folder's file.
  path = GetDriverHelpFile(nullptr, heap);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::u16string(path), fallback);

  ClosePrinter(withHelp);
  ClosePrinter(noHelp);
  // The paths are not freed one by one; destroying the heap releases them together.
  HeapDestroy(heap);
}

}  // namespace

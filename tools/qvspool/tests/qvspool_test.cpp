// qvspool end to end: each test runs the program on a fresh system root.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;

// Runs the built qvspool program through the shell and judges it by exit code, output and the
// state it leaves in a temporary system root. SetUp makes a root and a small package for each
// test, and Run starts the program on them and gathers the outcome in a Result. The same root is
// set for the test process itself, so between runs a test can reach printers, registry values and
// files through the Windows calls. Steps inside a test build on each other: what one run stores,
// the next one reads.
struct Result {
  int code;
  std::string out, err;
};

// Everything a test makes, including the captured output, lies under dir_, so removing that one
// folder cleans up. The package here is a small one of its own; tests of the build's package have
// to override or drop QV_PACKAGE.
class QvSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/qvspool-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    root_ = dir_ / "root";
    package_ = dir_ / "package";
    fs::create_directories(root_);
    fs::create_directories(package_);
    // Serves the calls made in this process; Run gives the program its root separately on the
    // command line.
    QvSetSetting("QV_ROOT", root_.string());
    QvSetSetting("QV_ADMIN", "1");
    fs::copy_file(QV_TEST_EVENT_MODULE, package_ / "qvtest.so");
    std::ofstream(package_ / "qvtest.qpd") << "*data\n";
    std::ofstream(package_ / "one.DAT") << "1";
    // The single byte is compared again once the file has been installed.
    std::ofstream(package_ / "sys.DAT") << "s";
    // absent.hlp is deliberately never created: being optional, it must not stop an installation.
    // The other four files exist and cover both the driver and the system folder.
    WriteManifest(
        "name QV Test Driver\n"
        "provider {46AC151B-8490-4531-96CC-55BF2BF19E11}\n"
        "file config qvtest.so build/qvtest.so driver\n"
        "file data qvtest.qpd install/qvtest.qpd driver\n"
        "file depend one.DAT install/one.DAT driver\n"
        "file copy sys.DAT install/sys.DAT system\n"
        "file help absent.hlp install/absent.hlp driver optional\n");
  }
  void TearDown() override {
    // The overload with an error code keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next Run. A second call replaces the whole manifest.
  void WriteManifest(const std::string& text) { std::ofstream(package_ / "manifest.txt") << text; }

  // Runs qvspool with the given arguments; `env` is put before the command.
  Result Run(const std::vector<std::string>& args, const std::string& env = "") {
    // env applies assignments from left to right, so a QV_ROOT or QV_PACKAGE in `env` overrides
    // the one set just before it. The string goes in unquoted to allow several assignments;
    // callers quote the values themselves.
    std::string cmd = "env -u QV_PACKAGE QV_ROOT=" + Quote(root_.string()) + " QV_PACKAGE=" + Quote(package_.string()) +
                      " " + env + " " + Quote(QVSPOOL_BIN);
    // Quoting keeps a name with a blank, such as "KR-7300ZE series", one argument.
    for (auto& a : args) cmd += " " + Quote(a);
    cmd += " >" + Quote((dir_ / "out").string()) + " 2>" + Quote((dir_ / "err").string());
    // Returns a wait status and not an exit code, hence the macros in the next step. The call
    // blocks until the program is done, so both output files are complete when they are read.
    int status = std::system(cmd.c_str());
    // -1 marks an abnormal end and can match no exit code a test expects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "out"), Slurp(dir_ / "err")};
  }

  static DWORD Recorded(const char16_t* name) {
    // v starts at 0, so an expected 1 can only come from a value that was really read. size tells
    // the call how many bytes v can take.
    DWORD v = 0, size = 4;
    RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\QvSpoolerTest", name, RRF_RT_REG_DWORD, nullptr, &v, &size);
    return v;
  }

  fs::path dir_, root_, package_;
};

TEST_F(QvSpoolTest, InstallsInspectsChangesAndRemovesAPrinter) {
  // Without options the printer gets the name checked below and, as show reports later, the port
  // FILE:. The driver's name comes from the manifest.
  Result r = Run({"add-printer"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"KR-7300ZE series\""), std::string::npos);
  EXPECT_EQ(Run({"list"}).out, "KR-7300ZE series\n");
  // The manifest sends this file to the system folder, so it must arrive there and not beside the
  // driver's files.
  EXPECT_EQ(Slurp(QvWindowsToLinuxPath(std::u16string(u"C:\\Windows\\System32\\sys.DAT"))), "s");

  // Printer data written here is seen by the program with its type and size.
  HANDLE h = nullptr;
  // Opening without defaults asks for less access than writing printer data needs.
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(u"KR-7300ZE series", &h, &all));
  // The zero bytes in the middle would expose code that treats binary data as text: show has to
  // print all 7 bytes.
  const BYTE record[] = {1, 2, 3, 0, 0, 0, 7};
  // Returns an error code, where 0 is success, unlike OpenPrinterW, which returns a BOOL.
  ASSERT_EQ(SetPrinterDataW(h, u"PrinterData", REG_BINARY, record, sizeof record), 0u);
  ClosePrinter(h);

  r = Run({"show", "--name", "KR-7300ZE series"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* want : {"port                   FILE:", "driver                 \"QV Test Driver\"",
                           "print processor        winprint", "datatype               RAW",
                           "device \"QV Test Driver\"", "drivers\\W32X86\\3\\qvtest.so", "W32X86\\3\\one.DAT",
                           "Initialized = dword 1 (4 bytes)", "PrinterData = binary 01020300000007 (7 bytes)",
                           "PrintTicket provider   {46AC151B-8490-4531-96CC-55BF2BF19E11}"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  // The skipped optional file must not be recorded as one of the driver's files either.
  EXPECT_EQ(r.out.find("absent.hlp"), std::string::npos);

  // set and get round trips, also for a user who is no administrator: the
  // spooler's own tool acts as the local system.
  const std::string name = "--name", printer = "KR-7300ZE series";
  // Hexadecimal input is accepted, but get prints decimal: 0x400 comes back as 1024.
  ASSERT_EQ(Run({"set", name, printer, "FreeMem", "dword", "0x400"}, "QV_ADMIN=0").code, 0);
  ASSERT_EQ(Run({"set", name, printer, "LangDLL", "sz", "qvuires.DLL"}).code, 0);
  // Bytes may be separated by a blank, by a colon or by nothing, in either letter case; get prints
  // them joined and in lower case.
  ASSERT_EQ(Run({"set", name, printer, "Blob", "binary", "0a 0B:ff"}).code, 0);
  ASSERT_EQ(Run({"set", name, printer, "Nothing", "binary", ""}).code, 0);
  EXPECT_EQ(Run({"get", name, printer, "FreeMem"}).out, "dword 1024\n");
  EXPECT_EQ(Run({"get", name, printer, "LangDLL"}).out, "sz qvuires.DLL\n");
  EXPECT_EQ(Run({"get", name, printer, "Blob"}).out, "binary 0a0bff\n");
  EXPECT_EQ(Run({"get", name, printer, "Nothing"}).out, "binary \n");
  r = Run({"show", name, printer});
  // 11 characters and the terminator are 12 UTF-16 units, which makes 24 bytes.
  EXPECT_NE(r.out.find("LangDLL = sz qvuires.DLL (24 bytes)"), std::string::npos) << r.out;
  r = Run({"get", name, printer, "Missing"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("not found"), std::string::npos);

  // The same default name again: an existing printer is refused, not replaced.
  r = Run({"add-printer"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists already"), std::string::npos);

  ASSERT_EQ(Run({"remove-printer", name, printer}).code, 0);
  // Can be read although the printer is gone, because the value lies under a machine key and not
  // in the printer's data.
  EXPECT_EQ(Recorded(u"PrinterEvent4"), 1u);
  EXPECT_EQ(Run({"list"}).out, "");
  EXPECT_EQ(Run({"remove-printer", name, printer}).code, 1);
}

TEST_F(QvSpoolTest, BadArgumentsGetAMessageAndAnExitCode) {
  // P has to exist so that the rows naming it fail because of their arguments and not for want of
  // a printer. It also gives the last check something that must have stayed unchanged.
  ASSERT_EQ(Run({"add-printer", "--name", "P", "--port", "LPT1:"}).code, 0);
  // Code 2 stands for a command line that is wrong in itself, code 1 for a well-formed command
  // that could not be carried out. 4294967296 is 2^32, one more than a dword holds, and "12ab"
  // shows that a number followed by other characters is refused as a whole.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{}, 2, "no command given"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"add-printer", "--bogus"}, 2, "unknown option --bogus"},
      {{"add-printer", "--name"}, 2, "--name needs a value"},
      {{"add-printer", "--name", "A", "--name", "B"}, 2, "given twice"},
      {{"list", "--name", "P"}, 2, "list takes no arguments"},
      {{"list", "--port", "X"}, 2, "--port belongs to add-printer"},
      {{"remove-printer"}, 2, "needs --name"},
      {{"get", "--name", "P"}, 2, "one VALUE"},
      {{"set", "--name", "P", "V", "dword"}, 2, "VALUE, TYPE and DATA"},
      {{"set", "--name", "P", "V", "dword", "12ab"}, 2, "no 32-bit number"},
      {{"set", "--name", "P", "V", "dword", "4294967296"}, 2, "no 32-bit number"},
      {{"set", "--name", "P", "V", "dword", "-1"}, 2, "no 32-bit number"},
      {{"set", "--name", "P", "V", "binary", "abc"}, 2, "no sequence of hex bytes"},
      {{"set", "--name", "P", "V", "qword", "1"}, 2, "unknown type \"qword\""},
      {{"get", "--name", "Nobody", "V"}, 1, "cannot open \"Nobody\": no such printer"},
      {{"show", "--name", "Nobody"}, 1, "no such printer"},
      {{"add-printer", "--name", "Bad\\Name"}, 1, "cannot add the printer"},
  };
  for (auto& c : cases) {
    std::string line;
    // Only labels a failure with the arguments that caused it.
    for (auto& a : c.args) line += a + " ";
    Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << line << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << "gave: " << r.err;
  }
  EXPECT_EQ(Run({"get", "--name", "P", "V"}, "QV_ROOT=").code, 1);
  EXPECT_NE(Run({"list"}, "QV_ROOT=").err.find("QV_ROOT is not set"), std::string::npos);
  Result help = Run({"--help"});
  // Help that was asked for is a success and goes to standard output, while the usage errors above
  // go to standard error.
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: qvspool"), std::string::npos);
  // The printer is still as it was.
  EXPECT_EQ(Run({"list"}).out, "P\n");
}

TEST_F(QvSpoolTest, ABadPackageInstallsNothing) {
  // The parser refuses this text, so the message must carry its line number through to the user.
  WriteManifest("name QV Test Driver\nfile config qvtest.so build/qvtest.so attic\n");
  Result r = Run({"add-printer"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad manifest: line 2: unknown folder \"attic\""), std::string::npos) << r.err;
  // This text parses, but the file is neither in the package nor marked optional, so the failure
  // comes from the later look at the package.
  WriteManifest("name QV Test Driver\nfile data gone.qpd install/gone.qpd driver\n");
  r = Run({"add-printer"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the package lacks gone.qpd"), std::string::npos) << r.err;
  // Neither failure may leave a printer behind.
  EXPECT_EQ(Run({"list"}).out, "");
}

TEST_F(QvSpoolTest, AddPrinterMakesTheRootOnlyWhereNothingElseIs) {
  // A missing folder is made with its parents, a bad package makes nothing.
  fs::path missing = dir_ / "new" / "root";
  // Set up to fail on a missing file, which shows that the package is checked before any folder is
  // made.
  WriteManifest("name QV Test Driver\nfile data gone.qpd install/gone.qpd driver\n");
  EXPECT_EQ(Run({"add-printer"}, "QV_ROOT=" + Quote(missing.string())).code, 1);
  // Tests the parent, since making the root would have made "new" as well.
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  // A single data file will do: no role is compulsory in a manifest.
  WriteManifest("name QV Test Driver\nfile data qvtest.qpd install/qvtest.qpd driver\n");
  Result r = Run({"add-printer"}, "QV_ROOT=" + Quote(missing.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(QvIsSystemRoot(missing.string()));
  EXPECT_EQ(Run({"list"}, "QV_ROOT=" + Quote(missing.string())).out, "KR-7300ZE series\n");
  // A folder that holds other things is no place for a root.
  std::ofstream(dir_ / "notes.txt") << "mine";
  // dir_ already contains root, package, the captured output and the note, so it is neither empty
  // nor a system root.
  r = Run({"add-printer"}, "QV_ROOT=" + Quote(dir_.string()));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("a folder that holds other things"), std::string::npos) << r.err;
  // Drive C: of a root lives in its folder "c"; its absence shows that the refusal came before
  // anything was written.
  EXPECT_FALSE(fs::exists(dir_ / "c"));
}

// The wanted values are matched with two blanks before and a line end after them, so neither a
// longer name nor a longer value can pass for the right one.
TEST_F(QvSpoolTest, InstallsTheBuildsOwnPackage) {
  // Run always sets QV_PACKAGE, so the command is built by hand here with that variable removed.
  std::string cmd = "env -u QV_PACKAGE QV_ROOT=" + Quote(root_.string()) + " " + Quote(QVSPOOL_BIN) +
                    " add-printer >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Run still names the fixture's package, but show reports what is installed in the root, as the
  // driver name below confirms.
  Result r = Run({"show", "--name", "KR-7300ZE series"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("driver                 \"KR-7300ZE series\""), std::string::npos) << r.out;
  // Each stored Windows path with the file it maps to.
  EXPECT_NE(r.out.find("C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\QV7300ZE.PPD  ->  " + root_.string() +
                       "/c/Windows/System32/spool/drivers/W32X86/3/QV7300ZE.PPD"),
            std::string::npos)
      << r.out;
  // The printer event copied the model data and the Init file's defaults
  // into printer data, each value with its type and size.
  for (const char* want :
       {"DeviceName = sz KR-7300ZE series (34 bytes)", "ModelName = sz KR-7300ZE (20 bytes)",
        "Section = sz KR-7300ZE series (34 bytes)", "QSCP = sz Prn418 (14 bytes)", "WebUpdate = sz QZ (6 bytes)",
        "DeviceList32 = sz 0,1,3,4,11,12 (28 bytes)", "UnitDuplex = dword 1 (4 bytes)",
        "DeviceType = dword 0 (4 bytes)", "OptionTray = dword 1 (4 bytes)", "PrintRateA4 = dword 20 (4 bytes)",
        "PrintRateLetter = dword 21 (4 bytes)", "Watermark = sz qvwin73.ini (24 bytes)",
        "Readback = sz qvopt73.INI (24 bytes)", "Readback2 = sz qvcol73.INI (24 bytes)",
        "Init = sz qvdat73d.DAT (26 bytes)", "ExInit = sz qvdat73e.DAT (26 bytes)",
        "Admin = sz qvadm73.dat (24 bytes)", "BmpDLL = sz qvuibmp.DLL (24 bytes)",
        "Spooler32 = sz qvstatus.EXE (26 bytes)", "Spooler64 = sz qvstatus.EXE (26 bytes)",
        "BmpDLL64 = sz qvuibmp.DLL (24 bytes)", "LangDLL = sz qvuires.DLL (24 bytes)",
        "EncDLL = sz qvrender.DLL (26 bytes)", "DateTimeIDs = sz 10310,10740,10317,10747,10749 (60 bytes)",
        "XpsDivJobCondition = dword 0 (4 bytes)", "XPSLayoutOption = dword 0 (4 bytes)", "WCS = dword 0 (4 bytes)",
        "DEFACC = dword 0 (4 bytes)", "ACC = dword 0 (4 bytes)", "Tray1 = dword 65535 (4 bytes)",
        "Tray2 = dword 65534 (4 bytes)", "MPTray = dword 65535 (4 bytes)", "RAM = dword 384 (4 bytes)",
        "DEFRAM = dword 384 (4 bytes)", "DEFQPS = dword 0 (4 bytes)", "DEFSTSMON = dword 0 (4 bytes)",
        "QSC = dword 1 (4 bytes)", "WU = dword 1 (4 bytes)", "QNPP = dword 0 (4 bytes)"})
    EXPECT_NE(r.out.find(std::string("  ") + want + "\n"), std::string::npos) << want;
  // The driver's default DEVMODE, as DrvConvertDevMode gives it.
  EXPECT_NE(r.out.find("default DEVMODE        220 + 3784 bytes, version 0x103, device \"KR-7300ZE series\""),
            std::string::npos)
      << r.out;
}

TEST_F(QvSpoolTest, DriversAreAddedUpdatedAndRemoved) {
  // The driver alone, then a printer on it; an update upgrades that printer.
  Result r = Run({"add-driver"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("installed driver \"QV Test Driver\""), std::string::npos) << r.out;
  // Adding a driver must not create a printer by itself.
  EXPECT_EQ(Run({"list"}).out, "");
  ASSERT_EQ(Run({"add-printer"}).code, 0);
  // The driver is present by now, so this run counts as an update, and the next line reads the
  // mark it left in the printer's data.
  ASSERT_EQ(Run({"add-driver"}).code, 0);
  EXPECT_EQ(Run({"get", "--name", "KR-7300ZE series", "Upgraded"}).out, "dword 1\n");

  // Refused while a printer uses it; then removed, with the driver's event.
  r = Run({"remove-driver"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot remove the driver \"QV Test Driver\": a printer uses it"), std::string::npos) << r.err;
  ASSERT_EQ(Run({"remove-printer", "--name", "KR-7300ZE series"}).code, 0);
  // Names the driver outright; the refused call above left the option out and got the same driver
  // from the package's manifest.
  r = Run({"remove-driver", "--driver", "QV Test Driver"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("removed driver \"QV Test Driver\""), std::string::npos) << r.out;
  EXPECT_EQ(Recorded(u"DriverEvent2"), 1u);
  // The driver is gone, so a well-formed command now fails with 1, in contrast to the misused
  // options below, which give 2.
  EXPECT_EQ(Run({"remove-driver"}).code, 1);
  for (const auto& args : std::vector<std::vector<std::string>>{{"add-driver", "--name", "P"},
                                                                {"remove-driver", "x"},
                                                                {"list", "--driver", "D"}})
    EXPECT_EQ(Run(args).code, 2) << args[0];
}

TEST_F(QvSpoolTest, TheBuildsDriverKeepsItsDescriptionCache) {
  // Only works out where the file will be; nothing exists there until the first installation.
  const std::string cache =
      QvWindowsToLinuxPath(std::u16string(u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\QV7300ZE.QDD"));
  const std::string own = "QV_PACKAGE=";  // the build's own package
  ASSERT_EQ(Run({"add-printer"}, own).code, 0);
  // Shows that the installation itself makes the cache. Without this, the check after the update
  // could pass on a file that had never been missing.
  ASSERT_TRUE(fs::exists(cache));
  // An update recompiles a cache that is gone.
  fs::remove(cache);
  Result r = Run({"add-driver"}, own);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(cache));
  // The driver's removal, the printers gone, deletes it.
  ASSERT_EQ(Run({"remove-printer", "--name", "KR-7300ZE series"}, own).code, 0);
  r = Run({"remove-driver"}, own);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(cache));
}

}  // namespace

namespace {

TEST_F(QvSpoolTest, InstallToolsPutsTheReadbackToolAndThePrintersFileInPlace) {
  ASSERT_EQ(Run({"add-printer"}).code, 0);
  // No printer called "Floor 2" was added, so the name here merely selects the settings file.
  Result r = Run({"install-tools", "--name", "Floor 2"});
  ASSERT_EQ(r.code, 0) << r.err;
  const char16_t* tool = u"C:\\Windows\\System32\\qvtool.EXE";
  // The string serves as a byte buffer. A size of 0 means the file is missing or has no version
  // data, which the next line catches.
  std::string block(GetFileVersionInfoSizeW(tool, nullptr), '\0');
  ASSERT_FALSE(block.empty());
  ASSERT_TRUE(GetFileVersionInfoW(tool, 0, DWORD(block.size()), block.data()));
  LPVOID p = nullptr;
  UINT len = 0;
  // The path "\\" selects the fixed part. p points into block and is not a copy, so block must
  // outlive it.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &p, &len));
  // Each half packs two 16-bit numbers: 1 is 0.1 and 0x40000 is 4.0, together version 0.1.4.0. The
  // text version read below is a separate entry and differs.
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(p)->dwFileVersionMS, 1u);
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(p)->dwFileVersionLS, 0x40000u);
  // 0409 is US English and 04b0 is code page 1200, Unicode.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductVersion", &p, &len));
  EXPECT_EQ(std::u16string(static_cast<WCHAR*>(p)), u"1.10");
  for (const char16_t* dll : {u"C:\\Windows\\System32\\qvtcpcon.DLL", u"C:\\Windows\\System32\\qvnetlm.DLL",
                              u"C:\\Windows\\System32\\qvsnmp.DLL"})
    EXPECT_NE(GetFileAttributesW(dll), INVALID_FILE_ATTRIBUTES) << QvUtf16ToUtf8(dll);
  const char16_t* file = u"C:\\ProgramData\\Quendel\\ZidUzi\\qvtool\\Floor 2.ini";
  WCHAR value[64] = {};
  // A missing file or key would yield the default given here and fail the comparison.
  GetPrivateProfileStringW(u"STORAGECONFIG", u"RAMDISK", u"", value, 64, file);
  EXPECT_EQ(std::u16string(value), u"1,1536");
  // A printer's file that was changed stays as it is.
  WritePrivateProfileStringW(u"Tool", u"Hang", u"1", file);
  // The second run must find the edited file and leave it alone; writing it afresh would lose the
  // Hang value.
  ASSERT_EQ(Run({"install-tools", "--name", "Floor 2"}).code, 0);
  EXPECT_EQ(GetPrivateProfileIntW(u"Tool", u"Hang", 0, file), 1u);

  // The name becomes part of a file name, so one with a separator or a colon is refused as a usage
  // error.
  for (const char* bad : {"..\\x", "a/b", "c:d"}) EXPECT_EQ(Run({"install-tools", "--name", bad}).code, 2) << bad;
}

}  // namespace

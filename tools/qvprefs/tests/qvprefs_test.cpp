// qvprefs end to end: a fresh system root with a printer whose driver's
// configuration module has small sheets (prefs_module.cpp); each test runs
// the program on it with a script and looks at what it stored.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  // Stays apart from real exit codes: -1 means that the program did not exit by itself, for
  // instance when a signal ended it.
  int code = -1;
  std::string out, err;
};

// Each test gets its own root with the printer "Office", whose driver is the module of small
// sheets. Prefs and Script run the program as a separate process, while Stored and Tray2 read the
// result back through the spooler calls in the test's own process.
class QvPrefsTest : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    const std::u16string dir = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";
    fs::path module = RealPath(dir + u"qvprefstest.so");
    // copy_file does not make folders, so the driver folder must exist first.
    fs::create_directories(module.parent_path());
    fs::copy_file(QV_PREFS_MODULE, module, fs::copy_options::overwrite_existing);
    std::u16string config = dir + u"qvprefstest.so", name = u"Prefs Test Driver", env = u"Windows NT x86";
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pEnvironment = env.data();
    // One module serves as driver, configuration and data file; the configuration entry is the one
    // whose sheets these tests drive.
    info.pDriverPath = config.data();
    info.pConfigFile = config.data();
    info.pDataFile = config.data();
    // The driver has to be registered before AddPrinterW can name it.
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    std::u16string printer = u"Office", port = u"FILE:";
    PRINTER_INFO_2W p{};
    p.pPrinterName = printer.data();
    p.pDriverName = name.data();
    p.pPortName = port.data();
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(h, nullptr);
    ClosePrinter(h);
    dir_ = RealPath(u"C:\\");
  }
  // qvprefs with the script on standard input; `env` holds further settings.
  Result Prefs(const std::vector<std::string>& args, const std::string& script, const std::string& env = "QV_ADMIN=1") {
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before the shell opens it.
    std::ofstream(dir_ / "script.txt") << script;
    // Both display variables are removed so that a run behaves alike on a desktop and on a build
    // machine. env goes in unquoted, which lets it hold several NAME=value settings; the arguments
    // are quoted one by one.
    std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY QV_ROOT=" + Quote(Root()) + " " + env + " " + Quote(QVPREFS_BIN);
    for (const auto& a : args) line += " " + Quote(a);
    line += " <" + Quote((dir_ / "script.txt").string()) + " >" + Quote((dir_ / "out").string()) + " 2>" +
            Quote((dir_ / "err").string());
    int status = std::system(line.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(dir_ / "out");
    r.err = Slurp(dir_ / "err");
    return r;
  }
  // Runs as an administrator, through the default env of Prefs; more is appended after the fixed
  // options.
  Result Script(const std::string& script, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--printer", "Office", "--script", "-"};
    args.insert(args.end(), more.begin(), more.end());
    return Prefs(args, script);
  }
  // The user's DEVMODE as stored (level 9); dmSize 0 when there is none.
  static DEVMODEW Stored() {
    DEVMODEW dm{};
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(u"Office"), &h, nullptr)) return dm;
    DWORD needed = 0;
    // The first call has no buffer and is expected to fail; it just fills in needed.
    GetPrinterW(h, 9, nullptr, 0, &needed);
    // Elements of 8 bytes keep the structure and its pointers aligned. The division rounds down
    // and the 1 makes up for it: 220 bytes give 28 elements, 224 bytes.
    std::vector<uint64_t> info(needed / 8 + 1);
    if (needed && GetPrinterW(h, 9, reinterpret_cast<LPBYTE>(info.data()), needed, &needed))
      if (auto* p = reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode) dm = *p;
    ClosePrinter(h);
    return dm;
  }
  // Gives 0xFFFF when the printer cannot be opened or has no such value, which sets "not stored"
  // apart from a stored 0 or 1.
  static DWORD Tray2() {
    HANDLE h = nullptr;
    DWORD v = 0, type = 0, size = 0;
    if (!OpenPrinterW(const_cast<LPWSTR>(u"Office"), &h, nullptr)) return 0xFFFF;
    if (GetPrinterDataW(h, const_cast<LPWSTR>(u"Tray2"), &type, reinterpret_cast<LPBYTE>(&v), 4, &size) != ERROR_SUCCESS)
      v = 0xFFFF;
    ClosePrinter(h);
    return v;
  }
  fs::path dir_;
};

// Code 2 stands for arguments or script lines that cannot be understood, code 1 for a well-formed
// request that fails, such as an unknown printer or an unreadable file.
TEST_F(QvPrefsTest, BadArgumentsAndFailuresGiveTheirExitCodes) {
  const struct {
    std::vector<std::string> args;
    std::string script;
    int code;
    const char* message;
  } cases[] = {
      {{"--script", "-"}, "", 2, "no printer"},
      {{"--printer", "Office", "--bogus"}, "", 2, "unknown option --bogus"},
      {{"--printer", "Office", "--device", "-o", "x"}, "", 2, "--device takes no"},
      {{"--printer", "Office"}, "", 2, "no display"},
      {{"--printer", "Office", "--script", "-"}, "frobnicate 3\n", 2, "script line 1: \"frobnicate\" is no command"},
      {{"--printer", "Office", "--script", "-"}, "# fine\nclick \"Copies\n", 2, "script line 2: a label needs"},
      {{"--printer", "Office", "--script", "-"}, "dblclick 1001 5 5 Hyper+Q\n", 2, "script line 1: dblclick"},
      {{"--printer", "Office", "--script", "-"}, "screenshot first\n", 2, "need --screenshot DIR"},
      {{"--printer", "Nowhere", "--script", "-"}, "ok\n", 1, "there is no printer named \"Nowhere\""},
      {{"--printer", "Office", "--devmode", "/nonexistent", "--script", "-"}, "ok\n", 1, "cannot read"},
  };
  for (const auto& c : cases) {
    Result r = Prefs(c.args, c.script);
    EXPECT_EQ(r.code, c.code) << c.message << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // One check after the loop covers all cases, since they share the printer: a single stored
  // DEVMODE would show here.
  EXPECT_EQ(Stored().dmSize, 0);
}

TEST_F(QvPrefsTest, OkStoresTheUsersSettingsAndLabelsActAsIds) {
  Result r = Script(
      "# by ids\ntype 1001 3\nselect 1002 \"Long Edge\"\nclick 1003\nexpect 1002 Long\nexpect 1010 216 x 279\nok\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("stored your printing preferences for \"Office\""), std::string::npos) << r.out;
  DEVMODEW stored = Stored();
  // Read back through the spooler, so this covers the path from the edit to the stored DEVMODE and
  // not just the program's message.
  EXPECT_EQ(stored.dmCopies, 3);
  // "Long Edge" is index 1 in the combo box, and the page stores the index plus one.
  EXPECT_EQ(stored.dmDuplex, 2);
  EXPECT_EQ(stored.dmCollate, 1);

  // The same by labels, from the stored settings, into a file: the stored
  // settings stay as they were.
  const std::string file = (dir_ / "out.dm").string();
  r = Script("tab basic\ntype \"copies\" 3\nselect \"Duplex\" #2\nclick \"&Collate\"\nclick \"collate\"\nok\n",
             {"-o", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("written to " + file), std::string::npos) << r.out;
  std::string bytes = Slurp(file);
  // Checked before the comparison: the module adds no private data, so the file is one plain
  // DEVMODEW.
  ASSERT_EQ(bytes.size(), sizeof(DEVMODEW));
  // The script repeats the stored values, and its two clicks on Collate cancel out (1 to 0 to 1),
  // so the file must match byte for byte. The spellings "&Collate" and "collate" must both find
  // the check box, and #2 counts from one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&stored), sizeof stored), bytes);
  EXPECT_EQ(Stored().dmCopies, 3);

  // A drop-down combo box takes a choice and typed text, named by its label.
  r = Script("select \"Title\" Final\nexpect \"Title\" Final\ntype \"Title\" Mine\nexpect 1011 Mine\nok\n");
  ASSERT_EQ(r.code, 0) << r.err;
  // The typed text came after the choice "Final", so it is what the page reads on OK.
  EXPECT_EQ(std::u16string(Stored().dmFormName), u"Mine");

  // Cancel stores nothing; the edit was changed before.
  r = Script("type 1001 9\ncancel\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("nothing was stored"), std::string::npos) << r.out;
  // Still 3 from the first run, not the 9 typed before the cancel.
  EXPECT_EQ(Stored().dmCopies, 3);
}

// A dialog the page opens and the message box the dialog asks take the
// lines until they close; screenshots of each in order.
TEST_F(QvPrefsTest, TheDialogsAPageOpensTakeTheLinesUntilTheyClose) {
  // The folder lies inside the test's root and is not made here; qvprefs is left to make it.
  const std::string shots = (dir_ / "shots").string();
  Result r = Script(
      "click \"Details...\"\ntype \"Name\" \"Letter\"\nok\nno\nexpect 2001 Letter\nok\nyes\n"
      "screenshot after details\ntab 2\nok\n",
      {"--screenshot", shots});
  ASSERT_EQ(r.code, 0) << r.err;
  // The first OK was answered with No, so the name comes from the second OK and its Yes.
  EXPECT_EQ(std::u16string(Stored().dmFormName), u"Letter");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(shots)) names.push_back(e.path().filename().string());
  // A directory is read in no fixed order. The numbers in front of the names make the sorted order
  // the order in which the pictures were taken.
  std::sort(names.begin(), names.end());
  // The question is asked twice and so pictured twice, while Details stays open after No and has
  // one picture. The name given in the script appears with its space turned into a hyphen.
  EXPECT_EQ(names, (std::vector<std::string>{"01-Basic.png", "02-Details.png", "03-message-Details.png",
                                             "04-message-Details.png", "05-after-details.png", "06-Support.png"}));
}

// A double click at a point with a key held, a key that closes a dialog,
// and a wait that lets the page's timer fire.
TEST_F(QvPrefsTest, DoubleClicksKeysAndWaitsReachThePage) {
  // Escape closes Details first, so the double click goes to the page. The point 5, 3 lies in the
  // first row, "A4", and the wait of 1500 ms outlasts the page's timer of 1000 ms; without it OK
  // would come before "+timer".
  Result r = Script("click 1004\nkey Escape\ndblclick \"Forms\" 5 3 Shift\nwait 1500\nok\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::u16string(Stored().dmFormName), u"A4+shift+timer");
  r = Script("dblclick 1009 5 100\nok\n");
  // The failing line ends the run with code 1, although the script has an ok after it.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the point 5, 100 is outside the control"), std::string::npos) << r.err;
}

TEST_F(QvPrefsTest, ALineThatCannotActFailsAndCancels) {
  // Most scripts end in ok after the failing line, to show that a failure stops the script and
  // cancels the sheet instead of letting OK store. In the last case ok succeeds, and the line left
  // over must still keep anything from being stored.
  const struct {
    std::string script, message;
  } cases[] = {
      {"click 9999\nok\n", "there is no control 9999 on the page \"Basic\""},
      {"click \"Locked\"\nok\n", "the control \"Locked\" on the page \"Basic\" is disabled"},
      {"click \"Hidden\"\nok\n", "is hidden"},
      {"click \"Same\"\nok\n", "two controls are \"Same\" on the page \"Basic\" (ids 1007, 1008)"},
      {"select 1002 Triple\nok\n", "has no item \"Triple\" (its items: #1 \"None\", #2 \"Long Edge\""},
      {"select 1003 #1\nok\n", "is no list"},
      {"expect 1001 7\nok\n", "expected \"7\" in the control 1001, which shows \"1\""},
      {"tab Advanced\nok\n", "the sheet has no such page (its pages: \"Basic\", \"Support\")"},
      {"click 1004\nyes\nok\n", "the dialog \"Details\" has no Yes button"},
      {"type 1001 5\n", "still open when its script ended"},
      {"click 1004\n", "still open when its script ended"},
      {"ok\nclick 1003\n", "script line 2 (click 1003): no window is open any more to take it"},
  };
  // All cases run on the same printer and count on its default settings, such as the "1" shown in
  // control 1001, so a case that stored something would disturb those after it.
  for (const auto& c : cases) {
    Result r = Script(c.script);
    EXPECT_EQ(r.code, 1) << c.script << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.script << r.err;
    // Looked for in standard output, while the reason for the failure goes to standard error.
    EXPECT_NE(r.out.find("nothing was stored"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Stored().dmSize, 0);
}

TEST_F(QvPrefsTest, ListNamesTheEnabledControlsOfEachPage) {
  // No script is given: the listing alone must end with code 0 and store nothing.
  Result r = Prefs({"--printer", "Office", "--list"}, "");
  ASSERT_EQ(r.code, 0) << r.err;
  // Matched as one piece, so the order and the neighbours count: 1007 directly after 1004 shows
  // that the disabled 1005 and the hidden 1006 are left out. A control added to the page in this
  // range must be added here too.
  EXPECT_NE(r.out.find("page 1 \"Basic\"\n"
                       "  1001  edit  \"Copies\"  value \"1\"\n"
                       "  1002  combo box  \"Duplex\"  value \"None\"\n"
                       "      choices: #1 \"None\", #2 \"Long Edge\", #3 \"Short Edge\"\n"
                       "  1003  check box  \"Collate\"  value \"unchecked\"\n"
                       "  1004  button  \"Details...\"\n"
                       "  1007  check box  \"Same\"  value \"unchecked\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("page 2 \"Support\"\n  1101  button  \"About\"\n"), std::string::npos) << r.out;
  // Searches the whole output, so neither label may turn up anywhere else in it.
  EXPECT_EQ(r.out.find("Locked"), std::string::npos);
  EXPECT_EQ(r.out.find("Hidden"), std::string::npos);
  EXPECT_NE(r.out.find("nothing was stored"), std::string::npos);
  // With a script, a dialog is listed when it opens.
  r = Script("click 1004\ncancel\ncancel\n", {"--list"});
  // The script needs two cancels, one for the dialog and one for the sheet behind it.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("dialog \"Details\"\n  2001  edit  \"Name\"  value \"\"\n  1  button  \"OK\"\n"), std::string::npos)
      << r.out;
}

TEST_F(QvPrefsTest, ThePrinterPropertiesAreStoredOnlyByAnAdministrator) {
  Result r = Prefs({"--printer", "Office", "--device", "--script", "-"}, "click \"Tray 2\"\nok\n", "QV_ADMIN=0");
  // Being read-only is no failure: OK closes the sheet and the exit code is 0.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("read-only for you: nothing was stored"), std::string::npos) << r.out;
  // 0xFFFF shows that the value was not written at all; a stored 0 would mean that an unchecked
  // box had been saved.
  EXPECT_EQ(Tray2(), 0xFFFFu);
  r = Prefs({"--printer", "Office", "--device", "--script", "-"}, "click \"Tray 2\"\nok\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("stored the printer properties of \"Office\""), std::string::npos) << r.out;
  // The run before left no value, so the box started unchecked and one click makes it 1. Had the
  // first run stored its click, this one would have cleared it.
  EXPECT_EQ(Tray2(), 1u);
}

}  // namespace

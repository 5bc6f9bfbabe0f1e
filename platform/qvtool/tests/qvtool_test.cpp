// The readback tool run as the real program: each request, a model name that
// does not match, a delayed answer and a tool that never answers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "qvtool/default_printer.h"
#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// The tests pass these Windows paths both to the tool and to the profile calls. Only RealPath
// turns one into a path that std::filesystem can use.
constexpr char16_t kTool[] = u"C:\\Windows\\System32\\qvtool.EXE";
constexpr char16_t kPrinterFile[] = u"C:\\ProgramData\\Quendel\\ZidUzi\\qvtool\\KR-7300ZE series.ini";
constexpr char16_t kIni[] = u"C:\\Users\\User\\AppData\\Roaming\\Quendel\\ZidUzi\\qvopt73.INI";
constexpr char16_t kCodes[] = u"C:\\Users\\User\\AppData\\Roaming\\Quendel\\ZidUzi\\qvcol73.INI";

// Gives each test its own installed tool, printer file and request file. A test adds the atom,
// runs the tool with Parameters and Run, then reads the answer back from the request file with
// Ini.
class QvTool : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    const std::string real = RealPath(kTool);
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    std::filesystem::copy_file(QVTOOL_BIN, real);
    // The section appended here is the source of the HD_1 entry, which the first test expects in
    // the STORAGE section of kCodes.
    WriteRootFile(kPrinterFile, std::string(qvtool::kDefaultPrinterIni) + "[CODES STORAGE]\r\nHD_1=0x0020\r\n");
    WriteRootFile(kIni, "[Model]\r\nName=KR-7300ZE series\r\n");
  }
  void TearDown() override {
    // Global atoms are counted and outlive the process that added them. One delete takes off one
    // reference, so the loop goes on until the name is no longer found, and a test that leaves the
    // atom behind can't disturb the next.
    for (ATOM a = GlobalFindAtomW(u"qvatom_h7"); a != 0; a = GlobalFindAtomW(u"qvatom_h7")) GlobalDeleteAtom(a);
    QvSystemRootTest::TearDown();
  }
  void SetTool(LPCWSTR key, LPCWSTR value) { WritePrivateProfileStringW(u"Tool", key, value, kPrinterFile); }
  std::u16string Ini(LPCWSTR section, LPCWSTR key, LPCWSTR file = kIni) {
    WCHAR text[256] = {};
    GetPrivateProfileStringW(section, key, u"<none>", text, 256, file);
    return text;
  }
  // Starts the tool; its process handle.
  HANDLE Start(const std::u16string& parameters) {
    // CreateProcessW may write into its command line, so the line is a string of its own and not a
    // constant.
    std::u16string line = QvQuoteArgument(kTool) + u" " + parameters;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessW(kTool, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // The caller owns the process handle and hands it to Finish, which closes it.
    return pi.hProcess;
  }
  DWORD Finish(HANDLE process) {
    // If the wait of 20 seconds runs out, the expectation fails and the code read below is
    // STILL_ACTIVE (259), not an exit code.
    EXPECT_EQ(WaitForSingleObject(process, 20000), DWORD(WAIT_OBJECT_0));
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
  }
  DWORD Run(const std::u16string& parameters) { return Finish(Start(parameters)); }
  std::u16string Parameters(const char16_t* verb, ATOM atom, const std::u16string& printer = u"KR-7300ZE series") {
    // The order is verb, atom in decimal, request file, printer name: OPT 49152, then the two
    // quoted arguments.
    return QvFormatStringW(u"%s %u ", verb, unsigned(atom)) + QvQuoteArgument(kIni) + u" " + QvQuoteArgument(printer);
  }
};

TEST_F(QvTool, EachRequestCopiesItsSectionsSetsItsResultAndDeletesTheAtom) {
  const struct {
    const char16_t* verb;
    const char16_t* key;
    const char16_t* result;
    const char16_t* section;
    const char16_t* entry;
    const char16_t* value;
  } cases[] = {
      {u"OPT", u"OptResult", u"1", u"INTRAY", u"RX-357QZ", u"1"},
      {u"PJLXLMACRO", u"XLMacResult", u"1", u"XLMACROS", u"IDLIST0", u"3,10,200"},
      {u"HBCALIB", u"CalibResult", u"255", u"HBCALIB", u"SFCYANLUT", u"000A141E28323C46505A64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QvUtf16ToUtf8(c.verb));
    const ATOM atom = GlobalAddAtomW(u"qvatom_h7");
    ASSERT_NE(atom, 0);
    // The result starts as "0", so the value checked below must come from this run.
    WritePrivateProfileStringW(u"Model", c.key, u"0", kIni);
    EXPECT_EQ(Run(Parameters(c.verb, atom)), 0u);
    EXPECT_EQ(Ini(u"Model", c.key), c.result);
    EXPECT_EQ(Ini(c.section, c.entry), c.value);
    // The test holds a single reference, so one delete by the tool is enough to make the name
    // vanish.
    EXPECT_EQ(GlobalFindAtomW(u"qvatom_h7"), 0);
  }
  // The option request also gave the serial number, the tray papers, the RAM
  // disk and the second file's codes; the others gave none of their sections.
  EXPECT_EQ(Ini(u"Model", u"SerialNo"), u"QZ7300E01234");
  EXPECT_EQ(Ini(u"INTRAYCONFIG", u"Tray2"), u"2,LETTER,500");
  EXPECT_EQ(Ini(u"STORAGECONFIG", u"RAMDISK"), u"1,1536");
  EXPECT_EQ(Ini(u"STORAGE", u"HD_1", kCodes), u"0x0020");
}

TEST_F(QvTool, ThePrinterNameIsTheRestOfTheLine) {
  const ATOM atom = GlobalAddAtomW(u"qvatom_h7");
  // The name stands here without quotes, so its two words reach the tool as separate arguments and
  // must still be taken as one name.
  EXPECT_EQ(Run(QvFormatStringW(u"OPT %u ", unsigned(atom)) + QvQuoteArgument(kIni) + u" KR-7300ZE series"), 0u);
  EXPECT_EQ(Ini(u"Model", u"OptResult"), u"1");
}

TEST_F(QvTool, AnotherModelOrPrinterGetsResultZeroAndNoSections) {
  // An empty model name must be refused just like a wrong one.
  for (const char16_t* asked : {u"Unknown", u""}) {
    const ATOM atom = GlobalAddAtomW(u"qvatom_h7");
    WritePrivateProfileStringW(u"Model", u"Name", asked, kIni);
    EXPECT_EQ(Run(Parameters(u"OPT", atom)), 1u);
    EXPECT_EQ(Ini(u"Model", u"OptResult"), u"0");
    // Exit code 1 and result 0 come with no copied data: the section is absent from the request
    // file.
    EXPECT_EQ(Ini(u"INTRAY", u"RX-357QZ"), u"<none>");
    EXPECT_EQ(GlobalFindAtomW(u"qvatom_h7"), 0);
  }
  // A printer without a file, or whose name is no file name.
  WritePrivateProfileStringW(u"Model", u"Name", u"KR-7300ZE series", kIni);
  // The second name would climb out of the tool's folder if it were put into a path as it is.
  for (const char16_t* printer : {u"Other printer", u"..\\..\\KR-7300ZE series"}) {
    const ATOM atom = GlobalAddAtomW(u"qvatom_h7");
    EXPECT_EQ(Run(Parameters(u"HBCALIB", atom, printer)), 1u);
    EXPECT_EQ(Ini(u"Model", u"CalibResult"), u"0");
  }
  // An atom of another name is left alone.
  const ATOM other = GlobalAddAtomW(u"someone else's");
  EXPECT_EQ(Run(Parameters(u"OPT", other)), 0u);
  EXPECT_EQ(GlobalFindAtomW(u"someone else's"), other);
  // TearDown looks only for qvatom_h7, so this atom has to be removed here.
  GlobalDeleteAtom(other);
}

TEST_F(QvTool, DelayMsHoldsTheAnswerBack) {
  SetTool(u"DelayMs", u"400");
  const ATOM atom = GlobalAddAtomW(u"qvatom_h7");
  // The clock starts before the process does, so its start-up time counts too. Only the lower
  // bound of 400 ms is tested.
  const auto start = std::chrono::steady_clock::now();
  HANDLE process = Start(Parameters(u"OPT", atom));
  Sleep(100);
  // After about 100 of the 400 ms the atom must still be there, as its removal is the sign that
  // the answer is complete.
  EXPECT_EQ(GlobalFindAtomW(u"qvatom_h7"), atom);
  EXPECT_EQ(Finish(process), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(GlobalFindAtomW(u"qvatom_h7"), 0);
  EXPECT_EQ(Ini(u"Model", u"OptResult"), u"1");
}

TEST_F(QvTool, HangLeavesTheAtomAndNoAnswer) {
  SetTool(u"Hang", u"1");
  const ATOM atom = GlobalAddAtomW(u"qvatom_h7");
  WritePrivateProfileStringW(u"Model", u"OptResult", u"0", kIni);
  EXPECT_EQ(Run(Parameters(u"OPT", atom)), 1u);
  // A refused request also ends with exit code 1 and result 0. The atom that is still there tells
  // this case from that one.
  EXPECT_EQ(GlobalFindAtomW(u"qvatom_h7"), atom);
  EXPECT_EQ(Ini(u"Model", u"OptResult"), u"0");
  EXPECT_EQ(Ini(u"INTRAY", u"RX-357QZ"), u"<none>");
}

TEST_F(QvTool, BadCommandLinesAreRefused) {
  // In order: file and printer left out, an unknown verb, an atom that is no number, and 70000,
  // which is above the 65535 a 16-bit atom can hold.
  for (const char16_t* line : {u"OPT 12", u"READ 12 a.ini printer", u"OPT x a.ini printer", u"OPT 70000 a.ini p"})
    EXPECT_EQ(Run(line), 2u) << QvUtf16ToUtf8(line);
}

}  // namespace

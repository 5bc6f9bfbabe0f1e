// The PrintTicket services of the installed printer end to end: DEVMODE and
// ticket round trips through the driver's provider, PrintCapabilities,
// merge and validation, and the qvpt program.
#include <gtest/gtest.h>

#include <cctype>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/devmode.h"
#include "printschema/mediasize_settings.h"
#include "prntvpt/prntvpt.h"
#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "testsupport/streams.h"
#include "win32/windows.h"

namespace {

namespace fs = std::filesystem;

// Exercises the ticket provider of a freshly installed printer in two ways: by direct calls inside
// the test process and by running the command-line program through the shell. The fixture gives a
// test its own system root, installs the printer there and opens a provider on it, so in-process
// calls and child programs see the same settings, printer data and INI files. The conversion tests
// push a DEVMODE to a ticket and back and compare fields, while the tool tests pass files from one
// command to the next and check exit codes and text. Installation has to come before the provider
// is opened, and the provider is closed before the root is deleted.
constexpr char16_t kPrinter[] = u"KR-7300ZE series";

// The exit code is -1 when the shell did not exit normally, for instance when a signal ended it.
struct Result {
  int code;
  std::string out, err;
};

// The search resumes one character after the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa". An empty search string would give the text's length plus one.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A ticket with the usual prefixes around the items.
std::string Ticket(const std::string& items) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><psf:PrintTicket "
         "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
         "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "version=\"1\">" +
         items + "</psf:PrintTicket>";
}

// Widths and heights are in microns. A negative value leaves its scored property out, so the
// default arguments produce an option identified by its name alone, while a name together with
// sizes lets a test describe a paper the printer does not know.
std::string Size(const std::string& option, long width = -1, long height = -1) {
  std::string scored;
  if (width >= 0)
    scored += "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">" +
              std::to_string(width) + "</psf:Value></psf:ScoredProperty>";
  if (height >= 0)
    scored += "<psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value xsi:type=\"xsd:integer\">" +
              std::to_string(height) + "</psf:Value></psf:ScoredProperty>";
  return "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"" + option + "\">" + scored +
         "</psf:Option></psf:Feature>";
}

// Googletest builds a new fixture object for each test, so no printer data, INI entry or output
// file carries over from one test to the next. The setup uses fatal assertions: if one fails, the
// test body is skipped but TearDown still runs and has to cope with a half-built fixture.
class QvptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array
    // rather than a pointer to a literal.
    char tmpl[] = "/tmp/qvpt-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "root");
    // These settings serve the calls made inside this process. Child programs get the same two
    // values from the command line that Run builds, and the two have to agree or the tool would
    // look for the printer in another root.
    QvSetSetting("QV_ROOT", (dir_ / "root").string());
    QvSetSetting("QV_ADMIN", "1");
    Result r = Run(std::string(QVSPOOL_BIN) + " add-printer --package " + Quote(QV_PACKAGE_BUILD_DIR));
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(PTOpenProvider(kPrinter, 1, &provider_), S_OK);
  }
  void TearDown() override {
    // The provider is still null when setup stopped before opening it.
    if (provider_) PTCloseProvider(provider_);
    std::error_code ec;
    // The error-code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(dir_, ec);
  }

  // The command goes to the shell as it stands, so the caller quotes any argument with spaces in
  // it. Both output files are overwritten by the next call, which is why their contents are read
  // into the result before returning.
  Result Run(const std::string& command) {
    std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    std::string line = "QV_ROOT=" + Quote((dir_ / "root").string()) + " QV_ADMIN=1 " + command + " >" + Quote(out) +
                       " 2>" + Quote(err);
    int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }
  fs::path Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so a program started afterwards reads all of it.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // The printer's default DEVMODE.
  DRVDEVMODE PrinterDefault() {
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(kPrinter, &h, nullptr));
    DWORD need = 0;
    // With no buffer this call only reports the needed byte count; its return value is ignored
    // because failing is expected here.
    GetPrinterW(h, 8, nullptr, 0, &need);
    // Eight-byte elements give the buffer the alignment that the pointers in PRINTER_INFO_8W need.
    // The size is rounded up: a need of 100 bytes gives 13 elements, or 104 bytes.
    std::vector<uint64_t> buf(need / 8 + 1);
    EXPECT_TRUE(GetPrinterW(h, 8, reinterpret_cast<LPBYTE>(buf.data()), static_cast<DWORD>(buf.size() * 8), &need));
    ClosePrinter(h);
    DRVDEVMODE dm{};
    const DEVMODEW* p = reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode;
    EXPECT_NE(p, nullptr);
    if (p) {
      // The public part and the driver's private part together have to make up the full structure,
      // because the copy below takes exactly kDrvDevModeSize bytes.
      EXPECT_EQ(p->dmSize + p->dmDriverExtra, kDrvDevModeSize);
      std::memcpy(&dm, p, kDrvDevModeSize);
    }
    return dm;
  }
  // The DEVMODE is taken by value, so the non-const pointer given to the provider refers to a
  // private copy. A failed conversion is recorded without ending the test, and whatever text
  // reached the stream is returned.
  std::string ToTicket(DRVDEVMODE dm, EPrintTicketScope scope = kPTJobScope) {
    CComPtr<IStream> out = StreamOf("");
    EXPECT_EQ(PTConvertDevModeToPrintTicket(provider_, kDrvDevModeSize, &dm.dm, scope, out), S_OK);
    return TextOf(out);
  }
  // The base chooses the DEVMODE that supplies what the ticket leaves unsaid. On failure the
  // output is left untouched, so callers assert on the result before looking at it. The DEVMODE
  // comes from the provider's allocation and goes back through PTReleaseMemory once copied.
  HRESULT ToDevMode(const std::string& ticket, DRVDEVMODE* out,
                    EDefaultDevmodeType base = kPrinterDefaultDevmode) {
    ULONG size = 0;
    DEVMODEW* dm = nullptr;
    BSTR message = nullptr;
    HRESULT hr = PTConvertPrintTicketToDevMode(provider_, StreamOf(ticket), base, kPTJobScope, &size, &dm, &message);
    SysFreeString(message);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(size, kDrvDevModeSize);
      std::memcpy(out, dm, kDrvDevModeSize);
      PTReleaseMemory(dm);
    }
    return hr;
  }

  fs::path dir_;
  HPTPROVIDER provider_ = nullptr;
};

// Both fields are set on a fresh printer default for each combination, so nothing leaks between
// iterations. Orientation has to survive even for a row whose paper falls back to Letter.
TEST_F(QvptTest, EveryOfferedPaperAndOrientationSurvivesTheRoundTrip) {
  for (LONG row = 0; row < kMediaSizeRows; ++row) {
    for (SHORT orientation : {DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE}) {
      DRVDEVMODE dm = PrinterDefault();
      WORD code = 0;
      // The code table ends with a zero paper code. The scan does not stop at a match, so the last
      // code listed for a row is the one used.
      for (const MediaSizeCodeEntry* p = kMediaSizeCodes; p->paperCode != 0; ++p)
        if (p->row == row) code = p->paperCode;
      dm.dm.dmPaperSize = static_cast<SHORT>(code);
      dm.dm.dmOrientation = orientation;
      DRVDEVMODE back{};
      ASSERT_EQ(ToDevMode(ToTicket(dm), &back), S_OK) << row;
      // JISB6 (code 88) is not offered: it comes back as Letter.
      SHORT want = kMediaSizeTable[row].offered ? static_cast<SHORT>(code) : DMPAPER_LETTER;
      EXPECT_EQ(back.dm.dmPaperSize, want) << row;
      EXPECT_EQ(back.dm.dmOrientation, orientation) << row;
    }
  }
}

TEST_F(QvptTest, CustomSizesSurviveInRangeAndAreClampedOutside) {
  // Sizes here are in tenths of a millimetre, so 2000 x 3000 is 200 x 300 mm. In the third case
  // the width is cut from 3000 to 2159 and the length raised from 1000 to 1160, which covers an
  // upper and a lower limit at once.
  struct Case {
    SHORT paper;
    WORD width, length, wantWidth, wantLength;
  } cases[] = {
      {256, 2000, 3000, 2000, 3000}, {256, 699, 4064, 699, 4064},
      {256, 3000, 1000, 2159, 1160},     // clamped to 215.9 x 116 mm
      {12345, 1500, 2500, 1500, 2500},  // a code outside the table is a custom size
  };
  for (const Case& c : cases) {
    DRVDEVMODE dm = PrinterDefault();
    dm.dm.dmPaperSize = c.paper;
    dm.priv.UserPaperWidth = c.width;
    dm.priv.UserPaperLength = c.length;
    DRVDEVMODE back{};
    ASSERT_EQ(ToDevMode(ToTicket(dm), &back), S_OK);
    // The custom code is expected in all the cases, including the one that started as 12345.
    EXPECT_EQ(back.dm.dmPaperSize, 256) << c.width;
    EXPECT_EQ(back.priv.UserPaperWidth, c.wantWidth) << c.width;
    EXPECT_EQ(back.priv.UserPaperLength, c.wantLength) << c.width;
  }
}

TEST_F(QvptTest, CapabilitiesListTheOfferedPapersInMicronsAndTheTicketsArea) {
  CComPtr<IStream> caps = StreamOf("");
  BSTR message = nullptr;
  ASSERT_EQ(PTGetPrintCapabilities(provider_, nullptr, caps, &message), S_OK);
  std::string text = TextOf(caps);
  for (const MediaSizeEntry& row : kMediaSizeTable) {
    // The prefix follows the row's privateFlag. The count below searches for the name with its
    // closing quote, so a name that merely begins another one is not counted for it.
    std::string name = (row.privateFlag ? "qnpsk:" : "psk:") + QvUtf16ToUtf8(row.name);
    // Once in PageMediaSize, and again in the scaling's FitMediaSize when
    // the size is printed as it is.
    EXPECT_EQ(Occurrences(text, "name=\"" + name + "\""), row.offered ? (row.printable ? 2u : 1u) : 0u) << name;
  }
  // 210000 microns is A4's 210 mm width; the angle brackets make the match cover the element's
  // whole text. The imageable size depends on a chosen paper, so it is expected only in the second
  // query, which passes a ticket.
  EXPECT_NE(text.find(">210000<"), std::string::npos);
  EXPECT_EQ(text.find("name=\"psk:PageImageableSize\""), std::string::npos);

  CComPtr<IStream> forTicket = StreamOf("");
  ASSERT_EQ(PTGetPrintCapabilities(provider_, StreamOf(Ticket(Size("psk:ISOA4"))), forTicket, &message), S_OK);
  text = TextOf(forTicket);
  EXPECT_NE(text.find("name=\"psk:PageImageableSize\""), std::string::npos);
  EXPECT_NE(text.find(">201533<"), std::string::npos);  // A4's imageable width in portrait
}

TEST_F(QvptTest, MergeValidatesAndResolvesUnknownPapers) {
  std::string base = ToTicket(PrinterDefault());
  BSTR message = nullptr;
  // The lambda captures by reference: it reads the current base at each call and leaves the latest
  // message for the checks that follow, freeing the previous one first. An empty delta is passed
  // as a null stream. The temporary delta stream lives until the full call expression ends, so its
  // raw pointer stays valid throughout the call.
  auto merge = [&](const std::string& delta, std::string* result) {
    CComPtr<IStream> out = StreamOf("");
    SysFreeString(message);
    message = nullptr;
    HRESULT hr = PTMergeAndValidatePrintTicket(provider_, StreamOf(base), delta.empty() ? nullptr : StreamOf(delta).p,
                                               kPTJobScope, out, &message);
    *result = TextOf(out);
    return hr;
  };
  std::string merged;
  // Without a delta the base is simply validated, and the printer's own default has to pass
  // unchanged.
  EXPECT_EQ(merge("", &merged), S_PT_NO_CONFLICT);

  // The delta's paper replaces the base's.
  ASSERT_EQ(merge(Ticket(Size("psk:ISOA5")), &merged), S_PT_NO_CONFLICT);
  DRVDEVMODE dm{};
  ASSERT_EQ(ToDevMode(merged, &dm), S_OK);
  EXPECT_EQ(dm.dm.dmPaperSize, DMPAPER_A5);

  // An unknown paper is read by its sizes, a size out of range is limited.
  ASSERT_TRUE(SUCCEEDED(merge(Ticket(Size("psk:Postcard8", 100000, 200000)), &merged)));
  ASSERT_EQ(ToDevMode(merged, &dm), S_OK);
  // The ticket's microns become tenths of a millimetre in the DEVMODE: 100000 gives 1000 and
  // 200000 gives 2000.
  EXPECT_EQ((std::vector<int>{dm.dm.dmPaperSize, dm.priv.UserPaperWidth, dm.priv.UserPaperLength}),
            (std::vector<int>{256, 1000, 2000}));
  // A height of 500000 microns exceeds the limit and comes back as 406400, the same 406.4 mm that
  // the DEVMODE holds as 4064.
  EXPECT_EQ(merge(Ticket(Size("psk:Postcard8", 100000, 500000)), &merged), S_PT_CONFLICT_RESOLVED);
  EXPECT_NE(merged.find("CustomMediaSize"), std::string::npos);
  EXPECT_NE(merged.find(">406400<"), std::string::npos);

  // Malformed inputs are refused with a message.
  EXPECT_EQ(merge("<psf:PrintTicket", &merged), E_DELTA_PRINTTICKET_FORMAT);
  EXPECT_NE(message, nullptr);
  // The lambda sees this new base, so the next merge fails on the base ticket and has to report a
  // different code from the malformed delta.
  base = "not a ticket";
  EXPECT_EQ(merge("", &merged), E_PRINTTICKET_FORMAT);
  EXPECT_NE(message, nullptr);
  SysFreeString(message);
}

// The steps build on each other: the ticket printed first is saved and becomes the input for the
// DEVMODE, capabilities, validation and merge runs, and the DEVMODE file is turned back into a
// ticket. Fatal assertions guard the steps whose output is used later.
TEST_F(QvptTest, TheToolConvertsAndReportsErrors) {
  Result r = Run(std::string(QVPT_BIN) + " --help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("to-devmode"), std::string::npos);

  r = Run(std::string(QVPT_BIN) + " to-ticket --printer 'KR-7300ZE series'");
  ASSERT_EQ(r.code, 0) << r.err;
  fs::path ticket = Write("default.xml", r.out);
  EXPECT_NE(r.out.find("psk:PageMediaSize"), std::string::npos);

  fs::path devmode = dir_ / "out.devmode";
  r = Run(std::string(QVPT_BIN) + " to-devmode --printer 'KR-7300ZE series' --ticket " + Quote(ticket.string()) +
          " --base printer -o " + Quote(devmode.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  // The file holds the bare structure, with no header around it.
  EXPECT_EQ(fs::file_size(devmode), kDrvDevModeSize);

  r = Run(std::string(QVPT_BIN) + " to-ticket --printer 'KR-7300ZE series' --scope page --devmode " +
          Quote(devmode.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("psk:PageMediaSize"), std::string::npos);

  r = Run(std::string(QVPT_BIN) + " capabilities --printer 'KR-7300ZE series' --ticket " + Quote(ticket.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("PageImageableSize"), std::string::npos);

  r = Run(std::string(QVPT_BIN) + " validate --printer 'KR-7300ZE series' --ticket " + Quote(ticket.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("no conflict"), std::string::npos);

  fs::path bad = Write("bad.xml", "<psf:PrintTicket");
  r = Run(std::string(QVPT_BIN) + " merge --printer 'KR-7300ZE series' --base " + Quote(ticket.string()) +
          " --delta " + Quote(bad.string()));
  EXPECT_EQ(r.code, 1);
  // The code tells which ticket was malformed: 0x80040005 for the delta here, 0x80040003 for the
  // ticket given to validate below.
  EXPECT_NE(r.err.find("0x80040005"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the delta ticket " + bad.string()), std::string::npos) << r.err;
  // validate names the ticket it was given.
  r = Run(std::string(QVPT_BIN) + " validate --printer 'KR-7300ZE series' --ticket " + Quote(bad.string()));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the ticket " + bad.string() + " is malformed"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("base PrintTicket"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(0x80040003)"), std::string::npos) << r.err;

  // Indented on request: a line per element, the same document otherwise.
  r = Run(std::string(QVPT_BIN) + " to-ticket --printer 'KR-7300ZE series'");
  std::string plain = r.out;
  r = Run(std::string(QVPT_BIN) + " to-ticket --indent --printer 'KR-7300ZE series'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\n  <psf:Feature"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n    <psf:Option"), std::string::npos) << r.out;
  // Removes whitespace between a closing and an opening bracket, plus any at the end, so the
  // indented and plain outputs can be compared. Whitespace before real text is kept, since only a
  // following tag triggers the skip.
  auto squeezed = [](const std::string& xml) {
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
      if (xml[i] == '>') {
        size_t next = xml.find_first_not_of(" \r\n\t", i + 1);
        out += '>';
        // Stops one short because the loop increments next: with the bracket at 10 and the next
        // tag at 14, the index becomes 13 and the following pass starts at 14.
        if (next != std::string::npos && xml[next] == '<') i = next - 1;
        continue;
      }
      out += xml[i];
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
  };
  EXPECT_EQ(squeezed(r.out), squeezed(plain));
  EXPECT_NE(squeezed(plain).find("<psf:Value xsi:type=\"xsd:integer\">"), std::string::npos);

  // Exit code 2 is for a command line that cannot be accepted, 1 for a well-formed one whose work
  // fails, such as an unknown printer or an unreadable DEVMODE. The arguments are shell text,
  // hence the inner quotes around the printer name.
  struct Bad {
    const char* args;
    int code;
  } bads[] = {
      {"", 2},
      {"print --printer x", 2},
      {"to-devmode --printer 'KR-7300ZE series' --ticket t.xml", 2},  // no -o
      {"to-ticket --printer 'KR-7300ZE series' --scope sheet", 2},
      {"to-ticket --printer 'No Such Printer'", 1},
      {"to-ticket --printer 'KR-7300ZE series' --devmode /nonexistent", 1},
  };
  for (const Bad& b : bads) {
    r = Run(std::string(QVPT_BIN) + " " + b.args);
    EXPECT_EQ(r.code, b.code) << b.args;
    EXPECT_FALSE(r.err.empty()) << b.args;
  }
}

// validate tells what it changed, one line a feature, and "no conflict"
// for a partial ticket that it only completes.
TEST_F(QvptTest, ValidateSaysWhatItChanged) {
  fs::path a4 = Write("a4.xml", Ticket(Size("psk:ISOA4")));
  Result r = Run(std::string(QVPT_BIN) + " validate --printer 'KR-7300ZE series' --ticket " + Quote(a4.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "no conflict\n");

  std::string booklet = Slurp(QV_TICKETS_DIR "/booklet.xml");
  const std::string twoUp = "<psf:Value xsi:type=\"xsd:integer\">2</psf:Value>";
  // Checked first because replacing at a position that was not found would throw. Only the first
  // such value is altered, and the report expected below confirms that it is the pages-per-sheet
  // one.
  ASSERT_NE(booklet.find(twoUp), std::string::npos);
  booklet.replace(booklet.find(twoUp), twoUp.size(), "<psf:Value xsi:type=\"xsd:integer\">4</psf:Value>");
  fs::path fourUp = Write("booklet4.xml", booklet);
  r = Run(std::string(QVPT_BIN) + " validate --printer 'KR-7300ZE series' --ticket " + Quote(fourUp.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  // A reverse search limited to position 0 tests that the text starts with this line.
  EXPECT_EQ(r.err.rfind("conflicts resolved: the ticket was changed\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n  psk:JobNUpAllDocumentsContiguously: psk:PagesPerSheet=4 → psk:PagesPerSheet=2\n"),
            std::string::npos)
      << r.err;
}

TEST_F(QvptTest, TheToolResolvesConflictsAndFollowsThePrinterData) {
  fs::path a3 = Write("a3.xml", Ticket(Size("psk:ISOA3")));
  fs::path resolved = dir_ / "resolved.xml";
  Result r = Run(std::string(QVPT_BIN) + " validate --printer 'KR-7300ZE series' --ticket " + Quote(a3.string()) +
                 " -o " + Quote(resolved.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("conflicts resolved"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n  psk:PageScaling: (none) → "), std::string::npos) << r.err;  // what the job gets on A3
  std::string text = Slurp(resolved.string());
  EXPECT_NE(text.find(":FitToPaper\""), std::string::npos);
  // Validating the resolved ticket again has to find nothing more to change, so one pass is enough
  // to settle the conflicts.
  r = Run(std::string(QVPT_BIN) + " validate --printer 'KR-7300ZE series' --ticket " + Quote(resolved.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("no conflict"), std::string::npos) << r.err;

  r = Run(std::string(QVPT_BIN) + " capabilities --printer 'KR-7300ZE series'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find(":WCS\""), std::string::npos);
  // The option has to be absent before this value is written and present afterwards. Each run is a
  // new process, so the second one reads the printer data afresh.
  r = Run(std::string(QVSPOOL_BIN) + " set --name 'KR-7300ZE series' WCS dword 1");
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run(std::string(QVPT_BIN) + " capabilities --printer 'KR-7300ZE series'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(":WCS\""), std::string::npos);
}

// The watermark INI in the root: the capabilities list its watermarks, a
// DEVMODE with the watermark on gives its title and the printer's page list,
// and validation brings the INI's text back.
TEST_F(QvptTest, TheToolReadsTheWatermarkIni) {
  const char16_t kIni[] = u"qvwmark.INI";
  // The first section lists the watermark titles by index, and each title has its own section
  // holding the printed text. The section named after the printer adds an entry whose key and
  // value are both 1, which the ticket later shows as [1,Confidential].
  ASSERT_TRUE(WritePrivateProfileStringW(u":qnwatermark:", u"0", u"Draft", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u":qnwatermark:", u"1", u"Confidential", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Draft", u"Strings", u"DRAFT", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Confidential", u"Strings", u"CONFIDENTIAL", kIni));
  ASSERT_TRUE(WritePrivateProfileStringW(kPrinter, u"1", u"1", kIni));

  Result r = Run(std::string(QVPT_BIN) + " capabilities --printer 'KR-7300ZE series'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(">Draft<"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(">Confidential<"), std::string::npos);

  DRVDEVMODE dm = PrinterDefault();
  dm.priv.WMark = dm.priv.JobBlock.JobWatermark = 1;
  // sizeof counts the terminator as well, so 12 bytes are copied for five UTF-16 characters. The
  // name is wide while the text set next is a narrow string.
  std::memcpy(dm.priv.WatermarkName, u"Draft", sizeof u"Draft");
  std::strcpy(dm.priv.JobBlock.WatermarkText, "DRAFT");
  // The explicit length matters because the structure contains zero bytes that would otherwise end
  // the string early.
  fs::path devmode = Write("watermark.devmode", std::string(reinterpret_cast<const char*>(&dm), kDrvDevModeSize));
  r = Run(std::string(QVPT_BIN) + " to-ticket --printer 'KR-7300ZE series' --devmode " + Quote(devmode.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(">Draft<"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[1,Confidential]<"), std::string::npos) << r.out;  // after the keys the printer event wrote
  const std::string ticket = r.out;
  const size_t text = ticket.find(">DRAFT<");
  ASSERT_NE(text, std::string::npos);

  // The searched text is 7 characters long with its brackets, so the tail resumes at text + 7. The
  // title Draft stays in the ticket, differing from the text in case, and only the printed text is
  // altered.
  fs::path other = Write("other.xml", ticket.substr(0, text) + ">OTHER<" + ticket.substr(text + 7));
  fs::path resolved = dir_ / "resolved.xml";
  r = Run(std::string(QVPT_BIN) + " validate --printer 'KR-7300ZE series' --ticket " + Quote(other.string()) + " -o " +
          Quote(resolved.string()));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("conflicts resolved"), std::string::npos) << r.err;
  const std::string back = Slurp(resolved.string());
  EXPECT_NE(back.find(">DRAFT<"), std::string::npos);
  EXPECT_EQ(back.find(">OTHER<"), std::string::npos);
}

}  // namespace

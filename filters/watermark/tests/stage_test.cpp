// The watermark stage of the installed printer's pipeline: jobs whose
// tickets ask for watermarks as the provider writes them, through the real
// PrintTicket services, with the watermark INI the user interface keeps.
#include <gtest/gtest.h>

#include "../../framework/tests/installed_printer.h"
#include "support.h"
#include "watermark/watermarkfilter.h"
#include "win32/settings.h"
#include "win32/system.h"

namespace {

// The stored watermarks A and B, listed as the user interface lists them.
const char kIni[] =
    "[:qnwatermark:]\r\n0=A\r\n1=B\r\n"
    "[A]\r\nStrings=Alpha\r\nFont=Arial\r\nSize=40\r\n"
    "[B]\r\nStrings=Beta\r\nFont=Arial\r\nSize=40\r\n";

XpsBuildJob Job(const std::string& jobFeatures, int pages) {
  XpsBuildJob job;
  job.jobTicket = XpsTicket(jobFeatures);
  XpsBuildDocument d;
  for (int i = 1; i <= pages; ++i)
    d.pages.push_back({XpsPageMarkup(816, 1056, "<Path Name=\"p" + std::to_string(i) + "\" Data=\"M 0,0 L 1,1\"/>"),
                       "", {}, 0});
  job.documents = {d};
  return job;
}

// The watermark's text on each page in order, "-" for a page without one.
std::string Texts(const ZipEntries& entries) {
  std::string texts;
  for (const auto& [part, page] : PagesOf(entries)) {
    size_t at = page.find("UnicodeString=\"");
    std::string text = at == std::string::npos ? "-" : page.substr(at + 15, page.find('"', at + 15) - at - 15);
    texts += (texts.empty() ? "" : " ") + text;
  }
  return texts;
}

// The characters of all glyph runs of a page after the first `skip`.
std::string Runs(const std::string& page, size_t skip = 0) {
  std::string text;
  size_t n = 0;
  for (size_t at = page.find("UnicodeString=\""); at != std::string::npos; at = page.find("UnicodeString=\"", at + 1))
    if (n++ >= skip) text += page.substr(at + 15, page.find('"', at + 15) - at - 15);
  return text;
}

class WatermarkStageTest : public InstalledPrinterTest {
 protected:
  void SetUp() override {
    InstalledPrinterTest::SetUp();
    WriteRootFile(u"C:\\Windows\\qvwmark.INI", kIni);
    SetLanguagePrinterData(printer_);
    QvSetSetting("QV_CLOCK", "2001-04-16 19:49:43");
    QvSetSetting("QV_UTC_OFFSET", "0");
  }
  ZipEntries Run(const XpsBuildJob& job) {
    ZipEntries entries;
    std::u16string message;
    EXPECT_EQ(RunStage(CLSID_WatermarkFilter, job, XpsTicket(""), &entries, &message), S_OK)
        << QvUtf16ToUtf8(message);
    return entries;
  }
};

TEST_F(WatermarkStageTest, PagesGetTheWatermarkTheirNumbersAndTheListAllow) {
  struct Case {
    const char* print;
    const char* custom;
    const char* texts;
  } cases[] = {
      {"AllPages", "", "Mark Mark Mark"},
      {"FirstPageOnly", "", "Mark - -"},
      {"FromSecondPage", "", "- Mark Mark"},
      // A page's entry names the stored watermark it gets, else "Other".
      {"Custom", "[2,A][Other,B]", "Beta Alpha Beta"},
      {"Custom", "[2,A]", "- Alpha -"},
      {"Custom", "[12,A]", "- - -"},
      {"Custom", "[3,][Other,B]", "Beta Beta -"},
  };
  for (const Case& c : cases) {
    WatermarkTicketOptions o;
    o.print = c.print;
    o.custom = c.custom;
    o.outline = "Off";
    o.file = "C:\\Pictures\\logo.bmp";  // text and file: a text watermark
    EXPECT_EQ(Texts(Run(Job(WatermarkTicketFeatures(o), 3))), c.texts) << c.print << " " << c.custom;
  }
}

TEST_F(WatermarkStageTest, WithoutAWatermarkPagesPassByteForByte) {
  XpsBuildJob job = Job("", 2);
  ZipEntries entries = Run(job);
  auto pages = PagesOf(entries);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].second, job.documents[0].pages[0].markup);
  EXPECT_EQ(pages[1].second, job.documents[0].pages[1].markup);
  EXPECT_TRUE(EntriesNamed(entries, "", ".odttf").empty());
}

TEST_F(WatermarkStageTest, TheJobsFontIsEmbeddedOnceForAllPages) {
  WatermarkTicketOptions o;
  ZipEntries entries = Run(Job(WatermarkTicketFeatures(o), 2));
  EXPECT_EQ(EntriesNamed(entries, "", ".odttf").size(), 1u);
  EXPECT_EQ(Texts(entries), "Mark Mark");
}

TEST_F(WatermarkStageTest, TheHeaderFooterLineComesFromTheTicket) {
  struct Case {
    HeaderFooterTicketOptions o;
    const char* line;
  } cases[] = {
      {{}, "Mon,16 Apr 2001 7:49 PM Draft"},
      {{.date = nullptr, .time = "%ld:%02ld", .timeFields = "hm"}, "19:49 Draft"},
      {{.date = nullptr, .time = nullptr}, "Draft"},  // the identification alone: no leading blank
      {{.date = nullptr, .time = nullptr, .customName = ""}, ""},
  };
  for (const Case& c : cases) {
    auto pages = PagesOf(Run(Job(HeaderFooterTicketFeatures(c.o), 1)));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(Runs(pages[0].second), c.line);
  }
  // The user name is the job's user's, not the name the ticket gives,
  // which stands in only for a job the spooler does not know.
  const std::string mallory =
      "<psf:Property name=\"qnpsk:JobSpoolingData\"><psf:Property name=\"qnpsk:JobSpoolingDefaultUserName\">"
      "<psf:Value xsi:type=\"xsd:string\">mallory</psf:Value></psf:Property></psf:Property>";
  const std::string named = HeaderFooterTicketFeatures({.date = nullptr, .time = nullptr, .id = "UserName"}) + mallory;
  auto unknown = PagesOf(Run(Job(named, 1)));
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(Runs(unknown[0].second), "mallory");
  std::u16string document = u"job", raw = u"RAW";
  DOC_INFO_1W doc{document.data(), nullptr, raw.data()};
  ASSERT_EQ(StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc)), 1u);  // the job RunStage names
  auto known = PagesOf(Run(Job(named, 1)));
  EndDocPrinter(printer_);
  ASSERT_EQ(known.size(), 1u);
  WCHAR user[64];
  DWORD size = 64;
  ASSERT_TRUE(GetUserNameW(user, &size));
  EXPECT_EQ(Runs(known[0].second), QvUtf16ToUtf8(user));

  // With a watermark: one run of the watermark's, then the line.
  WatermarkTicketOptions w;
  w.outline = "Off";
  auto pages = PagesOf(Run(Job(WatermarkTicketFeatures(w) + HeaderFooterTicketFeatures({}), 1)));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Runs(pages[0].second), "MarkMon,16 Apr 2001 7:49 PM Draft");
}

}  // namespace

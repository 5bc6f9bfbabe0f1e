// The watermark stage of the installed printer's pipeline: jobs whose
// tickets ask for watermarks as the provider writes them, through the real
// PrintTicket services, with the watermark INI the user interface keeps.
#include <gtest/gtest.h>

#include "../../framework/tests/installed_printer.h"
#include "support.h"
#include "watermark/watermarkfilter.h"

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

class WatermarkStageTest : public InstalledPrinterTest {
 protected:
  void SetUp() override {
    InstalledPrinterTest::SetUp();
    WriteRootFile(u"C:\\Windows\\qvwmark.INI", kIni);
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

}  // namespace

// The XPS output of TIFF pages on the stand-in core's devices, in a fresh
// system root: packages written through the raster callback's hooks, tested
// with unzip -t and read back with minizip and libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "filelimit.h"
#include "pages.h"
#include "rasterout.h"
#include "settings.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "xpsrast.h"
#include "xpsrip.h"

namespace fs = std::filesystem;

namespace {

void noMonitor(int32_t, const char*) {}

// The tests share the process, and with it the started core and the ticket switches, while each
// one gets a fresh system root with C:\out in it.
class Xps : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    QvSetSetting("QV_MODULE_PATH", "C:\\Program Files\\QV\\host.exe");
    // A static local starts the core in the first test only and keeps the result, so later tests
    // stop at the assert as well if that start failed.
    static bool started = StartXPSRIP(64, noMonitor, nullptr) == 1;
    ASSERT_TRUE(started);
    ASSERT_TRUE(rasterOutputFor("XPS", &hooks));
    printTicketSupport = true;
    printTicketsInOutput = false;
    fs::create_directories(RealPath(u"C:\\out"));
  }
  void TearDown() override {
    printTicketsInOutput = false;
    QvSystemRootTest::TearDown();
  }

  // The pages as one job through the hooks: 1 when the job's end succeeded,
  // 0 when it failed, -1 when a page did not open.
  int32_t Job(std::vector<TestPage>& pages, const char* name = "C:\\out\\job-1.raw") {
    void* output = nullptr;
    for (TestPage& page : pages) {
      if (hooks.open_page(page.desc(), name, &output) != 0) {
        hooks.end_job(&output);
        return -1;
      }
      // The first band that fails stops the page, and its status goes to close_page. What
      // close_page returns is not looked at: a failure has to come out of end_job.
      int32_t status = 0;
      for (int32_t b = 0; b < page.bandCount() && status == 0; ++b) {
        std::vector<uint8_t> band = page.band(b);
        status = hooks.write_band(output, band.data(), page.bandLines(b), page.lineBytes(), 0, 0);
      }
      hooks.close_page(&output, status);
    }
    return hooks.end_job(&output) == 0 ? 1 : 0;
  }

  RasterOutputHooks hooks{};
};

// Every entry of an archive by name, in the order of its directory.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  unzFile z = unzOpen64(path.c_str());
  if (!z) return out;
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    char name[512];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string data(info.uncompressed_size, '\0');
    // An entry that cannot be opened or read in full ends the list but keeps the ones before it,
    // so damaged archives can be looked at too.
    if (unzOpenCurrentFile(z) != UNZ_OK) break;
    int n = unzReadCurrentFile(z, data.data(), static_cast<unsigned>(data.size()));
    unzCloseCurrentFile(z);
    if (n != static_cast<int>(data.size())) break;
    out.emplace_back(name, data);
  }
  unzClose(z);
  return out;
}

// The map loses the order, and a repeated name keeps its first entry. Reading a missing name with
// [] gives an empty text, so a comparison fails without a crash.
std::map<std::string, std::string> EntryMap(const std::string& path) {
  auto list = Entries(path);
  return {list.begin(), list.end()};
}

// unzip checks each entry's data against its CRC and exits with 0 when everything matches. A
// missing unzip command gives false too. The path sits in single quotes and must not hold one.
bool UnzipTests(const std::string& path) {
  return std::system(("unzip -tqq '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// A TIFF entry's pixels, read back with libtiff.
std::vector<uint8_t> TiffPixels(const std::string& bytes) {
  // TIFFOpen takes a path, so the bytes go through a file; the process id keeps test processes
  // running at the same time apart.
  std::string file = fs::temp_directory_path() / ("qvxps-" + std::to_string(getpid()) + ".tif");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before libtiff opens it.
  std::ofstream(file, std::ios::binary) << bytes;
  std::vector<uint8_t> pixels;
  if (TIFF* t = TIFFOpen(file.c_str(), "r")) {
    uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    tsize_t line = TIFFScanlineSize(t);
    pixels.resize(static_cast<size_t>(line) * height);
    for (uint32_t y = 0; y < height; ++y)
      if (TIFFReadScanline(t, pixels.data() + static_cast<size_t>(line) * y, y, 0) != 1) pixels.clear();
    TIFFClose(t);
  }
  fs::remove(file);
  return pixels;
}

// The page part for 300 x 150 pixels at 300 dpi, in units of 1/96 inch: 300 / 300 * 96 = 96 and
// 150 / 300 * 96 = 48. It names /1.tif, so it fits only the second page of a job.
const char kPage96x48[] =
    "<FixedPage Width=\"96\" Height=\"48\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en-US\">\n"
    "  <Path>\n"
    "    <Path.Fill>\n"
    "      <ImageBrush ImageSource=\"/1.tif\" TileMode=\"None\" Viewbox=\"0,0,96,48\" ViewboxUnits=\"Absolute\" "
    "Viewport=\"0,0,96,48\" ViewportUnits=\"Absolute\" />\n"
    "    </Path.Fill>\n"
    "    <Path.Data>\n"
    "      <PathGeometry>\n"
    "        <PathFigure StartPoint=\"0,0\" IsClosed=\"true\"><PolyLineSegment Points=\"0,0 96,0 96,48 0,48\" />"
    "</PathFigure>\n"
    "      </PathGeometry>\n"
    "    </Path.Data>\n"
    "  </Path>\n"
    "</FixedPage>";

TEST_F(Xps, TwoPagesGiveTheirEntriesAndTexts) {
  std::vector<TestPage> pages;
  pages.push_back(MakePage(300, 150, 8, 3, "DeviceRGB", 1, 64, 1));
  pages.push_back(MakePage(300, 150, 8, 3, "DeviceRGB", 1, 64, 2));
  ASSERT_EQ(Job(pages), 1);
  std::string path = RealPath(u"C:\\out\\job-1.raw");
  EXPECT_TRUE(UnzipTests(path));
  auto entries = Entries(path);
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.first);
  // The order is part of the check: each page adds its page part, its relations and its TIFF, and
  // the parts that list the pages follow the last one.
  EXPECT_EQ(names, (std::vector<std::string>{"FixedPage_0.xaml", "_rels/FixedPage_0.xaml.rels", "0.tif",
                                             "FixedPage_1.xaml", "_rels/FixedPage_1.xaml.rels", "1.tif",
                                             "DocumentSequence_0.xaml", "FixedDocument_0.xaml", "[Content_Types].xml",
                                             "_rels/.rels"}));
  auto e = EntryMap(path);
  EXPECT_EQ(e["FixedPage_1.xaml"], kPage96x48);
  EXPECT_EQ(e["_rels/FixedPage_1.xaml.rels"],
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
            "  <Relationship Target=\"/1.tif\" Id=\"R1\" "
            "Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" />\n"
            "</Relationships>");
  EXPECT_EQ(e["DocumentSequence_0.xaml"],
            "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><DocumentReference "
            "Source=\"/FixedDocument_0.xaml\" /></FixedDocumentSequence>");
  EXPECT_EQ(e["FixedDocument_0.xaml"],
            "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><PageContent "
            "Source=\"/FixedPage_0.xaml\" /><PageContent Source=\"/FixedPage_1.xaml\" /></FixedDocument>");
  EXPECT_EQ(e["[Content_Types].xml"],
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\" />"
            "<Default Extension=\"xaml\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\" />"
            "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\" />"
            "<Override PartName=\"/FixedDocument_0.xaml\" "
            "ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\" />"
            "<Override PartName=\"/FixedPage_0.xaml\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\" />"
            "<Override PartName=\"/FixedPage_1.xaml\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\" />"
            "<Override PartName=\"/0.tif\" ContentType=\"image/tiff\" />"
            "<Override PartName=\"/1.tif\" ContentType=\"image/tiff\" />"
            "</Types>");
  EXPECT_EQ(e["_rels/.rels"],
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Target=\"/DocumentSequence_0.xaml\" Id=\"R0\" "
            "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" /></Relationships>");
  // The TIFF must give back the page's own bytes, 300 * 150 * 3 = 135000 of them, with the bands
  // joined without a gap.
  EXPECT_TRUE(TiffPixels(e["0.tif"]) == pages[0].planes[0]);
  EXPECT_TRUE(TiffPixels(e["1.tif"]) == pages[1].planes[0]);
}

// A page's description with text values set.
void SetText(char* field, const std::string& value) { std::strncpy(field, value.c_str(), 255); }

// The search moves on by one character, so matches may overlap: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// These checks call the text builders directly, without a job, so the pages need only a
// description and a single pixel.
TEST_F(Xps, PageFormsCopiesAndSummaries) {
  const char kFont[] = "/fonts/F.odotf";
  // The exact line expected for a text at height y. The text goes in as given, so callers pass it
  // already escaped.
  auto glyph = [&](int y, const std::string& text) {
    return "  <Glyphs Fill=\"#EF0000\" FontRenderingEmSize=\"12\" FontUri=\"" + std::string(kFont) +
           "\" OriginX=\"30\" OriginY=\"" + std::to_string(y) + "\" UnicodeString=\"" + text + "\"/>\n";
  };
  // Page sizes in 1/96 inch.
  TestPage letter = MakePage(1, 1, 8, 3, "DeviceRGB", 1, 1);
  // Only the description grows to letter size; no pixels are made for it. 2550 / 300 * 96 = 816
  // and 3300 / 300 * 96 = 1056.
  letter.desc()->imageWidth = 2550;
  letter.desc()->imageHeight = 3300;
  std::string page = xpsrastFixedPage(letter.desc(), "0.tif", "");
  EXPECT_EQ(page.rfind("<FixedPage Width=\"816\" Height=\"1056\" ", 0), 0u) << page;
  EXPECT_NE(page.find("Points=\"0,0 816,0 816,1056 0,1056\""), std::string::npos);

  // Copies: a 64-bit product, each value below 1 counting as 1, at most 999.
  struct Copies {
    int32_t page, document, job, expected;
  } copies[] = {{1, 1, 1, 1}, {2, 1, 1, 2}, {0, -5, 3, 3}, {2000, 2000, 2000, 999}, {INT32_MAX, INT32_MAX, 2, 999}};
  // {0, -5, 3} counts as 1 * 1 * 3 = 3. Three times 2000 gives 8000000000, too large for 32 bits,
  // and the last row gives 2^63 - 2^33 + 2, just below the signed 64-bit limit; both end at 999.
  for (const Copies& c : copies) {
    TestPage p = MakePage(1, 1, 8, 3, "DeviceRGB", 1, 1);
    p.desc()->ptfPageCopyCount = c.page;
    p.desc()->ptfDocumentCopiesAllPages = c.document;
    p.desc()->ptfJobCopiesAllDocuments = c.job;
    EXPECT_EQ(xpsrastCopies(p.desc()), c.expected) << c.page << " " << c.document << " " << c.job;
  }

  // Summaries: lines by the values set, their places, escapes and the limit.
  struct Summary {
    const char* what;
    std::function<void(RasterDesc&)> set;
    std::string expected;  // empty: checked below
  } summaries[] = {
      {"nothing set", [](RasterDesc&) {}, ""},
      {"no duplex: no page side, the first line at 25",
       [](RasterDesc& d) {
         SetText(d.ptfMediaType, "Plain");
         SetText(d.ptfPageOutputColor, "Color");
         d.ptfOutputDeviceBPP = 24;
       },
       glyph(25, "PageMediaType: Plain") + glyph(37, "PageOutputColor: Color") + glyph(49, "  OutputDeviceBPP: 24")},
      {"a duplex value: the page side and 6 more",
       [](RasterDesc& d) {
         // The duplex value brings the page side, at 37. The next line then stands 12 + 6 = 18
         // lower, at 55, and the angle follows at 67.
         SetText(d.ptfJobDuplex, "TwoSidedLongEdge");
         d.ptfPageFaceUp = 0;
         SetText(d.ptfDocumentStaple, "StapleTopLeft");
         d.ptfStapleAngle = 45;
       },
       glyph(25, "JobDuplex: TwoSidedLongEdge") + glyph(37, "(Page side: Back)") +
           glyph(55, "DocumentStaple: StapleTopLeft") + glyph(67, "  Angle: 45")},
      {"escaped values",
       [](RasterDesc& d) { SetText(d.ptfMediaType, "a\"b<c>&d\te\xff\xc3\xa9"); },
       glyph(25, "PageMediaType: a&quot;b&lt;c&gt;&amp;d?e?\xc3\xa9")},
  };
  // In the last row the tab and the byte 0xFF, which is not valid UTF-8, each become a question
  // mark, while the two bytes of a valid character stay as they are.
  for (const Summary& s : summaries) {
    SCOPED_TRACE(s.what);
    TestPage p = MakePage(1, 1, 8, 3, "DeviceRGB", 1, 1);
    s.set(*p.desc());
    EXPECT_EQ(xpsrastSummary(p.desc(), kFont), s.expected);
  }

  // Values that escape to more than the limit: the lines that do not fit
  // are left out without taking a place; later short ones still come.
  TestPage full = MakePage(1, 1, 8, 3, "DeviceRGB", 1, 1);
  RasterDesc& d = *full.desc();
  // Each ampersand grows to 5 characters when escaped, so a value takes 1275 and its whole line
  // about 1400. Two such lines and the page side fit into 4095 characters, a third long line does
  // not.
  for (char* field : {d.ptfDocumentDuplex, d.ptfMediaType, d.ptfPageOutputColor, d.ptfOutputQuality})
    SetText(field, std::string(255, '&'));
  SetText(d.ptfJobHolePunch, "Left");
  std::string summary = xpsrastSummary(&d, kFont);
  EXPECT_LE(summary.size(), 4095u);
  EXPECT_EQ(Count(summary, "<Glyphs"), 4u) << summary;  // two long lines, the page side, the punch
  // The places run 25, 37, 55, 67: the punch line stands right behind the second long line, so the
  // dropped lines left no gap.
  EXPECT_NE(summary.find(glyph(67, "JobHolePunch: Left")), std::string::npos) << summary;
  EXPECT_NE(summary.find(glyph(37, "(Page side: Front)")), std::string::npos) << summary;
}

TEST_F(Xps, CopiesShowOneTiffAndTicketsStayOutUnlessAsked) {
  // Tickets handled but not shown: no Glyphs, no font part, no "odotf".
  std::vector<TestPage> pages;
  pages.push_back(MakePage(32, 16, 8, 3, "DeviceRGB", 1, 16));
  pages[0].desc()->ptfPageCopyCount = 2;
  SetText(pages[0].desc()->ptfMediaType, "Plain");
  ASSERT_EQ(Job(pages), 1);
  auto e = EntryMap(RealPath(u"C:\\out\\job-1.raw"));
  // Two pages with their relations make 4 entries; the one shared TIFF, the sequence, the
  // document, the content types and the root relations make the other 5.
  EXPECT_EQ(e.size(), 9u);
  EXPECT_EQ(e["FixedPage_0.xaml"], e["FixedPage_1.xaml"]);
  EXPECT_NE(e["FixedPage_1.xaml"].find("ImageSource=\"/0.tif\""), std::string::npos);
  EXPECT_EQ(e["FixedPage_0.xaml"].find("Glyphs"), std::string::npos);
  EXPECT_EQ(e["[Content_Types].xml"].find("odotf"), std::string::npos);
  EXPECT_EQ(Count(e["FixedDocument_0.xaml"], "<PageContent"), 2u);

  // Shown: the summary in the embedded font, whose part undone is the font.
  printTicketsInOutput = true;
  ASSERT_EQ(Job(pages, "C:\\out\\shown.raw"), 1);
  std::string path = RealPath(u"C:\\out\\shown.raw");
  EXPECT_TRUE(UnzipTests(path));
  e = EntryMap(path);
  std::string fontName;
  for (auto& [name, data] : e)
    if (name.rfind("fonts/", 0) == 0) fontName = name;
  // "fonts/" has 6 characters, the GUID with its hyphens 36 and ".odotf" 6. The assert also stops
  // the test when no font part was found, before substr cuts an empty name.
  ASSERT_EQ(fontName.size(), std::string("fonts/").size() + 36 + 6) << fontName;
  EXPECT_NE(e["FixedPage_0.xaml"].find("<Glyphs Fill=\"#EF0000\" FontRenderingEmSize=\"12\" FontUri=\"/" + fontName +
                                       "\" OriginX=\"30\" OriginY=\"25\" UnicodeString=\"PageMediaType: Plain\"/>\n"),
            std::string::npos)
      << e["FixedPage_0.xaml"];
  EXPECT_NE(e["_rels/FixedPage_0.xaml.rels"].find("<Relationship Id=\"A1\" Target=\"/" + fontName + "\" "),
            std::string::npos);
  EXPECT_NE(e["[Content_Types].xml"].find(
                "<Default Extension=\"odotf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\" />"),
            std::string::npos);
  // The key: the name's 16 hex pairs, the last one first.
  std::string hex;
  for (char c : fontName.substr(6, 36))
    if (c != '-') hex += c;
  std::string font = e[fontName];
  ASSERT_GE(font.size(), 32u);
  // The key's 16 bytes cover the first 32 bytes of the font twice, taken from the end of the hex
  // text: byte 0 uses the pair at 30, byte 15 the one at 0, byte 16 the one at 30 again. XOR with
  // the same key a second time gives the plain bytes back.
  for (int i = 0; i < 32; ++i)
    font[static_cast<size_t>(i)] ^= static_cast<char>(std::stoi(hex.substr(static_cast<size_t>(30 - 2 * (i % 16)), 2), nullptr, 16));
  std::ifstream in(QV_KIT_SUMMARY_FONT, std::ios::binary);
  EXPECT_TRUE(font == std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST_F(Xps, AFailedBandLeavesNoStructureAndTheNextArchiveTakesTheFile) {
  std::vector<TestPage> pages;
  // The pixels come to 400 * 300 * 3 = 360000 bytes, far past the limit of 65536 set below.
  pages.push_back(MakePage(400, 300, 8, 3, "DeviceRGB", 1, 64, 3));  // random pixels: they do not deflate
  {
    FileSizeLimit limit(65536);
    // The result is 0 and not -1: the page opened, and the failed write has to come out at the end
    // of the job.
    EXPECT_EQ(Job(pages), 0);
  }
  std::string path = RealPath(u"C:\\out\\job-1.raw");
  EXPECT_FALSE(UnzipTests(path));
  // An archive without a readable directory passes too; an entry that can be read must not be a
  // page's relations.
  for (auto& [name, data] : Entries(path)) EXPECT_EQ(name.find(".xaml.rels"), std::string::npos) << name;
  // The next package's archive abandons the unfinished one.
  std::vector<TestPage> small;
  small.push_back(MakePage(8, 8, 8, 3, "DeviceRGB", 1, 8));
  ASSERT_EQ(Job(small, "C:\\out\\next.raw"), 1);
  // The unfinished file has to be gone from the folder, not just closed, once the next archive is
  // written.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(UnzipTests(RealPath(u"C:\\out\\next.raw")));
}

TEST_F(Xps, AnArchiveNameThatClimbsOutOfItsFolderIsRefused) {
  std::vector<TestPage> pages;
  pages.push_back(MakePage(8, 8, 8, 3, "DeviceRGB", 1, 8));
  std::set<std::string> before;
  // Folders are listed as well as files, so a refused name may not leave even an empty folder
  // under the root.
  for (auto& entry : fs::recursive_directory_iterator(Root())) before.insert(entry.path());
  // The result -1 means that the name is refused as the page opens, before a band is written. The
  // second name climbs through a folder that does not exist.
  EXPECT_EQ(Job(pages, "C:\\out\\../../victim.raw"), -1);
  EXPECT_EQ(Job(pages, "C:\\out\\sub/../../../victim.raw"), -1);
  std::set<std::string> after;
  for (auto& entry : fs::recursive_directory_iterator(Root())) after.insert(entry.path());
  EXPECT_EQ(after, before);
}

}  // namespace

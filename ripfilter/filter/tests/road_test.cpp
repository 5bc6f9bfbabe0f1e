// The whole road: the installed printer (duplex unit installed) prints XPS
// jobs through its pipeline configuration, qvfrip last, into PWG Raster
// printer data, which is read back with libcups; the DEVMODE the back end
// receives is captured there.
#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "installed_printer.h"
#include "render/pwgread.h"
#include "testsupport/streams.h"
#include "user_ticket.h"
#include "prntvpt/prntvpt.h"
#include "win32/settings.h"
#include "win32/windows.h"
#include "win32/wingdi_devmode.h"
#include "xpsrender.h"

namespace {

namespace fs = std::filesystem;

const CLSID kStreamClass = QvGuid("{5485828F-EA09-4D89-8015-120600F9DB70}");
const CLSID kPackageClass = QvGuid("{A88B6C55-EDD0-45F0-88C3-47CD82FF6B98}");

const std::string kBody =
    "<Path Data=\"M 96,96 L 700,96 L 700,500 L 96,500 Z\" Fill=\"#FF2060C0\"/>"
    "<Path Data=\"M 96,600 L 700,900\" Stroke=\"#FF000000\" StrokeThickness=\"8\"/>";

std::string Feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"psk:" + name + "\"><psf:Option name=\"psk:" + option + "\"/></psf:Feature>";
}

using PwgPage = QvPwgPage;

std::vector<PwgPage> ReadPwg(const std::string& path, bool withPixels = false) {
  return QvReadPwgPages(path, withPixels);
}

std::string Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The DEVMODEs the back end received, one per page.
std::vector<std::string> Devmodes(const std::string& path) {
  std::string all = Bytes(path);
  std::vector<std::string> out;
  for (size_t at = 0; at + 4 <= all.size();) {
    int32_t n = 0;
    std::memcpy(&n, all.data() + at, 4);
    at += 4;
    out.push_back(all.substr(at, static_cast<size_t>(n)));
    at += static_cast<size_t>(n);
  }
  return out;
}

// A PNG's RGB samples, row by row.
std::vector<uint8_t> ReadPng(const std::string& path, unsigned* width, unsigned* height) {
  std::vector<uint8_t> rgb;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return rgb;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) rgb.clear();
  *width = image.width;
  *height = image.height;
  return rgb;
}

// The first page of a package as MuPDF draws it by itself at the
// resolution, as RGB samples.
std::vector<uint8_t> RenderFirstPage(const std::string& path, double dpi, unsigned* width, unsigned* height) {
  std::vector<RenderedPage> pages;
  std::string error;
  XpsRenderOptions options;
  options.dpi = dpi;
  if (!RenderXpsPages(path, &pages, &error, options) || pages.empty()) {
    ADD_FAILURE() << path << ": " << error;
    return {};
  }
  *width = static_cast<unsigned>(pages[0].width);
  *height = static_cast<unsigned>(pages[0].height);
  return std::move(pages[0].rgb);
}

class RipRoadTest : public InstalledPrinterTest {
 protected:
  void SetUp() override {
    InstalledPrinterTest::SetUp();
    dir_ = RealPath(u"C:\\");
    // The pipeline's program lies in the system folder.
    QvSetSetting("QV_MODULE_PATH", "C:\\Windows\\System32\\qvprint.exe");
  }
  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  std::string WriteJob(const std::string& name, const XpsBuildJob& job) {
    std::string error;
    EXPECT_TRUE(WriteXpsPackage(Path(name), job, &error)) << error;
    return Path(name);
  }
  static XpsBuildJob Letter(size_t pages, const std::string& page2Ticket = "") {
    XpsBuildJob job;
    XpsBuildDocument d;
    for (size_t i = 0; i < pages; ++i)
      d.pages.push_back({XpsPageMarkup(816, 1056, kBody), i == 1 ? page2Ticket : "", {}, 0});
    job.documents = {d};
    return job;
  }

  // qvprint on this root; its standard error is kept.
  int Qvprint(const std::vector<std::string>& args, const std::string& env = "") {
    std::string line = "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + env + " " + Quote(QVPRINT_BIN);
    for (const auto& a : args) line += " " + Quote(a);
    line += " >/dev/null 2>" + Quote(Path("err"));
    int status = std::system(line.c_str());
    err_ = Bytes(Path("err"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string UserTicket(const std::string& delta = "") { return PrinterUserTicket(printer_, kPrinter, delta); }

  // The provider's DEVMODE for a job ticket (on the user's default).
  DEVMODEW DevmodeOf(const std::string& ticket) {
    DEVMODEW dm{};
    HPTPROVIDER provider = nullptr;
    EXPECT_EQ(PTOpenProvider(kPrinter, 1, &provider), S_OK);
    CComPtr<IStream> stream = StreamOf(ticket);
    ULONG size = 0;
    DEVMODEW* converted = nullptr;
    EXPECT_TRUE(SUCCEEDED(PTConvertPrintTicketToDevMode(provider, stream, kUserDefaultDevmode, kPTJobScope, &size,
                                                        &converted, nullptr)));
    if (converted) std::memcpy(&dm, converted, sizeof dm);
    PTReleaseMemory(converted);
    PTCloseProvider(provider);
    return dm;
  }

  // The installed configuration's stages that pass the filter, in order.
  std::vector<QvPipelineFilter> Stages(const std::function<bool(const QvPipelineFilter&)>& keep,
                                       std::u16string* folder) {
    std::u16string config, message;
    std::vector<QvPipelineFilter> all, kept;
    EXPECT_EQ(QvFindPipelineConfig(printer_, &config, &message), S_OK);
    EXPECT_EQ(QvReadPipelineConfig(config.c_str(), &all, &message), S_OK);
    for (const auto& f : all)
      if (keep(f)) kept.push_back(f);
    *folder = config.substr(0, config.rfind(u'\\'));
    return kept;
  }

  // Runs the stages in this process from the input into the output file.
  HRESULT Run(const std::vector<QvPipelineFilter>& stages, const std::u16string& folder, const std::string& in,
              const std::string& out, const std::string& ticket, std::u16string* message,
              IPrintPipelineProgressReport* progress = nullptr, DWORD jobId = 7, const std::string& jobTicket = "") {
    CComPtr<IPrintPipelinePropertyBag> bag;
    CComPtr<IPrintWriteStream> output;
    HRESULT hr = QvCreatePropertyBag(&bag);
    if (SUCCEEDED(hr)) hr = QvFillJobProperties(bag, kPrinter, jobId, printer_, ticket, progress);
    if (SUCCEEDED(hr)) hr = QvCreateFileWriteStream(out, &output);
    if (FAILED(hr)) return hr;
    QvPipelineJob job{in, output, bag, nullptr, folder};
    job.jobTicket = jobTicket;
    return QvRunPipeline(job, stages, message);
  }

  // The preview of printed page n (from 1, in "pv") against MuPDF's drawing.
  void ExpectPreview(size_t n, const RenderedPage& drawn) {
    char name[40];
    std::snprintf(name, sizeof name, "pv/page-%04zu.png", n);
    unsigned w = 0, h = 0;
    std::vector<uint8_t> preview = ReadPng(Path(name), &w, &h);
    ASSERT_EQ(w, static_cast<unsigned>(drawn.width));
    ASSERT_EQ(h, static_cast<unsigned>(drawn.height));
    EXPECT_TRUE(preview == drawn.rgb) << "the pixels differ";
  }

  std::string dir_, err_;
};

// A job through qvprint and every stage: pages, size, resolution, copies and
// duplex in the page headers, and the merged ticket's DEVMODE at the back end.
// A document's own duplex wins over the job's for its pages; a document
// without one follows the job.
TEST_F(RipRoadTest, QvprintTurnsJobsIntoPrinterData) {
  const std::string plain = WriteJob("plain.xps", Letter(3));
  const std::string a4 = WriteJob("a4.xps", Letter(3, XpsTicket(Feature("PageMediaSize", "ISOA4"))));
  // Two documents of 2 and 1 pages, the first with its own duplex.
  // (The second carries a job ticket without settings of its own, so that
  // the job's duplex comes from the user's ticket, not from a job ticket
  // qvprint would make of it.)
  auto documents = [&](const std::string& name, const std::string& duplex, const std::string& jobTicket) {
    XpsBuildJob job = Letter(2);
    job.jobTicket = jobTicket;
    job.documents[0].ticket = XpsTicket(Feature("DocumentDuplex", duplex));
    job.documents.push_back(Letter(1).documents[0]);
    return WriteJob(name, job);
  };
  const std::string shortEdge = documents("short.xps", "TwoSidedShortEdge", "");
  const std::string oneSided = documents("onesided.xps", "OneSided", XpsTicket(""));
  std::ofstream(Path("duplex.xml")) << XpsTicket(
      Feature("JobDuplexAllDocumentsContiguously", "TwoSidedLongEdge") +
      "<psf:ParameterInit name=\"psk:JobCopiesAllDocuments\"><psf:Value xsi:type=\"xsd:integer\">2</psf:Value>"
      "</psf:ParameterInit>");
  enum Sides { kOne, kLong, kShort };
  const struct {
    const char* name;
    std::vector<std::string> args;
    unsigned copies, documents;
    std::vector<Sides> sides;
    std::vector<std::pair<unsigned, unsigned>> sizes;
    std::vector<int> paper;
  } rows[] = {
      {"no tickets", {plain}, 1, 1, {kOne, kOne, kOne}, {{612, 792}, {612, 792}, {612, 792}},
       {DMPAPER_LETTER, DMPAPER_LETTER, DMPAPER_LETTER}},
      {"duplex and copies", {"--ticket", Path("duplex.xml"), plain}, 2, 1, {kLong, kLong, kLong},
       {{612, 792}, {612, 792}, {612, 792}}, {DMPAPER_LETTER, DMPAPER_LETTER, DMPAPER_LETTER}},
      {"A4 page 2", {a4}, 1, 1, {kOne, kOne, kOne}, {{612, 792}, {595, 842}, {612, 792}},
       {DMPAPER_LETTER, DMPAPER_A4, DMPAPER_LETTER}},
      {"a document's own duplex", {shortEdge}, 1, 2, {kShort, kShort, kOne}, {{612, 792}, {612, 792}, {612, 792}},
       {DMPAPER_LETTER, DMPAPER_LETTER, DMPAPER_LETTER}},
      {"a one-sided document of a two-sided job", {"--ticket", Path("duplex.xml"), oneSided}, 2, 2,
       {kOne, kOne, kLong}, {{612, 792}, {612, 792}, {612, 792}}, {DMPAPER_LETTER, DMPAPER_LETTER, DMPAPER_LETTER}},
  };
  for (const auto& r : rows) {
    fs::remove(Path("devmodes"));
    std::vector<std::string> args = {"--printer", "KR-7300ZE series", "-o", Path("out.pwg")};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ASSERT_EQ(Qvprint(args, "QV_RENDER_DEVMODE_FILE=" + Quote(Path("devmodes"))), 0) << r.name << ": " << err_;
    EXPECT_NE(err_.find("documents " + std::to_string(r.documents) + ", pages 3"), std::string::npos)
        << r.name << ": " << err_;
    std::string delta = r.args.size() > 1 ? Bytes(r.args[1]) : "";
    const int copies = DevmodeOf(UserTicket(delta)).dmCopies;
    std::vector<PwgPage> pages = ReadPwg(Path("out.pwg"));
    std::vector<std::string> devmodes = Devmodes(Path("devmodes"));
    ASSERT_EQ(pages.size(), 3u) << r.name;
    ASSERT_EQ(devmodes.size(), 3u) << r.name;
    for (size_t i = 0; i < 3; ++i) {
      const cups_page_header2_t& h = pages[i].header;
      EXPECT_NEAR(h.PageSize[0], r.sizes[i].first, 1) << r.name << " page " << i + 1;
      EXPECT_NEAR(h.PageSize[1], r.sizes[i].second, 1) << r.name << " page " << i + 1;
      EXPECT_EQ(h.HWResolution[0], 600u) << r.name;
      EXPECT_EQ(h.NumCopies, r.copies) << r.name;
      EXPECT_EQ(h.Duplex, r.sides[i] != kOne ? 1u : 0u) << r.name << " page " << i + 1;
      EXPECT_EQ(h.Tumble, r.sides[i] == kShort ? 1u : 0u) << r.name << " page " << i + 1;
      ASSERT_GE(devmodes[i].size(), sizeof(DEVMODEW)) << r.name;
      DEVMODEW dm;
      std::memcpy(&dm, devmodes[i].data(), sizeof dm);
      EXPECT_EQ(dm.dmSize + dm.dmDriverExtra, 4004) << r.name;
      EXPECT_EQ(dm.dmPaperSize, r.paper[i]) << r.name << " page " << i + 1;
      // Copies as the provider converts the merged job ticket.
      EXPECT_EQ(dm.dmCopies, copies) << r.name;
      EXPECT_EQ(dm.dmDuplex, r.sides[i] == kLong ? DMDUP_VERTICAL : r.sides[i] == kShort ? DMDUP_HORIZONTAL : DMDUP_SIMPLEX)
          << r.name << " page " << i + 1;
    }
  }
}


// The stages of the installed configuration, by kind.
bool IsRip(const QvPipelineFilter& f) { return f.clsid == kStreamClass; }

// The package class in the place of the configuration's stream class.
QvPipelineFilter PackageStage(const QvPipelineFilter& rip) {
  return {rip.library, u"RIP filter (parts)", kPackageClass, IID_IXpsDocumentProvider, IID_IPrintWriteStream};
}

// One job gives the same printer data whether the stream class reads the
// filtered package in place (a seekable file) or from the other stages (a
// pipe, which the front end copies first).
TEST_F(RipRoadTest, TheSamePrinterDataFromAFileAndFromThePipe) {
  const std::string job = WriteJob("job.xps", Letter(2, XpsTicket(Feature("PageMediaSize", "ISOA4"))));
  const std::string ticket = UserTicket();
  std::u16string folder, message;
  auto filters = Stages([](const QvPipelineFilter& f) { return !IsRip(f); }, &folder);
  auto rip = Stages(IsRip, &folder);
  auto all = Stages([](const QvPipelineFilter&) { return true; }, &folder);
  ASSERT_EQ(rip.size(), 1u);
  ASSERT_EQ(all.back().clsid, kStreamClass);  // the configuration ends with the RIP
  ASSERT_EQ(Run(filters, folder, job, Path("filtered.xps"), ticket, &message), S_OK) << QvUtf16ToUtf8(message);
  ASSERT_EQ(Run(rip, folder, Path("filtered.xps"), Path("alone.pwg"), ticket, &message), S_OK) << QvUtf16ToUtf8(message);
  ASSERT_EQ(Run(all, folder, job, Path("road.pwg"), ticket, &message), S_OK) << QvUtf16ToUtf8(message);
  // The package class takes the same package part by part.
  ASSERT_EQ(Run({PackageStage(rip[0])}, folder, Path("filtered.xps"), Path("parts.pwg"), ticket, &message), S_OK)
      << QvUtf16ToUtf8(message);
  std::string alone = Bytes(Path("alone.pwg"));
  ASSERT_EQ(ReadPwg(Path("alone.pwg")).size(), 2u);
  EXPECT_TRUE(alone == Bytes(Path("road.pwg")));
  EXPECT_TRUE(alone == Bytes(Path("parts.pwg")));
}

// A stage before the RIP fails at its first page: the road ends soon with
// that failure and no printer data (the RIP's job runs to its end).
TEST_F(RipRoadTest, AnUpstreamFailureEndsTheRoad) {
  const std::string job = WriteJob("job.xps", Letter(3));
  std::u16string folder, message;
  auto rip = Stages(IsRip, &folder);
  fs::copy_file(QV_TEST_FILTERS_PATH, RealPath(folder + u"\\xps_test_filters.so"),
                fs::copy_options::overwrite_existing);
  QvPipelineFilter failing{u"xps_test_filters.so", u"Failing stage", QvGuid("{7A0C0000-0000-4000-8000-000000000003}"),
                           IID_IXpsDocumentProvider, IID_IXpsDocumentConsumer};
  const std::string ticket = UserTicket();
  for (const QvPipelineFilter& stage : {rip[0], PackageStage(rip[0])}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run({failing, stage}, folder, job, Path("out.pwg"), ticket, &message), E_ACCESSDENIED)
        << QvUtf16ToUtf8(message);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(fs::file_size(Path("out.pwg")), 0u);
  }
}

// qvrip is loaded from the driver's folder only: copies planted in the
// system folder, the Windows folder or a PATH folder are never loaded, and
// without the driver's own the RIP does not start.
TEST_F(RipRoadTest, QvripComesFromTheDriverFolderOnly) {
  const std::string job = WriteJob("job.xps", Letter(1));
  std::u16string folder, message;
  auto rip = Stages(IsRip, &folder);
  std::string real = RealPath(folder + u"\\qvrip.so");
  for (const char16_t* planted : {u"C:\\Windows\\System32\\qvrip.so", u"C:\\Windows\\qvrip.so",
                                  u"C:\\Tools\\qvrip.so"}) {
    fs::create_directories(fs::path(RealPath(planted)).parent_path());
    fs::copy_file(real, RealPath(planted), fs::copy_options::overwrite_existing);
  }
  SetEnvironmentVariableW(u"PATH", u"C:\\Tools;C:\\Windows\\System32;C:\\Windows");
  fs::rename(real, real + ".away");
  EXPECT_EQ(Run(rip, folder, job, Path("out.pwg"), UserTicket(), &message), E_FAIL) << QvUtf16ToUtf8(message);
  fs::rename(real + ".away", real);
  EXPECT_EQ(Run(rip, folder, job, Path("out.pwg"), UserTicket(), &message), S_OK) << QvUtf16ToUtf8(message);
  EXPECT_EQ(ReadPwg(Path("out.pwg")).size(), 1u);
  WCHAR path[64];
  GetEnvironmentVariableW(u"PATH", path, 64);
  EXPECT_EQ(std::u16string(path), u"C:\\Tools;C:\\Windows\\System32;C:\\Windows");  // never changed
}

// The preview of a printed page equals MuPDF's drawing of the page as
// the other stages pass it on, at the job's resolution.
TEST_F(RipRoadTest, PreviewsAreThePagesAsTheFiltersPassThemOn) {
  const std::string job = WriteJob("job.xps", Letter(1));
  ASSERT_EQ(Qvprint({"--printer", "KR-7300ZE series", "--preview", Path("pv"), job, "-o", Path("out.pwg")}), 0)
      << err_;
  std::u16string folder, message;
  auto filters = Stages([](const QvPipelineFilter& f) { return !IsRip(f); }, &folder);
  ASSERT_EQ(Run(filters, folder, job, Path("filtered.xps"), UserTicket(), &message), S_OK) << QvUtf16ToUtf8(message);
  unsigned w = 0, h = 0, rw = 0, rh = 0;
  std::vector<uint8_t> preview = ReadPng(Path("pv/page-0001.png"), &w, &h);
  std::vector<uint8_t> rendered = RenderFirstPage(Path("filtered.xps"), 600, &rw, &rh);
  ASSERT_EQ(w, rw);
  ASSERT_EQ(h, rh);
  ASSERT_FALSE(preview.empty());
  EXPECT_TRUE(preview == rendered);
  EXPECT_FALSE(fs::exists(Path("pv/page-0002.png")));
}

const char kResolution300[] =
    "<psf:Feature name=\"psk:PageResolution\"><psf:Option>"
    "<psf:ScoredProperty name=\"psk:ResolutionX\"><psf:Value xsi:type=\"xsd:integer\">300</psf:Value>"
    "</psf:ScoredProperty><psf:ScoredProperty name=\"psk:ResolutionY\"><psf:Value xsi:type=\"xsd:integer\">300"
    "</psf:Value></psf:ScoredProperty></psf:Option></psf:Feature>";

// Every bundled sample through qvprint at 300 dpi: each printed page has the
// size of the medium the job asks (the user's default, Letter) and every
// pixel of it is MuPDF's drawing of the page that the other stages pass on
// (the pipeline cut after the mirror filter), placed on that medium.
class SampleRoadTest : public RipRoadTest, public testing::WithParamInterface<const char*> {};

TEST_P(SampleRoadTest, EveryPrintedPageIsTheFilteredPageAsMupdfDrawsIt) {
  const std::string job = Path(std::string(GetParam()) + ".xps");
  fs::copy_file(std::string(QV_SAMPLES_DIR) + "/" + GetParam() + ".xps", job);
  const std::string delta = XpsTicket(kResolution300);
  std::ofstream(Path("t300.xml")) << delta;
  // One clock for both runs, and a spooler job for the one in this process:
  // the watermark's footer prints the time and the job's user.
  const char kClock[] = "2024-05-06 07:08:09";
  QvSetSetting("QV_CLOCK", kClock);
  std::u16string document = u"job", raw = u"RAW";
  DOC_INFO_1W doc{document.data(), nullptr, raw.data()};
  const DWORD jobId = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(jobId, 0u);
  std::u16string folder, message;
  auto filters = Stages([](const QvPipelineFilter& f) { return !IsRip(f); }, &folder);
  HRESULT filtered = Run(filters, folder, job, Path("filtered.xps"), UserTicket(delta), &message, nullptr, jobId);
  EndDocPrinter(printer_);
  ASSERT_EQ(filtered, S_OK) << QvUtf16ToUtf8(message);
  ASSERT_EQ(Qvprint({"--printer", "KR-7300ZE series", "--ticket", Path("t300.xml"), "--preview", Path("pv"), job,
                     "-o", Path("out.pwg")},
                    "QV_CLOCK=" + Quote(kClock)),
            0)
      << err_;
  std::vector<PwgPage> printed = ReadPwg(Path("out.pwg"));
  std::vector<RenderedPage> drawn;
  std::string error;
  XpsRenderOptions options;
  options.dpi = 300;
  options.mediumWidth = 816;  // Letter
  options.mediumHeight = 1056;
  ASSERT_TRUE(RenderXpsPages(Path("filtered.xps"), &drawn, &error, options)) << error;
  ASSERT_EQ(printed.size(), drawn.size());
  for (size_t i = 0; i < printed.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_EQ(printed[i].header.cupsWidth, 2550u);
    EXPECT_EQ(printed[i].header.cupsHeight, 3300u);
    EXPECT_EQ(printed[i].header.HWResolution[0], 300u);
    ExpectPreview(i + 1, drawn[i]);
  }
}

// (The booklet's landscape sheets are in the layout table.)
INSTANTIATE_TEST_SUITE_P(Bundled, SampleRoadTest,
                         testing::Values("text", "vector", "image", "mixed", "layout", "watermark", "fonts", "brushes",
                                         "images", "opacity", "visual", "resources", "sizes", "many", "features"));

// The layout table: the layout sample (and the booklet sample, with its
// own ticket) printed by qvprint with each job ticket of samples/tickets and
// with a few more. Every printed page is an A4 portrait page, as a printer
// feeds it, and its pixels are MuPDF's drawing of the layout filter's own
// sheet (the pipeline cut after the mirror filter) turned onto it: a
// landscape sheet whose ticket asks Landscape by 90° counter-clockwise, one
// that asks ReverseLandscape by 90° clockwise, a portrait page that asks
// ReversePortrait by 180°. (The booklet sample's own ticket names no
// medium: it prints on the user's Letter.)
TEST_F(RipRoadTest, EveryLayoutPrintsWholeOnItsMedium) {
  auto ticketFile = [](const std::string& name) {
    std::ifstream f(std::string(QV_TICKETS_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string nup2 = ticketFile("nup2.xml");
  auto with = [](std::string ticket, const std::string& from, const std::string& to) {
    size_t at = ticket.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) ticket.replace(at, from.size(), to);
    return ticket;
  };
  const std::string pages2 = "<psf:Value xsi:type=\"xsd:integer\">2</psf:Value>";
  auto pages = [&](int n) {
    return with(nup2, pages2, "<psf:Value xsi:type=\"xsd:integer\">" + std::to_string(n) + "</psf:Value>");
  };
  auto oneUp = [&](const char* orientation) {
    return with(pages(1), "psk:Portrait", std::string("psk:") + orientation);
  };
  const struct Case {
    const char* name;
    const char* sample;
    std::string ticket;  // the job ticket; empty: the sample's own
    int turn;            // degrees clockwise
    bool letter = false;  // else A4
  } cases[] = {
      {"nup2", "layout", nup2, 270},
      {"nup4", "layout", ticketFile("nup4.xml"), 0},
      {"booklet", "layout", ticketFile("booklet.xml"), 270},
      {"poster4", "layout", ticketFile("poster4.xml"), 0},
      {"gutter", "layout", ticketFile("gutter.xml"), 0},
      {"2-up ReverseLandscape", "layout", with(nup2, "psk:Portrait", "psk:ReversePortrait"), 90},
      {"9-up", "layout", pages(9), 0},
      {"16-up", "layout", pages(16), 0},
      {"1-up Landscape", "layout", oneUp("Landscape"), 270},
      {"1-up ReverseLandscape", "layout", oneUp("ReverseLandscape"), 90},
      {"1-up ReversePortrait", "layout", oneUp("ReversePortrait"), 180},
      {"the booklet sample", "booklet", "", 270, true},
  };
  const std::string delta = XpsTicket(kResolution300);
  std::ofstream(Path("t300.xml")) << delta;
  std::u16string folder, message;
  auto filters = Stages([](const QvPipelineFilter& f) { return !IsRip(f); }, &folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string job = Path(std::string(c.sample) + ".xps");
    fs::copy_file(std::string(QV_SAMPLES_DIR) + "/" + c.sample + ".xps", job, fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {"--printer", "KR-7300ZE series", "--ticket", Path("t300.xml")};
    if (!c.ticket.empty()) {
      std::ofstream(Path("job.xml"), std::ios::binary) << c.ticket;
      args.insert(args.end(), {"--job-ticket", Path("job.xml")});
    }
    fs::remove_all(Path("pv"));
    args.insert(args.end(), {"--preview", Path("pv"), job, "-o", Path("out.pwg")});
    ASSERT_EQ(Qvprint(args), 0) << err_;
    ASSERT_EQ(Run(filters, folder, job, Path("filtered.xps"), UserTicket(delta), &message, nullptr, 7, c.ticket), S_OK)
        << QvUtf16ToUtf8(message);
    std::vector<PwgPage> printed = ReadPwg(Path("out.pwg"));
    std::vector<RenderedPage> drawn;
    std::string error;
    XpsRenderOptions options;
    options.dpi = 300;
    options.turn = c.turn;
    // A4 as the ticket's PageMediaSize gives it, or Letter.
    options.mediumWidth = c.letter ? 816 : 595.276 * 96 / 72;
    options.mediumHeight = c.letter ? 1056 : 841.89 * 96 / 72;
    ASSERT_TRUE(RenderXpsPages(Path("filtered.xps"), &drawn, &error, options)) << error;
    ASSERT_EQ(printed.size(), drawn.size());
    for (size_t i = 0; i < printed.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      const cups_page_header2_t& h = printed[i].header;
      EXPECT_EQ(h.cupsWidth, c.letter ? 2550u : 2480u);
      EXPECT_EQ(h.cupsHeight, c.letter ? 3300u : 3508u);
      EXPECT_EQ(h.PageSize[0], c.letter ? 612u : 595u);
      EXPECT_EQ(h.PageSize[1], c.letter ? 792u : 842u);
      EXPECT_EQ(h.Orientation, CUPS_ORIENT_0);
      EXPECT_STREQ(h.cupsPageSizeName, c.letter ? "na_letter_8.5x11in" : "iso_a4_210x297mm");
      ExpectPreview(i + 1, drawn[i]);
    }
  }
}

// Without a user's ticket every merge fails: the RIP's null-ticket text
// stops the job, and there is no printer data.
TEST_F(RipRoadTest, AJobWithoutAUserTicketStops) {
  const std::string job = WriteJob("job.xps", Letter(1));
  std::u16string folder, message;
  auto rip = Stages(IsRip, &folder);
  EXPECT_EQ(Run(rip, folder, job, Path("out.pwg"), "", &message), E_FAIL) << QvUtf16ToUtf8(message);
  EXPECT_EQ(fs::file_size(Path("out.pwg")), 0u);
}

}  // namespace

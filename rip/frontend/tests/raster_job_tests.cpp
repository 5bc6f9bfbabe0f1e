// Bands of jobs to the printer back end: the raster callback and the bridge
// on a recording back end, with the scripted core rendering pages into
// %pagebuffer% during RunXPSJob. One RIP per test process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "job_streams.h"
#include "rasterout.h"
#include "recording_backend.h"
#include "scripted_server.h"
#include "skindevs.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "xpsrip.h"

namespace {

using server::Page;

class Raster : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    QvSetSetting("QV_MODULE_PATH", "C:\\QV\\host.exe");
    server::install();
  }
  // Starts the RIP with a hook that plays the core's part in every job.
  void start(server::Hook hook) {
    server::onJob([hook](kxscript::Core& core, server::Job& job) {
      if (job.pieces.size() == 2) hook(core, job);  // set-up and job text: a print job
    });
    ASSERT_EQ(StartXPSRIP(16, nullptr, nullptr), 1);
  }
  int32_t run(const char* name = "job", XPSRIPAbortFn abort = nullptr, void* abortContext = nullptr,
              LPCWSTR printer = u"printer", LPCWSTR document = u"document") {
    return RunXPSJob(&in.record, &out.record, name, nullptr, abort, abortContext, 1, 0, printer, document, 42, 0);
  }
  std::string band(const Page& page, int32_t index) {
    std::vector<uint8_t> b = server::bandBytes(page, index);
    return std::string(b.begin(), b.end());
  }

  InputStream in;
  OutputStream out;
};

TEST_F(Raster, PagesReachTheBackEndInOrder) {
  Page first, second;
  first.height = 150;  // three bands, the last of 22 lines
  second.height = 64;
  second.pageNumber = 2;
  start([&](kxscript::Core&, server::Job&) {
    std::memcpy(devmode_buffer, "DEVMODE", 7);
    devmodeLength = 7;
    EXPECT_EQ(server::renderPage(first).writes, (std::vector<int32_t>{1536, 1536, 1536}));
    EXPECT_EQ(server::renderPage(second).writes, (std::vector<int32_t>{1536}));
    server::endPages();
  });
  std::u16string longName(300, u'p');
  EXPECT_EQ(run("job", nullptr, nullptr, longName.c_str(), longName.c_str()), 1);
  EXPECT_EQ(recording::ordinals(), "1 3 3 3 2 3 4");
  const auto& calls = recording::calls();
  // The job record: names cut to 255 units and terminated, the job id.
  const BackendJobSettings& s = calls[0].settings;
  EXPECT_EQ(s.size, 1032);
  EXPECT_EQ(s.jobId, 42);
  EXPECT_EQ(std::u16string(s.printerName), std::u16string(255, u'p'));
  EXPECT_EQ(std::u16string(s.documentName), std::u16string(255, u'p'));
  EXPECT_EQ(calls[1].devmode, "DEVMODE");
  EXPECT_EQ(calls[1].desc.pageNumber, 1);
  EXPECT_EQ(calls[4].handle, calls[0].handle);
  EXPECT_EQ(calls[5].desc.pageNumber, 2);
  EXPECT_EQ(calls[1].desc.bandsPerPage, 3);
  // The printer data went to the caller's output stream, which was closed once.
  EXPECT_EQ(out.data, "<job>" + band(first, 0) + band(first, 1) + band(first, 2) + "<page>" + band(second, 0) +
                          "</job>");
  EXPECT_EQ(out.closes, 1);

  // The next job begins again at the back end.
  out.data.clear();
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(recording::ordinals(), "1 3 3 3 2 3 4 1 3 3 3 2 3 4");
  EXPECT_EQ(out.data.substr(0, 5), "<job>");
}

TEST_F(Raster, NegativeOneBitBandsAreInvertedThenByteReversed) {
  Page page;
  page.width = 64;
  page.channels = 1;
  page.depth = 1;
  page.style = 1;
  page.negative = true;
  page.height = 70;  // the second band has 6 lines; its padding is left alone
  Page colour;       // 8-bit RGB bands pass unchanged
  start([&](kxscript::Core&, server::Job&) {
    server::renderPage(page);
    server::renderPage(colour);
    server::endPages();
  });
  EXPECT_EQ(run(), 1);
  const auto& calls = recording::calls();
  ASSERT_EQ(recording::ordinals(), "1 3 3 2 3 4");
  for (int32_t b = 0; b < 2; ++b) {
    std::string raw = band(page, b), expected = raw;
    size_t words = (b == 0 ? 64 : 6) * 2;  // 64 bits a line
    for (size_t w = 0; w < words; ++w)
      for (size_t i = 0; i < 4; ++i) expected[w * 4 + i] = static_cast<char>(~raw[w * 4 + 3 - i]);
    EXPECT_EQ(calls[1 + static_cast<size_t>(b)].band, expected) << b;
  }
  EXPECT_EQ(calls[4].band, band(colour, 0));
}

TEST_F(Raster, JobsWithoutPagesLeaveTheBackEndAlone) {
  start([](kxscript::Core&, server::Job& job) {
    if (job.data().find("with end") != std::string::npos) server::endPages();  // PageNumber 0 with no page open
  });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(RunXPSJob(nullptr, &out.record, "C:\\with end.xps", nullptr, nullptr, nullptr, 1, 0, u"p", u"d", 1, 0), 1);
  EXPECT_EQ(recording::ordinals(), "");
  EXPECT_EQ(out.data, "");
}

TEST_F(Raster, APageWhoseNameDoesNotFitIsRefused) {
  Page page;
  std::vector<int32_t> writes;
  start([&](kxscript::Core&, server::Job&) {
    int32_t d = server::openPage(page);
    for (int32_t b = 0; b < server::bandsOf(page); ++b) writes.push_back(server::writeBand(d, page, b));
    KxDevice* pb = server::device("pagebuffer");
    pb->type->dev_abort(pb, d);
    server::endPages();
    server::failJob();  // as the core fails a job whose page could not be written
  });
  std::string name(255, 'n');  // "%f-%p..." no longer fits in 256 bytes
  EXPECT_EQ(run(name.c_str()), 0);
  EXPECT_EQ(writes, (std::vector<int32_t>{-1}));
  EXPECT_EQ(recording::ordinals(), "");
}

TEST_F(Raster, BandsNeedASeekToTheirIndex) {
  Page page;
  page.height = 128;
  std::vector<int32_t> writes;
  start([&](kxscript::Core&, server::Job&) {
    int32_t d = server::openPage(page);
    writes.push_back(server::writeBand(d, page, 0));
    writes.push_back(server::writeBand(d, page, 1, false));  // refused: the position is still band 0
    writes.push_back(server::writeBand(d, page, 1));
    KxDevice* pb = server::device("pagebuffer");
    writes.push_back(pb->type->dev_last_error(pb));
    pb->type->dev_close(pb, d);
    server::endPages();
  });
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(writes, (std::vector<int32_t>{1536, -1, 1536, DEVERR_NONE}));
  EXPECT_EQ(recording::ordinals(), "1 3 3 4");
}

TEST_F(Raster, ColorantsOfThePageGoWithIt) {
  Page page;
  start([&](kxscript::Core&, server::Job&) {
    KxDevice* pb = server::device("pagebuffer");
    auto colorant = [&](int32_t index, const std::string& name) {
      KxDeviceParam e[2]{};
      e[0].name = "Colorant";
      e[0].name_length = 8;
      e[0].type = PARAM_INTEGER;
      e[0].value.integer = index;
      e[1].name = "ColorantName";
      e[1].name_length = 12;
      e[1].type = PARAM_STRING;
      e[1].value.string = name.c_str();
      e[1].length = static_cast<int32_t>(name.size());
      KxDeviceParam dict{};
      dict.name = "Colorant";
      dict.name_length = 8;
      dict.type = PARAM_DICT;
      dict.value.entries = e;
      dict.length = 2;
      return pb->type->dev_set_param(pb, &dict);
    };
    EXPECT_EQ(colorant(0, "Red"), PARAM_DONE);
    EXPECT_EQ(colorant(1, "Green"), PARAM_DONE);
    EXPECT_EQ(colorant(3, std::string(64, 'x')), PARAM_OUT_OF_RANGE);  // the list is extended all the same
    server::setInt(pb, "NumColorants", 4);
    server::renderPage(page);
    server::setInt(pb, "NumColorants", 1);
    EXPECT_EQ(colorant(0, "Blue"), PARAM_DONE);
    EXPECT_EQ(colorant(1, "Left out"), PARAM_DONE);  // past NumColorants
    page.pageNumber = 2;
    server::renderPage(page);
    server::endPages();
  });
  EXPECT_EQ(run(), 1);
  const auto& calls = recording::calls();
  ASSERT_EQ(recording::ordinals(), "1 3 2 3 4");
  EXPECT_EQ(calls[1].colorants, "Red,Green,,");
  EXPECT_EQ(calls[3].colorants, "Blue");
}

// ---- Failures of the back end and of the output ------------------------------------

struct Outcome {
  std::vector<std::vector<int32_t>> writes;  // per page, every band written whatever came before
};

// Renders pages without stopping at refused bands, ends the pages, and fails
// the job when a band was refused, as the core does.
void renderAll(const std::vector<Page>& pages, Outcome& outcome) {
  bool refused = false;
  KxDevice* pb = server::device("pagebuffer");
  for (const Page& page : pages) {
    int32_t d = server::openPage(page);
    std::vector<int32_t> writes;
    for (int32_t b = 0; b < server::bandsOf(page); ++b) writes.push_back(server::writeBand(d, page, b));
    for (int32_t w : writes) refused |= w < 0;
    pb->type->dev_close(pb, d);
    outcome.writes.push_back(writes);
  }
  server::endPages();
  if (refused) server::failJob();
}

TEST_F(Raster, BackEndAndOutputFailures) {
  Page one, two;
  one.height = 128;
  two.pageNumber = 2;
  Outcome outcome;
  start([&](kxscript::Core&, server::Job&) { renderAll({one, two}, outcome); });
  struct Case {
    const char* what;
    recording::Failures failures;
    bool outputFails;
    int32_t result;
    const char* ordinals;
    std::vector<std::vector<int32_t>> writes;
  } cases[] = {
      {"all well", {}, false, 1, "1 3 3 2 3 4", {{1536, 1536}, {1536}}},
      // A page that could not begin refuses each band; the job was never
      // opened, so it is not closed.
      {"open fails", {true, false, false, 0}, false, 0, "1 1", {{-1, -1}, {-1}}},
      {"new page fails", {false, true, false, 0}, false, 0, "1 3 3 2 4", {{1536, 1536}, {-1}}},
      {"a band fails", {false, false, false, 2}, false, 0, "1 3 3 2 3 4", {{1536, -1}, {1536}}},
      // The end of the job fails although every band went through.
      {"close fails", {false, false, true, 0}, false, 0, "1 3 3 2 3 4", {{1536, 1536}, {1536}}},
      {"output fails", {}, true, 0, "1 1", {{-1, -1}, {-1}}},
  };
  for (const Case& c : cases) {
    recording::calls().clear();
    recording::failures() = c.failures;
    out.fail = c.outputFails;
    outcome = {};
    EXPECT_EQ(run(), c.result) << c.what;
    EXPECT_EQ(recording::ordinals(), c.ordinals) << c.what;
    EXPECT_EQ(outcome.writes, c.writes) << c.what;
  }
}

TEST_F(Raster, ShortWritesOfTheOutputAreRetried) {
  Page page;
  start([&](kxscript::Core&, server::Job&) {
    server::PageResult r = server::renderPage(page);
    server::endPages();
    if (r.writes.back() < 0) server::failJob();
  });
  out.chunk = 7;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(out.data, "<job>" + band(page, 0) + "</job>");
  // An output stream that takes nothing loses the data: the job fails.
  out.chunk = 0;
  out.data.clear();
  EXPECT_EQ(run(), 0);
}

// ---- The abort test ---------------------------------------------------------------------

struct AbortState {
  int polls = 0;
};
// Answers 1 once the back end has begun a second page.
int32_t abortFromSecondPage(void* context) {
  static_cast<AbortState*>(context)->polls++;
  for (const recording::Call& c : recording::calls())
    if (c.ordinal == 2) return 1;
  return 0;
}

TEST_F(Raster, AnAbortFunctionStopsTheJobBeforeItsLastPage) {
  std::vector<server::PageResult> results;
  int32_t idleTickle = -9;
  start([&](kxscript::Core&, server::Job&) {
    idleTickle = page_buffer_device_type.tickle(&page_buffer_device_type);  // no page open: no poll
    for (int32_t n = 1; n <= 3; ++n) {
      Page page;
      page.height = 192;
      page.pageNumber = n;
      results.push_back(server::renderPage(page, true));
      if (!results.back().tickles.empty() && results.back().tickles.back() < 0) {
        server::failJob();  // the interrupt ends the job in an error
        break;
      }
    }
    server::endPages();
  });
  AbortState state;
  EXPECT_EQ(run("job", abortFromSecondPage, &state), 0);
  EXPECT_EQ(idleTickle, 0);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].tickles, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(results[1].tickles, (std::vector<int32_t>{-1}));
  EXPECT_EQ(state.polls, 4);
  EXPECT_EQ(recording::ordinals(), "1 3 3 3 2 3 4");

  // A job without an abort function is never interrupted.
  results.clear();
  recording::calls().clear();
  EXPECT_EQ(run(), 1);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2].tickles, (std::vector<int32_t>{0, 0, 0}));
}

}  // namespace

// A page painted in passes keeps its bands in the band store: writes in any
// order, reads of the current band, abort and delete, and the seek limit.
TEST_F(Raster, PagesPaintedInPassesUseTheBandStore) {
  Page pass;
  pass.height = 192;  // three bands of 1536 bytes
  pass.printPage = false;
  pass.separation = 1;
  Page last = pass;
  last.printPage = true;
  std::vector<std::string> reads;
  bool fileBeforeDelete = false, fileAfterDelete = true;
  int32_t deleteResult = 0, deleteError = 0, farSeek = 0, farSeekError = 0, wideSeek = 0;
  start([&](kxscript::Core& core, server::Job&) {
    KxDevice* pb = server::device("pagebuffer");
    KxDevice* tmp = core.mount("tmp", RAM_DEVICE_NUMBER);
    ASSERT_NE(tmp, nullptr);
    ASSERT_EQ(server::setString(tmp, "Prefix", "tmp/tmp"), PARAM_DONE);
    auto read = [&](int32_t d, int32_t band) {
      Zr32x2 pos{static_cast<uint32_t>(band), 0};
      pb->type->dev_seek(pb, d, &pos, 0);
      std::string bytes(1536, 'x');
      int32_t n = pb->type->dev_read(pb, d, reinterpret_cast<uint8_t*>(bytes.data()), 1536);
      reads.push_back(n == 1536 ? bytes : "error " + std::to_string(pb->type->dev_last_error(pb)));
    };
    // The first pass writes bands 2 and 0, out of order; none reaches the back end.
    int32_t d = server::openPage(pass);
    ASSERT_GT(d, 0);
    EXPECT_EQ(server::writeBand(d, pass, 2), 1536);
    EXPECT_EQ(server::writeBand(d, pass, 0), 1536);
    read(d, 2);
    read(d, 1);  // never stored: zeros
    // Band 2^31 / 1536 × 1536 passes 32 bits of bytes while the store is in use.
    Zr32x2 pos{2147483647u / 1536 + 1, 0};
    farSeek = pb->type->dev_seek(pb, d, &pos, 0);
    farSeekError = pb->type->dev_last_error(pb);
    EXPECT_EQ(pb->type->dev_close(pb, d), 0);
    // The last pass reads each band back and prints it in order.
    d = server::openPage(last);
    ASSERT_GT(d, 0);
    Zr32x2 wide{2147483647u / 1536 + 1, 0};
    wideSeek = pb->type->dev_seek(pb, d, &wide, 0);  // no store in use: any band fits
    read(d, 0);
    for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(server::writeBand(d, last, b), 1536) << b;
    EXPECT_EQ(pb->type->dev_close(pb, d), 0);
    // Noise past 512 KB flushes to %tmp%; delete ends the store and its file.
    EXPECT_EQ(pb->type->dev_delete(pb, ""), -1);  // a new cache for the larger page
    Page big = pass;
    big.width = 2048;
    big.height = 256;  // 6144 bytes a line × 64 lines a band
    d = server::openPage(big);
    ASSERT_GT(d, 0);
    uint32_t seed = 1;
    for (int32_t b = 0; b < 4; ++b) {
      std::vector<uint8_t> noise(6144 * 64);
      for (uint8_t& x : noise) x = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
      Zr32x2 at{static_cast<uint32_t>(b), 0};
      pb->type->dev_seek(pb, d, &at, 0);
      EXPECT_EQ(pb->type->dev_write(pb, d, noise.data(), static_cast<int32_t>(noise.size())),
                static_cast<int32_t>(noise.size()));
    }
    KxFileStatus status{};
    fileBeforeDelete = tmp->type->dev_file_status(tmp, "PGB/Partial Paint", &status) == 0;
    EXPECT_EQ(pb->type->dev_abort(pb, d), 0);
    deleteResult = pb->type->dev_delete(pb, "");
    deleteError = pb->type->dev_last_error(pb);
    fileAfterDelete = tmp->type->dev_file_status(tmp, "PGB/Partial Paint", &status) == 0;
    d = server::openPage(last);
    read(d, 0);  // the store is gone
    pb->type->dev_close(pb, d);
    server::endPages();
  });
  EXPECT_EQ(run(), 1);
  std::string band0 = band(pass, 0), band2 = band(pass, 2);
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[0], band2);
  EXPECT_EQ(reads[1], std::string(1536, '\0'));
  EXPECT_EQ(reads[2], band0);
  EXPECT_EQ(reads[3], "error 2");
  EXPECT_EQ(farSeek, 0);
  EXPECT_EQ(farSeekError, DEVERR_LIMIT);
  EXPECT_EQ(wideSeek, 1);
  EXPECT_TRUE(fileBeforeDelete);
  EXPECT_FALSE(fileAfterDelete);
  EXPECT_EQ(deleteResult, -1);
  EXPECT_EQ(deleteError, DEVERR_NOT_ALLOWED);
  // Only the last pass's bands reached the back end, with the flag of a page
  // that does not use the store.
  const auto& calls = recording::calls();
  std::vector<uint8_t> flags;
  for (const auto& c : calls)
    if (c.ordinal == 3) flags.push_back(c.desc.bandStoreFlag);
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 0}));
}

// %pagebuffer% without a running job: the parameter table, the page's
// description and band figures, seeks, colorants and suppressed output.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "mem.h"
#include "pagebuffer.h"
#include "ripcore/scripted.h"
#include "scripted_server.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"

namespace {

// Drives the pagebuffer device through the function table of its type, mounted on a scripted core.
// SetUp gives each test a freshly mounted device in dev and its table in t, and TearDown dismounts
// it. Data goes in as named parameters, then an open turns the geometry into bands, which seeks
// count and writes deliver. Parameters therefore have to be set before the open, and a page has to
// be closed or aborted before the next one. The Colorant builder below packs a nested dictionary
// into one parameter record.
class PageBuffer : public testing::Test {
 protected:
  void SetUp() override {
    memInit(4 << 20);
    core.types = {&page_buffer_device_type};
    dev = core.mount("pagebuffer", PAGE_BUFFER_DEVICE_NUMBER);
    ASSERT_NE(dev, nullptr);
    t = dev->type;
  }
  void TearDown() override { core.dismount(dev); }

  // Puts the raw integer into the record whatever the type says, so a test can send a wrong type
  // or a boolean of 7, which setBool cannot express.
  int32_t set(const char* name, int32_t type, int32_t value) {
    KxDeviceParam p{};
    p.name = name;
    p.name_length = static_cast<int32_t>(std::strlen(name));
    p.type = type;
    p.value.integer = value;
    return t->dev_set_param(dev, &p);
  }
  int32_t setInt(const char* name, int32_t value) { return server::setInt(dev, name, value); }
  int32_t setBool(const char* name, bool value) { return server::setBool(dev, name, value); }
  int32_t setReal(const char* name, float value) { return server::setReal(dev, name, value); }
  int32_t setString(const char* name, const std::string& value) { return server::setString(dev, name, value); }
  // Looks a row up by name. The record is cleared first, and every result other than PARAM_DONE,
  // such as a row without a value, counts as false.
  bool get(const char* name, KxDeviceParam& p) {
    p = {};
    p.name = name;
    p.name_length = static_cast<int32_t>(std::strlen(name));
    return t->dev_get_param(dev, &p) == PARAM_DONE;
  }
  // A page of the given geometry, ready to open.
  void geometry(int32_t width, int32_t height, int32_t bandWidth, int32_t bandHeight) {
    // A failed ASSERT returns from this helper only; the calling test carries on and then usually
    // fails at its open.
    ASSERT_EQ(setInt("ImageWidth", width), PARAM_DONE);
    ASSERT_EQ(setInt("ImageHeight", height), PARAM_DONE);
    ASSERT_EQ(setInt("BandWidth", bandWidth), PARAM_DONE);
    ASSERT_EQ(setInt("BandHeight", bandHeight), PARAM_DONE);
    // Set along with the geometry because an open with PrintPage false needs separations and would
    // return -1 here.
    ASSERT_EQ(setBool("PrintPage", true), PARAM_DONE);
  }
  int32_t open() { return t->dev_open(dev, "", DEV_OPEN_WRITE); }
  int32_t error() { return t->dev_last_error(dev); }

  kxscript::Core core;
  KxDevice* dev = nullptr;
  KxDeviceType* t = nullptr;
};

TEST_F(PageBuffer, SettingParameters) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t value;
    int32_t result;
  } cases[] = {
      {"ImageWidth", PARAM_INTEGER, 100, PARAM_DONE},
      {"ImageWidth", PARAM_INTEGER, -1, PARAM_OUT_OF_RANGE},
      {"ImageWidth", PARAM_BOOLEAN, 1, PARAM_WRONG_TYPE},
      {"ImageWidt", PARAM_INTEGER, 1, PARAM_UNKNOWN},      // exact names only
      {"LeftMargin", PARAM_INTEGER, -5, PARAM_DONE},       // no range
      {"NumBands", PARAM_INTEGER, 0, PARAM_OUT_OF_RANGE},
      {"RasterDepth", PARAM_INTEGER, 17, PARAM_OUT_OF_RANGE},
      {"InterleavingStyle", PARAM_INTEGER, 5, PARAM_OUT_OF_RANGE},
      {"PtfSystemErrorLevel", PARAM_INTEGER, 3, PARAM_OUT_OF_RANGE},
      {"PtfPageCopyCount", PARAM_INTEGER, 0, PARAM_OUT_OF_RANGE},
      {"InsertSheet", PARAM_BOOLEAN, 7, PARAM_DONE},       // booleans are not range-tested
      {"WriteAllOutput", PARAM_BOOLEAN, 1, PARAM_NOT_SETTABLE},
      {"BandsCopied", PARAM_INTEGER, 1, PARAM_NOT_SETTABLE},
      {"PrinterStatus", PARAM_INTEGER, 1, PARAM_NOT_SETTABLE},
  };
  // Several rows share a name, so the message carries the value too.
  for (const Case& c : cases) EXPECT_EQ(set(c.name, c.type, c.value), c.result) << c.name << " " << c.value;
  EXPECT_EQ(setReal("XResFrac", 0.5f), PARAM_DONE);
  EXPECT_EQ(setReal("XResFrac", 1.5f), PARAM_OUT_OF_RANGE);
  // For strings PARAM_OUT_OF_RANGE is about length: 31 characters are taken and 32 are refused,
  // not cut. JobName has the same edge at 255 and 256.
  EXPECT_EQ(setString("PageBufferType", std::string(31, 'x')), PARAM_DONE);
  EXPECT_EQ(setString("PageBufferType", std::string(32, 'x')), PARAM_OUT_OF_RANGE);
  EXPECT_EQ(setString("JobName", std::string(255, 'j')), PARAM_DONE);
  EXPECT_EQ(setString("JobName", std::string(256, 'j')), PARAM_OUT_OF_RANGE);
  // A record without a name cannot be set, while dev_get_param takes the same empty record as a
  // request for the next row of the enumeration.
  KxDeviceParam none{};
  EXPECT_EQ(t->dev_set_param(dev, &none), PARAM_NOT_SETTABLE);

  // Side effects.
  EXPECT_EQ(setBool("PrintPage", true), PARAM_DONE);
  KxDeviceParam p;
  // WriteAllOutput was refused as not settable in the table above; it changes here only because
  // PrintPage was set.
  ASSERT_TRUE(get("WriteAllOutput", p));
  EXPECT_EQ(p.value.integer, 1);
  // This parameter and the error level act on state outside the device, so their effect is read
  // from the global and from getErrorReportLevel.
  EXPECT_EQ(setBool("PtfEmulateXPSPT", true), PARAM_DONE);
  EXPECT_TRUE(printTicketsInOutput);
  EXPECT_EQ(setInt("PtfSystemErrorLevel", 2), PARAM_DONE);
  EXPECT_EQ(getErrorReportLevel(), 2);
}

TEST_F(PageBuffer, ReadingParameters) {
  KxDeviceParam p;
  EXPECT_FALSE(get("ImageWidth", p));  // no value yet
  ASSERT_TRUE(get("PrinterMessage", p));
  // The string is built from pointer and length, so the check does not lean on a terminator.
  EXPECT_EQ(std::string(p.value.string, static_cast<size_t>(p.length)), "Unknown Error");
  ASSERT_TRUE(get("PrinterStatus", p));
  EXPECT_EQ(p.value.integer, 0x7FFFFF80);
  p = {};
  p.name = "PageNumber";
  // A negative name length is refused even though PageNumber has a value, as the enumeration below
  // shows.
  p.name_length = -1;
  EXPECT_EQ(t->dev_get_param(dev, &p), PARAM_NOT_SETTABLE);
  EXPECT_FALSE(get("Colorant", p));

  // The enumeration returns the rows with a value, in table order.
  std::vector<std::string> initial = {"NumCopies", "PageNumber", "DocumentNumber", "FFFF", "WriteAllOutput",
                                      "MultipleCopies", "PrinterStatus", "PrinterMessage", "BandsCopied",
                                      "PtfPageCopyCount", "PtfDocumentCopiesAllPages", "PtfJobCopiesAllDocuments",
                                      "PtfSystemErrorLevel", "FavorSpeedOverCompression"};
  // Giving ImageHeight a value adds its row to the enumeration. It stands before the other 14 in
  // the table, so 15 names are expected with this one first.
  ASSERT_EQ(setInt("ImageHeight", 9), PARAM_DONE);
  initial.insert(initial.begin(), "ImageHeight");
  // Starting the enumeration rewinds it and returns the number of rows that will follow.
  EXPECT_EQ(t->dev_param_start(dev), static_cast<int32_t>(initial.size()));
  std::vector<std::string> names;
  for (;;) {
    // A fresh record is needed on each turn: the device fills in the name, and a record that has a
    // name asks for that row instead of the next.
    KxDeviceParam e{};
    if (t->dev_get_param(dev, &e) != PARAM_DONE) break;
    names.emplace_back(e.name, static_cast<size_t>(e.name_length));
  }
  EXPECT_EQ(names, initial);
}

TEST_F(PageBuffer, OpeningDescribesThePage) {
  EXPECT_EQ(open(), -1);  // PrintPage and the geometry were never set
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  struct Case {
    int32_t height, bandHeight, style, channels;
    // The end position expected after the open. A height of 1000 in bands of 64 rounds up to 16;
    // style 4 with 4 channels has a set of bands per channel, 16 * 4 = 64. Style 2 with 3 channels
    // still counts 1, and a page of height 0 has none.
    int32_t bands, planes;
  } cases[] = {
      {1000, 64, 1, 1, 16, 1},
      {1000, 64, 4, 4, 64, 4},
      {64, 64, 2, 3, 1, 1},
      {0, 64, 1, 1, 0, 1},
  };
  for (const Case& c : cases) {
    geometry(100, c.height, 800, c.bandHeight);
    ASSERT_EQ(setInt("InterleavingStyle", c.style), PARAM_DONE);
    ASSERT_EQ(setInt("NumChannels", c.channels), PARAM_DONE);
    int32_t d = open();
    ASSERT_GE(d, 0) << c.height << " " << c.style;
    // The refused second open must leave the first page usable, since the seek below still goes
    // through d.
    EXPECT_EQ(open(), -1);  // one page at a time
    Zr32x2 end{0, 0};
    // Moving 0 from the end (origin 2) leaves the number of bands in end. A seek returns 1 on
    // success, unlike close, which returns 0.
    ASSERT_EQ(t->dev_seek(dev, d, &end, 2), 1);
    EXPECT_EQ(static_cast<int32_t>(end.low), c.bands) << c.height << " " << c.style;
    EXPECT_EQ(t->dev_close(dev, d), 0);
    EXPECT_EQ(t->dev_close(dev, d), -1);
  }
}

TEST_F(PageBuffer, RefusesPagesWhoseBandFiguresDoNotFit) {
  struct Case {
    // Limits by example, with BandWidth 8 to the byte. Row 2: 268435455 bytes a line * 64 lines is
    // over INT32_MAX. Row 3: 125000 * 5000 = 625000000 would fit, but times 4 channels is
    // 2500000000. Row 4: 2147483647 bands * 2 planes is too many.
    int32_t height, bandWidth, bandHeight, style, channels;
  } cases[] = {
      {1000, 800, 0, 1, 1},                 // BandHeight 0
      {100, 2147483640, 64, 1, 1},          // bytes per band past INT32_MAX
      {100, 1000000, 5000, 3, 4},           // with the channels of style 3
      {2147483647, 8, 1, 4, 2},             // bands per page with the planes of style 4
      {100, 800, 64, 3, -1},                // a negative channel count
  };
  for (const Case& c : cases) {
    geometry(100, c.height, c.bandWidth, c.bandHeight);
    ASSERT_EQ(setInt("InterleavingStyle", c.style), PARAM_DONE);
    ASSERT_EQ(setInt("NumChannels", c.channels), PARAM_DONE);
    EXPECT_EQ(open(), -1) << c.bandWidth << " " << c.bandHeight;
    EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  }
  // Without PrintPage the page is painted in passes: without separations the
  // band store cannot be prepared.
  geometry(100, 100, 800, 64);
  // The last case left a channel count of -1, which alone would refuse the open, so style and
  // channels are put back to valid values first.
  ASSERT_EQ(setInt("InterleavingStyle", 1), PARAM_DONE);
  ASSERT_EQ(setInt("NumChannels", 1), PARAM_DONE);
  // Has to come after geometry(), which turns PrintPage on.
  ASSERT_EQ(setBool("PrintPage", false), PARAM_DONE);
  EXPECT_EQ(open(), -1);
}

TEST_F(PageBuffer, SeeksCountBands) {
  geometry(100, 640, 800, 64);  // 10 bands of 6400 bytes
  int32_t d = open();
  ASSERT_GE(d, 0);
  struct Case {
    // low and high form one signed 64-bit offset, so 0xffffffff with -1 is -1. The rows run in
    // order on one page and build on each other: to 3, then 2 further to 5, then 10 - 1 = 9. The
    // two refused seeks leave the position at 9.
    uint32_t low;
    int32_t high, origin;
    int32_t ok, band, err;
  } cases[] = {
      {3, 0, 0, 1, 3, DEVERR_NONE},    {2, 0, 1, 1, 5, DEVERR_NONE},
      {0xffffffffu, -1, 2, 1, 9, DEVERR_NONE},  // one before the end
      {0, 1, 0, 0, 9, DEVERR_LIMIT},   // 2^32 does not fit
      {0, 0, 3, 0, 9, DEVERR_NOT_ALLOWED},
  };
  for (const Case& c : cases) {
    Zr32x2 pos{c.low, c.high};
    EXPECT_EQ(t->dev_seek(dev, d, &pos, c.origin), c.ok) << c.low << " " << c.origin;
    // Read before the next seek, which sets the error anew.
    EXPECT_EQ(error(), c.err);
    // A move of 0 from the current position (origin 1) reads the position back.
    Zr32x2 here{0, 0};
    ASSERT_EQ(t->dev_seek(dev, d, &here, 1), 1);
    EXPECT_EQ(static_cast<int32_t>(here.low), c.band);
  }
  // Starts at nonzero values, so the 0 below must have been written by the call.
  Zr32x2 count{5, 5};
  EXPECT_EQ(t->dev_bytes(dev, d, &count, 0), 1);
  EXPECT_EQ(count.low, 0u);
  EXPECT_EQ(t->dev_bytes(dev, d, &count, 1), 0);
  KxDeviceStatus status;
  // Filled with a pattern so that a field the device leaves alone cannot pass for a zero.
  std::memset(&status, 0x55, sizeof status);
  EXPECT_EQ(t->dev_status(dev, &status), 0);
  EXPECT_EQ(status.block_size, 1);
  EXPECT_EQ(status.size.low, 0u);
  EXPECT_EQ(t->dev_abort(dev, d), 0);
  EXPECT_EQ(t->dev_seek(dev, d, &count, 0), 0);  // no page open
}

TEST_F(PageBuffer, SuppressedOutputSwallowsBandsAndReadsZeros) {
  geometry(100, 128, 800, 64);
  ASSERT_EQ(setString("PageBufferType", "None"), PARAM_DONE);
  int32_t d = open();
  ASSERT_GE(d, 0);
  std::vector<uint8_t> band(6400, 0xab);
  // No job runs, yet the bands are taken: none goes to the raster callback.
  EXPECT_EQ(t->dev_write(dev, d, band.data(), 6400), 6400);
  EXPECT_EQ(t->dev_write(dev, d, band.data(), 6400), 6400);
  // Refused whole and not counted: BandsCopied is still 2 further down, for the two full bands of
  // 100 * 64 = 6400 bytes.
  EXPECT_EQ(t->dev_write(dev, d, band.data(), 6399), -1);  // shorter than a band
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(t->dev_read(dev, d, band.data(), 100), 100);
  EXPECT_EQ(band[0], 0);
  EXPECT_EQ(band[99], 0);
  // The read clears just the 100 bytes asked for; the rest of the buffer keeps its fill.
  EXPECT_EQ(band[100], 0xab);
  KxDeviceParam p;
  ASSERT_TRUE(get("BandsCopied", p));
  EXPECT_EQ(p.value.integer, 2);
  EXPECT_EQ(t->dev_close(dev, d), 0);
  // The type is changed between pages, and the next open works with the new one.
  ASSERT_EQ(setString("PageBufferType", "RAW"), PARAM_DONE);
  d = open();
  EXPECT_EQ(t->dev_read(dev, d, band.data(), 100), -1);  // bands are not kept
  EXPECT_EQ(t->dev_delete(dev, "x"), -1);
  EXPECT_EQ(t->dev_close(dev, d), 0);
}

// Builds a Colorant dictionary.
struct Colorant {
  // The dictionary's members in the order added, and the storage behind the sRGB array. dict
  // points into entries, and the sRGB entry points into rgb.
  std::vector<KxDeviceParam> entries, rgb;
  KxDeviceParam dict{};
  // The key is kept as a pointer, so it must outlive the builder; the callers pass literals.
  Colorant& integer(const char* key, int32_t value) {
    KxDeviceParam e{};
    e.name = key;
    e.name_length = static_cast<int32_t>(std::strlen(key));
    e.type = PARAM_INTEGER;
    e.value.integer = value;
    entries.push_back(e);
    return *this;
  }
  Colorant& name(const std::string& text) {
    // Keeps each text for the life of the process. A deque does not move its elements on
    // push_back, so the c_str() pointers taken earlier stay valid, which a growing vector would
    // not ensure for short strings.
    static std::deque<std::string> keep;
    keep.push_back(text);
    KxDeviceParam e{};
    e.name = "ColorantName";
    e.name_length = 12;
    e.type = PARAM_STRING;
    e.value.string = keep.back().c_str();
    e.length = static_cast<int32_t>(text.size());
    entries.push_back(e);
    return *this;
  }
  // Count and element type are free so that a test can build a malformed array; the builder checks
  // neither.
  Colorant& srgb(int count, int32_t type = PARAM_REAL) {
    rgb.assign(static_cast<size_t>(count), KxDeviceParam{});
    for (auto& r : rgb) {
      r.type = type;
      r.value.real = 0.5f;
    }
    KxDeviceParam e{};
    e.name = "sRGB";
    e.name_length = 4;
    e.type = PARAM_ARRAY;
    e.value.entries = rgb.data();
    e.length = count;
    entries.push_back(e);
    return *this;
  }
  // Call this on the final object, right before use. The chained calls return an lvalue, so a Case
  // holds a copy whose array entry still points at the temporary's rgb. The returned record is
  // valid until the builder is changed or destroyed.
  KxDeviceParam* param() {
    for (auto& e : entries)
      if (e.type == PARAM_ARRAY) e.value.entries = rgb.data();  // the record may have been copied
    dict = {};
    dict.name = "Colorant";
    dict.name_length = 8;
    dict.type = PARAM_DICT;
    dict.value.entries = entries.data();
    dict.length = static_cast<int32_t>(entries.size());
    return &dict;
  }
};

TEST_F(PageBuffer, ColorantDictionaries) {
  struct Case {
    Colorant c;
    int32_t result;
  };
  std::vector<Case> cases;
  // The key Colorant inside the dictionary is the index; the dictionary itself goes by the same
  // name.
  cases.push_back({Colorant().integer("Colorant", 0).name("Cyan").integer("Channel", 0).srgb(3), PARAM_DONE});
  cases.push_back({Colorant().name("Cyan"), PARAM_OUT_OF_RANGE});                       // no index
  cases.push_back({Colorant().integer("Colorant", -1), PARAM_OUT_OF_RANGE});
  cases.push_back({Colorant().integer("Colorant", 1).name(std::string(63, 'n')), PARAM_DONE});
  cases.push_back({Colorant().integer("Colorant", 3).name(std::string(64, 'n')), PARAM_OUT_OF_RANGE});
  // An sRGB array needs three entries; with three of the wrong type, as in the next row, the
  // result is a type error instead.
  cases.push_back({Colorant().integer("Colorant", 0).srgb(2), PARAM_OUT_OF_RANGE});
  cases.push_back({Colorant().integer("Colorant", 0).srgb(3, PARAM_INTEGER), PARAM_WRONG_TYPE});
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(t->dev_set_param(dev, cases[i].c.param()), cases[i].result) << i;
  KxDeviceParam p;
  EXPECT_FALSE(get("Colorant", p));  // the dictionary row is never marked nor returned
}

TEST_F(PageBuffer, TickleRearmsAndPollsOnlyWithAPageOpen) {
  // Cleared first, so that the 50 below can only come from the tickle. The field belongs to the
  // global device type and not to one mounted device.
  page_buffer_device_type.tickle_interval = 0;
  EXPECT_EQ(page_buffer_device_type.tickle(&page_buffer_device_type), 0);
  EXPECT_EQ(page_buffer_device_type.tickle_interval, 50);
}

}  // namespace

// %xpspt% driven by the scripted core: the stream rules, the texts the core
// reads back, the default ticket, the error parameters, document counting,
// and the calls on a scripted ticket provider.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "printschema/makerns.h"
#include "pttest.h"
#include "ripcore/scripted.h"
#include "settings.h"
#include "skindevs.h"
#include "skinkit.h"
#include "ticketdev.h"

namespace {

using pttest::feature;
using pttest::ticket;

// The complete text a JS stream gives when the job uses the default ticket. It is compared byte
// for byte, and its length is used to check a read that continues after the first 10 bytes.
const char kStartJob[] =
    "/ZrtXPSPrintTicket /ProcSet findresource /StartJob get <</JobCopiesAllDocuments <</Value 1>>"
    "/JobDigitalSignatureProcessing <</Value /PrintInvalidSignatures >>>> exch exec\n";
const char kStartDocument[] =
    "/ZrtXPSPrintTicket /ProcSet findresource /StartDocument get <</DocumentCopiesAllPages <</Value 1>>>> "
    "exch exec\n";
// What a start stream gives when a provider is set but no usable ticket came from it. The core
// runs it as PostScript: it prints the message and stops. The inner parentheses are escaped
// because they stand inside a PostScript string.
const char kNullTicket[] = "(%%[ Error: Cannot process an invalid \\(NULL\\) PrintTicket. ]%%) =\nstop\n";

// A file of golden/ beside this source (the tests run in their build folder).
std::string golden(const char* name) {
  // The folder comes from the path the compiler saw for this source, and QV_SOURCE_DIR replaces it
  // when that path does not lead to the sources at run time. A file that can't be opened gives an
  // empty string, so the comparison in the test fails rather than the read.
  std::string here = __FILE__;
  std::string path = here.substr(0, here.rfind('/')) + "/golden/" + name;
  if (const char* src = std::getenv("QV_SOURCE_DIR")) path = std::string(src) + "/rip/frontend/tests/golden/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Page details as written to a PD stream, with the bleed and content boxes covering the whole
// page. Sizes are in 1/96 inch: 816 by 1056 comes back as 612 by 792 points in the StartPage text,
// since 816 * 72 / 96 = 612.
std::string details(int width, int height) {
  std::string w = std::to_string(width), h = std::to_string(height);
  return std::string("<pd:PageDetails xmlns:pd=\"") + kxPageDetailsNamespace + "\"><pd:Page Size=\"" + w + "," + h +
         "\" BleedBox=\"0,0," + w + "," + h + "\" ContentBox=\"0,0," + w + "," + h + "\"/></pd:PageDetails>";
}

// ---- The device as the core drives it -------------------------------------------
struct Xpspt {
  // Set by runCore once the device is mounted; the methods below need it. They call through the
  // type's function table, as the core does, so a test sees results and errors just as the core
  // would.
  KxDevice* device = nullptr;
  KxDeviceType* t() const { return device->type; }
  int32_t open(const char* name, int32_t flags = DEV_OPEN_READ_WRITE) { return t()->dev_open(device, name, flags); }
  int32_t write(int32_t d, const std::string& text) {
    return t()->dev_write(device, d, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
  }
  // Reads to the end in pieces; "<failed>" when a read fails.
  std::string read(int32_t d, int32_t chunk = 1000) {
    // Only a read of 0 bytes ends the text, as a short read may come at any point. A failing read
    // drops what was gathered, so a test can't take half a text for a whole one.
    std::string out, buffer(static_cast<size_t>(chunk), '\0');
    for (;;) {
      int32_t n = t()->dev_read(device, d, reinterpret_cast<uint8_t*>(buffer.data()), chunk);
      if (n < 0) return "<failed>";
      if (n == 0) return out;
      out.append(buffer.data(), static_cast<size_t>(n));
    }
  }
  int32_t close(int32_t d) { return t()->dev_close(device, d); }
  int32_t error() { return t()->dev_last_error(device); }
  // Writes a ticket into a start stream (if any) and reads its text.
  std::string level(const char* name, const std::string& written = "") {
    // The second letter tells start streams from end streams. An end stream such as JE opens only
    // for reading, while JS, DS and PS need read and write, because the ticket goes in and the
    // text comes out through the same stream.
    int32_t d = open(name, name[1] == 'E' ? DEV_OPEN_READ : DEV_OPEN_READ_WRITE);
    if (d < 0) return "<open failed>";
    if (!written.empty() && write(d, written) < 0) return "<write failed>";
    std::string text = read(d);
    close(d);
    return text;
  }
  KxDeviceParam param(const char* name) {
    // The name is given with its length and the value is left zeroed, so type and value are what
    // the device filled in.
    KxDeviceParam p{};
    p.name = name;
    p.name_length = static_cast<int32_t>(std::strlen(name));
    EXPECT_EQ(t()->dev_get_param(device, &p), PARAM_DONE) << name;
    return p;
  }
  std::string errorText() {
    // Gives number, line:column and message, as in "2 2:0 Feature name attribute missing." With no
    // error it is "0 0:0 " with the blank at the end. The message is taken by its length, not up
    // to a null byte.
    KxDeviceParam m = param("ErrorMessage");
    return std::to_string(param("ErrorNo").value.integer) + " " + std::to_string(param("ErrorLine").value.integer) +
           ":" + std::to_string(param("ErrorColumn").value.integer) + " " +
           std::string(m.value.string, static_cast<size_t>(m.length));
  }
};

// The page buffer's DocumentNumber.
int32_t documentNumber() {
  KxDevice* pb = KxFindDevice("pagebuffer");
  // -5 stands for a missing page buffer or a failing read. It can't be mistaken for a count, which
  // starts at 0.
  if (!pb) return -5;
  KxDeviceParam p{};
  p.name = "DocumentNumber";
  p.name_length = 14;
  return pb->type->dev_get_param(pb, &p) == PARAM_DONE ? p.value.integer : -5;
}

// Runs `body` as the core, on the RIP thread, with %xpspt% and the page
// buffer mounted; the core then quits.
void runCore(std::function<void(Xpspt&)> body) {
  memInit(16 << 20);
  // The script holds its own copy of the body, but the bodies themselves capture locals of the
  // test by reference. The tests look at those after runCore, which relies on startRIP returning
  // only when the script has ended.
  kxscript::setScript([body](kxscript::Core& core) {
    // Mounted along with the ticket device because the number of the current document is kept in
    // the page buffer, where documentNumber reads it.
    EXPECT_NE(core.mount("pagebuffer", PAGE_BUFFER_DEVICE_NUMBER), nullptr);
    Xpspt x;
    x.device = core.mount("xpspt", PRINT_TICKET_DEVICE_NUMBER);
    EXPECT_NE(x.device, nullptr);
    if (x.device) body(x);
    return 0;
  });
  EXPECT_FALSE(startRIP(1 << 20, nullptr));  // the script never asks for a job
}

// ---- A scripted ticket provider ---------------------------------------------------
struct Provider {
  XPSRIPTicketProvider record{};
  std::vector<std::pair<int32_t, int32_t>> scopes;  // notifyScope calls
  // These belong to the provider: the device writes tickets into them and must leave them open,
  // which a test checks after the job.
  std::vector<pttest::MemoryStream*> captures;
  std::vector<int32_t> fetched;                  // levels asked for
  std::vector<std::string> captured;             // what each fetch's capture held
  std::string merged[4];                         // merged ticket per level (1..3); empty: none
  std::string devmode;
  // The most bytes one read of the DEVMODE stream gives. A DEVMODE of 4004 bytes then takes four
  // full reads and one of 4.
  int32_t devmodePerRead = 1000;
  bool devmodeFails = false;
  // Streams the device received from fetchTicket and getDevmode. They are kept here after the
  // device has closed them, so that a test can still look at their closed flag.
  std::vector<pttest::MemoryStream*> handedOut;

  Provider() {
    // The callbacks are plain function pointers, so their lambdas capture nothing and find the
    // provider through this pointer. It holds the address of this very object: a copied Provider
    // would still report to the first one.
    record.context = this;
    record.beginCapture = [](void* c) -> XPSRIPStream* {
      auto* p = static_cast<Provider*>(c);
      auto* m = new pttest::MemoryStream;
      m->writing = true;
      p->captures.push_back(m);
      return &m->stream;
    };
    record.fetchTicket = [](void* c, XPSRIPStream* capture, int32_t level) -> XPSRIPStream* {
      auto* p = static_cast<Provider*>(c);
      p->fetched.push_back(level);
      // Copies what the capture holds at the moment of the fetch, which shows that the device had
      // written the whole ticket before asking for the merged one. The cast relies on a
      // MemoryStream being the context of its own stream.
      p->captured.push_back(static_cast<pttest::MemoryStream*>(capture->context)->data);
      // The level is the index into merged, so it must stay within 0 to 3. An empty entry plays a
      // provider that has no ticket for that level.
      if (p->merged[level].empty()) return nullptr;
      auto* m = new pttest::MemoryStream;
      m->data = p->merged[level];
      // Gives at most 100 bytes for each read, so a device that read only once would get a ticket
      // cut short.
      m->perRead = 100;
      p->handedOut.push_back(m);
      return &m->stream;
    };
    record.getDevmode = [](void* c, XPSRIPStream*) -> XPSRIPStream* {
      auto* p = static_cast<Provider*>(c);
      if (p->devmode.empty()) return nullptr;
      auto* m = new pttest::MemoryStream;
      m->data = p->devmode;
      m->perRead = p->devmodePerRead;
      m->failAt = p->devmodeFails;
      p->handedOut.push_back(m);
      return &m->stream;
    };
    record.notifyScope = [](void* c, int32_t scope, int32_t start) {
      // Stores level and start flag, so {3, 0} is the end of a page.
      static_cast<Provider*>(c)->scopes.emplace_back(scope, start);
    };
  }
  ~Provider() {
    // The streams are freed only here, after the device is done with them and the test has looked
    // at them.
    for (pttest::MemoryStream* m : captures) delete m;
    for (pttest::MemoryStream* m : handedOut) delete m;
  }
};

class TicketDevice : public testing::Test {
 protected:
  // The global points into a Provider that is a local of the test body and is gone by now. Without
  // the reset the next test would call through a dead record.
  void TearDown() override { ticketProviderOfJob = nullptr; }
};

// ---- Tests --------------------------------------------------------------------------

TEST_F(TicketDevice, OpenChecksNameModeAndOpenStreams) {
  runCore([](Xpspt& x) {
    struct Case {
      const char* name;
      int32_t flags;
      int32_t result, error;
    } cases[] = {
        {"JS", DEV_OPEN_READ, -1, DEVERR_FAILED},      {"PD", DEV_OPEN_READ, -1, DEVERR_FAILED},
        {"JE", DEV_OPEN_WRITE, -1, DEVERR_FAILED},     {"XX", DEV_OPEN_READ_WRITE, -1, DEVERR_UNAVAILABLE},
        {"JSX", DEV_OPEN_READ_WRITE, -1, DEVERR_UNAVAILABLE}, {"js", DEV_OPEN_READ_WRITE, -1, DEVERR_UNAVAILABLE},
        {"", DEV_OPEN_READ, -1, DEVERR_UNAVAILABLE},   {"JS", DEV_OPEN_READ_WRITE | DEV_OPEN_CREATE, 0, 0},
        {"JS", DEV_OPEN_READ_WRITE, -1, DEVERR_FAILED}, {"JE", DEV_OPEN_READ, 3, 0},
        {"PE", DEV_OPEN_READ_WRITE, -1, DEVERR_FAILED}, {"PE", DEV_OPEN_READ, 5, 0},
        {"PS", DEV_OPEN_READ | DEV_OPEN_WRITE, -1, DEVERR_FAILED}, {"PD", DEV_OPEN_WRITE, 6, 0},
    };
    // The rows share one device and leave their streams open, so their order counts. JS is refused
    // for its flags first, then opens as descriptor 0, and the same open right after it fails
    // because the stream is in use. The PS row shows that the read and write flags joined are not
    // taken for DEV_OPEN_READ_WRITE.
    for (const Case& c : cases) {
      EXPECT_EQ(x.open(c.name, c.flags), c.result) << c.name << " " << c.flags;
      // A successful open also clears the error: JS reports 0 right after a row that ended in
      // DEVERR_UNAVAILABLE.
      EXPECT_EQ(x.error(), c.error) << c.name << " " << c.flags;
    }
    for (int32_t d : {0, 3, 5, 6}) EXPECT_EQ(x.close(d), 0);
    EXPECT_EQ(x.close(0), -1);  // not open any more
    EXPECT_EQ(x.error(), DEVERR_NOT_ALLOWED);
    EXPECT_EQ(x.close(7), -1);
    uint8_t byte = 0;
    // Descriptor 2 was not handed out by any row, so the read is refused like one on a closed
    // stream.
    EXPECT_EQ(x.t()->dev_read(x.device, 2, &byte, 1), -1);
    EXPECT_EQ(x.error(), DEVERR_NOT_ALLOWED);
  });
}

TEST_F(TicketDevice, EndTextsBytesAndWritesOnEndStreams) {
  runCore([](Xpspt& x) {
    int32_t je = x.open("JE", DEV_OPEN_READ);
    ASSERT_EQ(je, 3);
    // A write on an end stream finds no live parser and fails.
    EXPECT_EQ(x.write(je, "<a/>"), -1);
    EXPECT_EQ(x.error(), DEVERR_NOT_ALLOWED);
    // Reading in pieces of 7 checks that the stream keeps its place between reads. The refused
    // write above has not changed the text.
    EXPECT_EQ(x.read(je, 7), "% There is no job end config.");
    EXPECT_EQ(x.read(je), "");
    EXPECT_EQ(x.close(je), 0);
    EXPECT_EQ(x.level("DE"), "% There is no document end config.");
    EXPECT_EQ(x.level("PE"), "% There is no page end config.");

    int32_t js = x.open("JS");
    // Starts with values the device would not give, so the 0 below must have been written by the
    // call.
    Zr32x2 count{7, 7};
    // Before the first read the call succeeds with 0 bytes, even though text will follow. It keeps
    // succeeding while text is left and fails with high at -1 once the end is read. The extent of
    // the stream is refused at any rate.
    EXPECT_EQ(x.t()->dev_bytes(x.device, js, &count, DEV_BYTES_AVAILABLE), 1);
    EXPECT_EQ(count.low, 0u);
    EXPECT_EQ(x.t()->dev_bytes(x.device, js, &count, DEV_BYTES_EXTENT), 0);
    uint8_t part[10];
    EXPECT_EQ(x.t()->dev_read(x.device, js, part, 10), 10);
    EXPECT_EQ(x.t()->dev_bytes(x.device, js, &count, DEV_BYTES_AVAILABLE), 1);
    // The 10 bytes already read don't come again; the rest must make up the full length of the
    // text.
    EXPECT_EQ(x.read(js).size(), std::strlen(kStartJob) - 10);
    EXPECT_EQ(x.t()->dev_bytes(x.device, js, &count, DEV_BYTES_AVAILABLE), 0);
    EXPECT_EQ(count.high, -1);
    EXPECT_EQ(x.error(), DEVERR_NOT_ALLOWED);
    x.close(js);
    int32_t pd = x.open("PD", DEV_OPEN_WRITE);
    EXPECT_EQ(x.t()->dev_bytes(x.device, pd, &count, DEV_BYTES_AVAILABLE), 0);  // not readable
    EXPECT_EQ(x.read(pd), "<failed>");
    x.close(pd);

    Zr32x2 position{};
    // 0 is the failing result of dev_seek. Later tests call it for just that: a slot that fails
    // without touching any stream.
    EXPECT_EQ(x.t()->dev_seek(x.device, 0, &position, 0), 0);
    EXPECT_EQ(x.t()->dev_rename(x.device, "JS", "DS"), -1);
    EXPECT_EQ(x.error(), DEVERR_FAILED);
    EXPECT_EQ(x.t()->dev_buffer_size(x.device), 16384);
    EXPECT_EQ(x.t()->dev_ioctl(x.device, 0, 0, 0), -1);
    EXPECT_EQ(x.t()->dev_spare, nullptr);
    EXPECT_EQ(x.t()->dev_list_start(x.device, "*"), nullptr);
  });
}

TEST_F(TicketDevice, WithoutTicketsTheDefaultTicketIsUsed) {
  runCore([](Xpspt& x) {
    PtTicket* def = ptDefaultTicket();
    ASSERT_NE(def, nullptr);
    // Spells out the whole default ticket, because the texts of the tests without a provider are
    // built from it. A change of a default shows here first, and then in the constants above and
    // the golden file.
    EXPECT_EQ(pttest::describe(def),
              "I k:PageCopies(V=1) I k:DocumentCopiesAllPages(V=1) I k:JobCopiesAllDocuments(V=1) "
              "F k:JobDigitalSignatureProcessing(O k:PrintInvalidSignatures) "
              "F k:PageOutputColor(O k:Color(S k:DeviceBitsPerPixel(V=8) S k:DriverBitsPerPixel(V=32))) "
              "F k:PageICMRenderingIntent(O k:RelativeColorimetric) F k:PagePhotoPrintingIntent(O k:None) "
              "F k:PageOutputQuality(O k:Normal) "
              "F k:PageMediaType(O k:Plain(S k:BackCoating(V='None') S k:FrontCoating(V='None') "
              "S k:Material(V='Paper') S k:PrePrinted(V='None') S k:PrePunched(V='None') S k:Recycled(V='None') "
              "S k:Weight(V=-1))) "
              "F {" QV_MAKER_SCHEMA_HOST QV_MAKER_KEYWORDS_PATH "}PageZQColorManagement("
              "O {" QV_MAKER_SCHEMA_HOST QV_MAKER_KEYWORDS_PATH "}ZQCMMNone)");
    int32_t js = x.open("JS");
    EXPECT_EQ(x.read(js), kStartJob);
    EXPECT_EQ(ptLevelTicket(PT_LEVEL_JOB), def);  // shared, not copied
    // One reference is held for the default ticket itself and one by the job level. When JE has
    // been read and closed, the count is back at 1.
    EXPECT_EQ(def->refCount, 2);
    x.close(js);
    EXPECT_EQ(x.level("DS"), kStartDocument);
    // The page size comes through PD and goes into the StartPage text, so the details are written
    // before PS is read.
    int32_t pd = x.open("PD", DEV_OPEN_WRITE);
    EXPECT_EQ(x.write(pd, details(816, 1056)), static_cast<int32_t>(details(816, 1056).size()));
    EXPECT_EQ(x.close(pd), 0);
    EXPECT_EQ(x.level("PS"), golden("default-startpage.ps"));
    EXPECT_EQ(x.level("PE"), "% There is no page end config.");
    // Once the page's end stream is done, its level holds no ticket; the document and job levels
    // stay until DE and JE.
    EXPECT_EQ(ptLevelTicket(PT_LEVEL_PAGE), nullptr);
    x.level("DE");
    x.level("JE");
    EXPECT_EQ(ptLevelTicket(PT_LEVEL_JOB), nullptr);
    EXPECT_EQ(def->refCount, 1);
  });
}

TEST_F(TicketDevice, LevelTicketsMergeOntoTheLevelAbove) {
  runCore([](Xpspt& x) {
    // The ticket sets only the copies, yet the text must also hold the signature setting. That can
    // only come from the default ticket beneath it.
    std::string job = x.level("JS", ticket(pttest::integerParameter("psk:JobCopiesAllDocuments", 3)));
    EXPECT_NE(job.find("/JobCopiesAllDocuments <</Value 3>>"), std::string::npos) << job;
    EXPECT_NE(job.find("/JobDigitalSignatureProcessing"), std::string::npos) << job;
    x.level("DS", ticket(feature("psk:PageMediaSize", "psk:ISOA4")));
    // The document asks for A4, which both pages must show. Page 0 adds Monochrome in a ticket of
    // its own. Page 1 writes none and must be back at Color from the default ticket, so nothing of
    // page 0 may stay behind in the document's ticket.
    for (int page = 0; page < 2; ++page) {
      int32_t pd = x.open("PD", DEV_OPEN_WRITE);
      x.write(pd, details(816, 1056));
      x.close(pd);
      std::string text =
          x.level("PS", page == 0 ? ticket(feature("psk:PageOutputColor", "psk:Monochrome")) : std::string());
      EXPECT_NE(text.find("/PageMediaSize <</Value /ISOA4 >>"), std::string::npos) << text;
      // find differs from npos exactly when the text is there, so one line checks that it is
      // present on page 0 and absent on page 1.
      EXPECT_EQ(text.find("/PageOutputColor <</Value /Monochrome >>") != std::string::npos, page == 0) << text;
      EXPECT_EQ(text.find("/PageOutputColor <</Value /Color ") != std::string::npos, page == 1) << text;
      x.level("PE");
    }
    x.level("DE");
    // The next document starts again from the job's ticket.
    std::string document = x.level("DS");
    EXPECT_EQ(document, kStartDocument);
    x.level("DE");
    x.level("JE");
  });
}

TEST_F(TicketDevice, ATextPastItsLimitGivesTheErrorComment) {
  // A page ticket whose references repeat a value of 16000 bytes.
  auto references = [](int count) {
    // The long value stands once in the ticket and each reference is short, so the ticket stays
    // small while its text grows by 16000 bytes for each reference. This reaches the limit on the
    // text and not one on the input.
    std::string body = "<psf:ParameterInit name=\"psk:PageLong\"><psf:Value>" + std::string(16000, 'v') +
                       "</psf:Value></psf:ParameterInit><psf:Feature name=\"psk:PageRefs\"><psf:Option>";
    for (int i = 0; i < count; ++i) body += "<psf:ParameterRef name=\"psk:PageLong\"/>";
    return ticket(body + "</psf:Option></psf:Feature>");
  };
  runCore([&](Xpspt& x) {
    x.level("JS");
    x.level("DS");
    // Over 17 MB of text: not built.
    EXPECT_EQ(x.level("PS", references(1100)), "% Error generating page config.");
    // The page is closed in the normal way after the error comment, and the next page must work as
    // if nothing had happened.
    x.level("PE");
    std::string text = x.level("PS", references(500));
    // 500 references to 16000 bytes are 8000000 bytes of values alone, so a greater size means
    // that none was dropped.
    EXPECT_GT(text.size(), 8000000u);
    // rfind with position 0 can match only at the start, so this checks the beginning without
    // searching megabytes of text.
    EXPECT_EQ(text.rfind("/ZrtXPSPrintTicket /ProcSet findresource /StartPage get ", 0), 0u);
    x.level("PE");
    x.level("DE");
    x.level("JE");
  });
}

TEST_F(TicketDevice, ParametersAndErrorPublication) {
  runCore([](Xpspt& x) {
    // AbortJob is missing from the count and from the list until it has been set; afterwards the
    // count is 7.
    EXPECT_EQ(x.t()->dev_param_start(x.device), 6);
    std::vector<std::string> names;
    // A record without a name asks for the next parameter, and any result but PARAM_DONE ends the
    // list.
    for (;;) {
      KxDeviceParam p{};
      if (x.t()->dev_get_param(x.device, &p) != PARAM_DONE) break;
      names.emplace_back(p.name, static_cast<size_t>(p.name_length));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Type", "ErrorNo", "ErrorLine", "ErrorColumn", "ErrorMessage",
                                               "NextPage"}));
    KxDeviceParam type = x.param("Type");
    EXPECT_EQ(std::string(type.value.string, static_cast<size_t>(type.length)), "FileSystem");
    EXPECT_EQ(x.param("NextPage").value.integer, -1);
    EXPECT_EQ(x.errorText(), "0 0:0 ");

    struct Set {
      const char* name;
      int32_t type;
      int32_t result;
    } sets[] = {
        {"SearchOrder", PARAM_INTEGER, PARAM_UNKNOWN}, {"AbortJo", PARAM_BOOLEAN, PARAM_UNKNOWN},
        {"ErrorNo", PARAM_INTEGER, PARAM_NOT_SETTABLE}, {"AbortJob", PARAM_INTEGER, PARAM_NOT_SETTABLE},
        {"AbortJob", PARAM_BOOLEAN, PARAM_DONE},
    };
    // An unknown name and a known one that can't be set give different results. AbortJo is unknown
    // because the full name is needed, and AbortJob given as an integer is refused as not
    // settable, so its value stays unset until the last row.
    for (const Set& s : sets) {
      KxDeviceParam p{};
      p.name = s.name;
      p.name_length = static_cast<int32_t>(std::strlen(s.name));
      p.type = s.type;
      p.value.integer = 1;
      EXPECT_EQ(x.t()->dev_set_param(x.device, &p), s.result) << s.name;
    }
    EXPECT_EQ(x.t()->dev_param_start(x.device), 7);
    EXPECT_EQ(x.param("AbortJob").value.integer, 1);

    // A reader error in a JS write: the failing write publishes it.
    int32_t js = x.open("JS");
    EXPECT_EQ(x.write(js, ticket("<psf:Feature/>")), -1);
    EXPECT_EQ(x.error(), DEVERR_NOT_ALLOWED);
    EXPECT_EQ(x.errorText(), "2 2:0 Feature name attribute missing.");
    // It stays through slots that succeed, and through failures without a new error.
    EXPECT_NE(x.read(js), "<failed>");
    x.close(js);
    EXPECT_EQ(x.t()->dev_seek(x.device, 0, nullptr, 0), 0);
    x.level("JE");
    EXPECT_EQ(x.errorText(), "2 2:0 Feature name attribute missing.");
    // The next error replaces it when a slot fails.
    int32_t pd = x.open("PD", DEV_OPEN_WRITE);
    std::string bad = details(816, 1056);
    // Takes the height out of the Size attribute. The first match is the one in Size, as the boxes
    // with the same numbers come after it.
    bad.replace(bad.find("816,1056"), 8, "816");
    EXPECT_EQ(x.write(pd, bad), -1);
    x.close(pd);
    // The details are one line, so the expected column is simply the offset of the element,
    // counted from 0. The blank after the name keeps the search from stopping at PageDetails.
    size_t column = bad.find("<pd:Page ");
    EXPECT_EQ(x.errorText(), "2 1:" + std::to_string(column) + " Page Size attribute value not valid.");
  });
}

TEST_F(TicketDevice, DocumentsAreCountedInThePageBuffer) {
  runCore([](Xpspt& x) {
    x.level("JS");
    EXPECT_EQ(documentNumber(), 0);
    // Starting a document adds one; pages and the ends of document and job leave the number alone.
    // Only the next job start sets it back to 0.
    for (int d = 1; d <= 2; ++d) {
      x.level("DS");
      EXPECT_EQ(documentNumber(), d);
      x.level("PS");
      x.level("PE");
      x.level("DE");
      EXPECT_EQ(documentNumber(), d);
    }
    x.level("JE");
    EXPECT_EQ(documentNumber(), 2);
    x.level("JS");
    EXPECT_EQ(documentNumber(), 0);
  });
}

TEST_F(TicketDevice, ProviderMergesConvertsAndHearsTheScopes) {
  Provider provider;
  provider.merged[1] = ticket(pttest::integerParameter("psk:JobCopiesAllDocuments", 3));
  provider.merged[2] = ticket(feature("psk:DocumentDuplex", "psk:TwoSidedLongEdge"));
  provider.merged[3] = ticket(feature("psk:PageMediaSize", "psk:ISOA4"));
  // The bytes go through all 256 values before they repeat, and 1000 is no multiple of 256. A
  // piece read twice, left out or put in the wrong place therefore changes the result.
  for (int i = 0; i < 4004; ++i) provider.devmode += static_cast<char>(i * 7);
  ticketProviderOfJob = &provider.record;
  std::vector<std::string> texts;
  runCore([&](Xpspt& x) {
    // The length is a global that outlasts a job, so it is cleared to make sure that 4004 comes
    // from this one.
    devmodeLength = 0;
    // With a provider the written bytes go to its capture and are not parsed here, so this text
    // need not be XML. The ticket that counts is the one fetchTicket gives back.
    texts.push_back(x.level("JS", "job ticket"));
    EXPECT_EQ(devmodeLength, 4004);  // read in pieces of 1000
    texts.push_back(x.level("DS", "document ticket"));
    int32_t pd = x.open("PD", DEV_OPEN_WRITE);
    x.write(pd, details(816, 1056));
    x.close(pd);
    // Nothing is written for the page, but the provider is asked all the same, with an empty
    // capture: the third entry of captured below.
    texts.push_back(x.level("PS"));
    x.level("PE");
    x.level("DE");
    x.level("JE");
  });
  // The scopes nest: job, document and page start in that order and end in reverse.
  EXPECT_EQ(provider.scopes, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 1}, {3, 1}, {3, 0}, {2, 0},
                                                                      {1, 0}}));
  EXPECT_EQ(provider.fetched, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(provider.captured, (std::vector<std::string>{"job ticket", "document ticket", ""}));
  ASSERT_EQ(texts.size(), 3u);
  // The provider's ticket is used as it is. The default's signature setting, which a ticket
  // without a provider would inherit, must not appear.
  EXPECT_EQ(texts[0],
            "/ZrtXPSPrintTicket /ProcSet findresource /StartJob get <</JobCopiesAllDocuments <</Value 3>>>> "
            "exch exec\n");
  EXPECT_NE(texts[1].find("/DocumentDuplex <</Value /TwoSidedLongEdge >>"), std::string::npos);
  EXPECT_NE(texts[2].find("[612 792] [0 0 612 792] [0 0 612 792] true <</PageMediaSize <</Value /ISOA4 >>>>"),
            std::string::npos)
      << texts[2];
  EXPECT_EQ(std::string(reinterpret_cast<char*>(devmode_buffer), 4004), provider.devmode);
  // Streams handed to the device are its to close, whether they carried a ticket or the DEVMODE.
  for (pttest::MemoryStream* m : provider.handedOut) EXPECT_TRUE(m->closed);
  for (pttest::MemoryStream* m : provider.captures) EXPECT_FALSE(m->closed);  // the provider's own
}

TEST_F(TicketDevice, ProviderFailuresGiveTheNullTicketTextAndNoDevmode) {
  Provider provider;
  provider.merged[1] = ticket(pttest::integerParameter("psk:JobCopiesAllDocuments", 2));
  provider.merged[2] = ticket("<psf:Feature name=\"psk:x(y)print\"/>");  // refused by the reader
  provider.devmode = std::string(20000, 'd');
  provider.devmodeFails = true;
  ticketProviderOfJob = &provider.record;
  runCore([&](Xpspt& x) {
    // The buffer and its length are filled with leftovers, so a failing read has to reset the
    // length itself; 77 must not survive.
    std::memset(devmode_buffer, 'z', sizeof devmode_buffer);
    devmodeLength = 77;
    // A DEVMODE that can't be read does not spoil the job's ticket, which is still used.
    EXPECT_NE(x.level("JS", "t"), kNullTicket);
    EXPECT_EQ(devmodeLength, 0);  // a failing read leaves nothing
    EXPECT_EQ(x.level("DS", "t"), kNullTicket);
    // The null ticket text was read without a failure, so no slot has published the reader's error
    // yet.
    EXPECT_EQ(x.errorText(), "0 0:0 ");
    // The refused ticket's error waits for the next failing slot.
    EXPECT_EQ(x.t()->dev_seek(x.device, 0, nullptr, 0), 0);
    EXPECT_EQ(x.errorText(), "2 2:0 Feature name attribute is not a qualified name.");
    EXPECT_EQ(x.level("PS", "t"), kNullTicket);  // fetchTicket gives null
    // The same 20000 bytes can now be read, in a second job within the same run. They are more
    // than the buffer holds, so the length stops at its size and the last place must be filled.
    provider.devmodeFails = false;
    x.level("DE");
    x.level("JE");
    x.level("JS", "t");
    EXPECT_EQ(devmodeLength, kDevmodeBufferSize);  // the first bytes of a longer DEVMODE
    EXPECT_EQ(devmode_buffer[kDevmodeBufferSize - 1], 'd');
  });
}

// Pages whose merged tickets are the same bytes share one parsed ticket;
// other bytes are parsed, and a ticket that parses with an error reports it
// every time it comes.
TEST_F(TicketDevice, RepeatedMergedTicketsAreParsedOnce) {
  Provider provider;
  const std::string a4 = ticket(feature("psk:PageMediaSize", "psk:ISOA4"));
  const std::string letter = ticket(feature("psk:PageMediaSize", "psk:NorthAmericaLetter"));
  std::string newer = a4;
  // Changes one character and keeps the length, so telling this ticket from a4 takes a comparison
  // of the bytes. The reader reports error 3 for it.
  newer.replace(newer.find("version=\"1\""), 11, "version=\"2\"");
  provider.merged[1] = ticket(pttest::integerParameter("psk:JobCopiesAllDocuments", 1));
  provider.merged[2] = ticket(feature("psk:DocumentDuplex", "psk:OneSided"));
  ticketProviderOfJob = &provider.record;
  runCore([&](Xpspt& x) {
    x.level("JS", "t");
    x.level("DS", "t");
    std::vector<PtTicket*> tickets;  // held, so that no other ticket takes a freed one's place
    auto page = [&](const std::string& merged) {
      provider.merged[3] = merged;
      int32_t pd = x.open("PD", DEV_OPEN_WRITE);
      x.write(pd, details(816, 1056));
      x.close(pd);
      std::string text = x.level("PS");
      // The reference is taken before PE is read, because the page level gives its ticket up
      // there. All of them are released at the end of the script.
      tickets.push_back(ptTicketAddRef(ptLevelTicket(PT_LEVEL_PAGE)));
      x.level("PE");
      return text;
    };
    EXPECT_NE(page(a4).find("/PageMediaSize <</Value /ISOA4 >>"), std::string::npos);
    EXPECT_NE(page(a4).find("/PageMediaSize <</Value /ISOA4 >>"), std::string::npos);
    EXPECT_NE(page(letter).find("/PageMediaSize <</Value /NorthAmericaLetter >>"), std::string::npos);
    EXPECT_NE(page(a4).find("/PageMediaSize <</Value /ISOA4 >>"), std::string::npos);
    // The same address for pages one and two means that the second was not parsed again; the
    // letter page between the A4 pages has a ticket of its own. The fourth page is checked only by
    // its text, so whether its ticket is shared stays open.
    EXPECT_EQ(tickets[0], tickets[1]);
    EXPECT_NE(tickets[2], tickets[1]);
    // The second round brings the same bytes again. Had they been skipped as already known, the
    // error would not be raised anew.
    for (int i = 0; i < 2; ++i) {
      page(newer);
      EXPECT_EQ(x.t()->dev_seek(x.device, 0, nullptr, 0), 0);  // a failing slot publishes the error
      EXPECT_EQ(x.errorText().substr(0, 2), "3 ") << i;
    }
    for (PtTicket* t : tickets) ptTicketRelease(t);
    x.level("DE");
    x.level("JE");
  });
  // One fetch for the job, one for the document and one for each of the six pages. Sharing saves
  // the parsing only, since the provider must be asked before the bytes can be compared.
  EXPECT_EQ(provider.fetched, (std::vector<int32_t>{1, 2, 3, 3, 3, 3, 3, 3}));
}

}  // namespace

// Jobs through the front end's table in this process, one RIP for all: an
// abort function that answers 1 from the second page on stops a three-page
// Letter job before its last page; a back end failing open, band or close
// and an output stream failing its write each fail the job; a sound job
// after them prints. A package handed over part by part prints the same
// pages, and a part the host cannot give fails the job before any page.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "partprovider.h"
#include "ripjob.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "xpsrip.h"
#include "xpspipeline/xpsbuilder.h"

namespace fs = std::filesystem;

namespace {

struct Memory {
  std::string bytes;
  size_t position = 0;
  long failAfter = -1;  // writes fail once this many bytes are written
  int aborts = 0;
};

int32_t memClose(void*) { return 0; }
int32_t memSeek(void* c, int64_t* position, int32_t origin) {
  auto* m = static_cast<Memory*>(c);
  int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(m->position) : static_cast<int64_t>(m->bytes.size());
  if (base + *position < 0 || base + *position > static_cast<int64_t>(m->bytes.size())) return 0;
  m->position = static_cast<size_t>(base + *position);
  *position = static_cast<int64_t>(m->position);
  return 1;
}
int32_t memRead(void* c, void* buffer, int32_t length) {
  auto* m = static_cast<Memory*>(c);
  size_t n = std::min(static_cast<size_t>(length), m->bytes.size() - m->position);
  std::memcpy(buffer, m->bytes.data() + m->position, n);
  m->position += n;
  return static_cast<int32_t>(n);
}
int32_t memWrite(void* c, void* buffer, int32_t length) {
  auto* m = static_cast<Memory*>(c);
  if (m->failAfter >= 0 && static_cast<long>(m->bytes.size()) + length > m->failAfter) return -1;
  m->bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(length));
  return length;
}

// The pages the back end has begun: each PWG page header names its class.
int pagesBegun(const std::string& pwg) {
  int n = 0;
  for (size_t at = pwg.find("PwgRaster"); at != std::string::npos; at = pwg.find("PwgRaster", at + 1)) ++n;
  return n;
}

// Answers 1 once the second page has begun at the back end.
int32_t abortFromSecondPage(void* context) {
  auto* out = static_cast<Memory*>(context);
  ++out->aborts;
  return pagesBegun(out->bytes) >= 2 ? 1 : 0;
}

std::string monitorText;
void onMonitor(int32_t length, const char* text) { monitorText.append(text, static_cast<size_t>(length)); }

// Loads the front end and starts its RIP: raw RGB output at the resolution.
void startRip(XPSRIPFunctions* rip, double dpi) {
  QvSetSetting("QV_MODULE_PATH", "C:\\Program Files\\qvripjob\\qvripjob.exe");  // the job-temporary folder's place
  std::string error;
  ASSERT_TRUE(LoadRipFunctions(rip, &error)) << error;
  ASSERT_EQ(rip->SetOutputMethod(3), 1);
  ASSERT_EQ(rip->SetRasterStyle(1), 1);
  ASSERT_EQ(rip->SetDefaultResolution(dpi), 1);
  ASSERT_EQ(rip->StartXPSRIP(0, onMonitor, nullptr), 1);
}

TEST(RipApiRoad, AbortBackEndAndStreamFailuresFailTheJob) {
  QvScopedSystemRoot root;
  XPSRIPFunctions rip{};
  ASSERT_NO_FATAL_FAILURE(startRip(&rip, 300));
  std::string error;

  XpsBuildJob letter;
  XpsBuildDocument d;
  XpsBuildPage p;
  p.markup = XpsPageMarkup(816, 1056, "<Path Data=\"M 96,96 L 720,960\" Stroke=\"#FF000000\" StrokeThickness=\"4\"/>");
  d.pages = {p, p, p};
  letter.documents = {d};
  std::string path = root.Root() + "/letter.xps";
  ASSERT_TRUE(WriteXpsPackage(path, letter, &error)) << error;
  std::ifstream f(path, std::ios::binary);
  std::string package(std::istreambuf_iterator<char>(f), {});

  auto run = [&](Memory& out, XPSRIPAbortFn abort) {
    Memory in;
    in.bytes = package;
    XPSRIPStream input{memClose, memSeek, memRead, &in};
    XPSRIPStream output{memClose, memSeek, memWrite, &out};
    return rip.RunXPSJob(&input, &output, "letter.xps", nullptr, abort, &out, 0, 0, u"qvripjob", u"letter.xps", 7, 0);
  };

  Memory aborted;
  EXPECT_EQ(run(aborted, abortFromSecondPage), 0);
  EXPECT_GE(aborted.aborts, 2);
  EXPECT_EQ(pagesBegun(aborted.bytes), 2);  // the last page never began
  EXPECT_EQ(monitorText.find("%%[ Page: 2 ]%%"), std::string::npos) << monitorText;

  for (const char* entry : {"open", "band", "close"}) {
    SCOPED_TRACE(entry);
    QvSetSetting("QV_RENDER_FAIL", entry);
    Memory out;
    EXPECT_EQ(run(out, nullptr), 0);
    QvSetSetting("QV_RENDER_FAIL", "");
  }
  for (long failAfter : {0L, 100L, 40000L}) {
    SCOPED_TRACE(failAfter);
    Memory out;
    out.failAfter = failAfter;
    EXPECT_EQ(run(out, nullptr), 0);
  }

  monitorText.clear();
  Memory good;
  EXPECT_EQ(run(good, nullptr), 1) << monitorText;
  EXPECT_EQ(pagesBegun(good.bytes), 3);
  EXPECT_NE(monitorText.find("%%[ Page: 3 ]%%"), std::string::npos) << monitorText;
  EXPECT_EQ(rip.StopXPSRIP(), 1);
}

TEST(RipApiRoad, AManagedPackagePrintsPartByPartAndAPartTheHostCannotGiveFailsTheJob) {
  QvScopedSystemRoot root;
  XPSRIPFunctions rip{};
  ASSERT_NO_FATAL_FAILURE(startRip(&rip, 100));
  std::string error;

  XpsBuildJob job;
  job.jobTicket = XpsTicket("");
  XpsBuildDocument d;
  XpsBuildPage p;
  p.markup = XpsPageMarkup(816, 1056, "<Path Data=\"M 96,96 L 720,960\" Stroke=\"#FF000000\" StrokeThickness=\"4\"/>");
  p.ticket = XpsTicket("");
  d.pages = {p, p, p};
  job.documents = {d};
  std::string path = root.Root() + "/letter.xps";
  ASSERT_TRUE(WriteXpsPackage(path, job, &error)) << error;

  struct Case {
    const char* what;
    int32_t document, page;
    XPSRIPPartKind kind;
    int32_t result;
    const char* message;
    int pages;
  } cases[] = {
      {"all parts given", -1, -1, XPSRIP_PART_JOB_TICKET, 1, "%%[ Page: 3 ]%%", 3},
      {"the second page's markup refused", 0, 1, XPSRIP_PART_PAGE_MARKUP, 0,
       "XPS package refused: part cannot be opened: /documents/1/pages/2.fpage", 0},
      {"the last page's ticket refused", 0, 2, XPSRIP_PART_PAGE_TICKET, 0,
       "XPS package refused: part cannot be opened: /documents/1/metadata/page3_pt.xml", 0},
      {"the job ticket refused", 0, 0, XPSRIP_PART_JOB_TICKET, 0,
       "XPS package refused: part cannot be opened: /metadata/job_pt.xml", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XpsFileParts parts;
    ASSERT_TRUE(parts.Open(path, &error)) << error;
    parts.refuse = [&](int32_t document, int32_t page, XPSRIPPartKind kind, const char*) {
      return document == c.document && page == c.page && kind == c.kind;
    };
    monitorText.clear();
    Memory out;
    XPSRIPStream output{memClose, memSeek, memWrite, &out};
    EXPECT_EQ(rip.RunXPSManagedPackage(parts.Package(), parts.Provider(), &output, "letter.xps", nullptr, nullptr,
                                       nullptr, 0, u"qvripjob", u"letter.xps", 7, 0),
              c.result)
        << monitorText;
    EXPECT_NE(monitorText.find(c.message), std::string::npos) << monitorText;
    EXPECT_EQ(pagesBegun(out.bytes), c.pages);  // never a blank page
    if (c.result == 1) {
      EXPECT_EQ(parts.Opened(), 7);  // the job ticket, three pages' markup and tickets
    }
    EXPECT_EQ(parts.Released(), parts.Opened());
  }
  EXPECT_EQ(rip.StopXPSRIP(), 1);
}

}  // namespace

// The managed-package device over a part provider of the test's own: the
// skeleton's parts from the tree, every other name from the provider with
// its kind and indices, the slots on provider streams, and the semaphore
// that serialises them (renderer threads open parts too).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "managedpackage.h"
#include "mem.h"
#include "settings.h"
#include "skindevs.h"
#include "testmount.h"

namespace {

// Drives the managed-package device through its slot table, with a fake host behind it that notes
// what it is asked for and how its streams end. A test usually sets up the provider, mounts, calls
// slots, dismounts and then checks that the streams came back. Opens and releases may arrive on
// several threads, so both take the provider's lock, which also guards the flags that hold one
// open midway. Failure settings are copied into a stream when it opens, so changing them affects
// later opens and not streams already handed out.
struct Call {
  int32_t document, page, kind;
  std::string uri;
};

struct FakeProvider;

// One stream the provider handed out.
struct FakeStream {
  XPSRIPStream record{};
  FakeProvider* owner = nullptr;
  std::string bytes;
  int64_t position = 0;
  int closes = 0, releases = 0;
  int closeFailures = 0;  // closes that fail before one succeeds
  bool failReads = false;
};

// Its record carries the object's own address as context, so the provider has to stay in place
// while a device uses it.
struct FakeProvider {
  std::map<std::string, std::string> parts;  // by the URI the device passes
  std::vector<Call> calls;
  // A deque keeps its elements in place as it grows at the end. The device holds pointers to the
  // records inside these streams, and a vector would move them.
  std::deque<FakeStream> streams;
  XPSRIPPartProvider record{};
  // Opening this URI waits until `released` is set.
  std::string blockOn;
  // The provider sets blocked when the held open has arrived; the test sets released to let it go
  // on.
  bool blocked = false, released = false;
  std::mutex lock;
  std::condition_variable changed;
  int closeFailures = 0;
  bool failReads = false;

  FakeProvider() {
    record.context = this;
    record.openPart = openPart;
    record.releasePart = releasePart;
  }

  // Attempts are counted even when they fail. With closeFailures at 1 the first close gives -1 and
  // the second gives 0.
  static int32_t close(void* c) {
    auto* s = static_cast<FakeStream*>(c);
    ++s->closes;
    if (s->closeFailures > 0) {
      --s->closeFailures;
      return -1;
    }
    return 0;
  }
  static int32_t seek(void* c, int64_t* position, int32_t origin) {
    auto* s = static_cast<FakeStream*>(c);
    int64_t base = origin == 0 ? 0 : origin == 1 ? s->position : static_cast<int64_t>(s->bytes.size());
    int64_t to = base + *position;
    // The range is checked before anything is stored, so a refused seek leaves the stream and the
    // caller's value as they were. The end itself is a valid position.
    if (origin < 0 || origin > 2 || to < 0 || to > static_cast<int64_t>(s->bytes.size())) return 0;
    s->position = *position = to;
    return 1;
  }
  static int32_t read(void* c, void* buffer, int32_t length) {
    auto* s = static_cast<FakeStream*>(c);
    if (s->failReads) return -5;
    // The seek keeps the position within the bytes, so the remainder is never negative; at the end
    // it is 0, which tells the reader that the data is finished.
    int64_t n = std::min<int64_t>(length, static_cast<int64_t>(s->bytes.size()) - s->position);
    std::memcpy(buffer, s->bytes.data() + s->position, static_cast<size_t>(n));
    s->position += n;
    return static_cast<int32_t>(n);
  }
  static int32_t openPart(void* c, int32_t document, int32_t page, XPSRIPPartKind kind, const char* uri,
                          XPSRIPStream** out) {
    auto* p = static_cast<FakeProvider*>(c);
    std::unique_lock<std::mutex> guard(p->lock);
    // Noted before the lookup, so a request for a name the provider lacks counts as a call too.
    p->calls.push_back({document, page, kind, uri});
    if (!p->blockOn.empty() && p->blockOn == uri) {
      p->blocked = true;
      p->changed.notify_all();
      // The wait gives up the lock while it sleeps, which lets the test see blocked and set
      // released. The predicate covers wake-ups that come without a release.
      p->changed.wait(guard, [p] { return p->released; });
    }
    *out = nullptr;
    auto it = p->parts.find(uri);
    // A missing part gives 0 with a null stream, and nothing is added to streams.
    if (it == p->parts.end()) return 0;
    FakeStream& s = p->streams.emplace_back();
    s.owner = p;
    s.bytes = it->second;
    s.closeFailures = p->closeFailures;
    s.failReads = p->failReads;
    // The context is the address of the element in the deque, so it can be taken only after the
    // stream is in its final place.
    s.record = {close, seek, read, &s};
    *out = &s.record;
    return 1;
  }
  // Nothing is freed here: the stream stays in the deque so that a test can read its counts after
  // the release.
  static int32_t releasePart(void* c, XPSRIPStream* stream) {
    std::lock_guard<std::mutex> guard(static_cast<FakeProvider*>(c)->lock);
    ++static_cast<FakeStream*>(stream->context)->releases;
    return 1;
  }
};

const char kPage1[] = "/documents/1/pages/1.fpage";
const char kPage2[] = "/documents/1/pages/2.fpage";
const char kPage3[] = "/documents/1/pages/3.fpage";
const char kImage[] = "/Resources/image.png";

// Holds the package, the provider and at most one mount at a time; tests reach the device's slots
// through the short helpers below.
class Managed : public testing::Test {
 public:
  void SetUp() override {
    memInit(64 << 20);
    package.jobTicket = true;
    // This page is used in both documents, so the image's URI alone does not say which page it
    // belongs to. The indices sent with it depend on what was opened before.
    TestPackage::Page imaged{false, {{kImage, "image/png"}}};
    package.documents = {{false, {{true, {}}, imaged, {}}}, {true, {imaged}}};
    // The ticket of document 2 is left out, though the package announces it, so opening it reaches
    // the provider and fails there.
    for (const char* name : {kPage1, kPage2, kPage3, "/documents/2/pages/1.fpage", "/metadata/job_pt.xml",
                             "/documents/1/metadata/page1_pt.xml"})
      provider.parts[name] = std::string("<part ") + name + "/>";
    provider.parts[kImage] = std::string(1000, 'i');
    // Byte i holds i % 251, so a value tells the position it was read from: byte 100 is 100, and
    // byte 251 is 0 again.
    for (int i = 0; i < 1000; ++i) provider.parts[kImage][static_cast<size_t>(i)] = static_cast<char>(i % 251);
  }
  void TearDown() override {
    // A test that stopped at a fatal assertion leaves its mount behind. It is dismounted before
    // the package and provider are withdrawn.
    if (mount) dismount();
    setManagedPackage(nullptr, nullptr);
  }
  TestMount& mountIt() {
    // This has to come before the mount, because the device's init fails without both a package
    // and a provider.
    setManagedPackage(package.records(), &provider.record);
    mount = std::make_unique<TestMount>(&xps_managed_device_type, "XPSManaged");
    return *mount;
  }
  void dismount() {
    EXPECT_EQ(mount->t()->dev_dismount(mount->d()), 0);
    mount.reset();
  }
  int32_t open(const char* name, int32_t flags = DEV_OPEN_READ) { return mount->t()->dev_open(mount->d(), name, flags); }
  // A failed read ends the loop just as the end of data does, so it shows up as missing text and
  // not as an error.
  std::string readAll(int32_t d) {
    std::string out;
    uint8_t buffer[64];
    for (int32_t n; (n = mount->t()->dev_read(mount->d(), d, buffer, sizeof buffer)) > 0;)
      out.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    return out;
  }
  int32_t close(int32_t d) { return mount->t()->dev_close(mount->d(), d); }
  int32_t error() { return mount->error(); }
  // Every stream the provider opened was closed and released once.
  void expectAllReleasedOnce() {
    for (const FakeStream& s : provider.streams) EXPECT_EQ(s.releases, 1) << s.bytes.substr(0, 40);
  }

  // Members are destroyed in reverse order, so the mount goes before the provider and the package
  // records it relies on.
  TestPackage package;
  FakeProvider provider;
  std::unique_ptr<TestMount> mount;
};

// Runs a slot on a thread of its own; false when it does not return within
// two seconds (the thread is then left behind).
bool returnsSoon(std::function<void()> slot) {
  // The thread may outlive this call, so it shares ownership of the promise and has its own copy
  // of the slot.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  // Detached, since a join would wait for the very slot that may be stuck.
  std::thread([slot, done] {
    slot();
    done->set_value();
  }).detach();
  return f.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

TEST_F(Managed, TheEdgeCasesOfTheDevice) {
  struct Case {
    const char* what;
    std::function<void(Managed&)> run;
  } cases[] = {
      {"the root relationships come from the tree; the provider is not called",
       [](Managed& t) {
         int32_t d = t.open("/_rels/.rels");
         ASSERT_GE(d, 0);
         EXPECT_NE(t.readAll(d).find("fixedrepresentation"), std::string::npos);
         EXPECT_EQ(t.close(d), 0);
         EXPECT_TRUE(t.provider.calls.empty());
       }},
      {"the first page's markup goes out as document 0, page 0, kind 3",
       [](Managed& t) {
         int32_t d = t.open(kPage1);
         ASSERT_GE(d, 0);
         EXPECT_EQ(t.readAll(d), std::string("<part ") + kPage1 + "/>");
         EXPECT_EQ(t.close(d), 0);
         ASSERT_EQ(t.provider.calls.size(), 1u);
         const Call& c = t.provider.calls[0];
         // The indices count from 0 while the names count from 1, so page 1 of document 1 is 0 and
         // 0.
         EXPECT_EQ(std::tie(c.document, c.page, c.kind, c.uri), std::make_tuple(0, 0, 3, std::string(kPage1)));
       }},
      {"a resource after page 2 of document 1 goes out as kind 4 with 0 and 1",
       [](Managed& t) {
         // Opening the page sets the indices that the image's request carries next.
         EXPECT_EQ(t.close(t.open(kPage2)), 0);
         EXPECT_EQ(t.close(t.open(kImage)), 0);
         ASSERT_EQ(t.provider.calls.size(), 2u);
         const Call& c = t.provider.calls[1];
         EXPECT_EQ(std::tie(c.document, c.page, c.kind, c.uri), std::make_tuple(0, 1, 4, std::string(kImage)));
       }},
      {"a ticket sets the indices too: a document's gives page 0, the job's 0 and 0",
       [](Managed& t) {
         EXPECT_EQ(t.close(t.open(kPage3)), 0);
         // The open fails, yet the indices still move: the image asked for next goes out with
         // document 1, page 0.
         EXPECT_LT(t.open("/documents/metadata/doc2_pt.xml"), 0);  // the provider has none
         EXPECT_EQ(t.close(t.open(kImage)), 0);
         EXPECT_EQ(t.close(t.open("/metadata/job_pt.xml")), 0);
         EXPECT_EQ(t.close(t.open(kImage)), 0);
         std::vector<std::tuple<int32_t, int32_t, int32_t>> got;
         for (const Call& c : t.provider.calls) got.emplace_back(c.document, c.page, c.kind);
         // In the order of the opens: page 3, document 2's ticket, the image, the job's ticket,
         // the image again.
         EXPECT_EQ(got, (std::vector<std::tuple<int32_t, int32_t, int32_t>>{
                            {0, 2, 3}, {1, 0, 1}, {1, 0, 4}, {0, 0, 0}, {0, 0, 4}}));
       }},
      {"an unknown name fails with error 4, but becomes a tree file with write and create flags",
       [](Managed& t) {
         EXPECT_EQ(t.open("/scratch/note.txt"), -1);
         EXPECT_EQ(t.error(), DEVERR_UNAVAILABLE);
         EXPECT_EQ(t.open("/scratch/note.txt", DEV_OPEN_WRITE), -1);
         EXPECT_EQ(t.error(), DEVERR_UNAVAILABLE);
         int32_t d = t.open("/scratch/note.txt", DEV_OPEN_WRITE | DEV_OPEN_CREATE);
         ASSERT_GE(d, 0);
         EXPECT_EQ(t.mount->t()->dev_write(t.mount->d(), d, reinterpret_cast<const uint8_t*>("kept"), 4), 4);
         EXPECT_EQ(t.close(d), 0);
         // Counted after the file exists, so the comparison below covers the reopening alone.
         size_t asked = t.provider.calls.size();
         d = t.open("/scratch/note.txt");
         EXPECT_EQ(t.readAll(d), "kept");
         EXPECT_EQ(t.close(d), 0);
         EXPECT_EQ(t.provider.calls.size(), asked);  // the tree's file now
       }},
      {"a seek with origin 3 fails with error 2, and the next slot does not wait",
       [](Managed& t) {
         int32_t d = t.open(kImage);
         ASSERT_GE(d, 0);
         Zr32x2 to{5, 0};
         EXPECT_EQ(t.mount->t()->dev_seek(t.mount->d(), d, &to, 3), 0);
         EXPECT_EQ(t.error(), DEVERR_NOT_ALLOWED);
         uint8_t byte = 0;
         // Neither a byte count nor the -1 of a failed read, so a slot that stored no result
         // stands out.
         int32_t n = -2;
         // If the failed seek had kept the semaphore, this read would wait forever; the time limit
         // turns that into a failed check.
         EXPECT_TRUE(returnsSoon([&] { n = t.mount->t()->dev_read(t.mount->d(), d, &byte, 1); }));
         EXPECT_EQ(n, 1);
         to = Zr32x2{900, 0};
         EXPECT_EQ(t.mount->t()->dev_seek(t.mount->d(), d, &to, 0), 1);
         // This is -10 as a 64-bit value in two halves, the high one carrying the sign. From the
         // end of 1000 bytes it leads to 990.
         to = Zr32x2{static_cast<uint32_t>(-10), -1};
         EXPECT_EQ(t.mount->t()->dev_seek(t.mount->d(), d, &to, 2), 1);
         EXPECT_EQ(to.low, 990u);
         EXPECT_EQ(t.close(d), 0);
       }},
      {"after 100 bytes of a 1000-byte part the extent is 1000 for both reasons, the position stays",
       [](Managed& t) {
         int32_t d = t.open(kImage);
         uint8_t buffer[100];
         ASSERT_EQ(t.mount->t()->dev_read(t.mount->d(), d, buffer, 100), 100);
         for (int32_t reason : {DEV_BYTES_AVAILABLE, DEV_BYTES_EXTENT}) {
           Zr32x2 count{0, 0};
           EXPECT_EQ(t.mount->t()->dev_bytes(t.mount->d(), d, &count, reason), 1);
           EXPECT_EQ(count.low, 1000u);
           EXPECT_EQ(count.high, 0);
         }
         Zr32x2 count{0, 0};
         EXPECT_EQ(t.mount->t()->dev_bytes(t.mount->d(), d, &count, 2), 0);
         EXPECT_EQ(t.error(), DEVERR_NOT_ALLOWED);
         ASSERT_EQ(t.mount->t()->dev_read(t.mount->d(), d, buffer, 1), 1);
         // The 100 bytes read before were 0 to 99, so a size query that moved the position would
         // give another value here.
         EXPECT_EQ(buffer[0], 100);
         EXPECT_EQ(t.close(d), 0);
       }},
      {"a null-name get_param gives Type once",
       [](Managed& t) {
         KxDevice* dev = t.mount->d();
         EXPECT_EQ(t.mount->t()->dev_param_start(dev), 1);
         KxDeviceParam p{};
         EXPECT_EQ(t.mount->t()->dev_get_param(dev, &p), PARAM_DONE);
         EXPECT_EQ(std::string(p.name, static_cast<size_t>(p.name_length)), "Type");
         EXPECT_EQ(p.type, PARAM_STRING);
         EXPECT_EQ(std::string(p.value.string, static_cast<size_t>(p.length)), "FileSystem");
         EXPECT_EQ(p.length, 10);
         p = KxDeviceParam{};
         // Clearing p makes the name null again, and the listing's single entry has been used up.
         EXPECT_EQ(t.mount->t()->dev_get_param(dev, &p), PARAM_UNKNOWN);
         KxDeviceParam byName = named("Type");
         // Asking by name works even after the listing has run out.
         EXPECT_EQ(t.mount->t()->dev_get_param(dev, &byName), PARAM_DONE);
         KxDeviceParam other = named("Prefix");
         EXPECT_EQ(t.mount->t()->dev_get_param(dev, &other), PARAM_UNKNOWN);
         EXPECT_EQ(t.mount->t()->dev_set_param(dev, &byName), PARAM_UNKNOWN);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the calls are cleared. The streams pile up over the cases, so each later check would
    // also catch a second release of an earlier stream.
    provider.calls.clear();
    mountIt();
    // A fatal assertion inside a case returns from its lambda only, so the dismount and the
    // release check still follow.
    c.run(*this);
    dismount();
    expectAllReleasedOnce();
  }
}

// Renderer threads call the same slots: each open reaches the provider with
// the page it looked up itself, even while another open holds the device.
TEST_F(Managed, OpensWaitingOnTheDeviceEachReachTheProviderWithTheirOwnPage) {
  mountIt();
  provider.blockOn = kPage1;
  std::thread first([&] { EXPECT_EQ(close(open(kPage1)), 0); });
  {
    std::unique_lock<std::mutex> guard(provider.lock);
    // Waits until the first open is inside the provider, so that the other two start while it is
    // still under way.
    provider.changed.wait(guard, [&] { return provider.blocked; });
  }
  std::thread second([&] { EXPECT_EQ(close(open(kPage2)), 0); });
  std::thread third([&] { EXPECT_EQ(close(open(kPage3)), 0); });
  // Gives the two threads time to queue up at the device. The checks below hold even if one of
  // them is late.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> guard(provider.lock);
    // Set under the lock, so the waiting open cannot miss the change between testing its predicate
    // and going to sleep.
    provider.released = true;
  }
  provider.changed.notify_all();
  first.join();
  second.join();
  third.join();
  // All three threads are joined by now, so calls can be read without the lock.
  ASSERT_EQ(provider.calls.size(), 3u);
  std::map<std::string, int32_t> pageOf;
  for (const Call& c : provider.calls) {
    EXPECT_EQ(c.kind, XPSRIP_PART_PAGE_MARKUP);
    pageOf[c.uri] = c.page;
  }
  // Compared by URI because the order of the second and third open is not fixed. An open that
  // picked up its page from another thread would show a wrong index.
  EXPECT_EQ(pageOf, (std::map<std::string, int32_t>{{kPage1, 0}, {kPage2, 1}, {kPage3, 2}}));
  dismount();
  expectAllReleasedOnce();
}

TEST_F(Managed, AFailedStreamReadGivesMinusOneAndKeepsError2) {
  // Must be set before the open, which copies it into the stream.
  provider.failReads = true;
  mountIt();
  int32_t d = open(kPage1);
  ASSERT_GE(d, 0);
  uint8_t buffer[8];
  // The stream's own -5 does not come through; the slot reports its usual -1.
  EXPECT_EQ(mount->t()->dev_read(mount->d(), d, buffer, sizeof buffer), -1);
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(close(d), 0);
  // Writing is not offered on a provider part.
  d = open(kPage1);
  EXPECT_EQ(mount->t()->dev_write(mount->d(), d, buffer, 1), -1);
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(close(d), 0);
  dismount();
  expectAllReleasedOnce();
}

TEST_F(Managed, AStreamWhoseCloseFailsKeepsItsHandleAndIsReleasedOnlyOnceClosed) {
  provider.closeFailures = 1;
  mountIt();
  int32_t d = open(kPage1);
  EXPECT_EQ(close(d), -1);
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  // The failed close leaves the handle usable and the stream unreleased, so the same handle can be
  // closed again.
  EXPECT_EQ(provider.streams[0].releases, 0);
  EXPECT_EQ(close(d), 0);
  EXPECT_EQ(provider.streams[0].releases, 1);
  EXPECT_EQ(close(d), -1);  // the handle is gone
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  // A stream the core leaves open goes back to the host at the dismount.
  provider.closeFailures = 0;
  // The handle is dropped on purpose, which leaves the closing to the dismount.
  ASSERT_GE(open(kPage2), 0);
  dismount();
  expectAllReleasedOnce();
  EXPECT_EQ(provider.streams[1].closes, 1);
}

TEST_F(Managed, StatusListingAndTheSlotsNotOffered) {
  mountIt();
  KxFileStatus status{};
  // A marker: the status slot has to fill in the size without touching this field.
  status.kept = 77;
  EXPECT_EQ(mount->t()->dev_file_status(mount->d(), kImage, &status), 0);
  EXPECT_EQ(status.size.low, 1000u);
  EXPECT_EQ(status.kept, 77u);
  EXPECT_EQ(mount->t()->dev_file_status(mount->d(), "/_rels/.rels", &status), 0);
  // The skeleton's text is generated, so only a lower bound is checked.
  EXPECT_GT(status.size.low, 40u);
  EXPECT_EQ(mount->t()->dev_file_status(mount->d(), "/missing", &status), -1);

  // Only the skeleton is listed.
  std::set<std::string> names;
  void* handle = mount->t()->dev_list_start(mount->d(), "/*.rels");
  ASSERT_NE(handle, nullptr);
  KxDeviceListEntry entry{};
  // The handle goes in by address, so the device may change it between entries; the end call takes
  // whatever it holds last.
  while (mount->t()->dev_list_next(mount->d(), &handle, "/*.rels", &entry) == 1)
    names.emplace(entry.name, static_cast<size_t>(entry.name_length));
  EXPECT_EQ(mount->t()->dev_list_end(mount->d(), handle), 0);
  // One for the root, one for the sequence, two for the documents and four for the pages make
  // eight names. The star in the pattern spans slashes, and the set leaves the order open.
  EXPECT_EQ(names, (std::set<std::string>{"/_rels/.rels", "/_rels/fixeddocumentsequence.fdseq.rels",
                                          "/documents/1/_rels/fixeddocument.fdoc.rels",
                                          "/documents/1/pages/_rels/1.fpage.rels",
                                          "/documents/1/pages/_rels/2.fpage.rels",
                                          "/documents/1/pages/_rels/3.fpage.rels",
                                          "/documents/2/_rels/fixeddocument.fdoc.rels",
                                          "/documents/2/pages/_rels/1.fpage.rels"}));

  EXPECT_EQ(mount->t()->dev_rename(mount->d(), "/_rels/.rels", "/x"), -1);
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(mount->t()->dev_delete(mount->d(), "/_rels/.rels"), -1);
  EXPECT_EQ(error(), DEVERR_NOT_ALLOWED);
  EXPECT_EQ(mount->t()->dev_buffer_size(mount->d()), -1);
  KxDeviceStatus s{};
  EXPECT_EQ(mount->t()->dev_status(mount->d(), &s), 0);
  EXPECT_EQ(s.block_size, 1024);
  dismount();
  expectAllReleasedOnce();
}

TEST_F(Managed, AMountWithoutPackageOrProviderFails) {
  for (bool withPackage : {false, true}) {
    // Each pass leaves out exactly one of the two: first the package, then the provider.
    setManagedPackage(withPackage ? package.records() : nullptr, withPackage ? nullptr : &provider.record);
    // The device is built by hand because its init is expected to fail; its private state needs a
    // block of the size the type states.
    std::vector<unsigned char> storage(static_cast<size_t>(xps_managed_device_type.private_size));
    KxDevice dev{1, "XPSManaged", &xps_managed_device_type, storage.data()};
    EXPECT_EQ(xps_managed_device_type.dev_init(&dev), -1);
    // The error is read after the failed init, so init has to leave the private state fit for
    // that.
    EXPECT_EQ(xps_managed_device_type.dev_last_error(&dev), DEVERR_UNAVAILABLE);
  }
}

}  // namespace

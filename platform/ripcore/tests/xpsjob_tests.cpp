// The core's XPS jobs on their own interpreter, with a recording page buffer,
// a configuration device that keeps ConfigJobFailed and a read-only folder
// device: every package form, the bands and parameters of a page, the
// damaged packages, and interruptions.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "core.h"
#include "interp.h"
#include "ripcore/password.h"
#include "xpsjob.h"
#include "xpspipeline/xpsbuilder.h"
#include "xpsrender.h"
#include "zipread.h"

namespace fs = std::filesystem;

namespace {

// ---- a recording page buffer --------------------------------------------------------

struct Recorded {
  // Holds integers and booleans alike, under the latest value set. The maps belong to the whole
  // job and carry over from page to page until a test assigns a fresh record.
  std::map<std::string, int32_t> ints;
  std::map<std::string, std::string> strings;
  std::map<std::string, float> reals;
  // Names are appended as they arrive and not cleared between pages, so a job of two RGB pages
  // leaves six.
  std::vector<std::string> colorants;
  struct Page {
    // A copy of the job's integers made when the page opens. A parameter set after that does not
    // show here, so a test reading a page's size sees what was in force at its opening.
    std::map<std::string, int32_t> ints;
    std::vector<std::vector<uint8_t>> bands;
    bool closed = false, aborted = false;
  };
  std::vector<Page> pages;
  bool open = false;
  std::vector<int32_t> pageNumbers;  // every PageNumber set
  int failWriteAt = -1;              // the band (counted over the job) whose write fails
  int bandsWritten = 0;
  int tickles = 0, interruptAt = -1;  // the tickle that answers -1
  int32_t lastError = 0;
};
// The device functions below are plain function pointers, so their state lives in this global.
// Tests assign a fresh record before another job; otherwise pages, counters and colorants of the
// earlier job would be counted again.
Recorded rec;

// The length comes from the record and the name is not read up to a terminator.
std::string paramName(const KxDeviceParam* p) { return std::string(p->name, static_cast<size_t>(p->name_length)); }

int32_t pbLastError(KxDevice*) { return rec.lastError; }
int32_t pbInit(KxDevice*) { return 0; }
// A second open while a page is open fails, so a job that forgets to close or abort a page shows
// up. One descriptor, 7, is enough for that reason, and pbWrite accepts no other.
int32_t pbOpen(KxDevice*, const char*, int32_t) {
  if (rec.open) return -1;
  rec.open = true;
  rec.pages.emplace_back();
  rec.pages.back().ints = rec.ints;
  return 7;
}
int32_t pbWrite(KxDevice*, int32_t d, const uint8_t* data, int32_t length) {
  if (d != 7 || !rec.open) return -1;
  // The count starts at 0 and goes up even for the write that fails, so failWriteAt 3 fails the
  // job's fourth band and a later write would succeed again. The default of -1 matches no band.
  if (rec.bandsWritten++ == rec.failWriteAt) {
    rec.lastError = 2;
    return -1;
  }
  rec.pages.back().bands.emplace_back(data, data + length);
  return length;
}
int32_t pbClose(KxDevice*, int32_t) {
  rec.open = false;
  rec.pages.back().closed = true;
  return 0;
}
int32_t pbAbort(KxDevice*, int32_t) {
  rec.open = false;
  rec.pages.back().aborted = true;
  return 0;
}
// The position counts bands, not bytes: it has to equal the number of bands the page already has.
// After two bands a seek to 2 gives 1, while going back to 1 or ahead to 3 gives 0.
int32_t pbSeek(KxDevice*, int32_t, Zr32x2* position, int32_t origin) {
  return origin == 0 && position->low == rec.pages.back().bands.size() ? 1 : 0;
}
// Files the value by its type and accepts whatever comes, so an unknown name causes no error here.
// PageNumber is stored in the map like other integers and also appended to a list, since the map
// alone would keep just the last one.
int32_t pbSetParam(KxDevice*, KxDeviceParam* p) {
  std::string n = paramName(p);
  if (p->type == PARAM_INTEGER) rec.ints[n] = p->value.integer;
  if (p->type == PARAM_BOOLEAN) rec.ints[n] = p->value.integer;
  if (p->type == PARAM_REAL) rec.reals[n] = p->value.real;
  if (p->type == PARAM_STRING) rec.strings[n] = std::string(p->value.string, static_cast<size_t>(p->length));
  // Looks one level into a dictionary for ColorantName and keeps the names in the order they are
  // sent; other entries are passed over.
  if (p->type == PARAM_DICT)
    for (int32_t i = 0; i < p->length; ++i)
      if (paramName(&p->value.entries[i]) == "ColorantName")
        rec.colorants.emplace_back(p->value.entries[i].value.string, static_cast<size_t>(p->value.entries[i].length));
  if (n == "PageNumber") rec.pageNumbers.push_back(p->value.integer);
  return PARAM_DONE;
}
int32_t pbTickle(KxDeviceType* t) {
  t->tickle_interval = 50;
  // Compares before counting, so interruptAt 1 interrupts at the second call. With the default of
  // -1 the comparison does not hold, as the count starts at 0.
  return rec.tickles++ == rec.interruptAt ? -1 : 0;
}

// The slots are filled by position. The null between open and write is the read slot, as this
// device just takes data. The function that sets parameters is not in this list; SetUp assigns it
// before the type is registered.
KxDeviceType pageBufferType = {
    static_cast<int32_t>(0xffff0003), 0, 0, 50, pbTickle, pbLastError, pbInit, pbOpen, nullptr, pbWrite, pbClose,
    pbAbort, pbSeek,
};

// ---- a configuration device that keeps ConfigJobFailed ----------------------------------

bool jobFailed = false;
// Keeps one flag and answers done for other parameters too, so a job may set whatever it likes on
// the configuration device.
int32_t cfgSetParam(KxDevice*, KxDeviceParam* p) {
  if (paramName(p) == "ConfigJobFailed") jobFailed = p->value.integer != 0;
  return PARAM_DONE;
}
KxDeviceType configType = {static_cast<int32_t>(0xffff0002), 0, 0, 0, nullptr, pbLastError, pbInit};

// ---- a read-only folder device: /Prefix is a host folder ------------------------------------

std::string folderPrefix;
// Files by descriptor. Numbers count upwards and are not used again, so a descriptor that was
// closed cannot reach a file opened later.
std::map<int32_t, std::ifstream> folderOpens;
int32_t nextFolderFile = 1;
// Opens for reading and nothing else. Leading slashes are dropped, so a package name such as
// two.xps and a part name such as /_rels/.rels both resolve below the prefix.
int32_t fdOpen(KxDevice*, const char* name, int32_t flags) {
  if (flags != KX_OPEN_READ) return -1;
  std::string n = name;
  while (!n.empty() && n[0] == '/') n.erase(0, 1);
  std::ifstream f(folderPrefix + "/" + n, std::ios::binary);
  if (!f) return -1;
  folderOpens[nextFolderFile] = std::move(f);
  return nextFolderFile++;
}
// An unknown descriptor throws out of the map lookup. At the end of the file the count read is 0.
int32_t fdRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  auto& f = folderOpens.at(d);
  f.read(reinterpret_cast<char*>(buffer), length);
  return static_cast<int32_t>(f.gcount());
}
int32_t fdClose(KxDevice*, int32_t d) { return folderOpens.erase(d) ? 0 : -1; }
int32_t fdSetParam(KxDevice*, KxDeviceParam* p) {
  // The prefix is one variable for the device type, not one for each mount: the mount set last
  // decides where all mounts of this type read. A test that mounts a second one with another
  // folder can no longer reach its first folder through %folder%.
  if (paramName(p) == "Prefix") folderPrefix = std::string(p->value.string, static_cast<size_t>(p->length));
  return PARAM_DONE;
}
struct FolderListing {
  std::vector<std::string> names;
  size_t next = 0;
};
// Collects the whole tree at the start, as paths relative to the prefix without a leading slash.
// The listing is on the heap and belongs to the caller's handle until fdListEnd deletes it.
void* fdListStart(KxDevice*, const char*) {
  auto* l = new FolderListing;
  for (auto& e : fs::recursive_directory_iterator(folderPrefix))
    if (e.is_regular_file()) l->names.push_back(fs::relative(e.path(), folderPrefix).string());
  return l;
}
int32_t fdListNext(KxDevice*, void** handle, const char*, KxDeviceListEntry* entry) {
  auto* l = static_cast<FolderListing*>(*handle);
  if (l->next >= l->names.size()) return 0;
  // The entry points into the listing's own string, which stays valid until the listing ends. The
  // index moves on only after the name and its size are taken.
  entry->name = l->names[l->next].c_str();
  entry->name_length = static_cast<int32_t>(l->names[l->next++].size());
  return 1;
}
int32_t fdListEnd(KxDevice*, void* handle) {
  delete static_cast<FolderListing*>(handle);
  return 0;
}
// fdClose fills both the close and the abort slot, because giving up a file that was just read
// needs nothing more.
KxDeviceType folderType = {0x7e570001, 1, 0, 0, nullptr, pbLastError, pbInit, fdOpen, fdRead, nullptr, fdClose,
                           fdClose, nullptr, nullptr, nullptr, fdListStart, fdListNext, fdListEnd};

// ---- a managed-package device: parts by name from a host folder, every open and close noted --------

struct ManagedParts {
  // Joined to the part name as plain text, so it must have no slash at its end: the names asked
  // for begin with one.
  std::string folder;
  std::vector<std::string> log;  // "open <name>", "close <name>"
  std::set<std::string> refused;  // names whose open fails
  // The name is kept beside the stream so that a close can be logged by name. After a job an empty
  // map shows that no part was left open.
  std::map<int32_t, std::pair<std::string, std::ifstream>> files;
  int32_t next = 1;
};
ManagedParts managed;
// Logs an open after it has succeeded. Refused and absent parts therefore leave no trace in the
// log, which matters when reading the expected order of opens below.
int32_t mgOpen(KxDevice*, const char* name, int32_t flags) {
  if (flags != KX_OPEN_READ || managed.refused.count(name)) return -1;
  std::ifstream f(managed.folder + name, std::ios::binary);
  if (!f) return -1;
  managed.log.push_back(std::string("open ") + name);
  managed.files[managed.next] = {name, std::move(f)};
  return managed.next++;
}
int32_t mgRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  auto& f = managed.files.at(d).second;
  f.read(reinterpret_cast<char*>(buffer), length);
  return static_cast<int32_t>(f.gcount());
}
// A descriptor that is not open gives -1 and no log line, so a close in the log always belongs to
// an earlier open.
int32_t mgClose(KxDevice*, int32_t d) {
  auto it = managed.files.find(d);
  if (it == managed.files.end()) return -1;
  managed.log.push_back("close " + it->second.first);
  managed.files.erase(it);
  return 0;
}
// The slots after abort stay null: this device cannot list its parts or seek, so a job has to find
// the parts by name and read them from front to back.
KxDeviceType managedType = {static_cast<int32_t>(0xffff000c), 1, 0, 0, nullptr, pbLastError, pbInit, mgOpen, mgRead,
                            nullptr, mgClose, mgClose};

// ---- the fixture ------------------------------------------------------------------------------

std::string mountText(const std::string& name, const std::string& type, const std::string& extra = "") {
  // The name is duplicated because devmount uses one copy and setdevparams needs the other; the
  // mount's result is dropped. The type is pasted in as PostScript text, so 32 and 16#7e570001
  // both work. The extra text must be whole key and value pairs.
  return "(" + name + ") dup devmount pop << /Password " + std::to_string(kxDevicePassword()) + " /DeviceType " +
         type + " /Enable true " + extra + " >> setdevparams\n";
}

// Text that goes in front of a job. It sets parameters on %zipgen%, so that device has to be
// mounted before, which SetUp does. The colour space goes into statusdict and not into the page
// device.
std::string setupText(int dpi, bool cmyk) {
  return "<<\n  /PageBufferType /RAW\n  /HWResolution [ " + std::to_string(dpi) + " " + std::to_string(dpi) +
         " ]\n>> setpagedevice\nstatusdict /RefRIPDefaultSettings <<\n  /ColorSpace " +
         (cmyk ? "/CMYK" : "/RGB") + "\n>> put\n(%zipgen%) <<\n  /BufferSize 16384\n>> setdevparams\n";
}

// Expects the package, a name or a file, on the stack. With the duplicate, analyseZIP leaves
// package, package, null and a boolean; 3 1 roll brings the boolean below the upper two, which are
// popped. The boolean then decides whether runZIP runs, with the first copy of the package as its
// operand.
const char kAnalyseRun[] =
    " dup null /ZrtZIP /ProcSet findresource /analyseZIP get exec 3 1 roll pop pop { /ZrtZIP /ProcSet "
    "findresource /runZIP get exec } if";

class CoreJob : public testing::Test {
 protected:
  void SetUp() override {
    // These slots lie beyond the ones the initialisers above fill, so they are assigned here,
    // ahead of the registration and of the mounts that send parameters.
    configType.dev_set_param = cfgSetParam;
    pageBufferType.dev_set_param = pbSetParam;
    folderType.dev_set_param = fdSetParam;
    for (KxDeviceType* t : {&pageBufferType, &configType, &folderType, &managedType, kxjob::xpsStreamDeviceType(),
                            kxcore::zipgenDeviceType()})
      kxcore::addCoreDeviceType(t);
    // The process number keeps test processes that run side by side apart. A folder left under the
    // same name by an earlier run is removed first.
    dir = fs::temp_directory_path() / ("qvcorejob-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tmp");
    // Sends temporary files into a folder of the test's own, which leftovers() lists after a job.
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    rec = Recorded{};
    jobFailed = false;
    in = std::make_unique<kxps::Interp>([this](const char* d, size_t n) { out.append(d, n); });
    // The mounts need the interpreter, the registered types and the folder, so they come last. An
    // error while mounting is not thrown but written to the monitor text, where a later comparison
    // of the output meets it.
    run(mountText("%pagebuffer%", "16#ffff0003") + mountText("%config%", "16#ffff0002") +
        mountText("%zipgen%", "32") + mountText("%folder%", "16#7e570001", "/Prefix (" + dir.string() + ")"));
  }
  // The interpreter goes first, while the mounts that its files may use still exist. The folder
  // that the devices read from goes last.
  void TearDown() override {
    in.reset();
    kxcore::removeAllMounts();
    fs::remove_all(dir);
  }

  // Runs a job's text as the job server does: an error is reported, and the
  // job's end follows.
  void run(const std::string& text) {
    // Catches PostScript errors alone. A stop or a quit passes through to the caller, which is why
    // ticketJob has its own handler for the stop.
    try {
      in->runString(text);
    } catch (const kxps::PsError& e) {
      in->reportError(e);
    }
  }
  void job(const std::string& text) {
    run(text);
    // Follows a failed text as well as a good one. The tests rely on it: they expect a last
    // PageNumber of 0, and settings such as a page size or a colour module must not reach the next
    // job.
    kxjob::endJob(*in);
  }
  std::string write(const std::string& name, const XpsBuildJob& j) {
    std::string path = (dir / name).string(), error;
    // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and so cannot
    // stand in a function that returns one.
    EXPECT_TRUE(WriteXpsPackage(path, j, &error)) << error;
    return path;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir / "tmp")) names.push_back(e.path().string());
    return names;
  }

  fs::path dir;
  // The monitor's text grows over the jobs of a test, so a test clears it before a job whose
  // output it compares as a whole.
  std::string out;
  std::unique_ptr<kxps::Interp> in;
};

// Two pages of different size, in units of 1/96 inch: 96 by 200 and 150 by 60. At 150 dpi the
// second becomes 234.375 by 93.75, which prints as 234 by 94 pixels, so both ways of rounding are
// met.
XpsBuildJob twoPages() {
  XpsBuildJob j;
  XpsBuildDocument d;
  XpsBuildPage p1, p2;
  p1.markup = XpsPageMarkup(96, 200, "<Path Data=\"M 10,10 L 80,10 L 80,150 L 10,150 Z\" Fill=\"#FFFF3366\"/>");
  p2.markup = XpsPageMarkup(150, 60, "<Path Data=\"M 0,0 L 150,60\" Stroke=\"#FF000000\" StrokeThickness=\"3\"/>");
  d.pages = {p1, p2};
  j.documents = {d};
  return j;
}

// The page as MuPDF draws it by itself, as 0xffRRGGBB.
std::vector<uint32_t> renderDirect(const std::string& path, int page, int width, int height, double dpi) {
  std::vector<RenderedPage> pages;
  std::string error;
  XpsRenderOptions options;
  options.dpi = dpi;
  // A failure is recorded here and an empty vector returned, so the caller's comparison with real
  // pixels fails too, without reading a page that is not there.
  if (!RenderXpsPages(path, &pages, &error, options) || static_cast<size_t>(page) >= pages.size()) {
    ADD_FAILURE() << path << ": " << error;
    return {};
  }
  const RenderedPage& p = pages[static_cast<size_t>(page)];
  EXPECT_EQ(p.width, width);
  EXPECT_EQ(p.height, height);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) pixels.push_back(0xff000000u | p.At(x, y));
  return pixels;
}

// The page's RGB samples out of its bands.
std::vector<uint32_t> fromBands(const Recorded::Page& page) {
  int width = page.ints.at("ImageWidth"), height = page.ints.at("ImageHeight");
  // BandWidth is in bits and includes the padding of the line: 3616 / 8 = 452 bytes, of which 450
  // hold 150 RGB pixels. Stepping by three bytes a pixel instead would shift each following line.
  size_t lineBytes = static_cast<size_t>(page.ints.at("BandWidth") / 8);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < height; ++y) {
    const uint8_t* line = page.bands[static_cast<size_t>(y / 64)].data() + (y % 64) * lineBytes;
    for (int x = 0; x < width; ++x)
      pixels.push_back(0xff000000u | uint32_t{line[3 * x]} << 16 | uint32_t{line[3 * x + 1]} << 8 | line[3 * x + 2]);
  }
  return pixels;
}

TEST_F(CoreJob, EveryPackageFormGivesTheSamePagesAndLeavesNoTemporaryFile) {
  std::string path = write("two.xps", twoPages());
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error;
  ASSERT_TRUE(ReadZipEntries(path, &entries, &error)) << error;
  for (auto& [name, bytes] : entries) {
    // Entry names have no leading slash. With one, the path operator would drop the test's folder
    // and write from the root of the disk.
    fs::create_directories((dir / "unpacked" / name).parent_path());
    std::ofstream(dir / "unpacked" / name, std::ios::binary) << bytes;
  }
  struct Form {
    const char* name;
    std::string text;
  } forms[] = {
      {"name", "(%folder%two.xps)" + std::string(kAnalyseRun)},
      {"file", "(%folder%two.xps) (r) file" + std::string(kAnalyseRun)},
      // The spool copy's text leaves runZIP no name: the package analysed last runs.
      {"no name left", "(%folder%two.xps) null /ZrtZIP /ProcSet findresource /analyseZIP get exec 3 1 roll pop pop "
                       "{ /ZrtZIP /ProcSet findresource /runZIP get exec } if"},
      {"forward", mountText("%XPSStream%", "26", "/CheckCRC32 true /OpenPackage true") +
                      "(%XPSStream%) << /DataSource ((%folder%two.xps) (r) file) >> setdevparams "
                      "(%XPSStream%_rels/.rels) (r) file xmlexec (%XPSStream%) devdismount"},
      {"folder", mountText("%root%", "16#7e570001", "/Prefix (" + (dir / "unpacked").string() + ")") +
                     "(%root%/_rels/.rels) (r) file << >> xmlexec (%root%) devdismount"},
  };
  std::vector<std::vector<uint8_t>> first;
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    // Starts from an empty record for each form, so after the loop the record holds the last
    // form's pages, which the checks further down examine.
    rec = Recorded{};
    out.clear();
    job(setupText(150, false) + f.text);
    EXPECT_EQ(out, "%%[ Page: 1 ]%%\n%%[ Page: 2 ]%%\n");
    EXPECT_FALSE(jobFailed);
    ASSERT_EQ(rec.pages.size(), 2u);
    EXPECT_EQ(rec.pageNumbers, (std::vector<int32_t>{1, 2, 0}));  // the job's end: PageNumber 0
    EXPECT_TRUE(leftovers().empty());
    std::vector<uint8_t> all;
    for (auto& p : rec.pages)
      for (auto& b : p.bands) all.insert(all.end(), b.begin(), b.end());
    // The first form's bytes become the reference and the later ones are compared with them, so a
    // failure is shown at the form that differs. The bands are joined over both pages, padding
    // included.
    if (first.empty()) first.push_back(all);
    else EXPECT_TRUE(all == first[0]);
  }
  // The first page as MuPDF draws it; the parameters of the page.
  const Recorded::Page& p1 = rec.pages[0];
  EXPECT_EQ(p1.ints.at("ImageWidth"), 150);
  EXPECT_EQ(p1.ints.at("ImageHeight"), 313);  // 200 × 150 / 96 = 312.5, rounded
  EXPECT_EQ(p1.ints.at("XResolution"), 150);
  EXPECT_EQ(p1.ints.at("BandWidth"), 3616);   // 450 bytes padded to 452
  EXPECT_EQ(p1.ints.at("BandHeight"), 64);
  EXPECT_EQ(p1.ints.at("RasterDepth"), 8);
  EXPECT_EQ(p1.ints.at("NumChannels"), 3);
  EXPECT_EQ(p1.ints.at("InterleavingStyle"), 2);
  EXPECT_EQ(p1.ints.at("PrintPage"), 1);
  EXPECT_EQ(p1.ints.at("DocumentNumber"), 1);
  // 313 lines at 64 a band give 4.89, so five bands.
  EXPECT_EQ(p1.bands.size(), 5u);
  EXPECT_EQ(p1.bands[0].size(), 452u * 64);
  EXPECT_TRUE(p1.closed);
  EXPECT_EQ(rec.strings["PageBufferType"], "RAW");
  EXPECT_EQ(rec.colorants, (std::vector<std::string>{"Red", "Green", "Blue", "Red", "Green", "Blue"}));
  EXPECT_TRUE(fromBands(p1) == renderDirect(path, 0, 150, 313, 150));
  EXPECT_TRUE(fromBands(rec.pages[1]) == renderDirect(path, 1, 234, 94, 150));
}

TEST_F(CoreJob, CmykBandsFollowTheFixedConversion) {
  XpsBuildJob j;
  XpsBuildDocument d;
  XpsBuildPage p;
  p.markup = XpsPageMarkup(96, 96, "<Path Data=\"M 0,0 L 48,0 L 48,96 L 0,96 Z\" Fill=\"#FFFF3366\"/>");
  d.pages = {p};
  j.documents = {d};
  write("cmyk.xps", j);
  // At 600 dpi the 96 units are 600 pixels, so the filled half covers pixels 0 to 299 and pixel
  // 599, read below, is bare paper.
  job(setupText(600, true) + "(%folder%cmyk.xps)" + kAnalyseRun);
  ASSERT_EQ(rec.pages.size(), 1u) << out;
  const Recorded::Page& page = rec.pages[0];
  EXPECT_EQ(page.ints.at("ImageWidth"), 600);
  EXPECT_EQ(page.ints.at("NumChannels"), 4);
  EXPECT_EQ(rec.colorants, (std::vector<std::string>{"Cyan", "Magenta", "Yellow", "Black"}));
  const uint8_t* line = page.bands[0].data();
  // #FF3366: K = 255 − 255 = 0, C = 0, M = 255 − 51 = 204, Y = 255 − 102 = 153; white is no ink.
  EXPECT_EQ(std::vector<uint8_t>(line, line + 4), (std::vector<uint8_t>{0, 204, 153, 0}));
  EXPECT_EQ(std::vector<uint8_t>(line + 4 * 599, line + 4 * 600), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A damaging change to the entries of a good package.
using Entries = std::vector<std::pair<std::string, std::string>>;

TEST_F(CoreJob, DamagedPackagesAreRefusedBeforeTheirFirstPage) {
  std::string good = write("good.xps", twoPages());
  Entries entries;
  std::string error;
  ASSERT_TRUE(ReadZipEntries(good, &entries, &error));
  std::string goodBytes;
  {
    std::ifstream f(good, std::ios::binary);
    goodBytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  // The lengths are given to memcpy by hand because the bytes contain zeros, where a string
  // function would stop.
  std::string font(2000, '\0');
  std::memcpy(font.data(), "\x00\x01\x00\x00\x00\x02", 6);  // two tables, the second beyond the end
  std::memcpy(font.data() + 12 + 8, "\x00\x00\x01\x00\x00\x00\x00\x10", 8);
  // A font's table records start after 12 bytes and take 16 each; the offset and the length stand
  // from byte 8. This one gives offset 0x700 and length 0x1000, an end at 5888 in a font of 2000
  // bytes.
  std::memcpy(font.data() + 12 + 16 + 8, "\x00\x00\x07\x00\x00\x00\x10\x00", 8);
  // Changes a copy of the good entries, so the cases do not build on one another. The same file is
  // written again for each case, and its bytes are what is kept.
  auto edit = [&](const std::function<void(Entries&)>& change) {
    Entries e = entries;
    change(e);
    std::string path = (dir / "case.xps").string(), err;
    WriteZipEntries(path, e, &err);
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  // Gives a reference into the copy, so a caller can assign or shorten the part in place. A wrong
  // name throws and does not quietly leave the package undamaged.
  auto part = [](Entries& e, const std::string& name) -> std::string& {
    for (auto& [n, b] : e)
      if (n == name) return b;
    throw std::runtime_error(name);
  };
  auto removePart = [](Entries& e, const std::string& name) {
    std::erase_if(e, [&](auto& p) { return p.first == name; });
  };
  // Looks from the end, which gives the last directory record of the file. In such a record the
  // CRC-32 begins at byte 16.
  size_t centralDir = goodBytes.rfind(std::string("PK\x01\x02", 4));
  std::string crcError = goodBytes;
  crcError[centralDir + 16] ^= 0x55;  // the first entry's CRC-32 in the directory
  struct Case {
    const char* what;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"not a ZIP", "just some text, not a package at all", "no end record"},
      {"empty", "", "empty file"},
      {"cut in its entries", goodBytes.substr(0, centralDir / 2) + goodBytes.substr(centralDir), "cut"},
      {"cut in its end record", goodBytes.substr(0, goodBytes.size() - 8), "no end record"},
      {"CRC error", crcError, "CRC-32 error: /[Content_Types].xml"},
      {"no root relationships", edit([&](Entries& e) { removePart(e, "_rels/.rels"); }), "no root relationships: /_rels/.rels"},
      {"no sequence", edit([&](Entries& e) { part(e, "_rels/.rels") = "<Relationships/>"; }), "no fixed document sequence"},
      {"missing page", edit([&](Entries& e) { removePart(e, "Documents/1/Pages/2.fpage"); }),
       "missing page: /Documents/1/Pages/2.fpage"},
      {"cut markup", edit([&](Entries& e) { std::string& m = part(e, "Documents/1/Pages/2.fpage"); m.resize(m.size() / 2); }),
       "page markup cut or not well-formed: /Documents/1/Pages/2.fpage"},
      {"cut font", edit([&](Entries& e) {
         part(e, "Documents/1/Pages/2.fpage") = XpsPageMarkup(
             96, 96, "<Glyphs FontUri=\"/Fonts/f.ttf\" FontRenderingEmSize=\"12\" OriginX=\"1\" OriginY=\"20\" UnicodeString=\"a\"/>");
         e.emplace_back("Fonts/f.ttf", font);
       }),
       "font cut: /Fonts/f.ttf"},
      {"page 0 wide", edit([&](Entries& e) { part(e, "Documents/1/Pages/2.fpage") = XpsPageMarkup(0, 96, ""); }),
       "page side of 0 or over 32767 pixels: /Documents/1/Pages/2.fpage"},
      {"page 10^7 wide", edit([&](Entries& e) { part(e, "Documents/1/Pages/2.fpage") = XpsPageMarkup(1e7, 96, ""); }),
       "page side of 0 or over 32767 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the job opens the file.
    std::ofstream(dir / "bad.xps", std::ios::binary) << c.bytes;
    rec = Recorded{};
    jobFailed = false;
    out.clear();
    // Prints what analyseZIP leaves, from the top: false, then null, then whether the value below
    // is still the package's name. The refusal is thus a result that the job can act on, not a
    // PostScript error.
    job(setupText(300, false) + "(%folder%bad.xps) dup null /ZrtZIP /ProcSet findresource /analyseZIP get exec "
        "== == (%folder%bad.xps) eq ==");
    // A search from position 0 backwards can match at 0 alone, so this asks whether the output
    // begins with the text.
    EXPECT_EQ(out.rfind("XPS package refused: ", 0), 0u) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_NE(out.find("\nfalse\nnull\ntrue\n"), std::string::npos) << out;
    EXPECT_TRUE(jobFailed);
    // The page buffer records a page as soon as it is opened, so an empty list means that not even
    // page 1 was begun, though the damage in several cases is in page 2.
    EXPECT_TRUE(rec.pages.empty());
    EXPECT_TRUE(leftovers().empty());
  }
  // The forward form refuses the same way.
  std::ofstream(dir / "bad.xps", std::ios::binary) << crcError;
  out.clear();
  jobFailed = false;
  job(mountText("%XPSStream%", "26", "/CheckCRC32 true /OpenPackage true") +
      "(%XPSStream%) << /DataSource ((%folder%bad.xps) (r) file) >> setdevparams "
      "(%XPSStream%_rels/.rels) (r) file xmlexec");
  EXPECT_NE(out.find("XPS package refused: "), std::string::npos) << out;
  EXPECT_TRUE(jobFailed);
}

// A package served part by part, as the host hands it over: tickets at each
// level, a page without relationships, and a font undone by the host (in the
// clear under its GUID name, typed as a plain font).
XpsBuildJob managedJob(const std::string& font, bool obfuscated) {
  // The flag changes the font's content type and its stored form together while the name stays the
  // same. The name alone therefore does not tell a reader which of the two it has.
  XpsBuildJob j;
  j.jobTicket = XpsTicket("");
  const std::string fontName = "/Resources/6F3B1C2A-94D7-4E15-8A60-2B7C9D0E1F34.odttf";
  j.resources = {{fontName,
                  obfuscated ? "application/vnd.ms-package.obfuscated-opentype" : "application/vnd.ms-opentype", font,
                  obfuscated}};
  XpsBuildDocument d;
  d.ticket = XpsTicket("");
  XpsBuildPage p1, p2;
  p1.markup = XpsPageMarkup(200, 100, "<Glyphs Fill=\"#FF000000\" FontUri=\"" + fontName +
                                          "\" FontRenderingEmSize=\"40\" OriginX=\"10\" OriginY=\"60\" "
                                          "UnicodeString=\"Managed\"/>");
  p1.ticket = XpsTicket("");
  p1.resources = {fontName};
  // The second page of twoPages uses no resource and has no ticket, so it gives the package a page
  // without relationships.
  p2 = twoPages().documents[0].pages[1];
  d.pages = {p1, p2};
  j.documents = {d};
  return j;
}

const char kManagedRun[] =
    "(%XPSManaged%/_rels/.rels) (r) file << >> xmlexec (%XPSManaged%) devdismount";

TEST_F(CoreJob, AManagedPackageIsReadPartByPartInTheOrderOfItsRelationships) {
  std::ifstream f("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::string font(std::istreambuf_iterator<char>(f), {});
  // The test needs this font installed. Without the check an empty font would go into both
  // packages and the comparison of the pages would say little.
  ASSERT_FALSE(font.empty());
  std::string original = write("original.xps", managedJob(font, true));
  Entries entries;
  std::string error;
  ASSERT_TRUE(ReadZipEntries(write("served.xps", managedJob(font, false)), &entries, &error)) << error;
  managed = ManagedParts{};
  managed.folder = (dir / "served").string();
  for (auto& [name, bytes] : entries) {
    fs::create_directories((dir / "served" / name).parent_path());
    std::ofstream(dir / "served" / name, std::ios::binary) << bytes;
  }

  job(setupText(96, false) + "(%folder%original.xps)" + kAnalyseRun);
  ASSERT_EQ(rec.pages.size(), 2u) << out;
  // A copy, since the next statement empties the global record for the second job.
  Recorded seekable = rec;
  rec = Recorded{};
  out.clear();
  job(setupText(96, false) + mountText("%XPSManaged%", "16#ffff000c") + kManagedRun);
  EXPECT_EQ(out, "%%[ Page: 1 ]%%\n%%[ Page: 2 ]%%\n");
  EXPECT_FALSE(jobFailed);
  ASSERT_EQ(rec.pages.size(), 2u);
  // The font is not undone a second time: the text renders as the original's.
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(rec.pages[i].bands == seekable.pages[i].bands) << "page " << i + 1;
  std::vector<std::string> opened;
  for (const std::string& line : managed.log) {
    // A close must name the part opened last, so two parts open at once would fail here. The first
    // log line is an open, because mgClose logs nothing it does not hold; there is thus an entry
    // to compare with.
    if (line.rfind("open ", 0) == 0) opened.push_back(line.substr(5));
    else EXPECT_EQ(line, "close " + opened.back()) << "each part is closed before the next opens";
  }
  // The root relationships appear twice: the job's own text opens them first, and they are read
  // once more after the content types. Page 1's ticket comes before its font. Nothing after page 2
  // shows that a look for its relationships may have failed, as failed opens are not logged.
  EXPECT_EQ(opened, (std::vector<std::string>{
                        "/_rels/.rels", "/[Content_Types].xml", "/_rels/.rels", "/FixedDocumentSequence.fdseq",
                        "/_rels/FixedDocumentSequence.fdseq.rels", "/Job_PT.xml", "/Documents/1/FixedDocument.fdoc",
                        "/Documents/1/_rels/FixedDocument.fdoc.rels", "/Documents/1/Document_PT.xml",
                        "/Documents/1/Pages/1.fpage", "/Documents/1/Pages/_rels/1.fpage.rels",
                        "/Documents/1/Pages/1_PT.xml", "/Resources/6F3B1C2A-94D7-4E15-8A60-2B7C9D0E1F34.odttf",
                        "/Documents/1/Pages/2.fpage"}));
  EXPECT_TRUE(managed.files.empty());
  EXPECT_TRUE(leftovers().empty());

  // A part that cannot be had stops the job before its first page, naming it.
  for (const char* name : {"/Documents/1/Pages/2.fpage", "/Resources/6F3B1C2A-94D7-4E15-8A60-2B7C9D0E1F34.odttf",
                           "/Documents/1/Pages/1_PT.xml"}) {
    SCOPED_TRACE(name);
    // Replaces the set, so just one part is refused in each round. Together the three rounds cover
    // a page, a font and a ticket.
    managed.refused = {name};
    managed.log.clear();
    rec = Recorded{};
    jobFailed = false;
    out.clear();
    job(setupText(96, false) + mountText("%XPSManaged%", "16#ffff000c") + kManagedRun);
    // The whole output is compared, so a page message or a second error beside the refusal would
    // fail the test as well.
    EXPECT_EQ(out, "XPS package refused: part cannot be opened: " + std::string(name) + "\n");
    EXPECT_TRUE(jobFailed);
    EXPECT_TRUE(rec.pages.empty());
    EXPECT_TRUE(managed.files.empty());
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(CoreJob, AnInterruptOrAFailingBandAbortsTheOpenPage) {
  XpsBuildJob j;
  XpsBuildDocument d;
  XpsBuildPage p;
  p.markup = XpsPageMarkup(816, 1056, "");  // Letter: 52 bands at 300 dpi
  d.pages = {p, p, p};
  j.documents = {d};
  write("letter.xps", j);
  // Set here and not earlier, because SetUp replaces the record. The first tickle falls in the
  // first page and is answered with 0.
  rec.interruptAt = 1;  // the second tickle, in the second page
  job(setupText(300, false) + "(%folder%letter.xps)" + kAnalyseRun);
  ASSERT_EQ(rec.pages.size(), 2u);
  EXPECT_TRUE(rec.pages[0].closed);
  EXPECT_TRUE(rec.pages[1].aborted);
  // Page 2 has its number set before the interrupt, page 3 is not begun, and the 0 comes from the
  // job's end.
  EXPECT_EQ(rec.pageNumbers, (std::vector<int32_t>{1, 2, 0}));
  EXPECT_NE(out.find("%%[ Error: interrupt;"), std::string::npos) << out;

  rec = Recorded{};
  // The fourth of page 1's 52 bands. The page must be aborted and not closed, and the error is
  // reported under showpage although the job's text does not call it.
  rec.failWriteAt = 3;
  out.clear();
  job(setupText(300, false) + "(%folder%letter.xps)" + kAnalyseRun);
  ASSERT_EQ(rec.pages.size(), 1u);
  EXPECT_TRUE(rec.pages[0].aborted);
  EXPECT_EQ(rec.pageNumbers, (std::vector<int32_t>{1, 0}));
  EXPECT_NE(out.find("%%[ Error: invalidfileaccess; OffendingCommand: showpage ]%%"), std::string::npos) << out;
}

TEST_F(CoreJob, SetUpOperatorsCheckTheirValues) {
  struct Case {
    const char* text;
    const char* output;
  } cases[] = {
      {"<< /HWResolution [ 300 ] >> setpagedevice", "rangecheck"},
      {"<< /HWResolution [ 0 300 ] >> setpagedevice", "rangecheck"},
      {"<< /HWResolution (300) >> setpagedevice", "typecheck"},
      {"<< /PageBufferType 3 >> setpagedevice", "typecheck"},
      {"<< /PageSize [ 612 792 ] /Duplex true >> setpagedevice (kept) print", "kept"},
      {"<< /InterpolateAllImages /DefaultTrue >> setuserparams (set) print", "set"},
      {"/Other /ProcSet findresource", "undefinedresource"},
      {"(x) xmlexec", "typecheck"},
      {"(%nosuch%) null /ZrtZIP /ProcSet findresource /analyseZIP get exec", "undefinedfilename"},
      {"/R << /x (found) >> /Category defineresource pop /R /Category findresource /x get print", "found"},
      {"/Other /Category findresource", "undefinedresource"},
      {"<< /PageSize [ 595 842 ] /Duplex true >> setpagedevice currentpagedevice dup /PageSize get 0 get =="
       " /Duplex get ==",
       "595.0\ntrue\n"},
      {"<< /HWResolution [ 600 300 ] >> setpagedevice currentpagedevice /HWResolution get 1 get ==", "300.0\n"},
      {"currentpagedevice /PageSize known ==", "false\n"},  // a page size ends with its job
      {"<< /PageSize [ 0 842 ] >> setpagedevice", "rangecheck"},
      {"<< /PageSize 612 >> setpagedevice", "typecheck"},
  };
  for (const Case& c : cases) {
    out.clear();
    // A row is a job of its own, with the job's end after it. The row that expects PageSize to be
    // unknown depends on that, as earlier rows set one. The output is searched for a part, so a
    // row can give just the error's name.
    job(c.text);
    EXPECT_NE(out.find(c.output), std::string::npos) << c.text << ": " << out;
  }
}

// ---- a recording PrintTicket device -------------------------------------------------

struct TicketRecord {
  // One list for the opens, writes and closes of all streams, so their order relative to each
  // other can be checked.
  std::vector<std::string> calls;          // "open JS", "write JS <bytes>", "close JS", ...
  std::map<std::string, std::string> texts;  // what each stream gives to read
  std::map<int32_t, std::string> open;     // descriptor -> stream name
  std::map<int32_t, size_t> read;          // descriptor -> bytes read
  bool refuseWrites = false;
};
TicketRecord tickets;

int32_t ptOpen(KxDevice*, const char* name, int32_t) {
  // The number is 10 plus the count of open streams. It is unique as long as streams are open one
  // at a time, which the ticket test below checks.
  int32_t d = static_cast<int32_t>(tickets.open.size()) + 10;
  tickets.open[d] = name;
  tickets.read[d] = 0;
  tickets.calls.push_back(std::string("open ") + name);
  return d;
}
int32_t ptWrite(KxDevice*, int32_t d, const uint8_t* data, int32_t length) {
  // Refuses before logging, so a refused ticket leaves no write in the record. The core then asks
  // ptGetParam for the reason.
  if (tickets.refuseWrites) return -1;
  tickets.calls.push_back("write " + tickets.open[d] + " " + std::string(reinterpret_cast<const char*>(data), length));
  return length;
}
int32_t ptRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  // A stream without a text, such as PD, gets an empty one by this lookup and reads as 0 bytes.
  const std::string& text = tickets.texts[tickets.open[d]];
  // What is left of the text or the size of the buffer, whichever is less. The bytes read do not
  // pass the text's length, so the subtraction cannot wrap, and at the end it gives 0.
  size_t n = std::min(text.size() - tickets.read[d], static_cast<size_t>(length));
  std::memcpy(buffer, text.data() + tickets.read[d], n);
  tickets.read[d] += n;
  return static_cast<int32_t>(n);
}
int32_t ptClose(KxDevice*, int32_t d) {
  // The log line needs the stream's name, so it is written before the descriptor is removed.
  tickets.calls.push_back("close " + tickets.open[d]);
  tickets.open.erase(d);
  return 0;
}
int32_t ptGetParam(KxDevice*, KxDeviceParam* p) {
  std::string n = paramName(p);
  // Static, because the parameter is handed back with a pointer to these characters, which must
  // outlast the call.
  static const char message[] = "Feature name attribute missing.";
  if (n == "ErrorMessage") {
    p->type = PARAM_STRING;
    p->value.string = message;
    p->length = static_cast<int32_t>(sizeof message - 1);
    return PARAM_DONE;
  }
  p->type = PARAM_INTEGER;
  p->value.integer = n == "ErrorNo" ? 2 : n == "ErrorLine" ? 3 : n == "ErrorColumn" ? 4 : 0;
  return n.rfind("Error", 0) == 0 ? PARAM_DONE : PARAM_UNKNOWN;
}
KxDeviceType ticketType = {27, 3, 0, 0, nullptr, pbLastError, pbInit, ptOpen, ptRead, ptWrite, ptClose, ptClose};

class CoreTickets : public CoreJob {
 protected:
  void SetUp() override {
    // The base set-up comes first, as it creates the interpreter that the mount below runs on. The
    // type in turn must be registered before that mount names it.
    CoreJob::SetUp();
    ticketType.dev_get_param = ptGetParam;
    kxcore::addCoreDeviceType(&ticketType);
    tickets = TicketRecord{};
    // Each text prints its stream's own name and a space, so the monitor shows which texts ran and
    // when. PD is absent: its stream takes the page's details and gives no text.
    for (const char* s : {"JS", "DS", "PS", "JE", "DE", "PE"}) tickets.texts[s] = std::string("(") + s + " ) print\n";
    run(mountText("%xpspt%", "27"));
  }
  // A job as the job server runs it: a stop ends the job's data.
  void ticketJob(const std::string& text) {
    // run() has already dealt with PostScript errors, so just a stop arrives here. It leaves the
    // rest of the text unread, and the job's end still follows.
    try {
      run(text);
    } catch (const kxps::StopSignal&) {
    }
    kxjob::endJob(*in);
  }
  // The stream calls without the ticket bytes.
  static std::vector<std::string> streams() {
    std::vector<std::string> out;
    for (const std::string& c : tickets.calls)
      if (c.rfind("open ", 0) == 0) out.push_back(c.substr(5));
    return out;
  }
};

TEST_F(CoreTickets, EachLevelWritesItsTicketAndRunsItsText) {
  XpsBuildJob j = twoPages();
  j.jobTicket = XpsTicket("<job/>");
  j.documents[0].ticket = XpsTicket("<document/>");
  // Page 1 has no ticket. Its PS stream is opened and its text runs all the same, but nothing is
  // written there, which makes five writes in all: JS, DS, PD for page 1, then PD and PS for page
  // 2.
  j.documents[0].pages[1].ticket = XpsTicket("<page/>");
  write("tickets.xps", j);
  job(setupText(96, false) + "(%folder%tickets.xps)" + kAnalyseRun);
  EXPECT_FALSE(jobFailed) << out;
  EXPECT_EQ(streams(), (std::vector<std::string>{"JS", "DS", "PD", "PS", "PE", "PD", "PS", "PE", "DE", "JE"}));
  // Written: the package's tickets, and each page's details before its ticket.
  std::vector<std::string> writes;
  for (const std::string& c : tickets.calls)
    if (c.rfind("write ", 0) == 0) writes.push_back(c.substr(6));
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0], "JS " + XpsTicket("<job/>"));
  EXPECT_EQ(writes[1], "DS " + XpsTicket("<document/>"));
  // The page is 96 by 200 units and gives no boxes in its markup here, so both boxes are expected
  // to cover the whole page from 0,0.
  EXPECT_EQ(writes[2], std::string("PD <PageDetails xmlns=\"") + kxPageDetailsNamespace +
                           "\"><Page Size=\"96,200\" BleedBox=\"0,0,96,200\" ContentBox=\"0,0,96,200\"/></PageDetails>");
  // Compares the first 22 characters, the length of the expected text; the rest would repeat the
  // pattern checked in full for page 1.
  EXPECT_EQ(writes[3].substr(0, 22), "PD <PageDetails xmlns=");
  EXPECT_EQ(writes[4], "PS " + XpsTicket("<page/>"));
  // Every stream is closed before the next opens; the texts ran in order.
  for (size_t i = 0; i < tickets.calls.size(); ++i)
    if (tickets.calls[i].rfind("open ", 0) == 0 && i > 0) {
      EXPECT_EQ(tickets.calls[i - 1].rfind("close ", 0), 0u) << i;
    }
  // A page's PS text runs before the page is printed and its PE text after it, with the page
  // message between them.
  EXPECT_EQ(out, "JS DS PS %%[ Page: 1 ]%%\nPE PS %%[ Page: 2 ]%%\nPE DE JE ");
}

TEST_F(CoreTickets, RefusedTicketsAndStoppingTextsStopTheJob) {
  XpsBuildJob j = twoPages();
  j.jobTicket = XpsTicket("<job/>");
  write("tickets.xps", j);
  tickets.refuseWrites = true;
  // The word printed at the end must not appear in the output: a refused ticket stops the job's
  // whole text and not just this package.
  ticketJob(setupText(96, false) + "(%folder%tickets.xps)" + kAnalyseRun + " (after) print");
  EXPECT_TRUE(jobFailed);
  EXPECT_TRUE(rec.pages.empty());
  EXPECT_EQ(out, "%%[ Error: PrintTicket not valid (error 2 at line 3, column 4): Feature name attribute missing. ]%%\n");
  tickets.refuseWrites = false;

  // A page's text that stops.
  jobFailed = false;
  out.clear();
  tickets.texts["PS"] = "(stopped) print stop\n";
  ticketJob(setupText(96, false) + "(%folder%tickets.xps)" + kAnalyseRun);
  EXPECT_TRUE(jobFailed);
  // The stop comes in page 1's PS text, so no page has been opened, and the job counts as failed
  // without an error message.
  EXPECT_EQ(out, "JS DS stopped");
  EXPECT_TRUE(rec.pages.empty());

  // A disabled device sees nothing.
  jobFailed = false;
  out.clear();
  tickets.calls.clear();
  // The PS text that stops is still in place. Both pages print nevertheless, which shows that a
  // disabled device's texts are not run.
  run("(%xpspt%) << /Enable false >> setdevparams");
  ticketJob(setupText(96, false) + "(%folder%tickets.xps)" + kAnalyseRun);
  EXPECT_FALSE(jobFailed);
  EXPECT_TRUE(tickets.calls.empty());
  EXPECT_EQ(rec.pages.size(), 2u);
}

TEST_F(CoreJob, APageSizeSizesTheRenderedPage) {
  write("two.xps", twoPages());
  // The size is in points: 72 by 36 is 1 by 0.5 inch, so 96 by 48 pixels at 96 dpi. Both pages
  // take it in place of their own 96 by 200 and 150 by 60 units.
  job(setupText(96, false) + "<< /PageSize [ 72 36 ] >> setpagedevice (%folder%two.xps)" + kAnalyseRun);
  ASSERT_EQ(rec.pages.size(), 2u) << out;
  for (const Recorded::Page& p : rec.pages) {
    EXPECT_EQ(p.ints.at("ImageWidth"), 96);
    EXPECT_EQ(p.ints.at("ImageHeight"), 48);
  }
}


// MuPDF's reader undoes a font by its name, the core by its content type:
// an obfuscated font under a ".ttf" name and a plain one under an ".odttf"
// name print as the same font under its proper name does.
TEST_F(CoreJob, AFontPrintsWhateverItsNameSaysOfItsObfuscation) {
  std::ifstream f("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::string font(std::istreambuf_iterator<char>(f), {});
  ASSERT_FALSE(font.empty());
  const std::string guid = "6F3B1C2A-94D7-4E15-8A60-2B7C9D0E1F34";
  struct Row {
    const char* what;
    std::string name, type;
    bool obfuscated;
  } rows[] = {
      {"obfuscated, .odttf", "/Resources/" + guid + ".odttf", "application/vnd.ms-package.obfuscated-opentype", true},
      {"obfuscated, .ttf", "/Resources/" + guid + ".ttf", "application/vnd.ms-package.obfuscated-opentype", true},
      {"plain, .odttf", "/Resources/" + guid + ".odttf", "application/vnd.ms-opentype", false},
  };
  std::vector<std::vector<uint8_t>> first;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    XpsBuildJob j;
    j.resources = {{row.name, row.type, font, row.obfuscated, ""}};
    XpsBuildDocument d;
    XpsBuildPage p;
    p.markup = XpsPageMarkup(200, 100, "<Glyphs Fill=\"#FF000000\" FontUri=\"" + row.name +
                                           "\" FontRenderingEmSize=\"40\" OriginX=\"10\" OriginY=\"60\" "
                                           "UnicodeString=\"Fonts\"/>");
    p.resources = {row.name};
    d.pages = {p};
    j.documents = {d};
    write("font.xps", j);
    rec = Recorded{};
    out.clear();
    job(setupText(96, false) + "(%folder%font.xps)" + kAnalyseRun);
    EXPECT_EQ(out, "%%[ Page: 1 ]%%\n");
    ASSERT_EQ(rec.pages.size(), 1u);
    // The baseline is at 60 units, and at 96 dpi one unit is one pixel, so the text stands in the
    // first band of 64 lines.
    const std::vector<uint8_t>& band = rec.pages[0].bands[0];
    // Without this check three pages with no text at all would agree with each other and pass.
    EXPECT_NE(std::count(band.begin(), band.end(), 0), 0) << "no text";
    if (first.empty()) first.push_back(band);
    else EXPECT_TRUE(band == first[0]);
    EXPECT_TRUE(leftovers().empty());
  }
}

// An image that MuPDF cannot decode leaves the rest of the page, and the
// monitor says that the page is drawn only in part.
TEST_F(CoreJob, APageDrawnOnlyInPartIsReportedOnTheMonitor) {
  XpsBuildJob j;
  // The length is given as 20: eight bytes of a PNG signature and twelve of text, so the part
  // begins like a PNG but holds no image.
  j.resources = {{"/Resources/broken.png", "image/png", std::string("\x89PNG\r\n\x1a\nnot an image", 20), false, ""}};
  XpsBuildDocument d;
  XpsBuildPage p;
  p.markup = XpsPageMarkup(96, 96,
                           "<Path Data=\"M 0,0 L 48,0 L 48,96 L 0,96 Z\" Fill=\"#FF000000\"/>"
                           "<Path Data=\"M 48,0 L 96,0 L 96,96 L 48,96 Z\"><Path.Fill><ImageBrush "
                           "ImageSource=\"/Resources/broken.png\" Viewbox=\"0,0,4,4\" ViewboxUnits=\"Absolute\" "
                           "Viewport=\"48,0,48,96\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>");
  p.resources = {"/Resources/broken.png"};
  d.pages = {p};
  j.documents = {d};
  write("broken.xps", j);
  job(setupText(96, false) + "(%folder%broken.xps)" + kAnalyseRun);
  ASSERT_EQ(rec.pages.size(), 1u) << out;
  // A page drawn in part is a warning: it is printed and the job does not count as failed.
  EXPECT_FALSE(jobFailed);
  EXPECT_EQ(out.find("%%[ Warning: /Documents/1/Pages/1.fpage is drawn only in part: "), 0u) << out;
  EXPECT_NE(out.find(" ]%%\n%%[ Page: 1 ]%%\n"), std::string::npos) << out;
  EXPECT_EQ(rec.pages[0].bands[0][0], 0);  // the black half is there
}

// The next job of the process draws on the surface the last one left: a
// blank page after a black one of the same size comes out white.
TEST_F(CoreJob, AJobShowsNothingOfTheLastJobsPages) {
  auto onePage = [](const std::string& body) {
    XpsBuildJob j;
    XpsBuildDocument d;
    XpsBuildPage p;
    p.markup = XpsPageMarkup(96, 96, body);
    d.pages = {p};
    j.documents = {d};
    return j;
  };
  const std::string black = "<Path Data=\"M 0,0 L 96,0 L 96,96 L 0,96 Z\" Fill=\"#FF000000\"/>";
  write("black.xps", onePage(black));
  write("blank.xps", onePage(""));
  XpsBuildJob both = onePage(black);
  both.documents[0].pages.push_back(onePage("").documents[0].pages[0]);
  write("both.xps", both);
  // A black page whose second band fails leaves the rest of it black on
  // the surface: the next job's page is white all the same.
  struct Case {
    const char* name;
    int failWriteAt;
    // One colour for each page, as the pages are of a single colour. An empty list stands for a
    // row whose page is expected to be aborted.
    std::vector<uint32_t> pages;  // every pixel of each page printed
  } cases[] = {
      {"black", -1, {0xff000000u}},
      {"blank", -1, {0xffffffffu}},
      {"both", -1, {0xff000000u, 0xffffffffu}},
      {"black", 1, {}},
      {"blank", -1, {0xffffffffu}},
  };
  // The order of the rows is part of the test: a blank page follows a black one three times, once
  // within a job, once after a finished job and once after a failed one.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " failing at " + std::to_string(c.failWriteAt));
    rec = Recorded{};
    // A page of 150 lines has bands of 64, 64 and 22 lines, so failing at 1 stops it after its
    // first band.
    rec.failWriteAt = c.failWriteAt;
    job(setupText(150, false) + "(%folder%" + c.name + ".xps)" + kAnalyseRun);
    if (c.pages.empty()) {
      ASSERT_EQ(rec.pages.size(), 1u) << out;
      EXPECT_TRUE(rec.pages[0].aborted);
      continue;
    }
    ASSERT_EQ(rec.pages.size(), c.pages.size()) << out;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      const std::vector<uint32_t> pixels = fromBands(rec.pages[i]);
      ASSERT_EQ(pixels.size(), 150u * 150u);
      EXPECT_EQ(std::count(pixels.begin(), pixels.end(), c.pages[i]), static_cast<ptrdiff_t>(pixels.size())) << i;
    }
  }
}
// A colour module that records what the core asks of it: its transform
// gives (R, G, B, 0.5) for every colour, with the channel counts set here.
struct FakeCmm {
  // The module's functions get no object of this type, so what they record is static and outlives
  // a job. reset() must run before each job that is checked.
  static inline int32_t outputs = 4;
  static inline std::vector<size_t> profileBytes;
  static inline std::vector<int32_t> intents, blackPoints;
  static inline std::vector<uint32_t> invokes;
  // Counts of what is open at the moment. They are 0 after a job only if its closes match its
  // opens; one close too many would leave a negative number.
  static inline int profilesOpen = 0, transformsOpen = 0;
  static void reset(int32_t out) {
    outputs = out;
    profileBytes.clear();
    intents.clear();
    blackPoints.clear();
    invokes.clear();
    profilesOpen = transformsOpen = 0;
  }
  static int32_t init(int32_t* caps) { return caps ? 1 : 0; }
  static void* openProfile(const void* data, uint32_t length) {
    profileBytes.push_back(length);
    ++profilesOpen;
    // The handle just has to be non-null, so the counter's address serves. Null data gives null,
    // which stands for a failed open.
    return const_cast<void*>(data) ? &profilesOpen : nullptr;
  }
  static int32_t closeProfile(void*) { return --profilesOpen, 1; }
  // The intent and black point lists have one value for each of the n profiles. The channel counts
  // go back through the last two pointers, and outputs lets a test pretend to be something other
  // than CMYK.
  static void* openTransform(void**, int32_t n, int32_t* in, const int32_t* bpc, int32_t* inputs, int32_t* outs) {
    intents.assign(in, in + n);
    blackPoints.assign(bpc, bpc + n);
    *inputs = 3;
    *outs = outputs;
    ++transformsOpen;
    return &transformsOpen;
  }
  static int32_t closeTransform(void*) { return --transformsOpen, 1; }
  static int32_t invoke(void*, const float* input, float* output, uint32_t colours) {
    invokes.push_back(colours);
    // Input moves on by three values and output by four for each colour, whatever outputs says; a
    // transform with another count is expected not to be invoked.
    for (uint32_t i = 0; i < colours; ++i, input += 3, output += 4) {
      std::memcpy(output, input, 3 * sizeof(float));
      output[3] = 0.5f;
    }
    return 1;
  }
};

TEST_F(CoreJob, ACmykPageThatNamesAColourModuleConvertsEachBandThroughIt) {
  static KxCmmApi fake{1, "CMM_Fake", "Fake", nullptr, FakeCmm::init, FakeCmm::openProfile, nullptr,
                       FakeCmm::closeProfile, nullptr, nullptr, FakeCmm::openTransform, FakeCmm::closeTransform,
                       FakeCmm::invoke, nullptr};
  ASSERT_EQ(KxRegisterCMM(&fake), 0);
  // %os% is a mount of the test's folder, as %folder% is.
  fs::create_directories(dir / "iccprofiles");
  fs::create_directories(dir / "iccreg");
  // The two files differ in length, 6 and 12 bytes, so the recorded lengths tell which was opened
  // first. Their content does not matter to the fake module.
  std::ofstream(dir / "iccprofiles" / "sRGB_IEC61966-2-1_withBPC.icc") << "source";
  std::ofstream(dir / "iccreg" / "ISOcoated.icc") << "destination!";
  // Uses the same folder as %folder%, which it has to, because mounts of this device type share
  // one prefix.
  run(mountText("%os%", "16#7e570001", "/Prefix (" + dir.string() + ")"));
  XpsBuildJob j;
  XpsBuildPage p;
  p.markup = XpsPageMarkup(96, 96, "<Path Data=\"M 0,0 L 48,0 L 48,96 L 0,96 Z\" Fill=\"#FFFF3366\"/>");
  j.documents = {XpsBuildDocument{"", {p}}};
  write("cmyk.xps", j);
  const std::string module = "<< /AlternateCMM /CMM_Fake /RenderingIntent 2 /BlackPointCompensation true >> setpagedevice\n";

  FakeCmm::reset(4);
  job(setupText(600, true) + module + "(%folder%cmyk.xps)" + kAnalyseRun);
  ASSERT_EQ(rec.pages.size(), 1u) << out;
  // 600 lines: nine bands of 64 and one of 24, each in one call.
  std::vector<uint32_t> bands(9, 600 * 64);
  bands.push_back(600 * 24);
  EXPECT_EQ(FakeCmm::invokes, bands);
  EXPECT_EQ(FakeCmm::profileBytes, (std::vector<size_t>{6, 12}));
  // Two values, one for each profile, both from the single setting in the page device; the same
  // goes for black point compensation.
  EXPECT_EQ(FakeCmm::intents, (std::vector<int32_t>{2, 2}));
  EXPECT_EQ(FakeCmm::blackPoints, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(FakeCmm::profilesOpen, 0);
  EXPECT_EQ(FakeCmm::transformsOpen, 0);
  const uint8_t* line = rec.pages[0].bands[0].data();
  // The fake passes R, G and B through, so #FF3366 gives 255, 51, 102, and 0.5 × 255 = 127.5 is
  // rounded to 128. The fixed conversion would give 0, 204, 153, 0, so the bytes show which path
  // was taken.
  EXPECT_EQ(std::vector<uint8_t>(line, line + 4), (std::vector<uint8_t>{255, 51, 102, 128}));
  EXPECT_EQ(std::vector<uint8_t>(line + 4 * 599, line + 4 * 600), (std::vector<uint8_t>{255, 255, 255, 128}));

  // A transform that is not RGB to CMYK leaves the page to the fixed
  // conversion; the module's records are closed all the same.
  FakeCmm::reset(3);
  rec = Recorded{};
  out.clear();
  job(setupText(600, true) + module + "(%folder%cmyk.xps)" + kAnalyseRun);
  ASSERT_EQ(rec.pages.size(), 1u) << out;
  EXPECT_TRUE(FakeCmm::invokes.empty());
  EXPECT_EQ(FakeCmm::profilesOpen, 0);
  EXPECT_EQ(FakeCmm::transformsOpen, 0);
  EXPECT_NE(out.find("%%[ Warning: CMM_Fake gives no RGB to CMYK transform"), std::string::npos) << out;
  line = rec.pages[0].bands[0].data();
  EXPECT_EQ(std::vector<uint8_t>(line, line + 4), (std::vector<uint8_t>{0, 204, 153, 0}));

  // A name no module has, and the job's end clearing the selection.
  for (const std::string& text : {std::string("<< /AlternateCMM /CMM_None >> setpagedevice\n"), std::string()}) {
    FakeCmm::reset(4);
    rec = Recorded{};
    out.clear();
    job(setupText(600, true) + text + "(%folder%cmyk.xps)" + kAnalyseRun);
    ASSERT_EQ(rec.pages.size(), 1u) << out;
    EXPECT_TRUE(FakeCmm::invokes.empty()) << text;
    // Compares two truths: the warning must be there when a module was named and absent when none
    // was.
    EXPECT_EQ(out.find("CMM_None is not a registered colour module") != std::string::npos, !text.empty()) << out;
    line = rec.pages[0].bands[0].data();
    EXPECT_EQ(std::vector<uint8_t>(line, line + 4), (std::vector<uint8_t>{0, 204, 153, 0}));
  }
}

// ---- the archive's kept content -----------------------------------------------------

std::string WriteZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The path depends on the process alone, so both archive tests write the same file and each
  // removes it at its end.
  std::string path = (fs::temp_directory_path() / ("qv-kept-" + std::to_string(getpid()) + ".zip")).string();
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, bytes] : entries) {
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
    zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size()));
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
  return path;
}

TEST(CoreArchive, AKeptEntryIsTakenOnceFromTheCheckAndReadAgainAfter) {
  std::string font(70000, '\0');
  // A pattern with a period of 251 bytes, so a wrong offset or a missing piece changes the
  // content; a font of equal bytes would hide it.
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>(i * 7 % 251);
  const std::string path = WriteZip({{"Resources/f.odttf", font}, {"Pages/1.fpage", "<FixedPage/>"}});
  kxzip::Archive archive;
  std::string reason, where, bytes;
  ASSERT_TRUE(archive.open(path, reason, where, [](const std::string& n) { return n.ends_with(".odttf"); })) << reason;
  const kxzip::Part* f = archive.find("/Resources/F.ODTTF");
  ASSERT_NE(f, nullptr);
  // A limit one byte short has to fail even though the content is at hand, and the failed call
  // must not spoil the one that follows.
  EXPECT_FALSE(archive.take(*f, bytes, font.size() - 1));  // over the limit, kept or not
  ASSERT_TRUE(archive.take(*f, bytes, font.size()));
  EXPECT_EQ(bytes, font);
  // The first successful take handed over the kept content, so this one has to come from the file
  // and give the same bytes.
  ASSERT_TRUE(archive.take(*f, bytes, font.size()));  // taken: inflated again
  EXPECT_EQ(bytes, font);
  ASSERT_TRUE(archive.take(*archive.find("Pages/1.fpage"), bytes, 100));  // never kept
  EXPECT_EQ(bytes, "<FixedPage/>");
  fs::remove(path);
}

TEST(CoreArchive, AKeptEntryThatFailsItsCheckStillRefusesTheArchive) {
  const std::string font(5000, 'x');
  const std::string path = WriteZip({{"a.odttf", font}});
  {
    // The local header's CRC-32 and the directory's: both damaged.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), {});
    // Visits each PK in the file. The two bytes after it, low byte first, tell a local header,
    // with its CRC-32 at byte 14, from a directory record, with it at byte 16; other records are
    // left alone.
    for (size_t at = 0; (at = all.find("PK", at)) != std::string::npos; at += 2) {
      const uint32_t sig = static_cast<uint8_t>(all[at + 2]) | static_cast<uint8_t>(all[at + 3]) << 8;
      const size_t crcAt = sig == 0x0403 ? at + 14 : sig == 0x0201 ? at + 16 : std::string::npos;
      // Both copies are changed by the same value, so they still agree with each other. The damage
      // can be found just by computing the CRC-32 of the content.
      if (crcAt != std::string::npos) all[crcAt] = static_cast<char>(all[crcAt] ^ 0x5a);
    }
    // The buffer iterator above reads to the end without setting the stream's end state, so the
    // stream can still seek and write. The block's end closes the file before the archive opens
    // it.
    f.seekp(0);
    f.write(all.data(), static_cast<std::streamsize>(all.size()));
  }
  kxzip::Archive archive;
  std::string reason, where;
  // Asks to keep whatever is there, so the check has to fail on the path that also collects the
  // content.
  EXPECT_FALSE(archive.open(path, reason, where, [](const std::string&) { return true; }));
  EXPECT_EQ(reason, "CRC-32 error");
  EXPECT_EQ(where, "a.odttf");
  fs::remove(path);
}

}  // namespace

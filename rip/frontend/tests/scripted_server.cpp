// The scripted core's job server.
#include "scripted_server.h"

#include <cstring>

#include "pagebuffer.h"
#include "skindevs.h"

namespace server {
namespace {

// Plays the RIP core for tests. After mounting the devices, the serve loop takes each job's
// configuration text, then its data, mounts the drives the data names, runs the hook and lists the
// job, until the quit text arrives. The page helpers act on the mounted page buffer: they set its
// parameters, open it and write its bands. Script and hook are kept in globals, so install must
// come before the core starts.
Hook hook;
size_t working = 0;
intptr_t renderers = 0;
const char kQuit[] = "$printerdict /superstop dup put systemdict begin quit";

// Keeps one piece for each read that returns data, so the sizes of the hand-overs stay visible. A
// read of 0 ends the data; a negative one returns false but leaves the pieces gathered so far.
bool readAll(KxDevice* dev, int32_t d, std::vector<std::string>& pieces) {
  std::string buffer(1 << 20, '\0');
  for (;;) {
    int32_t n = dev->type->dev_read(dev, d, reinterpret_cast<uint8_t*>(buffer.data()), 1 << 20);
    if (n < 0) return false;
    if (n == 0) return true;
    pieces.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
}

int32_t set(KxDevice* dev, const char* name, int32_t type, int32_t value) {
  KxDeviceParam p{};
  p.name = name;
  p.name_length = static_cast<int32_t>(std::strlen(name));
  p.type = type;
  p.value.integer = value;
  return dev->type->dev_set_param(dev, &p);
}

// A drive's mount text mounts the host file device under the drive's name,
// prefixed with it, as the core does.
void mountDrive(kxscript::Core& core, const std::string& text) {
  const std::string head = " mark (%";
  if (text.compare(0, head.size(), head) != 0 || text.find("/Prefix 6 index") == std::string::npos) return;
  // The name runs from the end of the head to the next %), so " mark (%E%)" gives E and, below,
  // the prefix %E%.
  size_t end = text.find("%)", head.size());
  if (end == std::string::npos) return;
  std::string name = text.substr(head.size(), end - head.size());
  // A name already mounted is left as it is, so repeated mount text does nothing more.
  if (KxFindDevice(name.c_str())) return;
  KxDevice* dev = core.mount(name.c_str(), HOST_FILE_DEVICE_NUMBER);
  if (dev) setString(dev, "Prefix", "%" + name + "%");
}

int32_t serve(kxscript::Core& core) {
  if (auto* arena = static_cast<const rip_arena_params*>(core.startValue(START_TAG_ARENA)))
    working = arena->working_size;
  // The number is carried in the pointer value itself; nothing is dereferenced.
  renderers = reinterpret_cast<intptr_t>(core.startValue(START_TAG_RENDER_THREADS));
  KxDevice* config = core.mount("config", CONFIG_DEVICE_NUMBER);
  KxDevice* console = core.mount("console", CONSOLE_DEVICE_NUMBER);
  core.mount("pagebuffer", PAGE_BUFFER_DEVICE_NUMBER);
  core.mount("pipeline", PIPELINE_DEVICE_NUMBER);
  if (!config || !console) return 1;
  for (;;) {
    Job job;
    int32_t d = config->type->dev_open(config, "", DEV_OPEN_READ);
    std::vector<std::string> text;
    readAll(config, d, text);
    config->type->dev_close(config, d);
    for (const std::string& t : text) job.config += t;
    // Without the trailer, find gives npos and the whole text stays. The cut must come before the
    // comparison with kQuit, which is exact.
    job.config = job.config.substr(0, job.config.find("(%zipgen%*)"));
    if (job.config == kQuit) {
      jobs().push_back(job);
      return 0;
    }
    int32_t in = console->type->dev_open(console, "", DEV_OPEN_READ);
    readAll(console, in, job.pieces);
    for (const std::string& piece : job.pieces) mountDrive(core, piece);
    // The hook runs before the job is listed, so jobs() still holds only earlier ones, and changes
    // the hook makes to job are recorded.
    if (hook) hook(core, job);
    jobs().push_back(job);
  }
}

}  // namespace

std::string Job::data() const {
  std::string all;
  for (const std::string& p : pieces) all += p;
  return all;
}

std::vector<Job>& jobs() {
  static std::vector<Job> list;
  return list;
}

void onJob(Hook h) { hook = std::move(h); }
void install() { kxscript::setScript(serve); }
size_t workingSize() { return working; }
intptr_t renderThreads() { return renderers; }

KxDevice* device(const char* name) { return KxFindDevice(name); }

void failJob() { set(device("config"), "ConfigJobFailed", PARAM_BOOLEAN, 1); }
int32_t setInt(KxDevice* dev, const char* name, int32_t value) { return set(dev, name, PARAM_INTEGER, value); }
int32_t setBool(KxDevice* dev, const char* name, bool value) { return set(dev, name, PARAM_BOOLEAN, value); }
int32_t setReal(KxDevice* dev, const char* name, float value) {
  KxDeviceParam p{};
  p.name = name;
  p.name_length = static_cast<int32_t>(std::strlen(name));
  p.type = PARAM_REAL;
  p.value.real = value;
  return dev->type->dev_set_param(dev, &p);
}
int32_t setString(KxDevice* dev, const char* name, const std::string& value) {
  KxDeviceParam p{};
  p.name = name;
  p.name_length = static_cast<int32_t>(std::strlen(name));
  p.type = PARAM_STRING;
  // Points into the caller's string, which may be a temporary that ends with the call, as in
  // mountDrive.
  p.value.string = value.data();
  p.length = static_cast<int32_t>(value.size());
  return dev->type->dev_set_param(dev, &p);
}

// In bits, rounded up to a multiple of 32: 9 pixels of one 1-bit channel give (9 + 31) / 32 * 32 =
// 32, and the default page gives exactly 192.
int32_t bandWidthOf(const Page& page) { return (page.width * page.channels * page.depth + 31) / 32 * 32; }
// Rounds up, so a height of 65 in bands of 64 gives 2. bandHeight must not be 0.
int32_t bandsOf(const Page& page) { return (page.height + page.bandHeight - 1) / page.bandHeight; }

int32_t openPage(const Page& page) {
  KxDevice* pb = device("pagebuffer");
  setInt(pb, "ImageWidth", page.width);
  setInt(pb, "ImageHeight", page.height);
  setInt(pb, "BandWidth", bandWidthOf(page));
  setInt(pb, "BandHeight", page.bandHeight);
  setInt(pb, "NumChannels", page.channels);
  setInt(pb, "RasterDepth", page.depth);
  setInt(pb, "InterleavingStyle", page.style);
  setInt(pb, "PageNumber", page.pageNumber);
  setBool(pb, "NegativePrint", page.negative);
  setBool(pb, "PrintPage", page.printPage);
  if (page.separation > 0) {
    setInt(pb, "Separation", page.separation);
    setInt(pb, "NumSeparations", 1);
  }
  return pb->type->dev_open(pb, "", DEV_OPEN_WRITE);
}

std::vector<uint8_t> bandBytes(const Page& page, int32_t index) {
  std::vector<uint8_t> band(static_cast<size_t>(bandWidthOf(page) / 8 * page.bandHeight));
  // The sum wraps at 256: with fill 0x11 and index 0, byte 238 is 0xFF and byte 239 is 0.
  for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<uint8_t>(page.fill + index + i);
  return band;
}

int32_t writeBand(int32_t d, const Page& page, int32_t index, bool seek) {
  KxDevice* pb = device("pagebuffer");
  if (seek) {
    // The position is a band number, not a byte offset.
    Zr32x2 pos{static_cast<uint32_t>(index), 0};
    pb->type->dev_seek(pb, d, &pos, 0);
  }
  std::vector<uint8_t> band = bandBytes(page, index);
  return pb->type->dev_write(pb, d, band.data(), static_cast<int32_t>(band.size()));
}

PageResult renderPage(const Page& page, bool tickle) {
  PageResult r;
  KxDevice* pb = device("pagebuffer");
  r.open = openPage(page);
  // close is still 0 here and after an abort, so a 0 there means success only once open, writes
  // and tickles have been checked.
  if (r.open < 0) return r;
  for (int32_t b = 0; b < bandsOf(page); ++b) {
    r.writes.push_back(writeBand(r.open, page, b));
    if (r.writes.back() < 0) {
      pb->type->dev_abort(pb, r.open);
      return r;
    }
    if (tickle) {
      r.tickles.push_back(page_buffer_device_type.tickle(&page_buffer_device_type));
      if (r.tickles.back() < 0) {
        pb->type->dev_abort(pb, r.open);
        return r;
      }
    }
  }
  r.close = pb->type->dev_close(pb, r.open);
  return r;
}

int32_t endPages() { return setInt(device("pagebuffer"), "PageNumber", 0); }

}  // namespace server

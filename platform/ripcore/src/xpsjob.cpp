// The core's XPS job operators: setpagedevice, setuserparams, findresource of
// the ZIP procedure set (analyseZIP, runZIP) and xmlexec. Every package form
// ends as a temporary ZIP file that is checked whole before its first page,
// then drawn page by page with MuPDF onto the core's RGB page surface and
// handed to %pagebuffer% in bands.
#include "xpsjob.h"

#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "core.h"
#include "xpsdraw.h"
#include "xpsticket.h"

namespace kxjob {
namespace {

using kxps::Interp;
using kxps::Object;
using kxps::Type;

constexpr int32_t kBandHeight = 64;

struct PageDevice {
  double xdpi = 300, ydpi = 300;
  double pageWidth = 0, pageHeight = 0;  // /PageSize in points; 0: each FixedPage's own size
  std::string bufferType = "RAW";
  std::shared_ptr<kxps::Dict> settings = std::make_shared<kxps::Dict>();  // every key given
};

struct Analysed {
  Object source;  // the name or file analyseZIP was given
  Package package;
  std::vector<kxxps::WalkedPage> pages;
  kxxps::WalkedTickets tickets;
  std::vector<std::string> fontsToTurn;
};

struct JobState {
  std::vector<std::string> tempFiles;
  std::vector<std::unique_ptr<Analysed>> analysed;
  bool pageOpened = false;
  int32_t pageNumber = 0;
};

PageDevice pageDevice;
std::shared_ptr<kxps::Dict> userParams = std::make_shared<kxps::Dict>();
JobState job;
Interp* active = nullptr;
// A page's pixels: R, G, B bytes, each line padded with zeros to 32 bits as
// a band's line is, in a mapping of their own that is asked to be backed by
// huge pages (a 300 dpi page spans some 8000 small pages, and faulting each
// in costs more than drawing the page).
struct PageSurface {
  unsigned char* pixels = nullptr;
  size_t bytes = 0;
  int width = 0, height = 0;
  size_t stride = 0;

  PageSurface(int w, int h) : width(w), height(h), stride((static_cast<size_t>(w) * 3 + 3) / 4 * 4) {
    bytes = stride * static_cast<size_t>(h);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refused, the pages stay small
    pixels = static_cast<unsigned char*>(p);
  }
  ~PageSurface() {
    if (pixels) munmap(pixels, bytes);
  }
  PageSurface(const PageSurface&) = delete;
  PageSurface& operator=(const PageSurface&) = delete;

  // White over every pixel, and zero padding: the page buffer may have
  // worked on the last page's bands in place. A surface whose bands were
  // each painted white as soon as the page buffer had them is white already.
  void paintWhite() {
    if (!white) paintLines(0, height);
    white = true;
  }
  // The same over `count` lines from `first`.
  void paintLines(int first, int count) {
    const size_t used = static_cast<size_t>(width) * 3;
    unsigned char* from = pixels + static_cast<size_t>(first) * stride;
    if (used == stride) {
      std::memset(from, 0xff, static_cast<size_t>(count) * stride);
      return;
    }
    for (int y = 0; y < count; ++y) {
      unsigned char* line = from + static_cast<size_t>(y) * stride;
      std::memset(line, 0xff, used);
      std::memset(line + used, 0, stride - used);
    }
  }
  bool white = false;  // every line as paintWhite leaves it
  const unsigned char* line(int y) const { return pixels + static_cast<size_t>(y) * stride; }
};

// The last job's page surface. A 300 dpi page spans some 34 MB: a fresh
// mapping for every job is faulted in page by page while the first page is
// painted, which costs several times the drawing of that page when other
// RIP processes start their jobs at the same time.
std::unique_ptr<PageSurface> keptSurface;
Object zipProcSet;
// Resources that texts defined: category, then instance name.
std::map<std::string, std::map<std::string, Object>> resources;

// ---- temporary files and checks -------------------------------------------------

std::filesystem::path tempFolder() {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : folder;
}

bool sameSource(const Object& a, const Object& b) {
  if (a.type == Type::File || b.type == Type::File) return a.type == b.type && a.file == b.file;
  return a.text() == b.text();
}

// Copies a package source (a file, or a name opened for reading) and checks it.
std::unique_ptr<Analysed> analyse(Interp& in, const Object& source) {
  auto a = std::make_unique<Analysed>();
  a->source = source;
  std::shared_ptr<kxps::File> file;
  bool opened = false;
  std::string name;
  if (source.type == Type::File) {
    file = source.file;
    name = "package file";
  } else if (source.type == Type::String || source.type == Type::Name) {
    name = source.text();
    file = kxps::openDeviceFile(in, name, "r");
    opened = true;
  } else {
    in.fail("typecheck");
  }
  FILE* out = createTempFile(a->package.path);
  if (!out) {
    if (opened) file->close(in);
    in.fail("ioerror");
  }
  try {
    copyFile(in, *file, out);
  } catch (...) {
    std::fclose(out);
    if (opened) file->close(in);
    throw;
  }
  bool written = std::fclose(out) == 0;
  if (opened) file->close(in);
  if (!written) in.fail("ioerror");
  checkArchive(a->package, name);
  if (a->package.ok &&
      !kxxps::walkPackage(*a->package.archive, pageDevice.xdpi, pageDevice.ydpi, a->pages, a->package.refusal,
                          &a->tickets, &a->fontsToTurn))
    a->package.ok = false;
  return a;
}

// ---- the page buffer --------------------------------------------------------------

struct Params {
  KxDevice* dev;
  Interp& in;

  void check(int32_t r, const char* name) {
    if (r == PARAM_DONE) return;
    in.currentCommand = name;
    in.fail(r == PARAM_WRONG_TYPE ? "typecheck" : r == PARAM_OUT_OF_RANGE ? "rangecheck" : "undefined");
  }
  static KxDeviceParam named(const char* name) {
    KxDeviceParam p{};
    p.name = name;
    p.name_length = static_cast<int32_t>(std::strlen(name));
    return p;
  }
  void integer(const char* name, int32_t v) {
    KxDeviceParam p = named(name);
    p.type = PARAM_INTEGER;
    p.value.integer = v;
    check(dev->type->dev_set_param(dev, &p), name);
  }
  void boolean(const char* name, bool v) {
    KxDeviceParam p = named(name);
    p.type = PARAM_BOOLEAN;
    p.value.integer = v ? 1 : 0;
    check(dev->type->dev_set_param(dev, &p), name);
  }
  void real(const char* name, double v) {
    KxDeviceParam p = named(name);
    p.type = PARAM_REAL;
    p.value.real = static_cast<float>(v);
    check(dev->type->dev_set_param(dev, &p), name);
  }
  void string(const char* name, const std::string& v) {
    KxDeviceParam p = named(name);
    p.type = PARAM_STRING;
    p.value.string = v.c_str();
    p.length = static_cast<int32_t>(v.size());
    check(dev->type->dev_set_param(dev, &p), name);
  }
  void colorant(int32_t index, const char* name, float r, float g, float b) {
    KxDeviceParam rgb[3] = {};
    float values[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
      rgb[i].type = PARAM_REAL;
      rgb[i].value.real = values[i];
    }
    KxDeviceParam entries[4] = {named("Colorant"), named("ColorantName"), named("Channel"), named("sRGB")};
    entries[0].type = PARAM_INTEGER;
    entries[0].value.integer = index;
    entries[1].type = PARAM_STRING;
    entries[1].value.string = name;
    entries[1].length = static_cast<int32_t>(std::strlen(name));
    entries[2].type = PARAM_INTEGER;
    entries[2].value.integer = index;
    entries[3].type = PARAM_ARRAY;
    entries[3].value.entries = rgb;
    entries[3].length = 3;
    KxDeviceParam p = named("Colorant");
    p.type = PARAM_DICT;
    p.value.entries = entries;
    p.length = 4;
    check(dev->type->dev_set_param(dev, &p), "Colorant");
  }
};

bool wantsCmyk(Interp& in) {
  const Object* status = in.systemdict()->find("nstatusdict");
  if (!status || status->type != Type::Dict) return false;
  const Object* settings = status->dict->find("nRefRIPDefaultSettings");
  if (!settings || settings->type != Type::Dict) return false;
  const Object* space = settings->dict->find("nColorSpace");
  return space && space->text() == "CMYK";
}

uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---- colour modules ----------------------------------------------------------------

constexpr char kDefaultSourceProfile[] = "iccprofiles/sRGB_IEC61966-2-1_withBPC.icc";
constexpr char kDefaultDestinationProfile[] = "iccreg/ISOcoated.icc";

std::string pageDeviceText(const char* key, const std::string& otherwise) {
  const Object* v = pageDevice.settings->find(std::string("n") + key);
  return v && (v->type == Type::Name || v->type == Type::String) ? v->text() : otherwise;
}

// Reads a file of %os% whole; false when it cannot be had.
bool readOsFile(const std::string& name, std::vector<uint8_t>& bytes) {
  kxcore::Mount* m = kxcore::findMount("os");
  if (!m || !m->typed || !m->device.type->dev_open) return false;
  KxDevice* dev = &m->device;
  int32_t d = dev->type->dev_open(dev, name.c_str(), KX_OPEN_READ);
  if (d < 0) return false;
  bytes.clear();
  uint8_t buffer[16384];
  int32_t n;
  while ((n = dev->type->dev_read(dev, d, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  dev->type->dev_close(dev, d);
  return n == 0 && !bytes.empty();
}

// The RGB to CMYK conversion of a CMYK page through the module that its page
// device names as /AlternateCMM, from its source to its destination profile
// (/SourceColorProfile, /DestinationColorProfile, files of %os%) with its
// /RenderingIntent and /BlackPointCompensation. Every band's colours go
// through cmm_invoke_transform; profiles and transform close with the page.
class ColourModule {
 public:
  ~ColourModule() { close(); }

  // True when the page's colours go through a module; false leaves them to
  // the core's own conversion, with a warning when a module was named.
  bool open(Interp& in) {
    std::string name = pageDeviceText("AlternateCMM", "");
    if (name.empty()) return false;
    api_ = kxcore::findCmm(name);
    if (!api_) return warn(in, name, "is not a registered colour module");
    std::vector<uint8_t> source, destination;
    std::string sourceName = pageDeviceText("SourceColorProfile", kDefaultSourceProfile);
    std::string destinationName = pageDeviceText("DestinationColorProfile", kDefaultDestinationProfile);
    if (!readOsFile(sourceName, source)) return warn(in, name, "has no source profile " + sourceName);
    if (!readOsFile(destinationName, destination))
      return warn(in, name, "has no destination profile " + destinationName);
    profiles_[0] = api_->cmm_open_profile_mem(source.data(), static_cast<uint32_t>(source.size()));
    profiles_[1] = api_->cmm_open_profile_mem(destination.data(), static_cast<uint32_t>(destination.size()));
    const Object* intent = pageDevice.settings->find("nRenderingIntent");
    const Object* blackPoint = pageDevice.settings->find("nBlackPointCompensation");
    int32_t intents[2];
    intents[0] = intents[1] = intent && intent->type == Type::Integer ? intent->integer : 0;
    int32_t flags[2];
    flags[0] = flags[1] = blackPoint && blackPoint->type == Type::Boolean && blackPoint->boolean ? 1 : 0;
    int32_t inputs = 0, outputs = 0;
    if (profiles_[0] && profiles_[1])
      transform_ = api_->cmm_open_transform(profiles_, 2, intents, flags, &inputs, &outputs);
    if (!transform_ || inputs != 3 || outputs != 4) {
      close();
      return warn(in, name, "gives no RGB to CMYK transform");
    }
    return true;
  }

  // One band of `colours` RGB pixels into CMYK.
  bool convert(const uint8_t* rgb, uint8_t* cmyk, size_t colours) {
    input_.resize(colours * 3);
    output_.resize(colours * 4);
    for (size_t i = 0; i < colours * 3; ++i) input_[i] = static_cast<float>(rgb[i]) / 255.0f;
    if (!api_->cmm_invoke_transform(transform_, input_.data(), output_.data(), static_cast<uint32_t>(colours)))
      return false;
    for (size_t i = 0; i < colours * 4; ++i)
      cmyk[i] = clampByte(static_cast<int>(std::lround(static_cast<double>(output_[i]) * 255.0)));
    return true;
  }

  std::vector<uint8_t> rgb_, cmyk_;  // a band's pixels before and after

 private:
  bool warn(Interp& in, const std::string& name, const std::string& why) {
    in.writeOutput("%%[ Warning: " + name + " " + why + "; the page keeps the core's own colour conversion ]%%\n");
    return false;
  }
  void close() {
    if (!api_) return;
    if (transform_) api_->cmm_close_transform(transform_);
    for (void*& p : profiles_)
      if (p) api_->cmm_close_profile(p);
    transform_ = nullptr;
    profiles_[0] = profiles_[1] = nullptr;
  }

  KxCmmApi* api_ = nullptr;
  void* profiles_[2] = {nullptr, nullptr};
  void* transform_ = nullptr;
  std::vector<float> input_, output_;
};

// One band of the surface: `lines` lines from `firstLine`, the rest white.
// A CMYK band goes through the page's colour module when it has one.
void fillBand(const PageSurface& surface, int firstLine, int lines, bool cmyk, ColourModule* module,
              std::vector<uint8_t>& band, size_t lineBytes) {
  const int width = surface.width;
  const size_t rgbBytes = static_cast<size_t>(width) * 3;
  if (module && lines > 0) {
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(lines);
    module->rgb_.resize(pixels * 3);
    for (int r = 0; r < lines; ++r)
      std::memcpy(module->rgb_.data() + static_cast<size_t>(r) * rgbBytes, surface.line(firstLine + r), rgbBytes);
    module->cmyk_.resize(pixels * 4);
    if (module->convert(module->rgb_.data(), module->cmyk_.data(), pixels)) {
      for (int r = 0; r < kBandHeight; ++r) {
        uint8_t* out = band.data() + static_cast<size_t>(r) * lineBytes;
        if (r >= lines) {
          std::memset(out, 0, lineBytes);
          continue;
        }
        size_t bytes = static_cast<size_t>(width) * 4;
        std::memcpy(out, module->cmyk_.data() + static_cast<size_t>(r) * bytes, bytes);
        std::memset(out + bytes, 0, lineBytes - bytes);
      }
      return;
    }
  }
  if (!cmyk && lines > 0) {
    // The surface's lines are the band's lines, padding and all.
    std::memcpy(band.data(), surface.line(firstLine), static_cast<size_t>(lines) * lineBytes);
    if (lines < kBandHeight)
      std::memset(band.data() + static_cast<size_t>(lines) * lineBytes, 0xff,
                  static_cast<size_t>(kBandHeight - lines) * lineBytes);
    return;
  }
  for (int r = 0; r < kBandHeight; ++r) {
    uint8_t* out = band.data() + static_cast<size_t>(r) * lineBytes;
    if (r >= lines) {
      std::memset(out, cmyk ? 0 : 0xff, lineBytes);
      continue;
    }
    const unsigned char* in = surface.line(firstLine + r);
    for (int x = 0; x < width; ++x) {
      int red = in[3 * x], green = in[3 * x + 1], blue = in[3 * x + 2];
      int k = 255 - std::max(red, std::max(green, blue));
      out[4 * x] = clampByte(255 - red - k);
      out[4 * x + 1] = clampByte(255 - green - k);
      out[4 * x + 2] = clampByte(255 - blue - k);
      out[4 * x + 3] = static_cast<uint8_t>(k);
    }
    std::memset(out + static_cast<size_t>(width) * 4, 0, lineBytes - static_cast<size_t>(width) * 4);
  }
}

KxDevice* pageBuffer(Interp& in) {
  kxcore::Mount* m = kxcore::findMount("pagebuffer");
  if (!m || !m->typed) in.fail("undefinedfilename");
  return &m->device;
}

// One pass of a page (1 of 1 when it is painted at once).
void deliverPass(Interp& in, PageSurface& surface, const kxxps::WalkedPage& page, int32_t number, int32_t pass,
                 int32_t passes, ColourModule* module) {
  KxDevice* dev = pageBuffer(in);
  bool cmyk = wantsCmyk(in);
  int32_t channels = cmyk ? 4 : 3;
  int32_t width = static_cast<int32_t>(page.pixelWidth), height = static_cast<int32_t>(page.pixelHeight);
  int64_t bandWidth = (int64_t{width} * channels * 8 + 31) / 32 * 32;
  size_t lineBytes = static_cast<size_t>(bandWidth / 8);
  int32_t bands = (height + kBandHeight - 1) / kBandHeight;
  Params p{dev, in};
  p.integer("ImageWidth", width);
  p.integer("ImageHeight", height);
  p.integer("XResolution", static_cast<int32_t>(std::floor(pageDevice.xdpi)));
  p.real("XResFrac", pageDevice.xdpi - std::floor(pageDevice.xdpi));
  p.integer("YResolution", static_cast<int32_t>(std::floor(pageDevice.ydpi)));
  p.real("YResFrac", pageDevice.ydpi - std::floor(pageDevice.ydpi));
  p.integer("BandWidth", static_cast<int32_t>(bandWidth));
  p.integer("BandHeight", kBandHeight);
  p.integer("NumBands", bands);
  p.integer("RasterDepth", 8);
  p.integer("InterleavingStyle", 2);
  p.integer("NumChannels", channels);
  p.string("ColorantFamily", cmyk ? "DeviceCMYK" : "DeviceRGB");
  p.integer("NumColorants", channels);
  if (cmyk) {
    p.colorant(0, "Cyan", 0, 1, 1);
    p.colorant(1, "Magenta", 1, 0, 1);
    p.colorant(2, "Yellow", 1, 1, 0);
    p.colorant(3, "Black", 0, 0, 0);
  } else {
    p.colorant(0, "Red", 1, 0, 0);
    p.colorant(1, "Green", 0, 1, 0);
    p.colorant(2, "Blue", 0, 0, 1);
  }
  p.integer("Separation", 1);
  p.integer("NumSeparations", 1);
  p.string("PageBufferType", pageDevice.bufferType);
  p.integer("PageNumber", number);
  p.integer("DocumentNumber", page.document);
  p.boolean("PrintPage", pass == passes);

  in.currentCommand = "showpage";
  int32_t d = dev->type->dev_open(dev, "", KX_OPEN_WRITE);
  job.pageOpened = true;
  if (d < 0) in.fail(kxps::deviceErrorName(dev->type->dev_last_error(dev)));
  try {
    std::vector<uint8_t> band(lineBytes * kBandHeight), painted;
    // This pass's slice of each line, in bytes; the last reaches the line's end.
    size_t sliceFrom = static_cast<size_t>(int64_t{width} * (pass - 1) / passes) * static_cast<size_t>(channels);
    size_t sliceTo = pass == passes ? lineBytes
                                    : static_cast<size_t>(int64_t{width} * pass / passes) * static_cast<size_t>(channels);
    for (int32_t b = 0; b < bands; ++b) {
      int first = b * kBandHeight;
      const int lines = std::min(kBandHeight, height - first);
      // A whole RGB band painted at once is the surface's own lines, padding
      // and all: it goes to the page buffer from there, uncopied.
      const bool inPlace = !cmyk && passes == 1 && lines == kBandHeight && surface.stride == lineBytes;
      if (!inPlace) fillBand(surface, first, lines, cmyk, module, band, lineBytes);
      Zr32x2 position{static_cast<uint32_t>(b), 0};
      if (!dev->type->dev_seek(dev, d, &position, 0)) in.fail(kxps::deviceErrorName(dev->type->dev_last_error(dev)));
      const uint8_t* out = inPlace ? surface.line(first) : band.data();
      const int32_t size = static_cast<int32_t>(band.size());
      if (passes > 1) {
        painted.resize(band.size());
        if (dev->type->dev_read(dev, d, painted.data(), size) != size)
          in.fail(kxps::deviceErrorName(dev->type->dev_last_error(dev)));
        for (size_t line = 0; line < static_cast<size_t>(kBandHeight); ++line)
          std::memcpy(painted.data() + line * lineBytes + sliceFrom, band.data() + line * lineBytes + sliceFrom,
                      sliceTo - sliceFrom);
        out = painted.data();
      }
      int32_t n = dev->type->dev_write(dev, d, out, size);
      if (n != size) in.fail(n < 0 ? kxps::deviceErrorName(dev->type->dev_last_error(dev)) : "ioerror");
      // The page buffer is done with the band (the band copy is reused for
      // the next): its lines go white for the next page while they are
      // still in the cache, which costs less than painting the whole page
      // from memory before it is drawn.
      if (passes == 1) surface.paintLines(first, lines);
      in.tickle();
    }
    if (passes == 1) surface.white = true;
  } catch (...) {
    dev->type->dev_abort(dev, d);
    if (passes > 1) dev->type->dev_delete(dev, "");
    throw;
  }
  if (dev->type->dev_close(dev, d) < 0) in.fail(kxps::deviceErrorName(dev->type->dev_last_error(dev)));
}

// The passes a page is painted in: the setting QV_RIPCORE_PASSES, 2 to 8;
// any other value, one.
int32_t paintPasses() {
  const char* text = std::getenv("QV_RIPCORE_PASSES");
  if (!text || !*text) return 1;
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  return *end == '\0' && n >= 2 && n <= 8 ? static_cast<int32_t>(n) : 1;
}

// Hands a rendered page to the page buffer: its parameters, then each band
// at its index; an error aborts the open page. A page painted in passes goes
// through the band store: every pass but the last opens the page with
// PrintPage false and lays its vertical slice of the page over each band it
// reads back; the last pass completes each band and prints it.
void deliverPage(Interp& in, PageSurface& surface, const kxxps::WalkedPage& page, int32_t number) {
  const int32_t passes = paintPasses();
  ColourModule module;
  bool converts = wantsCmyk(in) && module.open(in);
  for (int32_t pass = 1; pass <= passes; ++pass)
    deliverPass(in, surface, page, number, pass, passes, converts ? &module : nullptr);
  if (passes > 1) {
    KxDevice* dev = pageBuffer(in);
    dev->type->dev_delete(dev, "");  // ends the band store; its refusal is its answer
  }
  char line[48];
  std::snprintf(line, sizeof line, "%%%%[ Page: %d ]%%%%\n", number);
  in.writeOutput(line);
}

// The page's size in pixels at the page device's resolution: its /PageSize
// when one is set, else the FixedPage's own size. False when a side comes
// out at 0 or over the limit.
bool sizePage(kxxps::WalkedPage& page) {
  double width = pageDevice.pageWidth > 0 ? pageDevice.pageWidth * 96.0 / 72.0 : page.width;
  double height = pageDevice.pageHeight > 0 ? pageDevice.pageHeight * 96.0 / 72.0 : page.height;
  page.pixelWidth = kxxps::pagePixels(width, pageDevice.xdpi);
  page.pixelHeight = kxxps::pagePixels(height, pageDevice.ydpi);
  return page.pixelWidth > 0 && page.pixelHeight > 0 && page.pixelWidth <= kxxps::kMaxPageSide &&
         page.pixelHeight <= kxxps::kMaxPageSide;
}

// How a FixedPage meets its medium (the page device's /PageSize, else the
// FixedPage's own size), in degrees clockwise: a landscape page whose
// effective ticket asks Landscape is turned onto a portrait medium by 90°
// counter-clockwise and one that asks ReverseLandscape by 90° clockwise, as
// the Print Schema defines the two; a portrait page that asks
// ReversePortrait is turned by 180° on a portrait medium. Any other page is
// drawn as it stands.
int pageTurn(const kxxps::WalkedPage& page, Orientation orientation) {
  const double mediumWidth = pageDevice.pageWidth > 0 ? pageDevice.pageWidth * 96.0 / 72.0 : page.width;
  const double mediumHeight = pageDevice.pageHeight > 0 ? pageDevice.pageHeight * 96.0 / 72.0 : page.height;
  const bool portraitMedium = mediumHeight > mediumWidth;
  switch (orientation) {
    case Orientation::Landscape:
      return page.width > page.height && portraitMedium ? 270 : 0;
    case Orientation::ReverseLandscape:
      return page.width > page.height && portraitMedium ? 90 : 0;
    case Orientation::ReversePortrait:
      return page.height >= page.width && mediumHeight >= mediumWidth ? 180 : 0;
    default:
      return 0;
  }
}

// What MuPDF said of a page it drew only in part, on the monitor.
void warnPartial(Interp& in, const std::string& part, const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings)
    in.writeOutput("%%[ Warning: " + part + " is drawn only in part: " + w + " ]%%\n");
}

// MuPDF's reader knows an obfuscated font by its name, the core by its
// content type: where they disagree on a font, the package is copied into a
// new temporary file, each part an entry, with that font obfuscated (which
// also undoes an obfuscated one), so that the reader undoes what it should.
void turnFonts(Interp& in, Package& package, const std::vector<std::string>& fonts) {
  std::set<std::string> keys;
  for (const std::string& f : fonts) keys.insert(kxzip::partKey(f));
  std::string path;
  FILE* probe = createTempFile(path);
  if (!probe) in.fail("ioerror");
  std::fclose(probe);
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) in.fail("ioerror");
  bool ok = true;
  std::string bytes;
  for (const auto& [key, part] : package.archive->parts()) {
    ok = package.archive->read(part, bytes, UINT64_MAX);
    if (ok && keys.count(key)) {
      auto font = std::find_if(fonts.begin(), fonts.end(), [&](const std::string& f) { return kxzip::partKey(f) == key; });
      kxxps::obfuscateFont(*font, bytes);
    }
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip64(zf, part.name.substr(1).c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    ok = zipCloseFileInZip(zf) == ZIP_OK && ok;
    if (!ok) break;
  }
  if (zipClose(zf, nullptr) != ZIP_OK || !ok) in.fail("ioerror");
  Package turned;
  turned.path = path;
  checkArchive(turned, "/", false);
  if (!turned.ok) in.fail("ioerror");
  package.path = turned.path;
  package.archive = std::move(turned.archive);
}

// Renders every page of a checked package once, in order, with the
// PrintTicket traffic of the job, its documents and its pages around them.
void renderPackage(Interp& in, Package& package, const std::vector<kxxps::WalkedPage>& pages,
                   const kxxps::WalkedTickets& ticketParts, std::vector<std::string>& fontsToTurn) {
  // (Once: a package run again is the turned copy.)
  if (!fontsToTurn.empty()) turnFonts(in, package, std::exchange(fontsToTurn, {}));
  kxdraw::Document document;
  std::string error;
  if (!document.open(package.path, error)) return refuse(in, {"the package cannot be opened: " + error, "/"});
  if (static_cast<size_t>(document.pageCount()) > pages.size())
    return refuse(in, {"more pages than the documents list", "/"});
  if (static_cast<size_t>(document.pageCount()) < pages.size())
    return refuse(in, {"fewer pages than the documents list", "/"});
  TicketTraffic tickets(in, *package.archive);
  tickets.start(0, ticketParts.job);
  // One surface serves the pages while their size stays, and the next job
  // of this process after them: each page is painted white before it is
  // drawn, so nothing of an earlier page shows.
  struct SurfaceRef {
    std::unique_ptr<PageSurface> s = std::move(keptSurface);
    ~SurfaceRef() { keptSurface = std::move(s); }
  } surfaceRef;
  size_t index = 0;
  for (size_t di = 0; di < ticketParts.documents.size(); ++di) {
    tickets.start(1, ticketParts.documents[di]);
    for (; index < pages.size() && pages[index].document == static_cast<int>(di + 1); ++index) {
      kxxps::WalkedPage walked = pages[index];
      tickets.details(walked);
      tickets.start(2, walked.ticket);
      if (!sizePage(walked)) return refuse(in, {"page side of 0 or over 32767 pixels", walked.part});
      const int width = static_cast<int>(walked.pixelWidth), height = static_cast<int>(walked.pixelHeight);
      if (!surfaceRef.s || surfaceRef.s->width != width || surfaceRef.s->height != height) {
        surfaceRef.s.reset();
        surfaceRef.s = std::make_unique<PageSurface>(width, height);
      }
      PageSurface& surface = *surfaceRef.s;
      if (!surface.pixels) {
        surfaceRef.s.reset();
        in.fail("VMerror");
      }
      surface.paintWhite();
      surface.white = false;  // drawn over from here
      kxdraw::Placement placement{pageDevice.xdpi, pageDevice.ydpi, pageTurn(walked, tickets.orientation()),
                                  walked.width, walked.height};
      bool unreadable = false;
      std::vector<std::string> warnings;
      if (!document.draw(static_cast<int>(index), {surface.pixels, width, height, surface.stride}, placement, error,
                         unreadable, warnings))
        return refuse(in, {std::string(unreadable ? "the page cannot be read: " : "the page cannot be rendered: ") +
                               error,
                           walked.part});
      warnPartial(in, walked.part, warnings);
      deliverPage(in, surface, walked, ++job.pageNumber);
      tickets.end(2);
    }
    tickets.end(1);
  }
  if (index != pages.size()) return refuse(in, {"fewer pages than the documents list", "/"});
  tickets.end(0);
}

// ---- folders -------------------------------------------------------------------------

// The name a listing gives, without its escapes and leading slash.
std::string entryName(const char* name, int32_t length) {
  std::string out;
  for (int32_t i = 0; i < length; ++i) {
    if (name[i] == '\\' && i + 1 < length) ++i;
    out += name[i];
  }
  while (!out.empty() && out[0] == '/') out.erase(0, 1);
  return out;
}

// Zips every file the mount lists into a temporary file (stored, not
// compressed), reading each through the device.
void zipMount(Interp& in, kxcore::Mount* mount, Package& package) {
  KxDevice* dev = &mount->device;
  KxDeviceType* t = dev->type;
  FILE* probe = createTempFile(package.path);
  if (!probe) in.fail("ioerror");
  std::fclose(probe);
  zipFile zf = zipOpen64(package.path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) in.fail("ioerror");
  std::vector<std::string> names;
  if (t->dev_list_start) {
    void* handle = t->dev_list_start(dev, "*");
    if (handle) {
      for (;;) {
        KxDeviceListEntry entry{};
        int32_t r = t->dev_list_next(dev, &handle, "*", &entry);
        if (r != 1) {
          t->dev_list_end(dev, handle);
          if (r < 0) {
            zipClose(zf, nullptr);
            in.fail(kxps::deviceErrorName(t->dev_last_error(dev)));
          }
          break;
        }
        names.emplace_back(entry.name, static_cast<size_t>(entry.name_length));
      }
    }
  }
  for (const std::string& listed : names) {
    int32_t d = t->dev_open(dev, listed.c_str(), KX_OPEN_READ);
    if (d < 0) {
      zipClose(zf, nullptr);
      in.fail(kxps::deviceErrorName(t->dev_last_error(dev)));
    }
    int copied = copyIntoZip(dev, d, zf, entryName(listed.data(), static_cast<int32_t>(listed.size())), nullptr);
    t->dev_close(dev, d);
    if (copied != 1) {
      zipClose(zf, nullptr);
      in.fail("ioerror");
    }
  }
  if (zipClose(zf, nullptr) != ZIP_OK) in.fail("ioerror");
  checkArchive(package, mount->name);
}

// ---- operators ---------------------------------------------------------------------------

std::shared_ptr<kxps::Dict> popDict(Interp& in) {
  if (in.top().type != Type::Dict) in.fail("typecheck");
  return in.pop().dict;
}

// The two numbers of an array such as [x y].
void readPair(Interp& in, const Object& v, double& a, double& b) {
  if (v.type != Type::Array) in.fail("typecheck");
  if (v.length != 2) in.fail("rangecheck");
  const Object& x = (*v.array)[v.offset];
  const Object& y = (*v.array)[v.offset + 1];
  if (!x.isNumber() || !y.isNumber()) in.fail("typecheck");
  a = x.number();
  b = y.number();
}

void opSetPageDevice(Interp& in) {
  std::shared_ptr<kxps::Dict> d = popDict(in);
  PageDevice next = pageDevice;
  for (const kxps::Dict::Entry& e : d->entries) {
    if (e.key == "nPageBufferType") {
      if (e.value.type != Type::Name && e.value.type != Type::String) in.fail("typecheck");
      if (e.value.text().empty() || e.value.text().size() > 31) in.fail("rangecheck");
      next.bufferType = e.value.text();
    } else if (e.key == "nHWResolution") {
      readPair(in, e.value, next.xdpi, next.ydpi);
      if (!(next.xdpi >= 1 && next.xdpi <= 100000 && next.ydpi >= 1 && next.ydpi <= 100000)) in.fail("rangecheck");
    } else if (e.key == "nPageSize") {
      readPair(in, e.value, next.pageWidth, next.pageHeight);
      if (!(next.pageWidth > 0 && next.pageWidth <= 1000000 && next.pageHeight > 0 && next.pageHeight <= 1000000))
        in.fail("rangecheck");
    }
  }
  // Every key is kept for the settings that later jobs give.
  for (const kxps::Dict::Entry& e : d->entries) next.settings->put(e.keyObject, e.value);
  pageDevice = next;
}

void opSetUserParams(Interp& in) {
  std::shared_ptr<kxps::Dict> d = popDict(in);
  for (const kxps::Dict::Entry& e : d->entries) userParams->put(e.keyObject, e.value);
}

void opAnalyseZip(Interp& in) {
  in.need(2);
  if (in.top().type != Type::Null && in.top().type != Type::Dict) in.fail("typecheck");
  const Object& source = in.top(1);
  if (source.type != Type::File && source.type != Type::String && source.type != Type::Name) in.fail("typecheck");
  std::unique_ptr<Analysed> a = analyse(in, source);
  in.pop();
  Object src = in.pop();
  in.push(src);
  if (!a->package.ok) {
    refuse(in, a->package.refusal);
    in.push(Object());
    in.push(Object::makeBool(false));
    job.analysed.push_back(std::move(a));
    return;
  }
  in.push(Object::makeInt(static_cast<int32_t>(a->pages.size())));
  in.push(Object::makeBool(true));
  job.analysed.push_back(std::move(a));
}

// runZIP takes the package source that the text left, or, when the text
// left none (the spool copy's text keeps no copy of the name), the package
// that analyseZIP checked last.
void opRunZip(Interp& in) {
  bool given = !in.stack().empty() && (in.top().type == Type::File || in.top().type == Type::String ||
                                        in.top().type == Type::Name);
  Analysed* found = nullptr;
  if (!given) {
    if (job.analysed.empty()) in.fail("stackunderflow");
    found = job.analysed.back().get();
  } else {
    const Object& source = in.top();
    for (auto& a : job.analysed)
      if (sameSource(a->source, source)) found = a.get();
    if (!found) {
      job.analysed.push_back(analyse(in, source));
      found = job.analysed.back().get();
    }
    in.pop();
  }
  if (!found->package.ok) return refuse(in, found->package.refusal);
  renderPackage(in, found->package, found->pages, found->tickets, found->fontsToTurn);
}

void opXmlExec(Interp& in) {
  if (in.top().type == Type::Dict || in.top().type == Type::Null) in.pop();
  if (in.top().type != Type::File) in.fail("typecheck");
  std::shared_ptr<kxps::File> file = in.top().file;
  if (file->kind != kxps::File::Kind::Device || !file->mount || !file->mount->typed) in.fail("invalidfileaccess");
  kxcore::Mount* mount = file->mount;
  in.pop();
  file->close(in);
  Package* package = nullptr;
  Package own;
  if (mount->device.type->device_number == kxcore::kXpsStreamDeviceNumber) {
    package = xpsStreamPackage();
    if (!package) in.fail("undefinedfilename");
  } else if (mount->device.type->device_number == kxcore::kXpsManagedDeviceNumber) {
    if (!gatherPackage(in, mount, own)) return;
    package = &own;
  } else {
    zipMount(in, mount, own);
    package = &own;
  }
  std::vector<kxxps::WalkedPage> pages;
  kxxps::WalkedTickets tickets;
  std::vector<std::string> fontsToTurn;
  if (package->ok && !kxxps::walkPackage(*package->archive, pageDevice.xdpi, pageDevice.ydpi, pages,
                                         package->refusal, &tickets, &fontsToTurn))
    package->ok = false;
  if (!package->ok) return refuse(in, package->refusal);
  renderPackage(in, *package, pages, tickets, fontsToTurn);
}

const Object* definedResource(const std::string& category, const std::string& key) {
  auto c = resources.find(category);
  if (c == resources.end()) return nullptr;
  auto r = c->second.find(key);
  return r == c->second.end() ? nullptr : &r->second;
}

bool isText(const Object& o) { return o.type == Type::Name || o.type == Type::String; }

// key category findresource instance: the core's ZIP procedure set, what
// defineresource gave, or a procedure set of the kit's folder procsets on
// %os%, which defines itself when it is run.
void opFindResource(Interp& in) {
  in.need(2);
  if (!isText(in.top(0)) || !isText(in.top(1))) in.fail("typecheck");
  std::string category = in.top(0).text(), key = in.top(1).text();
  if (category == "ProcSet" && key == "ZrtZIP") {
    in.pop();
    in.pop();
    if (zipProcSet.type != Type::Dict) {
      zipProcSet = Object::makeDict();
      const kxps::OperatorEntry procs[] = {{"analyseZIP", opAnalyseZip}, {"runZIP", opRunZip}};
      kxps::registerOperatorTable(*zipProcSet.dict, procs, std::size(procs));
    }
    in.push(zipProcSet);
    return;
  }
  const Object* found = definedResource(category, key);
  if (!found && category == "ProcSet" && kxcore::findMount("os")) {
    in.push(Object::makeString("%os%procsets/" + key));
    try {
      in.execute(Object::makeName("run", true));
    } catch (const kxps::PsError& e) {
      if (e.name != "undefinedfilename") throw;
      in.pop();
      in.currentCommand = "findresource";
      in.fail("undefinedresource");
    }
    found = definedResource(category, key);
  }
  in.currentCommand = "findresource";
  if (!found) in.fail("undefinedresource");
  Object instance = *found;
  in.pop();
  in.pop();
  in.push(instance);
}

// key instance category defineresource instance
void opDefineResource(Interp& in) {
  in.need(3);
  if (!isText(in.top(0)) || kxps::Dict::keyOf(in.top(2)).empty()) in.fail("typecheck");
  std::string category = in.top(0).text(), key = in.top(2).type == Type::Integer ? std::to_string(in.top(2).integer)
                                                                                  : in.top(2).text();
  Object instance = in.top(1);
  resources[category][key] = instance;
  in.pop();
  in.pop();
  in.pop();
  in.push(instance);
}

Object numberArray(double a, double b) {
  Object o;
  o.type = Type::Array;
  o.array = std::make_shared<std::vector<Object>>(std::vector<Object>{Object::makeReal(a), Object::makeReal(b)});
  o.length = 2;
  return o;
}

// currentpagedevice dict: every key that was set, with the resolution, the
// page size (when one is set) and the page-buffer type as they stand.
void opCurrentPageDevice(Interp& in) {
  Object d = Object::makeDict();
  for (const kxps::Dict::Entry& e : pageDevice.settings->entries)
    if (e.key != "nPageSize") d.dict->put(e.keyObject, e.value);
  d.dict->put(Object::makeName("HWResolution", false), numberArray(pageDevice.xdpi, pageDevice.ydpi));
  if (pageDevice.pageWidth > 0)
    d.dict->put(Object::makeName("PageSize", false), numberArray(pageDevice.pageWidth, pageDevice.pageHeight));
  d.dict->put(Object::makeName("PageBufferType", false), Object::makeName(pageDevice.bufferType, false));
  in.push(d);
}

const kxps::OperatorEntry kJobOperators[] = {
    {"setpagedevice", opSetPageDevice},
    {"setuserparams", opSetUserParams},
    {"findresource", opFindResource},
    {"defineresource", opDefineResource},
    {"currentpagedevice", opCurrentPageDevice},
    {"xmlexec", opXmlExec},
};

}  // namespace

FILE* createTempFile(std::string& path) {
  std::string pattern = (tempFolder() / "qvripcore-XXXXXX").string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(pattern.c_str());
    return nullptr;
  }
  path = pattern;
  job.tempFiles.push_back(pattern);
  return f;
}

void checkArchive(Package& package, const std::string& source, bool walked) {
  package.archive = std::make_unique<kxzip::Archive>();
  std::string reason, where;
  // The walk that follows reads the fonts again: their checked content is
  // kept for it.
  package.ok = package.archive->open(package.path, reason, where,
                                     walked ? std::function<bool(const std::string&)>(kxxps::isFontName) : nullptr);
  if (!package.ok) package.refusal = kxxps::Refusal{reason, where.empty() ? source : "/" + where};
}

void refuse(Interp& in, const kxxps::Refusal& refusal) {
  in.writeOutput("XPS package refused: " + refusal.reason + ": " + refusal.part + "\n");
  failJob();
}

void failJob() {
  KxDevice* config = KxFindDevice("config");
  if (!config || !config->type->dev_set_param) return;
  KxDeviceParam p{};
  p.name = "ConfigJobFailed";
  p.name_length = 15;
  p.type = PARAM_BOOLEAN;
  p.value.integer = 1;
  config->type->dev_set_param(config, &p);
}

void copyFile(Interp& in, kxps::File& source, FILE* out) {
  if (!source.reading) in.fail("invalidaccess");
  for (;;) {
    if (source.position < source.buffer.size()) {
      size_t n = source.buffer.size() - source.position;
      if (std::fwrite(source.buffer.data() + source.position, 1, n, out) != n) in.fail("ioerror");
      source.position = source.buffer.size();
    }
    int c = source.get(in);
    if (c < 0) break;
    if (std::fputc(c, out) == EOF) in.fail("ioerror");
    KxOftenCore();
  }
}

Interp* activeInterp() { return active; }

int copyIntoZip(KxDevice* dev, int32_t d, void* zip, const std::string& entry, std::string* keep) {
  zip_fileinfo info{};
  if (zipOpenNewFileInZip64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1) != ZIP_OK) return 0;
  std::vector<uint8_t> buffer(65536);
  int result = 1;
  for (;;) {
    int32_t n = dev->type->dev_read(dev, d, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n <= 0) {
      if (n < 0) result = -1;
      break;
    }
    if (keep) keep->append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
      result = 0;
      break;
    }
    KxOftenCore();
  }
  if (zipCloseFileInZip(zip) != ZIP_OK && result == 1) result = 0;
  return result;
}

void endJob(Interp& in) {
  if (job.pageOpened) {
    job.pageOpened = false;
    if (kxcore::Mount* m = kxcore::findMount("pagebuffer"); m && m->typed) {
      KxDeviceParam p = Params::named("PageNumber");
      p.type = PARAM_INTEGER;
      p.value.integer = 0;
      m->device.type->dev_set_param(&m->device, &p);
    }
  }
  xpsStreamJobEnd();
  job.analysed.clear();
  for (const std::string& path : job.tempFiles) std::remove(path.c_str());
  job.tempFiles.clear();
  job.pageNumber = 0;
  // A page size and the colour settings that a job's tickets set end with the job.
  pageDevice.pageWidth = pageDevice.pageHeight = 0;
  std::erase_if(pageDevice.settings->entries, [](const kxps::Dict::Entry& e) {
    return e.key == "nAlternateCMM" || e.key == "nSourceColorProfile" || e.key == "nDestinationColorProfile" ||
           e.key == "nRenderingIntent" || e.key == "nBlackPointCompensation";
  });
  (void)in;
}

}  // namespace kxjob

namespace kxps {

void registerJobOperators(Interp& in, Dict& systemdict) {
  kxjob::active = &in;
  kxjob::resources.clear();
  registerOperatorTable(systemdict, kxjob::kJobOperators, std::size(kxjob::kJobOperators));
}

}  // namespace kxps

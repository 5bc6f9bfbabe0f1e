// Benchmark of the RAM file device: 32 MiB of generated page markup written
// through a RAM mount in 16 KiB writes, closed (compressed at rest), reopened,
// read back in 16 KiB reads and closed again (the reopen dropped the owned
// compressed form, so the last close compresses once more). The same work
// with zlib's calls alone is compress2, uncompress, compress2. Best of three
// runs each; prints
//   ramfile: <seconds>
//   zlib: <seconds>
//   ratio ramfile/zlib: <n>
// and whether the target (at most 1.35) holds.
//
//   bench_ripfiles [MiB]   the size of the file (default 32)
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mem.h"
#include "skindevs.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kPiece = 16384;

// to_chars writes no terminating null, so the string is built from the returned end pointer. The
// decimal point does not depend on the locale.
std::string decimal(double value, int digits) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  return std::string(text, result.ptr);
}

// Fixed-page markup: glyph runs and paths with changing coordinates.
std::string markup(size_t bytes) {
  std::string text = "<FixedPage Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">\n";
  uint32_t seed = 12345;
  auto next = [&](uint32_t range) {
    // The multiplication wraps modulo 2^32. The low eight bits are dropped because in such a
    // generator they repeat after very short periods, which would show in the small ranges used
    // below.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  char line[256];
  while (text.size() < bytes) {
    int n;
    if (next(3) == 0)
      n = std::snprintf(line, sizeof line,
                        "  <Glyphs Fill=\"#FF%06X\" FontUri=\"/Resources/f%u.odttf\" FontRenderingEmSize=\"%u.%u\" "
                        "OriginX=\"%u.%u\" OriginY=\"%u.%u\" Indices=\"%u;%u;%u\" UnicodeString=\"Page text %u\" />\n",
                        next(0xFFFFFF), next(8), 8 + next(10), next(100), next(800), next(100), next(1000), next(100),
                        next(90), next(90), next(90), next(100000));
    else
      n = std::snprintf(line, sizeof line,
                        "  <Path Stroke=\"#FF%06X\" StrokeThickness=\"%u.%u\" Data=\"M %u.%u,%u.%u L %u.%u,%u.%u Z\" />\n",
                        next(0xFFFFFF), next(4), next(100), next(816), next(100), next(1056), next(100), next(816),
                        next(100), next(1056), next(100));
    text.append(line, static_cast<size_t>(n));
  }
  // The loop stops only once the text has reached the size, so the last line can overshoot; the
  // cut gives exactly the requested size and may end in the middle of an element.
  text.resize(bytes);
  return text;
}

// Keeps a RAM device mounted for its own lifetime. The device holds a raw pointer into storage, so
// storage must not be resized, and a copied mount would still point into the first one's buffer.
struct RamMount {
  RamMount() : storage(static_cast<size_t>(ram_device_type.private_size)) {
    device.name = "tmp";
    device.type = &ram_device_type;
    device.private_data = storage.data();
    // The private area is attached before dev_init is called, and the prefix is set on the
    // initialised device.
    if (ram_device_type.dev_init(&device) != 0) std::abort();
    std::string prefix = "tmp/tmp";
    KxDeviceParam p{};
    p.name = "Prefix";
    p.name_length = 6;
    p.type = PARAM_STRING;
    p.value.string = prefix.c_str();
    p.length = static_cast<int32_t>(prefix.size());
    ram_device_type.dev_set_param(&device, &p);
  }
  // The destructor body runs before the members are destroyed, so storage still exists during the
  // dismount.
  ~RamMount() { ram_device_type.dev_dismount(&device); }
  std::vector<unsigned char> storage;
  KxDevice device{};
};

// Times one pass from the first open to the second close. The buffer back must hold at least
// text.size() bytes.
double ramRun(RamMount& mount, const std::string& text, std::vector<char>& back) {
  KxDevice* dev = &mount.device;
  KxDeviceType* t = dev->type;
  auto start = Clock::now();
  int32_t d = t->dev_open(dev, "bench/markup", DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE);
  if (d < 0) std::abort();
  for (size_t at = 0; at < text.size(); at += kPiece) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(kPiece, text.size() - at));
    if (t->dev_write(dev, d, reinterpret_cast<const uint8_t*>(text.data() + at), n) != n) std::abort();
  }
  t->dev_close(dev, d);
  d = t->dev_open(dev, "bench/markup", DEV_OPEN_READ);
  if (d < 0) std::abort();
  size_t got = 0;
  // A negative result ends the loop just like end of file; the length check below then catches a
  // short read.
  for (int32_t n; (n = t->dev_read(dev, d, reinterpret_cast<uint8_t*>(back.data() + got), kPiece)) > 0;)
    got += static_cast<size_t>(n);
  t->dev_close(dev, d);
  // The clock stops here, so the comparison and the delete do not count.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (got != text.size() || std::memcmp(back.data(), text.data(), got) != 0) std::abort();
  // Each run thus creates the file anew.
  t->dev_delete(dev, "bench/markup");
  return seconds;
}

double zlibRun(const std::string& text, std::vector<char>& back) {
  auto start = Clock::now();
  uLongf length = static_cast<uLongf>(text.size());
  // The buffer is as large as the text, which suffices because markup shrinks; input that did not
  // would make compress2 fail and abort the run.
  std::vector<Bytef> packed(length);
  if (compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(text.data()), text.size(), Z_DEFAULT_COMPRESSION) !=
      Z_OK)
    std::abort();
  // zlib takes the capacity in this variable and returns the actual size in it.
  uLongf plain = static_cast<uLongf>(back.size());
  if (uncompress(reinterpret_cast<Bytef*>(back.data()), &plain, packed.data(), length) != Z_OK) std::abort();
  // The first call left the compressed size in length, so the second needs a fresh capacity.
  uLongf again = static_cast<uLongf>(text.size());
  if (compress2(packed.data(), &again, reinterpret_cast<const Bytef*>(back.data()), plain, Z_DEFAULT_COMPRESSION) !=
      Z_OK)
    std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 32;
  // atoi gives 0 for text that is not a number, which also selects the default.
  if (mib == 0) mib = 32;
  memInit(static_cast<size_t>(512) << 20);
  std::string text = markup(mib << 20);
  std::vector<char> back(text.size());
  RamMount mount;
  double ram = 1e9, z = 1e9;
  // The two sides alternate, so a slow spell of the machine is less likely to hit only one.
  for (int run = 0; run < 3; ++run) {
    ram = std::min(ram, ramRun(mount, text, back));
    z = std::min(z, zlibRun(text, back));
  }
  double ratio = ram / z;
  std::printf("ramfile: %s\nzlib: %s\nratio ramfile/zlib: %s\n", decimal(ram, 3).c_str(), decimal(z, 3).c_str(),
              decimal(ratio, 2).c_str());
  // The unrounded ratio decides: 1.354 prints as 1.35 yet counts as missed. The exit status is 0
  // either way.
  std::printf("target (ratio at most 1.35): %s\n", ratio <= 1.35 ? "met" : "missed");
  return 0;
}

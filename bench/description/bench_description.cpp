// Benchmark of the model's description: a compile of its text, a load
// through a current cache, and a repeated request for the same printer in
// one process. Prints
//   compile: <seconds>
//   cache load: <seconds>
//   repeated request: <seconds>
//   ratio compile/cache-load: <n>
//   ratio compile/repeated-request: <n>
// in a system root of its own, removed at the end.
#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/desc.h"
#include "core/module.h"
#include "description/desc_compile.h"
#include "spooler/winspool.h"
#include "win32/files.h"
#include "win32/kobject.h"
#include "win32/settings.h"
#include "win32/windows.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per run of `work`, over enough runs to take about a quarter of a
// second; `prepare` runs before each run and is not counted.
template <class Prepare, class Work>
double SecondsPerRun(Prepare prepare, Work work) {
  prepare();
  work();  // warm up
  long runs = 0;
  double elapsed = 0;
  do {
    prepare();
    auto start = Clock::now();
    work();
    elapsed += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
  } while (elapsed < 0.25 || runs < 16);
  return elapsed / static_cast<double>(runs);
}

void Print(const char* label, double value) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 9);
  std::printf("%s: %.*s\n", label, static_cast<int>(result.ptr - text), text);
}

// Installs a driver whose data file is the model's description and a
// printer of it; returns the printer's handle, or none.
HANDLE AddModelPrinter(const std::u16string& dataFile) {
  std::u16string driver = u"KR-7300ZE series", env = u"Windows NT x86", data = dataFile;
  DRIVER_INFO_2W info{};
  info.cVersion = 3;
  info.pName = driver.data();
  info.pEnvironment = env.data();
  info.pDataFile = data.data();
  if (!AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) return nullptr;
  std::u16string printer = u"KR-7300ZE bench", port = u"FILE:";
  PRINTER_INFO_2W p{};
  p.pPrinterName = printer.data();
  p.pDriverName = driver.data();
  p.pPortName = port.data();
  return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
}

bool WriteWindowsFile(const std::u16string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  CloseHandle(h);
  return ok && done == bytes.size();
}

}  // namespace

int main() {
  std::ifstream in(QV_MODEL_DESCRIPTION, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.empty()) {
    std::fprintf(stderr, "cannot read %s\n", QV_MODEL_DESCRIPTION);
    return 1;
  }
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvbench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  QvSetSetting("QV_ROOT", root);

  int status = 1;
  const std::u16string path = QvPrinterDriverDirectory() + u"\\3\\QV7300ZE.PPD";
  const std::u16string cache = QvPrinterDriverDirectory() + u"\\3\\QV7300ZE.QDD";
  if (WriteWindowsFile(path, text)) {
    // A compile: the load of a text whose cache is missing, which compiles
    // the text and writes the cache.
    double compile = SecondsPerRun([&] { DeleteFileW(cache.c_str()); },
                                   [&] { FreeDeviceDescription(LoadDeviceDescription(path.c_str())); });
    // A cache load: the same load with the cache current.
    double cacheLoad = SecondsPerRun([] {}, [&] { FreeDeviceDescription(LoadDeviceDescription(path.c_str())); });
    // A repeated request for the same printer in one process.
    HANDLE printer = AddModelPrinter(path);
    DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_ATTACH, nullptr);
    DEVICEDESC* held = printer ? GetDeviceDescription(printer, TRUE) : nullptr;
    if (held) {
      double repeated = SecondsPerRun([] {}, [&] { ReleaseDeviceDescription(GetDeviceDescription(printer, TRUE)); });
      ReleaseDeviceDescription(held);
      Print("compile", compile);
      Print("cache load", cacheLoad);
      Print("repeated request", repeated);
      Print("ratio compile/cache-load", compile / cacheLoad);
      Print("ratio compile/repeated-request", compile / repeated);
      status = 0;
    } else {
      std::fprintf(stderr, "cannot install the model's printer\n");
    }
    DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_DETACH, nullptr);
    if (printer) ClosePrinter(printer);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return status;
}

// Benchmark of the PrintTicket services over the installed "KR-7300ZE
// series" printer: DEVMODE -> ticket, ticket -> DEVMODE and PrintCapabilities,
// each against its floor, one libxml2 parse and one serialisation of the
// document the conversion writes or reads. Prints
//   to-ticket: <conversions per second>
//   to-devmode: <conversions per second>
//   capabilities: <conversions per second>
//   floor ticket: <parse and serialisation per second>
//   floor capabilities: <parse and serialisation per second>
//   ratio to-ticket/floor: <n>
//   ratio to-devmode/floor: <n>
//   ratio capabilities/floor: <n>
//   memory growth over <n> rounds: <kB>
//   target every ratio at most 3: met | missed
// With QV_ROOT set the printer installed there is used; otherwise the driver
// package is installed into a system root of its own, with a watermark INI of
// 50 watermarks, removed at the end. The DEVMODE converted has its
// watermark on.
// "--only to-ticket|to-devmode|capabilities|floor-ticket|floor-capabilities"
// runs that conversion or floor alone, for about five seconds, and prints
// only its rate (for profiling). "--documents DIR" writes what the
// conversions give into DIR (ticket.xml, capabilities.xml and devmode.bin,
// the ticket converted back) and times nothing: the output to compare
// before and after a change of the services.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "benchutil.h"
#include "com/com.h"
#include "core/devmode.h"
#include "prntvpt/prntvpt.h"
#include "spooler/winspool.h"
#include "testsupport/streams.h"
#include "win32/windows.h"

namespace {

using qvbench::Number;
using qvbench::ResidentKilobytes;

using Clock = std::chrono::steady_clock;
constexpr char16_t kPrinter[] = u"KR-7300ZE series";

// Runs work until at least the seconds have passed and at least minRuns
// runs were made; the seconds each run took on average.
template <class Work>
double TimedRuns(Work&& work, double seconds, long minRuns, long* runsOut = nullptr) {
  long runs = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    work();
    ++runs;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds || runs < minRuns);
  if (runsOut) *runsOut = runs;
  return elapsed / static_cast<double>(runs);
}

// Seconds per run of work, over enough runs to take about half a second.
template <class Work>
double SecondsPerRun(Work work) {
  work();  // warm up
  return TimedRuns(work, 0.5, 20);
}

void Print(const char* label, double value, int digits) { std::printf("%s: %s\n", label, Number(value, digits).c_str()); }

// One libxml2 parse and one serialisation of the document.
bool ParseAndSerialise(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (!doc) return false;
  xmlChar* out = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &out, &size, "UTF-8");
  xmlFree(out);
  xmlFreeDoc(doc);
  return size > 0;
}

bool DefaultDevMode(std::vector<uint64_t>* storage, ULONG* size) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(kPrinter, &h, nullptr)) return false;
  DWORD need = 0;
  GetPrinterW(h, 8, nullptr, 0, &need);
  std::vector<uint64_t> buf(need / 8 + 1);
  bool ok = GetPrinterW(h, 8, reinterpret_cast<LPBYTE>(buf.data()), static_cast<DWORD>(buf.size() * 8), &need);
  ClosePrinter(h);
  const DEVMODEW* dm = ok ? reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode : nullptr;
  if (!dm) return false;
  *size = ULONG{dm->dmSize} + dm->dmDriverExtra;
  storage->assign(*size / 8 + 1, 0);
  std::memcpy(storage->data(), dm, *size);
  return true;
}

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A double-zero list of "key=value" lines.
struct Lines {
  std::u16string text;
  Lines& Add(const std::string& key, const std::string& value) {
    text += U16(key + "=" + value);
    text.push_back(u'\0');
    return *this;
  }
  LPCWSTR List() {
    text.push_back(u'\0');
    return text.c_str();
  }
};

// The watermark INI: 50 watermarks in the list, a section each, and the
// printer's section with the current watermark, two page keys and the other
// pages.
bool WriteWatermarkIni() {
  const char16_t kIni[] = u"qvwmark.INI";
  Lines list;
  for (int i = 0; i < 50; ++i) {
    const std::string title = "Watermark " + std::to_string(i + 1);
    list.Add(std::to_string(i), title);
    Lines section;
    section.Add("Strings", "CONFIDENTIAL " + std::to_string(i + 1)).Add("Font", "Arial").Add("Size", "60");
    section.Add("Style", "2").Add("Color", "30").Add("Angle", "45").Add("x", "100").Add("y", "200");
    section.Add("Scale", "100").Add("SubData", "100");
    if (!WritePrivateProfileSectionW(U16(title).c_str(), section.List(), kIni)) return false;
  }
  Lines printer;
  printer.Add("Current", "3").Add("1", "2").Add("2", "5").Add("Other", "0");
  return WritePrivateProfileSectionW(u":qnwatermark:", list.List(), kIni) &&
         WritePrivateProfileSectionW(kPrinter, printer.List(), kIni);
}

int Fail(const char* what, HRESULT hr = S_OK) {
  std::fprintf(stderr, "bench_printticket: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

bool WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

int Bench(const std::string& only, const std::string& documents) {
  HPTPROVIDER provider = nullptr;
  HRESULT hr = PTOpenProvider(kPrinter, 1, &provider);
  if (FAILED(hr)) return Fail("the printer's PrintTicket provider cannot be opened", hr);
  std::vector<uint64_t> devmode;
  ULONG devmodeSize = 0;
  if (!DefaultDevMode(&devmode, &devmodeSize)) return Fail("the printer has no default DEVMODE");
  auto* dm = reinterpret_cast<DEVMODEW*>(devmode.data());
  if (devmodeSize < kDrvDevModeSize) return Fail("the printer's default DEVMODE is not the driver's");
  PRIVDEVMODE& priv = reinterpret_cast<DRVDEVMODE*>(dm)->priv;
  priv.WMark = priv.JobBlock.JobWatermark = 1;
  std::memcpy(priv.WatermarkName, u"Watermark 3", sizeof u"Watermark 3");

  HRESULT failure = S_OK;
  auto check = [&](HRESULT result) {
    if (FAILED(result) && SUCCEEDED(failure)) failure = result;
  };
  std::string ticket, capabilities;
  auto toTicket = [&] {
    CComPtr<IStream> out = StreamOf("");
    check(PTConvertDevModeToPrintTicket(provider, devmodeSize, dm, kPTJobScope, out));
    ticket = TextOf(out);
  };
  auto toDevMode = [&] {
    ULONG size = 0;
    DEVMODEW* result = nullptr;
    check(PTConvertPrintTicketToDevMode(provider, StreamOf(ticket), kPrinterDefaultDevmode, kPTJobScope, &size,
                                        &result, nullptr));
    PTReleaseMemory(result);
  };
  auto getCapabilities = [&] {
    CComPtr<IStream> out = StreamOf("");
    check(PTGetPrintCapabilities(provider, nullptr, out, nullptr));
    capabilities = TextOf(out);
  };
  toTicket();
  getCapabilities();
  if (FAILED(failure)) return Fail("a conversion failed", failure);
  if (!documents.empty()) {
    ULONG size = 0;
    DEVMODEW* result = nullptr;
    hr = PTConvertPrintTicketToDevMode(provider, StreamOf(ticket), kPrinterDefaultDevmode, kPTJobScope, &size, &result,
                                       nullptr);
    PTCloseProvider(provider);
    if (FAILED(hr)) return Fail("a conversion failed", hr);
    const std::filesystem::path dir(documents);
    bool written = WriteFile(dir / "ticket.xml", ticket.data(), ticket.size()) &&
                   WriteFile(dir / "capabilities.xml", capabilities.data(), capabilities.size()) &&
                   WriteFile(dir / "devmode.bin", result, size);
    PTReleaseMemory(result);
    return written ? 0 : Fail("the documents cannot be written");
  }

  bool parsed = true;
  auto ticketFloor = [&] { parsed = ParseAndSerialise(ticket) && parsed; };
  auto capabilitiesFloor = [&] { parsed = ParseAndSerialise(capabilities) && parsed; };
  if (!only.empty()) {
    auto run = only == "to-ticket" ? std::function<void()>(toTicket)
               : only == "to-devmode" ? std::function<void()>(toDevMode)
               : only == "capabilities" ? std::function<void()>(getCapabilities)
               : only == "floor-ticket" ? std::function<void()>(ticketFloor)
               : only == "floor-capabilities" ? std::function<void()>(capabilitiesFloor)
                                              : std::function<void()>();
    if (!run) return Fail("--only takes to-ticket, to-devmode, capabilities, floor-ticket or floor-capabilities");
    double perRun = TimedRuns(run, 5, 1);
    PTCloseProvider(provider);
    if (FAILED(failure)) return Fail("a conversion failed", failure);
    if (!parsed) return Fail("libxml2 refused a document the services wrote");
    Print(only.c_str(), 1 / perRun, 1);
    return 0;
  }

  double tToTicket = SecondsPerRun(toTicket);
  double tToDevMode = SecondsPerRun(toDevMode);
  double tCapabilities = SecondsPerRun(getCapabilities);
  double tTicketFloor = SecondsPerRun(ticketFloor);
  double tCapabilitiesFloor = SecondsPerRun(capabilitiesFloor);
  if (FAILED(failure)) return Fail("a conversion failed", failure);
  if (!parsed) return Fail("libxml2 refused a document the services wrote");

  // Memory over repeated conversions, after the runs above have warmed up.
  constexpr int kRounds = 2000;
  long before = ResidentKilobytes();
  for (int i = 0; i < kRounds; ++i) {
    toTicket();
    toDevMode();
    if (i % 4 == 0) getCapabilities();
  }
  long growth = ResidentKilobytes() - before;
  PTCloseProvider(provider);

  Print("to-ticket", 1 / tToTicket, 1);
  Print("to-devmode", 1 / tToDevMode, 1);
  Print("capabilities", 1 / tCapabilities, 1);
  Print("floor ticket", 1 / tTicketFloor, 1);
  Print("floor capabilities", 1 / tCapabilitiesFloor, 1);
  Print("ratio to-ticket/floor", tToTicket / tTicketFloor, 2);
  Print("ratio to-devmode/floor", tToDevMode / tTicketFloor, 2);
  Print("ratio capabilities/floor", tCapabilities / tCapabilitiesFloor, 2);
  std::printf("memory growth over %d rounds: %ld kB\n", kRounds, growth);
  const double worst = std::max({tToTicket / tTicketFloor, tToDevMode / tTicketFloor, tCapabilities / tCapabilitiesFloor});
  std::printf("target every ratio at most 3: %s\n", worst <= 3.0 ? "met" : "missed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string only, documents;
  if (argc == 3 && std::strcmp(argv[1], "--only") == 0) {
    only = argv[2];
  } else if (argc == 3 && std::strcmp(argv[1], "--documents") == 0) {
    documents = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr,
                 "usage: bench_printticket [--only to-ticket|to-devmode|capabilities|floor-ticket|floor-capabilities]\n"
                 "       bench_printticket --documents DIR\n");
    return 2;
  }
  fs::path own;
  if (!getenv("QV_ROOT")) {
    char tmpl[] = "/tmp/bench-printticket-XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("no temporary folder");
    own = tmpl;
    QvSetSetting("QV_ROOT", own.string());
    std::string command = "QV_ROOT='" + own.string() + "' QV_ADMIN=1 '" QVSPOOL_BIN "' add-printer --package '" +
                          std::string(QV_PACKAGE_BUILD_DIR) + "' >/dev/null";
    if (std::system(command.c_str()) != 0 || !WriteWatermarkIni()) {
      fs::remove_all(own);
      return Fail("the printer cannot be installed");
    }
  }
  int code = Bench(only, documents);
  if (!own.empty()) {
    std::error_code ec;
    fs::remove_all(own, ec);
  }
  return code;
}

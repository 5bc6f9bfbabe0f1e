// Benchmark of the PrintTicket device for the installed "KR-7300ZE series"
// printer: the job ticket is the printer's default PrintTicket, each page's
// ticket its page-scope cut. Per page, through the device's slots: the
// page-details record into PD, the page ticket into PS with its text read out
// and PS closed, then PE. The floor is one namespace-aware expat parse of the
// page ticket with empty handlers. Prints
//   pages per second: <n>
//   ratio ticket-page/expat-floor: <n>
//   memory growth from 1000 to 10000 pages: <n> kB
// With QV_ROOT set the printer installed there is used; otherwise the driver
// package is installed into a system root of its own, removed at the end.
#include <expat.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchutil.h"
#include "com/com.h"
#include "mem.h"
#include "prntvpt/prntvpt.h"
#include "ripcore/kxcore.h"
#include "skindevs.h"
#include "spooler/winspool.h"
#include "ticketdev.h"
#include "testsupport/streams.h"
#include "win32/windows.h"

namespace {

using qvbench::Number;
using qvbench::ResidentKilobytes;

using Clock = std::chrono::steady_clock;
constexpr char16_t kPrinter[] = u"KR-7300ZE series";

int Fail(const char* what, HRESULT hr = S_OK) {
  std::fprintf(stderr, "bench_ripticket: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

// The printer's default ticket at job scope and its page-scope cut.
HRESULT DefaultTickets(std::string* job, std::string* page) {
  HPTPROVIDER provider = nullptr;
  HRESULT hr = PTOpenProvider(kPrinter, 1, &provider);
  if (FAILED(hr)) return hr;
  HANDLE h = nullptr;
  if (!OpenPrinterW(kPrinter, &h, nullptr)) return E_FAIL;
  DWORD need = 0;
  GetPrinterW(h, 8, nullptr, 0, &need);
  std::vector<uint64_t> buf(need / 8 + 1);
  bool ok = GetPrinterW(h, 8, reinterpret_cast<LPBYTE>(buf.data()), static_cast<DWORD>(buf.size() * 8), &need);
  ClosePrinter(h);
  DEVMODEW* dm = ok ? reinterpret_cast<PRINTER_INFO_8W*>(buf.data())->pDevMode : nullptr;
  if (!dm) return E_FAIL;
  ULONG size = ULONG{dm->dmSize} + dm->dmDriverExtra;
  CComPtr<IStream> jobOut = StreamOf(""), pageOut = StreamOf("");
  hr = PTConvertDevModeToPrintTicket(provider, size, dm, kPTJobScope, jobOut);
  if (SUCCEEDED(hr)) hr = PTConvertDevModeToPrintTicket(provider, size, dm, kPTPageScope, pageOut);
  PTCloseProvider(provider);
  *job = TextOf(jobOut);
  *page = TextOf(pageOut);
  return hr;
}

struct Device {
  KxDevice record{1, "xpspt", &print_ticket_device_type, nullptr};
  KxDeviceType& t = print_ticket_device_type;
  bool ok = true;
  char buffer[16384];

  // Opens a stream, writes the text (when there is one), reads it out, closes it.
  void stream(const char* name, int32_t flags, const std::string& text, bool read) {
    int32_t d = t.dev_open(&record, name, flags);
    if (d < 0) {
      ok = false;
      return;
    }
    if (!text.empty() && t.dev_write(&record, d, reinterpret_cast<const uint8_t*>(text.data()),
                                     static_cast<int32_t>(text.size())) < 0)
      ok = false;
    while (read) {
      int32_t n = t.dev_read(&record, d, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
      if (n < 0) ok = false;
      if (n <= 0) break;
    }
    t.dev_close(&record, d);
  }
};

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}
void XMLCALL NoNamespaceStart(void*, const XML_Char*, const XML_Char*) {}
void XMLCALL NoNamespaceEnd(void*, const XML_Char*) {}

bool Floor(const std::string& text) {
  XML_Parser p = XML_ParserCreateNS(nullptr, '|');
  XML_SetReturnNSTriplet(p, XML_TRUE);
  XML_SetElementHandler(p, NoStart, NoEnd);
  XML_SetCharacterDataHandler(p, NoText);
  XML_SetNamespaceDeclHandler(p, NoNamespaceStart, NoNamespaceEnd);
  bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  return ok;
}

template <class Work>
double Seconds(Work work, long runs) {
  auto start = Clock::now();
  for (long i = 0; i < runs; ++i) work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int Bench() {
  std::string job, page;
  HRESULT hr = DefaultTickets(&job, &page);
  if (FAILED(hr) || job.empty() || page.empty()) return Fail("the printer's default tickets cannot be had", hr);
  memInit(256 << 20);
  Device x;
  if (x.t.dev_init(&x.record) != 0) return Fail("the device cannot be mounted");
  const std::string details = std::string("<pd:PageDetails xmlns:pd=\"") + kxPageDetailsNamespace +
                              "\"><pd:Page Size=\"816,1056\" BleedBox=\"0,0,816,1056\" "
                              "ContentBox=\"0,0,816,1056\"/></pd:PageDetails>";
  x.stream("JS", DEV_OPEN_READ_WRITE, job, true);
  x.stream("DS", DEV_OPEN_READ_WRITE, "", true);
  auto onePage = [&] {
    x.stream("PD", DEV_OPEN_WRITE, details, false);
    x.stream("PS", DEV_OPEN_READ_WRITE, page, true);
    x.stream("PE", DEV_OPEN_READ, "", true);
  };
  bool floorOk = true;
  auto floor = [&] { floorOk = Floor(page) && floorOk; };

  // Rounds of both, interleaved; the fastest round of each counts, so that
  // other load on the machine weighs on neither.
  constexpr long kRuns = 2000;
  double tFloor = 1e9, tPage = 1e9;
  for (int round = 0; round < 9; ++round) {
    tFloor = std::min(tFloor, Seconds(floor, kRuns) / kRuns);
    tPage = std::min(tPage, Seconds(onePage, kRuns) / kRuns);
  }
  if (!x.ok) return Fail("a stream of the device failed");
  if (!floorOk) return Fail("expat refused the page ticket");

  // Memory from page 1000 to page 10000 of a fresh document.
  x.stream("DE", DEV_OPEN_READ, "", true);
  x.stream("DS", DEV_OPEN_READ_WRITE, "", true);
  long at1000 = 0;
  for (int i = 1; i <= 10000; ++i) {
    onePage();
    if (i == 1000) at1000 = ResidentKilobytes();
  }
  long growth = ResidentKilobytes() - at1000;
  x.stream("DE", DEV_OPEN_READ, "", true);
  x.stream("JE", DEV_OPEN_READ, "", true);
  x.t.dev_dismount(&x.record);
  if (!x.ok) return Fail("a stream of the device failed");

  std::printf("pages per second: %s\n", Number(1 / tPage, 1).c_str());
  std::printf("ratio ticket-page/expat-floor: %s\n", Number(tPage / tFloor, 2).c_str());
  std::printf("memory growth from 1000 to 10000 pages: %ld kB\n", growth);
  return 0;
}

}  // namespace

int main(int argc, char**) {
  namespace fs = std::filesystem;
  if (argc != 1) {
    std::fprintf(stderr, "usage: bench_ripticket\n");
    return 2;
  }
  fs::path own;
  if (!getenv("QV_ROOT")) {
    char tmpl[] = "/tmp/bench-ripticket-XXXXXX";
    if (!mkdtemp(tmpl)) return Fail("no temporary folder");
    own = tmpl;
    QvSetSetting("QV_ROOT", own.string());
    std::string command = "QV_ROOT='" + own.string() + "' QV_ADMIN=1 '" QVSPOOL_BIN "' add-printer --package '" +
                          std::string(QV_PACKAGE_BUILD_DIR) + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
      fs::remove_all(own);
      return Fail("the printer cannot be installed");
    }
  }
  int code = Bench();
  if (!own.empty()) {
    std::error_code ec;
    fs::remove_all(own, ec);
  }
  return code;
}

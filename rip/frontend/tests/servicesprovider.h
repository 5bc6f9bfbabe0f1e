// A ticket provider over the PrintTicket services of the installed
// "KR-7300ZE series" printer, as the RIP filter gives one: each captured
// ticket merged at job scope onto the level above (the printer's default
// ticket for the job), the DEVMODE by conversion over the user's default.
// Its calls come on the RIP thread, which opens the services.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "prntvpt/prntvpt.h"
#include "pttest.h"
#include "spooler/winspool.h"
#include "testsupport/streams.h"
#include "win32/windows.h"

namespace ptprovider {

inline constexpr char16_t kPrinter[] = u"KR-7300ZE series";

// The printer's default DEVMODE as a job ticket.
inline std::string defaultTicket(HPTPROVIDER provider) {
  HANDLE h = nullptr;
  if (!OpenPrinterW(kPrinter, &h, nullptr)) return "";
  DWORD need = 0;
  GetPrinterW(h, 8, nullptr, 0, &need);
  std::vector<uint64_t> buffer(need / 8 + 1);
  bool ok = GetPrinterW(h, 8, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8), &need);
  ClosePrinter(h);
  DEVMODEW* dm = ok ? reinterpret_cast<PRINTER_INFO_8W*>(buffer.data())->pDevMode : nullptr;
  if (!dm) return "";
  CComPtr<IStream> out = StreamOf("");
  if (FAILED(PTConvertDevModeToPrintTicket(provider, ULONG{dm->dmSize} + dm->dmDriverExtra, dm, kPTJobScope, out)))
    return "";
  return TextOf(out);
}

// The provider; its calls come on the RIP thread, which opens the services.
struct ServicesProvider {
  XPSRIPTicketProvider record{};
  HPTPROVIDER services = nullptr;
  std::string merged[4];  // by level: 1 job, 2 document, 3 page
  std::vector<std::unique_ptr<pttest::MemoryStream>> streams;
  HRESULT failure = S_OK;

  pttest::MemoryStream* stream(std::string data, bool writing) {
    streams.push_back(std::make_unique<pttest::MemoryStream>());
    streams.back()->data = std::move(data);
    streams.back()->writing = writing;
    return streams.back().get();
  }
  void check(HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(failure)) failure = hr;
  }

  ServicesProvider() {
    record.context = this;
    record.beginCapture = [](void* c) -> XPSRIPStream* {
      return &static_cast<ServicesProvider*>(c)->stream("", true)->stream;
    };
    record.fetchTicket = [](void* c, XPSRIPStream* capture, int32_t level) -> XPSRIPStream* {
      auto* p = static_cast<ServicesProvider*>(c);
      if (!p->services) {
        p->check(PTOpenProvider(kPrinter, 1, &p->services));
        if (!p->services) return nullptr;
        p->merged[0] = defaultTicket(p->services);
      }
      const std::string& delta = static_cast<pttest::MemoryStream*>(capture->context)->data;
      CComPtr<IStream> out = StreamOf("");
      p->check(PTMergeAndValidatePrintTicket(p->services, StreamOf(p->merged[level - 1]),
                                             delta.empty() ? nullptr : StreamOf(delta).p, kPTJobScope, out,
                                             nullptr));
      p->merged[level] = TextOf(out);
      return &p->stream(p->merged[level], false)->stream;
    };
    record.getDevmode = [](void* c, XPSRIPStream* ticket) -> XPSRIPStream* {
      auto* p = static_cast<ServicesProvider*>(c);
      ULONG size = 0;
      DEVMODEW* dm = nullptr;
      p->check(PTConvertPrintTicketToDevMode(p->services,
                                             StreamOf(static_cast<pttest::MemoryStream*>(ticket->context)->data),
                                             kUserDefaultDevmode, kPTJobScope, &size, &dm, nullptr));
      if (!dm) return nullptr;
      std::string bytes(reinterpret_cast<const char*>(dm), size);
      PTReleaseMemory(dm);
      pttest::MemoryStream* s = p->stream(bytes, false);
      s->perRead = 1500;
      return &s->stream;
    };
  }
  ~ServicesProvider() {
    if (services) PTCloseProvider(services);
  }
};

}  // namespace ptprovider

// qvprint: prints an XPS file on an installed printer, as the spooler's XPS
// print path does: the per-user PrintTicket from the printer's user DEVMODE
// through the PrintTicket provider (merged with --ticket), the driver's
// filter pipeline, and the last stage's output as the job's data.
//
//   qvprint --printer NAME [--ticket FILE] [--job-ticket FILE] [--preview DIR] IN.xps -o OUT
//   qvprint --jobs FILE
//
// --jobs runs several jobs in one pipeline process, as the spooler does (so
// that RIP jobs can reach filter hosts): each line of FILE ("-": standard
// input), PRINTER, IN.xps and OUT, then optionally "--ticket" FILE and
// "--job-ticket" FILE, tab-separated, starts its job when it is read; each
// job's end prints "job N: printed, P pages" or "job N: failed: MESSAGE" (N
// its line) on standard output. Exit code 0 only when every job printed.
//
// --ticket merges a ticket into the user's (the printing preferences of
// this job); --job-ticket hands the job its own PrintTicket, as an
// application does, in place of the one the package's document sequence
// carries. Job settings that the filters take from the job's ticket (N-up
// among them, which the per-user ticket never passes on) go there.
//
// OUT is the printer data; --preview writes DIR/page-0001.png, ... decoded
// from it, one per printed page. The progress (documents and pages as the
// printer's stages report them) goes to standard error. A failure gives a
// message and exit code 1 (2 for bad arguments) and leaves neither OUT nor
// previews.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "com/com.h"
#include "ripjob.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "win32/settings.h"
#include "win32/windows.h"
#include "xpspipeline/pipeline.h"

namespace {

namespace fs = std::filesystem;

// In --jobs mode a job's failure message goes to its result line.
thread_local std::string* t_failure = nullptr;

int Fail(const std::string& text, int code = 1) {
  if (t_failure)
    *t_failure = text;
  else
    std::fprintf(stderr, "qvprint: %s\n", text.c_str());
  return code;
}

// A failure's message with its code, unless the message already names it.
int Fail(const std::u16string& message, HRESULT hr, const char* fallback) {
  std::string text = message.empty() ? std::string(fallback) : QvUtf16ToUtf8(message);
  if (text.find("0x") == std::string::npos) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    text += std::string(" (") + code + ")";
  }
  return Fail(text);
}

// Progress as the pipeline reports it: one line per document and page.
class CProgress final : public IPrintPipelineProgressReport {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintPipelineProgressReport ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP ReportProgress(EXpsJobConsumption update) override {
    if (update == XpsJob_FixedDocumentAdded) ++m_documents;
    if (update == XpsJob_FixedPageAdded) {
      ++m_pages;
      std::fprintf(stderr, "qvprint: documents %u, pages %u\n", m_documents, m_pages);
    }
    return S_OK;
  }
  unsigned Pages() const { return m_pages; }

 private:
  unsigned m_documents = 0, m_pages = 0;
};

// The job's data through the spooler, handed over in pieces of 1 MiB (a
// stage may write a few bytes at a time). A write that fails fails the job.
class CSpoolerStream final : public IPrintWriteStream {
 public:
  explicit CSpoolerStream(HANDLE printer) : m_printer(printer) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintWriteStream ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP WriteBytes(const void* data, ULONG n, ULONG* written) override {
    if (m_closed || FAILED(m_failure)) return FAILED(m_failure) ? m_failure : E_UNEXPECTED;
    m_buffer.append(static_cast<const char*>(data), n);
    if (m_buffer.size() >= kPiece && !Flush()) return m_failure;
    if (written) *written = n;
    return S_OK;
  }
  STDMETHODIMP_(void) Close() override {
    if (!m_closed) Flush();
    m_closed = true;
  }
  // S_OK, or the first failure of a write to the spooler.
  HRESULT Result() { return m_closed ? m_failure : Flush() ? S_OK : m_failure; }

 private:
  static constexpr size_t kPiece = 1 << 20;
  bool Flush() {
    if (FAILED(m_failure)) return false;
    DWORD done = 0;
    if (!m_buffer.empty() &&
        (!WritePrinter(m_printer, m_buffer.data(), static_cast<DWORD>(m_buffer.size()), &done) ||
         done != m_buffer.size())) {
      m_failure = HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
      return false;
    }
    m_buffer.clear();
    return true;
  }
  HANDLE m_printer;
  bool m_closed = false;
  HRESULT m_failure = S_OK;
  std::string m_buffer;
};

// The per-user ticket: the user's DEVMODE through the printer's provider,
// with the caller's ticket merged over it at job scope.
struct Services {
  HRESULT (*open)(LPCWSTR, DWORD, HANDLE*) = nullptr;
  HRESULT (*close)(HANDLE) = nullptr;
  HRESULT (*convert)(HANDLE, ULONG, const DEVMODEW*, DWORD, IStream*) = nullptr;
  HRESULT (*merge)(HANDLE, IStream*, IStream*, DWORD, IStream*, BSTR*) = nullptr;
};

bool BindServices(Services* s) {
  HMODULE m = LoadLibraryW(u"prntvpt.dll");
  if (!m) return false;
  s->open = reinterpret_cast<decltype(s->open)>(GetProcAddress(m, "PTOpenProvider"));
  s->close = reinterpret_cast<decltype(s->close)>(GetProcAddress(m, "PTCloseProvider"));
  s->convert = reinterpret_cast<decltype(s->convert)>(GetProcAddress(m, "PTConvertDevModeToPrintTicket"));
  s->merge = reinterpret_cast<decltype(s->merge)>(GetProcAddress(m, "PTMergeAndValidatePrintTicket"));
  return s->open && s->close && s->convert && s->merge;
}

std::string StreamBytes(IStream* s) {
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string bytes;
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(s->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

// delta over base at job scope into *merged; *error gets the services' text.
HRESULT MergeTickets(const Services& s, HANDLE provider, IStream* base, const std::string& delta, IStream** merged,
                     std::string* error) {
  CComPtr<IStream> d, result;
  CreateStreamOnHGlobal(nullptr, TRUE, &d);
  CreateStreamOnHGlobal(nullptr, TRUE, &result);
  ULONG written = 0;
  d->Write(delta.data(), static_cast<ULONG>(delta.size()), &written);
  LARGE_INTEGER zero{};
  d->Seek(zero, STREAM_SEEK_SET, nullptr);
  base->Seek(zero, STREAM_SEEK_SET, nullptr);
  BSTR text = nullptr;
  HRESULT hr = s.merge(provider, base, d, 2, result, &text);
  *error = text ? QvUtf16ToUtf8(text) : std::string("invalid PrintTicket");
  SysFreeString(text);
  if (SUCCEEDED(hr)) *merged = result.Detach();
  return hr;
}

// The per-user ticket; a job ticket, when there is one, must merge over it.
HRESULT BuildUserTicket(HANDLE printer, const std::u16string& name, const std::string& delta,
                        const std::string& jobTicket, std::string* ticket, std::string* message) {
  Services s;
  if (!BindServices(&s)) {
    *message = "the PrintTicket services are not available";
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  DWORD needed = 0;
  GetPrinterW(printer, 9, nullptr, 0, &needed);
  std::vector<BYTE> info(needed ? needed : 1);
  if (!needed || !GetPrinterW(printer, 9, info.data(), needed, &needed)) {
    *message = "the printer has no DEVMODE for this user";
    return HRESULT_FROM_WIN32(GetLastError());
  }
  const DEVMODEW* devmode = reinterpret_cast<PRINTER_INFO_9W*>(info.data())->pDevMode;
  if (!devmode) {
    *message = "the printer has no DEVMODE for this user";
    return E_FAIL;
  }
  HANDLE provider = nullptr;
  HRESULT hr = s.open(name.c_str(), 1, &provider);
  if (FAILED(hr)) {
    *message = "the printer's PrintTicket provider cannot be opened";
    return hr;
  }
  CComPtr<IStream> user;
  CreateStreamOnHGlobal(nullptr, TRUE, &user);
  hr = s.convert(provider, devmode->dmSize + devmode->dmDriverExtra, devmode, 2, user);
  if (FAILED(hr)) *message = "the user's DEVMODE does not convert to a PrintTicket";
  std::string error;
  if (SUCCEEDED(hr) && !delta.empty()) {
    CComPtr<IStream> merged;
    hr = MergeTickets(s, provider, user, delta, &merged, &error);
    if (FAILED(hr)) *message = "the ticket does not merge: " + error;
    if (SUCCEEDED(hr)) user = merged;
  }
  if (SUCCEEDED(hr)) *ticket = StreamBytes(user);
  if (SUCCEEDED(hr) && !jobTicket.empty()) {
    CComPtr<IStream> merged;
    hr = MergeTickets(s, provider, user, jobTicket, &merged, &error);
    if (FAILED(hr)) *message = "the job ticket does not merge: " + error;
  }
  s.close(provider);
  return FAILED(hr) ? hr : S_OK;
}

const char kUsage[] =
    "usage: qvprint --printer NAME [--ticket FILE] [--job-ticket FILE] [--preview DIR] IN.xps -o OUT\n"
    "       qvprint --jobs FILE   (lines: PRINTER<TAB>IN.xps<TAB>OUT[<TAB>--ticket<TAB>FILE][<TAB>--job-ticket<TAB>FILE])";

// A whole file, false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  std::ifstream t(path, std::ios::binary);
  if (!t) return false;
  bytes->assign(std::istreambuf_iterator<char>(t), {});
  return !t.bad();
}

// Whether a file can be made in the folder.
bool Writable(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  fs::path probe = folder / (".qvprint-" + std::to_string(::getpid()));
  bool ok = static_cast<bool>(std::ofstream(probe));
  fs::remove(probe, ec);
  return ok;
}

// The previews of a job that failed after they were written.
void RemovePreviews(const std::string& folder) {
  std::error_code ec;
  for (int page = 1;; ++page) {
    char name[32];
    std::snprintf(name, sizeof name, "page-%04d.png", page);
    if (!fs::remove(fs::path(folder) / name, ec)) break;
  }
}

}  // namespace

// One job; 0 when it printed. *pages (when given) gets its page count and
// keeps the closing line to the caller.
int PrintJob(const std::string& printerName, const std::string& ticketFile, const std::string& jobTicketFile,
             const std::string& input, const std::string& output, const std::string& previews, unsigned* pages) {
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return Fail("cannot read " + input);
  // Where the results go must take them before the job runs.
  if (!Writable(fs::path(output).parent_path().empty() ? fs::path(".") : fs::path(output).parent_path()))
    return Fail("cannot write " + output);
  if (!previews.empty() && (!(fs::create_directories(previews, ec), fs::is_directory(previews, ec)) || !Writable(previews)))
    return Fail("cannot write the previews into " + previews);
  {
    // A file that is no XPS package is refused before the printer is asked.
    CComPtr<IXpsDocumentProvider> package;
    std::u16string message;
    HRESULT hr = QvOpenXpsPackage(input, &package, &message);
    if (FAILED(hr)) return Fail(message, hr, "the job's package cannot be read");
  }
  std::string delta, jobTicket;
  if (!ticketFile.empty() && !ReadWholeFile(ticketFile, &delta)) return Fail("cannot read the ticket " + ticketFile);
  if (!jobTicketFile.empty() && !ReadWholeFile(jobTicketFile, &jobTicket))
    return Fail("cannot read the job ticket " + jobTicketFile);

  std::u16string name = QvUtf8ToUtf16(printerName);
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &printer, nullptr))
    return Fail("there is no printer named \"" + printerName + "\"");
  struct Closer {
    HANDLE h;
    ~Closer() { ClosePrinter(h); }
  } closer{printer};

  std::u16string configPath, message;
  std::vector<QvPipelineFilter> filters;
  HRESULT hr = QvFindPipelineConfig(printer, &configPath, &message);
  if (SUCCEEDED(hr)) hr = QvReadPipelineConfig(configPath.c_str(), &filters, &message);
  if (FAILED(hr)) return Fail(message, hr, "the driver's pipeline configuration cannot be read");
  std::string ticket, text;
  hr = BuildUserTicket(printer, name, delta, jobTicket, &ticket, &text);
  if (FAILED(hr)) return Fail(QvUtf8ToUtf16(text), hr, "the per-user PrintTicket cannot be made");

  // The job's data goes to a file of the spooler's; OUT appears only when
  // the job is complete.
  char16_t tempFolder[MAX_PATH + 1] = {}, spool[MAX_PATH + 1] = {};
  if (!GetTempPathW(MAX_PATH, tempFolder) || !GetTempFileNameW(tempFolder, u"qvp", 0, spool))
    return Fail("cannot make the job's spool file");
  std::string spoolPath = QvWindowsToLinuxPath(std::u16string(spool));
  std::u16string docName = QvUtf8ToUtf16(fs::path(input).filename().string());
  DOC_INFO_1W doc{const_cast<LPWSTR>(docName.c_str()), spool, const_cast<LPWSTR>(u"RAW")};
  // Printing without a device context: the driver hears of the job once.
  DOCEVENT_CREATEDCPRE pre{nullptr, const_cast<LPWSTR>(name.c_str()), nullptr, FALSE};
  DocumentEvent(printer, reinterpret_cast<HDC>(intptr_t(-1)), DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, 0, nullptr);
  DWORD jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  if (jobId == 0) {
    fs::remove(spoolPath, ec);
    return Fail("the spooler refuses the job (" + std::to_string(GetLastError()) + ")");
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // The print path runs in a program of the system folder (the RIP keeps
  // its folders relative to it).
  if (QvGetSetting("QV_MODULE_PATH").empty()) QvSetSetting("QV_MODULE_PATH", "C:\\Windows\\System32\\qvprint.exe");
  CProgress progress;
  CSpoolerStream out(printer);
  CComPtr<IPrintPipelinePropertyBag> bag;
  hr = QvCreatePropertyBag(&bag);
  if (SUCCEEDED(hr)) hr = QvFillJobProperties(bag, name.c_str(), jobId, printer, ticket, &progress);
  if (SUCCEEDED(hr)) {
    QvPipelineJob job;
    job.input = fs::absolute(input, ec).string();
    job.output = &out;
    job.bag = bag;
    job.progress = &progress;
    job.filterFolder = configPath.substr(0, configPath.rfind(u'\\'));
    job.jobTicket = jobTicket;
    hr = QvRunPipeline(job, filters, &message);
    if (SUCCEEDED(hr) && FAILED(out.Result())) {
      hr = out.Result();
      message = u"the printer data cannot be spooled";
    }
  }
  bag.Release();
  if (FAILED(hr)) {
    AbortPrinter(printer);
    fs::remove(spoolPath, ec);
    return Fail(message, hr, "the job failed");
  }
  if (!EndDocPrinter(printer)) {
    fs::remove(spoolPath, ec);
    return Fail("the spooler cannot complete the job");
  }
  std::string partial = output + ".partial";
  fs::copy_file(spoolPath, partial, fs::copy_options::overwrite_existing, ec);
  fs::remove(spoolPath);
  if (ec) {
    fs::remove(partial, ec);
    return Fail("cannot write " + output + ": " + ec.message());
  }
  if (!previews.empty()) {
    std::string error;
    int pages = WritePngPreviews(partial, previews, &error);
    if (pages < 0) {
      fs::remove(partial, ec);
      RemovePreviews(previews);
      return Fail("the previews cannot be made: " + error);
    }
  }
  fs::rename(partial, output, ec);
  if (ec) {
    fs::remove(partial, ec);
    if (!previews.empty()) RemovePreviews(previews);
    return Fail("cannot write " + output + ": " + ec.message());
  }
  if (pages)
    *pages = progress.Pages();
  else
    std::fprintf(stderr, "qvprint: job %u printed, %u pages\n", static_cast<unsigned>(jobId), progress.Pages());
  return 0;
}

// --jobs: each line starts its job in this process when it is read; each
// job's end gives one line on standard output. 0 only when every job printed.
int RunJobs(const std::string& file) {
  std::ifstream opened;
  if (file != "-") {
    opened.open(file);
    if (!opened) return Fail("cannot read " + file);
  }
  std::istream& lines = file == "-" ? std::cin : opened;
  std::mutex lock;
  std::vector<std::thread> running;
  bool allPrinted = true, usage = false;
  auto report = [&](unsigned n, const std::string& text, bool ok) {
    std::lock_guard<std::mutex> hold(lock);
    std::printf("job %u: %s\n", n, text.c_str());
    std::fflush(stdout);
    if (!ok) allPrinted = false;
  };
  std::string line;
  for (unsigned n = 1; std::getline(lines, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    for (size_t at = 0;;) {
      size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    std::string ticket, jobTicket;
    bool ok = f.size() >= 3 && f.size() <= 7 && f.size() % 2 == 1 && !f[0].empty() && !f[1].empty() &&
              !f[2].empty() && f[1] != "-" && f[2] != "-";
    for (size_t i = 3; ok && i + 1 < f.size(); i += 2) {
      // A --ticket, then a --job-ticket; no other option.
      if (f[i] == "--ticket" && ticket.empty() && jobTicket.empty() && i == 3 && !f[i + 1].empty())
        ticket = f[i + 1];
      else if (f[i] == "--job-ticket" && jobTicket.empty() && !f[i + 1].empty())
        jobTicket = f[i + 1];
      else
        ok = false;
    }
    if (!ok) {
      usage = true;
      report(n, "failed: usage: PRINTER<TAB>IN.xps<TAB>OUT[<TAB>--ticket<TAB>FILE][<TAB>--job-ticket<TAB>FILE]", false);
      continue;
    }
    running.emplace_back([=, &report] {
      std::string failure;
      t_failure = &failure;
      unsigned pages = 0;
      int code = PrintJob(f[0], ticket, jobTicket, f[1], f[2], "", &pages);
      report(n, code == 0 ? "printed, " + std::to_string(pages) + " pages" : "failed: " + failure, code == 0);
    });
  }
  for (std::thread& t : running) t.join();
  return allPrinted ? 0 : usage ? 2 : 1;
}

int main(int argc, char** argv) {
  std::string printerName, ticketFile, jobTicketFile, input, output, previews;
  // --jobs FILE stands alone.
  if (argc >= 2 && std::string(argv[1]) == "--jobs") return argc == 3 ? RunJobs(argv[2]) : Fail(kUsage, 2);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--printer" || a == "--ticket" || a == "--job-ticket" || a == "--preview" || a == "-o") && i + 1 < argc) {
      (a == "--printer"      ? printerName
       : a == "--ticket"     ? ticketFile
       : a == "--job-ticket" ? jobTicketFile
       : a == "--preview"    ? previews
                             : output) = argv[++i];
    } else if (!a.empty() && a[0] != '-' && input.empty()) {
      input = a;
    } else {
      return Fail(kUsage, 2);
    }
  }
  if (printerName.empty() || input.empty() || output.empty()) return Fail(kUsage, 2);
  return PrintJob(printerName, ticketFile, jobTicketFile, input, output, previews, nullptr);
}

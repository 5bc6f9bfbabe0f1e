// qvprint: prints an XPS file on an installed printer, as the spooler's XPS
// print path does: the per-user PrintTicket from the printer's user DEVMODE
// through the PrintTicket provider (merged with --ticket), the driver's
// filter pipeline, and the last stage's output as the job's data.
//
//   qvprint --printer NAME [--ticket FILE] [--job-ticket FILE] [--preview DIR] [--quiet] IN.xps|- [-o OUT|-]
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
// among them, which the per-user ticket never passes on) go there. A
// package whose document sequence carries no ticket gets the user's
// settings (with --ticket merged in) as its job ticket, the way an
// application printing with the printing preferences writes them into its
// job, so that N-up, booklet and poster chosen there print.
//
// OUT is the printer data; without it the data goes to the printer's port,
// which must then be an IPP printer's. --preview writes DIR/page-0001.png,
// ... decoded from it, one per printed page. The progress (documents and
// pages done) goes to standard error. A failure gives a message and exit
// code 1 (2 for bad arguments), leaves OUT as it was and leaves no previews
// (nor a DIR that the job made).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/com.h"
#include "ripjob.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "tool.h"
#include "win32/settings.h"
#include "win32/windows.h"
#include "xpspipeline/pipeline.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTool = "qvprint";
constexpr const char* kUsageLine =
    "usage: qvprint --printer NAME [--ticket FILE] [--job-ticket FILE] [--preview DIR] [--quiet] IN.xps|- [-o OUT|-]\n"
    "       qvprint --jobs FILE";
constexpr const char* kJobLine = "PRINTER<TAB>IN.xps<TAB>OUT[<TAB>--ticket<TAB>FILE][<TAB>--job-ticket<TAB>FILE]";
constexpr const char* kHelp =
    "usage: qvprint --printer NAME [--ticket FILE] [--job-ticket FILE] [--preview DIR] [--quiet] IN.xps|- [-o OUT|-]\n"
    "       qvprint --jobs FILE\n"
    "Prints an XPS job on a printer installed in the system root that QV_ROOT names:\n"
    "the driver's filter pipeline and the RIP turn the job into printer data, written to OUT,\n"
    "or sent to the printer when its port is an IPP printer's (qvspool set-port).\n"
    "\n"
    "  --printer NAME     the installed printer (qvspool list names them)\n"
    "  --ticket FILE      a PrintTicket merged over the user's settings for the job\n"
    "  --job-ticket FILE  the job's own PrintTicket, in place of the package's (N-up goes here);\n"
    "                     without it a package that carries no job ticket gets the user's settings\n"
    "                     (the printing preferences, qvprefs) as its job ticket, N-up, booklet and\n"
    "                     poster included\n"
    "  --preview DIR      a PNG of each printed page in DIR (page-0001.png, ...)\n"
    "  -o OUT             the printer data (PWG Raster): a file (written whole or not at all),\n"
    "                     a device, a FIFO or - (standard output); without it the data goes to\n"
    "                     the printer's port, ipp://... or ipps://..., and the printer's job id is told\n"
    "  --quiet            prints errors only, no progress\n"
    "  IN.xps             the job's XPS package; - reads it from standard input\n"
    "  --jobs FILE        several jobs in this one process, a line each (- reads standard input):\n"
    "                     PRINTER<TAB>IN.xps<TAB>OUT[<TAB>--ticket<TAB>FILE][<TAB>--job-ticket<TAB>FILE];\n"
    "                     each job's end prints \"job N: printed, P pages\" or \"job N: failed: MESSAGE\"\n"
    "  --help             prints this text\n"
    "  --version          prints the version\n"
    "\n"
    "QV_ROOT              the system root (qvspool add-printer makes one)\n"
    "exit codes           0 printed, 1 failed, 2 bad arguments\n";

// In --jobs mode a job's failure message goes to its result line.
thread_local std::string* t_failure = nullptr;

int Fail(const std::string& text) {
  if (!t_failure) return qvtool::Failure(kTool, text);
  *t_failure = text;
  return qvtool::kFailed;
}

// A failure with an HRESULT: the message (else what failed and the platform's
// text for the code), then the code.
std::string FailureOf(const std::u16string& message, HRESULT hr, const char* what) {
  return message.empty() ? qvtool::FailureText(what, hr) : qvtool::FailureText("", hr, QvUtf16ToUtf8(message));
}
int Fail(const std::u16string& message, HRESULT hr, const char* what) { return Fail(FailureOf(message, hr, what)); }

// The RIP's own words on a job it refused. The RIP filter records the RIP's
// monitor lines as information traces of its provider; a single job records
// them into a file of its own (the filter hosts it starts inherit the
// setting), and when the RIP filter stopped the job, its message leads with
// the RIP's last refusal or error line. Where the user set tracing up, it stays as the user set it.
class RipMonitorTrace {
 public:
  void Start() {
    if (std::getenv("QV_TRACE_ENABLE") || std::getenv("QV_TRACE_FILE")) return;
    std::error_code ec;
    std::string path = (fs::temp_directory_path(ec) / "qvprint-trace-XXXXXX").string();
    int fd = mkstemp(path.data());
    if (fd < 0) return;
    close(fd);
    m_path = path;
    // The RIP filter's control GUID, information records only.
    setenv("QV_TRACE_ENABLE", "{888E642C-2E5B-4A36-8068-BAB987648669}:4", 1);
    setenv("QV_TRACE_FILE", m_path.c_str(), 1);
  }
  ~RipMonitorTrace() {
    if (!m_path.empty()) std::remove(m_path.c_str());
  }
  // The last line the RIP wrote on why it refused or stopped the job.
  std::string Reason() const {
    std::ifstream in(m_path);
    std::string line, reason;
    while (std::getline(in, line)) {
      if (line.rfind("qvfrip info ", 0) != 0) continue;
      size_t text = line.find("): ");
      if (text == std::string::npos) continue;
      line.erase(0, text + 3);
      if (line.rfind("XPS package refused", 0) == 0 || line.find("%%[ Error") != std::string::npos) reason = line;
    }
    return reason;
  }

 private:
  std::string m_path;
};

RipMonitorTrace g_ripTrace;

std::string Count(unsigned n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Progress as the pipeline reports it: on a terminal one line rewritten in
// place, otherwise one line per document done and, while a document takes
// long, the pages done every 5 seconds; nothing when quiet.
class CProgress final : public IPrintPipelineProgressReport {
 public:
  CProgress(bool quiet, bool terminal) : m_quiet(quiet), m_terminal(terminal) {}
  ~CProgress() { Stop(); }
  // The job starts: lines into a file or a pipe come at least every 5 seconds.
  void Start() {
    if (m_terminal || m_quiet) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_last = std::chrono::steady_clock::now();
    m_ticker = std::thread([this] { Tick(); });
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintPipelineProgressReport ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP ReportProgress(EXpsJobConsumption update) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (update == XpsJob_FixedDocumentAdded) {
      DocumentDone();
      ++m_documents;
      m_documentPages = 0;
    } else if (update == XpsJob_FixedPageAdded) {
      ++m_pages;
      ++m_documentPages;
    } else {
      return S_OK;
    }
    if (m_terminal && !m_quiet) {
      std::fprintf(stderr, "\rqvprint: documents %u, pages %u", m_documents, m_pages);
      std::fflush(stderr);
      m_lineOpen = true;
    }
    return S_OK;
  }
  // Ends the progress: the last document's line, and the totals.
  void Finish(DWORD job, const std::string& output) {
    Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    DocumentDone();
    CloseLine();
    if (!m_quiet)
      std::fprintf(stderr, "qvprint: job %u printed to %s: documents %u, pages %u\n", static_cast<unsigned>(job),
                   output.c_str(), m_documents, m_pages);
  }
  unsigned Pages() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pages;
  }
  // Ends a line rewritten in place before an error is printed.
  void EndLine() {
    Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    CloseLine();
  }

 private:
  void CloseLine() {
    if (m_lineOpen) std::fputc('\n', stderr);
    m_lineOpen = false;
  }
  static constexpr std::chrono::seconds kInterval{5};
  void DocumentDone() {
    if (m_documents == 0 || m_terminal || m_quiet || m_reported == m_documents) return;
    m_reported = m_documents;
    std::fprintf(stderr, "qvprint: document %u: %s\n", m_documents, Count(m_documentPages, "page", "pages").c_str());
    m_last = std::chrono::steady_clock::now();
  }
  // Tells the pages done whenever no line came for the interval.
  void Tick() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_wake.wait_until(hold, m_last + kInterval, [this] { return m_stop; })) {
      auto now = std::chrono::steady_clock::now();
      if (now < m_last + kInterval) continue;
      if (m_documents == 0)
        std::fprintf(stderr, "qvprint: no page done yet\n");
      else
        std::fprintf(stderr, "qvprint: document %u: %s so far\n", m_documents,
                     Count(m_documentPages, "page", "pages").c_str());
      std::fflush(stderr);
      m_last = now;
    }
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_stop = true;
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
  }
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::thread m_ticker;
  std::chrono::steady_clock::time_point m_last;
  bool m_quiet, m_terminal, m_lineOpen = false, m_stop = false;
  unsigned m_documents = 0, m_pages = 0, m_documentPages = 0, m_reported = 0;
};

// Where the printer data goes. A regular file (or a path that does not
// exist) is written to a temporary file made in its folder before the job
// starts and renamed over it once the job is complete; a symbolic link is
// followed to its target. Anything else that exists (a device, a FIFO, a
// socket) and "-", standard output, are written straight.
class Output {
 public:
  ~Output() { Discard(); }
  bool Open(const std::string& name, std::string* error) {
    m_name = name;
    if (name == "-") {
      m_fd = STDOUT_FILENO;
      m_straight = true;
      return true;
    }
    std::string path = name;
    struct stat st;
    bool exists = false;
    for (int links = 0;; ++links) {
      if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return Error("cannot use " + name, errno, error);
        break;
      }
      if (!S_ISLNK(st.st_mode)) {
        exists = true;
        break;
      }
      if (links == 40) return Error("cannot use " + name, ELOOP, error);
      std::error_code ec;
      fs::path target = fs::read_symlink(path, ec);
      if (ec) return Error("cannot use " + name, ec.value(), error);
      path = (target.is_absolute() ? target : fs::path(path).parent_path() / target).string();
    }
    if (exists && S_ISDIR(st.st_mode)) return Error(name + " is a folder", 0, error);
    if (exists && !S_ISREG(st.st_mode)) {
      m_fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (m_fd < 0) return Error("cannot open " + name, errno, error);
      m_straight = true;
      return true;
    }
    m_target = path;
    fs::path folder = fs::path(path).parent_path();
    std::string pattern = (folder.empty() ? std::string() : folder.string() + "/") +
                          fs::path(path).filename().string() + ".XXXXXX.partial";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    m_fd = mkostemps(temp.data(), 8, O_CLOEXEC);
    if (m_fd < 0) {
      int e = errno;
      std::string where = folder.empty() ? std::string(".") : folder.string();
      if (e == ENOENT) return Error("cannot write " + name + ": the folder " + where + " does not exist", 0, error);
      return Error("cannot write " + name + " in the folder " + where, e, error);
    }
    m_temp = temp.data();
    // The file keeps the mode of the one it replaces; a new one gets the
    // usual mode.
    mode_t mask = umask(0);
    umask(mask);
    m_mode = exists ? (st.st_mode & 07777) : (0666 & ~mask);
    fchmod(m_fd, m_mode);
    return true;
  }
  // A complete file of the same file system takes the output's place as it
  // stands, with the mode the output would have had; false, with the file
  // and the output unchanged, where it cannot (a straight output, another
  // file system), and the caller copies it.
  bool Adopt(const std::string& file) {
    if (m_straight || m_temp.empty() || m_fd < 0) return false;
    struct stat from, to;
    if (stat(file.c_str(), &from) != 0 || fstat(m_fd, &to) != 0 || from.st_dev != to.st_dev) return false;
    if (chmod(file.c_str(), m_mode) != 0 || rename(file.c_str(), m_target.c_str()) != 0) return false;
    Discard();
    m_adopted = true;
    return true;
  }
  bool Write(const char* data, size_t size, std::string* error) {
    for (size_t done = 0; done < size;) {
      ssize_t n = write(m_fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Error("cannot write " + m_name, n < 0 ? errno : EIO, error);
      done += size_t(n);
    }
    return true;
  }
  // Moves the rest of a file (from its offset) to the output inside the
  // kernel; false when that stops before the file's end, where the caller
  // goes on by reading and writing (and so tells which side failed).
  bool SendFile(int in) {
    for (;;) {
      ssize_t n = sendfile(m_fd, in, nullptr, 0x40000000);
      if (n == 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }
  // The data complete: a temporary file takes the output's place.
  bool Commit(std::string* error) {
    if (m_fd == STDOUT_FILENO || m_adopted) return true;
    int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0) return Error("cannot write " + m_name, errno, error);
    if (m_straight) return true;
    if (rename(m_temp.c_str(), m_target.c_str()) != 0) return Error("cannot write " + m_name, errno, error);
    m_temp.clear();
    return true;
  }
  // Leaves the output as it was (a temporary file is removed).
  void Discard() {
    if (m_fd >= 0 && m_fd != STDOUT_FILENO) close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) unlink(m_temp.c_str());
    m_temp.clear();
  }

 private:
  static bool Error(const std::string& what, int e, std::string* error) {
    *error = e ? what + ": " + std::strerror(e) : what;
    return false;
  }
  std::string m_name, m_target, m_temp;
  int m_fd = -1;
  mode_t m_mode = 0;
  bool m_straight = false, m_adopted = false;
};

// A job read from standard input, spooled to a temporary file (a package is
// read from its end); removed with the object.
class SpooledInput {
 public:
  ~SpooledInput() {
    if (!m_path.empty()) unlink(m_path.c_str());
  }
  bool Read(std::string* path, std::string* error) {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    std::string pattern = (ec ? std::string("/tmp") : folder.string()) + "/qvprint-XXXXXX.xps";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int fd = mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0) {
      *error = std::string("cannot spool the job from standard input: ") + std::strerror(errno);
      return false;
    }
    m_path = temp.data();
    char buffer[65536];
    for (;;) {
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = std::string("cannot read the job from standard input: ") + std::strerror(errno);
        close(fd);
        return false;
      }
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(fd, buffer + done, size_t(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          *error = std::string("cannot spool the job from standard input: ") + std::strerror(w < 0 ? errno : EIO);
          close(fd);
          return false;
        }
        done += w;
      }
    }
    if (close(fd) != 0) {
      *error = std::string("cannot spool the job from standard input: ") + std::strerror(errno);
      return false;
    }
    *path = m_path;
    return true;
  }

 private:
  std::string m_path;
};

// The job's data through the spooler, and into a copy when one is opened:
// pieces of 1 MiB or more as they come, smaller ones (a stage may write a
// few bytes at a time) gathered into pieces of 1 MiB. A write that fails
// fails the job.
class CSpoolerStream final : public IPrintWriteStream {
 public:
  explicit CSpoolerStream(HANDLE printer) : m_printer(printer) {}
  ~CSpoolerStream() {
    if (m_copy >= 0) close(m_copy);
  }
  // A copy of the data into the file (which exists); false when it cannot be opened.
  bool CopyTo(const std::string& path) {
    m_copy = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    return m_copy >= 0;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintWriteStream ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP WriteBytes(const void* data, ULONG n, ULONG* written) override {
    if (m_closed || FAILED(m_failure)) return FAILED(m_failure) ? m_failure : E_UNEXPECTED;
    if (n >= kPiece) {
      if (!Flush() || !Put(static_cast<const char*>(data), n)) return m_failure;
    } else {
      m_buffer.append(static_cast<const char*>(data), n);
      if (m_buffer.size() >= kPiece && !Flush()) return m_failure;
    }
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
  // The gathered bytes to the spooler.
  bool Flush() {
    if (!Put(m_buffer.data(), m_buffer.size())) return false;
    m_buffer.clear();
    return true;
  }
  bool Put(const char* data, size_t size) {
    if (FAILED(m_failure)) return false;
    DWORD done = 0;
    if (size && (!WritePrinter(m_printer, data, static_cast<DWORD>(size), &done) || done != size)) {
      m_failure = HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
      return false;
    }
    for (size_t at = 0; m_copy >= 0 && at < size;) {
      ssize_t n = write(m_copy, data + at, size - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_failure = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        return false;
      }
      at += size_t(n);
    }
    return true;
  }
  HANDLE m_printer;
  int m_copy = -1;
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

// Whether the package's document sequence carries a PrintTicket: the
// job-level ticket the application wrote into the job.
bool CarriesJobTicket(IXpsDocumentProvider* package) {
  for (;;) {
    CComPtr<IUnknown> part;
    if (FAILED(package->GetXpsPart(&part)) || !part) return false;
    if (CComQIPtr<IFixedDocumentSequence> sequence(part); sequence) {
      CComPtr<IPartPrintTicket> ticket;
      return SUCCEEDED(sequence->GetPrintTicket(&ticket)) && ticket;
    }
  }
}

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

// The previews' folder of a job: made when it is missing, with its missing
// parents; a job that fails removes the previews it wrote and the folders it
// made (when nothing else went into them).
class PreviewFolder {
 public:
  ~PreviewFolder() {
    if (m_keep || m_path.empty()) return;
    if (m_written) RemovePreviews(m_path);
    std::error_code ec;
    for (const fs::path& made : m_made)
      if (!fs::remove(made, ec)) break;
  }
  bool Make(const std::string& path) {
    m_path = path;
    std::error_code ec;
    for (fs::path at = fs::absolute(path, ec); !ec && !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
      m_made.push_back(at);
      if (at == at.parent_path()) break;
    }
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec) && Writable(path);
  }
  int Write(const std::string& printerData, std::string* error) {
    m_written = true;
    return WritePngPreviews(printerData, m_path, error);
  }
  void Keep() { m_keep = true; }

 private:
  std::string m_path;
  std::vector<fs::path> m_made;  // innermost first
  bool m_written = false, m_keep = false;
};

// Why a job's file cannot be printed.
std::string UnreadableInput(const std::string& input) {
  std::error_code ec;
  fs::file_status st = fs::status(input, ec);
  if (ec) return "cannot read " + input + ": " + ec.message();
  if (fs::is_directory(st)) return "cannot read " + input + ": it is a folder";
  return "cannot read " + input + ": it is no file";
}

// The print path runs in a program of the system folder (the RIP keeps its
// folders relative to it); set once, before any job starts.
void SetModulePath() {
  if (QvGetSetting("QV_MODULE_PATH").empty()) QvSetSetting("QV_MODULE_PATH", "C:\\Windows\\System32\\qvprint.exe");
}

// The printer's port, empty when it cannot be read.
std::u16string PortOf(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<uint64_t> info(needed / 8 + 1);
  if (!needed || !GetPrinterW(printer, 2, reinterpret_cast<LPBYTE>(info.data()), needed, &needed)) return u"";
  LPCWSTR port = reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pPortName;
  return port ? port : u"";
}

// One job; kOk when it printed. *pages (when given) gets its page count.
// Without an output the printer data goes to the printer's IPP port.
int PrintJob(const std::string& printerName, const std::string& ticketFile, const std::string& jobTicketFile,
             std::string input, const std::string& output, const std::string& previews, bool quiet, unsigned* pages) {
  std::string error;
  SpooledInput spooled;
  std::string docFile = input == "-" ? std::string("standard input") : fs::path(input).filename().string();
  if (input == "-" && !spooled.Read(&input, &error)) return Fail(error);
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return Fail(UnreadableInput(input));
  // The previews' folder must take them before the job runs.
  PreviewFolder previewFolder;
  if (!previews.empty() && !previewFolder.Make(previews)) return Fail("cannot write the previews into " + previews);
  bool packageTicket = false;
  {
    // A file that is no XPS package is refused before the printer is asked.
    CComPtr<IXpsDocumentProvider> package;
    std::u16string message;
    HRESULT hr = QvOpenXpsPackage(input, &package, &message);
    if (FAILED(hr)) return Fail(message, hr, "the job's package cannot be read");
    packageTicket = CarriesJobTicket(package);
  }
  std::string delta, jobTicket;
  if (!ticketFile.empty() && !ReadWholeFile(ticketFile, &delta)) return Fail("cannot read the ticket " + ticketFile);
  if (!jobTicketFile.empty() && !ReadWholeFile(jobTicketFile, &jobTicket))
    return Fail("cannot read the job ticket " + jobTicketFile);

  std::u16string name = QvUtf8ToUtf16(printerName);
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &printer, nullptr)) {
    if (GetLastError() == ERROR_INVALID_PRINTER_NAME) return Fail("there is no printer named \"" + printerName + "\"");
    return Fail(qvtool::FailureText("cannot open the printer \"" + printerName + "\"", HRESULT_FROM_WIN32(GetLastError())));
  }
  struct Closer {
    HANDLE h;
    ~Closer() { ClosePrinter(h); }
  } closer{printer};
  const std::u16string port = PortOf(printer);
  const bool toPrinter = output.empty();
  if (toPrinter && !QvIsIppPort(port.c_str()))
    return qvtool::UsageError(kTool, "no output: give -o OUT (the port " + QvUtf16ToUtf8(port) +
                                         " of \"" + printerName + "\" is no IPP printer)", kUsageLine);

  std::u16string configPath, message;
  std::vector<QvPipelineFilter> filters;
  HRESULT hr = QvFindPipelineConfig(printer, &configPath, &message);
  if (SUCCEEDED(hr)) hr = QvReadPipelineConfig(configPath.c_str(), &filters, &message);
  if (FAILED(hr)) return Fail(message, hr, "the driver's pipeline configuration cannot be read");
  std::string ticket, text;
  hr = BuildUserTicket(printer, name, delta, jobTicket, &ticket, &text);
  if (FAILED(hr)) return Fail(QvUtf8ToUtf16(text), hr, "the per-user PrintTicket cannot be made");
  // A job that carries no ticket of its own prints with the user's settings
  // as an application printing with the printing preferences hands them:
  // as its job ticket, where the job settings (N-up, booklet, poster) reach
  // the filters.
  if (jobTicket.empty() && !packageTicket) jobTicket = ticket;

  // The output is made ready before the job starts, so that a place that
  // cannot be written fails before any page is processed.
  Output out;
  if (!toPrinter && !out.Open(output, &error)) return Fail(error);

  // The job's data goes to a file of the spooler's, then to the output; for
  // the printer, the spooler spools it itself and the file keeps a copy for
  // the previews.
  char16_t tempFolder[MAX_PATH + 1] = {}, spool[MAX_PATH + 1] = {};
  if (!GetTempPathW(MAX_PATH, tempFolder) || !GetTempFileNameW(tempFolder, u"qvp", 0, spool))
    return Fail(qvtool::FailureText("cannot make the job's spool file", HRESULT_FROM_WIN32(GetLastError())));
  std::string spoolPath = QvWindowsToLinuxPath(std::u16string(spool));
  struct Remover {
    std::string path;
    ~Remover() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remover{spoolPath};
  CSpoolerStream stream(printer);
  if (toPrinter && !previews.empty() && !stream.CopyTo(spoolPath))
    return Fail("cannot make the job's spool file: " + std::string(std::strerror(errno)));
  std::u16string docName = QvUtf8ToUtf16(docFile);
  DOC_INFO_1W doc{const_cast<LPWSTR>(docName.c_str()), toPrinter ? nullptr : spool, const_cast<LPWSTR>(u"RAW")};
  // Printing without a device context: the driver hears of the job once.
  DOCEVENT_CREATEDCPRE pre{nullptr, const_cast<LPWSTR>(name.c_str()), nullptr, FALSE};
  DocumentEvent(printer, reinterpret_cast<HDC>(intptr_t(-1)), DOCUMENTEVENT_CREATEDCPRE, sizeof pre, &pre, 0, nullptr);
  DWORD jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  if (jobId == 0) return Fail(qvtool::FailureText("the spooler refuses the job", HRESULT_FROM_WIN32(GetLastError())));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CProgress progress(quiet, qvtool::IsTerminal(stderr));
  CComPtr<IPrintPipelinePropertyBag> bag;
  hr = QvCreatePropertyBag(&bag);
  if (SUCCEEDED(hr)) hr = QvFillJobProperties(bag, name.c_str(), jobId, printer, ticket, &progress);
  const char* what = "the job failed";
  if (SUCCEEDED(hr)) {
    QvPipelineJob job;
    job.input = fs::absolute(input, ec).string();
    job.output = &stream;
    job.bag = bag;
    job.progress = &progress;
    job.filterFolder = configPath.substr(0, configPath.rfind(u'\\'));
    job.jobTicket = jobTicket;
    progress.Start();
    hr = QvRunPipeline(job, filters, &message);
    if (SUCCEEDED(hr) && FAILED(stream.Result())) {
      hr = stream.Result();
      message.clear();
      what = "the printer data cannot be spooled";
    }
  }
  bag.Release();
  progress.EndLine();
  if (FAILED(hr)) {
    AbortPrinter(printer);
    // The RIP filter is the last stage: when it is the one that stopped
    // the job, the RIP's reason comes first.
    std::string reason = g_ripTrace.Reason();
    if (!reason.empty() && !filters.empty() &&
        message.rfind(u"the filter \"" + filters.back().name + u"\" stopped the job", 0) == 0)
      return Fail(reason + "; " + FailureOf(message, hr, what));
    return Fail(message, hr, what);
  }
  // The previews are decoded from the complete printer data before any of
  // it reaches the output or the printer, so that a job whose previews fail
  // leaves none and prints nothing.
  if (toPrinter) {
    if (!previews.empty() && previewFolder.Write(spoolPath, &error) < 0) {
      AbortPrinter(printer);
      return Fail("the previews cannot be made: " + error);
    }
    if (!EndDocPrinter(printer)) {
      WCHAR said[1024] = {};
      QvGetPortResult(printer, nullptr, said, 1024);
      if (said[0]) return Fail(QvUtf16ToUtf8(said));
      return Fail(qvtool::FailureText("the spooler cannot complete the job", HRESULT_FROM_WIN32(GetLastError())));
    }
    DWORD printerJob = 0;
    QvGetPortResult(printer, &printerJob, nullptr, 0);
    previewFolder.Keep();
    if (pages) *pages = progress.Pages();
    std::string where = QvUtf16ToUtf8(port);
    if (printerJob) where += " as the printer's job " + std::to_string(printerJob);
    progress.Finish(jobId, where);
    return qvtool::kOk;
  }
  if (!EndDocPrinter(printer))
    return Fail(qvtool::FailureText("the spooler cannot complete the job", HRESULT_FROM_WIN32(GetLastError())));
  if (!previews.empty() && previewFolder.Write(spoolPath, &error) < 0) return Fail("the previews cannot be made: " + error);
  bool ok = true;
  if (!out.Adopt(spoolPath)) {
    int in = open(spoolPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail("cannot read the job's spool file: " + std::string(std::strerror(errno)));
    char buffer[65536];
    for (bool sent = out.SendFile(in); !sent;) {
      ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = "cannot read the job's spool file: " + std::string(std::strerror(errno));
        ok = false;
      }
      if (n <= 0) break;
      if (!out.Write(buffer, size_t(n), &error)) {
        ok = false;
        break;
      }
    }
    close(in);
  }
  if (!ok || !out.Commit(&error)) return Fail(error);
  previewFolder.Keep();
  if (pages) *pages = progress.Pages();
  progress.Finish(jobId, output == "-" ? std::string("standard output") : output);
  return qvtool::kOk;
}


// --jobs: each line starts its job in this process when it is read; each
// job's end gives one line on standard output. kOk only when every job
// printed; kUsageError when a line was not a job.
int RunJobs(const std::string& file) {
  QvKeepFreedMemory();  // this process runs job after job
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
      if (f[i] == "--ticket" && i == 3 && !f[i + 1].empty())
        ticket = f[i + 1];
      else if (f[i] == "--job-ticket" && jobTicket.empty() && !f[i + 1].empty())
        jobTicket = f[i + 1];
      else
        ok = false;
    }
    if (!ok) {
      usage = true;
      report(n, std::string("failed: usage: ") + kJobLine, false);
      continue;
    }
    running.emplace_back([=, &report] {
      std::string failure;
      t_failure = &failure;
      unsigned pages = 0;
      int code = PrintJob(f[0], ticket, jobTicket, f[1], f[2], "", true, &pages);
      report(n, code == qvtool::kOk ? "printed, " + Count(pages, "page", "pages") : "failed: " + failure,
             code == qvtool::kOk);
    });
  }
  for (std::thread& t : running) t.join();
  return allPrinted ? qvtool::kOk : usage ? qvtool::kUsageError : qvtool::kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Write failures are reported, never a signal: a full pipe or a file
  // over the size limit gives its error.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (int code; qvtool::HelpOrVersion(kTool, kHelp, argc, argv, &code)) return code;
  // --jobs FILE stands alone.
  if (argc >= 2 && std::string(argv[1]) == "--jobs") {
    if (argc != 3) return qvtool::UsageError(kTool, "--jobs takes one FILE and no other option", kUsageLine);
    if (!qvtool::CheckSystemRoot(kTool)) return qvtool::kFailed;
    SetModulePath();
    return RunJobs(argv[2]);
  }
  std::string printerName, ticketFile, jobTicketFile, input, output, previews;
  bool quiet = false, haveOutput = false, haveInput = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--printer" || a == "--ticket" || a == "--job-ticket" || a == "--preview" || a == "-o") {
      if (i + 1 >= argc) return qvtool::UsageError(kTool, a + " needs a value", kUsageLine);
      (a == "--printer"      ? printerName
       : a == "--ticket"     ? ticketFile
       : a == "--job-ticket" ? jobTicketFile
       : a == "--preview"    ? previews
                             : output) = argv[++i];
      if (a == "-o") haveOutput = true;
    } else if (a == "--quiet" || a == "-q") {
      quiet = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return qvtool::UsageError(kTool, "unknown option " + a, kUsageLine);
    } else if (!haveInput) {
      input = a;
      haveInput = true;
    } else {
      return qvtool::UsageError(kTool, "one job at a time: " + a + " is a second one", kUsageLine);
    }
  }
  if (printerName.empty()) return qvtool::UsageError(kTool, "no printer: give --printer NAME", kUsageLine);
  if (input.empty()) return qvtool::UsageError(kTool, "no job: give IN.xps or -", kUsageLine);
  if (haveOutput && output.empty()) return qvtool::UsageError(kTool, "-o needs a value", kUsageLine);
  if (!qvtool::CheckSystemRoot(kTool)) return qvtool::kFailed;
  SetModulePath();
  g_ripTrace.Start();
  return PrintJob(printerName, ticketFile, jobTicketFile, input, output, previews, quiet, nullptr);
}


// The job store and raw printing: StartDocPrinterW makes a job, the bytes go
// to the document's output file, the printer's port when it names a file,
// the setting QV_PRINT_OUTPUT, or a file of the spool folder. Jobs are
// record files of the spool folder, so that every user prints.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "internal.h"
#include "win32/files.h"
#include "win32/clock.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace qvspl {

std::optional<Bytes> UserDevModeOf(const std::u16string& printer);

namespace {

constexpr std::u16string_view kPrinter = u"Printer", kDocument = u"Document", kDatatype = u"Datatype",
                              kUser = u"User", kMachine = u"Machine", kOutput = u"Output File",
                              kStatus = u"Status", kPages = u"Pages", kPagesPrinted = u"Pages Printed",
                              kSize = u"Size", kSubmitted = u"Submitted", kPriority = u"Priority",
                              kDevMode = u"DevMode";

void MakeFolders(const std::u16string& folder) {
  for (size_t pos = 3; pos <= folder.size(); ++pos) {
    if (pos == folder.size() || folder[pos] == u'\\') CreateDirectoryW(folder.substr(0, pos).c_str(), nullptr);
  }
}

struct Job {
  DWORD id = 0;
  std::u16string printer, document, datatype, user, machine, output;
  DWORD status = 0, pages = 0, pagesPrinted = 0, size = 0, priority = 1, position = 0;
  SYSTEMTIME submitted{};
  std::optional<Bytes> devMode;
};

// ---- The job store ------------------------------------------------------------------
// Every job is a record file "<id>.SHD" in the spool folder, which every user
// writes in (it is shared like /tmp): the printing user owns the record of
// its job and alone changes it (an administrator may remove it), every user
// reads it. A record holds one "Name=value" line per field: texts in UTF-8
// with \\, \n and \r escaped, numbers in decimal, binary fields in hex.
// "NEXTJOB" holds the next id to try; a new record is made exclusively, so
// two processes never take one id.

std::string SpoolFolder() {
  MakeFolders(std::u16string(kSpoolDirectory));
  return QvWindowsToLinuxPath(std::u16string(kSpoolDirectory));
}

std::string RecordPath(const std::string& folder, DWORD id) { return folder + "/" + std::to_string(id) + ".SHD"; }

std::string Escape(const std::u16string& text) {
  std::string out;
  for (char c : QvUtf16ToUtf8(text)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::u16string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return QvUtf8ToUtf16(out);
}

std::string HexOf(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    BYTE b = static_cast<const BYTE*>(data)[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<Bytes> BytesOf(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = digit(hex[2 * i]), low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<BYTE>(high * 16 + low);
  }
  return out;
}

DWORD NumberOf(const std::string& text, DWORD fallback) {
  DWORD v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : fallback;
}

std::string RecordText(const Job& j) {
  std::string t;
  auto text = [&](std::u16string_view name, const std::u16string& v) { t += Escape(std::u16string(name)) + "=" + Escape(v) + "\n"; };
  auto number = [&](std::u16string_view name, DWORD v) { t += Escape(std::u16string(name)) + "=" + std::to_string(v) + "\n"; };
  text(kPrinter, j.printer);
  text(kDocument, j.document);
  text(kDatatype, j.datatype);
  text(kUser, j.user);
  text(kMachine, j.machine);
  text(kOutput, j.output);
  number(kStatus, j.status);
  number(kPages, j.pages);
  number(kPagesPrinted, j.pagesPrinted);
  number(kSize, j.size);
  number(kPriority, j.priority);
  t += "Submitted=" + HexOf(&j.submitted, sizeof j.submitted) + "\n";
  if (j.devMode) t += "DevMode=" + HexOf(j.devMode->data(), j.devMode->size()) + "\n";
  return t;
}

// The jobs this process prints, as they stand. Their status, pages and size
// change with every page and every write, but each write of a record makes
// a file and renames it over the last: while a job prints its record is
// written again at most once a second, and whenever the job ends. The
// process's own readers take the numbers from here, so a filter's GetJob
// sees the bytes written so far; another process sees them within a second.
struct LiveJob {
  DWORD status = 0, pages = 0, size = 0;
  std::chrono::steady_clock::time_point stored;
};
constexpr std::chrono::seconds kRecordRefresh{1};
std::mutex g_liveLock;
std::map<DWORD, LiveJob> g_live;

void ForgetLiveJob(DWORD id) {
  std::lock_guard<std::mutex> lock(g_liveLock);
  g_live.erase(id);
}

std::optional<Job> LoadJob(DWORD id) {
  std::string folder = QvWindowsToLinuxPath(std::u16string(kSpoolDirectory));
  std::ifstream in(RecordPath(folder, id), std::ios::binary);
  if (!in) return std::nullopt;
  Job j;
  j.id = id;
  j.datatype = u"RAW";
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::u16string name = Unescape(line.substr(0, eq));
    std::string value = line.substr(eq + 1);
    if (name == kPrinter) j.printer = Unescape(value);
    else if (name == kDocument) j.document = Unescape(value);
    else if (name == kDatatype) j.datatype = Unescape(value);
    else if (name == kUser) j.user = Unescape(value);
    else if (name == kMachine) j.machine = Unescape(value);
    else if (name == kOutput) j.output = Unescape(value);
    else if (name == kStatus) j.status = NumberOf(value, 0);
    else if (name == kPages) j.pages = NumberOf(value, 0);
    else if (name == kPagesPrinted) j.pagesPrinted = NumberOf(value, 0);
    else if (name == kSize) j.size = NumberOf(value, 0);
    else if (name == kPriority) j.priority = NumberOf(value, 1);
    else if (name == kSubmitted) {
      if (auto t = BytesOf(value); t && t->size() == sizeof(SYSTEMTIME)) std::memcpy(&j.submitted, t->data(), 16);
    } else if (name == kDevMode) {
      j.devMode = CheckedDevMode(BytesOf(value));
    }
  }
  std::lock_guard<std::mutex> lock(g_liveLock);
  if (auto it = g_live.find(id); it != g_live.end()) {
    j.status = it->second.status;
    j.pages = it->second.pages;
    j.size = it->second.size;
  }
  return j;
}

// Writes the job's record whole (a temporary file renamed over it).
bool StoreJob(const Job& j) {
  std::string folder = QvWindowsToLinuxPath(std::u16string(kSpoolDirectory));
  std::string path = RecordPath(folder, j.id), temp = path + "." + std::to_string(getpid()) + ".tmp";
  std::string text = RecordText(j);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  fchmod(fd, 0644);
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

void RemoveJob(DWORD id) {
  ForgetLiveJob(id);
  std::string folder = QvWindowsToLinuxPath(std::u16string(kSpoolDirectory));
  unlink(RecordPath(folder, id).c_str());
}

std::vector<DWORD> JobIds() {
  std::vector<DWORD> ids;
  std::string folder = QvWindowsToLinuxPath(std::u16string(kSpoolDirectory));
  DIR* dir = opendir(folder.c_str());
  if (!dir) return ids;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() < 5 || name.size() > 13 || name.compare(name.size() - 4, 4, ".SHD") != 0) continue;
    DWORD v = NumberOf(name.substr(0, name.size() - 4), 0);
    if (v && std::to_string(v) + ".SHD" == name) ids.push_back(v);
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The next free job id, its record made (empty) so that no other process
// takes it; 0 when the spool folder cannot be written.
DWORD NextJobId() {
  std::string folder = SpoolFolder();
  if (folder.empty()) return 0;
  std::string hintPath = folder + "/NEXTJOB";
  DWORD id = 1;
  if (std::ifstream hint(hintPath); hint) {
    std::string text;
    std::getline(hint, text);
    id = NumberOf(text, 1);
  }
  if (id == 0 || id > 999999999) id = 1;
  for (int tries = 0; tries < 100000; ++tries, id = id % 999999999 + 1) {
    int fd = open(RecordPath(folder, id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return 0;
    }
    fchmod(fd, 0644);
    close(fd);
    // The hint is every user's to advance.
    std::string next = std::to_string(id % 999999999 + 1) + "\n";
    int h = open(hintPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (h >= 0) {
      fchmod(h, 0666);
      if (write(h, next.data(), next.size()) < 0) {
      }
      close(h);
    }
    return id;
  }
  return 0;
}

// A port that names a file: a drive path or a UNC path.
bool PortIsFile(std::u16string_view port) {
  if (port.size() >= 3 && port[1] == u':' && (port[2] == u'\\' || port[2] == u'/')) return true;
  return port.size() > 2 && port[0] == u'\\' && port[1] == u'\\';
}

void CloseOutput(PrinterHandle& p) {
  if (p.output && p.output != INVALID_HANDLE_VALUE) CloseHandle(p.output);
  p.output = nullptr;
}

void FillJob(Packer& pk, DWORD level, LPBYTE out, const Job& j, const std::u16string& driver) {
  LPWSTR printer = pk.Str(j.printer), machine = pk.Str(j.machine), user = pk.Str(j.user),
         document = pk.Str(j.document), datatype = pk.Str(j.datatype);
  if (level == 1) {
    if (out)
      *reinterpret_cast<JOB_INFO_1W*>(out) = JOB_INFO_1W{j.id,     printer,  machine,    user,   document,
                                                         datatype, nullptr,  j.status,   j.priority,
                                                         j.position, j.pages, j.pagesPrinted, j.submitted};
    return;
  }
  JOB_INFO_2W v{};
  v.JobId = j.id;
  v.pPrinterName = printer;
  v.pMachineName = machine;
  v.pUserName = user;
  v.pDocument = document;
  v.pNotifyName = pk.Str(j.user);
  v.pDatatype = datatype;
  v.pPrintProcessor = pk.Str(u"winprint");
  v.pParameters = pk.Str(u"");
  v.pDriverName = pk.Str(driver);
  v.pDevMode = j.devMode ? static_cast<DEVMODEW*>(pk.Blob(*j.devMode)) : nullptr;
  v.Status = j.status;
  v.Priority = j.priority;
  v.Position = j.position;
  v.TotalPages = j.pages;
  v.Size = j.size;
  v.Submitted = j.submitted;
  v.PagesPrinted = j.pagesPrinted;
  if (out) *reinterpret_cast<JOB_INFO_2W*>(out) = v;
}

PrinterHandle* InDocument(HANDLE h) {
  PrinterHandle* p = Lookup(h);
  if (p && !p->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return nullptr;
  }
  return p;
}

// The handle's job as it now stands; its record is written when the last
// write of it is a second old. A record removed meanwhile is not made again.
void UpdateJob(const PrinterHandle& p, DWORD status) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(g_liveLock);
    LiveJob& live = g_live[p.job];
    live.status = status;
    live.pages = p.pages;
    live.size = static_cast<DWORD>(std::min<uint64_t>(p.size, 0xFFFFFFFFu));
    if (now - live.stored < kRecordRefresh) return;
    live.stored = now;
  }
  if (auto j = LoadJob(p.job)) StoreJob(*j);
}

}  // namespace

namespace {

// The printer a job record names: its first line, read without the rest of
// the record (a DEVMODE in hexadecimal follows). Empty for a record only
// reserved, or one that cannot be read.
std::u16string PrinterOfRecord(const std::string& folder, DWORD id) {
  int fd = open(RecordPath(folder, id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return u"";
  std::string head(1024, '\0');
  ssize_t n = pread(fd, head.data(), head.size(), 0);
  close(fd);
  if (n <= 0) return u"";
  head.resize(static_cast<size_t>(n));
  const std::string key = Escape(std::u16string(kPrinter)) + "=";
  size_t end = head.find('\n');
  if (head.compare(0, key.size(), key) != 0 || end == std::string::npos) {
    // Not in the form RecordText writes: the whole record is read.
    auto j = LoadJob(id);
    return j ? j->printer : u"";
  }
  return Unescape(head.substr(key.size(), end - key.size()));
}

}  // namespace

DWORD CountJobsOf(std::u16string_view printer) {
  const std::string folder = QvWindowsToLinuxPath(std::u16string(kSpoolDirectory));
  DWORD n = 0;
  for (DWORD id : JobIds())
    if (EqualNoCase(PrinterOfRecord(folder, id), printer)) ++n;
  return n;
}

void DeleteJobsOf(std::u16string_view printer) {
  for (DWORD id : JobIds()) {
    auto j = LoadJob(id);
    if (j && EqualNoCase(j->printer, printer)) RemoveJob(id);
  }
}

// Ends the handle's document: the output is closed and the job is printed.
// An IPP printer's job is printed once the printer took it; one it refused
// or never reached is removed, and FALSE comes back with the port's error.
BOOL FinishDocument(PrinterHandle& p) {
  CloseOutput(p);
  AsSystem system;
  Key printer = OpenPrinterKey(p.name, false);
  DWORD attributes = printer.Dword(u"Attributes").value_or(0);
  const bool keep = attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
  if (!p.ippPort.empty()) {
    auto j = LoadJob(p.job);
    PortResult sent = j ? SendToIppPrinter(p.ippPort, QvWindowsToLinuxPath(p.outputPath), j->document, j->user)
                        : PortResult{ERROR_INVALID_PARAMETER, 0, u"the job's record is gone"};
    p.printerJob = sent.printerJob;
    p.portMessage = sent.message;
    if (sent.error != ERROR_SUCCESS || !keep) DeleteFileW(p.outputPath.c_str());
    if (sent.error != ERROR_SUCCESS) {
      RemoveJob(p.job);
      p.job = 0;
      p.inPage = false;
      SetLastError(sent.error);
      return FALSE;
    }
  }
  ForgetLiveJob(p.job);
  if (keep) {
    if (auto j = LoadJob(p.job)) {
      j->status = JOB_STATUS_PRINTED;
      j->pages = j->pagesPrinted = p.pages;
      j->size = static_cast<DWORD>(std::min<uint64_t>(p.size, 0xFFFFFFFFu));
      StoreJob(*j);
    }
  } else {
    RemoveJob(p.job);
  }
  p.job = 0;
  p.inPage = false;
  return TRUE;
}

}  // namespace qvspl

using namespace qvspl;

extern "C" {

BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return FALSE;
  if (Level != 1 && Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  auto job = LoadJob(JobId);
  if (!job || !EqualNoCase(job->printer, p->name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD position = 0;
  for (DWORD id : JobIds()) {
    auto j = LoadJob(id);
    if (j && EqualNoCase(j->printer, p->name)) ++position;
    if (id == JobId) break;
  }
  job->position = position;
  std::u16string driver = OpenPrinterKey(p->name, false).String(u"Printer Driver").value_or(u"");
  return PackAnswer(pJob, cbBuf, pcbNeeded, Level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W),
                    [&](Packer& pk, LPBYTE out) { FillJob(pk, Level, out, *job, driver); });
}

DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  PrinterHandle* p = LookupLive(hPrinter);
  if (!p) return 0;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  auto doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  if (!doc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (p->job) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return 0;
  }
  Key printer = OpenPrinterKey(p->name, false);
  std::u16string datatype = doc->pDatatype && *doc->pDatatype ? doc->pDatatype : p->datatype;
  if (!EqualNoCase(datatype.substr(0, 3), u"RAW") && !EqualNoCase(datatype, u"NT EMF 1.008") &&
      !EqualNoCase(datatype, u"TEXT") && !EqualNoCase(datatype, u"XPS2GDI")) {
    SetLastError(ERROR_INVALID_DATATYPE);
    return 0;
  }
  std::optional<Bytes> devMode;
  if (!p->devMode.empty()) devMode = p->devMode;
  if (!devMode) devMode = UserDevModeOf(p->name);

  std::u16string user = CallerUserName();
  AsSystem system;
  DWORD id = NextJobId();
  if (!id) {
    SetLastError(ERROR_CANTWRITE);
    return 0;
  }
  std::u16string path, ippPort;
  if (doc->pOutputFile && *doc->pOutputFile) {
    path = doc->pOutputFile;
  } else if (std::u16string s = Setting(u"QV_PRINT_OUTPUT"); !s.empty()) {
    path = s;
  } else if (std::u16string port = printer.String(u"Port").value_or(u""); PortIsFile(port)) {
    path = port;
  } else {
    // An IPP printer gets the spooled data once the document ends.
    if (PortIsIpp(port)) ippPort = port;
    MakeFolders(std::u16string(kSpoolDirectory));
    std::string digits = std::to_string(id);
    path = Join(kSpoolDirectory, std::u16string(digits.begin(), digits.end()) + u".prn");
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !file) {  // CreateFileW's error stays
    DWORD err = GetLastError();
    RemoveJob(id);
    SetLastError(err);
    return 0;
  }

  Job j;
  j.id = id;
  j.printer = p->name;
  j.document = doc->pDocName ? doc->pDocName : u"";
  j.datatype = datatype;
  j.user = user;
  j.machine = ComputerName();
  j.output = path;
  j.status = JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING;
  GetSystemTime(&j.submitted);
  j.devMode = devMode;
  if (!StoreJob(j)) {
    CloseHandle(file);
    DeleteFileW(path.c_str());
    RemoveJob(id);
    SetLastError(ERROR_CANTWRITE);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_live[id] = LiveJob{j.status, 0, 0, std::chrono::steady_clock::now()};
  }
  p->job = id;
  p->output = file;
  p->outputPath = path;
  p->ippPort = ippPort;
  p->printerJob = 0;
  p->portMessage.clear();
  p->pages = 0;
  p->size = 0;
  p->inPage = false;
  return id;
}

BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  PrinterHandle* p = InDocument(hPrinter);
  if (!p) return FALSE;
  p->inPage = true;
  ++p->pages;
  UpdateJob(*p, JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING);
  return TRUE;
}

BOOL WINAPI WritePrinter(HANDLE hPrinter, LPCVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (pcWritten) *pcWritten = 0;
  PrinterHandle* p = InDocument(hPrinter);
  if (!p) return FALSE;
  if (!pcWritten || (!pBuf && cbBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD written = 0;
  if (cbBuf && !WriteFile(p->output, pBuf, cbBuf, &written, nullptr)) return FALSE;
  *pcWritten = written;
  p->size += written;
  UpdateJob(*p, JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING);
  return TRUE;
}

BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
  PrinterHandle* p = InDocument(hPrinter);
  if (!p) return FALSE;
  p->inPage = false;
  return TRUE;
}

BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
  PrinterHandle* p = InDocument(hPrinter);
  if (!p) return FALSE;
  return FinishDocument(*p);
}

BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  PrinterHandle* p = InDocument(hPrinter);
  if (!p) return FALSE;
  CloseOutput(*p);
  DeleteFileW(p->outputPath.c_str());
  RemoveJob(p->job);
  p->job = 0;
  p->inPage = false;
  return TRUE;
}

BOOL WINAPI QvIsIppPort(LPCWSTR pPort) { return pPort && PortIsIpp(pPort); }

BOOL WINAPI QvGetPortResult(HANDLE hPrinter, LPDWORD pPrinterJobId, LPWSTR pMessage, DWORD cchMessage) {
  PrinterHandle* p = Lookup(hPrinter);
  if (!p) return FALSE;
  if (pPrinterJobId) *pPrinterJobId = p->printerJob;
  if (pMessage && cchMessage) {
    size_t n = std::min<size_t>(p->portMessage.size(), cchMessage - 1);
    std::copy_n(p->portMessage.data(), n, pMessage);
    pMessage[n] = u'\0';
  }
  return TRUE;
}

}  // extern "C"

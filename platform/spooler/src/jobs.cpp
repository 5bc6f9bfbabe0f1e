// The job store and raw printing: StartDocPrinterW makes a job, the bytes go
// to the document's output file, the printer's port when it names a file,
// the setting QV_PRINT_OUTPUT, or a file of the spool folder.
#include <algorithm>
#include <string>

#include "internal.h"
#include "win32/files.h"
#include "win32/clock.h"
#include "win32/system.h"

namespace qvspl {

std::optional<Bytes> UserDevModeOf(const std::u16string& printer);

namespace {

constexpr std::u16string_view kPrinter = u"Printer", kDocument = u"Document", kDatatype = u"Datatype",
                              kUser = u"User", kMachine = u"Machine", kOutput = u"Output File",
                              kStatus = u"Status", kPages = u"Pages", kPagesPrinted = u"Pages Printed",
                              kSize = u"Size", kSubmitted = u"Submitted", kPriority = u"Priority",
                              kDevMode = u"DevMode";

std::u16string JobKey(DWORD id) {
  std::string digits = std::to_string(id);
  return Join(kJobsKey, std::u16string(digits.begin(), digits.end()));
}

struct Job {
  DWORD id = 0;
  std::u16string printer, document, datatype, user, machine;
  DWORD status = 0, pages = 0, pagesPrinted = 0, size = 0, priority = 1, position = 0;
  SYSTEMTIME submitted{};
  std::optional<Bytes> devMode;
};

std::optional<Job> LoadJob(DWORD id) {
  Key k = Key::Open(HKEY_LOCAL_MACHINE, JobKey(id), false);
  if (!k) return std::nullopt;
  Job j;
  j.id = id;
  j.printer = k.String(kPrinter).value_or(u"");
  j.document = k.String(kDocument).value_or(u"");
  j.datatype = k.String(kDatatype).value_or(u"RAW");
  j.user = k.String(kUser).value_or(u"");
  j.machine = k.String(kMachine).value_or(u"");
  j.status = k.Dword(kStatus).value_or(0);
  j.pages = k.Dword(kPages).value_or(0);
  j.pagesPrinted = k.Dword(kPagesPrinted).value_or(0);
  j.size = k.Dword(kSize).value_or(0);
  j.priority = k.Dword(kPriority).value_or(1);
  if (auto t = k.Binary(kSubmitted); t && t->size() == sizeof(SYSTEMTIME)) std::memcpy(&j.submitted, t->data(), 16);
  j.devMode = CheckedDevMode(k.Binary(kDevMode));
  return j;
}

std::vector<DWORD> JobIds() {
  std::vector<DWORD> ids;
  Key k = Key::Open(HKEY_LOCAL_MACHINE, kJobsKey, false);
  for (auto& sub : k.SubKeys()) {
    DWORD v = 0;
    bool ok = !sub.empty() && sub.size() <= 9;
    for (char16_t c : sub) {
      if (c < u'0' || c > u'9') ok = false;
      v = v * 10 + static_cast<DWORD>(c - u'0');
    }
    if (ok && v) ids.push_back(v);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The next free job id; read and advanced in one transaction, so processes
// that print at the same time get different ids.
DWORD NextJobId() {
  DWORD id = 0;
  bool ok = QvRegTransaction([&] {
    Key k = Key::Create(HKEY_LOCAL_MACHINE, kPrintKey);
    id = k.Dword(u"NextJobId").value_or(1);
    if (id == 0 || id > 999999999) id = 1;
    while (Key::Open(HKEY_LOCAL_MACHINE, JobKey(id), false)) id = id % 999999999 + 1;
    Key job = Key::Create(HKEY_LOCAL_MACHINE, JobKey(id));  // taken
    return k.SetDword(u"NextJobId", id % 999999999 + 1) == ERROR_SUCCESS && job;
  });
  return ok ? id : 0;
}

// A port that names a file: a drive path or a UNC path.
bool PortIsFile(std::u16string_view port) {
  if (port.size() >= 3 && port[1] == u':' && (port[2] == u'\\' || port[2] == u'/')) return true;
  return port.size() > 2 && port[0] == u'\\' && port[1] == u'\\';
}

void MakeFolders(const std::u16string& folder) {
  for (size_t pos = 3; pos <= folder.size(); ++pos) {
    if (pos == folder.size() || folder[pos] == u'\\') CreateDirectoryW(folder.substr(0, pos).c_str(), nullptr);
  }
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

void UpdateJob(const PrinterHandle& p, DWORD status) {
  Key k = Key::Open(HKEY_LOCAL_MACHINE, JobKey(p.job), true);
  if (!k) return;
  k.SetDword(kStatus, status);
  k.SetDword(kPages, p.pages);
  k.SetDword(kSize, static_cast<DWORD>(std::min<uint64_t>(p.size, 0xFFFFFFFFu)));
}

}  // namespace

DWORD CountJobsOf(std::u16string_view printer) {
  DWORD n = 0;
  for (DWORD id : JobIds()) {
    auto j = LoadJob(id);
    if (j && EqualNoCase(j->printer, printer)) ++n;
  }
  return n;
}

void DeleteJobsOf(std::u16string_view printer) {
  for (DWORD id : JobIds()) {
    auto j = LoadJob(id);
    if (j && EqualNoCase(j->printer, printer)) RegDeleteTreeW(HKEY_LOCAL_MACHINE, JobKey(id).c_str());
  }
}

// Ends the handle's document: the output is closed and the job is printed.
void FinishDocument(PrinterHandle& p) {
  CloseOutput(p);
  AsSystem system;
  Key printer = OpenPrinterKey(p.name, false);
  DWORD attributes = printer.Dword(u"Attributes").value_or(0);
  if (attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS) {
    UpdateJob(p, JOB_STATUS_PRINTED);
    Key k = Key::Open(HKEY_LOCAL_MACHINE, JobKey(p.job), true);
    k.SetDword(kPagesPrinted, p.pages);
  } else {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, JobKey(p.job).c_str());
  }
  p.job = 0;
  p.inPage = false;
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
  std::u16string path;
  if (doc->pOutputFile && *doc->pOutputFile) {
    path = doc->pOutputFile;
  } else if (std::u16string s = Setting(u"QV_PRINT_OUTPUT"); !s.empty()) {
    path = s;
  } else if (std::u16string port = printer.String(u"Port").value_or(u""); PortIsFile(port)) {
    path = port;
  } else {
    MakeFolders(std::u16string(kSpoolDirectory));
    std::string digits = std::to_string(id);
    path = Join(kSpoolDirectory, std::u16string(digits.begin(), digits.end()) + u".prn");
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !file) {  // CreateFileW's error stays
    DWORD err = GetLastError();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, JobKey(id).c_str());
    SetLastError(err);
    return 0;
  }

  Key k = Key::Create(HKEY_LOCAL_MACHINE, JobKey(id));
  k.SetString(kPrinter, p->name);
  k.SetString(kDocument, doc->pDocName ? doc->pDocName : u"");
  k.SetString(kDatatype, datatype);
  k.SetString(kUser, user);
  k.SetString(kMachine, ComputerName());
  k.SetString(kOutput, path);
  k.SetDword(kPriority, 1);
  SYSTEMTIME now{};
  GetSystemTime(&now);
  k.SetValue(kSubmitted, REG_BINARY, &now, sizeof now);
  if (devMode) k.SetValue(kDevMode, REG_BINARY, devMode->data(), static_cast<DWORD>(devMode->size()));
  p->job = id;
  p->output = file;
  p->outputPath = path;
  p->pages = 0;
  p->size = 0;
  p->inPage = false;
  UpdateJob(*p, JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING);
  return id;
}

BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  PrinterHandle* p = InDocument(hPrinter);
  if (!p) return FALSE;
  p->inPage = true;
  ++p->pages;
  AsSystem system;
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
  AsSystem system;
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
  FinishDocument(*p);
  return TRUE;
}

BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  PrinterHandle* p = InDocument(hPrinter);
  if (!p) return FALSE;
  CloseOutput(*p);
  DeleteFileW(p->outputPath.c_str());
  AsSystem system;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, JobKey(p->job).c_str());
  p->job = 0;
  p->inPage = false;
  return TRUE;
}

}  // extern "C"

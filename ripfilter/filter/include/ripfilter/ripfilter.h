// qvfrip: the RIP filter of the XPS print-filter pipeline. It hands the job's
// XPS data to the RIP front end qvrip through its function table and lets
// the printer back end's output flow into the pipeline's output stream.
//
// Two classes: CRipStreamFilter reads the spool data as one stream,
// CRipPackageFilter the package part by part. The module starts the RIP
// once per process and runs one job at a time under its lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/com.h"
#include "etw/trace.h"
#include "msxml/dom.h"
#include "win32/wingdi_devmode.h"
#include "ripfilter/remote.h"
#include "xpspipeline/filterpipeline.h"
#include "xpsrip.h"

QV_CLASS_ID(RipStreamFilter, "{5485828F-EA09-4D89-8015-120600F9DB70}");
QV_CLASS_ID(RipPackageFilter, "{A88B6C55-EDD0-45F0-88C3-47CD82FF6B98}");
// The trace provider of the module.
inline constexpr GUID kRipTraceGuid = QvGuid("{888E642C-2E5B-4A36-8068-BAB987648669}");

// ---- Module state -------------------------------------------------------------------------

namespace qvfrip {
extern TRACEHANDLE g_trace;
extern volatile LONG g_objects;
extern XPSRIPFunctions g_rip;
extern bool g_ripStarted;
extern bool g_interpolate;
extern std::u16string g_jobTmpPath;  // "<OutputPath>KXTmp<pid>\", empty when it does not fit

// Process attach and detach of the module (DllMain's two halves): the
// paths from the module's file name, tracing and the module lock.
bool ModuleAttach(HMODULE module);
void ModuleDetach();
// The module lock (held around the one-time start and every job).
void LockModule();
void UnlockModule();
}  // namespace qvfrip

#define RIP_TRACE(flag, format, ...) QV_TRACE(qvfrip::g_trace, (flag), (format)__VA_OPT__(, ) __VA_ARGS__)

// ---- Settings -----------------------------------------------------------------------------

class CRipSettings {
 public:
  virtual ~CRipSettings() = default;
  virtual bool Load() = 0;
  virtual std::u16string GetString(const std::u16string& key) = 0;
  virtual bool GetBool(const std::u16string& key) { return GetString(key) == u"true"; }
};

// The optional settings file of the RIP kit (XML).
class CXmlRipSettings : public CRipSettings {
 public:
  bool Load() override;
  std::u16string GetString(const std::u16string& key) override;
  std::u16string GetConfigPath();

 private:
  bool m_loaded = false;
  std::u16string m_path;
  CComPtr<IXMLDOMDocument> m_document;
  CComPtr<IXMLDOMElement> m_root;
};

// The built-in values first, then the file.
class CRipFilterSettings : public CXmlRipSettings {
 public:
  std::u16string GetString(const std::u16string& key) override;
};

// The file name without its folder and its extension ("qvfrip.so" and
// "qvfrip.DLL" both give "qvfrip").
std::u16string ModuleBaseNameFromPath(const std::u16string& path);
// "<common application data>\Quendel\ZidUzi\<base name>", kept as the
// module's output folder (empty when the folder is unknown); a copy.
std::u16string BuildOutputFolderPath(const std::u16string& baseName);
std::u16string OutputFolderPath();
// The spooler's printer-driver directory followed by "\3\", or empty.
std::u16string SpoolerDriverFolder();
// The text in the ANSI code page into buffer[size]; false when it does not
// fit (terminator included) or a character does not convert.
bool ConvertToAnsi(const std::u16string& text, char* buffer, size_t size);
// The back end's INI: "<common application data>\Quendel\ZidUzi\qvrender.INI",
// empty when the folder is unknown.
std::u16string BackendIniPath();
// The memory given to the RIP: the available page file in MB (at least
// 1024), or the back end's INI "Memory"; *interpolate from its "Halftone".
uint32_t RipMemoryMegabytes(bool* interpolate);
// The settings file decoded by its byte-order mark (UTF-8 or UTF-16, else
// UTF-8), cut at its first NUL.
std::u16string DecodeSettingsText(const std::string& bytes);

// ---- Callback bridges -----------------------------------------------------------------------

class CRipFilter;
class CPackageSource;

// The job's streams (and one per opened part stream).
class CRipStreamBridge {
 public:
  CRipStreamBridge(IPrintReadStream* reader, IPrintWriteStream* writer) : m_reader(reader), m_writer(writer) {}
  void GetCallbacks(XPSRIPStream* input, XPSRIPStream* output);
  bool Written() const { return m_writtenFlag != 0; }
  IPrintReadStream* Reader() const { return m_reader; }

  static int32_t InputStreamRead(void* context, void* buffer, int32_t length);
  static int32_t InputStreamSeek(void* context, int64_t* position, int32_t whence);
  static int32_t InputStreamClose(void* context);
  static int32_t OutputStreamWrite(void* context, void* buffer, int32_t length);
  static int32_t OutputStreamTell(void* context, int64_t* position, int32_t whence);
  static int32_t OutputStreamClose(void* context);

 private:
  CComPtr<IPrintReadStream> m_reader;
  CComPtr<IPrintWriteStream> m_writer;
  uint32_t m_bytesWritten = 0;
  int32_t m_writtenFlag = 0;
};

// Records over an IStream: one allocation holds the record and its
// reference, which IStreamClose releases and frees together.
XPSRIPStream* CreateIStreamReader(IStream* stream);
XPSRIPStream* CreateIStreamWriter(IStream* stream);
// The stream of a record made above (no reference added).
IStream* IStreamOfRecord(XPSRIPStream* record);

// The PrintTicket services that the RIP calls for one job.
class CTicketServices {
 public:
  explicit CTicketServices(CRipFilter* owner) : m_owner(owner) {}
  ~CTicketServices();
  HRESULT CreateStreams();
  HRESULT LoadUserTicket();
  HRESULT EnsureReady();
  // Merges the captured ticket (closed and freed on every path) onto the
  // level above; the reader record of the result.
  HRESULT MergeTicket(XPSRIPStream* capture, int32_t level, XPSRIPStream** merged);
  HRESULT ConvertToDevmode(XPSRIPStream* ticket, XPSRIPStream** devmode);
  HRESULT OnScope(int32_t level, int32_t isStart);
  HRESULT CloseProvider();
  // Releases the four streams (the end of the job).
  void ReleaseStreams();
  IStream* Stream(int index) const { return m_streams[index]; }
  bool ProviderOpen() const { return m_provider != nullptr; }

  static XPSRIPStream* TicketBeginCapture(void* context);
  static XPSRIPStream* TicketFetch(void* context, XPSRIPStream* capture, int32_t level);
  static XPSRIPStream* TicketGetDevmode(void* context, XPSRIPStream* ticket);
  static void TicketNotifyScope(void* context, int32_t level, int32_t isStart);

 private:
  CRipFilter* m_owner;
  CComPtr<IStream> m_streams[4];
  HANDLE m_provider = nullptr;
  bool m_streamsCreated = false;
  // Each level's last successful merge, and the last DEVMODE with its ticket.
  struct LastMerge {
    bool valid = false;
    std::string base, delta;
  } m_lastMerge[4];
  std::string m_lastDevmodeTicket, m_lastDevmode;
};
void GetTicketProvider(CTicketServices* services, XPSRIPTicketProvider* record);

// The XPSRIPMonitorProc given to StartXPSRIP: the core's text as trace lines.
void RipMonitorOutput(int32_t length, const char* text);
// The bytes waiting for a line feed.
uint32_t MonitorLineLength();

// The PrintTicket services by ordinal (2 open, 4 close, 7 merge, 8 convert
// to a DEVMODE, 10 release).
struct PrintTicketServices {
  HRESULT (*open)(LPCWSTR, DWORD, HANDLE*) = nullptr;
  HRESULT (*close)(HANDLE) = nullptr;
  HRESULT (*merge)(HANDLE, IStream*, IStream*, int32_t, IStream*, BSTR*) = nullptr;
  HRESULT (*toDevmode)(HANDLE, IStream*, int32_t, int32_t, ULONG*, DEVMODEW**, BSTR*) = nullptr;
  HRESULT (*release)(PVOID) = nullptr;
};
// Null when the services or one of their entries are missing.
const PrintTicketServices* GetPrintTicketServices();

// ---- Package sources ----------------------------------------------------------------------

class CPackageSource {
 public:
  virtual ~CPackageSource() = default;
  virtual HRESULT GetPartStream(int32_t documentIndex, int32_t pageIndex, int32_t kind, const std::u16string& uri,
                                IPrintReadStream** out) = 0;
  virtual HRESULT GetStructure(XPSRIPPackage* package) = 0;
};

// The walker over the pipeline's parts: the sequence, its ticket, and the
// documents and pages in arrival order with their tickets.
class CXpsPackageWalker final : public CPackageSource {
 public:
  explicit CXpsPackageWalker(IXpsDocumentProvider* provider) : m_provider(provider) {}
  HRESULT Walk();
  HRESULT GetPartStream(int32_t documentIndex, int32_t pageIndex, int32_t kind, const std::u16string& uri,
                        IPrintReadStream** out) override;
  HRESULT GetStructure(XPSRIPPackage* package) override;

  // What the remote package server reads after a complete walk.
  bool HasJobTicket() const { return m_jobTicket != nullptr; }
  size_t DocumentCount() const { return m_documents.size(); }
  bool DocumentHasTicket(size_t d) const { return m_documents[d].ticket != nullptr; }
  size_t PageCount(size_t d) const { return m_documents[d].pages.size(); }
  bool PageHasTicket(size_t d, size_t p) const { return m_documents[d].pages[p].ticket != nullptr; }
  IFixedPage* Page(size_t d, size_t p) const { return m_documents[d].pages[p].page; }

 private:
  struct PageNode {
    CComPtr<IFixedPage> page;
    CComPtr<IPartPrintTicket> ticket;
  };
  struct DocumentNode {
    CComPtr<IFixedDocument> document;
    CComPtr<IPartPrintTicket> ticket;
    std::vector<PageNode> pages;
  };
  HRESULT Dispatch(IUnknown* part);
  static HRESULT PageResources(IFixedPage* page, XPSRIPResourceList** out);

  CComPtr<IXpsDocumentProvider> m_provider;
  CComPtr<IFixedDocumentSequence> m_sequence;
  CComPtr<IPartPrintTicket> m_jobTicket;
  std::vector<DocumentNode> m_documents;
};

// The package of a filter hosted in another process, read through the
// pipeline process's IPackageStreamManager.
class CRemotePackageSource final : public CPackageSource {
 public:
  explicit CRemotePackageSource(IPackageStreamManager* manager) : m_manager(manager) {}
  HRESULT GetPartStream(int32_t documentIndex, int32_t pageIndex, int32_t kind, const std::u16string& uri,
                        IPrintReadStream** out) override;
  HRESULT GetStructure(XPSRIPPackage* package) override;

 private:
  CComPtr<IPackageStreamManager> m_manager;
};

// RemotePackage to XPSRIPPackage: the remote arrays and strings are freed as
// they are consumed (all of them, also on failure); on failure what was
// converted is freed and the description is left empty.
HRESULT ConvertRemotePackage(RemotePackage* remote, XPSRIPPackage* package);
HRESULT ConvertRemoteDocument(RemoteDocument* remote, XPSRIPDocument* document);
HRESULT ConvertRemotePage(RemotePage* remote, XPSRIPPage* page);

// IPrintReadStream over an IStream (the part streams of a remote package,
// and the host's job stream): end of file when fewer bytes came than asked.
class CPrintReadStreamOnIStream final : public IPrintReadStream {
 public:
  explicit CPrintReadStreamOnIStream(IStream* stream) : m_stream(stream) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Seek(LONGLONG offset, DWORD origin, ULONGLONG* position) override;
  STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* endOfFile) override;

 private:
  ~CPrintReadStreamOnIStream() = default;
  volatile LONG m_cRef = 1;
  CComPtr<IStream> m_stream;
};

// The content type of a page's part by the first interface it answers.
HRESULT GetPartContentType(IUnknown* part, char16_t (&buffer)[260]);
// A new UTF-8 copy (free it with free), or null when it does not convert or
// is longer than 1023 bytes.
char* DuplicateAsUtf8(const char16_t* wide);
// Frees what the walker allocated below the description and empties it.
void FreeXPSRIPPackage(XPSRIPPackage* package);

// Part streams of a managed package.
class CPartProvider {
 public:
  explicit CPartProvider(CPackageSource* source) : m_source(source) {}
  static int32_t OpenPart(void* context, int32_t document, int32_t page, XPSRIPPartKind kind, const char* uri,
                          XPSRIPStream** out);
  static int32_t ReleasePart(void* context, XPSRIPStream* stream);

 private:
  CPackageSource* m_source;
};
void GetPartProvider(CPartProvider* provider, XPSRIPPartProvider* record);

// ---- The filter -----------------------------------------------------------------------------

class CRipRunner {
 public:
  explicit CRipRunner(CRipFilter* owner) : m_owner(owner) {}
  bool StartRip();
  bool RunJob(IPrintReadStream* reader, IPrintWriteStream* writer, const std::u16string& printerName,
              CPackageSource* packageSource, const std::u16string& documentName, int32_t jobId);
  bool OutputProduced() const { return m_outputProduced; }

 private:
  bool ExecuteJob(IPrintReadStream* reader, IPrintWriteStream* writer, const std::u16string& printerName,
                  CPackageSource* packageSource, const std::u16string& documentName, int32_t jobId);

  bool m_outputProduced = false;
  CRipFilter* m_owner;
  CRipFilterSettings m_settings;
  std::string m_outputFolder;
  uint32_t m_rasterStyle = 1;
  uint32_t m_outputMethod = 3;
};

class CRipFilter : public IPrintPipelineFilter {
 public:
  CRipFilter();
  virtual ~CRipFilter();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* bag,
                                IPrintPipelineManagerControl* control) override;
  STDMETHODIMP ShutdownOperation() override;
  STDMETHODIMP StartOperation() override;

  HRESULT ReportProgressByScope(const std::u16string& name);
  IPrintPipelinePropertyBag* PropertyBag() const { return m_bag; }
  const std::u16string& PrinterName() const { return m_printerName; }
  bool Stopped() const { return m_stop != 0; }

 protected:
  virtual HRESULT RequestInput(IInterFilterCommunicator* communicator);
  virtual HRESULT PrepareInput() = 0;
  virtual void ReleaseInput() = 0;
  virtual HRESULT RunRip(bool* outputProduced) = 0;

  CRipRunner* m_runner;
  CComPtr<IPrintWriteStream> m_writer;
  CComPtr<IPrintPipelineManagerControl> m_control;
  CComPtr<IPrintPipelineProgressReport> m_progress;
  CComPtr<IPrintPipelinePropertyBag> m_bag;
  volatile LONG m_stop = 0;
  volatile LONG m_cRef = 1;
  std::u16string m_printerName;
  char16_t m_documentName[256] = {};
  int32_t m_jobId = 0;
  CComPtr<IUnknown> m_input;
};

class CRipStreamFilter final : public CRipFilter {
 protected:
  HRESULT PrepareInput() override { return S_OK; }
  void ReleaseInput() override {}
  HRESULT RunRip(bool* outputProduced) override;
};

class CRipPackageFilter final : public CRipFilter {
 public:
  ~CRipPackageFilter() override;

 protected:
  HRESULT PrepareInput() override;
  void ReleaseInput() override;
  HRESULT RunRip(bool* outputProduced) override;

 private:
  CPackageSource* m_packageSource = nullptr;
};

// The package class (null when it cannot be made) and the run of a package
// job through RunXPSManagedPackage (0 when the description cannot be made).
CRipFilter* CreatePackageFilter();
int32_t RunPackageJob(CPackageSource* source, XPSRIPStream* output, const char* jobName,
                      XPSRIPTicketProvider* tickets, LPCWSTR printer, LPCWSTR document, int32_t jobId,
                      int32_t interpolate);

// The module's exports.
QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
QV_EXPORT HRESULT DllCanUnloadNow();

// Deletes the folder and everything in it. It never enters a symbolic link
// (the path given included): a link is removed, its target stays. True for
// a null or empty path (nothing is touched); false at the first entry that
// cannot be removed or whose path does not fit in 260 characters.
bool DeleteFolderTree(LPCWSTR path);
bool IsDotEntry(LPCWSTR name);
// Creates the job-temporary folder for this process's user only (0700); false
// when it cannot be made or an entry of its name is a link or another user's.
bool PrepareJobTmpFolder(const std::u16string& path);
// Creates the shared output folder (and the folders above it) when missing.
bool PrepareOutputFolder(const std::u16string& path);

// The pipeline manager and the XPS packages of the print path.
//
// A print job runs as the spooler runs it: the caller (the spooler's part,
// tools/qvprint) fills the job's property bag, the manager reads the
// driver's pipeline configuration, creates each filter through its
// library's DllGetClassObject, runs each StartOperation on a thread of its
// own with bounded part queues (or byte pipes, for filters that read or
// write a byte stream) between them, and hands the last stage's output to
// the job's output stream. The first stage reads the job's package; when the
// last stage gives parts, they are written as a new package.
#pragma once

#include <string>
#include <vector>

#include "xpspipeline/filterpipeline.h"

#pragma GCC visibility push(default)

// One filter of a pipeline configuration.
struct QvPipelineFilter {
  std::u16string library;  // file name of the filter's library, beside the configuration
  std::u16string name;
  CLSID clsid;
  IID input;   // IID_IXpsDocumentProvider (parts) or IID_IPrintReadStream (a byte stream)
  IID output;  // IID_IXpsDocumentConsumer (parts) or IID_IPrintWriteStream (a byte stream)
};

// Reads a pipeline configuration (a Windows path):
//   <Filters>
//     <Filter dll="qvfmirror.so" clsid="{...}" name="...">
//       <Input guid="{IID of the reader}"/> <Output guid="{IID of the writer}"/>
//     </Filter> ...
//   </Filters>
// Filters run in the order listed; none is a pass-through pipeline.
HRESULT QvReadPipelineConfig(LPCWSTR path, std::vector<QvPipelineFilter>* filters, std::u16string* message);

// The pipeline configuration among the printer's driver files: the first
// dependent file (driver information level 3) whose name ends with
// "-pipelineconfig.xml"; its Windows path.
HRESULT QvFindPipelineConfig(HANDLE printer, std::u16string* path, std::u16string* message);

// The job's property bag (names compare exactly; GetProperty gives a copy and
// E_NOT_FOUND for a missing name).
HRESULT QvCreatePropertyBag(IPrintPipelinePropertyBag** out);
// A factory whose every GetStream reads the bytes from the start.
HRESULT QvCreateReadStreamFactory(const std::string& bytes, IPrintReadStreamFactory** out);
// Fills the bag's items as the spooler does: "PrinterName" (VT_BSTR),
// "PrintJobId" (VT_UI4), "PrinterHandle" and "UserSecurityToken" (VT_UI8),
// "PerUserPrintTicket" (VT_UNKNOWN, an IPrintReadStreamFactory over the
// ticket) and "ProgressReport" (VT_UNKNOWN, when `progress` is not null).
HRESULT QvFillJobProperties(IPrintPipelinePropertyBag* bag, LPCWSTR printerName, DWORD jobId, HANDLE printer,
                            const std::string& perUserTicket, IPrintPipelineProgressReport* progress);

struct QvPipelineJob {
  std::string input;                     // Linux path of the job's XPS package
  IPrintWriteStream* output = nullptr;   // receives what the last stage produces; closed at the end
  IPrintPipelinePropertyBag* bag = nullptr;
  IPrintPipelineProgressReport* progress = nullptr;  // hears of the pages written as a package (may be null)
  std::u16string filterFolder;           // Windows folder of the filters' libraries
  // The job's own PrintTicket as an application hands it with the job: the
  // first stage reads it as the document sequence's ticket, in place of the
  // package's ("" for none). The first stage must read parts.
  std::string jobTicket;
};

// Runs the job through the filters. S_OK when every filter finished and the
// output is complete; otherwise the first failure (a filter's shutdown
// request, its StartOperation result, the package) with a message naming
// the filter or the part.
HRESULT QvRunPipeline(const QvPipelineJob& job, const std::vector<QvPipelineFilter>& filters, std::u16string* message);

// XPS packages at Linux paths, read and written entry by entry (for the
// manager, the tools, the samples and tests).
HRESULT QvOpenXpsPackage(const std::string& path, IXpsDocumentProvider** out, std::u16string* message);
HRESULT QvCreateXpsPackageWriter(const std::string& path, IPrintPipelineProgressReport* progress,
                                 IXpsDocumentConsumer** out);
HRESULT QvXpsPackageWriterError(IXpsDocumentConsumer* writer, std::u16string* message);
// A write stream into a new file at a Linux path (truncated); Close flushes it.
HRESULT QvCreateFileWriteStream(const std::string& path, IPrintWriteStream** out);

#pragma GCC visibility pop

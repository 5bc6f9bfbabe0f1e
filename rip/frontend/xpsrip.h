// qvrip's exported interface: the records its caller builds, the function
// table of GetXPSRIP, and the exports.
#pragma once

#include <cstdint>

#include "win32/base.h"

#pragma GCC visibility push(default)

// One stream of the caller: close, seek and read-or-write with a context.
struct XPSRIPStream {
  int32_t (*close)(void* context);                                   // negative = failure
  int32_t (*seek)(void* context, int64_t* position, int32_t origin);  // non-zero = success
  int32_t (*readWrite)(void* context, void* buffer, int32_t length);  // bytes moved, negative = failure
  void* context;
};

// The caller's ticket services (levels: 1 job, 2 document, 3 page).
struct XPSRIPTicketProvider {
  XPSRIPStream* (*beginCapture)(void* context);
  XPSRIPStream* (*fetchTicket)(void* context, XPSRIPStream* capture, int32_t level);
  XPSRIPStream* (*getDevmode)(void* context, XPSRIPStream* ticket);
  void* context;
  void (*notifyScope)(void* context, int32_t level, int32_t start);
};

// The core's monitor output; only `length` bytes count, valid during the call.
using XPSRIPMonitorProc = void (*)(int32_t length, const char* text);
// Non-zero asks that the running job be interrupted.
using XPSRIPAbortFn = int32_t (*)(void* context);

// The description of a package that the host hands over part by part
// (RunXPSManagedPackage): documents, pages, tickets and each page's
// resources. Built and freed by the host; read-only here.
struct XPSRIPResource {
  const char* uri;          // absolute UTF-8 part name, as the page's relationships name it
  const char* contentType;  // UTF-8
};

struct XPSRIPResourceList {
  int32_t count;
  XPSRIPResource* items;
};

struct XPSRIPPage {
  int32_t hasPageTicket;
  XPSRIPResourceList* resources;  // never null; an empty list has count 0
};

struct XPSRIPDocument {
  int32_t hasDocumentTicket;
  uint32_t pageCount;
  XPSRIPPage* pages;
};

struct XPSRIPPackage {
  int32_t hasJobTicket;
  uint32_t documentCount;
  XPSRIPDocument* documents;
};

// The kind of part the RIP asks the host for.
enum XPSRIPPartKind : int32_t {
  XPSRIP_PART_JOB_TICKET = 0,       // indices 0, 0
  XPSRIP_PART_DOCUMENT_TICKET = 1,  // the document
  XPSRIP_PART_PAGE_TICKET = 2,      // document and page
  XPSRIP_PART_PAGE_MARKUP = 3,      // document and page
  XPSRIP_PART_GENERAL_URI = 4,      // a part of the page last found, named by its URI
};

// The host's parts: openPart gives an input stream (null when the part cannot
// be had); releasePart disposes of a stream once the RIP has closed it.
// Indices are 0-based; the URI is the name the core opened.
struct XPSRIPPartProvider {
  void* context;
  int32_t (*openPart)(void* context, int32_t document, int32_t page, XPSRIPPartKind kind, const char* uri,
                      XPSRIPStream** stream);
  int32_t (*releasePart)(void* context, XPSRIPStream* stream);
};

// The table that GetXPSRIP fills, in this order.
struct XPSRIPFunctions {
  int32_t (*SetKXDir)(const char* folder);
  int32_t (*StartXPSRIP)(uint32_t memoryMB, XPSRIPMonitorProc monitor, const char* format);
  int32_t (*SetOutputMethod)(uint32_t method);
  int32_t (*SetRasterStyle)(uint32_t style);
  int32_t (*SetDefaultResolution)(double dpi);
  int32_t (*SetXPSPrintTicketSupport)(int32_t mode);
  int32_t (*RunXPSJob)(XPSRIPStream* input, XPSRIPStream* output, const char* jobName,
                       XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort, void* abortContext,
                       int32_t signatureValid, int32_t streamFlags, LPCWSTR printer, LPCWSTR document,
                       int32_t jobId, int32_t interpolate);
  int32_t (*RunXPSJobUnpacked)(XPSRIPStream* input, XPSRIPStream* output, const char* jobName,
                               const char* folder, XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort,
                               void* abortContext, int32_t signatureValid, int32_t unused, LPCWSTR printer,
                               LPCWSTR document, int32_t jobId, int32_t interpolate);
  int32_t (*RunXPSManagedPackage)(XPSRIPPackage* package, XPSRIPPartProvider* parts, XPSRIPStream* output,
                                  const char* jobName, XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort,
                                  void* abortContext, int32_t signatureValid, LPCWSTR printer,
                                  LPCWSTR document, int32_t jobId, int32_t interpolate);
  int32_t (*SetJobTmpDir)(const char* folder);
  int32_t (*StopXPSRIP)();
};

// The start, the jobs and the stop; each returns 1, or 0 on failure.
QV_EXPORT int32_t StartXPSRIP(uint32_t memoryMB, XPSRIPMonitorProc monitor, const char* format);
QV_EXPORT int32_t StopXPSRIP();
QV_EXPORT int32_t RunXPSJob(XPSRIPStream* input, XPSRIPStream* output, const char* jobName,
                            XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort, void* abortContext,
                            int32_t signatureValid, int32_t streamFlags, LPCWSTR printer, LPCWSTR document,
                            int32_t jobId, int32_t interpolate);
QV_EXPORT int32_t RunXPSJobUnpacked(XPSRIPStream* input, XPSRIPStream* output, const char* jobName,
                                    const char* folder, XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort,
                                    void* abortContext, int32_t signatureValid, int32_t unused, LPCWSTR printer,
                                    LPCWSTR document, int32_t jobId, int32_t interpolate);
QV_EXPORT int32_t RunXPSManagedPackage(XPSRIPPackage* package, XPSRIPPartProvider* parts, XPSRIPStream* output,
                                       const char* jobName, XPSRIPTicketProvider* tickets, XPSRIPAbortFn abort,
                                       void* abortContext, int32_t signatureValid, LPCWSTR printer,
                                       LPCWSTR document, int32_t jobId, int32_t interpolate);
// Fills the caller's table in the order of XPSRIPFunctions and returns it.
QV_EXPORT XPSRIPFunctions* GetXPSRIP(XPSRIPFunctions* table);
// The library's entry point: nothing beyond the platform's start-up.
QV_EXPORT BOOL DllInitFn(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Remounts %jobtmp% on a host folder (only through the table).
int32_t SetJobTmpDir(const char* folder);

// Bit 0 of RunXPSJob's stream flags: the input can only be read forward.
inline constexpr int32_t XPSRIP_STREAM_FORWARD_ONLY = 1;

// Settings for every later job; each returns 1, or 0 when refused.
QV_EXPORT int32_t SetOutputMethod(uint32_t method);
QV_EXPORT int32_t SetRasterStyle(uint32_t style);
QV_EXPORT int32_t SetDefaultResolution(double dpi);
QV_EXPORT int32_t SetKXDir(const char* folder);
QV_EXPORT int32_t SetXPSPrintTicketSupport(int32_t mode);

#pragma GCC visibility pop

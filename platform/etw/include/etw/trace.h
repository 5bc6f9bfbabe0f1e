// Event tracing: a module registers one trace provider under its control
// GUID and records messages with a flag, 1 error, 2 warning, 4 information.
//
// Which providers and flags are enabled is the setting QV_TRACE_ENABLE, read when a
// provider registers: entries separated by ';' or ',', each a braced control
// GUID or '*' (every provider), optionally followed by ':' and the flags
// (decimal or 0x hexadecimal; 7 when left out). QV_TRACE_FILE names a file
// (a host path) that records are appended to; without it they go to standard
// error. Each record is one line:
//   <provider name> <error|warning|info> <source file>(<line>): <message>
#pragma once

#include <cstdarg>

#include "win32/base.h"

#pragma GCC visibility push(default)

#define QV_TRACE_ERROR 0x1u
#define QV_TRACE_WARNING 0x2u
#define QV_TRACE_INFORMATION 0x4u

// A registered provider; 0 is none (recording through it does nothing).
using TRACEHANDLE = ULONGLONG;

// Registers the provider of controlGuid under a short name for its records
// (the module's name, e.g. "qvfrip"; the GUID's text when null). ERROR_SUCCESS,
// or ERROR_INVALID_PARAMETER for a null handle pointer.
extern "C" ULONG QvTraceRegister(REFGUID controlGuid, const char* name, TRACEHANDLE* handle);
// Ends the provider; ERROR_INVALID_HANDLE for a handle not registered.
extern "C" ULONG QvTraceUnregister(TRACEHANDLE handle);
// Whether records of this flag are written (any of the flag's bits enabled).
extern "C" BOOL QvTraceEnabled(TRACEHANDLE handle, ULONG flag);
// Records a message formatted in the platform's printf style (QvFormatW:
// %s a wide string, %S a narrow one, %d, %u, %x, %08X, ...). The source file
// is shown without its folder. Line breaks in the message become spaces, so
// one record stays one line.
extern "C" void QvTraceMessage(TRACEHANDLE handle, ULONG flag, const char* file, int line, LPCWSTR format, ...);
extern "C" void QvTraceMessageV(TRACEHANDLE handle, ULONG flag, const char* file, int line, LPCWSTR format,
                                va_list args);

// Records with the calling file and line.
#define QV_TRACE(handle, flag, format, ...) \
  QvTraceMessage((handle), (flag), __FILE__, __LINE__, (format)__VA_OPT__(, ) __VA_ARGS__)

#pragma GCC visibility pop

// What the spooler passes to a configuration module's job check
// (DevQueryPrintEx), and the records of the document events that an
// application's printing passes to its DrvDocumentEvent (through winspool's
// DocumentEvent).
#pragma once

#include "win32/base.h"
#include "win32/wingdi_devmode.h"

#pragma GCC visibility push(default)

struct DEVQUERYPRINT_INFO {
  WORD cbSize;          // size of this record
  WORD Level;           // 1
  HANDLE hPrinter;
  DEVMODEW* pDevMode;   // the job's DEVMODE, or none
  LPWSTR pszErrorStr;   // the message buffer
  DWORD cchErrorStr;    // its capacity in characters
  DWORD cchNeeded;      // characters needed, with the terminator (written back)
};
using PDEVQUERYPRINT_INFO = DEVQUERYPRINT_INFO*;

// ---- Document events ----------------------------------------------------------
#define DOCUMENTEVENT_FIRST 1
#define DOCUMENTEVENT_CREATEDCPRE 1
#define DOCUMENTEVENT_CREATEDCPOST 2
#define DOCUMENTEVENT_RESETDCPRE 3
#define DOCUMENTEVENT_RESETDCPOST 4
#define DOCUMENTEVENT_STARTDOC 5
#define DOCUMENTEVENT_STARTDOCPRE 5
#define DOCUMENTEVENT_STARTPAGE 6
#define DOCUMENTEVENT_ENDPAGE 7
#define DOCUMENTEVENT_ENDDOC 8
#define DOCUMENTEVENT_ENDDOCPRE 8
#define DOCUMENTEVENT_ABORTDOC 9
#define DOCUMENTEVENT_DELETEDC 10
#define DOCUMENTEVENT_ESCAPE 11
#define DOCUMENTEVENT_ENDDOCPOST 12
#define DOCUMENTEVENT_STARTDOCPOST 13
#define DOCUMENTEVENT_QUERYFILTER 14
#define DOCUMENTEVENT_LAST 15

#define DOCUMENTEVENT_SUCCESS 1
#define DOCUMENTEVENT_UNSUPPORTED 0
#define DOCUMENTEVENT_FAILURE (-1)

// CREATEDCPRE's input; its output is a DEVMODEW pointer for the driver to set.
// CREATEDCPOST's and RESETDCPRE's inputs (and RESETDCPRE's output) are a
// DEVMODEW pointer; STARTDOC's input is a DOCINFOW pointer.
struct DOCEVENT_CREATEDCPRE {
  LPWSTR pszDriver;
  LPWSTR pszDevice;
  DEVMODEW* pdm;
  BOOL bIC;
};

// QUERYFILTER's output: the events the driver wants, in the slots after the
// four counts.
struct DOCEVENT_FILTER {
  UINT cbSize;
  UINT cElementsAllocated;
  UINT cElementsNeeded;
  UINT cElementsReturned;
  DWORD aDocEventCall[1];
};

// The GDI's document information (wingdi), as STARTDOC passes it on.
struct DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
};

// ---- Document and device properties ----------------------------------------------------
// DocumentPropertiesW's modes (DrvDocumentProperties' fMode and the
// DOCUMENTPROPERTYHEADER's).
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8
#define DM_OUT_DEFAULT DM_UPDATE
#define DM_OUT_BUFFER DM_COPY
#define DM_IN_PROMPT DM_PROMPT
#define DM_IN_BUFFER DM_MODIFY
#define DM_ADVANCED 0x10
#define DM_NOPERMISSION 0x20
#define DM_USER_DEFAULT 0x40

using PFN_DrvDocumentEvent = int (*)(HANDLE hPrinter, HDC hdc, int iEsc, ULONG cbIn, PVOID pvIn, ULONG cbOut,
                                     PVOID pvOut);

#pragma GCC visibility pop

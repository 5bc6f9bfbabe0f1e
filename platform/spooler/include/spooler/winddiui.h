// What the spooler passes to a configuration module's job check
// (DevQueryPrintEx).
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

#pragma GCC visibility pop

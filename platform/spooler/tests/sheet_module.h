// What the sheet test module saw, kept in the caller's process.
#pragma once

#include "compstui/compstui.h"

struct SheetModuleLog {
  int noUiCalls = 0;
  DOCUMENTPROPERTYHEADER document{};  // the last header of the document sheet
  DWORD deviceFlags = 0xFFFF;          // the last header flags of the device sheet
  int setResults = 0;
  int ownPrinterProperties = 0;        // calls of the module's own PrinterProperties
};
using PFN_QvSheetModuleLog = SheetModuleLog* (*)();

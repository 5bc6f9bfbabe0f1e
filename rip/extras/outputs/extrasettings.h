// Settings of the optional outputs that the command-line job harness fills:
// the current input file name (also the document name of the Windows-printer
// output) and the printer that its -u option names. Both are empty by
// default; like the front end's settings they are written between jobs and
// read on the RIP thread.
#pragma once

// The current input file name; false (and the setting as it was) for a null
// name or one of 256 characters or more.
bool setCurrentInputFileName(const char* name);
const char* currentInputFileName();

// The Windows-printer output's printer; null or "" for the default printer.
void setWinPrintPrinterName(const char* name);
const char* winPrintPrinterName();

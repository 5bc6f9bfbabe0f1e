// The harness's settings of the optional outputs.
#include "extrasettings.h"

#include <cstring>
#include <string>

namespace {
char inputFileName[256] = "";
std::string printerName;
}  // namespace

bool setCurrentInputFileName(const char* name) {
  if (!name) return false;
  size_t length = std::strlen(name);
  // A name of 256 characters would leave no room for the terminating zero that the copy takes
  // along.
  if (length >= sizeof inputFileName) return false;
  std::memcpy(inputFileName, name, length + 1);
  return true;
}

const char* currentInputFileName() { return inputFileName; }

void setWinPrintPrinterName(const char* name) { printerName = name ? name : ""; }

// The pointer holds only until the next setWinPrintPrinterName, which may move the string.
const char* winPrintPrinterName() { return printerName.c_str(); }

// A stand-in colour-settings library for the tests: its entries append each
// call, with its arguments, to a log that ColorLibraryLog returns. The
// setting QV_COLORLIB_INIT gives the status "pmsInitPMSMan" returns.
#include <cstdlib>
#include <string>

#include "win32/base.h"

namespace {
std::string g_log;
}

QV_EXPORT int WINAPI pmsInitPMSMan(LPCSTR maker, LPCSTR model, LPCSTR series, DWORD* handle) {
  const char* status = std::getenv("QV_COLORLIB_INIT");
  const int result = status != nullptr ? std::atoi(status) : 0;
  g_log += std::string("init ") + maker + "," + model + "," + series + ";";
  if (result >= 0) *handle = 0x77;
  return result;
}
QV_EXPORT int WINAPI pmsDeleteBmp(DWORD handle, int kind) {
  g_log += "delete " + std::to_string(handle) + "," + std::to_string(kind) + ";";
  return 0;
}
QV_EXPORT int WINAPI pmsExitPMSMan(DWORD handle) {
  g_log += "exit " + std::to_string(handle) + ";";
  return 0;
}
QV_EXPORT const char* ColorLibraryLog() { return g_log.c_str(); }

// A language library for the header/footer tests: its strings are embedded
// resources, and its entry point leaves a mark (a file named by the setting
// QV_TEST_MARK) when it runs, which reading it as data must not do.
#include <cstdlib>
#include <fstream>

#include "win32/modules.h"

QV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    if (const char* mark = std::getenv("QV_TEST_MARK")) std::ofstream(mark) << "ran";
  return TRUE;
}

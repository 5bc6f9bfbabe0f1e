// A code module for the loader tests: DllMain records its calls in a setting,
// and a test can hold its attach until a file exists.
#include <unistd.h>

#include <string>

#include "win32/windows.h"

QV_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  std::string log = QvGetSetting("QV_TEST_DLLMAIN");
  log += reason == DLL_PROCESS_ATTACH ? "attach;" : reason == DLL_PROCESS_DETACH ? "detach;" : "other;";
  QvSetSetting("QV_TEST_DLLMAIN", log);
  const std::string hold = QvGetSetting("QV_TEST_DLLMAIN_HOLD");
  for (int i = 0; reason == DLL_PROCESS_ATTACH && !hold.empty() && access(hold.c_str(), F_OK) != 0 && i < 1000; ++i)
    usleep(10000);
  // The module can read its own strings while it attaches.
  WCHAR text[32];
  return LoadStringW(instance, 7, text, 32) > 0 ? TRUE : FALSE;
}

QV_EXPORT int TestAdd(int a, int b) { return a + b; }
QV_EXPORT int TestTwice(int a) { return 2 * a; }

QV_ORDINALS({1, "TestAdd"}, {2, "TestTwice"});

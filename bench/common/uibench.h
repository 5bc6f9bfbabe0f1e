// What the benchmarks of the property sheets' pages share: the model's
// driver installed with printers of the given names through qvspool (the
// target defines QVSPOOL_BIN and QV_PACKAGE_DIR), the installed resource
// library made the pages' own, and the headless user interface on the
// virtual clock, as the tests run it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/desc.h"
#include "core/module.h"
#include "core/uicontext.h"
#include "pages/controls.h"
#include "pages/toolkit.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"
#include "user/testing.h"
#include "win32/memory.h"
#include "win32/modules.h"
#include "win32/settings.h"

namespace qvbench {

inline bool AddModelPrinters(const QvScopedSystemRoot& root, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string command = "QV_ROOT='" + root.Root() + "' QV_ADMIN=1 '" QVSPOOL_BIN "' add-printer --name '" +
                                name + "' --port LPT1: --package '" QV_PACKAGE_DIR "' >/dev/null";
    if (std::system(command.c_str()) != 0) return false;
  }
  return true;
}

// The driver folder's qvuires.DLL as the resource library, and the spin
// control's class; false (with a message) without the library.
inline bool UseInstalledResourceLibrary(const char* program) {
  g_hResourceModule = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvuires.DLL");
  if (g_hResourceModule == nullptr) {
    std::fprintf(stderr, "%s: no resource library\n", program);
    return false;
  }
  SetCurrentResourceLibrary(g_hResourceModule);
  static char anchor;
  RegisterMicroScrollClass(reinterpret_cast<HMODULE>(&anchor));
  return true;
}

// The model's printers installed and the resource library taken, as every
// page benchmark starts; false with a message when either fails.
inline bool InstallModelSheets(const QvScopedSystemRoot& root, const char* program,
                               const std::vector<std::string>& names) {
  if (!AddModelPrinters(root, names)) {
    std::fprintf(stderr, "%s: the printers cannot be installed\n", program);
    return false;
  }
  return UseInstalledResourceLibrary(program);
}

// A file of the system root put in place whole: a new file renamed over the
// old one, so that the profile functions never take it for the file they
// read before.
inline void PlaceRootFile(const QvScopedSystemRoot& root, const std::u16string& path, const std::string& bytes) {
  const std::string real = root.RealPath(path);
  std::filesystem::create_directories(std::filesystem::path(real).parent_path());
  {
    std::ofstream out(real + ".new", std::ios::binary);
    out << bytes;
  }
  std::filesystem::rename(real + ".new", real);
}

inline void StartHeadlessUi() {
  QvSetSetting("QV_PRESENT", "0");
  QvSetSetting("QV_TICKS", "1000000");
  QvUiReset();
}

// Gives back what a page benchmark made, in the order the sheet does: the
// window that hosts its pages, the context's watermark buffers, description
// and heap, then the printer.
inline void EndPageBench(HWND window, UiContext* c, HANDLE printer) {
  DestroyWindow(window);
  FreeWatermarkBuffers(c);
  ReleaseDeviceDescription(c->pDesc);
  HeapDestroy(c->hHeap);
  ClosePrinter(printer);
}

}  // namespace qvbench

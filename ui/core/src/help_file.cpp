// The printer driver's help file.
#include <cstring>
#include <iterator>

#include "core/module.h"
#include "spooler/winspool.h"
#include "win32/windows.h"

namespace {

// Finds the help file for a printer: the one its driver information names, or else pscript.hlp in
// the printer-driver folder. The result lies on the caller's heap and is the caller's to free; it
// is null when neither path can be built. The files themselves are not looked for.
constexpr char16_t kHelpFileSuffix[] = u"\\pscript.hlp";

}  // namespace

LPWSTR GetDriverHelpFile(HANDLE hPrinter, HANDLE hHeap) {
  // The help file named by the driver information.
  DWORD cbNeeded = 0;
  GetPrinterDriverW(hPrinter, nullptr, 3, nullptr, 0, &cbNeeded);
  if (cbNeeded >= sizeof(DRIVER_INFO_3W)) {
    auto* info = static_cast<LPBYTE>(HeapAlloc(hHeap, HEAP_ZERO_MEMORY, cbNeeded));
    if (info != nullptr) {
      LPWSTR copy = nullptr;
      if (GetPrinterDriverW(hPrinter, nullptr, 3, info, cbNeeded, &cbNeeded)) {
        const auto* di = reinterpret_cast<const DRIVER_INFO_3W*>(info);
        // The name points into the block freed below, so it has to be copied first.
        if (di->pHelpFile != nullptr && di->pHelpFile[0] != 0) copy = HeapDupString(di->pHelpFile, hHeap);
      }
      HeapFree(hHeap, 0, info);
      if (copy != nullptr) return copy;
    }
  }

  // Otherwise the printer-driver folder of this machine and platform.
  DWORD cbFolder = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &cbFolder);
  if (cbFolder == 0) return nullptr;
  const DWORD cchSuffix = std::size(kHelpFileSuffix);  // with the terminator
  // The folder size is in bytes but the suffix length in characters, hence the factor. The suffix
  // brings its own backslash and terminator.
  auto* path = static_cast<LPWSTR>(HeapAlloc(hHeap, HEAP_ZERO_MEMORY, cbFolder + cchSuffix * sizeof(WCHAR)));
  if (path == nullptr) return nullptr;
  DWORD cbGot = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(path), cbFolder, &cbGot)) {
    HeapFree(hHeap, 0, path);
    return nullptr;
  }
  DWORD cch = 0;
  while (cch < cbFolder / sizeof(WCHAR) && path[cch] != 0) ++cch;
  std::memcpy(path + cch, kHelpFileSuffix, cchSuffix * sizeof(WCHAR));
  return path;
}

// The one compiled description a process shares: taken by printer, counted
// by its users, kept loaded at a count of 0 for the next request, and
// replaced only while nobody holds it. The image and its count are read and
// changed only inside the module's critical section.
#include <cstdint>
#include <vector>

#include "core/desc.h"
#include "core/module.h"
#include "description/desc_compile.h"
#include "spooler/winspool.h"
#include "win32/strings.h"

namespace {

DEVICEDESC* g_sharedDesc = nullptr;
uint16_t g_sharedUses = 0;

// The printer driver's data file (driver information, level 2). A buffer of
// the common size is tried first, so that a repeated request costs one
// driver-information call (and one path comparison).
bool DriverDataFile(HANDLE printer, std::vector<uint8_t>* buffer, LPCWSTR* path) {
  DWORD needed = 0;
  buffer->resize(1024);
  if (!GetPrinterDriverW(printer, nullptr, 2, buffer->data(), static_cast<DWORD>(buffer->size()), &needed)) {
    if (needed <= buffer->size()) return false;
    buffer->resize(needed);
    if (!GetPrinterDriverW(printer, nullptr, 2, buffer->data(), needed, &needed)) return false;
  }
  auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(buffer->data());
  if (!info->pDataFile || !info->pDataFile[0]) return false;
  *path = info->pDataFile;
  return true;
}

}  // namespace

DEVICEDESC* GetDeviceDescription(HANDLE printer, BOOL reuse) {
  std::vector<uint8_t> buffer;
  LPCWSTR dataFile = nullptr;
  if (!DriverDataFile(printer, &buffer, &dataFile)) return nullptr;

  DEVICEDESC* result = nullptr;
  EnterModuleLock();
  if (reuse && g_sharedDesc && g_sharedUses < UINT16_MAX &&
      lstrcmpiW(DescDataFilePath(g_sharedDesc), dataFile) == 0) {
    ++g_sharedUses;
    result = g_sharedDesc;
  } else {
    result = LoadDeviceDescription(dataFile);
    if (result && g_sharedUses == 0) {
      DescFreeImage(g_sharedDesc);
      g_sharedDesc = result;
      g_sharedUses = 1;
    }
  }
  LeaveModuleLock();
  return result;
}

void ReleaseDeviceDescription(DEVICEDESC* desc) {
  if (!desc) return;
  EnterModuleLock();
  if (desc == g_sharedDesc) {
    if (g_sharedUses > 0) --g_sharedUses;
  } else {
    DescFreeImage(desc);
  }
  LeaveModuleLock();
}

void FreeDeviceDescriptionCache() {
  EnterModuleLock();
  DescFreeImage(g_sharedDesc);
  g_sharedDesc = nullptr;
  g_sharedUses = 0;
  LeaveModuleLock();
}

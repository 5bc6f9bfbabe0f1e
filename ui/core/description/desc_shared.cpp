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

// Room for the common driver information on the stack; a larger answer
// goes to the heap.
struct DriverInfoBuffer {
  alignas(8) uint8_t local[1024];
  std::vector<uint64_t> heap;
};

// The printer driver's data file (driver information, level 2). The buffer
// of the common size is tried first, so that a repeated request costs one
// driver-information call (and one path comparison).
bool DriverDataFile(HANDLE printer, DriverInfoBuffer* buffer, LPCWSTR* path) {
  DWORD needed = 0;
  LPBYTE answer = buffer->local;
  if (!GetPrinterDriverW(printer, nullptr, 2, answer, sizeof(buffer->local), &needed)) {
    if (needed <= sizeof(buffer->local)) return false;
    buffer->heap.resize((needed + 7) / 8);
    answer = reinterpret_cast<LPBYTE>(buffer->heap.data());
    if (!GetPrinterDriverW(printer, nullptr, 2, answer, needed, &needed)) return false;
  }
  auto* info = reinterpret_cast<const DRIVER_INFO_2W*>(answer);
  if (!info->pDataFile || !info->pDataFile[0]) return false;
  *path = info->pDataFile;
  return true;
}

// Paths compared without regard to case; the same units are the same path
// without comparing case by case.
bool SamePath(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return false;
  LPCWSTR p = a, q = b;
  while (*p && *p == *q) ++p, ++q;
  return *p == *q || lstrcmpiW(a, b) == 0;
}

}  // namespace

DEVICEDESC* GetDeviceDescription(HANDLE printer, BOOL reuse) {
  DriverInfoBuffer buffer;
  LPCWSTR dataFile = nullptr;
  if (!DriverDataFile(printer, &buffer, &dataFile)) return nullptr;

  DEVICEDESC* result = nullptr;
  EnterModuleLock();
  if (reuse && g_sharedDesc && g_sharedUses < UINT16_MAX &&
      SamePath(DescDataFilePath(g_sharedDesc), dataFile)) {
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

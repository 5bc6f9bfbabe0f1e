// DrvConvertDevMode: between the current and the old DEVMODE form, and the
// driver's default DEVMODE.
#include <cstring>
#include <memory>

#include "core/adminstores.h"
#include "core/desc.h"
#include "core/devmode_defaults.h"
#include "core/entrypoints.h"
#include "core/printerdata.h"
#include "core/uicontext.h"
#include "spooler/winspool.h"
#include "win32/memory.h"
#include "win32/sync.h"

namespace {

// Converts a DEVMODE in two stages. ConvertDevModeCore checks sizes and copies between forms,
// returning 0 for failure, 1 for done and 2 for work it leaves to its caller. DrvConvertDevMode
// takes up that work only for CDM_DRIVER_DEFAULT: it builds the defaults from the printer's
// description and then applies the administrator's lock to them.
constexpr DEVMODESIZES kSizes = {kDrvDriverVersion, kPrivDevModeSize, 848, 36};
constexpr WORD kOldSpecVersion = 0x320;
constexpr WORD kOldPublicSize = 188;

// The header is taken at its word, so the DEVMODE must really be this long.
DWORD ClaimedSize(const DEVMODEW* dm) { return DWORD(dm->dmSize) + dm->dmDriverExtra; }

}  // namespace

int ConvertDevModeCore(LPCWSTR, const DEVMODEW* pIn, DEVMODEW* pOut, LONG* pcbSize, DWORD fMode,
                       const DEVMODESIZES* pSizes) {
  // The size is both input and output, so every mode needs it.
  if (pcbSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (fMode) {
    case CDM_CONVERT: {
      if (pOut != nullptr && pIn != nullptr) {
        // The caller chooses the target form by filling in pOut's dmSize and dmDriverExtra
        // beforehand. A buffer shorter than that fails as an invalid parameter and leaves *pcbSize
        // unchanged.
        LONG wanted = LONG(pOut->dmSize) + LONG(pOut->dmDriverExtra);
        if (*pcbSize >= wanted && CopyDevModeParts(pIn, ClaimedSize(pIn), pOut, DWORD(wanted)) > 0) {
          *pcbSize = wanted;
          return 1;
        }
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    case CDM_CONVERT351: {
      const LONG needed = kOldPublicSize + pSizes->wOldPrivateSize;
      if (pOut != nullptr && *pcbSize >= needed) {
        // The header is stamped first so that pOut describes the old form before the copy. A null
        // pIn fails only after this, with the header already overwritten.
        pOut->dmSpecVersion = kOldSpecVersion;
        pOut->dmSize = kOldPublicSize;
        pOut->dmDriverVersion = pSizes->wOldDriverVersion;
        pOut->dmDriverExtra = pSizes->wOldPrivateSize;
        if (pIn != nullptr && CopyDevModeParts(pIn, ClaimedSize(pIn), pOut, DWORD(needed)) > 0) {
          *pcbSize = needed;
          return 1;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      *pcbSize = needed;
      // A null or short buffer serves as the size query: *pcbSize now holds the size to allocate.
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    case CDM_DRIVER_DEFAULT: {
      const LONG needed = kPublicDevModeSize + pSizes->wPrivateSize;
      const bool fits = pOut != nullptr && *pcbSize >= needed;
      *pcbSize = needed;
      // 2 means the buffer is large enough but still unfilled.
      if (fits) return 2;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    default:
      // An unknown mode also gives 2, which DrvConvertDevMode turns into FALSE without setting an
      // error.
      return 2;
  }
}

extern "C" BOOL WINAPI DrvConvertDevMode(LPWSTR pPrinterName, DEVMODEW* pdmIn, DEVMODEW* pdmOut, LONG* pcbNeeded,
                                         DWORD fMode) {
  int result = ConvertDevModeCore(pPrinterName, pdmIn, pdmOut, pcbNeeded, fMode, &kSizes);
  // Past this line pdmOut is not null and has room for the public and private parts, which the
  // writes below rely on.
  if (!(result == 2 && fMode == CDM_DRIVER_DEFAULT)) return result == 1;

  HANDLE printer = nullptr;
  if (!OpenPrinterW(pPrinterName, &printer, nullptr)) return FALSE;
  LPBYTE driver = FetchDriverInfo(printer, 2);
  const auto* d2 = reinterpret_cast<const DRIVER_INFO_2W*>(driver);
  DEVICEDESC* desc = d2 != nullptr && d2->pDataFile != nullptr ? LoadDeviceDescription(d2->pDataFile) : nullptr;
  if (desc == nullptr) {
    if (driver) GlobalFree(driver);
    ClosePrinter(printer);
    return FALSE;
  }
  auto* out = reinterpret_cast<DRVDEVMODE*>(pdmOut);
  PROCESSORINFO info{};
  // The device name is set from the driver's name, not pPrinterName. It lies in the driver buffer,
  // which must therefore live until this call is done.
  BuildDefaultDevMode(out, d2->pName, desc, IsMetricLocale(), printer, &info);

  bool remote = false;
  if (LPBYTE p2 = FetchPrinterInfo(printer, 2)) {
    // If the printer information cannot be fetched, the printer is treated as local.
    remote = IsRemotePrinter(reinterpret_cast<const PRINTER_INFO_2W*>(p2)) != 0;
    GlobalFree(p2);
  }
  // The lock on a work context that holds only the printer, its kind and a
  // copy of the new DEVMODE.
  auto work = std::make_unique<UiContext>();
  work->hPrinter = printer;
  work->bRemotePrinter = remote;
  std::memcpy(&work->DevMode, out, sizeof(DRVDEVMODE));
  LoadAdminLock(work.get());
  // The lock worked on the context's copy, so the result has to be brought back to the caller's
  // buffer.
  std::memcpy(out, &work->DevMode, sizeof(DRVDEVMODE));

  // This description was loaded for this call alone, so it is freed rather than released as in
  // DrvDeviceCapabilities.
  FreeDeviceDescription(desc);
  GlobalFree(driver);
  ClosePrinter(printer);
  return TRUE;
}

// DrvDeviceCapabilities: the platform's device-capability queries answered
// from the DEVMODE a job would get, the description, the forms and printer
// data.
#include "core/desc.h"
#include "core/devmode_defaults.h"
#include "core/entrypoints.h"
#include "core/forms.h"
#include "core/printerdata.h"
#include "win32/memory.h"
#include "win32/wingdi_caps.h"

namespace {

// Answers one capability query per call by building the DEVMODE a job would get, then reading the
// requested field or list from it. The description's defaults come first and the caller's DEVMODE
// is merged over them, so an answer can depend on the settings passed in. Once the description is
// held, the work runs to a single exit that frees what was acquired; the switch therefore only
// sets the answer. A failure before the switch leaves the answer at kFail, the API's -1.
constexpr DWORD kFail = 0xFFFFFFFFu;

// An unreadable value counts as 0, and value is cleared again so that nothing a failed read left
// behind is used.
DWORD ReadAccessories(HANDLE printer) {
  DWORD value = 0;
  if (!ReadPrinterDataDword(printer, u"ACC", &value, FALSE)) value = 0;
  return value;
}

}  // namespace

extern "C" DWORD WINAPI DrvDeviceCapabilities(HANDLE hPrinter, LPWSTR pDeviceName, WORD wCapability, LPVOID pOutput,
                                              DEVMODEW* pDevMode) {
  DEVICEDESC* desc = GetDeviceDescription(hPrinter, TRUE);
  if (desc == nullptr) return kFail;
  auto* dm = static_cast<DRVDEVMODE*>(GlobalAlloc(GPTR, kDrvDevModeSize));
  DWORD answer = kFail;
  PROCESSORINFO info{};
  // Size the caller's header claims, public plus private part, or 0 without a DEVMODE.
  const DWORD cbIncoming = pDevMode != nullptr ? DWORD(pDevMode->dmSize) + pDevMode->dmDriverExtra : 0;
  // The order matters: the merge needs a complete default DEVMODE to work on, and both steps share
  // info.
  if (dm != nullptr && BuildDefaultDevMode(dm, pDeviceName, desc, IsMetricLocale(), hPrinter, &info) &&
      MergeAndValidateDevMode(dm, pDevMode, cbIncoming, desc, hPrinter, &info)) {
    LPBYTE forms = nullptr;
    DWORD cForms = 0;
    // Only paper queries depend on the forms, so the others still answer when none can be fetched.
    // Without forms a paper query returns kFail. The extent cases read the buffer itself; for the
    // paper lists it is only a condition.
    const bool needsForms = wCapability == DC_PAPERS || wCapability == DC_PAPERSIZE || wCapability == DC_MINEXTENT ||
                            wCapability == DC_MAXEXTENT || wCapability == DC_PAPERNAMES ||
                            wCapability == DC_MEDIAREADY;
    if (needsForms) forms = FetchForms(hPrinter, &cForms);
    if (!needsForms || (forms != nullptr && cForms != 0)) {
      const DEVMODEW& d = dm->dm;
      const PRIVDEVMODE& p = dm->priv;
      switch (wCapability) {
        case DC_FIELDS: answer = d.dmFields; break;
        case DC_PAPERS: answer = GetPaperList(desc, nullptr, static_cast<LPWORD>(pOutput), nullptr, &p); break;
        case DC_PAPERSIZE: answer = GetPaperList(desc, nullptr, nullptr, static_cast<LPLONG>(pOutput), &p); break;
        case DC_MINEXTENT:
        case DC_MAXEXTENT:
          answer = GetPaperExtent(pOutput, desc, reinterpret_cast<const FORM_INFO_1W*>(forms), cForms, wCapability);
          break;
        case DC_BINS: answer = GetBinList(static_cast<LPWORD>(pOutput), desc, ReadAccessories(hPrinter)); break;
        case DC_DUPLEX: {
          // A duplex feature without options counts as no duplex.
          const DESCFEATURE* duplex = DescPredefinedFeature(desc, DESC_DUPLEX);
          answer = duplex != nullptr && DescOptionCount(desc, duplex) > 0 ? 1 : 0;
          break;
        }
        case DC_SIZE: answer = d.dmSize; break;
        case DC_EXTRA: answer = d.dmDriverExtra; break;
        case DC_VERSION: answer = d.dmSpecVersion; break;
        case DC_DRIVER: answer = d.dmDriverVersion; break;
        case DC_BINNAMES: answer = GetBinNames(static_cast<LPWSTR>(pOutput), desc, ReadAccessories(hPrinter)); break;
        case DC_FILEDEPENDENCIES:
          // Zero dependencies are reported, and the terminator gives a caller that reads the
          // buffer an empty string.
          if (pOutput != nullptr) *static_cast<LPWSTR>(pOutput) = 0;
          answer = 0;
          break;
        // 6 is DCTT_DOWNLOAD (2) plus DCTT_SUBDEV (4).
        case DC_TRUETYPE: answer = p.GMODE == 0 ? 0 : ((d.dmFields & DM_TTOPTION) ? 6 : 0); break;
        case DC_PAPERNAMES:
        case DC_MEDIAREADY: answer = GetPaperList(desc, static_cast<LPWSTR>(pOutput), nullptr, nullptr, &p); break;
        case DC_ORIENTATION: answer = (p.PrivFlags & 0x200) ? 270 : 90; break;
        // Bit 0x8000 must be set for any copies: 0x8000 gives 999, 0x8002 gives 99, and 0x0002
        // alone gives 0.
        case DC_COPIES: answer = !(p.PrinterCapsCopy & 0x8000) ? 0 : ((p.PrinterCapsCopy & 0x2) ? 99 : 999); break;
        case DC_BINADJUST: answer = 257; break;
        case DC_COLLATE: answer = (d.dmFields & DM_COLLATE) ? 1 : 0; break;
        case DC_PRINTRATE:
        case DC_PRINTRATEPPM: {
          const BOOL metric = IsMetricLocale();
          DWORD rate = 0;
          // The locale picks both the value name and the fallback, 20 for A4 or 21 for Letter.
          if (!ReadPrinterDataDword(hPrinter, metric ? u"PrintRateA4" : u"PrintRateLetter", &rate, FALSE))
            rate = metric ? 20 : 21;
          answer = rate;
          break;
        }
        case DC_PRINTRATEUNIT: answer = 1; break;
        case DC_STAPLE: answer = 0; break;
        case DC_COLORDEVICE: answer = (d.dmFields & DM_COLOR) ? 1 : 0; break;
        default: answer = kFail; break;  // 0, 13 DC_ENUMRESOLUTIONS, above 32 and the rest
      }
    }
    // Freed outside the inner test, because a buffer with a count of 0 skips the switch but is
    // still owned here.
    if (forms != nullptr) GlobalFree(forms);
  }
  if (dm != nullptr) GlobalFree(dm);
  ReleaseDeviceDescription(desc);
  return answer;
}

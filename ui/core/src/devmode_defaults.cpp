// The default DRVDEVMODE of a printer, and the locale and resource probes it
// uses.
#include "core/devmode_defaults.h"

#include <cstring>

#include "core/desc.h"
#include "core/module.h"
#include "core/printerdata.h"
#include "core/settings_ini.h"
#include "core/textconv.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/profile.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Builds a complete DRVDEVMODE from zeroed memory in layers, where a later layer can replace an
// earlier one: constants and the description's defaults, printer data with files as fallback,
// installed options, and finally the settings INI. Some fields are copied from others along the
// way and a few are set after the INI, so moving a step can change the result. The probes for
// locale, languages and the Init file report a miss through their return value, and the build then
// goes on with a fixed value instead of failing.
constexpr WCHAR kDefaultInitFile[] = u"qvdat73d.DAT";

// The decimal number at the start of a resource string, or 0 when the string
// is missing.
WORD ResourceNumber(HMODULE module, UINT id) {
  WCHAR text[32] = {};
  if (LoadStringW(module, id, text, 32) <= 0) return 0;
  return static_cast<WORD>(ParseIniDecimal(text));
}

// "UnitDuplex" of section "Device" in the model data file beside the
// description text; no file means no unit.
bool ModelDataHasDuplexUnit(HANDLE hPrinter) {
  WCHAR path[MAX_PATH] = {};
  if (!GetDriverDataFile(hPrinter, path) || !SetDatExtension(path, MAX_PATH)) return false;
  if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) return false;
  return GetPrivateProfileIntW(u"Device", u"UnitDuplex", 0, path) != 0;
}

}  // namespace

// Decides by the user's country code, so two users of one printer can get different default
// papers. Codes 1, 2, 50 to 59 except 55, and 500 to 599 are not metric: 52 gives FALSE, 49 gives
// TRUE. A failed query counts as not metric.
BOOL IsMetricLocale() {
  WCHAR text[16] = {};
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, text, 16) <= 0) return FALSE;
  const int country = ParseIniDecimal(text);
  if (country == 1 || country == 2) return FALSE;
  // 55 is Brazil, which uses A4 although its neighbours in this range are treated as Letter
  // countries.
  if (country >= 50 && country <= 59 && country != 55) return FALSE;
  if (country >= 500 && country <= 599) return FALSE;
  return TRUE;
}

// Each language has its own copy of one string, 1000 ids apart from 1060 to 9060, and bit n is set
// when copy n exists. If only 1060 and 3060 load, the mask is 1 + 4 = 5.
DWORD DetectResourceLanguages() {
  DWORD mask = 0;
  for (DWORD n = 0; n <= 8; ++n) {
    WCHAR text[64];
    if (LoadStringW(g_hModule, 1060 + 1000 * n, text, 64) > 0) mask |= 1u << n;
  }
  return mask;
}

// Walks the input slot options and compares the bin number each keyword maps to. Options without a
// keyword are skipped, and a null description has no bins.
BOOL IsDescriptionBin(int bin, const DEVICEDESC* pDesc) {
  if (pDesc == nullptr) return FALSE;
  const DESCFEATURE* slot = DescPredefinedFeature(pDesc, DESC_INPUTSLOT);
  for (const DESCOPTION* o = DescFirstOption(pDesc, slot); o != nullptr; o = DescNextOption(pDesc, o)) {
    const char* keyword = DescText(pDesc, o->keyword);
    if (keyword != nullptr && BinKeywordToDmBin(keyword) == bin) return TRUE;
  }
  return FALSE;
}

// pPath must hold MAX_PATH characters and is left empty on failure. TRUE means only that the path
// was formed, not that the file exists.
BOOL GetInitFilePath(HANDLE hPrinter, LPWSTR pPath) {
  if (pPath == nullptr) return FALSE;
  pPath[0] = 0;
  WCHAR name[MAX_PATH] = {};
  // A name from printer data is accepted only without a folder part, which keeps the result
  // directly inside the system directory. Anything else falls back to the default name.
  if (!ReadPrinterDataString(hPrinter, u"Init", name, MAX_PATH) || !IsBareFileName(name)) {
    CopyWideZeroFill(name, kDefaultInitFile, MAX_PATH);
  }
  WCHAR system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  // GetSystemDirectoryW returns the size it needs when the buffer is too small, so a large result
  // is a failure too.
  if (n == 0 || n >= MAX_PATH) return FALSE;
  if (FAILED(StringCchPrintfW(pPath, MAX_PATH, u"%s\\%s", system, name))) {
    pPath[0] = 0;
    return FALSE;
  }
  return TRUE;
}

// Clears the whole job block before filling it, so whatever was stored there earlier is lost.
// BuildDefaultDevMode therefore calls it before reading the settings INI.
void InitOutputBlockDefaults(HANDLE hPrinter, PRIVDEVMODE* pPriv) {
  JOBBLOCK& j = pPriv->JobBlock;
  std::memset(&j, 0, sizeof j);
  WCHAR program[64] = {};
  if (!ReadPrinterDataString(hPrinter, u"Spooler32", program, 64)) {
    CopyWideZeroFill(program, kStatusMonitorProgramDefault, 64);
  }
  // The field takes 32 characters, half of what was read, so a longer program name is cut.
  CopyWideZeroFill(j.StatusMonitorProgram, program, 32);
  j.JobBlockVersion = kJobBlockVersion;
  j.JobBlockSize = kJobBlockSize;
  j.JobPagesPerSheet = kJobPagesPerSheetDefault;
  j.Reserved2696 = kJobReserved2696Default;
  j.Reserved2698 = kJobReserved2698Default;
  j.Reserved2704 = kJobReserved2704Default;
  j.WatermarkRop = kWatermarkRopTransparent;
  j.WatermarkScale = kWatermarkScaleDefault;
  j.MultiLine = kMultiLineDefault;
  j.JobFlags = kJobFlagsDefault;
  j.JobHeaderFooterBackColor = kJobHeaderFooterBackColorDefault;
  j.Reserved3200 = kJobReserved3200Default;
  j.Reserved3202 = kJobReserved3202Default;
  j.Reserved3204 = kJobReserved3204Default;
  j.JobDuplexUnit = kJobDuplexUnitDefault;
  std::memcpy(j.LanguageLibrary, kLanguageLibraryDefault, sizeof kLanguageLibraryDefault);
  j.JobBlockBuilt = kJobBlockBuiltDefault;
  std::memcpy(j.EndMarker, kEndMarker, sizeof kEndMarker);
}

// pDevMode must have room for a whole DRVDEVMODE, whose old content is wiped. The result is TRUE
// in every case; missing data shows up only as fallback values. pInfo is handed to the steps for
// installed options and collation.
BOOL BuildDefaultDevMode(DRVDEVMODE* pDevMode, LPCWSTR pPrinterName, const DEVICEDESC* pDesc, BOOL bMetric,
                         HANDLE hPrinter, PPROCESSORINFO pInfo) {
  DRVDEVMODE& d = *pDevMode;
  DEVMODEW& dm = d.dm;
  PRIVDEVMODE& p = d.priv;

  // 1-2: the public part.
  std::memset(&d, 0, sizeof d);
  if (pPrinterName != nullptr) CopyWideZeroFill(dm.dmDeviceName, pPrinterName, CCHDEVICENAME);
  dm.dmSpecVersion = kDrvSpecVersion;
  dm.dmDriverVersion = kDrvDriverVersion;
  dm.dmSize = kPublicDevModeSize;
  dm.dmDriverExtra = kPrivDevModeSize;
  dm.dmFields = kDefaultFieldsMask;
  if (DescHasDuplex(pDesc)) dm.dmFields |= DM_DUPLEX;
  dm.dmOrientation = DMORIENT_PORTRAIT;
  if (bMetric) {
    dm.dmPaperSize = DMPAPER_A4;
    // Sizes are in tenths of a millimetre: 2100 by 2970 is 210 by 297 mm. Paper id, width, length
    // and form name describe one paper and must be changed together.
    dm.dmPaperWidth = 2100;
    dm.dmPaperLength = 2970;
    CopyWideZeroFill(dm.dmFormName, u"A4", CCHFORMNAME);
  } else {
    dm.dmPaperSize = DMPAPER_LETTER;
    dm.dmPaperWidth = 2159;
    dm.dmPaperLength = 2794;
    CopyWideZeroFill(dm.dmFormName, u"Letter", CCHFORMNAME);
  }
  dm.dmScale = 100;
  dm.dmCopies = 1;
  dm.dmColor = DMCOLOR_COLOR;
  dm.dmDefaultSource = static_cast<SHORT>(DescDefaultBin(pDesc));
  dm.dmPrintQuality = static_cast<SHORT>(DescDefaultResolution(pDesc));
  dm.dmDuplex = DMDUP_SIMPLEX;
  dm.dmTTOption = 0;
  dm.dmICMMethod = DMICMMETHOD_NONE;
  dm.dmICMIntent = DMICM_COLORIMETRIC;
  dm.dmMediaType = 0;
  dm.dmDitherType = DMDITHER_NONE;

  // 3: the private header and the description's defaults.
  p.JobBlockOffset = static_cast<WORD>(dm.dmSize + dm.dmDriverExtra - kJobBlockSize);
  std::memcpy(p.PrivSignature, kPrivSignature, sizeof kPrivSignature);
  p.PrivFlags = kDefaultPrivFlags;
  p.SleepMode = 1;
  p.SleepTime = DescListValue(pDesc, 2);
  p.SleepTimeCopy = p.SleepTime;
  p.MultiPage = DescDefaultMultiplePage(pDesc);
  p.Economy = DescDefaultTonerSave(pDesc);
  p.MediaType = DescDefaultMediaType(pDesc);
  p.RET = DescDefaultHrc(pDesc);
  p.pgprotect = DescDefaultPageProtect(pDesc);
  p.CAPT = DescDefaultCapt(pDesc);
  // Keeps the low 16 bits. The TrueType step below and the DC_COPIES query test this copy, not the
  // description.
  p.PrinterCapsCopy = pDesc != nullptr ? static_cast<WORD>(pDesc->printerCaps) : 0;
  p.ColorModeSetting = DescDefaultColor(pDesc);
  p.MediaTypePost = 10;
  p.MediaTypeEnv = 6;
  p.ResourceLanguages = DetectResourceLanguages();

  // 4: colour.
  std::memcpy(p.CalibDataSC, kDefaultCalibration, sizeof kDefaultCalibration);
  p.ColorMode = static_cast<BYTE>(DescDefaultDocType(pDesc));
  p.CollateMode = 1;
  p.LockableValue = 1;
  p.Reserved814 = 1;

  // 5: user size and device values.
  p.UserPaperWidth = 699;
  p.UserPaperLength = 1160;
  p.UserPaperUnit = bMetric ? 0 : 1;
  p.DeviceFlagsA = 2;
  p.DeviceFlagsB = 2;
  p.CompressionMode = DescDefaultCompression(pDesc);

  // 6-7: quick print setup and the status monitor, from printer data or the
  // model's Init file.
  WCHAR initFile[MAX_PATH] = {};
  const bool haveInit = GetInitFilePath(hPrinter, initFile) != FALSE;
  DWORD value = 0;
  if (ReadPrinterDataDword(hPrinter, u"DEFQPS", &value, FALSE)) {
    p.QPS = static_cast<BYTE>(value & 0xFF);
  } else if (haveInit) {
    const UINT qps = GetPrivateProfileIntW(kIniDefaultSetting, u"QPS", 2, initFile);
    // 2 stands for "not set" and becomes 0, so a missing entry and QPS=2 give the same result,
    // while QPS=1 stays 1. Without an Init file the field keeps its 0.
    p.QPS = qps == 2 ? 0 : static_cast<BYTE>(qps);
  }
  if (ReadPrinterDataDword(hPrinter, u"DEFSTSMON", &value, FALSE)) {
    p.StatusMonitor = value != 0 ? 1 : 0;
  } else {
    const UINT status = haveInit ? GetPrivateProfileIntW(kIniDefaultSetting, u"VxDPrinterStatus", 1, initFile) : 1;
    // The two sources count differently: 1 in printer data switches the field on, but 0 or 1 in
    // the Init file leaves it off and only other values switch it on. With neither source the
    // status is 1, so the field is 0.
    p.StatusMonitor = (status == 0 || status == 1) ? 0 : 1;
  }

  // 8-9.
  p.TraysPaper1 = -1;
  p.TraysPaper2 = -2;
  p.TraysPaper3 = -1;
  p.DeviceFunctionFlags = 4;
  p.DeviceWord2 = 22;
  p.ResourceLanguage = ResourceNumber(g_hResourceModule, 391);
  p.DeviceByte = 2;
  p.PrinterMemory = 384;
  p.GMODE = DescDefaultGMode(pDesc);
  p.ttraster = static_cast<BYTE>(DescDefaultTtMode(pDesc));
  p.USEDF = static_cast<BYTE>(DescDefaultUseDf(pDesc));
  p.RAMDISKSIZE = -1;

  // 10: TrueType flags.
  if (pDesc != nullptr && pDesc->defaultFontSetting != 0) p.PrivFlags |= kPrivFlagDefaultFontSetting;
  // Bit 0x4 wins over 0x8000 and clears both mode flags. Otherwise 0x8000 adds mode A and 0x8002
  // adds mode B; with neither bit the default flags stand.
  if (p.PrinterCapsCopy & 0x4) {
    p.PrivFlags &= ~(kPrivFlagTTModeA | kPrivFlagTTModeB);
  } else if (p.PrinterCapsCopy & 0x8000) {
    p.PrivFlags |= (p.PrinterCapsCopy & 0x2) ? kPrivFlagTTModeB : kPrivFlagTTModeA;
  }

  // 11: macro, binding, colour selection, booklet.
  p.MacroPage = 1;
  p.MBind = bMetric ? 0 : 1;
  p.ColorSelection = 0x4000;
  p.BkMultiPage = DescDefaultMultiplePage(pDesc);

  // 12: job spooling. Without a readable "DeviceType" the word stays 0.
  if (ReadPrinterDataDword(hPrinter, u"DeviceType", &value, TRUE)) p.Mopy = value == 1 ? 0 : 0x100;
  p.MopyPin = -1;
  p.MopyCodePage = 1252;

  // 13-14.
  ResetPrivateFlags(&p);
  // A readable value decides even when it is 0. The model data file is asked only when printer
  // data has no answer.
  if (ReadPrinterDataDword(hPrinter, u"UnitDuplex", &value, TRUE)) {
    if (value != 0) p.UnitDuplex |= 1;
  } else if (ModelDataHasDuplexUnit(hPrinter)) {
    p.UnitDuplex |= 1;
  }

  // 15-16.
  p.DeviceWord = 1840;
  p.Scaling = 3;
  p.ScalingPrevious = 3;
  p.ScalingFitType = 1;
  p.ScalingSize = 100;
  // Derived from the bit settled just above, so it has to follow both duplex probes.
  p.MDuplex = (p.UnitDuplex & 1) ? 0x200 : 0;
  // These copies are taken before the settings INI is read; a later change to the public paper
  // size or source does not carry over by itself.
  p.paper_NT = dm.dmPaperSize;
  p.FitPaperSize_NT = dm.dmPaperSize;
  p.tray = dm.dmDefaultSource;
  p.AnotherTray = dm.dmDefaultSource;

  // 17: header and footer.
  p.DtWmarkFlag = 6;
  p.DtWmarkBackColor = 0xFFFFFF;
  // A negative height asks for the character height without internal leading; character set 1 is
  // DEFAULT_CHARSET.
  p.DtWmarkFont_NT.lfHeight = -11;
  p.DtWmarkFont_NT.lfCharSet = 1;
  WCHAR face[LF_FACESIZE] = {};
  if (LoadStringW(g_hResourceModule, 20008, face, LF_FACESIZE) <= 0) CopyWideZeroFill(face, u"Arial", LF_FACESIZE);
  CopyWideZeroFill(p.DtWmarkFont_NT.lfFaceName, face, LF_FACESIZE);

  // 18: the administrator snapshot.
  p.LockSavedColorSelection = p.ColorSelection;
  p.LockSavedValue = p.LockableValue;
  p.LockSavedWatermark = p.WMark & 1;
  p.LockSavedMultiPage = static_cast<DWORD>(p.MultiPage);
  p.LockSavedColorMode = static_cast<WORD>(dm.dmColor);
  p.LockSavedCopies = static_cast<WORD>(dm.dmCopies);

  // 19: the model's nickname.
  if (pDesc != nullptr) {
    if (const char* nick = DescText(pDesc, pDesc->nickName)) {
      size_t n = 0;
      // Stops one byte short of the field, so the last byte keeps the zero from the initial
      // clearing and a long nickname is cut but still terminated.
      for (; n + 1 < sizeof p.NickName && nick[n] != 0; ++n) p.NickName[n] = nick[n];
    }
  }

  // 20-22.
  ApplyInstalledOptions(hPrinter, pInfo, &p);
  ApplyCollateRule(&dm, &p, hPrinter, pInfo, nullptr);
  InitOutputBlockDefaults(hPrinter, &p);

  // 23: the settings INI over all of it (none when its path does not fit).
  WCHAR settings[MAX_PATH] = {};
  if (GetSettingsIniPath(hPrinter, settings)) ReadIniDefaults(&dm, &p, bMetric, nullptr, settings);

  // 24.
  dm.dmCollate = p.JobBlock.JobCollate;
  p.ScalingAlignment = 3;
  // Uses the resolution as it stands after the INI: 600 gives 4233, with the fraction dropped.
  // Zero and the negative DMRES_ quality codes are not resolutions and give 0, which also avoids
  // dividing by zero.
  p.ScalingOffsetX = dm.dmPrintQuality > 0 ? static_cast<LONG>(2540000.0 / dm.dmPrintQuality) : 0;
  p.ScalingOffsetY = p.ScalingOffsetX;
  p.FitCustomWidth = 699;
  p.FitCustomLength = 1160;
  p.MaskWcs = 0;
  p.MaskWcsAux = 0;
  p.RenderingIntent = 256;
  return TRUE;
}

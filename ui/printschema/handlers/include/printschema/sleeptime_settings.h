// Sleep time: the settings record of the maker's feature JobSleepTime and
// its parameter JobSleepTimeManualTime (the minutes of the Manual mode).
#pragma once

#include "printschema/records.h"

inline constexpr char16_t kSleepTimeFeatureName[] = u"JobSleepTime";
inline constexpr char16_t kSleepTimeParameterName[] = u"JobSleepTimeManualTime";
inline constexpr UINT kSleepTimeDisplayId = 10333;  // "Sleep Time"

enum : DWORD { kSleepAuto = 0, kSleepPrinterDefault, kSleepManual, kSleepOff };
inline constexpr OptionEntry kSleepTimeTable[] = {
    {1, u"Auto", 20040}, {1, u"PrinterDefault", 10260}, {1, u"Manual", 10006}, {1, u"Off", 10520}};
inline constexpr IntParameterDef kSleepTimeParameter = {"JobSleepTimeManualTime", 1, 5, 0, 240, 1, "minutes"};
// The printer's "DeviceType" without a sleep time.
inline constexpr DWORD kDeviceTypeWithoutSleep = 1;

struct PTSleepTimeSettings {
  DWORD mode = kSleepPrinterDefault;  // kSleepTimeTable row
  WORD minutes = 5;
  DWORD deviceType = 0;  // the printer's "DeviceType"

  // By index: E_FAIL above the table (unchanged).
  HRESULT SetMode(DWORD row);
  // The first offered row of that exact name, else E_FAIL (unchanged).
  HRESULT SetModeByName(LPCWSTR name);
};

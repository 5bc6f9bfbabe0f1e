// The settings records a decoration copies: the watermark feature's, the
// header/footer feature's and the job-spooling feature's (whose ticket user
// name the line may print), with the rows the filter reads by number.
#pragma once

#include "com/atlbase.h"
#include "printschema/headerfooter_settings.h"
#include "printschema/jobspooling_settings.h"
#include "printschema/watermark_settings.h"
#include "win32/base.h"

// The rows of the watermark's Transparent and OutlineTxt switches.
enum : DWORD { kWatermarkSwitchOn = 0, kWatermarkSwitchOff = 1 };

// The rows of the header/footer's PositionX and PositionY.
enum : DWORD { kPlaceLeft = 0, kPlaceCenter = 1, kPlaceRight = 2 };
enum : DWORD { kPlaceTop = 0, kPlaceBottom = 1 };

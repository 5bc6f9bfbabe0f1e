// Test hook of the colour system stand-in: what TranslateColors was asked.
#pragma once

#include <vector>

#include "mscms/icm.h"

struct QvTranslateRecord {
  int calls = 0;
  std::vector<DWORD> counts;   // colours of each call
  std::vector<DWORD> intents;  // the governing intent of each call's transform
  std::vector<COLOR> lastInput;
  COLORTYPE lastInputType = COLOR_GRAY;
};

// The record since the last reset.
const QvTranslateRecord& QvTranslateColorsRecord();
void QvResetTranslateColorsRecord();

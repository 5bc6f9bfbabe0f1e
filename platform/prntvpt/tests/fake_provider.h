// The steering record of the test provider module (fake_provider.cpp).
#pragma once

#include "com/com.h"

inline constexpr CLSID kFakeProviderClass = QvGuid("{7D3C2B10-5A4E-4F61-9C8B-0E2D1F3A4B5C}");

struct FakeProviderControl {
  HRESULT validateResult = S_PT_NO_CONFLICT;
  HRESULT convertResult = S_OK;
  bool badCapabilities = false;
  int binds = 0;
  int validations = 0;
  int liveProviders = 0;
};
using GetFakeProviderControlFn = FakeProviderControl* (*)();

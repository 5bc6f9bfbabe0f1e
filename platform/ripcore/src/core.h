// The stand-in core's own devices and job server.
#pragma once

#include "corebase.h"

namespace kxcore {

// Numbers of the core's own device types.
inline constexpr int32_t kXpsStreamDeviceNumber = 26;
inline constexpr int32_t kZipGenDeviceNumber = 32;

KxDeviceType* zipgenDeviceType();

}  // namespace kxcore

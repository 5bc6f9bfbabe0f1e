// The stand-in core's own devices and job server.
#pragma once

#include "corebase.h"

namespace kxcore {

// Numbers of the core's own device types.
inline constexpr int32_t kXpsStreamDeviceNumber = 26;
// The front end's managed-package device (%XPSManaged%): its parts are read
// by name, since its listing holds only a package's structural parts.
inline constexpr int32_t kXpsManagedDeviceNumber = static_cast<int32_t>(0xffff000c);

}  // namespace kxcore

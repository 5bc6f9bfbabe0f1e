// The core's device password: a configuration value of the build
// (QV_RIP_DEVICE_PASSWORD), shared by the core, which checks it whenever a
// mount's device type is set, and by the front end, which writes it into its
// mount texts.
#pragma once

#include <cstdint>

#ifndef QV_RIP_DEVICE_PASSWORD
#error "QV_RIP_DEVICE_PASSWORD is set by the build configuration"
#endif

inline constexpr int32_t kxDevicePassword() { return QV_RIP_DEVICE_PASSWORD; }

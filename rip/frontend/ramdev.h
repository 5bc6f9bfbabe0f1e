// What the RAM device shares with the combined device: the Prefix parameter's
// rules and the parameter enumeration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ripcore/kxcore.h"

// Room for a Prefix of 256 characters and a NUL.
inline constexpr size_t kRamPrefixSize = 257;

// Takes only "Prefix": a string of at most 256 characters; an empty one is
// accepted and changes nothing. Sets *error (2) with a refusal.
int32_t ramSetPrefix(const KxDeviceParam* param, char* prefix, int32_t* error);
// Type ("FileSystem") then Prefix, by enumeration or by name.
int32_t ramGetParam(KxDeviceParam* param, const char* prefix, int32_t* position);

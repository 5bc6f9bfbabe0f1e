// What the front end asks of the host file-system device beyond its slots.
#pragma once

#include "ripcore/kxcore.h"

// Marks a mount read-only: opens that write, create, truncate or append,
// writes, renames and deletes fail with error 1. False when the device is
// not a host file mount.
bool hostFileMarkReadOnly(KxDevice* dev);

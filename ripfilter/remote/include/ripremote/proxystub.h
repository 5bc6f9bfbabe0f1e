// The proxies and stubs of the five remote filter interfaces, compiled into
// qvfremote and qvriphost; each registers them with the channel once.
#pragma once

#include "ripfilter/remote.h"

// Registers the five interfaces with the cross-process layer (again is harmless).
HRESULT RegisterRemoteFilterInterfaces();

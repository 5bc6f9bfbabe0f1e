// Shared between the files of the COM layer.
#pragma once

#include "com/objbase.h"

namespace qvcom {

// The class object of a registered in-process server (InprocServer32), or
// REGDB_E_CLASSNOTREG when the class has no such entry.
HRESULT GetInprocServerClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

}  // namespace qvcom

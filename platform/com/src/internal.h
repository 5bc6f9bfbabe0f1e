// Shared between the files of the COM layer.
#pragma once

#include <string>

#include "com/objbase.h"

namespace qvcom {

// The default value of HKEY_CLASSES_ROOT\CLSID\{clsid}\<server> as written;
// false when there is none (or it is not a non-empty string).
bool ReadClassServerValue(REFCLSID rclsid, const char16_t* server, std::u16string* value);

// The class object of a registered in-process server (InprocServer32), or
// REGDB_E_CLASSNOTREG when the class has no such entry.
HRESULT GetInprocServerClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// The class object of a local server (LocalServer32), as a proxy, from a
// program started for this request (the rpc area serves it), or
// REGDB_E_CLASSNOTREG when the class has no such entry.
HRESULT GetLocalServerClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

}  // namespace qvcom

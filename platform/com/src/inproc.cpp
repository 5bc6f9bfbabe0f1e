// Registered in-process servers.
#include "internal.h"

namespace qvcom {

HRESULT GetInprocServerClassObject(REFCLSID, REFIID, void**) { return REGDB_E_CLASSNOTREG; }

}  // namespace qvcom

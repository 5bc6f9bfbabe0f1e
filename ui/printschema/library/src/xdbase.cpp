/*
 * Copies a text into a new BSTR: a null text gives the empty one, and a failed allocation throws.
 */
#include "printschema/xdbase.h"

BSTR AllocBStrOrThrow(LPCWSTR text) {
  BSTR b = SysAllocString(text != nullptr ? text : u"");
  if (b == nullptr) throw CXDException(E_OUTOFMEMORY);
  return b;
}

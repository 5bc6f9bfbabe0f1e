// The cross-feature pass. Its rules (paper size and scaling, binding control,
// booklet and N-up, N-up and poster, colour profile) are not built yet: every
// ticket passes unchanged.
#include "provider/conflicts.h"

HRESULT ResolveTicketConflicts(LPCWSTR makerNamespace, HANDLE printer, IXMLDOMDocument2* ticket) {
  if (ticket == nullptr) return E_POINTER;
  return S_PT_NO_CONFLICT;
}

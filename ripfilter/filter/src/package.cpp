// The package class and its package sources.
#include "ripfilter/ripfilter.h"

CRipFilter* CreatePackageFilter() { return nullptr; }

int32_t RunPackageJob(CPackageSource*, XPSRIPStream*, const char*, XPSRIPTicketProvider*, LPCWSTR, LPCWSTR, int32_t,
                      int32_t) {
  return 0;
}

// The module shell of qvflayout.
#include "layout/layoutfilter.h"

XD_FILTER_MODULE(CXDLayoutFilter, CLSID_LayoutFilter)

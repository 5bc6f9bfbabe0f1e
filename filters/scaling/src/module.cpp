// The module shell of qvfscaling.
#include "scaling/scalingfilter.h"

XD_FILTER_MODULE(CXDScalingFilter, CLSID_ScalingFilter)

// The module shell of qvfwatermark.
#include "watermark/watermarkfilter.h"

XD_FILTER_MODULE(CXDWatermarkFilter, CLSID_WatermarkFilter)

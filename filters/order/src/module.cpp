// The module shell of qvforder.
#include "order/orderfilter.h"

XD_FILTER_MODULE(CXDOrderFilter, CLSID_OrderFilter)

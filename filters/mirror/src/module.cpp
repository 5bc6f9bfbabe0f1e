// The module shell of qvfmirror.
#include "mirror/mirrorfilter.h"

XD_FILTER_MODULE(CXDMirrorFilter, CLSID_MirrorFilter)

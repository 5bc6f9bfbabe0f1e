// A configuration module that exports none of the spooler's entry points.
#include "win32/base.h"

QV_EXPORT int QvSpoolerTestNothing() { return 0; }

// Stand-in for the description cache's release at unload, used only while
// the description cache is not part of the build; the cache's own definition
// replaces it.
#include "core/module.h"

__attribute__((weak)) void FreeDeviceDescriptionCache() {}

// Stand-ins for the module handles, used only while the module entry is not
// part of the build; the module entry's own definitions replace them.
#include "core/module.h"

__attribute__((weak)) HMODULE g_hModule = nullptr;
__attribute__((weak)) HMODULE g_hResourceModule = nullptr;

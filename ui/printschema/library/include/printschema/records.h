// The read-only records in which every feature keeps its vocabulary, read by
// the capabilities writers, the ticket readers and writers and the filters;
// and the module the display names come from.
#pragma once

#include "win32/base.h"

// One row of a feature's option table; the row index is the option index of
// the settings record (and often of the DEVMODE). Feature tables with more
// columns carry these three first.
struct OptionEntry {
  DWORD offered;       // 1: written into PrintCapabilities (and accepted where the feature says so)
  LPCWSTR name;        // the keyword without prefix, for example u"OneSided"
  DWORD displayId;     // display-string id in the resource module; 0 for none
};

// An integer Print Schema parameter.
struct IntParameterDef {
  const char* name;          // keyword without prefix, for example "JobCopiesAllDocuments"
  DWORD privateNamespace;    // 1: the maker's namespace; 0: the keywords namespace
  LONG defaultValue;
  LONG minimum;
  LONG maximum;
  LONG multiple;             // the step; written only when above 0
  const char* unit;          // "copies", "microns", "Percent", ...
};

// A string Print Schema parameter.
struct StringParameterDef {
  const char* name;
  DWORD privateNamespace;
  const char* defaultText;
  LONG minLength;
  LONG maxLength;
  const char* unit;          // for example "Characters"
};

// The module whose string table holds the display names: qvui's resource
// library (or qvui itself) in the provider, a filter's own or none. Each
// module that compiles the library in sets its own; none gives empty names.
void XDSetResourceModule(HMODULE module);
HMODULE XDGetResourceModule();

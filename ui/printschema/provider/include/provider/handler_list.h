// The provider's feature handlers, created in their fixed order.
#pragma once

#include <vector>

#include "printschema/featurehandler.h"

// Appends the handlers, each given the maker namespace URI, in the order the
// provider calls them. Throws what a handler's construction throws (or
// std::bad_alloc); the handlers appended until then are the caller's.
void CreateFeatureHandlers(LPCWSTR makerNamespace, std::vector<CXDFeatureHandler*>& handlers);

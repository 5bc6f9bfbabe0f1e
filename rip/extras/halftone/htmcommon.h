// What the two halftone modules share: the dictionary lookup and the checks
// of a halftone dictionary's keys.
#pragma once

#include "htm.h"

// The dictionary entry of that key (name length and bytes equal; the first
// in entry order), or null. Asserts, with the module's source name, that
// the dictionary is one and the key is given.
const KxParam* htmLookup(const char* source, const KxParam* thedict, const char* keyname);

// The checks every selection makes first: a dictionary (else 4, "Expected
// a halftone dictionary."), with entries (else 3, "Halftone dictionary is
// zero length.").
int32_t htmCheckDictionary(const KxParam* halftonedict, KxHtmErrorQual* errorQual);
// An integer key within 0..maximum (compared unsigned), or, with `minimum`
// above 0, within minimum..maximum: 0 with the value, else 5 (missing), 4
// (not an integer) or 3 (out of range), naming the key.
int32_t htmIntegerKey(const char* source, const KxParam* halftonedict, const char* key, int32_t minimum,
                      int32_t maximum, int32_t* value, KxHtmErrorQual* errorQual);
// The optional "Inverse": 0 with the value (false when absent), or 4 when it
// is not a boolean.
int32_t htmInverseKey(const char* source, const KxParam* halftonedict, bool* inverse, KxHtmErrorQual* errorQual);
// The bit depth a selection answers: 8 for a request of 0, 8 or 16 as
// asked; 0 for any other request (the selection fails with 11).
int32_t htmDepth(const KxHtmSelectInfo* info);

// The preconditions every band request must meet, asserted with the
// module's source name.
void htmAssertRequest(const char* source, const KxHtmRequest* request);

// The DEVMODE's fixed text fields read into the handlers' records: a text
// is taken only when it is well-formed and free of control characters, else
// it reads as empty.
#pragma once

#include "com/atlbase.h"
#include "win32/base.h"

// At most n - 1 bytes of the field (up to its terminator) from the ANSI code
// page; empty (null) when a character is below 0x20 or from 0x80 to 0x9F.
// What *out held is freed first. E_FAIL for a null out or field or n 0.
HRESULT ReadDevModeTextA(BSTR* out, const void* field, size_t n);
// At most n - 1 characters of the field (which may lie at any address),
// taken when they are well-formed UTF-16 whose UTF-8 form is well-formed,
// without a character below 0x20 or from 0x80 to 0x9F; else empty.
HRESULT ReadDevModeTextW(BSTR* out, const void* field, size_t n);
// No unpaired surrogate.
bool IsWellFormedUtf16(LPCWSTR text);
// Every sequence one of Unicode's well-formed UTF-8 sequences.
bool IsWellFormedUtf8(const char* text);

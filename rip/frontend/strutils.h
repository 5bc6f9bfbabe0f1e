// Numbers as text with a point as the decimal separator, whatever the
// locale of the runtime library.
#pragma once

// The value formatted with "%g" into a buffer of 32 characters, the locale's
// decimal separator turned into a point. Null for a null buffer.
char* doubleToText(char* buffer, double value);
// The number read by the standard conversion, with a point as the decimal
// separator; `end` (may be null) receives the position after the number in
// `text`.
double textToDouble(const char* text, char** end);

// Numbers as text with a point as the decimal separator, whatever the locale
// of the runtime library.
#pragma once

inline constexpr int kNumberTextSize = 32;

// The value in "%g" form (six significant digits, no trailing zeros) in a
// buffer of kNumberTextSize characters; returns the buffer, or null for a
// null buffer.
char* doubleToText(char* buffer, double value);
// The number at the start of the text, as the standard conversion reads it
// but with a point as the decimal separator. `end` (when given) receives the
// first character not read; the text's start when nothing was read.
double textToDouble(const char* text, const char** end);

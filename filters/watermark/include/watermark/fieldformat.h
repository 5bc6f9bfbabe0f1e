// The header/footer's date and time patterns filled in: a formatter of our
// own for the patterns that tickets carry, which never reach a printf
// function.
#pragma once

#include <string>
#include <vector>

#include "win32/base.h"

// One argument: a text (a day or month name, a designator) or a number.
struct XDField {
  bool isText = false;
  std::u16string text;
  LONG number = 0;
  static XDField Text(std::u16string t) { return XDField{true, std::move(t), 0}; }
  static XDField Number(LONG n) { return XDField{false, {}, n}; }
};

// Fills the pattern: literal text, "%%", "%s" for a text, "%d" and "%ld"
// for a number, "%u" and "%lu" for a number read unsigned, each conversion
// with an optional "0" or "-" and a width of at most two digits, taking the
// arguments in order. Anything else ("%n", "*", a precision, "%1$s", "%x", a
// wider width), a conversion of the wrong kind for its argument, or more
// conversions than arguments: false and an empty text.
bool XDFormatFields(const WCHAR* pattern, const std::vector<XDField>& arguments, std::u16string* text);

// Number text independent of the runtime library's locale.
#include "strutils.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "ripassert.h"

namespace {

// Both directions go through the C library and then exchange its locale separator with the point,
// a step skipped when that separator already is a point.
constexpr int kTextSize = 32;

// The locale's decimal separator when it is a single character, else '.'.
char localeSeparator() {
  const lconv* conv = std::localeconv();
  const char* point = conv ? conv->decimal_point : nullptr;
  if (!point || !point[0] || point[1]) return '.';
  return point[0];
}

}  // namespace

char* doubleToText(char* buffer, double value) {
  if (!buffer) return nullptr;
  int n = std::snprintf(buffer, kTextSize, "%g", value);
  if (n < 0 || n >= kTextSize) {
    RIP_ASSERT_AT("strutils", 50, false, "FALSE");
    std::strcpy(buffer, "0");
    return buffer;
  }
  char separator = localeSeparator();
  if (separator != '.')
    for (char* p = buffer; *p; ++p)
      if (*p == separator) *p = '.';
  return buffer;
}

double textToDouble(const char* text, char** end) {
  char separator = localeSeparator();
  if (separator == '.') return std::strtod(text, end);
  char* copy = memStrDup(text);
  if (!copy) {
    if (end) *end = const_cast<char*>(text);
    return 0.0;
  }
  // In a comma locale "1.5" becomes "1,5" and is read whole, while "1,5" becomes "1 5" and stops
  // after the 1, just as it would in a point locale.
  for (char* p = copy; *p; ++p) {
    if (*p == separator)
      *p = ' ';
    else if (*p == '.')
      *p = separator;
  }
  char* copyEnd = nullptr;
  double value = std::strtod(copy, &copyEnd);
  // The exchange replaces one character by one, so an offset in the copy is the same offset in the
  // caller's text.
  if (end) *end = const_cast<char*>(text) + (copyEnd - copy);
  memFree(copy);
  return value;
}

// Number text: "%g" formatting and the standard text-to-double conversion,
// with the locale's decimal separator swapped for a point.
#include "numtext.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mem.h"
#include "ripassert.h"

namespace {

const char kSource[] = "strutils";

const char* localeSeparator() {
  const char* point = std::localeconv()->decimal_point;
  return point && *point ? point : ".";
}

}  // namespace

char* doubleToText(char* buffer, double value) {
  if (!buffer) return nullptr;
  int n = std::snprintf(buffer, kNumberTextSize, "%g", value);
  if (n < 0 || n >= kNumberTextSize) {
    RIP_ASSERT_AT(kSource, 50, false, "FALSE");
    std::strcpy(buffer, "0");
    return buffer;
  }
  const char* separator = localeSeparator();
  size_t sepLength = std::strlen(separator);
  if (sepLength == 1 && *separator == '.') return buffer;
  // Every separator becomes a point (a separator may take several bytes).
  char* out = buffer;
  for (const char* in = buffer; *in;) {
    if (std::strncmp(in, separator, sepLength) == 0) {
      *out++ = '.';
      in += sepLength;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return buffer;
}

double textToDouble(const char* text, const char** end) {
  const char* separator = localeSeparator();
  size_t sepLength = std::strlen(separator);
  if (sepLength == 1 && *separator == '.') {
    char* stop = nullptr;
    double value = std::strtod(text, &stop);
    if (end) *end = stop;
    return value;
  }
  // A copy in which the locale's separator stops the conversion (a blank)
  // and a point is the locale's separator.
  size_t length = 0, points = 0;
  for (const char* p = text; *p; ++p, ++length)
    if (*p == '.') ++points;
  auto* copy = static_cast<char*>(memAlloc(length + points * sepLength + 1, 0, 0));
  if (!copy) {
    if (end) *end = text;
    return 0.0;
  }
  char* out = copy;
  for (const char* in = text; *in;) {
    if (*in == '.') {
      std::memcpy(out, separator, sepLength);
      out += sepLength;
      ++in;
    } else if (std::strncmp(in, separator, sepLength) == 0) {
      *out++ = ' ';
      in += sepLength;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  char* stop = nullptr;
  double value = std::strtod(copy, &stop);
  if (end) {
    // The same position in the given text.
    size_t consumed = static_cast<size_t>(stop - copy), at = 0;
    const char* in = text;
    while (at < consumed && *in) {
      if (*in == '.') {
        at += sepLength;
        ++in;
      } else if (std::strncmp(in, separator, sepLength) == 0) {
        ++at;
        in += sepLength;
      } else {
        ++at;
        ++in;
      }
    }
    *end = in;
  }
  memFree(copy);
  return value;
}

// The printf-style formatter behind every wsprintf, swprintf and
// StringCchPrintf, for UTF-16 and narrow output.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "win32/strings.h"

namespace {

// Collects output: keeps at most `cap` characters, counts all of them.
template <class C>
struct Sink {
  // A null buffer turns the sink into a pure counter, which is how the measuring passes learn a
  // length without storing anything.
  C* buffer;
  // Terminators are not the sink's business: a caller that wants one must hold back a slot from
  // `cap` or write it afterwards.
  size_t cap;
  size_t count = 0;
  void Put(C c) {
    if (buffer && count < cap) buffer[count] = c;
    // Counting goes on after the buffer is full, so the final count is the length the complete
    // output would have had, and callers detect truncation by comparing it with their capacity.
    ++count;
  }
  void Put(const C* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
  void Fill(C c, long n) {
    for (long i = 0; i < n; ++i) Put(c);
  }
};

// One parsed % specification. It is built afresh for each conversion, so no flag or width leaks
// into the next one.
struct Conversion {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  long width = 0;
  // -1 means no precision was given, which differs from an explicit 0: integers then keep their
  // zero flag, floats use 6 digits and text is not cut.
  long precision = -1;
  enum Size { kDefault, kShort, kChar, kLong, kLongLong, kPtr, kLongDouble, kWide } size = kDefault;
};

// Copies element by element without any character set conversion. That is enough here because the
// number routines pass only ASCII digits, signs and letters.
template <class C>
std::basic_string<C> Widen(const std::string& s) {
  return std::basic_string<C>(s.begin(), s.end());
}

// Text in the other width, converted for output of width C.
std::u16string ToOutput16(const char* s) { return QvAnsiToUtf16(s); }
std::string ToOutput8(const char16_t* s) { return QvUtf16ToAnsi(s); }

// Lays out one converted field. The prefix is kept apart from the body so that zero padding can go
// between them: prefix "-", body "42" and width 6 give "-00042", while space padding gives "
// -42". A width smaller than the content adds nothing and never cuts.
template <class C>
void PadAndPut(Sink<C>& out, const Conversion& conv, const C* prefix, size_t prefixLength, const C* body, size_t bodyLength,
               bool zeroPad) {
  long total = long(prefixLength + bodyLength);
  long pad = conv.width > total ? conv.width - total : 0;
  if (conv.left) {
    out.Put(prefix, prefixLength);
    out.Put(body, bodyLength);
    out.Fill(C(' '), pad);
  } else if (zeroPad) {
    out.Put(prefix, prefixLength);
    out.Fill(C('0'), pad);
    out.Put(body, bodyLength);
  } else {
    out.Fill(C(' '), pad);
    out.Put(prefix, prefixLength);
    out.Put(body, bodyLength);
  }
}

template <class C>
void PutInteger(Sink<C>& out, const Conversion& conv, unsigned long long magnitude, bool negative, int base, bool upper) {
  // The longest case is a 64-bit value in octal, 22 digits, so to_chars cannot run out of room and
  // its error code needs no check.
  char digits[72];
  auto r = std::to_chars(digits, digits + sizeof digits, magnitude, base);
  std::string body(digits, r.ptr);
  if (upper)
    for (auto& c : body) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (conv.precision >= 0) {
    // An explicit precision of 0 prints no digits for the value 0, so "%.0d" with 0 yields only
    // its sign and padding, if any.
    if (conv.precision == 0 && magnitude == 0) body.clear();
    // Precision is a minimum digit count for integers: 42 with "%.5d" becomes "00042". The zeros
    // join the body, so the width is applied to the lengthened number.
    if (long(body.size()) < conv.precision) body.insert(0, size_t(conv.precision) - body.size(), '0');
  }
  std::string prefix;
  if (negative)
    prefix = "-";
  else if (base == 10 && conv.plus)
    prefix = "+";
  else if (base == 10 && conv.space)
    prefix = " ";
  if (conv.alt && magnitude != 0) {
    if (base == 16) prefix += upper ? "0X" : "0x";
    // The octal marker is a digit of the body rather than a prefix, and is added only if precision
    // has not already supplied a leading zero: 8 with "%#o" gives "010", and with "%#.4o" gives
    // "0010".
    if (base == 8 && (body.empty() || body[0] != '0')) body.insert(body.begin(), '0');
  }
  auto p = Widen<C>(prefix), b = Widen<C>(body);
  // An explicit precision switches off the zero flag, so "%06.3d" with 42 pads with spaces to "
  // 042". Left alignment switches it off too.
  PadAndPut(out, conv, p.data(), p.size(), b.data(), b.size(), conv.zero && !conv.left && conv.precision < 0);
}

template <class C>
void PutFloat(Sink<C>& out, const Conversion& conv, long double value, char type) {
  bool upper = type >= 'A' && type <= 'Z';
  char lower = char(std::tolower(static_cast<unsigned char>(type)));
  // The sign bit is tested instead of `value < 0` so that negative zero keeps its minus sign. The
  // digits are then produced from the magnitude, and the sign returns as the prefix.
  bool negative = std::signbit(value);
  long double magnitude = negative ? -value : value;
  std::string body;
  bool finite = std::isfinite(value);
  if (std::isnan(value)) {
    body = "nan";
  } else if (!finite) {
    body = "inf";
  } else {
    // Without a precision 6 is used. The cap of 400 bounds the digits requested, and so the size
    // the buffer below can grow to.
    int precision = conv.precision < 0 ? 6 : int(std::min(conv.precision, 400L));
    std::chars_format fmt = lower == 'f' ? std::chars_format::fixed
                            : lower == 'e' ? std::chars_format::scientific
                            : lower == 'a' ? std::chars_format::hex
                                           : std::chars_format::general;
    if (lower == 'g' && precision == 0) precision = 1;
    std::string buf(512, '\0');
    std::to_chars_result r;
    double d = static_cast<double>(magnitude);
    // Retries with a doubled buffer until the text fits. A double near its maximum has 309 integer
    // digits; with 400 decimals and the point that is 710 characters, which overflows 512 but fits
    // after one doubling.
    for (;;) {
      r = std::to_chars(buf.data(), buf.data() + buf.size(), d, fmt, precision);
      if (r.ec == std::errc()) break;
      buf.resize(buf.size() * 2);
    }
    body.assign(buf.data(), r.ptr);
    if (lower == 'a') body = std::string("0x").append(body);
    if (conv.alt && body.find('.') == std::string::npos) {
      // The # flag forces a decimal point even with no digits after it. It has to go before the
      // exponent if there is one: 5 with "%#.0e" turns from "5e+00" into "5.e+00", and with
      // "%#.0f" from "5" into "5.".
      size_t e = body.find_first_of("eEpP");
      body.insert(body.begin() + std::ptrdiff_t(e == std::string::npos ? body.size() : e), '.');
    }
  }
  if (upper)
    for (auto& c : body) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string prefix = negative ? "-" : conv.plus ? "+" : conv.space ? " " : "";
  auto p = Widen<C>(prefix), b = Widen<C>(body);
  // Unlike integers, floats keep zero padding when a precision is given. Infinity and NaN are
  // padded with spaces, since zeros in front of a word would make no sense.
  PadAndPut(out, conv, p.data(), p.size(), b.data(), b.size(), conv.zero && !conv.left && finite);
}

// For text, precision is a maximum, counted in units of the output width, so "%.2s" with "abc"
// gives "ab". The cut comes before padding, so the width applies to what is left.
template <class C>
void PutText(Sink<C>& out, const Conversion& conv, const C* text, size_t length) {
  if (conv.precision >= 0 && size_t(conv.precision) < length) length = size_t(conv.precision);
  PadAndPut<C>(out, conv, nullptr, 0, text, length, conv.zero && !conv.left);
}

template <class C>
size_t Length(const C* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The core that the public functions end up in. It copies literal characters, parses each
// specification in the order flags, width, precision, size, type, and hands the argument to a Put
// function. It returns the full output length even when `cap` cut the output, or -1 on failure. It
// never writes a terminator, and on -1 the buffer may already hold partial output.
template <class C>
int Format(C* buffer, size_t cap, const C* format, va_list args) {
  constexpr bool kWideOut = sizeof(C) == 2;
  if (!format) return -1;
  Sink<C> out{buffer, cap};
  for (const C* f = format; *f; ++f) {
    if (*f != C('%')) {
      out.Put(*f);
      continue;
    }
    ++f;
    Conversion conv;
    // Flags may come in any order and may repeat. A 0 is taken as a flag only here, before the
    // width: in "%010d" the first 0 is the flag and the width is 10.
    for (;; ++f) {
      if (*f == C('-')) conv.left = true;
      else if (*f == C('+')) conv.plus = true;
      else if (*f == C(' ')) conv.space = true;
      else if (*f == C('#')) conv.alt = true;
      else if (*f == C('0')) conv.zero = true;
      else break;
    }
    if (*f == C('*')) {
      int w = va_arg(args, int);
      // A negative width argument means left alignment with its absolute value. INT_MIN has no
      // positive counterpart in int, so it is mapped to INT_MAX instead of being negated.
      if (w < 0) {
        conv.left = true;
        w = w == INT_MIN ? INT_MAX : -w;
      }
      conv.width = w;
      ++f;
    } else {
      while (*f >= C('0') && *f <= C('9')) conv.width = std::min(conv.width * 10 + long(*f++ - C('0')), 1L << 20);
    }
    if (*f == C('.')) {
      ++f;
      conv.precision = 0;
      if (*f == C('*')) {
        int p = va_arg(args, int);
        // A negative precision argument counts as no precision at all, so it returns to -1 and not
        // to 0.
        conv.precision = p < 0 ? -1 : p;
        ++f;
      } else {
        while (*f >= C('0') && *f <= C('9'))
          conv.precision = std::min(conv.precision * 10 + long(*f++ - C('0')), 1L << 20);
      }
    }
    // Size prefixes. "l" stays 32-bit for integers, as on Windows.
    bool longFlag = false;
    if (*f == C('h')) {
      ++f;
      conv.size = Conversion::kShort;
      if (*f == C('h')) {
        ++f;
        conv.size = Conversion::kChar;
      }
    } else if (*f == C('l')) {
      ++f;
      // Kept apart from `size` because I32 also sets kLong, yet only a real l prefix may make %c
      // and %s take wide text. It stays set for ll as well.
      longFlag = true;
      conv.size = Conversion::kLong;
      if (*f == C('l')) {
        ++f;
        conv.size = Conversion::kLongLong;
      }
    } else if (*f == C('w')) {
      ++f;
      conv.size = Conversion::kWide;
    } else if (*f == C('L')) {
      ++f;
      conv.size = Conversion::kLongDouble;
    } else if (*f == C('I')) {
      if (f[1] == C('6') && f[2] == C('4')) {
        f += 3;
        conv.size = Conversion::kLongLong;
      } else if (f[1] == C('3') && f[2] == C('2')) {
        f += 3;
        conv.size = Conversion::kLong;
      } else {
        ++f;
        conv.size = Conversion::kPtr;
      }
    } else if (*f == C('z') || *f == C('t') || *f == C('j')) {
      conv.size = *f == C('j') ? Conversion::kLongLong : Conversion::kPtr;
      ++f;
    }
    C type = *f;
    // The format ended inside a specification, for example a lone % at the end. Returning here
    // also keeps the outer loop from stepping past the terminator.
    if (!type) return -1;
    switch (type) {
      case C('%'):
        out.Put(C('%'));
        break;
      case C('d'):
      case C('i'): {
        long long v;
        if (conv.size == Conversion::kLongLong) v = va_arg(args, long long);
        else if (conv.size == Conversion::kPtr) v = va_arg(args, intptr_t);
        else {
          // Arguments shorter than int are promoted to int when passed through "...", so an int is
          // fetched and then narrowed: 70000 with "%hd" prints 4464, and 300 with "%hhd" prints
          // 44.
          v = va_arg(args, int);
          if (conv.size == Conversion::kShort) v = short(v);
          if (conv.size == Conversion::kChar) v = static_cast<signed char>(v);
        }
        // Negating in unsigned arithmetic is defined for the most negative long long as well,
        // where `-v` would overflow; it yields 2^63.
        unsigned long long m = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        PutInteger(out, conv, m, v < 0, 10, false);
        break;
      }
      case C('u'):
      case C('x'):
      case C('X'):
      case C('o'): {
        unsigned long long v;
        if (conv.size == Conversion::kLongLong) v = va_arg(args, unsigned long long);
        else if (conv.size == Conversion::kPtr) v = va_arg(args, uintptr_t);
        else {
          v = va_arg(args, unsigned int);
          if (conv.size == Conversion::kShort) v = static_cast<unsigned short>(v);
          if (conv.size == Conversion::kChar) v = static_cast<unsigned char>(v);
        }
        int base = type == C('o') ? 8 : type == C('u') ? 10 : 16;
        PutInteger(out, conv, v, false, base, type == C('X'));
        break;
      }
      case C('p'): {
        Conversion p = conv;
        // Pointers print as upper-case hex padded with zeros to the full pointer size, 16 digits
        // on a 64-bit build. The work is done on a copy of the conversion, with # cleared so that
        // no 0x appears.
        p.precision = int(sizeof(void*) * 2);
        p.alt = false;
        PutInteger(out, p, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, true);
        break;
      }
      case C('f'):
      case C('F'):
      case C('e'):
      case C('E'):
      case C('g'):
      case C('G'):
      case C('a'):
      case C('A'): {
        long double v = conv.size == Conversion::kLongDouble ? va_arg(args, long double) : va_arg(args, double);
        PutFloat(out, conv, v, char(type));
        break;
      }
      case C('c'):
      case C('C'): {
        // The character's own width: wide for %c in a wide format, %C in a
        // narrow one, %lc and %wc; narrow for %hc.
        bool wide = conv.size == Conversion::kShort ? false
                    : (longFlag || conv.size == Conversion::kWide) ? true
                    : (type == C('c')) == kWideOut;
        int v = va_arg(args, int);
        if constexpr (kWideOut) {
          C c = wide ? C(char16_t(v)) : QvAnsiToUtf16(std::string(1, char(v)))[0];
          PutText(out, conv, &c, 1);
        } else {
          std::string s = wide ? QvUtf16ToAnsi(std::u16string(1, char16_t(v))) : std::string(1, char(v));
          PutText(out, conv, s.data(), s.size());
        }
        break;
      }
      case C('s'):
      case C('S'): {
        // Same width choice as for %c: an h, l or w prefix decides; otherwise %s matches the
        // output width and %S is the opposite one.
        bool wide = conv.size == Conversion::kShort ? false
                    : (longFlag || conv.size == Conversion::kWide) ? true
                    : (type == C('s')) == kWideOut;
        const void* p = va_arg(args, const void*);
        if constexpr (kWideOut) {
          std::u16string converted;
          const char16_t* text;
          if (!p) {
            text = u"(null)";
          } else if (wide) {
            text = static_cast<const char16_t*>(p);
          } else {
            converted = ToOutput16(static_cast<const char*>(p));
            text = converted.c_str();
          }
          // The length is measured only up to the precision, and that test comes before the next
          // unit is read. Text already in the output width therefore needs no terminator if the
          // precision covers its size, whereas text that is converted first does not get this
          // benefit.
          size_t n = 0;
          while (text[n] && (conv.precision < 0 || long(n) < conv.precision)) ++n;
          PutText(out, conv, text, n);
        } else {
          std::string converted;
          const char* text;
          if (!p) {
            text = "(null)";
          } else if (!wide) {
            text = static_cast<const char*>(p);
          } else {
            converted = ToOutput8(static_cast<const char16_t*>(p));
            text = converted.c_str();
          }
          size_t n = 0;
          while (text[n] && (conv.precision < 0 || long(n) < conv.precision)) ++n;
          PutText(out, conv, text, n);
        }
        break;
      }
      default:
        return -1;  // %n and unknown conversions
    }
  }
  // Lengths that do not fit in an int are reported as failure, because a negative result is
  // reserved for errors.
  return out.count > size_t(INT_MAX) ? -1 : int(out.count);
}

// Formats with a terminator into a buffer of `cch` characters.
template <class C>
int FormatTerminated(C* buffer, size_t cch, const C* format, va_list args) {
  // One slot is held back for the terminator. With `cch` 5 and ten characters of output, four are
  // stored, buffer[4] becomes 0 and the result is still 10. On failure the buffer becomes an empty
  // string, hiding partial output.
  size_t cap = (buffer && cch) ? cch - 1 : 0;
  int n = Format(buffer, cap, format, args);
  if (buffer && cch) buffer[n < 0 ? 0 : std::min(size_t(n), cap)] = 0;
  return n;
}

}  // namespace

// The result is the untruncated length, so a value of `cch` or more tells the caller that the text
// was cut.
int QvFormatW(LPWSTR buffer, size_t cch, LPCWSTR format, va_list args) {
  return FormatTerminated(buffer, cch, format, args);
}

int QvFormatA(LPSTR buffer, size_t cch, LPCSTR format, va_list args) {
  return FormatTerminated(buffer, cch, format, args);
}

std::u16string QvFormatStringW(LPCWSTR format, ...) {
  va_list args, copy;
  va_start(args, format);
  // Two passes are made, one to measure and one to write. Fetching arguments uses up a va_list, so
  // the measuring pass gets its own copy and the second starts again from the first argument.
  va_copy(copy, args);
  int n = Format<char16_t>(nullptr, 0, format, copy);
  va_end(copy);
  std::u16string out;
  // Failure (-1) and empty output both give an empty string, so the caller cannot tell them apart.
  if (n > 0) {
    out.resize(size_t(n));
    Format<char16_t>(out.data(), out.size(), format, args);
  }
  va_end(args);
  return out;
}

std::string QvFormatStringA(LPCSTR format, ...) {
  va_list args, copy;
  va_start(args, format);
  va_copy(copy, args);
  int n = Format<char>(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The measured length includes text converted from UTF-16, so it counts output bytes, not
    // source characters. The string maintains its own terminator, so Format may fill it to the
    // last element.
    out.resize(size_t(n));
    Format<char>(out.data(), out.size(), format, args);
  }
  va_end(args);
  return out;
}

constexpr size_t kWsprintfLimit = 1024;

// The caller passes no size, so output stops at a fixed limit with the terminator after it.
// Truncation is not an error here: 2000 characters of output store 1024 and return 1024.
int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
  int n = FormatTerminated(buffer, kWsprintfLimit + 1, format, args);
  return n < 0 ? -1 : int(std::min(size_t(n), kWsprintfLimit));
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfW(buffer, format, args);
  va_end(args);
  return n;
}

int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  int n = FormatTerminated(buffer, kWsprintfLimit + 1, format, args);
  return n < 0 ? -1 : int(std::min(size_t(n), kWsprintfLimit));
}

int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(buffer, format, args);
  va_end(args);
  return n;
}

int vswprintf(LPWSTR buffer, size_t count, LPCWSTR format, va_list args) {
  if (!buffer || count == 0) return -1;
  int n = FormatTerminated(buffer, count, format, args);
  // Unlike wvsprintfW, this reports truncation as -1, although the buffer still holds the
  // shortened, terminated text. A length equal to `count` also fails, as the terminator needs a
  // place.
  return (n < 0 || size_t(n) >= count) ? -1 : n;
}

int swprintf(LPWSTR buffer, size_t count, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = vswprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

// This overload has no count, so the bound is only nominal: the buffer must have room for the
// whole output and its terminator.
int swprintf(LPWSTR buffer, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatTerminated(buffer, size_t(INT_MAX), format, args);
  va_end(args);
  return n;
}

// Uses the full `count` for text and terminates only if there is room left. With `count` 5, four
// characters are terminated and return 4, five fill the buffer with no terminator and return 5,
// and six store five and return -1.
int _vsnwprintf(LPWSTR buffer, size_t count, LPCWSTR format, va_list args) {
  int n = Format(buffer, count, format, args);
  if (n < 0) return -1;
  if (size_t(n) < count) buffer[n] = 0;
  return size_t(n) > count ? -1 : n;
}

int _snwprintf(LPWSTR buffer, size_t count, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return n;
}

// Measures only, and the length excludes the terminator. It uses up `args`, so a caller that
// formats afterwards needs a va_copy made beforehand.
int _vscwprintf(LPCWSTR format, va_list args) { return Format<char16_t>(nullptr, 0, format, args); }

int _scwprintf(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = _vscwprintf(format, args);
  va_end(args);
  return n;
}

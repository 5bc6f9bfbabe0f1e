// The date and time patterns' formatter.
#include "watermark/fieldformat.h"

// Expands a small printf-like pattern, taking the arguments in order and checking each one's type
// against its conversion. A conversion is a percent sign, one optional 0 or -, a width of up to
// two digits, an optional l, and s, d or u. The output is built aside, so a false result leaves
// text empty; surplus arguments are ignored.
bool XDFormatFields(const WCHAR* pattern, const std::vector<XDField>& arguments, std::u16string* text) {
  text->clear();
  if (!pattern) return true;
  std::u16string out;
  size_t next = 0;
  for (const WCHAR* p = pattern; *p; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    // After a lone percent sign at the end, p stands on the terminator, which the kind check
    // refuses before the loop can step past it.
    ++p;
    if (*p == u'%') {
      out += u'%';
      continue;
    }
    bool zero = false, left = false;
    if (*p == u'0') {
      zero = true;
      ++p;
    } else if (*p == u'-') {
      left = true;
      ++p;
    }
    size_t width = 0;
    int digits = 0;
    while (*p >= u'0' && *p <= u'9') {
      if (++digits > 2) return false;
      width = width * 10 + static_cast<size_t>(*p - u'0');
      ++p;
    }
    if (*p == u'l') ++p;
    const WCHAR kind = *p;
    if (kind != u's' && kind != u'd' && kind != u'u') return false;
    if (kind == u's' && p[-1] == u'l') return false;  // "%ls" is no form of ours
    if (next >= arguments.size()) return false;
    const XDField& a = arguments[next++];
    if (a.isText != (kind == u's')) return false;
    std::u16string value;
    if (kind == u's') {
      value = a.text;
    } else {
      long long n = kind == u'u' ? static_cast<long long>(static_cast<ULONG>(a.number)) : a.number;
      bool negative = n < 0;
      // Negating in unsigned arithmetic also works for the most negative number.
      unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
      do {
        value.insert(value.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
      } while (magnitude);
      // The sign's place is counted first: -42 with %05d is filled to 0042 and then becomes -0042.
      if (zero && !left)
        while (value.size() + (negative ? 1 : 0) < width) value.insert(value.begin(), u'0');
      if (negative) value.insert(value.begin(), u'-');
    }
    if (value.size() < width) {
      std::u16string pad(width - value.size(), u' ');
      value = left ? value + pad : pad + value;
    }
    out += value;
  }
  *text = std::move(out);
  return true;
}

/*
 * Converts text between UTF-16 and UTF-8, writing into buffers that the caller has sized for the
 * worst case, so neither converter checks for room. Both take runs of ASCII a word at a time and
 * fall back to one character per step when a word holds anything wider. The string functions and
 * Utf8Arg reserve the worst case, convert, and then keep only the length the converter returned.
 */
#include "utf.h"

#include <cstdint>
#include <cstring>

namespace qv::msxml {

size_t EncodeUtf8(const char16_t* text, size_t length, char* out) {
  char* o = out;
  for (size_t i = 0; i < length; ++i) {
    // Four ASCII units at a time.
    while (i + 4 <= length) {
      uint64_t units;
      std::memcpy(&units, text + i, sizeof(units));
      // The mask is the same for each 16-bit unit, so the test works in either byte order: a set
      // bit means some unit is 0x80 or above.
      if (units & 0xFF80FF80FF80FF80ull) break;
      o[0] = static_cast<char>(text[i]);
      o[1] = static_cast<char>(text[i + 1]);
      o[2] = static_cast<char>(text[i + 2]);
      o[3] = static_cast<char>(text[i + 3]);
      o += 4;
      i += 4;
    }
    if (i >= length) break;
    char32_t c = text[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips the
      // low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return static_cast<size_t>(o - out);
}

size_t DecodeUtf8(const char* text, size_t length, char16_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  char16_t* o = out;
  size_t i = 0;
  while (i < length) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= length) {
      uint64_t bytes;
      std::memcpy(&bytes, s + i, sizeof(bytes));
      if (bytes & 0x8080808080808080ull) break;
      for (size_t k = 0; k < 8; ++k) o[k] = s[i + k];
      o += 8;
      i += 8;
    }
    if (i >= length) break;
    unsigned char b = s[i];
    if (b < 0x80) {
      *o++ = b;
      ++i;
      continue;
    }
    char32_t c;
    size_t extra;
    if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      *o++ = u'\xFFFD';
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    bool ok = i + extra < length;
    if (ok) {
      for (size_t k = 1; k <= extra; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        c = (c << 6) | (s[i + k] & 0x3F);
      }
    }
    static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. Only the first byte is
    // skipped, so E2 82 at the end gives two U+FFFD, still one unit per byte at most.
    if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      *o++ = u'\xFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(c);
    }
  }
  return static_cast<size_t>(o - out);
}

std::string ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  // A single unit takes at most three bytes, and a surrogate pair takes four for its two units.
  out.resize(3 * length);
  out.resize(EncodeUtf8(text, length, out.data()));
  return out;
}

std::string ToUtf8(const char16_t* text) {
  if (!text) return {};
  size_t n = 0;
  while (text[n]) ++n;
  return ToUtf8(text, n);
}

std::u16string ToUtf16(const char* text, size_t length) {
  std::u16string out;
  out.resize(length);
  out.resize(DecodeUtf8(text, length, out.data()));
  return out;
}

std::u16string ToUtf16(const unsigned char* text) {
  if (!text) return {};
  const char* s = reinterpret_cast<const char*>(text);
  return ToUtf16(s, std::strlen(s));
}

Utf8Arg::Utf8Arg(const char16_t* text, size_t length) {
  // 85 units need 256 bytes and still fit inline_; 86 need 259 and go to the heap.
  if (3 * length + 1 > sizeof(inline_)) {
    heap_ = std::make_unique<char[]>(3 * length + 1);
    data_ = heap_.get();
  }
  size_ = text ? EncodeUtf8(text, length, data_) : 0;
  data_[size_] = '\0';
}

}  // namespace qv::msxml

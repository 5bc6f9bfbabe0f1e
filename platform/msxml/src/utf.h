// UTF-8 <-> UTF-16 conversion for the DOM: libxml2 keeps UTF-8, the
// interfaces speak UTF-16. Ill-formed input (a lone surrogate, a broken
// UTF-8 sequence) becomes U+FFFD, so a conversion never fails.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qv::msxml {

// Writes the UTF-8 form of UTF-16 text to `out`, which has room for
// 3 * length bytes; returns the bytes written.
size_t EncodeUtf8(const char16_t* text, size_t length, char* out);
// Writes the UTF-16 form of UTF-8 text to `out`, which has room for
// `length` units; returns the units written.
size_t DecodeUtf8(const char* text, size_t length, char16_t* out);

std::string ToUtf8(const char16_t* text, size_t length);
inline std::string ToUtf8(const std::u16string& text) { return ToUtf8(text.data(), text.size()); }
std::string ToUtf8(const char16_t* text);  // zero-terminated; null gives ""
std::u16string ToUtf16(const char* text, size_t length);
inline std::u16string ToUtf16(const std::string& text) { return ToUtf16(text.data(), text.size()); }
std::u16string ToUtf16(const unsigned char* text);  // zero-terminated; null gives ""

// The zero-terminated UTF-8 form of a UTF-16 argument, on the stack when it
// is short (names, keywords), so reading an argument allocates nothing.
class Utf8Arg {
 public:
  Utf8Arg(const char16_t* text, size_t length);
  Utf8Arg(const Utf8Arg&) = delete;
  Utf8Arg& operator=(const Utf8Arg&) = delete;
  const char* c_str() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  std::string str() const { return std::string(data_, size_); }

 private:
  char inline_[256];
  std::unique_ptr<char[]> heap_;
  char* data_ = inline_;
  size_t size_ = 0;
};

}  // namespace qv::msxml

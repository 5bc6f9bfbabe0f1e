// UTF-8 <-> UTF-16 conversion for the DOM: libxml2 keeps UTF-8, the
// interfaces speak UTF-16. Ill-formed input (a lone surrogate, a broken
// UTF-8 sequence) becomes U+FFFD, so a conversion never fails.
#pragma once

#include <cstddef>
#include <string>

namespace qv::msxml {

std::string ToUtf8(const char16_t* text, size_t length);
inline std::string ToUtf8(const std::u16string& text) { return ToUtf8(text.data(), text.size()); }
std::string ToUtf8(const char16_t* text);  // zero-terminated; null gives ""
std::u16string ToUtf16(const char* text, size_t length);
inline std::u16string ToUtf16(const std::string& text) { return ToUtf16(text.data(), text.size()); }
std::u16string ToUtf16(const unsigned char* text);  // zero-terminated; null gives ""

}  // namespace qv::msxml

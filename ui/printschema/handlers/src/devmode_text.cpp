/*
 * Copies text from fixed-size ANSI or UTF-16 fields into BSTRs that the caller then owns. Both
 * readers free the old string first, stop at a zero or one character short of the field's end, and
 * test the text before storing it. Rejected text gives S_OK with a null BSTR, so callers must test
 * the string as well as the result.
 */
#include "printschema/devmode_text.h"

#include <cstring>
#include <string>

#include "win32/strings.h"

namespace {

bool HasControlCharacter(const std::u16string& text) {
  for (char16_t c : text)
    if (c < 0x20 || (c >= 0x80 && c <= 0x9F)) return true;
  return false;
}

HRESULT Store(BSTR* out, const std::u16string& text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) return E_FAIL;
  *out = copy;
  return S_OK;
}

void Clear(BSTR* out) {
  // On entry *out must be null or a live BSTR, because it is freed here; SysFreeString accepts
  // null.
  SysFreeString(*out);
  *out = nullptr;
}

}  // namespace

bool IsWellFormedUtf16(LPCWSTR text) {
  if (text == nullptr) return true;
  for (size_t i = 0; text[i] != 0; ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate at the very end is compared with the terminating 0, which is below
      // 0xDC00, so nothing past the text is read.
      if (text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool IsWellFormedUtf8(const char* text) {
  if (text == nullptr) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    int more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      // The narrowed second byte shuts out overlong forms (E0 80, F0 80), surrogates (ED A0) and
      // values above U+10FFFF (F4 90).
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    ++p;
    for (int i = 0; i < more; ++i, ++p) {
      unsigned char c = *p;
      // The terminating 0 fails the lower bound, so a cut-off sequence ends here before p can pass
      // it.
      if (c < (i == 0 ? low : 0x80) || c > (i == 0 ? high : 0xBF)) return false;
    }
  }
  return true;
}

HRESULT ReadDevModeTextA(BSTR* out, const void* field, size_t n) {
  if (out == nullptr || field == nullptr || n == 0) return E_FAIL;
  Clear(out);
  const char* bytes = static_cast<const char*>(field);
  size_t length = 0;
  while (length < n - 1 && bytes[length] != 0) ++length;
  std::u16string text;
  // MultiByteToWideChar fails on a length of 0, so an empty field skips it and is stored as an
  // empty string.
  if (length > 0) {
    int wide = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), nullptr, 0);
    if (wide <= 0) return S_OK;
    text.resize(static_cast<size_t>(wide));
    MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(length), text.data(), wide);
  }
  if (HasControlCharacter(text)) return S_OK;
  return Store(out, text);
}

HRESULT ReadDevModeTextW(BSTR* out, const void* field, size_t n) {
  if (out == nullptr || field == nullptr || n == 0) return E_FAIL;
  Clear(out);
  // The field may lie at any address: its characters are copied out.
  std::u16string text;
  const char* bytes = static_cast<const char*>(field);
  // Here n counts characters, not bytes: with n = 32, at most 31 characters (62 bytes) are read.
  for (size_t i = 0; i < n - 1; ++i) {
    char16_t c;
    std::memcpy(&c, bytes + i * sizeof c, sizeof c);
    if (c == 0) break;
    text.push_back(c);
  }
  if (!IsWellFormedUtf16(text.c_str()) || !IsWellFormedUtf8(QvUtf16ToUtf8(text).c_str()) ||
      HasControlCharacter(text))
    return S_OK;
  return Store(out, text);
}

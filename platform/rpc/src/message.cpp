// The plain values of a message: integers, GUIDs, texts, byte buffers and
// VARIANTs, little-endian, each read checked against what is left.
#include <cstring>

#include "internal.h"

namespace {

// Encodes values by appending them to data_ and decodes them by moving pos_ over the same buffer.
// Nearly every read goes through Take, whose failed_ flag is sticky: once one read fails, the
// later ones return zero, empty or null, so a caller can read several values and check once. Only
// a VARIANT carries a type tag, so values must be read in the order and with the widths they were
// written. Variable-length values start with a 32-bit count, and this constant in its place marks
// a null string, which keeps null apart from empty.
constexpr uint32_t kNullString = 0xFFFFFFFFu;

void Append(std::vector<uint8_t>& data, const void* p, size_t n) {
  if (n == 0) return;
  const auto* b = static_cast<const uint8_t*>(p);
  data.insert(data.end(), b, b + n);
}

}  // namespace

// Compares against the remainder instead of adding to pos_, so a huge n cannot wrap; pos_ never
// passes the end, so the subtraction cannot either. The returned pointer points into data_ and is
// valid only while that buffer is unchanged.
const uint8_t* QvRpcMessage::Take(size_t n) {
  if (failed_ || n > data_.size() - pos_) {
    failed_ = true;
    return nullptr;
  }
  const uint8_t* p = data_.data() + pos_;
  pos_ += n;
  return p;
}

void QvRpcMessage::PutU32(uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  Append(data_, b, 4);
}

void QvRpcMessage::PutU64(uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  Append(data_, b, 8);
}

void QvRpcMessage::PutGuid(const GUID& g) {
  PutU32(g.Data1);
  // Data2 takes the low half: 0x1234 and 0x5678 make 0x56781234, sent as 34 12 78 56, the same
  // bytes as two little-endian 16-bit values.
  PutU32(static_cast<uint32_t>(g.Data2) | (static_cast<uint32_t>(g.Data3) << 16));
  Append(data_, g.Data4, 8);
}

void QvRpcMessage::PutString(LPCWSTR s) {
  if (s == nullptr) {
    PutU32(kNullString);
    return;
  }
  size_t n = 0;
  while (s[n] != 0) ++n;
  PutU32(static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b[2] = {static_cast<uint8_t>(s[i]), static_cast<uint8_t>(s[i] >> 8)};
    Append(data_, b, 2);
  }
}

void QvRpcMessage::PutString(const std::u16string& s) {
  PutU32(static_cast<uint32_t>(s.size()));
  for (char16_t c : s) {
    const uint8_t b[2] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
    Append(data_, b, 2);
  }
}

void QvRpcMessage::PutBytes(const void* data, uint32_t count) {
  PutU32(count);
  Append(data_, data, count);
}

// A null pointer travels as VT_EMPTY. An unsupported type is rejected before its tag is written,
// so the message stays as it was.
HRESULT QvRpcMessage::PutVariant(const VARIANT* v) {
  const VARTYPE vt = v == nullptr ? static_cast<VARTYPE>(VT_EMPTY) : v->vt;
  switch (vt) {
    case VT_EMPTY:
      PutU32(vt);
      return S_OK;
    case VT_I4:
    case VT_UI4:
      PutU32(vt);
      PutU32(v->ulVal);
      return S_OK;
    case VT_UI8:
      PutU32(vt);
      PutU64(v->ullVal);
      return S_OK;
    case VT_BSTR:
      PutU32(vt);
      // The length comes from SysStringLen, so zeros inside the BSTR survive; a null BSTR stays
      // null.
      if (v->bstrVal == nullptr)
        PutString(static_cast<LPCWSTR>(nullptr));
      else
        PutString(std::u16string(v->bstrVal, SysStringLen(v->bstrVal)));
      return S_OK;
    default:
      return DISP_E_BADVARTYPE;
  }
}

uint32_t QvRpcMessage::GetU32() {
  const uint8_t* p = Take(4);
  if (p == nullptr) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

uint64_t QvRpcMessage::GetU64() {
  const uint8_t* p = Take(8);
  if (p == nullptr) return 0;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

GUID QvRpcMessage::GetGuid() {
  GUID g{};
  g.Data1 = GetU32();
  const uint32_t w = GetU32();
  g.Data2 = static_cast<uint16_t>(w);
  g.Data3 = static_cast<uint16_t>(w >> 16);
  if (const uint8_t* p = Take(8)) std::memcpy(g.Data4, p, 8);
  // Any of the three reads may have failed, so a partly filled GUID is never returned.
  return failed_ ? GUID_NULL : g;
}

std::u16string QvRpcMessage::GetString(bool* isNull) {
  if (isNull) *isNull = true;
  const uint32_t n = GetU32();
  if (failed_ || n == kNullString) return {};
  // Claiming the bytes first means a false length fails here, before a string of that size is
  // allocated.
  const uint8_t* p = Take(static_cast<size_t>(n) * 2);
  if (p == nullptr) return {};
  std::u16string s(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  if (isNull) *isNull = false;
  return s;
}

// Null can mean a null string or a failure; failed_ tells them apart. The caller owns the
// CoTaskMemAlloc block.
LPWSTR QvRpcMessage::GetTaskMemString() {
  bool isNull = true;
  const std::u16string s = GetString(&isNull);
  if (failed_ || isNull) return nullptr;
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
  if (out == nullptr) {
    failed_ = true;
    return nullptr;
  }
  std::memcpy(out, s.data(), s.size() * sizeof(WCHAR));
  out[s.size()] = 0;
  return out;
}

std::vector<uint8_t> QvRpcMessage::GetBytes() {
  const uint32_t n = GetU32();
  const uint8_t* p = Take(n);
  if (p == nullptr) return {};
  return std::vector<uint8_t>(p, p + n);
}

bool QvRpcMessage::GetBytesInto(void* buffer, uint32_t capacity, uint32_t* count) {
  if (count) *count = 0;
  const uint32_t n = GetU32();
  if (failed_) return false;
  // A count beyond the caller's capacity fails the whole message instead of being cut short.
  if (n > capacity || (n > 0 && buffer == nullptr)) {
    failed_ = true;
    return false;
  }
  const uint8_t* p = Take(n);
  if (p == nullptr) return false;
  if (n > 0) std::memcpy(buffer, p, n);
  if (count) *count = n;
  return true;
}

void* QvRpcMessage::GetTaskMemBytes(uint32_t* count) {
  if (count) *count = 0;
  const uint32_t n = GetU32();
  const uint8_t* p = Take(n);
  // An empty buffer also gives null, but without setting failed_.
  if (p == nullptr || n == 0) return nullptr;
  void* out = CoTaskMemAlloc(n);
  if (out == nullptr) {
    failed_ = true;
    return nullptr;
  }
  std::memcpy(out, p, n);
  if (count) *count = n;
  return out;
}

uint32_t QvRpcMessage::GetCount(uint32_t maxCount, uint32_t minBytesEach) {
  const uint32_t n = GetU32();
  if (failed_) return 0;
  // The product is taken in 64 bits: 0x10000000 items of 16 bytes would wrap to 0 in 32 bits and
  // pass.
  if (n > maxCount || (minBytesEach > 0 && static_cast<uint64_t>(n) * minBytesEach > Remaining())) {
    failed_ = true;
    return 0;
  }
  return n;
}

HRESULT QvRpcMessage::GetVariant(VARIANT* v) {
  if (v == nullptr) return E_POINTER;
  // Initialised before any read, and vt is set only once its value is complete, so a failure
  // leaves an empty VARIANT.
  VariantInit(v);
  const uint32_t vt = GetU32();
  if (failed_) return RPC_E_INVALID_DATA;
  switch (vt) {
    case VT_EMPTY:
      return S_OK;
    case VT_I4:
    case VT_UI4: {
      const uint32_t value = GetU32();
      if (failed_) return RPC_E_INVALID_DATA;
      v->vt = static_cast<VARTYPE>(vt);
      v->ulVal = value;
      return S_OK;
    }
    case VT_UI8: {
      const uint64_t value = GetU64();
      if (failed_) return RPC_E_INVALID_DATA;
      v->vt = VT_UI8;
      v->ullVal = value;
      return S_OK;
    }
    case VT_BSTR: {
      bool isNull = true;
      const std::u16string s = GetString(&isNull);
      if (failed_) return RPC_E_INVALID_DATA;
      BSTR b = nullptr;
      if (!isNull) {
        b = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        if (b == nullptr) return E_OUTOFMEMORY;
      }
      v->vt = VT_BSTR;
      v->bstrVal = b;
      return S_OK;
    }
    default:
      // The size of an unknown type's value is not known, so nothing after it could be read
      // correctly.
      failed_ = true;
      return DISP_E_BADVARTYPE;
  }
}

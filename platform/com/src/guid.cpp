// GUID texts: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <cstring>

#include "com/objbase.h"
#include "win32/system.h"

namespace {

constexpr int kGuidChars = 38;  // without the terminator

// Fills from the last digit backwards, padding with zeros: 0x2A in 4 digits becomes "002A". No
// terminator is written.
void PutHex(OLECHAR* out, uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<OLECHAR>(kDigits[value & 0xF]);
    value >>= 4;
  }
}

// Needs room for 39 characters. Data4 is split by the fourth dash: two bytes before it, six after
// it.
void Format(REFGUID g, OLECHAR* out) {
  out[0] = u'{';
  PutHex(out + 1, g.Data1, 8);
  out[9] = u'-';
  PutHex(out + 10, g.Data2, 4);
  out[14] = u'-';
  PutHex(out + 15, g.Data3, 4);
  out[19] = u'-';
  PutHex(out + 20, g.Data4[0], 2);
  PutHex(out + 22, g.Data4[1], 2);
  out[24] = u'-';
  for (int i = 0; i < 6; ++i) PutHex(out + 25 + 2 * i, g.Data4[2 + i], 2);
  out[37] = u'}';
  out[38] = 0;
}

// Each digit shifts the earlier ones up by four bits: "1f" gives 1, then 0x1F. Eight digits just
// fill the 32 bits, so callers must not ask for more. *value is set only on success.
bool ReadHex(const OLECHAR* s, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const OLECHAR c = s[i];
    uint32_t d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    v = (v << 4) | d;
  }
  *value = v;
  return true;
}

// Reads exactly the braced form and nothing after it.
bool Parse(LPCOLESTR s, GUID* g) {
  if (s == nullptr) return false;
  // Looking for an early end first keeps the fixed-position tests below from reading past a short
  // text.
  for (int i = 0; i < kGuidChars; ++i)
    if (s[i] == 0) return false;
  if (s[kGuidChars] != 0) return false;
  if (s[0] != u'{' || s[9] != u'-' || s[14] != u'-' || s[19] != u'-' || s[24] != u'-' || s[37] != u'}')
    return false;
  uint32_t v;
  // Collected in a local, so *g stays untouched when a later field turns out malformed.
  GUID r{};
  if (!ReadHex(s + 1, 8, &v)) return false;
  r.Data1 = v;
  if (!ReadHex(s + 10, 4, &v)) return false;
  r.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(s + 15, 4, &v)) return false;
  r.Data3 = static_cast<uint16_t>(v);
  for (int i = 0; i < 2; ++i) {
    if (!ReadHex(s + 20 + 2 * i, 2, &v)) return false;
    r.Data4[i] = static_cast<uint8_t>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!ReadHex(s + 25 + 2 * i, 2, &v)) return false;
    r.Data4[2 + i] = static_cast<uint8_t>(v);
  }
  *g = r;
  return true;
}

// The string belongs to the caller, who frees it with CoTaskMemFree.
HRESULT ToTaskString(REFGUID g, LPOLESTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  Format(g, *out);
  return S_OK;
}

}  // namespace

extern "C" int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  // All or nothing: a buffer of 38 characters gets no text and the result is 0; with 39 the result
  // is 39, terminator included.
  if (lpsz == nullptr || cchMax < kGuidChars + 1) return 0;
  Format(rguid, lpsz);
  return kGuidChars + 1;
}

extern "C" HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return ToTaskString(rclsid, lplpsz); }
extern "C" HRESULT StringFromIID(REFIID riid, LPOLESTR* lplpsz) { return ToTaskString(riid, lplpsz); }

extern "C" HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (pclsid == nullptr) return E_INVALIDARG;
  if (lpsz == nullptr) {  // the null class
    *pclsid = GUID_NULL;
    return S_OK;
  }
  if (Parse(lpsz, pclsid)) return S_OK;
  *pclsid = GUID_NULL;
  return CO_E_CLASSSTRING;
}

extern "C" HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (lpiid == nullptr) return E_INVALIDARG;
  // Unlike in CLSIDFromString, a null text is an error here, because Parse rejects it.
  if (Parse(lpsz, lpiid)) return S_OK;
  *lpiid = GUID_NULL;
  return E_INVALIDARG;
}

extern "C" HRESULT CoCreateGuid(GUID* pguid) {
  if (pguid == nullptr) return E_INVALIDARG;
  BYTE bytes[16];
  QvRandomBytes(bytes, sizeof bytes);
  // Data3 lies in bytes 6 and 7, low byte first, so byte 7 holds its high digit: 0xB3 becomes
  // 0x43. Byte 8 is Data4[0], where 0xE5 becomes 0xA5.
  bytes[7] = static_cast<BYTE>((bytes[7] & 0x0F) | 0x40);  // version 4 in Data3's high digit
  bytes[8] = static_cast<BYTE>((bytes[8] & 0x3F) | 0x80);  // the standard variant
  std::memcpy(pguid, bytes, sizeof bytes);
  return S_OK;
}

// VARIANT: initialise, clear, copy and convert the types the system uses.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "com/oleauto.h"

namespace {

// The test compares the whole value, so a type with a flag bit added, such as VT_BYREF | VT_I4, is
// not scalar. VariantChangeType takes only these types as targets.
bool IsScalarType(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT:
    case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR: case VT_BSTR:
    case VT_UNKNOWN: case VT_DISPATCH:
      return true;
    default:
      return false;
  }
}

// A type this layer can hold: a scalar, or a borrowed pointer to one (or to a
// VARIANT).
bool IsServedType(VARTYPE t) {
  // VT_BYREF | VT_I4 passes because its base is scalar; VT_EMPTY and VT_NULL are refused as bases
  // since they have no value to point at.
  if (t & VT_BYREF) {
    const VARTYPE base = t & static_cast<VARTYPE>(~VT_BYREF);
    return base == VT_VARIANT || (IsScalarType(base) && base != VT_EMPTY && base != VT_NULL);
  }
  return IsScalarType(t);
}

// Both types use punkVal and carry a reference count, so clearing, copying and converting treat
// them alike.
bool IsInterface(VARTYPE t) { return t == VT_UNKNOWN || t == VT_DISPATCH; }

// A borrowed by-reference value read as the plain value it points at.
bool Dereference(const VARIANT* src, VARIANT* out) {
  // The result only borrows. A BSTR or interface pointer is copied bit for bit without an
  // allocation or AddRef, so it must not be passed to VariantClear. Zeroing first leaves the bytes
  // above a narrow value at zero.
  std::memset(out, 0, sizeof *out);
  const VARTYPE base = src->vt & static_cast<VARTYPE>(~VT_BYREF);
  if (src->byref == nullptr) return false;
  if (base == VT_VARIANT) {
    const VARIANT* inner = static_cast<const VARIANT*>(src->byref);
    if (inner->vt & VT_BYREF) return false;  // one level only
    std::memcpy(out, inner, sizeof *out);
    return true;
  }
  out->vt = base;
  size_t width = 0;
  switch (base) {
    case VT_I1: case VT_UI1: width = 1; break;
    case VT_I2: case VT_UI2: case VT_BOOL: width = 2; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: width = 4; break;
    // Strings and interfaces are copied as 8 bytes, which relies on 64-bit pointers.
    default: width = 8; break;  // VT_I8, VT_UI8, VT_R8, VT_BSTR, interfaces
  }
  std::memcpy(out->qvValueBytes, src->byref, width);
  return true;
}

// A number of the numeric families, kept exactly where it can be.
struct Number {
  // Only the field that kind selects is meaningful. Parsing "1.5", for example, leaves 1 in s from
  // the integer attempt before kind becomes kReal.
  enum Kind { kSigned, kUnsigned, kReal } kind;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
};

// Tries int64_t, then uint64_t, then double, so that whole numbers lose no digits.
// "18446744073709551615" overflows the first and fits the second; "1.5" stops both integer
// attempts at the point and ends as a double.
bool ParseNumber(const OLECHAR* text, UINT len, Number* out) {
  std::string narrow;
  narrow.reserve(len);
  for (UINT i = 0; i < len; ++i) {
    // from_chars reads char, so the text is narrowed first; a character above 0x7F would be cut to
    // some other one and is refused instead.
    if (text[i] > 0x7F) return false;
    narrow.push_back(static_cast<char>(text[i]));
  }
  size_t b = 0, e = narrow.size();
  while (b < e && (narrow[b] == ' ' || narrow[b] == '\t')) ++b;
  while (e > b && (narrow[e - 1] == ' ' || narrow[e - 1] == '\t')) --e;
  // from_chars takes a leading minus but not a plus.
  if (b < e && narrow[b] == '+') ++b;
  // Empty text, blanks alone and a lone "+" are not zero: ToNumber turns this false into
  // DISP_E_TYPEMISMATCH.
  if (b == e) return false;
  const char* first = narrow.data() + b;
  const char* last = narrow.data() + e;
  {
    auto r = std::from_chars(first, last, out->s);
    // from_chars succeeds on a valid prefix, so r.ptr must also have reached the end; otherwise
    // "12abc" would pass as 12.
    if (r.ec == std::errc() && r.ptr == last) {
      out->kind = Number::kSigned;
      return true;
    }
  }
  // A negative value below INT64_MIN has no unsigned form and goes on to the double attempt.
  if (*first != '-') {
    auto r = std::from_chars(first, last, out->u);
    if (r.ec == std::errc() && r.ptr == last) {
      out->kind = Number::kUnsigned;
      return true;
    }
  }
  auto r = std::from_chars(first, last, out->d, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", which the isfinite test turns away.
  if (r.ec != std::errc() || r.ptr != last || !std::isfinite(out->d)) return false;
  out->kind = Number::kReal;
  return true;
}

// Lengths are compared first, so surrounding blanks prevent a match and an empty string never
// reads text. Folding covers A to Z only and does not depend on the locale.
bool EqualsAsciiNoCase(const OLECHAR* text, UINT len, const char* word) {
  size_t n = std::strlen(word);
  if (n != len) return false;
  for (size_t i = 0; i < n; ++i) {
    OLECHAR c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<OLECHAR>(c - 'A' + 'a');
    char w = word[i];
    if (w >= 'A' && w <= 'Z') w = static_cast<char>(w - 'A' + 'a');
    if (c != static_cast<OLECHAR>(w)) return false;
  }
  return true;
}

// The numeric value of a plain (not by-reference) variant.
HRESULT ToNumber(const VARIANT& v, Number* n) {
  switch (v.vt) {
    case VT_EMPTY: n->kind = Number::kSigned; n->s = 0; return S_OK;
    case VT_I1: n->kind = Number::kSigned; n->s = v.cVal; return S_OK;
    case VT_I2: n->kind = Number::kSigned; n->s = v.iVal; return S_OK;
    case VT_I4: case VT_INT: n->kind = Number::kSigned; n->s = v.lVal; return S_OK;
    case VT_I8: n->kind = Number::kSigned; n->s = v.llVal; return S_OK;
    // Any nonzero boolVal counts as true and becomes -1, the numeric value of VARIANT_TRUE.
    case VT_BOOL: n->kind = Number::kSigned; n->s = v.boolVal != 0 ? -1 : 0; return S_OK;
    case VT_UI1: n->kind = Number::kUnsigned; n->u = v.bVal; return S_OK;
    case VT_UI2: n->kind = Number::kUnsigned; n->u = v.uiVal; return S_OK;
    case VT_UI4: case VT_UINT: n->kind = Number::kUnsigned; n->u = v.ulVal; return S_OK;
    case VT_UI8: n->kind = Number::kUnsigned; n->u = v.ullVal; return S_OK;
    case VT_R4: n->kind = Number::kReal; n->d = v.fltVal; return S_OK;
    case VT_R8: n->kind = Number::kReal; n->d = v.dblVal; return S_OK;
    case VT_BSTR: {
      const UINT len = SysStringLen(v.bstrVal);
      // The words are tried before the digits because ParseNumber would refuse them; they give the
      // same -1 and 0 as a VT_BOOL.
      if (EqualsAsciiNoCase(v.bstrVal, len, "true")) { n->kind = Number::kSigned; n->s = -1; return S_OK; }
      if (EqualsAsciiNoCase(v.bstrVal, len, "false")) { n->kind = Number::kSigned; n->s = 0; return S_OK; }
      return ParseNumber(v.bstrVal, len, n) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Integer in [lo, hi] from a number; reals round half to even.
HRESULT ToInteger(const Number& n, int64_t lo, uint64_t hi, uint64_t* bits) {
  // lo is signed and hi unsigned so that one pair of bounds can describe both VT_I8 and VT_UI8.
  switch (n.kind) {
    case Number::kSigned:
      // The sign is tested before the cast: -1 cast to uint64_t would be huge and fail against hi
      // even for a signed target.
      if (n.s < lo || (n.s > 0 && static_cast<uint64_t>(n.s) > hi)) return DISP_E_OVERFLOW;
      *bits = static_cast<uint64_t>(n.s);
      return S_OK;
    case Number::kUnsigned:
      // No lower test is needed, since lo is at most 0.
      if (n.u > hi) return DISP_E_OVERFLOW;
      *bits = n.u;
      return S_OK;
    case Number::kReal: {
      // Both bounds are exact doubles: lo is 0 or a negative power of two,
      // hi + 1 a power of two.
      const double r = std::nearbyint(n.d);
      // With hi = 255 the limit is r < 256, so 255.4 rounds to 255 and fits, while 255.5 rounds to
      // 256 and overflows. For INT64_MAX the cast already rounds up to 2^63 and adding 1.0 leaves
      // it there, which is still the right limit. The negated comparisons make NaN fail too.
      if (!(r >= static_cast<double>(lo)) || !(r < static_cast<double>(hi) + 1.0)) return DISP_E_OVERFLOW;
      *bits = r < 0 ? static_cast<uint64_t>(static_cast<int64_t>(r)) : static_cast<uint64_t>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
double ToDouble(const Number& n) {
  switch (n.kind) {
    case Number::kSigned: return static_cast<double>(n.s);
    case Number::kUnsigned: return static_cast<double>(n.u);
    case Number::kReal: return n.d;
  }
  return 0;
}

// Allocates without source text and then widens each byte; going through unsigned char prevents
// sign extension. The caller owns the string, or gets null when the allocation fails.
BSTR AsciiToBstr(const char* text, size_t len) {
  BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(len));
  if (s == nullptr) return nullptr;
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<OLECHAR>(static_cast<unsigned char>(text[i]));
  return s;
}

// Writes *out only once there is text to store, so a failed ToNumber leaves the caller's value
// alone. A VT_BSTR source does not arrive here, because VariantChangeType handles equal types
// before calling Convert.
HRESULT NumberToBstr(const VARIANT& v, USHORT flags, BSTR* out) {
  char buf[64];
  std::to_chars_result r{};
  if (v.vt == VT_BOOL) {
    const char* word = (flags & VARIANT_ALPHABOOL) ? (v.boolVal ? "True" : "False") : (v.boolVal ? "-1" : "0");
    *out = AsciiToBstr(word, std::strlen(word));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // Must come before ToNumber, which reads VT_EMPTY as 0 and would produce "0" instead of an empty
  // string.
  if (v.vt == VT_EMPTY) {
    *out = SysAllocStringLen(nullptr, 0);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  Number n{};
  HRESULT hr = ToNumber(v, &n);
  if (FAILED(hr)) return hr;
  switch (n.kind) {
    // 64 characters hold any 64-bit integer and the shortest form of any double, so to_chars
    // cannot run out of room.
    case Number::kSigned: r = std::to_chars(buf, buf + sizeof buf, n.s); break;
    case Number::kUnsigned: r = std::to_chars(buf, buf + sizeof buf, n.u); break;
    case Number::kReal:
      // Formatting as float gives the shortest text that restores the float: 0.1f becomes "0.1",
      // where its double value would give "0.10000000149011612".
      r = v.vt == VT_R4 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(n.d))
                        : std::to_chars(buf, buf + sizeof buf, n.d);
      break;
  }
  *out = AsciiToBstr(buf, static_cast<size_t>(r.ptr - buf));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Builds the converted value of a plain source into *out (which owns it).
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
  std::memset(out, 0, sizeof *out);
  // The type is set over zeroed fields before anything can fail, so the caller can run
  // VariantClear on *out after an error.
  out->vt = vt;
  // Stands before the VT_NULL test so that every source, null included, can become empty.
  if (vt == VT_EMPTY) return S_OK;
  if (src.vt == VT_NULL) return vt == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
  if (vt == VT_NULL) return src.vt == VT_EMPTY ? S_OK : DISP_E_TYPEMISMATCH;

  if (IsInterface(vt)) {
    if (!IsInterface(src.vt)) return DISP_E_TYPEMISMATCH;
    if (src.punkVal == nullptr) return S_OK;
    void* p = nullptr;
    // QueryInterface returns a pointer with its own reference, which *out then owns; the source
    // keeps the one it had.
    HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
    if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
    out->punkVal = static_cast<IUnknown*>(p);
    return S_OK;
  }
  // Interface targets are done by now, so an interface source has nothing left to become. Error
  // codes do not mix with numbers or text either.
  if (IsInterface(src.vt) || src.vt == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;

  if (vt == VT_BSTR) return NumberToBstr(src, flags, &out->bstrVal);

  Number n{};
  HRESULT hr = ToNumber(src, &n);
  if (FAILED(hr)) return hr;
  if (vt == VT_BOOL) {
    // The number is tested unrounded, so 0.4 is true although it would convert to the integer 0.
    bool set = n.kind == Number::kSigned ? n.s != 0 : n.kind == Number::kUnsigned ? n.u != 0 : n.d != 0;
    out->boolVal = set ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  if (vt == VT_R8 || vt == VT_R4) {
    const double d = ToDouble(n);
    if (vt == VT_R4) {
      // Tested before the cast because narrowing a double outside float's range is undefined.
      // Infinity is refused as well; NaN compares false and passes through.
      if (std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
    } else {
      out->dblVal = d;
    }
    return S_OK;
  }
  // A boolean true is all bits set in every integer width.
  if (src.vt == VT_BOOL && n.s == -1 && (vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8)) {
    // ToInteger would refuse -1 here, as the lower bound of unsigned types is 0.
    out->ullVal = 0;
    switch (vt) {
      case VT_UI1: out->bVal = 0xFF; break;
      case VT_UI2: out->uiVal = 0xFFFF; break;
      case VT_UI8: out->ullVal = ~0ull; break;
      default: out->ulVal = 0xFFFFFFFFu; break;
    }
    return S_OK;
  }
  // The unsigned cases below set only hi and rely on this 0.
  int64_t lo = 0;
  uint64_t hi = 0;
  switch (vt) {
    case VT_I1: lo = INT8_MIN; hi = INT8_MAX; break;
    case VT_I2: lo = INT16_MIN; hi = INT16_MAX; break;
    case VT_I4: case VT_INT: lo = INT32_MIN; hi = INT32_MAX; break;
    case VT_I8: lo = INT64_MIN; hi = INT64_MAX; break;
    case VT_UI1: hi = UINT8_MAX; break;
    case VT_UI2: hi = UINT16_MAX; break;
    case VT_UI4: case VT_UINT: hi = UINT32_MAX; break;
    case VT_UI8: hi = UINT64_MAX; break;
    default: return DISP_E_BADVARTYPE;
  }
  uint64_t bits = 0;
  // 300 for VT_UI1 exceeds hi = 255 and overflows; 2.5 for VT_I4 gives 2 and 3.5 gives 4.
  hr = ToInteger(n, lo, hi, &bits);
  if (FAILED(hr)) return hr;
  // bits holds the value's two's complement bits; each field takes its
  // own width and the rest of the value stays zero.
  switch (vt) {
    case VT_I1: out->cVal = static_cast<CHAR>(bits); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(bits); break;
    case VT_I2: out->iVal = static_cast<SHORT>(bits); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(bits); break;
    case VT_I4: case VT_INT: out->lVal = static_cast<LONG>(bits); break;
    case VT_UI4: case VT_UINT: out->ulVal = static_cast<ULONG>(bits); break;
    default: out->ullVal = bits; break;
  }
  return S_OK;
}

}  // namespace

// For memory that holds no value yet: the old contents are neither read nor released, so a string
// or interface still held would leak. The value bytes stay as they were.
extern "C" void VariantInit(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

// Releases what the variant owns and leaves it VT_EMPTY. An unserved type is refused with the
// variant unchanged.
extern "C" HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  if (!IsServedType(pvarg->vt)) return DISP_E_BADVARTYPE;
  // An exact comparison, so VT_BYREF | VT_BSTR is not freed: a by-reference variant does not own
  // its target.
  if (pvarg->vt == VT_BSTR) {
    SysFreeString(pvarg->bstrVal);
  } else if (IsInterface(pvarg->vt) && pvarg->punkVal != nullptr) {
    pvarg->punkVal->Release();
  }
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  std::memset(pvarg->qvValueBytes, 0, sizeof pvarg->qvValueBytes);
  return S_OK;
}

extern "C" HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  // Clearing the destination would destroy the source if both are the same variant.
  if (pvargDest == pvargSrc) return S_OK;
  // The source type is checked before the destination is cleared, so a refused copy costs the
  // destination nothing.
  if (!IsServedType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;
  if (pvargSrc->vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
    // Copying by byte length keeps embedded zeros and an odd last byte. If it fails, the
    // destination has already been cleared and stays VT_EMPTY.
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal), SysStringByteLen(pvargSrc->bstrVal));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(pvargDest, pvargSrc, sizeof(VARIANT));
    pvargDest->bstrVal = copy;
    return S_OK;
  }
  // A by-reference source is copied as the same borrowed pointer, so its target must outlive both
  // variants.
  std::memcpy(pvargDest, pvargSrc, sizeof(VARIANT));
  if (IsInterface(pvargSrc->vt) && pvargSrc->punkVal != nullptr) pvargSrc->punkVal->AddRef();
  return S_OK;
}

// A conversion is built in a local variant and moved over the destination only after it succeeds.
// A failed conversion therefore leaves the destination as it was, and source and destination may
// be the same variant.
extern "C" HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
  if (!IsScalarType(vt) || !IsServedType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  VARIANT plain;
  const VARIANT* src = pvarSrc;
  if (pvarSrc->vt & VT_BYREF) {
    if (!Dereference(pvarSrc, &plain)) return E_INVALIDARG;
    // plain borrows from the referenced value, which is why no path below clears it.
    src = &plain;
  }
  if (src->vt == vt) {
    if (src == pvarSrc) return pvargDest == pvarSrc ? S_OK : VariantCopy(pvargDest, pvarSrc);
    VARIANT copy;
    VariantInit(&copy);
    // The copy is made before the destination is cleared, since the reference may point into the
    // destination itself.
    HRESULT hr = VariantCopy(&copy, src);  // a referenced value gets its own copy
    if (FAILED(hr)) return hr;
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
      VariantClear(&copy);
      return hr;
    }
    // Ownership moves with the bytes, so copy must not be cleared afterwards.
    std::memcpy(pvargDest, &copy, sizeof copy);
    return S_OK;
  }
  VARIANT result;
  HRESULT hr = Convert(*src, wFlags, vt, &result);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  hr = VariantClear(pvargDest);  // frees the source too when it is the destination
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // The destination now owns any string or interface in result, which is therefore left uncleared.
  std::memcpy(pvargDest, &result, sizeof result);
  return S_OK;
}

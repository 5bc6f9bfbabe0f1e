// IUnknown, IClassFactory and the helpers that tie an interface to its id.
//
// Interfaces are abstract structs of pure virtual functions without a virtual
// destructor, so that the first three slots of every vtable are
// QueryInterface, AddRef and Release as on the platform. Each interface names
// its id once with QV_INTERFACE_ID; QvIidOf<T> (and IID_PPV_ARGS, CComQIPtr)
// find it from the type, and a missing id is a compile-time error.
#pragma once

#include <type_traits>

#include "win32/base.h"

#pragma GCC visibility push(default)

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0

// Reads a GUID from its registry text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (braces optional) at compile time; a malformed text does not compile.
namespace qv_guid_detail {
consteval uint32_t Hex(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  throw "GUID text holds a character that is not a hexadecimal digit";
}
consteval uint32_t Field(const char* s, size_t digits) {
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) v = (v << 4) | Hex(s[i]);
  return v;
}
}  // namespace qv_guid_detail

template <size_t N>
consteval GUID QvGuid(const char (&text)[N]) {
  static_assert(N == 37 || N == 39, "GUID text must have 36 characters, or 38 with braces");
  const char* s = text;
  if (N == 39) {
    if (text[0] != '{' || text[37] != '}') throw "GUID text has unbalanced braces";
    ++s;
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "GUID text misses a dash";
  using qv_guid_detail::Field;
  GUID g{};
  g.Data1 = Field(s, 8);
  g.Data2 = static_cast<uint16_t>(Field(s + 9, 4));
  g.Data3 = static_cast<uint16_t>(Field(s + 14, 4));
  g.Data4[0] = static_cast<uint8_t>(Field(s + 19, 2));
  g.Data4[1] = static_cast<uint8_t>(Field(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(Field(s + 24 + 2 * i, 2));
  return g;
}

// The id of an interface type; specialised by QV_INTERFACE_ID.
template <class T>
struct QvIidOf;

// Declares `IID_<Interface>` and binds it to the type. Use at namespace scope
// after the interface's declaration (a forward declaration is enough).
#define QV_INTERFACE_ID(Interface, text)                          \
  inline constexpr IID IID_##Interface = QvGuid(text);            \
  template <>                                                     \
  struct QvIidOf<Interface> {                                     \
    static constexpr const IID& value = IID_##Interface;          \
  }

// Declares a class id constant `CLSID_<name>`.
#define QV_CLASS_ID(name, text) inline constexpr CLSID CLSID_##name = QvGuid(text)

#define QV_UUIDOF(Interface) (QvIidOf<Interface>::value)
#define IID_PPV_ARGS(pp) \
  QvIidOf<std::remove_cvref_t<decltype(**(pp))>>::value, qv_iid_ppv_detail::AsVoidPP(pp)

namespace qv_iid_ppv_detail {
template <class T>
inline void** AsVoidPP(T** pp) { return reinterpret_cast<void**>(pp); }
}  // namespace qv_iid_ppv_detail

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

  // Typed form: QueryInterface(&p) with p an interface pointer.
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(QvIidOf<Q>::value, reinterpret_cast<void**>(pp));
  }
};
using LPUNKNOWN = IUnknown*;
QV_INTERFACE_ID(IUnknown, "00000000-0000-0000-C000-000000000046");

struct IClassFactory : IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;
};
using LPCLASSFACTORY = IClassFactory*;
QV_INTERFACE_ID(IClassFactory, "00000001-0000-0000-C000-000000000046");

// The automation interface, kept as a named type with its id so that
// VT_DISPATCH values and interfaces derived from it keep their identity. Its
// own methods (type information and late-bound calls) are not offered: no
// caller of this system binds late.
struct IDispatch : IUnknown {};
using LPDISPATCH = IDispatch*;
QV_INTERFACE_ID(IDispatch, "00020400-0000-0000-C000-000000000046");

// The signature of a library's class-object entry.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using LPFNCANUNLOADNOW = HRESULT (*)();

#pragma GCC visibility pop

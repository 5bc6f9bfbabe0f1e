// Small owners of interface pointers, BSTRs and VARIANTs in the manner of the
// platform's template library: CComPtr, CComQIPtr, CComBSTR, CComVariant, and
// the interface-pointer assignment helpers AtlComPtrAssign/AtlComQIPtrAssign.
//
// Assignment takes a reference on the new pointer before it releases the old
// one, so assigning an owner its own pointer is safe. Allocation failures do
// not throw: a CComBSTR or CComVariant that could not copy is left empty (and
// the functions that report a result return E_OUTOFMEMORY).
#pragma once

#include <cassert>
#include <memory>
#include <utility>

#include "com/oleauto.h"

#pragma GCC visibility push(default)

// *pp := lp with a new reference on lp; the old pointer is released after.
inline IUnknown* AtlComPtrAssign(IUnknown** pp, IUnknown* lp) {
  if (pp == nullptr) return nullptr;
  // If lp is kept alive only by the object in *pp, releasing that object first could destroy lp
  // before its own reference is counted.
  if (lp != nullptr) lp->AddRef();
  if (*pp != nullptr) (*pp)->Release();
  *pp = lp;
  return lp;
}

// *pp := lp's interface riid (null when lp is null or has none); the old
// pointer is released after the query.
inline IUnknown* AtlComQIPtrAssign(IUnknown** pp, IUnknown* lp, REFIID riid) {
  if (pp == nullptr) return nullptr;
  // The old pointer is set aside and *pp cleared, so a null lp leaves null behind. The old object
  // stays alive through the query because lp may be that same object, or be held only by it.
  IUnknown* temp = *pp;
  *pp = nullptr;
  if (lp != nullptr) lp->QueryInterface(riid, reinterpret_cast<void**>(pp));
  if (temp != nullptr) temp->Release();
  return *pp;
}

// A non-null p stands for exactly one reference that this owner gives back. The field is public,
// so code that writes p directly must keep that count right itself.
template <class T>
class CComPtr {
 public:
  T* p = nullptr;

  CComPtr() noexcept = default;
  CComPtr(std::nullptr_t) noexcept {}
  // Adds a reference of its own, so the caller still has to release the one it holds. Attach is
  // the way to hand over a reference without adding one.
  CComPtr(T* lp) noexcept : p(lp) {
    if (p != nullptr) p->AddRef();
  }
  CComPtr(const CComPtr& other) noexcept : CComPtr(other.p) {}
  CComPtr(CComPtr&& other) noexcept : p(other.p) { other.p = nullptr; }
  ~CComPtr() {
    if (p != nullptr) p->Release();
  }

  T* operator=(T* lp) noexcept {
    // The cast treats the T* slot as an IUnknown* slot, which requires the IUnknown base of T to
    // lie at the same address as T itself.
    if (p != lp) AtlComPtrAssign(reinterpret_cast<IUnknown**>(&p), lp);
    return p;
  }
  T* operator=(const CComPtr& other) noexcept { return *this = other.p; }
  T* operator=(CComPtr&& other) noexcept {
    // std::addressof is needed because operator& is overloaded here: a plain &other would assert
    // that other is empty and yield a T**.
    if (this != std::addressof(other)) {
      T* old = p;
      // The new pointer is in place before the old one is released, so code that runs during that
      // release and reaches this owner finds a valid value.
      p = other.p;
      other.p = nullptr;
      if (old != nullptr) old->Release();
    }
    return p;
  }
  T* operator=(std::nullptr_t) noexcept {
    Release();
    return nullptr;
  }

  // The pointer is lent without a reference, so it is good only while this owner, or someone else,
  // keeps the object alive.
  operator T*() const noexcept { return p; }
  T& operator*() const { return *p; }
  T* operator->() const noexcept {
    assert(p != nullptr);
    return p;
  }
  // The address of the owned pointer, for an out parameter; the owner must
  // be empty.
  T** operator&() noexcept {
    // The callee overwrites the slot without releasing what was there, so a pointer still held
    // would lose its Release. Call Release() first to reuse an owner.
    assert(p == nullptr);
    return &p;
  }
  bool operator!() const noexcept { return p == nullptr; }
  bool operator==(const T* other) const noexcept { return p == other; }

  void Release() noexcept {
    T* temp = p;
    if (temp != nullptr) {
      // The field is cleared before the call, so if the object's destruction leads back to this
      // owner, it finds null and does not release a second time.
      p = nullptr;
      temp->Release();
    }
  }
  // Takes lp without a new reference; the old pointer is released.
  void Attach(T* lp) noexcept {
    if (p != nullptr) {
      T* old = p;
      p = lp;
      // With lp equal to the old pointer this drops the owner's earlier reference and keeps the
      // one handed in: a count of 2 becomes 1, still owned here.
      old->Release();
    } else {
      p = lp;
    }
  }
  // Gives the pointer away without releasing it.
  T* Detach() noexcept {
    T* temp = p;
    p = nullptr;
    return temp;
  }
  HRESULT CopyTo(T** ppT) const noexcept {
    if (ppT == nullptr) return E_POINTER;
    *ppT = p;
    // The reference added here belongs to the caller. An empty owner hands out null and still
    // reports S_OK, whereas QueryInterface below answers E_POINTER when empty.
    if (p != nullptr) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const noexcept {
    if (pp == nullptr) return E_POINTER;
    if (p == nullptr) {
      *pp = nullptr;
      return E_POINTER;
    }
    // The interface asked for follows from the type of the argument, so passing an IStream**
    // queries for the id of IStream.
    return p->QueryInterface(QvIidOf<Q>::value, reinterpret_cast<void**>(pp));
  }
  // Whether both pointers name one object (compared by their IUnknown).
  bool IsEqualObject(IUnknown* other) const noexcept {
    if (p == nullptr && other == nullptr) return true;
    if (p == nullptr || other == nullptr) return false;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    // One object may expose different addresses for its interfaces, but COM requires the same
    // pointer for each query for IUnknown. Both queries add a reference, which is why a and b are
    // released after the comparison.
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    bool same = a == b;
    if (a != nullptr) a->Release();
    if (b != nullptr) b->Release();
    return same;
  }
  HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter = nullptr,
                           DWORD dwClsContext = CLSCTX_ALL) noexcept {
    assert(p == nullptr);
    // The leading :: selects the library function instead of this method. The new reference goes
    // straight into p, so the owner must be empty beforehand.
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, QvIidOf<T>::value,
                              reinterpret_cast<void**>(&p));
  }
};

// An owner that queries what it is given for its interface.
template <class T, const IID* piid = &QvIidOf<T>::value>
class CComQIPtr : public CComPtr<T> {
 public:
  // Copy operations are declared but no move operations, so a temporary CComQIPtr is copied too,
  // with one extra AddRef and Release.
  CComQIPtr() noexcept = default;
  CComQIPtr(std::nullptr_t) noexcept {}
  CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
  CComQIPtr(const CComQIPtr& other) noexcept : CComPtr<T>(other.p) {}
  // The constraint drops this overload when T is IUnknown, where it would have the same parameter
  // as the T* constructor. That one then takes the pointer without a query.
  CComQIPtr(IUnknown* lp) noexcept
    requires(!std::is_same_v<T, IUnknown>)
  {
    // A successful query already returns a counted reference, so no AddRef follows. An object
    // lacking the interface gives an empty owner and no error, so callers test the result for
    // null.
    if (lp != nullptr) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
  T* operator=(T* lp) noexcept {
    if (this->p != lp) AtlComPtrAssign(reinterpret_cast<IUnknown**>(&this->p), lp);
    return this->p;
  }
  T* operator=(const CComQIPtr& other) noexcept { return *this = other.p; }
  T* operator=(IUnknown* lp) noexcept
    requires(!std::is_same_v<T, IUnknown>)
  {
    if (this->p != lp) AtlComQIPtrAssign(reinterpret_cast<IUnknown**>(&this->p), lp, *piid);
    return this->p;
  }
};

// Owns one BSTR and frees it with SysFreeString. Null and an allocated string of length 0 both
// count as empty text, but operator! and the comparison with nullptr tell them apart.
class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() noexcept = default;
  CComBSTR(std::nullptr_t) noexcept {}
  CComBSTR(LPCOLESTR text) noexcept : m_str(text != nullptr ? SysAllocString(text) : nullptr) {}
  // nSize characters, copied from text when it is not null.
  CComBSTR(int nSize, LPCOLESTR text = nullptr) noexcept
      : m_str(nSize < 0 ? nullptr : SysAllocStringLen(text, static_cast<UINT>(nSize))) {}
  CComBSTR(const CComBSTR& other) noexcept : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
  ~CComBSTR() { SysFreeString(m_str); }

  CComBSTR& operator=(const CComBSTR& other) noexcept {
    // Equal pointers mean self-assignment or two null strings, and neither needs work. Otherwise
    // the copy is made before the old string is freed.
    if (m_str != other.m_str) {
      BSTR copy = other.Copy();
      SysFreeString(m_str);
      m_str = copy;
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) {
      SysFreeString(m_str);
      m_str = other.m_str;
      other.m_str = nullptr;
    }
    return *this;
  }
  CComBSTR& operator=(LPCOLESTR text) noexcept {
    if (text != m_str) {
      // Copying before freeing lets text point into the current string: with "hello" held,
      // assigning m_str + 2 gives "llo".
      BSTR copy = text != nullptr ? SysAllocString(text) : nullptr;
      SysFreeString(m_str);
      m_str = copy;
    }
    return *this;
  }

  operator BSTR() const noexcept { return m_str; }
  BSTR* operator&() noexcept {
    assert(m_str == nullptr);
    return &m_str;
  }
  bool operator!() const noexcept { return m_str == nullptr; }
  unsigned int Length() const noexcept { return SysStringLen(m_str); }
  unsigned int ByteLength() const noexcept { return SysStringByteLen(m_str); }

  // A new BSTR with the same bytes (null for a null string).
  BSTR Copy() const noexcept {
    if (m_str == nullptr) return nullptr;
    // Counting bytes instead of looking for a terminator keeps embedded zeros and an odd byte
    // length.
    return SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), SysStringByteLen(m_str));
  }
  HRESULT CopyTo(BSTR* pbstr) const noexcept {
    if (pbstr == nullptr) return E_POINTER;
    *pbstr = Copy();
    // A null copy is an error only if there was something to copy; a null source gives null and
    // S_OK.
    return (*pbstr == nullptr && m_str != nullptr) ? E_OUTOFMEMORY : S_OK;
  }
  void Attach(BSTR src) noexcept {
    if (m_str != src) {
      SysFreeString(m_str);
      m_str = src;
    }
  }
  BSTR Detach() noexcept {
    BSTR s = m_str;
    m_str = nullptr;
    return s;
  }
  void Empty() noexcept {
    SysFreeString(m_str);
    m_str = nullptr;
  }

  HRESULT Append(LPCOLESTR text, int nLen) noexcept {
    if (nLen < 0) return E_INVALIDARG;
    if (text == nullptr || nLen == 0) return S_OK;
    const UINT have = Length();
    // The sum is taken in 64 bits so it cannot wrap. The limit is 0x3FFFFFFF characters, which
    // keeps the byte length, at two bytes each, within 0x7FFFFFFE.
    if (static_cast<uint64_t>(have) + static_cast<uint64_t>(nLen) > 0x7FFFFFFEull / 2) return E_OUTOFMEMORY;
    BSTR joined = SysAllocStringLen(nullptr, have + static_cast<UINT>(nLen));
    if (joined == nullptr) return E_OUTOFMEMORY;
    // With "abc" held and "de" added, 6 bytes are copied to the start and 4 more at character 3 of
    // a 5-character block. The old string is freed only afterwards, so text may point into it, and
    // a failed allocation leaves it unchanged.
    if (have != 0) std::memcpy(joined, m_str, have * sizeof(OLECHAR));
    std::memcpy(joined + have, text, static_cast<size_t>(nLen) * sizeof(OLECHAR));
    SysFreeString(m_str);
    m_str = joined;
    return S_OK;
  }
  HRESULT Append(LPCOLESTR text) noexcept {
    if (text == nullptr) return S_OK;
    size_t n = 0;
    while (text[n] != 0) ++n;
    // Keeps the count within int for the cast below; the other overload applies the tighter limit
    // on the joined length.
    if (n > 0x7FFFFFFE) return E_OUTOFMEMORY;
    return Append(text, static_cast<int>(n));
  }
  HRESULT Append(const CComBSTR& other) noexcept {
    if (other.m_str == nullptr) return S_OK;
    // The parameter is const, so the overloaded operator&, a non-const member, does not apply and
    // this is the plain address.
    if (&other == this) {
      CComBSTR copy(*this);
      // The source was found non-null above, so a null copy can only mean that memory ran out.
      if (!copy) return E_OUTOFMEMORY;
      return Append(copy.m_str, static_cast<int>(copy.Length()));
    }
    return Append(other.m_str, static_cast<int>(other.Length()));
  }
  HRESULT AppendBSTR(BSTR other) noexcept {
    if (other == nullptr) return S_OK;
    return Append(other, static_cast<int>(SysStringLen(other)));
  }
  CComBSTR& operator+=(LPCOLESTR text) noexcept {
    // The result is dropped: on failure the string keeps its old text. Call Append directly where
    // that must be noticed.
    Append(text);
    return *this;
  }
  CComBSTR& operator+=(const CComBSTR& other) noexcept {
    Append(other);
    return *this;
  }

  // Equal texts (a null string equals an empty one).
  bool operator==(const CComBSTR& other) const noexcept {
    const UINT n = Length();
    return n == other.Length() && (n == 0 || std::memcmp(m_str, other.m_str, n * sizeof(OLECHAR)) == 0);
  }
  bool operator==(LPCOLESTR text) const noexcept {
    const UINT n = Length();
    if (text == nullptr) return n == 0;
    // The test for zero stops the loop at the end of a shorter text, so nothing past its
    // terminator is read. Against "ab", the text "abc" passes the loop but fails below because
    // text[2] is 'c'.
    for (UINT i = 0; i < n; ++i)
      if (text[i] != m_str[i] || text[i] == 0) return false;
    return text[n] == 0;
  }
  bool operator==(std::nullptr_t) const noexcept { return m_str == nullptr; }
};

// Adds no data to VARIANT, so its address can be passed wherever a VARIANT* is expected. The
// destructor clears the value, so a plain bitwise copy of it must not be cleared as well.
class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { VariantInit(this); }
  ~CComVariant() { VariantClear(this); }

  CComVariant(const VARIANT& src) noexcept {
    // VariantCopy clears its destination first, so the type must be valid before the copy;
    // otherwise it would try to free whatever the raw memory held.
    VariantInit(this);
    InternalCopy(&src);
  }
  CComVariant(const CComVariant& src) noexcept : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(LPCOLESTR text) noexcept {
    VariantInit(this);
    *this = text;
  }
  // A null string becomes a VT_BSTR with empty text, not VT_EMPTY.
  CComVariant(const CComBSTR& text) noexcept : CComVariant(static_cast<LPCOLESTR>(text.m_str)) {}
  CComVariant(bool value) noexcept {
    vt = VT_BOOL;
    ResetRest();
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  CComVariant(int value, VARTYPE type = VT_I4) noexcept {
    // Only VT_INT is honoured; another type argument falls back to VT_I4, so (5, VT_I2) stores a
    // VT_I4 of 5.
    vt = (type == VT_INT) ? VT_INT : VT_I4;
    ResetRest();
    lVal = value;
  }
  CComVariant(unsigned int value, VARTYPE type = VT_UI4) noexcept {
    vt = (type == VT_UINT) ? VT_UINT : VT_UI4;
    ResetRest();
    ulVal = value;
  }
  CComVariant(short value) noexcept {
    vt = VT_I2;
    ResetRest();
    iVal = value;
  }
  CComVariant(BYTE value) noexcept {
    vt = VT_UI1;
    ResetRest();
    bVal = value;
  }
  CComVariant(LONGLONG value) noexcept {
    vt = VT_I8;
    ResetRest();
    llVal = value;
  }
  CComVariant(ULONGLONG value) noexcept {
    vt = VT_UI8;
    ResetRest();
    ullVal = value;
  }
  CComVariant(double value) noexcept {
    vt = VT_R8;
    ResetRest();
    dblVal = value;
  }
  CComVariant(IUnknown* unknown) noexcept {
    vt = VT_UNKNOWN;
    ResetRest();
    punkVal = unknown;
    // This reference is given back by VariantClear. A null pointer keeps the type VT_UNKNOWN.
    if (punkVal != nullptr) punkVal->AddRef();
  }
  CComVariant(IDispatch* dispatch) noexcept {
    vt = VT_DISPATCH;
    ResetRest();
    pdispVal = dispatch;
    if (pdispVal != nullptr) pdispVal->AddRef();
  }

  CComVariant& operator=(const CComVariant& src) noexcept {
    // Copying clears the destination first, so without this test self-assignment would free the
    // value about to be copied.
    if (this != &src) InternalCopy(&src);
    return *this;
  }
  CComVariant& operator=(const VARIANT& src) noexcept {
    if (static_cast<const VARIANT*>(this) != &src) InternalCopy(&src);
    return *this;
  }
  CComVariant& operator=(LPCOLESTR text) noexcept {
    // Allocated before the clear because text may point into the string this variant holds.
    BSTR copy = SysAllocString(text != nullptr ? text : u"");
    VariantClear(this);
    if (copy == nullptr) {
      // A failed allocation shows up as VT_ERROR carrying E_OUTOFMEMORY, so callers can check vt
      // after the assignment.
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
    } else {
      vt = VT_BSTR;
      bstrVal = copy;
    }
    return *this;
  }
  CComVariant& operator=(IUnknown* unknown) noexcept {
    // Taken before the clear, which may drop the last other reference to the same object.
    if (unknown != nullptr) unknown->AddRef();
    VariantClear(this);
    vt = VT_UNKNOWN;
    punkVal = unknown;
    return *this;
  }
  CComVariant& operator=(int value) noexcept {
    VariantClear(this);
    vt = VT_I4;
    lVal = value;
    return *this;
  }
  CComVariant& operator=(bool value) noexcept {
    VariantClear(this);
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return *this;
  }

  HRESULT Clear() noexcept { return VariantClear(this); }
  // Reports failure through the result, while the assignment operators record it in the variant as
  // VT_ERROR.
  HRESULT Copy(const VARIANT* src) noexcept { return VariantCopy(this, src); }
  // Takes src's value; src becomes VT_EMPTY.
  HRESULT Attach(VARIANT* src) noexcept {
    if (src == nullptr) return E_INVALIDARG;
    HRESULT hr = VariantClear(this);
    if (FAILED(hr)) return hr;
    // The bytes move as they are, with no string duplicated and no reference added. Setting src to
    // VT_EMPTY then leaves one owner. If the clear above fails, src keeps its value.
    std::memcpy(static_cast<VARIANT*>(this), src, sizeof(VARIANT));
    src->vt = VT_EMPTY;
    return S_OK;
  }
  // Gives the value to dest (cleared first); this becomes VT_EMPTY.
  HRESULT Detach(VARIANT* dest) noexcept {
    if (dest == nullptr) return E_POINTER;
    // Clearing reads the type of dest, so dest must already be an initialized variant, not raw
    // memory.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) return hr;
    std::memcpy(dest, static_cast<VARIANT*>(this), sizeof(VARIANT));
    vt = VT_EMPTY;
    return S_OK;
  }
  HRESULT ChangeType(VARTYPE type, const VARIANT* src = nullptr) noexcept {
    // Without src the value is converted in place.
    return VariantChangeType(this, src != nullptr ? src : this, 0, type);
  }

 private:
  // Must run before the value is stored, since it zeroes the first 8 of the 16 value bytes. A
  // narrow value such as a BYTE then has zeros, not leftovers, in the rest of those 8.
  void ResetRest() noexcept {
    wReserved1 = wReserved2 = wReserved3 = 0;
    ullVal = 0;
  }
  void InternalCopy(const VARIANT* src) noexcept {
    HRESULT hr = VariantCopy(this, src);
    if (FAILED(hr)) {
      // VariantCopy leaves the destination VT_EMPTY on failure, so overwriting the type here loses
      // nothing that is owned.
      vt = VT_ERROR;
      scode = hr;
    }
  }
};

#pragma GCC visibility pop

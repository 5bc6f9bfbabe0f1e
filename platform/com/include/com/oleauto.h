// OLE Automation: BSTR and VARIANT.
//
// A BSTR points at the first character of a block laid out as a 32-bit byte
// length, the characters, and a 16-bit zero terminator; the length does not
// count the terminator, and the text may hold embedded zeros. A null BSTR is
// the empty string for every function here.
#pragma once

#include "com/objbase.h"

#pragma GCC visibility push(default)

using BSTR = OLECHAR*;
using LPBSTR = BSTR*;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using SCODE = LONG;
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

// ---- BSTR ------------------------------------------------------------------------
// Copies the zero-terminated text; null for a null text or without memory.
extern "C" BSTR SysAllocString(const OLECHAR* psz);
// ui characters, copied from strIn when it is not null (else left zero).
extern "C" BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// len bytes, copied from psz when it is not null (else left zero); a 16-bit
// zero follows them.
extern "C" BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replace *pbstr by a new copy of psz (which may point into *pbstr); TRUE on
// success, FALSE (and *pbstr unchanged) without memory.
extern "C" INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
extern "C" INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
extern "C" void SysFreeString(BSTR bstrString);
extern "C" UINT SysStringLen(BSTR pbstr);       // characters
extern "C" UINT SysStringByteLen(BSTR bstr);    // bytes

// ---- VARIANT -----------------------------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0fff,
};

// 24 bytes as on the 64-bit platform: the type, three reserved words, and a
// 16-byte value.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    CHAR cVal;
    BYTE bVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    PVOID byref;
    BYTE qvValueBytes[16];
  };
};
static_assert(sizeof(VARIANT) == 24);
static_assert(offsetof(VARIANT, llVal) == 8);
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;
using REFVARIANT = const VARIANT&;

#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_I8(v) ((v)->llVal)
#define V_UI1(v) ((v)->bVal)
#define V_UI2(v) ((v)->uiVal)
#define V_UI4(v) ((v)->ulVal)
#define V_UI8(v) ((v)->ullVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_ERROR(v) ((v)->scode)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_BYREF(v) ((v)->byref)

// Flags of VariantChangeType.
#define VARIANT_NOVALUEPROP 0x1
#define VARIANT_ALPHABOOL 0x2

// Types served: VT_EMPTY, VT_NULL, VT_I1, VT_I2, VT_I4, VT_I8, VT_UI1, VT_UI2,
// VT_UI4, VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_BOOL, VT_ERROR, VT_BSTR,
// VT_UNKNOWN, VT_DISPATCH, and any of them with VT_BYREF (a borrowed pointer
// that clearing and copying leave alone). Other types give DISP_E_BADVARTYPE.
extern "C" void VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (BSTR, interface reference) and makes it
// VT_EMPTY.
extern "C" HRESULT VariantClear(VARIANTARG* pvarg);
// Clears the destination, then copies: a BSTR is duplicated, an interface
// gains a reference. On failure the destination is VT_EMPTY.
extern "C" HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Converts between the numeric types, VT_BOOL and VT_BSTR (numbers as
// locale-free decimal text, booleans as "-1"/"0" or, with VARIANT_ALPHABOOL,
// "True"/"False"), VT_EMPTY to any of them (zero or the empty text), and
// between VT_UNKNOWN and VT_DISPATCH through QueryInterface. The destination
// may be the source. A value out of the target's range gives DISP_E_OVERFLOW,
// text that is no number DISP_E_TYPEMISMATCH; on failure the destination is
// left as it was.
extern "C" HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                     USHORT wFlags, VARTYPE vt);

#pragma GCC visibility pop

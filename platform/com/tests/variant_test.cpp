/*
 * Runs the VARIANT functions and CComVariant on real values and checks copying, clearing,
 * conversion and ownership. Ownership of interfaces is watched through CountedObject: refs() is
 * read between steps, and a flag reports its destruction. Conversions are driven by a table of
 * ChangeCase rows, each with a source, a target type and the expected HRESULT and value.
 */
#include <gtest/gtest.h>

#include "com/com.h"
#include "test_object.h"

namespace {

using qvcom_test::CountedObject;

TEST(Variant, CopyAndClearOfBstrAndInterface) {
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_BSTR;
  // The explicit length counts x, the embedded null and y. A copy that stopped at the null would
  // fail the length and index checks below.
  a.bstrVal = SysAllocStringLen(u"x\0y", 3);
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(SysStringLen(b.bstrVal), 3u);
  EXPECT_EQ(b.bstrVal[2], u'y');

  bool gone = false;
  auto* obj = new CountedObject(&gone);
  VARIANT u;
  VariantInit(&u);
  u.vt = VT_UNKNOWN;
  u.punkVal = obj;  // takes the creation reference
  // Copying over a BSTR frees it and adds a reference.
  ASSERT_EQ(VariantCopy(&b, &u), S_OK);
  EXPECT_EQ(obj->refs(), 2u);
  EXPECT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(b.vt, VT_EMPTY);
  EXPECT_EQ(obj->refs(), 1u);
  // u holds the last reference here, so this clear destroys the object; obj must not be used after
  // it.
  EXPECT_EQ(VariantClear(&u), S_OK);
  EXPECT_TRUE(gone);
  EXPECT_EQ(VariantClear(&a), S_OK);
}

TEST(Variant, BadTypesAreRefused) {
  VARIANT v;
  VariantInit(&v);
  // Only the type is set and no array is attached, so the refused clear leaves nothing to free.
  v.vt = VT_ARRAY | VT_UI1;
  VARIANT d;
  VariantInit(&d);
  EXPECT_EQ(VariantCopy(&d, &v), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  EXPECT_EQ(d.vt, VT_EMPTY);
}

TEST(Variant, ByReferenceValuesAreBorrowed) {
  LONG value = 42;
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_BYREF | VT_I4;
  r.byref = &value;
  VARIANT c;
  VariantInit(&c);
  ASSERT_EQ(VariantCopy(&c, &r), S_OK);
  EXPECT_EQ(c.byref, &value);
  VARIANT n;
  VariantInit(&n);
  // The conversion reads through the pointer, so n holds its own 42 and no longer depends on
  // value.
  ASSERT_EQ(VariantChangeType(&n, &r, 0, VT_I4), S_OK);
  EXPECT_EQ(n.lVal, 42);
  // The copy shares the pointer with r, so clearing it must leave the LONG alone.
  EXPECT_EQ(VariantClear(&c), S_OK);
  EXPECT_EQ(value, 42);
}

struct ChangeCase {
  const char* name;
  CComVariant from;
  VARTYPE to;
  HRESULT hr;
  CComVariant expect;
};

TEST(Variant, ChangeTypeTable) {
  const ChangeCase cases[] = {
      {"int to text", CComVariant(-12), VT_BSTR, S_OK, CComVariant(u"-12")},
      {"text to int", CComVariant(u" 300 "), VT_I4, S_OK, CComVariant(300)},
      {"text to uint", CComVariant(u"4294967295"), VT_UI4, S_OK, CComVariant(4294967295u)},
      {"text overflows i2", CComVariant(u"40000"), VT_I2, DISP_E_OVERFLOW, CComVariant()},
      {"negative to uint", CComVariant(-1), VT_UI4, DISP_E_OVERFLOW, CComVariant()},
      {"not a number", CComVariant(u"12a"), VT_I4, DISP_E_TYPEMISMATCH, CComVariant()},
      {"real rounds half to even", CComVariant(2.5), VT_I4, S_OK, CComVariant(2)},
      {"real to text is locale-free", CComVariant(0.25), VT_BSTR, S_OK, CComVariant(u"0.25")},
      {"bool to int", CComVariant(true), VT_I4, S_OK, CComVariant(-1)},
      {"int to bool", CComVariant(7), VT_BOOL, S_OK, CComVariant(true)},
      {"text to bool", CComVariant(u"False"), VT_BOOL, S_OK, CComVariant(false)},
      {"empty to int", CComVariant(), VT_I4, S_OK, CComVariant(0)},
      {"empty to text", CComVariant(), VT_BSTR, S_OK, CComVariant(u"")},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from text lets the failing rows show that the destination kept its type.
    CComVariant out(u"unchanged");
    HRESULT hr = VariantChangeType(&out, &c.from, 0, c.to);
    EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(c.hr)) {
      // An assertion, because the union member read next depends on the type.
      ASSERT_EQ(out.vt, c.expect.vt);
      if (out.vt == VT_BSTR)
        EXPECT_EQ(std::u16string(out.bstrVal, SysStringLen(out.bstrVal)),
                  std::u16string(c.expect.bstrVal, SysStringLen(c.expect.bstrVal)));
      else
        EXPECT_EQ(out.llVal, c.expect.llVal);
    } else {
      EXPECT_EQ(out.vt, VT_BSTR);  // left as it was
    }
  }
}

TEST(Variant, ChangeTypeInPlaceFreesTheOldValue) {
  CComVariant v(u"17");
  ASSERT_EQ(v.ChangeType(VT_UI1), S_OK);
  EXPECT_EQ(v.vt, VT_UI1);
  EXPECT_EQ(v.bVal, 17);
}

TEST(Variant, CComVariantHoldsAReference) {
  bool gone = false;
  auto* obj = new CountedObject(&gone);
  {
    CComVariant v(static_cast<IUnknown*>(obj));
    EXPECT_EQ(obj->refs(), 2u);
    CComVariant w = v;
    EXPECT_EQ(obj->refs(), 3u);
    // Assigning a number drops the reference w held, taking the count from 3 to 2.
    w = 5;
    EXPECT_EQ(obj->refs(), 2u);
    VARIANT out;
    VariantInit(&out);
    // Detach moves the reference without adding one, so out must be cleared and v has nothing left
    // to release.
    ASSERT_EQ(v.Detach(&out), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(obj->refs(), 2u);
    VariantClear(&out);
  }
  EXPECT_EQ(obj->refs(), 1u);
  obj->Release();
  EXPECT_TRUE(gone);
}

}  // namespace

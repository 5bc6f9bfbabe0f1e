/*
 * Tests the string class CXDString, the reference-counting base CXDUnknown and the helpers that
 * turn exceptions into HRESULTs. The string reports a refused call by throwing, so those calls run
 * inside Thrown and its result is compared with the expected code. Accepted calls are checked by
 * converting the string to std::u16string, or by looking at its buffer pointer, length and
 * capacity. Several tests reuse one string from step to step, so the order of their statements
 * matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "printschema/xdstring.h"
#include "test_util.h"

struct ITestThing : IUnknown {};
QV_INTERFACE_ID(ITestThing, "{0D3F2A11-5C6B-4E7D-8F90-A1B2C3D4E5F6}");

namespace {

using pstest::Thrown;

// The capacity is the first doubling of 128 that is strictly greater than the request: 127 stays
// at 128, while 128 already needs 256. After 200 the buffer holds 256, and a request for 600
// passes 512 and ends at 1024. A zero in the second column means that no second call is made.
TEST(XDString, CapacityStartsAt128AndDoubles) {
  struct Case {
    size_t first, then, capacity;
  } cases[] = {{127, 0, 128}, {128, 0, 256}, {255, 0, 256}, {200, 600, 1024}, {0, 1023, 1024}, {0, 1024, 2048}};
  for (const Case& c : cases) {
    CXDString s;
    s.Reserve(c.first);
    if (c.then) s.Reserve(c.then);
    EXPECT_EQ(s.GetCapacity(), c.capacity) << c.first << " then " << c.then;
  }
  CXDString s(u"abc");
  s.Reserve(127);  // below the capacity: nothing changes
  EXPECT_EQ(s.GetCapacity(), 128u);
  EXPECT_EQ(std::u16string(s), u"abc");
}

TEST(XDString, MemoryOnDemand) {
  CXDString never;
  // These checks depend on order: a new string has no buffer, and asking for its capacity or
  // header then throws E_PENDING instead of allocating.
  EXPECT_EQ(never.GetString(), nullptr);
  EXPECT_EQ(Thrown([&] { never.GetCapacity(); }), E_PENDING);
  EXPECT_EQ(Thrown([&] { never.GetHeader(); }), E_PENDING);
  // Asking for the length is what creates the buffer, so the pointer is non-null and the capacity
  // is 128 from here on.
  EXPECT_EQ(never.GetLength(), 0u);
  EXPECT_NE(never.GetString(), nullptr);
  EXPECT_EQ(never.GetCapacity(), 128u);
  EXPECT_EQ(CXDString(nullptr).GetString(), nullptr);
  EXPECT_EQ(Thrown([] { CXDString s(u"x", -1); }), E_INVALIDARG);
  EXPECT_EQ(std::u16string(CXDString(u"abcdef", 3)), u"abc");
}

// Requests that would wrap or exhaust memory are refused, and the string
// keeps what it had.
TEST(XDString, OversizedRequestsAreRefused) {
  CXDString s(u"keep");
  EXPECT_EQ(Thrown([&] { s.Reserve(CXDString::kMaxChars); }), E_OUTOFMEMORY);
  // Adding one to SIZE_MAX wraps to 0, and 2^63 two-byte units wrap to 0 bytes, so a size computed
  // without a range check would look tiny and succeed.
  EXPECT_EQ(Thrown([&] { s.Reserve(SIZE_MAX); }), E_OUTOFMEMORY);
  EXPECT_EQ(Thrown([&] { s.Reserve(size_t{1} << 63); }), E_OUTOFMEMORY);
  CXDString fresh;
  EXPECT_EQ(Thrown([&] { fresh.Reserve(SIZE_MAX - 1); }), E_OUTOFMEMORY);
  EXPECT_EQ(fresh.GetString(), nullptr);
  // A formatted text longer than the limit: measured, then refused.
  std::u16string chunk(size_t{1} << 20, u'x');
  std::u16string format;
  // Each of the 70 conversions expands to 2^20 characters, 73,400,320 in total. The number of c
  // arguments below must match this count.
  for (int i = 0; i < 70; ++i) format += u"%s";
  const char16_t* c = chunk.c_str();
  EXPECT_EQ(Thrown([&] {
              s.Format(format.c_str(), c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c,
                       c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c,
                       c, c, c, c, c, c, c, c, c, c, c, c);
            }),
            E_OUTOFMEMORY);
  EXPECT_EQ(std::u16string(s), u"keep");
  EXPECT_EQ(s.GetCapacity(), 128u);
}

TEST(XDString, FormatAppendAssign) {
  CXDString s;
  s.Format(u"xmlns:%s='%s' %i %04d", u"psf", u"urn:x", -5, 7);
  EXPECT_EQ(std::u16string(s), u"xmlns:psf='urn:x' -5 0007");
  EXPECT_EQ(Thrown([&] { s.Format(nullptr); }), E_INVALIDARG);
  // In the printf family %n stores through an argument instead of printing, and here it is refused
  // as an invalid format.
  EXPECT_EQ(Thrown([&] { s.Format(u"%n"); }), E_INVALIDARG);
  s.Append(u"!").Append(nullptr);
  EXPECT_EQ(std::u16string(s), u"xmlns:psf='urn:x' -5 0007!");
  // Appending and assigning parts of itself, across a reallocation.
  CXDString t(u"0123456789");
  // The length doubles from 10 to 320, so the fourth append (160) outgrows 128 and the fifth (320)
  // outgrows 256. The source is the buffer being replaced, so its text must still be readable
  // while it is copied.
  for (int i = 0; i < 5; ++i) t.Append(t);
  EXPECT_EQ(t.GetLength(), 320u);
  EXPECT_EQ(std::u16string(t).substr(310), u"0123456789");
  // The source points into the string's own buffer, five characters before its end.
  t.Assign(t.GetString() + 315);
  EXPECT_EQ(std::u16string(t), u"56789");
}

TEST(XDString, AssignmentComparesFirst) {
  CXDString s(u"same");
  const WCHAR* before = s.GetString();
  s = u"same";
  EXPECT_EQ(s.GetString(), before);  // equal text: no reallocation
  s = u"other";
  EXPECT_EQ(std::u16string(s), u"other");
  EXPECT_EQ(Thrown([&] { s = static_cast<LPCWSTR>(nullptr); }), E_FAIL);
  // A string that was never filled has a null buffer, so assigning it fails just as a null pointer
  // does, and the target keeps its text.
  CXDString empty;
  EXPECT_EQ(Thrown([&] { s = empty; }), E_FAIL);
  EXPECT_EQ(std::u16string(s), u"other");
  EXPECT_EQ(Thrown([] { CXDString::Compare(u"a", nullptr); }), E_FAIL);
  EXPECT_EQ(CXDString::Compare(u"a", u"b"), -1);
  EXPECT_EQ(CXDString::Compare(u"b", u"a"), 1);
  EXPECT_EQ(CXDString::Compare(u"ab", u"a"), 1);
  EXPECT_EQ(CXDString::Compare(u"\uFFFF", u"a"), 1);  // 16-bit units, unsigned
  EXPECT_TRUE(s == u"other");
  EXPECT_TRUE(s != u"Other");
}

TEST(XDString, FindMidLeftDelete) {
  struct FindCase {
    const char16_t* text;
    const char16_t* sub;
    int start;
    int index;
  } finds[] = {
      {u"abcabc", u"bc", 0, 1}, {u"abcabc", u"bc", 2, 4}, {u"abcabc", u"", 6, 6}, {u"abcabc", u"c", 6, -1},
      {u"abcabc", u"x", 0, -1}, {u"abc", u"a", -1, -1},    {u"abc", u"a", 4, -1},  {nullptr, u"a", 0, -1},
      {u"abc", nullptr, 0, -1},
  };
  // The start may equal the length, where an empty substring is found (6 in a text of six) but a
  // longer one is not. A negative start, one past the end or a null argument gives -1.
  for (const FindCase& f : finds) EXPECT_EQ(CXDString::Find(f.text, f.sub, f.start), f.index);

  CXDString s(u"Portrait");
  CXDString part;
  EXPECT_EQ(std::u16string(s.Mid(2, 3, part)), u"rtr");
  EXPECT_EQ(std::u16string(s.Mid(0, 8, part)), u"Portrait");
  // Mid does not clamp: 5 + 4 is 9, past the eight characters, so it throws, whereas Left below
  // cuts its count to the range 0 to 8.
  EXPECT_EQ(Thrown([&] { s.Mid(5, 4, part); }), E_INVALIDARG);
  EXPECT_EQ(Thrown([&] { s.Mid(-1, 1, part); }), E_INVALIDARG);
  EXPECT_EQ(std::u16string(s.Left(4)), u"Port");
  EXPECT_EQ(std::u16string(s.Left(-3)), u"");
  EXPECT_EQ(std::u16string(s.Left(99)), u"Portrait");

  // A negative start counts as 0, and the result is the length that remains, not the number
  // removed: 8 - 4 = 4.
  EXPECT_EQ(s.Delete(-2, 4), 4u);
  EXPECT_EQ(std::u16string(s), u"rait");
  EXPECT_EQ(Thrown([&] { s.Delete(1, 4); }), E_INVALIDARG);
  EXPECT_EQ(s.Delete(0, 4), 0u);
  EXPECT_EQ(std::u16string(s), u"");
}

TEST(XDString, CopiesAreDeep) {
  CXDString a(u"text");
  CXDString b(a);
  EXPECT_NE(a.GetString(), b.GetString());
  b.Append(u"!");
  EXPECT_EQ(std::u16string(a), u"text");
  BSTR copy = a.AllocBStr();
  EXPECT_EQ(std::u16string(copy), u"text");
  SysFreeString(copy);
}

// A minimal object that reports its own deletion through a counter owned by the test, which must
// therefore outlive it.
class Thing : public CXDUnknown<ITestThing> {
 public:
  explicit Thing(int* deleted) : CXDUnknown(IID_ITestThing), deleted_(deleted) {}
  ~Thing() override { ++*deleted_; }
  LONG Count() const { return m_cRef; }

 private:
  int* deleted_;
};

TEST(XDUnknown, GrantsItsInterfaceAndDeletesAtZero) {
  int deleted = 0;
  auto* thing = new Thing(&deleted);
  EXPECT_EQ(thing->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(thing->Count(), 1);
  // A non-null start value proves that a refused QueryInterface clears the out pointer.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(thing->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(thing->QueryInterface(IID_ITestThing, &p), S_OK);
  EXPECT_EQ(p, static_cast<ITestThing*>(thing));
  EXPECT_EQ(thing->Count(), 2);
  EXPECT_EQ(thing->Release(), 1u);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(deleted, 1);
}

TEST(XDBase, AllocBStrAndCatching) {
  BSTR b = AllocBStrOrThrow(u"x");
  EXPECT_EQ(SysStringLen(b), 1u);
  SysFreeString(b);
  EXPECT_EQ(XDCatchToHResult([]() -> HRESULT { throw CXDException(E_PENDING); }), E_PENDING);
  // The explicit return type is needed because a lambda that only throws would otherwise return
  // void.
  EXPECT_EQ(XDCatchToHResult([]() -> HRESULT { throw 5; }), E_FAIL);
  EXPECT_EQ(XDCatchToHResult([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(XDCatchToHResult([] { return S_FALSE; }), S_FALSE);
}

}  // namespace

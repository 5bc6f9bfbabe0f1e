/*
 * Exercises the output side of the page filters: XML escaping, buffered and chunked stream writes,
 * text replacement, the IStream view of a print read stream, and the texts and error codes of page
 * transforms. Two fake streams stand in for the pipeline's own, one recording the size and bytes
 * of what it is given and the other serving fixed bytes. Both live on the stack, so they must
 * outlive the writer or adapter that uses them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "framework/filterbase.h"
#include "framework/pagetransform.h"
#include "framework/saxwriter.h"
#include "win32/settings.h"
#include "win32/strings.h"

namespace {

// A write stream that records each call; it may take nothing, or fail.
class RecordingStream final : public IPrintWriteStream {
 public:
  // The size asked for in each WriteBytes call, including calls that take nothing.
  std::vector<ULONG> calls;
  std::string bytes;
  bool takeNothing = false;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintWriteStream ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // The counts are constants because the object belongs to the test's stack frame and must not
  // delete itself.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP WriteBytes(const void* data, ULONG n, ULONG* written) override {
    calls.push_back(n);
    if (takeNothing) {
      *written = 0;
      // Success with zero bytes written, so a caller that looks only at the HRESULT would not
      // notice that nothing moved.
      return S_OK;
    }
    bytes.append(static_cast<const char*>(data), n);
    *written = n;
    return S_OK;
  }
  STDMETHODIMP_(void) Close() override {}
};

// EscapeXml works through the address of the BSTR and may put another string there, so the one
// freed is whatever the variable holds afterwards.
std::u16string Escaped(const char16_t* text) {
  BSTR b = SysAllocString(text);
  EXPECT_EQ(CXDSaxWriter::EscapeXml(&b), S_OK);
  std::u16string out = b ? std::u16string(b) : u"(null)";
  SysFreeString(b);
  return out;
}

TEST(SaxWriter, EscapeXml) {
  EXPECT_EQ(Escaped(u"a&b<c>d\"e'f"), u"a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(Escaped(u"&amp;"), u"&amp;amp;");  // an entity is escaped again
  EXPECT_EQ(Escaped(u""), u"");
  EXPECT_EQ(CXDSaxWriter::EscapeXml(nullptr), E_POINTER);
}

TEST(SaxWriter, FlushThresholdAndDestruction) {
  // Declared outside the block because the writer still writes to it during its final Release.
  RecordingStream out;
  {
    auto* w = new CXDSaxWriter(&out);
    CXDString big;
    // 0x4FFFF characters plus the "y" make 0x50000, and the "z" is the first write to find the
    // buffer full. Each ASCII character becomes one byte, so the flush is a single call of 0x50000
    // bytes.
    big.Assign(std::u16string(0x4FFFF, u'x').c_str());
    EXPECT_EQ(w->Write(big), S_OK);
    EXPECT_EQ(w->Write(u"y"), S_OK);  // exactly the threshold: no flush yet
    EXPECT_TRUE(out.calls.empty());
    EXPECT_EQ(w->Write(u"z"), S_OK);  // now past it: flushed before "z"
    ASSERT_EQ(out.calls.size(), 1u);
    EXPECT_EQ(out.calls[0], 0x50000u);
    w->Release();  // the rest reaches the stream
  }
  ASSERT_EQ(out.calls.size(), 2u);
  EXPECT_EQ(out.bytes.back(), 'z');

  RecordingStream none;
  (new CXDSaxWriter(&none))->Release();  // a handler that wrote nothing
  EXPECT_TRUE(none.calls.empty());
}

// The largest chunk is 0x10000 bytes, so 0x10001 bytes go out as 0x10000 and 1, and a size of zero
// makes no call at all.
TEST(SaxWriter, ChunkedWrites) {
  std::string data(0x10001, 'a');
  struct Case {
    ULONG size;
    std::vector<ULONG> calls;
  } cases[] = {{0x10000, {0x10000}}, {0x10001, {0x10000, 1}}, {0, {}}};
  for (const Case& c : cases) {
    RecordingStream out;
    ULONG written = 0;
    EXPECT_EQ(WriteStreamChunked(&out, reinterpret_cast<const BYTE*>(data.data()), c.size, &written), S_OK);
    EXPECT_EQ(out.calls, c.calls);
    EXPECT_EQ(written, c.size);
  }
  // A stream that takes nothing fails the write instead of looping for ever.
  RecordingStream stuck;
  stuck.takeNothing = true;
  // A nonzero start shows that the count is reset to 0 on failure.
  ULONG written = 7;
  EXPECT_EQ(WriteStreamChunked(&stuck, reinterpret_cast<const BYTE*>(data.data()), 10, &written), STG_E_WRITEFAULT);
  EXPECT_EQ(stuck.calls.size(), 1u);
  EXPECT_EQ(written, 0u);
}

// The search resumes behind the inserted text. Otherwise replacing "X" with "XX" would keep
// finding its own output and never end.
TEST(SaxWriter, ReplaceAllContinuesAfterEachReplacement) {
  CXDString s(u"aXbXX");
  EXPECT_EQ(ReplaceAll(s, u"X", u"XX"), 3);
  EXPECT_EQ(std::u16string(s.GetString()), u"aXXbXXXX");
  EXPECT_EQ(ReplaceAll(s, u"Q", u"-"), 0);
}

// A read stream over fixed bytes.
class FixedReadStream final : public IPrintReadStream {
 public:
  explicit FixedReadStream(std::string b) : bytes(std::move(b)) {}
  std::string bytes;
  // Public so that a test can set the position and see whether the adapter moved it.
  ULONGLONG at = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintReadStream ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* pos) override {
    at = origin == STREAM_SEEK_SET ? move : origin == STREAM_SEEK_END ? bytes.size() + move : at + move;
    if (pos) *pos = at;
    return S_OK;
  }
  STDMETHODIMP ReadBytes(void* buf, ULONG n, ULONG* read, BOOL* eof) override {
    // The position is capped at the size before the subtraction, which would otherwise wrap
    // around. With 10 bytes, position 3 and a request for 20, the result is 7.
    ULONG k = static_cast<ULONG>(std::min<ULONGLONG>(n, bytes.size() - std::min<ULONGLONG>(at, bytes.size())));
    memcpy(buf, bytes.data() + at, k);
    at += k;
    *read = k;
    // The end is reported by the read that takes the last byte, not by the one after it.
    if (eof) *eof = at >= bytes.size();
    return S_OK;
  }
};

TEST(StreamAdapters, PrintReadIStreamStatAndRead) {
  FixedReadStream source("0123456789");
  source.at = 3;
  CComPtr<IStream> s;
  // Assigned to the raw member so that the smart pointer takes over the reference from new without
  // adding another.
  s.p = new CXDPrintReadIStream(&source);
  STATSTG stat;
  ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(source.at, 3u);  // the position is kept
  ASSERT_NE(stat.pwcsName, nullptr);
  EXPECT_EQ(std::u16string(stat.pwcsName), u"PrintReadStream");
  // The name is allocated for the caller, who must free it; STATFLAG_NONAME below asks for none.
  CoTaskMemFree(stat.pwcsName);
  ASSERT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  char buf[4];
  // Starts at 9 so that a read of zero bytes must be seen to store 0.
  ULONG got = 9;
  EXPECT_EQ(s->Read(buf, 0, &got), S_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(s->Read(nullptr, 1, &got), E_POINTER);
  EXPECT_EQ(s->Write(buf, 1, &got), E_NOTIMPL);
  EXPECT_THROW(CXDPrintReadIStream(nullptr), CXDException);
}

TEST(PageTransforms, Texts) {
  BSTR text = nullptr;
  ASSERT_EQ(FormatRectClip({0, 0}, {10, 20}, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"M 0.00,0.00 L 10.00,0.00 L 10.00,20.00 L 0.00,20.00 Z");
  SysFreeString(text);
  // A mirror about the vertical axis of an 816 unit wide page: x becomes 816 - x.
  Gdiplus::Matrix m(-1, 0, 0, 1, 816, 0);
  ASSERT_EQ(FormatMatrixTransform(m, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"-1.000000,0.000000,0.000000,1.000000,816.000,0.000");
  SysFreeString(text);
  // A value that is not a number is refused and the output stays null, so no broken path data can
  // reach the markup.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  text = nullptr;
  EXPECT_EQ(FormatRectClip({0, nan}, {1, 1}, &text), E_INVALIDARG);
  EXPECT_EQ(text, nullptr);
  CXDMatrixTransform t;
  t.SetMatrix(m);
  ASSERT_EQ(t.GetTransformString(&text), S_OK);
  EXPECT_EQ(std::u16string(text), u"-1.000000,0.000000,0.000000,1.000000,816.000,0.000");
  SysFreeString(text);
}

// Here the offsets have two decimals, not the three of FormatMatrixTransform, so 96.004 becomes
// 96.00. Negative zeros must come out without their sign.
TEST(PageTransforms, ScalingMatrixText) {
  BSTR text = nullptr;
  Gdiplus::Matrix m(0.5f, 0, -0.0f, 0.5f, 96.004f, -0.0f);
  ASSERT_EQ(FormatScalingMatrix(m, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"0.500000,0.000000,0.000000,0.500000,96.00,0.00");
  SysFreeString(text);
  EXPECT_EQ(FormatScalingMatrix(m, nullptr), E_POINTER);
}

// Status 7, Win32Error, is left out of the table because its result depends on the thread's last
// error.
TEST(PageTransforms, GdiplusStatusesAsResults) {
  const struct {
    int status;
    HRESULT hr;
  } cases[] = {{0, S_OK},          {1, E_FAIL},          {2, E_INVALIDARG},  {3, E_OUTOFMEMORY},
               {4, E_PENDING},     {5, E_OUTOFMEMORY},   {6, E_NOTIMPL},     {8, E_FAIL},
               {10, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}, {12, E_ACCESSDENIED}, {18, E_FAIL}};
  for (const auto& c : cases)
    EXPECT_EQ(GdiplusStatusToHResult(static_cast<Gdiplus::Status>(c.status)), c.hr) << c.status;
  // A Win32 failure gives the thread's last error; without one it still fails.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(GdiplusStatusToHResult(Gdiplus::Win32Error), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  // HRESULT_FROM_WIN32(0) is S_OK, so without a special case a failed call would be reported as
  // success.
  SetLastError(0);
  EXPECT_EQ(GdiplusStatusToHResult(Gdiplus::Win32Error), E_FAIL);
}

TEST(PageTransforms, TicketPartNamesDifferWithinOneMillisecond) {
  // Pins the tick count that appears in the name, so the text after "5000_" alone has to keep the
  // names apart.
  QvSetSetting("QV_TICKS", "5000");
  std::set<std::u16string> names;
  for (int i = 0; i < 1000; ++i) {
    CComBSTR name;
    ASSERT_EQ(FormatTicketPartName(u"LO", &name), S_OK);
    std::u16string n(name);
    EXPECT_EQ(n.rfind(u"/PT_LO_5000_", 0), 0u) << QvUtf16ToUtf8(n);
    names.insert(n);
  }
  // The set drops duplicates, so a single repeated name would make it smaller than 1000.
  EXPECT_EQ(names.size(), 1000u);
  QvSetSetting("QV_TICKS", "");
}

}  // namespace

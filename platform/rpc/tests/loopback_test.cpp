// The layer over a socket pair in one process: every carried type, nested and
// concurrent calls, reference counts, disconnected objects, peer death and
// malformed frames.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "com/objidl.h"
#include "test_iface.h"

using qvrpc_test::TestObject;

namespace {

// Waits up to two seconds for a condition the peer brings about.
template <class F>
bool Eventually(F condition) {
  // 200 checks with a sleep of 10 ms between them make up the two seconds; a condition that
  // already holds returns without sleeping.
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the last sleep, so that a change during it still counts.
  return condition();
}

// Both ends of the connection live in this process: root_ is served on fds[0] and proxy_ reaches
// it through fds[1]. Tests can therefore call across the socket by proxy_ and also touch the
// served object directly by root_.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    qvrpc_test::RegisterTestInterface();
    // Taken before root_ exists, so TearDown can compare with this count instead of zero.
    living_ = TestObject::Living();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The object starts with one reference, which belongs to the fixture until TearDown gives it
    // back.
    root_ = new TestObject;
    ASSERT_EQ(QvRpcOpenConnection(fds[0], root_, &server_), S_OK);
    // The client side offers no root of its own; the server can reach only objects passed to it in
    // calls.
    ASSERT_EQ(QvRpcOpenConnection(fds[1], nullptr, &client_), S_OK);
    ASSERT_EQ(QvRpcGetPeerRoot(client_, IID_ITestObject, reinterpret_cast<void**>(&proxy_)), S_OK);
  }
  void TearDown() override {
    // Null when SetUp stopped early, since TearDown runs even then.
    if (proxy_) proxy_->Release();
    QvRpcCloseConnection(client_);
    // A test that closes the server side itself sets server_ to null, which keeps this from
    // closing it twice.
    if (server_) QvRpcCloseConnection(server_);
    root_->Release();
    // Polled, because releases set off by closing may still be under way on other threads when the
    // calls above return.
    EXPECT_TRUE(Eventually([&] { return TestObject::Living() == living_; }));
  }

  int living_ = 0;
  TestObject* root_ = nullptr;
  QvRpcConnection* server_ = nullptr;
  QvRpcConnection* client_ = nullptr;
  ITestObject* proxy_ = nullptr;
};

TEST_F(Loopback, TextsGuidsAndIntegersArriveUnchanged) {
  struct Case {
    const char16_t* text;
    LONG i32;
    ULONGLONG u64;
  };
  // The null and the empty text must stay distinct. The integers sit at the ends of their ranges,
  // and 0x8000000000000001 has both its top and bottom bit set, so a lost half would show.
  const Case cases[] = {
      {nullptr, 0, 0},
      {u"", -1, 1},
      {u"PrinterName", INT32_MIN, UINT64_MAX},
      {u"Z\u00fcrich \u6771\u4eac \U0001F5A8 \u00e9", INT32_MAX, 0x8000000000000001ull},
  };
  const GUID guid = QvGuid("{8D15D963-1B4B-4C17-8C84-A60136E02FEF}");
  for (const Case& c : cases) {
    LPWSTR text = nullptr;
    GUID g{};
    LONG i = 0;
    ULONGLONG u = 0;
    ASSERT_EQ(proxy_->Echo(c.text, guid, c.i32, c.u64, &text, &g, &i, &u), S_OK);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::u16string(text), std::u16string(c.text));
    }
    EXPECT_EQ(g, guid);
    EXPECT_EQ(i, c.i32);
    EXPECT_EQ(u, c.u64);
    // The text is task memory owned by the caller; CoTaskMemFree accepts the null of the first
    // case.
    CoTaskMemFree(text);
  }
}

TEST_F(Loopback, ByteBuffersAndHresultsArriveUnchanged) {
  // 65536 is one more than 16 bits can hold, so a length cut to 16 bits would arrive as 0.
  for (ULONG size : {0u, 1u, 65536u}) {
    std::vector<BYTE> data(size);
    // The cast keeps the low byte: i = 36 gives 255, and i = 37 gives 262, stored as 6.
    for (ULONG i = 0; i < size; ++i) data[i] = static_cast<BYTE>(i * 7 + 3);
    BYTE* out = nullptr;
    // 99 is none of the sizes, so a count that was never written fails the check below.
    ULONG count = 99;
    // The object answers S_FALSE for one byte: success codes other than S_OK travel too.
    EXPECT_EQ(proxy_->EchoBytes(data.data(), size, &out, &count), size == 1 ? S_FALSE : S_OK);
    // Fatal, because the memcmp below reads size bytes from out.
    ASSERT_EQ(count, size);
    if (size) {
      EXPECT_EQ(std::memcmp(out, data.data(), size), 0);
    }
    CoTaskMemFree(out);
  }
  LONG out = 0;
  EXPECT_EQ(proxy_->Fail(QV_HR(0x80070490), &out), QV_HR(0x80070490));
  EXPECT_EQ(out, 42);  // results come back with a failure too
}

TEST_F(Loopback, VariantsOfTheCarriedTypesArriveAndOthersAreRefused) {
  VARIANT in[5];
  // in[0] is left as VT_EMPTY and serves as the case without a value.
  for (VARIANT& v : in) VariantInit(&v);
  in[1].vt = VT_I4;
  in[1].lVal = -123456;
  in[2].vt = VT_UI4;
  // 4294967294 would become -2 if it were taken for a signed value.
  in[2].ulVal = 0xFFFFFFFEu;
  in[3].vt = VT_UI8;
  in[3].ullVal = 0x0123456789ABCDEFull;
  in[4].vt = VT_BSTR;
  const char16_t text[] = u"\u00c4rger\0x";  // non-ASCII, with an embedded zero
  // The length is given because a zero-terminated copy would stop after five characters; the zero
  // and the x make seven.
  in[4].bstrVal = SysAllocStringLen(text, 7);
  for (VARIANT& v : in) {
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(proxy_->EchoVariant(&v, &out), S_OK);
    ASSERT_EQ(out.vt, v.vt);
    if (v.vt == VT_BSTR) {
      ASSERT_EQ(SysStringLen(out.bstrVal), 7u);
      EXPECT_EQ(std::memcmp(out.bstrVal, text, 7 * sizeof(WCHAR)), 0);
    } else if (v.vt == VT_UI8) {
      EXPECT_EQ(out.ullVal, v.ullVal);
    } else if (v.vt != VT_EMPTY) {
      // Serves VT_I4 too: lVal and ulVal share storage, so -123456 is compared by its bits.
      EXPECT_EQ(out.ulVal, v.ulVal);
    }
    VariantClear(&out);
  }
  VariantClear(&in[4]);

  VARIANT r8, out;
  VariantInit(&r8);
  VariantInit(&out);
  r8.vt = VT_R8;
  r8.dblVal = 1.5;
  // The refusal must leave out as VariantInit set it, with nothing in it for the caller to clear.
  EXPECT_EQ(proxy_->EchoVariant(&r8, &out), DISP_E_BADVARTYPE);
  EXPECT_EQ(out.vt, VT_EMPTY);
}

TEST_F(Loopback, StreamsCrossAndAnswerRegisteredInterfacesOnly) {
  IStream* memory = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &memory), S_OK);
  ASSERT_EQ(proxy_->Keep(memory), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(proxy_->Kept(&unknown), S_OK);
  // The object comes back to its own process as itself.
  IUnknown* identity = nullptr;
  // COM identity is defined by the IUnknown pointer alone, so the object is asked for it rather
  // than compared through its IStream pointer.
  memory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
  EXPECT_EQ(unknown, identity);
  identity->Release();
  unknown->Release();

  // A stream of the server's side reaches us as a proxy for IUnknown, which
  // asks the server for the stream interfaces.
  ASSERT_EQ(root_->Keep(memory), S_OK);
  IUnknown* remote = nullptr;
  ASSERT_EQ(proxy_->Kept(&remote), S_OK);
  // S_OK marks a proxy with a live connection; an object of this process would give S_FALSE.
  EXPECT_EQ(QvRpcIsConnected(remote), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(remote->QueryInterface(IID_PPV_ARGS(&stream)), S_OK);
  IClassFactory* factory = nullptr;
  EXPECT_EQ(remote->QueryInterface(IID_PPV_ARGS(&factory)), E_NOINTERFACE);  // not registered
  remote->Release();

  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ULONG written = 0;
  EXPECT_EQ(stream->Write(data.data(), static_cast<ULONG>(data.size()), &written), S_OK);
  EXPECT_EQ(written, data.size());
  LARGE_INTEGER zero{};
  ULARGE_INTEGER pos{};
  // The write left the position at 70000; without this seek the read would start at the end.
  EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 0u);
  // Larger than the stream, so Read has to report the 70000 bytes it found and not the 80000 asked
  // for.
  std::vector<uint8_t> back(80000);
  ULONG read = 0;
  EXPECT_EQ(stream->Read(back.data(), static_cast<ULONG>(back.size()), &read), S_OK);
  ASSERT_EQ(read, data.size());  // fewer at the end
  EXPECT_EQ(std::memcmp(back.data(), data.data(), read), 0);
  STATSTG st{};
  EXPECT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, data.size());
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
  ULARGE_INTEGER offset{}, length{};
  EXPECT_EQ(stream->LockRegion(offset, length, LOCK_WRITE), STG_E_INVALIDFUNCTION);  // unchanged
  IStream* clone = nullptr;
  EXPECT_EQ(stream->Clone(&clone), S_OK);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->Seek(zero, STREAM_SEEK_SET, &pos), S_OK);  // a clone starts where its original stood
  ISequentialStream* sequential = nullptr;
  EXPECT_EQ(clone->QueryInterface(IID_PPV_ARGS(&sequential)), S_OK);
  // Starts at 0xFF so that the 0 expected below, the first byte written, can only come from the
  // stream.
  uint8_t first = 0xFF;
  EXPECT_EQ(sequential->Read(&first, 1, &read), S_OK);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(first, 0);
  sequential->Release();
  clone->Release();
  stream->Release();
  memory->Release();
}

TEST_F(Loopback, NestedCallbacksBounceBetweenTheSides) {
  auto* local = new TestObject;
  LONG result = 0;
  // root_ runs depths 9, 7, 5, 3 and 1, local runs 8, 6, 4, 2 and 0. Depth 0 yields 0 and each of
  // the nine levels above adds one. Each side has to serve calls while its own call still waits
  // for a reply.
  EXPECT_EQ(proxy_->Nest(local, 9, &result), S_OK);
  EXPECT_EQ(result, 9);
  local->Release();
}

TEST_F(Loopback, TwoCallersAtOnceAndALongCallBesideAShortOne) {
  // A call that waits for another call to arrive: the Shutdown-during-Start shape.
  auto blocked = std::async(std::launch::async, [&] { return proxy_->Block(); });
  // Gives the call time to reach the server; the check after it shows that Block has not come back
  // early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  std::vector<std::future<bool>> callers;
  for (int t = 0; t < 4; ++t) {
    callers.push_back(std::async(std::launch::async, [&, t] {
      for (int i = 0; i < 100; ++i) {
        LPWSTR text = nullptr;
        GUID g{};
        LONG out = 0;
        ULONGLONG u = 0;
        // Differs for each of the 400 calls, up to 3099 for t = 3 and i = 99, so a reply handed to
        // the wrong caller is noticed.
        const LONG value = t * 1000 + i;
        if (proxy_->Echo(u"x", GUID_NULL, value, 0, &text, &g, &out, &u) != S_OK || out != value) return false;
        CoTaskMemFree(text);
      }
      return true;
    }));
  }
  // These calls must all finish while Block is still waiting on the same connection.
  for (auto& c : callers) EXPECT_TRUE(c.get());
  EXPECT_EQ(proxy_->Unblock(), S_OK);
  // Five seconds is well below Block's own limit of 20, so only Unblock can make it ready in time.
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), S_OK);
}

TEST_F(Loopback, ReferenceCountsGoBackToZero) {
  const int before = TestObject::Living();
  ITestObject* made = nullptr;
  ASSERT_EQ(proxy_->MakeObject(&made), S_OK);
  // Checked at once, since the object was made before the reply was sent; the count after the
  // release further down has to be polled.
  EXPECT_EQ(TestObject::Living(), before + 1);
  ITestObject* second = nullptr;
  ASSERT_EQ(made->QueryInterface(IID_PPV_ARGS(&second)), S_OK);  // answered by the proxy itself
  second->Release();
  made->Release();
  EXPECT_TRUE(Eventually([&] { return TestObject::Living() == before; }));

  // Our object held by the peer is released when the peer lets go of it.
  auto* local = new TestObject;
  ASSERT_EQ(proxy_->Keep(local), S_OK);
  // One reference is the test's own; any further one is held on behalf of the peer.
  EXPECT_GT(local->refs(), 1u);
  ASSERT_EQ(proxy_->Keep(nullptr), S_OK);
  EXPECT_TRUE(Eventually([&] { return local->refs() == 1; }));
  local->Release();
}

// An object whose end calls the peer: its last Release must not run where
// the reply would have to be read.
class CallsOnItsEnd : public TestObject {
 public:
  // The reference on the peer keeps the proxy usable until the destructor has made its call.
  CallsOnItsEnd(ITestObject* peer, std::atomic<HRESULT>* result) : peer_(peer), result_(result) { peer_->AddRef(); }
  // Runs on whichever thread drops the last reference and blocks there until the peer has replied.
  ~CallsOnItsEnd() override {
    LONG out = 0;
    *result_ = peer_->Fail(S_FALSE, &out);
    peer_->Release();
  }

 private:
  ITestObject* peer_;
  // Belongs to the test and must outlive this object; atomic because the destructor may run on
  // another thread.
  std::atomic<HRESULT>* result_;
};

TEST_F(Loopback, AnObjectReleasedByThePeerMayCallThePeerAsItEnds) {
  // E_PENDING stands for "not called yet"; the destructor's call should replace it with S_FALSE,
  // the code it asks Fail to return.
  std::atomic<HRESULT> result{E_PENDING};
  auto* local = new CallsOnItsEnd(proxy_, &result);
  ASSERT_EQ(proxy_->Keep(local), S_OK);
  local->Release();  // the peer holds the last reference
  ASSERT_EQ(proxy_->Keep(nullptr), S_OK);
  EXPECT_TRUE(Eventually([&] { return result != E_PENDING; }));
  EXPECT_EQ(result, S_FALSE);
}

TEST_F(Loopback, ADisconnectedObjectAnswersNotConnected) {
  EXPECT_EQ(CoDisconnectObject(root_, 0), S_OK);
  LONG out = 0;
  // Fail would return the S_OK it was given, so this code can only come from the layer.
  EXPECT_EQ(proxy_->Fail(S_OK, &out), CO_E_OBJNOTCONNECTED);
  EXPECT_EQ(QvRpcIsConnected(proxy_), S_OK);  // the connection itself stands
  EXPECT_EQ(QvRpcIsConnected(root_), S_FALSE);
}

TEST_F(Loopback, PeerDeathWakesAPendingCallAndFailsLaterOnes) {
  auto* local = new TestObject;
  ASSERT_EQ(proxy_->Keep(local), S_OK);
  auto blocked = std::async(std::launch::async, [&] { return proxy_->Block(); });
  // Lets Block start waiting on the server, so that the close below meets a pending call.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  QvRpcCloseConnection(server_);
  server_ = nullptr;
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Block itself returns only S_OK or E_ABORT, so this result comes from the lost connection.
  EXPECT_EQ(blocked.get(), RPC_E_DISCONNECTED);
  LONG out = 0;
  EXPECT_EQ(proxy_->Fail(S_OK, &out), RPC_E_DISCONNECTED);
  EXPECT_EQ(QvRpcIsConnected(proxy_), RPC_E_DISCONNECTED);
  // What we had exported to the dead peer is released.
  EXPECT_TRUE(Eventually([&] { return local->refs() == 1; }));
  local->Release();
  // Otherwise Block could wait out its 20 s, far beyond the two seconds TearDown allows for the
  // object count to drop.
  root_->Unblock();  // lets the server's worker finish
}

TEST_F(Loopback, TheCallingPeerIsKnownInsideACallOnly) {
  DWORD pid = 0, uid = 0;
  EXPECT_FALSE(QvRpcGetCallingPeer(&pid, &uid));
  ASSERT_EQ(proxy_->CallingPeer(&pid, &uid), S_OK);
  // Both ends belong to this process, so the peer is the process itself.
  EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
  EXPECT_EQ(uid, static_cast<DWORD>(geteuid()));
}

// A malformed frame ends the connection and releases what it served.
TEST(LoopbackFrames, AMalformedFrameEndsTheConnection) {
  qvrpc_test::RegisterTestInterface();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"empty frame", {0, 0, 0, 0}},
      {"too long", {0xFF, 0xFF, 0xFF, 0x7F}},
      {"unknown kind", {1, 0, 0, 0, 9}},
      {"short call", {5, 0, 0, 0, 1, 1, 2, 3, 4}},
      {"reply to no call", {17, 0, 0, 0, 2, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"release with junk", {14, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9}},
  };
  // Each case gets a fresh connection, as a malformed frame is expected to end the one it arrives
  // on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    bool gone = false;
    auto* root = new TestObject;
    // Counted with the root alive, so its release shows as one less.
    const int living = TestObject::Living();
    QvRpcConnection* connection = nullptr;
    ASSERT_EQ(QvRpcOpenConnection(fds[0], root, &connection), S_OK);
    // Leaves the connection as the only holder of the root.
    root->Release();
    // Raw bytes go straight into the socket; no connection is opened on this end.
    ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    pollfd p{fds[1], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char byte;
    // Zero means end of stream; a reply byte would give 1 and fail the check.
    gone = recv(fds[1], &byte, 1, 0) == 0;
    EXPECT_TRUE(gone);
    // Checked before QvRpcCloseConnection, so the release is due to the frame and not to that
    // call.
    EXPECT_TRUE(Eventually([&] { return TestObject::Living() == living - 1; }));  // the root released
    close(fds[1]);
    QvRpcCloseConnection(connection);
  }
}

}  // namespace

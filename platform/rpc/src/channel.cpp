// Connections: frames on a stream socket, the reading thread, the serving
// pool, pending calls, export tables and imports.
//
// A frame is a 32-bit little-endian length (1 to kMaxFrame) and a body whose
// first byte is its kind:
//   call     u64 call id, u64 object id, u32 method, arguments
//   reply    u64 call id, u32 HRESULT, u32 1 when results follow, results
//   release  u64 object id, u32 count     (the peer drops references)
//   addref   u64 object id                (a reference lent back, see below)
// Method 0 on object 0 asks for the root (clsid, iid); method 0 on another
// object is QueryInterface (iid). An interface pointer in a message is a u32
// tag: 0 null; 1 the sender's export (u64 id, iid), for which the sender
// already counted one reference for the receiver; 2 the receiver's own
// export (u64 id, iid) coming back, preceded by an addref frame so that a
// release racing with it cannot drop the export first.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "internal.h"
#include "win32/sync.h"

namespace {

// These values travel between processes, so both ends must be built with the same ones.
enum : uint8_t { kCall = 1, kReply = 2, kRelease = 3, kAddRef = 4 };
enum : uint32_t { kTagNull = 0, kTagSenders = 1, kTagYours = 2 };

// Counted per channel. Once this many threads are busy, further calls stay in the queue until one
// is done.
constexpr int kMaxWorkers = 64;
// A call that arrives with the queue this full ends the connection.
constexpr size_t kMaxQueued = 4096;  // calls waiting for a serving thread
constexpr auto kWorkerIdle = std::chrono::seconds(20);

// The channel and peer of the call the current thread serves.
struct ServingFrame {
  // Not owning: the worker thread that runs Serve holds a shared_ptr to the channel for as long as
  // the frame exists.
  QvRpcChannel* channel;
  ServingFrame* outer;
};
// Set only on the thread that runs a served call. A thread started by the called method sees null
// here, and so gets no calling peer.
thread_local ServingFrame* t_serving = nullptr;

// Allocated and not freed, like the list and the interface map below, so that detached threads can
// still use it while static objects are destroyed at exit.
std::mutex& ChannelsLock() {
  static auto* m = new std::mutex;
  return *m;
}
// Weak entries, so that being listed does not keep a channel alive. Start sweeps out the expired
// ones.
std::vector<std::weak_ptr<QvRpcChannel>>& Channels() {
  static auto* list = new std::vector<std::weak_ptr<QvRpcChannel>>;
  return *list;
}

std::mutex& InterfacesLock() {
  static auto* m = new std::mutex;
  return *m;
}
// IID has no ordering of its own. Comparing the bytes gives a consistent one, which is all the map
// needs; it has no meaning as a sequence.
std::map<IID, qvrpc::InterfaceEntry, bool (*)(const IID&, const IID&)>& Interfaces() {
  static auto* map = new std::map<IID, qvrpc::InterfaceEntry, bool (*)(const IID&, const IID&)>(
      [](const IID& a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) < 0; });
  return *map;
}

// Tells a proxy from a local object by asking for a private id that only proxies are meant to
// answer. What comes back is the import and not an interface, so the callers don't release it, and
// they may use it only while they keep p alive.
QvRpcImport* ImportOf(IUnknown* p) {
  if (p == nullptr) return nullptr;
  void* marker = nullptr;
  if (p->QueryInterface(CLSID_QvRpcProxyMarker, &marker) != S_OK) return nullptr;
  return static_cast<QvRpcImport*>(marker);
}

// Joins the kind byte, the fixed fields and the payload. A call with 4 bytes of arguments gives 1
// + 20 + 4 = 25 bytes; SendFrame adds the length in front.
std::vector<uint8_t> Body(uint8_t kind, QvRpcMessage& header, const std::vector<uint8_t>* payload) {
  std::vector<uint8_t> body;
  body.reserve(1 + header.Data().size() + (payload ? payload->size() : 0));
  body.push_back(kind);
  body.insert(body.end(), header.Data().begin(), header.Data().end());
  if (payload) body.insert(body.end(), payload->begin(), payload->end());
  return body;
}

}  // namespace

// ---- the channel -----------------------------------------------------------------------
QvRpcChannel::QvRpcChannel(int fd) : fd(fd) {}

// The descriptor is closed here and not in Disconnect. Every thread of the channel holds a
// shared_ptr, so the number cannot be reused for another file while one of them is still in recv
// or send.
QvRpcChannel::~QvRpcChannel() {
  if (fd >= 0) close(fd);
}

// Call once, on a channel already owned by a shared_ptr. The resolver must be in place before the
// thread starts, since the first frame may ask for the root. The reading thread keeps the channel
// alive, so dropping the other owners does not end the connection; Disconnect does.
void QvRpcChannel::Start(qvrpc::RootResolver resolver, bool endProcessOnLoss) {
  resolver_ = std::move(resolver);
  endProcessOnLoss_ = endProcessOnLoss;
  {
    std::lock_guard<std::mutex> guard(ChannelsLock());
    auto& list = Channels();
    std::erase_if(list, [](const std::weak_ptr<QvRpcChannel>& w) { return w.expired(); });
    list.push_back(weak_from_this());
  }
  std::thread([self = shared_from_this()] { self->ReadLoop(); }).detach();
}

// A snapshot: the connection may go right after the lock is dropped, so callers still have to
// handle a failed send.
bool QvRpcChannel::Connected() {
  std::lock_guard<std::mutex> guard(lock_);
  return connected_;
}

// Ends the connection once; later callers return at the connected_ test. Everything shared is
// moved out under the lock and released after it, because a Release can run foreign code that
// calls back into this channel, and lock_ is not recursive.
void QvRpcChannel::Disconnect() {
  std::map<uint64_t, qvrpc::Export> exports;
  qvrpc::RootResolver resolver;
  std::vector<IUnknown*> released;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!connected_) return;
    connected_ = false;
    exports.swap(exports_);
    resolver.swap(resolver_);
    released.swap(releases_);
    queue_.clear();
    // Each PendingCall lives on the stack of the thread waiting in Call. Notifying under the lock
    // matters: once that thread sees done, it returns and the condition variable is gone.
    for (auto& [id, call] : pending_) {
      call->done = true;
      call->returned = false;
      call->hr = RPC_E_DISCONNECTED;
      call->cv.notify_all();
    }
    pending_.clear();
    // Idle workers wake, find the queue empty and the channel disconnected, and end.
    queueCv_.notify_all();
  }
  // Wakes the reading thread out of recv, and the peer sees the end of the stream.
  shutdown(fd, SHUT_RDWR);
  for (auto& [id, e] : exports) e.object->Release();
  for (IUnknown* p : released) p->Release();
  resolver = nullptr;  // drops what the resolver holds (a root object)
  // Leaves at once, without exit handlers or static destructors. It comes after the releases
  // above, so that the exported objects get their last Release first.
  if (endProcessOnLoss_) _exit(0);
}

// Reads exactly n bytes, however the socket splits them. A return of 0 from recv means that the
// peer has closed, and counts as failure even in the middle of a frame.
bool QvRpcChannel::ReadFull(void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    const ssize_t got = recv(fd, b, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    b += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// writeLock_ is held across length and body, so that frames from different threads do not mix. It
// is separate from lock_, so a sender blocked on a full socket does not stop the reader from
// completing calls. After false the stream may stand in the middle of a frame, which is why
// callers disconnect.
bool QvRpcChannel::SendFrame(const std::vector<uint8_t>& body) {
  if (body.empty() || body.size() > qvrpc::kMaxFrame) return false;
  uint8_t header[4];
  const auto n = static_cast<uint32_t>(body.size());
  // Lowest byte first: a length of 300 (0x12C) goes out as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(n >> (8 * i));
  std::lock_guard<std::mutex> guard(writeLock_);
  const uint8_t* parts[2] = {header, body.data()};
  const size_t sizes[2] = {4, body.size()};
  for (int part = 0; part < 2; ++part) {
    const uint8_t* p = parts[part];
    size_t left = sizes[part];
    while (left > 0) {
      // Without MSG_NOSIGNAL, a peer that has gone would raise SIGPIPE, which ends the process by
      // default.
      const ssize_t sent = send(fd, p, left, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      p += sent;
      left -= static_cast<size_t>(sent);
    }
  }
  return true;
}

void QvRpcChannel::ReadLoop() {
  for (;;) {
    uint8_t header[4];
    if (!ReadFull(header, 4)) break;
    const uint32_t n = static_cast<uint32_t>(header[0]) | (static_cast<uint32_t>(header[1]) << 8) |
                       (static_cast<uint32_t>(header[2]) << 16) | (static_cast<uint32_t>(header[3]) << 24);
    if (n == 0 || n > qvrpc::kMaxFrame) break;
    // The body grows as its bytes arrive, so a length that nothing follows
    // costs nothing.
    std::vector<uint8_t> body;
    bool whole = true;
    while (whole && body.size() < n) {
      const size_t have = body.size();
      // Doubles from 64 KiB up to n: a frame of 200 KiB is read at sizes 64, 128 and 200 KiB.
      body.resize(std::min<size_t>(n, std::max<size_t>(have * 2, 64 * 1024)));
      whole = ReadFull(body.data() + have, body.size() - have);
    }
    if (!whole) break;
    if (!HandleFrame(body)) break;
  }
  // Each way out of the loop ends here, so no caller is left waiting for a reply that cannot come.
  Disconnect();
}

// False for a frame that breaks the protocol: the connection ends.
bool QvRpcChannel::HandleFrame(std::vector<uint8_t>& body) {
  // This message has no channel, so only plain values can be read from it. Interface pointers are
  // decoded later, by Serve or by the waiting caller.
  QvRpcMessage m;
  m.Data() = std::move(body);
  const uint8_t kind = m.Data()[0];
  m.Rewind(1);
  switch (kind) {
    case kCall: {
      // Call id, object id and method take 8 + 8 + 4 bytes. Serve reads these three without a
      // check of its own and relies on this one.
      if (m.Remaining() < 20) return false;
      // The bytes move back with the kind byte still in front, which is why Serve rewinds to 1 as
      // well.
      body = std::move(m.Data());
      return Enqueue(std::move(body));
    }
    case kReply: {
      const uint64_t callId = m.GetU64();
      const auto hr = static_cast<HRESULT>(m.GetU32());
      const uint32_t returned = m.GetU32();
      if (m.Failed() || returned > 1) return false;
      std::lock_guard<std::mutex> guard(lock_);
      auto it = pending_.find(callId);
      if (it == pending_.end()) return false;  // no such call waits
      qvrpc::PendingCall* call = it->second;
      pending_.erase(it);
      // The results begin after the kind and the three fields, at 1 + 8 + 4 + 4 = 17.
      const size_t start = m.Data().size() - m.Remaining();
      call->results.assign(m.Data().begin() + static_cast<std::ptrdiff_t>(start), m.Data().end());
      call->hr = hr;
      call->returned = returned == 1;
      call->done = true;
      // Still under lock_, for the same reason as in Disconnect: the call is on the stack of the
      // waiting thread.
      call->cv.notify_all();
      return true;
    }
    case kRelease: {
      const uint64_t id = m.GetU64();
      const uint32_t count = m.GetU32();
      if (m.Failed() || m.Remaining() != 0 || count == 0) return false;
      DropRemoteRefs(id, count, true);
      return true;
    }
    case kAddRef: {
      const uint64_t id = m.GetU64();
      if (m.Failed() || m.Remaining() != 0) return false;
      std::lock_guard<std::mutex> guard(lock_);
      auto it = exports_.find(id);
      // An unknown id is not an error, since the export may have been revoked while the frame was
      // on its way.
      if (it != exports_.end()) ++it->second.refs;
      return true;
    }
    default:
      return false;
  }
}

// A call that arrives after the disconnect is dropped, and true is returned because the peer broke
// no rule.
bool QvRpcChannel::Enqueue(std::vector<uint8_t> body) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!connected_) return true;
  if (queue_.size() >= kMaxQueued) return false;  // a peer that floods us
  queue_.push_back(std::move(body));
  WakeWorker();
  return true;
}

// Under lock_. Every waiting call needs a worker of its own: a call served
// may wait for a nested call that comes after it.
void QvRpcChannel::WakeWorker() {
  // With one idle worker and one call already waiting, a second call makes 2 > 1 and starts a
  // thread. workers_ is raised here and not in the new thread, so that the next arrival counts it.
  // At the limit with nobody idle, the notify is lost without harm, as workers look at the queue
  // again after each job.
  if (static_cast<int>(queue_.size() + releases_.size()) > idle_ && workers_ < kMaxWorkers) {
    ++workers_;
    std::thread([self = shared_from_this()] { self->WorkerLoop(); }).detach();
  } else {
    queueCv_.notify_one();
  }
}

// Holds lock_ except while foreign code runs, in Release or Serve. Pending releases go before
// calls.
void QvRpcChannel::WorkerLoop() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    if (!releases_.empty()) {
      IUnknown* object = releases_.back();
      releases_.pop_back();
      guard.unlock();
      object->Release();
      guard.lock();
      continue;
    }
    if (queue_.empty()) {
      if (!connected_) break;
      ++idle_;
      const bool woke = queueCv_.wait_for(
          guard, kWorkerIdle, [&] { return !queue_.empty() || !releases_.empty() || !connected_; });
      --idle_;
      // wait_for returns the value of the condition, so work that arrives just at the timeout
      // still counts as woken. False means a quiet idle period, and the thread ends.
      if (!woke) break;
      continue;
    }
    std::vector<uint8_t> body = std::move(queue_.front());
    queue_.pop_front();
    guard.unlock();
    Serve(std::move(body));
    guard.lock();
  }
  --workers_;
}

// Runs one call on a worker and sends its reply. The target is the root, a QueryInterface or a
// method of an export, and the stub is chosen by the interface the export was sent as.
void QvRpcChannel::Serve(std::vector<uint8_t> body) {
  QvRpcMessage in(this);
  in.Data() = std::move(body);
  in.Rewind(1);
  const uint64_t callId = in.GetU64();
  const uint64_t objectId = in.GetU64();
  const uint32_t method = in.GetU32();

  ServingFrame frame{this, t_serving};
  t_serving = &frame;
  QvRpcMessage out(this);
  HRESULT hr = S_OK;
  if (objectId == 0) {
    // The root: a class object of a local server, or a connection's root.
    const CLSID clsid = in.GetGuid();
    const IID iid = in.GetGuid();
    qvrpc::RootResolver resolver;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Copied so that it runs without the lock: it calls into foreign objects, and Disconnect may
      // clear resolver_ meanwhile.
      resolver = resolver_;
    }
    void* p = nullptr;
    if (in.Failed() || method != 0)
      hr = RPC_E_INVALID_DATA;
    else if (!QvRpcIsInterfaceRegistered(iid))
      hr = E_NOINTERFACE;
    else if (!resolver)
      hr = CO_E_OBJNOTCONNECTED;
    else
      hr = resolver(clsid, iid, &p);
    if (FAILED(hr) && p) {
      static_cast<IUnknown*>(p)->Release();
      p = nullptr;
    }
    // Writes a tag in every case, null on failure, so the caller can always decode the reply. The
    // export holds its own reference, and p is released right after.
    const HRESULT put = out.PutInterface(static_cast<IUnknown*>(p), iid);
    if (p) static_cast<IUnknown*>(p)->Release();
    if (SUCCEEDED(hr) && FAILED(put)) hr = put;
  } else {
    IID iid{};
    // The reference taken here keeps the object alive through the call, even if a release frame or
    // a revocation removes the export meanwhile.
    IUnknown* object = FindExport(objectId, &iid);
    if (object == nullptr) {
      hr = CO_E_OBJNOTCONNECTED;
    } else if (method == 0) {
      const IID wanted = in.GetGuid();
      void* p = nullptr;
      if (in.Failed())
        hr = RPC_E_INVALID_DATA;
      else if (!QvRpcIsInterfaceRegistered(wanted))
        hr = E_NOINTERFACE;
      else
        hr = object->QueryInterface(wanted, &p);
      if (FAILED(hr)) p = nullptr;
      const HRESULT put = out.PutInterface(static_cast<IUnknown*>(p), wanted);
      if (p) static_cast<IUnknown*>(p)->Release();
      if (SUCCEEDED(hr) && FAILED(put)) hr = put;
    } else {
      qvrpc::InterfaceEntry entry;
      // Slots 1 and 2 are AddRef and Release. They are refused as calls, because references travel
      // in frames of their own.
      if (method < 3 || !qvrpc::FindInterface(iid, &entry))
        hr = RPC_E_INVALIDMETHOD;
      else
        hr = entry.stub(object, method, in, out);
    }
    if (object) object->Release();
  }
  t_serving = frame.outer;

  // The layer's own refusals carry no results: the caller returns them as
  // they stand.
  const bool returned = !(out.Data().empty() && (hr == CO_E_OBJNOTCONNECTED || hr == RPC_E_INVALIDMETHOD ||
                                                 hr == RPC_E_INVALID_DATA));
  QvRpcMessage header;
  header.PutU64(callId);
  header.PutU32(static_cast<uint32_t>(hr));
  header.PutU32(returned ? 1 : 0);
  std::vector<uint8_t> reply = Body(kReply, header, &out.Data());
  if (reply.size() > qvrpc::kMaxFrame) {
    // Results too large to carry: the caller gets the failure without them.
    QvRpcMessage small;
    small.PutU64(callId);
    small.PutU32(static_cast<uint32_t>(E_OUTOFMEMORY));
    small.PutU32(0);
    reply = Body(kReply, small, nullptr);
  }
  if (!SendFrame(reply)) Disconnect();
}

// Sends a call and blocks until its reply or the loss of the connection. With *returned false, the
// HRESULT comes without results and results is untouched. It must not run on the reading thread,
// which has to deliver the reply.
HRESULT QvRpcChannel::Call(uint64_t objectId, uint32_t method, const std::vector<uint8_t>& args, bool* returned,
                           std::vector<uint8_t>* results) {
  *returned = false;
  qvrpc::PendingCall call;
  uint64_t callId = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!connected_) return RPC_E_DISCONNECTED;
    callId = nextCallId_++;
  }
  QvRpcMessage header;
  header.PutU64(callId);
  header.PutU64(objectId);
  header.PutU32(method);
  const std::vector<uint8_t> body = Body(kCall, header, &args);
  // Tested before the call is entered in pending_, so there is nothing to undo.
  if (body.size() > qvrpc::kMaxFrame) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Asked again because Disconnect may have run since the first check. An entry added after it
    // has swept pending_ would wait forever.
    if (!connected_) return RPC_E_DISCONNECTED;
    // Entered before the frame is sent: a fast reply that found no entry would be taken for a
    // protocol error and end the connection.
    pending_[callId] = &call;
  }
  // Disconnect marks this call as done too, so the wait below ends at once with
  // RPC_E_DISCONNECTED.
  if (!SendFrame(body)) Disconnect();
  std::unique_lock<std::mutex> guard(lock_);
  call.cv.wait(guard, [&] { return call.done; });
  *returned = call.returned;
  if (call.returned) results->swap(call.results);
  return call.hr;
}

// Once disconnected there is nothing to tell the peer, as it drops its whole export table when it
// sees the connection go.
void QvRpcChannel::SendRelease(uint64_t objectId, uint32_t count) {
  if (!Connected()) return;
  QvRpcMessage m;
  m.PutU64(objectId);
  m.PutU32(count);
  if (!SendFrame(Body(kRelease, m, nullptr))) Disconnect();
}

void QvRpcChannel::SendAddRef(uint64_t objectId) {
  if (!Connected()) return;
  QvRpcMessage m;
  m.PutU64(objectId);
  if (!SendFrame(Body(kAddRef, m, nullptr))) Disconnect();
}

// Counts one reference for the peer. The same pointer sent twice under the same interface keeps
// one id with refs at 2; under another interface it gets a second id. The identity is asked for
// before the lock is taken, as that runs the object's own code.
HRESULT QvRpcChannel::ExportObject(IUnknown* object, REFIID iid, uint64_t* id) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || identity == nullptr)
    identity = object;
  else
    identity->Release();  // the export's own reference keeps it
  std::lock_guard<std::mutex> guard(lock_);
  if (!connected_) return RPC_E_DISCONNECTED;
  for (auto& [eid, e] : exports_) {
    if (e.object == object && e.iid == iid) {
      ++e.refs;
      *id = eid;
      return S_OK;
    }
  }
  object->AddRef();
  *id = nextExportId_++;
  // The identity is stored without a reference and lives through the one on object. Id 0 stands
  // for the root in call frames, so it must not be given to an export.
  exports_[*id] = qvrpc::Export{object, iid, identity, 1};
  return S_OK;
}

// Returns the object with a reference added under the lock, which the caller must release. Null
// means that the id is unknown or revoked.
IUnknown* QvRpcChannel::FindExport(uint64_t id, IID* iid) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = exports_.find(id);
  if (it == exports_.end()) return nullptr;
  it->second.object->AddRef();
  if (iid) *iid = it->second.iid;
  return it->second.object;
}

// Takes back references counted for the peer. With refs at 3, a count of 1 leaves 2; a count equal
// to or above refs removes the export, so the number cannot wrap below zero.
void QvRpcChannel::DropRemoteRefs(uint64_t id, uint64_t count, bool onReader) {
  IUnknown* gone = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = exports_.find(id);
    if (it == exports_.end()) return;  // revoked meanwhile
    if (it->second.refs > count) {
      it->second.refs -= count;
      return;
    }
    gone = it->second.object;
    exports_.erase(it);
    if (onReader && connected_) {
      // What the last Release runs may call or send: never on the reading
      // thread, which must go on reading for the calls it would wait for.
      releases_.push_back(gone);
      WakeWorker();
      return;
    }
  }
  gone->Release();
}

// Removes all exports of one object, under every interface, however many references the peer still
// holds. Later calls on those ids get CO_E_OBJNOTCONNECTED. The releases wait until the lock is
// free.
void QvRpcChannel::RevokeIdentity(IUnknown* identity) {
  std::vector<IUnknown*> gone;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = exports_.begin(); it != exports_.end();) {
      if (it->second.identity == identity) {
        gone.push_back(it->second.object);
        it = exports_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (IUnknown* p : gone) p->Release();
}

size_t QvRpcChannel::ExportCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return exports_.size();
}

// ---- interface pointers in messages -------------------------------------------------------
HRESULT QvRpcMessage::PutInterface(IUnknown* p, REFIID iid) {
  if (p == nullptr) {
    PutU32(kTagNull);
    return S_OK;
  }
  HRESULT hr = S_OK;
  // A message without a channel can carry only null, since an export belongs to one connection.
  if (channel_ == nullptr)
    hr = E_UNEXPECTED;
  else if (!QvRpcIsInterfaceRegistered(iid))
    hr = E_NOINTERFACE;
  if (SUCCEEDED(hr)) {
    QvRpcImport* import = ImportOf(p);
    // Only a proxy of this same channel goes back as the peer's own object. A proxy of another
    // connection is exported like a local object, and this process then passes the calls on.
    if (import && import->channel.get() == channel_) {
      // Goes out at once, while the message is still being built, so it is ahead of that message
      // on the wire.
      channel_->SendAddRef(import->id);
      PutU32(kTagYours);
      PutU64(import->id);
      PutGuid(import->iid);
      return S_OK;
    }
    uint64_t id = 0;
    hr = channel_->ExportObject(p, iid, &id);
    if (SUCCEEDED(hr)) {
      PutU32(kTagSenders);
      PutU64(id);
      PutGuid(iid);
      return S_OK;
    }
  }
  PutU32(kTagNull);
  return hr;
}

// A null pointer gives S_OK with *ppv null, so callers must test the pointer as well. A malformed
// tag or an unusable interface also marks the message as failed, which stops the decoding of what
// follows.
HRESULT QvRpcMessage::GetInterface(REFIID iid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  const uint32_t tag = GetU32();
  if (failed_) return RPC_E_INVALID_DATA;
  if (tag == kTagNull) return S_OK;
  const uint64_t id = GetU64();
  const IID wireIid = GetGuid();
  if (failed_ || channel_ == nullptr || (tag != kTagSenders && tag != kTagYours)) {
    failed_ = true;
    return RPC_E_INVALID_DATA;
  }
  if (tag == kTagYours) {
    IID exportIid{};
    IUnknown* object = channel_->FindExport(id, &exportIid);
    if (object == nullptr) return CO_E_OBJNOTCONNECTED;
    // FindExport has already taken a reference, so the object survives this even if the lent one
    // was the last. The caller ends up with the original object and not a proxy.
    channel_->DropRemoteRefs(id, 1);  // the reference lent for the way back
    HRESULT hr = object->QueryInterface(iid, ppv);
    object->Release();
    return hr;
  }
  qvrpc::InterfaceEntry entry;
  if (wireIid != iid || !qvrpc::FindInterface(iid, &entry)) {
    // The sender has counted a reference for us. If it were not returned, the object would stay
    // exported until the connection ends.
    channel_->SendRelease(id, 1);
    failed_ = true;
    return wireIid != iid ? RPC_E_INVALID_DATA : E_NOINTERFACE;
  }
  // Holds one of the peer's references and a shared_ptr to the channel, so the channel outlives
  // its proxies. The same object received twice gives two imports, each with its own reference.
  auto* import = new QvRpcImport{channel_->shared_from_this(), id, iid};
  HRESULT hr = entry.createProxy(import, ppv);
  if (FAILED(hr)) {
    *ppv = nullptr;
    QvRpcImportRelease(import);
  }
  return hr;
}

// ---- calls and imports ----------------------------------------------------------------------
QvRpcCall::QvRpcCall(QvRpcImport* target, uint32_t method) : target_(target), method_(method) {
  if (target_) {
    in_.SetChannel(target_->channel.get());
    out_.SetChannel(target_->channel.get());
  }
}

// Returned() tells a reply with results from a refusal or a lost connection, which hr alone cannot
// do. out_ is filled directly, so its read position is set back to the start.
HRESULT QvRpcCall::Invoke() {
  returned_ = false;
  if (target_ == nullptr) return E_POINTER;
  if (in_.Failed()) return E_INVALIDARG;
  bool returned = false;
  std::vector<uint8_t> results;
  const HRESULT hr = target_->channel->Call(target_->id, method_, in_.Data(), &returned, &results);
  returned_ = returned;
  out_.Data() = std::move(results);
  out_.Rewind(0);
  return hr;
}

extern "C" HRESULT QvRpcImportQueryInterface(QvRpcImport* import, REFIID iid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (import == nullptr) return E_POINTER;
  // Without a registered proxy the answer could not be used, so the round trip is saved.
  if (!QvRpcIsInterfaceRegistered(iid)) return E_NOINTERFACE;
  QvRpcCall call(import, 0);
  call.In().PutGuid(iid);
  HRESULT hr = call.Invoke();
  if (!call.Returned()) return hr;
  void* p = nullptr;
  // Decoded even when hr is a failure, so that a pointer sent along with it is released and not
  // leaked.
  const HRESULT got = call.Out().GetInterface(iid, &p);
  if (FAILED(hr)) {
    if (p) static_cast<IUnknown*>(p)->Release();
    return hr;
  }
  if (FAILED(got) || p == nullptr) return FAILED(got) ? got : E_NOINTERFACE;
  *ppv = p;
  return hr;
}

extern "C" void QvRpcImportRelease(QvRpcImport* import) {
  if (import == nullptr) return;
  import->channel->SendRelease(import->id, 1);
  delete import;
}

// ---- registration -----------------------------------------------------------------------------
bool qvrpc::FindInterface(REFIID iid, InterfaceEntry* entry) {
  static std::once_flag once;
  // Done before the lock is taken: the registration takes InterfacesLock itself, and the mutex is
  // not recursive.
  std::call_once(once, RegisterBuiltinInterfaces);
  std::lock_guard<std::mutex> guard(InterfacesLock());
  auto it = Interfaces().find(iid);
  if (it == Interfaces().end()) return false;
  // Copied out, so that the stub or proxy function runs without the lock.
  if (entry) *entry = it->second;
  return true;
}

namespace qvrpc {
void RegisterInterfaceEntry(REFIID iid, QvRpcCreateProxyFn createProxy, QvRpcStubFn stub) {
  std::lock_guard<std::mutex> guard(InterfacesLock());
  Interfaces()[iid] = InterfaceEntry{createProxy, stub};
}
}  // namespace qvrpc

// The interface is process-wide, and a later registration replaces an earlier one. IUnknown is
// excluded because its methods are handled by the channel and not by a stub.
extern "C" HRESULT QvRpcRegisterInterface(REFIID iid, QvRpcCreateProxyFn createProxy, QvRpcStubFn stub) {
  if (createProxy == nullptr || stub == nullptr || iid == IID_IUnknown) return E_INVALIDARG;
  qvrpc::FindInterface(iid, nullptr);  // the built-ins first, so that these may replace them
  qvrpc::RegisterInterfaceEntry(iid, createProxy, stub);
  return S_OK;
}

extern "C" BOOL QvRpcIsInterfaceRegistered(REFIID iid) { return qvrpc::FindInterface(iid, nullptr) ? TRUE : FALSE; }

// ---- connections ------------------------------------------------------------------------------
std::shared_ptr<QvRpcChannel> qvrpc::OpenChannel(int fd, RootResolver resolver, bool endProcessOnLoss) {
  auto channel = std::make_shared<QvRpcChannel>(fd);
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  // Read before Start, so that the first served call already sees who the peer is.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    channel->peerPid = cred.pid;
    channel->peerUid = cred.uid;
  }
  channel->Start(std::move(resolver), endProcessOnLoss);
  return channel;
}

HRESULT qvrpc::GetPeerRoot(const std::shared_ptr<QvRpcChannel>& channel, REFCLSID clsid, REFIID iid, void** ppv) {
  *ppv = nullptr;
  if (!QvRpcIsInterfaceRegistered(iid)) return E_NOINTERFACE;
  // Needs no channel, since it carries only two GUIDs; the reply does, because it brings an
  // interface pointer.
  QvRpcMessage args;
  args.PutGuid(clsid);
  args.PutGuid(iid);
  bool returned = false;
  std::vector<uint8_t> results;
  HRESULT hr = channel->Call(0, 0, args.Data(), &returned, &results);
  if (!returned) return hr;
  QvRpcMessage out(channel.get());
  out.Data() = std::move(results);
  void* p = nullptr;
  const HRESULT got = out.GetInterface(iid, &p);
  if (FAILED(hr)) {
    if (p) static_cast<IUnknown*>(p)->Release();
    return hr;
  }
  if (FAILED(got) || p == nullptr) return FAILED(got) ? got : E_NOINTERFACE;
  *ppv = p;
  return hr;
}

// Takes over a valid socket in every case: it is closed even when there is nowhere to put the
// connection. Without a root, a peer that asks for one gets CO_E_OBJNOTCONNECTED.
extern "C" HRESULT QvRpcOpenConnection(int socketFd, IUnknown* root, QvRpcConnection** connection) {
  if (connection == nullptr) {
    if (socketFd >= 0) close(socketFd);
    return E_POINTER;
  }
  *connection = nullptr;
  if (socketFd < 0) return E_INVALIDARG;
  qvrpc::RootResolver resolver;
  if (root) {
    root->AddRef();
    // The resolver is copied for each root request. The shared_ptr makes all copies share one
    // reference to root, which is released when the last copy goes.
    std::shared_ptr<IUnknown> held(root, [](IUnknown* p) { p->Release(); });
    resolver = [held](REFCLSID, REFIID iid, void** ppv) { return held->QueryInterface(iid, ppv); };
  }
  *connection = new QvRpcConnection{qvrpc::OpenChannel(socketFd, std::move(resolver), false)};
  return S_OK;
}

extern "C" HRESULT QvRpcGetPeerRoot(QvRpcConnection* connection, REFIID iid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (connection == nullptr) return E_INVALIDARG;
  // The class id is null because a resolver made by QvRpcOpenConnection ignores it.
  return qvrpc::GetPeerRoot(connection->channel, GUID_NULL, iid, ppv);
}

extern "C" void QvRpcCloseConnection(QvRpcConnection* connection) {
  if (connection == nullptr) return;
  // Needed because the reading thread and any proxies own the channel too; deleting the handle
  // alone would leave the connection open. Proxies that remain fail with RPC_E_DISCONNECTED.
  connection->channel->Disconnect();
  delete connection;
}

// ---- queries ------------------------------------------------------------------------------------
extern "C" BOOL QvRpcGetCallingPeer(DWORD* processId, DWORD* userId) {
  if (t_serving == nullptr) return FALSE;
  if (processId) *processId = static_cast<DWORD>(t_serving->channel->peerPid);
  if (userId) *userId = static_cast<DWORD>(t_serving->channel->peerUid);
  return TRUE;
}

extern "C" HRESULT QvRpcIsConnected(IUnknown* proxy) {
  if (proxy == nullptr) return E_POINTER;
  QvRpcImport* import = ImportOf(proxy);
  // S_FALSE means a local object, which has no connection to lose.
  if (import == nullptr) return S_FALSE;
  return import->channel->Connected() ? S_OK : RPC_E_DISCONNECTED;
}

// Cuts an object off from all peers on all channels. The comparison is by the IUnknown pointer,
// the same identity that ExportObject stores, so any interface of the object will do.
extern "C" HRESULT CoDisconnectObject(IUnknown* pUnk, DWORD dwReserved) {
  if (pUnk == nullptr) return E_INVALIDARG;
  IUnknown* identity = nullptr;
  if (FAILED(pUnk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || identity == nullptr)
    identity = pUnk;
  else
    identity->Release();
  // Strong references are gathered first, so that ChannelsLock is free when RevokeIdentity
  // releases objects, whose code may open or search channels.
  std::vector<std::shared_ptr<QvRpcChannel>> channels;
  {
    std::lock_guard<std::mutex> guard(ChannelsLock());
    for (auto& w : Channels())
      if (auto c = w.lock()) channels.push_back(std::move(c));
  }
  for (auto& c : channels) c->RevokeIdentity(identity);
  return S_OK;
}

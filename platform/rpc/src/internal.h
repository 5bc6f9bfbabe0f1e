// Shared between the files of the cross-process layer.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "rpc/rpc.h"

namespace qvrpc {

// The largest frame either side sends or accepts (a bigger one ends the
// connection); stream proxies cut their transfers to stay below it.
constexpr uint32_t kMaxFrame = 64u << 20;
constexpr uint32_t kStreamChunk = 16u << 20;

// Answers the peer's request for the root object (a class object of a local
// server, or the root of QvRpcOpenConnection).
using RootResolver = std::function<HRESULT(REFCLSID clsid, REFIID iid, void** ppv)>;

struct Export {
  IUnknown* object = nullptr;    // an `iid` pointer; the export's reference
  IID iid{};
  IUnknown* identity = nullptr;  // its IUnknown, for CoDisconnectObject (no reference)
  uint64_t refs = 0;             // the peer's references
};

struct Frame {
  std::vector<uint8_t> body;
};

struct PendingCall {
  bool done = false;
  bool returned = false;
  HRESULT hr = S_OK;
  std::vector<uint8_t> results;
  std::condition_variable cv;
};

}  // namespace qvrpc

struct QvRpcChannel : std::enable_shared_from_this<QvRpcChannel> {
  explicit QvRpcChannel(int fd);
  ~QvRpcChannel();

  // Starts the reading thread; the channel lives at least as long as it runs.
  void Start(qvrpc::RootResolver resolver, bool endProcessOnLoss);
  // Ends the connection: wakes the calls waiting, releases the exports.
  void Disconnect();
  bool Connected();

  // A call of `method` on the peer's object `objectId` (0: the root).
  HRESULT Call(uint64_t objectId, uint32_t method, const std::vector<uint8_t>& args, bool* returned,
               std::vector<uint8_t>* results);
  void SendRelease(uint64_t objectId, uint32_t count);
  void SendAddRef(uint64_t objectId);

  // Export tables.
  HRESULT ExportObject(IUnknown* object, REFIID iid, uint64_t* id);
  // The exported object `id` with a new reference, or null.
  IUnknown* FindExport(uint64_t id, IID* iid);
  // onReader: the reading thread drops them; a last Release goes to a worker.
  void DropRemoteRefs(uint64_t id, uint64_t count, bool onReader = false);
  void RevokeIdentity(IUnknown* identity);
  size_t ExportCount();

  const int fd;
  pid_t peerPid = 0;
  uid_t peerUid = static_cast<uid_t>(-1);

 private:
  void ReadLoop();
  bool ReadFull(void* p, size_t n);
  bool SendFrame(const std::vector<uint8_t>& body);
  bool Enqueue(std::vector<uint8_t> body);
  void WakeWorker();
  void WorkerLoop();
  void Serve(std::vector<uint8_t> body);
  bool HandleFrame(std::vector<uint8_t>& body);

  std::mutex writeLock_;
  std::mutex lock_;
  bool connected_ = true;
  bool endProcessOnLoss_ = false;
  qvrpc::RootResolver resolver_;
  uint64_t nextCallId_ = 1;
  std::map<uint64_t, qvrpc::PendingCall*> pending_;
  uint64_t nextExportId_ = 1;
  std::map<uint64_t, qvrpc::Export> exports_;
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<IUnknown*> releases_;  // exports whose last reference goes
  std::condition_variable queueCv_;
  int workers_ = 0;
  int idle_ = 0;
};

struct QvRpcImport {
  std::shared_ptr<QvRpcChannel> channel;
  uint64_t id = 0;
  IID iid{};
};

struct QvRpcConnection {
  std::shared_ptr<QvRpcChannel> channel;
};

namespace qvrpc {

struct InterfaceEntry {
  QvRpcCreateProxyFn createProxy = nullptr;
  QvRpcStubFn stub = nullptr;
};
// The registered proxy and stub of an interface (IUnknown included).
bool FindInterface(REFIID iid, InterfaceEntry* entry);
// The built-in interfaces, registered once by FindInterface.
void RegisterBuiltinInterfaces();

// Makes a channel over a connected socket, records the peer's identity and
// starts it.
std::shared_ptr<QvRpcChannel> OpenChannel(int fd, RootResolver resolver, bool endProcessOnLoss);

// Asks the peer for its root (a class object): a proxy for `iid`.
HRESULT GetPeerRoot(const std::shared_ptr<QvRpcChannel>& channel, REFCLSID clsid, REFIID iid, void** ppv);

}  // namespace qvrpc

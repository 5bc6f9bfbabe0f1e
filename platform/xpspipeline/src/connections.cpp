// Part queues, byte pipes and file streams between the stages.
#include "connections.h"

#include <cstdio>
#include <cstring>

namespace qv::xps {
namespace {

// Carries parts and bytes from one pipeline stage to the next, and loads whole files as read
// streams. Create on PartQueue or BytePipe makes the shared object and two COM faces, each holding
// it by shared_ptr, so it lives as long as either face or the caller needs it. Producers wait
// while it is full and consumers while it is empty, on a single condition variable under a single
// lock. Closing lets the consumer drain what is left, while aborting makes both sides return
// kCancelled at once.
class CQueueProducer final : public IXpsDocumentConsumer, RefCounted {
 public:
  explicit CQueueProducer(std::shared_ptr<PartQueue> q) : m_queue(std::move(q)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IXpsDocumentConsumer>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP SendXpsUnknown(IUnknown* p) override { return Send(p); }
  STDMETHODIMP SendXpsDocument(IXpsDocument* p) override { return Send(p); }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence* p) override { return Send(p); }
  STDMETHODIMP SendFixedDocument(IFixedDocument* p) override { return Send(p); }
  STDMETHODIMP SendFixedPage(IFixedPage* p) override { return Send(p); }
  STDMETHODIMP CloseSender() override { return m_queue->Close(); }
  STDMETHODIMP GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** part, IPrintWriteStream** stream) override;

 private:
  // Typed parts all travel as IUnknown; the consumer has to query for the interface it wants.
  HRESULT Send(IUnknown* p) { return p ? m_queue->Push(p) : E_POINTER; }
  std::shared_ptr<PartQueue> m_queue;
};

class CQueueConsumer final : public IXpsDocumentProvider, RefCounted {
 public:
  explicit CQueueConsumer(std::shared_ptr<PartQueue> q) : m_queue(std::move(q)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IXpsDocumentProvider>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP GetXpsPart(IUnknown** part) override { return part ? m_queue->Pop(part) : E_POINTER; }

 private:
  std::shared_ptr<PartQueue> m_queue;
};

}  // namespace

// New parts are the same whichever stage makes them: the package writer's.
HRESULT NewEmptyPart(const WCHAR* uri, REFIID riid, void** part, IPrintWriteStream** stream);

// Defined outside the class because NewEmptyPart is declared only after the unnamed namespace.
STDMETHODIMP CQueueProducer::GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** part, IPrintWriteStream** stream) {
  return NewEmptyPart(uri, riid, part, stream);
}

void PartQueue::Create(std::shared_ptr<PartQueue>* queue, IXpsDocumentConsumer** producer,
                       IXpsDocumentProvider** consumer) {
  *queue = std::make_shared<PartQueue>();
  *producer = new CQueueProducer(*queue);
  *consumer = new CQueueConsumer(*queue);
}

PartQueue::~PartQueue() {
  // Parts that were never popped still carry the reference taken in Push.
  for (IUnknown* p : m_parts) p->Release();
}

HRESULT PartQueue::Push(IUnknown* part) {
  std::unique_lock<std::mutex> lock(m_lock);
  // With 16 parts queued, a 17th Push sleeps here until Pop makes room or the queue is closed,
  // aborted or left by its consumer.
  m_changed.wait(lock, [&] { return m_aborted || m_gone || m_closed || m_parts.size() < kQueueParts; });
  if (m_aborted) return kCancelled;
  if (m_closed) return E_UNEXPECTED;
  // Success without queuing: the producer carries on, and no reference is taken on the dropped
  // part.
  if (m_gone) return S_OK;
  // This reference belongs to the queue until Pop hands it to the caller.
  part->AddRef();
  m_parts.push_back(part);
  m_changed.notify_all();
  return S_OK;
}

HRESULT PartQueue::Close() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_closed = true;
  // Wakes a consumer waiting on an empty queue, which then sees the end of the job.
  m_changed.notify_all();
  return m_aborted ? kCancelled : S_OK;
}

bool PartQueue::Closed() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_closed;
}

HRESULT PartQueue::Pop(IUnknown** part) {
  *part = nullptr;
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait(lock, [&] { return m_aborted || m_closed || !m_parts.empty(); });
  // Tested before the parts, so an abort wins over whatever is still queued.
  if (m_aborted) return kCancelled;
  if (m_parts.empty()) return S_OK;  // closed: the end of the job
  *part = m_parts.front();
  // The queue's reference passes to the caller, so there is neither an AddRef nor a Release here.
  m_parts.pop_front();
  // notify_all, because producers and consumers wait on the same variable for different
  // conditions, and waking only one could pick the wrong side.
  m_changed.notify_all();
  return S_OK;
}

void PartQueue::Abort() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_aborted = true;
  m_changed.notify_all();
}

void PartQueue::ConsumerGone() {
  // The parts are swapped out and released after the lock is dropped, since a last Release runs a
  // part's own cleanup, which should not happen while other threads wait for the queue.
  std::deque<IUnknown*> drop;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_gone = true;
    drop.swap(m_parts);
    m_changed.notify_all();
  }
  for (IUnknown* p : drop) p->Release();
}

// ---- byte pipe -------------------------------------------------------------------------

class CPipeWriter final : public IPrintWriteStream, RefCounted {
 public:
  explicit CPipeWriter(std::shared_ptr<BytePipe> p) : m_pipe(std::move(p)) {}
  // A writer released without Close still ends the stream; otherwise the reader would wait for
  // ever.
  ~CPipeWriter() { m_pipe->Close(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IPrintWriteStream>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  STDMETHODIMP WriteBytes(const void* data, ULONG n, ULONG* written) override { return m_pipe->Write(data, n, written); }
  STDMETHODIMP_(void) Close() override { m_pipe->Close(); }

 private:
  std::shared_ptr<BytePipe> m_pipe;
};

class CPipeReader final : public IPrintReadStream, RefCounted {
 public:
  explicit CPipeReader(std::shared_ptr<BytePipe> p) : m_pipe(std::move(p)) {}
  // Frees a writer that is waiting for room once nobody is left to read.
  ~CPipeReader() { m_pipe->ConsumerGone(); }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IPrintReadStream>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }
  // A pipe only tells where it is.
  STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override {
    if (move != 0 || origin != STREAM_SEEK_CUR) return E_NOTIMPL;
    if (position) *position = m_pipe->Position();
    return S_OK;
  }
  STDMETHODIMP ReadBytes(void* data, ULONG n, ULONG* read, BOOL* eof) override { return m_pipe->Read(data, n, read, eof); }

 private:
  std::shared_ptr<BytePipe> m_pipe;
};

void BytePipe::Create(std::shared_ptr<BytePipe>* pipe, IPrintWriteStream** producer, IPrintReadStream** consumer) {
  *pipe = std::make_shared<BytePipe>();
  *producer = new CPipeWriter(*pipe);
  *consumer = new CPipeReader(*pipe);
}

// Returns only when all n bytes are in the pipe or dropped, so a write larger than the pipe goes
// in by pieces as the reader drains it.
HRESULT BytePipe::Write(const void* data, ULONG n, ULONG* written) {
  if (written) *written = 0;
  if (!data && n) return E_POINTER;
  const char* p = static_cast<const char*>(data);
  ULONG done = 0;
  std::unique_lock<std::mutex> lock(m_lock);
  while (done < n) {
    m_changed.wait(lock, [&] { return m_aborted || m_gone || m_closed || m_bytes.size() < kPipeBytes; });
    if (m_aborted) return kCancelled;
    if (m_closed) return E_UNEXPECTED;
    if (m_gone) {
      // Reports the rest as written, so the producer does not take a departed reader for an error.
      done = n;
      break;
    }
    // The wait ended with less than kPipeBytes held, so room is at least 1 and each round moves
    // forward. With 1,048,000 bytes held, a write of 1,000 puts in 576 and waits to add the other
    // 424.
    size_t room = kPipeBytes - m_bytes.size();
    size_t take = std::min<size_t>(room, n - done);
    m_bytes.insert(m_bytes.end(), p + done, p + done + take);
    done += static_cast<ULONG>(take);
    m_changed.notify_all();
  }
  if (written) *written = done;
  return S_OK;
}

void BytePipe::Close() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_closed = true;
  m_changed.notify_all();
}

bool BytePipe::Closed() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_closed;
}

HRESULT BytePipe::Read(void* data, ULONG n, ULONG* read, BOOL* eof) {
  if (read) *read = 0;
  if (eof) *eof = FALSE;
  if (!data && n) return E_POINTER;
  std::unique_lock<std::mutex> lock(m_lock);
  // A request for 0 bytes does not wait. Otherwise one byte is enough to go on, so a read may
  // return less than was asked for.
  m_changed.wait(lock, [&] { return m_aborted || m_closed || !m_bytes.empty() || n == 0; });
  if (m_aborted) return kCancelled;
  size_t take = std::min<size_t>(n, m_bytes.size());
  std::copy(m_bytes.begin(), m_bytes.begin() + static_cast<long>(take), static_cast<char*>(data));
  m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<long>(take));
  m_position += take;
  if (read) *read = static_cast<ULONG>(take);
  // The end is reported along with the last bytes: with 10 left in a closed pipe, a read of 100
  // gives 10 and TRUE. If the close comes after the pipe was drained, the next read gives 0 and
  // TRUE.
  if (eof) *eof = m_closed && m_bytes.empty() ? TRUE : FALSE;
  // Lets a waiting writer use the room just made.
  m_changed.notify_all();
  return S_OK;
}

void BytePipe::Abort() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_aborted = true;
  m_changed.notify_all();
}

void BytePipe::ConsumerGone() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_gone = true;
  // Nobody will read these bytes, and later writes are dropped before they reach the buffer.
  m_bytes.clear();
  m_changed.notify_all();
}

HRESULT CreateFileReadStream(const std::string& path, IPrintReadStream** out) {
  *out = nullptr;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  ContentBuilder builder;
  std::vector<char> buffer(0x10000);
  for (;;) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
    if (got == 0) {
      // A count of 0 means either the end or an error, and ferror must be asked before the file is
      // closed.
      bool bad = std::ferror(f);
      std::fclose(f);
      if (bad) return STG_E_READFAULT;
      break;
    }
    HRESULT hr = builder.Append(buffer.data(), got);
    if (FAILED(hr)) {
      std::fclose(f);
      return hr;
    }
  }
  // The stream reads the builder's copy, so the file at path is no longer needed.
  return CreateContentReadStream(builder.Finish(), out);
}

}  // namespace qv::xps

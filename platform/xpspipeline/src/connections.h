// What stands between two stages of a pipeline: a bounded part queue or a
// bounded byte pipe. Both can be aborted (every waiting call returns
// kCancelled) and told that their consumer has gone (what is sent then is
// dropped, so a producer never waits for a reader that left).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "content.h"

namespace qv::xps {

inline constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(1223);  // ERROR_CANCELLED
inline constexpr size_t kQueueParts = 16;
inline constexpr size_t kPipeBytes = 1u << 20;

class PartQueue {
 public:
  // The producer's and the consumer's faces (each holds the queue).
  static void Create(std::shared_ptr<PartQueue>* queue, IXpsDocumentConsumer** producer,
                     IXpsDocumentProvider** consumer);
  HRESULT Push(IUnknown* part);  // waits while the queue is full
  HRESULT Close();               // no more parts
  HRESULT Pop(IUnknown** part);  // waits for a part; null after the close
  void Abort();
  void ConsumerGone();
  bool Closed();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<IUnknown*> m_parts;
  bool m_closed = false, m_aborted = false, m_gone = false;
 public:
  ~PartQueue();
};

class BytePipe {
 public:
  static void Create(std::shared_ptr<BytePipe>* pipe, IPrintWriteStream** producer, IPrintReadStream** consumer);
  HRESULT Write(const void* data, ULONG n, ULONG* written);
  void Close();
  HRESULT Read(void* data, ULONG n, ULONG* read, BOOL* eof);
  void Abort();
  void ConsumerGone();
  bool Closed();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<char> m_bytes;
  uint64_t m_position = 0;
  bool m_closed = false, m_aborted = false, m_gone = false;
  friend class CPipeReader;
 public:
  uint64_t Position() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_position;
  }
};

// A read stream over a whole file at a Linux path.
HRESULT CreateFileReadStream(const std::string& path, IPrintReadStream** out);

}  // namespace qv::xps

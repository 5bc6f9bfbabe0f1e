// Part content: bytes in memory, or in an unnamed temporary file under the
// system root's temp folder once they pass a threshold, so that large parts
// do not stay in memory. Content is immutable once built and shared by the
// streams that read it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xpspipeline/filterpipeline.h"

namespace qv::xps {

// Bytes kept in memory before a builder moves them to a temporary file.
inline constexpr size_t kSpillThreshold = 1u << 20;
// The largest part the pipeline accepts (the streams count in 32 bits).
inline constexpr uint64_t kMaxPartSize = 0xFFFFFFFFull;

class Content {
 public:
  Content() = default;
  ~Content();
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;

  uint64_t Size() const { return m_size; }
  // Up to n bytes at offset; the count read (0 at or past the end), or -1.
  long long ReadAt(uint64_t offset, void* buffer, size_t n) const;
  // The whole content (for small parts such as markup and relationships).
  HRESULT ReadAll(std::string* out) const;

  static std::shared_ptr<Content> FromBytes(std::string bytes);

 private:
  friend class ContentBuilder;
  std::string m_memory;
  int m_fd = -1;
  uint64_t m_size = 0;
};

class ContentBuilder {
 public:
  ContentBuilder() : m_content(std::make_shared<Content>()) {}
  HRESULT Append(const void* data, size_t n);
  std::shared_ptr<Content> Finish();
  uint64_t Size() const { return m_content->m_size; }

 private:
  std::shared_ptr<Content> m_content;
};

// A temporary file under the system root's temp folder, unlinked at once;
// the descriptor, or -1.
int OpenTemporaryFile();

// A read stream over content.
HRESULT CreateContentReadStream(std::shared_ptr<const Content> content, IPrintReadStream** out);

// A write stream that builds new content and hands it to `done` when it is
// closed (also at its last release when it was not closed: the content is
// then dropped and `done` gets null).
using ContentDone = std::function<void(std::shared_ptr<Content>)>;
HRESULT CreateContentWriteStream(ContentDone done, IPrintWriteStream** out);

// Reference counting for the objects of this area.
class RefCounted {
 protected:
  ULONG DoAddRef() { return static_cast<ULONG>(__atomic_add_fetch(&m_refs, 1, __ATOMIC_SEQ_CST)); }
  template <class Self>
  ULONG DoRelease(Self* self) {
    LONG n = __atomic_sub_fetch(&m_refs, 1, __ATOMIC_SEQ_CST);
    if (n == 0) delete self;
    return static_cast<ULONG>(n);
  }
  LONG m_refs = 1;
};

// QueryInterface of an object with one interface besides IUnknown.
template <class I, class Self>
HRESULT QueryOne(Self* self, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == QvIidOf<I>::value) {
    *ppv = static_cast<I*>(self);
    self->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

}  // namespace qv::xps

// Part content and its streams.
#include "content.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "win32/files.h"

namespace qv::xps {

// Stores part content and gives it COM read and write streams. ContentBuilder gathers the bytes,
// in memory at first and in an unlinked temporary file once they pass the threshold, and Finish
// hands them over as a shared Content. Read streams each keep a position of their own over that
// Content, while a write stream fills a builder and passes the result to its callback on Close. A
// descriptor of 0 or more marks content held in a file, and closing it here also frees the file's
// disk space.
Content::~Content() {
  if (m_fd >= 0) close(m_fd);
}

long long Content::ReadAt(uint64_t offset, void* buffer, size_t n) const {
  if (offset >= m_size) return 0;
  // Cut by subtraction, so offset + n cannot overflow. With 100 bytes, offset 90 and n 50, n
  // becomes 10.
  if (n > m_size - offset) n = static_cast<size_t>(m_size - offset);
  if (m_fd < 0) {
    std::memcpy(buffer, m_memory.data() + offset, n);
    return static_cast<long long>(n);
  }
  size_t done = 0;
  while (done < n) {
    // pread takes the offset as an argument and leaves the descriptor's own position alone, so
    // streams sharing this content do not disturb each other.
    ssize_t got = pread(m_fd, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(offset + done));
    if (got <= 0) return got == 0 ? static_cast<long long>(done) : -1;
    done += static_cast<size_t>(got);
  }
  return static_cast<long long>(done);
}

HRESULT Content::ReadAll(std::string* out) const {
  if (m_fd < 0) {
    *out = m_memory;
    return S_OK;
  }
  out->resize(static_cast<size_t>(m_size));
  // A short read counts as a failure here, though ReadAt itself returns it as a plain count.
  return ReadAt(0, out->data(), out->size()) == static_cast<long long>(m_size) ? S_OK : STG_E_READFAULT;
}

std::shared_ptr<Content> Content::FromBytes(std::string bytes) {
  ContentBuilder b;
  if (FAILED(b.Append(bytes.data(), bytes.size()))) return nullptr;
  return b.Finish();
}

int OpenTemporaryFile() {
  char16_t folder[MAX_PATH + 1] = {};
  DWORD n = GetTempPathW(MAX_PATH, folder);
  std::string dir;
  // A result above MAX_PATH is the size needed, not a path, so it falls back to /tmp like a
  // failure.
  if (n == 0 || n > MAX_PATH || !QvWindowsToLinuxPath(folder, &dir)) dir = "/tmp";
  std::string pattern = dir + "/qvxps-XXXXXX";
  int fd = mkstemp(pattern.data());
  // mkstemp has put the real name into pattern. Once unlinked, the file lasts just as long as its
  // descriptor.
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

HRESULT ContentBuilder::Append(const void* data, size_t n) {
  Content& c = *m_content;
  if (n == 0) return S_OK;
  // A part may reach kMaxPartSize exactly; one byte more is refused before anything is stored.
  if (c.m_size + n > kMaxPartSize) return STG_E_MEDIUMFULL;
  // Exactly 1,048,576 bytes still stay in memory. With 1,048,000 held, adding 1,000 makes
  // 1,049,000 and moves the content to a file, where later appends go too.
  if (c.m_fd < 0 && c.m_memory.size() + n > kSpillThreshold) {
    c.m_fd = OpenTemporaryFile();
    if (c.m_fd < 0) return STG_E_WRITEFAULT;
    // The bytes held so far go first, so that file offsets match content offsets.
    if (!c.m_memory.empty() && write(c.m_fd, c.m_memory.data(), c.m_memory.size()) !=
                                   static_cast<ssize_t>(c.m_memory.size()))
      return STG_E_WRITEFAULT;
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(c.m_memory);
  }
  if (c.m_fd >= 0) {
    size_t done = 0;
    while (done < n) {
      // write may take fewer bytes than asked, so the loop sends the rest.
      ssize_t w = write(c.m_fd, static_cast<const char*>(data) + done, n - done);
      if (w <= 0) return STG_E_WRITEFAULT;
      done += static_cast<size_t>(w);
    }
  } else {
    c.m_memory.append(static_cast<const char*>(data), n);
  }
  // Counted only once all n bytes are stored, because ReadAt trusts m_size for its limit.
  c.m_size += n;
  return S_OK;
}

std::shared_ptr<Content> ContentBuilder::Finish() {
  auto c = std::move(m_content);
  // A fresh Content leaves the builder usable and keeps later appends away from what was handed
  // out.
  m_content = std::make_shared<Content>();
  return c;
}

namespace {

class CContentReadStream final : public IPrintReadStream, RefCounted {
 public:
  explicit CContentReadStream(std::shared_ptr<const Content> c) : m_content(std::move(c)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IPrintReadStream>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }

  STDMETHODIMP Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override {
    long long base = 0;
    if (origin == STREAM_SEEK_SET)
      base = 0;
    else if (origin == STREAM_SEEK_CUR)
      base = static_cast<long long>(m_position);
    else if (origin == STREAM_SEEK_END)
      base = static_cast<long long>(m_content->Size());
    else
      return STG_E_INVALIDFUNCTION;
    long long target = base + move;
    // A target before the start is refused and the position stays. One past the end is accepted,
    // and reads there give 0 bytes and eof.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<uint64_t>(target);
    if (position) *position = m_position;
    return S_OK;
  }
  STDMETHODIMP ReadBytes(void* buffer, ULONG requested, ULONG* read, BOOL* eof) override {
    if (!buffer && requested) return E_POINTER;
    long long got = m_content->ReadAt(m_position, buffer, requested);
    if (got < 0) return STG_E_READFAULT;
    m_position += static_cast<uint64_t>(got);
    if (read) *read = static_cast<ULONG>(got);
    // TRUE comes with the read that reaches the end, not with an extra empty one.
    if (eof) *eof = m_position >= m_content->Size() ? TRUE : FALSE;
    return S_OK;
  }

 private:
  std::shared_ptr<const Content> m_content;
  uint64_t m_position = 0;
};

class CContentWriteStream final : public IPrintWriteStream, RefCounted {
 public:
  explicit CContentWriteStream(ContentDone done) : m_done(std::move(done)) {}
  ~CContentWriteStream() {
    // After Close m_closed is set, so the callback is not run a second time here.
    if (!m_closed && m_done) m_done(nullptr);
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return QueryOne<IPrintWriteStream>(this, riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return DoAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return DoRelease(this); }

  STDMETHODIMP WriteBytes(const void* data, ULONG n, ULONG* written) override {
    if (written) *written = 0;
    if (!data && n) return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return E_UNEXPECTED;
    HRESULT hr = m_builder.Append(data, n);
    if (SUCCEEDED(hr) && written) *written = n;
    return hr;
  }
  STDMETHODIMP_(void) Close() override {
    // The callback is moved out and run after the lock is released, so it may use this stream
    // without deadlock. m_closed is set first, so a second Close returns without calling it again.
    ContentDone done;
    std::shared_ptr<Content> content;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_closed) return;
      m_closed = true;
      done = std::move(m_done);
      content = m_builder.Finish();
    }
    if (done) done(std::move(content));
  }

 private:
  std::mutex m_lock;
  ContentBuilder m_builder;
  ContentDone m_done;
  bool m_closed = false;
};

}  // namespace

HRESULT CreateContentReadStream(std::shared_ptr<const Content> content, IPrintReadStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Also catches a builder failure passed straight on as a null Content.
  if (!content) return E_UNEXPECTED;
  *out = new (std::nothrow) CContentReadStream(std::move(content));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateContentWriteStream(ContentDone done, IPrintWriteStream** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CContentWriteStream(std::move(done));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qv::xps

// Named file mappings backed by memory and their views.
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "win32/kobject.h"
#include "win32/mapping.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Provides shared memory through handles: a mapping wraps an anonymous memory file, and each view
// is an mmap of part of it. Creation and opening go through the named-object functions, so two
// callers using one name reach the same memory. Mapped views are recorded by base address under a
// lock, and that record serves both unmapping and address queries. A view holds a reference to its
// mapping, so the handle may be closed while the view is in use.
constexpr uint64_t kMaxMappingSize = uint64_t{1} << 30;
// View offsets must be multiples of this 64 KiB step, whatever the system's page size.
constexpr uint64_t kAllocationGranularity = 0x10000;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// With 4096-byte pages, 5000 becomes 8192 while 4096 stays 4096.
size_t RoundUpToPages(uint64_t n) {
  const size_t page = PageSize();
  return static_cast<size_t>((n + page - 1) / page * page);
}

// Owns the descriptor and closes it when the last handle or view lets go. `size` is the size asked
// for, not the page-rounded length of the file, and the limits on views are checked against it.
class FileMapping final : public QvKernelObject {
 public:
  FileMapping(int fd, uint64_t size, bool writable, std::u16string creator)
      : fd(fd), size(size), writable(writable), creator(std::move(creator)) {}
  ~FileMapping() override { close(fd); }
  const int fd;
  const uint64_t size;
  const bool writable;
  const std::u16string creator;
};

bool IsMapping(const QvKernelObject& o) { return dynamic_cast<const FileMapping*>(&o) != nullptr; }

struct View {
  std::shared_ptr<FileMapping> mapping;  // a view keeps its mapping alive
  size_t length;                         // whole pages
  DWORD protect;
};

std::mutex g_viewsLock;
// Keyed by the address mmap returned and ordered, which VirtualQuery needs to find the view around
// an address. Guarded by g_viewsLock.
std::map<uintptr_t, View>& Views() {
  static auto* views = new std::map<uintptr_t, View>;
  return *views;
}

}  // namespace

// Gives the name recorded when the mapping was first created; opening it again under its name does
// not change that.
bool QvFileMappingCreator(HANDLE mapping, std::u16string* user) {
  std::shared_ptr<FileMapping> m = QvLookupHandleAs<FileMapping>(mapping);
  if (!m || !user) return false;
  *user = m->creator;
  return true;
}

extern "C" {

HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE) return qv::Fail<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
  // SEC_COMMIT is accepted and dropped. Any other extra flag stays in the value and makes the
  // comparison below fail.
  const DWORD page = protect & ~static_cast<DWORD>(SEC_COMMIT);
  if (page != PAGE_READONLY && page != PAGE_READWRITE) return qv::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  // A high part of 1 with a low part of 0 is 4 GiB, which the limit of 1 GiB refuses.
  const uint64_t size = (uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
  if (size == 0) return qv::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  if (size > kMaxMappingSize) return qv::Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  std::u16string creator = QvActingAsSystem() ? std::u16string(u"SYSTEM") : QvUserName();
  // If a mapping of that name exists, the factory does not run: the caller gets the existing one
  // with its own size, protection and creator, and the arguments of this call have no effect on
  // it.
  return qv::CreateNamedObject(
      name,
      [&]() -> std::shared_ptr<QvKernelObject> {
        const int fd = memfd_create("qvmapping", MFD_CLOEXEC);
        // Sized in whole pages, so the page-rounded views lie wholly inside the file. The new
        // memory reads as zeros.
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(RoundUpToPages(size))) != 0) {
          if (fd >= 0) close(fd);
          SetLastError(ERROR_NOT_ENOUGH_MEMORY);
          return nullptr;
        }
        return std::make_shared<FileMapping>(fd, size, page == PAGE_READWRITE, std::move(creator));
      },
      IsMapping);
}

HANDLE WINAPI OpenFileMappingW(DWORD, BOOL, LPCWSTR name) { return qv::OpenNamedObject(name, IsMapping); }

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  std::shared_ptr<FileMapping> m = QvLookupHandleAs<FileMapping>(mapping);
  if (!m) return qv::Fail<LPVOID>(ERROR_INVALID_HANDLE, nullptr);
  const bool write = (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0;
  if (write && !m->writable) return qv::Fail<LPVOID>(ERROR_ACCESS_DENIED, nullptr);
  const uint64_t offset = (uint64_t{offsetHigh} << 32) | offsetLow;
  // Rejecting offsets at or past the end also keeps the subtraction below from wrapping around.
  if (offset % kAllocationGranularity != 0 || offset >= m->size) return qv::Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
  // Zero means the rest of the mapping: size 0x18000 at offset 0x10000 gives 0x8000 bytes.
  if (bytes == 0) bytes = static_cast<SIZE_T>(m->size - offset);
  if (bytes > m->size - offset) return qv::Fail<LPVOID>(ERROR_ACCESS_DENIED, nullptr);
  const size_t length = RoundUpToPages(bytes);
  void* base = mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, m->fd,
                    static_cast<off_t>(offset));
  if (base == MAP_FAILED) return qv::Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  std::lock_guard<std::mutex> guard(g_viewsLock);
  Views()[reinterpret_cast<uintptr_t>(base)] = View{m, length, write ? DWORD(PAGE_READWRITE) : DWORD(PAGE_READONLY)};
  return base;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
  // Declared outside the locked block so that its reference to the mapping, possibly the last, is
  // dropped after the lock is released.
  View view;
  {
    std::lock_guard<std::mutex> guard(g_viewsLock);
    auto it = Views().find(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == Views().end()) return qv::Fail(ERROR_INVALID_ADDRESS, FALSE);
    view = std::move(it->second);
    // Erased before munmap: once the range is free, another thread's MapViewOfFile may receive the
    // same address, and a late erase would remove that new entry.
    Views().erase(it);
  }
  munmap(const_cast<void*>(baseAddress), view.length);
  return TRUE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
  if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION)) return qv::Fail<SIZE_T>(ERROR_BAD_LENGTH, 0);
  const auto a = reinterpret_cast<uintptr_t>(address);
  std::lock_guard<std::mutex> guard(g_viewsLock);
  // Finds the first view starting beyond the address; the one before it is the only view that can
  // contain it.
  auto it = Views().upper_bound(a);
  if (it == Views().begin()) return qv::Fail<SIZE_T>(ERROR_INVALID_PARAMETER, 0);
  --it;
  if (a >= it->first + it->second.length) return qv::Fail<SIZE_T>(ERROR_INVALID_PARAMETER, 0);
  // The region reported runs from the address's page to the end of the view. For a view at 0x10000
  // of length 0x2000, address 0x11234 gives page 0x11000 and a region size of 0x1000.
  const uintptr_t page = a / PageSize() * PageSize();
  *buffer = MEMORY_BASIC_INFORMATION{reinterpret_cast<PVOID>(page), reinterpret_cast<PVOID>(it->first),
                                     it->second.protect, it->first + it->second.length - page, MEM_COMMIT,
                                     it->second.protect, MEM_MAPPED};
  return sizeof(MEMORY_BASIC_INFORMATION);
}

}  // extern "C"

// Named file mappings backed by memory, their views, and global atoms.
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

constexpr uint64_t kMaxMappingSize = uint64_t{1} << 30;
constexpr uint64_t kAllocationGranularity = 0x10000;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

size_t RoundUpToPages(uint64_t n) {
  const size_t page = PageSize();
  return static_cast<size_t>((n + page - 1) / page * page);
}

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
std::map<uintptr_t, View>& Views() {
  static auto* views = new std::map<uintptr_t, View>;
  return *views;
}

// ---- atoms ----
struct AtomEntry {
  std::u16string name;
  DWORD count = 0;
};
std::mutex g_atomsLock;
std::map<ATOM, AtomEntry>& Atoms() {
  static auto* atoms = new std::map<ATOM, AtomEntry>;
  return *atoms;
}

// "#n" with a decimal n: the integer atom n (0 when it is no such name).
ATOM IntegerAtom(LPCWSTR name, bool* integer) {
  *integer = name[0] == u'#';
  if (!*integer) return 0;
  uint32_t n = 0;
  const WCHAR* p = name + 1;
  for (; *p >= u'0' && *p <= u'9' && n < MAXINTATOM; ++p) n = n * 10 + static_cast<uint32_t>(*p - u'0');
  return *p == 0 && p != name + 1 && n != 0 && n < MAXINTATOM ? static_cast<ATOM>(n) : 0;
}

// An integer atom given as MAKEINTATOM(n) instead of a name.
bool IsIntegerPointer(LPCWSTR name) { return reinterpret_cast<uintptr_t>(name) < MAXINTATOM; }

bool FindAtomLocked(const std::u16string& name, ATOM* atom) {
  for (auto& [a, e] : Atoms()) {
    if (QvEqualNoCase(e.name, name)) {
      *atom = a;
      return true;
    }
  }
  return false;
}

}  // namespace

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
  const DWORD page = protect & ~static_cast<DWORD>(SEC_COMMIT);
  if (page != PAGE_READONLY && page != PAGE_READWRITE) return qv::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  const uint64_t size = (uint64_t{maximumSizeHigh} << 32) | maximumSizeLow;
  if (size == 0) return qv::Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  if (size > kMaxMappingSize) return qv::Fail<HANDLE>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  std::u16string creator = QvActingAsSystem() ? std::u16string(u"SYSTEM") : QvUserName();
  return qv::CreateNamedObject(
      name,
      [&]() -> std::shared_ptr<QvKernelObject> {
        const int fd = memfd_create("qvmapping", MFD_CLOEXEC);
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
  if (offset % kAllocationGranularity != 0 || offset >= m->size) return qv::Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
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
  View view;
  {
    std::lock_guard<std::mutex> guard(g_viewsLock);
    auto it = Views().find(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == Views().end()) return qv::Fail(ERROR_INVALID_ADDRESS, FALSE);
    view = std::move(it->second);
    Views().erase(it);
  }
  munmap(const_cast<void*>(baseAddress), view.length);
  return TRUE;
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
  if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION)) return qv::Fail<SIZE_T>(ERROR_BAD_LENGTH, 0);
  const auto a = reinterpret_cast<uintptr_t>(address);
  std::lock_guard<std::mutex> guard(g_viewsLock);
  auto it = Views().upper_bound(a);
  if (it == Views().begin()) return qv::Fail<SIZE_T>(ERROR_INVALID_PARAMETER, 0);
  --it;
  if (a >= it->first + it->second.length) return qv::Fail<SIZE_T>(ERROR_INVALID_PARAMETER, 0);
  const uintptr_t page = a / PageSize() * PageSize();
  *buffer = MEMORY_BASIC_INFORMATION{reinterpret_cast<PVOID>(page), reinterpret_cast<PVOID>(it->first),
                                     it->second.protect, it->first + it->second.length - page, MEM_COMMIT,
                                     it->second.protect, MEM_MAPPED};
  return sizeof(MEMORY_BASIC_INFORMATION);
}

ATOM WINAPI GlobalAddAtomW(LPCWSTR name) {
  if (!name) return qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  if (IsIntegerPointer(name)) return static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  bool integer = false;
  if (ATOM a = IntegerAtom(name, &integer); integer) return a != 0 ? a : qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  const std::u16string text(name);
  if (text.empty() || text.size() > 255) return qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  std::lock_guard<std::mutex> guard(g_atomsLock);
  ATOM atom = 0;
  if (FindAtomLocked(text, &atom)) {
    ++Atoms()[atom].count;
    return atom;
  }
  for (uint32_t a = MAXINTATOM; a <= 0xFFFF; ++a) {
    if (Atoms().count(static_cast<ATOM>(a))) continue;
    Atoms()[static_cast<ATOM>(a)] = AtomEntry{text, 1};
    return static_cast<ATOM>(a);
  }
  return qv::Fail<ATOM>(ERROR_NOT_ENOUGH_MEMORY, 0);
}

ATOM WINAPI GlobalFindAtomW(LPCWSTR name) {
  if (!name) return qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  if (IsIntegerPointer(name)) return static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  bool integer = false;
  if (ATOM a = IntegerAtom(name, &integer); integer) return a != 0 ? a : qv::Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  std::lock_guard<std::mutex> guard(g_atomsLock);
  ATOM atom = 0;
  if (FindAtomLocked(name, &atom)) return atom;
  return qv::Fail<ATOM>(ERROR_FILE_NOT_FOUND, 0);
}

ATOM WINAPI GlobalDeleteAtom(ATOM atom) {
  if (atom < MAXINTATOM) return 0;
  std::lock_guard<std::mutex> guard(g_atomsLock);
  auto it = Atoms().find(atom);
  if (it == Atoms().end()) return qv::Fail<ATOM>(ERROR_INVALID_HANDLE, atom);
  if (--it->second.count == 0) Atoms().erase(it);
  return 0;
}

UINT WINAPI GlobalGetAtomNameW(ATOM atom, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return qv::Fail<UINT>(ERROR_INSUFFICIENT_BUFFER, 0);
  std::u16string name;
  if (atom != 0 && atom < MAXINTATOM) {
    name = QvFormatStringW(u"#%u", static_cast<unsigned>(atom));
  } else {
    std::lock_guard<std::mutex> guard(g_atomsLock);
    auto it = Atoms().find(atom);
    if (it == Atoms().end()) return qv::Fail<UINT>(ERROR_INVALID_HANDLE, 0);
    name = it->second.name;
  }
  const size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  name.copy(buffer, n);
  buffer[n] = 0;
  if (n < name.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<UINT>(n);
}

}  // extern "C"

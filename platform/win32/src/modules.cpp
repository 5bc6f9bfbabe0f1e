// Module loading over dlopen, data modules, built-in modules and resources.
#include "win32/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "internal.h"
#include "paths.h"
#include "resource_image.h"
#include "win32/files.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "win32/system.h"

// Maps Win32 module handles to Module records, which stand for shared objects, data files and
// registered tables of built-in exports. LoadLibraryExW turns a name into Candidates, inspects the
// first file found and lets LoadFile reuse or create its record; FreeLibrary undoes that when the
// count runs out. The loader lock is taken first and held across DllMain, the list lock inside it
// while the list changes. Resources take a separate path, from KeyOf through LoadResources to
// entries whose addresses serve as handles.
struct HINSTANCE__ {};  // module handles point at Module records

namespace {

// A handle is the address of this record, which works because the empty base lies at the same
// address. A shared object loaded to run has dl and base set, a file opened as data has neither,
// and a built-in has its table and name instead.
struct Module : HINSTANCE__ {
  std::string realPath;  // the file, symbolic links resolved (identity)
  std::string path;      // the file as found under the root (for its Windows path)
  void* dl = nullptr;
  uintptr_t base = 0;
  bool data = false;
  bool pinned = false;  // the program, or found by address: never unloaded here
  bool kept = false;    // loaded here and pinned by its handle's request: never unloaded
  const QvBuiltinExport* builtin = nullptr;
  std::u16string builtinName;
  DLLMAIN_PROC dllMain = nullptr;
  int refs = 1;
  // Resources, read once on first use.
  std::mutex resourceLock;
  bool resourcesLoaded = false;
  std::string image;
  // Must not change once it has been filled: FindResourceExW hands out pointers to the elements as
  // HRSRC.
  std::vector<qvres::Entry> resources;
};

// Held for the whole of a load or unload, DllMain included.
std::recursive_mutex& LoaderLock() {
  // Recursive, because a DllMain may load or free modules itself, and GetModuleHandleExW calls
  // GetModuleHandleW with the lock held.
  static auto* lock = new std::recursive_mutex;
  return *lock;
}
// Guards the list of modules itself, for a moment only: what finds a
// module by its handle (resources, exports) takes it shared and so does
// not wait for another thread's load. The list changes only under both.
std::shared_mutex& ListLock() {
  static auto* lock = new std::shared_mutex;
  return *lock;
}
std::vector<Module*>& Modules() {
  static auto* modules = new std::vector<Module*>;
  return *modules;
}
void AddModule(Module* m) {
  std::unique_lock<std::shared_mutex> list(ListLock());
  Modules().push_back(m);
}
void RemoveModule(Module* m) {
  std::unique_lock<std::shared_mutex> list(ListLock());
  Modules().erase(std::remove(Modules().begin(), Modules().end(), m), Modules().end());
}
std::map<std::u16string, const QvBuiltinExport*>& Builtins() {
  static auto* builtins = new std::map<std::u16string, const QvBuiltinExport*>;
  return *builtins;
}

Module* Find(HMODULE h) {
  for (Module* m : Modules())
    if (m == h) return m;
  return nullptr;
}

uintptr_t BaseOf(const void* address) {
  Dl_info info;
  return dladdr(address, &info) ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0;
}

std::string RealPathOf(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  std::string out = r ? r : path;
  free(r);
  return out;
}

// Whether `symbol` belongs to the module itself rather than to a library it links.
bool Owns(const Module* m, const void* symbol) { return symbol && BaseOf(symbol) == m->base; }

bool IsProgramPath(const std::string& fname) { return fname.empty() || RealPathOf(fname) == RealPathOf("/proc/self/exe"); }

Module* ProgramModule() {
  for (Module* m : Modules())
    if (m->pinned && m->realPath == RealPathOf("/proc/self/exe")) return m;
  auto* m = new Module;
  m->realPath = m->path = RealPathOf("/proc/self/exe");
  m->dl = dlopen(nullptr, RTLD_NOW);
  m->pinned = true;
  // base must be the value dladdr reports, as Owns compares the two. dlpi_addr will not do: it is
  // 0 for a program linked at a fixed address such as 0x400000. So the address of the first
  // loadable segment goes through BaseOf.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            *static_cast<uintptr_t*>(data) = BaseOf(reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
            break;
          }
        return 1;  // the first object is the program
      },
      &m->base);
  AddModule(m);
  return m;
}

// The module of a handle, or the program's for none, without waiting for
// another thread's load: the caller holds the handle, so that the module
// stays while it is used.
Module* FindLoaded(HMODULE h) {
  if (!h) {
    // The program's record may have to be added here, which changes the list, so this case does
    // take the loader lock and can wait for a load.
    std::lock_guard<std::recursive_mutex> guard(LoaderLock());
    return ProgramModule();  // made once
  }
  std::shared_lock<std::shared_mutex> list(ListLock());
  return Find(h);
}

void LoadResources(Module* m) {
  std::lock_guard<std::mutex> hold(m->resourceLock);
  if (m->resourcesLoaded) return;
  // Set before the read, so a file without resources or with a damaged section is tried once and
  // then counts as empty.
  m->resourcesLoaded = true;
  if (m->builtin) return;
  if (!m->data || m->image.empty()) {
    std::string file;
    if (!qv::ReadWholeFile(m->realPath, &file) || !qvres::FindElfSection(file, &m->image)) m->image.clear();
  }
  if (!m->image.empty() && !qvres::Parse(m->image, &m->resources, nullptr)) m->resources.clear();
}

qvres::Key KeyOf(LPCWSTR value) {
  qvres::Key key;
  if (IS_INTRESOURCE(value)) {
    key.id = LOWORD(reinterpret_cast<uintptr_t>(value));
  } else if (value[0] == u'#') {
    // "#24" gives id 24, the same key as the integer 24. Reading stops at the first character that
    // is not a digit, so "#12x" gives 12.
    for (LPCWSTR p = value + 1; *p >= u'0' && *p <= u'9'; ++p) key.id = key.id * 10 + uint32_t(*p - u'0');
  } else {
    key.name = QvUpper(value);
  }
  return key;
}

const qvres::Entry* FindEntry(Module* m, const qvres::Key& type, const qvres::Key& name) {
  LoadResources(m);
  for (const auto& e : m->resources)
    if (e.type == type && e.name == name) return &e;
  return nullptr;
}

// The Windows paths a module name may be found at, in search order.
std::vector<std::u16string> Candidates(const std::u16string& name) {
  std::u16string file = name;
  size_t slash = file.find_last_of(u"\\/");
  std::u16string last = slash == std::u16string::npos ? file : file.substr(slash + 1);
  // The test looks at the last part of the path, so a dot in a folder name does not count. "foo"
  // becomes foo.dll, "foo." becomes foo, and "foo.so" stays as it is.
  if (!last.empty() && last.back() == u'.')
    file.pop_back();  // "name." means no extension
  else if (last.find(u'.') == std::u16string::npos)
    file += u".dll";
  // A name with a separator or a colon is tried as it stands, without a search. The result has at
  // least one entry either way, which GetModuleHandleW relies on when it takes the first.
  if (name.find_first_of(u"\\/:") != std::u16string::npos) return {file};
  std::vector<std::u16string> out = {u"C:\\Windows\\System32\\" + file, u"C:\\Windows\\" + file};
  WCHAR path[32768];
  DWORD n = GetEnvironmentVariableW(u"PATH", path, 32768);
  if (n > 0 && n < 32768) {
    std::u16string list = path;
    size_t start = 0;
    // The last folder has no semicolon after it, so end falls back to the list's size. C:\a;;D:\b
    // adds two folders, as the empty one is skipped.
    while (start <= list.size()) {
      size_t end = list.find(u';', start);
      if (end == std::u16string::npos) end = list.size();
      std::u16string folder = list.substr(start, end - start);
      if (!folder.empty()) {
        if (folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
        out.push_back(folder + file);
      }
      start = end + 1;
    }
  }
  return out;
}

// A file to be loaded, as found out before the loader lock is taken: its
// identity and its kind, from its first bytes.
struct FileToLoad {
  std::string path, real;
  bool data = false;        // loaded as data: a data module, or asked so
  bool dataModule = false;  // a data module's own format
};

// False (with the last error) for a file that cannot be read or is neither
// a shared object nor a data module.
bool InspectFile(const std::string& path, DWORD flags, FileToLoad* file) {
  file->path = path;
  file->real = RealPathOf(path);
  bool asData = (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0;
  std::string head;
  {
    FILE* f = fopen(file->real.c_str(), "rb");
    if (!f) return qv::Fail(ERROR_MOD_NOT_FOUND, false);
    char buffer[8];
    size_t n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    head.assign(buffer, n);
  }
  // The literal is split because E is a hex digit and would otherwise be taken into the escape. A
  // file shorter than four bytes compares unequal and is refused below.
  bool elf = head.compare(0, 4, "\x7f" "ELF") == 0;
  bool dataModule = head.size() == 8 && std::memcmp(head.data(), qvres::kMagic, 8) == 0;
  if (!elf && !dataModule) return qv::Fail(ERROR_BAD_EXE_FORMAT, false);
  file->data = dataModule || asData;
  file->dataModule = dataModule;
  return true;
}

// Under the loader lock: the module of an inspected file, loaded when it
// is not yet.
Module* LoadFile(const FileToLoad& file) {
  const std::string& real = file.real;
  const bool data = file.data;
  // A file is the same module when its real path and its kind agree, so one opened both as code
  // and as data gets two records. Pinned records are passed over, as FreeLibrary would not end a
  // load counted on them.
  for (Module* m : Modules())
    if (!m->pinned && !m->builtin && m->realPath == real && m->data == data) {
      ++m->refs;
      return m;
    }
  auto m = std::make_unique<Module>();
  m->realPath = real;
  m->path = file.path;
  m->data = data;
  if (data) {
    if (file.dataModule) {
      // A data module is parsed at once, so a malformed one fails the load. A shared object opened
      // as data waits until LoadResources is first called for it.
      if (!qv::ReadWholeFile(real, &m->image)) return qv::Fail<Module*>(ERROR_MOD_NOT_FOUND, nullptr);
      std::string error;
      if (!qvres::Parse(m->image, &m->resources, &error)) return qv::Fail<Module*>(ERROR_BAD_EXE_FORMAT, nullptr);
      m->resourcesLoaded = true;
    }
    Module* raw = m.release();
    AddModule(raw);
    return raw;
  }
  m->dl = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m->dl) {
    if (QvGetSettingInt("QV_DEBUG_OUTPUT", 0) == 1) fprintf(stderr, "LoadLibrary: %s\n", dlerror());
    return qv::Fail<Module*>(ERROR_MOD_NOT_FOUND, nullptr);
  }
  link_map* map = nullptr;
  if (dlinfo(m->dl, RTLD_DI_LINKMAP, &map) == 0 && map) m->base = BaseOf(map->l_ld);
  // dlsym also searches the libraries this one links, so a DllMain of theirs could be found; Owns
  // keeps it from being run for this module.
  void* entry = dlsym(m->dl, "DllMain");
  if (Owns(m.get(), entry)) m->dllMain = reinterpret_cast<DLLMAIN_PROC>(entry);
  Module* raw = m.release();
  // Listed before the attach, so DllMain can use its own handle, and a load of the same file from
  // inside it finds this record.
  AddModule(raw);
  if (raw->dllMain && !raw->dllMain(raw, DLL_PROCESS_ATTACH, nullptr)) {
    // A refused attach is undone in order: the record leaves the list, DllMain is told of the
    // detach while its code is still mapped, and dlclose comes after that.
    RemoveModule(raw);
    raw->dllMain(raw, DLL_PROCESS_DETACH, nullptr);
    dlclose(raw->dl);
    delete raw;
    return qv::Fail<Module*>(ERROR_DLL_INIT_FAILED, nullptr);
  }
  return raw;
}

std::u16string FileNameOf(const Module* m) {
  if (m->builtin) return m->builtinName;
  std::string p = m->path;
  size_t slash = p.rfind('/');
  return qv::FromUtf8(slash == std::string::npos ? p : p.substr(slash + 1));
}

// The module's Windows path, or empty (with the last error) when none.
std::u16string WindowsPathOf(const Module* m) {
  if (m->builtin) return u"C:\\Windows\\System32\\" + m->builtinName;
  std::u16string inRoot = QvLinuxToWindowsPath(m->path);
  if (inRoot.empty()) inRoot = QvLinuxToWindowsPath(m->realPath);
  if (!inRoot.empty()) return inRoot;
  std::string base = qv::ToUtf8(FileNameOf(m));
  // A file outside the root gets its Windows path from a setting named after it: libfoo-bar.so.1
  // is cut at the first dot and looked up as QV_MODULE_PATH_LIBFOO_BAR, then as QV_MODULE_PATH.
  size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  std::string setting = "QV_MODULE_PATH_";
  for (char c : base) setting.push_back(std::isalnum(static_cast<unsigned char>(c)) ? char(std::toupper(c)) : '_');
  std::string value = QvGetSetting(setting.c_str());
  if (value.empty()) value = QvGetSetting("QV_MODULE_PATH");
  if (value.empty()) return qv::Fail(ERROR_MOD_NOT_FOUND, std::u16string());
  return qv::FromUtf8(value);
}

}  // namespace

namespace qv {
bool ReadWholeFile(const std::string& path, std::string* data) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  data->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data->append(buffer, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}
}  // namespace qv

void QvRegisterBuiltinModule(const char* fileName, const QvBuiltinExport* exports) {
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  // The table is kept by pointer, so it must outlive its use, and GetProcAddress expects it to end
  // with a null name. Registering a name again replaces the table for later loads.
  Builtins()[QvUpper(qv::FromUtf8(fileName))] = exports;
}

std::string QvModuleRealPath(HMODULE module) {
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  Module* m = module ? Find(module) : ProgramModule();
  return m ? m->realPath : std::string();
}

extern "C" {

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD flags) {
  if (!fileName || !*fileName) return qv::Fail<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
  // The search and the file's first bytes need no lock: only the load
  // waits for another thread's.
  for (const auto& candidate : Candidates(fileName)) {
    qv::WinPath p;
    std::string real;
    if (!qv::ParsePath(candidate.c_str(), &p) || !qv::ToLinux(p, &real)) continue;
    struct stat st;
    if (stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      FileToLoad file;
      // The first regular file found decides: if it is neither kind of module, the search ends
      // with that error instead of trying later folders.
      if (!InspectFile(real, flags, &file)) return nullptr;
      std::lock_guard<std::recursive_mutex> guard(LoaderLock());
      return LoadFile(file);
    }
    // A built-in module answers for a file missing from the system folder.
    if (p.drive == u'C' && p.parts.size() == 3 && QvEqualNoCase(p.parts[0], u"Windows") &&
        QvEqualNoCase(p.parts[1], u"System32")) {
      std::lock_guard<std::recursive_mutex> guard(LoaderLock());
      auto it = Builtins().find(QvUpper(p.parts[2]));
      if (it == Builtins().end()) continue;
      for (Module* m : Modules())
        if (m->builtin == it->second) {
          ++m->refs;
          return m;
        }
      auto* m = new Module;
      m->builtin = it->second;
      m->builtinName = p.parts[2];
      AddModule(m);
      return m;
    }
  }
  return qv::Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

BOOL WINAPI FreeLibrary(HMODULE module) {
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  Module* m = Find(module);
  if (!m) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  if (m->pinned || m->kept || --m->refs > 0) return TRUE;
  // The order matters: the record is unlisted, DllMain runs while its code is still mapped, and
  // then dlclose may unmap it. Resource handles point into the record and end with it.
  RemoveModule(m);
  if (m->dllMain) m->dllMain(m, DLL_PROCESS_DETACH, nullptr);
  if (m->dl) dlclose(m->dl);
  delete m;
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  Module* m = module ? FindLoaded(module) : nullptr;
  if (!m || !procName) return qv::Fail<FARPROC>(m ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE, nullptr);
  if (m->builtin) {
    if (IS_INTRESOURCE(procName)) {
      WORD ordinal = LOWORD(reinterpret_cast<uintptr_t>(procName));
      for (const QvBuiltinExport* e = m->builtin; e->name; ++e)
        if (ordinal != 0 && e->ordinal == ordinal) return e->proc;
      return qv::Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
    }
    for (const QvBuiltinExport* e = m->builtin; e->name; ++e)
      if (std::strcmp(e->name, procName) == 0) return e->proc;
    return qv::Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  }
  if (!m->dl) return qv::Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  const char* name = procName;
  if (IS_INTRESOURCE(procName)) {
    WORD ordinal = LOWORD(reinterpret_cast<uintptr_t>(procName));
    auto* table = static_cast<const QvOrdinalEntry*>(dlsym(m->dl, "QvOrdinals"));
    name = nullptr;
    if (Owns(m, table))
      for (const QvOrdinalEntry* e = table; e->name; ++e)
        if (e->ordinal == ordinal) name = e->name;
    if (!name) return qv::Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  }
  void* symbol = dlsym(m->dl, name);
  // Asking for malloc in a module that merely links the C library finds a symbol, but its base
  // differs, so the answer is ERROR_PROC_NOT_FOUND.
  if (!Owns(m, symbol)) return qv::Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName) {
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  if (!moduleName) return ProgramModule();
  // Candidates settles the extension: "foo" gives C:\Windows\System32\foo.dll first, which is then
  // cut back to foo.dll for a search by name. The handle returned carries no reference, so the
  // caller must not free it.
  std::u16string wanted = Candidates(moduleName).front();
  bool byPath = std::u16string(moduleName).find_first_of(u"\\/:") != std::u16string::npos;
  if (!byPath) wanted = wanted.substr(wanted.rfind(u'\\') + 1);
  std::u16string wantedPath;
  if (byPath && !QvFullWindowsPath(wanted.c_str(), &wantedPath)) return nullptr;
  for (Module* m : Modules()) {
    if (m->pinned) continue;
    if (byPath ? QvEqualNoCase(WindowsPathOf(m), wantedPath) : QvEqualNoCase(FileNameOf(m), wanted)) return m;
  }
  return qv::Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (!module) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  *module = nullptr;
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  Module* m = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info;
    // With this flag moduleName is an address inside the module, not a string.
    if (!dladdr(moduleName, &info)) return qv::Fail(ERROR_MOD_NOT_FOUND, FALSE);
    uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    for (Module* candidate : Modules())
      if (candidate->dl && candidate->base == base) m = candidate;
    if (!m) {
      if (IsProgramPath(info.dli_fname ? info.dli_fname : "")) {
        m = ProgramModule();
      } else {
        // A library the dynamic linker loaded: known from here on, never unloaded.
        m = new Module;
        m->realPath = m->path = RealPathOf(info.dli_fname);
        // RTLD_NOLOAD gives a handle for what is already mapped and loads nothing. FreeLibrary
        // does not close it for a pinned record, so the library stays mapped.
        m->dl = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        m->base = base;
        m->pinned = true;
        AddModule(m);
      }
    }
  } else {
    m = static_cast<Module*>(GetModuleHandleW(moduleName));
    if (!m) return FALSE;
  }
  if (!m->pinned && !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) ++m->refs;
  // A loaded module stays findable by its path and name: loading it again
  // gives the same module, never a second attach.
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) && !m->pinned) m->kept = true;
  *module = m;
  return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  std::lock_guard<std::recursive_mutex> guard(LoaderLock());
  Module* m = module ? Find(module) : ProgramModule();
  if (!m) return qv::Fail(ERROR_MOD_NOT_FOUND, DWORD(0));
  std::u16string path = WindowsPathOf(m);
  if (path.empty()) return 0;
  if (!fileName || size == 0) return qv::Fail(ERROR_INSUFFICIENT_BUFFER, DWORD(0));
  // The terminator needs room too: a path of 10 characters fits in a size of 11. With size 10, 9
  // characters and a terminator are copied and 10 is returned, which is how truncation shows.
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), (size - 1) * sizeof(WCHAR));
    fileName[size - 1] = 0;
    return qv::Fail(ERROR_INSUFFICIENT_BUFFER, size);
  }
  std::memcpy(fileName, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return DWORD(path.size());
}

HRSRC WINAPI FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD) {
  if (!type || !name) return qv::Fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
  Module* m = FindLoaded(module);
  if (!m) return qv::Fail<HRSRC>(ERROR_INVALID_HANDLE, nullptr);
  qvres::Key t = KeyOf(type), n = KeyOf(name);
  LoadResources(m);
  // Lets the error tell a missing name from a missing type. The language argument is ignored, and
  // of entries with equal keys the first wins.
  bool typeFound = false;
  for (const auto& e : m->resources) {
    if (!(e.type == t)) continue;
    typeFound = true;
    if (e.name == n) return const_cast<qvres::Entry*>(&e);
  }
  return qv::Fail<HRSRC>(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr);
}

HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return FindResourceExW(module, type, name, 0);
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC resource) {
  if (!resource) return qv::Fail<HGLOBAL>(ERROR_INVALID_HANDLE, nullptr);
  // The handle is the address of the data itself, with nothing copied, so LockResource can return
  // it unchanged and FreeResource has nothing to release.
  return const_cast<unsigned char*>(static_cast<qvres::Entry*>(resource)->data);
}

LPVOID WINAPI LockResource(HGLOBAL resource) { return resource; }

DWORD WINAPI SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) return qv::Fail(ERROR_INVALID_HANDLE, DWORD(0));
  return static_cast<qvres::Entry*>(resource)->size;
}

BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  if (!buffer) return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  const WCHAR* text = nullptr;
  int length = 0;
  Module* m = FindLoaded(instance);
  // Strings are kept in blocks of 16, numbered from 1: id 100 lies in block 100 / 16 + 1 = 7, at
  // index 100 % 16 = 4.
  const qvres::Entry* block =
      m && id <= 0xFFFF ? FindEntry(m, qvres::Key{qvres::kStringType, {}}, qvres::Key{id / 16 + 1, {}}) : nullptr;
  if (block) {
    // Walk the 16 counted strings of the block.
    const unsigned char* p = block->data;
    const unsigned char* end = p + block->size;
    for (UINT i = 0; i <= id % 16 && p + 2 <= end; ++i) {
      // A little-endian count of 16-bit units. An unused slot has a count of 0 and is treated as
      // no string.
      int n = p[0] | (p[1] << 8);
      p += 2;
      if (p + size_t(n) * 2 > end) break;
      if (i == id % 16 && n > 0) {
        text = reinterpret_cast<const WCHAR*>(p);
        length = n;
      }
      p += size_t(n) * 2;
    }
  }
  // Size 0 asks for the text in place: buffer is then really the address of a pointer. The text is
  // not terminated there, so the caller needs the returned length to read it.
  if (size == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = text;
    return text ? length : qv::Fail(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
  }
  if (size < 0) return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  if (!text) {
    buffer[0] = 0;
    return qv::Fail(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
  }
  // Leaves room for the terminator: 8 characters into a buffer of 5 copies 4 and returns 4.
  int n = std::min(length, size - 1);
  std::memcpy(buffer, text, size_t(n) * sizeof(WCHAR));
  buffer[n] = 0;
  return n;
}

int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return qv::Fail(ERROR_INVALID_PARAMETER, 0);
  const WCHAR* text = nullptr;
  // Fetches the text in place, so the full string is converted and the cut to size is then made in
  // bytes of the narrow one.
  int length = LoadStringW(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0) {
    buffer[0] = 0;
    return 0;
  }
  std::string narrow = QvUtf16ToAnsi(std::u16string(text, size_t(length)));
  size_t n = std::min(narrow.size(), size_t(size - 1));
  std::memcpy(buffer, narrow.data(), n);
  buffer[n] = 0;
  return int(n);
}

}  // extern "C"

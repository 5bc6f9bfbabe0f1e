// Registered in-process servers: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32
// names the library, whose DllGetClassObject gives the class object.
#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace qvcom {
namespace {

// Libraries loaded for classes, by their registered path (as written); they
// stay loaded for the life of the process.
std::recursive_mutex& LibraryLock() {
  static std::recursive_mutex m;
  return m;
}
std::unordered_map<std::u16string, LPFNGETCLASSOBJECT>& Libraries() {
  static std::unordered_map<std::u16string, LPFNGETCLASSOBJECT> map;
  return map;
}

}  // namespace

bool ReadClassServerValue(REFCLSID rclsid, const char16_t* server, std::u16string* value) {
  OLECHAR text[39];
  StringFromGUID2(rclsid, text, 39);
  const std::u16string subkey = u"CLSID\\" + std::u16string(text) + u"\\" + server;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD bytes = 0;
  LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes);
  bool ok = false;
  if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(WCHAR)) {
    std::u16string v(bytes / sizeof(WCHAR) + 1, u'\0');
    DWORD size = bytes;
    status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(v.data()), &size);
    if (status == ERROR_SUCCESS) {
      v.resize(std::min<size_t>(v.size(), size / sizeof(WCHAR)));
      while (!v.empty() && v.back() == u'\0') v.pop_back();
      ok = !v.empty();
      if (ok) *value = v;
    }
  }
  RegCloseKey(key);
  return ok;
}

namespace {

// The library of the class's InprocServer32 key (a path may be written in
// quotes); false when there is none.
bool ReadServerPath(REFCLSID rclsid, std::u16string* path) {
  std::u16string value;
  if (!ReadClassServerValue(rclsid, u"InprocServer32", &value)) return false;
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') value = value.substr(1, value.size() - 2);
  if (value.empty()) return false;
  *path = value;
  return true;
}

}  // namespace

HRESULT GetInprocServerClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  std::u16string path;
  if (!ReadServerPath(rclsid, &path)) return REGDB_E_CLASSNOTREG;
  LPFNGETCLASSOBJECT entry = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    auto it = Libraries().find(path);
    if (it != Libraries().end()) {
      entry = it->second;
    } else {
      HMODULE module = LoadLibraryW(path.c_str());
      if (module == nullptr) return CO_E_DLLNOTFOUND;
      entry = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
      if (entry == nullptr) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
      }
      Libraries().emplace(path, entry);
    }
  }
  return entry(rclsid, riid, ppv);
}

}  // namespace qvcom

// The COM registration of the remote RIP filter: the five interfaces that
// cross into the host program, their proxy-and-stub class, the host's
// local-server class and its application id with launch and access rights.
#include <string>

#include "core/events.h"
#include "spooler/winspool.h"
#include "win32/memory.h"
#include "win32/registry.h"
#include "win32/security.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

constexpr WCHAR kProxyStubClass[] = u"{B3EA005A-C5AE-41ff-A480-7C4BEFB17001}";
constexpr WCHAR kHostClass[] = u"{8D15D963-1B4B-4c17-8C84-A60136E02FEF}";

// Self-relative descriptors of the host's rights, owner and group the local
// Administrators group. Launch: the local system, administrators and
// interactive users may launch and activate locally and remotely (0x1F), the
// local service locally (0xB). Access: the caller itself (SELF) and
// administrators may call locally and remotely (0x7), the local service and
// the local system locally (0x3).
constexpr WCHAR kLaunchPermission[] = u"O:BAG:BAD:(A;;0x1f;;;SY)(A;;0xb;;;LS)(A;;0x1f;;;BA)(A;;0x1f;;;IU)";
constexpr WCHAR kAccessPermission[] = u"O:BAG:BAD:(A;;0x3;;;LS)(A;;0x7;;;PS)(A;;0x3;;;SY)(A;;0x7;;;BA)";

HKEY CreateKey(HKEY parent, LPCWSTR path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return nullptr;
  return key;
}

void SetText(HKEY key, LPCWSTR name, LPCWSTR value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                 static_cast<DWORD>((std::char_traits<char16_t>::length(value) + 1) * sizeof(WCHAR)));
}

// A subkey with its default value.
void SetSubkeyText(HKEY key, LPCWSTR subkey, LPCWSTR value) {
  if (HKEY sub = CreateKey(key, subkey)) {
    SetText(sub, nullptr, value);
    RegCloseKey(sub);
  }
}

void SetPermission(HKEY key, LPCWSTR name, LPCWSTR text) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd, nullptr)) return;
  BYTE binary[256];
  DWORD size = sizeof binary;
  if (MakeSelfRelativeSD(sd, binary, &size)) RegSetValueExW(key, name, 0, REG_BINARY, binary, size);
  LocalFree(sd);
}

// The printer-driver folder of the local machine, then "\3\" and the file,
// when it fits 260 characters.
bool DriverFile(LPCWSTR file, std::u16string* path) {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof folder, &needed))
    return false;
  *path = QvFormatStringW(u"%s\\3\\%s", folder, file);
  return path->size() < MAX_PATH;
}

// Windows NT above 5.1 keeps launch and access rights per application id.
bool HasApplicationIds() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
         (version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion > 1));
}

}  // namespace

void RegisterProxyInterface(LPCWSTR pInterfaceId, LPCWSTR pName, LPCWSTR pProxyStubClassId, LPCWSTR pMethodCount) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, QvFormatStringW(u"Software\\Classes\\Interface\\%ws", pInterfaceId).c_str());
  if (key == nullptr) return;
  SetText(key, nullptr, pName);
  SetSubkeyText(key, u"ProxyStubClsid32", pProxyStubClassId);
  SetSubkeyText(key, u"NumMethods", pMethodCount);
  RegCloseKey(key);
}

void RegisterRemoteFilterClasses() {
  static constexpr struct {
    LPCWSTR id, name, methods;
  } kInterfaces[] = {
      {u"{8D15D963-1B4B-4c17-8C84-A60136E02FEF}", u"IRemoteFilterManagerClassObject", u"5"},
      {u"{B3EA005A-C5AE-41ff-A480-7C4BEFB17001}", u"IRemoteFilter", u"6"},
      {u"{4721FF9A-3580-43a7-8D77-4EBD1D09B0D4}", u"IPackageStreamManager", u"5"},
      {u"{BF4A10B5-2E07-4d44-A936-0B1C6E237D53}", u"IRemoteProperties", u"6"},
      {u"{E12241B9-65AF-4e4d-8EFD-B76B3EEC70E7}", u"IRIPEventCallbacks", u"4"},
  };
  for (const auto& i : kInterfaces) RegisterProxyInterface(i.id, i.name, kProxyStubClass, i.methods);

  std::u16string path;
  if (HKEY key = CreateKey(HKEY_LOCAL_MACHINE, QvFormatStringW(u"Software\\Classes\\CLSID\\%ws", kProxyStubClass).c_str())) {
    SetText(key, nullptr, u"PSFactoryBuffer");
    if (HKEY server = CreateKey(key, u"InProcServer32")) {
      if (DriverFile(u"qvriphost.DLL", &path)) SetText(server, nullptr, path.c_str());
      SetText(server, u"ThreadingModel", u"Both");
      RegCloseKey(server);
    }
    RegCloseKey(key);
  }
  if (HKEY key = CreateKey(HKEY_LOCAL_MACHINE, QvFormatStringW(u"Software\\Classes\\CLSID\\%ws", kHostClass).c_str())) {
    SetText(key, u"AppID", kHostClass);
    if (HKEY server = CreateKey(key, u"LocalServer32")) {
      if (DriverFile(u"qvriphost.EXE", &path)) SetText(server, nullptr, path.c_str());
      RegCloseKey(server);
    }
    RegCloseKey(key);
  }
  if (!HasApplicationIds()) return;
  if (HKEY key = CreateKey(HKEY_LOCAL_MACHINE, QvFormatStringW(u"Software\\Classes\\AppID\\%ws", kHostClass).c_str())) {
    SetText(key, nullptr, kHostClass);
    SetPermission(key, u"LaunchPermission", kLaunchPermission);
    SetPermission(key, u"AccessPermission", kAccessPermission);
    RegCloseKey(key);
  }
}

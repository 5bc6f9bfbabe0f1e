// Reads or writes one registry value in the system root named by QV_ROOT:
//   qvreg_helper get <HKLM|HKCU> <key> <value>          prints "<type> <size> <hex bytes>"
//   qvreg_helper set <HKLM|HKCU> <key> <value> <type> <hex bytes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/windows.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  HKEY root = std::strcmp(argv[2], "HKCU") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  std::u16string key = QvUtf8ToUtf16(argv[3]), value = QvUtf8ToUtf16(argv[4]);
  HKEY h;
  if (std::strcmp(argv[1], "set") == 0 && argc == 7) {
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr)) return 1;
    std::string bytes;
    for (const char* p = argv[6]; p[0] && p[1]; p += 2) bytes.push_back(char(std::strtol(std::string(p, 2).c_str(), nullptr, 16)));
    LONG rc = RegSetValueExW(h, value.c_str(), 0, DWORD(std::atoi(argv[5])), reinterpret_cast<const BYTE*>(bytes.data()),
                             DWORD(bytes.size()));
    RegCloseKey(h);
    return rc ? 1 : 0;
  }
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h)) return 1;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(h, value.c_str(), nullptr, &type, nullptr, &size)) return 1;
  std::string data(size, '\0');
  if (RegQueryValueExW(h, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size)) return 1;
  std::printf("%u %u ", type, size);
  for (unsigned char c : data) std::printf("%02x", c);
  std::printf("\n");
  RegCloseKey(h);
  return 0;
}

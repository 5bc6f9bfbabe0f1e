// Fuzz target: data modules of any bytes; loading one either fails or gives
// strings and resources that stay inside the file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_root.h"
#include "win32/modules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QvFuzzRoot();
  // Start every input as a data module so that the parser is reached.
  static uint8_t file[1 << 16];
  size_t n = std::min(size, sizeof file - 8);
  std::memcpy(file, "QVRSRC01", 8);
  std::memcpy(file + 8, data, n);
  if (!QvFuzzWrite(u"C:\\fuzz.dll", file, n + 8)) return 0;
  HMODULE m = LoadLibraryW(u"C:\\fuzz.dll");
  if (!m) return 0;
  WCHAR text[64];
  for (UINT id = 0; id < 48; ++id) {
    LoadStringW(m, id, text, 64);
    const WCHAR* p = nullptr;
    int length = LoadStringW(m, id, reinterpret_cast<LPWSTR>(&p), 0);
    volatile WCHAR sink = 0;
    for (int i = 0; i < length; ++i) sink = sink + p[i];
  }
  for (WORD type = 1; type < 12; ++type)
    if (HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(type))) {
      const uint8_t* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(m, r)));
      volatile uint8_t sink = 0;
      for (DWORD i = 0; i < SizeofResource(m, r); ++i) sink = sink + bytes[i];
    }
  FreeLibrary(m);
  return 0;
}

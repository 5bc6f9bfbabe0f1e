// Fuzz target: the document event's hand-over records over any bytes: the
// job-interval record after a start and an end of a job, and the name in a
// duplex-aid block of that size. Nothing may be read past the bytes, and a
// record written back must hold its count of entries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes live in their own block, so that reading past them is seen.
  std::vector<BYTE> bytes(data, data + size);
  SYSTEMTIME now{2026, 12, 3, 16, 12, 30, 0, 0};
  for (BOOL end : {FALSE, TRUE}) {
    std::vector<BYTE> out;
    if (!NextJobIntervalRecord(bytes.data(), DWORD(bytes.size()), "FILE:", end, now, &out)) continue;
    if (out.size() < 4) __builtin_trap();
    DWORD count;
    std::memcpy(&count, out.data(), 4);
    // A changed entry keeps the record's size; a new one is appended whole.
    if (out.size() != bytes.size() && out.size() != 4 + 136 * size_t(count)) __builtin_trap();
  }
  WCHAR name[MAX_PATH];
  if (ReadDuplexAidFileName(bytes.data(), bytes.size(), name) && name[0] == 0) __builtin_trap();
  return 0;
}

// The run-length output. Every pass of a page writes the page's file; at
// its close, the same page's earlier passes waiting in "partial.rle" are
// merged with it into "merge.rle". The result (the page's file when nothing
// merged) is renamed over "partial.rle" while the page is painted in
// passes, else over the page's file. The process remembers whose passes
// "partial.rle" holds: one of another page is stale and is removed.
#include "rleoutput.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mem.h"
#include "win32/files.h"
#include "win32/sync.h"

namespace {

const char kSource[] = "rleoutput";
constexpr int32_t kOpenWrite = 50;  // write, create, truncate
constexpr int32_t kOpenRead = 1;
constexpr uint32_t kRecordKind = 4;
constexpr uint32_t kEndOfLine = 5;
constexpr uint32_t kMaxWords = 512;
constexpr int32_t kBufferSize = 65536;

// The page whose earlier passes "partial.rle" holds; empty when none is known.
std::string partialOwner;

void reportLastError(int32_t line) { pfileReportError(GetLastError(), line, kSource, 1); }

bool exists(const char* path) {
  int32_t error = 0;
  PfileHandle* h = pfileOpen(kOpenRead, path, &error);
  if (!h) return false;
  pfileClose(h, &error);
  return true;
}

// Deletes a file; a missing one counts as deleted.
bool removeFile(const char* path, int32_t line) {
  if (DeleteFileA(path)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  pfileReportError(error, line, kSource, 1);
  return false;
}

bool closeFile(PfileHandle*& h) {
  if (!h) return true;
  int32_t error = 0;
  bool closed = pfileClose(h, &error) == 0;
  h = nullptr;
  return closed;
}

// Reads a file through a buffer of the pool, a record's bytes at a time
// where they lie in the buffer.
struct Reader {
  PfileHandle* file = nullptr;
  uint8_t* buffer = nullptr;
  int32_t at = 0, end = 0;
  bool failed = false;

  bool open(const char* path) {
    int32_t error = 0;
    buffer = static_cast<uint8_t*>(memAlloc(kBufferSize, 0, 0));
    file = buffer ? pfileOpen(kOpenRead, path, &error) : nullptr;
    return file != nullptr;
  }
  // At least n bytes (at most the buffer) from `at` on, or false at the end.
  bool ensure(int32_t n) { return end - at >= n || refill(n); }
  bool refill(int32_t n) {
    std::memmove(buffer, buffer + at, static_cast<size_t>(end - at));
    end -= at;
    at = 0;
    while (end < n) {
      int32_t error = 0;
      int32_t got = pfileRead(file, buffer + end, kBufferSize - end, &error);
      if (got <= 0) {
        if (got < 0) failed = true;
        return false;
      }
      end += got;
    }
    return true;
  }
  // Exactly n bytes, or false.
  bool read(void* out, int32_t n) {
    if (!ensure(n)) return false;
    std::memcpy(out, buffer + at, static_cast<size_t>(n));
    at += n;
    return true;
  }
  bool close() {
    bool closed = closeFile(file);
    memFree(buffer);
    buffer = nullptr;
    return closed;
  }
};

// Writes a file through a buffer of the pool.
struct Writer {
  PfileHandle* file = nullptr;
  uint8_t* buffer = nullptr;
  int32_t used = 0;
  bool failed = false;

  bool open(const char* path) {
    int32_t error = 0;
    buffer = static_cast<uint8_t*>(memAlloc(kBufferSize, 0, 0));
    file = buffer ? pfileOpen(kOpenWrite, path, &error) : nullptr;
    return file != nullptr;
  }
  bool flush() {
    int32_t error = 0;
    if (used > 0 && pfileWrite(file, buffer, used, &error) != used) failed = true;
    used = 0;
    return !failed;
  }
  bool write(const void* data, int32_t n) {
    if (n <= kBufferSize - used && !failed) {
      std::memcpy(buffer + used, data, static_cast<size_t>(n));
      used += n;
      return true;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0 && !failed) {
      if (used == kBufferSize && !flush()) return false;
      int32_t take = kBufferSize - used < n ? kBufferSize - used : n;
      std::memcpy(buffer + used, p, static_cast<size_t>(take));
      used += take;
      p += take;
      n -= take;
    }
    return !failed;
  }
  bool close() {
    bool ok = !file || flush();
    ok = closeFile(file) && ok;
    memFree(buffer);
    buffer = nullptr;
    return ok;
  }
};

// The records of one line; the line's last word 5 dropped on request.
// False for a short read, a kind other than 4 or a length outside 1..512
// words; nothing past such a header is read.
bool copyLine(Reader& in, Writer& out, bool dropEndOfLine) {
  constexpr int32_t kLargest = 4 * kMaxWords;
  for (;;) {
    // Room for the largest record on both sides, else the buffers move on.
    if (in.end - in.at < kLargest && !in.ensure(4)) {
      if (in.failed) reportLastError(__LINE__);
      return false;
    }
    if (kBufferSize - out.used < kLargest && !out.flush()) return false;
    uint32_t header;
    std::memcpy(&header, in.buffer + in.at, 4);
    uint32_t n = header >> 18;
    if ((header & 0x3F) != kRecordKind || n < 1 || n > kMaxWords) return false;
    int32_t bytes = static_cast<int32_t>(4 * n);
    if (in.end - in.at < bytes && !in.ensure(bytes)) return false;
    const uint8_t* from = in.buffer + in.at;
    uint8_t* to = out.buffer + out.used;
    in.at += bytes;
    uint32_t last;
    std::memcpy(&last, from + bytes - 4, 4);
    bool ends = n > 1 && last == kEndOfLine;
    if (ends && dropEndOfLine) {
      header = (header & 0xFFFF) | ((n - 1) << 18);
      bytes -= 4;
    }
    // Records are a few words: word by word beats a call.
    std::memcpy(to, &header, 4);
    for (int32_t i = 4; i < bytes; i += 4) std::memcpy(to + i, from + i, 4);
    out.used += bytes;
    if (ends) return true;
  }
}

bool samePage(const RleOutput* o) { return partialOwner == o->path; }

// Renames the pass over its target, where the earlier passes wait for the
// next pass or where the page finally stays.
bool moveOver(const char* from, const char* to) {
  if (std::strcmp(from, to) == 0) return true;
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
  reportLastError(__LINE__);
  return false;
}

bool closePage(RleOutput* o) {
  if (!closeFile(o->file)) return false;
  char partial[kPfilePathSize], merge[kPfilePathSize];
  if (!rleKxFilePath(partial, "partial.rle") || !rleKxFilePath(merge, "merge.rle")) return false;
  bool merging = samePage(o) && exists(partial);
  if (merging && !rleMerge(partial, merge, o)) return false;
  const char* result = merging ? merge : o->path;
  if (o->bandStore) {
    // The passes so far wait in "partial.rle"; the page's file goes.
    if (!moveOver(result, partial)) {
      if (merging) removeFile(merge, __LINE__);
      return false;
    }
    partialOwner = o->path;
    return !merging || removeFile(o->path, __LINE__);
  }
  if (!moveOver(result, o->path)) {
    if (merging) removeFile(merge, __LINE__);
    return false;
  }
  partialOwner.clear();
  return !merging || removeFile(partial, __LINE__);
}

bool discardPage(RleOutput* o) {
  closeFile(o->file);
  char partial[kPfilePathSize];
  if (!rleKxFilePath(partial, "partial.rle")) return false;
  bool ok = removeFile(o->path, __LINE__);
  if (samePage(o)) {
    ok = removeFile(partial, __LINE__) && ok;
    partialOwner.clear();
  }
  return ok;
}

}  // namespace

bool rleJoinPath(char* out, const char* folder, const char* name) {
  size_t f = std::strlen(folder), n = std::strlen(name);
  if (f + n > kPfilePathSize - 1) return false;
  std::memcpy(out, folder, f);
  std::memcpy(out + f, name, n + 1);
  return true;
}

bool rleKxFilePath(char* out, const char* name) {
  char folder[kPfilePathSize];
  const char* set = pfileKXFolderSetting();
  if (set && set[0]) {
    std::strcpy(folder, set);
  } else if (!pfileFindKXFolder(folder)) {
    return false;
  }
  return rleJoinPath(out, folder, name);
}

bool rleMerge(const char* partial, const char* mergePath, const RleOutput* o) {
  Reader earlier, page;
  Writer merged;
  bool ok = earlier.open(partial) && page.open(o->path) && merged.open(mergePath);
  uint32_t head[3], pageHead[3];
  ok = ok && earlier.read(head, 12) && page.read(pageHead, 12) && merged.write(pageHead, 12);
  for (uint32_t line = 0; ok && line < pageHead[2]; ++line)
    ok = copyLine(earlier, merged, true) && copyLine(page, merged, false);
  ok = earlier.close() && ok;
  ok = page.close() && ok;
  bool opened = merged.file != nullptr;
  ok = merged.close() && ok;
  if (!ok && opened) removeFile(mergePath, __LINE__);
  return ok;
}

int32_t rleOpenPage(const char* fileName, const RasterDesc* desc, RleOutput** out) {
  if (!fileName || !desc || !out) return -2;
  char partial[kPfilePathSize];
  if (!rleKxFilePath(partial, "partial.rle")) return -2;
  // Earlier passes of another page are stale.
  if (partialOwner != fileName && exists(partial)) {
    if (!removeFile(partial, __LINE__)) return -1;
    partialOwner.clear();
  }
  size_t length = std::strlen(fileName);
  auto* o = static_cast<RleOutput*>(memAlloc(sizeof(RleOutput) + length + 1, 1, 0));
  if (!o) return -2;
  char* path = reinterpret_cast<char*>(o + 1);
  std::memcpy(path, fileName, length + 1);
  o->path = path;
  o->bandStore = desc->bandStoreFlag;
  int32_t error = 0;
  o->file = pfileOpen(kOpenWrite, path, &error);
  if (!o->file) {
    memFree(o);
    return -1;
  }
  uint32_t header[3] = {0, static_cast<uint32_t>(desc->imageWidth), static_cast<uint32_t>(desc->imageHeight)};
  if (pfileWrite(o->file, header, 12, &error) != 12) {
    rleEndPage(-1, &o);
    return -1;
  }
  *out = o;
  return 0;
}

int32_t rleWriteBand(RleBlock* first, RleOutput* o) {
  if (!o || !o->file) return -1;
  // A list the merge could not read back is refused whole.
  for (RleBlock* b = first; b; b = b->next) {
    uint32_t header = b->record[0], bytes = header >> 16;
    if ((header & 0x3F) != kRecordKind) {
      std::fprintf(stderr, "First element of RLE block is not a header\n");
      return -2;
    }
    if (bytes < 4 || bytes % 4 || bytes / 4 > kMaxWords) return -2;
  }
  for (RleBlock* b = first; b; b = b->next) {
    int32_t bytes = static_cast<int32_t>(b->record[0] >> 16), error = 0;
    if (pfileWrite(o->file, b->record, bytes, &error) != bytes) return -1;
    b->record[0] &= ~0xFF00u;
  }
  return 0;
}

int32_t rleEndPage(int32_t status, RleOutput** output) {
  if (!output || !*output) return status ? status : -1;
  RleOutput* o = *output;
  int32_t result = status;
  if (status == 0) {
    if (!closePage(o)) result = -1;
  } else {
    discardPage(o);
  }
  memFree(o);
  *output = nullptr;
  return result;
}

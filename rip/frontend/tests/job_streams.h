// The caller's streams for job tests: an input over bytes that can refuse
// to seek, and an output that collects what it is given.
#pragma once

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "xpsrip.h"

// Serves a job's input from bytes in memory and collects its output, each struct handing out a C
// record whose context points back to the object. A seek on the input moves the position the next
// read starts from, and closes are merely counted, so a test can check how often they came. As the
// record holds the object's own address, a copied struct would still call back into the one it was
// copied from.
struct InputStream {
  std::string data;
  int64_t position = 0;
  bool canSeek = true, failEndSeek = false, failReturnSeek = false;
  std::vector<std::string> seeks;
  int closes = 0;
  XPSRIPStream record{close, seek, read, this};

  static int32_t close(void* c) {
    static_cast<InputStream*>(c)->closes++;
    return 0;
  }
  static int32_t seek(void* c, int64_t* position, int32_t origin) {
    auto* s = static_cast<InputStream*>(c);
    // Logged before a refusal, so failed attempts show too: a seek to the end reads "0/2".
    s->seeks.push_back(std::to_string(*position) + "/" + std::to_string(origin));
    if (!s->canSeek || (origin == 2 && s->failEndSeek) || (origin == 0 && s->failReturnSeek)) return 0;
    int64_t base = origin == 0 ? 0 : origin == 1 ? s->position : static_cast<int64_t>(s->data.size());
    s->position = base + *position;
    *position = s->position;
    return 1;
  }
  static int32_t read(void* c, void* buffer, int32_t length) {
    auto* s = static_cast<InputStream*>(c);
    int64_t left = static_cast<int64_t>(s->data.size()) - s->position;
    // After a seek past the end, left is negative and the read returns 0, as at the end.
    int32_t n = static_cast<int32_t>(left < length ? left : length);
    if (n <= 0) return 0;
    std::memcpy(buffer, s->data.data() + s->position, static_cast<size_t>(n));
    s->position += n;
    return n;
  }
};

struct OutputStream {
  std::string data;
  int32_t chunk = INT_MAX;  // at most this many bytes per write
  bool fail = false;
  int writes = 0, closes = 0;
  XPSRIPStream record{close, seek, write, this};

  static int32_t close(void* c) {
    static_cast<OutputStream*>(c)->closes++;
    return 0;
  }
  static int32_t seek(void*, int64_t*, int32_t) { return 0; }
  static int32_t write(void* c, void* buffer, int32_t length) {
    auto* s = static_cast<OutputStream*>(c);
    s->writes++;
    if (s->fail) return -1;
    // With chunk 4, a write of 10 bytes stores 4 and returns 4, a short write.
    int32_t n = length < s->chunk ? length : s->chunk;
    s->data.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
    return n;
  }
};

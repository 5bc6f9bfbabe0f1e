// Small helpers of the core: file-name pattern matching, bounded formatting,
// 64-bit position narrowing, the long-loop poll, and the registries of the
// colour and halftone modules.
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "corebase.h"

namespace {

// '*' matches any run, '?' one character, '\' takes the next one literally.
bool matchFrom(const char* p, const char* s) {
  // Ordinary characters and '?' advance both texts together; only a star recurses, trying the rest
  // of the pattern at each later position. For "a*.t" and "ab.t", the rest ".t" fails at "b.t" and
  // matches one step on.
  while (*p) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      for (const char* t = s;; ++t) {
        if (matchFrom(p, t)) return true;
        if (!*t) return false;
      }
    }
    if (!*s) return false;
    if (*p == '?') {
      ++p;
      ++s;
      continue;
    }
    // A backslash that ends the pattern has nothing to escape and is compared as itself.
    if (*p == '\\' && p[1]) ++p;
    if (*p != *s) return false;
    ++p;
    ++s;
  }
  // The whole name must be used up: "ab" does not match "abc".
  return *s == '\0';
}

void* coreAlloc(void*, size_t size) { return std::malloc(size); }
void coreFree(void*, void* block) { std::free(block); }

// Modules receive the address of this table, so it must have static lifetime.
CmmMemoryApi cmmMemory{1, nullptr, coreAlloc, coreFree};
// The halftone modules' memory: its instance data names the core's heap.
char htmHeap[] = "core heap";
HtmMemoryApi htmMemory{1, htmHeap, coreAlloc, coreFree};

// Held while the module lists and the capability map are read or changed.
std::mutex registryLock;
std::vector<KxCmmApi*> cmmModules;
std::map<std::string, std::array<int32_t, kCmmCapabilityWords>> cmmCapabilities;
std::vector<KxHtmApi*> htmModules;
std::string refusedHtm;  // a module name the scripted core refuses

int32_t oftenCoreAnswer = 0;

// Returns 0 when the record is taken and 1 when it is refused. Registering the same record twice
// changes nothing, and a replaced record keeps its place in the list.
template <typename Api>
int32_t registerModule(std::vector<Api*>& list, Api* api) {
  if (!api || api->version != 1 || !api->name || !api->name[0]) return 1;
  std::lock_guard<std::mutex> guard(registryLock);
  for (Api*& known : list) {
    if (known == api) return 0;
    if (std::strcmp(known->name, api->name) == 0) {
      known = api;  // a newer record of the same module replaces the old one
      return 0;
    }
  }
  list.push_back(api);
  return 0;
}

}  // namespace

KX_EXPORT int32_t KxPatternMatch(const char* pattern, const char* name) {
  if (!pattern || !name) return 0;
  return matchFrom(pattern, name) ? 1 : 0;
}

// Returns the characters stored, without the terminator: a 12-character text in a buffer of 8 is
// cut to 7 and gives 7.
KX_EXPORT int32_t kxncopyf(char* buffer, int32_t size, const char* format, ...) {
  if (!buffer || size <= 0 || !format) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return n < size ? n : size - 1;
}

KX_EXPORT int32_t Zr32x2ToInt32(const Zr32x2* position, int32_t* out) {
  if (!position || !out) return 0;
  int64_t v = (static_cast<int64_t>(position->high) << 32) | position->low;
  // High 0 with low 0x80000000 is 2147483648, one too many, so it is refused and out stays
  // untouched.
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  *out = static_cast<int32_t>(v);
  return 1;
}

KX_EXPORT int32_t KxOftenCore() { return oftenCoreAnswer; }

// A module is taken once its cmm_init has filled the capabilities, which the
// core keeps with it.
KX_EXPORT int32_t KxRegisterCMM(KxCmmApi* api) {
  if (api && !api->cmm_init) return 1;
  // Repeats registerModule's checks so that cmm_init is not run for a record that would be refused
  // anyway.
  if (!api || api->version != 1 || !api->name || !api->name[0]) return 1;
  std::array<int32_t, kCmmCapabilityWords> caps{};
  if (api->cmm_init(caps.data()) == 0) return 1;
  int32_t r = registerModule(cmmModules, api);
  if (r == 0) {
    api->memory_api = &cmmMemory;
    // registerModule has released the lock by now; it could not be held across that call, because
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(registryLock);
    cmmCapabilities[api->name] = caps;
  }
  return r;
}

KX_EXPORT int32_t KxRegisterHTM(KxHtmApi* api) {
  if (api && (!api->htm_select || !api->htm_render_band)) return 1;
  if (api && api->name && !refusedHtm.empty() && refusedHtm == api->name) return 1;
  int32_t r = registerModule(htmModules, api);
  if (r == 0) api->memory_api = &htmMemory;
  return r;
}

namespace kxcore {

void setOftenCoreAnswer(int32_t answer) { oftenCoreAnswer = answer; }

// Returns a copy, so the caller can walk the list without the lock.
std::vector<KxCmmApi*> registeredCmms() {
  std::lock_guard<std::mutex> guard(registryLock);
  return cmmModules;
}

KxCmmApi* findCmm(std::string_view name, std::array<int32_t, kCmmCapabilityWords>* capabilities) {
  std::lock_guard<std::mutex> guard(registryLock);
  for (KxCmmApi* api : cmmModules)
    if (name == api->name) {
      if (capabilities) *capabilities = cmmCapabilities[api->name];
      return api;
    }
  return nullptr;
}

std::vector<KxHtmApi*> registeredHtms() {
  std::lock_guard<std::mutex> guard(registryLock);
  return htmModules;
}

void refuseHtm(std::string_view name) {
  std::lock_guard<std::mutex> guard(registryLock);
  refusedHtm = name;
}

}  // namespace kxcore

namespace kxcore {

int32_t seekInside(size_t& position, size_t size, Zr32x2* to, int32_t origin, int32_t& error) {
  int32_t p = 0;
  if (!Zr32x2ToInt32(to, &p)) {
    error = 3;
    return 0;
  }
  // With size 100, origin 2 and offset -10 the position becomes 90. An unknown origin gives base
  // -1, which the next check turns into error 2. Positions past the end are allowed.
  int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(position)
               : origin == 2 ? static_cast<int64_t>(size) : -1;
  if (base < 0 || base + p < 0) {
    error = 2;
    return 0;
  }
  position = static_cast<size_t>(base + p);
  to->low = static_cast<uint32_t>(position);
  to->high = 0;
  return 1;
}

}  // namespace kxcore

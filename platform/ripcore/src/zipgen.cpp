// %zipgen%: the core's own store of the files it unpacks from ZIP packages.
// Files live in memory; each job's configuration trailer deletes the files of
// the previous job. The package walker that fills it comes with page
// rendering; the store, its listing and its parameters are here.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core.h"

namespace kxcore {
namespace {

struct ZipGenOpen {
  std::string name;
  bool inUse = false;
  bool write = false;
  size_t position = 0;
};

struct ZipGenListing {
  std::vector<std::string> names;
  size_t next = 0;
  std::string current;
};

std::map<std::string, std::string> files;
std::vector<ZipGenOpen> opens;
int32_t lastError = 0;
int32_t bufferSize = 16384;
bool streamed = false;
int32_t paramIndex = 0;

ZipGenOpen* openOf(int32_t d) {
  if (d < 0 || static_cast<size_t>(d) >= opens.size() || !opens[static_cast<size_t>(d)].inUse) {
    lastError = 2;
    return nullptr;
  }
  return &opens[static_cast<size_t>(d)];
}

int32_t zLastError(KxDevice*) { return lastError; }
int32_t zInit(KxDevice*) { lastError = 0; return 0; }

int32_t zOpen(KxDevice*, const char* name, int32_t flags) {
  lastError = 0;
  std::string n = name ? name : "";
  bool write = (flags & (KX_OPEN_WRITE | KX_OPEN_READ_WRITE)) != 0;
  auto it = files.find(n);
  if (it == files.end()) {
    if (!(flags & KX_OPEN_CREATE)) { lastError = 4; return -1; }
    it = files.emplace(n, std::string()).first;
  } else if (flags & KX_OPEN_TRUNCATE) {
    it->second.clear();
  }
  size_t slot = 0;
  while (slot < opens.size() && opens[slot].inUse) ++slot;
  if (slot == opens.size()) opens.emplace_back();
  opens[slot] = ZipGenOpen{n, true, write, (flags & KX_OPEN_APPEND) ? it->second.size() : 0};
  return static_cast<int32_t>(slot);
}

int32_t zRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  ZipGenOpen* o = openOf(d);
  if (!o) return -1;
  if (length < 0) { lastError = 3; return -1; }
  const std::string& data = files[o->name];
  size_t n = o->position >= data.size() ? 0 : std::min(data.size() - o->position, static_cast<size_t>(length));
  std::memcpy(buffer, data.data() + o->position, n);
  o->position += n;
  lastError = 0;
  return static_cast<int32_t>(n);
}

int32_t zWrite(KxDevice*, int32_t d, const uint8_t* buffer, int32_t length) {
  ZipGenOpen* o = openOf(d);
  if (!o) return -1;
  if (!o->write || length < 0) { lastError = 2; return -1; }
  std::string& data = files[o->name];
  if (data.size() < o->position + static_cast<size_t>(length)) data.resize(o->position + static_cast<size_t>(length));
  std::memcpy(data.data() + o->position, buffer, static_cast<size_t>(length));
  o->position += static_cast<size_t>(length);
  lastError = 0;
  return length;
}

int32_t zClose(KxDevice*, int32_t d) {
  ZipGenOpen* o = openOf(d);
  if (!o) return -1;
  o->inUse = false;
  lastError = 0;
  return 0;
}

int32_t zSeek(KxDevice*, int32_t d, Zr32x2* position, int32_t origin) {
  ZipGenOpen* o = openOf(d);
  if (!o) return 0;
  return seekInside(o->position, files[o->name].size(), position, origin, lastError);
}

int32_t zBytes(KxDevice*, int32_t d, Zr32x2* count, int32_t reason) {
  ZipGenOpen* o = openOf(d);
  if (!o) return 0;
  size_t size = files[o->name].size();
  size_t v = reason == 0 ? (o->position < size ? size - o->position : 0) : size;
  count->low = static_cast<uint32_t>(v);
  count->high = 0;
  return 1;
}

int32_t zFileStatus(KxDevice*, const char* name, KxFileStatus* status) {
  auto it = files.find(name ? name : "");
  if (it == files.end()) { lastError = 4; return -1; }
  status->size.low = static_cast<uint32_t>(it->second.size());
  status->size.high = 0;
  status->accessed = status->modified = 0;
  return 0;
}

void* zListStart(KxDevice*, const char*) {
  auto* l = new ZipGenListing;
  for (auto& f : files) l->names.push_back(f.first);
  lastError = 0;
  return l;
}

int32_t zListNext(KxDevice*, void** handle, const char* pattern, KxDeviceListEntry* entry) {
  auto* l = static_cast<ZipGenListing*>(*handle);
  while (l->next < l->names.size()) {
    const std::string& n = l->names[l->next++];
    if (KxPatternMatch(pattern, n.c_str())) {
      l->current = n;
      entry->name = l->current.c_str();
      entry->name_length = static_cast<int32_t>(l->current.size());
      return 1;
    }
  }
  return 0;
}

int32_t zListEnd(KxDevice*, void* handle) {
  delete static_cast<ZipGenListing*>(handle);
  return 0;
}

int32_t zRename(KxDevice*, const char* from, const char* to) {
  auto it = files.find(from ? from : "");
  if (it == files.end()) { lastError = 4; return -1; }
  if (files.count(to ? to : "")) { lastError = 1; return -1; }
  std::string data = std::move(it->second);
  files.erase(it);
  files[to] = std::move(data);
  return 0;
}

int32_t zDelete(KxDevice*, const char* name) {
  std::string n = name ? name : "";
  for (auto& o : opens)
    if (o.inUse && o.name == n) { lastError = 1; return -1; }
  if (!files.erase(n)) { lastError = 4; return -1; }
  lastError = 0;
  return 0;
}

bool named(const KxDeviceParam* p, const char* name) {
  return p->name && p->name_length == static_cast<int32_t>(std::strlen(name)) &&
         std::memcmp(p->name, name, static_cast<size_t>(p->name_length)) == 0;
}

int32_t zSetParam(KxDevice*, KxDeviceParam* p) {
  if (named(p, "BufferSize")) {
    if (p->type != PARAM_INTEGER) return PARAM_WRONG_TYPE;
    if (p->value.integer <= 0) return PARAM_OUT_OF_RANGE;
    bufferSize = p->value.integer;
    return PARAM_DONE;
  }
  if (named(p, "Streamed")) {
    if (p->type != PARAM_BOOLEAN) return PARAM_WRONG_TYPE;
    streamed = p->value.integer != 0;
    return PARAM_DONE;
  }
  return PARAM_UNKNOWN;
}

int32_t zParamStart(KxDevice*) { paramIndex = 0; return 2; }

int32_t zGetParam(KxDevice*, KxDeviceParam* p) {
  if (!p->name) {
    int32_t i = paramIndex++;
    if (i == 0) { p->name = "BufferSize"; p->name_length = 10; }
    else if (i == 1) { p->name = "Streamed"; p->name_length = 8; }
    else return PARAM_UNKNOWN;
  }
  if (named(p, "BufferSize")) { p->type = PARAM_INTEGER; p->value.integer = bufferSize; return PARAM_DONE; }
  if (named(p, "Streamed")) { p->type = PARAM_BOOLEAN; p->value.integer = streamed; return PARAM_DONE; }
  return PARAM_UNKNOWN;
}

int32_t zStatus(KxDevice*, KxDeviceStatus* s) { *s = KxDeviceStatus{}; s->block_size = 1024; return 0; }
int32_t zDismount(KxDevice*) { files.clear(); opens.clear(); return 0; }
int32_t zBufferSize(KxDevice*) { return bufferSize; }
int32_t zSpare(KxDevice*) { return 0; }

KxDeviceType zipgenType = {
    kZipGenDeviceNumber, 1, 0, 0, nullptr,
    zLastError, zInit, zOpen, zRead, zWrite, zClose, zClose, zSeek, zBytes, zFileStatus,
    zListStart, zListNext, zListEnd, zRename, zDelete, zSetParam, zParamStart, zGetParam,
    zStatus, zDismount, zBufferSize, nullptr, zSpare,
};

}  // namespace

KxDeviceType* zipgenDeviceType() { return &zipgenType; }

}  // namespace kxcore

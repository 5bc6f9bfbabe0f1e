// %zipgen%: the core's own store of the files it unpacks from ZIP packages,
// and the ZIP archive it writes.
//
// The store: files live in memory; each job's configuration trailer deletes
// the files of the previous job.
//
// The archive: the string parameter ArchiveName "%dev%name" opens that file
// on the mount dev (write, create, truncate) as the archive's target. While
// it is open, every open with the write bit begins the archive's next entry
// (deflated at zlib's default level; an entry name's leading "/" is dropped),
// one at a time, and its close ends the entry; a delete of an entry's name
// drops it from the directory. ArchiveName "" writes the directory and
// closes the target. The target takes the archive in pieces of BufferSize
// bytes. An archive still open when a new ArchiveName comes, at the job's
// end or at the dismount is abandoned: its target closed and, where that
// device can, deleted.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corebase.h"
#include "zip_writer.h"

namespace kxcore {
namespace {

struct ZipGenOpen {
  std::string name;
  bool inUse = false;
  bool write = false;
  bool entry = false;  // an entry of the archive
  size_t position = 0;
};

// The archive being written and its target.
struct Archive {
  std::string mount, file;   // the target: a file of a mount
  int32_t descriptor = -1;   // on the target's device
  qv::xps::ZipWriter zip;
  size_t piece = 16384;      // BufferSize when it opened
  std::string pending;       // bytes short of a whole piece
  bool failed = false;       // a piece did not arrive
  int32_t entryOpen = -1;    // the descriptor of the entry being written
  std::map<std::string, uint64_t> entries;  // ended entries: their records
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
std::unique_ptr<Archive> archive;
std::string archiveName;  // as last set

KxDevice* targetOf(const Archive& a) { return KxFindDevice(a.mount.c_str()); }

// Bytes to the target, all of them or false.
bool sendToTarget(Archive& a, const char* data, size_t n) {
  KxDevice* dev = targetOf(a);
  while (n > 0 && dev) {
    int32_t piece = n > 0x40000000 ? 0x40000000 : static_cast<int32_t>(n);
    int32_t w = dev->type->dev_write(dev, a.descriptor, reinterpret_cast<const uint8_t*>(data), piece);
    if (w <= 0 || w > piece) break;
    data += w;
    n -= static_cast<size_t>(w);
  }
  if (n > 0) a.failed = true;
  return n == 0;
}

// The writer's bytes, passed on in whole pieces of BufferSize bytes.
bool archiveWrite(Archive& a, const void* data, size_t n) {
  if (a.failed) return false;
  const char* p = static_cast<const char*>(data);
  size_t piece = a.piece;
  if (!a.pending.empty()) {
    size_t take = std::min(n, piece - a.pending.size());
    a.pending.append(p, take);
    p += take;
    n -= take;
    if (a.pending.size() < piece) return true;
    if (!sendToTarget(a, a.pending.data(), piece)) return false;
    a.pending.clear();
  }
  size_t whole = n / piece * piece;
  for (size_t at = 0; at < whole; at += piece)
    if (!sendToTarget(a, p + at, piece)) return false;
  a.pending.assign(p + whole, n - whole);
  return true;
}

// Closes the target and deletes what it holds, where its device can.
void abandonArchive() {
  if (!archive) return;
  std::unique_ptr<Archive> a = std::move(archive);
  if (KxDevice* dev = targetOf(*a)) {
    dev->type->dev_close(dev, a->descriptor);
    dev->type->dev_delete(dev, a->file.c_str());
  }
  for (auto& o : opens)
    if (o.entry) o = ZipGenOpen{};
}

// ArchiveName: "%dev%name" opens a new archive, "" finishes the open one.
int32_t setArchiveName(const char* text, int32_t length) {
  std::string name(text ? text : "", text && length > 0 ? static_cast<size_t>(length) : 0);
  if (name.empty()) {
    archiveName.clear();
    if (!archive) return PARAM_OUT_OF_RANGE;
    std::unique_ptr<Archive> a = std::move(archive);
    for (auto& o : opens)
      if (o.entry) o = ZipGenOpen{};
    bool done = a->entryOpen < 0 && a->zip.Finish() && !a->failed &&
                (a->pending.empty() || sendToTarget(*a, a->pending.data(), a->pending.size()));
    KxDevice* dev = targetOf(*a);
    if (!dev || dev->type->dev_close(dev, a->descriptor) != 0) done = false;
    // An archive that did not arrive whole is no archive.
    if (!done && dev) dev->type->dev_delete(dev, a->file.c_str());
    return done ? PARAM_DONE : PARAM_OUT_OF_RANGE;
  }
  abandonArchive();
  archiveName = name;
  size_t end = name.size() > 1 && name[0] == '%' ? name.find('%', 1) : std::string::npos;
  if (end == std::string::npos || end == 1) return PARAM_OUT_OF_RANGE;
  auto a = std::make_unique<Archive>();
  a->mount = name.substr(1, end - 1);
  a->file = name.substr(end + 1);
  a->piece = static_cast<size_t>(bufferSize);
  KxDevice* dev = targetOf(*a);
  if (!dev) return PARAM_OUT_OF_RANGE;
  a->descriptor = dev->type->dev_open(dev, a->file.c_str(), KX_OPEN_WRITE | KX_OPEN_CREATE | KX_OPEN_TRUNCATE);
  if (a->descriptor < 0) return PARAM_OUT_OF_RANGE;
  Archive* raw = a.get();
  if (!a->zip.Open([raw](const void* data, size_t n) { return archiveWrite(*raw, data, n); })) {
    dev->type->dev_close(dev, a->descriptor);
    dev->type->dev_delete(dev, a->file.c_str());
    return PARAM_OUT_OF_RANGE;
  }
  archive = std::move(a);
  return PARAM_DONE;
}

std::string entryName(const std::string& name) { return !name.empty() && name[0] == '/' ? name.substr(1) : name; }

// Begins the archive's next entry: its descriptor, or -1.
int32_t openEntry(const std::string& name) {
  std::string entry = entryName(name);
  if (archive->entryOpen >= 0 || archive->failed || entry.empty()) {
    lastError = 1;
    return -1;
  }
  // A new entry of a name takes the place of the one before.
  if (auto it = archive->entries.find(entry); it != archive->entries.end()) {
    archive->zip.Drop(it->second);
    archive->entries.erase(it);
  }
  if (!archive->zip.Begin(entry, Z_DEFAULT_COMPRESSION, 0, 0)) {
    lastError = 1;
    return -1;
  }
  size_t slot = 0;
  while (slot < opens.size() && opens[slot].inUse) ++slot;
  if (slot == opens.size()) opens.emplace_back();
  opens[slot] = ZipGenOpen{entry, true, true, true, 0};
  archive->entryOpen = static_cast<int32_t>(slot);
  return archive->entryOpen;
}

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
  if (write && archive) return openEntry(n);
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
  opens[slot] = ZipGenOpen{n, true, write, false, (flags & KX_OPEN_APPEND) ? it->second.size() : 0};
  return static_cast<int32_t>(slot);
}

int32_t zRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  ZipGenOpen* o = openOf(d);
  if (!o) return -1;
  if (o->entry) { lastError = 2; return -1; }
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
  if (o->entry) {
    if (!archive->zip.Write(buffer, static_cast<size_t>(length))) { lastError = 1; return -1; }
    o->position += static_cast<size_t>(length);
    lastError = 0;
    return length;
  }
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
  if (!o->entry) return 0;
  o->entry = false;
  archive->entryOpen = -1;
  uint64_t record = 0;
  if (!archive->zip.End(&record)) { lastError = 1; return -1; }
  archive->entries[o->name] = record;
  return 0;
}

int32_t zSeek(KxDevice*, int32_t d, Zr32x2* position, int32_t origin) {
  ZipGenOpen* o = openOf(d);
  if (!o) return 0;
  if (o->entry) { lastError = 2; return 0; }
  return seekInside(o->position, files[o->name].size(), position, origin, lastError);
}

int32_t zBytes(KxDevice*, int32_t d, Zr32x2* count, int32_t reason) {
  ZipGenOpen* o = openOf(d);
  if (!o) return 0;
  if (o->entry) { lastError = 2; return 0; }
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
  if (archive) {
    auto it = archive->entries.find(entryName(n));
    if (it != archive->entries.end()) {
      archive->zip.Drop(it->second);
      archive->entries.erase(it);
      lastError = 0;
      return 0;
    }
  }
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
  if (named(p, "ArchiveName")) {
    if (p->type != PARAM_STRING) return PARAM_WRONG_TYPE;
    return setArchiveName(p->value.string, p->length);
  }
  return PARAM_UNKNOWN;
}

int32_t zParamStart(KxDevice*) { paramIndex = 0; return 3; }

int32_t zGetParam(KxDevice*, KxDeviceParam* p) {
  if (!p->name) {
    int32_t i = paramIndex++;
    if (i == 0) { p->name = "BufferSize"; p->name_length = 10; }
    else if (i == 1) { p->name = "Streamed"; p->name_length = 8; }
    else if (i == 2) { p->name = "ArchiveName"; p->name_length = 11; }
    else return PARAM_UNKNOWN;
  }
  if (named(p, "BufferSize")) { p->type = PARAM_INTEGER; p->value.integer = bufferSize; return PARAM_DONE; }
  if (named(p, "Streamed")) { p->type = PARAM_BOOLEAN; p->value.integer = streamed; return PARAM_DONE; }
  if (named(p, "ArchiveName")) {
    p->type = PARAM_STRING;
    p->value.string = archiveName.c_str();
    p->length = static_cast<int32_t>(archiveName.size());
    return PARAM_DONE;
  }
  return PARAM_UNKNOWN;
}

int32_t zStatus(KxDevice*, KxDeviceStatus* s) { *s = KxDeviceStatus{}; s->block_size = 1024; return 0; }
int32_t zDismount(KxDevice*) {
  abandonArchive();
  archiveName.clear();
  files.clear();
  opens.clear();
  return 0;
}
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

void zipgenEndJob() {
  abandonArchive();
  archiveName.clear();
}

}  // namespace kxcore

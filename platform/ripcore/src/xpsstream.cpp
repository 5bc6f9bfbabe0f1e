// %XPSStream% (device type 26): a package read forward from a file that its
// /DataSource text makes. Setting /DataSource with /OpenPackage true runs the
// text, copies the file forward into a temporary file (never seeking it) and
// checks the ZIP structure and, with /CheckCRC32, every entry's CRC-32; the
// package's parts can then be opened by name.
#include <cstring>
#include <vector>

#include "core.h"
#include "xpsjob.h"

namespace kxjob {
namespace {

// One part held open by a reader. Its bytes are a full copy taken when it was opened, so reads and
// seeks touch this copy and not the archive. An entry with inUse false is a free slot.
struct OpenPart {
  bool inUse = false;
  std::string bytes;
  size_t position = 0;
};

// What the device keeps between calls. The package is replaced as a whole by openDataSource, and
// the index of an entry in opens is the descriptor handed to the caller.
struct StreamState {
  int32_t lastError = 0;
  bool checkCrc = true, openPackage = false;
  std::unique_ptr<Package> package;
  std::vector<OpenPart> opens;
  int32_t paramIndex = 0;
};

// The callbacks ignore their KxDevice argument and work on this one object, so two mounts of this
// type would share parameters, package and descriptors.
StreamState state;

// The parameter's name is counted, not ended by a zero, so the lengths are compared first and
// memcmp stays inside both texts. A null name matches nothing.
bool named(const KxDeviceParam* p, const char* name) {
  return p->name && p->name_length == static_cast<int32_t>(std::strlen(name)) &&
         std::memcmp(p->name, name, static_cast<size_t>(p->name_length)) == 0;
}

// Turns a descriptor into its slot, or gives null with lastError set to 2. The pointer holds only
// until opens grows or is cleared, so it must not be kept across calls.
OpenPart* openOf(int32_t d) {
  if (d < 0 || static_cast<size_t>(d) >= state.opens.size() || !state.opens[static_cast<size_t>(d)].inUse) {
    state.lastError = 2;
    return nullptr;
  }
  return &state.opens[static_cast<size_t>(d)];
}

int32_t sLastError(KxDevice*) { return state.lastError; }
// Puts the parameters back to their defaults; a package already held and its open parts are not
// touched.
int32_t sInit(KxDevice*) {
  state.lastError = 0;
  state.checkCrc = true;
  state.openPackage = false;
  return 0;
}

int32_t sOpen(KxDevice*, const char* name, int32_t flags) {
  if (flags & (KX_OPEN_WRITE | KX_OPEN_READ_WRITE)) {
    state.lastError = 2;
    return -1;
  }
  Package* p = state.package.get();
  const kxzip::Part* part = p && p->ok && name ? p->archive->find(name) : nullptr;
  OpenPart open;
  open.inUse = true;
  // The whole part is read here, at most 256 MiB, before a slot is chosen, so a failed open takes
  // up no descriptor. The limit also keeps the counts given by sRead and sBytes within 32 bits.
  if (!part || !p->archive->read(*part, open.bytes, 256u << 20)) {
    state.lastError = 4;
    return -1;
  }
  // The lowest free slot is used again. With 0, 1 and 2 open and 1 closed, the next open gets 1,
  // and the vector grows only when no slot is free.
  size_t slot = 0;
  while (slot < state.opens.size() && state.opens[slot].inUse) ++slot;
  if (slot == state.opens.size()) state.opens.emplace_back();
  state.opens[slot] = std::move(open);
  state.lastError = 0;
  return static_cast<int32_t>(slot);
}

int32_t sRead(KxDevice*, int32_t d, uint8_t* buffer, int32_t length) {
  OpenPart* o = openOf(d);
  if (!o) return -1;
  if (length < 0) {
    state.lastError = 2;
    return -1;
  }
  // With 10 bytes, position 8 and length 5, left is 2 and 2 bytes are copied. At the end the
  // result is 0, which tells the reader to stop; errors give -1.
  size_t left = o->position < o->bytes.size() ? o->bytes.size() - o->position : 0;
  size_t n = std::min(left, static_cast<size_t>(length));
  std::memcpy(buffer, o->bytes.data() + o->position, n);
  o->position += n;
  state.lastError = 0;
  return static_cast<int32_t>(n);
}

int32_t sWrite(KxDevice*, int32_t, const uint8_t*, int32_t) {
  state.lastError = 2;
  return -1;
}

int32_t sClose(KxDevice*, int32_t d) {
  OpenPart* o = openOf(d);
  if (!o) return -1;
  *o = OpenPart{};
  state.lastError = 0;
  return 0;
}

int32_t sSeek(KxDevice*, int32_t d, Zr32x2* position, int32_t origin) {
  OpenPart* o = openOf(d);
  if (!o) return 0;
  return kxcore::seekInside(o->position, o->bytes.size(), position, origin, state.lastError);
}

int32_t sBytes(KxDevice*, int32_t d, Zr32x2* count, int32_t reason) {
  OpenPart* o = openOf(d);
  if (!o) return 0;
  // Reason 0 asks for the bytes still unread, any other reason for the whole extent. Success is 1
  // and a bad descriptor 0, unlike the 0 and -1 of the read and close calls.
  size_t v = reason != 0 ? o->bytes.size() : o->position < o->bytes.size() ? o->bytes.size() - o->position : 0;
  count->low = static_cast<uint32_t>(v);
  count->high = 0;
  return 1;
}

int32_t sFails(KxDevice*, const char*) {
  state.lastError = 2;
  return -1;
}

int32_t sFileStatus(KxDevice*, const char* name, KxFileStatus* status) {
  Package* p = state.package.get();
  const kxzip::Part* part = p && p->ok && name ? p->archive->find(name) : nullptr;
  if (!part) {
    state.lastError = 4;
    return -1;
  }
  // The 64-bit size is split into halves: 5368709120 gives high 1 and low 1073741824.
  status->size.low = static_cast<uint32_t>(part->size);
  status->size.high = static_cast<int32_t>(part->size >> 32);
  status->accessed = status->modified = 0;
  return 0;
}

void* sListStart(KxDevice*, const char*) {
  state.lastError = 0;
  return nullptr;
}
int32_t sListNext(KxDevice*, void**, const char*, KxDeviceListEntry*) { return 0; }
int32_t sListEnd(KxDevice*, void*) { return 0; }
int32_t sRename(KxDevice*, const char*, const char*) {
  state.lastError = 2;
  return -1;
}

// Runs the text on the job's interpreter, takes the file it leaves and reads
// it forward into a temporary file.
int32_t openDataSource(const KxDeviceParam* p) {
  // The text needs an interpreter to run on, so the parameter cannot be set while none is active.
  kxps::Interp* in = activeInterp();
  if (!in) return PARAM_NOT_SETTABLE;
  auto package = std::make_unique<Package>();
  std::string text(p->value.string, static_cast<size_t>(p->length));
  FILE* out = createTempFile(package->path);
  if (!out) return PARAM_OUT_OF_RANGE;
  // The text must leave exactly one more object than it found, and that a file: with 3 objects
  // before, 4 after. On failure the stack is cut back to this depth, and the min keeps resize from
  // growing it when the text took objects away.
  size_t depth = in->stack().size();
  try {
    in->runString(text);
    if (in->stack().size() != depth + 1 || in->top().type != kxps::Type::File) {
      std::fclose(out);
      in->stack().resize(std::min(depth, in->stack().size()));
      return PARAM_WRONG_TYPE;
    }
    // The shared pointer keeps the file alive after its object has left the stack.
    std::shared_ptr<kxps::File> file = in->pop().file;
    copyFile(*in, *file, out);
    file->close(*in);
  } catch (const kxps::PsError&) {
    std::fclose(out);
    in->stack().resize(std::min(depth, in->stack().size()));
    return PARAM_OUT_OF_RANGE;
  }
  // Closing writes out what is still buffered, so it must succeed before checkArchive reads the
  // file by its path.
  if (std::fclose(out) != 0) return PARAM_OUT_OF_RANGE;
  checkArchive(*package, "%XPSStream%");
  if (!package->ok) refuse(*in, package->refusal);
  // Descriptors into the earlier package end here. Every earlier return leaves that package and
  // its open parts as they were, while a package that failed its check is still stored, and sOpen
  // turns it away by its ok flag.
  state.opens.clear();
  state.package = std::move(package);
  return PARAM_DONE;
}

int32_t sSetParam(KxDevice*, KxDeviceParam* p) {
  state.lastError = 0;
  if (named(p, "CheckCRC32") || named(p, "OpenPackage")) {
    if (p->type != PARAM_BOOLEAN) return PARAM_WRONG_TYPE;
    (named(p, "CheckCRC32") ? state.checkCrc : state.openPackage) = p->value.integer != 0;
    return PARAM_DONE;
  }
  if (named(p, "DataSource")) {
    if (p->type != PARAM_STRING) return PARAM_WRONG_TYPE;
    // OpenPackage must already be true when DataSource arrives, so the order in which the two are
    // set matters.
    if (!state.openPackage) return PARAM_NOT_SETTABLE;
    return openDataSource(p);
  }
  return PARAM_UNKNOWN;
}

// Restarts the listing and gives the number of names sGetParam will list; the two must change
// together.
int32_t sParamStart(KxDevice*) {
  state.paramIndex = 0;
  return 2;
}

int32_t sGetParam(KxDevice*, KxDeviceParam* p) {
  // Without a name the call lists: each call supplies the next name and then falls through to
  // fetch its value. DataSource can be set but not read back.
  if (!p->name) {
    int32_t i = state.paramIndex++;
    if (i == 0) p->name = "CheckCRC32", p->name_length = 10;
    else if (i == 1) p->name = "OpenPackage", p->name_length = 11;
    else return PARAM_UNKNOWN;
  }
  if (!named(p, "CheckCRC32") && !named(p, "OpenPackage")) return PARAM_UNKNOWN;
  p->type = PARAM_BOOLEAN;
  p->value.integer = named(p, "CheckCRC32") ? state.checkCrc : state.openPackage;
  return PARAM_DONE;
}

int32_t sStatus(KxDevice*, KxDeviceStatus* s) {
  *s = KxDeviceStatus{};
  s->block_size = 1;
  return 0;
}

int32_t sDismount(KxDevice*) {
  state.opens.clear();
  state.package.reset();
  return 0;
}

int32_t sBufferSize(KxDevice*) { return 16384; }
int32_t sSpare(KxDevice*) { return 0; }

// The entries are matched by position, so they must keep the order in which KxDeviceType declares
// its members.
KxDeviceType xpsStreamType = {
    kxcore::kXpsStreamDeviceNumber, 1, 0, 0, nullptr,
    sLastError, sInit, sOpen, sRead, sWrite, sClose, sClose, sSeek, sBytes, sFileStatus,
    sListStart, sListNext, sListEnd, sRename, sFails, sSetParam, sParamStart, sGetParam,
    sStatus, sDismount, sBufferSize, nullptr, sSpare,
};

}  // namespace

KxDeviceType* xpsStreamDeviceType() { return &xpsStreamType; }

Package* xpsStreamPackage() { return state.package.get(); }

// Drops the package and its descriptors between jobs; the two parameters keep their values.
void xpsStreamJobEnd() {
  state.opens.clear();
  state.package.reset();
}

}  // namespace kxjob

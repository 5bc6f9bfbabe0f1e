// The combined file-system device: a RAM part and a disk part (a host file
// mount) under one name. Reads come from RAM when the file is there and from
// disk otherwise; every write lands in RAM (a file only on disk is copied in
// first). No device list names the type.
#include <cstdio>
#include <cstring>

#include "mem.h"
#include "openrecords.h"
#include "ramdev.h"
#include "skindevs.h"
#include "skinkit.h"

namespace {

// Presents two mounted devices as one and forwards calls to whichever part holds the file. Opening
// a file chooses the part and stores it in a record under a descriptor of the mount's own; later
// reads, writes, seeks and closes look that record up and go straight to the part. Listings walk
// the RAM part first, then the disk part without the names already covered. Slots report through
// the mount's lastError, either with their own code or with one taken over from a part, and the
// file operations hold the mount's semaphore while they run.
struct CombinedPrivate {
  int32_t lastError;
  KxDevice* ram;
  KxDevice* disk;
  char prefix[kRamPrefixSize];
  SkinSemaphore semaphore;
  // Position of the parameter enumeration: reset by combinedParamStart, handed to ramGetParam by
  // combinedGetParam.
  int32_t paramPosition;
};

// Ties the mount's descriptor to the part's. The two parts number their files independently, so
// their descriptors could coincide and cannot be handed out directly.
struct CombinedOpenRecord {
  int32_t descriptor;
  KxDevice* part;
  int32_t partDescriptor;
};

// State of one directory walk, owned by the caller between combinedListStart and combinedListEnd.
// handle belongs to the part named by current, so the two must change together.
struct CombinedListing {
  int32_t current;  // 0 RAM, 1 disk
  KxDevice* ram;
  KxDevice* disk;
  void* handle;     // the current part's listing
};

constexpr int32_t kCopyPiece = 2048;

// One table for all mounts of this type, which is why its calls take the device along with the
// descriptor.
OpenRecordTable openRecords;

CombinedPrivate* priv(KxDevice* dev) { return static_cast<CombinedPrivate*>(dev->private_data); }

// Stores the error and passes the result through, so that a slot can set both in one return
// statement. DEVERR_NONE clears the error of an earlier call.
int32_t fail(KxDevice* dev, int32_t error, int32_t result) {
  priv(dev)->lastError = error;
  return result;
}

// The part's last error becomes the mount's.
int32_t failFrom(KxDevice* dev, KxDevice* part, int32_t result) {
  return fail(dev, part->type->dev_last_error(part), result);
}

// Declared at the top of a slot, it covers the whole slot, error returns included. The helpers run
// with it already held and must not declare another: the semaphore is created with a count of 1.
struct Locked : SkinSemaphoreHold {
  explicit Locked(KxDevice* dev) : SkinSemaphoreHold(priv(dev)->semaphore) {}
};

// Treats any failure of the status call as absence. The mount's lastError is not touched, so
// callers can probe freely before they decide.
bool has(KxDevice* part, const char* name) {
  KxFileStatus status{};
  return part->type->dev_file_status(part, name, &status) == 0;
}

// Frees memory only. A part whose dev_init succeeded must be dismounted first, as dismountParts
// does. The name goes with the record, since both share one block.
void freePart(KxDevice* part) {
  if (!part) return;
  memFree(part->private_data);
  memFree(part);
}

// A part: one block with the device record and its name ("<mount>-<suffix>"),
// private data of the type's size, then the type's dev_init.
KxDevice* combinedMountSub(KxDevice* dev, KxDeviceType* type, const char* suffix) {
  const char* mount = dev->name ? dev->name : "";
  // Room for the mount name, the dash, the suffix and the terminator: "os" with "disk" takes 2 + 1
  // + 4 + 1 = 8 bytes for "os-disk".
  size_t nameSize = std::strlen(mount) + 1 + std::strlen(suffix) + 1;
  auto* part = static_cast<KxDevice*>(memAlloc(sizeof(KxDevice) + nameSize, 1, 0));
  if (!part) return fail(dev, DEVERR_NO_MEMORY, 0), nullptr;
  char* name = reinterpret_cast<char*>(part + 1);
  std::snprintf(name, nameSize, "%s-%s", mount, suffix);
  part->identity = type->flags;
  part->name = name;
  part->type = type;
  if (type->private_size > 0) {
    part->private_data = memAlloc(static_cast<size_t>(type->private_size), 1, 0);
    if (!part->private_data) {
      memFree(part);
      return fail(dev, DEVERR_NO_MEMORY, 0), nullptr;
    }
  }
  if (type->dev_init(part) < 0) {
    // The error has to be fetched before freePart, because the part's record is needed to ask for
    // it.
    failFrom(dev, part, 0);
    freePart(part);
    return nullptr;
  }
  return part;
}

// Copes with a half-made mount by skipping null parts, and clears each pointer so that a second
// call finds nothing to do.
void dismountParts(KxDevice* dev) {
  for (KxDevice** part : {&priv(dev)->ram, &priv(dev)->disk}) {
    if (!*part) continue;
    (*part)->type->dev_dismount(*part);
    freePart(*part);
    *part = nullptr;
  }
}

// Opens the file on the given part and registers it with the mount. Each later failure undoes the
// earlier steps: a failed open frees the record, a failed registration also closes the part's
// file.
int32_t combinedOpenOn(KxDevice* dev, KxDevice* part, const char* name, int32_t flags) {
  auto* record = static_cast<CombinedOpenRecord*>(memAlloc(sizeof(CombinedOpenRecord), 1, 0));
  if (!record) return fail(dev, DEVERR_NO_MEMORY, -1);
  record->part = part;
  record->partDescriptor = part->type->dev_open(part, name, flags);
  if (record->partDescriptor < 0) {
    memFree(record);
    return failFrom(dev, part, -1);
  }
  record->descriptor = openRecords.add(dev, record);
  if (record->descriptor < 0) {
    part->type->dev_close(part, record->partDescriptor);
    memFree(record);
    return fail(dev, DEVERR_NO_MEMORY, -1);
  }
  return fail(dev, DEVERR_NONE, record->descriptor);
}

// Copies a file of the disk part into the RAM part. A failure leaves the
// failing part's error as the mount's and no RAM file behind, so that the
// disk file is not hidden by a partial copy.
bool combinedCopyToRam(KxDevice* dev, const char* name) {
  KxDevice* ram = priv(dev)->ram;
  KxDevice* disk = priv(dev)->disk;
  int32_t to = ram->type->dev_open(ram, name, DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE);
  if (to < 0) return failFrom(dev, ram, 0), false;
  KxDevice* failed = nullptr;
  int32_t from = disk->type->dev_open(disk, name, DEV_OPEN_READ);
  if (from < 0) {
    failed = disk;
  } else {
    uint8_t piece[kCopyPiece];
    for (;;) {
      // Pieces run until a read returns 0: a file of 5000 bytes comes as 2048, 2048 and 904, then
      // 0.
      int32_t n = disk->type->dev_read(disk, from, piece, kCopyPiece);
      if (n < 0) failed = disk;
      if (n <= 0) break;
      // A short write counts as a failure too, since the RAM copy would lack bytes.
      if (ram->type->dev_write(ram, to, piece, n) != n) {
        failed = ram;
        break;
      }
    }
    if (disk->type->dev_close(disk, from) < 0 && !failed) failed = disk;
  }
  // Saved before the RAM file is closed and deleted, because those calls go to the same device and
  // may replace its last error.
  int32_t error = failed ? failed->type->dev_last_error(failed) : DEVERR_NONE;
  if (ram->type->dev_close(ram, to) < 0 && !failed) {
    failed = ram;
    error = ram->type->dev_last_error(ram);
  }
  if (!failed) return true;
  // Deleting comes after the close, so the partial file is no longer open.
  ram->type->dev_delete(ram, name);
  return fail(dev, error, 0), false;
}

CombinedOpenRecord* recordOf(KxDevice* dev, int32_t d) {
  return static_cast<CombinedOpenRecord*>(openRecords.find(dev, d));
}

// ---- Slots ----------------------------------------------------------------------------

int32_t combinedLastError(KxDevice* dev) { return priv(dev)->lastError; }

int32_t combinedInit(KxDevice* dev) {
  CombinedPrivate* p = priv(dev);
  *p = CombinedPrivate{};
  p->semaphore = skinSemaphoreCreate(1);
  if (!p->semaphore) return fail(dev, DEVERR_NO_MEMORY, -1);
  p->ram = combinedMountSub(dev, &ram_device_type, "ram");
  // The disk part is tried only after the RAM part exists, so a null disk covers a failure of
  // either. The error set by combinedMountSub stays in place, as the clean-up does not write it.
  p->disk = p->ram ? combinedMountSub(dev, &host_file_device_type, "disk") : nullptr;
  if (!p->disk) {
    dismountParts(dev);
    skinSemaphoreClose(p->semaphore);
    p->semaphore = nullptr;
    return -1;
  }
  return 0;
}

int32_t combinedDismount(KxDevice* dev) {
  fail(dev, DEVERR_NONE, 0);
  skinSemaphoreClose(priv(dev)->semaphore);
  priv(dev)->semaphore = nullptr;
  dismountParts(dev);
  return 0;
}

int32_t combinedOpen(KxDevice* dev, const char* name, int32_t flags) {
  Locked locked(dev);
  KxDevice* ram = priv(dev)->ram;
  KxDevice* disk = priv(dev)->disk;
  // A name found in neither part also goes to RAM, which then creates the file or reports why it
  // cannot be opened.
  if (has(ram, name) || !has(disk, name)) return combinedOpenOn(dev, ram, name, flags);
  if (flags & DEV_OPEN_READ) return combinedOpenOn(dev, disk, name, flags);
  if (!combinedCopyToRam(dev, name)) return -1;
  return combinedOpenOn(dev, ram, name, flags);
}

int32_t combinedRead(KxDevice* dev, int32_t d, uint8_t* buffer, int32_t length) {
  Locked locked(dev);
  CombinedOpenRecord* r = recordOf(dev, d);
  // Descriptors that were never issued or are already closed have no record and are refused.
  if (!r) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  int32_t n = r->part->type->dev_read(r->part, r->partDescriptor, buffer, length);
  return n < 0 ? failFrom(dev, r->part, -1) : fail(dev, DEVERR_NONE, n);
}

int32_t combinedWrite(KxDevice* dev, int32_t d, const uint8_t* buffer, int32_t length) {
  Locked locked(dev);
  CombinedOpenRecord* r = recordOf(dev, d);
  if (!r) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  int32_t n = r->part->type->dev_write(r->part, r->partDescriptor, buffer, length);
  return n < 0 ? failFrom(dev, r->part, -1) : fail(dev, DEVERR_NONE, n);
}

int32_t combinedClose(KxDevice* dev, int32_t d) {
  Locked locked(dev);
  CombinedOpenRecord* r = recordOf(dev, d);
  if (!r) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  // If the part cannot close its file, the record stays in the table and the descriptor can still
  // be used.
  if (r->part->type->dev_close(r->part, r->partDescriptor) < 0) return failFrom(dev, r->part, -1);
  // Taken out of the table before the memory goes, so the table never points at a freed record.
  openRecords.remove(dev, d);
  memFree(r);
  return fail(dev, DEVERR_NONE, 0);
}

// Reports success as 1 and failure as 0, as does combinedBytes; the read, write and close slots
// use -1 for failure.
int32_t combinedSeek(KxDevice* dev, int32_t d, Zr32x2* position, int32_t origin) {
  Locked locked(dev);
  CombinedOpenRecord* r = recordOf(dev, d);
  if (!r) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  if (!r->part->type->dev_seek(r->part, r->partDescriptor, position, origin)) return failFrom(dev, r->part, 0);
  return fail(dev, DEVERR_NONE, 1);
}

int32_t combinedBytes(KxDevice* dev, int32_t d, Zr32x2* count, int32_t reason) {
  Locked locked(dev);
  CombinedOpenRecord* r = recordOf(dev, d);
  if (!r) return fail(dev, DEVERR_NOT_ALLOWED, 0);
  if (!r->part->type->dev_bytes(r->part, r->partDescriptor, count, reason)) return failFrom(dev, r->part, 0);
  return fail(dev, DEVERR_NONE, 1);
}

int32_t combinedFileStatus(KxDevice* dev, const char* name, KxFileStatus* status) {
  Locked locked(dev);
  KxDevice* ram = priv(dev)->ram;
  // RAM is asked first, so the status of a copied file is that of its RAM copy, matching what
  // combinedOpen would open.
  if (ram->type->dev_file_status(ram, name, status) == 0) return fail(dev, DEVERR_NONE, 0);
  KxDevice* disk = priv(dev)->disk;
  int32_t r = disk->type->dev_file_status(disk, name, status);
  // The disk part's last error is taken over on success as well as on failure.
  return failFrom(dev, disk, r);
}

void* combinedListStart(KxDevice* dev, const char* pattern) {
  Locked locked(dev);
  auto* listing = static_cast<CombinedListing*>(memAlloc(sizeof(CombinedListing), 1, 0));
  if (!listing) return fail(dev, DEVERR_NO_MEMORY, 0), nullptr;
  listing->ram = priv(dev)->ram;
  listing->disk = priv(dev)->disk;
  // current is not written when the RAM listing starts, so the new block must arrive with it at 0.
  listing->handle = listing->ram->type->dev_list_start(listing->ram, pattern);
  if (!listing->handle) {
    listing->current = 1;
    listing->handle = listing->disk->type->dev_list_start(listing->disk, pattern);
  }
  if (!listing->handle) {
    failFrom(dev, listing->disk, 0);
    memFree(listing);
    return nullptr;
  }
  fail(dev, DEVERR_NONE, 0);
  return listing;
}

// Returns 1 with an entry, and otherwise the part's own result. With a and b in RAM and b and c on
// disk, successive calls give a, b and c: the disk's b is dropped by the check in the loop.
int32_t combinedListNext(KxDevice* dev, void** handle, const char* pattern, KxDeviceListEntry* entry) {
  Locked locked(dev);
  if (!handle || !*handle) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  auto* listing = static_cast<CombinedListing*>(*handle);
  KxDevice* ram = listing->ram;
  KxDevice* disk = listing->disk;
  if (listing->current == 0) {
    int32_t r = ram->type->dev_list_next(ram, &listing->handle, pattern, entry);
    if (r == 1) return fail(dev, DEVERR_NONE, 1);
    // Any RAM result other than 1 moves the walk on. The disk listing is started before the RAM
    // one is ended, so if it cannot start, the record still holds a valid RAM handle for
    // combinedListEnd. Otherwise control falls into the loop, and the same call returns the first
    // disk entry.
    void* diskListing = disk->type->dev_list_start(disk, pattern);
    if (!diskListing) return failFrom(dev, ram, r);
    ram->type->dev_list_end(ram, listing->handle);
    listing->handle = diskListing;
    listing->current = 1;
  }
  for (;;) {
    int32_t r = disk->type->dev_list_next(disk, &listing->handle, pattern, entry);
    if (r != 1) return failFrom(dev, disk, r);
    // A name the RAM part has was returned from there already.
    if (!has(ram, entry->name)) return fail(dev, DEVERR_NONE, 1);
  }
}

int32_t combinedListEnd(KxDevice* dev, void* handle) {
  Locked locked(dev);
  auto* listing = static_cast<CombinedListing*>(handle);
  if (!listing) return fail(dev, DEVERR_NONE, 0);
  KxDevice* part = listing->current == 0 ? listing->ram : listing->disk;
  int32_t r = part->type->dev_list_end(part, listing->handle);
  // Freed whatever the part answers, so the handle is dead after this call even on an error.
  memFree(listing);
  return failFrom(dev, part, r);
}

int32_t combinedRename(KxDevice* dev, const char* from, const char* to) {
  Locked locked(dev);
  KxDevice* disk = priv(dev)->disk;
  // Disk files are never renamed. Moving the RAM copy away would let the disk file show again
  // under the old name, and moving onto a disk name would hide that file.
  if (has(disk, from) || has(disk, to)) return fail(dev, DEVERR_FAILED, -1);
  KxDevice* ram = priv(dev)->ram;
  if (ram->type->dev_rename(ram, from, to) < 0) return failFrom(dev, ram, -1);
  return fail(dev, DEVERR_NONE, 0);
}

int32_t combinedDelete(KxDevice* dev, const char* name) {
  Locked locked(dev);
  // Refused even if RAM has a copy: removing only that copy would bring the disk file back into
  // view.
  if (has(priv(dev)->disk, name)) return fail(dev, DEVERR_FAILED, -1);
  KxDevice* ram = priv(dev)->ram;
  if (ram->type->dev_delete(ram, name) < 0) return failFrom(dev, ram, -1);
  return fail(dev, DEVERR_NONE, 0);
}

int32_t combinedSetParam(KxDevice* dev, KxDeviceParam* param) {
  int32_t error = DEVERR_NONE;
  int32_t r = ramSetPrefix(param, priv(dev)->prefix, &error);
  fail(dev, error, 0);
  // Only an accepted value that is not empty is passed on. RAM gets it before disk, and a refusal
  // by RAM leaves the disk part untouched.
  if (r != PARAM_DONE || param->length <= 0) return r;
  KxDevice* ram = priv(dev)->ram;
  r = ram->type->dev_set_param(ram, param);
  if (r != PARAM_DONE) return failFrom(dev, ram, r);
  KxDevice* disk = priv(dev)->disk;
  r = disk->type->dev_set_param(disk, param);
  return failFrom(dev, disk, r);
}

int32_t combinedParamStart(KxDevice* dev) {
  fail(dev, DEVERR_NONE, 0);
  priv(dev)->paramPosition = 0;
  // The number of parameters that combinedGetParam can enumerate from here.
  return 2;
}

int32_t combinedGetParam(KxDevice* dev, KxDeviceParam* param) {
  fail(dev, DEVERR_NONE, 0);
  return ramGetParam(param, priv(dev)->prefix, &priv(dev)->paramPosition);
}

int32_t combinedStatus(KxDevice* dev, KxDeviceStatus* status) {
  fail(dev, DEVERR_NONE, 0);
  deviceStatusBlocks(status, 1024);
  return 0;
}

int32_t combinedBufferSize(KxDevice* dev) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t combinedSpare(KxDevice*) { return 0; }

}  // namespace

// Filled by position. The size of CombinedPrivate tells whoever mounts the device how much private
// data to provide before dev_init. combinedClose fills two neighbouring slots, so both ways of
// ending a file behave alike.
KxDeviceType combined_device_type = {
    COMBINED_DEVICE_NUMBER, 1, static_cast<int32_t>(sizeof(CombinedPrivate)), 0, nullptr,
    combinedLastError, combinedInit, combinedOpen, combinedRead, combinedWrite, combinedClose, combinedClose,
    combinedSeek, combinedBytes, combinedFileStatus, combinedListStart, combinedListNext, combinedListEnd,
    combinedRename, combinedDelete, combinedSetParam, combinedParamStart, combinedGetParam, combinedStatus,
    combinedDismount, combinedBufferSize, nullptr, combinedSpare,
};

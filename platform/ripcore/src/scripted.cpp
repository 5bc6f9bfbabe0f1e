// KxDllStart of the scripted test core.
#include "ripcore/scripted.h"

#include "corebase.h"

namespace kxscript {
namespace {
// Stays set between starts until setScript replaces it; while empty, KxDllStart runs nothing and
// answers 0.
Script current;
}

void setScript(Script script) { current = std::move(script); }

void setOftenCoreAnswer(int32_t answer) { kxcore::setOftenCoreAnswer(answer); }

std::vector<KxCmmApi*> registeredCmms() { return kxcore::registeredCmms(); }
std::vector<KxHtmApi*> registeredHtms() { return kxcore::registeredHtms(); }
void refuseHtm(const std::string& name) { kxcore::refuseHtm(name); }

// The first entry with the tag wins. A missing tag and a null value give the same answer, null.
const void* Core::startValue(int32_t tag) const {
  for (const rip_start_param* p = params; p && p->tag != START_TAG_END; ++p)
    if (p->tag == tag) return p->value;
  return nullptr;
}

// Looks among the types of this start's parameters first, then in the core's table, which also
// holds the core's own types.
KxDeviceType* Core::type(int32_t number) const {
  for (KxDeviceType* t : types)
    if (t->device_number == number) return t;
  return kxcore::findDeviceType(number);
}

KxDevice* Core::mount(const char* name, int32_t number) {
  KxDeviceType* t = type(number);
  if (!t) return nullptr;
  kxcore::Mount* m = kxcore::addMount(name);
  if (kxcore::setMountType(m, t) < 0) {
    // addMount has already entered the name, so a failed start must take it out again.
    kxcore::removeMount(m);
    return nullptr;
  }
  m->enabled = true;
  return &m->device;
}

void Core::dismount(KxDevice* device) {
  // Found again by name, because the table is searched for Mounts, not devices.
  if (device) kxcore::removeMount(kxcore::findMount(device->name));
}

// Reads until dev_read answers 0; chunk must be above 0. After a read error out keeps what came
// before it, and the file is closed either way.
bool Core::readAll(KxDevice* device, const char* name, int32_t chunk, std::string& out) {
  out.clear();
  int32_t d = device->type->dev_open(device, name, KX_OPEN_READ);
  if (d < 0) return false;
  std::string buffer(static_cast<size_t>(chunk), '\0');
  bool ok = true;
  for (;;) {
    int32_t n = device->type->dev_read(device, d, reinterpret_cast<uint8_t*>(buffer.data()), chunk);
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<size_t>(n));
  }
  device->type->dev_close(device, d);
  return ok;
}

}  // namespace kxscript

// Types are registered before the script runs, so it can mount by number. The mounts it leaves are
// dismounted before the return, while core and its parameters still exist.
KX_EXPORT int32_t KxDllStart(const rip_start_param* params, const KxSkinCallbacks* callbacks) {
  kxscript::Core core;
  core.params = params;
  core.callbacks = callbacks;
  auto* list = static_cast<KxDeviceType* const*>(core.startValue(START_TAG_DEVICE_TYPES));
  // Core::type searches this copy; a missing device-type parameter leaves it empty.
  for (; list && *list; ++list) core.types.push_back(*list);
  kxcore::setDeviceTypes(static_cast<KxDeviceType* const*>(core.startValue(START_TAG_DEVICE_TYPES)));
  // Added on each start, which addCoreDeviceType tolerates.
  kxcore::addCoreDeviceType(kxcore::zipgenDeviceType());
  int32_t result = kxscript::current ? kxscript::current(core) : 0;
  kxcore::removeAllMounts();
  return result;
}

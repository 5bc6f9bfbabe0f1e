// The mount table: every device that a PostScript text has mounted, with its
// type, private data and the core's own parameters of the mount.
#include <cstdlib>
#include <mutex>

#include "corebase.h"

namespace kxcore {
namespace {

// The tables live for the whole process (never destroyed), so that a RIP
// thread still waiting in a job at the process's end finds them intact.
struct Tables {
  // Not recursive: a function that holds it must not call another that takes it, so rebuildTypes
  // expects its caller to hold it already.
  std::mutex lock;
  std::vector<KxDeviceType*> frontTypes, coreTypes, allTypes;
  // Held by pointer so that a Mount keeps its address while the vector grows or shrinks; callers
  // keep Mount* and KxDevice* across other mounts.
  std::vector<std::unique_ptr<Mount>> mounts;
  // Counts up only, so a removed mount's identity is not given out again.
  int32_t nextIdentity = 1;
};
Tables& tables() {
  static Tables* t = new Tables;
  return *t;
}

// Call with the lock held. Front-end types go first, so findDeviceType prefers them to a core type
// of the same number.
void rebuildTypes() {
  tables().allTypes = tables().frontTypes;
  tables().allTypes.insert(tables().allTypes.end(), tables().coreTypes.begin(), tables().coreTypes.end());
}

}  // namespace

// The list ends at a null pointer; a null list just clears the front end's types. Core types stay.
void setDeviceTypes(KxDeviceType* const* list) {
  std::lock_guard<std::mutex> guard(tables().lock);
  tables().frontTypes.clear();
  for (; list && *list; ++list) tables().frontTypes.push_back(*list);
  rebuildTypes();
}

// Compares pointers, so adding the same type on every start leaves one entry.
void addCoreDeviceType(KxDeviceType* type) {
  std::lock_guard<std::mutex> guard(tables().lock);
  for (KxDeviceType* t : tables().coreTypes)
    if (t == type) return;
  tables().coreTypes.push_back(type);
  rebuildTypes();
}

const std::vector<KxDeviceType*>& deviceTypes() { return tables().allTypes; }

KxDeviceType* findDeviceType(int32_t number) {
  std::lock_guard<std::mutex> guard(tables().lock);
  for (KxDeviceType* t : tables().allTypes)
    if (t->device_number == number) return t;
  return nullptr;
}

// Strips at most one percent sign from each end: "%os%" gives "os", "%%os%%" gives "%os%". A lone
// "%" is gone after the first step, which is why emptiness is tested again.
std::string mountName(std::string_view text) {
  if (!text.empty() && text.front() == '%') text.remove_prefix(1);
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  return std::string(text);
}

Mount* findMount(std::string_view name) {
  std::lock_guard<std::mutex> guard(tables().lock);
  for (auto& m : tables().mounts)
    if (m->name == name) return m.get();
  return nullptr;
}

// Hands back the mount that already has this name, typed or not; a new one has no type until
// setMountType.
Mount* addMount(std::string_view name) {
  if (Mount* m = findMount(name)) return m;
  auto m = std::make_unique<Mount>();
  m->name = std::string(name);
  // Points into the mount's own string, so name must not change afterwards. Moving the unique_ptr
  // leaves the Mount, and this pointer, where they are.
  m->device.name = m->name.c_str();
  std::lock_guard<std::mutex> guard(tables().lock);
  m->device.identity = tables().nextIdentity++;
  tables().mounts.push_back(std::move(m));
  return tables().mounts.back().get();
}

// A mount takes a type once. On any failure it stays in the table untyped, and the caller decides
// whether to remove it.
int32_t setMountType(Mount* mount, KxDeviceType* type) {
  if (!mount || !type || mount->typed) return -1;
  void* priv = nullptr;
  if (type->private_size > 0) {
    priv = std::calloc(1, static_cast<size_t>(type->private_size));
    if (!priv) return -1;
  }
  // Set before dev_init, which is given only the device and reaches its type and zeroed private
  // data through it.
  mount->device.type = type;
  mount->device.private_data = priv;
  int32_t r = type->dev_init ? type->dev_init(&mount->device) : 0;
  if (r < 0) {
    // The pointers must be cleared too: removeMount frees private_data whatever the mount's state,
    // and would otherwise free it twice.
    std::free(priv);
    mount->device.type = nullptr;
    mount->device.private_data = nullptr;
    return r;
  }
  mount->typed = true;
  return r;
}

// The mount goes even when dev_dismount reports an error; that answer is only passed on. The lock
// is taken after the callback, so a device may look up mounts while it dismounts.
int32_t removeMount(Mount* mount) {
  if (!mount) return -1;
  int32_t r = 0;
  if (mount->typed && mount->device.type->dev_dismount)
    r = mount->device.type->dev_dismount(&mount->device);
  std::free(mount->device.private_data);
  std::lock_guard<std::mutex> guard(tables().lock);
  for (auto it = tables().mounts.begin(); it != tables().mounts.end(); ++it)
    if (it->get() == mount) {
      tables().mounts.erase(it);
      break;
    }
  return r;
}

// Newest first. The lock is dropped before each removeMount, which takes it itself.
void removeAllMounts() {
  for (;;) {
    Mount* last = nullptr;
    {
      std::lock_guard<std::mutex> guard(tables().lock);
      if (tables().mounts.empty()) break;
      last = tables().mounts.back().get();
    }
    removeMount(last);
  }
}

std::vector<Mount*> allMounts() {
  std::lock_guard<std::mutex> guard(tables().lock);
  std::vector<Mount*> list;
  for (auto& m : tables().mounts) list.push_back(m.get());
  return list;
}

}  // namespace kxcore

// The name is compared as given, without percent signs: "os", not "%os%". A mount without a type
// counts as not found.
KX_EXPORT KxDevice* KxFindDevice(const char* name) {
  if (!name) return nullptr;
  kxcore::Mount* m = kxcore::findMount(name);
  return m && m->typed ? &m->device : nullptr;
}

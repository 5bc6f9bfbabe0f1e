// Internals shared by the core and the scripted test core: the device-type
// list, the mount table, and hooks of the helpers.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ripcore/kxcore.h"

namespace kxcore {

struct Mount {
  std::string name;       // without percent signs
  KxDevice device{};
  bool typed = false;     // a device type has been set and dev_init succeeded
  bool enabled = false;
  int32_t searchOrder = -1;
};

// The types the front end handed over under START_TAG_DEVICE_TYPES, then the
// core's own types.
void setDeviceTypes(KxDeviceType* const* list);
void addCoreDeviceType(KxDeviceType* type);
const std::vector<KxDeviceType*>& deviceTypes();
KxDeviceType* findDeviceType(int32_t number);

// A name of a mount from a PostScript device name: "%console%" or "console".
std::string mountName(std::string_view text);

Mount* findMount(std::string_view name);
// Makes an untyped mount (or returns the existing one).
Mount* addMount(std::string_view name);
// Gives an untyped mount its type: private data, then dev_init. Returns the
// dev_init result; on failure the mount stays untyped.
int32_t setMountType(Mount* mount, KxDeviceType* type);
// Calls dev_dismount of a typed mount and removes it. Returns its result.
int32_t removeMount(Mount* mount);
void removeAllMounts();
std::vector<Mount*> allMounts();

void setOftenCoreAnswer(int32_t answer);
// dev_seek over an in-memory file of `size` bytes: origins 0, 1 and 2, never
// before the start. Sets `error` (2 or 3) and returns 0 on failure; else 1
// with the new position in both.
int32_t seekInside(size_t& position, size_t size, Zr32x2* to, int32_t origin, int32_t& error);
std::vector<KxCmmApi*> registeredCmms();
// The registered colour module of that name, with the capabilities its
// cmm_init gave; null when there is none.
KxCmmApi* findCmm(std::string_view name, std::array<int32_t, kCmmCapabilityWords>* capabilities = nullptr);
std::vector<KxHtmApi*> registeredHtms();
// KxRegisterHTM refuses (1) the module of that name from now on; an empty
// name refuses none.
void refuseHtm(std::string_view name);

// %zipgen% (device type 32): the core's file store and the ZIP archive it
// writes; both cores offer it. zipgenEndJob abandons an archive still open
// at the job's end.
inline constexpr int32_t kZipGenDeviceNumber = 32;
KxDeviceType* zipgenDeviceType();
void zipgenEndJob();

}  // namespace kxcore

// The scripted test core: a library with the core's exports whose KxDllStart
// runs the script a test has set, on the RIP thread, against the device list
// the front end handed over. It lets tests drive the front end's devices and
// its hand-off without an interpreter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ripcore/kxcore.h"

namespace kxscript {

struct Core {
  const rip_start_param* params = nullptr;
  const KxSkinCallbacks* callbacks = nullptr;
  std::vector<KxDeviceType*> types;

  const void* startValue(int32_t tag) const;
  KxDeviceType* type(int32_t number) const;
  // Mounts a type of the list (or one of the core's own: %zipgen% is 32)
  // under a name without percent signs, as a mount text would (private
  // data, then dev_init). Null when the type is missing or dev_init fails.
  // KxFindDevice finds the mount afterwards.
  KxDevice* mount(const char* name, int32_t number);
  void dismount(KxDevice* device);
  // Opens a file of a device, reads it to its end in pieces of `chunk`
  // bytes and closes it. False when the open or a read fails.
  bool readAll(KxDevice* device, const char* name, int32_t chunk, std::string& out);
};

using Script = std::function<int32_t(Core&)>;

// The script that the next KxDllStart runs; its result is KxDllStart's. Without
// a script KxDllStart returns 0 at once.
void setScript(Script script);

// What KxOftenCore answers from now on (0 at start; negative asks long loops
// to stop).
void setOftenCoreAnswer(int32_t answer);

// The colour modules that KxRegisterCMM took, in the order they came.
std::vector<KxCmmApi*> registeredCmms();

// The halftone modules KxRegisterHTM took, in their order; and a module name
// it refuses (1) from now on (empty: none).
std::vector<KxHtmApi*> registeredHtms();
void refuseHtm(const std::string& name);

}  // namespace kxscript

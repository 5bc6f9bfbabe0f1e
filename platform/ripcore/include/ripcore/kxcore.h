// The RIP core's published interface: start-up tags, the device records the
// core drives, the skin callbacks, the memory-pool interface and the small
// helpers. The front end includes this header and links either the core
// (qvripcore) or the scripted test core.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

#pragma GCC visibility push(default)

extern "C" {

// ---- 64-bit positions as two halves ---------------------------------------
struct Zr32x2 {
  uint32_t low;
  int32_t high;
};

// ---- Devices --------------------------------------------------------------
struct KxDeviceType;

// The core's record of one mount; the first argument of every slot.
struct KxDevice {
  int32_t identity;     // the core's identity word of the mount
  const char* name;     // the mount's name without percent signs
  KxDeviceType* type;
  void* private_data;   // private_size bytes, zero-filled at the mount
};

enum KxParamType : int32_t {
  PARAM_BOOLEAN = 1,
  PARAM_INTEGER = 2,
  PARAM_STRING = 3,
  PARAM_REAL = 4,
  PARAM_ARRAY = 5,
  PARAM_DICT = 6,
};

enum KxParamResult : int32_t {
  PARAM_DONE = 1,
  PARAM_WRONG_TYPE = 2,
  PARAM_OUT_OF_RANGE = 3,
  PARAM_NOT_SETTABLE = 4,
  PARAM_UNKNOWN = 5,
};

struct KxDeviceParam {
  const char* name;     // not necessarily terminated; name_length counts
  int32_t name_length;
  int32_t type;         // KxParamType
  union {
    int32_t integer;    // PARAM_INTEGER and PARAM_BOOLEAN
    float real;         // PARAM_REAL
    const char* string; // PARAM_STRING
    KxDeviceParam* entries;  // PARAM_ARRAY and PARAM_DICT
  } value;
  int32_t length;       // characters of a string, entries of an array or dictionary
};

struct KxDeviceStatus {
  int32_t block_size;
  Zr32x2 size;
  Zr32x2 free;
  int32_t spare;
};

struct KxDeviceListEntry {
  int32_t name_length;
  const char* name;     // valid until the next call
};

struct KxFileStatus {
  Zr32x2 size;
  uint32_t accessed;
  uint32_t kept;        // left as the caller had it
  uint32_t modified;
};

// Open flags of dev_open.
enum : int32_t {
  KX_OPEN_READ = 1,
  KX_OPEN_WRITE = 2,
  KX_OPEN_READ_WRITE = 4,
  KX_OPEN_APPEND = 8,
  KX_OPEN_CREATE = 16,
  KX_OPEN_TRUNCATE = 32,
};

using KxDevLastError = int32_t (*)(KxDevice*);
using KxDevInit = int32_t (*)(KxDevice*);
using KxDevOpen = int32_t (*)(KxDevice*, const char* name, int32_t flags);
using KxDevRead = int32_t (*)(KxDevice*, int32_t d, uint8_t* buffer, int32_t length);
using KxDevWrite = int32_t (*)(KxDevice*, int32_t d, const uint8_t* buffer, int32_t length);
using KxDevClose = int32_t (*)(KxDevice*, int32_t d);
using KxDevSeek = int32_t (*)(KxDevice*, int32_t d, Zr32x2* position, int32_t origin);
using KxDevBytes = int32_t (*)(KxDevice*, int32_t d, Zr32x2* count, int32_t reason);
using KxDevFileStatus = int32_t (*)(KxDevice*, const char* name, KxFileStatus* status);
using KxDevListStart = void* (*)(KxDevice*, const char* pattern);
using KxDevListNext = int32_t (*)(KxDevice*, void** handle, const char* pattern, KxDeviceListEntry* entry);
using KxDevListEnd = int32_t (*)(KxDevice*, void* handle);
using KxDevRename = int32_t (*)(KxDevice*, const char* from, const char* to);
using KxDevDelete = int32_t (*)(KxDevice*, const char* name);
using KxDevSetParam = int32_t (*)(KxDevice*, KxDeviceParam* param);
using KxDevParamStart = int32_t (*)(KxDevice*);
using KxDevGetParam = int32_t (*)(KxDevice*, KxDeviceParam* param);
using KxDevStatus = int32_t (*)(KxDevice*, KxDeviceStatus* status);
using KxDevDismount = int32_t (*)(KxDevice*);
using KxDevBufferSize = int32_t (*)(KxDevice*);
using KxDevIoctl = int32_t (*)(KxDevice*, int32_t d, int32_t op, intptr_t arg);
using KxDevSpare = int32_t (*)(KxDevice*);
using KxDevTickle = int32_t (*)(KxDeviceType*);

// One static record per device type; the core changes only the countdown.
struct KxDeviceType {
  int32_t device_number;
  int32_t flags;
  int32_t private_size;
  int32_t tickle_interval;
  KxDevTickle tickle;
  KxDevLastError dev_last_error;     // slot 0
  KxDevInit dev_init;                // 1
  KxDevOpen dev_open;                // 2
  KxDevRead dev_read;                // 3
  KxDevWrite dev_write;              // 4
  KxDevClose dev_close;              // 5
  KxDevClose dev_abort;              // 6
  KxDevSeek dev_seek;                // 7
  KxDevBytes dev_bytes;              // 8
  KxDevFileStatus dev_file_status;   // 9
  KxDevListStart dev_list_start;     // 10
  KxDevListNext dev_list_next;       // 11
  KxDevListEnd dev_list_end;         // 12
  KxDevRename dev_rename;            // 13
  KxDevDelete dev_delete;            // 14
  KxDevSetParam dev_set_param;       // 15
  KxDevParamStart dev_param_start;   // 16
  KxDevGetParam dev_get_param;       // 17
  KxDevStatus dev_status;            // 18
  KxDevDismount dev_dismount;        // 19
  KxDevBufferSize dev_buffer_size;   // 20
  KxDevIoctl dev_ioctl;              // 21
  KxDevSpare dev_spare;              // 22
};

// ---- Start-up -------------------------------------------------------------
enum : int32_t {
  START_TAG_END = -1,
  START_TAG_DEVICE_TYPES = 4,
  START_TAG_RENDER_THREADS = 5,
  START_TAG_ARENA = 9,
  START_TAG_THREAD_LIBRARY = 13,
};

struct rip_start_param {
  int32_t tag;
  const void* value;
};

struct mps_arena_s;
struct mps_pool_s;
struct mps_class_s;
struct mps_arena_class_s;
using mps_arena_t = mps_arena_s*;
using mps_pool_t = mps_pool_s*;
using mps_class_t = mps_class_s*;
using mps_arena_class_t = mps_arena_class_s*;
using mps_res_t = int32_t;

enum : mps_res_t {
  MPS_RES_OK = 0,
  MPS_RES_FAIL = 1,
  MPS_RES_MEMORY = 3,
  MPS_RES_COMMIT_LIMIT = 5,
  MPS_RES_PARAM = 7,
};

// The record under START_TAG_ARENA.
struct rip_arena_params {
  size_t limit;
  size_t working_size;
  size_t reserved1;
  size_t reserved2;
  mps_arena_t arena;
};

// The skin's callbacks, in this order.
struct KxSkinCallbacks {
  void (*ripExit)(int32_t status, const char* text);
  void (*ripReboot)();
  void (*ripAssert)(const char* file, int32_t line, const char* text);
  void (*ripTrace)(const char* file, int32_t line, const char* format, va_list args);
  void (*ripMonitor)(const char* text);
};

// ---- Colour and halftone modules --------------------------------------------
struct CmmMemoryApi {
  int32_t version;
  void* context;
  void* (*alloc)(void* context, size_t size);
  void (*free)(void* context, void* block);
};

// Words of the capabilities that cmm_init fills.
inline constexpr int kCmmCapabilityWords = 14;

// A custom colour space of a module (cmm_custom_colorspace_info).
struct CmmCustomColorSpace {
  const char* name;
  int32_t input_channels;
  int32_t output_channels;
};

struct KxCmmApi {
  int32_t version;
  const char* name;
  const char* display_name;
  CmmMemoryApi* memory_api;   // stored by the core when it takes the record
  int32_t (*cmm_init)(int32_t* pCapabilities);
  void* (*cmm_open_profile_mem)(const void* ICC_profile_mem, uint32_t length);
  void* (*cmm_open_profile_stream)(void* ICC_profile_stream, void* fileread_api);
  int32_t (*cmm_close_profile)(void* pCMMProfile);
  const void* (*cmm_custom_colorspace_info)(int32_t index);
  void* (*cmm_open_custom_colorspace)(int32_t index);
  // profiles: the chain of profile handles, the source first; a module may
  // write the intents back (one per profile).
  void* (*cmm_open_transform)(void** profiles, int32_t num_profiles, int32_t* intents,
                              const int32_t* black_point_compensation, int32_t* num_input_channels,
                              int32_t* num_output_channels);
  int32_t (*cmm_close_transform)(void* pTransform);
  int32_t (*cmm_invoke_transform)(void* pTransform, const float* input_data, float* output_data,
                                  uint32_t num_colors);
  void (*cmm_spare)();
};

struct HtmMemoryApi {
  int32_t version;
  void* instance_data;
  void* (*alloc)(void* instance_data, size_t size);
  void (*free)(void* instance_data, void* block);
};

struct KxHtmApi {
  int32_t version;
  const char* name;
  const char* display_name;
  HtmMemoryApi* memory_api;   // stored by the core when the module is registered
  int32_t (*htm_select)(const void* info, const void* halftonedict, void* details, void* errorQual);
  int32_t (*htm_release)(void* instance);
  int32_t (*htm_render_init)(const void* render_info, int32_t* needs);
  int32_t (*htm_render_band)(void* request);
  void (*htm_render_end)(const void* render_info);
};

// ---- The core's operations ----------------------------------------------------
KX_EXPORT int32_t KxDllStart(const rip_start_param* params, const KxSkinCallbacks* callbacks);
KX_EXPORT KxDevice* KxFindDevice(const char* name);
KX_EXPORT int32_t KxPatternMatch(const char* pattern, const char* name);
KX_EXPORT int32_t KxOftenCore();
KX_EXPORT int32_t KxRegisterCMM(KxCmmApi* api);
KX_EXPORT int32_t KxRegisterHTM(KxHtmApi* api);
KX_EXPORT int32_t kxncopyf(char* buffer, int32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
KX_EXPORT int32_t Zr32x2ToInt32(const Zr32x2* position, int32_t* out);

KX_EXPORT mps_arena_class_t mps_arena_class_vmnz();
KX_EXPORT mps_class_t mps_class_mvff();
KX_EXPORT mps_res_t mps_arena_create(mps_arena_t* arena, mps_arena_class_t cls, size_t limit);
// Class parameters of the MVFF pool: extension size, average block size,
// alignment, and three placement flags.
KX_EXPORT mps_res_t mps_pool_create(mps_pool_t* pool, mps_arena_t arena, mps_class_t cls,
                                    size_t extend_by, size_t average_size, size_t alignment,
                                    int32_t slot_high, int32_t arena_high, int32_t first_fit);
KX_EXPORT mps_res_t mps_alloc(void** block, mps_pool_t pool, size_t size);
KX_EXPORT void mps_free(mps_pool_t pool, void* block, size_t size);
KX_EXPORT void mps_pool_destroy(mps_pool_t pool);
KX_EXPORT void mps_arena_destroy(mps_arena_t arena);
KX_EXPORT void mps_arena_abort(mps_arena_t arena);

}  // extern "C"

// The namespace of the page-details record that the core writes for each page
// into the PrintTicket device's PD stream.
inline constexpr char kxPageDetailsNamespace[] = "http://schemas.zrt.example/xps/2005/03/pagedetails";

#pragma GCC visibility pop

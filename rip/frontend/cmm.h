// The colour-management modules that the front end offers the RIP core: the
// custom colour space example, the module over lcms2 and the module over the
// platform's colour system. Colours cross as 32-bit floats from 0 to 1, one
// per channel, packed colour after colour.
#pragma once

#include "ripcore/kxcore.h"

extern KxCmmApi cmm_ccs_example_api;
extern KxCmmApi cmm_littlecms_api;
extern KxCmmApi cmm_icm2_api;

// Registers the three modules with the core in that order, making the lcms2
// context (silent, on the skin pool) before the lcms2 module is first
// registered. False at the first refusal.
bool registerCMMs();

// A block from the memory of the core that took the module (its memory_api),
// and its release; null without that memory.
void* cmmAlloc(const KxCmmApi& module, size_t size);
void cmmFree(const KxCmmApi& module, void* block);

// The module's lcms2 context, made once per process: its blocks come from
// the skin pool and its errors are failure results without a message.
void* cmmLittleCmsContext();

// The custom colour space example's records.
enum : int32_t { CMM_EXAMPLE_INVERT = 0, CMM_EXAMPLE_BRIGHTEN = 1, CMM_EXAMPLE_IDENTITY = 2 };

struct CmmExampleProfile {
  int32_t function;  // CMM_EXAMPLE_*
  int32_t input_channels;
  int32_t output_channels;
};

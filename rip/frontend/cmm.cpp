// Registration of the colour-management modules.
#include "cmm.h"

bool registerCMMs() {
  if (KxRegisterCMM(&cmm_ccs_example_api) != 0) return false;
  // The lcms2 context, silent and on the skin pool, exists before the
  // module's first registration.
  if (!cmmLittleCmsContext()) return false;
  if (KxRegisterCMM(&cmm_littlecms_api) != 0) return false;
  return KxRegisterCMM(&cmm_icm2_api) == 0;
}

void* cmmAlloc(const KxCmmApi& module, size_t size) {
  CmmMemoryApi* m = module.memory_api;
  return m && m->alloc ? m->alloc(m->context, size) : nullptr;
}

void cmmFree(const KxCmmApi& module, void* block) {
  CmmMemoryApi* m = module.memory_api;
  if (block && m && m->free) m->free(m->context, block);
}

// The halftone dictionary's lookup and key checks.
#include "htmcommon.h"

#include <cstring>

#include "ripassert.h"

// Validates the halftone dictionary for both modules and turns its entries into plain values. Each
// key check finds its entry by a linear search, tests type and then range, and on refusal records
// the reason through refuse and returns the error code. The type of the dictionary has to be
// checked first, since the lookup asserts it rather than reporting an error.
const KxParam* htmLookup(const char* source, const KxParam* thedict, const char* keyname) {
  RIP_ASSERT(source, thedict != nullptr, "NULL != thedict");
  RIP_ASSERT(source, thedict->type == PARAM_DICT, "ParamDict == theIDevParamType( thedict )");
  RIP_ASSERT(source, keyname != nullptr, "NULL != keyname");
  size_t length = std::strlen(keyname);
  for (int32_t i = 0; i < thedict->length; ++i) {
    const KxParam& entry = thedict->value.entries[i];
    // Comparing the lengths first keeps memcmp within the name, which therefore needs no
    // terminating zero.
    if (entry.name_length == static_cast<int32_t>(length) && entry.name &&
        std::memcmp(entry.name, keyname, length) == 0)
      return &entry;
  }
  return nullptr;
}

namespace {
// Stores the pointer, not a copy, so the text has to outlive the error record; the callers in
// these modules pass string literals.
int32_t refuse(KxHtmErrorQual* errorQual, int32_t kind, const char* text, int32_t code) {
  errorQual->kind = kind;
  errorQual->text = text;
  return code;
}
}  // namespace

int32_t htmCheckDictionary(const KxParam* halftonedict, KxHtmErrorQual* errorQual) {
  // The type comes first, because length is meant as an entry count only for a dictionary.
  if (halftonedict->type != PARAM_DICT) return refuse(errorQual, 0, "Expected a halftone dictionary.", HTM_TYPE);
  if (halftonedict->length <= 0) return refuse(errorQual, 0, "Halftone dictionary is zero length.", HTM_RANGE);
  return HTM_OK;
}

int32_t htmIntegerKey(const char* source, const KxParam* halftonedict, const char* key, int32_t minimum,
                      int32_t maximum, int32_t* value, KxHtmErrorQual* errorQual) {
  const KxParam* entry = htmLookup(source, halftonedict, key);
  if (!entry) return refuse(errorQual, 1, key, HTM_MISSING);
  if (entry->type != PARAM_INTEGER) return refuse(errorQual, 1, key, HTM_TYPE);
  // As unsigned, a negative number becomes huge and fails the upper limit: -1 turns into
  // 4294967295. The output value is left alone on every refusal.
  auto v = static_cast<uint32_t>(entry->value.integer);
  if (v < static_cast<uint32_t>(minimum) || v > static_cast<uint32_t>(maximum))
    return refuse(errorQual, 1, key, HTM_RANGE);
  *value = entry->value.integer;
  return HTM_OK;
}

int32_t htmInverseKey(const char* source, const KxParam* halftonedict, bool* inverse, KxHtmErrorQual* errorQual) {
  *inverse = false;
  const KxParam* entry = htmLookup(source, halftonedict, "Inverse");
  // An absent key is no error; inverse is already false by now.
  if (!entry) return HTM_OK;
  if (entry->type != PARAM_BOOLEAN) return refuse(errorQual, 1, "Inverse", HTM_TYPE);
  *inverse = entry->value.integer != 0;
  return HTM_OK;
}

int32_t htmDepth(const KxHtmSelectInfo* info) {
  int32_t asked = info->requested_depth;
  if (asked == 0) return 8;
  // A request for 12, say, gives 0, which both selections turn into HTM_SOURCE_DEPTH.
  return asked == 8 || asked == 16 ? asked : 0;
}

// Reads through request at once, so it must not be null.
void htmAssertRequest(const char* source, const KxHtmRequest* request) {
  RIP_ASSERT(source, request->instance != nullptr, "NULL != request->instance");
  RIP_ASSERT(source, request->band_num >= 0, "request->band_num >= 0");
  RIP_ASSERT(source, request->first_line_y >= 0, "request->first_line_y >= 0");
  const KxHtmRenderInfo* info = request->render_info;
  RIP_ASSERT(source, info->width > 0, "request->render_info->width > 0");
  RIP_ASSERT(source, info->height > 0, "request->render_info->height > 0");
  RIP_ASSERT(source, request->num_lines > 0, "request->num_lines > 0");
  RIP_ASSERT(source, info->src_linebytes > 0, "request->render_info->src_linebytes > 0");
  RIP_ASSERT(source, info->dst_linebytes > 0, "request->render_info->dst_linebytes > 0");
  // Both band loops use channel 0 alone.
  RIP_ASSERT(source, request->num_src_channels == 1, "request->num_src_channels == 1");
  RIP_ASSERT(source, request->src_channels != nullptr, "NULL != request->src_channels");
  RIP_ASSERT(source, request->num_dst_channels == 1, "request->num_dst_channels == 1");
  RIP_ASSERT(source, request->dst_channels != nullptr, "NULL != request->dst_channels");
  // Required even when the mask mode says to ignore the mask, as the line pointers are still
  // computed from it.
  RIP_ASSERT(source, request->msk_bitmap != nullptr, "NULL != request->msk_bitmap");
}

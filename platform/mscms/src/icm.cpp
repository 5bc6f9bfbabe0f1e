// The colour system over lcms2. Profiles are lcms2 profiles opened from a
// copy of the caller's bytes; a transform keeps its chain, its governing
// intent and its flags, and makes the lcms2 transform of each pair of colour
// types the first time TranslateColors asks for it.
#include <lcms2.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "mscms/icmtest.h"

namespace {

void silent(cmsContext, cmsUInt32Number, const char*) {}

// The stand-in's own lcms2 context: errors are failure results, never text.
cmsContext context() {
  static cmsContext ctx = [] {
    cmsContext c = cmsCreateContext(nullptr, nullptr);
    cmsSetLogErrorHandlerTHR(c, silent);
    return c;
  }();
  return ctx;
}

struct Transform {
  std::vector<cmsHPROFILE> chain;
  DWORD intent = 0;
  cmsUInt32Number flags = 0;
  std::mutex lock;
  std::map<std::pair<int32_t, int32_t>, cmsHTRANSFORM> made;  // null: the pair cannot be made
};

std::mutex recordLock;
QvTranslateRecord record;

int channelsOf(COLORTYPE type) {
  switch (type) {
    case COLOR_GRAY:
    case COLOR_NAMED: return 1;
    case COLOR_RGB:
    case COLOR_XYZ:
    case COLOR_Yxy:
    case COLOR_Lab:
    case COLOR_3_CHANNEL: return 3;
    case COLOR_CMYK: return 4;
    case COLOR_5_CHANNEL:
    case COLOR_6_CHANNEL:
    case COLOR_7_CHANNEL:
    case COLOR_8_CHANNEL: return type - COLOR_5_CHANNEL + 5;
  }
  return 0;
}

// The lcms2 format of an array of COLOR entries of a type at an end of the
// chain whose colour space is `space`; 0 when the type does not fit it.
cmsUInt32Number entryFormat(COLORTYPE type, cmsColorSpaceSignature space) {
  if (type == COLOR_NAMED) return 0;  // handled apart
  int n = channelsOf(type);
  if (n == 0 || static_cast<int>(cmsChannelsOf(space)) != n) return 0;
  int lcmsSpace = _cmsLCMScolorSpace(space);
  if (lcmsSpace < 0) return 0;
  bool bytes = n >= 5;
  int extra = bytes ? MAX_COLOR_CHANNELS - n : 4 - n;
  return COLORSPACE_SH(static_cast<cmsUInt32Number>(lcmsSpace)) | CHANNELS_SH(n) | BYTES_SH(bytes ? 1 : 2) |
         EXTRA_SH(extra);
}

// The colour space at the output side of a profile that ends a chain.
cmsColorSpaceSignature outputSpace(cmsHPROFILE p) {
  cmsProfileClassSignature c = cmsGetDeviceClass(p);
  if (c == cmsSigLinkClass || c == cmsSigAbstractClass) return cmsGetPCS(p);
  return cmsGetColorSpace(p);
}

cmsHTRANSFORM transformFor(Transform& t, COLORTYPE in, COLORTYPE out) {
  std::lock_guard<std::mutex> guard(t.lock);
  auto key = std::make_pair(static_cast<int32_t>(in), static_cast<int32_t>(out));
  auto found = t.made.find(key);
  if (found != t.made.end()) return found->second;
  cmsHTRANSFORM made = nullptr;
  bool namedSource = cmsGetDeviceClass(t.chain.front()) == cmsSigNamedColorClass;
  cmsUInt32Number inFormat = 0;
  if (in == COLOR_NAMED)
    inFormat = namedSource ? TYPE_NAMED_COLOR_INDEX : 0;
  else if (!namedSource)
    inFormat = entryFormat(in, cmsGetColorSpace(t.chain.front()));
  cmsUInt32Number outFormat = entryFormat(out, outputSpace(t.chain.back()));
  if (inFormat && outFormat)
    made = cmsCreateMultiprofileTransformTHR(context(), t.chain.data(), static_cast<cmsUInt32Number>(t.chain.size()),
                                             inFormat, outFormat, t.intent, t.flags);
  t.made.emplace(key, made);
  return made;
}

}  // namespace

HPROFILE WINAPI OpenColorProfileA(PPROFILE profile, DWORD desiredAccess, DWORD shareMode, DWORD creationMode) {
  (void)shareMode;
  if (!profile || profile->dwType != PROFILE_MEMBUFFER || !profile->pProfileData || profile->cbDataSize == 0)
    return nullptr;
  if (desiredAccess != PROFILE_READ || creationMode != 3 /* OPEN_EXISTING */) return nullptr;
  return cmsOpenProfileFromMemTHR(context(), profile->pProfileData, profile->cbDataSize);
}

BOOL WINAPI CloseColorProfile(HPROFILE profile) {
  if (!profile) return FALSE;
  return cmsCloseProfile(profile) ? TRUE : FALSE;
}

BOOL WINAPI GetColorProfileHeader(HPROFILE profile, PPROFILEHEADER header) {
  if (!profile || !header) return FALSE;
  *header = PROFILEHEADER{};
  header->phVersion = cmsGetEncodedICCversion(profile);
  header->phClass = cmsGetDeviceClass(profile);
  header->phDataColorSpace = cmsGetColorSpace(profile);
  header->phConnectionSpace = cmsGetPCS(profile);
  header->phSignature = 0x61637370;  // 'acsp'
  header->phProfileFlags = cmsGetHeaderFlags(profile);
  header->phManufacturer = cmsGetHeaderManufacturer(profile);
  header->phModel = cmsGetHeaderModel(profile);
  header->phRenderingIntent = cmsGetHeaderRenderingIntent(profile);
  header->phCreator = cmsGetHeaderCreator(profile);
  cmsCIEXYZ white = *cmsD50_XYZ();
  header->phIlluminant[0] = static_cast<LONG>(white.X * (1 << 30));
  header->phIlluminant[1] = static_cast<LONG>(white.Y * (1 << 30));
  header->phIlluminant[2] = static_cast<LONG>(white.Z * (1 << 30));
  return TRUE;
}

HTRANSFORM WINAPI CreateMultiProfileTransform(PHPROFILE profiles, DWORD count, PDWORD intents, DWORD intentCount,
                                              DWORD flags, DWORD preferredCmm) {
  (void)preferredCmm;
  if (!profiles || count == 0 || count > 255 || !intents || intentCount == 0) return nullptr;
  auto* t = new Transform;
  for (DWORD i = 0; i < count; ++i) {
    if (!profiles[i]) {
      delete t;
      return nullptr;
    }
    t->chain.push_back(profiles[i]);
  }
  t->intent = intents[0];
  DWORD mode = flags & 0xffff;
  t->flags = mode == BEST_MODE ? cmsFLAGS_NOOPTIMIZE : mode == PROOF_MODE ? cmsFLAGS_LOWRESPRECALC : 0;
  // The chain must make a transform between its own ends.
  cmsHPROFILE first = t->chain.front();
  cmsColorSpaceSignature last = outputSpace(t->chain.back());
  cmsUInt32Number inFormat = cmsGetDeviceClass(first) == cmsSigNamedColorClass
                                 ? TYPE_NAMED_COLOR_INDEX
                                 : cmsFormatterForColorspaceOfProfile(first, 2, FALSE);
  int lastSpace = _cmsLCMScolorSpace(last);
  cmsUInt32Number outFormat =
      lastSpace < 0 ? 0
                    : COLORSPACE_SH(static_cast<cmsUInt32Number>(lastSpace)) | CHANNELS_SH(cmsChannelsOf(last)) |
                          BYTES_SH(2);
  cmsHTRANSFORM probe = inFormat && outFormat ? cmsCreateMultiprofileTransformTHR(context(), t->chain.data(), count,
                                                                                  inFormat, outFormat, t->intent,
                                                                                  t->flags)
                                              : nullptr;
  if (!probe) {
    delete t;
    return nullptr;
  }
  cmsDeleteTransform(probe);
  return t;
}

BOOL WINAPI DeleteColorTransform(HTRANSFORM transform) {
  if (!transform) return FALSE;
  auto* t = static_cast<Transform*>(transform);
  for (auto& [types, made] : t->made)
    if (made) cmsDeleteTransform(made);
  delete t;
  return TRUE;
}

BOOL WINAPI TranslateColors(HTRANSFORM transform, PCOLOR input, DWORD count, COLORTYPE inputType, PCOLOR output,
                            COLORTYPE outputType) {
  if (!transform || !input || !output) return FALSE;
  auto* t = static_cast<Transform*>(transform);
  {
    std::lock_guard<std::mutex> guard(recordLock);
    ++record.calls;
    record.counts.push_back(count);
    record.intents.push_back(t->intent);
    record.lastInput.assign(input, input + count);
    record.lastInputType = inputType;
  }
  cmsHTRANSFORM x = transformFor(*t, inputType, outputType);
  if (!x) return FALSE;
  if (count == 0) return TRUE;
  if (inputType != COLOR_NAMED) {
    cmsDoTransform(x, input, output, count);
    return TRUE;
  }
  // lcms2 takes a named colour's index as one 16-bit word.
  cmsNAMEDCOLORLIST* list = cmsGetNamedColorList(x);
  cmsUInt32Number known = list ? cmsNamedColorCount(list) : 0;
  std::vector<cmsUInt16Number> indices(count);
  for (DWORD i = 0; i < count; ++i) {
    if (input[i].named.dwIndex >= known) return FALSE;
    indices[i] = static_cast<cmsUInt16Number>(input[i].named.dwIndex);
  }
  cmsDoTransform(x, indices.data(), output, count);
  return TRUE;
}

const QvTranslateRecord& QvTranslateColorsRecord() { return record; }

void QvResetTranslateColorsRecord() {
  std::lock_guard<std::mutex> guard(recordLock);
  record = QvTranslateRecord{};
}

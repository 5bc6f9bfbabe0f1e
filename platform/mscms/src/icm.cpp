// The colour system over lcms2. Profiles are lcms2 profiles opened from a
// copy of the caller's bytes. A transform keeps its chain, its governing
// intent and the one lcms2 transform between the COLOR entries of its two
// ends, made with it: TranslateColors only checks the colour types and
// converts, with no lock and no allocation.
#include <lcms2.h>

#include <atomic>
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
  bool namedSource = false;  // the chain starts with a named-colour profile
  cmsUInt32Number inChannels = 0, outChannels = 0;
  cmsHTRANSFORM x = nullptr;
};

std::atomic<QvTranslateColorsHook*> translateHook{nullptr};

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

// The lcms2 format of an array of COLOR entries in a colour space: 16-bit
// words for up to four channels, bytes for five to eight, each entry padded
// to its 8 bytes; 0 for a space that no colour type takes.
cmsUInt32Number entryFormat(cmsColorSpaceSignature space) {
  int n = static_cast<int>(cmsChannelsOf(space));
  int lcmsSpace = _cmsLCMScolorSpace(space);
  if (n < 1 || n == 2 || n > MAX_COLOR_CHANNELS || lcmsSpace < 0) return 0;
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
  for (DWORD i = 0; i < count; ++i)
    if (!profiles[i]) return nullptr;
  auto* t = new Transform;
  t->chain.assign(profiles, profiles + count);
  t->intent = intents[0];
  DWORD mode = flags & 0xffff;
  cmsUInt32Number lcmsFlags = mode == BEST_MODE ? cmsFLAGS_NOOPTIMIZE : mode == PROOF_MODE ? cmsFLAGS_LOWRESPRECALC : 0;
  // The chain must make a transform between the entries of its own ends.
  cmsHPROFILE first = t->chain.front();
  cmsColorSpaceSignature last = outputSpace(t->chain.back());
  t->namedSource = cmsGetDeviceClass(first) == cmsSigNamedColorClass;
  cmsUInt32Number inFormat = t->namedSource ? TYPE_NAMED_COLOR_INDEX : entryFormat(cmsGetColorSpace(first));
  cmsUInt32Number outFormat = entryFormat(last);
  t->inChannels = t->namedSource ? 1 : cmsChannelsOf(cmsGetColorSpace(first));
  t->outChannels = cmsChannelsOf(last);
  if (inFormat && outFormat)
    t->x = cmsCreateMultiprofileTransformTHR(context(), t->chain.data(), count, inFormat, outFormat, t->intent,
                                             lcmsFlags);
  if (!t->x) {
    delete t;
    return nullptr;
  }
  return t;
}

BOOL WINAPI DeleteColorTransform(HTRANSFORM transform) {
  if (!transform) return FALSE;
  auto* t = static_cast<Transform*>(transform);
  cmsDeleteTransform(t->x);
  delete t;
  return TRUE;
}

BOOL WINAPI TranslateColors(HTRANSFORM transform, PCOLOR input, DWORD count, COLORTYPE inputType, PCOLOR output,
                            COLORTYPE outputType) {
  if (!transform || !input || !output) return FALSE;
  auto* t = static_cast<Transform*>(transform);
  if (QvTranslateColorsHook* hook = translateHook.load(std::memory_order_acquire))
    hook->Translated(t->intent, input, count, inputType);
  // The types must be those of the chain's ends.
  if ((inputType == COLOR_NAMED) != t->namedSource || outputType == COLOR_NAMED ||
      static_cast<cmsUInt32Number>(channelsOf(inputType)) != t->inChannels ||
      static_cast<cmsUInt32Number>(channelsOf(outputType)) != t->outChannels)
    return FALSE;
  if (count == 0) return TRUE;
  if (inputType != COLOR_NAMED) {
    cmsDoTransform(t->x, input, output, count);
    return TRUE;
  }
  // lcms2 takes a named colour's index as one 16-bit word: every index is
  // checked, then they go over in pieces.
  cmsNAMEDCOLORLIST* list = cmsGetNamedColorList(t->x);
  cmsUInt32Number known = list ? cmsNamedColorCount(list) : 0;
  for (DWORD i = 0; i < count; ++i)
    if (input[i].named.dwIndex >= known) return FALSE;
  cmsUInt16Number indices[128];
  for (DWORD done = 0; done < count;) {
    DWORD n = count - done < 128 ? count - done : 128;
    for (DWORD i = 0; i < n; ++i) indices[i] = static_cast<cmsUInt16Number>(input[done + i].named.dwIndex);
    cmsDoTransform(t->x, indices, output + done, n);
    done += n;
  }
  return TRUE;
}

void QvSetTranslateColorsHook(QvTranslateColorsHook* hook) { translateHook.store(hook, std::memory_order_release); }

// The colour system's profiles, transforms and colour conversions, the part
// that the RIP's colour module calls.
#pragma once

#include "win32/base.h"

#pragma GCC visibility push(default)

using HPROFILE = void*;
using PHPROFILE = HPROFILE*;
using HTRANSFORM = void*;

// Profile types of PROFILE::dwType.
enum : DWORD { PROFILE_FILENAME = 1, PROFILE_MEMBUFFER = 2 };
// Access of OpenColorProfileA.
enum : DWORD { PROFILE_READ = 1, PROFILE_READWRITE = 2 };

struct PROFILE {
  DWORD dwType;
  void* pProfileData;
  DWORD cbDataSize;
};
using PPROFILE = PROFILE*;

// The header of an open profile, its signatures as numbers ('nmcl' is
// 0x6E6D636C).
struct PROFILEHEADER {
  DWORD phSize;
  DWORD phCMMType;
  DWORD phVersion;
  DWORD phClass;
  DWORD phDataColorSpace;
  DWORD phConnectionSpace;
  DWORD phDateTime[3];
  DWORD phSignature;
  DWORD phPlatform;
  DWORD phProfileFlags;
  DWORD phManufacturer;
  DWORD phModel;
  DWORD phAttributes[2];
  DWORD phRenderingIntent;
  LONG phIlluminant[3];  // X, Y, Z in 2.30 fixed point
  DWORD phCreator;
  BYTE phReserved[44];
};
using PPROFILEHEADER = PROFILEHEADER*;

// Rendering intents, as in ICC (lcms2 names them alike, with the same values).
#ifndef INTENT_PERCEPTUAL
#define INTENT_PERCEPTUAL 0
#define INTENT_RELATIVE_COLORIMETRIC 1
#define INTENT_SATURATION 2
#define INTENT_ABSOLUTE_COLORIMETRIC 3
#endif

// Transform modes and the colour module preference of CreateMultiProfileTransform.
enum : DWORD { PROOF_MODE = 1, NORMAL_MODE = 2, BEST_MODE = 3 };
enum : DWORD { INDEX_DONT_CARE = 0 };

enum COLORTYPE : int32_t {
  COLOR_GRAY = 1,
  COLOR_RGB,
  COLOR_XYZ,
  COLOR_Yxy,
  COLOR_Lab,
  COLOR_3_CHANNEL,
  COLOR_CMYK,
  COLOR_5_CHANNEL,
  COLOR_6_CHANNEL,
  COLOR_7_CHANNEL,
  COLOR_8_CHANNEL,
  COLOR_NAMED,
};

inline constexpr int MAX_COLOR_CHANNELS = 8;

// One colour of TranslateColors: 8 bytes whatever its type.
union COLOR {
  struct { WORD gray; } gray;
  struct { WORD red, green, blue; } rgb;
  struct { WORD cyan, magenta, yellow, black; } cmyk;
  struct { WORD X, Y, Z; } XYZ;
  struct { WORD Y, x, y; } Yxy;
  struct { WORD L, a, b; } Lab;
  struct { WORD ch1, ch2, ch3; } gen3ch;
  struct { DWORD dwIndex; } named;
  struct { BYTE channel[MAX_COLOR_CHANNELS]; } hifi;
};
using PCOLOR = COLOR*;
static_assert(sizeof(COLOR) == 8);

// Opens a profile held in memory (PROFILE_MEMBUFFER) for reading; the bytes
// are copied. Null for any other type, access or creation mode, or bytes
// that are no profile.
HPROFILE WINAPI OpenColorProfileA(PPROFILE profile, DWORD desiredAccess, DWORD shareMode, DWORD creationMode);
BOOL WINAPI CloseColorProfile(HPROFILE profile);
BOOL WINAPI GetColorProfileHeader(HPROFILE profile, PPROFILEHEADER header);

// A transform through the chain of profiles, the first one the source. The
// first intent governs the whole chain. Null when the chain cannot be made.
HTRANSFORM WINAPI CreateMultiProfileTransform(PHPROFILE profiles, DWORD count, PDWORD intents, DWORD intentCount,
                                              DWORD flags, DWORD preferredCmm);
BOOL WINAPI DeleteColorTransform(HTRANSFORM transform);

// Converts count colours of the input type into the output type. FALSE when
// the types do not fit the transform's ends or a named index is not in the
// list.
BOOL WINAPI TranslateColors(HTRANSFORM transform, PCOLOR input, DWORD count, COLORTYPE inputType, PCOLOR output,
                            COLORTYPE outputType);

#pragma GCC visibility pop

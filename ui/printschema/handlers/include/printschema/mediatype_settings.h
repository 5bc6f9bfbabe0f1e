// Media type: the settings record of the feature PageMediaType with its
// table, and the record the handler converts, which adds the page size that
// chooses among the DEVMODE's three media-type fields.
#pragma once

#include "com/atlbase.h"
#include "printschema/mediasize_settings.h"
#include "printschema/records.h"

inline constexpr char16_t kMediaTypeFeatureName[] = u"PageMediaType";
inline constexpr char16_t kMediaTypeMaterialName[] = u"Material";
inline constexpr char16_t kMediaTypeRecycledName[] = u"Recycled";
inline constexpr UINT kMediaTypeDisplayId = 10521;  // "&Media Type"

struct MediaTypeEntry {
  DWORD offered;
  LPCWSTR name;
  DWORD displayId;
  DWORD privateNamespace;
  LPCWSTR material;  // the scored property Material
  LPCWSTR recycled;  // the scored property Recycled
  LONG code;         // the DEVMODE's media code; -1 for none
};
enum : DWORD { kMediaPlain = 0, kMediaTransparency = 10 };
inline constexpr MediaTypeEntry kMediaTypeTable[] = {
    {1, u"Plain", 10104, 0, u"Paper", u"None", 0},
    {1, u"Bond", 10299, 0, u"Paper", u"None", 5},
    {1, u"CardStock", 10449, 0, u"Paper", u"None", 10},
    {1, u"EnvelopePlain", 10437, 0, u"Paper", u"None", 6},
    {1, u"EnvelopeThick", 10107, 1, u"Paper", u"None", 7},
    {1, u"EnvelopeThin", 10108, 1, u"Paper", u"None", 8},
    {1, u"Label", 10109, 0, u"Paper", u"None", 11},
    {1, u"Thin", 10298, 1, u"Paper", u"None", 4},
    {1, u"Thick", 10101, 1, u"Paper", u"None", 1},
    {1, u"Thicker", 10103, 1, u"Paper", u"None", 2},
    {0, u"Transparency", 10105, 0, u"Transparency", u"None", -1},
    {1, u"RecyclePaper", 10106, 1, u"Paper", u"Standard", 9},
};

// The page sizes whose media type the DEVMODE keeps apart: envelopes (by
// DEVMODE paper code and by media-size option) and the postcard.
inline constexpr SHORT kEnvelopePaperCodes[] = {20, 27, 28, 37, 73, 91, 263};
inline constexpr LPCWSTR kEnvelopeMediaSizes[] = {u"NorthAmericaNumber10Envelope", u"ISODLEnvelope",
                                                  u"ISOC5Envelope",                u"NorthAmericaMonarchEnvelope",
                                                  u"DLLongEdge",                   u"JapanChou3Envelope",
                                                  u"JapanYou4Envelope"};
inline constexpr SHORT kPostcardPaperCode = 43;
inline constexpr char16_t kPostcardMediaSize[] = u"JapanHagakiPostcard";

struct PTMediaTypeSettings {
  DWORD index = kMediaPlain;  // kMediaTypeTable row
  CComBSTR name;              // the row's option name
  CComBSTR material;          // the row's Material and Recycled values
  CComBSTR recycled;
  DWORD maker = 0;  // 1: the option is in the maker's namespace

  // Plain.
  PTMediaTypeSettings();
  // E_FAIL above the table (unchanged); E_OUTOFMEMORY when a text cannot be
  // copied.
  HRESULT Select(DWORD row);
};

struct PTMediaTypeSizeSettings {
  PTMediaTypeSettings type;
  PTMediaSizeSettings size;  // NorthAmericaLetter until a ticket names one
};

// The watermark: the settings record of the feature PageWatermark (with the
// maker's nested Transparent, PrintWatermark and OutlineTxt) and of the
// maker's property PageWatermarkData, which carries the watermark's drawing
// parameters so that the watermark filter draws it from the ticket alone.
#pragma once

#include "com/atlbase.h"
#include "printschema/records.h"

inline constexpr char16_t kWatermarkFeatureName[] = u"PageWatermark";
inline constexpr char16_t kWatermarkTransparentName[] = u"Transparent";
inline constexpr char16_t kWatermarkPagesName[] = u"PrintWatermark";
inline constexpr char16_t kWatermarkOutlineName[] = u"OutlineTxt";
inline constexpr char16_t kWatermarkDataName[] = u"PageWatermarkData";
inline constexpr char16_t kWatermarkTitleName[] = u"Title";

// PageWatermark: None (keywords) or On (maker's).
enum : DWORD { kWatermarkOff = 0, kWatermarkOn = 1 };
inline constexpr OptionEntry kWatermarkTable[] = {{1, u"None", 10520}, {1, u"On", 0}};
// Transparent and OutlineTxt: 0 On, 1 Off.
inline constexpr OptionEntry kWatermarkSwitchTable[] = {{1, u"On", 10519}, {1, u"Off", 10520}};
// PrintWatermark.
enum : DWORD { kWatermarkAllPages = 0, kWatermarkFirstPageOnly, kWatermarkFromSecondPage, kWatermarkCustom };
inline constexpr OptionEntry kWatermarkPagesTable[] = {
    {1, u"AllPages", 10470}, {1, u"FirstPageOnly", 10471}, {1, u"FromSecondPage", 10472}, {1, u"Custom", 10473}};

// The colour of a watermark without one of its own: 0xRRGGBB.
inline constexpr DWORD kWatermarkDefaultColor = 0xC0C0C0;

struct PTWatermarkSettings {
  CComBSTR Title;        // the watermark's section in the watermark INI
  CComBSTR Text;
  CComBSTR FontName;     // "Arial"
  CComBSTR Filename;     // bitmap file (INI "File")
  CComBSTR FilenameBk;   // the user interface's copy of it (INI "TmpFile")
  CComBSTR CustomPrint;  // "[key,title]" entries of the printer's INI section
  DWORD PageWatermark = kWatermarkOff;
  LONG PostionX = 0;
  LONG PostionY = 0;
  DWORD FontColor = kWatermarkDefaultColor;  // 0xRRGGBB
  LONG FontSize = 72;
  WORD Angle = 45;  // degrees
  DWORD FontBoldStyle = 0;
  DWORD FontItalicStyle = 0;
  WORD Scaling = 100;  // percent
  DWORD SubData = 0;   // pitch-and-family byte << 8 | character-set byte
  DWORD Transparent = 0;  // kWatermarkSwitchTable row: 0 On (transparent), 1 Off (opaque)
  DWORD PrintWatermark = kWatermarkAllPages;
  DWORD OutlineTxt = 1;   // kWatermarkSwitchTable row: 0 On (outline text), 1 Off
  DWORD SkipValid = 0;    // non-zero: validation leaves the data alone

  // FontName "Arial"; throws CXDException(E_OUTOFMEMORY) when it cannot be made.
  PTWatermarkSettings();

  // The first row of that exact name, else E_FAIL (unchanged).
  HRESULT SetPageWatermarkByName(LPCWSTR name);
  HRESULT SetTransparentByName(LPCWSTR name);
  HRESULT SetPrintWatermarkByName(LPCWSTR name);
  HRESULT SetOutlineTxtByName(LPCWSTR name);
};

// The driver's DEVMODE: the platform's 220-byte public DEVMODE followed by the
// 3784-byte private part PRIVDEVMODE, whose last 1168 bytes are JOBBLOCK, the
// job-output settings the printer back end receives with every band.
//
// A stored and exchanged record (the spooler keeps it, applications pass it,
// the back end reads it): little-endian, packed, 4004 bytes. Reserved fields
// are named after their offset from the start of PRIVDEVMODE and keep their
// place. The private part sits dmSize bytes into the DEVMODE, which a caller
// chooses, so it may lie at any address: the records are packed and never
// assume alignment.
#pragma once

#include "win32/base.h"
#include "win32/wingdi_devmode.h"

// ---- Sizes, versions and fixed values ---------------------------------------
inline constexpr WORD kDrvSpecVersion = 0x0401;
inline constexpr WORD kDrvDriverVersion = 0x0103;
// This is the length of the current form only. In a record that came from a caller the private
// part is found by that record's own dmSize, so adding this constant instead would land in the
// wrong place for another dmSize.
inline constexpr WORD kPublicDevModeSize = 220;         // dmSize of the current form
// IsValidPrivateDevMode treats this as a minimum, not an exact match: a dmDriverExtra of 3783 is
// refused, while 3784 or more passes that step.
inline constexpr WORD kPrivDevModeSize = 3784;          // dmDriverExtra of the current form
// 220 + 3784 = 4004. The three sizes are written out separately and tied to the structs by the
// static_asserts under Layout, so a change to one has to be carried through to the others or the
// build stops.
inline constexpr DWORD kDrvDevModeSize = 4004;          // the whole record
inline constexpr WORD kJobBlockSize = 1168;             // JOBBLOCK, the end of PRIVDEVMODE
// Counted back from the end: 3784 - 1168 = 2616. This holds only while JobBlock is the last member
// of PRIVDEVMODE.
inline constexpr WORD kJobBlockPrivOffset = kPrivDevModeSize - kJobBlockSize;  // 2616
// Counted from the start of the DEVMODE, 220 + 2616 = 2836, and so right only when dmSize is 220.
// For another dmSize, use the formula given at the field PRIVDEVMODE::JobBlockOffset.
inline constexpr WORD kJobBlockOffset = kPublicDevModeSize + kJobBlockPrivOffset;  // 2836
inline constexpr WORD kJobBlockVersion = 9;

// Four bytes with no terminating zero, so compare by length, not with string functions.
inline constexpr BYTE kPrivSignature[4] = {'P', 'R', 'I', 'V'};
// Also unterminated. The bytes are listed in memory order; read as one little-endian DWORD the
// marker would be 0x43534F45.
inline constexpr BYTE kEndMarker[4] = {0x45, 0x4F, 0x53, 0x43};  // "EOSC"

// In the platform's DM_ bits: 0x10000 form name, 0x800 colour, 0x200 default source, 0x100 copies,
// and 0x0F for orientation, paper size, length and width. DM_DUPLEX (0x1000) and DM_COLLATE
// (0x8000) are clear here and have to be ORed in separately.
inline constexpr DWORD kDefaultFieldsMask = 0x10B0F;  // dmFields before DM_DUPLEX / DM_COLLATE
inline constexpr DWORD kDefaultPrivFlags = 0x2000;

// PrivFlags bits.
inline constexpr DWORD kPrivFlagUseTTFonts = 0x80;
inline constexpr DWORD kPrivFlagTTModeA = 0x8000;
inline constexpr DWORD kPrivFlagTTModeB = 0x10000;
inline constexpr DWORD kPrivFlagBrushPattern = 0x80000;
inline constexpr DWORD kPrivFlagEnhanceLine = 0x200000;
// Two bits in one mask: kDefaultPrivFlags (0x2000) and kPrivFlagUseTTFonts (0x80). A plain
// non-zero test after the AND succeeds when either is set; to require both, compare the result
// with the whole mask.
inline constexpr DWORD kPrivFlagDefaultFontSetting = 0x2080;

// Default calibration curves, rows CalibDataSC, SM, SY, SK, C, M, Y, K.
inline constexpr int kCalibRows = 8;
// Must equal the length of the CalibData arrays in PRIVDEVMODE, which spell out 11 themselves.
inline constexpr int kCalibPoints = 11;
// The row order is also the member order in PRIVDEVMODE, where the eight curves lie back to back
// from offset 356. Row r therefore belongs at 356 + 11 * r: row 6, CalibDataY, at 422. Each row
// opens with 255 and only the ten values after it rise, so a row taken as a whole is not
// monotonic.
inline constexpr BYTE kDefaultCalibration[kCalibRows][kCalibPoints] = {
    {255, 17, 29, 44, 56, 66, 79, 98, 116, 128, 144},   // CalibDataSC
    {255, 20, 34, 50, 63, 75, 88, 107, 120, 128, 137},  // CalibDataSM
    {255, 10, 17, 25, 32, 40, 45, 52, 61, 68, 74},      // CalibDataSY
    {255, 17, 29, 40, 51, 65, 77, 92, 109, 124, 142},   // CalibDataSK
    {255, 13, 22, 35, 49, 60, 72, 86, 104, 122, 145},   // CalibDataC
    {255, 15, 26, 41, 57, 72, 80, 97, 115, 124, 138},   // CalibDataM
    {255, 8, 17, 28, 36, 43, 51, 59, 69, 73, 74},       // CalibDataY
    {255, 14, 27, 40, 52, 65, 76, 96, 115, 132, 144},   // CalibDataK
};

// JOBBLOCK defaults (the reserved words are read only by the back end).
inline constexpr WORD kJobReserved2696Default = 1;
// Several reserved words of the block have non-zero defaults, so clearing the block and filling in
// just the named fields does not give a default block. As a SHORT, -1 is stored as 0xFFFF.
inline constexpr SHORT kJobReserved2698Default = -1;
inline constexpr WORD kJobReserved2704Default = 270;
inline constexpr SHORT kJobReserved3200Default = -1;
inline constexpr SHORT kJobReserved3202Default = -1;
inline constexpr DWORD kJobReserved3204Default = 100;
inline constexpr LONG kJobPagesPerSheetDefault = 1;
// The platform's SRCAND raster operation: source and page are ANDed, so white source pixels leave
// the page beneath unchanged.
inline constexpr DWORD kWatermarkRopTransparent = 0x8800C6;
// The platform's SRCCOPY: the source replaces what is beneath it, white pixels included.
inline constexpr DWORD kWatermarkRopOpaque = 0xCC0020;
inline constexpr WORD kWatermarkScaleDefault = 100;
inline constexpr BYTE kMultiLineDefault = 1;
inline constexpr BYTE kJobFlagsDefault = 0x80;
// A different bit from the one in kJobFlagsDefault. OR it in so that the default bit survives:
// 0x80 | 0x40 = 0xC0.
inline constexpr BYTE kJobFlagFirstPageFromFeeder = 0x40;
inline constexpr DWORD kJobHeaderFooterBackColorDefault = 0xFFFFFF;
inline constexpr DWORD kJobDuplexUnitDefault = 1;
inline constexpr BYTE kJobBlockBuiltDefault = 1;
// Twelve characters and the terminator take 13 of the 20 bytes of LanguageLibrary. A longer name
// has to stay within 19 characters.
inline constexpr char kLanguageLibraryDefault[] = "qvuilang.DLL";
// char16_t keeps the units 16 bits wide, as the record's WCHAR fields are. The 13 units including
// the terminator take 26 of the 64 bytes of StatusMonitorProgram.
inline constexpr char16_t kStatusMonitorProgramDefault[] = u"qvstatus.EXE";

#pragma pack(push, 1)

// DateTimeNames: two format codes when DtWmarkFlag bit 6 is set, otherwise
// the weekday and month abbreviations.
union DATETIMENAMES {
  // Both views start at the same byte and nothing in the union tells which one is in use; the
  // reader has to look at DtWmarkFlag first. Read through the wrong view, the name "Sun" and its
  // zero would give a DateFormat of 0x006E7553. This view covers only the first 8 of the 114
  // bytes.
  struct {
    // Three bits of the flag word, so at most eight different codes.
    DWORD DateFormat;  // DtWmarkFlag bits 13-15
    // Five bits of the flag word, so at most 32 different codes.
    DWORD TimeFormat;  // DtWmarkFlag bits 8-12
  } Formats;
  struct {
    // Fixed six-byte slots, room for five bytes and a terminator. Sunday is index 0, as in the
    // platform's SYSTEMTIME, so the slot for Wednesday starts at 3 * 6 = 18.
    char Weekdays[7][6];  // "Sun" .. "Sat"
    // Starts 42 bytes into the union. January is index 0, whereas SYSTEMTIME counts months from 1,
    // so such a month needs 1 subtracted before it is used here.
    char Months[12][6];   // "Jan" .. "Dec"
  } Names;
  // Covers the whole union whichever view is in use, so that it can be cleared or copied without
  // leaving remains of the longer view behind.
  BYTE Bytes[114];
};
// (7 + 12) * 6 = 114. Without pack(1) the DWORDs in Formats would round the size up to 116 and
// push the rest of JOBBLOCK out of place.
static_assert(sizeof(DATETIMENAMES) == 114);

// The job-output settings. Comments give offsets from the start of
// PRIVDEVMODE (the block starts at 2616).
struct JOBBLOCK {
  WCHAR StatusMonitorProgram[32];        // 2616
  // The version and size are not at the front of the block: they follow the 64-byte program name,
  // at block offsets 64 and 66.
  WORD JobBlockVersion;                  // 2680
  WORD JobBlockSize;                     // 2682
  WORD JobDuplex;                        // 2684
  WORD JobBindingOffset;                 // 2686
  LONG JobPagesPerSheet;                 // 2688
  BYTE Reserved2692;                     // 2692
  BYTE PageOrder;                        // 2693
  BYTE JobCollate;                       // 2694
  BYTE JobCollateByBackEnd;              // 2695
  WORD Reserved2696;                     // 2696, default 1
  SHORT Reserved2698;                    // 2698, default -1
  BYTE Reserved2700[3];                  // 2700
  BYTE JobLayoutHold;                    // 2703
  WORD Reserved2704;                     // 2704, default 270
  WORD Reserved2706;                     // 2706
  DWORD JobWatermark;                    // 2708
  // Single-byte characters, although the font that follows is the wide LOGFONTW. The array holds
  // 31 bytes of text and the terminator.
  char WatermarkText[32];                // 2712
  BYTE Reserved2744[12];                 // 2744
  // A LOGFONTW is 92 bytes, 28 for its numeric members and 64 for the face name, which gives 2756
  // + 92 = 2848 for the next field.
  LOGFONTW WatermarkFont;                // 2756
  DWORD WatermarkColor;                  // 2848
  LONG WatermarkX;                       // 2852
  LONG WatermarkY;                       // 2856
  DWORD WatermarkRop;                    // 2860
  BYTE Reserved2864;                     // 2864
  BYTE WatermarkOutline;                 // 2865
  WORD WatermarkScale;                   // 2866
  DWORD WatermarkPages;                  // 2868
  BYTE MultiLine;                        // 2872
  BYTE JobFlags;                         // 2873
  BYTE Reserved2874[66];                 // 2874
  DWORD JobHeaderFooter;                 // 2940
  LOGFONTW JobHeaderFooterFont;          // 2944
  DWORD JobHeaderFooterTextColor;        // 3036
  DWORD JobHeaderFooterBackColor;        // 3040
  DWORD Reserved3044;                    // 3044
  DATETIMENAMES DateTimeNames;           // 3048
  // Packing removes the compiler's own padding, so the gap is spelled out: the 114-byte union ends
  // at 3162 and these two bytes bring the next DWORD to 3164.
  BYTE Reserved3162[2];                  // 3162
  DWORD Reserved3164;                    // 3164
  BYTE Reserved3168[24];                 // 3168
  DWORD JobRotate;                       // 3192
  DWORD JobRotateAngle;                  // 3196
  SHORT Reserved3200;                    // 3200, default -1
  SHORT Reserved3202;                    // 3202, default -1
  DWORD Reserved3204;                    // 3204, default 100
  DWORD Reserved3208;                    // 3208
  DWORD Reserved3212;                    // 3212
  WCHAR DefaultUserName[64];             // 3216
  WCHAR Reserved3344[128];               // 3344
  WORD JobBin;                           // 3600
  WORD Reserved3602;                     // 3602
  BYTE Reserved3604;                     // 3604
  BYTE Reserved3605[3];                  // 3605
  DWORD JobBookletMode;                  // 3608
  DWORD JobBookletOffset;                // 3612
  DWORD JobDuplexUnit;                   // 3616
  // Single-byte text, unlike StatusMonitorProgram at the head of the block, so the two cannot be
  // filled by the same string routine.
  char LanguageLibrary[20];              // 3620
  BYTE JobBlockBuilt;                    // 3640
  BYTE Reserved3641[3];                  // 3641
  BYTE IDWMark;                          // 3644
  BYTE Reserved3645[7];                  // 3645
  // Ends directly at EndMarker: 3652 + 64 * 2 = 3780. Text that ran past the array would overwrite
  // the marker, and the record would then be refused as invalid.
  WCHAR IDWMarkName[64];                 // 3652
  // The last four bytes of the private part, at dmSize + 3780, or 4000 in the current form. Since
  // it sits at the far end, a private part laid out with another length is unlikely to have these
  // bytes here.
  BYTE EndMarker[4];                     // 3780
};

// The private part.
struct PRIVDEVMODE {
  // Measured from the start of the DEVMODE, not from this struct. In the current form it is 220 +
  // 3784 - 1168 = 2836; with a dmSize of 216 it would be 2832. It has to be recomputed whenever
  // the private part is placed behind a public part of another size.
  WORD JobBlockOffset;                   // 0: dmSize + dmDriverExtra - 1168
  // A non-zero value makes IsValidPrivateDevMode refuse the whole record, so this word cannot be
  // put to use without changing that check.
  WORD PrivReserved;                     // 2: must be 0
  BYTE PrivSignature[4];                 // 4: "PRIV"
  DWORD PrivFlags;                       // 8
  BYTE Reserved12[24];                   // 12
  WORD DescriptionCrc;                   // 36
  WORD DocSelectionCount;                // 38
  // Room for 64 one-byte entries, while a WORD can count far more. A count above 64 would have no
  // entries behind it, so an index taken from a stored record has to stay below 64.
  BYTE DocSelections[64];                // 40
  WORD SleepTime;                        // 104
  WORD NupCopy;                          // 106
  WORD Economy;                          // 108
  WORD MediaType;                        // 110
  WORD RET;                              // 112
  WORD pgprotect;                        // 114
  WORD CAPT;                             // 116
  WORD Reserved118;                      // 118
  WORD PrinterCapsCopy;                  // 120
  BYTE Reserved122[6];                   // 122
  DWORD ResourceLanguages;               // 128
  BYTE MacroFlags;                       // 132
  BYTE Reserved133[3];                   // 133
  DWORD MacroId;                         // 136
  BYTE MacroPage;                        // 140
  BYTE Reserved141;                      // 141
  WCHAR MacroName[24];                   // 142
  BYTE MacroAtTop;                       // 190
  BYTE Reserved191;                      // 191
  BYTE Reserved192[12];                  // 192
  // 12 rows of 6 signed words take 144 bytes, which ends the table at 348.
  SHORT ColorAdjustRows[12][6];          // 204
  LONG ColorTableIndex;                  // 348
  DWORD UseCalibData;                    // 352
  // The first of eight curves stored as separate members without gaps, 88 bytes up to offset 444.
  // Their order must stay that of kDefaultCalibration, whose rows are listed in the same sequence.
  BYTE CalibDataSC[11];                  // 356
  BYTE CalibDataSM[11];                  // 367
  BYTE CalibDataSY[11];                  // 378
  BYTE CalibDataSK[11];                  // 389
  BYTE CalibDataC[11];                   // 400
  BYTE CalibDataM[11];                   // 411
  BYTE CalibDataY[11];                   // 422
  BYTE CalibDataK[11];                   // 433
  // The same shape as the eight curves before it, 8 rows of 11 bytes, but declared as one array.
  BYTE CalibDataDevice[8][11];           // 444
  BYTE ColorMode;                        // 532
  BYTE OutputLutLog;                     // 533
  BYTE SpecialOutputMode;                // 534
  BYTE Reserved535;                      // 535
  BYTE ImproveGray;                      // 536
  BYTE EnhanceBlack;                     // 537
  BYTE Reserved538[2];                   // 538
  BYTE MaskWcs;                          // 540
  BYTE MaskWcsAux;                       // 541
  BYTE Reserved542[260];                 // 542
  WORD RenderingIntent;                  // 802
  DWORD CollateMode;                     // 804
  DWORD DeviceValueC;                    // 808
  WORD LockableValue;                    // 812
  // Its default is not zero, so a cleared private part still needs this word set.
  WORD Reserved814;                      // 814, default 1
  WORD UserPaperUnit;                    // 816
  WORD UserPaperWidth;                   // 818
  WORD UserPaperLength;                  // 820
  WORD CompressionMode;                  // 822
  WORD DeviceValueA;                     // 824
  WORD DeviceFlagsA;                     // 826
  WORD DeviceValueB;                     // 828
  WORD DeviceFlagsB;                     // 830
  BYTE DeviceByte;                       // 832
  // The sense is inverted: zero-filling the record does not mark the calibration as missing, so
  // the flag has to be set explicitly when the reading fails.
  BYTE MonitorCalibMissing;              // 833: 1 when the monitor calibration was not read
  BYTE Reserved834[2];                   // 834
  // The offset is a multiple of 4, but the address need not be: with a dmSize of 222 the array
  // starts at 1058. Copy the values out rather than handing on a float pointer into the record.
  float MonitorCalibFloats[4];           // 836
  WORD MonitorCalibValues[4];            // 852
  WORD GMODE;                            // 860
  WORD PrinterMemory;                    // 862
  BYTE ttraster;                         // 864
  BYTE USEDF;                            // 865
  WCHAR UserPaperName[32];               // 866
  WORD ColorSelection;                   // 930
  WORD SleepTimeCopy;                    // 932
  WORD Reserved934;                      // 934
  DWORD SleepMode;                       // 936
  LONG SecondsSinceLastJob;              // 940
  WORD MDuplex;                          // 944
  BYTE MBind;                            // 946
  BYTE Reserved947;                      // 947
  WORD MEdge;                            // 948
  BYTE Booklet;                          // 950
  BYTE Reserved951;                      // 951
  WORD BookletType;                      // 952
  WORD Reserved954;                      // 954
  DWORD BkMultiPage;                     // 956
  BYTE QPS;                              // 960
  BYTE Reserved961;                      // 961
  WORD DeviceWord;                       // 962
  LONG MultiPage;                        // 964
  DWORD Accessories;                     // 968
  SHORT RAMDISKSIZE;                     // 972
  WORD OptionalAccessories;              // 974
  SHORT paper_NT;                        // 976
  SHORT FitPaperSize_NT;                 // 978
  SHORT tray;                            // 980
  SHORT AnotherTray;                     // 982
  BYTE TraySeparateMode;                 // 984
  BYTE Reserved985[3];                   // 985
  DWORD DeviceFunctionFlags;             // 988
  BYTE Scaling;                          // 992
  BYTE ScalingPrevious;                  // 993
  BYTE ScalingFitType;                   // 994
  BYTE ScalingAlignment;                 // 995
  LONG ScalingOffsetX;                   // 996
  LONG ScalingOffsetY;                   // 1000
  WORD FitCustomWidth;                   // 1004
  WORD FitCustomLength;                  // 1006
  BYTE bImageProcess;                    // 1008
  BYTE StatusMonitor;                    // 1009
  BYTE Reserved1010[2];                  // 1010
  SHORT TraysPaper1;                     // 1012
  SHORT TraysPaper2;                     // 1014
  SHORT TraysPaper3;                     // 1016
  WORD ResourceLanguage;                 // 1018
  // Bit 6 selects the view of DateTimeNames, bits 8-12 give the time format and bits 13-15 the
  // date format. For example, 0x4340 has bit 6 set, time format 3 and date format 2.
  DWORD DtWmarkFlag;                     // 1020
  LOGFONTW DtWmarkFont_NT;               // 1024
  DWORD DtWmarkTextColor;                // 1116
  DWORD DtWmarkBackColor;                // 1120
  DWORD Reserved1124;                    // 1124
  WORD Mopy;                             // 1128
  SHORT MopyPin;                         // 1130
  // 256 characters are 512 bytes, so this and MopyJob together take up 1024 bytes of the private
  // part. The length counts characters, not bytes, and includes the terminator.
  WCHAR MopyUser[256];                   // 1132
  WCHAR MopyJob[256];                    // 1644
  DWORD MopyCodePage;                    // 2156
  WCHAR MopyComputer[33];                // 2160
  BYTE StorageFlags;                     // 2226
  BYTE Reserved2227;                     // 2227
  WORD StorageCopies;                    // 2228
  WORD Reserved2230;                     // 2230
  DWORD WMark;                           // 2232
  WORD WatermarkNumber;                  // 2236
  WCHAR WatermarkName[128];              // 2238
  WORD PrinterCalibration;               // 2494
  WORD CalibrationBaseTable;             // 2496
  WORD ColorSettingsId;                  // 2498
  WORD MediaTypePost;                    // 2500
  WORD MediaTypeEnv;                     // 2502
  WORD ColorModeSetting;                 // 2504
  WORD LockSavedColorSelection;          // 2506
  DWORD LockSavedValue;                  // 2508
  DWORD LockSavedWatermark;              // 2512
  DWORD LockSavedMultiPage;              // 2516
  WORD LockSavedColorMode;               // 2520
  WORD LockSavedCopies;                  // 2522
  BYTE Reserved2524;                     // 2524
  BYTE AdminRecordLoaded;                // 2525
  BYTE AdminLockFlags;                   // 2526
  BYTE Reserved2527;                     // 2527
  WORD UnitDuplex;                       // 2528
  BYTE Reserved2530;                     // 2530
  BYTE DeviceCheck;                      // 2531
  // Single-byte characters, in contrast to the wide names around the Mopy and watermark fields.
  char NickName[32];                     // 2532
  WORD DeviceWord2;                      // 2564
  WORD ScalingSize;                      // 2566
  // Fills the private part up to the block: 2568 + 48 = 2616. Whatever is changed before it, this
  // run has to end at 2616 still, or JobBlock moves.
  BYTE Reserved2568[48];                 // 2568
  // Has to stay the last member: its place is computed from the end of the private part, and 2616
  // + 1168 = 3784 closes the record.
  JOBBLOCK JobBlock;                     // 2616
};

// The whole record.
struct DRVDEVMODE {
  // Always 220 bytes here, so the struct can be laid over a record only when its dmSize is 220.
  // With a dmSize of 224, for instance, the private part would begin four bytes after priv.
  DEVMODEW dm;
  PRIVDEVMODE priv;
};

#pragma pack(pop)

using PPRIVDEVMODE = PRIVDEVMODE*;
using PJOBBLOCK = JOBBLOCK*;
using PDRVDEVMODE = DRVDEVMODE*;

// ---- Layout -----------------------------------------------------------------
static_assert(sizeof(DRVDEVMODE) == kDrvDevModeSize);
// Catches a change of total length even where the individual offsets still agree, such as bytes
// added after the last member.
static_assert(sizeof(PRIVDEVMODE) == kPrivDevModeSize);
static_assert(sizeof(JOBBLOCK) == kJobBlockSize);
static_assert(kJobBlockOffset == 2836 && kJobBlockPrivOffset == 2616);
static_assert(offsetof(DRVDEVMODE, dm) == 0);
static_assert(offsetof(DRVDEVMODE, priv) == 220);

// The field name becomes the text of the compile error. As a changed width shifts what follows it,
// the first failing line points to the field just after the change: widening a WORD to a DWORD
// moves the later offsets by 2.
#define QV_PRIV_AT(field, off) static_assert(offsetof(PRIVDEVMODE, field) == (off), #field)
QV_PRIV_AT(JobBlockOffset, 0);
QV_PRIV_AT(PrivReserved, 2);
QV_PRIV_AT(PrivSignature, 4);
QV_PRIV_AT(PrivFlags, 8);
QV_PRIV_AT(Reserved12, 12);
QV_PRIV_AT(DescriptionCrc, 36);
QV_PRIV_AT(DocSelectionCount, 38);
QV_PRIV_AT(DocSelections, 40);
QV_PRIV_AT(SleepTime, 104);
QV_PRIV_AT(NupCopy, 106);
QV_PRIV_AT(Economy, 108);
QV_PRIV_AT(MediaType, 110);
QV_PRIV_AT(RET, 112);
QV_PRIV_AT(pgprotect, 114);
QV_PRIV_AT(CAPT, 116);
QV_PRIV_AT(Reserved118, 118);
QV_PRIV_AT(PrinterCapsCopy, 120);
QV_PRIV_AT(Reserved122, 122);
QV_PRIV_AT(ResourceLanguages, 128);
QV_PRIV_AT(MacroFlags, 132);
QV_PRIV_AT(Reserved133, 133);
QV_PRIV_AT(MacroId, 136);
QV_PRIV_AT(MacroPage, 140);
QV_PRIV_AT(Reserved141, 141);
QV_PRIV_AT(MacroName, 142);
QV_PRIV_AT(MacroAtTop, 190);
QV_PRIV_AT(Reserved191, 191);
QV_PRIV_AT(Reserved192, 192);
QV_PRIV_AT(ColorAdjustRows, 204);
QV_PRIV_AT(ColorTableIndex, 348);
QV_PRIV_AT(UseCalibData, 352);
QV_PRIV_AT(CalibDataSC, 356);
QV_PRIV_AT(CalibDataSM, 367);
QV_PRIV_AT(CalibDataSY, 378);
QV_PRIV_AT(CalibDataSK, 389);
QV_PRIV_AT(CalibDataC, 400);
QV_PRIV_AT(CalibDataM, 411);
QV_PRIV_AT(CalibDataY, 422);
QV_PRIV_AT(CalibDataK, 433);
QV_PRIV_AT(CalibDataDevice, 444);
QV_PRIV_AT(ColorMode, 532);
QV_PRIV_AT(OutputLutLog, 533);
QV_PRIV_AT(SpecialOutputMode, 534);
QV_PRIV_AT(Reserved535, 535);
QV_PRIV_AT(ImproveGray, 536);
QV_PRIV_AT(EnhanceBlack, 537);
QV_PRIV_AT(Reserved538, 538);
QV_PRIV_AT(MaskWcs, 540);
QV_PRIV_AT(MaskWcsAux, 541);
QV_PRIV_AT(Reserved542, 542);
QV_PRIV_AT(RenderingIntent, 802);
QV_PRIV_AT(CollateMode, 804);
QV_PRIV_AT(DeviceValueC, 808);
QV_PRIV_AT(LockableValue, 812);
QV_PRIV_AT(Reserved814, 814);
QV_PRIV_AT(UserPaperUnit, 816);
QV_PRIV_AT(UserPaperWidth, 818);
QV_PRIV_AT(UserPaperLength, 820);
QV_PRIV_AT(CompressionMode, 822);
QV_PRIV_AT(DeviceValueA, 824);
QV_PRIV_AT(DeviceFlagsA, 826);
QV_PRIV_AT(DeviceValueB, 828);
QV_PRIV_AT(DeviceFlagsB, 830);
QV_PRIV_AT(DeviceByte, 832);
QV_PRIV_AT(MonitorCalibMissing, 833);
// Reserved834 is held in place by its neighbours: the byte at 833 ends at 834, and this array has
// to begin at 836.
QV_PRIV_AT(MonitorCalibFloats, 836);
QV_PRIV_AT(MonitorCalibValues, 852);
QV_PRIV_AT(GMODE, 860);
QV_PRIV_AT(PrinterMemory, 862);
QV_PRIV_AT(ttraster, 864);
QV_PRIV_AT(USEDF, 865);
QV_PRIV_AT(UserPaperName, 866);
QV_PRIV_AT(ColorSelection, 930);
QV_PRIV_AT(SleepTimeCopy, 932);
QV_PRIV_AT(Reserved934, 934);
QV_PRIV_AT(SleepMode, 936);
QV_PRIV_AT(SecondsSinceLastJob, 940);
QV_PRIV_AT(MDuplex, 944);
QV_PRIV_AT(MBind, 946);
QV_PRIV_AT(Reserved947, 947);
QV_PRIV_AT(MEdge, 948);
QV_PRIV_AT(Booklet, 950);
QV_PRIV_AT(Reserved951, 951);
QV_PRIV_AT(BookletType, 952);
QV_PRIV_AT(Reserved954, 954);
QV_PRIV_AT(BkMultiPage, 956);
QV_PRIV_AT(QPS, 960);
QV_PRIV_AT(Reserved961, 961);
QV_PRIV_AT(DeviceWord, 962);
QV_PRIV_AT(MultiPage, 964);
QV_PRIV_AT(Accessories, 968);
QV_PRIV_AT(RAMDISKSIZE, 972);
QV_PRIV_AT(OptionalAccessories, 974);
QV_PRIV_AT(paper_NT, 976);
QV_PRIV_AT(FitPaperSize_NT, 978);
QV_PRIV_AT(tray, 980);
QV_PRIV_AT(AnotherTray, 982);
QV_PRIV_AT(TraySeparateMode, 984);
QV_PRIV_AT(Reserved985, 985);
QV_PRIV_AT(DeviceFunctionFlags, 988);
QV_PRIV_AT(Scaling, 992);
QV_PRIV_AT(ScalingPrevious, 993);
QV_PRIV_AT(ScalingFitType, 994);
QV_PRIV_AT(ScalingAlignment, 995);
QV_PRIV_AT(ScalingOffsetX, 996);
QV_PRIV_AT(ScalingOffsetY, 1000);
QV_PRIV_AT(FitCustomWidth, 1004);
QV_PRIV_AT(FitCustomLength, 1006);
QV_PRIV_AT(bImageProcess, 1008);
QV_PRIV_AT(StatusMonitor, 1009);
QV_PRIV_AT(Reserved1010, 1010);
QV_PRIV_AT(TraysPaper1, 1012);
QV_PRIV_AT(TraysPaper2, 1014);
QV_PRIV_AT(TraysPaper3, 1016);
QV_PRIV_AT(ResourceLanguage, 1018);
QV_PRIV_AT(DtWmarkFlag, 1020);
QV_PRIV_AT(DtWmarkFont_NT, 1024);
QV_PRIV_AT(DtWmarkTextColor, 1116);
QV_PRIV_AT(DtWmarkBackColor, 1120);
QV_PRIV_AT(Reserved1124, 1124);
QV_PRIV_AT(Mopy, 1128);
QV_PRIV_AT(MopyPin, 1130);
QV_PRIV_AT(MopyUser, 1132);
QV_PRIV_AT(MopyJob, 1644);
QV_PRIV_AT(MopyCodePage, 2156);
QV_PRIV_AT(MopyComputer, 2160);
QV_PRIV_AT(StorageFlags, 2226);
QV_PRIV_AT(Reserved2227, 2227);
QV_PRIV_AT(StorageCopies, 2228);
QV_PRIV_AT(Reserved2230, 2230);
QV_PRIV_AT(WMark, 2232);
QV_PRIV_AT(WatermarkNumber, 2236);
QV_PRIV_AT(WatermarkName, 2238);
QV_PRIV_AT(PrinterCalibration, 2494);
QV_PRIV_AT(CalibrationBaseTable, 2496);
QV_PRIV_AT(ColorSettingsId, 2498);
QV_PRIV_AT(MediaTypePost, 2500);
QV_PRIV_AT(MediaTypeEnv, 2502);
QV_PRIV_AT(ColorModeSetting, 2504);
QV_PRIV_AT(LockSavedColorSelection, 2506);
QV_PRIV_AT(LockSavedValue, 2508);
QV_PRIV_AT(LockSavedWatermark, 2512);
QV_PRIV_AT(LockSavedMultiPage, 2516);
QV_PRIV_AT(LockSavedColorMode, 2520);
QV_PRIV_AT(LockSavedCopies, 2522);
QV_PRIV_AT(Reserved2524, 2524);
QV_PRIV_AT(AdminRecordLoaded, 2525);
QV_PRIV_AT(AdminLockFlags, 2526);
QV_PRIV_AT(Reserved2527, 2527);
QV_PRIV_AT(UnitDuplex, 2528);
QV_PRIV_AT(Reserved2530, 2530);
QV_PRIV_AT(DeviceCheck, 2531);
QV_PRIV_AT(NickName, 2532);
QV_PRIV_AT(DeviceWord2, 2564);
QV_PRIV_AT(ScalingSize, 2566);
QV_PRIV_AT(Reserved2568, 2568);
QV_PRIV_AT(JobBlock, 2616);
#undef QV_PRIV_AT

// JOBBLOCK fields, checked at their PRIVDEVMODE offsets.
#define QV_JOB_AT(field, off) \
  static_assert(offsetof(PRIVDEVMODE, JobBlock) + offsetof(JOBBLOCK, field) == (off), #field)
// The macro adds the position of JobBlock to the field's offset inside the block. JobDuplex, 68
// bytes into JOBBLOCK, is thus checked as 2616 + 68 = 2684, the number given beside the field.
QV_JOB_AT(StatusMonitorProgram, 2616);
QV_JOB_AT(JobBlockVersion, 2680);
QV_JOB_AT(JobBlockSize, 2682);
QV_JOB_AT(JobDuplex, 2684);
QV_JOB_AT(JobBindingOffset, 2686);
QV_JOB_AT(JobPagesPerSheet, 2688);
QV_JOB_AT(Reserved2692, 2692);
QV_JOB_AT(PageOrder, 2693);
QV_JOB_AT(JobCollate, 2694);
QV_JOB_AT(JobCollateByBackEnd, 2695);
QV_JOB_AT(Reserved2696, 2696);
QV_JOB_AT(Reserved2698, 2698);
QV_JOB_AT(Reserved2700, 2700);
QV_JOB_AT(JobLayoutHold, 2703);
QV_JOB_AT(Reserved2704, 2704);
QV_JOB_AT(Reserved2706, 2706);
QV_JOB_AT(JobWatermark, 2708);
QV_JOB_AT(WatermarkText, 2712);
QV_JOB_AT(Reserved2744, 2744);
QV_JOB_AT(WatermarkFont, 2756);
QV_JOB_AT(WatermarkColor, 2848);
QV_JOB_AT(WatermarkX, 2852);
QV_JOB_AT(WatermarkY, 2856);
QV_JOB_AT(WatermarkRop, 2860);
QV_JOB_AT(Reserved2864, 2864);
QV_JOB_AT(WatermarkOutline, 2865);
QV_JOB_AT(WatermarkScale, 2866);
QV_JOB_AT(WatermarkPages, 2868);
QV_JOB_AT(MultiLine, 2872);
QV_JOB_AT(JobFlags, 2873);
QV_JOB_AT(Reserved2874, 2874);
QV_JOB_AT(JobHeaderFooter, 2940);
QV_JOB_AT(JobHeaderFooterFont, 2944);
QV_JOB_AT(JobHeaderFooterTextColor, 3036);
QV_JOB_AT(JobHeaderFooterBackColor, 3040);
QV_JOB_AT(Reserved3044, 3044);
QV_JOB_AT(DateTimeNames, 3048);
// Reaches into the union, because checking only its start would not notice a change inside a view.
// DateFormat takes four bytes, hence 3048 + 4.
QV_JOB_AT(DateTimeNames.Formats.TimeFormat, 3052);
// The seven weekday slots take 42 bytes, hence 3048 + 42. This would fail if the slot width were
// altered, even with the union still at its old size.
QV_JOB_AT(DateTimeNames.Names.Months, 3090);
QV_JOB_AT(Reserved3162, 3162);
QV_JOB_AT(Reserved3164, 3164);
QV_JOB_AT(Reserved3168, 3168);
QV_JOB_AT(JobRotate, 3192);
QV_JOB_AT(JobRotateAngle, 3196);
QV_JOB_AT(Reserved3200, 3200);
QV_JOB_AT(Reserved3202, 3202);
QV_JOB_AT(Reserved3204, 3204);
QV_JOB_AT(Reserved3208, 3208);
QV_JOB_AT(Reserved3212, 3212);
QV_JOB_AT(DefaultUserName, 3216);
QV_JOB_AT(Reserved3344, 3344);
QV_JOB_AT(JobBin, 3600);
QV_JOB_AT(Reserved3602, 3602);
QV_JOB_AT(Reserved3604, 3604);
QV_JOB_AT(Reserved3605, 3605);
QV_JOB_AT(JobBookletMode, 3608);
QV_JOB_AT(JobBookletOffset, 3612);
QV_JOB_AT(JobDuplexUnit, 3616);
QV_JOB_AT(LanguageLibrary, 3620);
QV_JOB_AT(JobBlockBuilt, 3640);
QV_JOB_AT(Reserved3641, 3641);
QV_JOB_AT(IDWMark, 3644);
QV_JOB_AT(Reserved3645, 3645);
QV_JOB_AT(IDWMarkName, 3652);
// Together with the four-byte marker this ends the block at 3784, the same figure as
// kPrivDevModeSize.
QV_JOB_AT(EndMarker, 3780);
#undef QV_JOB_AT

// ---- Validity ----------------------------------------------------------------
// 1 when the DEVMODE in the caller's buffer of cbDevMode bytes carries a valid
// private part of this driver at dmSize, else 0 (also for none). Checks, in
// order: a DEVMODE; dmDriverExtra at least 3784; "PRIV" at private offset 4;
// PrivReserved 0; the four bytes of EndMarker; the last character of each of
// the fifteen fixed strings zero. Nothing outside the buffer is read: a buffer
// shorter than dmSize + dmDriverExtra is refused.
BOOL IsValidPrivateDevMode(const DEVMODEW* pDevMode, DWORD cbDevMode);

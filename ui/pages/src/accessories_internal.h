// The Accessories page's shared declarations: its controls, the option
// table and the readers of the option readback's results.
#pragma once

#include <string>

#include "core/uicontext.h"
#include "user/winuser.h"
#include "win32/base.h"

enum : int {
  kIdAccFrame = 3000,
  kIdAccPicture = 3001,
  kIdAccAvailableLabel = 3002,
  kIdAccAvailable = 3003,
  kIdAccAdd = 3004,
  kIdAccArrow = 3005,
  kIdAccInstalledLabel = 3006,
  kIdAccInstalled = 3007,
  kIdAccRemove = 3008,
  kIdAccRamLabel = 3010,
  kIdAccRamSize = 3012,
  kIdAccSourceTitle = 3013,
  kIdAccSourceLabel = 3014,
  kIdAccPaperLabel = 3015,
  kIdAccSources = 3016,
  kIdAccAutoDetect = 3018,
  kIdAccRamDisk = 3022,
  kIdAccRamUnit = 3023,
  kIdAccDefault = 3024,
  kIdAccSerialLabel = 3025,
  kIdAccSerial = 3026,
};

// Installed-option bits.
inline constexpr DWORD kOptLowerTray = 0x1;
inline constexpr DWORD kOptSecondTray = 0x2;
inline constexpr DWORD kOptDuplexUnit = 0x4;
inline constexpr DWORD kOptStorageA = 0x8;
inline constexpr DWORD kOptStorageB = 0x10;
inline constexpr DWORD kOptStorageC = 0x20;
inline constexpr DWORD kOptStorageAlias = 0x200;  // a detected "FC"
inline constexpr DWORD kOptStorages = kOptStorageA | kOptStorageB | kOptStorageC;
// Storage flags and the optional-accessories word.
inline constexpr BYTE kStorageAvailable = 0x1;
inline constexpr BYTE kStorageRamDiskOnly = 0x40;
inline constexpr WORD kRamDiskInUse = 0x1;
inline constexpr SHORT kPaperNotKnown = -1;
inline constexpr SHORT kTrayAbsent = -2;
inline constexpr WCHAR kNoSerialNo[] = u"---------";
inline constexpr int kOptionSlots = 16;
inline constexpr LONG kMaxRamDiskMb = 32767;

// The readback INI and its second file, as the results are read.
struct ReadbackFiles {
  std::u16string ini;
  std::u16string codes;
};

// ---- List fields ---------------------------------------------------------------------------
// Copies the field at `p` (up to the separator or the end, at most cch - 1
// characters) and returns the start of the next field: after a separator it
// must begin with a letter or a digit, else there is none (null); a control
// character ends the list (null).
LPCWSTR NextListField(LPCWSTR p, LPWSTR field, int cch, WCHAR separator);
// The number of non-empty comma-separated fields, at least 1.
int CountListFields(LPCWSTR text);

// ---- Option table -------------------------------------------------------------------------
// The slot's name: "OptinName" of its section in the model data file, else
// its own (slot 0 "RX-357QZ", the others none).
std::u16string OptionSlotName(const UiContext* c, int slot);
// The slot's text in the available (bInstalled 0) or the installed list.
std::u16string OptionSlotText(const UiContext* c, int slot, BOOL bInstalled);
// The detection name: "DetectName" of the slot's section, else its name.
std::u16string OptionDetectName(const UiContext* c, int slot);

// ---- Results of the option readback -----------------------------------------------------
// The installed bits from the detected units, kept to printer data
// "OptionTray"; storage flags by what is installed.
void LoadInstalledOptions(UiContext* c, const ReadbackFiles& files);
// The bits a detected unit of the section (0 INTRAY, 1 OUTTRAY, 2 DX, 3
// STORAGE) adds, as many as its value has fields.
DWORD ReadDetectedOptions(UiContext* c, const ReadbackFiles& files, const std::u16string& unit, int section);
// [STORAGECONFIG] "RAMDISK": 1 when it gave a RAM disk.
BOOL ReadRamdiskResult(UiContext* c, const ReadbackFiles& files);
void ResetTrayPaperFields(UiContext* c);
void ReadTrayPapers(UiContext* c, const ReadbackFiles& files);
// The DMPAPER code of a tray paper keyword (case-sensitive), -1 for another.
SHORT TrayPaperCode(LPCWSTR keyword);
void ReadSerialNo(UiContext* c, const ReadbackFiles& files);
// Storage flags from the installed storage options and the RAM disk.
void UpdateStorageFlags(PRIVDEVMODE* p);

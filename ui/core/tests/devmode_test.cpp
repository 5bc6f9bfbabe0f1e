// The private DEVMODE's fixed values and its validity check.
#include "core/devmode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A DEVMODE whose private part starts at dmSize, valid apart from what a test
// changes: size words, "PRIV", the end marker, everything else zero.
std::vector<BYTE> MakeDevMode(WORD dmSize, WORD dmDriverExtra = kPrivDevModeSize) {
  std::vector<BYTE> b(dmSize + dmDriverExtra, 0);
  std::memcpy(&b[68], &dmSize, 2);
  std::memcpy(&b[70], &dmDriverExtra, 2);
  std::memcpy(&b[dmSize + 4], "PRIV", 4);
  std::memcpy(&b[dmSize + 3780], "EOSC", 4);
  return b;
}

BOOL Valid(const std::vector<BYTE>& b) {
  return IsValidPrivateDevMode(reinterpret_cast<const DEVMODEW*>(b.data()), static_cast<DWORD>(b.size()));
}

TEST(DevModeLayout, FixedValues) {
  EXPECT_EQ(sizeof(DRVDEVMODE), 4004u);
  EXPECT_EQ(kJobBlockOffset, offsetof(DRVDEVMODE, priv) + offsetof(PRIVDEVMODE, JobBlock));
  EXPECT_EQ(kJobBlockOffset, 220 + 3784 - 1168);
  EXPECT_EQ(0, std::memcmp(kPrivSignature, "PRIV", 4));
  EXPECT_EQ(0, std::memcmp(kEndMarker, "EOSC", 4));
  EXPECT_EQ(kJobBlockVersion, 9);
  EXPECT_EQ(kJobBlockSize, 1168);
  EXPECT_EQ(kDefaultFieldsMask, DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_COPIES |
                                    DM_DEFAULTSOURCE | DM_COLOR | DM_FORMNAME);
  // The calibration rows land on the eight consecutive curves at 356.
  DRVDEVMODE dm{};
  std::memcpy(dm.priv.CalibDataSC, kDefaultCalibration, sizeof kDefaultCalibration);
  const BYTE k[11] = {255, 14, 27, 40, 52, 65, 76, 96, 115, 132, 144};
  EXPECT_EQ(0, std::memcmp(dm.priv.CalibDataK, k, 11));
  const BYTE sy[11] = {255, 10, 17, 25, 32, 40, 45, 52, 61, 68, 74};
  EXPECT_EQ(0, std::memcmp(dm.priv.CalibDataSY, sy, 11));
  EXPECT_LE(std::strlen(kLanguageLibraryDefault) + 1, sizeof dm.priv.JobBlock.LanguageLibrary);
  EXPECT_LE(sizeof kStatusMonitorProgramDefault / 2, 32u);
}

TEST(DevModeValid, AcceptsTheCurrentFormAndLargerExtras) {
  EXPECT_TRUE(Valid(MakeDevMode(220)));
  EXPECT_TRUE(Valid(MakeDevMode(220, kPrivDevModeSize + 40)));
  EXPECT_FALSE(IsValidPrivateDevMode(nullptr, 4004));
}

TEST(DevModeValid, HeaderRulesRefused) {
  struct Case { const char* what; size_t at; BYTE value; };
  const Case cases[] = {
      {"signature P", 220 + 4, 'p'},      {"signature V", 220 + 7, 'X'},
      {"reserved low", 220 + 2, 1},       {"reserved high", 220 + 3, 0x80},
      {"end marker E", 220 + 3780, 'e'},  {"end marker O", 220 + 3781, 0},
      {"end marker S", 220 + 3782, 'X'},  {"end marker C", 220 + 3783, 'c'},
  };
  for (const Case& c : cases) {
    auto b = MakeDevMode(220);
    b[c.at] = c.value;
    EXPECT_FALSE(Valid(b)) << c.what;
  }
  auto b = MakeDevMode(220);
  const WORD extra = kPrivDevModeSize - 1;
  std::memcpy(&b[70], &extra, 2);
  EXPECT_FALSE(Valid(b)) << "dmDriverExtra 3783";
}

TEST(DevModeValid, EveryFixedStringMustEndWithinItsCapacity) {
  // Offset (from the private part) of the last character, and its width.
  struct Field { const char* name; size_t last; size_t width; };
  const Field fields[] = {
      {"MacroName", 142 + 2 * 23, 2},
      {"UserPaperName", 866 + 2 * 31, 2},
      {"DtWmarkFont_NT face", 1024 + 28 + 2 * 31, 2},
      {"MopyUser", 1132 + 2 * 255, 2},
      {"MopyJob", 1644 + 2 * 255, 2},
      {"MopyComputer", 2160 + 2 * 32, 2},
      {"NickName", 2532 + 31, 1},
      {"StatusMonitorProgram", 2616 + 2 * 31, 2},
      {"WatermarkText", 2712 + 31, 1},
      {"WatermarkFont face", 2756 + 28 + 2 * 31, 2},
      {"JobHeaderFooterFont face", 2944 + 28 + 2 * 31, 2},
      {"DefaultUserName", 3216 + 2 * 63, 2},
      {"reserved wchar[128]", 3344 + 2 * 127, 2},
      {"LanguageLibrary", 3620 + 19, 1},
      {"IDWMarkName", 3652 + 2 * 63, 2},
  };
  for (const Field& f : fields) {
    auto b = MakeDevMode(220);
    // Filled up to the terminator: still valid.
    b[220 + f.last - f.width] = 'A';
    EXPECT_TRUE(Valid(b)) << f.name;
    // Either byte of the last character non-zero: refused.
    for (size_t i = 0; i < f.width; ++i) {
      auto u = b;
      u[220 + f.last + i] = 'A';
      EXPECT_FALSE(Valid(u)) << f.name << " byte " << i;
    }
  }
  // A string the Part leaves unchecked (WatermarkName) does not matter.
  auto b = MakeDevMode(220);
  b[220 + 2238 + 2 * 127] = 'A';
  EXPECT_TRUE(Valid(b));
}

TEST(DevModeValid, PrivatePartIsFoundAtDmSize) {
  auto old = MakeDevMode(212);
  EXPECT_TRUE(Valid(old));
  // The same bytes claiming dmSize 220 put the private part 8 bytes too far.
  auto shifted = old;
  const WORD s220 = 220;
  std::memcpy(&shifted[68], &s220, 2);
  shifted.resize(220 + kPrivDevModeSize);
  EXPECT_FALSE(Valid(shifted));
  // Any dmSize, even one that leaves the private part unaligned.
  EXPECT_TRUE(Valid(MakeDevMode(213)));
}

TEST(DevModeValid, ShortBufferIsNeverReadPast) {
  // Exactly as long as needed: accepted without reading further.
  const auto full = MakeDevMode(220);
  for (size_t n : {full.size(), full.size() - 1, full.size() - 100, size_t{220}, size_t{72}, size_t{71}, size_t{10}}) {
    std::unique_ptr<BYTE[]> exact(new BYTE[n]);
    std::memcpy(exact.get(), full.data(), n);
    EXPECT_EQ(IsValidPrivateDevMode(reinterpret_cast<const DEVMODEW*>(exact.get()), static_cast<DWORD>(n)),
              n == full.size() ? TRUE : FALSE)
        << n;
  }
  // dmDriverExtra larger than the buffer holds.
  auto big = MakeDevMode(220);
  const WORD extra = kPrivDevModeSize + 100;
  std::memcpy(&big[70], &extra, 2);
  std::unique_ptr<BYTE[]> exact(new BYTE[big.size()]);
  std::memcpy(exact.get(), big.data(), big.size());
  EXPECT_FALSE(IsValidPrivateDevMode(reinterpret_cast<const DEVMODEW*>(exact.get()), static_cast<DWORD>(big.size())));
}

}  // namespace

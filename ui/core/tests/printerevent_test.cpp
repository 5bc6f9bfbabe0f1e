// The printer event: the model data copied into printer data, the Init
// defaults, the remote filter's registration, the watermark template merged
// into the shared INI, the shared folders and the status monitor's language.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/forms.h"
#include "core/printerdata.h"
#include "core/watermark_ini.h"
#include "resource_fixture.h"
#include "testsupport/shell.h"
#include "win32/memory.h"
#include "win32/profile.h"
#include "win32/security.h"
#include "win32/system.h"

namespace {

// These are Windows paths inside the test's own root; RealPath turns them into the host's. The
// Init file lies in System32, while the model data and the template lie in the driver folder.
constexpr const char16_t* kInit = u"C:\\Windows\\System32\\qvdat73d.DAT";
constexpr const char16_t* kWatermarkIni = u"C:\\Windows\\qvwmark.INI";
constexpr const char16_t* kTemplate = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvwin73.ini";
constexpr const char16_t* kModelData = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\QV7300ZE.DAT";

// Digits add up in decimal until an x, which drops what came before and starts again in
// hexadecimal: "12x1A" is 0x1A, not 0x121A. A minus sign counts wherever it stands, and other
// characters are skipped, so " 4 2 " is 42.
TEST(IniNumbers, DecimalThenHexadecimalAfterAnX) {
  const struct {
    const char16_t* text;
    LONG value;
  } cases[] = {
      {u"123", 123},      {u"x1001", 0x1001},      {u"12x1A", 0x1A},  {u"0XfF", 0xFF},   {u"-5", -5},
      {u"5-", -5},        {u"a12", 12},            {u" 4 2 ", 42},    {u"", 0},          {u"x", 0},
      // Long runs wrap in 32 unsigned bits instead of overflowing.
      {u"99999999999999999999", 0x630FFFFF},
      {u"xFFFFFFFFFF", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIniNumber(c.text), c.value) << QvUtf16ToUtf8(c.text);
  // A null text counts as 0, the same as an empty one.
  EXPECT_EQ(ParseIniNumber(nullptr), 0);
}

// The bits are moved first and masked afterwards. 0x1001 has bits 0 and 12, which become bits 0
// and 2, so mask 0x5 gives 0x5; masking the input first would leave only 1. Bits of the upper word
// map to nothing.
TEST(AccessoryBits, OnlyTheInstalledOptionBitsUnderTheMask) {
  const struct {
    DWORD value, mask, mapped;
  } cases[] = {
      {0x1001, 0x5, 0x5}, {0x1001, 0x1, 0x1}, {0x1001, 0xFFFF, 0x5}, {0x603, 0xFF, 0x33},
      {0xFFFF0000, 0xFF, 0}, {0x2, 0x1, 0},
  };
  for (const auto& c : cases) {
    // The mapping works in place, so it gets a copy and the table's value stays available for the
    // message.
    DWORD v = c.value;
    MapAccessoryBits(&v, c.mask);
    EXPECT_EQ(v, c.mapped) << std::hex << c.value << " & " << c.mask;
  }
}

// Each test begins with a complete driver installation: model data, Init file, settings INI, admin
// data and watermark template. A test then removes or rewrites the one file it is about. The
// helpers turn printer data, security lists and INI values into text, so results can be compared
// and printed.
class PrinterEventTest : public ResourceLibraryTest {
 protected:
  void SetUp() override {
    ResourceLibraryTest::SetUp();
    // The remote filter test expects the registered server paths to lie in the driver folder,
    // where the module is placed here.
    PlaceModuleInDriverFolder();
    WriteRootFile(kModelData, InstallFile("QV7300ZE.DAT"));
    WriteRootFile(kInit, InstallFile("qvdat73d.DAT"));
    WriteRootFile(std::u16string(kDriverDir) + u"qvdat73e.DAT", InstallFile("qvdat73e.DAT"));
    WriteRootFile(u"C:\\Windows\\System32\\qvadm73.dat", InstallFile("qvadm73.dat"));
    WriteRootFile(kTemplate, InstallFile("qvwin73.ini"));
  }
  BOOL Event(int event) {
    // DrvPrinterEvent takes a writable name, so the constant is copied into a string first.
    std::u16string name = kPrinterName;
    return DrvPrinterEvent(name.data(), event, PRINTER_EVENT_FLAG_NO_UI, 0);
  }
  // Every printer-data value: name -> "type:hex bytes".
  std::map<std::u16string, std::string> PrinterData() {
    // Values are gathered by index until the enumeration reports anything but success. A value too
    // large for the buffers would therefore end the list early as well.
    std::map<std::u16string, std::string> values;
    for (DWORD i = 0;; ++i) {
      WCHAR name[256];
      BYTE data[4096];
      DWORD nameSize = 0, type = 0, dataSize = 0;
      // The name buffer's size is passed in bytes, not characters, as this call expects.
      if (EnumPrinterDataW(printer_, i, name, sizeof name, &nameSize, &type, data, sizeof data, &dataSize) !=
          ERROR_SUCCESS)
        break;
      // The type goes in front, so a number stored as text cannot pass for a DWORD.
      values[name] = std::to_string(type) + ":" + Hex(data, dataSize);
    }
    return values;
  }
  static std::string Hex(const BYTE* p, size_t n) {
    std::string s;
    // Room for two hexadecimal digits and the terminator.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02x", p[i]);
      s += b;
    }
    return s;
  }
  // 4 is REG_DWORD. The bytes are in memory order, so 384 (0x180) becomes "4:80010000".
  static std::string Dword(DWORD v) { return "4:" + Hex(reinterpret_cast<const BYTE*>(&v), 4); }
  // 1 is REG_SZ. The terminating zero is part of the stored data, so "QZ" becomes
  // "1:51005a000000".
  static std::string Text(const std::u16string& s) {
    return "1:" + Hex(reinterpret_cast<const BYTE*>(s.c_str()), (s.size() + 1) * 2);
  }
  std::string SecurityText(const std::u16string& path) {
    // A list that cannot be read, or does not fit in 512 bytes, gives "(none)". An empty result is
    // different: the descriptor was read but holds no access list, which the link test relies on.
    BYTE sd[512];
    DWORD needed = 0;
    if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd, sizeof sd, &needed)) return "(none)";
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                              nullptr))
      return "(invalid)";
    std::string s = QvUtf16ToUtf8(text);
    // The conversion allocates the text, and the caller has to release it with LocalFree.
    LocalFree(text);
    return s;
  }
  std::u16string Ini(const char16_t* section, const char16_t* key, const std::u16string& file) {
    // The default "(missing)" tells an absent key from one that is present but empty.
    WCHAR value[256] = {};
    GetPrivateProfileStringW(section, key, u"(missing)", value, 256, file.c_str());
    return value;
  }
};

TEST_F(PrinterEventTest, TheModelDataBecomesPrinterData) {
  // A single initialize event has to produce everything checked below; no importing function is
  // called directly.
  ASSERT_TRUE(Event(PRINTER_EVENT_INITIALIZE));
  std::map<std::u16string, std::string> data = PrinterData();
  const std::map<std::u16string, std::string> expected = {
      {u"DeviceName", Text(u"KR-7300ZE series")}, {u"ModelName", Text(u"KR-7300ZE")},
      {u"Section", Text(u"KR-7300ZE series")},    {u"QSCP", Text(u"Prn418")},
      {u"WebUpdate", Text(u"QZ")},                 {u"DeviceList32", Text(u"0,1,3,4,11,12")},
      {u"UnitDuplex", Dword(1)},                   {u"DeviceType", Dword(0)},
      {u"OptionTray", Dword(1)},                   {u"PrintRateA4", Dword(20)},
      {u"PrintRateLetter", Dword(21)},             {u"Watermark", Text(u"qvwin73.ini")},
      {u"Readback", Text(u"qvopt73.INI")},         {u"Readback2", Text(u"qvcol73.INI")},
      {u"Init", Text(u"qvdat73d.DAT")},            {u"ExInit", Text(u"qvdat73e.DAT")},
      {u"Admin", Text(u"qvadm73.dat")},            {u"BmpDLL", Text(u"qvuibmp.DLL")},
      {u"Spooler32", Text(u"qvstatus.EXE")},       {u"Spooler64", Text(u"qvstatus.EXE")},
      {u"BmpDLL64", Text(u"qvuibmp.DLL")},         {u"LangDLL", Text(u"qvuires.DLL")},
      {u"EncDLL", Text(u"qvrender.DLL")},          {u"DateTimeIDs", Text(u"10310,10740,10317,10747,10749")},
      {u"XpsDivJobCondition", Dword(0)},           {u"XPSLayoutOption", Dword(0)},
      {u"WCS", Dword(0)},                          {u"DEFACC", Dword(0)},
      {u"ACC", Dword(0)},                          {u"Tray1", Dword(0xFFFF)},
      {u"Tray2", Dword(0xFFFE)},                   {u"MPTray", Dword(0xFFFF)},
      {u"DEFQPS", Dword(0)},                       {u"DEFSTSMON", Dword(0)},
      {u"QSC", Dword(1)},                          {u"WU", Dword(1)},
      {u"QNPP", Dword(0)},
  };
  // Looking up a missing name adds an empty string to the map, so an unwritten value fails its
  // comparison and the loop goes on to the next.
  for (const auto& [name, value] : expected) EXPECT_EQ(data[name], value) << QvUtf16ToUtf8(name);
  // The record is written as well. The settings INI's keys went into the
  // Init file before it was read: its printer memory.
  EXPECT_EQ(data.count(u"PrinterData"), 1u);
  // One memory figure fills both values, the current one and the default.
  EXPECT_EQ(data[u"RAM"], Dword(384));
  EXPECT_EQ(data[u"DEFRAM"], Dword(384));
}

// A key with the language suffix .1033 wins over the plain key: 30 is taken, not 25. With neither
// present a default is written, 20 for A4 and 21 for Letter.
TEST_F(PrinterEventTest, ModelDataRules) {
  const struct {
    const char* device;
    const char16_t* value;
    DWORD expected;  // 0xFFFFFFFF: not written
  } cases[] = {
      {"PrintRateA4.1033=30\nPrintRateA4=25\n", u"PrintRateA4", 30},
      {"PrintRateA4=25\n", u"PrintRateA4", 25},
      {"", u"PrintRateA4", 20},
      {"", u"PrintRateLetter", 21},
      {"", u"OptionTray", 1},
      {"", u"UnitDuplex", 0},
      {"ModelName=\n", u"ModelName", 0xFFFFFFFF},  // an empty text is not written
  };
  for (const auto& c : cases) {
    WriteRootFile(kModelData, std::string("[Device]\n") + c.device + "[File]\n");
    // The value is removed first, so a result left by an earlier case cannot satisfy this one.
    DeletePrinterDataW(printer_, c.value);
    CopyModelDataToPrinterData(printer_);
    DWORD v = 0xFFFFFFFF;
    if (c.expected == 0xFFFFFFFF) {
      // GetValue gives an empty vector for a value that does not exist.
      EXPECT_EQ(GetValue(c.value).size(), 0u) << c.device;
    } else {
      EXPECT_TRUE(ReadPrinterDataDword(printer_, c.value, &v, TRUE)) << QvUtf16ToUtf8(c.value);
      EXPECT_EQ(v, c.expected) << c.device;
    }
  }
  // Without a model data file nothing is written.
  std::filesystem::remove(RealPath(kModelData));
  // WCS is deleted beforehand, so its absence afterwards shows that the copy wrote nothing.
  DeletePrinterDataW(printer_, u"WCS");
  CopyModelDataToPrinterData(printer_);
  EXPECT_EQ(GetValue(u"WCS").size(), 0u);
}

// Accessories goes through the number parser, the bit mapping and the OptionTray mask: x1001
// becomes 5 under mask 5 but 1 under the default mask. A second number of 1 turns Tray2 from
// 0xFFFF into 0xFFFE. Values outside a key's accepted range, such as QPS=2 or PrinterMemory=0, are
// not written at all instead of being clamped.
TEST_F(PrinterEventTest, InitDefaults) {
  const struct {
    const char* init;
    DWORD optionTray;
    std::map<std::u16string, DWORD> written;  // 0xFFFFFFFF: not written
  } cases[] = {
      {"Accessories=x1001\n", 5, {{u"DEFACC", 5}, {u"ACC", 5}, {u"Tray2", 0xFFFF}}},
      {"Accessories=x1001\n", 0, {{u"DEFACC", 1}, {u"ACC", 1}}},  // the default mask 1
      {"Accessories=4096,1\n", 0xFF, {{u"DEFACC", 4}, {u"Tray2", 0xFFFE}}},
      {"", 1, {{u"DEFACC", 0xFFFFFFFF}, {u"ACC", 0xFFFFFFFF}, {u"Tray1", 0xFFFFFFFF}}},
      {"QPS=2\nVxDPrinterStatus=1\n", 1, {{u"DEFQPS", 0xFFFFFFFF}, {u"DEFSTSMON", 0xFFFFFFFF}}},
      {"QPS=1\nVxDPrinterStatus=2\n", 1, {{u"DEFQPS", 1}, {u"DEFSTSMON", 2}}},
      {"PrinterMemory=64\n", 1, {{u"RAM", 64}, {u"DEFRAM", 64}}},
      {"PrinterMemory=0\n", 1, {{u"RAM", 0xFFFFFFFF}, {u"DEFRAM", 0xFFFFFFFF}}},
      {"SolutionCenter=2\nWebUpdate=3\nQnPrint=1\n", 1, {{u"QSC", 2}, {u"WU", 0xFFFFFFFF}, {u"QNPP", 1}}},
      {"SolutionCenter=-1\nQnPrint=2\n", 1, {{u"QSC", 0xFFFFFFFF}, {u"QNPP", 0xFFFFFFFF}}},
  };
  // The Init file alone: the settings INI (whose keys would be copied over
  // its own first) is missing.
  const std::u16string settings = std::u16string(kDriverDir) + u"qvdat73e.DAT";
  // With the settings INI in place its keys would replace the ones each case writes, so it has to
  // go before the loop.
  std::filesystem::remove(RealPath(settings));
  for (const auto& c : cases) {
    // Values from the case before would otherwise hide one that was not written.
    for (const auto& [name, value] : c.written) DeletePrinterDataW(printer_, name.c_str());
    DeletePrinterDataW(printer_, u"OptionTray");
    // In this table 0 means that OptionTray is absent, which is what brings in the default mask.
    if (c.optionTray != 0) SetDword(u"OptionTray", c.optionTray);
    WriteRootFile(kInit, std::string("[Default Setting]\n") + c.init);
    ImportModelDefaults(printer_);
    for (const auto& [name, value] : c.written) {
      // The variable keeps this start value when there is nothing to read, which matches the
      // table's mark for a value not written.
      DWORD v = 0xFFFFFFFF;
      ReadPrinterDataDword(printer_, name.c_str(), &v, TRUE);
      EXPECT_EQ(v, value) << c.init << QvUtf16ToUtf8(name);
    }
  }
  // The settings INI's sections go into the Init file; a missing Init file is
  // not created.
  WriteRootFile(settings, InstallFile("qvdat73e.DAT"));
  ImportModelDefaults(printer_);
  // The Init file keeps its own section while it gains those of the settings INI, so this is a
  // merge and not a replacement.
  EXPECT_NE(ReadRootFile(kInit).find("[Default Setting]"), std::string::npos);
  EXPECT_NE(Ini(u"MultiModelSect", u"ModelFeatures", kInit), u"(missing)");
  std::filesystem::remove(RealPath(kInit));
  ImportModelDefaults(printer_);
  EXPECT_FALSE(std::filesystem::exists(RealPath(kInit)));
}

TEST_F(PrinterEventTest, TheTemplateIsMergedIntoTheSharedIni) {
  // The shared INI already holds one of the template's titles, with a text of its own, and a
  // section for the model.
  WriteRootFile(kWatermarkIni, "[:qnwatermark:]\n0=Draft\n[Draft]\nStrings=MINE\n[KR-7300ZE series]\nCurrent=0\n");
  WCHAR ini[MAX_PATH];
  GetWatermarkIniPath(ini);
  ASSERT_TRUE(MergeWatermarkIni(printer_, ini));
  // The title that was there keeps its place, and new ones are added behind it in the template's
  // order.
  EXPECT_EQ(ReadWatermarkList(ini), (std::vector<std::u16string>{u"Draft", u"Confidential", u"Copy"}));
  EXPECT_EQ(Ini(u"Draft", u"Strings", ini), u"MINE");  // an existing section is untouched
  // A section that exists is not even topped up with the keys it lacks.
  EXPECT_EQ(Ini(u"Draft", u"Size", ini), u"(missing)");
  EXPECT_EQ(Ini(u"Copy", u"RGB", ini), u"255");  // the section copied whole
  EXPECT_EQ(Ini(u"Copy", u"y", ini), u"50");
  const std::string merged = ReadRootFile(kWatermarkIni);
  // The result tells whether the file changed, not whether the merge succeeded.
  EXPECT_FALSE(MergeWatermarkIni(printer_, ini));  // all there: nothing changes
  EXPECT_EQ(ReadRootFile(kWatermarkIni), merged);

  // The template named by printer data, a bare file name only.
  WriteRootFile(std::u16string(kDriverDir) + u"other.ini", "[:qnwatermark:]\n0=Other\n[Other]\nStrings=O\n");
  // A value with a folder part is not followed. The default template is used in its place, and as
  // that is merged already the call reports no change.
  SetString(u"Watermark", u"..\\..\\other.ini");
  EXPECT_FALSE(MergeWatermarkIni(printer_, ini));  // the default template, merged already
  SetString(u"Watermark", u"other.ini");
  EXPECT_TRUE(MergeWatermarkIni(printer_, ini));
  EXPECT_EQ(ReadWatermarkList(ini).back(), u"Other");
  SetString(u"Watermark", u"missing.ini");
  // A bare name with no file behind it also reports no change.
  EXPECT_FALSE(MergeWatermarkIni(printer_, ini));
}

// Titles are compared without regard to case, so the template's "Copy" is not listed beside
// "copy", though its missing section is still brought in. "Blank" is left out because its section
// has no keys. The list ends as Draft, copy, Confidential.
TEST_F(PrinterEventTest, AMergeListsEachTitleOnce) {
  // "copy" is listed without a section; the template's "Blank" has no keys.
  WriteRootFile(kTemplate,
                "[:qnwatermark:]\n0=Confidential\n1=Blank\n2=Copy\n[Confidential]\nStrings=C\n[Blank]\n"
                "[Copy]\nStrings=COPY\n");
  WriteRootFile(kWatermarkIni, "[:qnwatermark:]\n0=Draft\n1=copy\n[Draft]\nStrings=MINE\n");
  WCHAR ini[MAX_PATH];
  GetWatermarkIniPath(ini);
  ASSERT_TRUE(MergeWatermarkIni(printer_, ini));
  EXPECT_EQ(ReadWatermarkList(ini), (std::vector<std::u16string>{u"Draft", u"copy", u"Confidential"}));
  // INI section names ignore case, so asking for "copy" finds the section that arrived as "Copy".
  EXPECT_EQ(Ini(u"copy", u"Strings", ini), u"COPY");  // the missing section still arrives
  // The three titles take numbers 0 to 2, so a key 3 would mean that something was listed twice or
  // "Blank" got in.
  EXPECT_EQ(Ini(u":qnwatermark:", u"3", ini), u"(missing)");
  // Merging again adds nothing and leaves the file as it was.
  const std::string merged = ReadRootFile(kWatermarkIni);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(MergeWatermarkIni(printer_, ini));
  EXPECT_EQ(ReadRootFile(kWatermarkIni), merged);
}

TEST_F(PrinterEventTest, SharedFilesAndFoldersAndTheMonitorLanguage) {
  ASSERT_TRUE(Event(PRINTER_EVENT_INITIALIZE));
  // Administrators and the system have full access, and authenticated users may read, change and
  // delete. OICI passes the entries on to files and folders created inside.
  const std::string folder = "D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;AU)";
  EXPECT_EQ(SecurityText(kWatermarkIni), "D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1301bf;;;AU)");
  // Ordinary users can only read the template, unlike the shared INI made from it, which they may
  // change.
  EXPECT_EQ(SecurityText(kTemplate), "D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;AU)");
  EXPECT_EQ(SecurityText(u"C:\\ProgramData\\Quendel"), folder);
  EXPECT_EQ(SecurityText(u"C:\\ProgramData\\Quendel\\ZidUzi"), folder);
  WCHAR windowsIni[MAX_PATH];
  GetWatermarkIniPath(windowsIni);
  // The event has merged the template as well: the shared INI did not exist before and now lists
  // three titles.
  EXPECT_EQ(ReadWatermarkList(windowsIni).size(), 3u);
  // String 391 of the library is "0": the monitor's language is 1033, in the
  // section of the monitor's program without its extension.
  EXPECT_EQ(Ini(u"qvstatus", u"SplLang", u"C:\\Windows\\qvport2k.INI"), u"1033");
  std::string model = InstallFile("QV7300ZE.DAT");
  // 22 is the length of "Spooler32=qvstatus.EXE", so exactly that entry is swapped. The new name
  // has two dots, to show that only the last part is cut off.
  model.replace(model.find("Spooler32=qvstatus.EXE"), 22, "Spooler32=mon.v2.EXE");
  WriteRootFile(kModelData, model);
  ASSERT_TRUE(Event(PRINTER_EVENT_INITIALIZE));
  EXPECT_EQ(Ini(u"mon.v2", u"SplLang", u"C:\\Windows\\qvport2k.INI"), u"1033");
}

// Two places are tried for the link, the outer folder and the one inside it. In both cases the
// event still returns TRUE.
TEST_F(PrinterEventTest, ALinkLeftInTheSharedFolderIsLeftAlone) {
  // Any user may leave links in the common application-data folder before
  // the event runs; the event neither creates inside them nor sets their lists.
  WriteRootFile(u"C:\\Users\\Public\\elsewhere\\keep.txt", "x");
  std::filesystem::create_directories(RealPath(u"C:\\ProgramData"));
  ASSERT_EQ(symlink(RealPath(u"C:\\Users\\Public\\elsewhere").c_str(), RealPath(u"C:\\ProgramData\\Quendel").c_str()),
            0);
  ASSERT_TRUE(Event(PRINTER_EVENT_INITIALIZE));
  // A subfolder in the link's target would mean that the event had created through the link.
  EXPECT_FALSE(std::filesystem::exists(RealPath(u"C:\\Users\\Public\\elsewhere\\ZidUzi")));
  // The target was made without an access list, so an empty text means that none was set on it.
  EXPECT_EQ(SecurityText(u"C:\\Users\\Public\\elsewhere"), "");

  // A link standing for "ZidUzi" inside a real folder.
  std::filesystem::remove(RealPath(u"C:\\ProgramData\\Quendel"));
  std::filesystem::create_directories(RealPath(u"C:\\ProgramData\\Quendel"));
  ASSERT_EQ(symlink(RealPath(u"C:\\Users\\Public\\elsewhere").c_str(),
                    RealPath(u"C:\\ProgramData\\Quendel\\ZidUzi").c_str()),
            0);
  ASSERT_TRUE(Event(PRINTER_EVENT_INITIALIZE));
  // The real outer folder still receives its list; only the link inside it is passed over.
  EXPECT_NE(SecurityText(u"C:\\ProgramData\\Quendel"), "");
  EXPECT_EQ(SecurityText(u"C:\\Users\\Public\\elsewhere"), "");
}

// The registry below a key: "path|value = type:data", sorted.
std::vector<std::string> Dump(HKEY root, const std::u16string& path) {
  // A key that cannot be opened gives an empty list, which the tests use as proof that nothing was
  // registered.
  std::vector<std::string> lines;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return lines;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    BYTE data[1024];
    // Both lengths are overwritten by each call, so they are set afresh on every turn. The name's
    // length is in characters and the data's in bytes.
    DWORD nameLength = 256, type = 0, size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::string value = type == REG_SZ ? QvUtf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(data)))
                                       : std::to_string(size) + " bytes";
    // A key's default value has an empty name, so its line shows nothing between the bar and the
    // equals sign.
    lines.push_back(QvUtf16ToUtf8(path) + "|" + QvUtf16ToUtf8(name) + " = " + std::to_string(type) + ":" + value);
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // A key's own values come before those of its subkeys, and each subkey is followed to its end
    // before the next. The expected lists are written in this order.
    for (auto& l : Dump(root, path + u"\\" + name)) lines.push_back(l);
  }
  RegCloseKey(key);
  return lines;
}

// Accepts only REG_BINARY. A missing value, another type or more than 1024 bytes gives an empty
// vector, which the caller's size check catches.
std::vector<BYTE> BinaryValue(const char16_t* key, const char16_t* name) {
  BYTE data[1024];
  DWORD size = sizeof data, type = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_BINARY, &type, data, &size) != ERROR_SUCCESS) return {};
  return std::vector<BYTE>(data, data + size);
}

TEST_F(PrinterEventTest, TheRemoteFilterRegistration) {
  RegisterRemoteFilterClasses();
  const std::string dir = "C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";
  const std::string i = "Software\\Classes\\Interface\\";
  const std::string proxy = "{B3EA005A-C5AE-41ff-A480-7C4BEFB17001}";
  // The order matters: the first three lines are the AppID key, and the check for Windows XP drops
  // them by position.
  const std::vector<std::string> expected = {
      "Software\\Classes\\AppID\\{8D15D963-1B4B-4c17-8C84-A60136E02FEF}| = 1:{8D15D963-1B4B-4c17-8C84-A60136E02FEF}",
      "Software\\Classes\\AppID\\{8D15D963-1B4B-4c17-8C84-A60136E02FEF}|LaunchPermission = 3:144 bytes",
      "Software\\Classes\\AppID\\{8D15D963-1B4B-4c17-8C84-A60136E02FEF}|AccessPermission = 3:144 bytes",
      "Software\\Classes\\CLSID\\{8D15D963-1B4B-4c17-8C84-A60136E02FEF}|AppID = 1:{8D15D963-1B4B-4c17-8C84-A60136E02FEF}",
      "Software\\Classes\\CLSID\\{8D15D963-1B4B-4c17-8C84-A60136E02FEF}\\LocalServer32| = 1:" + dir + "qvriphost.EXE",
      "Software\\Classes\\CLSID\\" + proxy + "| = 1:PSFactoryBuffer",
      "Software\\Classes\\CLSID\\" + proxy + "\\InProcServer32| = 1:" + dir + "qvriphost.DLL",
      "Software\\Classes\\CLSID\\" + proxy + "\\InProcServer32|ThreadingModel = 1:Both",
      i + "{4721FF9A-3580-43a7-8D77-4EBD1D09B0D4}| = 1:IPackageStreamManager",
      i + "{4721FF9A-3580-43a7-8D77-4EBD1D09B0D4}\\NumMethods| = 1:5",
      i + "{4721FF9A-3580-43a7-8D77-4EBD1D09B0D4}\\ProxyStubClsid32| = 1:" + proxy,
      i + "{8D15D963-1B4B-4c17-8C84-A60136E02FEF}| = 1:IRemoteFilterManagerClassObject",
      i + "{8D15D963-1B4B-4c17-8C84-A60136E02FEF}\\NumMethods| = 1:5",
      i + "{8D15D963-1B4B-4c17-8C84-A60136E02FEF}\\ProxyStubClsid32| = 1:" + proxy,
      i + proxy + "| = 1:IRemoteFilter",
      i + proxy + "\\NumMethods| = 1:6",
      i + proxy + "\\ProxyStubClsid32| = 1:" + proxy,
      i + "{BF4A10B5-2E07-4d44-A936-0B1C6E237D53}| = 1:IRemoteProperties",
      i + "{BF4A10B5-2E07-4d44-A936-0B1C6E237D53}\\NumMethods| = 1:6",
      i + "{BF4A10B5-2E07-4d44-A936-0B1C6E237D53}\\ProxyStubClsid32| = 1:" + proxy,
      i + "{E12241B9-65AF-4e4d-8EFD-B76B3EEC70E7}| = 1:IRIPEventCallbacks",
      i + "{E12241B9-65AF-4e4d-8EFD-B76B3EEC70E7}\\NumMethods| = 1:4",
      i + "{E12241B9-65AF-4e4d-8EFD-B76B3EEC70E7}\\ProxyStubClsid32| = 1:" + proxy,
  };
  const std::vector<std::string> dump = Dump(HKEY_LOCAL_MACHINE, u"Software\\Classes");
  EXPECT_EQ(dump, expected);

  // Both rights read back to their owner, group and entries in order.
  const char16_t* app = u"Software\\Classes\\AppID\\{8D15D963-1B4B-4c17-8C84-A60136E02FEF}";
  const struct {
    const char16_t* value;
    const char16_t* text;
  } rights[] = {
      {u"LaunchPermission", u"O:BAG:BAD:(A;;0x1f;;;SY)(A;;0xb;;;LS)(A;;0x1f;;;BA)(A;;0x1f;;;IU)"},
      {u"AccessPermission", u"O:BAG:BAD:(A;;0x3;;;LS)(A;;0x7;;;PS)(A;;0x3;;;SY)(A;;0x7;;;BA)"},
  };
  for (const auto& r : rights) {
    std::vector<BYTE> sd = BinaryValue(app, r.value);
    // The size follows from the parts: 20 bytes of header, two 16-byte identifiers for owner and
    // group, 8 bytes of list header and 84 for four entries (three of 20 and one of 24).
    ASSERT_EQ(sd.size(), 144u);
    // The descriptor is checked before it is converted, since the conversion follows the offsets
    // stored in it.
    ASSERT_TRUE(QvValidSelfRelativeDescriptor(sd.data(), 144));
    LPWSTR text = nullptr;
    // 0xF asks for owner, group and both lists. There is no audit list, so the text ends after the
    // access entries.
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, 0xF, &text, nullptr));
    EXPECT_EQ(std::u16string(text), r.text);
    LocalFree(text);
  }

  // Twice gives the same; Windows XP (5.1) keeps no application id.
  RegisterRemoteFilterClasses();
  EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, u"Software\\Classes"), expected);
  // The tree is cleared first, because the AppID lines of the earlier run would otherwise remain
  // and spoil the comparison.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes");
  QvSetSetting("QV_OS_VERSION", "5.1.2600");
  RegisterRemoteFilterClasses();
  std::vector<std::string> xp = Dump(HKEY_LOCAL_MACHINE, u"Software\\Classes");
  // Only the AppID key is left out. The class keeps its AppID value, which is the fourth expected
  // line.
  EXPECT_EQ(xp, std::vector<std::string>(expected.begin() + 3, expected.end()));
  QvSetSetting("QV_OS_VERSION", "5.2.3790");
  RegisterRemoteFilterClasses();
  // Version 5.2 already counts as new enough. The tree was not cleared this time, so the run adds
  // the three missing lines to what is there.
  EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, u"Software\\Classes"), expected);
  QvSetSetting("QV_OS_VERSION", nullptr);

  // A caller without the right writes nothing.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Classes");
  QvSetSetting("QV_ADMIN", "0");
  RegisterRemoteFilterClasses();
  EXPECT_TRUE(Dump(HKEY_LOCAL_MACHINE, u"Software\\Classes").empty());
}

TEST_F(PrinterEventTest, TheCacheRefreshWorksAsTheSpoolerWithTheCallersPrinterHandle) {
  // The printer opens with the caller's default access, so its printer data
  // is not written (nor retried); the registration and the files are, as the
  // spooler; the caller's identity is back afterwards.
  QvSetSetting("QV_ADMIN", "0");
  // Taken before the event, because the printer data must come out exactly the same.
  const auto before = PrinterData();
  // The event reports success even though the printer data could not be written.
  ASSERT_TRUE(Event(PRINTER_EVENT_CACHE_REFRESH));
  // The switch to the spooler's identity must be undone before the event returns, or the caller
  // would go on with its rights.
  EXPECT_FALSE(QvActingAsSystem());
  EXPECT_EQ(PrinterData(), before);
  // Without administrator rights the registration writes nothing by itself, so entries here show
  // that it ran as the spooler.
  EXPECT_FALSE(Dump(HKEY_LOCAL_MACHINE, u"Software\\Classes").empty());
  EXPECT_EQ(Ini(u"qvstatus", u"SplLang", u"C:\\Windows\\qvport2k.INI"), u"1033");
}

TEST_F(PrinterEventTest, OtherEventsTouchNothing) {
  // A snapshot of the printer data, the machine's classes and the root's files.
  auto snapshot = [&] {
    std::vector<std::string> all;
    for (const auto& [name, value] : PrinterData()) all.push_back(QvUtf16ToUtf8(name) + value);
    // The dump starts at Software, one level above the classes, so that changes outside them are
    // noticed too.
    for (auto& line : Dump(HKEY_LOCAL_MACHINE, u"Software")) all.push_back(line);
    for (const auto& e : std::filesystem::recursive_directory_iterator(Root())) {
      const std::string name = e.path().filename().string();
      // The files that hold the registry and the locks are left out, as they may change without
      // any visible effect. The registry's content is compared through the dump above.
      if (name.rfind("registry", 0) == 0 || e.path().string().find("/.locks") != std::string::npos) continue;
      // A file goes in with its whole content and a folder with its path alone, so a rewritten
      // file shows up as well as a new one.
      all.push_back(e.path().string() + (e.is_regular_file() ? "=" + Slurp(e.path()) : std::string()));
    }
    return all;
  };
  const auto before = snapshot();
  for (int event : {PRINTER_EVENT_ADD_CONNECTION, PRINTER_EVENT_DELETE_CONNECTION, PRINTER_EVENT_DELETE,
                    PRINTER_EVENT_CACHE_DELETE, PRINTER_EVENT_ATTRIBUTES_CHANGED, 0, 99}) {
    // An event with nothing to do still returns TRUE, even for a number such as 99. The snapshot
    // is compared after each one, so a failure names the event that caused it.
    EXPECT_TRUE(Event(event)) << event;
    EXPECT_EQ(snapshot(), before) << event;
  }
}

}  // namespace

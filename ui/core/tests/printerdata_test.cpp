// The printer-data store: blobs, the PRINTERDATA record and the tray-to-form
// table.
#include "core/printerdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "settings_fixture.h"
#include "win32/memory.h"

namespace {

// Every test here starts with the model's printer already added, so printer_ and Desc() can be
// used straight away. StoreBlob goes round the store's own writer, for states that writer is not
// asked to produce.
class PrinterDataStoreTest : public SettingsTest {
 protected:
  // The base fixture is set up first, because the printer is added to the settings it prepares.
  void SetUp() override {
    SettingsTest::SetUp();
    AddModelPrinter();
  }

  // A blob stored through its two values.
  void StoreBlob(const char16_t* sizeName, DWORD size, const char16_t* dataName, const std::vector<BYTE>& bytes) {
    // The size is stored as given and not checked against the bytes, so a caller can plant an
    // older layout or a mismatch.
    SetDword(sizeName, size);
    SetBinary(dataName, bytes);
  }
};

// Copies the UTF-16 units as raw bytes, two for each. Zeros inside the string are kept and no
// terminator is added, so the caller decides how the data ends.
std::vector<BYTE> Wide(const std::u16string& s) {
  std::vector<BYTE> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

// A current-form tray table: size word, entries, final zero character.
std::vector<BYTE> TrayTable(const std::u16string& entries) {
  // Two bytes are held open for the size word, which can only be filled in once the whole length
  // is known.
  std::vector<BYTE> b(2);
  auto body = Wide(entries);
  b.insert(b.end(), body.begin(), body.end());
  b.push_back(0);
  b.push_back(0);
  // The size word counts itself and the final zero character: 11 characters of entries give 2 + 22
  // + 2 = 26.
  const WORD size = static_cast<WORD>(b.size());
  std::memcpy(b.data(), &size, 2);
  return b;
}

TEST_F(PrinterDataStoreTest, BlobsNeedTheirExactSize) {
  const std::vector<BYTE> bytes = {1, 2, 3, 4, 5};
  ASSERT_TRUE(WritePrinterDataBlob(printer_, bytes.data(), 5, kBlobTTFontSubTable));
  DWORD size = 0;
  // The returned block belongs to the caller, who releases it with GlobalFree.
  LPBYTE blob = ReadPrinterDataBlob(printer_, &size, kBlobTTFontSubTable);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(0, std::memcmp(blob, bytes.data(), 5));
  GlobalFree(blob);

  // A size value that disagrees with the stored data, or one of 0.
  for (DWORD wrong : {4u, 6u, 0x7FFFFFFFu, 0u}) {
    // Only the size value is overwritten. The five stored bytes stay, so each of the four sizes
    // contradicts them.
    SetDword(u"TTFontSubTableSize", wrong);
    EXPECT_EQ(ReadPrinterDataBlob(printer_, &size, kBlobTTFontSubTable), nullptr) << wrong;
  }
  // No tray blob has been stored in this test, and 7 is passed as a bare blob kind. Both give
  // null, just as a bad size does.
  EXPECT_EQ(ReadPrinterDataBlob(printer_, &size, kBlobTrayForm), nullptr);
  EXPECT_EQ(ReadPrinterDataBlob(printer_, &size, 7), nullptr);
}

TEST_F(PrinterDataStoreTest, NewRecordFromDescriptionAndPrinterData) {
  PPRINTERDATA r = BuildPrinterDataRecord(printer_, Desc());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->wVersion, 0x103);
  EXPECT_EQ(r->wSize, 108);
  EXPECT_EQ(r->dwFreeMem, 67108864u);  // the first VMOption of the model
  EXPECT_EQ(r->dwWaitTimeout, Desc()->suggestedWaitTimeout);
  EXPECT_EQ(r->wDescriptionCrc, Desc()->textCrc);
  EXPECT_EQ(r->wSelectionCount, Desc()->printerFeatureCount);
  EXPECT_EQ(r->dwFlags, kPrinterDataAlways | kPrinterDataMetric);  // country 49
  GlobalFree(r);

  // "FreeMem" of 50 KB is raised to the minimum; "PrinterHT" sets bit 1.
  SetDword(u"FreeMem", 50);
  SetBinary(u"PrinterHT", {1, 0, 0, 0});
  // Changing the country from 49 to 1 drops the metric flag, so the flags checked below hold the
  // halftone bit without it.
  QvSetSetting("QV_COUNTRY", "1");
  r = BuildPrinterDataRecord(printer_, Desc());
  // 50 KB is 51200 bytes, below the floor of 102400 bytes (100 KB).
  EXPECT_EQ(r->dwFreeMem, 102400u);
  EXPECT_EQ(r->dwFlags, kPrinterDataAlways | kPrinterDataHalftone);
  GlobalFree(r);
  // 2048 KB lies above the floor, so the value is only scaled from KB to bytes.
  SetDword(u"FreeMem", 2048);
  r = BuildPrinterDataRecord(printer_, Desc());
  EXPECT_EQ(r->dwFreeMem, 2048u * 1024);
  GlobalFree(r);
}

TEST_F(PrinterDataStoreTest, WrittenRecordMirrorsItsValues) {
  PPRINTERDATA r = BuildPrinterDataRecord(printer_, Desc());
  r->dwFreeMem = 3u << 20;
  r->dwFlags |= kPrinterDataHalftone;
  // Writing the record also refreshes the separate FreeMem and PrinterHT values.
  // BuildPrinterDataRecord takes its input from those, so the two forms must agree.
  ASSERT_TRUE(WritePrinterDataRecord(printer_, r, sizeof *r));
  GlobalFree(r);
  // 3 << 20 bytes are 3072 KB, or 0x0C00, stored with the low byte first.
  EXPECT_EQ(GetValue(u"FreeMem"), (std::vector<BYTE>{0x00, 0x0C, 0, 0}));  // 3072 KB
  EXPECT_EQ(GetValue(u"PrinterHT"), (std::vector<BYTE>{1, 0, 0, 0}));
  EXPECT_EQ(GetValue(u"PrinterDataSize"), (std::vector<BYTE>{108, 0, 0, 0}));
  r = ReadPrinterDataRecord(printer_, Desc());
  EXPECT_EQ(r->dwFreeMem, 3u << 20);
  GlobalFree(r);
}

TEST_F(PrinterDataStoreTest, StaleSelectionsAreRecomputedInTheCopyOnly) {
  PPRINTERDATA r = BuildPrinterDataRecord(printer_, Desc());
  // The selections of a new record are the reference: each stale case must come back to exactly
  // these 64 bytes.
  const std::vector<BYTE> fresh(r->Selections, r->Selections + 64);
  struct Case { const char* what; WORD crc; WORD count; };
  const Case cases[] = {
      {"another text CRC", static_cast<WORD>(Desc()->textCrc ^ 0x5A5A), Desc()->printerFeatureCount},
      {"a count above 64", Desc()->textCrc, 65},
      {"a count the description does not have", Desc()->textCrc, static_cast<WORD>(Desc()->printerFeatureCount + 1)},
  };
  for (const Case& c : cases) {
    // Each case starts from the good record and spoils one header field, so a failure points at
    // that field's check.
    PRINTERDATA stored = *r;
    stored.wDescriptionCrc = c.crc;
    stored.wSelectionCount = c.count;
    // The filler 7 would show up in the result if the stored selections were taken over.
    std::memset(stored.Selections, 7, sizeof stored.Selections);
    // The record is written as a plain blob, so the spoiled header reaches the store exactly as it
    // stands here.
    ASSERT_TRUE(WritePrinterDataBlob(printer_, &stored, sizeof stored, kBlobPrinterData));
    PPRINTERDATA read = ReadPrinterDataRecord(printer_, Desc());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->wDescriptionCrc, Desc()->textCrc) << c.what;
    EXPECT_EQ(read->wSelectionCount, Desc()->printerFeatureCount) << c.what;
    EXPECT_EQ(std::vector<BYTE>(read->Selections, read->Selections + 64), fresh) << c.what;
    GlobalFree(read);
    // The stored record is untouched until it is written back.
    const auto kept = GetValue(u"PrinterData");
    // The length is asserted first, because memcmp would otherwise read past a shorter value.
    ASSERT_EQ(kept.size(), sizeof stored);
    EXPECT_EQ(0, std::memcmp(kept.data(), &stored, sizeof stored)) << c.what;
  }
  GlobalFree(r);
}

TEST_F(PrinterDataStoreTest, ShortRecordIsWidened) {
  PRINTERDATA old{};
  old.wVersion = 0x102;
  old.wSize = 24;
  old.dwFreeMem = 400000;
  // Only the first 24 bytes are stored, with a matching size, so the blob itself is valid and just
  // the record is short.
  ASSERT_TRUE(WritePrinterDataBlob(printer_, &old, 24, kBlobPrinterData));
  PPRINTERDATA r = ReadPrinterDataRecord(printer_, Desc());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->wVersion, 0x103);
  EXPECT_EQ(r->wSize, 108);
  // 400000 is not a multiple of 1024, so it must come from the stored record and not from a
  // FreeMem value in whole KB.
  EXPECT_EQ(r->dwFreeMem, 400000u);
  EXPECT_EQ(r->wSelectionCount, Desc()->printerFeatureCount);
  GlobalFree(r);
}

TEST_F(PrinterDataStoreTest, TrayTableWalk) {
  // The lengths are spelled out because the strings contain zeros. An entry is tray, form, printer
  // form and a flag word; the first is 10 characters plus flag 1, the second 16 plus flag 0.
  const std::u16string entries = std::u16string(u"Tray1\0A4\0\0", 10) + u'\x0001' +
                                 std::u16string(u"MP Tray\0Letter\0\0", 16) + u'\x0000';
  ASSERT_TRUE(WriteTrayFormTable(printer_, TrayTable(entries).data(), static_cast<DWORD>(TrayTable(entries).size())));
  LPBYTE end = nullptr;
  LPBYTE first = ReadTrayFormTable(printer_, &end);
  ASSERT_NE(first, nullptr);
  LPCWSTR tray = nullptr, form = nullptr, printerForm = nullptr;
  // 9 is neither of the flags in the table, so a flag that was not set is noticed.
  WORD flag = 9;
  LPBYTE second = NextTrayFormEntry(first, end, &tray, &form, &printerForm, &flag);
  // The walker returns the start of the next entry. Getting its own argument back is the sign to
  // stop.
  ASSERT_NE(second, first);
  EXPECT_EQ(std::u16string(tray), u"Tray1");
  EXPECT_EQ(std::u16string(form), u"A4");
  EXPECT_EQ(std::u16string(printerForm), u"");
  EXPECT_EQ(flag, 1);
  LPBYTE last = NextTrayFormEntry(second, end, &tray, &form, &printerForm, &flag);
  EXPECT_EQ(std::u16string(tray), u"MP Tray");
  EXPECT_EQ(flag, 0);
  // tray is cleared so that the check below can tell that the last call set nothing. Only the
  // final zero character is left there, which is no entry.
  tray = nullptr;
  EXPECT_EQ(NextTrayFormEntry(last, end, &tray, &form, &printerForm, &flag), last);
  EXPECT_EQ(tray, nullptr);
  FreeTrayFormTable(first);
}

TEST_F(PrinterDataStoreTest, TrayTableWalkStopsAtTheBlobsEnd) {
  // An entry whose strings run to the end without their zeros, and one that
  // lacks its flag: the walker gives back its argument and sets nothing.
  const std::u16string cases[] = {
      u"Tray1",                                   // no zero at all
      std::u16string(u"Tray1\0A4", 8),             // the form name runs out
      std::u16string(u"Tray1\0A4\0", 9),           // no printer-form name
  };
  for (const auto& body : cases) {
    // Built by hand because TrayTable adds a final zero character, which would terminate the very
    // string that must run out.
    std::vector<BYTE> blob = {0, 0};
    auto bytes = Wide(body);
    blob.insert(blob.end(), bytes.begin(), bytes.end());
    const WORD size = static_cast<WORD>(blob.size());
    std::memcpy(blob.data(), &size, 2);
    LPBYTE first = blob.data() + 2;
    LPCWSTR tray = nullptr;
    WORD flag = 9;
    EXPECT_EQ(NextTrayFormEntry(first, blob.data() + blob.size(), &tray, nullptr, nullptr, &flag), first);
    EXPECT_EQ(tray, nullptr);
    EXPECT_EQ(flag, 9);
  }
  // Every string terminated but the flag cut in half.
  std::vector<BYTE> blob = {0, 0};
  auto bytes = Wide(std::u16string(u"T\0F\0\0", 5));
  blob.insert(blob.end(), bytes.begin(), bytes.end());
  // The flag is a two-byte word and only one byte of it is present. The outputs are all null here,
  // so the return value alone tells.
  blob.push_back(1);
  EXPECT_EQ(NextTrayFormEntry(blob.data() + 2, blob.data() + blob.size(), nullptr, nullptr, nullptr, nullptr),
            blob.data() + 2);
}

TEST_F(PrinterDataStoreTest, TrayTableWithAWrongSizeWordIsAbsent) {
  auto table = TrayTable(std::u16string(u"Tray1\0A4\0\0\x0001", 11));
  // The size word now says 28 while 26 bytes are stored under a correct size value, so it is the
  // table's own word that fails.
  table[0] = static_cast<BYTE>(table[0] + 2);
  ASSERT_TRUE(WriteTrayFormTable(printer_, table.data(), static_cast<DWORD>(table.size())));
  LPBYTE end = nullptr;
  EXPECT_EQ(ReadTrayFormTable(printer_, &end), nullptr);
}

TEST_F(PrinterDataStoreTest, OlderTrayTableIsUpgraded) {
  EXPECT_TRUE(UpgradeTrayFormTable(printer_));  // none: nothing to do
  // The older layout is plain tray and form pairs with a closing zero and no size word: 20
  // characters, 40 bytes.
  const std::u16string old(u"Tray1\0A4\0MP\0Letter\0\0", 20);
  StoreBlob(u"TrayFormSize", 40, u"TrayFormTable", Wide(old));
  ASSERT_TRUE(UpgradeTrayFormTable(printer_));
  const auto upgraded = GetValue(u"TrayFormTable");
  // Each of the four strings gains one zero. In the walker's field order that reads as Tray1, an
  // empty form, printer form A4 and flag 0.
  const std::vector<BYTE> expected =
      TrayTable(std::u16string(u"Tray1\0\0A4\0\0MP\0\0Letter\0\0", 23));
  EXPECT_EQ(upgraded, expected);
  // Two bytes are for the size word and two for each of the four added zeros: 50 in all.
  EXPECT_EQ(upgraded.size(), 40u + 2 + 2 * 4);
  EXPECT_TRUE(UpgradeTrayFormTable(printer_));  // current now
  EXPECT_EQ(GetValue(u"TrayFormTable"), expected);

  // Strings that do not end exactly at the blob's end: nothing is written.
  const std::u16string broken(u"Tray1\0A4\0MP", 11);
  StoreBlob(u"TrayFormSize", 22, u"TrayFormTable", Wide(broken));
  EXPECT_FALSE(UpgradeTrayFormTable(printer_));
  EXPECT_EQ(GetValue(u"TrayFormTable"), Wide(broken));
}

TEST_F(PrinterDataStoreTest, DriverDataFileAndModelDataName) {
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(GetDriverDataFile(printer_, path));
  EXPECT_EQ(std::u16string(path), kDataFile);
  ASSERT_TRUE(SetDatExtension(path, MAX_PATH));
  EXPECT_EQ(std::u16string(path), std::u16string(kDriverDir) + u"QV7300ZE.DAT");

  struct Case { const char16_t* in; const char16_t* out; };
  const Case cases[] = {
      {u"C:\\d\\A.P", u"C:\\d\\A.DAT"},
      {u"C:\\d.v2\\MODEL", u"C:\\d.v2\\MODEL"},  // the '.' of a folder is not an extension
      {u"MODEL.", u"MODEL.DAT"},
      {u"a.b.c", u"a.b.DAT"},
  };
  for (const Case& c : cases) {
    WCHAR buffer[MAX_PATH];
    std::char_traits<char16_t>::copy(buffer, c.in, std::char_traits<char16_t>::length(c.in) + 1);
    EXPECT_TRUE(SetDatExtension(buffer, MAX_PATH));
    EXPECT_EQ(std::u16string(buffer), c.out);
  }
  // "ab.DAT" needs seven characters with its zero and the buffer has six. The call must fail
  // before it touches the text.
  WCHAR tight[6] = u"ab.cd";
  EXPECT_FALSE(SetDatExtension(tight, 6));
  EXPECT_EQ(std::u16string(tight), u"ab.cd");

  // "KR-7300" and its zero fill the eight characters exactly.
  WCHAR name[8];
  GetPrinterNameOrDefault(printer_, name, 8, u"fallback");
  EXPECT_EQ(std::u16string(name), u"KR-7300");
  GetPrinterNameOrDefault(nullptr, name, 8, u"other");
  EXPECT_EQ(std::u16string(name), u"other");
}

}  // namespace

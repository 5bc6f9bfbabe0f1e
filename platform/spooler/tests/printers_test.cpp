// Printers: information levels 2, 8 and 9 packed into the caller's buffer,
// default DEVMODEs, access rights and the driver's events.
#include <cstring>

#include "support.h"

namespace {

std::vector<BYTE> MakeDevMode(const char16_t* device, WORD extra, BYTE fill) {
  std::vector<BYTE> b(sizeof(DEVMODEW) + extra, fill);
  auto dm = reinterpret_cast<DEVMODEW*>(b.data());
  std::memset(dm, 0, sizeof(DEVMODEW));
  std::memcpy(dm->dmDeviceName, device, std::char_traits<char16_t>::length(device) * 2);
  dm->dmSpecVersion = 0x401;
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmDriverExtra = extra;
  return b;
}

std::u16string Device(const DEVMODEW* dm) { return dm ? std::u16string(dm->dmDeviceName) : u"<none>"; }

class PrinterTest : public SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    InstallDriver();
    h_ = AddPrinter(u"Office");
    ASSERT_NE(h_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (h_) ClosePrinter(h_);
    SpoolerTest::TearDown();
  }
  HANDLE h_ = nullptr;
};

TEST_F(PrinterTest, Level2AnswerIsPackedIntoTheCallersBuffer) {
  DWORD need = 0;
  ASSERT_FALSE(GetPrinterW(h_, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GT(need, sizeof(PRINTER_INFO_2W));

  // One byte short still fails and names the same size; the exact size works
  // and everything points inside the buffer.
  std::vector<uint64_t> buf(need / 8 + 1);
  auto bytes = reinterpret_cast<LPBYTE>(buf.data());
  DWORD again = 0;
  EXPECT_FALSE(GetPrinterW(h_, 2, bytes, need - 1, &again));
  EXPECT_EQ(again, need);
  ASSERT_TRUE(GetPrinterW(h_, 2, bytes, need, &again));
  auto i = reinterpret_cast<PRINTER_INFO_2W*>(bytes);
  auto inside = [&](const void* p) { return p >= bytes + sizeof(PRINTER_INFO_2W) && p < bytes + need; };
  EXPECT_EQ(i->pServerName, nullptr);
  EXPECT_EQ(std::u16string(i->pPrinterName), u"Office");
  EXPECT_EQ(std::u16string(i->pPortName), u"FILE:");
  EXPECT_EQ(std::u16string(i->pDriverName), u"QV Test Driver");
  EXPECT_EQ(std::u16string(i->pPrintProcessor), u"winprint");
  EXPECT_EQ(std::u16string(i->pDatatype), u"RAW");
  EXPECT_TRUE(inside(i->pPrinterName) && inside(i->pPortName) && inside(i->pDevMode));
  EXPECT_TRUE(i->Attributes & PRINTER_ATTRIBUTE_LOCAL);
  // The default DEVMODE is the driver's (DrvConvertDevMode), whole.
  ASSERT_NE(i->pDevMode, nullptr);
  EXPECT_EQ(Device(i->pDevMode), u"QV Test Driver");
  EXPECT_EQ(i->pDevMode->dmDriverExtra, 16);
  EXPECT_EQ(reinterpret_cast<BYTE*>(i->pDevMode)[sizeof(DEVMODEW) + 15], 0xAB);
}

TEST_F(PrinterTest, GlobalAndPerUserDefaultDevModes) {
  auto level = [&](DWORD n) {
    return Fetch([&](LPBYTE b, DWORD cb, LPDWORD need) { return GetPrinterW(h_, n, b, cb, need); });
  };
  auto global = MakeDevMode(u"Global", 8, 0x11);
  PRINTER_INFO_8W i8{reinterpret_cast<DEVMODEW*>(global.data())};
  ASSERT_TRUE(SetPrinterW(h_, 8, reinterpret_cast<LPBYTE>(&i8), 0));

  // A user without a default of his own gets the printer's.
  auto b9 = level(9);
  auto dm9 = reinterpret_cast<PRINTER_INFO_9W*>(b9.data())->pDevMode;
  EXPECT_EQ(Device(dm9), u"Global");
  EXPECT_EQ(std::memcmp(dm9, global.data(), global.size()), 0);

  // A use-only handle may set the user's default, but not the global one.
  HANDLE use = Open(u"Office", PRINTER_ACCESS_USE);
  ASSERT_NE(use, nullptr);
  auto mine = MakeDevMode(u"Mine", 4, 0x22);
  PRINTER_INFO_9W i9{reinterpret_cast<DEVMODEW*>(mine.data())};
  EXPECT_TRUE(SetPrinterW(use, 9, reinterpret_cast<LPBYTE>(&i9), 0));
  EXPECT_FALSE(SetPrinterW(use, 8, reinterpret_cast<LPBYTE>(&i9), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ClosePrinter(use);

  b9 = level(9);
  EXPECT_EQ(Device(reinterpret_cast<PRINTER_INFO_9W*>(b9.data())->pDevMode), u"Mine");
  auto b8 = level(8);
  EXPECT_EQ(Device(reinterpret_cast<PRINTER_INFO_8W*>(b8.data())->pDevMode), u"Global");
  auto b2 = level(2);
  EXPECT_EQ(Device(reinterpret_cast<PRINTER_INFO_2W*>(b2.data())->pDevMode), u"Global");

  // Another user still sees the printer's default.
  QvSetSetting("QV_USER", "Other");
  b9 = level(9);
  EXPECT_EQ(Device(reinterpret_cast<PRINTER_INFO_9W*>(b9.data())->pDevMode), u"Global");

  // A printer of the same name added later starts without the users' defaults.
  ASSERT_TRUE(DeletePrinter(h_));
  ClosePrinter(h_);
  h_ = AddPrinter(u"Office");
  ASSERT_NE(h_, nullptr);
  QvSetSetting("QV_USER", "User");
  b9 = level(9);
  EXPECT_EQ(Device(reinterpret_cast<PRINTER_INFO_9W*>(b9.data())->pDevMode), u"QV Test Driver");
}

TEST_F(PrinterTest, RejectsBadCallsAndLeavesThePrinterAsItWas) {
  DWORD need = 0;
  BYTE buf[64];
  EXPECT_FALSE(GetPrinterW(h_, 3, buf, sizeof buf, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  EXPECT_FALSE(GetPrinterW(reinterpret_cast<HANDLE>(buf), 2, buf, sizeof buf, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A DEVMODE whose header is too short is refused.
  BYTE shortDm[80] = {};
  PRINTER_INFO_8W bad{reinterpret_cast<DEVMODEW*>(shortDm)};
  EXPECT_FALSE(SetPrinterW(h_, 8, reinterpret_cast<LPBYTE>(&bad), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterW(u"Nobody", &h, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(AddPrinter(u"Office"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_ALREADY_EXISTS));
  EXPECT_EQ(AddPrinter(u"Other", u"No Such Driver"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
  EXPECT_EQ(AddPrinter(u"Bad\\Name"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

TEST_F(PrinterTest, AdministrationNeedsAnAdministrator) {
  QvSetSetting("QV_ADMIN", "0");
  EXPECT_EQ(Open(u"Office", PRINTER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(AddPrinter(u"Second"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE use = Open(u"Office", 0);
  ASSERT_NE(use, nullptr);
  EXPECT_FALSE(DeletePrinter(use));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ClosePrinter(use);

  // The spooler's own work acts as the local system, and only until it
  // reverts to its client.
  HANDLE token = RevertToPrinterSelf();
  HANDLE all = Open(u"Office", PRINTER_ALL_ACCESS);
  EXPECT_NE(all, nullptr);
  ClosePrinter(all);
  EXPECT_TRUE(ImpersonatePrinterClient(token));
  EXPECT_FALSE(ImpersonatePrinterClient(token));
  EXPECT_EQ(Open(u"Office", PRINTER_ALL_ACCESS), nullptr);
}

TEST_F(PrinterTest, TheSpoolerCallsTheDriversEntryPoints) {
  EXPECT_EQ(Recorded(u"DriverEvent1"), 1u);
  EXPECT_EQ(Recorded(u"DependentFiles"), 2u);
  EXPECT_EQ(Recorded(u"PrinterEvent3"), 1u);
  EXPECT_EQ(Recorded(u"OpenFailed"), 0u);
  // The initialising event wrote printer data through its own handle.
  DWORD type = 0, value = 0, need = 0;
  EXPECT_EQ(GetPrinterDataW(h_, u"Initialized", &type, reinterpret_cast<LPBYTE>(&value), 4, &need),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(value, PRINTER_EVENT_FLAG_NO_UI);

  // A changed attribute is announced with the old and new values.
  auto b2 = Fetch([&](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterW(h_, 2, b, cb, n); });
  auto i2 = reinterpret_cast<PRINTER_INFO_2W*>(b2.data());
  i2->Attributes |= PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
  ASSERT_TRUE(SetPrinterW(h_, 2, reinterpret_cast<LPBYTE>(i2), 0));
  EXPECT_EQ(Recorded(u"PrinterEvent7"), 1u);
  EXPECT_EQ(Recorded(u"NewAttributes"), PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS | PRINTER_ATTRIBUTE_LOCAL);

  // Installing the driver again upgrades its printers.
  InstallDriver();
  EXPECT_EQ(Recorded(u"DriverEvent1"), 2u);
  EXPECT_EQ(GetPrinterDataW(h_, u"Upgraded", &type, reinterpret_cast<LPBYTE>(&value), 4, &need),
            static_cast<DWORD>(ERROR_SUCCESS));

  // Removing the printer, then the driver.
  EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, u"QV Test Driver"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));
  ASSERT_TRUE(DeletePrinter(h_));
  EXPECT_EQ(Recorded(u"PrinterEvent4"), 1u);
  EXPECT_FALSE(GetPrinterW(h_, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DELETED));
  EXPECT_TRUE(DeletePrinterDriverW(nullptr, nullptr, u"QV Test Driver"));
  EXPECT_EQ(Recorded(u"DriverEvent2"), 1u);
}

TEST_F(PrinterTest, APrinterTheDriverRefusesIsNotAdded) {
  EXPECT_EQ(AddPrinter(u"Refused"), nullptr);
  EXPECT_EQ(Open(u"Refused", 0), nullptr);
}

TEST_F(SpoolerTest, MissingEntryPointsAreSkipped) {
  InstallDriver(QV_TEST_EMPTY_MODULE, u"Plain Driver");
  HANDLE h = AddPrinter(u"Plain", u"Plain Driver");
  ASSERT_NE(h, nullptr) << GetLastError();
  auto b8 = Fetch([&](LPBYTE b, DWORD cb, LPDWORD need) { return GetPrinterW(h, 8, b, cb, need); });
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_8W*>(b8.data())->pDevMode, nullptr);
  EXPECT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
}

TEST_F(PrinterTest, EnumeratesTheInstalledPrinters) {
  HANDLE second = AddPrinter(u"Annex");
  ASSERT_NE(second, nullptr);
  ClosePrinter(second);
  DWORD need = 0, count = 0;
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &need, &count));
  std::vector<uint64_t> buf(need / 8 + 1);
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, reinterpret_cast<LPBYTE>(buf.data()), need, &need,
                            &count));
  ASSERT_EQ(count, 2u);
  auto list = reinterpret_cast<PRINTER_INFO_4W*>(buf.data());
  EXPECT_EQ(std::u16string(list[0].pPrinterName), u"Annex");
  EXPECT_EQ(std::u16string(list[1].pPrinterName), u"Office");
}

}  // namespace

namespace {

// What the test module recorded of the last document event: the event, the
// two sizes and whether it ran as the local system.
std::vector<DWORD> LastDocumentEvent() {
  DWORD values[4] = {}, size = sizeof values;
  if (RegGetValueW(HKEY_CURRENT_USER, u"Software\\QvSpoolerTest", u"DocumentEvent", RRF_RT_REG_BINARY, nullptr, values,
                   &size) != ERROR_SUCCESS)
    return {};
  return {values[0], values[1], values[2], values[3]};
}

TEST_F(PrinterTest, DocumentEventsReachTheModuleLoadedForTheHandleAsTheCaller) {
  QvSetSetting("QV_ADMIN", "0");
  HANDLE user = Open(u"Office", PRINTER_ACCESS_USE);
  ASSERT_NE(user, nullptr);
  HDC dc = reinterpret_cast<HDC>(static_cast<intptr_t>(-1));
  DWORD filter[8] = {};
  // The module answers how many events it had since it was loaded: it stays
  // loaded for the handle.
  EXPECT_EQ(DocumentEvent(user, dc, DOCUMENTEVENT_CREATEDCPRE, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(DocumentEvent(user, dc, DOCUMENTEVENT_QUERYFILTER, 0, nullptr, sizeof filter, filter), 2);
  EXPECT_EQ(LastDocumentEvent(), (std::vector<DWORD>{DOCUMENTEVENT_QUERYFILTER, 0, sizeof filter, 0}));
  // Another handle shares the loaded module; after both close it is loaded anew.
  HANDLE second = Open(u"Office", PRINTER_ACCESS_USE);
  EXPECT_EQ(DocumentEvent(second, nullptr, DOCUMENTEVENT_STARTDOC, 8, &dc, 0, nullptr), 3);
  ClosePrinter(user);
  EXPECT_EQ(DocumentEvent(second, nullptr, DOCUMENTEVENT_ENDDOC, 0, nullptr, 0, nullptr), 4);
  ClosePrinter(second);
  user = Open(u"Office", PRINTER_ACCESS_USE);
  EXPECT_EQ(DocumentEvent(user, nullptr, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr), 1);
  ClosePrinter(user);
  EXPECT_EQ(DocumentEvent(user, nullptr, DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr), DOCUMENTEVENT_FAILURE);
}

}  // namespace

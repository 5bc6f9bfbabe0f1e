// UiContext creation on the installed model, its option lists and lookups,
// and the description's papers as printer forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/adminrecord.h"
#include "core/devmode_defaults.h"
#include "core/forms.h"
#include "core/uicontext.h"
#include "resource_fixture.h"
#include "win32/memory.h"

namespace {

// Builds UI contexts on a test printer and checks what creation leaves in the context, the
// registry, the printer's default DEVMODEs and its form list. The fixture owns one context at a
// time: Create releases the previous one before making the next, and TearDown releases the last.
// Tests prepare driver settings, an administrator's record or an older default first, then create
// a context or call a helper, and read the result back through the spooler.
class UiContextTest : public ResourceLibraryTest {
 protected:
  void TearDown() override {
    if (context_ != nullptr) Release(context_);
    ResourceLibraryTest::TearDown();
  }
  static void Release(UiContext* c) {
    ReleaseDeviceDescription(c->pDesc);
    HeapDestroy(c->hHeap);
  }
  UiContext* Create(HANDLE printer, const DEVMODEW* dm = nullptr, BOOL refresh = TRUE) {
    // A pointer from an earlier Create is dead after this. A test that releases a context itself
    // must also set context_ to null, or it would be released twice.
    if (context_ != nullptr) Release(context_);
    context_ = CreateUiContext(printer, dm, refresh);
    return context_;
  }
  std::vector<BYTE> PrinterInfo(HANDLE printer, DWORD level) {
    DWORD need = 0;
    // The first call has no buffer and only reports the size needed. Pointers inside the returned
    // structure point into the same buffer, so the vector must outlive every use of them.
    GetPrinterW(printer, level, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    EXPECT_TRUE(GetPrinterW(printer, level, buf.data(), need, &need));
    return buf;
  }
  // A global default DEVMODE of an older driver: the public part only.
  void SetOldGlobalDefault() {
    DEVMODEW old{};
    old.dmSpecVersion = 0x400;
    // 212 bytes end before dmPanningWidth and dmPanningHeight, the last two DWORDs of the 220-byte
    // DEVMODEW. dmDriverExtra stays zero, so no private part follows.
    old.dmSize = 212;
    old.dmFields = DM_COPIES;
    old.dmCopies = 7;
    PRINTER_INFO_8W info{&old};
    ASSERT_TRUE(SetPrinterW(printer_, 8, reinterpret_cast<LPBYTE>(&info), 0)) << GetLastError();
  }
  DWORD FormsState() {
    DWORD v = 0;
    auto bytes = GetValue(u"Forms?");
    // A missing value or one of another size reads as 0, the same as a stored 0.
    if (bytes.size() == 4) std::memcpy(&v, bytes.data(), 4);
    return v;
  }
  // The printer's default DEVMODE carrying a job's Secure Print PIN 1234.
  DRVDEVMODE DefaultDevModeWithPin() {
    PROCESSORINFO info{};
    DRVDEVMODE d{};
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(BuildDefaultDevMode(&d, kPrinterName, Desc(), TRUE, printer_, &info));
    d.priv.MopyPin = 1234;
    return d;
  }
  UiContext* context_ = nullptr;
};

TEST_F(UiContextTest, TheContextHoldsThePrinterItsSettingsAndTheOptionLists) {
  UiContext* c = Create(printer_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->pSelf, c);
  EXPECT_EQ(c->pSelfEnd, c);
  EXPECT_EQ(std::u16string(c->pDriverName), kPrinterName);
  EXPECT_EQ(std::u16string(c->pPrinterName), kPrinterName);
  EXPECT_EQ(std::u16string(c->PortName), u"LPT1:");
  EXPECT_EQ(c->DeviceType, 0);
  EXPECT_EQ(c->PageFeatureMask, 0x1C00);
  EXPECT_EQ(c->OptionTray, 1u);
  EXPECT_EQ(c->bPrinterDataWritable, 1u);
  EXPECT_EQ(c->WatermarkSelection, -1);
  EXPECT_EQ(c->DecimalSeparator, u'.');
  EXPECT_EQ(c->PrinterData.wVersion, 0x103);
  EXPECT_EQ(c->PrinterData.wSize, 108);
  EXPECT_EQ(c->bAdminRecordApplies, 0);  // no record: no lock
  EXPECT_EQ(c->AdminLockFlags, 0);
  EXPECT_EQ(std::u16string(c->DevMode.dm.dmDeviceName), kPrinterName);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->AdminRecord + kAdminPasswordOffset)),
            kAdminPasswordSentinel);

  // The description's papers became printer forms, once.
  EXPECT_EQ(FormsState(), 2u);
  DWORD count = 0;
  LPBYTE forms = FetchForms(printer_, &count);
  ASSERT_NE(forms, nullptr);
  const auto* list = reinterpret_cast<const FORM_INFO_1W*>(forms);
  bool found = false;
  for (DWORD i = 0; i < count; ++i) found = found || std::u16string(list[i].pName) == u"Organizer J";
  // The caller owns the buffer from FetchForms. Only the flag is needed afterwards, so it is freed
  // before the check.
  GlobalFree(forms);
  EXPECT_TRUE(found);

  ASSERT_TRUE(BuildOptionLists(c));
  EXPECT_EQ(c->cPapers, 28u);
  EXPECT_EQ(std::u16string(c->pPaperNames), u"A4");
  EXPECT_EQ(c->pPaperNumbers[0], DMPAPER_A4);
  EXPECT_EQ(c->cBins, 4u);
  // Bin names lie in slots of kBinNameChars characters, so this is the entry at index 1.
  EXPECT_EQ(std::u16string(c->pBinNames + kBinNameChars), u"Tray1");
  EXPECT_EQ(c->cMultiPage, 3u);
  EXPECT_EQ(std::vector<LONG>(c->pMultiPage, c->pMultiPage + 3), (std::vector<LONG>{1, 2, 4}));
  EXPECT_EQ(c->cMediaType, 11u);
  EXPECT_GE(c->cResolutions, 1u);
}

TEST_F(UiContextTest, AUserWithoutWriteAccessGetsNoReconciliation) {
  SetString(u"Admin", u"qvadm73.dat");
  // An administrator's record in the common file, not yet in the registry.
  BYTE record[kAdminRecordSize] = {};
  record[4] = kAdminLockValid | kAdminLockCopies;
  std::memcpy(record + kAdminPasswordOffset, "$Q1$AAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAA", 39);
  // The record is sealed only after its flags and password field are filled in.
  SealAdminRecord(record);
  WriteRootFile(std::u16string(kDriverDir) + u"qvadm73.dat", std::string(record, record + kAdminRecordSize));

  // This handle may print but not administer the printer, which is what turns bPrinterDataWritable
  // off.
  PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE user = nullptr;
  ASSERT_TRUE(OpenPrinterW(kPrinterName, &user, &use));
  UiContext* c = Create(user);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bPrinterDataWritable, 0u);
  EXPECT_EQ(c->AdminLockFlags, 0);  // the registry holds nothing yet
  Release(c);
  // Cleared because the context was just released by hand; otherwise the next Create would release
  // it again.
  context_ = nullptr;
  ClosePrinter(user);

  // With the right to change the printer the file's record reaches the
  // registry, and the lock holds.
  c = Create(printer_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->AdminLockFlags, kAdminLockValid | kAdminLockCopies);
  EXPECT_EQ(c->DevMode.dm.dmCopies, 1);
}

TEST_F(UiContextTest, AGlobalDefaultOfAnOlderFormIsReplacedOnALocalPrinterOnly) {
  SetOldGlobalDefault();
  ASSERT_NE(Create(printer_), nullptr);
  auto info8 = PrinterInfo(printer_, 8);
  const DEVMODEW* global = reinterpret_cast<const PRINTER_INFO_8W*>(info8.data())->pDevMode;
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->dmSpecVersion, 0x401);
  EXPECT_EQ(global->dmDriverExtra, kPrivDevModeSize);

  // A remote printer keeps its global default.
  SetOldGlobalDefault();
  // The first half replaced the old default, so it was set again above. The printer is now made to
  // look remote by its attributes and a share name, and dmSpecVersion must stay 0x400 instead of
  // becoming 0x401.
  auto info2 = PrinterInfo(printer_, 2);
  auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info2.data());
  p2->Attributes |= PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_NETWORK;
  p2->pShareName = const_cast<LPWSTR>(u"share");
  p2->pDevMode = nullptr;
  ASSERT_TRUE(SetPrinterW(printer_, 2, info2.data(), 0)) << GetLastError();
  UiContext* c = Create(printer_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->bRemotePrinter, 1u);
  // Assigning the new buffer invalidates the earlier global pointer, so it is fetched again.
  info8 = PrinterInfo(printer_, 8);
  global = reinterpret_cast<const PRINTER_INFO_8W*>(info8.data())->pDevMode;
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->dmSpecVersion, 0x400);
}

TEST_F(UiContextTest, TheGlobalDefaultWrittenFromAJobsDevModeHoldsNoPin) {
  DRVDEVMODE d = DefaultDevModeWithPin();
  d.priv.Mopy = 0x103;
  // The older default gives creation a reason to write a new one, here from the job's DEVMODE.
  SetOldGlobalDefault();
  UiContext* c = Create(printer_, &d.dm);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->DevMode.priv.MopyPin, 1234);  // the job keeps its own
  auto info8 = PrinterInfo(printer_, 8);
  const auto* global = reinterpret_cast<const DRVDEVMODE*>(reinterpret_cast<const PRINTER_INFO_8W*>(info8.data())->pDevMode);
  ASSERT_NE(global, nullptr);
  // Must be an ASSERT: without the private part, reading priv below would run past the DEVMODE.
  ASSERT_EQ(global->dm.dmDriverExtra, kPrivDevModeSize);
  EXPECT_EQ(global->priv.MopyPin, -1);
}

// Copies start at 3 and stay 3 while no record applies. Once a record with the copies lock is in
// the registry, the same call brings them to 1 and writes the PIN back as -1.
TEST_F(UiContextTest, ThePrintersDefaultTakesTheLockWhileARecordApplies) {
  DRVDEVMODE d = DefaultDevModeWithPin();
  d.dm.dmCopies = 3;
  auto info2 = PrinterInfo(printer_, 2);
  reinterpret_cast<PRINTER_INFO_2W*>(info2.data())->pDevMode = &d.dm;
  ASSERT_TRUE(SetPrinterW(printer_, 2, info2.data(), 0)) << GetLastError();
  // Fetches the printer's info anew on each call, so it sees the stored default and not the local
  // d. The count is returned by value because the buffer ends with the lambda.
  auto copies = [&] {
    auto now = PrinterInfo(printer_, 2);
    return reinterpret_cast<PRINTER_INFO_2W*>(now.data())->pDevMode->dmCopies;
  };
  ApplyAdminLockToPrinterDefault(printer_);
  EXPECT_EQ(copies(), 3);  // no record applies

  SetString(u"Admin", u"qvadm73.dat");
  BYTE record[kAdminRecordSize] = {};
  record[4] = kAdminLockValid | kAdminLockCopies;
  std::memcpy(record + kAdminPasswordOffset, "$Q1$AAAAAAAAAAA$AAAAAAAAAAAAAAAAAAAAAA", 39);
  SealAdminRecord(record);
  // Written straight to the registry, so this test needs no context to carry the record over from
  // the common file. The key ends in the "Admin" file name without its extension.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Quendel\\PrinterDriver\\qvadm73", kAdminValueName,
                            REG_BINARY, record, sizeof record),
            ERROR_SUCCESS);
  ApplyAdminLockToPrinterDefault(printer_);
  EXPECT_EQ(copies(), 1);
  auto now = PrinterInfo(printer_, 2);
  EXPECT_EQ(reinterpret_cast<const DRVDEVMODE*>(reinterpret_cast<PRINTER_INFO_2W*>(now.data())->pDevMode)->priv.MopyPin,
            -1);  // written back without the PIN
}

TEST_F(UiContextTest, InstallOptionsByKeyWord) {
  UiContext* c = Create(printer_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(GetInstallOption(c, u"qps"), 2u);  // missing: its default
  // Set after the context exists: the answer changes from 2 to 5 on the same context, so the
  // option is read at the time of the call and not kept from creation.
  SetDword(u"DEFQPS", 5);
  EXPECT_EQ(GetInstallOption(c, u"qps"), 5u);
  EXPECT_EQ(GetInstallOption(c, u"WebUpdate"), 3u);
  EXPECT_EQ(GetInstallOption(c, u"Unknown"), 0xFFFFFFFFu);
}

TEST_F(UiContextTest, FormsAreAddedOnceAndSkippedWhereTheyExist) {
  // State 2 marks the forms as already added, so this call succeeds without adding them and the
  // count taken next is the baseline. Setting the state to 0 lets the work run, which ends by
  // storing 2 again.
  SetDword(u"Forms?", 2);
  ASSERT_TRUE(AddDescriptionForms(printer_, Desc()));
  DWORD before = 0, after = 0;
  GlobalFree(FetchForms(printer_, &before));
  SetDword(u"Forms?", 0);
  ASSERT_TRUE(AddDescriptionForms(printer_, Desc()));
  GlobalFree(FetchForms(printer_, &after));
  EXPECT_GT(after, before);
  EXPECT_EQ(FormsState(), 2u);
  // Resetting the state forces a second full pass, so an equal count shows that existing names are
  // skipped, not that the call returned early.
  SetDword(u"Forms?", 0);
  ASSERT_TRUE(AddDescriptionForms(printer_, Desc()));  // every name exists: nothing added
  DWORD again = 0;
  GlobalFree(FetchForms(printer_, &again));
  EXPECT_EQ(again, after);
}

}  // namespace

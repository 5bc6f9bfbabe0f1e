// Document and printer properties through a configuration module with
// property sheets (sheet_module.cpp), loaded in this process.
#include "compstui/compstui.h"
#include "sheet_module.h"
#include "support.h"
#include "user/testing.h"
#include "user/ui_test.h"
#include "win32/modules.h"
#include "win32/settings.h"

namespace {

// Runs DocumentPropertiesW and PrinterProperties against a driver whose configuration module is
// loaded in the test's own process, then reads the module's log to see what reached it. A sheet is
// modal and holds the call until it closes, so a test queues its key with AnswerSheet before
// making the call. Teardown then expects no queued answer to be left over.
class PropertiesTest : public SpoolerTest {
 protected:
  // The handle from AddPrinter is swapped for one with use access only, which the read-only case
  // relies on. The failure handler turns user interface errors into failures of the running test.
  void SetUp() override {
    SpoolerTest::SetUp();
    QvUiTestEnvironment();
    QvUiSetFailureHandler([](const std::string& message) { ADD_FAILURE() << "user interface: " << message; });
    InstallDriver(QV_TEST_SHEET_MODULE);
    HANDLE h = AddPrinter(u"Office");
    ASSERT_NE(h, nullptr);
    ClosePrinter(h);
    printer_ = Open(u"Office", PRINTER_ACCESS_USE);
    ASSERT_NE(printer_, nullptr);
  }
  void TearDown() override {
    // An answer still pending means a sheet that a test expected never opened.
    EXPECT_EQ(QvUiPendingScripts(), 0u);
    if (printer_) ClosePrinter(printer_);
    QvUiReset();
    QvUiSetFailureHandler(nullptr);
    SpoolerTest::TearDown();
  }
  // The module as loaded for the handle (the same instance, counted once more).
  SheetModuleLog& Log() {
    // The module is looked up on the first call and kept in module_, so code that uses module_
    // directly must come after a call to Log().
    if (!module_) module_ = LoadLibraryW((std::u16string(kDir) + u"qvtest.so").c_str());
    auto get = reinterpret_cast<PFN_QvSheetModuleLog>(GetProcAddress(module_, "QvSheetModuleLog"));
    return *get();
  }
  // The sheet that opens next is answered with a key.
  static void AnswerSheet(const char* key) {
    // Only the pointer to the key name is captured, so the string must last until the sheet opens;
    // callers pass literals.
    QvUiOnModal(QvModalKind::kSheet, u"", [key](HWND) { QvUiKeys(key); });
  }
  HANDLE printer_ = nullptr;
  HMODULE module_ = nullptr;
};

TEST_F(PropertiesTest, WithoutAPromptTheModuleAnswersFromTheHeader) {
  DEVMODEW in{}, out{};
  in.dmSize = out.dmSize = sizeof(DEVMODEW);
  // With no mode flags the module returns 4004, an unusual number that shows its answer is passed
  // through unchanged.
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, nullptr, nullptr, nullptr, 0), 4004);
  EXPECT_EQ(Log().noUiCalls, 1);
  // The header carries the arguments; the name is the printer's when none is given.
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, nullptr, &out, &in, DM_IN_BUFFER | DM_OUT_BUFFER), 1);
  const DOCUMENTPROPERTYHEADER& h = Log().document;
  EXPECT_EQ(h.cbSize, DOCUMENTPROPERTYHEADER_SIZE);
  EXPECT_EQ(h.hPrinter, printer_);
  EXPECT_EQ(h.pdmIn, &in);
  EXPECT_EQ(h.pdmOut, &out);
  EXPECT_EQ(h.fMode, static_cast<DWORD>(DM_IN_BUFFER | DM_OUT_BUFFER));
  // DM_OUT_BUFFER is the same bit as DM_COPY, on which the module writes 3 copies when no sheet is
  // shown.
  EXPECT_EQ(out.dmCopies, 3);
  EXPECT_EQ(Log().noUiCalls, 2);
  // A bad handle runs nothing.
  EXPECT_EQ(DocumentPropertiesW(nullptr, reinterpret_cast<HANDLE>(0x1234), nullptr, &out, nullptr, DM_OUT_BUFFER), -1);
  EXPECT_EQ(Log().noUiCalls, 2);
}

TEST_F(PropertiesTest, WithAPromptTheDocumentSheetRunsAndTellsOkOrCancel) {
  DEVMODEW out{};
  out.dmSize = sizeof(DEVMODEW);
  std::u16string name = u"Office";
  AnswerSheet("Escape");
  // Escape closes the sheet without applying the page, so the module gets no result and dmCopies
  // keeps its initial 0.
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, name.data(), &out, nullptr, DM_IN_PROMPT | DM_OUT_BUFFER), IDCANCEL);
  EXPECT_EQ(out.dmCopies, 0);
  EXPECT_EQ(Log().setResults, 0);
  EXPECT_EQ(Log().noUiCalls, 0);
  AnswerSheet("Enter");
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, name.data(), &out, nullptr,
                                DM_IN_PROMPT | DM_OUT_BUFFER | DM_USER_DEFAULT),
            IDOK);
  // Enter applies the page, which sets CPSUI_OK; the module then writes 7. The no-prompt path
  // would have written 3, so this value came from the sheet.
  EXPECT_EQ(out.dmCopies, 7);
  EXPECT_EQ(Log().document.fMode, static_cast<DWORD>(DM_IN_PROMPT | DM_OUT_BUFFER | DM_USER_DEFAULT));
}

TEST_F(PropertiesTest, PrinterPropertiesIsReadOnlyWithoutAdministerAccess) {
  QvSetSetting("QV_ADMIN", "1");
  HANDLE admin = Open(u"Office", PRINTER_ALL_ACCESS);
  ASSERT_NE(admin, nullptr);
  AnswerSheet("Enter");
  EXPECT_TRUE(PrinterProperties(nullptr, admin));
  // The module records the flags of the latest call: 0 for the administering handle, then
  // DPS_NOPERMISSION for printer_.
  EXPECT_EQ(Log().deviceFlags, 0u);
  AnswerSheet("Escape");
  EXPECT_FALSE(PrinterProperties(nullptr, printer_));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_EQ(Log().deviceFlags, static_cast<DWORD>(DPS_NOPERMISSION));
  // The spooler's PrinterProperties never reaches the module's export of
  // that name, which GetProcAddress finds in the module.
  EXPECT_EQ(Log().ownPrinterProperties, 0);
  auto own = reinterpret_cast<BOOL (*)(HWND, HANDLE)>(GetProcAddress(module_, "PrinterProperties"));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(reinterpret_cast<void*>(own), reinterpret_cast<void*>(&PrinterProperties));
  // Calling the module's export directly moves its counter from 0 to 1, which shows that the 0
  // checked earlier was a real measurement.
  own(nullptr, admin);
  EXPECT_EQ(Log().ownPrinterProperties, 1);
  ClosePrinter(admin);
}

TEST_F(PropertiesTest, AModuleWithoutSheetsRunsNone) {
  InstallDriver(QV_TEST_EMPTY_MODULE, u"Plain Driver");
  HANDLE h = AddPrinter(u"Plain", u"Plain Driver");
  ASSERT_NE(h, nullptr);
  DEVMODEW out{};
  // No answer is queued here, since no sheet may open: one call reports -1 and the other fails
  // with ERROR_NOT_SUPPORTED.
  EXPECT_EQ(DocumentPropertiesW(nullptr, h, nullptr, &out, nullptr, DM_IN_PROMPT | DM_OUT_BUFFER), -1);
  EXPECT_FALSE(PrinterProperties(nullptr, h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  ClosePrinter(h);
}

}  // namespace

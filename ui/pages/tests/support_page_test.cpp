// The Support page: its texts and buttons by the installation options, the
// web updater's command line, the support web page's address, and the
// printer's settings page printed through the spooler and read back as a ZIP.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compstui/compstui.h"
#include "core/settings_ini.h"
#include "pages/controls.h"
#include "pages/sheet.h"
#include "printschema/makerns.h"
#include "spooler/winddiui.h"
#include "support_fixture.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/settings.h"
#include "win32/shell.h"
#include "user/dlgbuild.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

// The buffer is zeroed, so a control that is missing or empty reads as an empty string. Text
// beyond 1023 characters is cut.
std::u16string Text(HWND dlg, int id) {
  WCHAR text[1024] = {};
  GetDlgItemTextW(dlg, id, text, 1024);
  return text;
}

// Hosts the page outside a property sheet. Open hands c_ to the dialog procedure through record_,
// as a sheet would, and stores both windows for TearDown. Settings that the page reads while it is
// being created must be in place before Open is called.
class SupportPage : public SupportTest {
 protected:
  void SetUp() override {
    SupportTest::SetUp();
    // The tests below compare exact numbers of recorded calls, so calls left from an earlier test
    // must not count.
    QvShellExecuteClearCalls();
  }
  void TearDown() override {
    // The windows go before the base class releases c_, which the page was given. A test that
    // destroys the page itself sets page_ to null or reopens it at once, so that the window is not
    // destroyed twice.
    if (page_ != nullptr) DestroyWindow(page_);
    if (host_ != nullptr) DestroyWindow(host_);
    SupportTest::TearDown();
  }
  // The page from the tests' template (which has the web-update button),
  // in a window of its own.
  HWND Open(HMODULE templates = nullptr) {
    QvDialogBuilder b(u"Host", 0, 0, 360, 270, WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT);
    host_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, HostProc, 0);
    record_ = {};
    record_.dwSize = sizeof record_;
    // A property sheet passes its page record in the lParam of WM_INITDIALOG. The page finds its
    // context in the lParam of that record, so this must be set before the page is created.
    record_.lParam = reinterpret_cast<LPARAM>(c_);
    // Only the template comes from the test library here. The page's strings still follow
    // c_->hResStrings, so a test can choose the two separately.
    page_ = CreateDialogParamW(templates != nullptr ? templates : TestLibrary(), MAKEINTRESOURCEW(104), host_,
                               SupportPageDlgProc, reinterpret_cast<LPARAM>(&record_));
    EXPECT_NE(page_, nullptr);
    // IsWindowVisible also looks at the parents, so the controls would all count as hidden if the
    // page or its host were not shown.
    ShowWindow(page_, SW_SHOW);
    return page_;
  }
  static INT_PTR CALLBACK HostProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
  // What the web updater's availability test looks for.
  void InstallUpdater(const std::u16string& key = u"QZ") {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (u"Software\\WebUpdate\\" + key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
    const std::u16string common = u"C:\\Program Files\\Common Files";
    // The size is in bytes and includes the terminator: 29 characters give (29 + 1) * 2 = 60.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion", u"CommonFilesDir",
                              REG_SZ, common.c_str(), DWORD((common.size() + 1) * 2)),
              ERROR_SUCCESS);
    WriteRootFile(common + u"\\Installshield\\Webupdate\\webupdate.exe", "helper");
    WriteRootFile(SystemDir() + u"\\qvupdater.exe", "updater");
  }
  static std::u16string SystemDir() {
    WCHAR dir[MAX_PATH] = {};
    GetSystemDirectoryW(dir, MAX_PATH);
    return dir;
  }
  HWND host_ = nullptr, page_ = nullptr;
  PROPSHEETPAGEW record_{};
};

TEST_F(SupportPage, TextsModelVersionAndLayout) {
  // Stored before Open, since the page fills in the name when it is created.
  SetString(u"ModelName", u"KR-7300ZE Office");
  HWND page = Open();
  EXPECT_EQ(Text(page, kIdSupportModelName), u"KR-7300ZE Office");
  EXPECT_EQ(Text(page, kIdSupportText), u"Online help and drivers: the support web page.");
  EXPECT_EQ(Text(page, kIdSupportVersion), u"Version 1.03");
  EXPECT_EQ(Text(page, kIdSupportDate), u"03 Apr 2009");
  RECT r{};
  GetWindowRect(GetDlgItem(page, kIdSupportPageLogo), &r);
  EXPECT_EQ(r.right - r.left, 49);
  EXPECT_EQ(r.bottom - r.top, 44);
  GetWindowRect(GetDlgItem(page, kIdSupportMakerLogo), &r);
  EXPECT_EQ(r.right - r.left, 121);
  EXPECT_EQ(r.bottom - r.top, 30);
  // The page's layout makes these buttons square in pixels, so width and height are compared with
  // each other rather than with a fixed size.
  for (int id : {kIdSupportWebUpdate, kIdSupportWeb, kIdSupportPrintSettings, kIdSupportCheckSetting}) {
    GetWindowRect(GetDlgItem(page, id), &r);
    EXPECT_EQ(r.right - r.left, r.bottom - r.top) << id;
  }
  // The resource library's language is not "SCH": no font of the page's own.
  EXPECT_EQ(c_->hSupportFont, nullptr);

  // Without a model name the default.
  DestroyWindow(page_);
  // Cleared before the ASSERT below, which could end the test and leave TearDown with a window
  // that is already destroyed.
  page_ = nullptr;
  ASSERT_EQ(DeletePrinterDataW(printer_, u"ModelName"), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(Text(Open(), kIdSupportModelName), u"KR-7300ZE");
}

TEST_F(SupportPage, SchineseLibraryGetsTheSmallerFontUntilThePageCloses) {
  // The language is taken from the string library, so it has to change before the page is created.
  c_->hResStrings = TestLibrary();
  HWND page = Open();
  ASSERT_NE(c_->hSupportFont, nullptr);
  for (int id : {kIdSupportXpsLabel, kIdSupportNotice1})
    EXPECT_EQ(SendDlgItemMessageW(page, id, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(c_->hSupportFont)) << id;
  // Notice2 is not given the smaller font, so its font serves as the reference for what the other
  // two controls must return to.
  const LRESULT own = SendDlgItemMessageW(page, kIdSupportNotice2, WM_GETFONT, 0, 0);
  // Called directly while the page is still open, because the controls could not be asked for
  // their font after it had closed.
  DeleteSupportFont(page, c_);
  EXPECT_EQ(c_->hSupportFont, nullptr);
  for (int id : {kIdSupportXpsLabel, kIdSupportNotice1})
    EXPECT_EQ(SendDlgItemMessageW(page, id, WM_GETFONT, 0, 0), own) << id;
}

TEST_F(SupportPage, WebUpdateButtonByOptionAvailabilityAndPermission) {
  // Option 2 hides the button and 0 greys it out even with the updater installed. With 1, 3 or no
  // value the button is usable, provided the updater is found and the page is editable.
  struct Case {
    DWORD option;  // printer data "WU"; 99 leaves it missing (3)
    bool installed;
    DWORD permission;
    bool visible, enabled;
  } cases[] = {
      {2, true, 1, false, false},  // hidden
      {0, true, 1, true, false},   // disabled
      {99, false, 1, true, false}, // nothing installed
      {99, true, 1, true, true},
      {1, true, 1, true, true},
      {3, true, 0, true, false},   // the page is not editable
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "option " << k.option << " installed " << k.installed);
    // Printer data lasts from one round to the next, so the case without a value has to delete
    // what an earlier round stored.
    if (k.option != 99) SetDword(u"WU", k.option);
    else DeletePrinterDataW(printer_, u"WU");
    // Only the registry key is removed. The program files from earlier rounds remain, so the third
    // case shows that the missing key alone makes the updater unavailable.
    if (k.installed) InstallUpdater();
    else RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\WebUpdate");
    c_->bPermission = k.permission;
    HWND page = Open();
    EXPECT_EQ(IsWindowVisible(GetDlgItem(page, kIdSupportWebUpdate)) != 0, k.visible);
    EXPECT_EQ(IsWindowVisible(GetDlgItem(page, kIdSupportWebUpdateLabel)) != 0, k.visible);
    // The enabled state is not checked for the hidden button, where it makes no difference to the
    // user.
    if (k.visible) {
      EXPECT_EQ(IsWindowEnabled(GetDlgItem(page, kIdSupportWebUpdate)) != 0, k.enabled);
    }
    DestroyWindow(page_);
    page_ = nullptr;
  }
}

TEST_F(SupportPage, WebUpdateStartsTheUpdaterWithItsCommandLine) {
  InstallUpdater();
  HWND page = Open();
  ASSERT_TRUE(IsWindowEnabled(GetDlgItem(page, kIdSupportWebUpdate)));
  QvUiClick(GetDlgItem(page, kIdSupportWebUpdate));
  // The shell call is recorded, so the test can read the program, its parameters and its folder.
  // The driver name is quoted in the parameters because it may contain spaces, and 0x409 is the
  // language identifier of US English.
  const auto calls = QvShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, u"open");
  EXPECT_EQ(calls[0].file, SystemDir() + u"\\qvupdater.exe");
  EXPECT_EQ(calls[0].parameters, u"-d \"" + std::u16string(c_->pDriverName) + u"\" -a \"QZ\" -v \"1.03\" -l \"0x409\"");
  EXPECT_EQ(calls[0].directory, u"C:\\");
  EXPECT_EQ(calls[0].showCmd, SW_SHOWNORMAL);
}

// The parameters put each value between quotes. With the first value below, -a would end after QZ
// and the rest would be read as a further option, so quotes and control characters must lead to a
// refusal.
TEST_F(SupportPage, AValueThatWouldBreakTheQuotesOffersNoUpdate) {
  for (const std::u16string& value : std::vector<std::u16string>{u"QZ\" -x \"evil", u"QZ\nX", u"QZ\tX"}) {
    SetString(u"WebUpdate", value);
    // The key is created under the very same value, so the updater counts as installed and a
    // refusal can only come from the characters in the value.
    InstallUpdater(value);
    EXPECT_FALSE(IsWebUpdateAvailable(c_));
    // The three functions are asked one by one, since each has to refuse by itself and not rely on
    // the page having disabled its button.
    WCHAR line[512];
    EXPECT_FALSE(BuildWebUpdateParameters(c_, line, 512));
    EXPECT_FALSE(StartWebUpdate(c_));
  }
  // A plain value makes the update available again. This shows that the refusal further down is
  // caused by the quotes in the driver name.
  SetString(u"WebUpdate", u"QZ");
  InstallUpdater();
  EXPECT_TRUE(IsWebUpdateAvailable(c_));
  std::u16string quoted = u"KR \"7300\"";
  c_->pDriverName = quoted.data();
  EXPECT_FALSE(IsWebUpdateAvailable(c_));
  EXPECT_TRUE(QvShellExecuteCalls().empty());
}

// The option works like the one for the web update: 2 hides the button along with its label,
// group, text and separator, and 0 leaves it visible but disabled.
TEST_F(SupportPage, SolutionCenterOptionHidesOrDisablesTheSupportWebPage) {
  SetDword(u"QSC", 2);
  HWND page = Open();
  for (int id : {kIdSupportWeb, kIdSupportWebLabel, kIdSupportGroup, kIdSupportText, kIdSupportSeparator})
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, id))) << id;
  DestroyWindow(page_);
  // page_ still holds the destroyed window here, but the next Open replaces it straight away.
  SetDword(u"QSC", 0);
  page = Open();
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, kIdSupportWeb)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, kIdSupportWeb)));
}

TEST_F(SupportPage, SupportWebPageOpensOnlyAnHttpAddressOfTheSetting) {
  // The driver ships no address: the button opens nothing.
  HWND page = Open();
  ASSERT_TRUE(IsWindowEnabled(GetDlgItem(page, kIdSupportWeb)));
  QvUiClick(GetDlgItem(page, kIdSupportWeb));
  EXPECT_TRUE(QvShellExecuteCalls().empty());

  // The scheme is compared without regard to case and the base address is kept as written. Model
  // and language are encoded as UTF-8 bytes, so the Chinese character becomes %E4%B8%AD, and & and
  // = cannot split the query. An empty base, another scheme or a space in the base is refused.
  struct Case {
    const char16_t *base, *model, *language, *expected;  // expected null: refused
  } cases[] = {
      {u"https://support.example/cgi/q.cgi", u"Prn418", u"en",
       u"https://support.example/cgi/q.cgi?MDL=Prn418&LNG=en&SRC=DRIVER"},
      {u"HTTP://support.example/q", u"A&B=C D", u"zh-\u4E2D",
       u"HTTP://support.example/q?MDL=A%26B%3DC%20D&LNG=zh-%E4%B8%AD&SRC=DRIVER"},
      {u"", u"Prn418", u"en", nullptr},
      {u"file:///C:/Windows/notepad.exe", u"Prn418", u"en", nullptr},
      {u"javascript:alert(1)", u"Prn418", u"en", nullptr},
      {u"https://support.example/a b", u"Prn418", u"en", nullptr},
  };
  for (const Case& k : cases) {
    WCHAR out[512] = {};
    EXPECT_EQ(BuildSupportWebAddress(k.base, k.model, k.language, out, 512) != 0, k.expected != nullptr);
    if (k.expected != nullptr) {
      EXPECT_EQ(std::u16string(out), k.expected);
    }
  }

  // An address set: printer data "QSCP" encoded into its query.
  SetString(u"QSCP", u"Prn&418");
  EXPECT_TRUE(OpenSupportWebPage(c_, u"https://support.example/q.cgi"));
  const auto calls = QvShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, u"open");
  EXPECT_EQ(calls[0].file, u"https://support.example/q.cgi?MDL=Prn%26418&LNG=en&SRC=DRIVER");
  EXPECT_EQ(calls[0].directory, u"C:\\");
  // Without the language string nothing opens.
  SetCurrentResourceLibrary(nullptr);
  EXPECT_FALSE(OpenSupportWebPage(c_, u"https://support.example/q.cgi"));
  // The list still holds the earlier call, so an unchanged size of 1 means that nothing new was
  // opened.
  EXPECT_EQ(QvShellExecuteCalls().size(), 1u);
}

// The archive's records, walked from its central directory.
struct ZipRecord {
  std::string name;
  uint16_t version, flags, time, date;
  bool descriptor;  // a data descriptor with the directory's CRC and sizes follows the data
};
// Reads a little-endian number from its highest byte down: the bytes 50 4B 05 06 give 0x06054B50.
// The cast to unsigned char keeps bytes above 0x7F from being sign-extended. There is no range
// check, so the caller must stay within the string.
uint32_t Le(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
  return v;
}
std::vector<ZipRecord> WalkZip(const std::string& z) {
  std::vector<ZipRecord> out;
  // The end record takes 22 bytes when the archive has no comment, so it is looked for only at
  // that place. The archive must be at least that long; if the signature differs, the list comes
  // back empty and the caller's size check fails.
  const size_t end = z.size() - 22;
  if (Le(z, end, 4) != 0x06054b50) return out;
  // Offset 16 of the end record holds the position of the central directory, and offset 10 the
  // number of its entries.
  size_t at = Le(z, end + 16, 4);
  for (uint32_t n = Le(z, end + 10, 2); n > 0; --n) {
    const uint32_t crc = Le(z, at + 16, 4), packed = Le(z, at + 20, 4), size = Le(z, at + 24, 4);
    const size_t nameLength = Le(z, at + 28, 2), local = Le(z, at + 42, 4);
    // The name is taken from the directory, while version, flags, time and date come from the
    // local header, which is the part under test.
    ZipRecord r{z.substr(at + 46, nameLength), uint16_t(Le(z, local + 4, 2)), uint16_t(Le(z, local + 6, 2)),
                uint16_t(Le(z, local + 10, 2)), uint16_t(Le(z, local + 12, 2)), false};
    // The lengths of the name and the extra field are read again from the local header, because
    // its extra field may differ from the one in the directory.
    const size_t data = local + 30 + Le(z, local + 26, 2) + Le(z, local + 28, 2);
    const size_t d = data + packed;
    // The descriptor begins with its signature and must repeat the directory's CRC, packed size
    // and full size. The CRC in the local header must be 0, as it is not yet known when that
    // header is written.
    r.descriptor = Le(z, d, 4) == 0x08074b50 && Le(z, d + 4, 4) == crc && Le(z, d + 8, 4) == packed &&
                   Le(z, d + 12, 4) == size && Le(z, local + 14, 4) == 0;
    out.push_back(r);
    // A directory entry is 46 bytes followed by the name, the extra field and the comment.
    at += 46 + nameLength + Le(z, at + 30, 2) + Le(z, at + 32, 2);
  }
  return out;
}

TEST_F(SupportPage, PrintSettingsSendsThePackageAsOneRawJob) {
  // The printer keeps its printed jobs so that the job can be looked at.
  LPBYTE info = FetchPrinterInfo(printer_, 2);
  ASSERT_NE(info, nullptr);
  auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info);
  // Without this attribute the spooler would delete the job once it was printed, and the search
  // for it below would find nothing.
  p2->Attributes |= PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
  ASSERT_TRUE(SetPrinterW(printer_, 2, info, 0));
  GlobalFree(info);
  CreateDirectoryW(u"C:\\out", nullptr);
  QvSetSetting("QV_PRINT_OUTPUT", "C:\\out\\printer.bin");

  HWND page = Open();
  QvUiClick(GetDlgItem(page, kIdSupportPrintSettings));
  // Reset before the first check, so that a failing ASSERT cannot leave the redirected output
  // behind for other tests.
  QvSetSetting("QV_PRINT_OUTPUT", nullptr);
  const std::string printed = ReadRootFile(u"C:\\out\\printer.bin");
  // The sizes must agree before memcmp runs, or it could read past the end of the package.
  ASSERT_EQ(printed.size(), g_PrintSettingsPackageSize);
  EXPECT_EQ(std::memcmp(printed.data(), g_PrintSettingsPackage, printed.size()), 0);
  bool found = false;
  // The button does not report the job's id, so the low ids are tried in turn. The first GetJobW
  // call passes no buffer and only asks for the size; an id without a job leaves need at 0 and is
  // skipped.
  for (DWORD id = 1; id < 16 && !found; ++id) {
    DWORD need = 0;
    if (GetJobW(printer_, id, 1, nullptr, 0, &need) || need == 0) continue;
    std::vector<BYTE> job(need);
    ASSERT_TRUE(GetJobW(printer_, id, 1, job.data(), need, &need));
    const auto* j = reinterpret_cast<const JOB_INFO_1W*>(job.data());
    EXPECT_EQ(std::u16string(j->pDocument), u"Maintenance_ink_pr");
    EXPECT_EQ(std::u16string(j->pDatatype), u"RAW");
    found = true;
  }
  EXPECT_TRUE(found);

  // What reached the printer, read back as a ZIP: the entries in order.
  const std::string path = RealPath(u"C:\\out\\printer.bin");
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error;
  ASSERT_TRUE(ReadZipEntries(path, &entries, &error)) << error;
  // The package is interleaved: a part is split into numbered pieces, with pieces of other parts
  // between them, and the last one is marked ".last". The content types thus grow as parts are
  // added. The job ticket and the page are stored whole.
  const std::vector<std::string> names = {"[Content_Types].xml/[0].piece",
                                          "_rels/.rels/[0].piece",
                                          "[Content_Types].xml/[1].piece",
                                          "FixedDocumentSequence.fdseq/[0].piece",
                                          "[Content_Types].xml/[2].piece",
                                          "_rels/FixedDocumentSequence.fdseq.rels/[0].piece",
                                          "[Content_Types].xml/[3].piece",
                                          "Metadata/Job_PT.xml",
                                          "[Content_Types].xml/[4].piece",
                                          "Documents/1/FixedDocument.fdoc/[0].piece",
                                          "[Content_Types].xml/[5].piece",
                                          "Documents/1/Pages/1.fpage",
                                          "Documents/1/FixedDocument.fdoc/[1].last.piece",
                                          "_rels/FixedDocumentSequence.fdseq.rels/[1].last.piece",
                                          "FixedDocumentSequence.fdseq/[1].last.piece",
                                          "_rels/.rels/[1].last.piece",
                                          "[Content_Types].xml/[6].last.piece"};
  ASSERT_EQ(entries.size(), names.size());
  const std::string bom = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(entries[i].first, names[i]);
    // Only the first piece of a part carries the byte order mark and the XML declaration. A later
    // piece continues the same document, and a second declaration in the middle would make the
    // joined text invalid. The two whole entries also start without the mark.
    const bool first = names[i].find("[0].piece") != std::string::npos;
    EXPECT_EQ(entries[i].second.rfind(bom, 0) == 0, first) << names[i];
  }
  // The pieces join into whole documents.
  std::string types;
  // Joining in archive order is enough because the names checked above place the pieces in rising
  // order.
  for (const auto& e : entries)
    if (e.first.rfind("[Content_Types].xml/", 0) == 0) types += e.second;
  EXPECT_NE(types.find("PartName=\"/Metadata/Job_PT.xml\" ContentType=\"application/vnd.ms-printing.printticket+xml\""),
            std::string::npos);
  EXPECT_EQ(types.substr(types.size() - 8), "</Types>");
  // Entry 7 is Metadata/Job_PT.xml and entry 11 below is the page; the loop above has already
  // compared both names.
  const std::string& ticket = entries[7].second;
  EXPECT_EQ(ticket.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_NE(ticket.find(std::string("xmlns:ns0001=\"") + kMakerKeywordsNamespaceUtf8 + "\""), std::string::npos);
  // The media size is in micrometres: 210000 by 297000 is A4, 210 by 297 mm. The page's width and
  // height further down describe the same sheet in units of 1/96 inch.
  for (const char* part : {"<psf:Option name=\"psk:ISOA4\">", ">210000</psf:Value>", ">297000</psf:Value>",
                           "<psf:Option name=\"psk:Portrait\" />", "<psf:Property name=\"ns0001:SpecialOutputModeData\">",
                           "<psf:Property name=\"ns0001:SpecialOutputMode\">",
                           "<psf:Value xsi:type=\"xsd:string\">PrintSettings</psf:Value>"})
    EXPECT_NE(ticket.find(part), std::string::npos) << part;
  EXPECT_EQ(entries[11].second.rfind("<FixedPage ", 0), 0u);
  EXPECT_NE(entries[11].second.find("Width=\"793.76\" Height=\"1122.56\" xml:lang=\"und\""), std::string::npos);

  // Each local header: version 20, flag 8, the entry time, a data descriptor.
  const std::vector<ZipRecord> records = WalkZip(printed);
  ASSERT_EQ(records.size(), names.size());
  for (const ZipRecord& r : records) {
    EXPECT_EQ(r.version, 20) << r.name;
    EXPECT_EQ(r.flags, 8) << r.name;
    // The packed time holds hours, minutes and seconds divided by two, so these values stand for
    // 11:38:28. The packed date counts its years from 1980.
    EXPECT_EQ(r.time, (11 << 11) | (38 << 5) | 14) << r.name;
    EXPECT_EQ(r.date, (27 << 9) | (1 << 5) | 22) << r.name;
    EXPECT_TRUE(r.descriptor) << r.name;
  }
}

// Both functions must report failure instead of sending something: the first gets no printer, the
// second the id of a button other than the one for the settings page.
TEST_F(SupportPage, RawJobFailsWithoutAPrinter) {
  const BYTE data[] = {1, 2, 3};
  EXPECT_FALSE(SendRawPrinterJob(nullptr, data, 3));
  EXPECT_FALSE(PrintSettingsPage(c_, kIdSupportCheckSetting));
}

// The page as the sheet shows it, and Check Setting opened from it.
TEST_F(SupportPage, InTheSheetAndCheckSettingFromIt) {
  PlaceModuleInDriverFolder();
  // The pictures from the bitmap library beside the module.
  const char* build = std::getenv("QV_BUILD_DIR");
  std::ifstream in(std::string(build != nullptr ? build : ".") + "/modules/qvuibmp.DLL", std::ios::binary);
  WriteRootFile(std::u16string(kDriverDir) + u"qvuibmp.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
  SetString(u"BmpDLL", u"qvuibmp.DLL");
  // The address of a static variable serves as a module handle that is not null.
  static char anchor;
  // Both classes are registered before the sheet opens, because a dialog cannot be created while
  // the class of one of its controls is unknown.
  RegisterMicroScrollClass(reinterpret_cast<HMODULE>(&anchor));
  RegisterFrameClass(reinterpret_cast<HMODULE>(&anchor));
  bool checked = false;
  QvUiOnModal(QvModalKind::kSheet, u"", [&](HWND sheet) {
    // The printing preferences: Basic, Advanced, Support.
    ASSERT_TRUE(QvSheetClickTab(sheet, 2));
    HWND page = QvSheetPages(sheet)[2];
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Text(page, kIdSupportVersion), u"Version 1.03");
    EXPECT_TRUE(QvUiScreenshot(sheet, ScreenshotFolder() + "/support_page.png"));
    // Registered inside the sheet's handler and before the click, since the click returns only
    // after the Check Setting dialog has closed. The sheet is then cancelled, which gives the
    // IDCANCEL expected below.
    QvUiOnModal(QvModalKind::kDialog, u"#128", [&](HWND dlg) {
      checked = Text(dlg, kIdCheckSettingText).rfind(u"Paper Size\t", 0) == 0;
      QvUiKeys("Enter");
    });
    QvUiClick(GetDlgItem(page, kIdSupportCheckSetting));
    QvUiClick(GetDlgItem(sheet, IDCANCEL));
  });
  std::vector<BYTE> out(kDocumentPropertiesSize);
  std::u16string name = kPrinterName;
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name.data(), reinterpret_cast<DEVMODEW*>(out.data()), nullptr,
                                  DM_IN_PROMPT | DM_OUT_BUFFER),
            IDCANCEL);
  // The inner handler sets this flag only if it ran and found the summary. Without this check, a
  // dialog that never opened would go unnoticed.
  EXPECT_TRUE(checked);
}

}  // namespace

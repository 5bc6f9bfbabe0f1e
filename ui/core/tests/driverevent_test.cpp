// The driver event (the driver's removal), the printer upgrade with its
// forms, the description's forms when an add is refused, and the release of
// the colour-settings library's images.
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/forms.h"
#include "core/uicontext.h"
#include "settings_fixture.h"
#include "win32/memory.h"
#include "win32/modules.h"

namespace {

class DriverEventTest : public SettingsTest {
 protected:
  static constexpr const char16_t* kCache = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\QV7300ZE.QDD";

  void SetUp() override {
    SettingsTest::SetUp();
    AddModelPrinter();
  }
  DWORD FormsState() {
    DWORD v = 0xFFFFFFFF;
    auto bytes = GetValue(u"Forms?");
    if (bytes.size() == 4) std::memcpy(&v, bytes.data(), 4);
    return v;
  }
  // The spooler's forms: name -> flags.
  std::map<std::u16string, DWORD> Forms() {
    std::map<std::u16string, DWORD> forms;
    DWORD count = 0;
    LPBYTE block = FetchForms(printer_, &count);
    for (DWORD i = 0; block != nullptr && i < count; ++i) {
      const auto& f = reinterpret_cast<const FORM_INFO_1W*>(block)[i];
      forms[f.pName] = f.Flags;
    }
    GlobalFree(block);
    return forms;
  }
  void AddUserForm(const char16_t* name) {
    std::u16string n = name;
    FORM_INFO_1W form{FORM_USER, n.data(), {100000, 100000}, {0, 0, 100000, 100000}};
    ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&form))) << GetLastError();
  }
  BOOL Upgrade(DWORD level = 1) {
    std::u16string name = kPrinterName, old = kDriverDir;
    DRIVER_UPGRADE_INFO_1 info{name.data(), old.data()};
    return DrvUpgradePrinter(level, reinterpret_cast<LPBYTE>(&info));
  }
  // The model's description with one more paper of no size ("Odd").
  void UseDescriptionWithASizelessPaper() {
    std::string text = ModelDescriptionText();
    const size_t at = text.find("*PageSize A4/A4:");
    ASSERT_NE(at, std::string::npos);
    text.insert(at, "*PageSize Odd/Odd: \"<</PageSize [0 0]>> setpagedevice\"\n");
    WriteRootFile(kDataFile, text);
  }
};

TEST_F(DriverEventTest, RemovingTheDriverDeletesItsDescriptionCache) {
  std::u16string data = kDataFile;
  DRIVER_INFO_3W info{};
  info.pDataFile = data.data();
  const struct {
    DWORD event, level;
    bool withInfo, deleted;
  } cases[] = {
      {DRIVER_EVENT_DELETE, 3, true, true},  {DRIVER_EVENT_DELETE, 2, true, true},
      {DRIVER_EVENT_DELETE, 1, true, false}, {DRIVER_EVENT_DELETE, 4, true, false},
      {DRIVER_EVENT_DELETE, 3, false, false}, {1, 3, true, false},
  };
  for (const auto& c : cases) {
    WriteRootFile(kCache, "cache");
    EXPECT_TRUE(DrvDriverEvent(c.event, c.level, c.withInfo ? reinterpret_cast<LPBYTE>(&info) : nullptr, 0));
    EXPECT_EQ(std::filesystem::exists(RealPath(kCache)), !c.deleted) << c.event << "/" << c.level;
  }
  // A missing cache is no error.
  std::filesystem::remove(RealPath(kCache));
  EXPECT_TRUE(DrvDriverEvent(DRIVER_EVENT_DELETE, 3, reinterpret_cast<LPBYTE>(&info), 0));
}

TEST_F(DriverEventTest, UpgradeCases) {
  const std::set<std::u16string> papers = {u"Organizer J", u"B5 (ISO)", u"A4 Long"};  // no built-in forms
  const struct {
    const char* what;
    DWORD formsBefore;          // 0xFFFFFFFF: absent
    std::vector<const char16_t*> userForms;
    DWORD level;
    BOOL result;
    DWORD formsAfter;
    bool userFormsKept;
  } cases[] = {
      {"level 2 is refused", 2, {u"Organizer J"}, 2, FALSE, 2, true},
      {"no user form named like a paper", 2, {u"My paper"}, 1, TRUE, 2, true},
      {"a user form named like a paper is replaced", 2, {u"Organizer J", u"My paper"}, 1, TRUE, 2, false},
      {"a sizeless paper's user form goes too", 2, {u"Odd"}, 1, TRUE, 2, false},
      {"names are compared with case", 2, {u"organizer j"}, 1, TRUE, 2, true},
      {"forms never added: no deletion", 0xFFFFFFFF, {u"Organizer J"}, 1, TRUE, 0xFFFFFFFF, true},
  };
  UseDescriptionWithASizelessPaper();
  for (const auto& c : cases) {
    for (const auto& [name, flags] : Forms())
      if (flags != FORM_BUILTIN) DeleteFormW(printer_, name.c_str());
    DeletePrinterDataW(printer_, u"Forms?");
    if (c.formsBefore != 0xFFFFFFFF) SetDword(u"Forms?", c.formsBefore);
    for (const char16_t* name : c.userForms) AddUserForm(name);
    SetLastError(0);
    EXPECT_EQ(Upgrade(c.level), c.result) << c.what;
    if (!c.result) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
    }
    EXPECT_EQ(FormsState(), c.formsAfter) << c.what;
    const auto forms = Forms();
    for (const char16_t* name : c.userForms) {
      const bool kept = forms.count(name) != 0 && forms.at(name) == FORM_USER;
      const bool paper = papers.count(name) != 0 || std::u16string(name) == u"Odd";
      EXPECT_EQ(kept, paper ? c.userFormsKept : true) << c.what;
    }
    if (!c.userFormsKept) {
      // Every paper with a size came back as a printer form; the sizeless one did not.
      for (const auto& paper : papers) EXPECT_EQ(forms.count(paper) ? forms.at(paper) : 99u, FORM_PRINTER) << c.what;
      EXPECT_EQ(forms.count(u"Odd"), 0u) << c.what;
    }
  }
  SetLastError(0);
  EXPECT_FALSE(DrvUpgradePrinter(1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(DriverEventTest, UpgradeRewritesTheRecordsOrFails) {
  DeletePrinterDataW(printer_, u"PrinterData");
  ASSERT_TRUE(Upgrade());
  EXPECT_FALSE(GetValue(u"PrinterData").empty());  // a missing record is built and written
  // A tray-form table of the older form that cannot be converted fails the
  // upgrade and stays as it was.
  const std::u16string broken(u"Tray1\0A4\0MP", 11);
  std::vector<BYTE> bytes(broken.size() * 2);
  std::memcpy(bytes.data(), broken.data(), bytes.size());
  SetDword(u"TrayFormSize", 22);
  SetBinary(u"TrayFormTable", bytes);
  EXPECT_FALSE(Upgrade());
  EXPECT_EQ(GetValue(u"TrayFormTable"), bytes);
  // Without a description nothing is upgraded.
  std::filesystem::remove(RealPath(kDataFile));
  std::filesystem::remove(RealPath(kCache));
  EXPECT_FALSE(Upgrade());
}

TEST_F(DriverEventTest, FormsStayToBeAddedWhenAnAddIsRefused) {
  // A paper whose name the spooler refuses as a form name.
  std::string text = ModelDescriptionText();
  const size_t at = text.find("*PageSize A5/A5:");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 16, "*PageSize A5/A5\\Half:");
  DescImage desc = CompileText(text, kDataFile);
  ASSERT_NE(desc, nullptr);
  DeletePrinterDataW(printer_, u"Forms?");
  ASSERT_TRUE(AddDescriptionForms(printer_, desc.get()));
  EXPECT_EQ(FormsState(), 0xFFFFFFFFu);
  EXPECT_EQ(Forms().count(u"Organizer J"), 1u);  // the others were added
  // Once every form is there (or exists already), "Forms?" is written.
  ASSERT_TRUE(AddDescriptionForms(printer_, Desc()));
  EXPECT_EQ(FormsState(), 2u);
}

TEST_F(DriverEventTest, TheColourLibraryDropsItsImages) {
  std::filesystem::create_directories(RealPath(u"C:\\drv"));
  std::filesystem::copy_file(QV_TEST_COLORLIB, RealPath(u"C:\\drv\\qvuifont.DLL"));
  HMODULE library = LoadLibraryW(u"C:\\drv\\qvuifont.DLL");
  ASSERT_NE(library, nullptr);
  auto log = reinterpret_cast<const char* (*)()>(GetProcAddress(library, "ColorLibraryLog"));
  ASSERT_NE(log, nullptr);
  ReleaseColorLibraryImages(library);
  EXPECT_STREQ(log(), "init Quendel,KR-7300ZE,QZ07;delete 119,4;exit 119;");
  // A failed start asks nothing more.
  QvSetSetting("QV_COLORLIB_INIT", "-3");
  ReleaseColorLibraryImages(library);
  QvSetSetting("QV_COLORLIB_INIT", nullptr);
  EXPECT_STREQ(log(), "init Quendel,KR-7300ZE,QZ07;delete 119,4;exit 119;init Quendel,KR-7300ZE,QZ07;");
  FreeLibrary(library);
  // No library, or one without the entries: nothing happens.
  ReleaseColorLibraryImages(nullptr);
  WriteRootFile(u"C:\\drv\\plain.DLL", "a data module");
  HMODULE plain = LoadLibraryExW(u"C:\\drv\\plain.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (plain != nullptr) {
    ReleaseColorLibraryImages(plain);
    FreeLibrary(plain);
  }
}

}  // namespace

// The sheets: the document properties without a user interface, the
// document sheet's protocol (over a recording stand-in of the common
// property-sheet service and over the real sheet, headless), the paper
// correction, the device-function list, the desktop program's start and the
// device sheet's printer data.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "compstui/compstui.h"
#include "core/entrypoints.h"
#include "core/forms.h"
#include "core/settings_ini.h"
#include "pages/controls.h"
#include "pages/sheet.h"
#include "pages_fixture.h"
#include "spooler/winddiui.h"
#include "user/htmlhelp.h"
#include "win32/modules.h"
#include "win32/profile.h"
#include "win32/registry.h"

namespace {

// The service's side of INIT: the pages the sheet function inserts or adds.
struct RecordedPage {
  // A shallow copy: its string pointers still refer to the sheet function's memory, so the title
  // is kept separately as an owned string.
  PROPSHEETPAGEW record;
  std::u16string title;
  // The position asked for by an insertion, or -1 for a page that was added without one.
  LPARAM index;
};
// Tests reset this by assigning FakeService{} to the fixture's member, which leaves g_service
// pointing at the same object.
struct FakeService {
  std::vector<RecordedPage> pages;
  // Compared with the number of pages recorded so far, so 1 lets the first page in and refuses the
  // second. A refused page is not recorded, so the count stands still and later pages are refused
  // as well. The default -1 matches no count.
  int refuseAt = -1;                  // the insertion that returns 0
  std::vector<LPARAM> results;        // CPSFUNC_SET_RESULT's results
};
// The callback reaches the record through this global, since the handle it gets is a plain dummy
// value. SetUp points it at the fixture's member, and it must be set before a sheet function runs.
FakeService* g_service = nullptr;

// Plays the service for one call. Page insertions and additions end in the same record, results
// are collected and answered with 1, and other functions get 0.
LONG_PTR CALLBACK RecordingService(HANDLE, UINT function, LPARAM lParam1, LPARAM lParam2) {
  FakeService& s = *g_service;
  const PROPSHEETPAGEW* page = nullptr;
  if (function == CPSFUNC_INSERT_PSUIPAGEW) {
    const auto* insert = reinterpret_cast<const INSERTPSUIPAGE_INFO*>(lParam2);
    EXPECT_EQ(insert->cbSize, INSERTPSUIPAGE_INFO_SIZE);
    EXPECT_EQ(insert->Type, PSUIPAGEINSERT_PROPSHEETPAGE);
    EXPECT_EQ(insert->Mode, INSPSUIPAGE_MODE_INDEX);
    page = reinterpret_cast<const PROPSHEETPAGEW*>(insert->dwData1);
  } else if (function == CPSFUNC_ADD_PROPSHEETPAGEW) {
    page = reinterpret_cast<const PROPSHEETPAGEW*>(lParam1);
  } else if (function == CPSFUNC_SET_RESULT) {
    s.results.push_back(lParam2);
    return 1;
  }
  // Neither a page nor a result: the function is not one this recorder answers, so it reports
  // failure.
  if (page == nullptr) return 0;
  if (int(s.pages.size()) == s.refuseAt) return 0;
  s.pages.push_back({*page, page->pszTitle, function == CPSFUNC_INSERT_PSUIPAGEW ? lParam1 : -1});
  // The handle of a recorded page is nonzero and counts up from 101 for the first page, the same
  // value that SetResult passes as the page's handle.
  return LONG_PTR(100 + s.pages.size());
}

// The default filler makes untouched bytes recognizable: a buffer that still equals Pattern(size)
// after a call was not changed by it.
std::vector<BYTE> Pattern(size_t size, BYTE value = 0xAB) { return std::vector<BYTE>(size, value); }
// Dm and Drv are views into the vector, not copies. They go stale when the vector is resized or
// destroyed.
DEVMODEW* Dm(std::vector<BYTE>& b) { return reinterpret_cast<DEVMODEW*>(b.data()); }
DRVDEVMODE* Drv(std::vector<BYTE>& b) { return reinterpret_cast<DRVDEVMODE*>(b.data()); }

}  // namespace

// Drives the document sheet's function by hand, reason by reason, in the place of the service.
// Init builds the two parameter blocks and sends INIT, after which the UiContext travels in
// info_.UserData. Tests then change the working DEVMODE through Context(), send SetResult, and
// finish with DESTROY. A new Init overwrites info_, so an open context has to be destroyed first.
class SheetTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    g_service = &service_;
    name_ = kPrinterName;
    PlaceModuleInDriverFolder();  // the settings INI beside the module
    // The module entry's classes, which the templates use.
    static char anchor;
    // The module handle passed here is the address of a static in this test program, which is
    // nonzero and stays valid for the whole run.
    RegisterMicroScrollClass(reinterpret_cast<HMODULE>(&anchor));
    RegisterFrameClass(reinterpret_cast<HMODULE>(&anchor));
  }
  void TearDown() override {
    // A sheet left open by a failed expectation is closed.
    if (info_.UserData != 0 && !destroyed_) Call(PROPSHEETUI_REASON_DESTROY, 0);
    // Cleared after the DESTROY above, which may still call the service, and before the base class
    // takes the printer away.
    g_service = nullptr;
    // DeskAppTest sets this in its SetUp and relies on this line to keep it from reaching the next
    // test.
    for (const char* s : {"QV_RECORD_FILE"}) QvSetSetting(s, nullptr);
    PagesTest::TearDown();
  }

  // Has to run before Init for the sheet to see it. A failing ASSERT in here ends this helper, not
  // the test that called it.
  void SaveSetting(int value) {
    WCHAR ini[MAX_PATH] = {};
    ASSERT_TRUE(GetSettingsIniPath(printer_, ini));
    WritePrivateProfileStringW(u"Default Setting", u"SaveSetting", value ? u"1" : u"0", ini);
  }

  // The document sheet's function called as the service calls it.
  LONG Call(WORD reason, LPARAM lParam) {
    info_.Reason = reason;
    // Set before the call and whatever it returns, so TearDown does not repeat a DESTROY. A test
    // that expects DESTROY to fail must set the flag back itself.
    if (reason == PROPSHEETUI_REASON_DESTROY) destroyed_ = true;
    return DrvDocumentPropertySheets(&info_, lParam);
  }
  // The header keeps the raw in and out pointers, so the caller's buffers must outlive the later
  // SetResult. UserData starts at 0, and both blocks are members because info_ holds the header's
  // address between calls.
  LONG Init(DWORD fMode, DEVMODEW* in = nullptr, DEVMODEW* out = nullptr) {
    header_ = DOCUMENTPROPERTYHEADER{DOCUMENTPROPERTYHEADER_SIZE, 0, printer_, name_.data(), in, out, 0, fMode};
    info_ = PROPSHEETUI_INFO{PROPSHEETUI_INFO_SIZE, PROPSHEETUI_INFO_VERSION, 0, 0, reinterpret_cast<HANDLE>(1),
                             RecordingService, reinterpret_cast<LPARAM>(&header_), 0, 0};
    // From here TearDown is responsible for the context, unless the test sends DESTROY itself.
    destroyed_ = false;
    return Call(PROPSHEETUI_REASON_INIT, 0);
  }
  LONG SetResult(LRESULT result) {
    // 101 is the handle RecordingService returned for the first page.
    SETRESULT_INFO r{SETRESULT_INFO_SIZE, 0, reinterpret_cast<HANDLE>(101), result};
    return Call(PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&r));
  }
  // Null before a successful INIT, since Init sets UserData to 0.
  UiContext* Context() { return reinterpret_cast<UiContext*>(info_.UserData); }

 public:
  // Public because the case lambdas call it through a SheetTest&. Protected access from a derived
  // test class does not extend to a reference of the base type.
  void WriteFile(const std::u16string& path, const std::string& bytes) { WriteRootFile(path, bytes); }

 protected:

  // The default DEVMODE of the printer, as the no-UI path gives it.
  std::vector<BYTE> DefaultDevMode() {
    // With DM_COPY, no prompt and no input, the driver fills the buffer from the printer alone.
    std::vector<BYTE> out = Pattern(kDocumentPropertiesSize, 0);
    EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), Dm(out), nullptr, DM_COPY), IDOK);
    return out;
  }

  FakeService service_;
  DOCUMENTPROPERTYHEADER header_{};
  PROPSHEETUI_INFO info_{};
  // True once DESTROY was sent, or when TearDown must not send it.
  bool destroyed_ = false;
  // A writable copy of the printer's name, as the entry points take a non-const string.
  std::u16string name_;
};

TEST_F(SheetTest, WithoutAPromptOrAnOutputNothingIsShownAndTheSizeIsTold) {
  std::vector<BYTE> out = Pattern(kDocumentPropertiesSize);
  // Mode 0 asks for nothing, so the answer is the size the caller has to allocate, and the buffer
  // given along stays untouched.
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), Dm(out), nullptr, 0), kDocumentPropertiesSize);
  // Without an output even DM_PROMPT is answered with the size, and no sheet opens.
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), nullptr, nullptr, DM_COPY | DM_PROMPT),
            kDocumentPropertiesSize);
  EXPECT_EQ(out, Pattern(kDocumentPropertiesSize));
  DOCUMENTPROPERTYHEADER h{DOCUMENTPROPERTYHEADER_SIZE, 0, printer_, name_.data(), nullptr, nullptr, 0, DM_COPY};
  // With a null info block the sheet function takes the header from lParam and tells the size
  // twice, as its return value and in cbOut.
  EXPECT_EQ(DrvDocumentPropertySheets(nullptr, reinterpret_cast<LPARAM>(&h)), kDocumentPropertiesSize);
  EXPECT_EQ(h.cbOut, DWORD(kDocumentPropertiesSize));
  // Neither an info block nor a header leaves nothing to work on, which is an error and not a size
  // query.
  EXPECT_EQ(DrvDocumentPropertySheets(nullptr, 0), -1);
  EXPECT_EQ(DrvAdvancedDocumentProperties(nullptr, printer_, name_.data(), nullptr, nullptr),
            kDocumentPropertiesSize);
  EXPECT_TRUE(QvUiTopLevelWindows().empty());
  EXPECT_TRUE(QvUiMessageBoxes().empty());
}

TEST_F(SheetTest, TheNoUiCopyMergesAndASmallerPrivatePartComesBackAsItWas) {
  std::vector<BYTE> out = DefaultDevMode();
  EXPECT_EQ(Dm(out)->dmSize, sizeof(DEVMODEW));
  EXPECT_EQ(Dm(out)->dmDriverExtra, sizeof(PRIVDEVMODE));
  // Four bytes are compared, without a terminator.
  EXPECT_EQ(std::memcmp(Drv(out)->priv.PrivSignature, "PRIV", 4), 0);

  // The caller's DEVMODE changes what it names.
  std::vector<BYTE> in = out;
  Dm(in)->dmOrientation = DMORIENT_LANDSCAPE;
  // The field bit tells the merge that the orientation is meant. The value alone would not say so.
  Dm(in)->dmFields |= DM_ORIENTATION;
  std::vector<BYTE> merged = Pattern(kDocumentPropertiesSize);
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), Dm(merged), Dm(in), DM_IN_BUFFER | DM_COPY), IDOK);
  EXPECT_EQ(Dm(merged)->dmOrientation, DMORIENT_LANDSCAPE);

  // An older caller with a private part of 36 bytes gets those bytes and
  // its version back.
  std::vector<BYTE> old(sizeof(DEVMODEW) + 36, 0);
  // The public part starts from a valid DEVMODE. The copied dmDriverExtra must then be lowered to
  // 36, because it would otherwise announce more bytes than this buffer holds.
  std::memcpy(old.data(), out.data(), sizeof(DEVMODEW));
  Dm(old)->dmDriverVersion = 848;
  Dm(old)->dmDriverExtra = 36;
  // The bytes run from 0x40 to 0x63, so they differ from both the zero fill and the 0xAB of the
  // output. A match can only come from this input.
  for (int i = 0; i < 36; ++i) old[sizeof(DEVMODEW) + i] = BYTE(0x40 + i);
  std::vector<BYTE> back = Pattern(kDocumentPropertiesSize);
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), Dm(back), Dm(old), DM_IN_BUFFER | DM_COPY), IDOK);
  EXPECT_EQ(Dm(back)->dmDriverVersion, 848);
  EXPECT_EQ(Dm(back)->dmDriverExtra, 36);
  EXPECT_EQ(std::vector<BYTE>(back.begin() + sizeof(DEVMODEW), back.begin() + sizeof(DEVMODEW) + 36),
            std::vector<BYTE>(old.begin() + sizeof(DEVMODEW), old.end()));
  EXPECT_EQ(back[sizeof(DEVMODEW) + 36], 0xAB);  // nothing written past it
}

TEST_F(SheetTest, InitInsertsThreePagesOrFourWithSaveSetting) {
  struct Case {
    int saveSetting;
    std::vector<std::u16string> titles;
    // Each page keeps its own index. Without Accessories, index 2 stays unused and Support is
    // still inserted at 3.
    std::vector<LPARAM> indices;
    // Template resource numbers, here 101 plus the page's index.
    std::vector<ULONG_PTR> templates;
  };
  const Case cases[] = {
      {0, {u"Basic", u"Advanced", u"Support"}, {0, 1, 3}, {101, 102, 104}},
      {1, {u"Basic", u"Advanced", u"Accessories", u"Support"}, {0, 1, 2, 3}, {101, 102, 103, 104}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.saveSetting);
    SaveSetting(k.saveSetting);
    // Drops the pages of the previous case, which would otherwise be listed before the new ones.
    service_ = FakeService{};
    ASSERT_EQ(Init(DM_IN_PROMPT | DM_OUT_BUFFER), 1);
    std::vector<std::u16string> titles;
    std::vector<LPARAM> indices;
    std::vector<ULONG_PTR> templates;
    for (const RecordedPage& p : service_.pages) {
      titles.push_back(p.title);
      indices.push_back(p.index);
      // The template is a resource number carried in a pointer, so it is compared as a number and
      // must not be read as a string.
      templates.push_back(reinterpret_cast<ULONG_PTR>(p.record.pszTemplate));
      EXPECT_EQ(p.record.dwSize, DWORD(PROPSHEETPAGEW_SIZE));
      EXPECT_EQ(p.record.dwFlags, DWORD(PSP_USETITLE | PSP_HASHELP));
      EXPECT_EQ(p.record.hInstance, g_hResourceModule);
      // The page record hands the context to the page, and it is the same pointer the service
      // keeps in UserData.
      EXPECT_EQ(p.record.lParam, LPARAM(info_.UserData));
    }
    EXPECT_EQ(titles, k.titles);
    EXPECT_EQ(indices, k.indices);
    EXPECT_EQ(templates, k.templates);
    UiContext* c = Context();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SaveSetting, k.saveSetting);
    EXPECT_EQ(c->bPermission, 1u);
    EXPECT_EQ(c->hBitmapModule, g_hModule);
    ASSERT_NE(c->pOptionTree, nullptr);
    // The option tree has six items in both cases, whether three or four pages are shown.
    EXPECT_EQ(c->pOptionTree->cOptItem, 6);

    PROPSHEETUI_INFO_HEADER header{PROPSHEETUI_INFO_HEADER_SIZE};
    EXPECT_EQ(Call(PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&header)), 1);
    EXPECT_EQ(header.Flags, PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE);
    EXPECT_EQ(std::u16string(header.pTitle), name_);
    EXPECT_EQ(header.IconID, 64062u);
    EXPECT_EQ(Call(PROPSHEETUI_REASON_DESTROY, 1), 1);
  }
}

TEST_F(SheetTest, ThePermissionUserDefaultAndGlobalDefaultFlagsFollowTheModeAndTheSystem) {
  struct Case {
    const char* version;
    DWORD fMode;
    DWORD permission, userDefault;
    bool refreshed;  // the printer's stale global default DEVMODE replaced
  };
  // Under 6.1 and 5.1 the user-default flag follows DM_USER_DEFAULT, while under 5.0 it is 1 even
  // with mode 0. The stored global DEVMODE is replaced just in the rows where permission and user
  // default are both 1. Row three has the user default without permission, so the stale one stays.
  const Case cases[] = {
      {"6.1.7601", DM_USER_DEFAULT, 1, 1, true},
      {"6.1.7601", 0, 1, 0, false},
      {"6.1.7601", DM_USER_DEFAULT | DM_NOPERMISSION, 0, 1, false},
      {"5.0.2195", 0, 1, 1, true},
      {"5.0.2195", DM_NOPERMISSION, 0, 1, false},
      {"5.1.2600", 0, 1, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.version) + " " + std::to_string(k.fMode));
    // A global default of an older form.
    std::vector<BYTE> stale = DefaultDevMode();
    // The mark of the old form. The end of the loop looks for it again to see whether INIT
    // replaced the stored DEVMODE.
    Dm(stale)->dmSpecVersion = 0x400;
    PRINTER_INFO_8W global{Dm(stale)};
    ASSERT_TRUE(SetPrinterW(printer_, 8, reinterpret_cast<LPBYTE>(&global), 0));
    // Set after the stale DEVMODE is stored, so the pretended system version covers INIT to
    // DESTROY and not the preparation.
    QvSetSetting("QV_OS_VERSION", k.version);
    ASSERT_EQ(Init(DM_IN_PROMPT | DM_OUT_BUFFER | k.fMode), 1);
    EXPECT_EQ(Context()->bPermission, k.permission);
    EXPECT_EQ(Context()->bUserDefault, k.userDefault);
    EXPECT_EQ(Call(PROPSHEETUI_REASON_DESTROY, 1), 1);
    QvSetSetting("QV_OS_VERSION", nullptr);
    DWORD needed = 0;
    // The first call has no buffer and is made just for the size, so its failure is expected and
    // not checked.
    GetPrinterW(printer_, 8, nullptr, 0, &needed);
    std::vector<BYTE> block(needed);
    ASSERT_TRUE(GetPrinterW(printer_, 8, block.data(), needed, &needed));
    // pDevMode points into block, which therefore has to live until the last expectation.
    const DEVMODEW* now = reinterpret_cast<PRINTER_INFO_8W*>(block.data())->pDevMode;
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->dmSpecVersion != 0x400, k.refreshed);
  }
}

TEST_F(SheetTest, TheOptionTreeHeaderAndItsItems) {
  ASSERT_EQ(Init(DM_IN_PROMPT | DM_OUT_BUFFER), 1);
  UiContext* c = Context();
  const COMPROPSHEETUI* tree = c->pOptionTree;
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->cbSize, COMPROPSHEETUI_SIZE);
  EXPECT_EQ(tree->Flags, CPSUIF_UPDATE_PERMISSION);
  EXPECT_EQ(tree->hInstCaller, g_hResourceModule);
  // The caller's name is a string resource number carried in the pointer.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(tree->pCallerName), 64717u);
  EXPECT_EQ(tree->UserData, reinterpret_cast<ULONG_PTR>(c));
  EXPECT_EQ(tree->IconID, 64062u);
  EXPECT_EQ(tree->CallerVersion, 0x103);
  EXPECT_EQ(std::u16string(tree->pOptItemName), std::u16string(c->pDriverName));
  ASSERT_EQ(tree->cOptItem, 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(tree->pOptItem[i].cbSize, OPTITEM_SIZE);
    EXPECT_EQ(tree->pOptItem[i].DlgPageIdx, i);
  }
  // The paper item: one choice per paper with its code, the working paper
  // selected.
  const OPTITEM& paper = tree->pOptItem[0];
  ASSERT_NE(paper.pOptType, nullptr);
  EXPECT_EQ(paper.pOptType->Count, c->cPapers);
  // Sel indexes the choices, and dwReserved[0] of a choice holds its paper code. dmPaperSize is
  // signed, so it goes through WORD first: a code with the top bit set would otherwise be
  // sign-extended and never match.
  EXPECT_EQ(paper.pOptType->pOptParam[paper.Sel].dwReserved[0], DWORD(WORD(c->DevMode.dm.dmPaperSize)));

  // Read-only: no update permission; the printer's kind: the bare header;
  // a callback that refuses: none.
  c->bPermission = 0;
  // Kind 3 builds the bare header without asking a callback, so a null one is accepted here. Kind
  // 0 below returns null for it.
  const COMPROPSHEETUI* printer = BuildOptionTree(c, 3, nullptr);
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer->Flags, 0);
  EXPECT_EQ(printer->cOptItem, 0);
  EXPECT_EQ(printer->pOptItem, nullptr);
  // A callback that returns 0 stops the build.
  EXPECT_EQ(BuildOptionTree(c, 0, [](void*) -> LONG { return 0; }), nullptr);
  EXPECT_EQ(BuildOptionTree(c, 0, nullptr), nullptr);
  EXPECT_EQ(Call(PROPSHEETUI_REASON_DESTROY, 1), 1);
}

TEST_F(SheetTest, ARefusedPageOrABrokenContextFails) {
  // Basic is inserted and Advanced is refused, so INIT fails halfway. It must then leave no
  // context behind in UserData.
  service_.refuseAt = 1;
  EXPECT_EQ(Init(DM_IN_PROMPT | DM_OUT_BUFFER), -1);
  EXPECT_EQ(info_.UserData, 0u);
  destroyed_ = true;

  service_ = FakeService{};
  ASSERT_EQ(Init(DM_IN_PROMPT | DM_OUT_BUFFER), 1);
  UiContext* c = Context();
  UiContext* self = c->pSelfEnd;
  // The context carries a pointer to itself as a check. With it cleared, SET_RESULT and DESTROY
  // both refuse to touch the context.
  c->pSelfEnd = nullptr;
  EXPECT_EQ(SetResult(CPSUI_OK), -1);
  EXPECT_EQ(Call(PROPSHEETUI_REASON_DESTROY, 1), -1);
  // The refused DESTROY left the context alive, so restoring the pointer makes it usable again.
  c->pSelfEnd = self;
  // A reason the sheet does not know fails even with an intact context.
  EXPECT_EQ(Call(7, 0), -1);
  // Call marked the sheet as destroyed although that DESTROY failed. Resetting the flag lets
  // TearDown release the context.
  destroyed_ = false;
  info_.lParamInit = 0;
  EXPECT_EQ(Call(PROPSHEETUI_REASON_GET_INFO_HEADER, 0), -1);
  // Put back so that TearDown's DESTROY finds the header again.
  info_.lParamInit = reinterpret_cast<LPARAM>(&header_);
}

TEST_F(SheetTest, SetResultTurnsTheWorkingDevModeIntoTheCallersOutput) {
  const std::u16string calibration = u"C:\\Windows\\system\\qvmoncal.dat";
  // A whole file has 28 bytes: 4 of magic, four 16-bit values with the low byte first, and four
  // floats. A smaller size cuts the end off.
  auto calibrationFile = [](const char* magic, size_t size) {
    std::string bytes(magic, 4);
    for (uint16_t v : {11, 22, 33, 44}) bytes += std::string{char(v & 0xFF), char(v >> 8)};
    for (float f : {0.5f, 1.5f, 2.25f, -1.0f}) bytes += std::string(reinterpret_cast<const char*>(&f), 4);
    return bytes.substr(0, size);
  };
  struct Case {
    const char* name;
    DWORD fMode;
    // Runs between INIT and SET_RESULT and changes the working DEVMODE, or the files SET_RESULT
    // reads.
    std::function<void(SheetTest&, UiContext*)> setup;
    // Runs after SET_RESULT and before DESTROY, while the context still exists.
    std::function<void(const DRVDEVMODE&, UiContext*)> check;
  };
  const Case cases[] = {
      {"user paper", DM_OUT_BUFFER,
       [](SheetTest&, UiContext* c) {
         c->DevMode.dm.dmPaperSize = DMPAPER_USER;
         c->DevMode.priv.UserPaperWidth = 1234;
         c->DevMode.priv.UserPaperLength = 2345;
       },
       [](const DRVDEVMODE& d, UiContext*) {
         EXPECT_EQ(d.dm.dmPaperWidth, 1234);
         EXPECT_EQ(d.dm.dmPaperLength, 2345);
       }},
      {"A4 of the description, 595.28 x 841.89 points", DM_OUT_BUFFER,
       [](SheetTest&, UiContext* c) {
         c->DevMode.dm.dmPaperSize = DMPAPER_A4;
         // Six bytes are the two characters and their terminator.
         std::memcpy(c->DevMode.dm.dmFormName, u"A4", 6);
       },
       [](const DRVDEVMODE& d, UiContext*) {
         // In tenths of a millimetre: 595.28 x 254 / 72 is about 2100.02 and 841.89 x 254 / 72
         // about 2970.00.
         EXPECT_EQ(d.dm.dmPaperWidth, 2100);
         EXPECT_EQ(d.dm.dmPaperLength, 2970);
       }},
      {"Com10, 297 x 684 points, truncated twice", DM_OUT_BUFFER,
       [](SheetTest&, UiContext* c) {
         c->DevMode.dm.dmPaperSize = DMPAPER_ENV_10;
         // Cleared first, so nothing of a previous name remains behind the new terminator.
         std::memset(c->DevMode.dm.dmFormName, 0, sizeof c->DevMode.dm.dmFormName);
         std::memcpy(c->DevMode.dm.dmFormName, u"Com10", 12);
       },
       [](const DRVDEVMODE& d, UiContext*) {
         // 297 x 254 / 72 is 1047.75, and the fraction is dropped, not rounded up to 1048. The
         // length, 684 x 254 / 72, comes out as exactly 2413.
         EXPECT_EQ(d.dm.dmPaperWidth, 1047);   // 104.775 mm
         EXPECT_EQ(d.dm.dmPaperLength, 2413);  // 241.3 mm
       }},
      {"pending watermark", DM_OUT_BUFFER,
       [](SheetTest& t, UiContext* c) {
         WCHAR ini[MAX_PATH];
         GetWatermarkIniPath(ini);
         WritePrivateProfileStringW(u":qnwatermark:", u"2", u"Draft copy", ini);
         // The selection is the key in the INI. SET_RESULT looks up the text under "2" and puts
         // number and name into the output.
         c->WatermarkSelection = 2;
       },
       [](const DRVDEVMODE& d, UiContext* c) {
         EXPECT_EQ(d.priv.WatermarkNumber, 2);
         EXPECT_EQ(std::u16string(d.priv.WatermarkName), u"Draft copy");
         EXPECT_EQ(c->WatermarkSelection, -1);  // the INI is writable
       }},
      {"collate from the job block, stored PIN dropped", DM_OUT_BUFFER | DM_USER_DEFAULT,
       [](SheetTest&, UiContext* c) {
         c->DevMode.priv.JobBlock.JobCollate = 1;
         c->DevMode.dm.dmCollate = 0;
         c->DevMode.priv.MopyPin = 1234;
       },
       [](const DRVDEVMODE& d, UiContext* c) {
         EXPECT_EQ(d.dm.dmCollate, 1);
         EXPECT_EQ(d.priv.MopyPin, -1);
         // The PIN is dropped from the output alone, and the working DEVMODE keeps it. The mode
         // decides: the next case has no DM_USER_DEFAULT, and its PIN goes through.
         EXPECT_EQ(c->DevMode.priv.MopyPin, 1234);
       }},
      {"a job's PIN is kept", DM_OUT_BUFFER, [](SheetTest&, UiContext* c) { c->DevMode.priv.MopyPin = 4321; },
       [](const DRVDEVMODE& d, UiContext*) { EXPECT_EQ(d.priv.MopyPin, 4321); }},
      {"monitor calibration", DM_OUT_BUFFER,
       [&](SheetTest& t, UiContext*) { t.WriteFile(calibration, calibrationFile("QNMC", 28)); },
       [](const DRVDEVMODE& d, UiContext*) {
         EXPECT_EQ(d.priv.MonitorCalibMissing, 0);
         EXPECT_EQ(d.priv.MonitorCalibValues[0], 11);
         EXPECT_EQ(d.priv.MonitorCalibValues[3], 44);
         EXPECT_EQ(d.priv.MonitorCalibFloats[2], 2.25f);
         EXPECT_EQ(d.priv.MonitorCalibFloats[3], -1.0f);
       }},
      {"monitor calibration cut short", DM_OUT_BUFFER,
       [&](SheetTest& t, UiContext*) { t.WriteFile(calibration, calibrationFile("QNMC", 27)); },
       [](const DRVDEVMODE& d, UiContext*) {
         // One byte short rejects the whole file. The values at its start are complete, yet they
         // are not taken over.
         EXPECT_EQ(d.priv.MonitorCalibMissing, 1);
         EXPECT_EQ(d.priv.MonitorCalibValues[0], 0);
       }},
      {"monitor calibration with another magic", DM_OUT_BUFFER,
       [&](SheetTest& t, UiContext*) { t.WriteFile(calibration, calibrationFile("QNMX", 28)); },
       [](const DRVDEVMODE& d, UiContext*) {
         EXPECT_EQ(d.priv.MonitorCalibMissing, 1);
         EXPECT_EQ(d.priv.MonitorCalibFloats[0], 0.0f);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A calibration file left by the previous case would change this one. Removing a file that
    // does not exist is no error.
    std::filesystem::remove(RealPath(calibration));
    std::vector<BYTE> out = Pattern(kDocumentPropertiesSize);
    ASSERT_EQ(Init(DM_IN_PROMPT | k.fMode, nullptr, Dm(out)), 1);
    k.setup(*this, Context());
    EXPECT_EQ(SetResult(CPSUI_OK), 1);
    EXPECT_EQ(info_.Result, ULONG_PTR(CPSUI_OK));
    // The checks read the context as well as the output, so they have to come before DESTROY.
    k.check(*Drv(out), Context());
    EXPECT_EQ(Call(PROPSHEETUI_REASON_DESTROY, 1), 1);
  }
}

TEST_F(SheetTest, SetResultWritesNothingWithoutOkAnOutputModeOrAnOutput) {
  struct Case {
    DWORD fMode;
    bool output;
    LRESULT result;
  };
  // Each case lacks one of the three conditions: the OK result, the output mode, the output
  // buffer. Without any one of them SET_RESULT returns -1.
  for (const Case& k : {Case{DM_OUT_BUFFER, true, CPSUI_CANCEL}, Case{DM_IN_PROMPT, true, CPSUI_OK},
                        Case{DM_OUT_BUFFER, false, CPSUI_OK}}) {
    std::vector<BYTE> out = Pattern(kDocumentPropertiesSize);
    ASSERT_EQ(Init(DM_IN_PROMPT | k.fMode, nullptr, k.output ? Dm(out) : nullptr), 1);
    EXPECT_EQ(SetResult(k.result), -1);
    EXPECT_EQ(out, Pattern(kDocumentPropertiesSize));
    EXPECT_EQ(Call(PROPSHEETUI_REASON_DESTROY, 1), 1);
  }
}

TEST_F(SheetTest, AComTenEnvelopeWithDuplexOpensAsA4) {
  // Must be stored before Init, which reads the printer's equipment into the context.
  SetDword(u"UnitDuplex", 1);  // the duplex unit is installed
  std::vector<BYTE> in = DefaultDevMode();
  Dm(in)->dmPaperSize = DMPAPER_ENV_10;
  std::memset(Dm(in)->dmFormName, 0, sizeof Dm(in)->dmFormName);
  std::memcpy(Dm(in)->dmFormName, u"Com10", 12);
  Dm(in)->dmDuplex = DMDUP_VERTICAL;
  // The fields name paper, form and duplex together, so the conflict reaches the sheet as the
  // caller's explicit wish.
  Dm(in)->dmFields |= DM_PAPERSIZE | DM_DUPLEX | DM_FORMNAME;
  ASSERT_EQ(Init(DM_IN_PROMPT | DM_IN_BUFFER | DM_OUT_BUFFER, Dm(in)), 1);
  UiContext* c = Context();
  EXPECT_EQ(c->DevMode.dm.dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(std::u16string(c->DevMode.dm.dmFormName), u"A4");
  EXPECT_TRUE(c->DevMode.dm.dmFields & DM_FORMNAME);
  // The replacement is a named form. Explicit width and length bits would contradict it.
  EXPECT_FALSE(c->DevMode.dm.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH));
  // The paper item marks the envelopes that duplex refuses.
  const OPTITEM& paper = c->pOptionTree->pOptItem[0];
  int marked = 0;
  for (WORD i = 0; i < paper.pOptType->Count; ++i) {
    const OPTPARAM& p = paper.pOptType->pOptParam[i];
    // A refused envelope stays in the list with a flag, a warning icon and a nonzero lParam. It is
    // not removed, so the indices of the other choices hold.
    if (p.Flags & OPTPF_HIDE) {
      ++marked;
      EXPECT_EQ(p.Flags & OPTPF_OVERLAY_WARNING_ICON, OPTPF_OVERLAY_WARNING_ICON);
      EXPECT_NE(p.lParam, 0);
    }
    if (p.dwReserved[0] == DMPAPER_ENV_10) {
      EXPECT_TRUE(p.Flags & OPTPF_HIDE);
    }
  }
  // A lower bound, since the printer may have further envelopes that duplex refuses.
  EXPECT_GE(marked, 4);  // Com10, Monarch, DL, C5
  EXPECT_EQ(paper.pOptType->pOptParam[paper.Sel].dwReserved[0], DWORD(DMPAPER_A4));
}

TEST_F(SheetTest, TheDeviceListOfPrinterData) {
  struct Case {
    const char16_t* text;  // null: the value is missing
    std::vector<DWORD> list;
  };
  std::u16string forty;
  // Builds "0,1,2,...,9,0,1,..." with 40 entries, eight more than the list takes.
  for (int i = 0; i < 40; ++i) forty += std::u16string(i ? u"," : u"") + char16_t(u'0' + i % 10);
  std::vector<DWORD> first32;
  for (int i = 0; i < 32; ++i) first32.push_back(DWORD(i % 10));
  // A missing value gives the built-in list, while an empty one gives an empty list. An entry that
  // is too long is skipped and its neighbours are kept. 4294967295 is the largest DWORD and stays,
  // whereas 4294967296 is dropped instead of wrapping to 0.
  const Case cases[] = {
      {nullptr, {0, 1, 3, 4, 11, 12}},
      {u"5,8,256", {5, 8, 256}},
      {u"", {}},
      {forty.c_str(), first32},
      {u"1,12345678901234567,3", {1, 3}},
      {u"4294967295,4294967296,2", {4294967295u, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text ? QvUtf16ToUtf8(k.text) : "missing");
    if (k.text != nullptr) {
      SetString(u"DeviceList32", k.text);
    } else {
      // Deleted explicitly, because printer data set by one case lasts into the next.
      DeletePrinterDataW(printer_, u"DeviceList32");
    }
    ASSERT_EQ(Init(DM_IN_PROMPT | DM_OUT_BUFFER), 1);
    UiContext* c = Context();
    EXPECT_EQ(std::vector<DWORD>(c->DeviceList, c->DeviceList + c->cDeviceList), k.list);
    EXPECT_EQ(c->CurrentDevice, 0u);
    EXPECT_EQ(std::vector<BYTE>(c->TabKinds, c->TabKinds + 7), (std::vector<BYTE>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Call(PROPSHEETUI_REASON_DESTROY, 1), 1);
  }
}

TEST_F(SheetTest, TheBitmapLibraryIsABareFileNameBesideQvuiOpenedAsData) {
  PlaceModuleInDriverFolder();
  // A copy of the resource library under another name serves as the bitmap library, so it has real
  // strings to read.
  std::filesystem::copy_file(RealPath(u"C:\\drv\\qvuires.DLL"), RealPath(std::u16string(kDriverDir) + u"qvbmp.DLL"));
  struct Case {
    const char16_t* value;
    bool own;  // qvui's own module
  };
  // Any value with a path in it falls back to the driver's own module, even the third one, whose
  // file exists. A bare name without a file does the same.
  for (const Case& k : {Case{u"qvbmp.DLL", false}, Case{u"..\\qvbmp.DLL", true}, Case{u"C:\\drv\\qvuires.DLL", true},
                        Case{u"sub/qvbmp.DLL", true}, Case{u"missing.DLL", true}}) {
    SCOPED_TRACE(QvUtf16ToUtf8(k.value));
    SetString(u"BmpDLL", k.value);
    ASSERT_EQ(Init(DM_IN_PROMPT | DM_OUT_BUFFER), 1);
    HMODULE m = Context()->hBitmapModule;
    EXPECT_EQ(m == g_hModule, k.own);
    if (!k.own) {
      // The entry point cannot be found because the library is not loaded as code, while its
      // resources remain readable.
      EXPECT_EQ(GetProcAddress(m, "DllMain"), nullptr);
      WCHAR text[16] = {};
      EXPECT_GT(LoadStringW(m, 10204, text, 16), 0);  // the library's data reads
    }
    EXPECT_EQ(Call(PROPSHEETUI_REASON_DESTROY, 1), 1);
  }
}

// ---- The desktop program ----------------------------------------------------------------------
class DeskAppTest : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    record_ = RealPath(u"C:\\record.txt");
    // The started program writes its command line to this file, and Record reads it back.
    // SheetTest's TearDown clears the setting.
    QvSetSetting("QV_RECORD_FILE", record_.c_str());
  }
  // Points the App Paths entry at a folder without checking that it exists, which lets the tests
  // register unusable ones.
  void Register(const std::u16string& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\qvdeskapp.exe", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null.
    RegSetValueExW(key, u"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   DWORD((folder.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }
  void Install(const std::u16string& folder) {
    // Written to bring the folder into being, as copy_file creates no directories.
    WriteRootFile(folder + u"\\placeholder", "");
    std::filesystem::copy_file(QV_RECORD_PROGRAM, RealPath(folder + u"\\qvdeskapp.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    Register(folder);
  }
  // The record once `runs` programs have written theirs (they run on their
  // own).
  std::string Record(size_t runs = 0) {
    // Reads the file again until it holds enough "end" lines, up to 500 times with 10 ms between,
    // so about five seconds. On a timeout it returns what is there, and the caller's expectation
    // prints it. With runs at 0 the first reading is returned without waiting.
    std::string text;
    for (int tries = 0; tries < 500; ++tries) {
      std::ifstream in(record_);
      text.assign(std::istreambuf_iterator<char>(in), {});
      size_t ends = 0;
      for (size_t at = text.find("end\n"); at != std::string::npos; at = text.find("end\n", at + 1)) ++ends;
      if (ends >= runs) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }
  std::string record_;
};

TEST_F(DeskAppTest, TheCommandLineHasADashOnlyWithoutTheStatusMonitor) {
  Install(u"C:\\Program Files\\Qv Desk");
  PRIVDEVMODE priv{};
  ASSERT_TRUE(StartDeskApp(u"KR-7300ZE series", u"LPT1:", &priv, u"-"));
  ASSERT_TRUE(StartDeskApp(u"KR-7300ZE series", u"LPT1:", &priv, u"+"));
  // The two programs run side by side and may finish in either order, so the lines below are
  // searched for and not compared by position.
  const std::string r = Record(2);
  EXPECT_NE(r.find("argc=5\narg0="), std::string::npos) << r;
  // The model name is passed unquoted, so its space splits it into arg1 and arg2. Together with
  // the program's path that makes the five arguments.
  EXPECT_NE(r.find("qvdeskapp.exe\narg1=-KR-7300ZE\narg2=series\narg3=on\narg4=LPT1:\n"), std::string::npos) << r;
  EXPECT_NE(r.find("qvdeskapp.exe\narg1=KR-7300ZE\narg2=series\narg3=on\narg4=LPT1:\n"), std::string::npos) << r;
}

TEST_F(DeskAppTest, ACutMissingOrRelativeFolderStartsNothing) {
  // The program does exist in this folder. The start is refused because of the path's length, 133
  // characters before the file name.
  const std::u16string deep = u"C:\\" + std::u16string(130, u'd');
  Install(deep);
  EXPECT_FALSE(StartDeskApp(u"P", u"LPT1:", nullptr, u"-"));
  // A relative folder would depend on the current directory, so it is refused.
  Register(u"Qv Desk");
  EXPECT_FALSE(StartDeskApp(u"P", u"LPT1:", nullptr, u"-"));
  Register(u"C:\\Nowhere");
  EXPECT_FALSE(StartDeskApp(u"P", u"LPT1:", nullptr, u"-"));
  // Nothing was started, so there is nothing to wait for and the file is read once.
  EXPECT_EQ(Record(), "");
}

TEST_F(DeskAppTest, OkStartsTheProgramOnceWhenAPageAskedForIt) {
  Install(u"C:\\Program Files\\Qv Desk");
  std::vector<BYTE> out = Pattern(kDocumentPropertiesSize);
  ASSERT_EQ(Init(DM_IN_PROMPT | DM_OUT_BUFFER, nullptr, Dm(out)), 1);
  Context()->bStartDeskApp = 1;
  Context()->DevMode.priv.StatusMonitor = 1;
  EXPECT_EQ(SetResult(CPSUI_OK), 1);
  // The first OK cleared the request, so a repeated SET_RESULT succeeds without starting a second
  // program.
  EXPECT_EQ(SetResult(CPSUI_OK), 1);
  const std::string r = Record(1);
  EXPECT_NE(r.find("arg1=KR-7300ZE\narg2=series\narg3=on\narg4=LPT1:\n"), std::string::npos) << r;
  // The first and the last "end" are at the same place, so there is a single run in the record.
  EXPECT_EQ(r.find("end\n"), r.rfind("end\n")) << r;  // once
  EXPECT_EQ(Context()->bStartDeskApp, 0);
}

// ---- The real sheet, headless --------------------------------------------------------------------
TEST_F(SheetTest, TheSheetFillsTheOutputOnOkAndLeavesItOnCancel) {
  std::vector<BYTE> in = DefaultDevMode();
  Dm(in)->dmOrientation = DMORIENT_LANDSCAPE;
  Dm(in)->dmFields |= DM_ORIENTATION;
  const DWORD mode = DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER;

  // The handler is registered beforehand because DrvDocumentProperties does not return until the
  // sheet is closed.
  QvUiOnModal(QvModalKind::kSheet, name_ + u" Properties", [](HWND sheet) {
    EXPECT_EQ(QvSheetTabTitles(sheet), (std::vector<std::u16string>{u"Basic", u"Advanced", u"Support"}));
    QvUiKeys("Escape");
  });
  std::vector<BYTE> out = Pattern(kDocumentPropertiesSize);
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), Dm(out), Dm(in), mode), IDCANCEL);
  EXPECT_EQ(out, Pattern(kDocumentPropertiesSize));

  // Brings in the Accessories page, so the second sheet has four tabs.
  SaveSetting(1);
  QvUiOnModal(QvModalKind::kSheet, name_ + u" Properties", [](HWND sheet) {
    EXPECT_EQ(QvSheetTabTitles(sheet).size(), 4u);
    // Tab 0 is showing already, and visiting the others brings each page up before OK applies
    // them.
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(QvSheetClickTab(sheet, i));
    QvUiKeys("Enter");
  });
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), Dm(out), Dm(in), mode), IDOK);
  EXPECT_EQ(Dm(out)->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(Dm(out)->dmDriverExtra, sizeof(PRIVDEVMODE));
  // The first page's apply exported the defaults and switched saving off.
  WCHAR ini[MAX_PATH] = {}, value[8] = {};
  // Read after the sheet has closed, since the value is written when OK applies the pages.
  GetSettingsIniPath(printer_, ini);
  GetPrivateProfileStringW(u"Default Setting", u"SaveSetting", u"", value, 8, ini);
  EXPECT_EQ(std::u16string(value), u"0");
}

TEST_F(SheetTest, RightClickingTheCopiesSpinOffersHelpAndOpensItsTopic) {
  std::vector<BYTE> out = Pattern(kDocumentPropertiesSize);
  // The menu is modal inside the sheet's own handler, so its handler has to be in place before the
  // right click opens it.
  QvUiOnModal(QvModalKind::kMenu, u"Help", [](HWND) {
    QvUiKeys("Down");
    QvUiKeys("Enter");
  });
  QvUiOnModal(QvModalKind::kSheet, u"", [&](HWND sheet) {
    HWND basic = QvSheetPages(sheet)[0];
    ASSERT_NE(basic, nullptr);
    // The page keeps its context in DWLP_USER, which gives the test access to the sheet's live
    // state.
    UiContext* c = reinterpret_cast<UiContext*>(GetWindowLongPtrW(basic, DWLP_USER));
    ASSERT_NE(c, nullptr);
    // Set before the click, as the help call takes the file from the context. The call is
    // recorded, and the name needs no real file.
    c->pHelpFile = const_cast<LPWSTR>(u"C:\\qv\\qvui.chm");
    QvUiRightClick(GetDlgItem(basic, 1017));
    const std::vector<QvHtmlHelpCall> calls = QvHtmlHelpCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().topic, u"html/bs_copies.htm");
    EXPECT_EQ(calls.back().file, u"C:\\qv\\qvui.chm>sub");
    // The help window lies over the sheet's buttons.
    SendMessageW(GetDlgItem(sheet, IDCANCEL), BM_CLICK, 0, 0);
  });
  EXPECT_EQ(DrvDocumentProperties(nullptr, printer_, name_.data(), Dm(out), nullptr, DM_IN_PROMPT | DM_OUT_BUFFER),
            IDCANCEL);
  // The page that opened help closed every help window as it went.
  const std::vector<QvHtmlHelpCall> calls = QvHtmlHelpCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().command, UINT(HH_CLOSE_ALL));
  // The recorded calls outlive the sheet and would otherwise show up in a later test.
  QvHtmlHelpReset();
}

// ---- The device sheet -----------------------------------------------------------------------------
class DeviceSheetTest : public SheetTest {
 protected:
  // Unlike Call, this leaves destroyed_ alone, so a test that opens the device sheet also has to
  // send DESTROY.
  LONG DeviceCall(WORD reason, LPARAM lParam) {
    info_.Reason = reason;
    return DrvDevicePropertySheets(&info_, lParam);
  }
  LONG DeviceInit(WORD flags) {
    device_ = DEVICEPROPERTYHEADER{DEVICEPROPERTYHEADER_SIZE, flags, printer_, nullptr};
    info_ = PROPSHEETUI_INFO{PROPSHEETUI_INFO_SIZE, PROPSHEETUI_INFO_VERSION, 0, 0, reinterpret_cast<HANDLE>(1),
                             RecordingService, reinterpret_cast<LPARAM>(&device_), 0, 0};
    destroyed_ = true;  // the fixture's DESTROY is the document sheet's
    return DeviceCall(PROPSHEETUI_REASON_INIT, 0);
  }
  // A member, because info_ keeps its address after DeviceInit returns.
  DEVICEPROPERTYHEADER device_{};
};

TEST_F(DeviceSheetTest, ARefusedPageEndsInit) {
  // The device sheet has a single page, so refusing the first one leaves it with none.
  service_.refuseAt = 0;
  EXPECT_EQ(DeviceInit(0), -1);
  EXPECT_EQ(info_.UserData, 0u);
  EXPECT_EQ(DrvDevicePropertySheets(nullptr, 0), -1);
  info_.lParamInit = 0;
  EXPECT_EQ(DeviceCall(PROPSHEETUI_REASON_INIT, 0), -1);
}

TEST_F(DeviceSheetTest, AnAdministratorsOkWritesTheSixValuesAndReadOnlyWritesNone) {
  // The high word is set to show that it is ignored on reading: 0x10009 gives tray paper 9.
  SetDword(u"Tray2", 0x10009);
  for (WORD flags : {WORD(0), WORD(DPS_NOPERMISSION)}) {
    SCOPED_TRACE(flags);
    // Tray2 is left in place, as the sheet reads it below. In the second round it holds the 9
    // written by the first OK, whose low word is the same.
    for (const char16_t* v : {u"ACC", u"RAMDISK", u"RAM", u"Tray1", u"MPTray"}) DeletePrinterDataW(printer_, v);
    service_ = FakeService{};
    ASSERT_EQ(DeviceInit(flags), 1);
    ASSERT_EQ(service_.pages.size(), 1u);
    EXPECT_EQ(service_.pages[0].title, u"Accessories");
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(service_.pages[0].record.pszTemplate), 103u);
    UiContext* c = reinterpret_cast<UiContext*>(info_.UserData);
    EXPECT_EQ(c->bPermission, flags == 0 ? 1u : 0u);
    EXPECT_EQ(c->DevMode.priv.TraysPaper2, 9);  // the low word of "Tray2"
    EXPECT_EQ(c->pOptionTree->cOptItem, 0);
    // These changes are made in both rounds, so the missing values of the read-only round come
    // from the permission and not from an unchanged DEVMODE.
    c->DevMode.priv.Accessories = 5;
    c->DevMode.priv.RAMDISKSIZE = 16;
    c->DevMode.priv.OptionalAccessories = 1;
    c->DevMode.priv.PrinterMemory = 512;
    c->DevMode.priv.TraysPaper1 = 1;
    c->DevMode.priv.TraysPaper3 = -2;
    SETRESULT_INFO r{SETRESULT_INFO_SIZE, 0, reinterpret_cast<HANDLE>(101), CPSUI_OK};
    EXPECT_EQ(DeviceCall(PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&r)), 1);
    EXPECT_EQ(info_.Result, ULONG_PTR(CPSUI_OK));
    // Returns 0xDEAD for a value that is missing or not four bytes long, which differs from each
    // value expected here.
    auto dword = [&](const char16_t* name) {
      std::vector<BYTE> v = GetValue(name);
      DWORD d = 0xDEAD;
      if (v.size() == 4) std::memcpy(&d, v.data(), 4);
      return d;
    };
    if (flags == 0) {
      EXPECT_EQ(dword(u"ACC"), 5u);
      // The RAM disk size 16 is in the low word and OptionalAccessories, 1, in the high word.
      EXPECT_EQ(dword(u"RAMDISK"), 0x10010u);
      EXPECT_EQ(dword(u"RAM"), 512u);
      EXPECT_EQ(dword(u"Tray1"), 1u);
      EXPECT_EQ(dword(u"Tray2"), 9u);
      // -2 is stored as an unsigned 16-bit value, so the high word stays 0 and is not filled by
      // the sign.
      EXPECT_EQ(dword(u"MPTray"), 0xFFFEu);
    } else {
      // Tray2 is not in this list, because it was never deleted and still has its value.
      for (const char16_t* v : {u"ACC", u"RAMDISK", u"RAM", u"Tray1", u"MPTray"}) EXPECT_EQ(dword(v), 0xDEADu);
    }
    EXPECT_EQ(DeviceCall(PROPSHEETUI_REASON_DESTROY, 1), 1);
  }
}

TEST_F(DeviceSheetTest, PrinterPropertiesOfTheModuleOpensReadOnlyWithoutTheRight) {
  const std::string dir = std::getenv("QV_BUILD_DIR") ? std::getenv("QV_BUILD_DIR") : ".";
  std::filesystem::copy_file(dir + "/modules/qvui.so", RealPath(std::u16string(kDriverDir) + u"qvui.so"),
                             std::filesystem::copy_options::overwrite_existing);
  // The resource library has to lie beside the module, which looks for it in its own folder.
  std::filesystem::copy_file(RealPath(u"C:\\drv\\qvuires.DLL"), RealPath(std::u16string(kDriverDir) + u"qvuires.DLL"));
  HMODULE qvui = LoadLibraryW((std::u16string(kDriverDir) + u"qvui.so").c_str());
  ASSERT_NE(qvui, nullptr);
  using Fn = BOOL (*)(HWND, HANDLE);
  auto properties = reinterpret_cast<Fn>(GetProcAddress(qvui, "PrinterProperties"));
  ASSERT_NE(properties, nullptr);
  for (const char* name : {"DrvDocumentPropertySheets", "DrvDevicePropertySheets", "DrvDocumentProperties",
                           "DrvAdvancedDocumentProperties"})
    EXPECT_NE(GetProcAddress(qvui, name), nullptr) << name;

  HANDLE user = nullptr;
  // This handle may print but not administer, which is what makes the sheet read-only.
  PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
  ASSERT_TRUE(OpenPrinterW(kPrinterName, &user, &use));
  QvUiOnModal(QvModalKind::kSheet, u"", [](HWND sheet) {
    EXPECT_EQ(QvSheetTabTitles(sheet), (std::vector<std::u16string>{u"Accessories"}));
    QvUiKeys("Enter");
  });
  // OK counts as success even when the sheet was not allowed to store anything.
  EXPECT_TRUE(properties(nullptr, user));
  ClosePrinter(user);
  for (const char16_t* v : {u"Permission", u"ACC", u"RAMDISK", u"RAM", u"Tray1", u"Tray2", u"MPTray"})
    EXPECT_TRUE(GetValue(v).empty()) << QvUtf16ToUtf8(v);

  QvUiOnModal(QvModalKind::kSheet, u"", [](HWND) { QvUiKeys("Enter"); });
  // The same keystroke over the fixture's own handle stores seven values of four bytes each, so
  // the handle's access right alone makes the difference.
  EXPECT_TRUE(properties(nullptr, printer_));
  for (const char16_t* v : {u"Permission", u"ACC", u"RAMDISK", u"RAM", u"Tray1", u"Tray2", u"MPTray"})
    EXPECT_EQ(GetValue(v).size(), 4u) << QvUtf16ToUtf8(v);
  QvUiOnModal(QvModalKind::kSheet, u"", [](HWND) { QvUiKeys("Escape"); });
  // Cancel is reported as FALSE.
  EXPECT_FALSE(properties(nullptr, printer_));
  FreeLibrary(qvui);
}

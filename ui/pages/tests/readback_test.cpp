// The readback exchange: the requests' command lines, the readbacks that end
// before a request, and Auto Detect on the Accessories page with the real
// readback tool (its answer, a model it does not know, a slow answer, none).
#include <gtest/gtest.h>

#include "accessories_fixture.h"

namespace {

using ReadbackExchange = AccessoriesTest;

TEST_F(ReadbackExchange, EachRequestStartsTheSystemFoldersToolWithQuotedArguments) {
  InstallTools();
  std::filesystem::remove(RealPath(kTool));  // the launch is recorded, nothing runs
  WriteRootFile(kTool, "MZ");
  ASSERT_TRUE(QvSetFileFixedVersion(kTool, 1, 0x40000, 0x10000, 0xA0000));
  ASSERT_TRUE(QvSetFileProductVersion(kTool, u"1.10"));
  const std::u16string printer = u"KR \"7300\" Floor\\2";
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  c->pPrinterName = const_cast<LPWSTR>(printer.c_str());
  QvDialogBuilder b(u"Asker", 0, 0, 100, 60, WS_POPUP | WS_CAPTION | DS_SETFONT);
  HWND asker = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, AccessoriesTest::HostProc, 0);
  const struct {
    ReadbackRequest request;
    const char16_t* verb;
    const char16_t* key;
    WORD state;
  } cases[] = {
      {ReadbackRequest::kOptions, u"OPT", u"OptResult", 3},
      {ReadbackRequest::kMacros, u"PJLXLMACRO", u"XLMacResult", 2},
      {ReadbackRequest::kCalibration, u"HBCALIB", u"CalibResult", 3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(QvUtf16ToUtf8(k.verb));
    QvShellExecuteClearCalls();
    ASSERT_TRUE(StartReadback(c, asker, k.request));
    EXPECT_EQ(c->ReadbackState, k.state);
    EXPECT_FALSE(StartReadback(c, asker, ReadbackRequest::kOptions));
    LONG result = -1;
    // The stand-in is no program: the request is made, the launch fails and
    // the wait ends at once.
    EXPECT_EQ(ReadbackTick(c, asker, &result), ReadbackStatus::kFailed);
    EXPECT_EQ(c->ReadbackState, 0);
    const auto calls = QvShellExecuteCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, u"open");
    EXPECT_EQ(calls[0].file, kTool);
    EXPECT_EQ(calls[0].directory, u"C:\\Windows\\System32");
    const std::u16string line = u"\"" + calls[0].file + u"\" " + calls[0].parameters;
    const auto args = QvSplitCommandLine(line.c_str());
    ASSERT_EQ(args.size(), 5u) << QvUtf16ToUtf8(line);
    EXPECT_EQ(args[1], k.verb);
    EXPECT_EQ(args[3], kIni);
    EXPECT_EQ(args[4], printer);
    EXPECT_EQ(Ini(u"Model", k.key), u"0");
    EXPECT_EQ(Ini(u"Model", u"Name"), u"KR-7300ZE series");
  }
  DestroyWindow(asker);
}

TEST_F(ReadbackExchange, NoRequestWithoutTheSettingsFolderOrTheAtom) {
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  // Without the tool's version the INI would be the bare name in the
  // Windows folder: no request.
  Open(c);
  ASSERT_TRUE(StartReadback(c, page_, ReadbackRequest::kOptions));
  EXPECT_EQ(QvUiCapture(), page_);
  Tick();
  EXPECT_EQ(c->ReadbackState, 0);
  EXPECT_EQ(c->bReadbackCapture, 0);
  EXPECT_EQ(QvUiCapture(), nullptr);
  EXPECT_TRUE(QvShellExecuteCalls().empty());
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\qvopt73.INI"), INVALID_FILE_ATTRIBUTES);

  // The tools are there but the atom table refuses: the page's Auto Detect
  // ends at once, without a launch, with its controls back.
  InstallTools();
  DestroyWindow(host_);
  c = NewContext();
  Open(c);
  ASSERT_TRUE(Enabled(kIdAccAutoDetect));
  std::filesystem::remove(Root() + "/.locks/atoms");
  std::filesystem::create_directories(Root() + "/.locks/atoms");
  Click(kIdAccAutoDetect);
  EXPECT_FALSE(Enabled(kIdAccAutoDetect));
  Tick();
  EXPECT_EQ(c->ReadbackState, 0);
  EXPECT_TRUE(QvShellExecuteCalls().empty());
  EXPECT_TRUE(Enabled(kIdAccAutoDetect));
  EXPECT_EQ(changed_, 0);
  Tick(3);  // the timer is gone
  EXPECT_EQ(c->ReadbackTicks, 1);
}

TEST_F(ReadbackExchange, TheWaitKeepsTheCaptureOnlyWhileThePointerStaysInside) {
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  Open(c);
  ASSERT_TRUE(StartReadback(c, page_, ReadbackRequest::kOptions));
  // The moves as the captured page gets them (client coordinates).
  SendMessageW(page_, WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
  EXPECT_EQ(QvUiCapture(), page_);
  EXPECT_EQ(QvUiCursor().stockId, 32514);  // IDC_WAIT
  SendMessageW(page_, WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<WORD>(-30), 20));
  EXPECT_EQ(QvUiCapture(), nullptr);
  EXPECT_EQ(c->bReadbackCapture, 0);
  EXPECT_EQ(c->ReadbackState, 3);  // the wait goes on
  CancelReadback(c, page_);
  EXPECT_EQ(c->ReadbackState, 0);
}

TEST_F(ReadbackExchange, AutoDetectInstallsWhatThePrinterHolds) {
  InstallTools();
  SetPrinterFile(u"Tool", u"DelayMs", u"300");
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  c->DevMode.priv.Accessories = 0;
  c->DevMode.priv.TraysPaper2 = kTrayAbsent;
  Open(c);
  Screenshot("accessories-before");
  EXPECT_EQ(Ini(u"Setting", u"Default"), u"261");
  Click(kIdAccAutoDetect);
  Tick();  // the request
  ASSERT_EQ(QvShellExecuteCalls().size(), 1u);
  Tick();  // the tool takes its time
  EXPECT_EQ(c->ReadbackState, 3);
  for (int id : {kIdAccDefault, kIdAccAdd, kIdAccRemove, kIdAccAvailable, kIdAccSources, kIdAccAutoDetect})
    EXPECT_FALSE(Enabled(id)) << id;
  Screenshot("accessories-during");
  WaitForTool();
  Tick();
  EXPECT_EQ(c->ReadbackState, 0);
  EXPECT_EQ(c->DevMode.priv.Accessories, kOptLowerTray);
  EXPECT_EQ(c->DevMode.priv.TraysPaper1, 9);
  EXPECT_EQ(c->DevMode.priv.TraysPaper2, 1);
  EXPECT_EQ(c->DevMode.priv.TraysPaper3, -4);
  EXPECT_EQ(c->DevMode.priv.RAMDISKSIZE, 2);
  EXPECT_EQ(Text(kIdAccSerial), u"QZ7300E01234");
  EXPECT_EQ(Rows(kIdAccInstalled), (std::vector<std::u16string>{u"RX-357QZ (Tray2)"}));
  EXPECT_EQ(Rows(kIdAccSources), (std::vector<std::u16string>{u"Tray1\tA4", u"Tray2\tLetter", u"MP Tray\tundefined"}));
  EXPECT_TRUE(Enabled(kIdAccDefault));
  EXPECT_EQ(changed_, 1);
  EXPECT_EQ(GlobalFindAtomW(kReadbackAtomName), 0);
  Screenshot("accessories-after");
}

TEST_F(ReadbackExchange, AnotherModelAnswersZeroAndTheSerialNumberShowsDashes) {
  InstallTools();
  WriteRootFile(u"C:\\Windows\\qvdrvopt.INI", "[KR-7300ZE series]\r\nRbCheckModelName=0\r\n");
  SetString(u"SerialNo", u"OLD123");
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  c->DevMode.priv.Accessories = 0;
  Open(c);
  Click(kIdAccAutoDetect);
  Tick();
  EXPECT_EQ(Ini(u"Model", u"Name"), u"Unknown");
  WaitForTool();
  Tick();
  EXPECT_EQ(c->ReadbackState, 0);
  EXPECT_EQ(Ini(u"Model", u"OptResult"), u"0");
  EXPECT_EQ(Text(kIdAccSerial), u"---------");
  EXPECT_EQ(c->DevMode.priv.Accessories, 0u);
  EXPECT_EQ(changed_, 1);
}

TEST_F(ReadbackExchange, AToolThatNeverAnswersIsGivenUpAfter240Ticks) {
  InstallTools();
  SetPrinterFile(u"Tool", u"Hang", u"1");
  UiContext* c = NewContext();
  ASSERT_NE(c, nullptr);
  Open(c);
  Click(kIdAccAutoDetect);
  Tick();
  WaitForTool();
  Tick(239);
  EXPECT_EQ(c->ReadbackState, 3);
  EXPECT_EQ(c->ReadbackTicks, 240);
  EXPECT_NE(GlobalFindAtomW(kReadbackAtomName), 0);
  Tick();
  EXPECT_EQ(c->ReadbackState, 0);
  EXPECT_EQ(GlobalFindAtomW(kReadbackAtomName), 0);
  EXPECT_EQ(Text(kIdAccSerial), u"---------");
  EXPECT_TRUE(Enabled(kIdAccAutoDetect));
}

}  // namespace

namespace {

// The printer properties as the spooler opens them: Auto Detect, then OK
// stores what the printer holds in printer data.
TEST_F(ReadbackExchange, TheDeviceSheetsAutoDetectIsStoredByOk) {
  InstallTools();
  for (const char16_t* v : {u"ACC", u"Tray2", u"SerialNo"}) DeletePrinterDataW(printer_, v);
  QvUiOnModal(QvModalKind::kSheet, u"", [this](HWND sheet) {
    const std::vector<HWND> pages = QvSheetPages(sheet);
    ASSERT_EQ(pages.size(), 1u);
    QvUiClick(GetDlgItem(pages[0], kIdAccAutoDetect));
    Tick();
    WaitForTool();
    Tick();
    for (HWND w = GetWindow(sheet, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
      if (GetDlgCtrlID(w) == IDOK) QvUiClick(w);
  });
  DEVICEPROPERTYHEADER header{DEVICEPROPERTYHEADER_SIZE, 0, printer_, nullptr};
  DWORD result = 0;
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, DrvDevicePropertySheets, reinterpret_cast<LPARAM>(&header), &result),
            CPSUI_OK);
  DWORD acc = 0, tray2 = 0;
  ASSERT_TRUE(ReadPrinterDataDword(printer_, u"ACC", &acc, TRUE));
  ASSERT_TRUE(ReadPrinterDataDword(printer_, u"Tray2", &tray2, TRUE));
  EXPECT_EQ(acc, kOptLowerTray);
  EXPECT_EQ(tray2, 1u);  // Letter
  WCHAR serial[16] = {};
  ASSERT_TRUE(ReadPrinterDataString(printer_, u"SerialNo", serial, 16));
  EXPECT_EQ(std::u16string(serial), u"QZ7300E01234");
}

}  // namespace

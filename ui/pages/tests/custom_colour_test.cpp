// The Custom Setting dialog: its colour arithmetic, the scroll bars, the
// title, the colour-settings library's error codes shown as messages, the
// sample drawn as the library delivers it, and the quality tab's copy of
// the row and its colour-settings files.
#include <cstring>
#include <fstream>
#include <iterator>

#include "advanced_fixture.h"
#include "custom_colour.h"
#include "user/commdlg.h"
#include "win32/settings.h"

namespace {

// One component through the adjustment of a grid whose every entry holds
// it; the scaled brightness, contrast and red offset.
int Adjusted(int value, int brightness, int contrast, int red = 0) {
  // A uniform grid makes the choice of entry irrelevant, so the first byte stands for the whole
  // result. That byte is the one the red offset acts on, as the case with red 50 shows: 100
  // becomes 199.
  std::vector<BYTE> source(kGridBytes, static_cast<BYTE>(value)), result(kGridBytes);
  const ColorAdjustRecord r{0, 1, 0, static_cast<SHORT>(brightness), static_cast<SHORT>(contrast),
                            static_cast<SHORT>(red), 0, 0, 0, source.data(), result.data()};
  ApplyColorAdjustments(&r);
  return result[0];
}

// The expected values come from moving the highest and lowest components apart or together and
// placing the middle one in proportion. For 200, 100, 50 at +50 the ends become 250 and 0, and the
// middle is 250 * 50 / 150 = 83; dividing first would give 0.
std::vector<int> Saturated(int s, int r, int g, int b) {
  BYTE out[3];
  AdjustSaturation(s, r, g, b, out);
  return {out[0], out[1], out[2]};
}

// A colour (red, green, blue) through the grid of the given scaled values.
std::vector<int> Mapped(int colourFlag, std::vector<int> rgb, int brightness = 0, int contrast = 0, int saturation = 0) {
  // One buffer holds two grids: the unchanged one in the first half and the adjusted one in the
  // second. The adjustment reads the first and writes the second, and the colour is then looked up
  // in the second.
  std::vector<BYTE> grids(2 * kGridBytes);
  BuildSampleGrid(grids.data(), colourFlag);
  const ColorAdjustRecord a{0, static_cast<SHORT>(colourFlag), 0, static_cast<SHORT>(brightness),
                            static_cast<SHORT>(contrast), 0, 0, 0, static_cast<SHORT>(saturation),
                            grids.data(), grids.data() + kGridBytes};
  ApplyColorAdjustments(&a);
  // The pixel goes in as blue, green, red and comes out in the same order, so both the initializer
  // and the return reverse it. Callers keep to red, green, blue. The same saturation must be given
  // here and in the adjustment record.
  ColorMapRecord m{0, static_cast<SHORT>(colourFlag), static_cast<SHORT>(saturation), 3, 0, 0, grids.data() + kGridBytes,
                   {static_cast<BYTE>(rgb[2]), static_cast<BYTE>(rgb[1]), static_cast<BYTE>(rgb[0])}};
  BYTE out[3];
  ApplyColorSettingsToColor(&m, out);
  return {out[2], out[1], out[0]};
}

// The arguments are the positions inside a grid cell in sixteenths, 0 to 16. The red one moves
// fastest, then green, and blue picks the block, so (4, 0, 0) is the fifth entry of the first
// block.
const BYTE* WeightEntry(int fr, int fg, int fb) {
  return TetrahedralWeights() + fb * kWeightBlockBytes + (fg * kGridSide + fr) * kWeightEntryBytes;
}

// The nine bytes are the divisor followed by the weights of the cell's eight corners.
std::vector<int> Entry(const BYTE* e) { return std::vector<int>(e, e + kWeightEntryBytes); }

}  // namespace

// The suite's name is the dialog procedure's: the fixture lives in a
// namespace of its own, where the procedure is ::CustomSetting.
namespace custom_setting {

// Runs the dialog against a real colour library module placed in the test's own file root. Tests
// start a context with LibraryContext, queue the answers to coming modal windows, open the dialog,
// then compare the context's private settings with what the controls show. The fixture owns the
// module handle, the dialog and the list of started contexts, and releases them in TearDown.
class CustomSettingTest : public AdvancedPageTest {
 protected:
  // The module is copied from the build directory, so QV_BUILD_DIR must be set, because
  // LoadLibraryW is given a path inside the test root. A failed ASSERT here skips the test body,
  // but TearDown still runs.
  void SetUp() override {
    AdvancedPageTest::SetUp();
    std::ifstream in(std::string(std::getenv("QV_BUILD_DIR")) + "/modules/qvuifont.DLL", std::ios::binary);
    ASSERT_TRUE(in.good());
    WriteRootFile(u"C:\\drv\\qvuifont.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
    library_ = LoadLibraryW(u"C:\\drv\\qvuifont.DLL");
    ASSERT_NE(library_, nullptr);
  }
  // The order matters: the dialog goes while its context is still there, the contexts close while
  // the module is still loaded, and the module is freed last. Clearing the fault setting keeps a
  // forced error from reaching the next test. The null checks cover a SetUp that stopped early and
  // tests that destroyed their own dialog.
  void TearDown() override {
    if (dlg_ != nullptr) DestroyWindow(dlg_);
    for (UiContext* c : opened_) ExitColorLibrary(c);
    QvSetSetting("QV_COLORLIB_ERRORS", nullptr);
    AdvancedPageTest::TearDown();
    if (library_ != nullptr) FreeLibrary(library_);
  }

  // A context of the user's defaults with the library started on a picture.
  UiContext* LibraryContext(WORD colourMode = 2, WORD picture = 0) {
    UiContext* c = NewContext();
    c->hFontModule = library_;
    c->bUserDefault = 1;
    c->DevMode.priv.ColorModeSetting = colourMode;
    // Row 3 of the adjustment table is the one the dialog edits, which is why the tests look at
    // ColorAdjustRows[3].
    c->DevMode.priv.ColorTableIndex = 3;
    c->DevMode.priv.ColorSettingsId = picture;
    // A picture that does not exist must still give a result of 0 or more here: the test with
    // picture 555 depends on the library starting and the dialog finding the problem later.
    EXPECT_GE(InitColorLibrary(c, picture), 0);
    opened_.push_back(c);
    return c;
  }
  HWND OpenDialog(UiContext* c) {
    // The dialog is modeless, so the test keeps control afterwards. WM_INITDIALOG is handled
    // inside this call, so row values must be set, and answers to any message box shown at the
    // start must be queued, before OpenDialog.
    dlg_ = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(kCustomSettingTemplate), nullptr, ::CustomSetting,
                              reinterpret_cast<LPARAM>(c));
    EXPECT_NE(dlg_, nullptr);
    ShowWindow(dlg_, SW_SHOW);
    QvUiPump();
    return dlg_;
  }
  std::u16string DlgText(int id) const {
    WCHAR text[300] = {};
    GetDlgItemTextW(dlg_, id, text, 300);
    return text;
  }
  static std::u16string String(UINT id) {
    WCHAR text[512] = {};
    LoadResString(id, text, 512);
    return text;
  }
  // Answers the next message box with the caption, keeping its text.
  void AnswerMessage(const std::u16string& caption) {
    // Call this before the action that raises the box. The box is modal, so the click that causes
    // it does not return until this handler has pressed OK.
    QvUiOnModal(QvModalKind::kMessageBox, caption, [](HWND box) { QvUiClick(GetDlgItem(box, IDOK)); });
  }
  std::u16string LastMessage() const {
    const auto boxes = QvUiMessageBoxes();
    // With no box shown the result is an empty text, so a missing message appears as a failed
    // comparison and not as an access to an empty list.
    return boxes.empty() ? u"" : boxes.back().text;
  }
  // The open or save dialog answered with a path.
  void AnswerFile(const std::u16string& caption, const std::u16string& path) {
    // The path is captured by value because the handler runs after this function has returned,
    // when the caller's temporary string may be gone.
    QvUiOnModal(QvModalKind::kCommonDialog, caption, [path](HWND dialog) {
      SetDlgItemTextW(dialog, QV_OFN_NAME, path.c_str());
      QvUiClick(GetDlgItem(dialog, IDOK));
    });
  }
  void Screenshot(const std::string& name) { AdvancedPageTest::Screenshot(name, dlg_); }

  // A small 24-bit BMP file.
  static std::string BmpFile(int width, int height) {
    // BMP rows are padded to a multiple of 4 bytes. A width of 5 needs 15 bytes and takes 16; a
    // width of 8 needs 24 and takes no padding.
    const int stride = (width * 3 + 3) & ~3;
    // 0x4D42 is stored as the letters BM, and 54 is the offset of the pixels: 14 bytes of file
    // header plus 40 of info header. The size depends on the picture and is filled in below.
    BITMAPFILEHEADER f{0x4D42, 0, 0, 0, 54};
    BITMAPINFOHEADER h{40, width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    f.bfSize = static_cast<DWORD>(54 + stride * height);
    std::string bytes(reinterpret_cast<const char*>(&f), sizeof f);
    bytes.append(reinterpret_cast<const char*>(&h), sizeof h);
    bytes.append(static_cast<size_t>(stride * height), '\x60');
    return bytes;
  }

  HMODULE library_ = nullptr;
  HWND dlg_ = nullptr;
  // Contexts whose library session TearDown closes. One that a test has already closed stays in
  // the list, so ExitColorLibrary must accept a second call.
  std::vector<UiContext*> opened_;
};

using CustomSetting = CustomSettingTest;

TEST_F(CustomSetting, Arithmetic) {
  // Table values scale to -50..50, truncated toward zero.
  EXPECT_EQ(ScaleColorValue(20), 50);
  EXPECT_EQ(ScaleColorValue(-20), -50);
  // -1 * 50 / 20 is -2.5; rounding down would give -3.
  EXPECT_EQ(ScaleColorValue(-1), -2);

  // The values are already scaled to -50..50. Contrast works around 128: 228 lies 100 above it,
  // and -50 percent of that takes off 50, giving 178, while 28 lies 100 below it and rises to 78.
  // Brightness adds value * 255 / 128, so 250 + 99 is held at 255 and 10 - 99 at 0.
  struct Case {
    int value, brightness, contrast, red, expected;
  } cases[] = {
      {100, 50, 0, 0, 199},  // 50 * 255 / 128 = 99
      {228, 0, -50, 0, 178}, {28, 0, -50, 0, 78},
      {100, -2, 0, 0, 97},   // -510 / 128 truncates to -3, not -4
      {100, 0, 2, 0, 100},   // -56 / 100 truncates to 0
      {250, 50, 0, 0, 255},  {10, -50, 0, 0, 0},  // clamped
      {100, 0, 0, 50, 199},  // the component's own offset
  };
  for (const Case& c : cases)
    EXPECT_EQ(Adjusted(c.value, c.brightness, c.contrast, c.red), c.expected)
        << c.value << " b " << c.brightness << " c " << c.contrast << " o " << c.red;

  // Saturation: the middle component is multiplied before the division.
  EXPECT_EQ(Saturated(50, 200, 100, 50), (std::vector<int>{250, 83, 0}));
  // At -50 both ends meet at the midpoint of the highest and lowest, (200 + 50) / 2 = 125, and the
  // middle component has no span left to lie in.
  EXPECT_EQ(Saturated(-50, 200, 100, 50), (std::vector<int>{125, 125, 125}));
  EXPECT_EQ(Saturated(50, 200, 100, 0), (std::vector<int>{200, 100, 0}));    // a 0 component stays
  EXPECT_EQ(Saturated(-30, 90, 90, 90), (std::vector<int>{90, 90, 90}));     // grey stays
  // Half of the distance 75 is 37 after truncation, so the ends become 163 and 87. The middle is
  // 87 + 76 * 50 / 150 = 112.
  EXPECT_EQ(Saturated(-25, 200, 100, 50), (std::vector<int>{163, 112, 87}));  // halfway to 125

  // Weights: 14.25 per sixteenth, rounded; the divisor is their sum.
  EXPECT_EQ(Entry(WeightEntry(4, 0, 0)), (std::vector<int>{228, 171, 0, 0, 0, 57, 0, 0, 0}));
  // In descending order the positions are 12, 8 and 4, which cut the 16 sixteenths into four
  // pieces of 4. Four corners therefore get 4 * 14.25 = 57 each, and the other four get 0.
  EXPECT_EQ(Entry(WeightEntry(12, 4, 8)), (std::vector<int>{228, 57, 0, 0, 0, 57, 0, 57, 57}));
  for (int fb = 0; fb <= 16; ++fb)
    for (int fg = 0; fg <= 16; ++fg)
      for (int fr = 0; fr <= 16; ++fr) {
        const BYTE* e = WeightEntry(fr, fg, fb);
        int sum = 0;
        for (int i = 1; i < 9; ++i) sum += e[i];
        ASSERT_EQ(e[0], sum);
        // Sixteen sixteenths are exactly 228, but each weight is rounded by itself. Positions 13,
        // 10 and 7 leave pieces of 3, 3, 3 and 7, which round to 43, 43, 43 and 100, a sum of 229.
        // Dividing by a fixed 228 would therefore shift even a flat colour.
        ASSERT_TRUE(sum >= 226 && sum <= 229) << fr << "," << fg << "," << fb;
      }

  // The unchanged grid gives every colour back, corners and far corner
  // included, within the one the truncating division may lose.
  auto near = [](const std::vector<int>& got, const std::vector<int>& want) {
    // The tolerance is one-sided: a component may come out one too low but not too high, since
    // truncation can only lose.
    for (size_t i = 0; i < 3; ++i)
      if (got[i] > want[i] || got[i] < want[i] - 1) return false;
    return true;
  };
  for (const std::vector<int>& c : {std::vector<int>{200, 100, 50}, {255, 0, 128}, {16, 240, 255}, {3, 77, 254}})
    EXPECT_TRUE(near(Mapped(1, c), c)) << c[0] << "," << c[1] << "," << c[2];
  EXPECT_EQ(Mapped(1, {16, 240, 255}), (std::vector<int>{16, 240, 255}));  // lattice levels: exact
  // Saturation alone through the grid; a black result becomes 1, 1, 1 but
  // black itself stays.
  EXPECT_TRUE(near(Mapped(1, {200, 100, 50}, 0, 0, 50), {250, 83, 0}));
  // Brightness -50 subtracts 99, so all three components clamp to 0 before the replacement by 1.
  EXPECT_EQ(Mapped(1, {40, 30, 20}, -50), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(Mapped(1, {0, 0, 0}, 50), (std::vector<int>{0, 0, 0}));

  // Mono: the grey through the diagonal and the first grey curve; pure black
  // and white stay whatever the values.
  EXPECT_EQ(Mapped(0, {128, 128, 128}), (std::vector<int>{114, 114, 114}));
  // Brightness 50 would lift 0 by 99, and in the next line -50 would pull 255 down by as much. The
  // expected values show that these two greys bypass the adjustment.
  EXPECT_EQ(Mapped(0, {0, 0, 0}, 50, 50), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Mapped(0, {255, 255, 255}, -50, -50), (std::vector<int>{255, 255, 255}));
  const BYTE* first = GreyCurve(0);
  for (auto [in, out] : {std::pair{0, 0}, {8, 5}, {16, 10}, {64, 50}, {128, 114}, {224, 225}, {255, 255}})
    EXPECT_EQ(first[in], out) << in;
  // The curve may stay level but not fall, or a lighter grey would print darker than its
  // neighbour.
  for (int i = 1; i < 256; ++i) ASSERT_GE(first[i], first[i - 1]);
  EXPECT_EQ(GreyCurve(1)[77], 77);
}

TEST_F(CustomSetting, ScrollCodesMoveTheRowsValue) {
  UiContext* c = LibraryContext();
  // The pointer leads into the context itself, so the dialog's writes are visible here at once,
  // without closing it.
  SHORT* row = c->DevMode.priv.ColorAdjustRows[3];
  row[1] = 18;
  OpenDialog(c);
  HWND brightness = GetDlgItem(dlg_, 5005), contrast = GetDlgItem(dlg_, 5008);
  EXPECT_EQ(DlgText(5007), u"+18");
  EXPECT_EQ(DlgText(5004), u"0");
  struct Step {
    HWND bar;
    int code, position, expected;
    std::u16string text;
  } steps[] = {
      {brightness, SB_LINERIGHT, 0, 1, u"+1"},    {brightness, SB_LINELEFT, 0, 0, u"0"},
      {brightness, SB_PAGELEFT, 0, -10, u"-10"},  {brightness, SB_PAGELEFT, 0, -20, u"-20"},
      {brightness, SB_PAGELEFT, 0, -20, u"-20"},  // held at the range
      {brightness, SB_THUMBPOSITION, 7, 7, u"+7"}, {brightness, SB_THUMBTRACK, -3, 7, u"+7"},  // dragging
      {brightness, SB_THUMBPOSITION, -5, -5, u"-5"}, {contrast, SB_PAGERIGHT, 0, 20, u"+20"},
  };
  // The steps build on each other, so their order counts. Brightness goes 1, 0, -10, -20 and is
  // held there, then jumps to 7. SB_THUMBTRACK leaves it at 7, and the next SB_THUMBPOSITION sets
  // -5. Contrast starts at 18, so a page of 10 would reach 28 and is held at 20.
  for (const Step& s : steps) {
    // The position travels in 16 bits: -5 is sent as 0xFFFB, and the dialog has to read it back as
    // a signed value.
    SendMessageW(dlg_, WM_HSCROLL, MAKEWPARAM(s.code, static_cast<WORD>(s.position)), reinterpret_cast<LPARAM>(s.bar));
    const int which = s.bar == brightness ? 0 : 1;
    EXPECT_EQ(row[which], s.expected) << s.code;
    EXPECT_EQ(GetScrollPos(s.bar, SB_CTL), s.expected) << s.code;
    EXPECT_EQ(DlgText(which == 0 ? 5004 : 5007), s.text) << s.code;
    EXPECT_EQ(GetFocus(), s.bar);
  }
  // As a user clicks the arrow.
  ASSERT_TRUE(QvUiScroll(GetDlgItem(dlg_, 5022), SB_CTL, SB_LINEDOWN));
  EXPECT_EQ(row[5], 1);
  Screenshot("custom-setting-colour");
}

TEST_F(CustomSetting, MonoShowsBrightnessAndContrastOnly) {
  UiContext* c = LibraryContext(1);
  SHORT* row = c->DevMode.priv.ColorAdjustRows[3];
  // Values other than 0 are needed here; with an empty row the bars would stand at 0 in colour
  // mode too and the check below would prove nothing.
  row[2] = 5;
  row[5] = -4;
  OpenDialog(c);
  for (int id : {5011, 5015, 5019, 5022}) {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg_, id))) << id;
    EXPECT_EQ(GetScrollPos(GetDlgItem(dlg_, id), SB_CTL), 0) << id;
  }
  for (int id : {5010, 5014, 5018, 5021}) EXPECT_FALSE(IsWindowVisible(GetDlgItem(dlg_, id))) << id;
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg_, 5005)));
  EXPECT_EQ(row[2], 5);  // kept, only not shown
  Screenshot("custom-setting-mono");
}

TEST_F(CustomSetting, TitleByColourModeAndQuality) {
  UiContext* c = LibraryContext();
  OpenDialog(c);
  PRIVDEVMODE& p = c->DevMode.priv;
  const std::u16string wcs = GetOsStringId() == 10616 ? u"Windows Color System" : u"Image Color Management";
  struct Case {
    WORD mode;
    BYTE byte;
    WORD capt;
    std::u16string title;
  } cases[] = {
      {1, 2, 0, u"Custom Setting  < Mono - Normal >"},       {2, 0, 0, u"Custom Setting  < Normal - Normal >"},
      {2, 1, 0, u"Custom Setting  < Graphics - Normal >"},   {2, 2, 0x80, u"Custom Setting  < Photo - Fine >"},
      {2, 5, 0, u"Custom Setting  < Vivid - Normal >"},      {2, 6, 0x81, u"Custom Setting  < Auto - Fine >"},
      {2, 7, 0, u"Custom Setting  < " + wcs + u" - Normal >"}, {2, 255, 0, u"Custom Setting  < None - Normal >"},
      {2, 9, 0x7F, u"Custom Setting  < Normal - Normal >"},
  };
  // The title is rebuilt directly for each case, without reopening the dialog. Mode 1 gives Mono
  // even though byte 2 would mean Photo, and the unlisted byte 9 falls back to Normal. In CAPT
  // just bit 0x80 decides the quality: 0x81 is Fine, 0x7F is Normal.
  for (const Case& k : cases) {
    p.ColorModeSetting = k.mode;
    p.ColorMode = k.byte;
    p.CAPT = k.capt;
    SetCustomSettingTitle(dlg_, c);
    WCHAR title[256] = {};
    GetWindowTextW(dlg_, title, 256);
    EXPECT_EQ(std::u16string(title), k.title) << int{k.byte};
  }
}

TEST_F(CustomSetting, LibraryErrorsPickTheMessages) {
  UiContext* c = LibraryContext();
  WriteRootFile(u"C:\\pictures\\sea.bmp", BmpFile(8, 6));
  OpenDialog(c);
  struct Case {
    const char* errors;
    int button;
    UINT message;
  } cases[] = {
      {"pmsSetBmpFile=1", 5035, 10818},  {"pmsSetBmpFile=12", 5035, 10801}, {"pmsSetBmpFile=13", 5035, 10812},
      {"pmsSetBmpFile=40", 5035, 10807}, {"pmsPrintBmpW=32", 5036, 10811},  {"pmsPrintBmpW=7", 5036, 10810},
  };
  for (const Case& k : cases) {
    // The setting names a library function and the code it is to return, so each message can be
    // provoked with a valid picture. It must be in place before the click.
    QvSetSetting("QV_COLORLIB_ERRORS", k.errors);
    // Button 5035 opens a file dialog before the library is called, while 5036 prints without one,
    // so its cases queue just the message box.
    if (k.button == 5035) AnswerFile(u"Open", u"C:\\pictures\\sea.bmp");
    AnswerMessage(u"Error");
    QvUiClick(GetDlgItem(dlg_, k.button));
    EXPECT_EQ(LastMessage(), String(k.message)) << k.errors;
  }
  // Without faults: the picture is taken and its name shown; the sample prints.
  QvSetSetting("QV_COLORLIB_ERRORS", nullptr);
  AnswerFile(u"Open", u"C:\\pictures\\sea.bmp");
  QvUiClick(GetDlgItem(dlg_, 5035));
  // A picture loaded from a file gets a number from 100 up, which sets it apart from the 0 and 1
  // that the other tests use for supplied pictures.
  EXPECT_GE(c->DevMode.priv.ColorSettingsId, 100);
  EXPECT_EQ(DlgText(5034), u"sea.bmp");
  AnswerMessage(u"Completed");
  QvUiClick(GetDlgItem(dlg_, 5036));
  EXPECT_EQ(LastMessage(), u"Finish printing.");
  using PrintsFn = const char* (*)();
  // The print record is read through an export of the same loaded module the dialog used; a second
  // copy of the library would have its own record.
  auto prints = reinterpret_cast<PrintsFn>(GetProcAddress(library_, "QvColorLibraryPrints"));
  ASSERT_NE(prints, nullptr);
  EXPECT_NE(std::string(prints()).find("KR-7300ZE series,4004,1,30,"), std::string::npos) << prints();
  // A file that is not a picture is refused by the library itself.
  WriteRootFile(u"C:\\pictures\\notes.bmp", "not a bitmap");
  // No fault is set at this point, and the name ends in .bmp, so the refusal comes from the
  // contents. The message is the one for code 13 in the table above.
  AnswerFile(u"Open", u"C:\\pictures\\notes.bmp");
  AnswerMessage(u"Error");
  QvUiClick(GetDlgItem(dlg_, 5035));
  EXPECT_EQ(LastMessage(), String(10812));
}

TEST_F(CustomSetting, MissingPictureFallsBackToTheDefault) {
  // Picture 555 is in no store: the user's defaults hear of it and see the
  // default picture; the printer's do not.
  UiContext* c = LibraryContext(2, 555);
  // The box appears while the dialog is being created, so its answer has to be queued first.
  AnswerMessage(u"Error");
  OpenDialog(c);
  EXPECT_EQ(LastMessage(), u"Could not open the file.\nDisplaying the default image.");
  EXPECT_EQ(c->DevMode.priv.ColorSettingsId, 0);
  EXPECT_EQ(DlgText(5034), u"<Default>");
  DestroyWindow(dlg_);
  UiContext* printer = LibraryContext(2, 555);
  printer->bUserDefault = 0;
  // The box from the first half is still in the list, so the count is compared before and after
  // instead of testing for an empty list.
  const size_t before = QvUiMessageBoxes().size();
  OpenDialog(printer);
  EXPECT_EQ(QvUiMessageBoxes().size(), before);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg_, 5035)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg_, 5036)));
}

TEST_F(CustomSetting, StartsTheLibraryForItselfWhenTheSheetHasNot) {
  // The context is made without LibraryContext, so no session exists when the dialog opens and
  // TearDown has none to close.
  UiContext* c = NewContext();
  c->hFontModule = library_;
  c->bUserDefault = 1;
  c->DevMode.priv.ColorModeSetting = 2;
  std::u16string name;
  // The handler may capture the local string by reference because the modal call below does not
  // return until the handler has pressed Cancel.
  QvUiOnModal(QvModalKind::kDialog, u"#122", [&](HWND dlg) {
    WCHAR text[64] = {};
    GetDlgItemTextW(dlg, 5034, text, 64);
    name = text;
    QvUiClick(GetDlgItem(dlg, IDCANCEL));
  });
  EXPECT_EQ(DialogBoxFromTemplateId(nullptr, kCustomSettingTemplate, ::CustomSetting, c), IDCANCEL);
  EXPECT_EQ(name, u"<Default>");
  EXPECT_TRUE(QvUiMessageBoxes().empty());
  // The dialog has closed the session it started itself, leaving the handle at 0.
  EXPECT_EQ(c->hColorSettings, 0u);
}

TEST_F(CustomSetting, DefaultTakesTheRowFromTheSettingsFile) {
  PlaceModuleInDriverFolder();
  // The key 3 matches the ColorTableIndex set by LibraryContext, and the six numbers fill the row
  // in order.
  WriteRootFile(std::u16string(kDriverDir) + u"qvdat73e.DAT", "[Default Color]\n3=1,-2,3,-4,5,-6\n");
  for (DWORD userDefault : {1u, 0u}) {
    UiContext* c = LibraryContext(2, 1);
    c->bUserDefault = userDefault;
    SHORT* row = c->DevMode.priv.ColorAdjustRows[3];
    // Filling the row with 9, a value not in the file, exposes any entry the button fails to
    // replace.
    std::fill(row, row + 6, SHORT{9});
    OpenDialog(c);
    EXPECT_EQ(DlgText(5034), u"Fish (256 colors)");
    QvUiClick(GetDlgItem(dlg_, 5033));
    EXPECT_EQ(std::vector<SHORT>(row, row + 6), (std::vector<SHORT>{1, -2, 3, -4, 5, -6}));
    EXPECT_EQ(DlgText(5004), u"+1");
    EXPECT_EQ(DlgText(5021), u"-6");
    // Only the user's defaults go back to the default picture.
    EXPECT_EQ(c->DevMode.priv.ColorSettingsId, userDefault ? 0 : 1);
    EXPECT_EQ(DlgText(5034), userDefault ? u"<Default>" : u"Fish (256 colors)");
    DestroyWindow(dlg_);
    // Without this reset TearDown would destroy the same window again.
    dlg_ = nullptr;
  }
}

TEST_F(CustomSetting, SampleIsDrawnAsDeliveredUntilAValueMoves) {
  for (WORD picture : {WORD{0}, WORD{1}}) {  // 24 bits, then 256 colours
    UiContext* c = LibraryContext(2, picture);
    OpenDialog(c);
    HWND sample = GetDlgItem(dlg_, 5001);
    BITMAPINFOHEADER h{};
    DWORD size = 0;
    // The first call passes no buffer and returns the header and the number of pixel bytes. These
    // give the position and space for the second call, which fetches the pixels.
    ASSERT_EQ(GetColorPreviewData(c, &h, nullptr, &size), 0);
    std::vector<BYTE> block(sizeof h + 256 * 4 + size);
    // The pixels go directly behind the colour table, whose length comes from the first header:
    // with 256 colours they start at 40 + 1024 = 1064.
    ASSERT_EQ(GetColorPreviewData(c, reinterpret_cast<BITMAPINFOHEADER*>(block.data()), block.data() + 40 + h.biClrUsed * 4, &size), 0);
    EXPECT_EQ(h.biBitCount, picture == 0 ? 24 : 8);
    const BYTE* bits = block.data() + 40 + h.biClrUsed * 4;
    const auto* table = reinterpret_cast<const RGBQUAD*>(block.data() + 40);
    const int stride = (h.biWidth * (h.biBitCount / 8) + 3) & ~3;
    RECT r{};
    GetClientRect(sample, &r);
    // The picture is centred with an odd margin rounded up: a control one pixel wider gives an
    // offset of 1. A picture larger than the control starts at 0.
    const int x0 = std::max(0, (int(r.right) - int(h.biWidth) + 1) / 2), y0 = std::max(0, (int(r.bottom) - int(h.biHeight) + 1) / 2);
    auto delivered = [&](int x, int y) {
      // The rows are stored bottom up, so row 0 of the screen is the last one in memory. An 8-bit
      // pixel is an index into the colour table, while a 24-bit one holds blue, green and red.
      const BYTE* px = bits + (h.biHeight - 1 - y) * stride + x * (h.biBitCount / 8);
      if (h.biBitCount == 8) return RGB(table[*px].rgbRed, table[*px].rgbGreen, table[*px].rgbBlue);
      return RGB(px[2], px[1], px[0]);
    };
    int differ = 0;
    // Exact equality is demanded because the grid could lose one per component; a sample sent
    // through it with all values at 0 could differ here.
    for (int y = 0; y < h.biHeight; y += 23)
      for (int x = 0; x < h.biWidth; x += 19) EXPECT_EQ(QvUiPixel(sample, x0 + x, y0 + y), delivered(x, y)) << x << "," << y;
    // Brightness +20: every sampled pixel that was not white is lighter.
    SendMessageW(dlg_, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 20), reinterpret_cast<LPARAM>(GetDlgItem(dlg_, 5005)));
    for (int y = 0; y < h.biHeight; y += 23)
      for (int x = 0; x < h.biWidth; x += 19) {
        const COLORREF before = delivered(x, y), after = QvUiPixel(sample, x0 + x, y0 + y);
        // White cannot become lighter, so it would fail the strict comparison.
        if (before == RGB(255, 255, 255)) continue;
        EXPECT_GT(GetRValue(after) + GetGValue(after) + GetBValue(after),
                  GetRValue(before) + GetGValue(before) + GetBValue(before)) << x << "," << y;
        ++differ;
      }
    // Guards against a mostly white sample, where the loop would pass with hardly a pixel
    // compared.
    EXPECT_GT(differ, 20);
    DestroyWindow(dlg_);
    dlg_ = nullptr;
  }
}

TEST_F(CustomSetting, QualityTabPutsTheRowBackUnlessOk) {
  UiContext* c = LibraryContext();
  c->DevMode.priv.ColorMode = 2;  // Photo: row 1
  c->DevMode.priv.CAPT &= ~0x80;
  Open(c);
  SHORT* row = c->DevMode.priv.ColorAdjustRows[1];
  row[0] = 4;
  // Cancel comes first so that OK starts from the same 4 and 0. The arrow adds 1 and the page 10,
  // so OK leaves 5 and 10, while Cancel must undo both although the dialog writes to the row as
  // the bars move.
  for (int button : {IDCANCEL, IDOK}) {
    QvUiOnModal(QvModalKind::kDialog, u"#122", [button](HWND dlg) {
      QvUiScroll(GetDlgItem(dlg, 5005), SB_CTL, SB_LINEDOWN);
      QvUiScroll(GetDlgItem(dlg, 5022), SB_CTL, SB_PAGEDOWN);
      QvUiClick(GetDlgItem(dlg, button));
    });
    Click(kIdQSetting);
    // The page has replaced the 3 set by LibraryContext with the row that follows from Photo and
    // Normal.
    EXPECT_EQ(c->DevMode.priv.ColorTableIndex, 1);
    if (button == IDCANCEL) {
      EXPECT_EQ(row[0], 4);
      EXPECT_EQ(row[5], 0);
    } else {
      EXPECT_EQ(row[0], 5);
      EXPECT_EQ(row[5], 10);
    }
  }
  EXPECT_EQ(changed_, 0);
}

TEST_F(CustomSetting, QualityTabColourSettingsFiles) {
  UiContext* c = LibraryContext();
  // The file has the same 156 bytes as a real export, so its size alone cannot be the reason for
  // the refusal.
  WriteRootFile(u"C:\\settings\\other.pms", std::string(156, 'x'));
  Open(c);
  // Without the page's library each command starts it for itself.
  ExitColorLibrary(c);
  PRIVDEVMODE& p = c->DevMode.priv;
  // Two different rows are marked to show that the file carries the table beyond a single row.
  // They are cleared after the export, so just the import can bring them back.
  p.ColorAdjustRows[7][2] = -9;
  p.ColorAdjustRows[11][5] = 20;
  AnswerFile(u"Save As", u"C:\\settings\\mine.pms");
  Click(kIdQExport);
  EXPECT_EQ(ReadRootFile(u"C:\\settings\\mine.pms").size(), 156u);
  std::memset(p.ColorAdjustRows, 0, sizeof p.ColorAdjustRows);
  AnswerFile(u"Open", u"C:\\settings\\mine.pms");
  Click(kIdQImport);
  EXPECT_EQ(p.ColorAdjustRows[7][2], -9);
  EXPECT_EQ(p.ColorAdjustRows[11][5], 20);
  EXPECT_TRUE(QvUiMessageBoxes().empty());

  // Failures: the library's code picks the warning or the error.
  struct Case {
    const char* errors;
    int button;
    const char16_t* path;
    std::u16string caption;
    UINT message;
  } cases[] = {
      {"pmsImportPMSFile=11", kIdQImport, u"C:\\settings\\mine.pms", u"Warning", 10802},
      {"pmsImportPMSFile=12", kIdQImport, u"C:\\settings\\mine.pms", u"Warning", 10802},
      {"", kIdQImport, u"C:\\settings\\other.pms", u"Error", 10805},  // not our format
      {"pmsExportPMSFile=24", kIdQExport, u"C:\\settings\\new.pms", u"Warning", 10803},
      {"pmsExportPMSFile=3", kIdQExport, u"C:\\settings\\new.pms", u"Error", 10806},
  };
  for (const Case& k : cases) {
    // The empty setting in the third case forces no error, so there the library itself has to
    // reject the file.
    QvSetSetting("QV_COLORLIB_ERRORS", k.errors);
    AnswerFile(k.button == kIdQImport ? u"Open" : u"Save As", k.path);
    AnswerMessage(k.caption);
    Click(k.button);
    EXPECT_EQ(LastMessage(), String(k.message)) << k.errors;
  }
  // The refused file has not overwritten the rows, and the handle of 0 shows that failed commands
  // also close the session they started.
  EXPECT_EQ(p.ColorAdjustRows[7][2], -9);
  EXPECT_EQ(c->hColorSettings, 0u);
}

}  // namespace custom_setting

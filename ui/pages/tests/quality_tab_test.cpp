// The Advanced page's quality and colour tab: the rendering-intent map, the
// enabling by colour mode and colour management, the layout without colour
// management, the colour-mode label and the calibration tool's start.
#include "advanced_fixture.h"
#include "core/outputblock.h"
#include "core/settings_ini.h"
#include "spooler/winspool.h"
#include "win32/files.h"
#include "win32/shell.h"

using QualityTab = AdvancedPageTest;

// Opens the tab on a UiContext, works its controls, and checks what reaches DevMode.priv and which
// controls are enabled or visible. The context has to be filled before Open, which builds the page
// from it; afterwards the tests read the same context, as the page writes its changes there. This
// first test needs no window and checks the map between list index and stored intent.
TEST(QualityIntent, IndexAndStoredValueBothWays) {
  // The list is not in the order of the stored values: index 0 is 256, index 1 is 0 and index 3 is
  // 1. Values outside the table, such as 4, fall back to index 0.
  const WORD stored[] = {256, 0, 2, 1, 3};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(IntentFromIndex(i), stored[i]) << i;
    EXPECT_EQ(IndexFromIntent(stored[i]), i) << i;
  }
  EXPECT_EQ(IndexFromIntent(4), 0);
  EXPECT_EQ(IndexFromIntent(0xFFFF), 0);
}

TEST_F(QualityTab, MonoDisablesTheColourModesButNotTheColourSetting) {
  UiContext* c = NewContext();
  c->DevMode.priv.ColorModeSetting = 1;
  // Colour management is on, so the controls below are disabled because of mono and not because it
  // is absent.
  c->bColorSystem = 1;
  Open(c);
  for (int id : {kIdQModeNormal, kIdQModeVivid, kIdQModeWcs, kIdQIntent, kIdQModeNone, kIdQImproveGray,
                 kIdQEnhanceBlack})
    EXPECT_FALSE(Enabled(id)) << id;
  EXPECT_TRUE(Enabled(kIdQSetting));
  EXPECT_TRUE(Enabled(kIdQNormal));
  EXPECT_EQ(Text(kIdQModeLabel), u"Mono");
  Screenshot("advanced-quality-mono");
}

TEST_F(QualityTab, ColourModesEnableTheIntentAndTheSetting) {
  UiContext* c = NewContext();
  c->DevMode.priv.ColorModeSetting = 2;
  c->DevMode.priv.ColorMode = 0;
  c->DevMode.priv.RenderingIntent = 256;
  c->bColorSystem = 1;
  Open(c);
  // The caption depends on the system's string id, so the label check further down sets a caption
  // of its own.
  EXPECT_EQ(Text(kIdQModeWcs), GetOsStringId() == 10616 ? u"Windows Co&lor System (WCS)" : u"Image Co&lor Management (ICM)");
  EXPECT_EQ(SendMessageW(Item(kIdQIntent), CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(Text(kIdQModeLabel), u"Normal");
  EXPECT_FALSE(Enabled(kIdQIntent));
  EXPECT_TRUE(Enabled(kIdQSetting));

  Click(kIdQModeWcs);
  EXPECT_EQ(c->DevMode.priv.ColorMode, 7);
  EXPECT_TRUE(Enabled(kIdQIntent));
  EXPECT_FALSE(Enabled(kIdQSetting));
  // The label is the plain caption, cut before its parenthesis.
  SetWindowTextW(Item(kIdQModeWcs), u"Image Co&lor Management (ICM)");
  // Clicking the chosen mode again builds the label anew from the changed caption, without the
  // ampersand and the part in parentheses.
  Click(kIdQModeWcs);
  EXPECT_EQ(Text(kIdQModeLabel), u"Image Color Management");
  ASSERT_TRUE(QvUiSelectIndex(Item(kIdQIntent), 2));
  EXPECT_EQ(c->DevMode.priv.RenderingIntent, 2);

  Click(kIdQModeNone);
  EXPECT_EQ(c->DevMode.priv.ColorMode, 255);
  EXPECT_FALSE(Enabled(kIdQSetting));
  EXPECT_FALSE(Enabled(kIdQIntent));
  Click(kIdQModeVivid);
  EXPECT_EQ(c->DevMode.priv.ColorMode, 5);
  EXPECT_EQ(Text(kIdQModeLabel), u"Vivid");
  EXPECT_TRUE(Enabled(kIdQSetting));
  EXPECT_GT(changed_, 0);

  // Fine, gray and black reach the DEVMODE.
  Click(kIdQFine);
  Click(kIdQImproveGray);
  Click(kIdQEnhanceBlack);
  // Fine is the bit 0x80 of CAPT, so the other bits are masked out.
  EXPECT_EQ(c->DevMode.priv.CAPT & 0x80, 0x80);
  EXPECT_EQ(c->DevMode.priv.ImproveGray, 1);
  EXPECT_EQ(c->DevMode.priv.EnhanceBlack, 1);
  Click(kIdQNormal);
  EXPECT_EQ(c->DevMode.priv.CAPT & 0x80, 0);
}

TEST_F(QualityTab, WithoutColourManagementTheControlsBelowMoveUpOnce) {
  UiContext* c = NewContext();
  c->DevMode.priv.ColorModeSetting = 2;
  c->bColorSystem = 1;
  Open(c);
  // Measured with colour management on, as the reference for the second opening.
  const RECT wcs = ItemRect(page_, kIdQModeWcs), noneBefore = ItemRect(page_, kIdQModeNone);
  const RECT grayBefore = ItemRect(page_, kIdQImproveGray);
  // The first window has to go before Open builds another on the same context.
  DestroyWindow(host_);
  c->bColorSystem = 0;
  Open(c);
  EXPECT_FALSE(Visible(kIdQModeWcs));
  EXPECT_FALSE(Visible(kIdQIntent));
  EXPECT_EQ(Text(kIdQModeWcs), u"");
  // The distance the controls move: with the WCS button at 60 and the next one at 90 it is 30, so
  // a control at 130 must end at 100.
  const int dy = noneBefore.top - wcs.top;
  EXPECT_EQ(ItemRect(page_, kIdQModeNone).top, wcs.top);
  EXPECT_EQ(ItemRect(page_, kIdQImproveGray).top, grayBefore.top - dy);
  // Showing the tab again moves nothing further.
  Tab(1);
  Tab(0);
  EXPECT_EQ(ItemRect(page_, kIdQModeNone).top, wcs.top);
  EXPECT_EQ(ItemRect(page_, kIdQImproveGray).top, grayBefore.top - dy);
  EXPECT_FALSE(Visible(kIdQModeWcs));
}

TEST_F(QualityTab, AdjustStartsTheToolWithEachValueAsOneArgument) {
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::u16string folder = std::u16string(system) + u"\\";
  // The tool's content does not matter here; its presence in the system folder makes the button
  // visible, so it is written before the page opens.
  WriteRootFile(folder + u"qvcolorcal.exe", "tool");
  // A quote inside and a backslash at the end are the hard cases for quoting an argument.
  const std::u16string model = u"KR\"7300\\";
  SetPrinterDataW(printer_, u"ModelName", REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                  DWORD(model.size() + 1) * sizeof(WCHAR));
  UiContext* c = NewContext();
  c->DevMode.priv.ResourceLanguage = 9;
  lstrcpynW(c->PortName, u"\\\\host\\q \"x\"", kPortNameChars);
  Open(c);
  ASSERT_TRUE(Visible(kIdQAdjust));
  QvShellExecuteClearCalls();
  Click(kIdQAdjust);
  const auto calls = QvShellExecuteCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, u"open");
  EXPECT_EQ(calls[0].file, folder + u"qvcolorcal.exe");
  EXPECT_EQ(calls[0].directory, folder);
  EXPECT_EQ(calls[0].showCmd, SW_SHOW);
  // The inner quotes get a backslash, and the model's last backslash is doubled so that it cannot
  // escape the closing quote. The backslashes before host stay as they are, since no quote follows
  // them. The 9 is ResourceLanguage.
  EXPECT_EQ(calls[0].parameters, u"9 \"KR\\\"7300\\\\\" \"\\\\host\\q \\\"x\\\"\"");
  // Starting the tool changes no setting, so no change is reported.
  EXPECT_EQ(changed_, 0);
}

TEST_F(QualityTab, WithoutTheToolAdjustIsHidden) {
  UiContext* c = NewContext();
  Open(c);
  EXPECT_EQ(c->bCalibrationTool, 0);
  EXPECT_FALSE(Visible(kIdQAdjust));
  EXPECT_FALSE(Visible(kIdQCalibGroup));
  // Hiding the calibration controls must leave the import button alone.
  EXPECT_TRUE(Visible(kIdQImport));
}

TEST_F(QualityTab, DefaultTakesTheDescriptionThenTheSettingsIni) {
  PlaceModuleInDriverFolder();  // the settings INI beside the module
  WCHAR ini[MAX_PATH] = {};
  ASSERT_TRUE(GetSettingsIniPath(printer_, ini));
  WritePrivateProfileStringW(u"Default Setting", u"ColorMode", u"5", ini);
  WritePrivateProfileStringW(u"Default Setting", u"EnhanceBlack", u"1", ini);
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  // The start values differ from the expected ones, so a field that Default leaves untouched fails
  // its check.
  p.ColorModeSetting = 2;
  p.ColorMode = 255;
  p.ImproveGray = 1;
  p.RenderingIntent = 2;
  p.DeviceByte = 0;
  Open(c);
  Click(kIdQDefault);
  // 5 comes from the INI, which is applied last and so wins over the description.
  EXPECT_EQ(p.ColorMode, 5);
  EXPECT_EQ(p.EnhanceBlack, 1);
  EXPECT_EQ(p.ImproveGray, 0);
  EXPECT_EQ(p.RenderingIntent, 256);
  EXPECT_EQ(p.DeviceByte, 2);
  // Computed from the settings after the reset, so an index left from the old colour mode would
  // show.
  EXPECT_EQ(p.ColorTableIndex, GetColorTableIndex(&c->DevMode.dm, &p));
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdQModeVivid), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdQEnhanceBlack), BST_CHECKED);
  EXPECT_EQ(Text(kIdQModeLabel), u"Vivid");
  EXPECT_EQ(SendMessageW(Item(kIdQIntent), CB_GETCURSEL, 0, 0), 0);
}

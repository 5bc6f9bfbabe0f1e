// The Advanced page's page-setting tab: scaling against N-up, the free
// percentage, the oversized document papers and the "*" switch.
#include "advanced_fixture.h"

using PageSettingTab = AdvancedPageTest;

TEST_F(PageSettingTab, FitToPaperWithFourUpAsksAndOkGivesOneUp) {
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  p.Scaling = 0;
  p.MultiPage = 4;
  p.Booklet = 1;
  Open(c);
  Tab(3);
  Screenshot("advanced-page-setting");
  // The answer is set up before the click because the message box is modal and has to be dismissed
  // while Click is still running.
  QvUiOnModal(QvModalKind::kMessageBox, u"Scaling Setting", [](HWND) { QvUiKeys("Escape"); });
  Click(kIdPsFit);
  EXPECT_EQ(p.Scaling, 0);
  EXPECT_EQ(p.MultiPage, 4);
  // Escape has to put the radios back as well: Off regains its check and the focus, while Scaling
  // stays 0 and four-up survives.
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdPsOff), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdPsFit), BST_UNCHECKED);
  EXPECT_EQ(GetFocus(), Item(kIdPsOff));

  QvUiOnModal(QvModalKind::kMessageBox, u"Scaling Setting", [](HWND) { QvUiKeys("Enter"); });
  Click(kIdPsFit);
  // The count includes the box cancelled above, and the assertion also guards the read of index 1
  // that follows.
  ASSERT_EQ(QvUiMessageBoxes().size(), 2u);
  EXPECT_NE(QvUiMessageBoxes()[1].text.find(u"Multiple Page settings will be reset to Normal."), std::u16string::npos);
  EXPECT_EQ(p.Scaling, 1);
  EXPECT_EQ(p.MultiPage, 1);
  EXPECT_EQ(p.Booklet, 0);
  // 0x4060 is 0x4000, 0x40 and 0x20 together; the masked compare needs all three set and ignores
  // the other bits.
  EXPECT_EQ(c->PageChangeFlags & 0x4060, 0x4060u);
  EXPECT_TRUE(Enabled(kIdPsOutput));
  EXPECT_FALSE(Enabled(kIdPsPercent));
  EXPECT_GT(changed_, 0);
}

TEST_F(PageSettingTab, TheFreePercentageIsClampedAndANonNumberIsAHundred) {
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  p.Scaling = 2;
  p.MultiPage = 1;
  p.ScalingSize = 150;
  Open(c);
  Tab(3);
  EXPECT_EQ(Text(kIdPsPercent), u"150");
  EXPECT_TRUE(Enabled(kIdPsPercent));
  struct Case {
    const char16_t* typed;
    WORD stored;
    bool clamped;
  };
  // The range runs from 25 to 400, so 500 is stored as 400 and 10 as 25, both raising 0x80. The
  // text abc becomes 100 without that bit. 250 comes last because the spin position checked after
  // the loop must match it.
  for (const Case& k : {Case{u"500", 400, true}, Case{u"abc", 100, false}, Case{u"10", 25, true},
                        Case{u"250", 250, false}}) {
    // Cleared in each round, or the bit raised by 500 would still be there when abc is checked.
    c->PageChangeFlags = 0;
    SetWindowTextW(Item(kIdPsPercent), k.typed);
    EXPECT_EQ(p.ScalingSize, k.stored) << QvUtf16ToUtf8(k.typed);
    EXPECT_EQ((c->PageChangeFlags & 0x80) != 0, k.clamped) << QvUtf16ToUtf8(k.typed);
  }
  EXPECT_EQ(SendMessageW(Item(kIdPsSpin), MUM_GETPOS, 0, 0), 250);
}

TEST_F(PageSettingTab, OffFromFitToPaperPrintsAnOversizedDocumentOnTheOutputPaper) {
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  p.Scaling = 1;
  p.MultiPage = 1;
  p.FitPaperSize_NT = DMPAPER_A4;
  // The document starts on A3 with A4 as its output paper, so leaving Fit to Paper has to move
  // both paper fields to A4.
  c->DevMode.dm.dmPaperSize = DMPAPER_A3;
  p.paper_NT = DMPAPER_A3;
  Open(c);
  Tab(3);
  Click(kIdPsOff);
  EXPECT_EQ(c->DevMode.dm.dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(p.paper_NT, DMPAPER_A4);
  EXPECT_EQ(p.Scaling, 0);
  EXPECT_EQ(p.ScalingPrevious, 0);
  EXPECT_EQ(p.ScalingSize, 100);
  EXPECT_EQ(c->PageChangeFlags & 0x20, 0x20u);
  // Mirror and reverse.
  Click(kIdPsMirror);
  Click(kIdPsReverse);
  // Mirror contributes bit 1 and reverse bit 2, so the two clicks add up to 3.
  EXPECT_EQ(p.bImageProcess, 3);
}

TEST_F(PageSettingTab, ShiftSDoubleClickOnTheScalingLabelMarksFree) {
  UiContext* c = NewContext();
  Open(c);
  Tab(3);
  const RECT label = ItemRect(page_, kIdPsScalingLabel);
  QvUiDoubleClick(page_, {label.left + 2, label.top + 2, {VK_SHIFT, 'S'}});
  EXPECT_EQ(c->DevMode.priv.DeviceFunctionFlags & 0x40, 0x40u);
  EXPECT_EQ(Text(kIdPsFree), u"*Fr&ee");
  QvUiDoubleClick(page_, {label.left + 2, label.top + 2, {VK_SHIFT, 'S'}});
  EXPECT_EQ(Text(kIdPsFree), u"Fr&ee");
  // Without permission nothing toggles.
  c->bPermission = 0;
  // The second double-click left bit 0x40 clear, so a toggle here would set it and fail the check
  // below.
  QvUiDoubleClick(page_, {label.left + 2, label.top + 2, {VK_SHIFT, 'S'}});
  EXPECT_EQ(c->DevMode.priv.DeviceFunctionFlags & 0x40, 0u);
}

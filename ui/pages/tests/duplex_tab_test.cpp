// The Advanced page's duplex tab: dmDuplex of the flip type, the flip-edge
// captions, the enabling without a unit, booklet's interlocks, the binding
// offset in both units and duplex off.
#include "advanced_fixture.h"
#include "core/devmode_defaults.h"

namespace {

// The radio of a flip type from 0 to 5; their control IDs follow one another.
constexpr int kFlip(int type) { return kIdDFlipFirst + type; }

}  // namespace

TEST(DuplexType, DmDuplexByTypeAndEffectiveOrientation) {
  struct Case {
    int type;
    short orientation;
    LONG multiPage;
    short expected;
  };
  // Types 0 and 3 give vertical and types 1 and 4 horizontal. Types 2 and 5 depend on the
  // effective orientation: type 2 in portrait is vertical, but 2-up turns the sheet and makes it
  // horizontal, and type 5 in landscape changes the other way.
  const Case cases[] = {
      {0, DMORIENT_PORTRAIT, 1, DMDUP_VERTICAL},   {3, DMORIENT_LANDSCAPE, 1, DMDUP_VERTICAL},
      {1, DMORIENT_PORTRAIT, 1, DMDUP_HORIZONTAL}, {4, DMORIENT_LANDSCAPE, 1, DMDUP_HORIZONTAL},
      {2, DMORIENT_PORTRAIT, 1, DMDUP_VERTICAL},   {5, DMORIENT_LANDSCAPE, 1, DMDUP_HORIZONTAL},
      {2, DMORIENT_PORTRAIT, 2, DMDUP_HORIZONTAL},  // 2-up turns the sheet
      {5, DMORIENT_LANDSCAPE, 2, DMDUP_VERTICAL},
  };
  for (const Case& k : cases) {
    DRVDEVMODE d{};
    d.dm.dmOrientation = k.orientation;
    // 99 is no DMDUP value, so a result that was never computed cannot pass for a right one.
    d.dm.dmDuplex = 99;
    // The type is in the low byte; 0x300 fills the flags above it, which must not disturb the
    // lookup.
    d.priv.MDuplex = static_cast<WORD>(0x300 | k.type);
    d.priv.MultiPage = k.multiPage;
    EXPECT_EQ(DuplexFromType(&d.dm, &d.priv), k.expected) << k.type << " " << k.orientation << " " << k.multiPage;
  }
  DRVDEVMODE d{};
  d.dm.dmDuplex = 99;
  d.priv.MDuplex = 0x306;
  EXPECT_EQ(DuplexFromType(&d.dm, &d.priv), 99);  // above 5: left as it is
}

class DuplexTab : public AdvancedPageTest {
 protected:
  // Gives a context with a duplex unit and duplex on, with 2-up when booklet is asked for. It does
  // not open the page, so a test can still change the settings first.
  UiContext* Unit(BYTE booklet = 0) {
    UiContext* c = NewContext();
    PRIVDEVMODE& p = c->DevMode.priv;
    p.UnitDuplex = 1;
    p.Accessories |= 4;
    p.MDuplex = 0x300;
    p.Booklet = booklet;
    p.MultiPage = booklet ? 2 : 1;
    c->DevMode.dm.dmPaperSize = DMPAPER_A4;
    return c;
  }
};

TEST_F(DuplexTab, WithoutAUnitOrTheDriversDuplexEverythingIsDisabled) {
  // OptionTray's value 4 keeps the tab; no unit is installed.
  UiContext* c = NewContext();
  c->OptionTray = 4;
  c->ProcessorInfo.dwCapabilityMask = 0;
  c->DevMode.priv.MDuplex = 0x100;
  Open(c);
  Tab(1);
  // Checked first, so that the controls below are disabled on a tab that is really showing.
  ASSERT_TRUE(Visible(kIdDDuplex));
  for (int id = kIdDFrame; id <= kIdDBooklet; ++id) {
    // Not each ID in the range has a control, so the gaps are skipped.
    if (Item(id) != nullptr) {
      EXPECT_FALSE(Enabled(id)) << id;
    }
  }
}

TEST_F(DuplexTab, CaptionsFollowTheOrientationAndBooklet) {
  UiContext* c = Unit();
  c->DevMode.dm.dmOrientation = DMORIENT_LANDSCAPE;
  Open(c);
  Tab(1);
  EXPECT_EQ(Text(kFlip(0)), u"Flip on &Top Edge");
  EXPECT_EQ(Text(kFlip(3)), u"Flip on &Bottom Edge");
  EXPECT_EQ(Text(kFlip(1)), u"Flip on &Right Edge");
  EXPECT_EQ(c->DevMode.priv.MDuplex & 0xFF, 0);
  EXPECT_EQ(IsDlgButtonChecked(page_, kFlip(0)), BST_CHECKED);
  c->DevMode.dm.dmOrientation = DMORIENT_PORTRAIT;
  // Called directly after the change, because writing to the DEVMODE does not update the captions
  // by itself.
  SetFlipCaptions(page_, c);
  EXPECT_EQ(Text(kFlip(0)), u"Flip on &Left Edge");
  // Off the tab the new captions are masked again.
  Tab(0);
  // Booklet changes the caption as landscape does: in portrait, type 0 goes from Left Edge to Top
  // Edge. Off the tab, the marker stands where the ampersand was.
  c->DevMode.priv.Booklet = 1;
  SetFlipCaptions(page_, c);
  EXPECT_EQ(Text(kFlip(0)), std::u16string(u"Flip on ") + kMnemonicMarker + u"Top Edge");
}

TEST_F(DuplexTab, BookletKeepsOnlyTheLongEdgesAndTypeOneBecomesZero) {
  UiContext* c = Unit(1);
  // Type 1 is not allowed with booklet, so opening turns 0x301 into 0x300, keeping the flags, and
  // dmDuplex follows to vertical.
  c->DevMode.priv.MDuplex = 0x301;
  Open(c);
  Tab(1);
  EXPECT_EQ(c->DevMode.priv.Booklet, 1);
  EXPECT_EQ(c->DevMode.priv.MDuplex, 0x300);
  EXPECT_EQ(c->DevMode.dm.dmDuplex, DMDUP_VERTICAL);
  for (int type : {0, 3}) EXPECT_TRUE(Enabled(kFlip(type))) << type;
  for (int type : {1, 2, 4, 5}) EXPECT_FALSE(Enabled(kFlip(type))) << type;
  Screenshot("advanced-duplex-booklet");
}

TEST_F(DuplexTab, BindingOffsetInInchesAndBack) {
  UiContext* c = Unit();
  // Bit 0 of MBind is the unit: 0x2 is millimetres and 0x3 inches.
  c->DevMode.priv.MBind = 0x2;
  c->DecimalSeparator = u'.';
  Open(c);
  Tab(1);
  EXPECT_EQ(Text(kIdDLimit), u"203.2");
  Click(kIdDInch);
  EXPECT_EQ(c->DevMode.priv.MBind, 0x3);
  EXPECT_EQ(Text(kIdDLimit), u"8.0");
  SetWindowTextW(Item(kIdDOffset), u"");
  QvUiType(Item(kIdDOffset), u"8.0");
  // MEdge is kept in tenths of a millimetre whatever unit is shown: 8.0 inches times 254 is 2032.
  // That is exactly the limit and is accepted without a message.
  EXPECT_EQ(c->DevMode.priv.MEdge, 2032);
  EXPECT_TRUE(QvUiMessageBoxes().empty());
  QvUiOnModal(QvModalKind::kMessageBox, u"Binding Offset", [](HWND) { QvUiKeys("Enter"); });
  // The digit is added to the text already there, giving 8.01 inches, just over the limit. After
  // the message both the value and the text go back to the last valid offset.
  QvUiType(Item(kIdDOffset), u"1");  // 8.01
  ASSERT_EQ(QvUiMessageBoxes().size(), 1u);
  EXPECT_EQ(QvUiMessageBoxes()[0].flags & MB_ICONERROR, MB_ICONERROR);
  EXPECT_EQ(c->DevMode.priv.MEdge, 2032);
  EXPECT_EQ(Text(kIdDOffset), u"8.0");
  Click(kIdDMm);
  EXPECT_EQ(c->DevMode.priv.MBind, 0x2);
  // The text is made from the stored 2032, so changing the unit and back loses nothing.
  EXPECT_EQ(Text(kIdDOffset), u"203.2");
  EXPECT_EQ(Text(kIdDLimit), u"203.2");
}

TEST_F(DuplexTab, DuplexOffRestoresTheNupSettingUnlessTheLayoutIsLocked) {
  // The lock needs its valid bit together with the layout bit. Booklet has set 2-up and
  // BkMultiPage remembers 4: without the lock switching duplex off brings back 4, with it 2 stays.
  for (BYTE lock : {BYTE{0}, BYTE(kAdminLockValid | kAdminLockLayout)}) {
    UiContext* c = Unit(1);
    c->DevMode.priv.BkMultiPage = 4;
    c->AdminLockFlags = lock;
    Open(c);
    Tab(1);
    Click(kIdDDuplex);
    EXPECT_EQ(c->DevMode.priv.MDuplex & 0x100, 0);
    EXPECT_EQ(c->DevMode.priv.Booklet, 0);
    EXPECT_EQ(c->DevMode.dm.dmDuplex, DMDUP_SIMPLEX);
    EXPECT_EQ(c->DevMode.priv.MultiPage, lock ? 2 : 4) << int(lock);
    // The three bits 0x4000, 0x40 and 0x20 must all be set; other change flags are ignored.
    EXPECT_EQ(c->PageChangeFlags & 0x4060, 0x4060u);
    DestroyWindow(host_);
    host_ = nullptr;
  }
}

TEST_F(DuplexTab, BookletWithFreeScalingAsksFirst) {
  UiContext* c = Unit();
  PRIVDEVMODE& p = c->DevMode.priv;
  // Scaling 2 is what makes booklet ask first, and ScalingPrevious is the mode it falls back to
  // after the user agrees.
  p.Scaling = 2;
  p.ScalingPrevious = 3;
  p.MultiPage = 4;
  c->DevMode.dm.dmPaperSize = DMPAPER_A5;  // refused with the unit
  Open(c);
  Tab(1);
  // A copy of the whole DEVMODE, so that declining is shown to change no setting at all, not just
  // the obvious ones.
  const DRVDEVMODE before = c->DevMode;
  QvUiOnModal(QvModalKind::kMessageBox, u"Booklet Printing", [](HWND) { QvUiKeys("Escape"); });
  Click(kIdDBooklet);
  EXPECT_EQ(std::memcmp(&before, &c->DevMode, sizeof before), 0);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdDBooklet), BST_UNCHECKED);
  EXPECT_EQ(changed_, 0);

  QvUiOnModal(QvModalKind::kMessageBox, u"Booklet Printing", [](HWND) { QvUiKeys("Enter"); });
  Click(kIdDBooklet);
  const auto boxes = QvUiMessageBoxes();
  // The list keeps the declined box too, so the second entry is the one that was accepted.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text.substr(0, 22), u"Booklet Printing and S");
  EXPECT_NE(boxes[1].text.find(u"Do you want to continue?"), std::u16string::npos);
  EXPECT_EQ(p.Booklet, 1);
  EXPECT_EQ(p.Scaling, 3);  // the fall-back mode
  EXPECT_EQ(p.MultiPage, 2);
  // The 4-up setting is saved before booklet forces 2-up, so that it can be given back later.
  EXPECT_EQ(p.BkMultiPage, 4u);
  // A5 is replaced by the usual size of the locale, and paper_NT has to follow dmPaperSize.
  EXPECT_EQ(c->DevMode.dm.dmPaperSize, IsMetricLocale() ? DMPAPER_A4 : DMPAPER_LETTER);
  EXPECT_EQ(p.paper_NT, c->DevMode.dm.dmPaperSize);
  EXPECT_EQ(p.AnotherTray, 7);
  EXPECT_EQ(c->PageChangeFlags & 0x4061, 0x4061u);
  EXPECT_GT(changed_, 0);

  // Legal stays: duplex with the unit takes it.
  c->DevMode.dm.dmPaperSize = DMPAPER_LEGAL;
  // The first click turns booklet off and the second on again. No answer is queued, because
  // Scaling is now 3 and there is nothing left to ask.
  Click(kIdDBooklet);
  Click(kIdDBooklet);
  EXPECT_EQ(c->DevMode.dm.dmPaperSize, DMPAPER_LEGAL);
  EXPECT_EQ(p.MultiPage, 2);
}

TEST_F(DuplexTab, DefaultTurnsBookletOffAndGivesTheNupSettingBack) {
  UiContext* c = Unit(1);
  PRIVDEVMODE& p = c->DevMode.priv;
  p.BkMultiPage = 4;
  p.MEdge = 100;
  p.MBind = 2;
  c->DecimalSeparator = u',';
  Open(c);
  Tab(1);
  EXPECT_EQ(Text(kIdDLimit), u"203,2");  // the sheet's separator
  Click(kIdDDefault);
  // Default clears the duplex bit 0x100 and leaves 0x200 set. With duplex goes booklet, so the 4
  // in BkMultiPage returns to MultiPage.
  EXPECT_EQ(p.MDuplex & 0x300, 0x200);
  EXPECT_EQ(p.MEdge, 0);
  EXPECT_EQ(p.MBind, IsMetricLocale() ? 0 : 1);
  EXPECT_EQ(p.Booklet, 0);
  EXPECT_EQ(p.MultiPage, 4);
  EXPECT_EQ(c->PageChangeFlags & 0x4060, 0x4060u);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdDBooklet), BST_UNCHECKED);
}

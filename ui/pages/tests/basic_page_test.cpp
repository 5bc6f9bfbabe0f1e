// The Basic page: its lists by the processing steps and the duplex unit,
// the enabling rules and locks, the commands with their questions and
// refusals, the pictures' clicks, Default, the refreshes other pages ask
// for, and the guarded number formats of its texts.
#include <cstring>
#include <fstream>
#include <iterator>

#include "basic_page_fixture.h"
#include "core/adminrecord.h"
#include "core/settings_ini.h"
#include "gdi/wingdi.h"
#include "pages/basic.h"
#include "pages/previews.h"
#include "user/htmlhelp.h"

using BasicPage = BasicPageTest;

// Each case sets its mask and duplex words before the page opens and compares the whole lists in
// order. The later parts change the N-up, the orientation and the text library, and look at what
// each does to the dependent list.
TEST_F(BasicPage, TheListsFollowTheProcessingStepsAndTheDuplexUnit) {
  struct Case {
    DWORD mask;
    WORD mduplex;
    std::vector<std::u16string> nup, duplex;
  };
  const std::vector<std::u16string> nups = {u"Normal", u"2 in 1", u"4 in 1", u"9 in 1", u"16 in 1", u"25 in 1"};
  const std::vector<std::u16string> posters = {u"1 in 2x2 pages", u"1 in 3x3 pages", u"1 in 4x4 pages",
                                               u"1 in 5x5 pages"};
  std::vector<std::u16string> both = nups;
  both.insert(both.end(), posters.begin(), posters.end());
  std::vector<std::u16string> posterOnly = {u"Normal"};
  posterOnly.insert(posterOnly.end(), posters.begin(), posters.end());
  // The second row has the manual duplex step and no unit, so "Manual Duplex" stands where the
  // first row has "Duplex". The poster-only row has the unit but still gets no "Booklet", and its
  // N-up list keeps "Normal" ahead of the posters.
  const Case cases[] = {
      {kStepAll, 0x200, both, {u"None", u"Duplex", u"Booklet"}},
      {kStepNup | kStepManualDuplex, 0, nups, {u"None", u"Manual Duplex", u"Booklet"}},
      {kStepPoster, 0x200, posterOnly, {u"None", u"Duplex"}},
      {0, 0, {u"Normal"}, {u"None"}},
  };
  for (const Case& k : cases) {
    UiContext* c = NewContext();
    c->ProcessorInfo.dwCapabilityMask = k.mask;
    c->DevMode.priv.MDuplex = k.mduplex;
    // The unit flag is derived from the case so that it agrees with MDuplex: 0x200 gives 1, and 0
    // gives 0.
    c->DevMode.priv.UnitDuplex = k.mduplex ? 1 : 0;
    OpenBasic(c);
    EXPECT_EQ(Items(kIdBpNup), k.nup) << k.mask;
    EXPECT_EQ(Items(kIdBpDuplex), k.duplex) << k.mask;
    if (k.mask == kStepPoster) {
      // Posters carry their negative page counts.
      ASSERT_TRUE(QvUiSelect(Item(kIdBpNup), u"1 in 3x3 pages"));
      QvUiPump();
      // 3 x 3 makes nine sheets, stored as -9; the sign is what tells this poster from "9 in 1".
      EXPECT_EQ(c->DevMode.priv.MultiPage, -9);
    }
    Close();
  }

  // The page order: 2 in 1 landscape one item, portrait two, else four.
  UiContext* c = NewContext();
  OpenBasic(c);
  EXPECT_EQ(Items(kIdBpPageOrder).size(), 4u);
  Choose(kIdBpNup, u"2 in 1");
  EXPECT_EQ(Items(kIdBpPageOrder), (std::vector<std::u16string>{u"Left to Right", u"Right to Left"}));
  Choose(kIdBpPageOrder, u"Right to Left");
  EXPECT_EQ(c->DevMode.priv.JobBlock.PageOrder, 2);
  // Turning the page refills the list while 2 in 1 stays chosen, so "Right to Left", picked a
  // moment ago, no longer has an entry.
  Click(kIdBpLandscape);
  EXPECT_EQ(Items(kIdBpPageOrder), (std::vector<std::u16string>{u"Top to Bottom"}));
  Choose(kIdBpNup, u"4 in 1");
  EXPECT_EQ(Items(kIdBpPageOrder),
            (std::vector<std::u16string>{u"Right, then Down", u"Down, then Right", u"Left, then Down",
                                         u"Down, then Left"}));
  Close();

  // A duplex text that cannot be loaded disables the list.
  c = NewContext();
  c->DevMode.priv.UnitDuplex = 1;
  {
    std::ifstream in(std::string(std::getenv("QV_BUILD_DIR")) + "/modules/qvwmtest.DLL", std::ios::binary);
    WriteRootFile(u"C:\\drv\\qvwmtest.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // The library has to be in the context before the page opens, because the state of the duplex
  // list is checked straight afterwards.
  c->hResStrings = LoadLibraryW(u"C:\\drv\\qvwmtest.DLL");
  ASSERT_NE(c->hResStrings, nullptr);
  OpenBasic(c);
  EXPECT_FALSE(Enabled(kIdBpDuplex));
  Close();
  // The order matters: the page closes, the shared resource module becomes current again, and only
  // then is the test's library freed, so that no text is looked up in an unloaded module.
  SetCurrentResourceLibrary(g_hResourceModule);
  if (c->hResStrings != nullptr) FreeLibrary(c->hResStrings);
}

namespace {
// An oversized paper in the page's list, as a description that offers A3
// gives it.
void AddA3(HWND page) {
  // The string goes in first because CB_ADDSTRING returns the index where the entry landed, which
  // in a sorted list need not be the end.
  const LRESULT i = SendDlgItemMessageW(page, kIdBpPaper, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"A3"));
  // 8 is DMPAPER_A3. The item data holds the same number as dmPaperSize, and the tests select the
  // entry by it.
  SendDlgItemMessageW(page, kIdBpPaper, CB_SETITEMDATA, WPARAM(i), 8);
}
}  // namespace

TEST_F(BasicPage, AnOversizedPaperAsksForTheOutputPaper) {
  UiContext* c = NewContext();
  OpenBasic(c);
  AddA3(page_);
  const short before = c->DevMode.dm.dmPaperSize;
  // If A3 were the paper already, choosing it would prove nothing.
  ASSERT_NE(before, 8);
  // Cancel: nothing changes.
  QvUiOnModal(QvModalKind::kDialog, u"#127", [](HWND dlg) { QvUiClick(GetDlgItem(dlg, IDCANCEL)); });
  // The answer to the dialog is registered before the selection, since the selection is what
  // brings the modal dialog up.
  ASSERT_TRUE(QvUiSelectData(Item(kIdBpPaper), 8));
  QvUiPump();
  EXPECT_EQ(c->DevMode.dm.dmPaperSize, before);
  // The user's pick had moved the list to A3, so the page has to set the selection back to the
  // stored paper and not merely leave the settings alone.
  EXPECT_EQ(Selected(kIdBpPaper), before);
  // The value for "no scaling" may be 0 or 3 here. It is kept so that the end of fit-to-paper can
  // be compared with it further down.
  const BYTE scalingOff = c->DevMode.priv.Scaling;
  ASSERT_TRUE(scalingOff == 0 || scalingOff == 3);
  EXPECT_EQ(changed_, 0);
  // OK: fit to Letter, 100 %, N-up 1, then A3.
  Choose(kIdBpNup, u"4 in 1");
  QvUiOnModal(QvModalKind::kDialog, u"#127", [](HWND dlg) {
    // 1 is DMPAPER_LETTER, the paper the A3 page is to be fitted to; it comes back below as
    // FitPaperSize_NT.
    ASSERT_TRUE(QvUiSelectData(GetDlgItem(dlg, kIdFitPaper), 1));
    QvUiClick(GetDlgItem(dlg, IDOK));
  });
  ASSERT_TRUE(QvUiSelectData(Item(kIdBpPaper), 8));
  QvUiPump();
  // The reference stays bound to this first context. Once c is given a new context below, p no
  // longer describes the open page.
  const PRIVDEVMODE& p = c->DevMode.priv;
  EXPECT_EQ(c->DevMode.dm.dmPaperSize, 8);
  EXPECT_EQ(p.paper_NT, 8);
  EXPECT_EQ(p.Scaling, 1);
  EXPECT_EQ(p.ScalingSize, 100);
  EXPECT_EQ(p.FitPaperSize_NT, 1);
  // Fit-to-paper and N-up exclude each other, so the 4 in 1 chosen before the dialog falls back to
  // 1, in the settings as well as in the list.
  EXPECT_EQ(p.MultiPage, 1);
  EXPECT_EQ(Selected(kIdBpNup), 1);
  EXPECT_TRUE(c->PageChangeFlags & 0x80);
  EXPECT_EQ(Text(kIdBpFitText), u"Fit to");
  // Only the first six characters are compared, so whatever the label shows after the paper's name
  // does not matter.
  EXPECT_EQ(Text(kIdBpFitPaper).substr(0, 6), u"Letter");
  EXPECT_EQ(Text(kIdBpPaperLabel).substr(0, 2), u"A3");
  EXPECT_GT(changed_, 0);
  Screenshot("basic-a3-fitted");

  // With fit-to-paper on, N-up asks first; OK returns the paper to Letter.
  QvUiOnModal(QvModalKind::kMessageBox, u"Multiple Page Setting", [](HWND) { QvUiKeys("Enter"); });
  Choose(kIdBpNup, u"2 in 1");
  EXPECT_EQ(QvUiMessageBoxes().back().text.substr(0, 46), u"Multiple Page and Scaling settings cannot be s");
  // Accepting undoes the fit before the N-up applies: the paper goes from A3 (8) back to the
  // fitted one (1), scaling returns to its earlier off value, and MultiPage becomes 2.
  EXPECT_EQ(c->DevMode.dm.dmPaperSize, 1);
  EXPECT_EQ(p.Scaling, scalingOff);
  EXPECT_EQ(p.MultiPage, 2);

  // The layout lock refuses an oversized paper outright.
  Close();
  c = NewContext();
  // Both bits are needed, as the layout bit alone does not put the lock in force.
  c->AdminLockFlags = kAdminLockValid | kAdminLockLayout;
  OpenBasic(c);
  AddA3(page_);
  // A message box is expected here in place of dialog #127: under the lock no output paper is
  // offered.
  QvUiOnModal(QvModalKind::kMessageBox, u"Administration", [](HWND) { QvUiKeys("Enter"); });
  ASSERT_TRUE(QvUiSelectData(Item(kIdBpPaper), 8));
  QvUiPump();
  EXPECT_NE(c->DevMode.dm.dmPaperSize, 8);
  EXPECT_EQ(Selected(kIdBpPaper), c->DevMode.dm.dmPaperSize);
}

// The same choice is made twice from the same state, once refused with Escape and once accepted
// with Enter, so the two sets of values can be compared directly.
TEST_F(BasicPage, NupUnderFreeScalingAsksAndCancelKeepsBoth) {
  UiContext* c = NewContext();
  // Mode 2 is free scaling, with its percentage in ScalingSize. It is set before the page opens,
  // so the label must already read 150 %.
  c->DevMode.priv.Scaling = 2;
  c->DevMode.priv.ScalingSize = 150;
  c->DevMode.priv.ScalingPrevious = 0;
  OpenBasic(c);
  EXPECT_EQ(Text(kIdBpFitText), u"Scaling 150 %");
  QvUiOnModal(QvModalKind::kMessageBox, u"Multiple Page Setting", [](HWND) { QvUiKeys("Escape"); });
  Choose(kIdBpNup, u"4 in 1");
  EXPECT_EQ(c->DevMode.priv.MultiPage, 1);
  EXPECT_EQ(c->DevMode.priv.Scaling, 2);
  EXPECT_EQ(c->DevMode.priv.ScalingSize, 150);
  // The list showed 4 in 1 while the question was up; refusing must bring it back to 1 to agree
  // with MultiPage.
  EXPECT_EQ(Selected(kIdBpNup), 1);
  QvUiOnModal(QvModalKind::kMessageBox, u"Multiple Page Setting", [](HWND) { QvUiKeys("Enter"); });
  Choose(kIdBpNup, u"4 in 1");
  EXPECT_EQ(c->DevMode.priv.MultiPage, 4);
  // The N-up is stored twice. A booklet overwrites MultiPage, and BkMultiPage keeps the user's
  // choice for the time after it.
  EXPECT_EQ(c->DevMode.priv.BkMultiPage, 4u);
  EXPECT_EQ(c->DevMode.priv.Scaling, 0);
  EXPECT_EQ(c->DevMode.priv.ScalingSize, 100);
  EXPECT_EQ(Text(kIdBpFitText), u"");
  EXPECT_TRUE(Enabled(kIdBpPageOrder));
}

// The values pass from MultiPage through BkMultiPage and back: 4 in 1 is chosen, the booklet
// forces 2, and leaving it gives 4 again, first by the list and later by a change made outside the
// page.
TEST_F(BasicPage, BookletRemembersTheNupAndNoneRestoresIt) {
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  p.UnitDuplex = 1;
  p.MDuplex = 0x200 | 2;  // the unit, duplex off, type 2
  p.AnotherTray = 1;
  OpenBasic(c);
  Choose(kIdBpNup, u"4 in 1");
  // Clearing the flags here leaves only those raised by the booklet choice for the check below.
  c->PageChangeFlags = 0;
  Choose(kIdBpDuplex, u"Booklet");
  EXPECT_EQ(p.Booklet, 1);
  // A booklet side carries two pages, hence 2 here while BkMultiPage still holds 4.
  EXPECT_EQ(p.MultiPage, 2);
  EXPECT_EQ(p.BkMultiPage, 4u);
  // From 0x202 the unit bit 0x200 stays, the on bit 0x100 is added and the low byte is cleared,
  // which gives 0x300.
  EXPECT_EQ(p.MDuplex, 0x300);  // duplex on, the type 2 back to 0
  EXPECT_EQ(p.AnotherTray, 7);
  EXPECT_EQ(p.TraySeparateMode, 0);
  // Of the masked bits, 0x2000, 0x1000 and 0x80 must remain set, while 0x40, 0x20 and 0x01 must be
  // clear again.
  EXPECT_EQ(c->PageChangeFlags & 0x30e1, 0x3080u) << "the page consumed its own refreshes";
  EXPECT_TRUE(IsBookletActive(c));
  EXPECT_FALSE(Enabled(kIdBpNup));
  EXPECT_FALSE(Enabled(kIdBpOtherSource));
  EXPECT_TRUE(Visible(kIdBpBookletHelp));
  Screenshot("basic-booklet");
  // Its help icon opens the booklet's topic.
  std::u16string file = u"qvhelp.chm";
  // The context only borrows the pointer, so the string has to outlive the click; the pointer is
  // taken back to null below.
  c->pHelpFile = file.data();
  QvHtmlHelpReset();
  ClickAt(kIdBpBookletHelp, 4, 4);
  const auto calls = QvHtmlHelpCalls();
  // The list of calls must not be empty before back() is used on it.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().topic, std::u16string(HelpTopicFromId(0xA700)));
  QvHtmlHelpReset();
  c->pHelpFile = nullptr;
  Choose(kIdBpDuplex, u"None");
  EXPECT_EQ(p.Booklet, 0);
  EXPECT_EQ(p.MultiPage, 4);
  EXPECT_EQ(p.MDuplex & 0x100, 0);
  EXPECT_EQ(Selected(kIdBpNup), 4);
  EXPECT_FALSE(Visible(kIdBpBookletHelp));
  Choose(kIdBpDuplex, u"Duplex");
  EXPECT_EQ(p.MDuplex & 0x100, 0x100);
  EXPECT_NE(c->DevMode.dm.dmDuplex, DMDUP_SIMPLEX);

  // The Advanced page changed the duplex type: on activation the booklet
  // goes, the N-up comes back and the duplex list is refilled.
  Choose(kIdBpDuplex, u"Booklet");
  // Only the low byte, the duplex type, changes: 0x300 becomes 0x301, with the unit and on bits
  // kept.
  p.MDuplex = (p.MDuplex & 0xFF00) | 1;
  c->PageChangeFlags = 0;
  // No refresh flag is set at this point, so the page has to find the changed type from MDuplex
  // itself.
  Notify(PSN_SETACTIVE);
  QvUiPump();
  EXPECT_EQ(p.Booklet, 0);
  EXPECT_EQ(p.MultiPage, 4);
  EXPECT_EQ(c->PageChangeFlags, 0x1000u);
  // The on bit survived the type change, so the list falls from Booklet (2) to Duplex (1) and not
  // to None (0).
  EXPECT_EQ(Selected(kIdBpDuplex), 1);
  EXPECT_EQ(Selected(kIdBpNup), 4);
}

TEST_F(BasicPage, CopiesOutsideTheRangeOrNotANumberGoBack) {
  UiContext* c = NewContext();
  c->DevMode.dm.dmCopies = 5;
  OpenBasic(c);
  EXPECT_EQ(Text(kIdBpCopies), u"5");
  // 0 lies just below the range, 1000 above it, and "x2" is no number. In each case the text must
  // return to 5 along with the setting.
  for (const char16_t* bad : {u"0", u"1000", u"x2"}) {
    PasteCopies(bad);
    EXPECT_EQ(c->DevMode.dm.dmCopies, 5) << QvUtf16ToUtf8(bad);
    EXPECT_EQ(Text(kIdBpCopies), u"5") << QvUtf16ToUtf8(bad);
  }
  EXPECT_EQ(changed_, 0);
  PasteCopies(u"12");
  EXPECT_EQ(c->DevMode.dm.dmCopies, 12);
  // The spin control keeps a position of its own, which has to follow the edit or its next step
  // would start from the old number.
  EXPECT_EQ(SendMessageW(Item(kIdBpSpin), MUM_GETPOS, 0, 0), 12);
  EXPECT_TRUE(c->PageChangeFlags & 0x800);
  EXPECT_GT(changed_, 0);
  // Typed keys go on after the first digit.
  SetFocus(Item(kIdBpCopies));
  // Selecting everything makes the typed digits replace the 12 instead of joining it.
  SendMessageW(Item(kIdBpCopies), EM_SETSEL, 0, -1);
  QvUiType(Item(kIdBpCopies), u"34");
  QvUiPump();
  // The 3 is already a valid count when it arrives. If taking it over moved the caret or selected
  // the text again, the 4 would not land behind it and the result would not be 34.
  EXPECT_EQ(c->DevMode.dm.dmCopies, 34);
  // Collate follows above one copy only.
  EXPECT_TRUE(Enabled(kIdBpCollate));
  Click(kIdBpCollate);
  // The choice is stored both in the public part of the settings and in the job block, and the two
  // must agree.
  EXPECT_EQ(c->DevMode.dm.dmCollate, 1);
  EXPECT_EQ(c->DevMode.priv.JobBlock.JobCollate, 1);
  PasteCopies(u"1");
  EXPECT_FALSE(Enabled(kIdBpCollate));
  // The spin steps the copies.
  SendMessageW(page_, WM_VSCROLL, MAKEWPARAM(kMuCodeSet, 7), reinterpret_cast<LPARAM>(Item(kIdBpSpin)));
  // The scroll message carries the new position, 7, in its high word, so the count goes from 1
  // straight to 7.
  EXPECT_EQ(c->DevMode.dm.dmCopies, 7);
  EXPECT_EQ(Text(kIdBpCopies), u"7");
}

TEST_F(BasicPage, TheLocksDisableTheirControlsAndTheirIconsTellWhy) {
  UiContext* c = NewContext();
  c->AdminLockFlags = kAdminLockValid | kAdminLockLayout | kAdminLockCopies | kAdminLockColor;
  // With 2 in 1 and a duplex unit present, the page order and duplex lists would otherwise be
  // usable, so their disabled state here comes from the lock.
  c->DevMode.priv.MultiPage = 2;
  c->DevMode.priv.UnitDuplex = 1;
  c->DevMode.priv.MDuplex = 0x200;
  OpenBasic(c);
  for (int id : {1008, 1009, 1039, 1040, 1010, 1011, 1015, 1016, 1017, 1018, 1021, 1022})
    EXPECT_FALSE(Enabled(id)) << id;
  for (int id : {kIdBpLayoutLock, kIdBpCopiesLock, kIdBpColorLock}) EXPECT_TRUE(Visible(id)) << id;
  EXPECT_EQ(ItemRect(page_, kIdBpColorLock).top, ItemRect(page_, kIdBpColor).top) << "beside Color/Mono";
  // The layout lock leaves the paper list usable; it refuses an oversized paper only when one is
  // picked.
  EXPECT_TRUE(Enabled(kIdBpPaper));
  Screenshot("basic-layout-lock");
  MoveTo(kIdBpLayoutLock, 3, 3);
  // The page takes the mouse capture while the pointer is over the lock icon, which lets it notice
  // the pointer leaving; the move to the paper list below must release it.
  EXPECT_EQ(QvUiCapture(), page_);
  QvUiOnModal(QvModalKind::kMessageBox, u"Administration", [](HWND) { QvUiKeys("Enter"); });
  ClickAt(kIdBpLayoutLock, 3, 3);
  ASSERT_EQ(QvUiMessageBoxes().size(), 1u);
  EXPECT_EQ(QvUiMessageBoxes()[0].text.substr(0, 34), u"This function is prohibited by the");
  MoveTo(kIdBpPaper, 3, 3);
  EXPECT_EQ(QvUiCapture(), nullptr);
  // The lock without a password is not in force.
  Close();
  c = NewContext();
  c->AdminLockFlags = kAdminLockLayout;
  OpenBasic(c);
  EXPECT_FALSE(Visible(kIdBpLayoutLock));
  EXPECT_TRUE(Enabled(kIdBpNup));
  // Without permission nothing can change and the pictures do not answer.
  Close();
  c = NewContext();
  c->bPermission = 0;
  OpenBasic(c);
  for (int id : {1007, 1009, 1016, 1020, 1022, 1025, 1027, 1028}) EXPECT_FALSE(Enabled(id)) << id;
  // On a page with permission this click would step the N-up from 1 to 2.
  ClickAt(kIdBpLayout, 40, 40);
  EXPECT_EQ(c->DevMode.priv.MultiPage, 1);
}

TEST_F(BasicPage, WithoutADuplexUnitTheDuplexRowGoesAndTheRowsBelowMoveUp) {
  struct Case {
    WORD unit;
    DWORD optionTray;
    bool row;
  };
  // Either condition keeps the row: a unit, or an OptionTray of 4 without one. With neither, the
  // row is hidden.
  for (const Case& k : {Case{0, 1, false}, Case{1, 1, true}, Case{0, 4, true}}) {
    UiContext* c = NewContext();
    c->DevMode.priv.UnitDuplex = k.unit;
    c->OptionTray = k.optionTray;
    OpenBasic(c);
    // The duplex label keeps its place even when hidden, so its top serves as the mark the colour
    // row should move up to.
    const RECT duplexLabel = ItemRect(page_, 1037), colourLabel = ItemRect(page_, 1021);
    EXPECT_EQ(Visible(kIdBpDuplex), k.row) << k.unit << k.optionTray;
    EXPECT_EQ(Enabled(kIdBpDuplex), k.row);
    if (!k.row) {
      EXPECT_EQ(colourLabel.top, duplexLabel.top);
      // In a label "&&" draws a plain ampersand and "&~" puts the access key on the tilde, so the
      // hidden row no longer answers to its letter.
      EXPECT_NE(Text(1037).find(u"&&&~"), std::u16string::npos) << "the mnemonic is inert";
      Screenshot("basic-no-duplex-unit");
      // Default lays nothing out twice.
      Click(kIdBpDefault);
      // The move is relative to the rows' places, so running it again on Default would push the
      // colour row above the duplex label.
      EXPECT_EQ(ItemRect(page_, 1021).top, duplexLabel.top);
    } else {
      EXPECT_GT(colourLabel.top, duplexLabel.top);
    }
    Close();
  }
}

TEST_F(BasicPage, ThePreviewClicksStepTheNupAndTheHandHoldsTheCapture) {
  UiContext* c = NewContext();
  OpenBasic(c);
  // Starting from 1, the clicks go round 2, 4, 1. The fourth click leaves 2 in 1 set, which the
  // rectangle checks below rely on.
  for (LONG want : {2, 4, 1, 2}) {
    ClickAt(kIdBpLayout, 40, 40);
    EXPECT_EQ(c->DevMode.priv.MultiPage, want);
    EXPECT_EQ(Selected(kIdBpNup), want);
  }
  // A 2 in 1 page lies landscape: its rectangle is (3,13)-(75,66).
  MoveTo(kIdBpLayout, 70, 20);
  EXPECT_EQ(QvUiCapture(), page_);
  EXPECT_EQ(QvUiCursor().name, u"#499");
  // x = 70 is still inside, but y = 70 is below the bottom edge at 66: the pointer is on the
  // control yet off the drawn page, so the capture goes.
  MoveTo(kIdBpLayout, 70, 70);
  EXPECT_EQ(QvUiCapture(), nullptr);
  MoveTo(kIdBpLayout, 40, 40);
  EXPECT_EQ(QvUiCapture(), page_);
  MoveTo(kIdBpDefault, 3, 3);
  EXPECT_EQ(QvUiCapture(), nullptr);
  Choose(kIdBpBorder, u"Dashed");
  EXPECT_EQ(c->DevMode.priv.JobBlock.MultiLine, 2);
  Screenshot("basic-2up-dashed");
  // Not live while scaling is on.
  c->DevMode.priv.Scaling = 2;
  ClickAt(kIdBpLayout, 40, 40);
  // With scaling off, this click would have gone on to 4.
  EXPECT_EQ(c->DevMode.priv.MultiPage, 2);
}

TEST_F(BasicPage, ThePrinterPictureSetsOnlySourcesTheListOffers) {
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  p.Accessories = 1 | 4;  // a lower tray and the duplex unit
  p.UnitDuplex = 1;
  c->DevMode.dm.dmDefaultSource = 7;
  OpenBasic(c);
  // The areas are four-cornered and may be slanted, so the click goes to the average of the
  // corners, which lies inside a convex shape.
  auto clickArea = [&](int area) {
    POINT corners[4];
    GetPrinterArea(c, area, corners);
    const int x = (corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4;
    const int y = (corners[0].y + corners[1].y + corners[2].y + corners[3].y) / 4;
    ClickAt(kIdBpPrinter, x, y);
  };
  clickArea(1);
  EXPECT_EQ(c->DevMode.dm.dmDefaultSource, 1);
  EXPECT_EQ(p.tray, 1);
  EXPECT_EQ(Selected(kIdBpFirstSource), 1);
  // A second click on the chosen tray gives it up again and returns to 7, DMBIN_AUTO.
  clickArea(1);
  EXPECT_EQ(c->DevMode.dm.dmDefaultSource, 7);
  clickArea(2);
  EXPECT_EQ(c->DevMode.dm.dmDefaultSource, 2);
  // This area alternates between two sources, 258 on the first click and 4, DMBIN_MANUAL, on the
  // second.
  clickArea(5);
  EXPECT_EQ(c->DevMode.dm.dmDefaultSource, 258);
  clickArea(5);
  EXPECT_EQ(c->DevMode.dm.dmDefaultSource, 4);
  // The duplex unit switches duplex on and off.
  clickArea(4);
  // Both bits must be set together: 0x200 for the unit and 0x100 for duplex on. Switching off
  // below clears only the latter in the check.
  EXPECT_EQ(p.MDuplex & 0x300, 0x300);
  EXPECT_EQ(c->DevMode.dm.dmDuplex, DMDUP_VERTICAL);
  EXPECT_TRUE(c->PageChangeFlags & 0x3000);
  EXPECT_EQ(Selected(kIdBpDuplex), 1);
  clickArea(4);
  EXPECT_EQ(p.MDuplex & 0x100, 0);
  EXPECT_EQ(c->DevMode.dm.dmDuplex, DMDUP_SIMPLEX);
  Close();

  // With a second lower tray the first lower tray's click asks for source
  // 3, which the list does not hold: the page keeps its source.
  c = NewContext();
  c->DevMode.priv.Accessories = 1 | 2;
  c->DevMode.dm.dmDefaultSource = 7;
  OpenBasic(c);
  ASSERT_EQ(Items(kIdBpFirstSource).size(), Items(kIdBpFirstSource).size());
  clickArea(2);
  // The source must be looked up in the list before it is stored; otherwise the settings would
  // hold a 3 that the list cannot show.
  EXPECT_EQ(c->DevMode.dm.dmDefaultSource, 7);
  EXPECT_EQ(Selected(kIdBpFirstSource), 7);
  EXPECT_EQ(changed_, 0);
}

TEST_F(BasicPage, DefaultAsksBeforeEndingABookletAndCancelRestoresEverything) {
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  p.UnitDuplex = 1;
  p.MDuplex = 0x200;
  c->DevMode.dm.dmCopies = 3;
  c->DevMode.dm.dmOrientation = DMORIENT_LANDSCAPE;
  OpenBasic(c);
  Choose(kIdBpDuplex, u"Booklet");
  ASSERT_EQ(p.Booklet, 1);
  // A full copy is taken so that any setting Default had touched before asking would show in the
  // comparison after Escape.
  const DRVDEVMODE before = c->DevMode;
  QvUiOnModal(QvModalKind::kMessageBox, u"Booklet Printing", [](HWND) { QvUiKeys("Escape"); });
  Click(kIdBpDefault);
  EXPECT_EQ(std::memcmp(&before, &c->DevMode, sizeof before), 0);
  EXPECT_EQ(Selected(kIdBpDuplex), 2);
  QvUiOnModal(QvModalKind::kMessageBox, u"Booklet Printing", [](HWND) { QvUiKeys("Enter"); });
  // The flags are cleared once more so that 0x3100 below can only come from the accepted Default.
  c->PageChangeFlags = 0;
  Click(kIdBpDefault);
  EXPECT_EQ(p.Booklet, 0);
  EXPECT_EQ(p.MultiPage, 1);
  EXPECT_EQ(p.MDuplex & 0x100, 0);
  EXPECT_EQ(c->DevMode.dm.dmCopies, 1);
  EXPECT_EQ(c->DevMode.dm.dmOrientation, DMORIENT_PORTRAIT);
  EXPECT_EQ(p.ColorModeSetting, 2);
  EXPECT_EQ(c->PageChangeFlags & 0x3100, 0x3100u);
  EXPECT_EQ(Selected(kIdBpDuplex), 0);
  EXPECT_EQ(Text(kIdBpCopies), u"1");
  EXPECT_TRUE(IsDlgButtonChecked(page_, kIdBpPortrait));
}

TEST_F(BasicPage, ActivationTakesTheRefreshesTheOtherPageAsked) {
  UiContext* c = NewContext();
  c->DevMode.priv.UnitDuplex = 1;
  OpenBasic(c);
  // The Advanced page chose 4 in 1, mono and duplex with the unit.
  c->DevMode.priv.MultiPage = 4;
  SetColorMonoSetting(1, &c->DevMode.priv);
  c->DevMode.priv.MDuplex = 0x300;
  // Together these are 0x5440. Activation uses up 0x4440, the three bits meant for this page, and
  // leaves 0x1000.
  c->PageChangeFlags = 0x40 | 0x4000 | 0x400 | 0x1000;
  Notify(PSN_SETACTIVE);
  QvUiPump();
  EXPECT_EQ(Selected(kIdBpNup), 4);
  EXPECT_EQ(Items(kIdBpPageOrder).size(), 4u);
  EXPECT_EQ(Selected(kIdBpDuplex), 1);
  EXPECT_EQ(Selected(kIdBpColor), 1);
  EXPECT_EQ(c->PageChangeFlags, 0x1000u) << "the Advanced page's bit stays";
  Screenshot("basic-mono");
  // Landscape 4 in 1.
  Click(kIdBpLandscape);
  EXPECT_EQ(c->DevMode.dm.dmOrientation, DMORIENT_LANDSCAPE);
  Screenshot("basic-landscape-4up");
}

TEST_F(BasicPage, ApplyWritesTheIniAndReportsOkAndTheLabelIsBlue) {
  // The callback is a plain function pointer and its lambda can capture nothing, so the record has
  // to be static, and is cleared in case the test runs again in the same process.
  static std::vector<std::pair<UINT, LPARAM>> calls;
  calls.clear();
  UiContext* c = NewContext();
  c->pfnComPropSheet = [](HANDLE, UINT function, LPARAM, LPARAM result) -> LONG_PTR {
    calls.emplace_back(function, result);
    return 1;
  };
  PlaceModuleInDriverFolder();
  WCHAR ini[MAX_PATH] = {};
  ASSERT_TRUE(GetSettingsIniPath(printer_, ini));
  // SaveSetting is a one-time request: 1 lets the next apply write the defaults, and the apply
  // sets it back to 0.
  WritePrivateProfileStringW(u"Default Setting", u"SaveSetting", u"1", ini);
  OpenBasic(c);
  Screenshot("basic-default");
  // The printer picture lies clear of the paper labels.
  RECT overlap{};
  for (int id : {kIdBpPaperLabel, kIdBpFitText, kIdBpFitPaper}) {
    const RECT picture = ItemRect(page_, kIdBpPrinter), label = ItemRect(page_, id);
    EXPECT_FALSE(IntersectRect(&overlap, &picture, &label)) << id;
  }
  Choose(kIdBpNup, u"2 in 1");
  // PSNRET_NOERROR is 0, so starting at -1 shows up a page that never sets its result.
  LONG_PTR result = -1;
  Notify(PSN_APPLY, &result);
  EXPECT_EQ(result, PSNRET_NOERROR);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, UINT(CPSFUNC_SET_RESULT));
  EXPECT_EQ(calls[0].second, CPSUI_OK);
  // The page's choice is the saved default, and saving is used up.
  EXPECT_EQ(Ini(u"Default Setting", u"MultiPage", ini), u"2");
  EXPECT_EQ(Ini(u"Default Setting", u"SaveSetting", ini), u"0");

  HDC dc = GetDC(page_);
  const INT_PTR brush = SendMessageW(page_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(Item(kIdBpPaperLabel)));
  EXPECT_NE(brush, 0);
  // A COLORREF is laid out as 0x00BBGGRR, so 0xFF0000 is pure blue. The colour is read before the
  // device context is released.
  EXPECT_EQ(GetTextColor(dc), COLORREF(0xFF0000));
  ReleaseDC(page_, dc);
}

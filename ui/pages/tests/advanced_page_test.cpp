// The Advanced page's frame: the device-function list, the tabs (with and
// without a duplex unit), the hover tips, the lock icons, Apply's checks and
// the synchronisation with the other pages on activation.
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "advanced_fixture.h"
#include "user/htmlhelp.h"

namespace {

std::vector<std::u16string> Items(HWND page, int id) { return WatermarkTest::ListItems(page, id); }

}  // namespace

using AdvancedPage = AdvancedPageTest;

TEST_F(AdvancedPage, DeviceListBySaveSettingAndUserDefaultMode) {
  struct Case {
    DWORD userDefault;
    BYTE saveSetting;
    std::vector<std::u16string> shown;
  };
  const std::vector<std::u16string> all = {u"Job Spooling",   u"Toner Save Mode", u"Quick Print Setup",
                                           u"Sleep Time",     u"Status Monitor",  u"Administrator",
                                           u"Header-Footer Print", u"Color Calibration"};
  // With both values 0 four functions are shown. SaveSetting adds Quick Print Setup, Administrator
  // and Color Calibration, while Status Monitor appears only in the user-default row, which shows
  // all eight although its SaveSetting is 0.
  const Case cases[] = {
      {0, 0, {u"Job Spooling", u"Toner Save Mode", u"Sleep Time", u"Header-Footer Print"}},
      {0, 1,
       {u"Job Spooling", u"Toner Save Mode", u"Quick Print Setup", u"Sleep Time", u"Administrator",
        u"Header-Footer Print", u"Color Calibration"}},
      {1, 0, all},
  };
  for (const Case& k : cases) {
    UiContext* c = NewContext({0, 1, 2, 3, 4, 6, 11, 12});
    c->bUserDefault = k.userDefault;
    c->SaveSetting = k.saveSetting;
    Open(c);
    EXPECT_EQ(Items(page_, kIdDevList), k.shown) << k.userDefault << k.saveSetting;
    // The marker is 0 when the whole list is shown and 255 as soon as an entry has been left out.
    EXPECT_EQ(c->DeviceListMarker, k.shown.size() == all.size() ? 0 : 255);
    // The page is built anew for each case, so the old host goes first, and the pointer is cleared
    // so that nothing destroys the window a second time.
    DestroyWindow(host_);
    host_ = nullptr;
  }
}

TEST_F(AdvancedPage, DeviceOptionBitsAppendTheirFunctionsButBitsTwentyAndTwentyOne) {
  UiContext* c = NewContext({0, 7, 99});
  // Bit n of the upper half stands for function 256 + (n - 16): bit 16 appends 256 and bit 30
  // appends 270. Bits 20 and 21 would give 260 and 261, which must not appear.
  c->DevMode.priv.DeviceFunctionFlags = (1u << 16) | (1u << 20) | (1u << 21) | (1u << 30);
  Open(c);
  EXPECT_EQ(std::vector<DWORD>(c->DeviceList, c->DeviceList + c->cDeviceList), (std::vector<DWORD>{0, 7, 99, 256, 270}));
  // A number without a text is left out of the list.
  EXPECT_EQ(Items(page_, kIdDevList),
            (std::vector<std::u16string>{u"Job Spooling", u"Insert Command/File", u"Tray Separate Mode",
                                         u"XPS Special Setting"}));
  // Full lists take nothing more; removing takes every occurrence.
  c->cDeviceList = 32;
  // A count of 32 is the full list, so adding 300 has to leave the count as it is.
  UpdateDeviceList(c, 300, TRUE);
  EXPECT_EQ(c->cDeviceList, 32u);
  c->cDeviceList = 4;
  // Cut to four entries, the list now reads 0, 7, 0, 256. Removing 0 must close both gaps and
  // leave 7, 256, and the marker must go from 0 to 255 because the list is no longer complete.
  c->DeviceList[2] = 0;
  c->DeviceListMarker = 0;
  UpdateDeviceList(c, 0, FALSE);
  EXPECT_EQ(std::vector<DWORD>(c->DeviceList, c->DeviceList + c->cDeviceList), (std::vector<DWORD>{7, 256}));
  EXPECT_EQ(c->DeviceListMarker, 255);
}

TEST_F(AdvancedPage, TabsSwitchGroupsAndMaskTheHiddenMnemonics) {
  UiContext* c = NewContext();
  // The installed unit keeps the duplex tab, so the five tabs carry the mnemonics 1 to 5 without a
  // gap.
  c->DevMode.priv.UnitDuplex = 1;
  Open(c);
  for (int tab = 0; tab < 5; ++tab) EXPECT_EQ(Text(kIdTabFirst + tab), QvFormatStringW(u"&%d", tab + 1));
  EXPECT_TRUE(Visible(kIdQNormal));
  EXPECT_FALSE(Visible(kIdDDuplex));
  EXPECT_EQ(Text(kIdQQualityLabel), u"Print Quality");  // the leading blank went
  Screenshot("advanced-quality");

  Tab(1);
  EXPECT_EQ(c->CurrentTab, 1);
  EXPECT_TRUE(Visible(kIdDDuplex));
  EXPECT_FALSE(Visible(kIdQNormal));
  // The ampersand of a hidden control is replaced by the marker character, which keeps its Alt key
  // from clashing with the visible group. The end of the test returns to tab 0 and expects the
  // ampersand back.
  EXPECT_EQ(Text(kIdQNormal), std::u16string(u"N") + kMnemonicMarker + u"ormal (600 x 600 dpi)");
  Screenshot("advanced-duplex");

  Tab(2);
  EXPECT_TRUE(Visible(kIdWmUse));
  EXPECT_TRUE(Visible(kIdWmPreview));
  EXPECT_TRUE(Visible(kIdWmPaperLabel));
  EXPECT_FALSE(Visible(kIdDDuplex));
  Screenshot("advanced-watermark");
  Tab(3);
  Screenshot("advanced-page-setting-unit");
  Tab(4);
  EXPECT_TRUE(Visible(kIdDevList));
  EXPECT_TRUE(Visible(kIdSpoolUse));  // Job Spooling's panel
  EXPECT_FALSE(Visible(kIdWmUse));
  Screenshot("advanced-device");
  Tab(0);
  EXPECT_TRUE(Visible(kIdQNormal));
  EXPECT_EQ(Text(kIdQNormal), u"N&ormal (600 x 600 dpi)");
}

TEST_F(AdvancedPage, WithoutADuplexUnitTheTabsRenumberAndTheTipsFollow) {
  UiContext* c = NewContext();
  c->OptionTray = 1;
  Open(c);
  // The second tab is hidden and loses its caption, so its mnemonic is gone too. The tabs after it
  // keep their ids and change only position and number.
  EXPECT_FALSE(Visible(2001));
  EXPECT_EQ(Text(2001), u"");
  const RECT first = ItemRect(page_, 2000), second = ItemRect(page_, 2002);
  // Had tab 2002 stayed in place, the distance to the first tab would be at least the width of the
  // missing one.
  EXPECT_LT(second.left - first.right, first.right - first.left);  // moved into the gap
  EXPECT_EQ(Text(2002), u"&2");
  EXPECT_EQ(Text(2003), u"&3");
  EXPECT_EQ(Text(2004), u"&4");
  // Tab takes the original index, not the number on the caption, so index 1 is skipped and index 2
  // is the tab now labelled 2.
  for (int tab : {0, 2, 3, 4}) {
    Tab(tab);
    Screenshot("advanced-no-unit-" + std::to_string(tab));
  }
  Tab(0);

  QvUiMouseMove(Item(2003), 3, 3);
  // The tip is due after 300 milliseconds of the test clock: at 299 it must still be hidden, and
  // one more millisecond shows it.
  QvUiAdvanceClock(299);
  EXPECT_FALSE(Visible(kIdTip));
  QvUiAdvanceClock(1);
  ASSERT_TRUE(Visible(kIdTip));
  // Id 2003 is the fourth tab by id but the third one shown, so its tip has to name 3.
  EXPECT_EQ(Text(kIdTip), u" Page Setting (&3) ");
  const RECT tip = ItemRect(page_, kIdTip), tab = ItemRect(page_, 2003);
  EXPECT_EQ(tip.top, tab.bottom + 5);
  EXPECT_EQ(tip.left, tab.left);
  Screenshot("advanced-tip");
  // A move on the page itself hides it.
  QvUiMouseMove(page_, 450, 12);
  EXPECT_FALSE(Visible(kIdTip));

  // A colour-mode radio's tip wraps to the radio's width.
  QvUiMouseMove(Item(kIdQModeVivid), 2, 2);
  QvUiAdvanceClock(300);
  EXPECT_EQ(Text(kIdTip), u"The color of all elements are adjusted to become a more vivid color. ");
  EXPECT_LE(ItemRect(page_, kIdTip).right - ItemRect(page_, kIdTip).left,
            ItemRect(page_, kIdQModeVivid).right - ItemRect(page_, kIdQModeVivid).left + 4);
}

TEST_F(AdvancedPage, ALockIconTakesTheCursorAndAClickTellsWhy) {
  UiContext* c = NewContext();
  // The watermark lock counts only together with the valid bit; the end of the test drops that bit
  // and expects the icon to go.
  c->AdminLockFlags = kAdminLockValid | kAdminLockWatermark;
  Open(c);
  Tab(2);
  ASSERT_TRUE(Visible(kIdWmLockIcon));
  const RECT icon = ItemRect(page_, kIdWmLockIcon);
  QvUiMouseMove(page_, icon.left + 2, icon.top + 2);
  // The page holds the mouse capture while the pointer is on the icon, and the context's flag has
  // to agree with it. Moving away must release both, or the page would go on taking the mouse
  // input meant for other windows.
  EXPECT_EQ(QvUiCapture(), page_);
  EXPECT_EQ(c->bLockIconCapture, 1);
  // The resource library's own hand.
  HCURSOR hand = LoadCursorW(g_hResourceModule, MAKEINTRESOURCEW(499));
  ASSERT_NE(hand, nullptr);
  EXPECT_EQ(GetCursor(), hand);
  QvUiOnModal(QvModalKind::kMessageBox, u"Administration", [](HWND) { QvUiKeys("Enter"); });
  QvUiClick(page_, {icon.left + 2, icon.top + 2});
  ASSERT_EQ(QvUiMessageBoxes().size(), 1u);
  // The compared text is 34 characters long, so whatever follows it in the message is left open.
  EXPECT_EQ(QvUiMessageBoxes()[0].text.substr(0, 34), u"This function is prohibited by the");
  QvUiMouseMove(page_, 300, 200);
  EXPECT_EQ(QvUiCapture(), nullptr);
  EXPECT_EQ(c->bLockIconCapture, 0);
  // No lock, no icon.
  c->AdminLockFlags = kAdminLockWatermark;
  // Changing the flags does not by itself update the page; leaving the tab and coming back makes
  // it decide again about the icon.
  Tab(0);
  Tab(2);
  EXPECT_FALSE(Visible(kIdWmLockIcon));
}

TEST_F(AdvancedPage, ApplyWithALetterInTheSecurePrintPasswordStaysOnJobSpooling) {
  // Job Spooling is function 0 and sits at index 2 here, so a refused Apply has to find it by
  // number and select entry 2, not entry 0.
  UiContext* c = NewContext({1, 3, 0});
  c->DevMode.priv.Mopy = 0x103;
  Open(c);
  SetWindowTextW(Item(kIdSpoolPin), u"12a4");
  QvUiOnModal(QvModalKind::kMessageBox, u"Password error", [](HWND) { QvUiKeys("Enter"); });
  LONG_PTR result = 0;
  // TRUE only says that the page answered the notification; the verdict is in result, where
  // PSNRET_INVALID keeps the sheet open.
  EXPECT_EQ(Notify(PSN_APPLY, &result), TRUE);
  EXPECT_EQ(result, PSNRET_INVALID);
  EXPECT_EQ(CurrentTabKind(c), kTabDevice);
  EXPECT_EQ(c->DeviceList[c->CurrentDevice], 0u);
  EXPECT_EQ(SendMessageW(Item(kIdDevList), LB_GETCURSEL, 0, 0), 2);
  EXPECT_TRUE(Visible(kIdSpoolPin));
  EXPECT_EQ(GetFocus(), Item(kIdSpoolPin));
  // The refused text must not reach the DEVMODE, so the field keeps its -1.
  EXPECT_EQ(c->DevMode.priv.MopyPin, -1);
  // Leaving the page is refused the same way; four digits pass and are kept.
  QvUiOnModal(QvModalKind::kMessageBox, u"Password error", [](HWND) { QvUiKeys("Enter"); });
  EXPECT_EQ(Notify(PSN_KILLACTIVE, &result), TRUE);
  // For PSN_KILLACTIVE a result of 1 refuses to let the page lose the activation.
  EXPECT_EQ(result, 1);
  // Nor may the user change the tab or the device function.
  QvUiOnModal(QvModalKind::kMessageBox, u"Password error", [](HWND) { QvUiKeys("Enter"); });
  Tab(0);
  EXPECT_EQ(CurrentTabKind(c), kTabDevice);
  QvUiOnModal(QvModalKind::kMessageBox, u"Password error", [](HWND) { QvUiKeys("Enter"); });
  // The selection itself succeeds; the page then has to put the list back on entry 2 once the
  // password check has failed.
  ASSERT_TRUE(QvUiSelectIndex(Item(kIdDevList), 0));
  EXPECT_EQ(SendMessageW(Item(kIdDevList), LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(c->DeviceList[c->CurrentDevice], 0u);
  SetWindowTextW(Item(kIdSpoolPin), u"0427");
  SetWindowTextW(Item(kIdSpoolUser), u"me");
  Notify(PSN_APPLY, &result);
  EXPECT_EQ(result, PSNRET_NOERROR);
  // The password is stored as a number, so the leading zero of 0427 is lost and 427 remains.
  EXPECT_EQ(c->DevMode.priv.MopyPin, 427);
  EXPECT_EQ(std::u16string(c->DevMode.priv.MopyUser), u"me");
}

TEST_F(AdvancedPage, ApplyWithTheFocusInTheAdministratorPasswordRunsSetInstead) {
  // Function 6 is Administrator, the one entry here, so opening the device tab shows its panel
  // straight away.
  UiContext* c = NewContext({6});
  c->bUserDefault = 1;
  c->bPrinterDataWritable = 1;
  ASSERT_TRUE(SetAdminPassword(c->AdminRecord, "secret1"));
  c->AdminLockFlags = kAdminLockValid;
  Open(c);
  Tab(4);
  ASSERT_TRUE(Visible(kIdAdminPassword));
  SetWindowTextW(Item(kIdAdminPassword), u"secret1");
  // The focus decides what Apply does here: with the caret in the password edit it has to act as
  // the Set button and keep the sheet open.
  SetFocus(Item(kIdAdminPassword));
  LONG_PTR result = 0;
  EXPECT_EQ(Notify(PSN_APPLY, &result), TRUE);
  EXPECT_EQ(result, PSNRET_INVALID);
  EXPECT_EQ(GetFocus(), Item(kIdAdminSet));
  // Queued messages are worked off before the outcome of Set is read.
  QvUiPump();
  EXPECT_EQ(c->AdminLockFlags, 0xC0);  // Set took the password
  EXPECT_EQ(GetWindowTextLengthW(Item(kIdAdminPassword)), 0);
}

TEST_F(AdvancedPage, ABookletLeftOnWithFourUpIsTurnedOffOnActivation) {
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  p.UnitDuplex = 1;
  p.MDuplex = 0x301;
  p.Booklet = 1;
  p.BkMultiPage = 1;
  // Four-up contradicts the booklet left on by an earlier visit. The newer choice wins: MultiPage
  // stays 4 and the booklet is dropped.
  p.MultiPage = 4;  // the Basic page's change
  Open(c);
  EXPECT_EQ(p.Booklet, 0);
  EXPECT_EQ(p.MultiPage, 4);
  // 0x1000 is consumed by the same activation.
  EXPECT_EQ(c->PageChangeFlags & 0x5060, 0x4060u);
  EXPECT_EQ(p.MDuplex & 0xFF, 0);  // forced to the long edge
  // Flags another page set are consumed.
  c->PageChangeFlags = 0x2000 | 0x1000;
  // Written behind the page's back, as another page would do; the next activation has to show it
  // on the duplex radio.
  p.MDuplex = 0x100;
  Notify(PSN_SETACTIVE);
  EXPECT_EQ(c->PageChangeFlags & 0x3000, 0u);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdDDuplex), BST_CHECKED);
}

TEST_F(AdvancedPage, ShiftDoubleClicksOnThePanelToggleTheDeviceOptions) {
  UiContext* c = NewContext({0, 1});
  Open(c);
  Tab(4);
  const RECT area = ItemRect(page_, kIdPanelArea);
  const auto at = [&](std::vector<UINT> held) {
    QvUiDoubleClick(page_, {area.right - 4, area.bottom - 4, std::move(held)});
  };
  at({VK_SHIFT, 'A'});
  // The device options live in bits 16 to 31. The mask leaves out the lower half, which holds
  // other switches such as 0x40.
  const auto high = [c] { return c->DevMode.priv.DeviceFunctionFlags & 0xFFFF0000u; };
  EXPECT_EQ(high(), 1u << 16);
  EXPECT_EQ(Items(page_, kIdDevList).back(), u"Tray Separate Mode");
  // Selected and then taken away: the first entry is shown.
  SendMessageW(Item(kIdDevList), LB_SETCURSEL, 2, 0);
  // LB_SETCURSEL sends no LBN_SELCHANGE, so the test sends the notification itself; without it
  // CurrentDevice would not follow the selection.
  SendMessageW(page_, WM_COMMAND, MAKEWPARAM(kIdDevList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(kIdDevList)));
  EXPECT_EQ(c->DeviceList[c->CurrentDevice], 256u);
  at({VK_SHIFT, 'A'});
  EXPECT_EQ(high(), 0u);
  // The entry at index 2 is gone, so an unchanged CurrentDevice would point past the two remaining
  // ones.
  EXPECT_EQ(c->CurrentDevice, 0u);
  EXPECT_TRUE(Visible(kIdSpoolUse));
  EXPECT_EQ(Items(page_, kIdDevList).size(), 2u);

  at({VK_SHIFT, 'P'});
  // One key switches bits 30 and 31 together, which appends 270 and 271 to the list.
  EXPECT_EQ(high(), (1u << 30) | (1u << 31));
  EXPECT_EQ(std::vector<DWORD>(c->DeviceList, c->DeviceList + c->cDeviceList), (std::vector<DWORD>{0, 1, 270, 271}));
  at({VK_SHIFT, VK_CONTROL, 'D'});
  // The shift binds tighter than the mask, so this reads bits 20 and 21 as a number from 0 to 3.
  // Control with D sets both, and D without Control clears them.
  EXPECT_EQ(c->DevMode.priv.DeviceFunctionFlags >> 20 & 3, 3u);
  at({VK_SHIFT, 'D'});
  EXPECT_EQ(c->DevMode.priv.DeviceFunctionFlags >> 20 & 3, 0u);
  // Without Shift, or without permission, nothing changes.
  at({'A'});
  c->bPermission = 0;
  at({VK_SHIFT, 'B'});
  // A toggle by either of the last two double-clicks would show up here as a further bit.
  EXPECT_EQ(high(), (1u << 30) | (1u << 31));
}

TEST_F(AdvancedPage, HelpOpensTheTopicOfTheCurrentTab) {
  UiContext* c = NewContext();
  c->DevMode.priv.UnitDuplex = 1;
  std::u16string file = u"qvhelp.chm";
  // The context borrows the characters of the local string, so the pointer is cleared at the end
  // of the test, before the string dies and while the context still exists.
  c->pHelpFile = file.data();
  Open(c);
  // Indexed by tab, and not in ascending order: the page-setting tab at index 3 has 0x2100.
  const DWORD contexts[] = {0x2200, 0x2300, 0x2400, 0x2100, 0x2500};
  for (int tab = 0; tab < 5; ++tab) {
    Tab(tab);
    QvHtmlHelpReset();
    Notify(PSN_HELP);
    const auto calls = QvHtmlHelpCalls();
    ASSERT_FALSE(calls.empty()) << tab;
    EXPECT_EQ(calls.back().command, HH_DISPLAY_TOPIC);
    EXPECT_EQ(calls.back().topic, std::u16string(HelpTopicFromId(contexts[tab]))) << tab;
  }
  c->pHelpFile = nullptr;
}

TEST_F(AdvancedPage, AKeptBookletTakesTheLongEdgeAndNoScalingOnActivation) {
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  p.UnitDuplex = 1;
  p.MDuplex = 0x302;
  p.Booklet = 1;
  p.MultiPage = 2;
  p.Scaling = 2;
  p.ScalingSize = 150;
  Open(c);
  EXPECT_EQ(p.Booklet, 1);
  // The low byte goes from 2 to 0, the long edge, while the upper bits 0x300 are kept.
  EXPECT_EQ(p.MDuplex, 0x300);
  // A booklet allows no free percentage, so mode 2 at 150 becomes mode 3 at 100, and the radios
  // have to show the corrected values.
  EXPECT_EQ(p.Scaling, 3);
  EXPECT_EQ(p.ScalingSize, 100);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdPsFitPrintable), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdDFlipFirst), BST_CHECKED);
}

TEST_F(AdvancedPage, APlainDoubleClickOnJobSpoolingTakesSecurePrintAwayAndBack) {
  UiContext* c = NewContext({0, 1});
  c->bUserDefault = 1;
  c->SaveSetting = 0;  // SaveSetting offers no mode radios
  WORD& mopy = c->DevMode.priv.Mopy;
  // 0x503 consists of 0x400, which goes and comes with the offer of Secure Print, 0x100, which
  // stays throughout, and the low bits 3, which are cleared with the choice.
  mopy = 0x503;
  Open(c);
  SetWindowTextW(Item(kIdSpoolPin), u"1234");
  Tab(4);
  const RECT area = ItemRect(page_, kIdPanelArea);
  const auto doubleClick = [&] { QvUiDoubleClick(page_, {area.right - 4, area.bottom - 4}); };
  CheckItem(page_, kIdSpoolUse, true);
  CheckRadioInGroup(page_, kIdSpoolLast, kIdSpoolSecure, kIdSpoolSecure);
  // Secure Print chosen: it goes, and the job falls back to Last Job Reprint.
  doubleClick();
  EXPECT_EQ(mopy, 0x100);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdSpoolLast), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdSpoolSecure), BST_UNCHECKED);
  // Offered but not chosen: only the radio goes.
  if (IsWindowEnabled(Item(kIdSpoolSecure))) {
    doubleClick();
    EXPECT_FALSE(IsWindowEnabled(Item(kIdSpoolSecure)));
    EXPECT_EQ(mopy, 0x100);
  }
  // Taken away: offered again.
  doubleClick();
  // The offer returns as 0x400 but the earlier choice does not: the low bits stay 0.
  EXPECT_EQ(mopy, 0x500);
  EXPECT_TRUE(IsWindowEnabled(Item(kIdSpoolSecure)));
  // Only in user-default mode, and only with Use Reprint checked.
  c->bUserDefault = 0;
  doubleClick();
  c->bUserDefault = 1;
  CheckItem(page_, kIdSpoolUse, false);
  doubleClick();
  EXPECT_EQ(mopy, 0x500);
}

TEST_F(AdvancedPage, ThePageHoldsTheColourSettingsLibraryFromInitialisationToDestruction) {
  std::ifstream in(std::string(std::getenv("QV_BUILD_DIR")) + "/modules/qvuifont.DLL", std::ios::binary);
  ASSERT_TRUE(in.good());
  // The library is copied into the test's own file system first, because LoadLibraryW is given a
  // path inside that root.
  WriteRootFile(u"C:\\drv\\qvuifont.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
  HMODULE library = LoadLibraryW(u"C:\\drv\\qvuifont.DLL");
  ASSERT_NE(library, nullptr);
  using ExitFn = int(WINAPI*)(DWORD);
  const auto exitManager = reinterpret_cast<ExitFn>(GetProcAddress(library, "pmsExitPMSMan"));
  ASSERT_NE(exitManager, nullptr);
  UiContext* c = NewContext();
  c->hFontModule = library;
  Open(c);
  // Copied now because the page sets the field to 0 when it is destroyed, and the last check still
  // needs the old value.
  const DWORD handle = c->hColorSettings;
  EXPECT_NE(handle, 0u);
  LONG_PTR result = -1;
  Notify(PSN_APPLY, &result);
  EXPECT_EQ(result, PSNRET_NOERROR);
  DestroyWindow(page_);
  page_ = nullptr;
  EXPECT_EQ(c->hColorSettings, 0u);
  // Ending the handle again must fail, which shows that the page has really ended it and not just
  // cleared its field. The library is freed after this call, since the function lies inside it.
  EXPECT_NE(exitManager(handle), 0);  // already ended by the page
  FreeLibrary(library);
}

TEST_F(AdvancedPage, ActivationConsumesWhatTheOtherPagesChanged) {
  // A row edits the DEVMODE as another page would, raises the flag that announces the edit, and
  // checks what the activation made of both.
  struct Case {
    const char* name;
    DWORD flag;
    std::function<void(PRIVDEVMODE&)> change;
    std::function<void(const PRIVDEVMODE&)> check;
  };
  // The rows share one context and one open page, so each starts from what the rows before it
  // left. With colour, 0x8001 turns into 3 but 1 is kept; with mono, 0x8001 stays.
  const Case cases[] = {
      {"scaling", 0x80, [](PRIVDEVMODE& p) { p.Scaling = 2, p.ScalingSize = 50; },
       [this](const PRIVDEVMODE&) {
         EXPECT_EQ(IsDlgButtonChecked(page_, kIdPsFree), BST_CHECKED);
         EXPECT_EQ(Text(kIdPsPercent), u"50");
       }},
      {"colour with the panels' compression", 0x100,
       [](PRIVDEVMODE& p) { p.ColorModeSetting = DMCOLOR_COLOR, p.CompressionMode = 0x8001; },
       [this](const PRIVDEVMODE& p) {
         EXPECT_EQ(p.CompressionMode, 3);
         EXPECT_NE(Text(kIdQModeLabel), u"Mono");
       }},
      {"colour with mode 2 compression", 0x100,
       [](PRIVDEVMODE& p) { p.ColorModeSetting = DMCOLOR_COLOR, p.CompressionMode = 1; },
       [](const PRIVDEVMODE& p) { EXPECT_EQ(p.CompressionMode, 1); }},
      {"mono", 0x100, [](PRIVDEVMODE& p) { p.ColorModeSetting = DMCOLOR_MONOCHROME, p.CompressionMode = 0x8001; },
       [this](const PRIVDEVMODE& p) {
         EXPECT_EQ(p.CompressionMode, 0x8001);
         EXPECT_EQ(Text(kIdQModeLabel), u"Mono");
       }},
      // The template has no unit and manual radios to show it.
      {"duplex unit removed", 0x4, [](PRIVDEVMODE& p) { p.UnitDuplex = 0, p.Accessories &= ~4; },
       [](const PRIVDEVMODE&) {}},
      {"watermark", 0x800, [](PRIVDEVMODE&) {}, [](const PRIVDEVMODE&) {}},
  };
  UiContext* c = NewContext();
  c->DevMode.priv.UnitDuplex = 1;
  Open(c);
  for (const Case& k : cases) {
    k.change(c->DevMode.priv);
    // Assigned rather than added, so that this row's flag is the only one pending when the page is
    // activated.
    c->PageChangeFlags = k.flag;
    Notify(PSN_SETACTIVE);
    QvUiPump();
    EXPECT_EQ(c->PageChangeFlags & k.flag, 0u) << k.name;
    k.check(c->DevMode.priv);
  }
}

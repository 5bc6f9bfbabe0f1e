// The ordinary device-function panels: their enabling rule, the job-spooling
// password and name filters, quick print, sleep time, the print-setting
// lists, page protection and the status monitor's availability.
#include <functional>
#include <vector>

#include "device_panels_fixture.h"

using DevicePanels = DevicePanelsTest;
using SecurePrint = DevicePanelsTest;

// Each row starts from a fresh context for one panel, changes it through setup, opens the panel
// and reads the state of a single control. Most conditions come as a pair of rows, one on each
// side of the condition, so a control that is stuck on or off fails one of them.
TEST_F(DevicePanels, EnablingFollowsEachPanelsConditions) {
  struct Case {
    const char* what;
    // The device function's number, which PanelContext and OpenPanel both take; 0 is the
    // job-spooling panel and 12 the calibration panel.
    DWORD number;
    std::function<void(UiContext*)> setup;
    int id;
    bool enabled;
  };
  // Returns a setup step that replaces the whole Mopy word. In these tests 0x100 goes with
  // spooling, 0x200 with own names and a low byte of 3 with Secure Print, so 0x103 enables the
  // password while 0x100 leaves it disabled.
  auto mopy = [](WORD w) { return [w](UiContext* c) { c->DevMode.priv.Mopy = w; }; };
  // In user-default mode 0x100 leaves the Secure Print radio disabled, while 0x500, which is 0x100
  // plus 0x400, enables it. The number field 22015 needs bit 0x20 as well: 0x300000 is not enough,
  // 0x300020 is.
  const Case cases[] = {
      {"password in Secure Print", 0, mopy(0x103), kIdSpoolPin, true},
      {"password in Last Job Reprint", 0, mopy(0x100), kIdSpoolPin, false},
      {"Secure Print radio with SaveSetting", 0, mopy(0x100), 2111, false},
      {"Secure Print radio without SaveSetting", 0, [](UiContext* c) { c->SaveSetting = 0; c->DevMode.priv.Mopy = 0x100; }, 2111, true},
      {"Secure Print blocked in user-default mode", 0,
       [](UiContext* c) { c->SaveSetting = 0; c->bUserDefault = 1; c->DevMode.priv.Mopy = 0x100; }, 2111, false},
      {"Secure Print offered in user-default mode by 0x400", 0,
       [](UiContext* c) { c->SaveSetting = 0; c->bUserDefault = 1; c->DevMode.priv.Mopy = 0x500; }, 2111, true},
      {"own names", 0, mopy(0x300), kIdSpoolUser, true},
      {"system names", 0, mopy(0x100), kIdSpoolUser, false},
      {"no permission", 1, [](UiContext* c) { c->bPermission = 0; }, 2125, false},
      {"quick-print boxes with QPS off", 2, [](UiContext* c) { c->DevMode.priv.QPS = 0; }, 2130, false},
      {"quick-print boxes with QPS on", 2, [](UiContext* c) { c->DevMode.priv.QPS = 1; }, 2130, true},
      {"sleep minutes in Manual", 3, [](UiContext* c) { c->DevMode.priv.SleepMode = 3; }, 2142, true},
      {"sleep minutes in Auto", 3, [](UiContext* c) { c->DevMode.priv.SleepMode = 0; }, 2142, false},
      {"status monitor unavailable", 4, [](UiContext*) {}, 2147, false},
      {"draft without bit 0x100000", 8, [](UiContext*) {}, 2184, false},
      {"draft with bit 0x100000", 8, [](UiContext* c) { c->DevMode.priv.DeviceFunctionFlags = 0x100000; }, 2184, true},
      {"number without 0x20", 8, [](UiContext* c) { c->DevMode.priv.DeviceFunctionFlags = 0x300000; }, 22015, false},
      {"number with 0x20", 8, [](UiContext* c) { c->DevMode.priv.DeviceFunctionFlags = 0x300020; }, 22015, true},
      {"header-footer setting when off", 11, [](UiContext* c) { c->DevMode.priv.DtWmarkFlag = 0; }, 2200, false},
      {"header-footer setting when on", 11, [](UiContext* c) { c->DevMode.priv.DtWmarkFlag = 0x80; }, 2200, true},
      {"header-footer by the back end", 11,
       [](UiContext* c) { c->DevMode.priv.DtWmarkFlag = 0x80; c->ProcessorInfo.dwCapabilityMask = 0; }, 2199, false},
      {"calibration without device tables", 12, [](UiContext*) {}, 2203, false},
      {"calibration with device tables", 12, [](UiContext* c) { c->DevMode.priv.CalibDataDevice[3][4] = 7; }, 2203, true},
      {"device data without the tools", 12, [](UiContext*) {}, 2204, false},
  };
  for (const Case& k : cases) {
    UiContext* c = PanelContext(k.number);
    // The setup runs before the panel opens, so the state under test is already in place when the
    // controls are first enabled.
    k.setup(c);
    OpenPanel(c, k.number);
    EXPECT_EQ(Enabled(k.id), k.enabled) << k.what;
    // The window is destroyed before the next case opens its own, so Enabled never reads a control
    // left over from an earlier row.
    DestroyWindow(host_);
    host_ = nullptr;
  }
}

// Tests visibility, where the table above tests enabling. The flag changes while the panel is
// open, so the new state has to come from selecting the panel again.
TEST_F(DevicePanels, ThePrintSettingsDraftLineShowsOnlyWithItsBit) {
  UiContext* c = PanelContext(8);
  OpenPanel(c, 8);
  EXPECT_FALSE(Visible(2184));
  EXPECT_FALSE(Visible(22015));
  c->DevMode.priv.DeviceFunctionFlags = 0x100000;
  // Selecting the same panel again applies the changed flags. Bit 0x100000 brings up 2184, but the
  // number 22015 stays hidden because its own bits are still clear.
  SelectFunctionPanel(page_, 8, c);
  EXPECT_TRUE(Visible(2184));
  EXPECT_FALSE(Visible(22015));
}

TEST_F(DevicePanels, NameFiltersRefuseTheListedCharactersAndPasting) {
  // Ten characters, the last being DEL (0x7F). The loop stops at the terminating zero, so a
  // character can be added here without touching a count.
  const char16_t refused[] = u"\"*+,/;=?\\\x7F";
  for (const char16_t* r = refused; *r != 0; ++r) EXPECT_FALSE(NameCharAllowed(*r, false, false)) << int(*r);
  struct Case {
    char16_t ch;
    bool allowed;
  };
  // Backspace (0x08) reaches an edit as a character too, so a filter that refused it would stop
  // the user from deleting.
  const Case cases[] = {{u'a', true}, {u' ', true}, {u'\x08', true}, {0xE9, true},
                        {0x20AC, true},   // the euro sign is one byte of 1252
                        {0x4E00, false},  // no byte of 1252
                        {0x3000, false}}; // becomes "?"
  for (const Case& k : cases) EXPECT_EQ(NameCharAllowed(k.ch, false, false), k.allowed) << int(k.ch);
  // The same euro sign passes in the table above with both arguments false. The second argument
  // turns it down and the third lifts that again.
  EXPECT_FALSE(NameCharAllowed(0x20AC, true, false));  // the "JPN" rule
  EXPECT_TRUE(NameCharAllowed(0x20AC, true, true));

  UiContext* c = PanelContext(0);
  // Own names must be on, since the name edit is disabled with 0x100 alone.
  c->DevMode.priv.Mopy = 0x300;
  OpenPanel(c, 0);
  SetFocus(Item(kIdSpoolUser));
  // A refused character is dropped by itself and typing goes on: of "a,b*c" the comma and the star
  // are lost and "abc" remains.
  QvUiType(Item(kIdSpoolUser), u"a,b*c");
  EXPECT_EQ(Text(kIdSpoolUser), u"abc");
  // A paste arrives as one message and not as single characters, so the character filter alone
  // would not see it; the edit has to handle WM_PASTE separately.
  SendMessageW(Item(kIdSpoolUser), WM_PASTE, 0, 0);
  EXPECT_EQ(Text(kIdSpoolUser), u"abc");
}

// Unchecking is refused while a box is the last one set, and allowed as soon as another one is
// checked.
TEST_F(DevicePanels, TheLastQuickPrintBoxStaysChecked) {
  UiContext* c = PanelContext(2);
  c->DevMode.priv.QPS = 1;
  OpenPanel(c, 2);
  // The bits are changed behind the page's back, so ShowAdvancedSettings has to load them into the
  // boxes before the first click. Bit 0x100 belongs to box 2130.
  SetQuickPrintBits(0x707, 0x100);
  ShowAdvancedSettings(page_, c);
  ASSERT_TRUE(IsChecked(page_, 2130));
  Click(2130);
  EXPECT_TRUE(IsChecked(page_, 2130));
  EXPECT_EQ(QuickPrintBits(), 0x100u);
  // Box 2131 adds 0x200, giving 0x300. Now 2130 is no longer the last one, so its click clears
  // 0x100 and leaves 0x200.
  Click(2131);
  Click(2130);
  EXPECT_FALSE(IsChecked(page_, 2130));
  EXPECT_EQ(QuickPrintBits(), 0x200u);
}

TEST_F(DevicePanels, SleepRangeDefaultAndAStoredOff) {
  UiContext* c = PanelContext(3);
  // Mode 2 is the stored Off. Opening the panel is enough to rewrite it to 1, with no click.
  c->DevMode.priv.SleepMode = 2;
  OpenPanel(c, 3);
  // A stored Off shows as Printer Default; the Off radio is gone.
  EXPECT_EQ(c->DevMode.priv.SleepMode & 0xF, 1u);
  EXPECT_TRUE(IsChecked(page_, 2139));
  EXPECT_FALSE(Visible(2140));
  ASSERT_NE(c->pSleepTimes, nullptr);
  // The three entries act as the minimum, the maximum and the default. They are set after opening,
  // because the pointer is known to be filled only then.
  c->pSleepTimes[0] = 1;
  c->pSleepTimes[1] = 240;
  c->pSleepTimes[2] = 5;
  // The default button stores the third entry, 5.
  Click(2145);
  EXPECT_EQ(c->DevMode.priv.SleepTime, 5);
  Click(2141);
  EXPECT_TRUE(Enabled(2142));
  SetWindowTextW(Item(2142), u"");
  // The value is clamped while typing, in the edit as well as in the DEVMODE: 999 becomes the
  // maximum, 240.
  QvUiType(Item(2142), u"999");
  EXPECT_EQ(c->DevMode.priv.SleepTime, 240);
  EXPECT_EQ(Text(2142), u"240");
  // Text set by the program is clamped like typed text, here from 0 up to the minimum, 1.
  SetWindowTextW(Item(2142), u"0");
  EXPECT_EQ(c->DevMode.priv.SleepTime, 1);
}

TEST_F(DevicePanels, PageProtectionFitsTheMemory) {
  // The value 7 stands for an entry the filter does not know; none of the cases below offers it.
  const std::vector<PanelItem> fixed = {{u"Printer Default", 255}, {u"AUTO", 1}, {u"LTR", 2},
                                        {u"A4", 3}, {u"LGL", 4}, {u"OFF", 0}, {u"odd", 7}};
  // Reduces the items to their texts, so that one comparison covers both which items are offered
  // and their order.
  auto texts = [](const std::vector<PanelItem>& items) {
    std::vector<std::u16string> out;
    for (const PanelItem& i : items) out.push_back(i.text);
    return out;
  };
  using T = std::vector<std::u16string>;
  struct Case {
    short dpi;
    DWORD memory;
    bool colour;
    T offered;
  };
  // The paper sizes depend on resolution, memory and colour together, while Printer Default, AUTO
  // and OFF stay in each row. At 600 dpi with 16, mono still offers LTR and A4 but colour offers
  // no paper size. In colour, LGL is missing at 48 and present at 60.
  const Case cases[] = {
      {600, 16, true, {u"Printer Default", u"AUTO", u"OFF"}},
      {600, 48, true, {u"Printer Default", u"AUTO", u"LTR", u"A4", u"OFF"}},
      {600, 60, true, {u"Printer Default", u"AUTO", u"LTR", u"A4", u"LGL", u"OFF"}},
      {600, 16, false, {u"Printer Default", u"AUTO", u"LTR", u"A4", u"OFF"}},
      {1200, 32, false, {u"Printer Default", u"AUTO", u"LTR", u"A4", u"OFF"}},
      {300, 8, false, {u"Printer Default", u"AUTO", u"LTR", u"A4", u"LGL", u"OFF"}},
  };
  for (const Case& k : cases)
    EXPECT_EQ(texts(OfferedPageProtection(fixed, k.dpi, k.memory, k.colour)), k.offered) << k.dpi << " " << k.memory;

  // Without a list of the description the fixed list is offered whole.
  UiContext* c = PanelContext(10);
  OpenPanel(c, 10);
  // The description is taken away just for the refill and put back before the checks, so the rest
  // of the test and the fixture find the context as it was.
  DEVICEDESC* desc = c->pDesc;
  c->pDesc = nullptr;
  // With zero memory a filter would have the least room, so the full list below shows that the
  // memory was not applied to it.
  c->DevMode.priv.PrinterMemory = 0;
  RefillColorDependentLists(page_, c);
  c->pDesc = desc;
  EXPECT_EQ(ListItems(page_, 2196), (T{u"Printer Default", u"AUTO", u"LTR", u"A4", u"LGL", u"OFF"}));
}

TEST_F(DevicePanels, CompressionInColourAndTheWholeValueOfAdvancedDataTransfer) {
  UiContext* c = PanelContext(8);
  c->DevMode.priv.ColorModeSetting = 2;
  // 0x8001 is the value of Advanced Data Transfer. Colour does not offer that item, so opening the
  // panel has to replace the stored value: it becomes 3, shown as Mode 3 Compression.
  c->DevMode.priv.CompressionMode = 0x8001;
  OpenPanel(c, 8);
  const std::vector<std::u16string> items = ListItems(page_, 2177);
  EXPECT_EQ(std::count(items.begin(), items.end(), u"Advanced Data Transfer"), 0);
  EXPECT_EQ(Text(2177), u"Mode 3 Compression");
  EXPECT_EQ(c->DevMode.priv.CompressionMode, 3);

  // The fixed list in mono: the item's whole value is stored.
  c->DevMode.priv.ColorModeSetting = 1;
  DEVICEDESC* desc = c->pDesc;
  c->pDesc = nullptr;
  RefillColorDependentLists(page_, c);
  c->pDesc = desc;
  ASSERT_TRUE(QvUiSelect(Item(2177), u"Advanced Data Transfer"));
  // Both 0x8001 and Mode 2's value 1 end in the same low byte. If just that byte were stored, the
  // two choices could not be told apart.
  EXPECT_EQ(c->DevMode.priv.CompressionMode, 0x8001);
  ASSERT_TRUE(QvUiSelect(Item(2177), u"Mode 2 Compression"));
  EXPECT_EQ(c->DevMode.priv.CompressionMode, 1);
}

// PrinterCapsCopy and GMODE decide which items are listed, and the two TTMode flags decide which
// one is shown.
TEST_F(DevicePanels, TheTrueTypeListFollowsPrinterCapsAndTheGraphicsMode) {
  using T = std::vector<std::u16string>;
  struct Case {
    WORD caps, gmode;
    DWORD flags;
    T items;
    std::u16string shown;
  };
  // Caps 2 removes the TrueType download and graphics mode 1 removes Print as Graphics. With
  // neither flag set the list shows Print as Graphics; where that item is missing, it shows
  // Download as TrueType instead.
  const Case cases[] = {
      {0, 0, kPrivFlagTTModeB, {u"Download as TrueType", u"Download as Bit Image", u"Print as Graphics"}, u"Download as Bit Image"},
      {0, 0, 0, {u"Download as TrueType", u"Download as Bit Image", u"Print as Graphics"}, u"Print as Graphics"},
      {2, 0, 0, {u"Download as Bit Image", u"Print as Graphics"}, u"Print as Graphics"},
      {0, 1, 0, {u"Download as TrueType", u"Download as Bit Image"}, u"Download as TrueType"},
  };
  for (const Case& k : cases) {
    UiContext* c = PanelContext(8);
    c->DevMode.priv.PrinterCapsCopy = k.caps;
    c->DevMode.priv.GMODE = k.gmode;
    // Both mode bits are cleared first, so the context's own default cannot mix with the flags of
    // the case.
    c->DevMode.priv.PrivFlags = (c->DevMode.priv.PrivFlags & ~(kPrivFlagTTModeA | kPrivFlagTTModeB)) | k.flags;
    OpenPanel(c, 8);
    EXPECT_EQ(ListItems(page_, 2179), k.items) << k.caps << k.gmode;
    EXPECT_EQ(Text(2179), k.shown) << k.caps << k.gmode;
    DestroyWindow(host_);
    host_ = nullptr;
  }
}

TEST_F(DevicePanels, TheStatusMonitorNeedsTheKeyBothFilesTheShortcutAndAPort) {
  UiContext* c = Context();
  // A port that qualifies is set from the start, so each refusal up to the FILE: check comes from
  // the installation and not from the port.
  lstrcpyW(c->PortName, u"LPT1:");
  EXPECT_FALSE(IsStatusMonitorAvailable(c));  // no key
  InstallStatusMonitor(false, false, true);
  EXPECT_FALSE(IsStatusMonitorAvailable(c));  // the key and the shortcut only
  InstallStatusMonitor(true, false, true);
  EXPECT_FALSE(IsStatusMonitorAvailable(c));  // no library
  // The calls above left the shortcut in place, and passing false does not remove it. Without this
  // deletion the next check would still find it.
  ASSERT_TRUE(DeleteFileW(u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Quendel Status.lnk"));
  InstallStatusMonitor(true, true, false);
  EXPECT_FALSE(IsStatusMonitorAvailable(c));  // no shortcut
  InstallStatusMonitor();
  EXPECT_TRUE(IsStatusMonitorAvailable(c));
  // The installation is complete at this point, so the port alone makes the answer false.
  lstrcpyW(c->PortName, u"FILE:");
  EXPECT_FALSE(IsStatusMonitorAvailable(c));

  // Unavailable, the page clears the stored choice.
  UiContext* d = PanelContext(4);
  lstrcpyW(d->PortName, u"FILE:");
  // The monitor is still installed from above, so the FILE: port is what makes the page reset the
  // stored 1 to 0 on opening.
  d->DevMode.priv.StatusMonitor = 1;
  OpenPanel(d, 4);
  EXPECT_EQ(d->DevMode.priv.StatusMonitor, 0);
  EXPECT_FALSE(Enabled(2147));
}

TEST_F(SecurePrint, TheFourDigitPasswordIsStoredAsItsNumberAndShownWithItsZeros) {
  UiContext* c = PanelContext(0);
  c->DevMode.priv.Mopy = 0x103;
  OpenPanel(c, 0);
  EXPECT_EQ(GetWindowLongW(Item(kIdSpoolPin), GWL_STYLE) & ES_PASSWORD, ES_PASSWORD);
  SetWindowTextW(Item(kIdSpoolPin), u"123");
  // The script is queued before the notification, because the message box is modal and Notify does
  // not return until it is closed.
  QvUiOnModal(QvModalKind::kMessageBox, u"Password error", [](HWND box) { QvUiKeys("Enter"); (void)box; });
  LONG_PTR result = 0;
  Notify(PSN_APPLY, &result);
  // PSNRET_INVALID keeps the sheet open, so a password that is too short cannot leave the page.
  EXPECT_EQ(result, PSNRET_INVALID);
  // No script left over proves that the box really appeared; otherwise the queued one would still
  // be waiting.
  EXPECT_EQ(QvUiPendingScripts(), 0u);

  // The number keeps no leading zeros: "0042" is stored as 42, so showing it again means padding
  // to four digits.
  SetWindowTextW(Item(kIdSpoolPin), u"0042");
  Screenshot("panel-secure-print");
  Notify(PSN_APPLY, &result);
  EXPECT_EQ(result, PSNRET_NOERROR);
  EXPECT_EQ(c->DevMode.priv.MopyPin, 42);
  // Emptying the edit leaves the stored 42 alone, so the text that comes back can only have been
  // made from the number.
  SetWindowTextW(Item(kIdSpoolPin), u"");
  ShowAdvancedSettings(page_, c);
  EXPECT_EQ(Text(kIdSpoolPin), u"0042");

  // Default forgets the PIN.
  Click(2122);
  // No PIN is -1 and not 0, because 0 is the number of the valid password "0000".
  EXPECT_EQ(c->DevMode.priv.MopyPin, -1);
  EXPECT_EQ(Text(kIdSpoolPin), u"");
}

TEST_F(SecurePrint, TheModeRadiosAndTheSecurePrintLayout) {
  UiContext* c = PanelContext(0);
  // With SaveSetting on, the Secure Print radio is disabled and the click below would do nothing.
  c->SaveSetting = 0;
  c->DevMode.priv.Mopy = 0x100;
  OpenPanel(c, 0);
  Click(2111);
  // The radios change the low byte, 3 for Secure Print and 0 for the other, and the password edit
  // follows at once.
  EXPECT_EQ(c->DevMode.priv.Mopy & 0xFF, 3);
  EXPECT_TRUE(Enabled(kIdSpoolPin));
  Click(2110);
  EXPECT_EQ(c->DevMode.priv.Mopy & 0xFF, 0);
  Click(2118);  // own names
  EXPECT_EQ(c->DevMode.priv.Mopy & 0x200, 0x200);
  EXPECT_TRUE(Enabled(kIdSpoolUser));
  DestroyWindow(host_);
  host_ = nullptr;

  UiContext* d = PanelContext(0);
  d->SaveSetting = 0;
  // For this device type the two mode radios are hidden, and control 2119 moves up to the place
  // where the first of them stood.
  d->DeviceType = 1;
  OpenPanel(d, 0);
  EXPECT_EQ(Text(2108), u"Secure Print");
  EXPECT_FALSE(Visible(2110));
  EXPECT_FALSE(Visible(2111));
  EXPECT_EQ(ItemRect(page_, 2119).top, ItemRect(page_, 2110).top);
  Click(kIdSpoolUse);
  // One click sets 0x100 and the mode 3 together, as there is no radio left to choose the mode.
  // The mask leaves out 0x200, the own-names bit.
  EXPECT_EQ(d->DevMode.priv.Mopy & 0x1FF, 0x103);
  Screenshot("panel-secure-print-device-type-1");
}

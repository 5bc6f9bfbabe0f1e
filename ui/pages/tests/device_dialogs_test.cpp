// The Macro Setting dialog (125) with the readback INI's two sections, and
// the Header-Footer Print dialog (126).
#include <vector>

#include "device_panels_fixture.h"
#include "readback.h"
#include "user/commdlg.h"
#include "win32/mapping.h"

using MacroSetting = DevicePanelsTest;
using HeaderFooter = DevicePanelsTest;

namespace {
std::vector<std::u16string> Items(HWND w, int id) { return WatermarkTest::ListItems(w, id); }
using T = std::vector<std::u16string>;
}  // namespace

TEST_F(MacroSetting, TheIdListsOfXlMacros) {
  struct Case {
    const char* ini;
    T ids;
  };
  // IDLIST0, IDLIST1 and so on are joined until the first number that is absent, so IDLIST3 is not
  // reached when IDLIST2 is missing. A space after a comma ends the reading, which leaves just "3"
  // in the second case. Without the section the list holds a single "0".
  const Case cases[] = {
      {"[XLMACROS]\nIDLIST0=3,10,200\n", {u"3", u"10", u"200"}},
      {"[XLMACROS]\nIDLIST0=3, 10, 200\n", {u"3"}},
      {"[XLMACROS]\nIDLIST0=3,10\nIDLIST1=200\nIDLIST3=9\n", {u"3", u"10", u"200"}},
      {"[Other]\nx=1\n", {u"0"}},
  };
  for (const Case& k : cases) {
    UiContext* c = NewContext();
    WriteReadbackIni(k.ini);
    OpenDialog(c, 125, MacroSettingDlgProc);
    EXPECT_EQ(Items(dialog_, 5078), k.ids) << k.ini;
    EXPECT_EQ(Items(dialog_, 5081), T{u"undefined"});
    // The dialog was created under host_, so destroying the host takes the dialog with it before
    // the next case opens its own.
    DestroyWindow(host_);
    host_ = nullptr;
  }
}

TEST_F(MacroSetting, NamesOfMacrosThePrinterLacksAreDroppedOrKeptUnderB) {
  struct Case {
    const char* what;
    DWORD bit;
    const char* ini;
    const char16_t *plain, *kept;  // [MACROCONFIG] 77 and B77 afterwards
    T names;
  };
  // A name is lacked when its ID is not in IDLIST. With the bit clear, 77 is deleted; with 0x4000
  // it moves to B77. When the ID returns, B77 moves back to 77, but a B77 still lacked at the next
  // opening is deleted, even with the bit set. "(missing)" marks an absent key.
  const Case cases[] = {
      {"lacked, bit clear", 0, "[XLMACROS]\nIDLIST0=3\n[MACROCONFIG]\n3=Three\n77=Logo\n", u"(missing)", u"(missing)",
       {u"Three", u"undefined"}},
      {"lacked, bit set", 0x4000, "[XLMACROS]\nIDLIST0=3\n[MACROCONFIG]\n77=Logo\n", u"(missing)", u"Logo", {u"undefined"}},
      {"returned", 0x4000, "[XLMACROS]\nIDLIST0=77\n[MACROCONFIG]\nB77=Logo\n", u"Logo", u"(missing)", {u"Logo", u"undefined"}},
      {"still lacked", 0x4000, "[XLMACROS]\nIDLIST0=3\n[MACROCONFIG]\nB77=Logo\n", u"(missing)", u"(missing)", {u"undefined"}},
  };
  for (const Case& k : cases) {
    UiContext* c = NewContext();
    // The bit has to be set before the dialog opens, because the names are already sorted out when
    // the checks below read the INI.
    c->DevMode.priv.DeviceFunctionFlags = k.bit;
    WriteReadbackIni(k.ini);
    OpenDialog(c, 125, MacroSettingDlgProc);
    EXPECT_EQ(ReadbackValue(u"MACROCONFIG", u"77"), k.plain) << k.what;
    EXPECT_EQ(ReadbackValue(u"MACROCONFIG", u"B77"), k.kept) << k.what;
    EXPECT_EQ(Items(dialog_, 5081), k.names) << k.what;
    DestroyWindow(host_);
    host_ = nullptr;
  }
}

TEST_F(MacroSetting, SaveAndInsertExcludeEachOtherAndOkChecksTheId) {
  UiContext* c = NewContext();
  WriteReadbackIni("[XLMACROS]\nIDLIST0=3,10\n[MACROCONFIG]\n10=Letterhead\n");
  OpenDialog(c, 125, MacroSettingDlgProc);
  PRIVDEVMODE& p = c->DevMode.priv;
  QvUiClick(DlgItem(5085));
  // The mask 0x22 covers both options, 0x20 for control 5085 and 0x02 for 5082, so each check
  // shows one bit set and the other cleared. The flags change with the click, without waiting for
  // OK.
  EXPECT_EQ(p.MacroFlags & 0x22, 0x20);
  EXPECT_TRUE(IsWindowEnabled(DlgItem(5089)));
  QvUiClick(DlgItem(5082));
  EXPECT_EQ(p.MacroFlags & 0x22, 0x02);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5085), BST_UNCHECKED);
  EXPECT_FALSE(IsWindowEnabled(DlgItem(5089)));
  // No storage device: the second target stays off.
  EXPECT_FALSE(IsWindowEnabled(DlgItem(5084)));
  ASSERT_TRUE(QvUiSelect(DlgItem(5078), u"10"));
  // Selecting an ID looks up its name under [MACROCONFIG], here 10=Letterhead.
  EXPECT_EQ(DlgText(5081), u"Letterhead");

  // An ID out of range keeps the dialog; Cancel at the replace question too.
  SetWindowTextW(DlgItem(5078), u"40000");
  QvUiOnModal(QvModalKind::kMessageBox, u"Specify a value within the stated range.", [](HWND) { QvUiKeys("Enter"); });
  QvUiClick(DlgItem(IDOK));
  EXPECT_FALSE(QvUiModalEnded(dialog_));
  // No script left over proves that the message box really appeared; without this, a silent
  // refusal would pass too.
  EXPECT_EQ(QvUiPendingScripts(), 0u);
  SetWindowTextW(DlgItem(5078), u"10");
  // ID 10 is already in the printer's list, so OK asks before replacing it. Escape returns to the
  // dialog, and the ID is not stored until the question is accepted further down.
  QvUiOnModal(QvModalKind::kMessageBox, u"Warning", [](HWND) { QvUiKeys("Escape"); });
  QvUiClick(DlgItem(IDOK));
  EXPECT_EQ(QvUiPendingScripts(), 0u);
  EXPECT_EQ(p.MacroId, 0u);  // nothing stored yet
  Screenshot("dialog-125-macro-setting", dialog_);
  QvUiOnModal(QvModalKind::kMessageBox, u"Warning", [](HWND) { QvUiKeys("Enter"); });
  QvUiClick(DlgItem(IDOK));
  EXPECT_EQ(p.MacroId, 10u);
  EXPECT_EQ(std::u16string(p.MacroName), u"Letterhead");
}

TEST_F(MacroSetting, TheSettingButtonKeepsOkAndUndoesCancel) {
  UiContext* c = PanelContext(5);
  WriteReadbackIni("[XLMACROS]\nIDLIST0=7\n");
  OpenPanel(c, 5);
  EXPECT_EQ(Text(2152), u"--");
  QvUiOnModal(QvModalKind::kDialog, u"#125", [](HWND d) {
    QvUiClick(GetDlgItem(d, 5085));
    QvUiClick(GetDlgItem(d, 5087));
    SetWindowTextW(GetDlgItem(d, 5088), u"3");
    QvUiSelect(GetDlgItem(d, 5078), u"7");
    QvUiClick(GetDlgItem(d, IDOK));
  });
  Click(2158);
  // 0x30 joins 0x20 from control 5085 and 0x10 from 5087. The panel texts must follow as soon as
  // the dialog closes, with 2152 going from "--" to "7".
  EXPECT_EQ(c->DevMode.priv.MacroFlags & 0x30, 0x30);
  EXPECT_EQ(c->DevMode.priv.MacroPage, 3);
  EXPECT_EQ(Text(2152), u"7");
  EXPECT_EQ(Text(2155), u"Insert Macro command");
  EXPECT_EQ(Text(2156), u"Page\t3");
  EXPECT_EQ(Text(2157), u"Add to End of Page");
  Screenshot("panel-macro");
  // Clicks in the dialog alter the DEVMODE at once, so Cancel has to put back the earlier
  // settings: flags 0x30 and ID 7 must survive this second visit.
  QvUiOnModal(QvModalKind::kDialog, u"#125", [](HWND d) {
    QvUiClick(GetDlgItem(d, 16));
    QvUiClick(GetDlgItem(d, IDCANCEL));
  });
  Click(2158);
  EXPECT_EQ(c->DevMode.priv.MacroFlags & 0x30, 0x30);
  EXPECT_EQ(c->DevMode.priv.MacroId, 7u);
}

TEST_F(MacroSetting, AReadbackThatMakesNoRequestLeavesTheLists) {
  UiContext* c = NewContext();
  lstrcpyW(c->PortName, u"USB001");
  c->bStatusMonitorAvailable = 1;
  WriteReadbackIni("[XLMACROS]\nIDLIST0=5\n");
  OpenDialog(c, 125, MacroSettingDlgProc);
  // While the readback is under way the ID list is disabled. The clock is then moved 500 ms by
  // hand and the messages pumped, after which the state is 0 and the IDs already in the INI are
  // shown.
  EXPECT_EQ(c->ReadbackState, 2);
  EXPECT_FALSE(IsWindowEnabled(DlgItem(5078)));
  QvUiAdvanceClock(500);
  QvUiPump();
  EXPECT_EQ(c->ReadbackState, 0);
  EXPECT_TRUE(IsWindowEnabled(DlgItem(5078)));
  EXPECT_EQ(Items(dialog_, 5078), T{u"5"});
  // GlobalFindAtomW gives 0 for a name that does not exist, so the atom must be gone once the
  // readback ends.
  EXPECT_EQ(GlobalFindAtomW(kReadbackAtomName), 0);
}

TEST_F(HeaderFooter, TheFixedFormatsWithoutTheLanguageStrings) {
  UiContext* c = NewContext();
  ASSERT_NE(TestStrings(), nullptr);
  // This library has no string 10651, which makes the dialog fall back to its fixed formats: five
  // date entries, against eight in the next test. It must be set before the dialog opens and fills
  // its lists.
  c->hResStrings = TestStrings();
  PRIVDEVMODE& p = c->DevMode.priv;
  p.DtWmarkFlag = 0x80;
  OpenDialog(c, 126, HeaderFooterDlgProc);
  EXPECT_EQ(Items(dialog_, 5081),
            (T{u"Mon,16 Apr 2001", u"Mon,4/16/2001", u"16 Apr 2001", u"4/16/2001", u"None"}));
  ASSERT_TRUE(QvUiSelect(DlgItem(5081), u"4/16/2001"));
  // The top three bits hold the date code: 0xA000 is 5 << 13, although the entry is fourth in the
  // list. A code must therefore not be taken for a list position. The time code sits in 0x1F00,
  // where 0x1100 is 17.
  EXPECT_EQ(p.DtWmarkFlag & 0xE000, 0xA000u);
  ASSERT_TRUE(QvUiSelect(DlgItem(5083), u"7:49 PM"));
  EXPECT_EQ(p.DtWmarkFlag & 0x1F00, 0x1100u);
  // Default: right, bottom, printing on.
  QvUiClick(DlgItem(5105));
  EXPECT_EQ(p.DtWmarkFlag & 0xFF, 0x86u);
}

TEST_F(HeaderFooter, TheLanguageFormatsAndDefault) {
  UiContext* c = NewContext();
  PRIVDEVMODE& p = c->DevMode.priv;
  // Date code 2 selects "16 Apr 2001", and all five time bits set mean "None".
  p.DtWmarkFlag = 0x40 | (2u << 13) | 0x1F00;
  OpenDialog(c, 126, HeaderFooterDlgProc);
  const T dates = Items(dialog_, 5081);
  ASSERT_EQ(dates.size(), 8u);
  EXPECT_EQ(dates.front(), u"Mon,16 Apr 2001");
  EXPECT_EQ(dates.back(), u"None");
  EXPECT_EQ(DlgText(5081), u"16 Apr 2001");
  EXPECT_EQ(DlgText(5083), u"None");
  ASSERT_TRUE(QvUiSelect(DlgItem(5081), u"2001/04/16"));
  // With the language strings, the choice goes to the Formats fields of the job block, and not
  // just to the flag bits checked in the test above.
  EXPECT_EQ(p.JobBlock.DateTimeNames.Formats.DateFormat, 5u);
  ASSERT_TRUE(QvUiSelect(DlgItem(5083), u"19:49"));
  EXPECT_EQ(p.JobBlock.DateTimeNames.Formats.TimeFormat, 1u);
  QvUiClick(DlgItem(5105));
  // Default adds 0x86 to the low byte and keeps the 0x40 set at the start, giving 0xC6.
  EXPECT_EQ(p.DtWmarkFlag & 0xFF, 0xC6u);
  EXPECT_EQ(p.DtWmarkBackColor, 0xFFFFFFu);
  EXPECT_EQ(p.DtWmarkFont_NT.lfHeight, -11);
}

TEST_F(HeaderFooter, TheSampleTextAndTheCustomIdentification) {
  PRIVDEVMODE p{};
  // All date bits and all time bits set mean "None" for both, so the sample stays empty until an
  // identification is chosen. Clearing the flag brings both placeholders back.
  p.DtWmarkFlag = 0xE000 | 0x1F00;
  SetCurrentResourceLibrary(g_hResourceModule);
  EXPECT_EQ(HeaderFooterSample(&p), u"");
  p.JobBlock.IDWMark = 2;
  EXPECT_EQ(HeaderFooterSample(&p), u"[ID]");
  p.DtWmarkFlag = 0;
  EXPECT_EQ(HeaderFooterSample(&p), u"[Date] [Time] [ID]");

  UiContext* c = NewContext();
  OpenDialog(c, 126, HeaderFooterDlgProc);
  // The custom text field is usable once "Custom" is chosen, which also stores 2 in IDWMark.
  EXPECT_FALSE(IsWindowEnabled(DlgItem(5104)));
  ASSERT_TRUE(QvUiSelect(DlgItem(5102), u"Custom"));
  EXPECT_EQ(c->DevMode.priv.JobBlock.IDWMark, 2);
  EXPECT_TRUE(IsWindowEnabled(DlgItem(5104)));
  SetFocus(DlgItem(5104));
  // Seventy characters are typed to go past the limit; the field stops at 63, and OK copies
  // exactly those into IDWMarkName.
  QvUiType(DlgItem(5104), std::u16string(70, u'x'));
  EXPECT_EQ(DlgText(5104).size(), 63u);
  QvUiClick(DlgItem(5094));
  EXPECT_TRUE(IsWindowEnabled(DlgItem(5092)));
  Screenshot("dialog-126-header-footer", dialog_);
  QvUiClick(DlgItem(IDOK));
  EXPECT_EQ(std::u16string(c->DevMode.priv.JobBlock.IDWMarkName), std::u16string(63, u'x'));
}

TEST_F(HeaderFooter, FontSizesFourToTwelveSurviveTheFontDialog) {
  UiContext* c = NewContext();
  OpenDialog(c, 126, HeaderFooterDlgProc);
  // The same dialog stays open for all nine sizes, so each font dialog starts from the font left
  // by the previous one. The height is stored as the negative size, for example -4 for size 4.
  for (int size = 4; size <= 12; ++size) {
    QvUiOnModal(QvModalKind::kCommonDialog, u"Font", [size](HWND d) {
      SetDlgItemTextW(d, QV_CF_SIZE, QvFormatStringW(u"%d", size).c_str());
      QvUiClick(GetDlgItem(d, IDOK));
    });
    QvUiClick(DlgItem(5091));
    EXPECT_EQ(c->DevMode.priv.DtWmarkFont_NT.lfHeight, -size) << size;
  }
  EXPECT_EQ(QvUiPendingScripts(), 0u);
}

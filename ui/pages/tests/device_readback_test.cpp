// The Macro Setting dialog and the calibration panel reading from the
// simulated printer through the real readback tool.
#include <vector>

#include "accessories_fixture.h"
#include "device_panels.h"

namespace {

class DeviceReadback : public AccessoriesTest {
 protected:
  // Returns null when no context could be made, so callers assert on it before use.
  UiContext* ReadbackContext() {
    UiContext* c = NewContext();
    if (c == nullptr) return nullptr;
    for (BYTE i = 0; i < 7; ++i) c->TabKinds[i] = i;
    c->TabCount = 5;
    c->cDeviceList = 0;
    // The position in this list is what CurrentDevice refers to: position 4 holds function 12, the
    // calibration panel.
    for (DWORD d : {0, 1, 3, 11, 12}) c->DeviceList[c->cDeviceList++] = d;
    c->SaveSetting = 1;
    c->ProcessorInfo.dwCapabilityMask = kStepAll;
    lstrcpyW(c->PortName, u"USB001");
    return c;
  }
  // The dialog is owned by host_, so destroying host_ closes it as well. The resource library has
  // to be set before the dialog is created.
  HWND MacroDialog(UiContext* c) {
    SetCurrentResourceLibrary(c->hResStrings);
    QvDialogBuilder b(u"Owner", 0, 0, 300, 220, WS_POPUP | WS_CAPTION | DS_SETFONT);
    host_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, HostProc, 0);
    HWND d = CreateDialogParamW(g_hResourceModule, MAKEINTRESOURCEW(125), host_, MacroSettingDlgProc,
                                reinterpret_cast<LPARAM>(c));
    EXPECT_NE(d, nullptr);
    return d;
  }
};

using MacroSettingReadback = DeviceReadback;
using CalibrationPanelReadback = DeviceReadback;

}  // namespace

TEST_F(MacroSettingReadback, TheToolsAnswerFillsTheListsAndATimeoutLeavesThem) {
  InstallTools();
  UiContext* c = ReadbackContext();
  ASSERT_NE(c, nullptr);
  c->bStatusMonitorAvailable = 1;
  HWND d = MacroDialog(c);
  // State 2 means that an answer is awaited; the list stays disabled until the state is back to 0.
  EXPECT_EQ(c->ReadbackState, 2);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 5078)));
  Tick();
  WaitForTool();
  // The answer is noticed on a tick, so one more is needed after the tool has finished.
  Tick();
  EXPECT_EQ(c->ReadbackState, 0);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 5078)));
  EXPECT_EQ(WatermarkTest::ListItems(d, 5078), (std::vector<std::u16string>{u"3", u"10", u"200"}));
  DestroyWindow(host_);
  host_ = nullptr;

  // A tool that never answers: after 240 ticks the lists are the INI's.
  WriteResults("[XLMACROS]\r\nIDLIST0=7\r\n");
  SetPrinterFile(u"Tool", u"Hang", u"1");
  d = MacroDialog(c);
  Tick();
  WaitForTool();
  // Together with the tick before the wait this makes 240, and the dialog is still waiting. The
  // next one ends it.
  Tick(239);
  EXPECT_EQ(c->ReadbackState, 2);
  Tick();
  EXPECT_EQ(c->ReadbackState, 0);
  // Giving up must also remove the global atom, which would otherwise outlive this dialog.
  EXPECT_EQ(GlobalFindAtomW(kReadbackAtomName), 0);
  EXPECT_EQ(WatermarkTest::ListItems(d, 5078), std::vector<std::u16string>{u"7"});
}

TEST_F(CalibrationPanelReadback, TheToolsEightTablesAreUsed) {
  InstallTools();
  UiContext* c = ReadbackContext();
  ASSERT_NE(c, nullptr);
  lstrcpyW(c->PortName, u"LPT1:");
  AdvancedPageTest::Open(c);
  c->CurrentTab = 4;
  // A position in DeviceList, not a function number; here it leads to function 12.
  c->CurrentDevice = 4;
  SelectAdvancedTab(page_, kTabDevice, c);
  ASSERT_EQ(c->bReadbackTools, 1);
  ASSERT_TRUE(Enabled(2204));
  Click(2204);
  Tick();
  WaitForTool();
  Tick();
  EXPECT_EQ(c->ReadbackState, 0);
  EXPECT_EQ(c->DevMode.priv.UseCalibData, 1u);
  // One value from the first table and one from the eighth show that the whole set was read, not
  // just its beginning.
  EXPECT_EQ(c->DevMode.priv.CalibDataDevice[0][1], 0x0A);
  EXPECT_EQ(c->DevMode.priv.CalibDataDevice[7][10], 0x71);
  EXPECT_TRUE(IsChecked(page_, 2203));
}

// The Color Calibration panel's readback result and the service panels.
#include <cstring>
#include <string>
#include <vector>

#include "device_panels_fixture.h"
#include "readback.h"
#include "win32/mapping.h"

using CalibrationPanel = DevicePanelsTest;
using ServicePanels = DevicePanelsTest;

namespace {

// Eight keys of 22 hex digits: table k holds k * 16 + i.
std::string CalibrationKeys(const char* skip = nullptr, const char* odd = nullptr) {
  // The position in this array is the table's first index in CalibDataDevice, so the order must
  // not change.
  static const char* const kKeys[8] = {"SFCYANLUT", "SFMAGENTALUT", "SFYELLOWLUT", "SFBLACKLUT",
                                       "FCYANLUT",  "FMAGENTALUT",  "FYELLOWLUT",  "FBLACKLUT"};
  std::string text = "[HBCALIB]\n";
  for (int k = 0; k < 8; ++k) {
    // A skipped key loses its whole line, but k still counts on, so the other tables keep their
    // own values.
    if (skip != nullptr && std::strcmp(skip, kKeys[k]) == 0) continue;
    std::string value;
    for (int i = 0; i < 11; ++i) {
      char hex[3];
      // Even tables are written in capitals and odd ones in small letters, so the reader has to
      // take both: entry 10 is "0A" in table 0 and "1a" in table 1.
      std::snprintf(hex, sizeof hex, k % 2 ? "%02x" : "%02X", k * 16 + i);
      value += hex;
    }
    // One digit more makes 23, which no longer divides into bytes and must spoil the whole result.
    if (odd != nullptr && std::strcmp(odd, kKeys[k]) == 0) value += "0";
    text += std::string(kKeys[k]) + "=" + value + "\n";
  }
  return text;
}

}  // namespace

TEST_F(CalibrationPanel, AllEightKeysFillTheTablesInTheirPlaces) {
  struct Case {
    const char* what;
    const char *skip, *odd;
    BOOL complete;
  };
  const Case cases[] = {{"all eight", nullptr, nullptr, TRUE},
                        {"no SFCYANLUT", "SFCYANLUT", nullptr, FALSE},
                        {"a key of 23 digits", nullptr, "FYELLOWLUT", FALSE}};
  for (const Case& k : cases) {
    UiContext* c = NewContext();
    WriteReadbackIni(CalibrationKeys(k.skip, k.odd));
    PRIVDEVMODE& p = c->DevMode.priv;
    // The largest value written is 7 * 16 + 10 = 122, so a byte of 0xAA (170) can only be one that
    // was left alone.
    std::memset(p.CalibDataDevice, 0xAA, sizeof p.CalibDataDevice);
    EXPECT_EQ(ReadCalibrationResult(nullptr, c, &p), k.complete) << k.what;
    if (k.complete) {
      for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 11; ++i) EXPECT_EQ(p.CalibDataDevice[t][i], t * 16 + i) << t << " " << i;
    } else {
      // The magenta table never lands in the cyan slot: nothing changes.
      EXPECT_EQ(p.CalibDataDevice[0][0], 0xAA) << k.what;
      // The first and the last byte are checked, which shows that neither the tables before the
      // bad key nor those after it were stored.
      EXPECT_EQ(p.CalibDataDevice[7][10], 0xAA) << k.what;
    }
  }
}

// Three things must hold together: a request was answered, the answer is 255, and all eight tables
// are there. Each later row breaks just one of them.
TEST_F(CalibrationPanel, TheEndOfTheReadbackSetsUseCalibDataOnlyForACompleteResult) {
  struct Case {
    const char* what;
    std::string ini;
    BOOL answered;
    LONG result;
    DWORD use;
  };
  const Case cases[] = {
      {"255 with all tables", CalibrationKeys(), TRUE, 255, 1},
      {"255 with a table missing", CalibrationKeys("SFCYANLUT"), TRUE, 255, 0},
      {"another answer", CalibrationKeys(), TRUE, 0, 0},
      {"no request made", CalibrationKeys(), FALSE, 0, 0},
  };
  for (const Case& k : cases) {
    UiContext* c = PanelContext(12);
    // The setting starts at 1, so a 0 afterwards means the readback actively cleared it.
    c->DevMode.priv.UseCalibData = 1;
    OpenPanel(c, 12);
    WriteReadbackIni(k.ini);
    FinishCalibrationReadback(page_, c, k.answered, k.result);
    EXPECT_EQ(c->DevMode.priv.UseCalibData, k.use) << k.what;
    // The check box must follow the setting in both ways, enabled and ticked only when the tables
    // can be used.
    EXPECT_EQ(Enabled(2203), k.use == 1) << k.what;
    EXPECT_EQ(IsChecked(page_, 2203), k.use == 1) << k.what;
    if (k.use == 1) Screenshot("panel-color-calibration");
    DestroyWindow(host_);
    host_ = nullptr;
  }
}

TEST_F(CalibrationPanel, GetDeviceDataWaitsDisabledAndEndsWhenNoRequestCanBeMade) {
  UiContext* c = PanelContext(12);
  lstrcpyW(c->PortName, u"LPT1:");
  c->DevMode.priv.UseCalibData = 1;
  OpenPanel(c, 12);
  // The flag is set after the panel has opened, so the enabling has to be run again by hand before
  // the button becomes usable.
  c->bReadbackTools = 1;
  EnableCalibrationPanel(page_, c);
  ASSERT_TRUE(Enabled(2204));
  Click(2204);
  EXPECT_EQ(c->ReadbackState, 3);
  EXPECT_FALSE(Enabled(2205));
  EXPECT_FALSE(Enabled(2204));
  // The wait cursor over the calibration group; the capture goes outside it.
  const RECT group = ItemRect(page_, 2202);
  QvUiMouseMove(page_, (group.left + group.right) / 2, (group.top + group.bottom) / 2);
  EXPECT_EQ(QvUiCursor().stockId, static_cast<int>(reinterpret_cast<INT_PTR>(IDC_WAIT)));
  EXPECT_EQ(QvUiCapture(), page_);
  // Half of the group's left edge lies outside the group, where the page must not hold the
  // capture.
  QvUiMouseMove(page_, group.left / 2, group.top + 5);
  EXPECT_NE(QvUiCapture(), page_);
  // The end of the wait hangs on time. Moving the test clock and pumping lets it happen without a
  // real delay.
  QvUiAdvanceClock(500);
  QvUiPump();
  EXPECT_EQ(c->ReadbackState, 0);
  EXPECT_EQ(c->DevMode.priv.UseCalibData, 0u);
  EXPECT_TRUE(Enabled(2205));
  // The atom marks a running readback. GlobalFindAtomW returns 0 when the name is not there, so
  // nothing was left behind.
  EXPECT_EQ(GlobalFindAtomW(kReadbackAtomName), 0);
}

TEST_F(ServicePanels, OffsetsClampAfterAReadingInSixtyFourBits) {
  struct Case {
    const char16_t* text;
    LONG stored;
  };
  // The limits are -14224000 and 3556000. 4294967296 is 2 to the 32nd and would wrap to 0 in 32
  // bits, inside the limits; read in 64 bits it is clamped to 3556000 as it should be.
  const Case cases[] = {{u"-20000000", -14224000}, {u"4000000", 3556000}, {u"99999999999", 3556000},
                        {u"-99999999999", -14224000}, {u"4294967296", 3556000}, {u"1234", 1234}};
  for (const Case& k : cases) EXPECT_EQ(ParseClampedOffset(k.text), k.stored) << QvUtf16ToUtf8(k.text);

  UiContext* c = PanelContext(270);
  // The panel's bit has to be set before it opens; the other service panels are given bits of
  // their own in the same field.
  c->DevMode.priv.DeviceFunctionFlags = 1u << 30;
  OpenPanel(c, 270);
  SetWindowTextW(Item(2716), u"-20000000");
  SetWindowTextW(Item(2718), u"4000000");
  Click(2723);
  Screenshot("panel-xps-special-setting");
  LONG_PTR result = 0;
  Notify(PSN_APPLY, &result);
  EXPECT_EQ(c->DevMode.priv.ScalingOffsetX, -14224000);
  EXPECT_EQ(c->DevMode.priv.ScalingOffsetY, 3556000);
  EXPECT_EQ(c->DevMode.priv.MaskWcs, 1);
}

TEST_F(ServicePanels, TheBackEndsMemoryAndHalftone) {
  WCHAR ini[MAX_PATH] = {};
  ASSERT_TRUE(GetBackEndIniPath(ini));
  struct Case {
    const char16_t* typed;
    const char16_t* memory;  // [Rip] Memory afterwards, the file held 512
  };
  // An empty text removes the key, a number replaces it, and 0 is not accepted, so the 512 in the
  // file stays.
  const Case cases[] = {{u"", u"(missing)"}, {u"1024", u"1024"}, {u"0", u"512"}};
  for (const Case& k : cases) {
    // The file is written afresh for each case, because the apply of the one before changed it.
    WriteRootFile(ini, "[Rip]\nMemory=512\nHalftone=1\n");
    UiContext* c = PanelContext(270);
    c->DevMode.priv.DeviceFunctionFlags = 1u << 30;
    OpenPanel(c, 270);
    EXPECT_EQ(Text(2720), u"512");
    EXPECT_TRUE(IsChecked(page_, 2722));
    SetWindowTextW(Item(2720), k.typed);
    // The box starts ticked from Halftone=1, so one click clears it and the apply has to write 0.
    Click(2722);
    Notify(PSN_APPLY);
    EXPECT_EQ(Ini(u"Rip", u"Memory", ini), k.memory) << QvUtf16ToUtf8(k.typed);
    EXPECT_EQ(Ini(u"Rip", u"Halftone", ini), u"0");
    DestroyWindow(host_);
    host_ = nullptr;
  }
  // BU stands for the built-in Users group in a security descriptor string, so the file must carry
  // an entry for ordinary users.
  EXPECT_NE(SecurityText(ini).find("BU"), std::string::npos) << SecurityText(ini);
}

TEST_F(ServicePanels, TheSpecialValuesAndTheirAutoBits) {
  UiContext* c = PanelContext(271);
  PRIVDEVMODE& p = c->DevMode.priv;
  p.DeviceFunctionFlags = 1u << 31;
  p.DeviceValueA = 10000;
  p.DeviceFlagsA = 0;
  p.DeviceValueB = 250;
  p.DeviceFlagsB = 0;
  OpenPanel(c, 271);
  EXPECT_EQ(Text(2727), u"10000");
  EXPECT_EQ(Text(22013), u"250");
  ASSERT_TRUE(QvUiSelect(Item(2727), u"600"));
  EXPECT_EQ(p.DeviceValueA, 600);
  // Bit 2 marks the automatic value. A chosen number leaves it clear, while AUTO stores 0 and sets
  // it, so value and bit have to change together.
  EXPECT_EQ(p.DeviceFlagsA & 2, 0);
  ASSERT_TRUE(QvUiSelect(Item(2727), u"AUTO"));
  EXPECT_EQ(p.DeviceValueA, 0);
  EXPECT_EQ(p.DeviceFlagsA & 2, 2);
  // The edit of 22013 takes digits only.
  HWND edit = GetWindow(Item(22013), GW_CHILD);
  ASSERT_NE(edit, nullptr);
  SetWindowTextW(edit, u"");
  SetFocus(edit);
  QvUiType(edit, u"a");
  EXPECT_EQ(Text(22013), u"");
  QvUiType(edit, u"4x5");
  // The x is dropped and the digits around it are kept, so "4x5" ends as 45.
  EXPECT_EQ(Text(22013), u"45");
  Click(2728);
  // The setting is compared with the box itself, so the test holds whichever state the box started
  // in.
  EXPECT_EQ(p.CollateMode, static_cast<DWORD>(IsDlgButtonChecked(page_, 2728)));
  Screenshot("panel-special-setting");
}

TEST_F(ServicePanels, TrayPrinterCalibrationAndPosterPanels) {
  struct Case {
    DWORD number, bit;
    int id;
  };
  // Each row gives the panel's number, the bit that makes its control available, and the control
  // to click. The bit is the number less 240: 256 goes with 16, 258 with 18.
  const Case cases[] = {{256, 16, 2701}, {257, 17, 2703}, {258, 18, 2707}};
  for (const Case& k : cases) {
    UiContext* c = PanelContext(k.number);
    c->DevMode.priv.DeviceFunctionFlags = 1u << k.bit;
    c->DevMode.priv.PrinterCalibration = 0;
    OpenPanel(c, k.number);
    ASSERT_TRUE(Visible(k.id)) << k.number;
    Click(k.id);
    Screenshot("panel-" + std::to_string(k.number));
    DestroyWindow(host_);
    host_ = nullptr;
    // The click must reach a different place for each panel: bit 1 of the function flags, bit 1 of
    // PrinterCalibration, or bit 4 of the function flags.
    if (k.number == 256) {
      EXPECT_EQ(c->DevMode.priv.DeviceFunctionFlags & 1, 1u);
    }
    if (k.number == 257) {
      EXPECT_EQ(c->DevMode.priv.PrinterCalibration & 1, 1);
    }
    if (k.number == 258) {
      EXPECT_EQ(c->DevMode.priv.DeviceFunctionFlags & 4, 4u);
    }
  }
}

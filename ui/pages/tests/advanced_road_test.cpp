// The Advanced page inside the real document sheet: what its four tabs set
// reaches the caller's DEVMODE through OK.
#include <functional>
#include <vector>

#include "advanced_fixture.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"

// Adds to the page fixture what the real sheet needs: the module in its driver folder and a
// registered frame class.
class AdvancedRoad : public AdvancedPageTest {
 protected:
  void SetUp() override {
    AdvancedPageTest::SetUp();
    PlaceModuleInDriverFolder();
    // The address of a static is never null and stays valid for the whole run, so it can serve as
    // the module handle.
    static char anchor;
    RegisterFrameClass(reinterpret_cast<HMODULE>(&anchor));
  }
};

TEST_F(AdvancedRoad, EverySettingOfTheFourTabsReachesTheDevModeThroughOk) {
  // OptionTray's value 4 keeps the duplex tab.
  const DWORD optionTray = 4;
  // Stored on the printer before the sheet opens; otherwise the steps on tab 1 would find no
  // duplex controls.
  SetPrinterDataW(printer_, u"OptionTray", REG_DWORD, reinterpret_cast<const BYTE*>(&optionTray), sizeof optionTray);
  struct Step {
    int tab, id;
    const char16_t* typed;  // typed into an edit instead of a click
  };
  // The order matters: the percentage edit is enabled only in free scaling, so the Free radio is
  // clicked before 150 is typed.
  const Step steps[] = {
      {0, kIdQFine, nullptr},       {0, kIdQModeVivid, nullptr}, {0, kIdQImproveGray, nullptr},
      {0, kIdQEnhanceBlack, nullptr}, {1, kIdDDuplex, nullptr},  {1, kIdDFlipFirst + 3, nullptr},
      {1, kIdDBinding, nullptr},    {2, kIdWmUse, nullptr},     {3, kIdPsFree, nullptr},
      {3, kIdPsPercent, u"150"},    {3, kIdPsMirror, nullptr},
  };
  QvUiOnModal(QvModalKind::kSheet, u"", [&](HWND sheet) {
    ASSERT_TRUE(QvSheetClickTab(sheet, 1));
    HWND page = QvSheetPages(sheet)[1];
    for (const Step& s : steps) {
      QvUiClick(GetDlgItem(page, kIdTabFirst + s.tab));
      HWND item = GetDlgItem(page, s.id);
      ASSERT_NE(item, nullptr) << s.id;
      // A hidden or disabled control would ignore the click, and the cause would only surface
      // later as a wrong field.
      EXPECT_TRUE(IsWindowVisible(item) && IsWindowEnabled(item)) << s.id;
      if (s.typed != nullptr) {
        // Emptied first, or the typed digits would join the percentage already there.
        SetWindowTextW(item, u"");
        QvUiType(item, s.typed);
      } else {
        QvUiClick(item);
      }
    }
    Screenshot("advanced-sheet", sheet);
    QvUiKeys("Enter");
  });
  const std::vector<BYTE> out = DocumentPropertiesThroughOk();
  const auto* d = reinterpret_cast<const DRVDEVMODE*>(out.data());
  const PRIVDEVMODE& p = d->priv;
  struct Field {
    const char* name;
    long got, want;
  };
  // Masks pick out the bits a step sets. For MDuplex, 0x103 is the on bit 0x100 plus type 3, from
  // the radio at kIdDFlipFirst + 3.
  const Field fields[] = {
      {"CAPT UseApt", p.CAPT & 0x80, 0x80},
      {"ColorMode", p.ColorMode, 5},
      {"ImproveGray", p.ImproveGray, 1},
      {"EnhanceBlack", p.EnhanceBlack, 1},
      {"MDuplex on and type 3", p.MDuplex & 0x1FF, 0x103},
      {"MBind binding", p.MBind & 2, 2},
      {"WMark", long(p.WMark & 1), 1},
      {"Scaling", p.Scaling, 2},
      {"ScalingSize", p.ScalingSize, 150},
      {"bImageProcess mirror", p.bImageProcess & 1, 1},
  };
  for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;
}

// The device-function panels inside the real document sheet: what each
// panel and its dialogs set reaches the caller's DEVMODE through OK.
#include <functional>
#include <vector>

#include "advanced_fixture.h"
#include "spooler/winddiui.h"
#include "spooler/winspool.h"
#include "user/commdlg.h"

namespace {

class DeviceRoad : public AdvancedPageTest {
 protected:
  void SetUp() override {
    AdvancedPageTest::SetUp();
    PlaceModuleInDriverFolder();
    // Gives the frame class a module handle of its own: the address is unique in the process, and
    // being static it stays valid after SetUp returns.
    static char anchor;
    RegisterFrameClass(reinterpret_cast<HMODULE>(&anchor));
    // These are the functions the page will offer, so a panel used in the steps must have its
    // number here. The size passed below is in bytes and includes the terminating zero, as REG_SZ
    // expects.
    static constexpr WCHAR kList[] = u"0,1,2,3,5,8,9,10,11,12";
    SetPrinterDataW(printer_, u"DeviceList32", REG_SZ, reinterpret_cast<const BYTE*>(kList), sizeof kList);
  }
};

// Selects a device function by its list text.
void Function(HWND page, const std::u16string& text) { ASSERT_TRUE(QvUiSelect(GetDlgItem(page, kIdDevList), text)) << QvUtf16ToUtf8(text); }

}  // namespace

TEST_F(DeviceRoad, EveryPanelsSettingsReachTheDevModeThroughOk) {
  struct Step {
    const char16_t* function;
    int id;
    const char16_t* text;  // typed into an edit or chosen in a list; none: a click
  };
  // The order matters, because a step may enable the next one: own names (2118) before the user
  // name, the Secure Print radio (2111) before the PIN, and Manual (2141) before the minutes.
  const Step steps[] = {
      {u"Job Spooling", 2118, nullptr},       {u"Job Spooling", kIdSpoolUser, u"alice"},
      {u"Job Spooling", kIdSpoolJob, u"report"}, {u"Job Spooling", kIdSpoolUse, nullptr},
      {u"Job Spooling", 2111, nullptr},       {u"Job Spooling", kIdSpoolPin, u"1234"},
      {u"Toner Save Mode", 2125, nullptr},
      {u"Sleep Time", 2141, nullptr},         {u"Sleep Time", 2142, u"4"},
      {u"Print Setting", 2183, nullptr},      {u"Print Setting", 2179, u"Download as Bit Image"},
      {u"Print Setting (Monochrome Only)", 2188, u"Dark"},
      {u"Page Protection", 2196, u"OFF"},     {u"Header-Footer Print", 2199, nullptr},
  };
  // This is queued now and runs later, inside DocumentPropertiesThroughOk, once the modal sheet is
  // open. It captures by reference, which works because the steps outlive that call.
  QvUiOnModal(QvModalKind::kSheet, u"", [&](HWND sheet) {
    ASSERT_TRUE(QvSheetClickTab(sheet, 1));
    HWND page = QvSheetPages(sheet)[1];
    QvUiClick(GetDlgItem(page, kIdTabFirst + 4));
    for (const Step& s : steps) {
      Function(page, s.function);
      // The control is looked up after its function has been selected, so the check below sees the
      // state of the panel now showing.
      HWND item = GetDlgItem(page, s.id);
      ASSERT_NE(item, nullptr) << s.id;
      // Stops at a hidden or disabled control, where a click would be lost and show up later as a
      // wrong field with no hint of the cause.
      ASSERT_TRUE(IsWindowVisible(item) && IsWindowEnabled(item)) << s.id;
      // The window class decides how a text is entered: a combo box selects the item, while an
      // edit is emptied and typed into, so its character handling runs as it does for a user.
      WCHAR cls[16] = {};
      GetClassNameW(item, cls, 16);
      if (s.text == nullptr) {
        QvUiClick(item);
      } else if (lstrcmpiW(cls, u"ComboBox") == 0) {
        ASSERT_TRUE(QvUiSelect(item, s.text)) << s.id;
      } else {
        SetWindowTextW(item, u"");
        QvUiType(item, s.text);
      }
      Screenshot(QvUtf16ToUtf8(std::u16string(u"panel-") + s.function), sheet);
    }
    // The Macro Setting and Header-Footer Print dialogs.
    Function(page, u"Macro");
    // Queued before the click on 2158 that opens the dialog, since that click does not return
    // until the dialog has closed.
    QvUiOnModal(QvModalKind::kDialog, u"#125", [](HWND d) {
      QvUiClick(GetDlgItem(d, 5085));
      QvUiClick(GetDlgItem(d, 5089));
      QvUiClick(GetDlgItem(d, IDOK));
    });
    QvUiClick(GetDlgItem(page, 2158));
    Function(page, u"Header-Footer Print");
    // The format 4/16/2001 is checked below as 0x6000 in DtWmarkFlag, and Custom as IDWMark 2 with
    // "QV-7" as its name.
    QvUiOnModal(QvModalKind::kDialog, u"#126", [](HWND d) {
      QvUiSelect(GetDlgItem(d, 5081), u"4/16/2001");
      QvUiSelect(GetDlgItem(d, 5102), u"Custom");
      SetWindowTextW(GetDlgItem(d, 5104), u"QV-7");
      QvUiClick(GetDlgItem(d, 5085));
      QvUiClick(GetDlgItem(d, 5088));
      QvUiClick(GetDlgItem(d, 5094));
      QvUiClick(GetDlgItem(d, IDOK));
    });
    QvUiClick(GetDlgItem(page, 2200));
    Screenshot("device-sheet", sheet);
    // Enter presses the sheet's OK, and this is what hands the settings to the caller.
    QvUiKeys("Enter");
  });
  const std::vector<BYTE> out = DocumentPropertiesThroughOk();
  const PRIVDEVMODE& p = reinterpret_cast<const DRVDEVMODE*>(out.data())->priv;
  struct Field {
    const char* name;
    long got, want;
  };
  // Masks pick out the bits a step has set, so unrelated defaults do not matter. With 0x8F the
  // result 0x88 requires 0x80 and 0x08 set and the three lowest bits clear. The names are tested
  // by a few characters and the terminating zero: "alice" has its e at 4 and the zero at 5.
  const Field fields[] = {
      {"Mopy own names", p.Mopy & 0x200, 0x200},
      {"MopyUser", p.MopyUser[0] == u'a' && p.MopyUser[4] == u'e' && p.MopyUser[5] == 0, 1},
      {"MopyJob", p.MopyJob[0] == u'r' && p.MopyJob[6] == 0, 1},
      {"Economy", p.Economy, 1},
      {"SleepMode", long(p.SleepMode & 0xF), 3},
      {"SleepTime", p.SleepTime, 4},
      {"PrivFlags thin line", long(p.PrivFlags & kPrivFlagEnhanceLine), long(kPrivFlagEnhanceLine)},
      {"ttraster", p.ttraster, 2},
      {"PrivFlags bit image", long(p.PrivFlags & (kPrivFlagTTModeA | kPrivFlagTTModeB)), long(kPrivFlagTTModeB)},
      {"RET", p.RET, 4},
      {"pgprotect", p.pgprotect, 0},
      {"MacroFlags insert", p.MacroFlags & 0x22, 0x20},
      {"MacroAtTop", p.MacroAtTop, 1},
      {"DtWmarkFlag on, left, top, opaque", long(p.DtWmarkFlag & 0x8F), 0x88},
      {"DtWmarkFlag date", long(p.DtWmarkFlag & 0xE000), 0x6000},
      {"IDWMark", p.JobBlock.IDWMark, 2},
      {"IDWMarkName", p.JobBlock.IDWMarkName[0] == u'Q' && p.JobBlock.IDWMarkName[4] == 0, 1},
  };
  for (const Field& f : fields) EXPECT_EQ(f.got, f.want) << f.name;

  // Secure Print: the PIN travels in this job's DEVMODE only, never in the
  // printer's default.
  EXPECT_EQ(p.Mopy & 0x1FF, 0x103);
  EXPECT_EQ(p.MopyPin, 1234);
  DWORD needed = 0;
  // The first call just asks for the size. The DEVMODE read below points into this buffer, so the
  // buffer must stay alive while it is used.
  GetPrinterW(printer_, 2, nullptr, 0, &needed);
  std::vector<BYTE> info(needed);
  ASSERT_TRUE(GetPrinterW(printer_, 2, info.data(), needed, &needed));
  const DEVMODEW* printerDefault = reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pDevMode;
  // A printer without a stored default has no DEVMODE here, and so no place where the PIN could
  // have been kept.
  if (printerDefault != nullptr) {
    EXPECT_NE(reinterpret_cast<const DRVDEVMODE*>(printerDefault)->priv.MopyPin, 1234);
  }
}

// The watermark store over the working INI and the template: the key table
// read into the descriptor, loading, saving, deleting with every printer's
// references renumbered, the merge, the titles it refuses and the private
// copies it trusts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "core/forms.h"
#include "core/textconv.h"
#include "core/watermark_ini.h"
#include "watermark_fixture.h"
#include "win32/files.h"
#include "win32/modules.h"
#include "win32/settings.h"

namespace {

// The tests write an INI, and in some cases a template, then load, save or delete through the
// store's functions and read both files back. The panel stands in for the dialog: the store takes
// its titles, text and file name from the panel's controls, so a test fills those before it saves.
class WatermarkStore : public WatermarkTest {
 protected:
  // The test library whose string 20008 is "Liberation Serif".
  HMODULE LoadTestStrings() {
    const char* build = std::getenv("QV_BUILD_DIR");
    if (build == nullptr) return nullptr;
    std::ifstream in(std::string(build) + "/modules/qvwmtest.DLL", std::ios::binary);
    // The file is copied to a path under the test's drive C:, since the library is loaded by its
    // Windows path. The caller has to free the handle, and null means that QV_BUILD_DIR is not
    // set.
    WriteRootFile(u"C:\\drv\\qvwmtest.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
    return LoadLibraryW(u"C:\\drv\\qvwmtest.DLL");
  }
  // Loads the printer's current watermark through a panel.
  UiContext* Loaded(BOOL* result = nullptr, BOOL fill = TRUE) {
    // Each call makes a new context and panel, so no value of an earlier load can pass for one
    // read from the INI. A caller that does not need the load's outcome passes null for it.
    UiContext* c = Context();
    HWND panel = Panel(c);
    const BOOL r = LoadWatermark(panel, c, fill);
    if (result != nullptr) *result = r;
    return c;
  }
};

// Each case puts its keys into the section of a single watermark and checks the descriptor after
// the load. A bad value falls back to a default and does not make the load fail. A text of 36
// characters is cut to the first 31.
TEST_F(WatermarkStore, TheKeyTableIntoTheDescriptor) {
  struct Case {
    const char* keys;
    std::function<void(const JOBBLOCK&)> check;
  };
  // A usable "RGB" wins over "Color", whatever their order. -1 counts as no "RGB", so "Color"
  // decides, but 16777216, one past 0xFFFFFF, gives the grey 0x787878 even beside a good "Color".
  // "Scale" accepts 25 to 999 and otherwise becomes 100. For "Size" a missing key and a bad value
  // differ: 24 for the first, 72 for 0 or 401.
  const Case cases[] = {
      {"Color=40", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkColor, 0x999999u); }},
      {"Color=40\nRGB=16777216", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkColor, 0x787878u); }},
      {"RGB=-1\nColor=40", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkColor, 0x999999u); }},
      {"Color=101\nRGB=255", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkColor, 0x0000FFu); }},
      {"Color=101", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkColor, 0xFFFFFFu); }},
      {"Scale=999", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkScale, 999); }},
      {"Scale=1000", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkScale, 100); }},
      {"Scale=24", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkScale, 100); }},
      {"Size=0", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkFont.lfHeight, 72); }},
      {"Angle=0", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkFont.lfHeight, 24); }},  // Size missing
      {"Size=401", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkFont.lfHeight, 72); }},
      {"Size=400", [](const JOBBLOCK& j) { EXPECT_EQ(j.WatermarkFont.lfHeight, 400); }},
      {"Style=4", [](const JOBBLOCK& j) {
         // 3 is the highest style, so 4 falls back to regular.
         EXPECT_EQ(j.WatermarkFont.lfWeight, FW_NORMAL);
         EXPECT_EQ(j.WatermarkFont.lfItalic, 0);
       }},
      {"Style=3", [](const JOBBLOCK& j) {
         EXPECT_EQ(j.WatermarkFont.lfWeight, FW_BOLD);
         EXPECT_EQ(j.WatermarkFont.lfItalic, 1);
       }},
      {"x=101\ny=-100", [](const JOBBLOCK& j) {
         // 101 is one past the limit and becomes 0, not 100; -100 is the limit itself and stays.
         EXPECT_EQ(j.WatermarkX, 0);
         EXPECT_EQ(j.WatermarkY, -100);
       }},
      {"Angle=45", [](const JOBBLOCK& j) {
         // The INI holds whole degrees and the font tenths of a degree, so 45 becomes 450. The
         // orientation stays at 0.
         EXPECT_EQ(j.WatermarkFont.lfEscapement, 450);
         EXPECT_EQ(j.WatermarkFont.lfOrientation, 0);
       }},
      {"SubData=545", [](const JOBBLOCK& j) {
         // 545 is 0x221: the low byte, 0x21, is the character set, and the next one, 2, the pitch
         // and family.
         EXPECT_EQ(j.WatermarkFont.lfCharSet, 0x21);
         EXPECT_EQ(j.WatermarkFont.lfPitchAndFamily, 2);
       }},
      {"Strings=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
       [](const JOBBLOCK& j) { EXPECT_EQ(std::string(j.WatermarkText), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"); }},
      {"Font=Liberation Mono", [](const JOBBLOCK& j) { EXPECT_EQ(std::u16string(j.WatermarkFont.lfFaceName), u"Liberation Mono"); }},
  };
  for (const Case& c : cases) {
    // The INI is written anew in each round, with one watermark at number 0 and "Current=0", so
    // the keys of one case cannot leak into the next.
    WriteIni(std::string("[:qnwatermark:]\n0=Mark\n[Mark]\n") + c.keys + "\n[KR-7300ZE series]\nCurrent=0\n");
    BOOL loaded = FALSE;
    UiContext* ctx = Loaded(&loaded, FALSE);
    ASSERT_TRUE(loaded) << c.keys;
    // Names the case in failures raised inside its check, which does not know its own keys.
    SCOPED_TRACE(c.keys);
    c.check(ctx->DevMode.priv.JobBlock);
  }

  // An empty "Font": string 20008 of the library, "Arial" without one.
  WriteIni("[:qnwatermark:]\n0=Mark\n[Mark]\nFont=\n[KR-7300ZE series]\nCurrent=0\n");
  HMODULE strings = LoadTestStrings();
  ASSERT_NE(strings, nullptr);
  SetCurrentResourceLibrary(strings);
  EXPECT_EQ(std::u16string(Loaded(nullptr, FALSE)->DevMode.priv.JobBlock.WatermarkFont.lfFaceName),
            u"Liberation Serif");
  // The library is taken out of use before it is freed, so the current resource library never
  // refers to an unloaded module. The load in between shows the fallback to "Arial".
  SetCurrentResourceLibrary(nullptr);
  EXPECT_EQ(std::u16string(Loaded(nullptr, FALSE)->DevMode.priv.JobBlock.WatermarkFont.lfFaceName), u"Arial");
  FreeLibrary(strings);
}

// Three printers share the file: the model's printer (which acts), "Second"
// and "Third".
constexpr char kThree[] =
    "[:qnwatermark:]\n0=Zero\n1=One\n2=Two\n"
    "[Zero]\nStrings=ZERO\nSize=30\n[One]\nStrings=ONE\nSize=40\nExtra=kept\n[Two]\nStrings=TWO\n"
    "[KR-7300ZE series]\nCurrent=1\n"
    "[Second]\nCurrent=2\n3=1\nOther=2\n5=0\n"
    "[Third]\nCurrent=1\n1=-1\n";
// The same three titles, but number 1 is spelled "ONE" here and "One" in the working file. The
// scenarios use this to show that titles are matched without regard to letter case.
constexpr char kThreeTemplate[] =
    "[:qnwatermark:]\n0=Zero\n1=ONE\n2=Two\n[Zero]\nStrings=ZERO\n[ONE]\nStrings=ONE\n[Two]\nStrings=TWO\n";

TEST_F(WatermarkStore, StoreScenariosOverThreePrinters) {
  struct Env {
    UiContext* c;
    HWND panel;
  };
  // An empty "master" means that there is no template file at all. "act" runs after the first
  // load, and "check" sees the files and the panel that it left.
  struct Scenario {
    const char* name;
    std::string ini, master;
    std::function<void(WatermarkStore&, Env&)> act, check;
  };
  // Has to be called before the action that asks, as the box is modal. The button is captured by
  // value because the handler runs after this call has returned.
  auto answer = [](const char16_t* text, int button) {
    QvUiOnModal(QvModalKind::kMessageBox, text, [button](HWND box) { QvUiClick(GetDlgItem(box, button)); });
  };
  // Chooses the text kind and fills the edit first, because the save takes both from the panel and
  // only the title from its argument.
  auto save = [](Env& e, const char16_t* title, const char16_t* text) {
    CheckRadioButton(e.panel, kIdWsText, kIdWsBitmap, kIdWsText);
    SetDlgItemTextW(e.panel, kIdWsTextEdit, text);
    SaveWatermark(e.panel, e.c, title);
  };
  const std::vector<Scenario> scenarios = {
      {"delete watermark 1 of 0, 1, 2", kThree, kThreeTemplate,
       [&](WatermarkStore&, Env& e) {
         answer(u"Do you want to delete Watermark  One ?", IDYES);
         DeleteWatermark(e.panel, e.c, &e.c->DevMode.priv);
       },
       [](WatermarkStore& t, Env& e) {
         EXPECT_EQ(t.Titles(), (std::vector<std::u16string>{u"Zero", u"Two"}));
         EXPECT_EQ(t.Ini(u"One", u"Strings"), u"(missing)");
         // Numbers above the deleted 1 drop by one, so 2 becomes 1, and numbers below it stay. A
         // reference to the deleted watermark itself becomes -1 under a numbered key but 0 under
         // "Current", as with "Third" and the acting printer.
         EXPECT_EQ(t.Ini(u"Second", u"Current"), u"1");
         EXPECT_EQ(t.Ini(u"Second", u"3"), u"-1");
         EXPECT_EQ(t.Ini(u"Second", u"Other"), u"1");
         EXPECT_EQ(t.Ini(u"Second", u"5"), u"0");
         EXPECT_EQ(t.Ini(u"Third", u"Current"), u"0");
         EXPECT_EQ(t.Ini(u"Third", u"1"), u"-1");
         EXPECT_EQ(t.Ini(u"KR-7300ZE series", u"Current"), u"0");
         // "Current" now says 0, so the descriptor must hold that watermark and not the deleted
         // one.
         EXPECT_EQ(std::string(e.c->DevMode.priv.JobBlock.WatermarkText), "ZERO");  // watermark 0 reloaded
         EXPECT_EQ(e.c->DevMode.priv.JobBlock.WatermarkFont.lfHeight, 30);
         EXPECT_EQ(ListItems(e.panel, kIdWmList), (std::vector<std::u16string>{u"Zero", u"Two"}));
         EXPECT_EQ(ListItems(e.panel, kIdWmTitleCombo), (std::vector<std::u16string>{u"Zero", u"Two", u"None"}));
         // The template closes its gap too.
         EXPECT_EQ(t.Titles(kTemplate), (std::vector<std::u16string>{u"Zero", u"Two"}));
         // "Two" has moved from 2 to 1, so the old last entry must be gone, or the title would be
         // listed twice.
         EXPECT_EQ(t.Ini(u":qnwatermark:", u"2", kTemplate), u"(missing)");
         EXPECT_EQ(t.Ini(u"ONE", u"Strings", kTemplate), u"(missing)");
       }},
      {"No keeps everything", kThree, kThreeTemplate,
       [&](WatermarkStore&, Env& e) {
         answer(u"Do you want to delete Watermark  One ?", IDNO);
         DeleteWatermark(e.panel, e.c, &e.c->DevMode.priv);
       },
       [](WatermarkStore& t, Env&) {
         // The question comes before any change: after No the index is complete and the other
         // printers' numbers are as they were.
         EXPECT_EQ(t.Titles().size(), 3u);
         EXPECT_EQ(t.Ini(u"Second", u"Current"), u"2");
       }},
      {"a new title with 3 items writes entry 3", kThree, kThreeTemplate,
       [&](WatermarkStore&, Env& e) {
         // As the dialog does: the title joins the lists before the save.
         SendDlgItemMessageW(e.panel, kIdWmList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Fourth"));
         // With the title added the list has four items, so the new watermark is number 3, and
         // "Current" of the acting printer follows it.
         save(e, u"Fourth", u"NEW");
       },
       [](WatermarkStore& t, Env&) {
         EXPECT_EQ(t.Ini(u":qnwatermark:", u"3"), u"Fourth");
         EXPECT_EQ(t.Ini(u"KR-7300ZE series", u"Current"), u"3");
         EXPECT_EQ(t.Ini(u"Fourth", u"Strings"), u"NEW");
         // A text watermark still writes "File", as an empty value.
         EXPECT_EQ(t.Ini(u"Fourth", u"File"), u"");
         EXPECT_EQ(t.Ini(u"Fourth", u"Size"), u"40");  // the descriptor of watermark 1 loaded before
         EXPECT_EQ(t.Ini(u"Fourth", u"Color"), u"0");
         // Mirrored: the template's first free number, the section whole.
         EXPECT_EQ(t.Ini(u":qnwatermark:", u"3", kTemplate), u"Fourth");
         EXPECT_EQ(t.Ini(u"Fourth", u"Strings", kTemplate), u"NEW");
       }},
      {"an existing title rewrites only its section", kThree, kThreeTemplate,
       [&](WatermarkStore&, Env& e) { save(e, u"One", u"AGAIN"); },
       [](WatermarkStore& t, Env&) {
         EXPECT_EQ(t.Titles(), (std::vector<std::u16string>{u"Zero", u"One", u"Two"}));
         EXPECT_EQ(t.Ini(u"One", u"Strings"), u"AGAIN");
         // The save sets its own keys one by one and does not replace the section, so a key it
         // does not know survives.
         EXPECT_EQ(t.Ini(u"One", u"Extra"), u"kept");
         EXPECT_EQ(t.Ini(u"Zero", u"Strings"), u"ZERO");
         // "Zero" never had a "Font"; a save that rewrote the other watermarks would have given it
         // one.
         EXPECT_EQ(t.Ini(u"Zero", u"Font"), u"(missing)");
         EXPECT_EQ(t.Ini(u"KR-7300ZE series", u"Current"), u"1");
         // The template's section of that title (letter case aside) takes it.
         EXPECT_EQ(t.Titles(kTemplate).size(), 3u);
         EXPECT_EQ(t.Ini(u"ONE", u"Strings", kTemplate), u"AGAIN");
       }},
      {"a merge adding nothing", kThree, kThreeTemplate,
       [](WatermarkStore& t, Env& e) {
         const std::string before = t.RootFile(kIni);
         WCHAR ini[MAX_PATH];
         GetWatermarkIniPath(ini);
         // FALSE reports that nothing was added. "ONE" in the template counts as the "One" already
         // listed, so the file must stay the same to the byte.
         EXPECT_FALSE(MergeWatermarkIni(e.c->hPrinter, ini));
         EXPECT_EQ(t.RootFile(kIni), before);
       },
       [](WatermarkStore&, Env&) {}},
      {"the mend: a listed title without a section", "[:qnwatermark:]\n0=zero\n[KR-7300ZE series]\nCurrent=0\n",
       kThreeTemplate, [](WatermarkStore&, Env&) {},
       [](WatermarkStore& t, Env& e) {
         // The listed "zero" keeps its number and spelling and takes its section from the
         // template's "Zero", which is where the text "ZERO" comes from. The template's other
         // titles are added behind it.
         EXPECT_EQ(t.Titles(), (std::vector<std::u16string>{u"zero", u"ONE", u"Two"}));
         EXPECT_EQ(std::string(e.c->DevMode.priv.JobBlock.WatermarkText), "ZERO");
       }},
      {"no index and no Current", "[Other]\nx=1\n", "",
       [](WatermarkStore&, Env& e) { EXPECT_FALSE(LoadWatermark(e.panel, e.c, TRUE)); },
       [](WatermarkStore& t, Env& e) {
         // "Current" is written even though the load returns FALSE, so the printer has a number
         // afterwards.
         EXPECT_EQ(t.Ini(u"KR-7300ZE series", u"Current"), u"0");
         EXPECT_TRUE(ListItems(e.panel, kIdWmList).empty());
         EXPECT_EQ(ListItems(e.panel, kIdWmTitleCombo), (std::vector<std::u16string>{u"None"}));
       }},
      {"Shift+Delete", kThree, kThreeTemplate,
       [&](WatermarkStore&, Env& e) {
         answer(u"Do you want to delete All Watermarks ?", IDYES);
         QvClick click;
         // The held Shift key turns the button's action from deleting one watermark into deleting
         // all of them, with a question of its own.
         click.held = {VK_SHIFT};
         QvUiClick(GetDlgItem(e.panel, kIdWmDelete), click);
       },
       [](WatermarkStore& t, Env& e) {
         // Both files read back empty, the printers' sections included, so no reference to a
         // number is left over.
         EXPECT_EQ(t.RootFile(kIni), "");
         EXPECT_EQ(t.RootFile(kTemplate), "");
         EXPECT_TRUE(ListItems(e.panel, kIdWmList).empty());
         EXPECT_EQ(ListItems(e.panel, kIdWmTitleCombo), (std::vector<std::u16string>{u"None"}));
         EXPECT_EQ(e.c->DevMode.priv.JobBlock.WatermarkText[0], 0);
       }},
  };
  AddPrinterNamed(u"Second");
  AddPrinterNamed(u"Third");
  // The files have to be in place before the panel is loaded, because the first load may already
  // merge the template in; the mend scenario relies on this and has an empty "act". Destroying the
  // panel at the end keeps its lists out of the next scenario.
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    WriteIni(s.ini);
    if (s.master.empty())
      std::filesystem::remove(RealPath(kTemplate));
    else
      WriteRootFile(kTemplate, s.master);
    Env e{Context(), nullptr};
    e.panel = Panel(e.c);
    LoadWatermark(e.panel, e.c, TRUE);
    s.act(*this, e);
    s.check(*this, e);
    DestroyWindow(e.panel);
  }
}

TEST_F(WatermarkStore, TheTemplateOfAUserStaysAsItIs) {
  // Only administrators write the driver's files: a user's save and
  // Shift+Delete change the working file alone, unreported.
  WriteIni(kThree);
  WriteRootFile(kTemplate, kThreeTemplate);
  // Set before the context is made and reset with null at the end, so the tests that follow in the
  // same process do not run as a plain user.
  QvSetSetting("QV_ADMIN", "0");
  UiContext* c = Context();
  HWND panel = Panel(c);
  LoadWatermark(panel, c, TRUE);
  SendDlgItemMessageW(panel, kIdWmList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Mine"));
  CheckRadioButton(panel, kIdWsText, kIdWsBitmap, kIdWsText);
  SaveWatermark(panel, c, u"Mine");
  // The save itself still succeeds: the working file has the new entry 3, while the template must
  // be equal byte for byte to what was written above.
  EXPECT_EQ(Ini(u":qnwatermark:", u"3"), u"Mine");
  EXPECT_EQ(ReadRootFile(kTemplate), kThreeTemplate);
  QvSetSetting("QV_ADMIN", nullptr);
}

TEST_F(WatermarkStore, RefusedTitles) {
  WriteIni(kThree);
  AddPrinterNamed(u"Second");
  UiContext* c = Context();
  WCHAR ini[MAX_PATH], section[MAX_PATH];
  GetWatermarkPaths(c, ini, section);
  // An existing title is valid in either letter case, since saving under it rewrites that
  // watermark. A semicolon is refused only at the start, a bracket anywhere. "Third" has just its
  // section in the INI, without a printer added here, and is refused all the same.
  const struct {
    const char16_t* title;
    bool ok;
  } cases[] = {
      {u"One", true},          {u"one", true},  {u"Fresh", true},     {u"Price; list", true},
      {u":qnwatermark:", false}, {u"save", false}, {u"Second", false},  {u"Third", false},  // sections of printers
      {u"KR-7300ZE series", false}, {u"a[b", false}, {u"x]", false}, {u";lead", false},
      {u"", false},            {u"   ", false},
  };
  for (const auto& k : cases)
    EXPECT_EQ(IsValidWatermarkTitle(k.title, ini, section) != FALSE, k.ok) << QvUtf16ToUtf8(k.title);
  // The store writes nothing under a refused title.
  HWND panel = Panel(c);
  LoadWatermark(panel, c, TRUE);
  // Taken after the load, because a load can change the INI by itself; the comparison is to show
  // the save alone.
  const std::string before = ReadRootFile(kIni);
  // The title is in the list, as for a proper save, so it is the refusal of the name that stops
  // the write and not a missing entry.
  SendDlgItemMessageW(panel, kIdWmList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Second"));
  SaveWatermark(panel, c, u"Second");
  EXPECT_EQ(ReadRootFile(kIni), before);
}

TEST_F(WatermarkStore, OnlyCopiesInTheWatermarkFolderAreTouched) {
  // A bitmap watermark whose "TmpFile" names each path in turn.
  const std::string bmp = bmptest::Serialize(bmptest::Picture24(4, 2, [](int, int) { return 0x112233u; }));
  WriteRootFile(u"C:\\pictures\\mark.bmp", bmp);
  WriteRootFile(u"C:\\Windows\\win.ini", "[keep]\n");
  WCHAR folder[MAX_PATH];
  ASSERT_TRUE(GetWatermarkCopyFolder(folder));
  EXPECT_EQ(std::u16string(folder), kCopies);
  const std::u16string inside = std::u16string(kCopies) + u"\\qn1.TMP";
  WriteRootFile(inside, bmp);
  // The same valid bitmap one folder deeper: it is refused for its place, not for its content.
  WriteRootFile(std::u16string(kCopies) + u"\\sub\\qn2.TMP", bmp);
  // The link has a fitting name in the right folder but leads to the foreign file, so comparing
  // paths alone would accept it.
  std::filesystem::create_symlink(RealPath(u"C:\\Windows\\win.ini"), RealPath(std::u16string(kCopies) + u"\\qn3.TMP"));
  // Paths are compared without letter case and after ".." is resolved: "sub\..\qn1.TMP" is the
  // file inside, while four steps up from the folder reach the root of C: and end at win.ini.
  // Beyond that the file must exist directly in the folder, so a missing one and the folder itself
  // are refused.
  const struct {
    std::u16string path;
    bool ours;
  } cases[] = {
      {inside, true},
      {u"c:\\programdata\\QUENDEL\\ziduzi\\watermark\\QN1.tmp", true},
      {std::u16string(kCopies) + u"\\sub\\..\\qn1.TMP", true},
      {u"C:\\Windows\\win.ini", false},
      {std::u16string(kCopies) + u"\\..\\..\\..\\..\\Windows\\win.ini", false},
      {std::u16string(kCopies) + u"\\sub\\qn2.TMP", false},
      {std::u16string(kCopies) + u"\\qn3.TMP", false},  // a link
      {std::u16string(kCopies) + u"\\missing.TMP", false},
      {kCopies, false},
      {u"\\\\server\\share\\qn1.TMP", false},
      {u"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(IsWatermarkCopyPath(k.path.c_str()) != FALSE, k.ours) << QvUtf16ToUtf8(k.path);

  // A foreign "TmpFile": never copied over nor deleted; the bitmap loads
  // from "File" and the next save makes a copy of its own.
  for (const char* foreign : {"C:\\Windows\\win.ini", "C:\\ProgramData\\Quendel\\ZidUzi\\Watermark\\qn3.TMP"}) {
    SCOPED_TRACE(foreign);
    WriteIni(std::string("[:qnwatermark:]\n0=Pic\n[Pic]\nFile=C:\\pictures\\mark.bmp\nTmpFile=") + foreign +
             "\n[KR-7300ZE series]\nCurrent=0\n");
    UiContext* c = Context();
    HWND panel = Panel(c);
    ASSERT_TRUE(LoadWatermark(panel, c, TRUE));
    EXPECT_NE(c->hWatermarkBitmap, nullptr);
    // The bitmap is there but no copy is open, so the load took "File" and left the foreign path
    // alone.
    EXPECT_EQ(c->hWatermarkBitmapCopy, nullptr);
    EXPECT_EQ(ReadRootFile(u"C:\\Windows\\win.ini"), "[keep]\n");
    CheckRadioButton(panel, kIdWsText, kIdWsBitmap, kIdWsBitmap);
    // The save reads the kind and the file name from the panel, so both are set to the bitmap
    // before it.
    SetDlgItemTextW(panel, kIdWsFile, u"C:\\pictures\\mark.bmp");
    SaveWatermark(panel, c, u"Pic");
    const std::u16string copy = Ini(u"Pic", u"TmpFile");
    EXPECT_TRUE(IsWatermarkCopyPath(copy.c_str())) << QvUtf16ToUtf8(copy);
    EXPECT_EQ(copy.rfind(std::u16string(kCopies) + u"\\qn", 0), 0u);
    EXPECT_EQ(ReadRootFile(copy), bmp);
    // Full access for administrators and the system. For authenticated users 0x12019f is generic
    // read and write for a file combined, which does not include the right to delete.
    EXPECT_EQ(SecurityText(copy), "D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x12019f;;;AU)");
    // Checks both rounds: in the second "TmpFile" is the link, and writing through it would show
    // up in this file.
    EXPECT_EQ(ReadRootFile(u"C:\\Windows\\win.ini"), "[keep]\n");
    // Deleting the watermark deletes a copy of ours.
    QvUiOnModal(QvModalKind::kMessageBox, u"Do you want to delete Watermark  Pic ?",
                [](HWND box) { QvUiClick(GetDlgItem(box, IDYES)); });
    DeleteWatermark(panel, c, &c->DevMode.priv);
    EXPECT_FALSE(std::filesystem::exists(RealPath(copy)));
    // The next round loads another INI into a panel of its own.
    DestroyWindow(panel);
  }
  // Deleting a watermark whose copy is foreign leaves the file.
  WriteIni("[:qnwatermark:]\n0=Pic\n[Pic]\nFile=C:\\pictures\\mark.bmp\nTmpFile=C:\\Windows\\win.ini\n"
           "[KR-7300ZE series]\nCurrent=0\n");
  UiContext* c = Context();
  HWND panel = Panel(c);
  LoadWatermark(panel, c, TRUE);
  QvUiOnModal(QvModalKind::kMessageBox, u"Do you want to delete Watermark  Pic ?",
              [](HWND box) { QvUiClick(GetDlgItem(box, IDYES)); });
  DeleteWatermark(panel, c, &c->DevMode.priv);
  EXPECT_EQ(ReadRootFile(u"C:\\Windows\\win.ini"), "[keep]\n");
  // The watermark itself is gone from the index; just the file behind its "TmpFile" is left.
  EXPECT_TRUE(Titles().empty());
}

}  // namespace

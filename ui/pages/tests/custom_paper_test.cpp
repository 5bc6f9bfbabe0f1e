// The custom paper store and the User Defined Size dialog: the number format,
// the "CstPaper" text read and written, and the dialog driven as a user
// drives it (typed values, the unit radios, Save, Delete, OK and Cancel).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/uicontext.h"
#include "pages/custom_paper.h"
#include "pages_fixture.h"
#include "win32/memory.h"
#include "win32/strings.h"

namespace {

// The second argument picks the scale: 0 yields tenths ("215.9" gives 2159) and 1 yields
// hundredths ("8.5" gives 850). Digits beyond the scale are cut, not rounded, so "69.95" gives
// 699. A refused text gives -1, while other negative numbers still parse, as "- 0.5" does to -5.
TEST(CustomPaperFormat, ParsesTenthsAndHundredths) {
  struct Case {
    const char16_t* text;
    int decimals;
    int want;
  };
  // 32767 is the largest result accepted, so "3276.8" is refused. "6653.6" would be 66536 tenths,
  // which wraps to a plausible 1000 in 16 bits; expecting -1 shows the range is checked on the
  // full number.
  const Case cases[] = {
      {u"215.9", 0, 2159},  {u"  8.5", 1, 850},    {u"8.51", 1, 851},   {u"8", 1, 800},
      {u"69.95", 0, 699},   {u"- 0.5", 0, -5},     {u".5", 0, 5},       {u"16.0", 1, 1600},
      {u"", 0, -1},         {u"   ", 0, -1},       {u"8.5x", 0, -1},    {u"8,5", 0, -1},
      {u"abc", 0, -1},      {u"3276.7", 0, 32767}, {u"3276.8", 0, -1},  {u"6653.6", 0, -1},
      {u"99999999", 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseTenths(c.text, c.decimals), c.want) << QvUtf16ToUtf8(c.text);
  // The separator form reads the separator and ignores what follows.
  EXPECT_EQ(ParseTenthsSep(u"215,9", 0, u','), 2159);
  EXPECT_EQ(ParseTenthsSep(u"215,9 mm", 0, u','), 2159);
  // With a comma as separator the dot is no longer part of a number, so the whole text is refused
  // rather than read as 215.
  EXPECT_EQ(ParseTenthsSep(u"215.9", 0, u','), -1);
}

TEST(CustomPaperFormat, FormatsAndConvertsUnits) {
  struct Case {
    int value;
    BOOL hundredths;
    const char16_t* want;
  };
  // Hundredths lose a trailing zero but keep at least one decimal: 850 becomes "8.5" and 1600
  // becomes "16.0". The value -5 checks that the sign survives when the whole part is zero.
  const Case cases[] = {{699, FALSE, u"69.9"}, {5, FALSE, u"0.5"},   {-5, FALSE, u"-0.5"}, {275, TRUE, u"2.75"},
                        {850, TRUE, u"8.5"},   {1600, TRUE, u"16.0"}, {456, TRUE, u"4.56"}, {0, TRUE, u"0.0"}};
  for (const Case& c : cases) {
    WCHAR text[16] = {};
    FormatTenths(c.value, text, c.hundredths);
    EXPECT_EQ(std::u16string(text), c.want) << c.value;
  }
  WCHAR text[16] = {};
  FormatTenthsSep(2159, text, FALSE, u',');
  EXPECT_EQ(std::u16string(text), u"215,9");
  // The limits map exactly both ways; other values round.
  for (auto [mm, in] : std::vector<std::pair<int, int>>{{699, 275}, {1160, 456}, {2159, 850}, {4064, 1600}}) {
    // The pair 1160 and 456 is not plain rounding: 1160 / 2.54 is 456.7 and 456 * 2.54 is 1158.2.
    // A change to simple arithmetic would therefore break this limit, while 850 * 2.54 = 2159 and
    // 1600 * 2.54 = 4064 come out exact.
    EXPECT_EQ(TenthMmToHundredthInch(mm), in);
    EXPECT_EQ(HundredthInchToTenthMm(in), mm);
  }
  EXPECT_EQ(TenthMmToHundredthInch(1000), 394);
  EXPECT_EQ(HundredthInchToTenthMm(851), 2162);
}

class CustomPaper : public PagesTest {
 public:
  void SetUp() override {
    PagesTest::SetUp();
    c_ = CreateUiContext(printer_, nullptr, FALSE);
    ASSERT_NE(c_, nullptr);
    c_->bPermission = 1;
    // Sizes in the DEVMODE are tenths of a millimetre whatever unit is selected, so this is 210 by
    // 297 mm.
    Priv().UserPaperWidth = 2100;
    Priv().UserPaperLength = 2970;
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal assertion in SetUp, so the context may still be
    // null here.
    if (c_ != nullptr) {
      // The description is released before the heap goes, because HeapDestroy frees every block of
      // that heap at once.
      ReleaseDeviceDescription(c_->pDesc);
      HeapDestroy(c_->hHeap);
    }
    QvSetSetting("QV_ADMIN", nullptr);
    PagesTest::TearDown();
  }
  PRIVDEVMODE& Priv() { return c_->DevMode.priv; }
  void StoreText(const std::u16string& text) {
    // The range ends one character past the text so that the terminating zero is stored too; 16
    // characters become 34 bytes.
    std::vector<BYTE> bytes(reinterpret_cast<const BYTE*>(text.c_str()),
                            reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1));
    SetBinary(u"CstPaper", bytes);
  }
  // Returns the value with its terminating zero character still in the string, so callers must
  // either expect the extra u'\0' or remove it. An odd last byte would be dropped by the division.
  std::u16string Stored() {
    const std::vector<BYTE> bytes = GetValue(u"CstPaper");
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
  }
  CustomPaperList Load() {
    CustomPaperList list{};
    EXPECT_GE(LoadCustomPapers(nullptr, c_, &list), 0);
    return list;
  }
  static std::vector<std::u16string> Names(const CustomPaperList& list) {
    std::vector<std::u16string> names;
    for (DWORD i = 0; i < list.Count; ++i) names.push_back(list.Records[i].Name);
    return names;
  }

  // Opens dialog 123 over the context; the script acts in it.
  INT_PTR Open(const std::function<void(HWND)>& script) {
    // The script is queued first because the next call runs the dialog to its end before it
    // returns. Each script must therefore close the dialog itself, with OK or Cancel.
    QvUiOnModal(QvModalKind::kDialog, u"#123", [&](HWND dlg) { script(dlg); });
    return OpenUserDefinedSize(nullptr, &Priv(), c_);
  }
  static std::u16string Text(HWND dlg, int id) {
    WCHAR text[300] = {};
    GetDlgItemTextW(dlg, id, text, 300);
    return text;
  }
  // Empties an edit and types the text into it.
  static void TypeAnew(HWND dlg, int id, const std::u16string& text) {
    // The focus is parked on OK so that the edit does not hold it while its text is replaced from
    // outside.
    SetFocus(GetDlgItem(dlg, IDOK));
    SetDlgItemTextW(dlg, id, u"");
    QvUiType(GetDlgItem(dlg, id), text);
  }
  static void TypeName(HWND dlg, const std::u16string& text) {
    // The name field is a combo box, so text has to go to the edit control that is its child
    // window, not to the combo itself.
    HWND edit = GetWindow(GetDlgItem(dlg, kIdCpName), GW_CHILD);
    ASSERT_NE(edit, nullptr);
    SetFocus(GetDlgItem(dlg, IDOK));
    SetWindowTextW(edit, u"");
    QvUiType(edit, text);
  }
  static bool Enabled(HWND dlg, int id) { return IsWindowEnabled(GetDlgItem(dlg, id)) != FALSE; }
  // Answers the next message box with OK, noting its text.
  void ExpectMessage(UINT id) {
    WCHAR text[512] = {};
    // The expected text comes from the string resource, so the check follows the ID and not a copy
    // of the wording. Call this before the click that raises the box, since the script must
    // already be waiting.
    LoadResString(id, text, 512);
    QvUiOnModal(QvModalKind::kMessageBox, u"User Defined Size", [](HWND box) { QvUiClick(GetDlgItem(box, IDOK)); });
    expected_.push_back(text);
  }
  void CheckMessages() {
    // Compares the whole sequence in order, so an unexpected box fails the test just as a missing
    // one does.
    std::vector<std::u16string> shown;
    for (const QvMessageBoxRecord& r : QvUiMessageBoxes()) shown.push_back(r.text);
    EXPECT_EQ(shown, expected_);
  }

  UiContext* c_ = nullptr;
  std::vector<std::u16string> expected_;
};

TEST_F(CustomPaper, LoadsTheStoreDefensively) {
  struct Case {
    const char* what;
    std::u16string text;
    std::vector<std::u16string> names;
  };
  // A record reads name, unit, width, length and counts once its semicolon is reached. A bad
  // record is skipped without ending the scan: after the width 70000 or the length 4065, one above
  // the limit of 4064, "Card" still loads.
  const Case cases[] = {
      {"two records", u"Card,0,1000,1500;Slip,1,2000,3000;", {u"Card", u"Slip"}},
      {"a record without its ;", u"Card,0,1000,1500;Slip,1,2000,3000", {u"Card"}},
      {"a width past 65535", u"Big,0,70000,1500;Card,0,1000,1500;", {u"Card"}},
      {"a length out of range", u"Long,0,1000,4065;Card,0,1000,1500;", {u"Card"}},
      {"a later duplicate replaces", u"Card,0,1000,1500;Card,1,2000,3000;", {u"Card"}},
      {"a name cut to 30", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,0,1000,1500;", {u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"}},
  };
  for (const Case& c : cases) {
    StoreText(c.text);
    const CustomPaperList list = Load();
    EXPECT_EQ(Names(list), c.names) << c.what;
  }
  StoreText(u"Card,0,1000,1500;Card,1,2000,3000;");
  const CustomPaperList dup = Load();
  // The name alone cannot tell which duplicate survived; unit 1 and width 2000 show that the
  // second record overwrote the first in its place.
  EXPECT_EQ(dup.Records[0].Unit, 1);
  EXPECT_EQ(dup.Records[0].Width, 2000);

  // Seventeen records: the first sixteen count.
  std::u16string many;
  for (int i = 0; i < 17; ++i) many += QvFormatStringW(u"P%d,0,1000,1500;", i);
  StoreText(many);
  EXPECT_EQ(Load().Count, 16u);

  // ANSI text: an odd size, or no terminating zero character.
  const std::string ansi = "Karte\xE4,1,1000,1500;";
  // These are 19 bytes with no zero at the end, so the value cannot be whole UTF-16 characters and
  // has to be read as ANSI. The byte E4 must arrive as U+00E4.
  SetBinary(u"CstPaper", std::vector<BYTE>(ansi.begin(), ansi.end()));
  CustomPaperList a = Load();
  ASSERT_EQ(a.Count, 1u);
  EXPECT_EQ(std::u16string(a.Records[0].Name), u"Karte\u00E4");
  EXPECT_EQ(a.Records[0].Unit, 1);
  EXPECT_EQ(a.Records[0].Length, 1500);

  CustomPaperList empty{};
  // A value of zero bytes is an empty list and not a failure, so the result is exactly 0.
  SetBinary(u"CstPaper", {});
  EXPECT_EQ(LoadCustomPapers(nullptr, c_, &empty), 0);
}

TEST_F(CustomPaper, StoresUniqueNamesWithoutSeparators) {
  CustomPaperList list{};
  lstrcpynW(Priv().UserPaperName, u"A,b;c", 32);
  Priv().UserPaperUnit = 1;
  Priv().UserPaperWidth = 1000;
  Priv().UserPaperLength = 1500;
  // The comma and semicolon delimit the stored text, so they are taken out of the name: "A,b;c" is
  // kept as "Abc". That is why the next call, with the plain name "Abc", meets the same record.
  EXPECT_EQ(AddCustomPaper(&Priv(), &list), 1);
  lstrcpynW(Priv().UserPaperName, u"Abc", 32);
  Priv().UserPaperWidth = 1200;
  EXPECT_EQ(AddCustomPaper(&Priv(), &list), 1);  // the same stored name: replaced
  EXPECT_EQ(Names(list), std::vector<std::u16string>{u"Abc"});
  EXPECT_EQ(list.Records[0].Width, 1200);
  ASSERT_TRUE(SaveCustomPapers(c_, &list));
  EXPECT_EQ(Stored(), std::u16string(u"Abc,1,1200,1500;") + u'\0');
  EXPECT_EQ(GetValue(u"CstPaper").size(), (16u + 1) * 2);

  EXPECT_EQ(DeleteCustomPaper(&list, u"Abc"), 1);
  // A name that is no longer listed gives 0 and leaves the list alone.
  EXPECT_EQ(DeleteCustomPaper(&list, u"Abc"), 0);
  EXPECT_EQ(list.Count, 0u);
}

// The dialog's edge cases, each a user's actions and what the DEVMODE and
// the store hold afterwards.
TEST_F(CustomPaper, DialogCases) {
  // Unit 0 is millimetres and 1 is inches, while width and length are tenths of a millimetre in
  // both. The name is what the DEVMODE holds after the dialog closes.
  struct Case {
    const char* what;
    std::u16string stored;  // "CstPaper" before
    WORD unit;
    std::function<void(CustomPaper*, HWND)> act;
    INT_PTR result;
    WORD width, length, unitAfter;
    std::u16string name;
    std::u16string storedAfter;  // empty: as before
  };
  const Case cases[] = {
      {"8.5 in accepted and shown back", u"", 1,
       [](CustomPaper*, HWND d) {
         // 8.5 inches are 850 hundredths, and 850 * 2.54 = 2159. The length changes although
         // nobody touches it: 2970 becomes 1169 hundredths, which converts back to 2969.
         TypeAnew(d, kIdCpWidth, u"8.5");
         QvUiClick(GetDlgItem(d, kIdCpMillimetres));
         EXPECT_EQ(Text(d, kIdCpWidth), u"215.9");
         QvUiClick(GetDlgItem(d, kIdCpInches));
         EXPECT_EQ(Text(d, kIdCpWidth), u"8.5");
         EXPECT_EQ(Text(d, kIdCpWidthMax), u"8.5");
         EXPECT_EQ(Text(d, kIdCpHeightMax), u"16.0");
         QvUiClick(GetDlgItem(d, IDOK));
       },
       IDOK, 2159, 2969, 1, u"", u""},
      {"8.51 in refused, the unit kept", u"", 1,
       [](CustomPaper* t, HWND d) {
         // 8.51 is one hundredth above the maximum of 8.5, so both the unit change and OK must
         // refuse it.
         TypeAnew(d, kIdCpWidth, u"8.51");
         t->ExpectMessage(kStrWidthOutOfRange);
         QvUiClick(GetDlgItem(d, kIdCpMillimetres));
         EXPECT_EQ(IsDlgButtonChecked(d, kIdCpInches), UINT(BST_CHECKED));
         EXPECT_EQ(IsDlgButtonChecked(d, kIdCpMillimetres), UINT(BST_UNCHECKED));
         t->ExpectMessage(kStrWidthOutOfRange);
         QvUiClick(GetDlgItem(d, IDOK));
         // A refused OK leaves the dialog open for correction; 4 inches then give 400 * 2.54 =
         // 1016.
         EXPECT_FALSE(QvUiModalEnded(d));
         TypeAnew(d, kIdCpWidth, u"4");
         QvUiClick(GetDlgItem(d, IDOK));
       },
       IDOK, 1016, 2969, 1, u"", u""},
      {"a saved name sets its size at once", u"Card,1,1000,1500;Slip,0,2000,3000;", 0,
       [](CustomPaper*, HWND d) {
         // The stored 1000 by 1500 is shown as 3.94 by 5.91 inches, and OK reads those fields
         // back, which gives 1001 by 1501. The drift reaches the DEVMODE but not the stored
         // record.
         QvUiSelect(GetDlgItem(d, kIdCpName), u"Card");
         EXPECT_EQ(IsDlgButtonChecked(d, kIdCpInches), UINT(BST_CHECKED));
         EXPECT_EQ(Text(d, kIdCpWidth), u"3.94");
         EXPECT_TRUE(Enabled(d, kIdCpDelete));
         QvUiClick(GetDlgItem(d, IDOK));
       },
       IDOK, 1001, 1501, 1, u"Card", u""},
      {"a typed name never saved is cleared", u"Card,1,1000,1500;", 0,
       [](CustomPaper*, HWND d) {
         TypeName(d, u"Mine");
         // Save needs just a name, whereas Delete needs one that is in the list. OK drops the
         // unsaved name but still accepts the size.
         EXPECT_TRUE(Enabled(d, kIdCpSave));
         EXPECT_FALSE(Enabled(d, kIdCpDelete));
         QvUiClick(GetDlgItem(d, IDOK));
       },
       IDOK, 2100, 2970, 0, u"", u""},
      {"Save adds, OK writes the list", u"Card,1,1000,1500;", 0,
       [](CustomPaper*, HWND d) {
         TypeName(d, u"Mine");
         TypeAnew(d, kIdCpWidth, u"100.0");
         QvUiClick(GetDlgItem(d, kIdCpSave));
         // After Save both the focus and the default button must be OK, so that Enter accepts the
         // dialog instead of saving again.
         EXPECT_EQ(GetFocus(), GetDlgItem(d, IDOK));
         EXPECT_EQ(LOWORD(SendMessageW(d, DM_GETDEFID, 0, 0)), IDOK);
         EXPECT_EQ(Text(d, kIdCpName), u"Mine");
         EXPECT_TRUE(Enabled(d, kIdCpDelete));
         QvUiClick(GetDlgItem(d, IDOK));
       },
       IDOK, 1000, 2970, 0, u"Mine", u"Card,1,1000,1500;Mine,0,1000,2970;"},
      {"Delete removes, and Cancel restores everything", u"Card,1,1000,1500;", 0,
       [](CustomPaper*, HWND d) {
         QvUiSelect(GetDlgItem(d, kIdCpName), u"Card");
         // Delete empties the combo at once, yet the store must still hold "Card" after Cancel,
         // which the loop checks by comparing with the text from before.
         QvUiClick(GetDlgItem(d, kIdCpDelete));
         EXPECT_EQ(SendDlgItemMessageW(d, kIdCpName, CB_GETCOUNT, 0, 0), 0);
         EXPECT_FALSE(Enabled(d, kIdCpSave));
         EXPECT_FALSE(Enabled(d, kIdCpDelete));
         QvUiClick(GetDlgItem(d, IDCANCEL));
       },
       IDCANCEL, 2100, 2970, 0, u"", u""},
      {"a 17th size is not added, without a message", u"", 0,
       [](CustomPaper*, HWND d) {
         // P0 to P15 fill the sixteen places and P16 is turned away. As P16 is then an unsaved
         // name, OK clears it from the DEVMODE.
         for (int i = 0; i < 17; ++i) {
           TypeName(d, QvFormatStringW(u"P%d", i));
           QvUiClick(GetDlgItem(d, kIdCpSave));
         }
         EXPECT_EQ(SendDlgItemMessageW(d, kIdCpName, CB_GETCOUNT, 0, 0), 16);
         QvUiClick(GetDlgItem(d, IDOK));
       },
       IDOK, 2100, 2970, 0, u"", u"*16"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The cases share one context, so scripts, message records, store and paper fields are all
    // reset here; otherwise one case would start from the result of the one before.
    QvUiReset();
    expected_.clear();
    StoreText(k.stored);
    Priv().UserPaperUnit = k.unit;
    Priv().UserPaperWidth = 2100;
    Priv().UserPaperLength = 2970;
    std::memset(Priv().UserPaperName, 0, sizeof(Priv().UserPaperName));
    EXPECT_EQ(Open([&](HWND d) { k.act(this, d); }), k.result);
    EXPECT_EQ(Priv().UserPaperWidth, k.width);
    EXPECT_EQ(Priv().UserPaperLength, k.length);
    EXPECT_EQ(Priv().UserPaperUnit, k.unitAfter);
    EXPECT_EQ(std::u16string(Priv().UserPaperName), k.name);
    // The list belongs to the dialog run, so the context must not keep a pointer to it after
    // either OK or Cancel.
    EXPECT_EQ(c_->pCustomPapers, nullptr);
    if (k.result == IDOK) {
      EXPECT_EQ(Priv().FitCustomWidth, k.width);
      EXPECT_EQ(Priv().FitCustomLength, k.length);
    }
    std::u16string after = Stored();
    if (!after.empty()) after.pop_back();
    // "*16" is a marker, not stored text: this case checks the number of records instead of
    // comparing the string.
    if (k.storedAfter == u"*16") {
      EXPECT_EQ(Load().Count, 16u);
    } else {
      EXPECT_EQ(after, k.storedAfter.empty() ? k.stored : k.storedAfter);
    }
    CheckMessages();
  }
}

TEST_F(CustomPaper, CommaSeparatorAndLockedPrinterData) {
  c_->DecimalSeparator = u',';
  Priv().UserPaperUnit = 0;
  StoreText(u"Card,0,1000,1500;");
  lstrcpynW(Priv().UserPaperName, u"Card", 32);
  QvSetSetting("QV_ADMIN", "0");
  EXPECT_EQ(Open([&](HWND d) {
              // The DEVMODE still holds a width of 2100 from SetUp, but the saved name "Card" wins
              // and its 1000 is shown as "100,0".
              EXPECT_EQ(Text(d, kIdCpWidth), u"100,0");
              EXPECT_EQ(Text(d, kIdCpWidthMax), u"215,9");
              EXPECT_FALSE(Enabled(d, kIdCpSave));
              EXPECT_FALSE(Enabled(d, kIdCpDelete));
              TypeAnew(d, kIdCpWidth, u"215,9");
              QvUiClick(GetDlgItem(d, IDOK));
            }),
            IDOK);
  // The accepted width no longer matches the 1000 stored for "Card", yet the name stays, because
  // it is still in the list.
  EXPECT_EQ(Priv().UserPaperWidth, 2159);
  EXPECT_EQ(std::u16string(Priv().UserPaperName), u"Card");
  EXPECT_TRUE(QvUiMessageBoxes().empty());
}

// A picture of the dialog for a person to look at.
TEST_F(CustomPaper, Screenshot) {
  const char* build = std::getenv("QV_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  const std::string folder = std::string(build) + "/screenshots";
  std::filesystem::create_directories(folder);
  // The script ends in Cancel, so the picture is taken without writing these two records back.
  StoreText(u"Card,0,1000,1500;Envelope,1,1100,2200;");
  lstrcpynW(Priv().UserPaperName, u"Card", 32);
  Open([&](HWND d) {
    EXPECT_TRUE(QvUiScreenshot(d, folder + "/user_defined_size.png"));
    QvUiClick(GetDlgItem(d, IDCANCEL));
  });
}

}  // namespace

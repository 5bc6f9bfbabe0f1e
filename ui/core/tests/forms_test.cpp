// Spooler forms, the paper lookup in the description and the watermark INI.
#include "core/forms.h"

#include <gtest/gtest.h>

#include <string>

#include "settings_fixture.h"
#include "win32/memory.h"

namespace {

// Checks how a device mode, the printer description and the spooler's forms combine into one paper
// form. The paper lookup takes its request from the public device mode, fills a PAPERFORM and
// writes the paper's name back into dmFormName, so the tests look at both results. WithPaper gives
// a fresh request before a new paper is tried, because a successful lookup changes the device
// mode. Most descriptions come from Desc(); small ones are compiled from text where a case needs
// an unusual Paper feature. The spooler test must add the model printer before it uses the printer
// handle.
class FormsTest : public SettingsTest {
 protected:
  DRVDEVMODE WithPaper(SHORT paper) {
    DRVDEVMODE d{};
    d.dm.dmSize = kPublicDevModeSize;
    d.dm.dmFields = DM_PAPERSIZE;
    d.dm.dmPaperSize = paper;
    // The marker name shows whether a lookup wrote to dmFormName: it must survive a paper that is
    // not found and be replaced by one that is.
    CopyWide(d.dm.dmFormName, u"unchanged");
    return d;
  }
  static void CopyWide(WCHAR* out, const char16_t* in) {
    // The extra character copies the terminator. No length is checked, so the text and its
    // terminator must fit the 32 characters of dmFormName.
    std::char_traits<char16_t>::copy(out, in, std::char_traits<char16_t>::length(in) + 1);
  }
};

TEST_F(FormsTest, PaperOfTheDescription) {
  DRVDEVMODE d = WithPaper(DMPAPER_A4);
  PAPERFORM form{};
  EXPECT_EQ(GetPaperSizeInfo(nullptr, &d.dm, &form, Desc()), kPaperOfDescription);
  EXPECT_EQ(form.pName, form.szName);
  EXPECT_EQ(form.dwKind, kPaperFormDescription);
  EXPECT_EQ(std::u16string(form.szName), u"A4");
  EXPECT_EQ(std::u16string(d.dm.dmFormName), u"A4");
  // Microns divided by 100 are tenths of a millimetre, so 210 mm reads back as 2100. The integer
  // division drops any remainder below a tenth that the fixed-point conversion leaves.
  EXPECT_EQ(FixedPointToMicrons(form.dwWidth) / 100, 2100);
  EXPECT_EQ(FixedPointToMicrons(form.dwLength) / 100, 2970);

  d = WithPaper(DMPAPER_LETTER);
  EXPECT_EQ(GetPaperSizeInfo(nullptr, &d.dm, &form, Desc()), kPaperOfDescription);
  // Widths are points with eight fractional bits: 8.5 inches are 612 points, stored as 612 * 256 =
  // 156672.
  EXPECT_EQ(form.dwWidth, 612u * 256);
  EXPECT_EQ(std::u16string(d.dm.dmFormName), u"Letter");
}

TEST_F(FormsTest, PapersNotFound) {
  PAPERFORM form{};
  DRVDEVMODE d = WithPaper(DMPAPER_A4);
  // dmPaperSize still holds A4 here; without its field bit the value must be ignored.
  d.dm.dmFields = 0;  // no DM_PAPERSIZE
  EXPECT_EQ(GetPaperSizeInfo(nullptr, &d.dm, &form, Desc()), kPaperNotFound);
  EXPECT_EQ(std::u16string(d.dm.dmFormName), u"unchanged");
  EXPECT_EQ(form.pName, form.szName);

  d = WithPaper(DMPAPER_STATEMENT);  // the model has no Statement
  EXPECT_EQ(GetPaperSizeInfo(nullptr, &d.dm, &form, Desc()), kPaperNotFound);
  EXPECT_EQ(std::u16string(d.dm.dmFormName), u"unchanged");
}

TEST_F(FormsTest, UserDefinedSize) {
  DRVDEVMODE d = WithPaper(DMPAPER_USER);
  // User sizes are in tenths of a millimetre: 2100 * 100 gives the 210000 microns expected below.
  d.priv.UserPaperWidth = 2100;
  d.priv.UserPaperLength = 2970;
  PAPERFORM form{};
  // Without any description, and with the model's (whose Paper feature lists
  // no 256, so the keyword stays unset).
  for (const DEVICEDESC* desc : {static_cast<const DEVICEDESC*>(nullptr), Desc()}) {
    EXPECT_EQ(GetPaperSizeInfo(nullptr, &d.dm, &form, desc), kPaperUserDefined);
    EXPECT_EQ(form.dwKind, kPaperFormUser);
    EXPECT_EQ(form.dwWidth, static_cast<DWORD>(MicronsToFixedPoint(210000)));
    EXPECT_EQ(form.dwLength, static_cast<DWORD>(MicronsToFixedPoint(297000)));
    // The imageable area reaches the full length and width, so a user-defined paper gets no margin
    // at these edges.
    EXPECT_EQ(form.dwImageable[1], form.dwLength);
    EXPECT_EQ(form.dwImageable[2], form.dwWidth);
  }
  // A description whose Paper feature has a user option names the paper.
  auto desc = CompileText(
      "*PPD-Adobe: \"4.3\"\n*OpenUI *Paper: PickOne\n*DefaultPaper: A4\n*Paper A4: \"9\"\n"
      "*Paper Custom: \"256\"\n*Paper Empty: \"\"\n*CloseUI: *Paper\n");
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(GetPaperSizeInfo(nullptr, &d.dm, &form, desc.get()), kPaperUserDefined);
  EXPECT_EQ(std::u16string(form.szName), u"Custom");
  EXPECT_EQ(std::u16string(d.dm.dmFormName), u"Custom");
  // A Paper option without a PageSize of its name is not found.
  d = WithPaper(DMPAPER_A4);
  // This description does list A4 with the value 9, but a Paper option alone carries no dimensions
  // to return.
  EXPECT_EQ(GetPaperSizeInfo(nullptr, &d.dm, &form, desc.get()), kPaperNotFound);
}

TEST_F(FormsTest, FormsThatArePapers) {
  std::u16string a4 = u"A4", statement = u"Statement";
  FORM_INFO_1W form{};
  // FORM_INFO_1W takes a non-const pointer, hence the named strings, which must outlive the calls
  // that read them.
  form.pName = a4.data();
  form.Flags = FORM_BUILTIN;
  EXPECT_TRUE(MatchFormToPaper(Desc(), &form));
  form.Flags = FORM_PRINTER;
  EXPECT_TRUE(MatchFormToPaper(Desc(), &form));
  form.Flags = FORM_USER;  // a user form never counts
  EXPECT_FALSE(MatchFormToPaper(Desc(), &form));
  form.Flags = FORM_BUILTIN;
  form.pName = statement.data();
  EXPECT_FALSE(MatchFormToPaper(Desc(), &form));
  std::u16string translated = u"Envelope #10";  // found by its translation
  form.pName = translated.data();
  EXPECT_TRUE(MatchFormToPaper(Desc(), &form));
  auto noPageSize = CompileText("*PPD-Adobe: \"4.3\"\n*NickName: \"x\"\n");
  // The flags are still FORM_BUILTIN and A4 matched the model earlier, so only the changed
  // description can make this fail.
  form.pName = a4.data();
  EXPECT_FALSE(MatchFormToPaper(noPageSize.get(), &form));
}

TEST_F(FormsTest, SpoolerFormsAndWatermarkPath) {
  AddModelPrinter();
  DWORD count = 0;
  LPBYTE forms = FetchForms(printer_, &count);
  ASSERT_NE(forms, nullptr);
  EXPECT_GT(count, 40u);
  const auto* first = reinterpret_cast<const FORM_INFO_1W*>(forms);
  EXPECT_EQ(std::u16string(first->pName), u"Letter");
  // The caller owns the returned block. The first form lies inside it, so its name is compared
  // before the release.
  GlobalFree(forms);

  LPBYTE info = FetchPrinterInfo2(printer_);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(info)->pPrinterName), kPrinterName);
  GlobalFree(info);

  WCHAR path[MAX_PATH];
  GetWatermarkIniPath(path);
  EXPECT_EQ(std::u16string(path), u"C:\\Windows\\qvwmark.INI");
}

}  // namespace

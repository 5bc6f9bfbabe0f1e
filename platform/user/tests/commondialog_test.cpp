// The built-in common dialogs (open, save, font), popup menus and help, as
// a user drives them through scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "user/commdlg.h"
#include "user/htmlhelp.h"
#include "user/ui_test.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace {

// Loads the dialog library and finds its functions by name, as a program does at run time. The
// dialog calls block until the dialog closes, so a test first registers its scripts with
// QvUiOnModal and then makes the call; the modal loop runs the script once it is idle.
class CommonDialogTest : public QvUiTest {
 protected:
  void SetUp() override {
    QvUiTest::SetUp();
    module_ = LoadLibraryW(u"comdlg32.dll");
    ASSERT_NE(module_, nullptr);
    open_ = reinterpret_cast<PFN_GETOPENFILENAMEW>(GetProcAddress(module_, "GetOpenFileNameW"));
    save_ = reinterpret_cast<PFN_GETSAVEFILENAMEW>(GetProcAddress(module_, "GetSaveFileNameW"));
    font_ = reinterpret_cast<PFN_CHOOSEFONTW>(GetProcAddress(module_, "ChooseFontW"));
    error_ = reinterpret_cast<PFN_COMMDLGEXTENDEDERROR>(GetProcAddress(module_, "CommDlgExtendedError"));
    ASSERT_TRUE(open_ && save_ && font_ && error_);
    // One file matches the bitmap filter and one does not; the third sits in a subfolder and must
    // not show up in the listing of C:\Pics.
    WriteRootFile(u"C:\\Pics\\a.bmp", "BM");
    WriteRootFile(u"C:\\Pics\\b.txt", "text");
    WriteRootFile(u"C:\\Pics\\Sub\\c.bmp", "BM");
  }
  void TearDown() override {
    FreeLibrary(module_);
    QvUiTest::TearDown();
  }
  // The record points at the fixture's file_, so results land there and a later call with the same
  // record starts with the earlier path in the buffer.
  OPENFILENAMEW Record(DWORD flags) {
    OPENFILENAMEW o{};
    o.lStructSize = sizeof o;
    // Pairs of label and pattern, each ended by a null; the literal's own terminator adds the
    // second null that ends the list.
    o.lpstrFilter = u"Bitmaps (*.bmp)\0*.bmp\0All files\0*.*\0";
    o.lpstrFile = file_;
    o.nMaxFile = MAX_PATH;
    o.lpstrInitialDir = u"C:\\Pics";
    o.Flags = flags;
    return o;
  }
  static std::vector<std::u16string> Items(HWND list) {
    std::vector<std::u16string> out;
    const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      WCHAR text[MAX_PATH] = {};
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      out.push_back(text);
    }
    return out;
  }
  // Types a name into the file name field, replacing what it holds, and
  // presses OK.
  static void Enter(HWND dlg, const std::u16string& name) {
    // Typing adds to the text that is there, so the field is emptied first.
    SetDlgItemTextW(dlg, QV_OFN_NAME, u"");
    QvUiType(GetDlgItem(dlg, QV_OFN_NAME), name);
    QvUiClick(GetDlgItem(dlg, IDOK));
  }

  HMODULE module_ = nullptr;
  PFN_GETOPENFILENAMEW open_ = nullptr;
  PFN_GETSAVEFILENAMEW save_ = nullptr;
  PFN_CHOOSEFONTW font_ = nullptr;
  PFN_COMMDLGEXTENDEDERROR error_ = nullptr;
  WCHAR file_[MAX_PATH] = {};
};

using Names = std::vector<std::u16string>;

TEST_F(CommonDialogTest, OpenListsByTheFilterAndRefusesAMissingFile) {
  OPENFILENAMEW o = Record(OFN_FILEMUSTEXIST);
  std::vector<std::string> seen;
  QvUiOnModal(QvModalKind::kCommonDialog, u"Open", [&](HWND dlg) {
    HWND list = GetDlgItem(dlg, QV_OFN_LIST);
    // Folders come in brackets ahead of the files, and the first filter hides b.txt.
    EXPECT_EQ(Items(list), (Names{u"[..]", u"[Sub]", u"a.bmp"}));
    QvUiSelect(GetDlgItem(dlg, QV_OFN_FILTER), u"All files");
    // Choosing a filter refills the list at once, without OK.
    EXPECT_EQ(Items(list), (Names{u"[..]", u"[Sub]", u"a.bmp", u"b.txt"}));
    // Refused, each with a message box: a missing file, and paths that try
    // to leave the system root (they stay inside it, where nothing is).
    for (const char16_t* name : {u"missing.bmp", u"C:\\..\\..\\etc\\passwd", u"/etc/passwd"}) {
      Enter(dlg, name);
      EXPECT_FALSE(QvUiModalEnded(dlg));
    }
    // Picking a row replaces the refused name in the field, so OK takes a.bmp with nothing typed.
    QvUiSelect(list, u"a.bmp");
    QvUiClick(GetDlgItem(dlg, IDOK));
  });
  // One script for each refusal expected. The boxes open inside the dialog script's click on OK,
  // so they run nested within it, in the order of the names.
  for (int i = 0; i < 3; ++i)
    QvUiOnModal(QvModalKind::kMessageBox, u"Open", [&](HWND box) {
      WCHAR text[256] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 256);
      const std::u16string t = text;
      // Known messages shrink to a short tag; any other text is kept whole, so that a failed
      // comparison shows what the box said.
      seen.push_back(t.find(u"File not found") != std::u16string::npos         ? "not found"
                     : t.find(u"Path does not exist") != std::u16string::npos ? "no path"
                                                                               : QvUtf16ToUtf8(t));
      QvUiClick(GetDlgItem(box, IDOK));
    });
  ASSERT_TRUE(open_(&o));
  EXPECT_EQ(seen, (std::vector<std::string>{"not found", "no path", "not found"}));
  EXPECT_EQ(std::u16string(file_), u"C:\\Pics\\a.bmp");
  // Offsets count characters from 0: in C:\Pics\a.bmp the name starts at 8, and the extension,
  // after its dot, at 10.
  EXPECT_EQ(o.nFileOffset, 8);
  EXPECT_EQ(o.nFileExtension, 10);
  // Filter pairs count from 1, so "All files" is 2.
  EXPECT_EQ(o.nFilterIndex, 2u);

  // Cancel: FALSE and no error; a buffer too small: FALSE, the error and the
  // length needed.
  QvUiOnModal(QvModalKind::kCommonDialog, u"Open", [](HWND dlg) { QvUiClick(GetDlgItem(dlg, IDCANCEL)); });
  EXPECT_FALSE(open_(&o));
  // The zero is what tells a cancelled dialog from a failed one, as both return FALSE.
  EXPECT_EQ(error_(), 0u);
  o.nMaxFile = 5;
  QvUiOnModal(QvModalKind::kCommonDialog, u"Open", [](HWND dlg) { Enter(dlg, u"a.bmp"); });
  EXPECT_FALSE(open_(&o));
  EXPECT_EQ(error_(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  // The first element of the buffer carries the length needed: 13 characters of C:\Pics\a.bmp plus
  // the null.
  EXPECT_EQ(file_[0], 14);
}

TEST_F(CommonDialogTest, SaveAddsTheExtensionAndAsksBeforeReplacing) {
  OPENFILENAMEW o = Record(OFN_OVERWRITEPROMPT);
  // Given without a dot; the dialog puts it in, so "a" is looked up as a.bmp.
  o.lpstrDefExt = u"bmp";
  o.lpstrTitle = u"Save Picture";
  int asked = 0;
  QvUiOnModal(QvModalKind::kCommonDialog, u"Save Picture", [&](HWND dlg) {
    Enter(dlg, u"a");  // a.bmp is there: "No" keeps the dialog
    EXPECT_FALSE(QvUiModalEnded(dlg));
    // Resolved against C:\Pics and completed to Sub\new.bmp. No such file exists, so no second
    // question comes and `asked` stays at 1.
    Enter(dlg, u"Sub\\new");
  });
  // The question carries the dialog's own title, here the one set in lpstrTitle.
  QvUiOnModal(QvModalKind::kMessageBox, u"Save Picture", [&](HWND box) {
    ++asked;
    QvUiClick(GetDlgItem(box, IDNO));
  });
  ASSERT_TRUE(save_(&o));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(std::u16string(file_), u"C:\\Pics\\Sub\\new.bmp");
  EXPECT_EQ(o.nFileOffset, 12);
}

TEST_F(CommonDialogTest, FontDialogGivesTheChosenFaceAndSize) {
  LOGFONTW lf{};
  // A negative height is the character height in pixels: 8 points at 96 dpi give 10.67, rounded to
  // 11.
  lf.lfHeight = -11;
  // copy() writes no terminator; the zeroed record supplies it, and the limit keeps the last
  // element free.
  std::u16string(u"Liberation Sans").copy(lf.lfFaceName, LF_FACESIZE - 1);
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
  int refused = 0;
  QvUiOnModal(QvModalKind::kCommonDialog, u"Font", [](HWND dlg) {
    EXPECT_TRUE(QvUiSelect(GetDlgItem(dlg, QV_CF_FACE), u"Liberation Serif"));
    SetDlgItemTextW(dlg, QV_CF_SIZE, u"");
    QvUiType(GetDlgItem(dlg, QV_CF_SIZE), u"big");
    QvUiClick(GetDlgItem(dlg, IDOK));  // not a number: refused
    EXPECT_FALSE(QvUiModalEnded(dlg));
    EXPECT_TRUE(QvUiSelect(GetDlgItem(dlg, QV_CF_SIZE), u"14"));
    QvUiClick(GetDlgItem(dlg, IDOK));
  });
  QvUiOnModal(QvModalKind::kMessageBox, u"Font", [&](HWND box) {
    ++refused;
    QvUiClick(GetDlgItem(box, IDOK));
  });
  ASSERT_TRUE(font_(&cf));
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"Liberation Serif");
  // Counted in tenths of a point, so 14 points read as 140.
  EXPECT_EQ(cf.iPointSize, 140);
  // 14 * 96 / 72 is 18.67, which MulDiv rounds to 19, so the height is -19.
  EXPECT_EQ(lf.lfHeight, -MulDiv(14, 96, 72));
}

TEST_F(CommonDialogTest, PopupMenusReturnTheChosenCommandOrNothing) {
  HWND owner = CreateWindowExW(0, u"Static", u"owner", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 10, u"&First");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  // The greyed item has an id of its own, so choosing it by mistake would return 11 and not 0.
  AppendMenuW(menu, MF_STRING | MF_GRAYED, 11, u"&Grey");
  AppendMenuW(menu, MF_STRING, 12, u"&Last");
  // TPM_RETURNCMD makes the call return the chosen id itself, with 0 for no choice; that is why no
  // selectable item has the id 0.
  auto track = [&] { return TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, 50, 50, 0, owner, nullptr); };
  // The script finds the menu by the text of its first item.
  QvUiOnModal(QvModalKind::kMenu, u"First", [](HWND popup) { QvUiSelect(popup, u"Last"); });
  EXPECT_EQ(track(), 12);
  // A greyed item chooses nothing; Escape closes the menu with 0. Scripts
  // name items and menus by their texts without the "&".
  QvUiOnModal(QvModalKind::kMenu, u"First", [](HWND popup) {
    // This must leave the menu open, and Escape then closes it.
    QvUiSelect(popup, u"Grey");
    QvUiKeys("Escape");
  });
  EXPECT_EQ(track(), 0);
  // The menu was never attached to a window, so destroying the owner would not free it.
  DestroyMenu(menu);
  DestroyWindow(owner);
}

TEST_F(CommonDialogTest, HelpTopicsOpenWindowsThatCloseAllClose) {
  // The part before "::" names the help file and the part after it the topic; the window's text
  // gives them back on two lines.
  HWND shown = HtmlHelpW(nullptr, u"C:\\Help\\driver.chm::/setup.htm", HH_DISPLAY_TOPIC, 0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(QvHtmlHelpWindows(), std::vector<HWND>{shown});
  EXPECT_EQ(QvHtmlHelpWindowText(shown), u"C:\\Help\\driver.chm\n/setup.htm");
  auto calls = QvHtmlHelpCalls();
  // Fatal on a mismatch, because the next line reads the first entry.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].topic, u"/setup.htm");
  HtmlHelpW(nullptr, nullptr, HH_CLOSE_ALL, 0);
  EXPECT_EQ(QvHtmlHelpWindows(), std::vector<HWND>{});
  // Closing destroys the window, so its handle is no longer valid, besides being gone from the
  // list.
  EXPECT_FALSE(IsWindow(shown));
}

}  // namespace

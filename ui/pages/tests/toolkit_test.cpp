// The dialog toolkit: context help (the help tables, the help window of a
// control, the group-box rule, cut help paths), inert mnemonics and label
// texts, the port test and the paper fillers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/desc.h"
#include "core/outputblock.h"
#include "description/tests/desc_test_util.h"
#include "pages/toolkit.h"
#include "pages_fixture.h"
#include "user/htmlhelp.h"
#include "user/testing.h"
#include "user/ui_test.h"
#include "user/winuser.h"
#include "win32/strings.h"

namespace {

// A text longer than 255 characters comes back cut, and a window without text gives an empty
// string because the buffer starts zeroed.
std::u16string Text(HWND w) {
  WCHAR buf[256] = {};
  GetWindowTextW(w, buf, 256);
  return buf;
}

TEST(HelpTables, PairsAndTopics) {
  int pairs = 0, twice2047 = 0, twice2077 = 0;
  // A row whose ControlId is 0 ends the table, so 0 can never serve as a control id, and that row
  // is not counted in kControlHelpPairs.
  for (const HelpPair* p = g_ControlHelpTable; p->ControlId != 0; ++p, ++pairs) {
    twice2047 += p->ControlId == 2047;
    twice2077 += p->ControlId == 2077;
  }
  // The count is of rows, not of distinct ids: 2047 and 2077 each take two rows, and both rows
  // count.
  EXPECT_EQ(pairs, kControlHelpPairs);
  EXPECT_EQ(twice2047, 2);
  EXPECT_EQ(twice2077, 2);
  // Help is found in two steps: control id 1017 gives context 0x1400, and that context gives the
  // topic path.
  EXPECT_EQ(LookupHelpId(1017, g_ControlHelpTable), 0x1400u);
  EXPECT_EQ(std::u16string(HelpTopicFromId(0x1400)), u"html/bs_copies.htm");
  EXPECT_EQ(std::u16string(HelpTopicFromId(0x1701)), u"html/bs_duplex.htm");  // the last row
  // An id without a row and a missing table both give 0, which therefore means no context.
  EXPECT_EQ(LookupHelpId(1, g_ControlHelpTable), 0u);
  EXPECT_EQ(LookupHelpId(1017, nullptr), 0u);
  // A context of the pairs without a topic row: the help file's default topic.
  EXPECT_EQ(LookupHelpId(2194, g_ControlHelpTable), 0x2580u);
  EXPECT_EQ(HelpTopicFromId(0x2580), nullptr);
}

TEST(TextOperations, MenuAndLabelTexts) {
  struct Case {
    const char16_t* in;
    const char16_t* menu;   // StripMenuMnemonic
    const char16_t* plain;  // PlainLabelText
  } cases[] = {
      {u"&Help", u"Help", u"Help"},
      {u"Paper &Size", u"Paper Size", u"Paper Size"},
      {u"Help(&H)", u"Help", u"Help"},
      {u"Details (&D)...", u"Details ", u"Details"},
      {u"Colo&&&~r/Mono", u"Colo&&~r/Mono", u"Color/Mono"},
      {u"Fish & Chips", u"Fish  Chips", u"Fish & Chips"},
  };
  for (const Case& c : cases) {
    // Both functions edit the text in place, so each needs its own writable copy of the case's
    // input.
    WCHAR menu[64], plain[64];
    lstrcpyW(menu, c.in);
    lstrcpyW(plain, c.in);
    // The return value is the length after stripping: "Paper &Size" has 11 characters and gives
    // 10.
    EXPECT_EQ(StripMenuMnemonic(menu), lstrlenW(c.menu)) << QvUtf16ToUtf8(c.in);
    EXPECT_EQ(std::u16string(menu), c.menu) << QvUtf16ToUtf8(c.in);
    PlainLabelText(plain);
    EXPECT_EQ(std::u16string(plain), c.plain) << QvUtf16ToUtf8(c.in);
  }
  StripMenuMnemonic(nullptr);
  PlainLabelText(nullptr);
}

// The name is compared without regard to case and the colon is optional, so "com3" is refused like
// "COM3:", while "COM0:" passes unless the printer is remote. The flags can overrule the name:
// LPT1 passes with 0 but not with 0x8000, and the same QIP port is refused with 0x800 and accepted
// with 0x1000.
TEST(Ports, StatusCapablePorts) {
  struct Case {
    const char16_t* port;
    DWORD flags;
    BOOL remote;
    BOOL capable;
  } cases[] = {
      {u"COM3:", 0, FALSE, FALSE}, {u"com3", 0, FALSE, FALSE},   {u"COM0:", 0, FALSE, TRUE},
      {u"COM0:", 0, TRUE, FALSE},  {u"FILE:", 0, FALSE, FALSE},  {u"LPT1:", 0, FALSE, TRUE},
      {u"lpt1:", 0x8000, FALSE, FALSE}, {u"QIP_10.0.0.5", 0x800, FALSE, FALSE},
      {u"QIP_10.0.0.5", 0x1000, FALSE, TRUE},
  };
  // One zeroed context serves all cases, so each round has to set both the port name and the
  // remote flag, or the previous case's values would remain.
  auto* c = new UiContext{};
  for (const Case& k : cases) {
    lstrcpyW(c->PortName, k.port);
    c->bRemotePrinter = k.remote;
    EXPECT_EQ(IsStatusCapablePort(c, k.flags), k.capable) << QvUtf16ToUtf8(k.port) << " " << k.flags;
  }
  delete c;
  EXPECT_FALSE(IsStatusCapablePort(nullptr, 0));
}

class ToolkitTest : public QvUiTest {
 protected:
  // The recorded help calls are cleared here and again in TearDown, so a test that expects an
  // empty list does not see another test's calls.
  void SetUp() override {
    QvUiTest::SetUp();
    dlg_ = CreateWindowExW(0, u"Static", u"page", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 400, 300, 400, 300, nullptr,
                           nullptr, nullptr, nullptr);
    ASSERT_NE(dlg_, nullptr);
    QvHtmlHelpReset();
  }
  void TearDown() override {
    QvHtmlHelpReset();
    QvUiTest::TearDown();
  }
  // For a child window the menu parameter carries the control id, which GetDlgItem and the help
  // lookup go by. The position is in the page's client coordinates.
  HWND Child(const char16_t* cls, const char16_t* text, DWORD style, int id, int x, int y, int w, int h) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, dlg_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  // The cursor at a client point of the window.
  void PointAt(HWND w, int x, int y) { QvUiMouseMove(w, x, y); }
  void CloseHelp() { QvHtmlHelpReset(); }
  HWND dlg_ = nullptr;
};

TEST_F(ToolkitTest, TheHelpOfAControlOpensItsTopicInAThirdOfTheScreen) {
  HWND spin = Child(u"Static", u"", 0, 1017, 40, 40, 16, 20);
  PointAt(spin, 4, 4);
  POINT cursor;
  GetCursorPos(&cursor);
  HWND help = ShowContextHelpMenu(dlg_, spin, nullptr, g_ControlHelpTable, u"C:\\qv\\qvui.chm", 1017);
  ASSERT_NE(help, nullptr);
  const std::vector<QvHtmlHelpCall> calls = QvHtmlHelpCalls();
  ASSERT_FALSE(calls.empty());
  const QvHtmlHelpCall& shown = calls.back();
  EXPECT_EQ(shown.command, static_cast<UINT>(HH_DISPLAY_TOPIC));
  // HTML Help reads the part after ">" as the window type to open the topic in, so the path handed
  // on is longer than the one passed in.
  EXPECT_EQ(shown.file, u"C:\\qv\\qvui.chm>sub");
  EXPECT_EQ(shown.topic, u"html/bs_copies.htm");
  RECT rc;
  GetWindowRect(help, &rc);
  const LONG sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_EQ(rc.right - rc.left, sx / 3);
  EXPECT_EQ(rc.bottom - rc.top, sy / 3);
  // The window hangs from the cursor's height and is centred on it sideways. With an odd width the
  // halving rounds down: edges 100 and 441 give 270.
  EXPECT_EQ(rc.top, cursor.y);
  EXPECT_EQ((rc.left + rc.right) / 2, cursor.x);

  // Near the screen's bottom right corner it stays 5 pixels inside.
  CloseHelp();
  // The page moves first and the cursor second, since the cursor does not follow a moved window.
  // From so near the corner, a window a third of the screen in size cannot fit below the cursor.
  MoveWindow(dlg_, sx - 60, sy - 60, 50, 50, TRUE);
  PointAt(spin, 2, 2);
  help = ShowContextHelpMenu(dlg_, spin, nullptr, g_ControlHelpTable, u"C:\\qv\\qvui.chm", 1017);
  ASSERT_NE(help, nullptr);
  GetWindowRect(help, &rc);
  EXPECT_EQ(rc.right, sx - 5);
  EXPECT_EQ(rc.bottom, sy - 5);
}

TEST_F(ToolkitTest, WithoutAContextOrRoomForTheWindowTypeNoHelpOpens) {
  HWND spin = Child(u"Static", u"", 0, 1017, 40, 40, 16, 20);
  PointAt(spin, 4, 4);
  // A path that cannot take ">sub" within MAX_PATH.
  std::u16string longPath = u"C:\\" + std::u16string(MAX_PATH - 10, u'h') + u".chm";
  // The path alone has 3 + 250 + 4 = 257 characters and still fits MAX_PATH (260) with its
  // terminator; the four of ">sub" bring it to 261.
  EXPECT_EQ(ShowContextHelpMenu(dlg_, spin, nullptr, g_ControlHelpTable, longPath.c_str(), 1017), nullptr);
  EXPECT_EQ(ShowContextHelpMenu(dlg_, spin, nullptr, g_ControlHelpTable, u"C:\\qv\\qvui.chm", 4711), nullptr);
  EXPECT_EQ(ShowContextHelpMenu(dlg_, spin, nullptr, g_ControlHelpTable, nullptr, 1017), nullptr);
  // All three refusals come before HTML Help is called, so not even a failed call is recorded.
  EXPECT_TRUE(QvHtmlHelpCalls().empty());
}

TEST_F(ToolkitTest, AControlInsideAGroupBoxWinsOverTheBox) {
  // 1006/1007 (orientation group and its combo's neighbour) stand for a group
  // box and a control inside it: any ids of the table serve.
  const DWORD boxId = 1041, innerId = 1017;
  // Box and control are siblings under the page, as in a dialog template; the control lies inside
  // the box only by its position.
  HWND box = Child(u"Button", u"Group", BS_GROUPBOX, int(boxId), 20, 20, 200, 120);
  HWND inner = Child(u"Static", u"", 0, int(innerId), 60, 60, 40, 20);
  PointAt(inner, 5, 5);
  EXPECT_EQ(HelpIdFromPoint(dlg_, g_ControlHelpTable), LookupHelpId(innerId, g_ControlHelpTable));
  PointAt(box, 4, 100);  // on the box, beside the control
  EXPECT_EQ(HelpIdFromPoint(dlg_, g_ControlHelpTable), LookupHelpId(boxId, g_ControlHelpTable));
  // A hidden control does not count.
  ShowWindow(inner, SW_HIDE);
  // The point is the same as before, 65,65 on the page, which also lies within the box (20 to 220
  // by 20 to 140), so the box answers now.
  PointAt(inner, 5, 5);
  EXPECT_EQ(HelpIdFromPoint(dlg_, g_ControlHelpTable), LookupHelpId(boxId, g_ControlHelpTable));
  PointAt(dlg_, 380, 280);
  EXPECT_EQ(HelpIdFromPoint(dlg_, g_ControlHelpTable), 0u);
}

TEST_F(ToolkitTest, MaskedMnemonicsAreInertAndComeBackUnchanged) {
  HWND button = Child(u"Button", u"Colo&r/Mono", BS_AUTOCHECKBOX, 2050, 10, 10, 120, 20);
  HWND edit = Child(u"Edit", u"A&b", 0, 2051, 10, 40, 120, 20);
  HWND label = Child(u"Static", u"&Paper", 0, 2052, 10, 70, 120, 20);
  MaskMnemonicRange(dlg_, 2050, 2053);  // 2053 does not exist
  // In a label "&&" draws one ampersand and "&~" makes the tilde the mnemonic, so Alt+R no longer
  // reaches the button.
  EXPECT_EQ(Text(button), u"Colo&&&~r/Mono");
  // An edit's text is the user's content and not a label, so an ampersand in it must stay as
  // typed.
  EXPECT_EQ(Text(edit), u"A&b");
  EXPECT_EQ(Text(label), u"&&&~Paper");
  // A second masking would change the text again, and a single restore could then not bring the
  // original back.
  MaskDlgItemMnemonic(dlg_, 2050);  // masked once only
  EXPECT_EQ(Text(button), u"Colo&&&~r/Mono");
  RestoreMnemonicRange(dlg_, 2050, 2053);
  EXPECT_EQ(Text(button), u"Colo&r/Mono");
  EXPECT_EQ(Text(label), u"&Paper");
  // Restoring a label that is not masked leaves its own mnemonic alone.
  RestoreDlgItemMnemonic(dlg_, 2050);
  EXPECT_EQ(Text(button), u"Colo&r/Mono");
  MaskDlgItemMnemonic(nullptr, 2050);
}

// The paper combo of a description: its Paper feature's papers, or the
// built-in table without one; booklet printing leaves out what duplex
// refuses; the user paper carries its name.
class PaperComboTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    dlg_ = CreateWindowExW(0, u"Static", u"page", WS_OVERLAPPEDWINDOW, 0, 0, 300, 300, nullptr, nullptr, nullptr,
                           nullptr);
    // FillPaperSizeCombo gets only the page and the context, so the combo has to carry the id 1007
    // to be found.
    combo_ = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 10, 10, 200, 200, dlg_,
                             reinterpret_cast<HMENU>(1007), nullptr, nullptr);
    context_ = new UiContext{};
  }
  void TearDown() override {
    // The context holds the only handles to these buffers, so they are freed before it is deleted.
    for (HGLOBAL& h : context_->ListBuffers) FreeLockedGlobal(&h);
    delete context_;
    PagesTest::TearDown();
  }
  std::u16string ItemText(LRESULT i) {
    WCHAR text[256] = {};
    SendMessageW(combo_, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
    return text;
  }
  // Refills the combo from the context's present state and returns each item's paper number in
  // combo order, so an index into the result is also the item's index for ItemText.
  std::vector<LONG> Papers() {
    FillPaperSizeCombo(dlg_, context_);
    std::vector<LONG> out;
    const LRESULT n = SendMessageW(combo_, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) out.push_back(LONG(SendMessageW(combo_, CB_GETITEMDATA, WPARAM(i), 0)));
    return out;
  }
  // Cuts from the feature's opening line through the text of its closing line. A missing marker
  // gives an empty string, which the caller checks for.
  static std::string WithoutPaperFeature(std::string text) {
    const size_t from = text.find("*OpenUI *Paper/");
    const size_t to = text.find("*CloseUI: *Paper", from);
    if (from == std::string::npos || to == std::string::npos) return {};
    return text.erase(from, text.find('\n', to) - from);
  }
  HWND dlg_ = nullptr;
  HWND combo_ = nullptr;
  UiContext* context_ = nullptr;
};

TEST_F(PaperComboTest, PapersOfTheDescriptionOrTheBuiltInTable) {
  DescImage model = CompileText(ModelDescriptionText());
  ASSERT_NE(model, nullptr);
  // The context only borrows the description; the DescImage keeps ownership and must outlive every
  // fill that uses it.
  context_->pDesc = model.get();
  const std::vector<LONG> papers = Papers();
  ASSERT_FALSE(papers.empty());
  EXPECT_EQ(papers.front(), 9);  // A4, the first option
  EXPECT_EQ(papers.size(), size_t(DescOptionCount(model.get(), DescPredefinedFeature(model.get(), DESC_PAPER))));

  const std::string stripped = WithoutPaperFeature(ModelDescriptionText());
  ASSERT_FALSE(stripped.empty());
  DescImage bare = CompileText(stripped);
  ASSERT_NE(bare, nullptr);
  // Makes sure the cut really removed the feature, as the built-in table is used only without one.
  ASSERT_EQ(DescPredefinedFeature(bare.get(), DESC_PAPER), nullptr);
  context_->pDesc = bare.get();
  const std::vector<LONG> builtIn = Papers();
  ASSERT_EQ(builtIn.size(), 25u);
  EXPECT_EQ(builtIn.front(), 9);
  EXPECT_EQ(builtIn.back(), 263);
  // No description at all is handled like one without a Paper feature.
  context_->pDesc = nullptr;
  EXPECT_EQ(Papers().size(), 25u);
}

TEST_F(PaperComboTest, BookletLeavesOutWhatDuplexRefusesAndTheUserPaperIsNamed) {
  DescImage model = CompileText(ModelDescriptionText());
  context_->pDesc = model.get();
  const std::vector<LONG> all = Papers();
  // With a duplex unit, booklet printing keeps A4, Letter, Legal, A4 Long
  // and Folio, in the description's order.
  context_->DevMode.priv.Booklet = 1;
  context_->DevMode.priv.MDuplex = 0x200;
  EXPECT_EQ(Papers(), (std::vector<LONG>{9, 1, 5, 262, 14}));
  // MDuplex stays set, so the full list coming back shows that a duplex unit alone removes no
  // paper.
  context_->DevMode.priv.Booklet = 0;
  EXPECT_EQ(Papers(), all);

  // The user paper's text: "name (User Defined...)" once it has a name.
  const auto user = std::find(all.begin(), all.end(), 256);
  ASSERT_NE(user, all.end());
  Papers();
  const std::u16string plain = ItemText(user - all.begin());
  EXPECT_FALSE(plain.empty());
  // Nine characters are the eight of "Postcard" and the terminator.
  std::memcpy(context_->DevMode.priv.UserPaperName, u"Postcard", 9 * sizeof(char16_t));
  // Item texts are made during the fill, so the new name shows only after another one.
  Papers();
  EXPECT_EQ(ItemText(user - all.begin()), u"Postcard (" + plain + u")");
}

}  // namespace

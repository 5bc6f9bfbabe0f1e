// The common property sheet on a two-page test sheet: the caller's reasons,
// pages made when first shown, the notices on switch, OK, Apply and Cancel,
// refusals, the checked records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compstui/compstui.h"
#include "user/dlgbuild.h"
#include "user/ui_test.h"
#include "win32/modules.h"
#include "win32/strings.h"

namespace {

using B = QvDialogBuilder;

// What the test sheet's pages answer.
struct Answers {
  // Both arrays are indexed by the page's lParam: 0 is First, 1 is Second.
  bool keepOnKill[2] = {false, false};
  LRESULT apply[2] = {PSNRET_NOERROR, PSNRET_NOERROR};
  bool refuseCancel = false;
  bool failInit = false;
  // These defaults leave out the Apply button and turn the title "Test Printer" into "Test Printer
  // Properties"; a test that sets 0 gets the button and the plain title.
  DWORD headerFlags = PSUIHDRF_NOAPPLYNOW | PSUIHDRF_PROPTITLE;
};

// State shared by the test body, SheetFunction and PageProc. Both callbacks append to the one log,
// so its order shows how the caller's reasons and the pages' notices interleave.
struct TestSheet {
  Answers answers;
  std::vector<std::string> log;
  // Filled at INIT in tab order, so pages[i] belongs to records[i]; SET_RESULT is traced back to
  // its page by comparing handles.
  std::vector<HANDLE> pages;
  HANDLE sheet = nullptr;
  PFNCOMPROPSHEET service = nullptr;
  B first{u"First", 0, 0, 160, 80, WS_CHILD | DS_SETFONT};
  B second{u"Second", 0, 0, 120, 100, WS_CHILD | DS_SETFONT};
  PROPSHEETPAGEW records[2]{};
};
// Set from SetUp to TearDown. Both callbacks dereference it without a check, so a sheet must be
// closed before its test ends.
TestSheet* g_sheet = nullptr;

INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM wp, LPARAM lp) {
  TestSheet& t = *g_sheet;
  if (msg == WM_INITDIALOG) {
    auto* psp = reinterpret_cast<PROPSHEETPAGEW*>(lp);
    const int index = static_cast<int>(psp->lParam);
    // WM_INITDIALOG is the message that brings the page record, so the index is kept in the window
    // for later ones. DWLP_USER starts as zero, so an earlier message reads index 0.
    SetWindowLongPtrW(page, DWLP_USER, index);
    // An address other than the caller's own record means the sheet handed the page a copy, which
    // is what the tests expect.
    t.log.push_back("init " + std::to_string(index) + (psp != &t.records[index] ? " copy" : " caller's"));
    return TRUE;
  }
  const int index = static_cast<int>(GetWindowLongPtrW(page, DWLP_USER));
  const std::string n = std::to_string(index);
  if (msg == WM_DESTROY) t.log.push_back("destroy " + n);
  if (msg == WM_COMMAND && LOWORD(wp) == 100 && HIWORD(wp) == BN_CLICKED)
    SendMessageW(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
  if (msg != WM_NOTIFY) return FALSE;
  auto* n2 = reinterpret_cast<PSHNOTIFY*>(lp);
  LRESULT answer = 0;
  switch (n2->hdr.code) {
    case PSN_SETACTIVE: t.log.push_back("setactive " + n); break;
    case PSN_KILLACTIVE:
      t.log.push_back("killactive " + n);
      answer = t.answers.keepOnKill[index];
      // false becomes 0 and lets the page go; true becomes 1 and keeps it active.
      break;
    case PSN_APPLY:
      // lParam is nonzero when the sheet closes after applying: OK logs "apply 0 closing", the
      // Apply button logs "apply 0".
      t.log.push_back("apply " + n + (n2->lParam ? " closing" : ""));
      answer = t.answers.apply[index];
      // An accepting page reports CPSUI_OK through the service, which in turn calls SheetFunction
      // with SET_RESULT. That is why "SET_RESULT 0 1" stands between the first page's apply and
      // the second's. A refusing page reports nothing.
      if (answer == PSNRET_NOERROR) t.service(t.pages[static_cast<size_t>(index)], CPSFUNC_SET_RESULT,
                                               reinterpret_cast<LPARAM>(t.pages[static_cast<size_t>(index)]), CPSUI_OK);
      break;
    case PSN_QUERYCANCEL:
      t.log.push_back("querycancel " + n);
      answer = t.answers.refuseCancel;
      break;
    case PSN_RESET: t.log.push_back("reset " + n + (n2->lParam ? " close box" : "")); break;
    case PSN_HELP: t.log.push_back("help " + n); break;
    // Returning here leaves DWLP_MSGRESULT untouched for notices the log does not cover.
    default: return FALSE;
  }
  EXPECT_EQ(n2->hdr.hwndFrom, GetParent(page));
  // The procedure's own TRUE just says the notice was handled; the sheet reads the answer from
  // DWLP_MSGRESULT.
  SetWindowLongPtrW(page, DWLP_MSGRESULT, answer);
  return TRUE;
}

// The caller's side of the sheet: INIT inserts the pages, GET_INFO_HEADER supplies title and
// flags, SET_RESULT and DESTROY are logged with their values. A positive return means success, a
// negative one failure.
LONG SheetFunction(PROPSHEETUI_INFO* info, LPARAM lParam) {
  TestSheet& t = *g_sheet;
  EXPECT_EQ(info->cbSize, PROPSHEETUI_INFO_SIZE);
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      t.log.push_back("INIT");
      EXPECT_EQ(lParam, info->lParamInit);
      // PageProc needs the service later to report its result, so the sheet handle and function
      // are kept beyond this call.
      t.sheet = info->hComPropSheet;
      t.service = info->pfnComPropSheet;
      t.first.Add(B::kButton, 100, 10, 10, 80, 12, BS_AUTOCHECKBOX | WS_TABSTOP, u"&Changes");
      t.second.Add(B::kEdit, 200, 10, 10, 80, 12, WS_TABSTOP | WS_BORDER);
      const char16_t* titles[2] = {u"First", u"Second"};
      B* templates[2] = {&t.first, &t.second};
      for (int i = 0; i < 2; ++i) {
        PROPSHEETPAGEW& p = t.records[i];
        // The platform's record size, not sizeof: RecordsAreCheckedByTheirSizeValues shows that a
        // page record carrying sizeof is refused.
        p.dwSize = PROPSHEETPAGEW_SIZE;
        // PSP_HASHELP is what gives the sheet the Help button that the OK test clicks.
        p.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE | PSP_HASHELP;
        p.pResource = templates[i]->Template();
        p.pszTitle = titles[i];
        p.pfnDlgProc = PageProc;
        p.lParam = i;
        INSERTPSUIPAGE_INFO insert{INSERTPSUIPAGE_INFO_SIZE, PSUIPAGEINSERT_PROPSHEETPAGE, INSPSUIPAGE_MODE_INDEX,
                                   reinterpret_cast<ULONG_PTR>(&p), 0, 0};
        // The service returns the new page's handle as an integer, 0 when it refuses. Inserting at
        // index i keeps handles, records and tabs in the same order.
        t.pages.push_back(reinterpret_cast<HANDLE>(
            t.service(t.sheet, CPSFUNC_INSERT_PSUIPAGEW, i, reinterpret_cast<LPARAM>(&insert))));
      }
      // Written once here and checked at SET_RESULT, which shows that UserData is carried from one
      // reason to the next.
      info->UserData = 77;
      // The failure is reported after both pages went in, so the failed-init test also covers a
      // sheet that already holds pages.
      return t.answers.failInit ? -1 : 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      t.log.push_back("GET_INFO_HEADER");
      auto* h = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
      EXPECT_EQ(h->cbSize, PROPSHEETUI_INFO_HEADER_SIZE);
      h->Flags = static_cast<WORD>(t.answers.headerFlags);
      h->pTitle = const_cast<LPWSTR>(u"Test Printer");
      return 1;
    }
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* r = reinterpret_cast<SETRESULT_INFO*>(lParam);
      EXPECT_EQ(info->UserData, 77u);
      // Logs the page's index, or -1 for a handle that is neither page, then the result:
      // "SET_RESULT 1 1" is the second page with CPSUI_OK.
      t.log.push_back("SET_RESULT " + std::to_string(r->hSetResult == t.pages[0] ? 0 : r->hSetResult == t.pages[1] ? 1 : -1) +
                      " " + std::to_string(r->Result));
      return 1;
    }
    // lParam tells how the sheet ended: the tests see 1 after OK and 0 after Cancel.
    case PROPSHEETUI_REASON_DESTROY: t.log.push_back("DESTROY " + std::to_string(lParam)); return 1;
  }
  return -1;
}

class SheetTest : public QvUiTest {
 protected:
  void SetUp() override {
    QvUiTest::SetUp();
    g_sheet = &sheet_;
  }
  void TearDown() override {
    g_sheet = nullptr;
    QvUiTest::TearDown();
  }
  // Blocks until the sheet closes, so a test registers its QvUiOnModal handler first. The 5
  // arrives as lParamInit, which SheetFunction compares with the lParam of INIT.
  LONG Run(DWORD* result) { return CommonPropertySheetUIW(nullptr, SheetFunction, 5, result); }
  // Empties the log as it returns it, so each expectation lists just what happened since the last
  // call.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(sheet_.log);
    return out;
  }
  TestSheet sheet_;
};

using Log = std::vector<std::string>;

// Shows both pages, then presses OK: the page shown last is asked to let go, both apply in tab
// order, and the windows go before the DESTROY reason.
TEST_F(SheetTest, OkAppliesEveryPageMadeSoFarInOrderThenDestroyComesLast) {
  HWND shown = nullptr;
  QvUiOnModal(QvModalKind::kSheet, u"Test Printer Properties", [&](HWND sheet) {
    shown = sheet;
    EXPECT_EQ(QvSheetTabTitles(sheet), (std::vector<std::u16string>{u"First", u"Second"}));
    EXPECT_EQ(GetDlgItem(sheet, ID_APPLY_NOW), nullptr);  // PSUIHDRF_NOAPPLYNOW
    ASSERT_NE(GetDlgItem(sheet, IDHELP), nullptr);
    EXPECT_EQ(QvSheetPages(sheet)[1], nullptr);  // not shown yet
    EXPECT_EQ(Take(), (Log{"INIT", "GET_INFO_HEADER", "init 0 copy", "setactive 0"}));
    ASSERT_TRUE(QvSheetClickTab(sheet, 1));
    EXPECT_EQ(QvSheetActivePage(sheet), 1);
    EXPECT_FALSE(IsWindowVisible(QvSheetPages(sheet)[0]));
    QvUiClick(GetDlgItem(sheet, IDHELP));
    QvUiClick(GetDlgItem(sheet, IDOK));
  });
  // 9 is neither CPSUI_OK nor CPSUI_CANCEL, so the check below proves that the result was written.
  DWORD result = 9;
  EXPECT_EQ(Run(&result), CPSUI_OK);
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_OK));
  EXPECT_FALSE(IsWindow(shown));
  EXPECT_EQ(Take(), (Log{"killactive 0", "init 1 copy", "setactive 1", "help 1", "killactive 1", "apply 0 closing",
                         "SET_RESULT 0 1", "apply 1 closing", "SET_RESULT 1 1", "destroy 0", "destroy 1",
                         "DESTROY 1"}));
}

// Walks one sheet through a refused switch, a refused OK and a refused Cancel, lifting a refusal
// where the next step needs it, and finally closes it with the close box.
TEST_F(SheetTest, RefusalsKeepThePageTheSheetOrShowTheRefusingPage) {
  sheet_.answers.keepOnKill[0] = true;
  QvUiOnModal(QvModalKind::kSheet, u"", [&](HWND sheet) {
    Take();
    QvSheetClickTab(sheet, 1);  // the first page keeps the sheet on it
    EXPECT_EQ(QvSheetActivePage(sheet), 0);
    // A refused switch stops before the second page is created.
    EXPECT_EQ(QvSheetPages(sheet)[1], nullptr);
    EXPECT_EQ(Take(), (Log{"killactive 0"}));
    sheet_.answers.keepOnKill[0] = false;
    QvUiKeys("Ctrl+Tab");
    EXPECT_EQ(QvSheetActivePage(sheet), 1);
    Take();
    // OK: the first page's apply refuses and the sheet shows it.
    sheet_.answers.apply[0] = PSNRET_INVALID;
    QvUiKeys("Enter");
    EXPECT_EQ(QvSheetActivePage(sheet), 0);
    EXPECT_TRUE(IsWindowVisible(QvSheetPages(sheet)[0]));
    // The active second page agrees to go, then applying starts at the first page and stops there:
    // the second gets no apply, and the first is activated again without a new init.
    EXPECT_EQ(Take(), (Log{"killactive 1", "apply 0 closing", "setactive 0"}));
    // Cancel refused by the active page, then the close box.
    sheet_.answers.refuseCancel = true;
    QvUiKeys("Escape");
    EXPECT_TRUE(IsWindowVisible(sheet));
    EXPECT_EQ(Take(), (Log{"querycancel 0"}));
    sheet_.answers.refuseCancel = false;
    // Posted rather than sent, so it is handled in the pump below. Unlike Escape, this way of
    // closing sets the lParam of PSN_RESET.
    PostMessageW(sheet, WM_SYSCOMMAND, SC_CLOSE, 0);
    QvUiPump();
  });
  DWORD result = 9;
  EXPECT_EQ(Run(&result), CPSUI_CANCEL);
  EXPECT_EQ(result, static_cast<DWORD>(CPSUI_CANCEL));
  // Just the active page is asked about cancelling, but both created pages are reset.
  EXPECT_EQ(Take(), (Log{"querycancel 0", "reset 0 close box", "reset 1 close box", "destroy 0", "destroy 1",
                         "DESTROY 0"}));
}

TEST_F(SheetTest, ApplyFollowsTheChangedMarkAndKeepsTheSheetOpen) {
  // Without PSUIHDRF_NOAPPLYNOW the button exists, and without PSUIHDRF_PROPTITLE the handler must
  // match the plain title.
  sheet_.answers.headerFlags = 0;
  QvUiOnModal(QvModalKind::kSheet, u"Test Printer", [&](HWND sheet) {
    HWND apply = GetDlgItem(sheet, ID_APPLY_NOW);
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(IsWindowEnabled(apply));
    QvUiClick(GetDlgItem(QvSheetPages(sheet)[0], 100));  // the page sends PSM_CHANGED
    EXPECT_TRUE(QvSheetChanged(sheet));
    EXPECT_TRUE(IsWindowEnabled(apply));
    Take();
    QvUiClick(apply);
    // The second page was not shown, so it gets no apply. The missing " closing" marks an apply
    // that leaves the sheet open.
    EXPECT_EQ(Take(), (Log{"killactive 0", "apply 0", "SET_RESULT 0 1"}));
    EXPECT_FALSE(QvSheetChanged(sheet));
    EXPECT_FALSE(IsWindowEnabled(apply));
    QvUiClick(GetDlgItem(sheet, IDCANCEL));
  });
  // The result pointer may be null. Cancelling after a successful Apply still returns
  // CPSUI_CANCEL.
  EXPECT_EQ(Run(nullptr), CPSUI_CANCEL);
  EXPECT_EQ(Take(), (Log{"querycancel 0", "reset 0", "destroy 0", "DESTROY 0"}));
}

TEST_F(SheetTest, AFailedInitGetsNoDestroyAndANegativeResult) {
  sheet_.answers.failInit = true;
  DWORD result = 9;
  EXPECT_LT(Run(&result), 0);
  // The caller's variable keeps its 9 when INIT fails.
  EXPECT_EQ(result, 9u);
  EXPECT_EQ(Take(), (Log{"INIT"}));
}

// Records with sizes other than the platform's values, other insert types
// and modes, and page handles that are not the sheet's are refused; an index
// past the end appends.
TEST_F(SheetTest, RecordsAreCheckedByTheirSizeValues) {
  struct Probe {
    std::vector<LONG_PTR> results;
    std::vector<std::u16string> titles;
  } probe;
  // fn must convert to a plain function pointer, so it cannot capture; it reaches the probe and
  // the template through statics.
  static Probe* p;
  p = &probe;
  static B page(u"Page", 0, 0, 100, 50, WS_CHILD);
  auto fn = [](PROPSHEETUI_INFO* info, LPARAM) -> LONG {
    if (info->Reason != PROPSHEETUI_REASON_INIT) return 1;
    auto call = [&](UINT f, LPARAM a, LPARAM b) { return info->pfnComPropSheet(info->hComPropSheet, f, a, b); };
    static const char16_t* names[] = {u"A", u"B", u"C", u"D", u"E", u"F"};
    static int next = 0;
    // Starts the names at A again when the test is repeated in one process.
    next = 0;
    // Hands out records from a static pool of eight, each with the next name, even if the call is
    // then refused. The ninth record reuses the first one's slot, so the tab A still expected
    // below relies on the sheet's own copy.
    auto record = [](DWORD size) {
      static PROPSHEETPAGEW r[8];
      static int k = 0;
      PROPSHEETPAGEW& x = r[k++ % 8];
      x = PROPSHEETPAGEW{};
      x.dwSize = size;
      x.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE;
      x.pResource = page.Template();
      x.pszTitle = names[next++ % 6];
      return &x;
    };
    // The inner page record is valid in each call, so a refusal comes from the insert record's
    // size, type or mode.
    auto insert = [&](DWORD size, BYTE type, BYTE mode, LPARAM index) {
      INSERTPSUIPAGE_INFO i{static_cast<WORD>(size), type, mode, reinterpret_cast<ULONG_PTR>(record(PROPSHEETPAGEW_SIZE)),
                            0, 0};
      return call(CPSFUNC_INSERT_PSUIPAGEW, index, reinterpret_cast<LPARAM>(&i));
    };
    // A braced list is evaluated left to right, which fixes both the result indices and the names:
    // the sixth record is F, the seventh wraps to A.
    p->results = {
        call(CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(record(PROPSHEETPAGEW_SIZE)), 0),  // A
        call(CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(record(sizeof(PROPSHEETPAGEW))), 0),
        insert(sizeof(INSERTPSUIPAGE_INFO), PSUIPAGEINSERT_PROPSHEETPAGE, INSPSUIPAGE_MODE_INDEX, 0),
        insert(INSERTPSUIPAGE_INFO_SIZE, 2, INSPSUIPAGE_MODE_INDEX, 0),
        insert(INSERTPSUIPAGE_INFO_SIZE, PSUIPAGEINSERT_PROPSHEETPAGE, 1, 0),
        insert(INSERTPSUIPAGE_INFO_SIZE, PSUIPAGEINSERT_PROPSHEETPAGE, INSPSUIPAGE_MODE_INDEX, 0),   // F first
        insert(INSERTPSUIPAGE_INFO_SIZE, PSUIPAGEINSERT_PROPSHEETPAGE, INSPSUIPAGE_MODE_INDEX, 99),  // A appended
        call(CPSFUNC_SET_RESULT, 0x1234, 1),
        info->pfnComPropSheet(reinterpret_cast<HANDLE>(0x1234), CPSFUNC_ADD_PROPSHEETPAGEW,
                              reinterpret_cast<LPARAM>(record(PROPSHEETPAGEW_V1_SIZE)), 0),
        call(CPSFUNC_ADD_PROPSHEETPAGEW, reinterpret_cast<LPARAM>(record(PROPSHEETPAGEW_V1_SIZE)), 0),  // C last
    };
    return 1;
  };
  QvUiOnModal(QvModalKind::kSheet, u"", [&](HWND sheet) {
    probe.titles = QvSheetTabTitles(sheet);
    QvUiKeys("Escape");
  });
  EXPECT_EQ(CommonPropertySheetUIW(nullptr, fn, 0, nullptr), CPSUI_CANCEL);
  ASSERT_EQ(probe.results.size(), 10u);
  // Accepted: A is added, F goes in front at index 0, the second A is appended for index 99, and C
  // with the V1 size is added last. That gives F, A, A, C.
  for (size_t i : {0u, 5u, 6u, 9u}) EXPECT_NE(probe.results[i], 0) << i;
  // Refused: sizeof as page size, sizeof as insert size, type 2, mode 1, a foreign page handle and
  // a foreign sheet handle.
  for (size_t i : {1u, 2u, 3u, 4u, 7u, 8u}) EXPECT_EQ(probe.results[i], 0) << i;
  EXPECT_EQ(probe.titles, (std::vector<std::u16string>{u"F", u"A", u"A", u"C"}));
}

TEST_F(SheetTest, TheLoaderFindsTheBuiltInLibrary) {
  HMODULE m = LoadLibraryW(u"compstui.dll");
  ASSERT_NE(m, nullptr);
  // The step through void (*)() avoids GCC's warning about casts between unlike function types.
  auto fn = reinterpret_cast<decltype(&CommonPropertySheetUIW)>(
      reinterpret_cast<void (*)()>(GetProcAddress(m, "CommonPropertySheetUIW")));
  ASSERT_NE(fn, nullptr);
  QvUiOnModal(QvModalKind::kSheet, u"Test Printer Properties", [](HWND sheet) {
    // The screenshot is taken just when QV_BUILD_DIR is set; the test does not depend on it
    // otherwise.
    if (const char* dir = std::getenv("QV_BUILD_DIR")) {
      EXPECT_TRUE(QvUiScreenshot(sheet, std::string(dir) + "/compstui_sheet.png"));
    }
    QvUiClick(GetDlgItem(sheet, IDOK));
  });
  DWORD result = 0;
  EXPECT_EQ(fn(nullptr, SheetFunction, 5, &result), CPSUI_OK);
  // The library is released after the call, as fn must not be used once its module may be gone.
  FreeLibrary(m);
}

}  // namespace

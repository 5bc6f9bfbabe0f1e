// The Fit to Paper Size Setting dialog driven as a user drives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pages/basic.h"
#include "pages_fixture.h"
#include "win32/memory.h"

namespace {

class FitToPaperSize : public PagesTest {
 public:
  void SetUp() override {
    PagesTest::SetUp();
    c_ = CreateUiContext(printer_, nullptr, FALSE);
    ASSERT_NE(c_, nullptr);
    c_->hResStrings = g_hResourceModule;
    // Paper 9 is the known starting value: the dialog has to preselect it, and Cancel has to leave
    // it.
    c_->DevMode.priv.FitPaperSize_NT = 9;
  }
  void TearDown() override {
    // The context is null when its creation failed in SetUp, since TearDown still runs then.
    if (c_ != nullptr) {
      for (HGLOBAL& h : c_->ListBuffers) FreeLockedGlobal(&h);
      ReleaseDeviceDescription(c_->pDesc);
      // The heap goes last, after the buffers and the description reached through the context have
      // been released.
      HeapDestroy(c_->hHeap);
    }
    PagesTest::TearDown();
  }
  INT_PTR Open(const std::function<void(HWND)>& script) {
    // The script can be captured by reference because the dialog is modal and ends before Open
    // returns. The result is the id of the button that closed it.
    QvUiOnModal(QvModalKind::kDialog, u"#127", [&](HWND dlg) { script(dlg); });
    return DialogBoxFromTemplateId(nullptr, kFitToPaperSizeDialog, FitToPaperSizeDlgProc, c_);
  }
  // Reads the paper codes kept as item data, so the checks depend on neither the wording nor the
  // order of the list.
  static std::vector<LRESULT> Papers(HWND dlg) {
    std::vector<LRESULT> codes;
    const LRESULT n = SendDlgItemMessageW(dlg, kIdFitPaper, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) codes.push_back(SendDlgItemMessageW(dlg, kIdFitPaper, CB_GETITEMDATA, WPARAM(i), 0));
    return codes;
  }
  UiContext* c_ = nullptr;
};

TEST_F(FitToPaperSize, OkTakesTheChosenPaperAndCancelNone) {
  EXPECT_EQ(Open([](HWND dlg) {
              const std::vector<LRESULT> codes = Papers(dlg);
              EXPECT_FALSE(codes.empty());
              // The papers 3, 8 and 12 are too large to fit to and must not be offered.
              for (LRESULT oversized : {3, 8, 12}) EXPECT_EQ(std::count(codes.begin(), codes.end(), oversized), 0);
              const LRESULT sel = SendDlgItemMessageW(dlg, kIdFitPaper, CB_GETCURSEL, 0, 0);
              EXPECT_EQ(SendDlgItemMessageW(dlg, kIdFitPaper, CB_GETITEMDATA, WPARAM(sel), 0), 9);
              // Another paper is chosen before Cancel, so the later check for 9 shows that the
              // choice was dropped.
              EXPECT_TRUE(QvUiSelectData(GetDlgItem(dlg, kIdFitPaper), 1));
              QvUiClick(GetDlgItem(dlg, IDCANCEL));
            }),
            IDCANCEL);
  EXPECT_EQ(c_->DevMode.priv.FitPaperSize_NT, 9);
  EXPECT_EQ(Open([](HWND dlg) {
              EXPECT_TRUE(QvUiSelectData(GetDlgItem(dlg, kIdFitPaper), 1));
              QvUiKeys("Enter");
            }),
            IDOK);
  EXPECT_EQ(c_->DevMode.priv.FitPaperSize_NT, 1);
}

TEST_F(FitToPaperSize, Screenshot) {
  const std::string folder = std::string(std::getenv("QV_BUILD_DIR")) + "/screenshots";
  std::filesystem::create_directories(folder);
  // The dialog is modal, so the script has to close it after the picture or Open would never
  // return.
  Open([&](HWND dlg) {
    EXPECT_TRUE(QvUiScreenshot(dlg, folder + "/fit_to_paper_size.png"));
    QvUiClick(GetDlgItem(dlg, IDCANCEL));
  });
}

}  // namespace

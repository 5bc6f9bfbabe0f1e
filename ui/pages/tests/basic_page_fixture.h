// Test support for the Basic page: the Advanced page's host and context with
// the page of template 101 inside it, and the lists' texts.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "advanced_fixture.h"
#include "basic_internal.h"
#include "core/outputblock.h"

class BasicPageTest : public AdvancedPageTest {
 protected:
  void SetUp() override {
    AdvancedPageTest::SetUp();
    const char* build = std::getenv("QV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::ifstream in(std::string(build) + "/modules/qvuibmp.DLL", std::ios::binary);
    WriteRootFile(u"C:\\drv\\qvuibmp.DLL", std::string(std::istreambuf_iterator<char>(in), {}));
    bitmaps_ = LoadLibraryW(u"C:\\drv\\qvuibmp.DLL");
    ASSERT_NE(bitmaps_, nullptr);
  }
  void TearDown() override {
    Close();
    for (UiContext* c : contexts_) {
      FreeLockedGlobal(&c->hPreviewLayout);
      for (HGLOBAL& buffer : c->ListBuffers) FreeLockedGlobal(&buffer);
    }
    AdvancedPageTest::TearDown();
    if (bitmaps_ != nullptr) FreeLibrary(bitmaps_);
  }
  // The document sheet's context with the bitmap library.
  UiContext* NewContext() {
    UiContext* c = AdvancedPageTest::NewContext();
    if (c != nullptr) c->hBitmapModule = bitmaps_;
    return c;
  }

  HWND OpenBasic(UiContext* c) { return Open(c, 101, BasicPageDlgProc, u"Basic"); }
  void Close() {
    if (host_ != nullptr) DestroyWindow(host_);
    host_ = page_ = nullptr;
  }

  HMODULE bitmaps_ = nullptr;

  std::vector<std::u16string> Items(int id) const { return ListItems(page_, id); }
  LONG_PTR Selected(int id) const {
    const LRESULT i = SendMessageW(Item(id), CB_GETCURSEL, 0, 0);
    return i < 0 ? -1 : SendMessageW(Item(id), CB_GETITEMDATA, WPARAM(i), 0);
  }
  void Choose(int id, const std::u16string& text) {
    ASSERT_TRUE(QvUiSelect(Item(id), text)) << id << " " << QvUtf16ToUtf8(text);
    QvUiPump();
  }
  // A point of a picture in the page's client coordinates.
  POINT At(int id, int x, int y) const {
    const RECT r = ItemRect(page_, id);
    return POINT{r.left + x, r.top + y};
  }
  void ClickAt(int id, int x, int y) {
    const POINT p = At(id, x, y);
    QvUiClick(page_, {p.x, p.y});
    QvUiPump();
  }
  void MoveTo(int id, int x, int y) {
    const POINT p = At(id, x, y);
    QvUiMouseMove(page_, p.x, p.y);
    QvUiPump();
  }
  // The copies edit given a text as a paste would: modified, then EN_CHANGE.
  void PasteCopies(const char16_t* text) {
    SetWindowTextW(Item(kIdBpCopies), text);
    SendMessageW(Item(kIdBpCopies), EM_SETMODIFY, TRUE, 0);
    SendMessageW(page_, WM_COMMAND, MAKEWPARAM(kIdBpCopies, EN_CHANGE), reinterpret_cast<LPARAM>(Item(kIdBpCopies)));
    QvUiPump();
  }
};

// Test support for the watermark editor: the pages fixture with the model's
// printer, more printers of the driver, a UiContext for a printer, the
// watermark INI and the template beside the driver, and a panel window that
// holds the tab's lists and the editor's controls that the store reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/uicontext.h"
#include "core/watermarklist.h"
#include "pages/controls.h"
#include "pages/watermark.h"
#include "pages_fixture.h"
#include "user/dlgbuild.h"
#include "win32/memory.h"
#include "win32/profile.h"
#include "win32/security.h"
#include "win32/strings.h"

// Gives watermark tests a printer, a UiContext, a control panel and access to the files the
// watermark code keeps. Context and AddPrinterNamed record what they create, and TearDown releases
// it, so tests must not free a context or close a printer handle from here. A typical order is
// WriteIni, then Context, then Panel, because creating the context may itself write to the INI and
// Panel stores its window in the context. The remaining helpers read results back as plain
// strings, for files, INI values, security descriptors and list contents.
class WatermarkTest : public PagesTest {
 public:
  static constexpr const char16_t* kIni = u"C:\\Windows\\qvwmark.INI";
  static constexpr const char16_t* kTemplate = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvwin73.ini";
  static constexpr const char16_t* kCopies = u"C:\\ProgramData\\Quendel\\ZidUzi\\Watermark";

  void SetUp() override {
    PagesTest::SetUp();
    // The static gives a non-null address that stays valid after SetUp returns and is the same for
    // each test, which is all that is asked of the module handle here.
    static char anchor;
    RegisterMicroScrollClass(reinterpret_cast<HMODULE>(&anchor));
  }
  void TearDown() override {
    // Buffers and the device description go first, while the context's heap still exists.
    // HeapDestroy comes last for each context, and c is not used after it.
    for (UiContext* c : contexts_) {
      FreeWatermarkBuffers(c);
      ReleaseDeviceDescription(c->pDesc);
      HeapDestroy(c->hHeap);
    }
    contexts_.clear();
    // Printers close after the contexts that were created on their handles.
    for (HANDLE h : printers_) ClosePrinter(h);
    PagesTest::TearDown();
  }

  // Another printer of the installed driver.
  HANDLE AddPrinterNamed(const std::u16string& name) {
    // PRINTER_INFO_2W takes non-const string pointers, so the names are copied into local buffers
    // that live until AddPrinterW has returned.
    std::u16string n = name, driver = kPrinterName, port = u"LPT1:", proc = u"WinPrint";
    PRINTER_INFO_2W pi{};
    pi.pPrinterName = n.data();
    pi.pDriverName = driver.data();
    pi.pPortName = port.data();
    pi.pPrintProcessor = proc.data();
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi));
    EXPECT_NE(added, nullptr) << GetLastError();
    // The handle from AddPrinterW only shows that the printer was added. Tests work with a second
    // one, opened by name with full access.
    if (added != nullptr) ClosePrinter(added);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    EXPECT_TRUE(OpenPrinterW(n.c_str(), &h, &defaults));
    printers_.push_back(h);
    return h;
  }

  // A context with permission; the INI is written as given first (the
  // context's writability probe adds its "SAVE" section).
  UiContext* Context(HANDLE printer = nullptr) {
    // Without an argument the context belongs to the base fixture's printer_.
    UiContext* c = CreateUiContext(printer != nullptr ? printer : printer_, nullptr, FALSE);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return nullptr;
    // Set after creation, so it replaces whatever permission CreateUiContext arrived at.
    c->bPermission = 1;
    contexts_.push_back(c);
    return c;
  }

  // A modeless window with the tab's lists (2068, 2081, 2077, 2080) and the
  // editor controls the store reads (5037, 5039/5040, 5043, 5045, 5050,
  // 5063), recorded as the context's watermark tab.
  HWND Panel(UiContext* c) {
    QvDialogBuilder b(u"Panel", 0, 0, 300, 200, WS_POPUP | WS_CAPTION | DS_SETFONT);
    b.Add(QvDialogBuilder::kListBox, kIdWmList, 5, 5, 80, 60, LBS_NOTIFY | WS_BORDER);
    b.Add(QvDialogBuilder::kComboBox, kIdWmTitleCombo, 90, 5, 80, 80, CBS_DROPDOWNLIST);
    b.Add(QvDialogBuilder::kListBox, kIdWmPageList, 5, 70, 80, 60, LBS_NOTIFY | LBS_USETABSTOPS | WS_BORDER);
    b.Add(QvDialogBuilder::kComboBox, kIdWmPageCombo, 90, 70, 80, 80, CBS_DROPDOWN);
    b.Add(QvDialogBuilder::kComboBox, kIdWsTitle, 180, 5, 80, 80, CBS_DROPDOWN);
    // WS_GROUP starts the radio group that the bitmap button joins, so checking one of the two
    // clears the other.
    b.Add(QvDialogBuilder::kButton, kIdWsText, 180, 20, 40, 10, BS_AUTORADIOBUTTON | WS_GROUP);
    b.Add(QvDialogBuilder::kButton, kIdWsBitmap, 225, 20, 40, 10, BS_AUTORADIOBUTTON);
    b.Add(QvDialogBuilder::kEdit, kIdWsTextEdit, 180, 35, 80, 12, ES_AUTOHSCROLL);
    b.Add(QvDialogBuilder::kComboBox, kIdWsFont, 180, 50, 80, 80, CBS_DROPDOWNLIST);
    b.Add(QvDialogBuilder::kComboBox, kIdWsStyle, 180, 65, 80, 80, CBS_DROPDOWNLIST);
    b.Add(QvDialogBuilder::kEdit, kIdWsFile, 180, 80, 80, 12, ES_AUTOHSCROLL);
    b.Add(QvDialogBuilder::kButton, kIdWmDelete, 180, 95, 40, 14, BS_PUSHBUTTON, u"De&lete");
    // The context travels as the dialog's init parameter. PanelProc receives it before this call
    // returns, and so before hWatermarkTab is set.
    HWND w = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, PanelProc, reinterpret_cast<LPARAM>(c));
    EXPECT_NE(w, nullptr);
    ShowWindow(w, SW_SHOW);
    // A null context is accepted for a panel that only shows controls. Its Delete button must stay
    // unused, since the handler works on the context's DevMode.
    if (c != nullptr) c->hWatermarkTab = w;
    return w;
  }
  // The panel's Delete button runs the store's delete (Shift decides).
  static INT_PTR CALLBACK PanelProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(w, DWLP_USER, lp);
      return TRUE;
    }
    // WM_COMMAND carries the control id in the low word and the notification in the high word;
    // other notifications of the button fall through to FALSE.
    if (msg == WM_COMMAND && LOWORD(wp) == kIdWmDelete && HIWORD(wp) == BN_CLICKED) {
      auto* c = reinterpret_cast<UiContext*>(GetWindowLongPtrW(w, DWLP_USER));
      DeleteWatermark(w, c, &c->DevMode.priv);
      return TRUE;
    }
    return FALSE;
  }

  std::string RootFile(const std::u16string& path) const { return ReadRootFile(path); }

  // ---- files -------------------------------------------------------------------------------------
  void WriteIni(const std::string& text) { WriteRootFile(kIni, text); }
  std::u16string Ini(const std::u16string& section, const char16_t* key, const char16_t* file = kIni) {
    WCHAR value[1024] = {};
    // The default text keeps an absent key apart from a key with an empty value.
    GetPrivateProfileStringW(section.c_str(), key, u"(missing)", value, 1024, file);
    return value;
  }
  std::vector<std::u16string> Titles(const char16_t* file = kIni) { return ReadWatermarkList(file); }
  std::string SecurityText(const std::u16string& path) {
    DWORD need = 0;
    // The first call passes no buffer and only obtains the size in need.
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    // At least one byte, so that data() is a real pointer even when the size query left need at 0.
    std::vector<BYTE> sd(need ? need : 1);
    if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need)) return "";
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr))
      return "";
    std::string out = QvUtf16ToUtf8(text);
    // The conversion allocates the string for the caller to free with LocalFree, so it is copied
    // to out first.
    LocalFree(text);
    return out;
  }
  static std::vector<std::u16string> ListItems(HWND w, int id) {
    std::vector<std::u16string> items;
    WCHAR cls[32] = {};
    GetClassNameW(GetDlgItem(w, id), cls, 32);
    // List boxes and combo boxes use different message numbers, so the window class decides which
    // set is sent.
    const bool combo = lstrcmpiW(cls, u"ComboBox") == 0;
    // An error result is -1, which runs the loop zero times and gives an empty list.
    const int n = static_cast<int>(SendDlgItemMessageW(w, id, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      // The get-text messages take no buffer length, so an item must fit in 511 characters and its
      // terminator.
      WCHAR text[512] = {};
      SendDlgItemMessageW(w, id, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i),
                          reinterpret_cast<LPARAM>(text));
      items.push_back(text);
    }
    return items;
  }

  std::vector<UiContext*> contexts_;
  std::vector<HANDLE> printers_;
};

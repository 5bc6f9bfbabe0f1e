// The Administrator panel of the Advanced page: its enabling rule, the New
// Password dialog, Set, the four locks and the record written at Apply.
// Hashing a password is slow by design, so each test hashes only a few.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "advanced_fixture.h"
#include "core/adminstores.h"
#include "win32/settings.h"

namespace {

using Record = std::array<BYTE, kAdminRecordSize>;

constexpr const char16_t* kKeyPath = u"Software\\Quendel\\PrinterDriver\\qvadm73";
constexpr const char16_t* kCommonFile = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvadm73.dat";

enum : int { kIdNew = 2163, kIdCopies = 2165, kIdLayout = 2166, kIdColor = 2167, kIdWatermark = 2168 };

std::string Field(const BYTE* plain) { return reinterpret_cast<const char*>(plain + kAdminPasswordOffset); }

// A stored record back in plain form.
Record Plain(Record stored) {
  UnscrambleAdminRecord(stored.data());
  return stored;
}

}  // namespace

class AdminPanel : public AdvancedPageTest {
 protected:
  void SetUp() override {
    AdvancedPageTest::SetUp();
    SetString(u"Admin", u"qvadm73.dat");
  }

  // The page on the Administrator panel.
  UiContext* OpenPanel(BYTE flags, const char* password = nullptr) {
    UiContext* c = NewContext({0, 6});
    if (password != nullptr) {
      EXPECT_TRUE(SetAdminPassword(c->AdminRecord, password));
    }
    c->bPrinterDataWritable = 1;
    Open(c);
    c->AdminLockFlags = flags;  // the page starts with bit 6 clear
    Tab(4);
    SendMessageW(Item(kIdDevList), LB_SETCURSEL, 1, 0);
    SendMessageW(page_, WM_COMMAND, MAKEWPARAM(kIdDevList, LBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(kIdDevList)));
    EXPECT_TRUE(Visible(kIdAdminPassword));
    changed_ = 0;
    return c;
  }

  // 2161-2168 enabled, as a string of 0 and 1.
  std::string Enabling() const {
    std::string s;
    for (int id = 2161; id <= 2168; ++id) s += Enabled(id) ? '1' : '0';
    return s;
  }

  // Types the password into 2162 and presses Set; a refusal's message text.
  std::u16string Set(const std::u16string& typed) {
    SetWindowTextW(Item(kIdAdminPassword), typed.c_str());
    std::u16string message;
    QvUiOnModal(QvModalKind::kMessageBox, u"Error", [&](HWND) { QvUiKeys("Enter"); });
    const size_t before = QvUiMessageBoxes().size();
    Click(kIdAdminSet);
    if (QvUiMessageBoxes().size() > before) message = QvUiMessageBoxes().back().text;
    else QvUiClearScripts();
    EXPECT_EQ(Text(kIdAdminPassword), u"");
    return message;
  }
};

TEST_F(AdminPanel, EnablingFollowsThePasswordStateWritabilityAndARemotePrinter) {
  struct Case {
    BYTE flags;
    DWORD printerData;
    BYTE saveSetting;
    DWORD remote;
    const char* enabled;  // 2161 to 2168
  };
  const Case cases[] = {
      {0xC0, 1, 0, 0, "11111111"},  // entered: everything
      {0x00, 1, 0, 0, "00100000"},  // no password yet: only "Set password..."
      {0x80, 1, 0, 0, "11010000"},  // set, not entered: the password and Set
      {0x40, 1, 0, 0, "11010000"},
      {0xC0, 0, 1, 0, "11111111"},  // SaveSetting stands for writable printer data
      {0xC0, 0, 0, 0, "00000000"},
      {0xC0, 1, 1, 1, "00000000"},  // a remote printer
  };
  UiContext* c = OpenPanel(0);
  c->bUserDefault = 1;
  for (const Case& k : cases) {
    c->AdminLockFlags = k.flags;
    c->bPrinterDataWritable = k.printerData;
    c->SaveSetting = k.saveSetting;
    c->bRemotePrinter = k.remote;
    EnableAdminPanel(page_, c);
    EXPECT_EQ(Enabling(), k.enabled) << int(k.flags) << " " << k.printerData << int(k.saveSetting) << k.remote;
  }
}

TEST_F(AdminPanel, NewPasswordDialogChecksLengthFocusAndConfirmation) {
  UiContext* c = OpenPanel(0);
  std::vector<std::u16string> messages;
  QvUiOnModal(QvModalKind::kDialog, u"#130", [&](HWND dlg) {
    HWND first = GetDlgItem(dlg, 5112), second = GetDlgItem(dlg, 5113);
    EXPECT_EQ(GetFocus(), first);
    auto ok = [&] {
      QvUiOnModal(QvModalKind::kMessageBox, u"Error", [](HWND) { QvUiKeys("Enter"); });
      const size_t before = QvUiMessageBoxes().size();
      SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      if (QvUiMessageBoxes().size() > before) messages.push_back(QvUiMessageBoxes().back().text);
      else QvUiClearScripts();
    };
    // Four characters are refused.
    SetWindowTextW(first, u"abcd");
    SetWindowTextW(second, u"abcd");
    ok();
    // Filled, with the confirmation empty: OK moves on to it.
    SetWindowTextW(first, u"abcde");
    SetWindowTextW(second, u"");
    SetFocus(first);
    ok();
    EXPECT_EQ(GetFocus(), second);
    // A mismatch empties both and starts again.
    SetWindowTextW(second, u"abcdX");
    ok();
    EXPECT_EQ(GetFocus(), first);
    WCHAR text[32] = {};
    EXPECT_EQ(GetWindowTextW(first, text, 32) + GetWindowTextW(second, text, 32), 0);
    EXPECT_FALSE(QvUiModalEnded(dlg));
    // Five matching characters end the dialog.
    SetWindowTextW(first, u"abcde");
    SetWindowTextW(second, u"abcde");
    ok();
    EXPECT_TRUE(QvUiModalEnded(dlg));
  });
  Click(kIdNew);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].substr(0, 37), u"The Password is not entered properly.");
  EXPECT_EQ(messages[1].substr(0, 39), u"The Confirmation Password is incorrect.");
  // The record copy holds the hash, never the text; the panel is unlocked.
  EXPECT_EQ(Field(c->AdminRecord).substr(0, 4), "$Q1$");
  EXPECT_EQ(Field(c->AdminRecord).find("abcde"), std::string::npos);
  EXPECT_EQ(c->AdminLockFlags, 0xC0);
  EXPECT_EQ(c->DevMode.priv.AdminLockFlags, 0xC0);
  EXPECT_EQ(changed_, 1);
  EXPECT_EQ(Text(kIdAdminPassword), u"");
  EXPECT_EQ(Enabling(), "11111111");
  EXPECT_EQ(GetFocus(), Item(kIdNew));
  // Cancel keeps the record.
  const std::string kept = Field(c->AdminRecord);
  QvUiOnModal(QvModalKind::kDialog, u"#130", [](HWND dlg) {
    SetWindowTextW(GetDlgItem(dlg, 5112), u"other1");
    SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  });
  Click(kIdNew);
  EXPECT_EQ(Field(c->AdminRecord), kept);
}

TEST_F(AdminPanel, SetComparesWithTheStoredPassword) {
  UiContext* c = OpenPanel(kAdminLockValid, "secret1");
  EXPECT_EQ(Set(u"secret2").substr(0, 26), u"The Password is incorrect.");
  EXPECT_EQ(c->AdminLockFlags, kAdminLockValid);
  EXPECT_EQ(Set(u"").substr(0, 26), u"The Password is incorrect.");
  EXPECT_EQ(Set(u"secret1"), u"");
  EXPECT_EQ(c->AdminLockFlags, 0xC0);
  EXPECT_EQ(c->DevMode.priv.AdminLockFlags, 0xC0);
  EXPECT_EQ(changed_, 1);
  EXPECT_EQ(Enabling(), "11111111");
  // A wrong one afterwards locks the boxes again.
  EXPECT_FALSE(Set(u"nope1").empty());
  EXPECT_EQ(c->AdminLockFlags, kAdminLockValid);
  EXPECT_EQ(Enabling(), "11010000");

  // Without a password every text is refused with "isn't set".
  std::memset(c->AdminRecord, 0, kAdminRecordSize);
  std::memcpy(c->AdminRecord + kAdminPasswordOffset, kAdminPasswordSentinel, sizeof kAdminPasswordSentinel);
  c->AdminLockFlags = 0x40;
  EXPECT_EQ(Set(u"NoAdminKeyDefined"), u"Password isn't set.");
  EXPECT_EQ(c->AdminLockFlags, 0);
}

TEST_F(AdminPanel, AnOlderPlainPasswordIsHashedOnceItMatches) {
  UiContext* c = OpenPanel(kAdminLockValid);
  std::memcpy(c->AdminRecord + kAdminPasswordOffset, "oldpass", 8);
  EXPECT_EQ(Set(u"oldpass"), u"");
  EXPECT_EQ(Field(c->AdminRecord).substr(0, 4), "$Q1$");
}

TEST_F(AdminPanel, TheWholeTextIsHashedSoNoCutCharacterLetsAnotherPasswordIn) {
  QvSetSetting("QV_ANSI_CODEPAGE", "65001");
  // 25 characters of three bytes each: far beyond the record's 43 bytes.
  const std::u16string password(25, u'\u65E5');
  const std::u16string samePrefix = std::u16string(14, u'\u65E5') + std::u16string(11, u'\u672C');
  UiContext* c = OpenPanel(0);
  QvUiOnModal(QvModalKind::kDialog, u"#130", [&](HWND dlg) {
    SetWindowTextW(GetDlgItem(dlg, 5112), password.c_str());
    SetWindowTextW(GetDlgItem(dlg, 5113), password.c_str());
    SendMessageW(dlg, WM_COMMAND, IDOK, 0);
  });
  Click(kIdNew);
  ASSERT_EQ(c->AdminLockFlags, 0xC0);
  EXPECT_FALSE(Set(samePrefix).empty());
  EXPECT_EQ(Set(password), u"");
  EXPECT_EQ(c->AdminLockFlags, 0xC0);
}

TEST_F(AdminPanel, LocksHoldTheirSettingsAndGiveThemBack) {
  UiContext* c = OpenPanel(0xC0);
  DEVMODEW& dm = c->DevMode.dm;
  PRIVDEVMODE& p = c->DevMode.priv;
  dm.dmCopies = 5;
  p.ColorModeSetting = DMCOLOR_COLOR;
  p.ColorSelection = 0x1203;
  c->PageChangeFlags = 0;

  Click(kIdCopies);
  EXPECT_EQ(dm.dmCopies, 1);
  EXPECT_EQ(p.AdminLockFlags, 0xC1);
  Click(kIdCopies);
  EXPECT_EQ(dm.dmCopies, 5);
  EXPECT_EQ(p.AdminLockFlags, 0xC0);

  Click(kIdColor);
  EXPECT_EQ(p.ColorModeSetting, DMCOLOR_MONOCHROME);
  EXPECT_EQ(p.ColorSelection, 0x03);
  EXPECT_EQ(Text(kIdQModeLabel), u"Mono");
  Click(kIdColor);
  EXPECT_EQ(p.ColorModeSetting, DMCOLOR_COLOR);
  EXPECT_EQ(p.ColorSelection, 0x1203);
  EXPECT_EQ(c->PageChangeFlags, 0x200u);

  Click(kIdLayout);
  Click(kIdWatermark);
  EXPECT_EQ(c->AdminLockFlags, 0xCA);
  EXPECT_EQ(p.AdminLockFlags, 0xCA);
  EXPECT_EQ(c->PageChangeFlags, 0x600u);
  EXPECT_EQ(changed_, 6);
}

TEST_F(AdminPanel, ApplyWritesTheSealedRecordToEachStoreAndLocksThePanel) {
  UiContext* c = OpenPanel(kAdminLockValid, "secret1");
  // Without the password entered Apply writes nothing.
  Notify(PSN_APPLY);
  EXPECT_TRUE(GetValue(kAdminValueName).empty());
  ASSERT_EQ(Set(u"secret1"), u"");
  Click(kIdWatermark);
  const Record before = [&] {
    Record r{};
    std::memcpy(r.data(), c->AdminRecord, kAdminRecordSize);
    return r;
  }();
  LONG_PTR result = -1;
  Notify(PSN_APPLY, &result);
  EXPECT_EQ(result, PSNRET_NOERROR);

  Record key{}, file{}, data{};
  ASSERT_TRUE(ReadAdminRecordFromKey(kKeyPath, key.data()));
  ASSERT_TRUE(ReadAdminRecordFromFile(kCommonFile, file.data()));
  ASSERT_TRUE(ReadAdminRecordFromPrinterData(printer_, data.data()));
  for (const Record& stored : {key, file, data}) {
    const Record plain = Plain(stored);
    EXPECT_EQ(plain[4], 0xC8);
    EXPECT_EQ(Field(plain.data()), Field(before.data()));
    EXPECT_EQ(Field(plain.data()).substr(0, 4), "$Q1$");
  }
  // The sheet keeps its plain copy; the panel is locked again.
  EXPECT_EQ(std::memcmp(c->AdminRecord, before.data(), kAdminRecordSize), 0);
  EXPECT_EQ(c->AdminLockFlags, 0x88);
  EXPECT_EQ(Enabling(), "11010000");
  EXPECT_EQ(Text(kIdAdminPassword), u"");
}

TEST_F(AdminPanel, Screenshots) {
  UiContext* c = OpenPanel(0xC0 | kAdminLockCopies | kAdminLockWatermark);
  ShowAdminSettings(page_, c);
  EXPECT_EQ(IsDlgButtonChecked(page_, kIdCopies), BST_CHECKED);
  Screenshot("advanced-admin");
  QvUiOnModal(QvModalKind::kDialog, u"#130", [&](HWND dlg) {
    SetWindowTextW(GetDlgItem(dlg, 5112), u"abcdef");
    Screenshot("advanced-new-password", dlg);
    SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  });
  Click(kIdNew);
}

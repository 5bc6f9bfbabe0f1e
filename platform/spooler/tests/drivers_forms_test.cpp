// Driver information, the driver directory and forms.
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace {

class DriverTest : public SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    InstallDriver(QV_TEST_EMPTY_MODULE);
    h_ = AddPrinter(u"Office");
    ASSERT_NE(h_, nullptr) << GetLastError();
  }
  void TearDown() override {
    ClosePrinter(h_);
    SpoolerTest::TearDown();
  }
  HANDLE h_ = nullptr;
};

std::vector<std::u16string> MultiString(LPCWSTR s) {
  std::vector<std::u16string> out;
  for (; s && *s; s += std::char_traits<char16_t>::length(s) + 1) out.emplace_back(s);
  return out;
}

TEST_F(DriverTest, Level3CarriesTheFilesAndTheDependentFilesAsAMultiString) {
  auto b3 = Fetch([&](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterDriverW(h_, nullptr, 3, b, cb, n); });
  auto d = reinterpret_cast<DRIVER_INFO_3W*>(b3.data());
  std::u16string dir = kDir;
  EXPECT_EQ(d->cVersion, 3u);
  EXPECT_EQ(std::u16string(d->pName), u"QV Test Driver");
  EXPECT_EQ(std::u16string(d->pEnvironment), u"Windows NT x86");
  EXPECT_EQ(std::u16string(d->pConfigFile), dir + u"qvtest.so");
  EXPECT_EQ(std::u16string(d->pDataFile), dir + u"qvtest.qpd");
  EXPECT_EQ(std::u16string(d->pHelpFile), dir + u"qvtest.hlp");
  EXPECT_EQ(MultiString(d->pDependentFiles), (std::vector<std::u16string>{dir + u"one.DAT", dir + u"two.DAT"}));

  auto b2 = Fetch([&](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterDriverW(h_, nullptr, 2, b, cb, n); });
  EXPECT_EQ(std::u16string(reinterpret_cast<DRIVER_INFO_2W*>(b2.data())->pDataFile), dir + u"qvtest.qpd");
  DWORD need = 0;
  EXPECT_FALSE(GetPrinterDriverW(h_, const_cast<LPWSTR>(u"Windows x64"), 3, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ENVIRONMENT));
}

TEST_F(DriverTest, AnswersFollowEveryChangeOfThisOrAnotherProcess) {
  std::u16string dir = kDir;
  // The driver's data file as the spooler answers it now.
  auto DataFile = [](HANDLE h) {
    auto b = Fetch([&](LPBYTE buf, DWORD cb, LPDWORD n) { return GetPrinterDriverW(h, nullptr, 2, buf, cb, n); });
    auto* d = reinterpret_cast<DRIVER_INFO_2W*>(b.data());
    return std::u16string(d->pDataFile ? d->pDataFile : u"");
  };
  // Installs the test driver again with another data file.
  auto ChangeDataFile = [&](const std::u16string& file) {
    std::u16string name = u"QV Test Driver", env = u"Windows NT x86", config = dir + u"qvtest.so", data = dir + file;
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = name.data();
    info.pEnvironment = env.data();
    info.pDriverPath = config.data();
    info.pConfigFile = config.data();
    info.pDataFile = data.data();
    return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)) != FALSE;
  };
  EXPECT_EQ(DataFile(h_), dir + u"qvtest.qpd");
  EXPECT_EQ(DataFile(h_), dir + u"qvtest.qpd");
  Write(dir + u"second.qpd", "*data");
  Write(dir + u"third.qpd", "*data");
  ASSERT_TRUE(ChangeDataFile(u"second.qpd"));
  EXPECT_EQ(DataFile(h_), dir + u"second.qpd");
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(ChangeDataFile(u"third.qpd") ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(DataFile(h_), dir + u"third.qpd");
  // A deleted printer has no driver, whatever was answered before.
  HANDLE other = nullptr;
  std::u16string name = u"Office";
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(name.data(), &other, &all));
  EXPECT_TRUE(DeletePrinter(other));
  ClosePrinter(other);
  DWORD need = 0;
  EXPECT_FALSE(GetPrinterDriverW(h_, nullptr, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DELETED));
}

TEST_F(DriverTest, TheDriverDirectoryAndItsFiles) {
  WCHAR dir[MAX_PATH];
  DWORD need = 0;
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), 10, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  const std::u16string want = u"C:\\Windows\\System32\\spool\\drivers\\W32X86";
  EXPECT_EQ(need, (want.size() + 1) * 2);
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, const_cast<LPWSTR>(u"Windows NT x86"), 1,
                                         reinterpret_cast<LPBYTE>(dir), sizeof dir, &need));
  EXPECT_EQ(std::u16string(dir), want);
  EXPECT_EQ(Read(want + u"\\3\\one.DAT"), "1");

  // A driver whose files are not in place is not installed.
  std::u16string name = u"Broken", missing = want + u"\\3\\missing.so";
  DRIVER_INFO_3W info{};
  info.pName = name.data();
  info.pConfigFile = missing.data();
  EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DriverTest, TheProviderClassIdIsKeptWithTheDriver) {
  CLSID id{};
  EXPECT_FALSE(QvGetPrinterDriverProvider(h_, &id));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  const CLSID want = {0x46AC151B, 0x8490, 0x4531, {0x96, 0xCC, 0x55, 0xBF, 0x2B, 0xF1, 0x9E, 0x11}};
  QvSetSetting("QV_ADMIN", "0");
  EXPECT_FALSE(QvSetPrinterDriverProvider(nullptr, u"QV Test Driver", &want));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  QvSetSetting("QV_ADMIN", "1");
  EXPECT_FALSE(QvSetPrinterDriverProvider(nullptr, u"No Such Driver", &want));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
  ASSERT_TRUE(QvSetPrinterDriverProvider(nullptr, u"QV Test Driver", &want));
  ASSERT_TRUE(QvGetPrinterDriverProvider(h_, &id));
  EXPECT_TRUE(IsEqualGUID(id, want));
  WCHAR text[64] = {};
  DWORD size = sizeof text;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE,
                         u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\"
                         u"Version-3\\QV Test Driver",
                         u"PrintTicket Provider", RRF_RT_REG_SZ, nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"{46AC151B-8490-4531-96CC-55BF2BF19E11}");

  // A stored text that is no class id counts as none; a null id removes it.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          u"SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\"
                          u"Version-3\\QV Test Driver",
                          0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const char16_t bad[] = u"{46AC151B-8490-4531-96CC-55BF2BF19E1}";
  RegSetValueExW(key, u"PrintTicket Provider", 0, REG_SZ, reinterpret_cast<const BYTE*>(bad), sizeof bad);
  RegCloseKey(key);
  EXPECT_FALSE(QvGetPrinterDriverProvider(h_, &id));
  ASSERT_TRUE(QvSetPrinterDriverProvider(nullptr, u"QV Test Driver", nullptr));
  EXPECT_FALSE(QvGetPrinterDriverProvider(h_, &id));
  EXPECT_TRUE(QvSetPrinterDriverProvider(nullptr, u"QV Test Driver", nullptr));
}

std::vector<FORM_INFO_1W> Forms(HANDLE h, std::vector<uint64_t>* store) {
  DWORD need = 0, count = 0;
  EnumFormsW(h, 1, nullptr, 0, &need, &count);
  store->assign(need / 8 + 1, 0);
  EXPECT_TRUE(EnumFormsW(h, 1, reinterpret_cast<LPBYTE>(store->data()), need, &need, &count));
  auto f = reinterpret_cast<FORM_INFO_1W*>(store->data());
  return std::vector<FORM_INFO_1W>(f, f + count);
}

const FORM_INFO_1W* Find(const std::vector<FORM_INFO_1W>& forms, const char16_t* name) {
  for (auto& f : forms)
    if (std::u16string(f.pName) == name) return &f;
  return nullptr;
}

TEST_F(DriverTest, StandardFormsAndAddedFormsThatPersist) {
  std::vector<uint64_t> store;
  auto forms = Forms(h_, &store);
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(std::u16string(forms[0].pName), u"Letter");
  auto a4 = Find(forms, u"A4");
  ASSERT_NE(a4, nullptr);
  EXPECT_EQ(a4->Flags, FORM_BUILTIN);
  EXPECT_EQ(a4->Size.cx, 210000);
  EXPECT_EQ(a4->Size.cy, 297000);
  EXPECT_EQ(a4->ImageableArea.right, 210000);
  size_t builtin = forms.size();

  std::u16string name = u"Postcard 4x6";
  FORM_INFO_1W postcard{FORM_PRINTER, name.data(), {101600, 152400}, {0, 0, 101600, 152400}};
  ASSERT_TRUE(AddFormW(h_, 1, reinterpret_cast<LPBYTE>(&postcard)));
  EXPECT_FALSE(AddFormW(h_, 1, reinterpret_cast<LPBYTE>(&postcard)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  FORM_INFO_1W flat{FORM_USER, name.data(), {1000, 0}, {0, 0, 1000, 0}};
  EXPECT_FALSE(AddFormW(h_, 1, reinterpret_cast<LPBYTE>(&flat)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_SIZE));

  // Another handle (another printer would do the same) sees it.
  HANDLE use = Open(u"Office", PRINTER_ACCESS_USE);
  forms = Forms(use, &store);
  ASSERT_EQ(forms.size(), builtin + 1);
  EXPECT_EQ(forms.back().Flags, FORM_PRINTER);
  EXPECT_EQ(forms.back().Size.cy, 152400);
  DWORD need = 0;
  std::vector<uint64_t> one(16);
  ASSERT_TRUE(GetFormW(use, u"postcard 4X6", 1, reinterpret_cast<LPBYTE>(one.data()), 128, &need));
  EXPECT_EQ(std::u16string(reinterpret_cast<FORM_INFO_1W*>(one.data())->pName), name);
  EXPECT_FALSE(DeleteFormW(use, name.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ClosePrinter(use);

  EXPECT_FALSE(DeleteFormW(h_, u"A4"));
  ASSERT_TRUE(DeleteFormW(h_, name.c_str()));
  EXPECT_FALSE(DeleteFormW(h_, name.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FORM_NAME));
  EXPECT_EQ(Forms(h_, &store).size(), builtin);
}

TEST_F(DriverTest, ADriverWithoutDocumentEventsDoesNotSupportThem) {
  EXPECT_EQ(DocumentEvent(h_, nullptr, DOCUMENTEVENT_STARTDOC, 0, nullptr, 0, nullptr), DOCUMENTEVENT_UNSUPPORTED);
}

}  // namespace

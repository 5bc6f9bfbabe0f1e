// Jobs and raw printing.
#include <chrono>
#include <thread>

#include "support.h"
#include "win32/settings.h"
#include "xpspipeline/pipeline.h"

namespace {

class JobTest : public SpoolerTest {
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

TEST_F(JobTest, ARawJobIsAJobWhileItPrintsAndItsBytesReachTheOutput) {
  std::u16string docName = u"Maintenance_ink_pr", output = u"C:\\out\\job.prn", raw = u"RAW";
  CreateDirectoryW(u"C:\\out", nullptr);
  DOC_INFO_1W doc{docName.data(), output.data(), raw.data()};
  DWORD id = StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u) << GetLastError();
  ASSERT_TRUE(StartPagePrinter(h_));
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(h_, "%!PS\n", 5, &written));
  EXPECT_EQ(written, 5u);
  ASSERT_TRUE(EndPagePrinter(h_));

  // Another handle, as a filter of the pipeline has, finds the job.
  HANDLE other = Open(u"Office", 0);
  auto b1 = Fetch([&](LPBYTE b, DWORD cb, LPDWORD n) { return GetJobW(other, id, 1, b, cb, n); });
  auto j1 = reinterpret_cast<JOB_INFO_1W*>(b1.data());
  EXPECT_EQ(j1->JobId, id);
  EXPECT_EQ(std::u16string(j1->pDocument), docName);
  EXPECT_EQ(std::u16string(j1->pPrinterName), u"Office");
  EXPECT_EQ(std::u16string(j1->pUserName), u"User");
  EXPECT_EQ(std::u16string(j1->pDatatype), u"RAW");
  EXPECT_EQ(j1->TotalPages, 1u);
  EXPECT_GE(j1->Submitted.wYear, 2000);
  auto b2 = Fetch([&](LPBYTE b, DWORD cb, LPDWORD n) { return GetJobW(other, id, 2, b, cb, n); });
  auto j2 = reinterpret_cast<JOB_INFO_2W*>(b2.data());
  EXPECT_EQ(j2->Size, 5u);
  EXPECT_EQ(std::u16string(j2->pDriverName), u"QV Test Driver");
  EXPECT_EQ(std::u16string(j2->pPrintProcessor), u"winprint");
  DWORD need = 0;
  EXPECT_FALSE(GetJobW(other, id + 1, 1, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  ASSERT_TRUE(EndDocPrinter(h_));
  EXPECT_EQ(Read(output), "%!PS\n");
  EXPECT_FALSE(GetJobW(other, id, 1, nullptr, 0, &need));  // a printed job leaves the queue
  ClosePrinter(other);
}

// While a job prints, the process's own handles read its numbers as they
// stand, but its record is written again at most once a second: a burst of
// writes leaves the record as it was, a write a second later brings it up
// to date, and a job kept once printed keeps what it held at its end.
TEST_F(JobTest, AJobsRecordFollowsItsWritesAtMostOnceASecond) {
  using namespace std::chrono_literals;
  std::u16string docName = u"burst", output = u"C:\\out\\burst.prn", raw = u"RAW";
  CreateDirectoryW(u"C:\\out", nullptr);
  DOC_INFO_1W doc{docName.data(), output.data(), raw.data()};
  auto b2 = Fetch([&](LPBYTE p, DWORD cb, LPDWORD n) { return GetPrinterW(h_, 2, p, cb, n); });
  auto printer = reinterpret_cast<PRINTER_INFO_2W*>(b2.data());
  printer->Attributes |= PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
  ASSERT_TRUE(SetPrinterW(h_, 2, reinterpret_cast<LPBYTE>(printer), 0));
  const auto start = std::chrono::steady_clock::now();
  DWORD id = StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u) << GetLastError();
  const std::string digits = std::to_string(id);
  const std::u16string record =
      u"C:\\Windows\\System32\\spool\\PRINTERS\\" + std::u16string(digits.begin(), digits.end()) + u".SHD";
  auto recordedSize = [&] {
    const std::string text = Read(record);
    const size_t at = text.find("\nSize=");
    return at == std::string::npos ? std::string("none") : text.substr(at + 6, text.find('\n', at + 1) - at - 6);
  };
  ASSERT_TRUE(StartPagePrinter(h_));
  DWORD written = 0;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(WritePrinter(h_, "x", 1, &written));
  HANDLE other = Open(u"Office", 0);
  auto b = Fetch([&](LPBYTE p, DWORD cb, LPDWORD n) { return GetJobW(other, id, 2, p, cb, n); });
  auto job = reinterpret_cast<JOB_INFO_2W*>(b.data());
  EXPECT_EQ(job->Size, 100u);
  EXPECT_EQ(job->TotalPages, 1u);
  if (std::chrono::steady_clock::now() - start < 900ms) {
    EXPECT_EQ(recordedSize(), "0");
  }
  std::this_thread::sleep_for(1100ms);
  ASSERT_TRUE(WritePrinter(h_, "y", 1, &written));
  EXPECT_EQ(recordedSize(), "101");
  ASSERT_TRUE(WritePrinter(h_, "z", 1, &written));
  ASSERT_TRUE(EndDocPrinter(h_));
  EXPECT_EQ(Read(output), std::string(100, 'x') + "yz");
  EXPECT_EQ(recordedSize(), "102");  // kept, as printed, with what it held at its end
  b = Fetch([&](LPBYTE p, DWORD cb, LPDWORD n) { return GetJobW(other, id, 2, p, cb, n); });
  job = reinterpret_cast<JOB_INFO_2W*>(b.data());
  EXPECT_EQ(job->Size, 102u);
  EXPECT_TRUE(job->Status & JOB_STATUS_PRINTED);
  ClosePrinter(other);
}

// A printer's level-2 answer counts the jobs in the queue that are its own,
// whatever the case of the name they were started under.
TEST_F(JobTest, APrinterCountsOnlyItsOwnJobs) {
  HANDLE desk = AddPrinter(u"Front Desk");
  ASSERT_NE(desk, nullptr) << GetLastError();
  HANDLE lower = Open(u"front desk", 0);
  ASSERT_NE(lower, nullptr) << GetLastError();
  auto jobsOf = [](HANDLE h) {
    auto b = Fetch([&](LPBYTE p, DWORD cb, LPDWORD n) { return GetPrinterW(h, 2, p, cb, n); });
    return reinterpret_cast<PRINTER_INFO_2W*>(b.data())->cJobs;
  };
  std::u16string name = u"doc", raw = u"RAW";
  CreateDirectoryW(u"C:\\out", nullptr);
  std::u16string out1 = u"C:\\out\\1.prn", out2 = u"C:\\out\\2.prn", out3 = u"C:\\out\\3.prn";
  DOC_INFO_1W d1{name.data(), out1.data(), raw.data()}, d2{name.data(), out2.data(), raw.data()},
      d3{name.data(), out3.data(), raw.data()};
  EXPECT_EQ(jobsOf(h_), 0u);
  ASSERT_NE(StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&d1)), 0u) << GetLastError();
  ASSERT_NE(StartDocPrinterW(desk, 1, reinterpret_cast<LPBYTE>(&d2)), 0u) << GetLastError();
  ASSERT_NE(StartDocPrinterW(lower, 1, reinterpret_cast<LPBYTE>(&d3)), 0u) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(desk, "x", 1, &written));
  EXPECT_EQ(jobsOf(h_), 1u);
  EXPECT_EQ(jobsOf(desk), 2u);
  ASSERT_TRUE(EndDocPrinter(desk));
  EXPECT_EQ(jobsOf(lower), 1u);
  ASSERT_TRUE(EndDocPrinter(lower));
  ASSERT_TRUE(EndDocPrinter(h_));
  EXPECT_EQ(jobsOf(h_), 0u);
  EXPECT_EQ(jobsOf(desk), 0u);
  ClosePrinter(lower);
  ClosePrinter(desk);
}

TEST_F(JobTest, WithoutAnOutputFileTheBytesGoToTheSpoolFolderOrTheSetting) {
  std::u16string docName = u"doc";
  DOC_INFO_1W doc{docName.data(), nullptr, nullptr};
  DWORD id = StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u);
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(h_, "abc", 3, &written));
  ASSERT_TRUE(EndDocPrinter(h_));
  std::string digits = std::to_string(id);
  EXPECT_EQ(Read(u"C:\\Windows\\System32\\spool\\PRINTERS\\" + std::u16string(digits.begin(), digits.end()) + u".prn"),
            "abc");

  QvSetSetting("QV_PRINT_OUTPUT", "C:\\printed.bin");
  ASSERT_NE(StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  ASSERT_TRUE(WritePrinter(h_, "xyz", 3, &written));
  const bool ended = EndDocPrinter(h_);
  QvSetSetting("QV_PRINT_OUTPUT", "");  // the setting is the process's: the tests after this one print as before
  ASSERT_TRUE(ended);
  EXPECT_EQ(Read(u"C:\\printed.bin"), "xyz");
}

TEST_F(JobTest, PrintingCallsNeedADocument) {
  DWORD written = 0;
  EXPECT_FALSE(WritePrinter(h_, "x", 1, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  EXPECT_FALSE(StartPagePrinter(h_));
  EXPECT_FALSE(EndDocPrinter(h_));
  std::u16string bad = u"NOT A TYPE";
  DOC_INFO_1W doc{nullptr, nullptr, bad.data()};
  EXPECT_EQ(StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATATYPE));
}

}  // namespace

namespace {

TEST_F(JobTest, ThePipelinesBagCarriesATokenForTheJobsUser) {
  QvSetSetting("QV_USER", "alice");
  std::u16string docName = u"Letter", raw = u"RAW";
  DOC_INFO_1W doc{docName.data(), nullptr, raw.data()};
  DWORD id = StartDocPrinterW(h_, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u) << GetLastError();
  QvSetSetting("QV_USER", "bob");  // the pipeline runs as another user
  CComPtr<IPrintPipelinePropertyBag> bag;
  ASSERT_EQ(QvCreatePropertyBag(&bag), S_OK);
  ASSERT_EQ(QvFillJobProperties(bag, u"Office", id, h_, "<x/>", nullptr), S_OK);
  CComVariant token;
  ASSERT_EQ(bag->GetProperty(u"UserSecurityToken", &token), S_OK);
  ASSERT_EQ(token.vt, VT_UI8);
  ASSERT_TRUE(ImpersonateLoggedOnUser(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(token.ullVal))));
  WCHAR name[32];
  DWORD size = 32;
  ASSERT_TRUE(GetUserNameW(name, &size));
  EXPECT_EQ(std::u16string(name), u"alice");
  RevertToSelf();
  EndDocPrinter(h_);
  // Without a job there is no token.
  CComPtr<IPrintPipelinePropertyBag> none;
  QvCreatePropertyBag(&none);
  QvFillJobProperties(none, u"Office", 0, h_, "<x/>", nullptr);
  CComVariant zero;
  none->GetProperty(u"UserSecurityToken", &zero);
  EXPECT_EQ(zero.ullVal, 0u);
}

}  // namespace

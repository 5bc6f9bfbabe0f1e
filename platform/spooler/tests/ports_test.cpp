// Ports: which ports a printer takes, and a job for an IPP printer that is
// refused or never reaches it. (The road to a real IPP printer is qvprint's
// test.)
#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support.h"
#include "testsupport/ipp_printer.h"
#include "testsupport/shell.h"

namespace {

class PortTest : public SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    InstallDriver(QV_TEST_EMPTY_MODULE);
  }
  static HANDLE AddOn(const char16_t* name, const std::u16string& port) {
    std::u16string n = name, d = u"QV Test Driver", p = port;
    PRINTER_INFO_2W info{};
    info.pPrinterName = n.data();
    info.pDriverName = d.data();
    info.pPortName = p.data();
    return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  }
  // A port on the loopback address that no one listens on.
  static int ClosedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    close(s);
    return ntohs(a.sin_port);
  }
  // Prints a few bytes on the printer; EndDocPrinter's answer.
  static BOOL PrintOn(HANDLE h, DWORD* id) {
    std::u16string docName = u"Report", raw = u"RAW";
    DOC_INFO_1W doc{docName.data(), nullptr, raw.data()};
    *id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    DWORD written = 0;
    if (!*id || !WritePrinter(h, "data", 4, &written)) return FALSE;
    return EndDocPrinter(h);
  }
  static std::string Message(HANDLE h, DWORD* printerJob) {
    WCHAR text[512] = {};
    EXPECT_TRUE(QvGetPortResult(h, printerJob, text, 512));
    return QvUtf16ToUtf8(text);
  }
  static size_t SpooledFiles() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(QvWindowsToLinuxPath(u"C:\\Windows\\System32\\spool\\PRINTERS"), ec))
      n += e.path().extension() == ".prn";
    return n;
  }
};

TEST_F(PortTest, APrinterTakesNamesFilesAndWellFormedIppUris) {
  const struct {
    const char16_t* port;
    bool taken;
  } cases[] = {
      {u"FILE:", true},
      {u"C:\\out\\printer.prn", true},
      {u"ipp://printer.local/ipp/print", true},
      {u"IPPS://printer.local:8631/ipp/print", true},
      {u"", false},
      {u"ipp://", false},                               // no host
      {u"ipp:///ipp/print", false},                     // no host
      {u"ipps://alice:secret@printer.local/ipp/print", false},  // a password kept in the clear
      {u"ipp://alice@printer.local/ipp/print", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::u16string name = u"P" + QvUtf8ToUtf16(std::to_string(++n));
    HANDLE h = AddOn(name.c_str(), c.port);
    EXPECT_EQ(h != nullptr, c.taken) << QvUtf16ToUtf8(c.port);
    if (h) {
      ClosePrinter(h);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
    }
  }
  // SetPrinterW checks a new port the same way.
  HANDLE h = Open(u"P1", PRINTER_ALL_ACCESS);
  auto info = Fetch([&](LPBYTE b, DWORD cb, LPDWORD need) { return GetPrinterW(h, 2, b, cb, need); });
  auto i2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
  std::u16string bad = u"ipp://bob:pw@host/ipp/print", good = u"ipp://host/ipp/print";
  i2->pPortName = bad.data();
  EXPECT_FALSE(SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(i2), 0));
  i2->pPortName = good.data();
  EXPECT_TRUE(SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(i2), 0)) << GetLastError();
  ClosePrinter(h);
}

TEST_F(PortTest, AJobThatNeverReachesItsPrinterFailsAndIsGone) {
  const std::u16string port = u"ipp://127.0.0.1:" + QvUtf8ToUtf16(std::to_string(ClosedPort())) + u"/ipp/print";
  HANDLE h = AddOn(u"Network", port);
  ASSERT_NE(h, nullptr) << GetLastError();
  DWORD id = 0, printerJob = 7;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PrintOn(h, &id));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  std::string message = Message(h, &printerJob);
  EXPECT_NE(message.find("cannot reach the printer at " + QvUtf16ToUtf8(port)), std::string::npos) << message;
  EXPECT_EQ(printerJob, 0u);
  DWORD need = 0;
  EXPECT_FALSE(GetJobW(h, id, 1, nullptr, 0, &need));  // the job is gone, and its data
  EXPECT_EQ(SpooledFiles(), 0u);
  ClosePrinter(h);
}

TEST_F(PortTest, AnIppPrinterTakesTheJobOrRefusesItWithItsMessage) {
  QvIppPrinter printer;
  std::string error;
  ASSERT_TRUE(printer.Start(&error)) << error;
  HANDLE h = AddOn(u"Network", QvUtf8ToUtf16(printer.Uri()));
  ASSERT_NE(h, nullptr) << GetLastError();
  DWORD id = 0, printerJob = 0;
  ASSERT_TRUE(PrintOn(h, &id)) << Message(h, &printerJob) << printer.Log();
  EXPECT_EQ(Message(h, &printerJob), "");
  EXPECT_GT(printerJob, 0u);
  ASSERT_EQ(printer.Documents().size(), 1u);
  EXPECT_EQ(Slurp(printer.Documents()[0]), "data");
  // The printer's job carries the document's name and the user's.
  http_t* http = httpConnect2("localhost", printer.Port(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000,
                              nullptr);
  ASSERT_NE(http, nullptr);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer.Uri().c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(printerJob));
  ipp_t* job = cupsDoRequest(http, request, "/ipp/print");
  ipp_attribute_t* name = ippFindAttribute(job, "job-name", IPP_TAG_NAME);
  ipp_attribute_t* user = ippFindAttribute(job, "job-originating-user-name", IPP_TAG_NAME);
  EXPECT_STREQ(name ? ippGetString(name, 0, nullptr) : "", "Report");
  EXPECT_STREQ(user ? ippGetString(user, 0, nullptr) : "", "User");
  ippDelete(job);
  httpClose(http);
  EXPECT_EQ(SpooledFiles(), 0u);  // sent, and no longer spooled
  ClosePrinter(h);

  // A printer that takes no PWG Raster refuses the job, and says why.
  QvIppPrinter pdfOnly;
  ASSERT_TRUE(pdfOnly.Start(&error, "application/pdf")) << error;
  h = AddOn(u"PDF only", QvUtf8ToUtf16(pdfOnly.Uri()));
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_FALSE(PrintOn(h, &id));
  std::string message = Message(h, &printerJob);
  EXPECT_NE(message.find("the printer at " + pdfOnly.Uri() + " refused the job: "), std::string::npos) << message;
  EXPECT_NE(message.find("document-format"), std::string::npos) << message;
  EXPECT_EQ(printerJob, 0u);
  EXPECT_TRUE(pdfOnly.Documents().empty());
  EXPECT_EQ(SpooledFiles(), 0u);
  ClosePrinter(h);
}

}  // namespace

// For the tests of a filter's pipeline stage: the "KR-7300ZE series"
// printer installed from the driver package into the test's system root
// (with the duplex unit), and one stage of its pipeline configuration, found
// by class id, run alone on a job through the real PrintTicket services.
// A test target defines QVSPOOL_BIN and QV_PACKAGE_DIR.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "com/com.h"
#include "spooler/winspool.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "xpspipeline/pipeline.h"
#include "xpspipeline/xpsbuilder.h"

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

class InstalledPrinterTest : public QvSystemRootTest {
 protected:
  static constexpr char16_t kPrinter[] = u"KR-7300ZE series";

  void SetUp() override {
    QvSystemRootTest::SetUp();
    std::string line = "env QV_ROOT=" + Quote(Root()) + " QV_ADMIN=1 " + Quote(QVSPOOL_BIN) +
                       " add-printer --package " + Quote(QV_PACKAGE_DIR) + " >/dev/null 2>&1";
    int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the printer cannot be installed";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &printer_, &access));
    SetPrinterDword(u"UnitDuplex", 1);
  }
  void TearDown() override {
    if (printer_) ClosePrinter(printer_);
    QvSystemRootTest::TearDown();
  }
  void SetPrinterDword(const char16_t* name, DWORD value) {
    ASSERT_EQ(SetPrinterDataW(printer_, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              static_cast<DWORD>(ERROR_SUCCESS));
  }

  // Runs the job through the configuration's stage of the class id alone,
  // with the user's ticket; the output package's entries in order.
  HRESULT RunStage(REFCLSID clsid, const XpsBuildJob& job, const std::string& userTicket, ZipEntries* entries,
                   std::u16string* message) {
    std::string error;
    std::string in = RealPath(u"C:\\") + "stage-in.xps", out = RealPath(u"C:\\") + "stage-out.xps";
    if (!WriteXpsPackage(in, job, &error)) {
      *message = QvUtf8ToUtf16(error);
      return E_FAIL;
    }
    std::u16string config;
    std::vector<QvPipelineFilter> all, stage;
    HRESULT hr = QvFindPipelineConfig(printer_, &config, message);
    if (SUCCEEDED(hr)) hr = QvReadPipelineConfig(config.c_str(), &all, message);
    if (FAILED(hr)) return hr;
    for (const QvPipelineFilter& f : all)
      if (f.clsid == clsid) stage.push_back(f);
    if (stage.size() != 1) {
      *message = u"the configuration has no such stage";
      return E_FAIL;
    }
    CComPtr<IPrintPipelinePropertyBag> bag;
    CComPtr<IPrintWriteStream> output;
    hr = QvCreatePropertyBag(&bag);
    if (SUCCEEDED(hr)) hr = QvFillJobProperties(bag, kPrinter, 1, printer_, userTicket, nullptr);
    if (SUCCEEDED(hr)) hr = QvCreateFileWriteStream(out, &output);
    if (FAILED(hr)) return hr;
    QvPipelineJob run{in, output, bag, nullptr, config.substr(0, config.rfind(u'\\'))};
    hr = QvRunPipeline(run, stage, message);
    if (SUCCEEDED(hr) && !ReadZipEntries(out, entries, &error)) {
      *message = QvUtf8ToUtf16(error);
      return E_FAIL;
    }
    return hr;
  }

  HANDLE printer_ = nullptr;
};

// The fixed pages of a package in the order they were written.
inline std::vector<std::pair<std::string, std::string>> PagesOf(const ZipEntries& entries) {
  std::vector<std::pair<std::string, std::string>> pages;
  for (const auto& [name, bytes] : entries)
    if (bytes.find("<FixedPage") != std::string::npos) pages.push_back({name, bytes});
  return pages;
}

// The names of the entries with the prefix and the suffix.
inline std::vector<std::string> EntriesNamed(const ZipEntries& entries, const std::string& prefix,
                                             const std::string& suffix = "") {
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (e.first.size() >= prefix.size() + suffix.size() && e.first.rfind(prefix, 0) == 0 &&
        e.first.compare(e.first.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(e.first);
  return names;
}

// Whether a part name is the prefix, two decimal numbers joined by "_", and
// the suffix ("PT_OD_12_3.xml").
inline bool NamedWithTwoNumbers(const std::string& name, const std::string& prefix, const std::string& suffix) {
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  size_t bar = middle.find('_');
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  return bar != std::string::npos && digits(middle.substr(0, bar)) && digits(middle.substr(bar + 1));
}

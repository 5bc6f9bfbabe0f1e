/*
 * Drives the trace functions through their two settings and checks the text that reaches a log
 * file. The fixture points QV_TRACE_FILE at a file of its own; each test sets QV_TRACE_ENABLE
 * before it registers a provider, because the flags are read at registration. The tests then write
 * records of the three levels and search the file for those that should and should not be there.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "com/unknwn.h"
#include "etw/trace.h"
#include "win32/settings.h"

namespace {

constexpr GUID kFilter = QvGuid("{888E642C-2E5B-4A36-8068-BAB987648669}");
constexpr GUID kHost = QvGuid("{39737102-9481-467C-B699-EDB51D7A0F6E}");

class TraceSink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's file.
    path_ = ::testing::TempDir() + "trace_" + std::to_string(::getpid()) + ".log";
    std::remove(path_.c_str());
    QvSetSetting("QV_TRACE_FILE", path_);
  }
  void TearDown() override {
    QvSetSetting("QV_TRACE_FILE", "");
    // Settings outlive the fixture, so both are emptied to keep later tests in this process from
    // tracing.
    QvSetSetting("QV_TRACE_ENABLE", "");
    std::remove(path_.c_str());
  }
  std::string Log() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string path_;
};

// One record per level, covering a wide string, a narrow string, padded hex and a trailing line
// break that must not produce an empty line.
void WriteAllLevels(TRACEHANDLE h) {
  QV_TRACE(h, QV_TRACE_ERROR, u"failed: 0x%08X %s", 0x80004005u, u"E_FAIL");
  QV_TRACE(h, QV_TRACE_WARNING, u"no progress report");
  QV_TRACE(h, QV_TRACE_INFORMATION, u"page %d of %S\n", 3, "doc");
}

TEST_F(TraceSink, FlagsOfTheControlGuidFilterRecords) {
  // Flags 5 are error and information, so the warning must be missing. The GUID is in lower case
  // here, and the second entry matches neither provider.
  QvSetSetting("QV_TRACE_ENABLE", "{888e642c-2e5b-4a36-8068-bab987648669}:5; {00000000-0000-0000-0000-000000000001}");
  TRACEHANDLE filter = 0, host = 0;
  ASSERT_EQ(QvTraceRegister(kFilter, "qvfrip", &filter), static_cast<ULONG>(ERROR_SUCCESS));
  ASSERT_EQ(QvTraceRegister(kHost, "qvriphost", &host), static_cast<ULONG>(ERROR_SUCCESS));
  EXPECT_TRUE(QvTraceEnabled(filter, QV_TRACE_ERROR));
  EXPECT_FALSE(QvTraceEnabled(filter, QV_TRACE_WARNING));
  EXPECT_FALSE(QvTraceEnabled(host, QV_TRACE_ERROR));
  WriteAllLevels(filter);
  WriteAllLevels(host);
  // The traced call sits on the next line, hence line + 1 in the check below.
  const int line = __LINE__;
  QV_TRACE(filter, QV_TRACE_ERROR, u"two\nlines");
  const std::string log = Log();
  EXPECT_NE(log.find("qvfrip error trace_test.cpp("), std::string::npos) << log;
  EXPECT_NE(log.find("): failed: 0x80004005 E_FAIL\n"), std::string::npos) << log;
  EXPECT_NE(log.find("qvfrip info trace_test.cpp("), std::string::npos) << log;
  EXPECT_NE(log.find("): page 3 of doc\n"), std::string::npos) << log;
  EXPECT_NE(log.find("qvfrip error trace_test.cpp(" + std::to_string(line + 1) + "): two lines\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("warning"), std::string::npos) << log;
  EXPECT_EQ(log.find("qvriphost"), std::string::npos) << log;
  EXPECT_EQ(QvTraceUnregister(filter), static_cast<ULONG>(ERROR_SUCCESS));
  EXPECT_EQ(QvTraceUnregister(filter), static_cast<ULONG>(ERROR_INVALID_HANDLE));
  QvTraceUnregister(host);
}

TEST_F(TraceSink, WildcardAndDefaults) {
  QvSetSetting("QV_TRACE_ENABLE", "*:0x2");
  TRACEHANDLE h = 0;
  // A null name makes the GUID's text the provider's name in the record.
  ASSERT_EQ(QvTraceRegister(kHost, nullptr, &h), static_cast<ULONG>(ERROR_SUCCESS));
  WriteAllLevels(h);
  WriteAllLevels(0);  // no provider: nothing
  const std::string log = Log();
  // rfind from position 0 can match just at the start, so this checks that the log begins with the
  // text.
  EXPECT_EQ(log.rfind("{39737102-9481-467C-B699-EDB51D7A0F6E} warning trace_test.cpp(", 0), 0u) << log;
  // Flag 2 lets one of the three records through, and handle 0 adds none.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  QvTraceUnregister(h);

  // Without the setting nothing is written, and a bad entry enables nothing.
  QvSetSetting("QV_TRACE_ENABLE", "{888E642C-2E5B-4A36-8068-BAB987648669}:x;nonsense");
  ASSERT_EQ(QvTraceRegister(kFilter, "qvfrip", &h), static_cast<ULONG>(ERROR_SUCCESS));
  // "x" is no number and "nonsense" no GUID, so both entries are skipped and no bit is set.
  EXPECT_FALSE(QvTraceEnabled(h, QV_TRACE_ERROR | QV_TRACE_WARNING | QV_TRACE_INFORMATION));
  QvTraceUnregister(h);
}

}  // namespace

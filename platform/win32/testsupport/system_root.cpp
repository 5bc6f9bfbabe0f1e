/*
 * Gives a test a temporary folder as its Windows file system and a known set of settings. The
 * constructor sets QV_ROOT, on which the path mapping behind RealPath depends, and the file
 * helpers open the mapped path with standard streams. QV_ROOT is a single setting, so a second
 * root made while one is alive takes its place.
 */
#include "testsupport/system_root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "win32/files.h"
#include "win32/settings.h"

namespace {

// Settings a test starts without (the defaults of the platform apply).
const char* const kClearedSettings[] = {"QV_ADMIN", "QV_COMPUTER", "QV_COUNTRY", "QV_DECIMAL", "QV_ANSI_CODEPAGE",
                                        "QV_CLOCK", "QV_TICKS", "QV_UTC_OFFSET", "QV_RANDOM_SEED", "QV_MODULE_PATH",
                                        "QV_LCID", "QV_OS_VERSION", "QV_MEMORY", "QV_PATH"};

}  // namespace

QvScopedSystemRoot::QvScopedSystemRoot() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folder would land in the file system's root.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvroot-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a system root under " + pattern);
  root_ = pattern;
  QvSetSetting("QV_ROOT", root_);
  QvSetSetting("QV_USER", "User");
  for (const char* name : kClearedSettings) QvSetSetting(name, "");
}

QvScopedSystemRoot::~QvScopedSystemRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
  QvSetSetting("QV_ROOT", "");
}

std::string QvScopedSystemRoot::RealPath(const std::u16string& windowsPath) const {
  return QvWindowsToLinuxPath(windowsPath);
}

void QvScopedSystemRoot::WriteRootFile(const std::u16string& windowsPath, const std::string& bytes) const {
  std::filesystem::path path = RealPath(windowsPath);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string QvScopedSystemRoot::ReadRootFile(const std::u16string& windowsPath) const {
  std::ifstream in(RealPath(windowsPath), std::ios::binary);
  std::ostringstream s;
  // A missing file leaves the stream with nothing to copy, so the result is empty.
  s << in.rdbuf();
  return s.str();
}

// The fixture's helpers dereference root_, so a derived SetUp must call this one before using
// them.
void QvSystemRootTest::SetUp() { root_ = new QvScopedSystemRoot; }
void QvSystemRootTest::TearDown() {
  delete root_;
  root_ = nullptr;
}

// Test support: a fresh system root per test.
//
//   class MyTest : public QvSystemRootTest {};
//   TEST_F(MyTest, Works) { ... RealPath(u"C:\\Windows\\x.ini") ... }
//
// SetUp makes an empty folder under $TMPDIR (or /tmp), points QV_ROOT at it
// and puts the identity and clock settings back to their defaults (user
// "User", administrator, real clocks, no random seed, no module-path
// setting); TearDown removes the folder. QvScopedSystemRoot does the same for
// code that is not a fixture.
#pragma once

#include <gtest/gtest.h>

#include <string>

class QvScopedSystemRoot {
 public:
  QvScopedSystemRoot();
  ~QvScopedSystemRoot();
  QvScopedSystemRoot(const QvScopedSystemRoot&) = delete;
  QvScopedSystemRoot& operator=(const QvScopedSystemRoot&) = delete;

  // The real folder that QV_ROOT names.
  const std::string& Root() const { return root_; }
  // The real path of a Windows path under the root ("C:\x" -> "<root>/c/x").
  std::string RealPath(const std::u16string& windowsPath) const;
  // Writes a file at a Windows path (folders created) / reads one ("" when
  // missing), with the real file functions (not through the platform).
  void WriteRootFile(const std::u16string& windowsPath, const std::string& bytes) const;
  std::string ReadRootFile(const std::u16string& windowsPath) const;

 private:
  std::string root_;
};

class QvSystemRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::string& Root() const { return root_->Root(); }
  std::string RealPath(const std::u16string& windowsPath) const { return root_->RealPath(windowsPath); }
  void WriteRootFile(const std::u16string& windowsPath, const std::string& bytes) const {
    root_->WriteRootFile(windowsPath, bytes);
  }
  std::string ReadRootFile(const std::u16string& windowsPath) const { return root_->ReadRootFile(windowsPath); }
  // The first names of the two helpers. They hide the platform's ReadFile and
  // WriteFile inside a fixture: call those as ::ReadFile and ::WriteFile there.
  void WriteFile(const std::u16string& windowsPath, const std::string& bytes) const {
    root_->WriteRootFile(windowsPath, bytes);
  }
  std::string ReadFile(const std::u16string& windowsPath) const { return root_->ReadRootFile(windowsPath); }

 private:
  QvScopedSystemRoot* root_ = nullptr;
};

// Drive types of the system root's drive folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

class Drives : public QvSystemRootTest {};

TEST_F(Drives, LettersWithAFolderAreFixedDisks) {
  std::filesystem::create_directories(Root() + "/c");
  std::filesystem::create_directories(Root() + "/d");
  struct Case {
    const char* root;
    UINT type;
  } cases[] = {
      {"C:\\", DRIVE_FIXED}, {"c:\\", DRIVE_FIXED}, {"D:", DRIVE_FIXED}, {"d:/", DRIVE_FIXED},
      {"E:\\", DRIVE_NO_ROOT_DIR}, {"C:\\Windows", DRIVE_NO_ROOT_DIR}, {"\\\\srv\\share\\", DRIVE_NO_ROOT_DIR},
      {"1:\\", DRIVE_NO_ROOT_DIR}, {"", DRIVE_NO_ROOT_DIR},
  };
  for (const Case& c : cases) EXPECT_EQ(GetDriveTypeA(c.root), c.type) << c.root;
  EXPECT_EQ(GetDriveTypeA(nullptr), DRIVE_FIXED);  // the current directory is on C:
  // A plain file of a letter's name is not a drive.
  std::ofstream(Root() + "/e") << "not a folder";
  EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_NO_ROOT_DIR);
}

}  // namespace

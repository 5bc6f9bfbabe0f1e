// Administrator rights over machine-wide keys and the printer-driver folder,
// file times, version records and access lists.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// Exercises the registry, file, version and security calls as an administrator, as a user without
// those rights and as the local system. Most tests use AccessTest, where AsUser withdraws the
// rights within the process; whatever needs them is therefore created first, and the refusals are
// checked afterwards. QvBeginActingAsSystem and QvEndActingAsSystem lift the refusal for the steps
// between them. AnotherAccount goes further and changes the real uid in a forked child, so that
// file ownership and modes count too.
class AccessTest : public QvSystemRootTest {
 protected:
  void AsUser() { QvSetSetting("QV_ADMIN", "0"); }
};

// Opens with read sharing and default security. Failure is INVALID_HANDLE_VALUE, not null, so the
// tests compare with that.
HANDLE Create(LPCWSTR path, DWORD access, DWORD disposition) {
  return CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(AccessTest, MachineKeysAreWrittenOnlyWithAdministratorRights) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);

  AsUser();
  DWORD two = 2;
  // The key was opened with full access while the rights were held, yet the write is refused: the
  // rights count at the time of the write, not only at the opening.
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  // KEY_READ does not help here, because the subkey does not exist and opening it would mean
  // creating it.
  EXPECT_EQ(RegCreateKeyExW(key, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Q"), ERROR_ACCESS_DENIED);
  // Reading goes on; an existing key opens for reading through either call.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Q", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(sub, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  // Still the first value, so the refused write and deletes changed nothing.
  EXPECT_EQ(value, 1u);
  RegCloseKey(sub);
  // The user's own hive stays writable.
  EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Q", u"v", REG_DWORD, &two, 4), ERROR_SUCCESS);

  // The spooler's own work acts as the local system.
  QvBeginActingAsSystem();
  EXPECT_TRUE(QvHasAdministratorRights());
  // The same handle and the same call that failed above now succeed, although QV_ADMIN is still
  // "0".
  EXPECT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_SUCCESS);
  QvEndActingAsSystem();
  // The rights end with the bracket; they do not stick to the process.
  EXPECT_FALSE(QvHasAdministratorRights());
  RegCloseKey(key);
}

TEST_F(AccessTest, DriverFolderRefusesWritesOfUsers) {
  const char16_t* file = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\a.dat";
  // Called for its effect, with the result dropped: CREATE_NEW below makes a file but no folders,
  // so the driver folder has to exist.
  QvPrinterDriverDirectory();
  HANDLE h = Create(file, GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The source of the copies lies outside the driver folder and is written before the rights are
  // withdrawn.
  WriteRootFile(u"C:\\Windows\\other.dat", "x");

  AsUser();
  EXPECT_EQ(Create(file, GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // Asking only to read is still refused, since CREATE_NEW would add a file. The folder is spelled
  // in capitals to show that the match ignores case.
  EXPECT_EQ(Create(u"C:\\Windows\\System32\\spool\\DRIVERS\\W32X86\\3\\b.dat", GENERIC_READ, CREATE_NEW),
            INVALID_HANDLE_VALUE);
  // FALSE permits overwriting, so the existing target is not what makes the copy fail.
  EXPECT_FALSE(CopyFileW(u"C:\\Windows\\other.dat", file, FALSE));
  EXPECT_FALSE(DeleteFileW(file));
  // The destination is outside the folder; the move is refused because it would take the driver
  // file away.
  EXPECT_FALSE(MoveFileW(file, u"C:\\Windows\\moved.dat"));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\4", nullptr));
  h = Create(file, GENERIC_READ, OPEN_EXISTING);  // reading is allowed
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Elsewhere a user writes as before.
  h = Create(u"C:\\Windows\\Temp\\u.dat", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  QvBeginActingAsSystem();
  // Repeats the copy that was refused above, which shows that only the missing rights stopped it.
  EXPECT_TRUE(CopyFileW(u"C:\\Windows\\other.dat", file, FALSE));
  QvEndActingAsSystem();
}

TEST_F(AccessTest, FileTimesKeepACreationTimeTheFileSystemCannotHold) {
  const FILETIME fixed = QvUInt64ToFileTime(0x01BF1FCB28068000ull);  // 1999-10-26 16:00 UTC
  HANDLE h = Create(u"C:\\t.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Linux lets a program set access and modification times but not a file's birth time, so the
  // creation time has to be kept by other means.
  ASSERT_TRUE(SetFileTime(h, &fixed, &fixed, &fixed));
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  EXPECT_EQ(QvFileTimeToUInt64(c), 0x01BF1FCB28068000ull);
  EXPECT_EQ(QvFileTimeToUInt64(a), 0x01BF1FCB28068000ull);
  EXPECT_EQ(QvFileTimeToUInt64(w), 0x01BF1FCB28068000ull);
  CloseHandle(h);
  WIN32_FIND_DATAW d;
  // The handle is closed and the lookup goes by path, so the creation time must have been stored
  // with the file and not with the handle.
  HANDLE f = FindFirstFileW(u"C:\\t.bin", &d);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(QvFileTimeToUInt64(d.ftCreationTime), 0x01BF1FCB28068000ull);
  FindClose(f);
  // A handle opened for reading cannot set times.
  h = Create(u"C:\\t.bin", GENERIC_READ, OPEN_EXISTING);
  // Null pointers leave the other two times alone; the read-only handle alone is reason enough to
  // refuse.
  EXPECT_FALSE(SetFileTime(h, &fixed, nullptr, nullptr));
  CloseHandle(h);
}

TEST_F(AccessTest, VersionRecordAnswersTranslationAndProductVersion) {
  WriteRootFile(u"C:\\Windows\\System32\\tool.exe", "MZ");
  DWORD handle = 1;
  // The file holds just two bytes and has no version record yet, which shows as size 0 with its
  // own error code.
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Windows\\System32\\tool.exe", &handle), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
  ASSERT_TRUE(QvSetFileProductVersion(u"C:\\Windows\\System32\\tool.exe", u"1.10"));
  DWORD size = GetFileVersionInfoSizeW(u"C:\\Windows\\System32\\tool.exe", &handle);
  ASSERT_GT(size, 0u);
  // VerQueryValueW returns pointers into this block, so it has to outlive every use of p.
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(u"C:\\Windows\\System32\\tool.exe", 0, size, block.data()));
  LPVOID p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &p, &len));
  ASSERT_EQ(len, 4u);
  const WORD* t = static_cast<WORD*>(p);
  // The record holds two 16-bit words, language first: 0x0409 and 0x04B0 make 0x040904B0. Reading
  // them as one little-endian DWORD would swap the halves.
  DWORD translation = DWORD(t[0]) << 16 | t[1];
  EXPECT_EQ(translation, 0x040904B0u);
  // The path names the translation with eight hex digits, so the leading zero must be kept:
  // "040904b0".
  std::u16string sub = QvFormatStringW(u"\\StringFileInfo\\%08x\\ProductVersion", translation);
  ASSERT_TRUE(VerQueryValueW(block.data(), sub.c_str(), &p, &len));
  EXPECT_EQ(std::u16string(static_cast<WCHAR*>(p)), u"1.10");
  // For text the length counts characters with the terminator, 4 + 1 for "1.10", whereas the
  // translation above was measured in bytes.
  EXPECT_EQ(len, 5u);
  // A translation the record does not list gets no answer, not the text of another one.
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\04070000\\ProductVersion", &p, &len));
}

TEST_F(AccessTest, VersionRecordAnswersTheFixedFileInfo) {
  const char16_t* tool = u"C:\\Windows\\System32\\tool.exe";
  WriteRootFile(tool, "MZ");
  ASSERT_TRUE(QvSetFileFixedVersion(tool, 0x00000001, 0x00040000, 0x00010000, 0x000A0000));
  DWORD size = GetFileVersionInfoSizeW(tool, nullptr);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(tool, 0, size, block.data()));
  LPVOID p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &p, &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(p);
  EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(info->dwFileVersionMS, 1u);
  EXPECT_EQ(info->dwFileVersionLS, 0x40000u);
  EXPECT_EQ(info->dwProductVersionMS, 0x10000u);
  EXPECT_EQ(info->dwProductVersionLS, 0xA0000u);
  // No product-version text was given: only the fixed part answers.
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductVersion", &p, &len));
  // Four zeros take the fixed part away. With no product-version text either, nothing is left of
  // the record and the size is 0 again.
  ASSERT_TRUE(QvSetFileFixedVersion(tool, 0, 0, 0, 0));
  EXPECT_EQ(GetFileVersionInfoSizeW(tool, nullptr), 0u);
}

TEST_F(AccessTest, AccessListsAreKeptWithFilesAndKeys) {
  // A protected list that gives administrators and the system full access and everyone read
  // access. Its spelling matters, because the text read back is compared with it character by
  // character.
  const char16_t* sddl = u"D:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;GR;;;WD)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
  // Each string breaks one rule: nothing at all, an unknown entry type, an unknown account, five
  // fields where an entry has six, an unknown section, and a missing closing bracket.
  for (const char16_t* bad : {u"", u"D:(X;;GA;;;BA)", u"D:(A;;GA;;;XX)", u"D:(A;;GA;;BA)", u"Q:BA", u"D:P(A;;GA;;;BA"}) {
    PSECURITY_DESCRIPTOR other = nullptr;
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(bad, SDDL_REVISION_1, &other, nullptr))
        << QvUtf16ToUtf8(bad);
  }

  WriteRootFile(u"C:\\acl.bin", "x");
  ASSERT_TRUE(SetFileSecurityW(u"C:\\acl.bin", DACL_SECURITY_INFORMATION, sd));
  DWORD needed = 0;
  // With no buffer the call fails but reports the size, which the second call then uses.
  EXPECT_FALSE(GetFileSecurityW(u"C:\\acl.bin", DACL_SECURITY_INFORMATION, nullptr, 0, &needed));
  std::string buffer(needed, '\0');
  ASSERT_TRUE(GetFileSecurityW(u"C:\\acl.bin", DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed));
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  // Equal text means that the protection flag, the order of the entries and their rights all
  // survived the round trip.
  EXPECT_EQ(std::u16string(text), sddl);
  LocalFree(text);

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
  // The key stores the same list as the file, so the buffer from above is large enough. The size
  // goes in as the room available.
  DWORD size = DWORD(buffer.size());
  ASSERT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(), &size), ERROR_SUCCESS);
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  EXPECT_EQ(std::u16string(text), sddl);
  LocalFree(text);
  AsUser();
  // The handle has full access and the list is unchanged, but setting it still needs administrator
  // rights.
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  // Freed last, because the descriptor is passed again in the refused call just above.
  LocalFree(sd);
}

// A folder whose access list lets every user add to it is shared like /tmp;
// one that lets them read only keeps its mode.
TEST_F(AccessTest, AFolderEveryUserMayAddToIsShared) {
  // The first three lists let a broad group write: authenticated users, everyone, or the built-in
  // users. ReadOnly gives full access to administrators alone, which does not make a folder
  // shared, and Denied leaves authenticated users with reading only.
  const struct {
    const char16_t* folder;
    const char16_t* sddl;
    mode_t mode;
  } cases[] = {
      {u"C:\\Modify", u"D:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)", 01777},
      {u"C:\\Everyone", u"D:(A;;FRFW;;;WD)", 01777},
      {u"C:\\Users2", u"D:(A;;GA;;;BU)", 01777},
      {u"C:\\ReadOnly", u"D:P(A;;GA;;;BA)(A;;GR;;;WD)", 0755},
      {u"C:\\Denied", u"D:(D;;GA;;;WD)(A;;0x1200a9;;;AU)", 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QvUtf16ToUtf8(c.folder));
    ASSERT_TRUE(CreateDirectoryW(c.folder, nullptr));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd, nullptr));
    EXPECT_TRUE(SetFileSecurityW(c.folder, DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    struct stat st;
    ASSERT_EQ(stat(RealPath(c.folder).c_str(), &st), 0);
    // The mask has four octal digits to keep the sticky bit. In 01777 that bit lets everybody add
    // entries but keeps them from removing those of others.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

}  // namespace

namespace {

// What another local account may do in a root that root installed: the
// test runs as root and does the other account's part in a child that
// changes to the uid of "nobody".
class AnotherAccount : public QvSystemRootTest {
 protected:
  static constexpr uid_t kUid = 65534;
  // Runs `body` as the other account with the identity settings unset; the
  // child's exit code is the number of the first check that failed.
  int RunAs(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      // The group has to change first: once the uid is given up, the process may no longer change
      // its gid. Code 100 stays clear of the numbers of the checks.
      if (setgid(kUid) != 0 || setuid(kUid) != 0) _exit(100);
      // An empty setting counts as unset, so name and rights follow the uid from here on.
      QvSetSetting("QV_USER", "");
      QvSetSetting("QV_ADMIN", "");
      // _exit skips exit handlers and destructors, so the child does not run the fixture's cleanup
      // on the root its parent still uses.
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, so a crash cannot pass for the success code 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(AnotherAccount, ReadsTheMachineAndWritesOnlyItsOwnHive) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second account";
  // The other account needs search permission on the root folder to reach anything inside it.
  chmod(Root().c_str(), 0755);
  DWORD one = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Q", u"v", REG_DWORD, &one, 4), ERROR_SUCCESS);
  // The child later writes 2 under the same key and value name; finding 1 here afterwards shows
  // that the two hives are separate.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Q", u"mine", REG_DWORD, &one, 4), ERROR_SUCCESS);

  // The child reports through its return value, since a failed gtest check there would not reach
  // the parent process.
  int failed = RunAs([] {
    struct passwd* pw = getpwuid(kUid);
    // Follows the rule of QvUserName: the login name, or "uid" and the number where the system has
    // no such account.
    std::u16string name = pw ? QvUtf8ToUtf16(pw->pw_name) : u"uid65534";
    if (QvUserName() != name || QvIsAdministrator()) return 1;
    DWORD v = 0, size = 4, two = 2;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Q", u"v", RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS ||
        v != 1)
      return 2;
    if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Q", u"v", REG_DWORD, &two, 4) != ERROR_ACCESS_DENIED) return 3;
    // Claiming administrator rights does not open a database the account
    // may not write.
    QvSetSetting("QV_ADMIN", "1");
    if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Q", u"v", REG_DWORD, &two, 4) != ERROR_ACCESS_DENIED) return 4;
    QvSetSetting("QV_ADMIN", "");
    // Its own settings go to its own hive, in its own folder.
    if (RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Q", u"mine", REG_DWORD, &two, 4) != ERROR_SUCCESS) return 5;
    // The size is both input and output, so it is set again before the buffer is reused.
    size = 4;
    if (RegGetValueW(HKEY_CURRENT_USER, u"Software\\Q", u"mine", RRF_RT_REG_DWORD, nullptr, &v, &size) !=
            ERROR_SUCCESS ||
        v != 2)
      return 6;
    struct stat folder, hive;
    std::string real = QvWindowsToLinuxPath(u"C:\\Users\\" + name);
    // The profile folder must belong to the account and be closed to all others, which is what
    // keeps its hive private.
    if (stat(real.c_str(), &folder) != 0 || folder.st_uid != kUid || (folder.st_mode & 0777) != 0700) return 7;
    if (stat((real + "/NTUSER.DAT").c_str(), &hive) != 0 || hive.st_uid != kUid) return 8;
    // Another user's hive is not its to read.
    HKEY other = nullptr;
    // "User" is the name root goes by, so this is the hive the parent wrote to. It appears as
    // missing, not as forbidden.
    if (RegOpenKeyExW(HKEY_USERS, u"User\\Software\\Q", 0, KEY_READ, &other) != ERROR_FILE_NOT_FOUND) return 9;
    // It prints: its job's record is its own in the shared spool folder.
    HANDLE file = CreateFileW(u"C:\\Windows\\System32\\spool\\PRINTERS\\x.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 10;
    CloseHandle(file);
    return 0;
  });
  // A failure prints the number of the check that stopped the child: 6, for example, means its own
  // value did not read back as 2.
  EXPECT_EQ(failed, 0);

  // Root's own value is as it was; the other account's hive is listed.
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"Software\\Q", u"mine", RRF_RT_REG_DWORD, nullptr, &v, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  std::vector<std::u16string> users;
  WCHAR name[64];
  for (DWORD i = 0;; ++i) {
    // The call replaces n with the length of the name found, so the full capacity is set again for
    // each key.
    DWORD n = 64;
    if (RegEnumKeyExW(HKEY_USERS, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    users.push_back(name);
  }
  // Root's own hive and the one the child created.
  EXPECT_EQ(users.size(), 2u);
}

}  // namespace

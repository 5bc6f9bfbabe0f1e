// Files and folders through the system root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "testsupport/system_root.h"
#include "win32/crt.h"
#include "win32/windows.h"

namespace {

// The fixture gives each test a Windows system root kept in a Linux folder. The tests act through
// the Windows calls on paths such as C:\Data and check the outcome either through the same calls
// or in the real folder below Root(), where drive C: is the folder "c".
class Files : public QvSystemRootTest {
 protected:
  // The default share of 0 lets no second open of the same file succeed while the handle lives. A
  // nonzero flags value takes the place of FILE_ATTRIBUTE_NORMAL and is not added to it.
  static HANDLE Open(const char16_t* path, DWORD access, DWORD disposition, DWORD share = 0, DWORD flags = 0) {
    return CreateFileW(path, access, share, nullptr, disposition, flags ? flags : FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // CREATE_ALWAYS makes the file or empties an existing one. The handle is closed before
  // returning, since with share 0 it would block the calls that follow in the test. Empty text is
  // a successful write of 0 bytes.
  static bool Put(const char16_t* path, const std::string& text) {
    HANDLE h = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A write that succeeds but stores fewer bytes than asked counts as a failure. The leading ::
    // picks the global API function even where the class scope holds the same name.
    bool ok = ::WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
    CloseHandle(h);
    return ok;
  }
  // Reads the names as stored on disk. The Windows calls accept a name in whatever case, so they
  // can't show which spelling survived. The folder is a Linux path below Root() and must be
  // spelled exactly, as in "c/Folder". The set makes the result independent of the directory's
  // order.
  std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Root() + "/" + folder))
      names.insert(e.path().filename().string());
    return names;
  }
};

TEST_F(Files, PathsMapIntoTheRootCaseInsensitively) {
  // This spelling is the one stored on disk; the lookups below use others and must arrive at it.
  WriteRootFile(u"C:\\Data\\Sub\\File.TXT", "x");
  EXPECT_EQ(RealPath(u"c:\\DATA\\sub\\file.txt"), Root() + "/c/Data/Sub/File.TXT");
  // Parts that don't exist keep the caller's spelling; just the drive letter is turned to lower
  // case.
  EXPECT_EQ(RealPath(u"D:\\new\\Thing"), Root() + "/d/new/Thing");
  // Slashes of both kinds separate parts, and "." and ".." are resolved: data/./sub/../SUB becomes
  // data/SUB, which matches the stored Data/Sub.
  EXPECT_EQ(RealPath(u"C:/data/./sub/../SUB/file.txt"), Root() + "/c/Data/Sub/File.TXT");
  EXPECT_EQ(QvLinuxToWindowsPath(Root() + "/c/Data/Sub"), u"C:\\Data\\Sub");
  // A Linux path outside the root has no Windows name, which is reported as an empty string.
  EXPECT_EQ(QvLinuxToWindowsPath("/etc/passwd"), u"");
  // Relative paths resolve against the current directory.
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\data"));
  WCHAR full[MAX_PATH];
  LPWSTR part = nullptr;
  // The count leaves out the terminator: "C:\data\" is 8 characters, "sub\" 4 and "x.txt" 5,
  // together 17. The folder keeps the spelling given to SetCurrentDirectoryW, "data", not the
  // stored "Data", while the drive letter becomes upper case.
  EXPECT_EQ(GetFullPathNameW(u"sub\\x.txt", MAX_PATH, full, &part), 17u);
  EXPECT_EQ(std::u16string(full), u"C:\\data\\sub\\x.txt");
  // The part pointer leads to the file name inside the full buffer.
  EXPECT_EQ(std::u16string(part), u"x.txt");
  EXPECT_NE(GetFileAttributesW(u"SUB\\file.txt"), INVALID_FILE_ATTRIBUTES);
  // The character | can't be part of a Windows name, so the error tells of a bad name and not of a
  // missing file.
  EXPECT_EQ(GetFileAttributesW(u"C:\\bad|name"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
}

TEST_F(Files, CreateAndRenameReuseAnExistingEntry) {
  ASSERT_TRUE(Put(u"C:\\Report.Txt", "first"));
  ASSERT_TRUE(Put(u"C:\\REPORT.TXT", "second"));  // replaces the same entry
  ASSERT_TRUE(Put(u"C:\\other.txt", "other"));
  // The target matches the entry Report.Txt in another case. The move must replace its content and
  // keep its spelling, so that no second entry differing only in case appears beside it.
  ASSERT_TRUE(MoveFileExW(u"C:\\other.txt", u"C:\\report.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Entries("c").count("Report.Txt"), 1u);
  EXPECT_EQ(Entries("c").count("report.txt"), 0u);
  EXPECT_EQ(ReadRootFile(u"C:\\Report.Txt"), "other");
  // A change of case only renames the entry.
  ASSERT_TRUE(MoveFileW(u"C:\\report.txt", u"C:\\REPORT.txt"));
  // Here the existing target is the source itself, so it must not count as a conflict although the
  // replace flag is absent.
  EXPECT_EQ(Entries("c").count("REPORT.txt"), 1u);
  // Without the replace flag an existing target stays.
  ASSERT_TRUE(Put(u"C:\\a.txt", "a"));
  // The entry is now spelled REPORT.txt and still blocks a target that differs only in case.
  EXPECT_FALSE(MoveFileW(u"C:\\a.txt", u"C:\\Report.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Folder", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\FOLDER", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  // TRUE forbids overwriting. The first copy makes a new entry with the spelling given, A.TXT; the
  // second finds it under a.txt and fails. A copy reports ERROR_FILE_EXISTS where the move above
  // reported ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(CopyFileW(u"C:\\a.txt", u"c:\\folder\\A.TXT", TRUE));
  EXPECT_FALSE(CopyFileW(u"C:\\a.txt", u"c:\\FOLDER\\a.txt", TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  // The refused copy has left no second entry.
  EXPECT_EQ(Entries("c/Folder"), (std::set<std::string>{"A.TXT"}));
}

TEST_F(Files, DispositionsAndErrors) {
  // Each row pairs a disposition with the file's presence beforehand. The last error counts on
  // success too: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file and still report
  // ERROR_ALREADY_EXISTS, which is how a caller learns that the file was there.
  struct Case {
    DWORD disposition;
    bool exists;
    bool ok;
    DWORD error;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS},      {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS},   {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {OPEN_EXISTING, true, true, ERROR_SUCCESS},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS},     {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    // Removes what the previous row left. The result is ignored because the file may be missing;
    // in that case the delete leaves an error behind, so a row expecting ERROR_SUCCESS also shows
    // that CreateFileW resets the last error.
    DeleteFileW(u"C:\\f.bin");
    if (c.exists) {
      ASSERT_TRUE(Put(u"C:\\f.bin", "data"));
    }
    HANDLE h = Open(u"C:\\f.bin", GENERIC_READ | GENERIC_WRITE, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.ok) << c.disposition << c.exists;
    // The error is read before CloseHandle, which could change it.
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << c.exists;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // A missing parent folder gives ERROR_PATH_NOT_FOUND, while a missing file in an existing folder
  // gives ERROR_FILE_NOT_FOUND. The two deletes below keep the same distinction.
  EXPECT_EQ(Open(u"C:\\NoFolder\\f.bin", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // A folder can't be opened like a file without FILE_FLAG_BACKUP_SEMANTICS; the error is a
  // denial, not a missing path.
  EXPECT_EQ(Open(u"C:\\Windows", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(u"C:\\missing"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileW(u"C:\\nofolder\\missing"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, ReadWriteSeekAndSize) {
  HANDLE h = Open(u"C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(::WriteFile(h, "0123456789", 10, &n, nullptr));
  // The write left the position at 10. After the move to 4, reading 3 bytes yields "456" and
  // leaves the position at 7.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  char buffer[16] = {};
  ASSERT_TRUE(::ReadFile(h, buffer, 3, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "456");
  // The end is at 10, so -2 leads to 8. Only "89" remains, and a read of 16 bytes succeeds with 2.
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 8u);
  ASSERT_TRUE(::ReadFile(h, buffer, 16, &n, nullptr));
  EXPECT_EQ(n, 2u);
  ASSERT_TRUE(::ReadFile(h, buffer, 16, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  // The position is 10, and 10 - 20 would be negative. The error code is needed as well, because
  // INVALID_SET_FILE_POINTER can also be the low half of a valid large position.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  // Position 3 differs from the end of the file, so the check after the refused seek would notice
  // if the position had moved to the end first.
  SetFilePointer(h, 3, nullptr, FILE_BEGIN);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 3u);  // a refused seek leaves the position
  SetFilePointer(h, 5, nullptr, FILE_BEGIN);
  // The file is cut at the current position, so its size goes from 10 to 5.
  ASSERT_TRUE(SetEndOfFile(h));
  // Starting at 1 makes the later 0 prove that GetFileSize wrote the high half.
  DWORD high = 1;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  // This handle may only read, so the write fails because of the handle's own access. Its share
  // mode admits further readers but no writer and no deletion.
  HANDLE r = Open(u"C:\\rw.bin", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  EXPECT_FALSE(::WriteFile(r, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // Sharing: a second writer is refused while the first does not share writing.
  EXPECT_EQ(Open(u"C:\\rw.bin", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  // A second reader is accepted, since both handles ask only to read and both share reading.
  HANDLE r2 = Open(u"C:\\rw.bin", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  EXPECT_NE(r2, INVALID_HANDLE_VALUE);
  // Neither open handle shares deletion. Once both are closed, the same call succeeds.
  EXPECT_FALSE(DeleteFileW(u"C:\\rw.bin"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  CloseHandle(r2);
  CloseHandle(r);
  EXPECT_TRUE(DeleteFileW(u"C:\\rw.bin"));
  // A handle value that was closed before is refused with an error.
  EXPECT_FALSE(CloseHandle(r));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Files, AttributesReadOnlyAndDeleteOnClose) {
  ASSERT_TRUE(Put(u"C:\\ro.txt", "x"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(GetFileAttributesW(u"C:\\Windows") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesW(u"C:\\ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
  // The read-only attribute blocks both opening for writing and deletion.
  EXPECT_EQ(Open(u"C:\\ro.txt", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));
  // FILE_ATTRIBUTE_NORMAL stands for no other attribute, so setting it clears the read-only one
  // and lets the delete succeed.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(u"C:\\ro.txt"));
  // The file can be seen by name while the handle is open and disappears when it is closed.
  HANDLE h = Open(u"C:\\temp.bin", GENERIC_WRITE, CREATE_NEW, 0, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(GetFileAttributesW(u"C:\\temp.bin"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\temp.bin"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
  ASSERT_TRUE(Put(u"C:\\d\\x", "x"));
  // A folder must be empty before it can go. The file inside is deleted first, and then the same
  // call succeeds.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\D"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(DeleteFileW(u"C:\\d\\X"));
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\D"));
}

TEST_F(Files, FindWithWildcards) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\F", nullptr));
  // The names are created out of order and in mixed case, so the expected lists below show the
  // search's own order and its matching without regard to case.
  for (const char16_t* name : {u"C:\\F\\b.ini", u"C:\\F\\A.INI", u"C:\\F\\c.txt", u"C:\\F\\noext"})
    ASSERT_TRUE(Put(name, ""));
  // Returns the matches in the order delivered. FindFirstFileW already fills in the first match,
  // so the loop stores a name before it asks for the next. A search that finds nothing returns an
  // empty list.
  auto find = [](const char16_t* pattern) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(d.cFileName);
    while (FindNextFileW(h, &d));
    // The loop must end because the matches ran out, not through another failure. This is checked
    // before FindClose can change the error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    FindClose(h);
    return names;
  };
  EXPECT_EQ(find(u"c:\\f\\*.ini"), (std::vector<std::u16string>{u"A.INI", u"b.ini"}));
  // "*.*" also matches a name without a dot, and the folder's own entries "." and ".." come first.
  EXPECT_EQ(find(u"C:\\F\\*.*"), (std::vector<std::u16string>{u".", u"..", u"A.INI", u"b.ini", u"c.txt", u"noext"}));
  // The question mark stands for one character here, so c.txt matches.
  EXPECT_EQ(find(u"C:\\F\\?.TXT"), (std::vector<std::u16string>{u"c.txt"}));
  // A pattern without wildcards finds the one entry and returns its stored spelling.
  EXPECT_EQ(find(u"C:\\F\\NOEXT"), (std::vector<std::u16string>{u"noext"}));
  WIN32_FIND_DATAW d;
  // An existing folder without a match and a missing folder give different errors.
  EXPECT_EQ(FindFirstFileW(u"C:\\F\\*.doc", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(u"C:\\Nope\\*", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, SpecialFoldersAndTempFiles) {
  WCHAR path[MAX_PATH];
  struct Case {
    int csidl;
    const char16_t* want;
  } cases[] = {
      {CSIDL_APPDATA, u"C:\\Users\\User\\AppData\\Roaming"},
      {CSIDL_LOCAL_APPDATA, u"C:\\Users\\User\\AppData\\Local"},
      {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
      {CSIDL_WINDOWS, u"C:\\Windows"},
      {CSIDL_SYSTEM, u"C:\\Windows\\System32"},
      {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
      {CSIDL_COMMON_STARTUP | CSIDL_FLAG_CREATE, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
  };
  // Each folder must exist after the call, although only the last row passes CSIDL_FLAG_CREATE.
  for (const auto& c : cases) {
    ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), c.want);
    EXPECT_NE(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);  // the folder exists
  }
  // The earlier call returned a path below Users\User; the next must follow the changed setting
  // and not a remembered path. The temporary folder further down uses the new name too.
  QvSetSetting("QV_USER", "Ann");
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\Ann\\AppData\\Roaming");
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);
  // On success the length excludes the terminator: "C:\Windows" has 10 characters.
  EXPECT_EQ(GetWindowsDirectoryW(path, MAX_PATH), 10u);
  EXPECT_EQ(GetSystemWindowsDirectoryW(path, MAX_PATH), 10u);
  // On failure the terminator is included: "C:\Windows\System32" has 19 characters, so 20 are
  // needed.
  EXPECT_EQ(GetSystemDirectoryW(path, 5), 20u);  // too small: the size needed
  EXPECT_EQ(QvPrinterDriverDirectory(), u"C:\\Windows\\System32\\spool\\drivers\\W32X86");
  EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3"), INVALID_FILE_ATTRIBUTES);
  // Temporary files: unique, created empty, in the user's temporary folder.
  WCHAR temp[MAX_PATH], first[MAX_PATH], second[MAX_PATH];
  // The length includes the closing backslash, so n is also the index at which a file name begins
  // in the checks below.
  DWORD n = GetTempPathW(MAX_PATH, temp);
  EXPECT_EQ(std::u16string(temp, n), u"C:\\Users\\Ann\\AppData\\Local\\Temp\\");
  // The number 0 asks for a unique name and creates the file, which is why the second call can't
  // return the first name again.
  ASSERT_NE(GetTempFileNameW(temp, u"temp", 0, first), 0u);
  ASSERT_NE(GetTempFileNameW(temp, u"temp", 0, second), 0u);
  EXPECT_NE(std::u16string(first), std::u16string(second));
  // Only the first three characters of the prefix are used, so "temp" becomes "tem".
  EXPECT_EQ(std::u16string(first).substr(n, 3), u"tem");
  EXPECT_NE(GetFileAttributesW(first), INVALID_FILE_ATTRIBUTES);
  // A nonzero number is taken as it is and written in hexadecimal: 0x1A with the prefix "qn" gives
  // qn1A.TMP, and the number is also the result.
  EXPECT_EQ(GetTempFileNameW(temp, u"qn", 0x1A, first), 0x1Au);
  EXPECT_EQ(std::u16string(first).substr(n), u"qn1A.TMP");
  EXPECT_EQ(GetTempFileNameW(u"C:\\NoSuchFolder", u"x", 0, first), 0u);
}

TEST_F(Files, AnsiFormsAndTheRuntimesStatusAndRename) {
  ASSERT_TRUE(CreateDirectoryA("C:\\A", nullptr));
  EXPECT_FALSE(CreateDirectoryA("c:\\a", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(Put(u"C:\\A\\caf\u00e9.txt", "12345"));
  ASSERT_TRUE(Put(u"C:\\A\\other.txt", "x"));
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\A\\*.txt", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(d.cFileName, "caf\xe9.txt");  // in the ANSI code page
  EXPECT_EQ(d.nFileSizeLow, 5u);
  ASSERT_TRUE(FindNextFileA(h, &d));
  EXPECT_STREQ(d.cFileName, "other.txt");
  EXPECT_FALSE(FindNextFileA(h, &d));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  FindClose(h);
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\A"));
  char current[8];
  // "C:\A" has 4 characters. With room for 0 or 4 the result is 5, the size needed with the
  // terminator; with room for 8 it is 4, the length without it.
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), 5u);
  EXPECT_EQ(GetCurrentDirectoryA(4, current), 5u);
  EXPECT_EQ(GetCurrentDirectoryA(sizeof current, current), 4u);
  EXPECT_STREQ(current, "C:\\A");

  crt::Stat32i64 st{};
  // The runtime's functions find names in whatever case as well, but report failure through errno
  // with the CRT_ values.
  ASSERT_EQ(crt::stat32i64("c:\\a\\OTHER.TXT", &st), 0);
  EXPECT_EQ(st.st_size, 1);
  EXPECT_EQ(st.st_mode & crt::S_IFREG_, crt::S_IFREG_);
  ASSERT_EQ(crt::stat32i64("C:\\A", &st), 0);
  EXPECT_EQ(st.st_mode & crt::S_IFDIR_, crt::S_IFDIR_);
  EXPECT_EQ(crt::stat32i64("C:\\A\\none", &st), -1);
  EXPECT_EQ(errno, CRT_ENOENT);
  // rename never replaces: an existing new name is EACCES.
  EXPECT_EQ(crt::rename("C:\\A\\other.txt", "C:\\A\\caf\xe9.txt"), -1);
  EXPECT_EQ(errno, CRT_EACCES);
  EXPECT_EQ(crt::rename("C:\\A\\none", "C:\\A\\x"), -1);
  EXPECT_EQ(errno, CRT_ENOENT);
  // This also shows that the refused rename above left its source in place.
  EXPECT_EQ(crt::rename("C:\\A\\other.txt", "C:\\A\\moved.txt"), 0);
  EXPECT_EQ(ReadFile(u"C:\\A\\moved.txt"), "x");
  EXPECT_TRUE(DeleteFileA("C:\\A\\moved.txt"));
  EXPECT_FALSE(DeleteFileA("C:\\A\\moved.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

}  // namespace

namespace {

// Returns the permission bits together with the sticky, setuid and setgid bits. A path that can't
// be examined gives 0, which equals no expected mode, so a missing entry fails its row.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every account reads what the machine holds, whatever the umask: shared
// folders are like /tmp, a user's own folder is private.
TEST_F(Files, TheRootIsReadableByEveryAccountAndEachUserFolderIsPrivate) {
  // Under this umask a folder requested as 0755 would end up as 0700. The calls below must still
  // produce the wider modes. The umask belongs to the whole process, so it is put back before the
  // checks.
  mode_t old = umask(077);
  WCHAR path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
  HANDLE h = Open(u"C:\\Windows\\made.dat", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\ProgramData\\Shared", nullptr));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Q", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  umask(old);
  // 01777 lets every account create entries but remove only its own. The 0700 on c/Users/User
  // closes off everything beneath it, so Roaming stays private to other accounts despite its own
  // 0755.
  const struct {
    const char* path;
    mode_t mode;
  } cases[] = {
      {"c/Windows", 0755},
      {"c/Windows/made.dat", 0644},
      {"c/ProgramData/Shared", 0755},
      {"c/Windows/System32/spool/drivers/W32X86/3", 0755},
      {"c/Users", 01777},
      {"c/Windows/Temp", 01777},
      {"c/Windows/System32/spool/PRINTERS", 01777},
      {"c/Users/Public", 0755},
      {"c/Users/User", 0700},
      {"c/Users/User/AppData/Roaming", 0755},
      {"registry.db", 0644},
      {"registry.gen", 0644},
  };
  for (const auto& c : cases) EXPECT_EQ(ModeOf(Root() + "/" + c.path), c.mode) << c.path;
}

// The test below is not built on the Files fixture and can't reach its protected helper.
HANDLE Open(const char16_t* path, DWORD access, DWORD disposition) {
  return CreateFileW(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(SystemRootFolder, ARootIsMadeOnlyWhereAskedAndNeverAtAMissingPath) {
  QvScopedSystemRoot scope;
  const std::string missing = scope.Root() + "/missing/root";
  // From here on the root is a path whose parent is missing as well. Each of the next four calls
  // would have to create something there: a file, a folder, a user's folder and a registry value.
  QvSetSetting("QV_ROOT", missing);
  WCHAR path[MAX_PATH];
  EXPECT_EQ(Open(u"C:\\x.txt", GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Data", nullptr));
  EXPECT_NE(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
  // The 2 bytes are the terminator of the empty UTF-16 string.
  EXPECT_NE(RegSetKeyValueW(HKEY_CURRENT_USER, u"Software\\Q", u"v", REG_SZ, u"", 2), ERROR_SUCCESS);
  // The parent is checked, so even a partly created path would be noticed.
  EXPECT_FALSE(std::filesystem::exists(scope.Root() + "/missing"));
  EXPECT_FALSE(QvIsSystemRoot(missing));

  // Made on request: a missing folder with its parents, an empty one, one
  // that is a root already; not a folder that holds other things.
  ASSERT_TRUE(QvCreateSystemRoot());
  EXPECT_TRUE(QvIsSystemRoot(missing));
  EXPECT_TRUE(QvCreateSystemRoot());
  std::filesystem::create_directories(scope.Root() + "/empty");
  QvSetSetting("QV_ROOT", scope.Root() + "/empty");
  EXPECT_TRUE(QvCreateSystemRoot());
  // With this file inside, the folder is neither empty nor a root, so the request must be refused
  // without turning it into one.
  std::ofstream(scope.Root() + "/notes.txt") << "x";
  QvSetSetting("QV_ROOT", scope.Root());
  EXPECT_FALSE(QvCreateSystemRoot());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(QvIsSystemRoot(scope.Root()));
  // Points the setting back at the scope's own folder before the scope ends.
  QvSetSetting("QV_ROOT", scope.Root());
}

}  // namespace

namespace {

TEST_F(Files, ALinkIsAReparsePoint) {
  WriteRootFile(u"C:\\data\\file.txt", "x");
  // The links are made with the Linux call, one to a file and one to a folder.
  ASSERT_EQ(symlink((RealPath(u"C:\\data") + "/file.txt").c_str(), (RealPath(u"C:\\data") + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(RealPath(u"C:\\data").c_str(), RealPath(u"C:\\folder").c_str()), 0);
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\file.txt") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  // A link carries the reparse flag together with the kind of its target: archive for a file,
  // directory for a folder. The comparison is exact, so no further attribute may appear.
  EXPECT_EQ(GetFileAttributesW(u"C:\\data\\link.txt"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"C:\\folder"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

namespace {

// Listing and removing never reach through a link: the find data describe
// the link, and removing it keeps its target.
TEST_F(Files, LinksAreListedAndRemovedThemselves) {
  WriteRootFile(u"C:\\data\\file.txt", "x");
  WriteRootFile(u"C:\\data\\sub\\inner.txt", "y");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\jobs", nullptr));
  ASSERT_EQ(symlink((RealPath(u"C:\\data") + "/file.txt").c_str(), (RealPath(u"C:\\jobs") + "/flink").c_str()), 0);
  ASSERT_EQ(symlink((RealPath(u"C:\\data") + "/sub").c_str(), (RealPath(u"C:\\jobs") + "/dlink").c_str()), 0);
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(u"C:\\jobs\\*", &d);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::map<std::u16string, DWORD> seen;
  // The entries "." and ".." land in the map too and are not looked at. A link missing from the
  // listing would read as 0 and fail the checks below.
  do seen[d.cFileName] = d.dwFileAttributes;
  while (FindNextFileW(find, &d));
  FindClose(find);
  EXPECT_EQ(seen[u"dlink"], FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  // Only these two bits are compared: the link must be a reparse point and must not look like a
  // folder.
  EXPECT_EQ(seen[u"flink"] & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY), FILE_ATTRIBUTE_REPARSE_POINT);

  EXPECT_FALSE(RemoveDirectoryW(u"C:\\jobs\\flink"));  // a link to a file is no folder
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
  // The target folder still holds inner.txt. The removal succeeds because it concerns the link
  // alone, and the target's contents don't count.
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\jobs\\dlink"));
  EXPECT_TRUE(DeleteFileW(u"C:\\jobs\\flink"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\jobs\\dlink"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadFile(u"C:\\data\\sub\\inner.txt"), "y");
  EXPECT_EQ(ReadFile(u"C:\\data\\file.txt"), "x");
  // This works only after both links are gone, because the folder must be empty.
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\jobs"));
}

}  // namespace

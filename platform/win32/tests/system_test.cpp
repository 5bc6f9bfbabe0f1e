// Clocks, locale, identity, environment, version and random bytes, each
// through its setting.
#include <gtest/gtest.h>
#include <errno.h>

#include <thread>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// Checks the system calls whose answers depend on the machine, by fixing those answers through
// QvSetSetting and reading them back through the Win32 functions. A setting takes effect on the
// next call, so a test can change it midway and compare. Much of the checking concerns the length
// conventions, which differ from one function to another. The tests after this fixture's own cover
// message texts and impersonation tokens without it.
class System : public QvSystemRootTest {};

TEST_F(System, FixedClockAndTicks) {
  QvSetSetting("QV_CLOCK", "2024-02-29 23:59:58.500");
  QvSetSetting("QV_UTC_OFFSET", "90");
  SYSTEMTIME st;
  GetSystemTime(&st);
  // 29 February 2024 is a Thursday, day 4 when Sunday is 0.
  EXPECT_EQ(std::vector<int>({st.wYear, st.wMonth, st.wDay, st.wDayOfWeek, st.wHour, st.wMinute, st.wSecond,
                              st.wMilliseconds}),
            std::vector<int>({2024, 2, 29, 4, 23, 59, 58, 500}));
  GetLocalTime(&st);
  // The offset is in minutes: 23:59 plus 90 minutes is 01:29 on the next day, which here also
  // crosses into March.
  EXPECT_EQ(std::vector<int>({st.wMonth, st.wDay, st.wHour, st.wMinute}), std::vector<int>({3, 1, 1, 29}));
  FILETIME ft, back;
  GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME round;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &round));
  ASSERT_TRUE(SystemTimeToFileTime(&round, &back));
  EXPECT_EQ(QvFileTimeToUInt64(ft), QvFileTimeToUInt64(back));
  // Starts from a valid time, so that only the impossible 30 February can be the reason for the
  // refusal.
  SYSTEMTIME bad = round;
  bad.wDay = 30;
  bad.wMonth = 2;
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &back));
  // Fixed ticks; Sleep moves the fixed clocks instead of waiting.
  QvSetSetting("QV_TICKS", "1000");
  EXPECT_EQ(GetTickCount(), 1000u);
  // Adds 60000 to the 1000 ticks and moves the wall clock as well, from 23:59:58 to 00:00:58.
  Sleep(60000);
  EXPECT_EQ(GetTickCount64(), 61000u);
  GetSystemTime(&st);
  EXPECT_EQ(st.wMinute, 0);
  EXPECT_EQ(st.wSecond, 58);
  LARGE_INTEGER counter, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  // The performance counter follows the same ticks: 61000 ms are 61 whole seconds, whatever the
  // frequency is.
  EXPECT_EQ(counter.QuadPart / frequency.QuadPart, 61);
  QvSetSetting("QV_TICKS", "5");  // a new value restarts
  EXPECT_EQ(GetTickCount(), 5u);
}

TEST_F(System, LocaleIdentityAndVersion) {
  WCHAR text[16];
  // The result counts the terminator: 2 for "1", and 3 for "49" below.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, text, 16), 2);
  EXPECT_EQ(std::u16string(text), u"1");
  QvSetSetting("QV_COUNTRY", "49");
  QvSetSetting("QV_DECIMAL", ",");
  EXPECT_EQ(GetLocaleInfoW(GetUserDefaultLCID(), LOCALE_ICOUNTRY, text, 16), 3);
  EXPECT_EQ(std::u16string(text), u"49");
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, 16);
  EXPECT_EQ(std::u16string(text), u",");
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE, text, 16);
  EXPECT_EQ(std::u16string(text), u"1252");
  // A length of 0 asks for the size needed and leaves the buffer alone.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, 0), 2);
  // A real but short buffer is an error instead: 0 is returned, and the cause is in GetLastError.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY, text, 1), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

  DWORD size = 16;
  ASSERT_TRUE(GetUserNameW(text, &size));
  EXPECT_EQ(std::u16string(text), u"User");
  // GetUserNameW counts the terminator, so "User" gives 5, also when the call fails for lack of
  // room.
  EXPECT_EQ(size, 5u);
  size = 2;
  EXPECT_FALSE(GetUserNameW(text, &size));
  EXPECT_EQ(size, 5u);
  size = 16;
  ASSERT_TRUE(GetComputerNameW(text, &size));
  // GetComputerNameW on success counts the name without its terminator, unlike GetUserNameW above.
  EXPECT_EQ(size, 6u);
  EXPECT_TRUE(QvIsAdministrator());
  QvSetSetting("QV_ADMIN", "0");
  EXPECT_FALSE(QvIsAdministrator());

  OSVERSIONINFOW v{};
  // The caller states the size of the structure before the call; a size that fits no known layout
  // is refused, as with 3 below.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_GE(v.dwMajorVersion, 6u);
  QvSetSetting("QV_OS_VERSION", "5.1.2600");
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwMajorVersion, 5u);
  EXPECT_EQ(v.dwBuildNumber, 2600u);
  v.dwOSVersionInfoSize = 3;
  EXPECT_FALSE(GetVersionExW(&v));

  // One more than the largest signed 32-bit number, so a total that passed through an int would
  // not survive.
  QvSetSetting("QV_MEMORY", "2147483648");
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  ASSERT_TRUE(GlobalMemoryStatusEx(&m));
  EXPECT_EQ(m.ullTotalPhys, 2147483648ull);
  EXPECT_EQ(m.ullAvailPageFile, m.ullAvailPhys);  // the setting alone, no swap
  // 30 / 4 is 7.5, which rounds to 8, and -7.5 goes to -8: halves move away from zero. A divisor
  // of 0 gives -1 instead of a fault.
  EXPECT_EQ(MulDiv(10, 3, 4), 8);
  EXPECT_EQ(MulDiv(-10, 3, 4), -8);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

TEST_F(System, EnvironmentIsTheWindowsOne) {
  WCHAR text[256];
  ASSERT_GT(GetEnvironmentVariableW(u"windir", text, 256), 0u);
  EXPECT_EQ(std::u16string(text), u"C:\\Windows");
  DWORD n = GetEnvironmentVariableW(u"PATH", text, 256);
  // On success the result is the length without the terminator, so it can serve directly as the
  // string's length.
  EXPECT_EQ(std::u16string(text, n), u"C:\\Windows\\System32;C:\\Windows");
  ASSERT_TRUE(SetEnvironmentVariableW(u"QvVar", u"value"));
  EXPECT_EQ(GetEnvironmentVariableW(u"QVVAR", text, 3), 6u);  // too small: the size needed
  EXPECT_EQ(GetEnvironmentVariableW(u"qvvar", text, 256), 5u);
  // "value", the backslash and the unknown "%nothing%" left as it stands make 15 characters; the
  // terminator makes it 16.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%QvVar%\\%nothing%", text, 256), 16u);
  EXPECT_EQ(std::u16string(text), u"value\\%nothing%");
  // A null value removes the variable. The error code checked below tells this from a variable
  // that is merely empty.
  ASSERT_TRUE(SetEnvironmentVariableW(u"QvVar", nullptr));
  EXPECT_EQ(GetEnvironmentVariableW(u"QvVar", text, 256), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(System, RandomBytesFollowTheSeed) {
  unsigned char a[32], b[32], c[32];
  QvSetSetting("QV_RANDOM_SEED", "42");
  QvRandomBytes(a, sizeof a);
  QvSetSetting("QV_RANDOM_SEED", "43");
  QvRandomBytes(c, sizeof c);
  // Going back to 42 after 43 must start the sequence from its beginning, so b equals a rather
  // than continuing after it.
  QvSetSetting("QV_RANDOM_SEED", "42");
  QvRandomBytes(b, sizeof b);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  EXPECT_NE(std::memcmp(a, c, sizeof a), 0);
  QvSetSetting("QV_RANDOM_SEED", "");
  QvRandomBytes(a, sizeof a);
  QvRandomBytes(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace

namespace {

TEST(Messages, SystemTexts) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function allocates the text and stores its address
  // here, hence the cast of a pointer to the pointer. The caller releases it with LocalFree.
  LPWSTR text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::u16string(text), u"The system cannot find the file specified.\r\n");
  LocalFree(text);
  char narrow[128];
  // The code is passed as an HRESULT that wraps a Win32 error, and must lead to the text of the
  // error inside.
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0,
                           narrow, 128, nullptr),
            0u);
  EXPECT_STREQ(narrow, "Access is denied.\r\n");
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xBEEF, 0, narrow, 128, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MR_MID_NOT_FOUND));
}

}  // namespace

namespace {

// A failure of the file system keeps its cause up to the message the user
// reads.
TEST(Messages, FileSystemFailuresKeepTheirCause) {
  const struct {
    int error;
    const char16_t* text;
  } cases[] = {
      {ENOSPC, u"There is not enough space on the disk."},
      {EFBIG, u"The file size exceeds the limit allowed and cannot be saved."},
      {EIO, u"The request could not be performed because of an I/O device error."},
      {EACCES, u"Access is denied."},
  };
  for (const auto& c : cases) {
    // Follows the whole way of an error: errno to Win32 code, to HRESULT, to text. ENOSPC must
    // still speak of disk space at the end.
    DWORD code = QvErrorFromErrno(c.error);
    WCHAR text[256];
    // The width mask flag drops the line break that ends these texts in the test above.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                             DWORD(HRESULT_FROM_WIN32(code)), 0, text, 256, nullptr);
    ASSERT_GT(n, 0u) << c.error;
    EXPECT_EQ(std::u16string(text, n), c.text) << c.error;
  }
  // HRESULTs of other facilities have their texts too.
  WCHAR text[256];
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr,
                           DWORD(E_PRINTTICKET_FORMAT), 0, text, 256, nullptr),
            0u);
  EXPECT_EQ(std::u16string(text), u"The PrintTicket is not valid.");
}

}  // namespace

namespace {

TEST(Win32Tokens, ImpersonationNamesTheTokensUserOnTheThreadUntilReverted) {
  // Reads the name afresh on each call, on whichever thread calls it, which is what the comparison
  // between threads relies on.
  auto name = [] {
    WCHAR text[32];
    DWORD size = 32;
    return GetUserNameW(text, &size) ? std::u16string(text) : std::u16string(u"(failed)");
  };
  HANDLE alice = QvCreateUserToken(u"alice");
  ASSERT_NE(alice, nullptr);
  ASSERT_TRUE(ImpersonateLoggedOnUser(alice));
  EXPECT_EQ(name(), u"alice");
  std::u16string other;
  // Joined at once, so other is written before it is compared, while this thread is still
  // impersonating alice.
  std::thread([&] { other = name(); }).join();
  EXPECT_EQ(other, u"User");  // another thread acts as itself
  EXPECT_TRUE(RevertToSelf());
  EXPECT_EQ(name(), u"User");
  // Any other handle is no token.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  for (HANDLE h : {event, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x7777)}) {
    // Clears the error first, so that the code left by the previous handle cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_FALSE(ImpersonateLoggedOnUser(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  CloseHandle(event);
  CloseHandle(alice);
  // Once closed, the handle that worked before is refused like the others, and the thread keeps
  // its own user.
  EXPECT_FALSE(ImpersonateLoggedOnUser(alice));
  EXPECT_EQ(name(), u"User");
}

}  // namespace

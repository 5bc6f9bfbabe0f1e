// The registry database: types and exact sizes, case, enumeration, deletion,
// transactions and a second process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// Exercises the registry API against the system root the fixture provides, writing through one
// handle and reading back through another handle, another thread or another process. Create gives
// a test its key, and Run starts the helper program so that the same database is reached from
// outside this process. The later tests follow the generation number and the reads kept between
// calls, checking that writes, rollbacks and deletions show up where they should. Handles stay
// with the test that opened them and must be closed there.
class Registry : public QvSystemRootTest {
 protected:
  // Creates the key or opens it if it exists, with full access, and hands the handle to the
  // caller, who has to close it. The check is an EXPECT because gtest's ASSERT macros only work in
  // functions returning void, so a failed create is reported and the test still goes on with
  // whatever h holds.
  HKEY Create(HKEY root, const char16_t* path) {
    HKEY h = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disposition), ERROR_SUCCESS);
    return h;
  }
  // Runs the helper through popen and returns all it printed. The command line goes through a
  // shell, which is why callers put key paths in single quotes: unquoted, the shell would eat the
  // backslashes.
  static std::string Run(const std::string& args) {
    std::string out;
    FILE* p = popen((std::string(QV_REG_HELPER) + " " + args).c_str(), "r");
    char buffer[512];
    while (p && fgets(buffer, sizeof buffer, p)) out += buffer;
    // pclose waits for the helper to end and yields its exit status, so a write made by the helper
    // is finished when Run returns. A nonzero status fails the test and shows the arguments.
    if (p) {
      EXPECT_EQ(pclose(p), 0) << args;
    }
    return out;
  }
};

TEST_F(Registry, ValuesKeepTypeAndExactSize) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"Software\\Quendel\\Test");
  // Two units without a closing null: the stored size must stay 4 bytes, with no terminator added
  // on the way in or out.
  const char16_t unterminated[] = {u'a', u'b'};
  // The literal's own null follows the two written ones, so sizeof gives 9 units or 18 bytes: two
  // strings, their terminators and the one that ends the list.
  const char16_t multi[] = u"one\0two\0";
  DWORD number = 0x12345678;
  const BYTE blob[3] = {1, 0, 2};
  // Sizes are in bytes and include the terminator where there is one: "hello" is 6 units, so 12,
  // and "%windir%\x" is 11 units, so 22. That text must also come back unexpanded.
  struct Case {
    const char16_t* name;
    DWORD type;
    const void* data;
    DWORD size;
  } cases[] = {
      {u"Text", REG_SZ, u"hello", 12},
      {u"Unterminated", REG_SZ, unterminated, 4},
      {u"Expand", REG_EXPAND_SZ, u"%windir%\\x", 22},
      {u"Multi", REG_MULTI_SZ, multi, sizeof multi},
      {u"Number", REG_DWORD, &number, 4},
      {u"Blob", REG_BINARY, blob, 3},
      {u"Empty", REG_BINARY, nullptr, 0},
      {u"", REG_SZ, u"default", 16},
  };
  // All values are written before the first is read, so one overwriting another would show up in
  // the second loop.
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueExW(h, c.name, 0, c.type, static_cast<const BYTE*>(c.data), c.size), ERROR_SUCCESS);
  for (const auto& c : cases) {
    DWORD type = 0, size = 0;
    // Asking for the size, then a short buffer, then the value.
    ASSERT_EQ(RegQueryValueExW(h, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    // Four spare bytes filled with 0xEE make an overrun visible and keep data[c.size] a valid
    // element even for the value of size 0.
    std::vector<BYTE> data(c.size + 4, 0xEE);
    // The empty value has no shorter buffer to try, and 0 - 1 would wrap round to the largest
    // DWORD.
    if (c.size > 0) {
      // For "hello" this offers 11 bytes; the call must fail and raise the number to the 12 it
      // needs.
      DWORD small = c.size - 1;
      EXPECT_EQ(RegQueryValueExW(h, c.name, nullptr, &type, data.data(), &small), ERROR_MORE_DATA);
      EXPECT_EQ(small, c.size);
    }
    // The size is the buffer's capacity going in and the stored length coming out, for "hello" 16
    // and then 12.
    size = DWORD(data.size());
    ASSERT_EQ(RegQueryValueExW(h, c.name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, c.size);
    // The empty case has a null data pointer, which must not be handed to memcmp.
    if (c.size) {
      EXPECT_EQ(std::memcmp(data.data(), c.data, c.size), 0);
    }
    EXPECT_EQ(data[c.size], 0xEE);  // nothing beyond the stored bytes
  }
  // Names are case-insensitive; null and empty name are the default value.
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(h, u"TEXT", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(h, nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // Of the stored values only the default one has 16 bytes, so this shows that the null name found
  // the value written under the empty name.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(RegQueryValueExW(h, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(h);
}

TEST_F(Registry, SecondProcessSeesTypeAndSize) {
  HKEY h = Create(HKEY_CURRENT_USER, u"Software\\Shared");
  DWORD number = 7;
  ASSERT_EQ(RegSetValueExW(h, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ab"), 4), ERROR_SUCCESS);
  // The helper prints type, size and bytes: REG_DWORD is 4, and 7 in little-endian order is
  // 07000000. Key and value are asked for in another case than they were written in.
  EXPECT_EQ(Run("get HKCU 'software\\SHARED' count"), "4 4 07000000\n");
  // "ab" was stored as 4 bytes without a terminator, and the UTF-16 units appear low byte first.
  EXPECT_EQ(Run("get HKCU 'Software\\Shared' NAME"), "1 4 61006200\n");
  // And what the other process writes is seen here, to the byte.
  EXPECT_EQ(Run("set HKCU 'Software\\Shared' Raw 3 00ff10"), "");
  BYTE data[8];
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(h, u"raw", nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_BINARY));
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(data[1], 0xFF);
  // HKEY_CURRENT_USER follows the identity setting.
  QvSetSetting("QV_USER", "Other");
  HKEY other;
  // The key was made under the former user, so the same path below HKEY_CURRENT_USER no longer
  // leads to it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  // The data has not moved: HKEY_USERS still reaches it under the name of the first user, "User".
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"User\\Software\\Shared", 0, KEY_READ, &other), ERROR_SUCCESS);
  RegCloseKey(other);
  RegCloseKey(h);
}

TEST_F(Registry, KeysCaseDispositionEnumerationAndDeletion) {
  DWORD disposition = 0;
  HKEY h;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\MixedCase", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  RegCloseKey(h);
  // The same path in other letters must open the existing key rather than make a second one; h now
  // belongs to this second open.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\mixedcase", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  // Neither list is created in sorted order, so the enumeration below can tell alphabetical order
  // from creation order.
  for (const char16_t* sub : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(Create(h, sub));
  // The data is a lone terminator, 2 bytes, which is the largest data size expected from
  // RegQueryInfoKeyW below.
  for (const char16_t* v : {u"z", u"a", u"m"}) RegSetValueExW(h, v, 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), 2);
  // Subkeys alphabetically with their case kept; values in creation order.
  std::vector<std::u16string> keys, values;
  WCHAR name[64];
  for (DWORD i = 0;; ++i) {
    // The call replaces the capacity with the length of the name, so it has to be set again on
    // each turn; otherwise a short name would leave too little room for a longer one.
    DWORD n = 64;
    LONG rc = RegEnumKeyExW(h, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    // The length returned leaves out the terminator, although the capacity passed in has to
    // include it.
    EXPECT_EQ(n, std::u16string(name).size());
    keys.push_back(name);
  }
  for (DWORD i = 0;; ++i) {
    DWORD n = 64, type;
    if (RegEnumValueW(h, i, name, &n, nullptr, &type, nullptr, nullptr) == ERROR_NO_MORE_ITEMS) break;
    values.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"z", u"a", u"m"}));
  // "Alpha" needs 6 units with its terminator, so room for 3 must be refused rather than filled
  // with a cut name.
  DWORD small = 3;
  EXPECT_EQ(RegEnumKeyExW(h, 0, name, &small, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  DWORD subKeys = 0, maxSub = 0, valueCount = 0, maxValueName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &valueCount, &maxValueName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  // Counted in characters without the terminator: "Alpha" and "gamma" have 5.
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(valueCount, 3u);
  EXPECT_EQ(maxData, 2u);
  // A key with subkeys stays; a leaf goes; an open handle to it then fails.
  HKEY alpha;
  // This handle stays open across the deletion of its key, for the check on RegSetValueExW further
  // down.
  ASSERT_EQ(RegOpenKeyExW(h, u"ALPHA", 0, KEY_READ, &alpha), ERROR_SUCCESS);
  RegCloseKey(Create(alpha, u"child"));
  EXPECT_EQ(RegDeleteKeyW(h, u"alpha"), ERROR_ACCESS_DENIED);
  // Once the child is gone, alpha is a leaf and the same call that was just refused succeeds.
  EXPECT_EQ(RegDeleteKeyW(h, u"alpha\\child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(h, u"alpha"), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(alpha, u"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&subKeys), 4), ERROR_KEY_DELETED);
  RegCloseKey(alpha);
  EXPECT_EQ(RegDeleteValueW(h, u"A"), ERROR_SUCCESS);
  // The first call removed the value written as "a"; a second deletion must report that it is
  // missing.
  EXPECT_EQ(RegDeleteValueW(h, u"A"), ERROR_FILE_NOT_FOUND);
  // Unlike RegDeleteKeyW this takes the remaining subkeys beta and gamma along, even while h is
  // open on the top key.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\MixedCase"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\MixedCase\\beta", 0, KEY_READ, &alpha), ERROR_FILE_NOT_FOUND);
  RegCloseKey(h);
  // The key is already deleted when h is closed, yet the first close still ends the handle, and
  // only the second one finds it invalid.
  EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
}

// A key made through HKEY_CLASSES_ROOT must be found below the machine's Software\Classes, so both
// paths lead to one stored key and not to a copy.
TEST_F(Registry, ClassesRootIsMachineSoftwareClasses) {
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"CLSID\\{X}"));
  HKEY h;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\clsid\\{x}", 0, KEY_READ, &h), ERROR_SUCCESS);
  RegCloseKey(h);
}

TEST_F(Registry, GetValueTerminatesStringsAndFiltersTypes) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"Software\\G");
  RegSetValueExW(h, u"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ab"), 4);  // no terminator stored
  DWORD number = 5;
  RegSetValueExW(h, u"d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  WCHAR text[8];
  DWORD size = sizeof text, type = 0;
  // Only 4 bytes are stored, but RegGetValueW adds the missing terminator and counts it, hence 6.
  // A plain query would return the 4 bytes as they are.
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\G", u"s", RRF_RT_REG_SZ, &type, text, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::u16string(text), u"ab");
  size = sizeof number;
  // The filter admits only strings, so the stored REG_DWORD is refused although the buffer is
  // large enough. A null subkey means the value is read from the key of h itself.
  EXPECT_EQ(RegGetValueW(h, nullptr, u"d", RRF_RT_REG_SZ, nullptr, &number, &size), 1630);
  EXPECT_EQ(RegGetValueW(h, nullptr, u"d", RRF_RT_DWORD, nullptr, &number, &size), ERROR_SUCCESS);
  RegCloseKey(h);
}

TEST_F(Registry, TransactionCommitsAllOrNothing) {
  DWORD one = 1;
  // Opens the key anew on each call, creating it if need be, so that the creation of the key is
  // part of the transaction as well as the value.
  auto set = [&](const char16_t* name) {
    HKEY h = Create(HKEY_LOCAL_MACHINE, u"Software\\T");
    LONG rc = RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
  };
  // Both writes succeed before the callback returns false; that result alone must undo them and
  // become the result of the transaction.
  EXPECT_FALSE(QvRegTransaction([&] { return set(u"a") && set(u"b") && false; }));
  HKEY h;
  // The key itself was first created inside the transaction, so it must be gone too, not just its
  // values.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\T", 0, KEY_READ, &h), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(QvRegTransaction([&] { return set(u"a") && set(u"b"); }));
  // Read from another process, so the commit must have reached the shared database and not only
  // this process's memory.
  EXPECT_EQ(Run("get HKLM 'Software\\T' b"), "4 4 01000000\n");
}

}  // namespace

namespace {

TEST_F(Registry, GenerationChangesWithEveryWriteOfAnyProcess) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"Software\\Gen");
  // Taken after the key is created, so that this write does not count in the comparisons below.
  uint64_t before = QvRegistryGeneration();
  DWORD size = 0;
  RegQueryValueExW(h, u"missing", nullptr, nullptr, nullptr, &size);
  EXPECT_EQ(QvRegistryGeneration(), before);  // reads change nothing
  const BYTE one[4] = {1, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(h, u"v", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
  uint64_t afterOwn = QvRegistryGeneration();
  EXPECT_NE(afterOwn, before);
  // Creating a key that is there already opens it, and writes nothing.
  HKEY again = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\gen", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(QvRegistryGeneration(), afterOwn);
  DWORD value = 0, type = 0;
  size = sizeof value;
  EXPECT_EQ(RegQueryValueExW(again, u"v", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  RegCloseKey(again);
  // The write comes from the helper, so the number cannot be a mere counter of this process's own
  // calls.
  Run("set HKLM 'Software\\Gen' w 4 02000000");
  EXPECT_NE(QvRegistryGeneration(), afterOwn);
  // Inside a transaction no number is answered twice.
  EXPECT_TRUE(QvRegTransaction([&] { return QvRegistryGeneration() != QvRegistryGeneration(); }));
  RegCloseKey(h);
}

}  // namespace

namespace {

// Repeated reads are answered without the database, and still see every
// write: this process's, another process's, deletions, and the writes of a
// transaction of this thread.
TEST_F(Registry, RepeatedReadsSeeEveryWrite) {
  // Only the key is made here and its handle closed; read and write below open it by name each
  // time, in other letters.
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"Software\\Kept");
  RegCloseKey(h);
  auto open = [&](HKEY* key) { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\KEPT", 0, KEY_ALL_ACCESS, key); };
  // Returns the value, or the error code negated. The 64-bit result keeps the two apart: a DWORD
  // is never negative there, whatever its top bit.
  auto read = [&](const char16_t* name) -> int64_t {
    HKEY k = nullptr;
    if (LONG rc = open(&k); rc != ERROR_SUCCESS) return -rc;
    DWORD v = 0, type = 0, size = sizeof v;
    LONG rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? int64_t(v) : -rc;
  };
  auto write = [&](const char16_t* name, DWORD v) {
    HKEY k = nullptr;
    ASSERT_EQ(open(&k), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
    RegCloseKey(k);
  };
  // Asked twice so that a miss may be answered from memory the second time; the write that follows
  // must end that kept miss as well.
  EXPECT_EQ(read(u"v"), -ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(read(u"v"), -ERROR_FILE_NOT_FOUND);
  write(u"v", 1);
  EXPECT_EQ(read(u"v"), 1);
  EXPECT_EQ(read(u"V"), 1);
  // A buffer too small still learns the size.
  HKEY k = nullptr;
  ASSERT_EQ(open(&k), ERROR_SUCCESS);
  BYTE small[2];
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  RegCloseKey(k);
  Run("set HKLM 'Software\\Kept' v 4 02000000");
  EXPECT_EQ(read(u"v"), 2);
  // Inside the callback the thread must already read its own 3, although nothing has been
  // committed yet.
  EXPECT_TRUE(QvRegTransaction([&] {
    write(u"v", 3);
    return read(u"v") == 3;
  }));
  EXPECT_EQ(read(u"v"), 3);
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Kept"), ERROR_SUCCESS);
  // Now the open fails, not the query; read returns the same code for both, so a value kept from
  // before the deletion would show as 3.
  EXPECT_EQ(read(u"v"), -ERROR_FILE_NOT_FOUND);
  // A new key under the old name starts empty: the value of its deleted predecessor must not come
  // back with it.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Kept"));
  EXPECT_EQ(read(u"v"), -ERROR_FILE_NOT_FOUND);
  write(u"v", 4);
  EXPECT_EQ(read(u"v"), 4);
}

}  // namespace

namespace {

// The number is answered while another thread is inside a transaction, and
// the transaction's write still gives a new one once it is done.
TEST_F(Registry, GenerationDoesNotWaitForAnotherThreadsTransaction) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"Software\\Busy");
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, answered = false, answeredInside = false;
  uint64_t during = 0;
  std::thread writer([&] {
    EXPECT_TRUE(QvRegTransaction([&] {
      const BYTE one[4] = {1, 0, 0, 0};
      if (RegSetValueExW(h, u"v", 0, REG_DWORD, one, 4) != ERROR_SUCCESS) return false;
      // The lock is taken only after the write, so when the main thread sees inside set, the
      // transaction already holds an uncommitted change.
      std::unique_lock<std::mutex> hold(m);
      inside = true;
      cv.notify_all();
      // Waiting releases the mutex, so the main thread can set answered. If that thread is stuck
      // behind the transaction, the wait gives up after 10 seconds and yields false, and the test
      // fails instead of hanging.
      answeredInside = cv.wait_for(hold, std::chrono::seconds(10), [&] { return answered; });
      return true;
    }));
  });
  {
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [&] { return inside; });
  }
  // Called without holding the mutex and before answered is set, so the transaction is still open
  // on the other thread.
  during = QvRegistryGeneration();
  {
    std::lock_guard<std::mutex> hold(m);
    answered = true;
    cv.notify_all();
  }
  writer.join();
  // The join has ended the writer, so its result can be read here without the lock.
  EXPECT_TRUE(answeredInside);
  EXPECT_NE(QvRegistryGeneration(), during);
  RegCloseKey(h);
}

// Threads reading a value that another thread keeps raising never see it
// go back: a read made before a write is not answered after it.
TEST_F(Registry, ConcurrentReadersNeverSeeAnOlderValue) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"Software\\Rising");
  DWORD zero = 0;
  ASSERT_EQ(RegSetValueExW(h, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), 4), ERROR_SUCCESS);
  constexpr DWORD kLast = 200;
  std::atomic<bool> wentBack{false}, failed{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      // Each reader keeps its own highest value so far, since readers may be at different points
      // of the rise.
      DWORD seen = 0;
      while (seen < kLast && !failed) {
        if (std::chrono::steady_clock::now() > deadline) {  // the last write is never seen
          failed = true;
          return;
        }
        HKEY k = nullptr;
        // A fresh handle on each turn makes the open as well as the query face the ongoing writes.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Rising", 0, KEY_READ, &k) != ERROR_SUCCESS) {
          failed = true;
          return;
        }
        DWORD v = 0, size = sizeof v;
        LONG rc = RegQueryValueExW(k, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(k);
        if (rc != ERROR_SUCCESS) {
          failed = true;
          return;
        }
        // Reading the same value twice or skipping some is fine; only a fall counts, such as 7
        // after 9.
        if (v < seen) wentBack = true;
        seen = v;
      }
    });
  // Errors here and in the readers go into flags and not into ASSERT, which would leave the
  // function while threads are still joinable and so end the process.
  for (DWORD n = 1; n <= kLast && !failed; ++n)
    if (RegSetValueExW(h, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), 4) != ERROR_SUCCESS) failed = true;
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(wentBack);
  RegCloseKey(h);
}

}  // namespace

namespace {

// A write of this process leaves its other kept reads in place and ends its
// own, whichever handle reads it; one rolled back changes nothing, and one
// that also deletes ends them all.
TEST_F(Registry, AWriteOfThisProcessEndsOnlyWhatItWrote) {
  HKEY h = Create(HKEY_LOCAL_MACHINE, u"Software\\Carry");
  auto set = [](HKEY k, const char16_t* name, DWORD v) {
    return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  };
  auto get = [](HKEY k, const char16_t* name) -> int64_t {
    DWORD v = 0, size = sizeof v;
    LONG rc = RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
    return rc == ERROR_SUCCESS ? int64_t(v) : -rc;
  };
  ASSERT_EQ(set(h, u"a", 1), ERROR_SUCCESS);
  ASSERT_EQ(set(h, u"b", 1), ERROR_SUCCESS);
  // These two reads give the process something to keep, which the writes below must end or leave
  // alone.
  EXPECT_EQ(get(h, u"a"), 1);
  EXPECT_EQ(get(h, u"B"), 1);
  HKEY other = nullptr;
  // A second handle to the same key, opened in other letters: a write through it has to reach what
  // was read through h.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\CARRY", 0, KEY_ALL_ACCESS, &other), ERROR_SUCCESS);
  ASSERT_EQ(set(other, u"B", 2), ERROR_SUCCESS);
  EXPECT_EQ(get(h, u"b"), 2);
  EXPECT_EQ(get(h, u"a"), 1);
  // The write succeeds and is then rolled back, so a must read 1 again and not the 5 it held for a
  // moment.
  EXPECT_FALSE(QvRegTransaction([&] { return set(h, u"a", 5) == ERROR_SUCCESS && false; }));
  EXPECT_EQ(get(h, u"a"), 1);
  // One transaction both writes a and deletes b, each through a different handle, and both effects
  // must be seen through either handle afterwards.
  EXPECT_TRUE(QvRegTransaction([&] {
    return set(h, u"a", 6) == ERROR_SUCCESS && RegDeleteValueW(other, u"b") == ERROR_SUCCESS;
  }));
  EXPECT_EQ(get(h, u"a"), 6);
  EXPECT_EQ(get(other, u"b"), -ERROR_FILE_NOT_FOUND);
  RegCloseKey(other);
  RegCloseKey(h);
}

}  // namespace

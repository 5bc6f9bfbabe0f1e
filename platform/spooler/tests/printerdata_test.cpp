// Printer data: typed values with their exact sizes, refused writes, and the
// keyed (Ex) and enumerating forms.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "support.h"

namespace {

// Checks the printer data calls against a fresh printer named Office for each test. The handle h_
// that AddPrinter returns does most of the writing, while further handles opened by name show that
// values belong to the printer and not to the handle that wrote them. The tests move from a round
// trip of typed values through refused writes, keys and enumeration to repeated reads around
// writes from a second handle and a forked child.
class PrinterDataTest : public SpoolerTest {
 protected:
  // The driver goes in before the printer that names it. Its module is the empty one, so no driver
  // code adds values of its own, and the enumeration test can count on exact indexes.
  void SetUp() override {
    SpoolerTest::SetUp();
    InstallDriver(QV_TEST_EMPTY_MODULE);
    h_ = AddPrinter(u"Office");
    ASSERT_NE(h_, nullptr) << GetLastError();
  }
  void TearDown() override {
    ClosePrinter(h_);
    SpoolerTest::TearDown();
  }
  HANDLE h_ = nullptr;
};

struct Value {
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

TEST_F(PrinterDataTest, ValuesKeepTheirTypeAndExactSize) {
  // Each row strains a different assumption: a string without a terminator must stay 4 bytes,
  // zeros inside binary data must not end it, a zero-length value must still exist, and a type
  // outside the REG_ names used here must come back unchanged.
  const Value values[] = {
      {u"FreeMem", REG_DWORD, {0x00, 0x04, 0x00, 0x00}},
      {u"LangDLL", REG_SZ, {'q', 0, 'v', 0, 0, 0}},
      {u"NoTerminator", REG_SZ, {'a', 0, 'b', 0}},
      {u"PrinterData", REG_BINARY, {1, 2, 3, 0, 0, 0, 7}},
      {u"Empty", REG_BINARY, {}},
      {u"Odd", 0x1234, {9, 8, 7}},
  };
  for (auto& v : values)
    ASSERT_EQ(SetPrinterDataW(h_, v.name, v.type, v.data.data(), static_cast<DWORD>(v.data.size())),
              static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE other = Open(u"office", PRINTER_ACCESS_USE);  // names are case-insensitive
  ASSERT_NE(other, nullptr);
  for (auto& v : values) {
    SCOPED_TRACE(std::string(v.name, v.name + std::char_traits<char16_t>::length(v.name)));
    DWORD type = 0, need = 0;
    // A null buffer of size 0 asks only for the type and size. That is ERROR_MORE_DATA for a value
    // with content, but success for the empty one, since zero bytes already fit.
    EXPECT_EQ(GetPrinterDataW(other, v.name, &type, nullptr, 0, &need),
              static_cast<DWORD>(v.data.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA));
    EXPECT_EQ(need, v.data.size());
    EXPECT_EQ(type, v.type);
    // Four spare bytes hold a marker. For the 7-byte PrinterData value the buffer is 11 bytes and
    // got[7] must still be 0xEE after the read.
    std::vector<BYTE> got(v.data.size() + 4, 0xEE);
    EXPECT_EQ(GetPrinterDataW(other, v.name, &type, got.data(), static_cast<DWORD>(got.size()), &need),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(need, v.data.size());
    EXPECT_TRUE(std::equal(v.data.begin(), v.data.end(), got.begin()));
    EXPECT_EQ(got[v.data.size()], 0xEE);  // nothing written past the value
  }
  DWORD type = 0, need = 0;
  EXPECT_EQ(GetPrinterDataW(other, u"Missing", &type, nullptr, 0, &need), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ClosePrinter(other);
}

TEST_F(PrinterDataTest, AWriteWithoutAdministerAccessIsRefusedAndChangesNothing) {
  DWORD old = 7, value = 0, type = 0, need = 0;
  ASSERT_EQ(SetPrinterDataW(h_, u"Tray1", REG_DWORD, reinterpret_cast<BYTE*>(&old), 4),
            static_cast<DWORD>(ERROR_SUCCESS));
  // Administrator rights are dropped only after the first value is stored, because that write
  // needs them.
  QvSetSetting("QV_ADMIN", "0");
  HANDLE use = Open(u"Office", PRINTER_ACCESS_USE);
  ASSERT_NE(use, nullptr);
  DWORD fresh = 9;
  EXPECT_EQ(SetPrinterDataW(use, u"Tray1", REG_DWORD, reinterpret_cast<BYTE*>(&fresh), 4),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(SetPrinterDataExW(use, u"PrinterDriverData", u"New", REG_DWORD, reinterpret_cast<BYTE*>(&fresh), 4),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(DeletePrinterDataW(use, u"Tray1"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Reading works with use access alone, so the same handle can show that Tray1 still holds 7
  // after two refused writes and a refused delete.
  EXPECT_EQ(GetPrinterDataW(use, u"Tray1", &type, reinterpret_cast<BYTE*>(&value), 4, &need),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(value, old);
  // New was aimed at PrinterDriverData, the key GetPrinterDataW reads, so a write that slipped
  // through would be found here.
  EXPECT_EQ(GetPrinterDataW(use, u"New", &type, nullptr, 0, &need), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ClosePrinter(use);
}

TEST_F(PrinterDataTest, KeyedValuesAndEnumeration) {
  DWORD one = 1, type = 0, need = 0;
  // The default key is the one SetPrinterDataW uses; other keys are apart.
  ASSERT_EQ(SetPrinterDataExW(h_, u"PrinterDriverData", u"A", REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), 0u);
  ASSERT_EQ(SetPrinterDataExW(h_, u"QvSettings\\Sub", u"B", REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), 0u);
  // With a null buffer, ERROR_MORE_DATA is the sign that the value exists; ERROR_FILE_NOT_FOUND
  // stands for a missing value and, below, for a missing key as well.
  EXPECT_EQ(GetPrinterDataW(h_, u"A", &type, nullptr, 0, &need), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(GetPrinterDataW(h_, u"B", &type, nullptr, 0, &need), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrinterDataExW(h_, u"QvSettings\\Sub", u"B", &type, nullptr, 0, &need),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(GetPrinterDataExW(h_, u"NoKey", u"B", &type, nullptr, 0, &need), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The literal spells two backslashes in a row, which leaves an empty key name between them; a
  // single backslash, as in the nested key above, is accepted.
  EXPECT_EQ(SetPrinterDataExW(h_, u"Bad\\\\Key", u"B", REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const BYTE text[] = {'x', 0, 'y', 0, 'z', 0, 0, 0};
  ASSERT_EQ(SetPrinterDataW(h_, u"Longer", REG_SZ, text, sizeof text), 0u);

  DWORD maxName = 0, maxData = 0;
  // With no buffers and zero sizes, the call reports the largest sizes over the key's values
  // instead of returning the value at index 0. The longest name is Longer, 6 characters plus a
  // terminator, so 14 bytes; the largest data is its 8 bytes of text, against 4 for A.
  ASSERT_EQ(EnumPrinterDataW(h_, 0, nullptr, 0, &maxName, nullptr, nullptr, 0, &maxData), 0u);
  EXPECT_EQ(maxName, 7u * 2);
  EXPECT_EQ(maxData, 8u);
  WCHAR name[16];
  BYTE data[16];
  DWORD nameSize = 0, dataSize = 0;
  // Name sizes are in bytes, so 4 leaves room for two characters. The call fails but still reports
  // the 14 bytes needed.
  EXPECT_EQ(EnumPrinterDataW(h_, 1, name, 4, &nameSize, &type, data, sizeof data, &dataSize),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(nameSize, 14u);
  ASSERT_EQ(EnumPrinterDataW(h_, 1, name, sizeof name, &nameSize, &type, data, sizeof data, &dataSize), 0u);
  EXPECT_EQ(std::u16string(name), u"Longer");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(dataSize, 8u);
  // The default key holds only A and Longer, so index 2 is past the end; B sits under another key
  // and is not listed.
  EXPECT_EQ(EnumPrinterDataW(h_, 2, name, sizeof name, &nameSize, &type, data, sizeof data, &dataSize),
            static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  EXPECT_EQ(DeletePrinterDataW(h_, u"A"), 0u);
  EXPECT_EQ(DeletePrinterDataW(h_, u"A"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Repeated reads of a printer's record and data, through any handle, are
// answered from what was read before only while nothing was written, by this
// process or another.
TEST_F(PrinterDataTest, RepeatedReadsSeeWritesOfThisAndOtherProcesses) {
  // Folds both outcomes into one number: the value on success, otherwise the error code, so a
  // missing value reads as ERROR_FILE_NOT_FOUND.
  auto dataOf = [&](HANDLE h, const char16_t* name) {
    DWORD v = 0, type = 0, need = 0;
    DWORD rc = GetPrinterDataW(h, name, &type, reinterpret_cast<LPBYTE>(&v), sizeof v, &need);
    return rc == ERROR_SUCCESS ? v : rc;
  };
  auto data = [&](const char16_t* name) { return dataOf(h_, name); };
  // The comment text is copied into a string before returning, because pComment is only good while
  // buf lives.
  auto comment = [&] {
    auto buf = Fetch([&](LPBYTE b, DWORD n, LPDWORD need) { return GetPrinterW(h_, 2, b, n, need); });
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    return std::u16string(info->pComment ? info->pComment : u"");
  };
  auto set = [&](const char16_t* name, DWORD v) {
    return SetPrinterDataW(h_, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
  };
  // Reads the whole level 2 record and changes one field, so the other settings are written back
  // as they were. The text is taken by value to give pComment a writable buffer that lasts through
  // the call.
  auto setComment = [&](std::u16string text) {
    auto buf = Fetch([&](LPBYTE b, DWORD n, LPDWORD need) { return GetPrinterW(h_, 2, b, n, need); });
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    info->pComment = text.data();
    return SetPrinterW(h_, 2, reinterpret_cast<LPBYTE>(info), 0) != FALSE;
  };
  ASSERT_TRUE(set(u"Count", 1));
  ASSERT_TRUE(setComment(u"first"));
  EXPECT_EQ(data(u"Count"), 1u);
  // Nothing was written since the previous line, so this read may be answered from what that one
  // fetched. The failed lookup of Later is also repeated after a write, so a remembered miss must
  // not outlive it.
  EXPECT_EQ(data(u"Count"), 1u);
  EXPECT_EQ(data(u"Later"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(comment(), u"first");
  ASSERT_TRUE(set(u"Count", 2));
  ASSERT_TRUE(set(u"Later", 5));
  ASSERT_TRUE(setComment(u"second"));
  EXPECT_EQ(data(u"Count"), 2u);
  EXPECT_EQ(data(u"Later"), 5u);
  EXPECT_EQ(comment(), u"second");
  {
    // Another handle reads the same, and what it writes is read through this one.
    HANDLE second = Open(u"Office", PRINTER_ALL_ACCESS);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(dataOf(second, u"Count"), 2u);
    DWORD v = 9;
    ASSERT_EQ(SetPrinterDataW(second, u"Count", REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(data(u"Count"), 9u);
    EXPECT_EQ(dataOf(second, u"Count"), 9u);
    ClosePrinter(second);
  }

  pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child inherits h_ and whatever the parent has already read. It reports through its exit
  // code and leaves with _exit, so it never runs the fixture's teardown or the parent's exit
  // handlers.
  if (child == 0) _exit(set(u"Count", 3) && setComment(u"third") ? 0 : 1);
  int status = 0;
  // Waiting for the child to end makes sure both its writes are finished before the parent reads
  // again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(data(u"Count"), 3u);
  EXPECT_EQ(comment(), u"third");

  // A printer deleted through another handle is gone for this one too.
  HANDLE other = Open(u"Office", PRINTER_ALL_ACCESS);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(DeletePrinter(other));
  ClosePrinter(other);
  DWORD type = 0, need = 0, v = 0;
  // Count was read as 3 through h_ a moment ago, yet the open handle must now fail instead of
  // repeating that answer.
  EXPECT_NE(GetPrinterDataW(h_, u"Count", &type, reinterpret_cast<LPBYTE>(&v), sizeof v, &need), 0u);
  EXPECT_FALSE(GetPrinterW(h_, 2, nullptr, 0, &need));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DELETED));
}

}  // namespace

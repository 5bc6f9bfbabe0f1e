// The administrator record: its stored form, the password field, the stores,
// their reconciliation, the lock loaded into a context and the provider's
// lock reader.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/adminrecord.h"
#include "core/adminstores.h"
#include "core/uicontext.h"
#include "printschema/adminlock.h"
#include "settings_fixture.h"
#include "win32/clock.h"
#include "win32/memory.h"
#include "win32/security.h"

namespace {

using Record = std::array<BYTE, kAdminRecordSize>;

// The last part is the printer's Admin value without its extension, so this path and kCommonFile
// both follow from the name set in SetUp.
constexpr const char16_t* kKeyPath = u"Software\\Quendel\\PrinterDriver\\qvadm73";
constexpr const char16_t* kCommonFile = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvadm73.dat";

// A plain record with the flags and the password field as given.
Record Plain(BYTE flags, const char* field) {
  // Zeroed first, so bytes 0 to 3, the sum at the end and the bytes behind the text start as 0.
  // The text must fit the field with its terminator, as nothing here checks its length.
  Record r{};
  r[4] = flags;
  std::memcpy(r.data() + kAdminPasswordOffset, field, std::strlen(field) + 1);
  return r;
}

// Works on a copy, so a test can go on comparing with the plain record it passed in.
Record Sealed(Record r) {
  SealAdminRecord(r.data());
  return r;
}

// A stored record with the password hashed. Hashing is slow by design: each
// password is hashed once per test program.
Record StoredWithPassword(BYTE flags, const char* password) {
  static std::map<std::string, std::string> hashed;
  // The flags are no part of the map's key, as they are put in after hashing. Two records with the
  // same password therefore share one salt and hash and differ in plain form by their flags alone,
  // which lets tests compare stored records byte by byte.
  std::string& field = hashed[password];
  // operator[] inserts an empty string for a new password, so empty means not hashed yet; a
  // finished field holds text.
  if (field.empty()) {
    Record h = Plain(0, "");
    EXPECT_TRUE(SetAdminPassword(h.data(), password));
    field = reinterpret_cast<const char*>(h.data() + kAdminPasswordOffset);
  }
  return Sealed(Plain(flags, field.c_str()));
}

// Brings a stored record back to the form Plain gives. The sum in the last two bytes describes the
// scrambled bytes and means nothing for a plain record, so it is cleared.
Record Unsealed(Record r) {
  UnscrambleAdminRecord(r.data());
  r[48] = r[49] = 0;
  return r;
}

std::string Field(const Record& plain) { return reinterpret_cast<const char*>(plain.data() + kAdminPasswordOffset); }

class AdminRecordTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    AddModelPrinter();
    // GetAdminKeyPath and GetAdminFilePath build their paths from this value. The Put and Get
    // helpers use the fixed paths instead, so they match the code under test only while the value
    // is this one.
    SetString(u"Admin", u"qvadm73.dat");
  }

  // Writes the bytes directly instead of through StoreAdminRecordInRegistry, so nothing is merged
  // with a record that is already there.
  void PutRegistry(const Record& r, DWORD size = kAdminRecordSize) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKeyPath, kAdminValueName, REG_BINARY, r.data(), size),
              ERROR_SUCCESS);
  }
  bool GetRegistry(Record* r) { return ReadAdminRecordFromKey(kKeyPath, r->data()) != 0; }
  void PutFile(const Record& r) { WriteRootFile(kCommonFile, std::string(r.begin(), r.end())); }
  std::string GetFile() { return ReadRootFile(kCommonFile); }
  // A smaller size plants a cut value; a size above kAdminRecordSize would read past the end of
  // the array.
  void PutPrinterData(const Record& r, size_t size = kAdminRecordSize) {
    SetBinary(kAdminValueName, std::vector<BYTE>(r.begin(), r.begin() + size));
  }
  Record GetPrinterData() {
    std::vector<BYTE> v = GetValue(kAdminValueName);
    Record r{};
    // A missing value or one of another size gives the zero record, which differs from any sealed
    // one. A test that must tell missing from wrong looks at GetValue itself.
    if (v.size() == kAdminRecordSize) std::memcpy(r.data(), v.data(), kAdminRecordSize);
    return r;
  }
  void MakeSharedNetworkPrinter() {
    DWORD need = 0;
    // The first call has no buffer and only learns the size. The strings of the structure lie in
    // the same buffer as the structure, so buf must live until SetPrinterW has returned.
    GetPrinterW(printer_, 2, nullptr, 0, &need);
    std::vector<BYTE> buf(need);
    ASSERT_TRUE(GetPrinterW(printer_, 2, buf.data(), need, &need));
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
    // With both attributes set, SyncAdminRecord leaves the printer alone and CAdminLock reads
    // nothing but the printer's own data.
    info->Attributes |= PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_NETWORK;
    info->pShareName = const_cast<LPWSTR>(u"share");
    ASSERT_TRUE(SetPrinterW(printer_, 2, buf.data(), 0)) << GetLastError();
  }
};

// ---- Stored form -----------------------------------------------------------------

TEST(AdminRecordForm, ScramblingRoundTripsAndTheSumGuardsTheStoredBytes) {
  Record plain = Plain(0x8B, "$Q1$whatever");
  plain[0] = 7;  // bytes 0 to 3 are not carried
  Record stored = plain;
  ASSERT_TRUE(ScrambleAdminRecord(stored.data()));
  // Compares bytes 4 to 47, the 44 bytes that carry flags and password; 48 and 49 belong to the
  // sum.
  EXPECT_NE(std::memcmp(stored.data() + 4, plain.data() + 4, 44), 0);
  Record back = stored;
  ASSERT_TRUE(UnscrambleAdminRecord(back.data()));
  // Byte 0 went in as 7 and comes back as 0, so nothing that has to survive storage may be kept in
  // the first four bytes.
  EXPECT_EQ(std::vector<BYTE>(back.begin(), back.begin() + 4), std::vector<BYTE>(4, 0));
  EXPECT_EQ(std::memcmp(back.data() + 4, plain.data() + 4, 44), 0);
  EXPECT_FALSE(ScrambleAdminRecord(nullptr));
  EXPECT_FALSE(UnscrambleAdminRecord(nullptr));

  Record sealed = Sealed(plain);
  EXPECT_TRUE(IsValidStoredAdminRecord(sealed.data(), 50));
  EXPECT_FALSE(IsValidStoredAdminRecord(sealed.data(), 49));
  EXPECT_FALSE(IsValidStoredAdminRecord(sealed.data(), 51));
  // One flipped bit in a stored byte without a new sum is enough for the record to be refused.
  Record tampered = sealed;
  tampered[20] ^= 1;
  EXPECT_FALSE(VerifyAdminRecordSum(tampered.data()));
  // A record whose bytes sum to 0 is refused even with 0 at 48.
  Record zero{};
  EXPECT_FALSE(VerifyAdminRecordSum(zero.data()));
  EXPECT_FALSE(VerifyAdminRecordSum(nullptr));
}

// A plain record whose stored bytes would sum to 0 still seals to a valid
// record that keeps its flags and password; one whose text fills the field
// leaves nothing to change and keeps the format's 0.
TEST(AdminRecordForm, ASumOfZeroIsAvoidedWhereThePasswordLeavesRoom) {
  // Tries the printable characters 0x21 to 0x7E at two positions, 94 * 94 = 8836 pairs, and
  // returns the first plain record whose scrambled bytes sum to 0. Searching keeps the test
  // independent of how the sum is calculated.
  auto zeroSum = [](Record r, size_t a, size_t b) {
    for (int x = 0x21; x < 0x7F; ++x)
      for (int y = 0x21; y < 0x7F; ++y) {
        r[a] = static_cast<BYTE>(x);
        r[b] = static_cast<BYTE>(y);
        Record s = r;
        ScrambleAdminRecord(s.data());
        if (ComputeAdminRecordSum(s.data()) == 0) return r;
      }
    // This failure does not stop the test; the last pair tried is returned and the checks after it
    // run on that record.
    ADD_FAILURE() << "no record with a sum of 0";
    return r;
  };
  Record plain = zeroSum(Plain(0x81, "pw"), kAdminPasswordOffset, kAdminPasswordOffset + 1);
  Record sealed = Sealed(plain);
  EXPECT_TRUE(IsValidStoredAdminRecord(sealed.data(), kAdminRecordSize));
  Record back = Unsealed(sealed);
  EXPECT_EQ(back[4], 0x81);
  // Compared as strings up to the terminator, because sealing may have changed bytes behind it to
  // get away from a sum of 0.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data() + kAdminPasswordOffset)),
            std::string(reinterpret_cast<const char*>(plain.data() + kAdminPasswordOffset)));

  // The longest text the field takes: only the terminator is left, so there is no spare byte to
  // change.
  std::string full(kAdminPasswordSize - 1, 'p');
  Record filled = zeroSum(Plain(0x81, full.c_str()), kAdminPasswordOffset, kAdminPasswordOffset + 1);
  EXPECT_FALSE(IsValidStoredAdminRecord(Sealed(filled).data(), kAdminRecordSize));
}

TEST_F(AdminRecordTest, TheInstalledAdministratorFileIsTheBuiltInDefaultRecord) {
  std::string file = InstallFile("qvadm73.dat");
  ASSERT_EQ(file.size(), kAdminRecordSize);
  EXPECT_EQ(std::memcmp(file.data(), kDefaultAdminRecord, kAdminRecordSize), 0);
  Record plain;
  std::memcpy(plain.data(), kDefaultAdminRecord, kAdminRecordSize);
  ASSERT_TRUE(VerifyAdminRecordSum(plain.data()));
  UnscrambleAdminRecord(plain.data());
  // The default record holds the sentinel and no flags, so a fresh installation has a valid record
  // that locks nothing.
  EXPECT_TRUE(IsAdminPasswordSentinel(plain.data()));
  EXPECT_EQ(plain[4], 0);
  // The model data file names it.
  EXPECT_NE(InstallFile("QV7300ZE.DAT").find("Admin=qvadm73.dat"), std::string::npos);
}

// ---- Passwords ------------------------------------------------------------------------

TEST(AdminPassword, HashedFieldChecksTheTypedPasswordOnly) {
  Record r = Plain(0x80, "");
  ASSERT_TRUE(SetAdminPassword(r.data(), "secret1"));
  std::string field = Field(r);
  // 4 characters of tag, 11 of salt, 1 separator and 22 of hash make 38. The separator is
  // therefore at index 15 and the hash starts at 16.
  EXPECT_EQ(field.size(), 38u);
  // "$Q1$", an 11-character salt, "$", a 22-character hash, both base64.
  auto base64 = [](const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") == std::string::npos;
  };
  EXPECT_TRUE(field.rfind("$Q1$", 0) == 0 && field[15] == '$' && base64(field.substr(4, 11)) && base64(field.substr(16)))
      << field;
  EXPECT_EQ(field.find("secret1"), std::string::npos);
  EXPECT_TRUE(CheckAdminPassword(r.data(), "secret1"));
  EXPECT_FALSE(CheckAdminPassword(r.data(), "secret2"));
  EXPECT_FALSE(CheckAdminPassword(r.data(), ""));
  // A fresh salt each time.
  Record again = Plain(0x80, "");
  ASSERT_TRUE(SetAdminPassword(again.data(), "secret1"));
  EXPECT_NE(Field(again), field);
  // An empty password is refused before the field is touched, so the hash set earlier stays in
  // force.
  EXPECT_FALSE(SetAdminPassword(r.data(), ""));
  EXPECT_EQ(Field(r), field);
}

TEST(AdminPassword, ATaggedFieldOfAnotherFormIsAWrongPassword) {
  Record good = Plain(0, "");
  ASSERT_TRUE(SetAdminPassword(good.data(), "secret1"));
  const std::string f = Field(good);
  // 11 base64 characters hold 66 bits for 8 bytes of salt, and 22 hold 132 bits for 16 bytes of
  // hash, which leaves 2 and 4 bits unused. "B" stands for 1 and sets the lowest of them. Refusing
  // such forms leaves one spelling for each salt and hash.
  const std::string cases[] = {
      "$Q1$",                            // tag only
      f.substr(0, 37),                   // one character short
      f + "A",                           // one too many
      f.substr(0, 15) + "!" + f.substr(16),  // '$' missing between the parts
      f.substr(0, 10) + "*" + f.substr(11),  // a character outside the alphabet
      f.substr(0, 14) + "B" + f.substr(15),  // salt's last character with unused bits set
      f.substr(0, 37) + "B",             // hash's last character with unused bits set
  };
  for (const std::string& text : cases) {
    Record r = Plain(0, text.c_str());
    EXPECT_FALSE(CheckAdminPassword(r.data(), "secret1")) << text;
    // A field that starts with the tag but cannot be parsed must not fall back to the plain text
    // comparison, or its own text would open the lock.
    EXPECT_FALSE(CheckAdminPassword(r.data(), text.c_str())) << "the field itself is no password: " << text;
  }
}

TEST(AdminPassword, SentinelAndEmptyFieldMatchNothing) {
  Record sentinel = Plain(0, kAdminPasswordSentinel);
  EXPECT_FALSE(CheckAdminPassword(sentinel.data(), kAdminPasswordSentinel));
  Record empty = Plain(0, "");
  EXPECT_FALSE(CheckAdminPassword(empty.data(), ""));
  // The sentinel is not hashed, since a hash of it would look like a real password and the record
  // would begin to lock.
  EXPECT_FALSE(HashPlainAdminPassword(sentinel.data()));
  EXPECT_EQ(Field(sentinel), kAdminPasswordSentinel);
}

TEST(AdminPassword, APlainTextFieldIsCheckedOnceAndThenHeldHashed) {
  Record r = Plain(0x81, "oldpass");
  // One character short and one too many: the whole text has to match, and a failed check leaves
  // the field in plain text.
  EXPECT_FALSE(CheckAdminPassword(r.data(), "oldpas"));
  EXPECT_FALSE(CheckAdminPassword(r.data(), "oldpass2"));
  EXPECT_EQ(Field(r), "oldpass");
  // The successful check rewrites the field as a hash, so the record passed in must be writable.
  // The same password then passes a second time by way of the hash, and the flags stay 0x81.
  EXPECT_TRUE(CheckAdminPassword(r.data(), "oldpass"));
  EXPECT_EQ(Field(r).substr(0, 4), "$Q1$");
  EXPECT_TRUE(CheckAdminPassword(r.data(), "oldpass"));
  EXPECT_EQ(r[4], 0x81);

  // A stored record of an older driver gets its text hashed in place.
  Record stored = Sealed(Plain(0x81, "oldpass"));
  ASSERT_TRUE(HashPlainStoredAdminRecord(stored.data()));
  EXPECT_TRUE(VerifyAdminRecordSum(stored.data()));
  Record plain = Unsealed(stored);
  EXPECT_TRUE(CheckAdminPassword(plain.data(), "oldpass"));
  // The second call finds a hash already there and returns false, so the result tells a caller
  // whether the record has changed and needs storing.
  EXPECT_FALSE(HashPlainStoredAdminRecord(stored.data()));
}

// ---- Names of the stores ---------------------------------------------------------------

TEST_F(AdminRecordTest, AdminNamesOnlyABareFileName) {
  WCHAR path[MAX_PATH];
  // The extension is dropped for the key and kept for the file: qvadm73.dat gives the key qvadm73
  // and the file qvadm73.dat.
  ASSERT_TRUE(GetAdminKeyPath(printer_, path));
  EXPECT_EQ(std::u16string(path), kKeyPath);
  ASSERT_TRUE(GetAdminFilePath(printer_, path));
  EXPECT_EQ(std::u16string(path), kCommonFile);

  SetString(u"Admin", u"qvadmin");  // without a dot the whole text names the key
  ASSERT_TRUE(GetAdminKeyPath(printer_, path));
  EXPECT_EQ(std::u16string(path), u"Software\\Quendel\\PrinterDriver\\qvadmin");

  SetString(u"Admin", u".dat");  // a file name, but no key name
  EXPECT_FALSE(GetAdminKeyPath(printer_, path));
  // The names try a parent folder, a forward slash, a drive prefix and the bare "..". The last one
  // has 36 characters and no path character, so it shows that a name which is too long is refused
  // as well.
  for (const char16_t* bad : {u"..\\..\\evil.dat", u"sub/evil.dat", u"C:evil.dat", u"..",
                              u"abcdefghijklmnopqrstuvwxyz012345.dat"}) {
    SetString(u"Admin", bad);
    // On failure the path functions leave the caller's buffer alone. The text is copied with its
    // terminator, 10 characters of 2 bytes, so a partial write would show.
    std::u16string before = u"untouched";
    std::memcpy(path, before.c_str(), (before.size() + 1) * 2);
    EXPECT_FALSE(GetAdminKeyPath(printer_, path)) << QvUtf16ToUtf8(bad);
    EXPECT_FALSE(GetAdminFilePath(printer_, path)) << QvUtf16ToUtf8(bad);
    EXPECT_EQ(std::u16string(path), before);
    // The provider's reader finds the stores through its own methods, so it has to refuse the same
    // names by itself.
    CAdminLock lock(printer_);
    EXPECT_FALSE(lock.GetFilePath(path));
    Record r;
    EXPECT_FALSE(lock.ReadFromRegistry(r.data()));
  }
}

// ---- Writers and readers -------------------------------------------------------------

TEST_F(AdminRecordTest, EachStoreRoundTripsTheRecord) {
  const Record r = StoredWithPassword(0x83, "secret1");
  BYTE mode = 15;
  // The registry writer takes a writable record and can put a merged one into it. With no stored
  // record to merge, the bytes must come back as given.
  Record given = r;
  ASSERT_TRUE(StoreAdminRecordInRegistry(printer_, given.data(), &mode));
  EXPECT_EQ(given, r);
  Record back{};
  ASSERT_TRUE(ReadAdminRecordFromRegistry(printer_, back.data()));
  EXPECT_EQ(back, r);
  // The new key is readable by everyone and writable by administrators only.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE sd[256];
  DWORD size = sizeof sd;
  ASSERT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, sd, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  // "P" protects the list from inherited entries, so rights granted on a parent key cannot add to
  // the three entries set here.
  EXPECT_EQ(std::u16string(text), u"D:P(A;;GA;;;BA)(A;;GA;;;SY)(A;;GR;;;WD)");
  LocalFree(text);

  ASSERT_TRUE(WriteAdminRecordFile(kCommonFile, r.data()));
  HANDLE f = CreateFileW(kCommonFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME c{}, a{}, w{};
  ASSERT_TRUE(GetFileTime(f, &c, &a, &w));
  CloseHandle(f);
  // Creation, access and write time are one constant, so the file's times do not tell when the
  // record was last written.
  for (const FILETIME& t : {c, a, w}) EXPECT_EQ(QvFileTimeToUInt64(t), 0x01BF1FCB28068000ull);
  ASSERT_TRUE(ReadAdminRecordFromFile(kCommonFile, back.data()));
  EXPECT_EQ(back, r);

  ASSERT_TRUE(StoreAdminRecordInPrinterData(printer_, r.data()));
  ASSERT_TRUE(ReadAdminRecordFromPrinterData(printer_, back.data()));
  EXPECT_EQ(back, r);
  // The same bytes again write nothing (a user who may not write still gets 1).
  QvSetSetting("QV_ADMIN", "0");
  HANDLE user = nullptr;
  ASSERT_TRUE(OpenPrinterW(kPrinterName, &user, nullptr));
  EXPECT_TRUE(StoreAdminRecordInPrinterData(user, r.data()));
  ClosePrinter(user);
}

TEST_F(AdminRecordTest, TheRegistryMergesLockBitsIntoAStoredRecord) {
  PutRegistry(StoredWithPassword(0x82, "first"));
  Record given = StoredWithPassword(0x01, "second");
  BYTE mode = kAdminStoreRegistry | kAdminStorePrinterData;
  // 0x82 is stored and 0x01 given: 0x82 | 0x01 = 0x83, with the password taken from the given
  // record. The merged record also goes back into given, so the caller can pass the same bytes to
  // the other stores.
  ASSERT_TRUE(StoreAdminRecordInRegistry(printer_, given.data(), &mode));
  // The merge adds the file bit to the mode, because the file now has to receive the merged record
  // too.
  EXPECT_EQ(mode, kAdminStoreRegistry | kAdminStorePrinterData | kAdminStoreFile);
  Record stored{};
  ASSERT_TRUE(GetRegistry(&stored));
  EXPECT_EQ(stored, given);
  Record plain = Unsealed(stored);
  EXPECT_EQ(plain[4], 0x83);  // bits 0 to 3 added, the stored bit 7 kept
  EXPECT_TRUE(CheckAdminPassword(plain.data(), "second"));

  // Mode bit 8: the flags are replaced.
  given = StoredWithPassword(0x04, "third");
  mode = 15;
  ASSERT_TRUE(StoreAdminRecordInRegistry(printer_, given.data(), &mode));
  ASSERT_TRUE(GetRegistry(&stored));
  // Replacing drops the stored bit 7 along with the lock bits: 0x83 becomes 0x04, not 0x87.
  EXPECT_EQ(Unsealed(stored)[4], 0x04);
}

TEST_F(AdminRecordTest, AUserWhoIsNoAdministratorChangesNoStore) {
  const Record before = StoredWithPassword(0x81, "secret1");
  PutRegistry(before);
  PutFile(before);
  PutPrinterData(before);

  QvSetSetting("QV_ADMIN", "0");
  HANDLE user = nullptr;
  ASSERT_TRUE(OpenPrinterW(kPrinterName, &user, nullptr));
  const Record unlocked = StoredWithPassword(0x80, "mine");
  Record given = unlocked;
  BYTE mode = 15;
  EXPECT_FALSE(StoreAdminRecordInRegistry(user, given.data(), &mode));
  // A refused write must not leave a merged record in the caller's buffer either.
  EXPECT_EQ(given, unlocked);
  EXPECT_FALSE(WriteAdminRecordFile(kCommonFile, unlocked.data()));
  EXPECT_FALSE(StoreAdminRecordInPrinterData(user, unlocked.data()));
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeyPath);  // refused too
  SyncAdminRecord(user);
  ClosePrinter(user);
  // Administrator rights come back before the stores are read, so the checks below do not depend
  // on what a plain user may read.
  QvSetSetting("QV_ADMIN", "1");

  Record r{};
  ASSERT_TRUE(GetRegistry(&r));
  EXPECT_EQ(r, before);
  EXPECT_EQ(GetFile(), std::string(before.begin(), before.end()));
  EXPECT_EQ(GetPrinterData(), before);
}

// ---- The lock in a context -------------------------------------------------------------

class AdminLockLoadTest : public AdminRecordTest {
 protected:
  BOOL Load(bool remote) {
    ctx_ = UiContext{};
    ctx_.hPrinter = printer_;
    ctx_.bRemotePrinter = remote;
    ctx_.DevMode.dm.dmCopies = 5;
    ctx_.DevMode.priv.ColorModeSetting = 2;
    // The incoming DEVMODE claims a full lock that no store backs up, so a loader that merely kept
    // these fields would fail the tests. Copies 5 and colour 2 differ from the values a lock puts
    // in, which shows whether a reset took place.
    ctx_.DevMode.priv.AdminLockFlags = 0x8F;  // what the caller's DEVMODE claimed
    ctx_.DevMode.priv.AdminRecordLoaded = 1;
    return LoadAdminLock(&ctx_);
  }
  UiContext ctx_{};
};

TEST_F(AdminLockLoadTest, NoRecordMeansNoLockAndTheSentinel) {
  PutFile(StoredWithPassword(0x8F, "secret1"));  // the common file is not consulted
  EXPECT_FALSE(Load(false));
  EXPECT_EQ(ctx_.AdminLockFlags, 0);
  EXPECT_EQ(ctx_.bAdminRecordApplies, 0);
  EXPECT_EQ(ctx_.DevMode.priv.AdminLockFlags, 0);
  EXPECT_EQ(ctx_.DevMode.priv.AdminRecordLoaded, 0);
  // Without a lock the user's own choices pass through unchanged; only the claimed lock fields are
  // cleared.
  EXPECT_EQ(ctx_.DevMode.dm.dmCopies, 5);
  EXPECT_EQ(ctx_.DevMode.priv.ColorModeSetting, 2);
  EXPECT_TRUE(IsAdminPasswordSentinel(ctx_.AdminRecord));
}

TEST_F(AdminLockLoadTest, ARecordWithAPasswordLocksWhatItsBitsSay) {
  PutRegistry(StoredWithPassword(0x85, "secret1"));
  EXPECT_TRUE(Load(false));
  // 0x85 is bit 7 with bits 0 and 2: copies go from 5 back to 1 and the colour setting from 2 to
  // 1.
  EXPECT_EQ(ctx_.AdminLockFlags, 0x85);
  EXPECT_EQ(ctx_.DevMode.priv.AdminLockFlags, 0x85);
  EXPECT_EQ(ctx_.DevMode.priv.AdminRecordLoaded, 1);
  EXPECT_EQ(ctx_.DevMode.dm.dmCopies, 1);
  EXPECT_EQ(ctx_.DevMode.priv.ColorModeSetting, 1);
  EXPECT_TRUE(CheckAdminPassword(ctx_.AdminRecord, "secret1"));

  // The sentinel password: no lock, whatever the bits, and the record area
  // is cleared rather than given the sentinel.
  PutRegistry(Sealed(Plain(0x8F, kAdminPasswordSentinel)));
  std::memset(ctx_.AdminRecord, 0x5A, sizeof ctx_.AdminRecord);
  EXPECT_FALSE(Load(false));
  EXPECT_EQ(ctx_.AdminLockFlags, 0);
  EXPECT_EQ(ctx_.DevMode.dm.dmCopies, 5);
  EXPECT_EQ(std::vector<BYTE>(ctx_.AdminRecord, ctx_.AdminRecord + 48), std::vector<BYTE>(48, 0));
}

TEST_F(AdminLockLoadTest, ARemotePrinterReadsOnlyItsPrinterData) {
  PutRegistry(StoredWithPassword(0x81, "secret1"));
  EXPECT_FALSE(Load(true));
  Record r = StoredWithPassword(0x84, "secret1");
  // The right record cut to 49 bytes counts as no record; the same bytes at full length lock the
  // printer.
  PutPrinterData(r, 49);
  EXPECT_FALSE(Load(true));
  PutPrinterData(r);
  EXPECT_TRUE(Load(true));
  EXPECT_EQ(ctx_.AdminLockFlags, 0x84);
}

// ---- Reconciliation -----------------------------------------------------------------------

struct SyncCase {
  // Printed through SCOPED_TRACE, so a failed check names its row.
  const char* name;
  // The codes are indexes into byCode in the test, so the two must keep the same order. Code 5 has
  // no entry there, because the merged record is made during the run.
  int file;      // 0 missing, 1 invalid, 2 the built-in default, 3 record A, 4 record B
  int registry;  // 0 missing, 3 record A, 4 record B
  // Expected afterwards (0 nothing, 2 the default, 3 A, 4 B, 5 the merge of B into A).
  int fileAfter, registryAfter, printerDataAfter;
};

TEST_F(AdminRecordTest, ReconciliationTable) {
  const Record a = StoredWithPassword(0x82, "alpha");
  const Record b = StoredWithPassword(0x01, "bravo");
  Record def;
  std::memcpy(def.data(), kDefaultAdminRecord, kAdminRecordSize);
  Record invalid = a;
  // Changes a stored byte and leaves the sum as it was, so the record has the right size and fails
  // on its sum alone.
  invalid[10] ^= 0x40;
  // An invalid file is left as it is and the registry's record still reaches the printer data. In
  // the last row the file's B is merged into the registry's A: flags 0x82 | 0x01 = 0x83, and the
  // password "bravo" from the file.
  const SyncCase cases[] = {
      {"nothing anywhere", 0, 0, 0, 0, 0},
      {"registry only", 0, 3, 0, 3, 3},
      {"invalid file, registry", 1, 3, 1, 3, 3},
      {"invalid file, no registry", 1, 0, 1, 0, 0},
      {"file only", 3, 0, 3, 3, 3},
      {"default file takes the registry's", 2, 3, 3, 3, 3},
      {"equal", 3, 3, 3, 3, 3},
      {"file differs: merged", 4, 3, 5, 5, 5},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The three stores are emptied before each row, since a record left by the row before would
    // count as an input of this one.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKeyPath);
    DeleteFileW(kCommonFile);
    DeletePrinterDataW(printer_, kAdminValueName);
    const Record* byCode[] = {nullptr, &invalid, &def, &a, &b};
    if (c.file) PutFile(*byCode[c.file]);
    if (c.registry) PutRegistry(*byCode[c.registry]);
    SyncAdminRecord(printer_);

    Record reg{};
    bool inRegistry = GetRegistry(&reg);
    auto check = [&](int want, bool present, const Record& got, const char* store) {
      SCOPED_TRACE(store);
      if (want == 0) {
        EXPECT_FALSE(present);
        return;
      }
      // Inside the lambda a failed ASSERT leaves the lambda only, so the remaining stores of the
      // row are still checked.
      ASSERT_TRUE(present);
      // There is no prepared record to compare a merge with, so it is checked by its flags and
      // password; the test for equal bytes in the three stores follows below.
      if (want == 5) {
        Record plain = Unsealed(got);
        EXPECT_EQ(plain[4], 0x83);
        EXPECT_TRUE(CheckAdminPassword(plain.data(), "bravo"));
      } else {
        EXPECT_EQ(got, *byCode[want]);
      }
    };
    check(c.registryAfter, inRegistry, reg, "registry");
    std::string file = GetFile();
    Record fileRecord{};
    // A file of another size leaves the zero record, which matches none of the expected ones.
    if (file.size() == kAdminRecordSize) std::memcpy(fileRecord.data(), file.data(), kAdminRecordSize);
    check(c.fileAfter, !file.empty(), fileRecord, "file");
    Record pd = GetPrinterData();
    check(c.printerDataAfter, !GetValue(kAdminValueName).empty(), pd, "printer data");
    if (c.printerDataAfter == 5) {
      EXPECT_EQ(pd, reg);
      EXPECT_EQ(fileRecord, reg);
    }
  }
}

TEST_F(AdminRecordTest, ReconciliationIsOffForCommonAdminDataZeroAndForRemotePrinters) {
  // A registry record alone would normally be copied to the printer data, as the table's second
  // row shows, so an empty value here means that nothing ran.
  PutRegistry(StoredWithPassword(0x81, "secret1"));
  SetDword(u"CommonAdminData", 0);
  SyncAdminRecord(printer_);
  EXPECT_TRUE(GetValue(kAdminValueName).empty());
  // Switched on again, so that the printer being shared over the network is the one remaining
  // reason to do nothing.
  SetDword(u"CommonAdminData", 1);
  MakeSharedNetworkPrinter();
  SyncAdminRecord(printer_);
  EXPECT_TRUE(GetValue(kAdminValueName).empty());
}

TEST_F(AdminRecordTest, ReconciliationStoresAnOlderPlainPasswordHashedEverywhere) {
  const Record old = Sealed(Plain(0x81, "oldpass"));
  PutRegistry(old);
  PutFile(old);
  SyncAdminRecord(printer_);
  Record reg{};
  ASSERT_TRUE(GetRegistry(&reg));
  EXPECT_NE(reg, old);
  Record plain = Unsealed(reg);
  EXPECT_EQ(Field(plain).substr(0, 4), "$Q1$");
  EXPECT_TRUE(CheckAdminPassword(plain.data(), "oldpass"));
  EXPECT_EQ(plain[4], 0x81);
  // Hashing takes a fresh salt each time, so equal bytes in file, registry and printer data show
  // that the password was hashed once and that one result was stored everywhere.
  EXPECT_EQ(GetFile(), std::string(reg.begin(), reg.end()));
  EXPECT_EQ(GetPrinterData(), reg);
}

TEST_F(AdminRecordTest, InstallingTheCommonFileCopiesTheModelsRecord) {
  WriteRootFile(u"C:\\Windows\\System32\\qvadm73.dat", std::string(reinterpret_cast<const char*>(kDefaultAdminRecord), 50));
  // The source is a bare name looked up in the system directory; a path is refused although its
  // file name exists there.
  EXPECT_FALSE(InstallAdminFile(printer_, u"..\\qvadm73.dat"));
  EXPECT_FALSE(InstallAdminFile(printer_, u"missing.dat"));
  ASSERT_TRUE(InstallAdminFile(printer_, u"qvadm73.dat"));
  EXPECT_EQ(GetFile(), std::string(reinterpret_cast<const char*>(kDefaultAdminRecord), 50));
  DWORD need = 0;
  // With no buffer the call is expected to fail, and it reports the size the security descriptor
  // needs.
  EXPECT_FALSE(GetFileSecurityW(kCommonFile, DACL_SECURITY_INFORMATION, nullptr, 0, &need));
  EXPECT_GT(need, 8u);
  // With a registry record the default file then takes it.
  const Record a = StoredWithPassword(0x88, "alpha");
  PutRegistry(a);
  SyncAdminRecord(printer_);
  EXPECT_EQ(GetFile(), std::string(a.begin(), a.end()));
  EXPECT_EQ(GetPrinterData(), a);
  // A printer whose information cannot be read gets no local record.
  EXPECT_FALSE(InstallAdminFile(nullptr, u"qvadm73.dat"));
}

// ---- The provider's lock reader ----------------------------------------------------------------

TEST_F(AdminRecordTest, LockReaderAnswersEachGroupWhileAPasswordIsSet) {
  CAdminLock none(printer_);
  EXPECT_FALSE(none.Load());
  EXPECT_FALSE(none.IsCopiesLocked());

  struct {
    BYTE flags;
    bool copies, layout, color, watermark;
  } const rows[] = {
      {0x8F, true, true, true, true},
      {0x82, false, true, false, false},
      {0x0F, false, false, false, false},  // bit 7 clear: nothing counts
  };
  for (const auto& row : rows) {
    PutRegistry(StoredWithPassword(row.flags, "secret1"));
    CAdminLock lock(printer_);
    // Load succeeds for 0x0F too, because a real password is set. It says that a record applies,
    // not that anything is locked; bit 7 decides that in the four queries.
    EXPECT_TRUE(lock.Load());
    // The flags are printed as int, since a BYTE would come out as a character.
    EXPECT_EQ(bool(lock.IsCopiesLocked()), row.copies) << int(row.flags);
    EXPECT_EQ(bool(lock.IsLayoutLocked()), row.layout);
    EXPECT_EQ(bool(lock.IsColorLocked()), row.color);
    EXPECT_EQ(bool(lock.IsWatermarkLocked()), row.watermark);
  }
  // The sentinel gives no lock.
  PutRegistry(Sealed(Plain(0x8F, kAdminPasswordSentinel)));
  CAdminLock sentinel(printer_);
  // Bits 0x8F would lock all four groups, but the sentinel means that no password was ever set, so
  // the record does not count.
  EXPECT_FALSE(sentinel.Load());
  EXPECT_FALSE(sentinel.IsCopiesLocked());
}

TEST_F(AdminRecordTest, LockReaderFallsBackToTheCommonFileAndTrustsSharedPrintersOwnData) {
  PutFile(StoredWithPassword(0x81, "secret1"));
  CAdminLock fromFile(printer_);
  // The provider's reader falls back to the common file when the registry has no record, unlike
  // LoadAdminLock, which ignores that file.
  ASSERT_TRUE(fromFile.Load());
  EXPECT_TRUE(fromFile.IsCopiesLocked());
  PutRegistry(StoredWithPassword(0x84, "secret1"));
  Record r{};
  CAdminLock lock(printer_);
  ASSERT_TRUE(lock.ReadRecord(r.data()));
  // ReadRecord hands out the stored form, so the flags can be read only after unscrambling.
  EXPECT_EQ(Unsealed(r)[4], 0x84);  // the registry comes first

  MakeSharedNetworkPrinter();
  CAdminLock shared(printer_);
  EXPECT_FALSE(shared.Load());  // no printer data: unlocked, whatever the registry and the file hold
  PutPrinterData(StoredWithPassword(0x82, "secret1"));
  // The same object loads again and sees the record written in between, so the earlier failure is
  // not remembered.
  ASSERT_TRUE(shared.Load());
  EXPECT_TRUE(shared.IsLayoutLocked());
  EXPECT_FALSE(shared.IsColorLocked());
}

TEST(AdminOsVersion, WindowsSixOrLaterFollowsTheVersionSetting) {
  QvScopedSystemRoot root;
  EXPECT_TRUE(IsWindows6OrLater());
  QvSetSetting("QV_OS_VERSION", "5.1.2600");
  // The major version 5 of 5.1.2600 is below 6, whatever the other two numbers are.
  EXPECT_FALSE(IsWindows6OrLater());
  QvSetSetting("QV_OS_VERSION", nullptr);
}

}  // namespace

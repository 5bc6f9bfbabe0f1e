// The administrator record: its stored form and the readers of its stores.
// Shared by the driver core and the PrintTicket provider's lock reader.
#include "core/adminrecord.h"

#include <cstring>

#include "core/textconv.h"
#include "spooler/winspool.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace {

// The scrambler's constants are fixed constants of the stored format: shared
// printers and the built-in default record rely on them.
constexpr WORD kScrambleSeed = 0x5A3C;
// NextKey multiplies in int before the cast to WORD: the largest case, (65535 + 255) * 27947 =
// 1838633130, still fits, so a larger multiplier could overflow.
constexpr WORD kScrambleMultiplier = 0x6D2B;
constexpr WORD kScrambleDecrement = 0x3F19;

// The key advances on the stored byte, not the plain one, so both directions can follow the same
// key sequence.
constexpr WORD NextKey(WORD key, BYTE stored) {
  return static_cast<WORD>((key + stored) * kScrambleMultiplier - kScrambleDecrement);
}

// Works in place and drops the plain bytes 0 to 3, which are stored as 0. Byte 4 is XORed with
// 0x5A, the seed's high byte. If it is 0 it is stored as 0x5A, the next key is 0xD619 and byte 5
// is XORed with 0xD6.
constexpr void Scramble(BYTE* r) {
  BYTE out[kAdminScrambledSize] = {};
  WORD key = kScrambleSeed;
  for (DWORD i = 4; i < kAdminScrambledSize; ++i) {
    out[i] = static_cast<BYTE>(r[i] ^ (key >> 8));
    key = NextKey(key, out[i]);
  }
  // Neighbouring bytes swap places as they are written back, so byte 4 ends up at index 5. This
  // needs an even kAdminScrambledSize.
  for (DWORD i = 0; i < kAdminScrambledSize; i += 2) {
    r[i] = out[i + 1];
    r[i + 1] = out[i];
  }
}

// Bytes count as signed and the total wraps at 16 bits: 0xFF adds -1, so 0xFF and 0x01 together
// give 0. Reading them as unsigned would give other sums for existing records.
constexpr WORD Sum(const BYTE* r) {
  WORD sum = 0;
  for (DWORD i = 0; i < kAdminScrambledSize; ++i) sum = static_cast<WORD>(sum + static_cast<signed char>(r[i]));
  return sum;
}

struct DefaultRecord {
  BYTE bytes[kAdminRecordSize] = {};
};

// Runs at compile time. The sum is taken after Scramble because VerifyAdminRecordSum adds up the
// stored bytes, not the plain ones.
constexpr DefaultRecord MakeDefaultRecord() {
  DefaultRecord d;
  for (DWORD i = 0; kAdminPasswordSentinel[i] != 0; ++i)
    d.bytes[kAdminPasswordOffset + i] = static_cast<BYTE>(kAdminPasswordSentinel[i]);
  Scramble(d.bytes);
  WORD sum = Sum(d.bytes);
  d.bytes[48] = static_cast<BYTE>(sum & 0xFF);
  d.bytes[49] = static_cast<BYTE>(sum >> 8);
  return d;
}

constexpr DefaultRecord kDefault = MakeDefaultRecord();

}  // namespace

// An array cannot be initialised from another array, so the bytes are listed singly. The list must
// grow with kAdminRecordSize, or the extra bytes would be 0.
const BYTE kDefaultAdminRecord[kAdminRecordSize] = {
#define QV_B(i) kDefault.bytes[i]
    QV_B(0),  QV_B(1),  QV_B(2),  QV_B(3),  QV_B(4),  QV_B(5),  QV_B(6),  QV_B(7),  QV_B(8),  QV_B(9),
    QV_B(10), QV_B(11), QV_B(12), QV_B(13), QV_B(14), QV_B(15), QV_B(16), QV_B(17), QV_B(18), QV_B(19),
    QV_B(20), QV_B(21), QV_B(22), QV_B(23), QV_B(24), QV_B(25), QV_B(26), QV_B(27), QV_B(28), QV_B(29),
    QV_B(30), QV_B(31), QV_B(32), QV_B(33), QV_B(34), QV_B(35), QV_B(36), QV_B(37), QV_B(38), QV_B(39),
    QV_B(40), QV_B(41), QV_B(42), QV_B(43), QV_B(44), QV_B(45), QV_B(46), QV_B(47), QV_B(48), QV_B(49),
#undef QV_B
};

BOOL ScrambleAdminRecord(LPBYTE pRecord) {
  if (pRecord == nullptr) return 0;
  Scramble(pRecord);
  return 1;
}

// Turns a stored record into plain form in place without looking at its sum, so validity has to be
// tested beforehand, on the stored form.
BOOL UnscrambleAdminRecord(LPBYTE pRecord) {
  if (pRecord == nullptr) return 0;
  BYTE work[kAdminScrambledSize];
  for (DWORD i = 0; i < kAdminScrambledSize; i += 2) {
    work[i] = pRecord[i + 1];
    work[i + 1] = pRecord[i];
  }
  std::memset(pRecord, 0, 4);
  // The first four stored bytes are mixed into the starting key. When they are all 0, as Scramble
  // writes them, the key is just kScrambleSeed; other values give a different key sequence. They
  // are cleared in the plain result.
  WORD key = 0;
  for (DWORD i = 0; i < 4; ++i) key = static_cast<WORD>((key + work[i]) * kScrambleMultiplier);
  key = static_cast<WORD>(key + kScrambleSeed);
  for (DWORD i = 4; i < kAdminScrambledSize; ++i) {
    pRecord[i] = static_cast<BYTE>(work[i] ^ (key >> 8));
    key = NextKey(key, work[i]);
  }
  return 1;
}

WORD ComputeAdminRecordSum(const BYTE* pRecord) { return Sum(pRecord); }

BOOL VerifyAdminRecordSum(const BYTE* pRecord) {
  if (pRecord == nullptr) return FALSE;
  WORD sum = Sum(pRecord);
  // The sum is stored low byte first: 0x1234 is 0x34 at 48 and 0x12 at 49. A record of zeros fails
  // although its computed and stored sums agree, because 0 is refused.
  WORD stored = static_cast<WORD>(pRecord[48] | (pRecord[49] << 8));
  return sum != 0 && sum == stored ? TRUE : FALSE;
}

// Takes a plain record of kAdminRecordSize bytes, not null, and leaves its stored form in the same
// buffer.
void SealAdminRecord(LPBYTE pRecord) {
  // A sum of 0 marks a record as invalid, and a salted password makes any
  // record's sum come out 0 now and then. When the password text ends before
  // the field's last byte, that byte is padding no reader looks at: it is
  // changed, which changes one stored byte and so the sum.
  BYTE plain[kAdminScrambledSize];
  // Scramble overwrites its input, so the plain bytes are kept for a second pass.
  std::memcpy(plain, pRecord, sizeof plain);
  Scramble(pRecord);
  constexpr DWORD kLast = kAdminScrambledSize - 1;
  if (Sum(pRecord) == 0 && std::memchr(plain + kAdminPasswordOffset, 0, kLast - kAdminPasswordOffset) != nullptr) {
    // No later byte depends on the key after the last one, so only one stored byte changes.
    // Flipping its lowest bit moves the sum from 0 to 1 or 0xFFFF.
    plain[kLast] ^= 1;
    std::memcpy(pRecord, plain, sizeof plain);
    Scramble(pRecord);
  }
  WORD sum = Sum(pRecord);
  pRecord[48] = static_cast<BYTE>(sum & 0xFF);
  pRecord[49] = static_cast<BYTE>(sum >> 8);
}

// The length is tested first, so a short read never has its unfilled bytes summed.
BOOL IsValidStoredAdminRecord(const BYTE* pData, DWORD cbData) {
  return cbData == kAdminRecordSize && VerifyAdminRecordSum(pData) ? TRUE : FALSE;
}

// Expects the unscrambled form. The comparison includes the terminator, so a longer password that
// begins with the sentinel does not match.
BOOL IsAdminPasswordSentinel(const BYTE* pPlainRecord) {
  if (pPlainRecord == nullptr) return FALSE;
  return std::memcmp(pPlainRecord + kAdminPasswordOffset, kAdminPasswordSentinel, sizeof kAdminPasswordSentinel) == 0
             ? TRUE
             : FALSE;
}

// Compares the stored form, sum included, so a record must not be unscrambled before this test.
BOOL IsDefaultAdminRecord(const BYTE* pStoredRecord) {
  return pStoredRecord != nullptr && std::memcmp(pStoredRecord, kDefaultAdminRecord, kAdminRecordSize) == 0 ? TRUE
                                                                                                             : FALSE;
}

BOOL ReadAdminFileName(HANDLE hPrinter, LPWSTR pName, DWORD cchName) {
  if (pName == nullptr || cchName < kAdminFileNameMax + 1) return 0;
  pName[0] = 0;
  // One unit more than the call may fill, so the last stays 0 even if the value has no terminator.
  WCHAR buffer[kAdminFileNameMax + 2] = {};
  DWORD type = 0, needed = 0;
  DWORD rc = GetPrinterDataW(hPrinter, kAdminFileValueName, &type, reinterpret_cast<LPBYTE>(buffer),
                             sizeof buffer - sizeof(WCHAR), &needed);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return 0;
  DWORD length = 0;
  while (length < needed / sizeof(WCHAR) && buffer[length] != 0) ++length;
  // A value that fills all kAdminFileNameMax + 1 units without a terminator is too long and is
  // refused, not cut.
  if (length == 0 || length > kAdminFileNameMax) return 0;
  buffer[length] = 0;
  if (!IsBareFileName(buffer)) return 0;
  std::memcpy(pName, buffer, (length + 1) * sizeof(WCHAR));
  return 1;
}

// Only the last extension is removed: "A.B.DLL" gives the key name "A.B", while ".DLL" leaves
// nothing and fails. A path that does not fit with its terminator fails too.
BOOL FormatAdminKeyPath(LPCWSTR pAdminName, LPWSTR pPath, DWORD cchPath) {
  if (pAdminName == nullptr || pPath == nullptr) return 0;
  std::u16string name(pAdminName);
  size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  if (name.empty()) return 0;
  std::u16string path = QvFormatStringW(u"Software\\%s\\PrinterDriver\\%s", kAdminMakerName, name.c_str());
  if (path.size() + 1 > cchPath) return 0;
  std::memcpy(pPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return 1;
}

// pPath must have room for 64 characters, the limit passed on below.
BOOL GetAdminKeyPath(HANDLE hPrinter, LPWSTR pPath) {
  WCHAR name[kAdminFileNameMax + 1];
  if (pPath == nullptr || !ReadAdminFileName(hPrinter, name, kAdminFileNameMax + 1)) return 0;
  return FormatAdminKeyPath(name, pPath, 64);
}

// The record arrives still scrambled. The data goes straight into pRecord, so its content must not
// be used after a failure.
BOOL ReadAdminRecordFromPrinterData(HANDLE hPrinter, LPBYTE pRecord) {
  if (pRecord == nullptr) return 0;
  DWORD type = 0, needed = 0;
  DWORD rc = GetPrinterDataW(hPrinter, kAdminValueName, &type, pRecord, kAdminRecordSize, &needed);
  return rc == ERROR_SUCCESS && IsValidStoredAdminRecord(pRecord, needed) ? 1 : 0;
}

BOOL ReadAdminRecordFromKey(LPCWSTR pKeyPath, LPBYTE pRecord) {
  if (pKeyPath == nullptr || pRecord == nullptr) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, pKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD type = 0, size = kAdminRecordSize;
  LSTATUS rc = RegQueryValueExW(key, kAdminValueName, nullptr, &type, pRecord, &size);
  RegCloseKey(key);
  // A value longer than the buffer fails with ERROR_MORE_DATA, and a shorter one fails on its
  // size.
  return rc == ERROR_SUCCESS && IsValidStoredAdminRecord(pRecord, size) ? 1 : 0;
}

BOOL ReadAdminRecordFromRegistry(HANDLE hPrinter, LPBYTE pRecord) {
  WCHAR path[64];
  return GetAdminKeyPath(hPrinter, path) && ReadAdminRecordFromKey(path, pRecord) ? 1 : 0;
}

// Unlike the two readers above, this one reads into a local buffer, so pRecord is unchanged unless
// the record is valid.
BOOL ReadAdminRecordFromFile(LPCWSTR pPath, LPBYTE pRecord) {
  if (pPath == nullptr || pRecord == nullptr) return 0;
  HANDLE file = CreateFileW(pPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BYTE buffer[kAdminRecordSize];
  DWORD read = 0;
  BOOL ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(file);
  if (!ok || !IsValidStoredAdminRecord(buffer, read)) return 0;
  std::memcpy(pRecord, buffer, kAdminRecordSize);
  return 1;
}

// The administrator record: the 50-byte ADMINRECORD with the four lock bits
// and the administrator's password, its stored (scrambled) form and check
// word, and the readers of its three stores (printer data, the machine-wide
// registry key, the common file beside the driver's data file).
//
// This part is shared by the driver core's stores and by the PrintTicket
// provider's lock reader (CAdminLock), which the pipeline filters compile in
// too: it relies on the platform and on core/textconv only.
//
// The password field never holds the password itself: it holds the sentinel
// "NoAdminKeyDefined" (no password set), or "$Q1$<salt>$<hash>" (see
// SetAdminPassword), or, in a record written by an older driver, plain text
// that is checked once and stored hashed at the next write.
#pragma once

#include <cstddef>

#include "win32/base.h"

// ---- Layout ------------------------------------------------------------------
inline constexpr DWORD kAdminRecordSize = 50;
inline constexpr DWORD kAdminScrambledSize = 48;  // bytes 0 to 47; the sum follows
inline constexpr DWORD kAdminPasswordOffset = 5;
inline constexpr DWORD kAdminPasswordSize = 43;  // bytes 5 to 47, zero-terminated

// Lock flags (byte 4).
inline constexpr BYTE kAdminLockValid = 0x80;
inline constexpr BYTE kAdminLockCopies = 0x01;
inline constexpr BYTE kAdminLockLayout = 0x02;
inline constexpr BYTE kAdminLockColor = 0x04;
inline constexpr BYTE kAdminLockWatermark = 0x08;

inline constexpr char kAdminPasswordSentinel[] = "NoAdminKeyDefined";
inline constexpr char16_t kAdminMakerName[] = u"Quendel";
// Printer data and registry value of a stored record.
inline constexpr char16_t kAdminValueName[] = u"Administrator";
// Printer data that names the common file (a bare file name).
inline constexpr char16_t kAdminFileValueName[] = u"Admin";
inline constexpr DWORD kAdminFileNameMax = 31;

#pragma pack(push, 1)
struct ADMINRECORD {
  BYTE Zero[4];                        // 0
  BYTE LockFlags;                      // 4
  char Password[kAdminPasswordSize];   // 5
  WORD Sum;                            // 48: of the stored form
};
#pragma pack(pop)
static_assert(sizeof(ADMINRECORD) == kAdminRecordSize);
static_assert(offsetof(ADMINRECORD, LockFlags) == 4);
static_assert(offsetof(ADMINRECORD, Password) == kAdminPasswordOffset);
static_assert(offsetof(ADMINRECORD, Sum) == 48);

// ---- Stored form ---------------------------------------------------------------
// Bytes 0 to 47 of a plain record into their stored form, in place (bytes
// 48-49 untouched; the caller computes the sum). 0 for a null record.
BOOL ScrambleAdminRecord(LPBYTE pRecord);
// The inverse, in place; bytes 48-49 untouched. 0 for a null record.
BOOL UnscrambleAdminRecord(LPBYTE pRecord);
// The 16-bit sum of stored bytes 0 to 47, each a signed 8-bit value.
WORD ComputeAdminRecordSum(const BYTE* pRecord);
// The word at 48 is the sum and the sum is not 0. False for a null record.
BOOL VerifyAdminRecordSum(const BYTE* pRecord);
// A plain record into its stored form: scrambled, the sum written at 48.
// Where the sum would be 0, the password field's last byte is changed first
// if the text leaves it free, so that the record stays valid.
void SealAdminRecord(LPBYTE pRecord);
// A stored record read from a store: exactly 50 bytes and a valid sum.
BOOL IsValidStoredAdminRecord(const BYTE* pData, DWORD cbData);
// The plain record's password field is the sentinel (no password set).
BOOL IsAdminPasswordSentinel(const BYTE* pPlainRecord);
// The built-in default record (stored form): the sentinel, no lock bits. The
// model's administrator file holds exactly these bytes.
extern const BYTE kDefaultAdminRecord[kAdminRecordSize];
BOOL IsDefaultAdminRecord(const BYTE* pStoredRecord);

// ---- Store readers -------------------------------------------------------------
// Printer data "Admin": a bare file name (core/textconv IsBareFileName) of 1
// to 31 characters, into a buffer of at least 32 characters. 0 when it is
// missing, not REG_SZ, longer, or not a bare file name.
BOOL ReadAdminFileName(HANDLE hPrinter, LPWSTR pName, DWORD cchName);
// "Software\Quendel\PrinterDriver\<name without its extension>" (the text
// from the last '.' removed; without a '.', the whole name) into a buffer of
// cchPath (at least 64) characters. 0 when the cut name is empty.
BOOL FormatAdminKeyPath(LPCWSTR pAdminName, LPWSTR pPath, DWORD cchPath);
// The registry key path for the printer (both above); 0 when "Admin" cannot
// be read.
BOOL GetAdminKeyPath(HANDLE hPrinter, LPWSTR pPath);

// Each reads one store into a 50-byte buffer and answers 1 only for a valid
// stored record.
BOOL ReadAdminRecordFromPrinterData(HANDLE hPrinter, LPBYTE pRecord);
BOOL ReadAdminRecordFromKey(LPCWSTR pKeyPath, LPBYTE pRecord);  // under HKEY_LOCAL_MACHINE, read access
BOOL ReadAdminRecordFromRegistry(HANDLE hPrinter, LPBYTE pRecord);
BOOL ReadAdminRecordFromFile(LPCWSTR pPath, LPBYTE pRecord);  // existing file, read sharing

// ---- Passwords -------------------------------------------------------------------
// Stores in the plain record's password field the PBKDF2-HMAC-SHA-256 hash of
// the typed text: "$Q1$", the 8-byte salt from the platform's random source
// in base64 without padding (11 characters), "$", the 16-byte result in
// base64 without padding (22 characters); the rest of the field is zeroed.
// 0 (record unchanged) for a null record, a null or empty text, or a failure
// of the hash.
BOOL SetAdminPassword(LPBYTE pPlainRecord, LPCSTR pTyped);
// 1 when the typed text is the record's password, compared in constant time.
// The sentinel and an empty field match nothing; a field that starts with
// "$Q1$" but lacks the exact form is a wrong password. A field of plain text
// (an older record) is compared as text and, when it matches, replaced in
// the record by its hash, so that the next write stores the hash.
BOOL CheckAdminPassword(LPBYTE pPlainRecord, LPCSTR pTyped);
// A plain record whose password field holds plain text (not empty, not the
// sentinel, not the hashed form) gets that text hashed. 1 when it changed.
BOOL HashPlainAdminPassword(LPBYTE pPlainRecord);
// The same for a stored record: unscrambled, hashed, sealed again. 1 when it
// changed.
BOOL HashPlainStoredAdminRecord(LPBYTE pStoredRecord);

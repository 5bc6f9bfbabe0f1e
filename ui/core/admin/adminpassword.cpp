// The administrator's password in the record: a salted PBKDF2-HMAC-SHA-256
// hash in place of the text.
//
// Form of the field: "$Q1$" + base64(salt, 8 bytes) + "$" + base64(result,
// 16 bytes), base64 with the standard alphabet and without padding: 4 + 11 +
// 1 + 22 = 38 characters and the terminator. The tag "$Q1$" names SHA-256 and
// kIterations.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "core/adminrecord.h"
#include "win32/system.h"

namespace {

constexpr char kTag[] = "$Q1$";
constexpr size_t kTagLength = 4;
constexpr size_t kSaltBytes = 8;
constexpr size_t kSaltChars = 11;
constexpr size_t kHashBytes = 16;
constexpr size_t kHashChars = 22;
constexpr size_t kHashedLength = kTagLength + kSaltChars + 1 + kHashChars;  // 38
static_assert(kHashedLength < kAdminPasswordSize);
// PBKDF2 iterations of the "$Q1$" form; part of the format (changing it needs
// a new tag).
constexpr int kIterations = 600000;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Encode(const BYTE* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    DWORD v = DWORD(data[i]) << 16;
    if (i + 1 < size) v |= DWORD(data[i + 1]) << 8;
    if (i + 2 < size) v |= data[i + 2];
    size_t chars = size - i >= 3 ? 4 : size - i + 1;
    for (size_t c = 0; c < chars; ++c) out.push_back(kAlphabet[(v >> (18 - 6 * c)) & 0x3F]);
  }
  return out;
}

int Sextet(char c) {
  const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
  return p ? int(p - kAlphabet) : -1;
}

// Strict decoding: exactly `size` bytes, and the unused low bits of the last
// character zero, so that every value has one text.
bool Decode(const char* text, size_t chars, BYTE* out, size_t size) {
  if (chars != (size * 8 + 5) / 6) return false;
  size_t bits = 0, o = 0;
  DWORD acc = 0;
  for (size_t i = 0; i < chars; ++i) {
    int v = Sextet(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | DWORD(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (o < size) out[o++] = BYTE(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  return o == size && acc == 0;
}

bool Derive(LPCSTR typed, const BYTE* salt, BYTE* out) {
  return PKCS5_PBKDF2_HMAC(typed, int(std::strlen(typed)), salt, int(kSaltBytes), kIterations, EVP_sha256(),
                           int(kHashBytes), out) == 1;
}

char* Field(LPBYTE record) { return reinterpret_cast<char*>(record + kAdminPasswordOffset); }

bool HasTag(const BYTE* record) {
  return std::memcmp(record + kAdminPasswordOffset, kTag, kTagLength) == 0;
}

// The salt and hash of a field in the exact hashed form.
bool ParseHashed(const BYTE* record, BYTE* salt, BYTE* hash) {
  const char* f = reinterpret_cast<const char*>(record + kAdminPasswordOffset);
  if (std::memcmp(f, kTag, kTagLength) != 0) return false;
  if (f[kHashedLength] != 0 || f[kTagLength + kSaltChars] != '$') return false;
  return Decode(f + kTagLength, kSaltChars, salt, kSaltBytes) &&
         Decode(f + kTagLength + kSaltChars + 1, kHashChars, hash, kHashBytes);
}

bool FieldIsEmpty(const BYTE* record) { return record[kAdminPasswordOffset] == 0; }

}  // namespace

BOOL SetAdminPassword(LPBYTE pPlainRecord, LPCSTR pTyped) {
  if (pPlainRecord == nullptr || pTyped == nullptr || pTyped[0] == 0) return 0;
  BYTE salt[kSaltBytes], hash[kHashBytes];
  QvRandomBytes(salt, sizeof salt);
  if (!Derive(pTyped, salt, hash)) return 0;
  std::string text = kTag + Encode(salt, sizeof salt) + "$" + Encode(hash, sizeof hash);
  char* f = Field(pPlainRecord);
  std::memset(f, 0, kAdminPasswordSize);
  std::memcpy(f, text.data(), text.size());
  OPENSSL_cleanse(hash, sizeof hash);
  return 1;
}

BOOL CheckAdminPassword(LPBYTE pPlainRecord, LPCSTR pTyped) {
  if (pPlainRecord == nullptr || pTyped == nullptr || pTyped[0] == 0) return 0;
  if (FieldIsEmpty(pPlainRecord) || IsAdminPasswordSentinel(pPlainRecord)) return 0;
  if (HasTag(pPlainRecord)) {
    BYTE salt[kSaltBytes], stored[kHashBytes], typed[kHashBytes];
    if (!ParseHashed(pPlainRecord, salt, stored)) return 0;
    if (!Derive(pTyped, salt, typed)) return 0;
    BOOL same = CRYPTO_memcmp(stored, typed, kHashBytes) == 0 ? 1 : 0;
    OPENSSL_cleanse(typed, sizeof typed);
    return same;
  }
  // A field of an older record: the text itself, compared over the whole
  // field so that the time does not depend on where the texts differ.
  char typedField[kAdminPasswordSize] = {};
  size_t length = std::strlen(pTyped);
  bool fits = length < kAdminPasswordSize;
  std::memcpy(typedField, pTyped, fits ? length : kAdminPasswordSize);
  char storedField[kAdminPasswordSize];
  std::memcpy(storedField, Field(pPlainRecord), kAdminPasswordSize);
  // Bytes after the terminator do not belong to the text.
  bool ended = false;
  for (char& c : storedField) {
    if (ended) c = 0;
    ended = ended || c == 0;
  }
  bool same = (CRYPTO_memcmp(typedField, storedField, kAdminPasswordSize) == 0) & fits;
  OPENSSL_cleanse(typedField, sizeof typedField);
  if (!same) return 0;
  SetAdminPassword(pPlainRecord, pTyped);
  return 1;
}

BOOL HashPlainAdminPassword(LPBYTE pPlainRecord) {
  if (pPlainRecord == nullptr || FieldIsEmpty(pPlainRecord) || IsAdminPasswordSentinel(pPlainRecord) ||
      HasTag(pPlainRecord))
    return 0;
  char text[kAdminPasswordSize + 1] = {};
  std::memcpy(text, Field(pPlainRecord), kAdminPasswordSize);
  BOOL changed = SetAdminPassword(pPlainRecord, text);
  OPENSSL_cleanse(text, sizeof text);
  return changed;
}

BOOL HashPlainStoredAdminRecord(LPBYTE pStoredRecord) {
  if (pStoredRecord == nullptr) return 0;
  BYTE plain[kAdminRecordSize];
  std::memcpy(plain, pStoredRecord, kAdminRecordSize);
  UnscrambleAdminRecord(plain);
  BOOL changed = HashPlainAdminPassword(plain);
  if (changed) {
    SealAdminRecord(plain);
    std::memcpy(pStoredRecord, plain, kAdminRecordSize);
  }
  OPENSSL_cleanse(plain, sizeof plain);
  return changed;
}

// Reading layer of the description compiler: character classes, the text CRC,
// the block pool, statements, numbers, words and strings.
#include "desc_compile.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Builds the table that steers the statement reader. A colon is a value character only, so it ends
// keywords, options and translations. A slash is not an option character, which is what separates
// an option from its translation. Other control bytes and those above 126 keep 0 and cause
// rejection wherever a class is required.
constexpr std::array<uint8_t, 256> MakeCharClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 33; c <= 126; ++c) {
    uint8_t bits = DESC_CH_VALUE | DESC_CH_KEYWORD | DESC_CH_OPTION | DESC_CH_TRANSLATION;
    if (c == ':') bits = DESC_CH_VALUE;
    if (c == '/') bits = DESC_CH_VALUE | DESC_CH_KEYWORD | DESC_CH_TRANSLATION;
    if (c >= '0' && c <= '9') bits |= DESC_CH_DIGIT;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= DESC_CH_HEXLETTER;
    t[c] = bits;
  }
  t[' '] = t['\t'] = DESC_CH_VALUE | DESC_CH_TRANSLATION | DESC_CH_BLANK;
  t['\r'] = t['\n'] = DESC_CH_VALUE | DESC_CH_LINEEND;
  return t;
}

constexpr std::array<uint8_t, 256> kCharClasses = MakeCharClasses();
// These checks pin the class bits at compile time, so a change to the DESC_CH_ values or to the
// table shows up as a build error.
static_assert(kCharClasses[' '] == 0x19 && kCharClasses['\n'] == 0x21 && kCharClasses[':'] == 0x01);
static_assert(kCharClasses['/'] == 0x0b && kCharClasses['5'] == 0x8f && kCharClasses['c'] == 0x4f);
static_assert(kCharClasses['x'] == 0x0f && kCharClasses[127] == 0 && kCharClasses[12] == 0);

// One entry per leading byte for the CRC-16 with polynomial 0x1021, highest bit first; entry 1 is
// 0x1021 itself. With the table, each text byte costs one lookup instead of eight shifts.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    t[i] = crc;
  }
  return t;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// The end-of-text value -1 belongs to no class, so loops that run while a class matches stop there
// by themselves.
inline bool Is(int c, uint8_t bits) { return c >= 0 && (kCharClasses[static_cast<uint8_t>(c)] & bits) != 0; }

}  // namespace

uint16_t DescCrcUpdate(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ byte) & 0xff]);
}

// Starts from 0 with no final inversion, so feeding the same bytes through DescCrcUpdate from 0
// gives the same result.
uint16_t DescCrc(const void* data, size_t size) {
  uint16_t crc = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) crc = DescCrcUpdate(crc, p[i]);
  return crc;
}

// ---- Block pool ----------------------------------------------------------------------
//
// A chain of blocks, each a head followed by its storage. Allocations are
// rounded to 8 bytes (not 4) so that the parse records, which hold native
// pointers on this platform, stay aligned.

struct DescPoolBlock {
  // Usable bytes in storage, without the head. At all times nextFree plus freeBytes equals this
  // size.
  uint32_t size;
  uint32_t freeBytes;
  uint32_t nextFree;
  DescPoolBlock* next;
  // Declared with one byte but allocated with size bytes. The alignment makes offsets that are
  // multiples of 8 yield aligned addresses.
  alignas(8) unsigned char storage[1];
};

namespace {
// Capacity of an ordinary block and a multiple of 8, so rounded allocations can use it up exactly.
// A larger request gets a block of its own size.
constexpr uint32_t kBlockSize = 4080;
constexpr size_t kPoolAlign = 8;

// The storage is left uninitialised; PoolAlloc clears each piece as it hands it out.
DescPoolBlock* NewBlock(size_t size) {
  void* raw = std::malloc(offsetof(DescPoolBlock, storage) + size);
  if (!raw) return nullptr;
  auto* block = static_cast<DescPoolBlock*>(raw);
  block->size = static_cast<uint32_t>(size);
  block->freeBytes = static_cast<uint32_t>(size);
  block->nextFree = 0;
  block->next = nullptr;
  return block;
}
}  // namespace

DescPool* CreatePool() {
  auto* pool = static_cast<DescPool*>(std::malloc(sizeof(DescPool)));
  if (!pool) return nullptr;
  pool->blocks = NewBlock(kBlockSize);
  if (!pool->blocks) {
    std::free(pool);
    return nullptr;
  }
  return pool;
}

// Returns zeroed memory that lives until PoolFree; single pieces cannot be released. Null means no
// pool, a size above 0x7fffffff, or a failed allocation.
void* PoolAlloc(DescPool* pool, size_t size) {
  if (!pool || size > 0x7fffffff) return nullptr;
  // A request for 0 bytes still takes room, so it gets an address different from every other
  // allocation.
  if (size == 0) size = 1;
  DescPoolBlock* block = pool->blocks;
  while (block && block->freeBytes < size) block = block->next;
  // No block in the chain has enough room. The new one goes to the front, where the next search
  // begins, while older blocks remain available for smaller requests.
  if (!block) {
    size_t blockSize = size > kBlockSize ? (size + kPoolAlign - 1) & ~(kPoolAlign - 1) : kBlockSize;
    block = NewBlock(blockSize);
    if (!block) return nullptr;
    block->next = pool->blocks;
    pool->blocks = block;
  }
  // Advances in steps of 8, so 13 bytes take 16 and the next piece stays aligned.
  size_t take = size == block->freeBytes ? size : (size + kPoolAlign - 1) & ~(kPoolAlign - 1);
  if (take > block->freeBytes) take = block->freeBytes;
  void* p = block->storage + block->nextFree;
  block->nextFree += static_cast<uint32_t>(take);
  block->freeBytes -= static_cast<uint32_t>(take);
  std::memset(p, 0, size);
  return p;
}

void PoolFree(DescPool* pool) {
  if (!pool) return;
  DescPoolBlock* block = pool->blocks;
  while (block) {
    // The link is read before the block holding it is freed.
    DescPoolBlock* next = block->next;
    std::free(block);
    block = next;
  }
  std::free(pool);
}

// Copies length bytes and adds the terminator itself, so the source may be a section of a longer
// text.
char* PoolString(DescPool* pool, const char* text, size_t length) {
  auto* s = static_cast<char*>(PoolAlloc(pool, length + 1));
  if (!s) return nullptr;
  std::memcpy(s, text, length);
  s[length] = 0;
  return s;
}

// ---- Statement record ----------------------------------------------------------------

DESCSTATEMENT* CreateStatement() {
  auto* st = static_cast<DESCSTATEMENT*>(std::calloc(1, sizeof(DESCSTATEMENT)));
  if (!st) return nullptr;
  // The extra byte holds the terminator, which valueCapacity does not count.
  st->value = static_cast<char*>(std::malloc(DESC_VALUE_STEP + 1));
  if (!st->value) {
    std::free(st);
    return nullptr;
  }
  st->valueCapacity = DESC_VALUE_STEP;
  st->value[0] = 0;
  return st;
}

void FreeStatement(DESCSTATEMENT* statement) {
  if (!statement) return;
  std::free(statement->value);
  std::free(statement);
}

namespace {

// Keeps the token terminated after each character, so its text array must hold DESC_TOKEN_CAPACITY
// + 1 bytes. A full token returns false, which ReadStatement reports as DESC_FATAL.
bool TokenAdd(DescToken* token, int c) {
  if (token->length >= DESC_TOKEN_CAPACITY) return false;
  token->text[token->length++] = static_cast<char>(c);
  token->text[token->length] = 0;
  return true;
}

bool ValueAdd(DESCSTATEMENT* st, int c) {
  // Grows by one step when full. The new buffer is filled before the old one is freed, so a failed
  // allocation leaves the statement intact. The limit check keeps the 32-bit capacity from
  // overflowing.
  if (st->valueLength >= st->valueCapacity) {
    if (st->valueCapacity > 0x7fffffffu - DESC_VALUE_STEP) return false;
    uint32_t capacity = st->valueCapacity + DESC_VALUE_STEP;
    auto* grown = static_cast<char*>(std::malloc(capacity + 1));
    if (!grown) return false;
    std::memcpy(grown, st->value, st->valueLength);
    std::free(st->value);
    st->value = grown;
    st->valueCapacity = capacity;
  }
  st->value[st->valueLength++] = static_cast<char>(c);
  st->value[st->valueLength] = 0;
  return true;
}

// The next character, or -1 at the end of the text. Every character read
// counts into the CRC.
inline int NextChar(DescReader* r) {
  if (r->position >= r->size) return -1;
  uint8_t b = r->data[r->position++];
  *r->crc = DescCrcUpdate(*r->crc, b);
  return b;
}

// Skips to the end of the line (the line end is consumed). DESC_END when the
// text ends first.
int SkipLine(DescReader* r) {
  for (;;) {
    int c = NextChar(r);
    if (c < 0) return DESC_END;
    // In a "\r\n" pair only the first character is consumed; ReadStatement then passes over the
    // second as an empty line.
    if (Is(c, DESC_CH_LINEEND)) return DESC_OK;
  }
}

// Reads what follows the colon. A quoted value may span lines and contain slashes and colons, and
// the rest of its closing line is ignored. A plain value ends at the line end or at a slash, with
// trailing blanks kept. Running out of text before the line end gives DESC_END.
int ReadValue(DESCSTATEMENT* st, DescReader* r) {
  int c = NextChar(r);
  while (Is(c, DESC_CH_BLANK)) c = NextChar(r);
  if (c < 0) return DESC_END;
  if (c == '"') {
    st->form = DESC_FORM_QUOTED;
    for (;;) {
      c = NextChar(r);
      if (c < 0) return DESC_END;
      if (c == '"') break;
      // A byte that is no value character (control bytes, bytes above 126)
      // rejects the statement.
      if (!Is(c, DESC_CH_VALUE)) return DESC_REJECTED;
      if (!ValueAdd(st, c)) return DESC_FATAL;
    }
    return SkipLine(r);
  }
  st->form = DESC_FORM_PLAIN;
  while (!Is(c, DESC_CH_LINEEND) && c != '/') {
    if (!Is(c, DESC_CH_VALUE)) return DESC_REJECTED;
    if (!ValueAdd(st, c)) return DESC_FATAL;
    c = NextChar(r);
    if (c < 0) return DESC_END;
  }
  // A leading caret marks a symbol name only in a plain value; quoted values have already
  // returned.
  if (st->valueLength > 0 && st->value[0] == '^') st->form = DESC_FORM_SYMBOL;
  if (c == '/') return SkipLine(r);
  return DESC_OK;
}

}  // namespace

// The reader refers to the caller's text and CRC without copying, so both must outlive it. The CRC
// is not reset here, which lets it continue over several texts.
void DescReaderInit(DescReader* reader, const void* data, size_t size, uint16_t* crc) {
  reader->data = static_cast<const uint8_t*>(data);
  reader->size = size;
  reader->position = 0;
  reader->crc = crc;
}

// Reads the next statement into a reusable record and overwrites the previous one, so anything to
// be kept must be copied first. "*PageSize A4/A4 paper: ..." yields keyword PageSize, option A4
// and translation "A4 paper". After DESC_REJECTED the reader stands just past the offending
// character.
int ReadStatement(DESCSTATEMENT* st, DescReader* r) {
  st->keyword.length = st->option.length = st->translation.length = 0;
  st->keyword.text[0] = st->option.text[0] = st->translation.text[0] = 0;
  st->valueLength = 0;
  st->value[0] = 0;
  st->form = DESC_FORM_NONE;

  // Find the keyword.
  int c;
  // Only a line with an asterisk in its first column starts a statement. Lines starting with "*%"
  // are comments and, like lines with any other beginning, are skipped whole.
  for (;;) {
    c = NextChar(r);
    if (c < 0) return DESC_END;
    if (Is(c, DESC_CH_LINEEND)) continue;
    if (c == '*') {
      c = NextChar(r);
      if (c < 0) return DESC_END;
      if (c == '%') {
        if (SkipLine(r) == DESC_END) return DESC_END;
        continue;
      }
      break;
    }
    if (SkipLine(r) == DESC_END) return DESC_END;
  }
  if (!Is(c, DESC_CH_KEYWORD)) return DESC_REJECTED;
  while (Is(c, DESC_CH_KEYWORD)) {
    if (!TokenAdd(&st->keyword, c)) return DESC_FATAL;
    c = NextChar(r);
    if (c < 0) return DESC_END;
  }

  while (Is(c, DESC_CH_BLANK)) {
    c = NextChar(r);
    if (c < 0) return DESC_END;
  }
  // A keyword alone on its line is complete, with an empty value and the form DESC_FORM_NONE.
  if (Is(c, DESC_CH_LINEEND)) return DESC_OK;

  if (c != ':') {
    if (!Is(c, DESC_CH_OPTION)) return DESC_REJECTED;
    while (Is(c, DESC_CH_OPTION)) {
      if (!TokenAdd(&st->option, c)) return DESC_FATAL;
      c = NextChar(r);
      if (c < 0) return DESC_END;
    }
    while (Is(c, DESC_CH_BLANK)) {
      c = NextChar(r);
      if (c < 0) return DESC_END;
    }
    if (c == '/') {
      c = NextChar(r);
      if (c < 0) return DESC_END;
      if (!Is(c, DESC_CH_TRANSLATION)) return DESC_REJECTED;
      // A translation may contain blanks and further slashes; the colon ends it, and anything else
      // that stops the loop is rejected below.
      while (Is(c, DESC_CH_TRANSLATION)) {
        if (!TokenAdd(&st->translation, c)) return DESC_FATAL;
        c = NextChar(r);
        if (c < 0) return DESC_END;
      }
    }
    if (c != ':') return DESC_REJECTED;
  }
  return ReadValue(st, r);
}

// ---- Numbers -------------------------------------------------------------------------

int DescParseInteger(const char* text, uint32_t* value, const char** end) {
  const char* p = text ? text : "";
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  // At least one digit is required right here; leading blanks and a plus sign are not accepted. On
  // rejection neither *value nor *end is changed.
  if (!Is(static_cast<uint8_t>(*p), DESC_CH_DIGIT)) return DESC_REJECTED;
  uint64_t v = 0;
  while (Is(static_cast<uint8_t>(*p), DESC_CH_DIGIT)) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checking after every digit keeps the 64-bit sum from overflowing. A valid negative number is
    // not an error: it is read to its end and stored as 0.
    if (v > UINT32_MAX) return DESC_REJECTED;
    ++p;
  }
  if (end) *end = p;
  *value = negative ? 0 : static_cast<uint32_t>(v);
  return DESC_OK;
}

// Reads a decimal number into fixed point with 8 fraction bits, so "1.5" gives 384. Digits may be
// missing on one side of the point but not on both: ".5" and "5." are accepted, "." is not.
// Negative numbers are stored as 0.
int DescParseFixed(const char* text, uint32_t* value, const char** end) {
  const char* p = text ? text : "";
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  bool digits = false;
  uint64_t whole = 0;
  while (Is(static_cast<uint8_t>(*p), DESC_CH_DIGIT)) {
    digits = true;
    whole = whole * 10 + static_cast<unsigned>(*p - '0');
    if (whole > UINT32_MAX) return DESC_REJECTED;
    ++p;
  }
  uint64_t f = 0, d = 1;
  if (*p == '.') {
    ++p;
    int counted = 0;
    while (Is(static_cast<uint8_t>(*p), DESC_CH_DIGIT)) {
      digits = true;
      // Only five fraction digits count, which keeps the arithmetic small. Further digits are
      // still consumed, so *end points behind the whole number.
      if (counted < 5) {
        f = f * 10 + static_cast<unsigned>(*p - '0');
        d *= 10;
        ++counted;
      }
      ++p;
    }
  }
  if (!digits) return DESC_REJECTED;
  // Adding half of d rounds the fraction to the nearest 1/256: for "0.72" it is (72 * 256 + 50) /
  // 100 = 184. The result must fit in 32 bits, which limits the whole part to 16777215.
  uint64_t v = whole * 256 + (f * 256 + d / 2) / d;
  if (v > UINT32_MAX) return DESC_REJECTED;
  if (end) *end = p;
  *value = negative ? 0 : static_cast<uint32_t>(v);
  return DESC_OK;
}

// ---- Words -----------------------------------------------------------------------------

bool DescNextWord(DescWords* words, char out[DESC_WORD_LENGTH + 1]) {
  // A null position reads as empty text. Once the text is used up, each further call returns false
  // with an empty word.
  const char* p = words->next ? words->next : "";
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) {
    words->next = p;
    out[0] = 0;
    return false;
  }
  size_t n = 0;
  while (*p && *p != ' ' && *p != '\t') {
    // A longer word is cut to DESC_WORD_LENGTH characters, but the rest is still skipped, so it
    // does not turn up as the next word.
    if (n < DESC_WORD_LENGTH) out[n++] = *p;
    ++p;
  }
  out[n] = 0;
  words->next = p;
  return true;
}

// ---- Strings -----------------------------------------------------------------------------

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Copies text into the pool, replacing hex sections in angle brackets by their bytes when hex is
// set: "<1B>E" becomes the byte 0x1B followed by E. A rejected text leaves *out null, and the
// memory taken for it stays in the pool until PoolFree.
int DescDecodeString(DescPool* pool, const char* text, size_t length, bool hex, char** out) {
  *out = nullptr;
  if (!hex || !std::memchr(text, '<', length)) {
    *out = PoolString(pool, text, length);
    return *out ? DESC_OK : DESC_FATAL;
  }
  // Decoding never makes the text longer.
  auto* s = static_cast<char*>(PoolAlloc(pool, length + 1));
  if (!s) return DESC_FATAL;
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != '<') {
      s[n++] = text[i];
      continue;
    }
    size_t j = i + 1;
    // Holds the first digit of a pair until the second arrives; -1 means a new byte begins.
    int high = -1;
    for (; j < length && text[j] != '>'; ++j) {
      int digit = HexDigit(text[j]);
      if (digit < 0) return DESC_REJECTED;
      if (high < 0) {
        high = digit;
      } else {
        s[n++] = static_cast<char>(high << 4 | digit);
        high = -1;
      }
    }
    // The section was not closed, or it ended with half a byte. An empty section "<>" passes and
    // adds nothing.
    if (j >= length || high >= 0) return DESC_REJECTED;
    i = j;
  }
  s[n] = 0;
  *out = s;
  return DESC_OK;
}

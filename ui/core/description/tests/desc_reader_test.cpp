// The text reader: CRC, statement syntax, numbers, words and strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desc_test_util.h"

namespace {

// What one pass over a text produced. Rejected statements appear only in codes, so the two lists
// can differ in length.
struct Read {
  std::vector<std::string> statements;  // "keyword|option|translation|form|value"
  std::vector<int> codes;               // code of every ReadStatement call
  uint16_t crc = 0;
};

// Reads a whole text with one statement object that is used again for each call, which is why its
// fields are copied into a string before the next read. The reader is given the address of
// out.crc, so the checksum is collected during reading.
Read ReadAll(const std::string& text) {
  Read out;
  DESCSTATEMENT* st = CreateStatement();
  DescReader reader;
  DescReaderInit(&reader, text.data(), text.size(), &out.crc);
  for (;;) {
    int rc = ReadStatement(st, &reader);
    out.codes.push_back(rc);
    if (rc == DESC_OK)
      out.statements.push_back(std::string(st->keyword.text) + "|" + st->option.text + "|" + st->translation.text + "|" +
                               std::to_string(st->form) + "|" + std::string(st->value, st->valueLength));
    // Only the end of the text or a fatal error stops the loop. After a rejection the next call
    // carries on from where the reader stopped.
    if (rc == DESC_END || rc == DESC_FATAL) break;
  }
  FreeStatement(st);
  return out;
}

TEST(DescReader, CrcIsXmodem) {
  // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits. The register
  // starts at zero, so empty input gives 0.
  EXPECT_EQ(DescCrc("123456789", 9), 0x31C3);
  EXPECT_EQ(DescCrc("", 0), 0);
}

TEST(DescReader, CommentsAndBlankLinesGiveNoStatementButCountInTheCrc) {
  // A statement has to start in the first column, so the indented line is skipped as a whole.
  std::string text = "*% a comment\r\n\r\n   *Indented: \"skipped\"\n*%another\n";
  Read r = ReadAll(text);
  EXPECT_TRUE(r.statements.empty());
  EXPECT_EQ(r.codes.back(), DESC_END);
  // The checksum covers the raw bytes, line ends included, so even an edited comment changes it.
  EXPECT_EQ(r.crc, DescCrc(text.data(), text.size()));
}

TEST(DescReader, StatementForms) {
  // Form 2 is a quoted value, 3 a symbol, 4 plain text and 0 no value at all, so "*Plain:" gives 4
  // with an empty text while "*End" gives 0. Quoted values may run over several lines, and words
  // after the closing quote are dropped. A plain value ends at the slash, but a translation keeps
  // its trailing blank.
  Read r = ReadAll(
      "*NickName: \"KR 7300\"\n"
      "*PageSize A4/A4 Paper : \"line one\nline two\" trailing words\n"
      "*DefaultPageSize: A4/ignored translation\n"
      "*Default:   ^Symbol\n"
      "*End\n"
      "*Plain:\n"
      "*OpenUI *Duplex/2 sided:  PickOne\r\n");
  std::vector<std::string> expected = {
      "NickName|||2|KR 7300",
      "PageSize|A4|A4 Paper |2|line one\nline two",
      "DefaultPageSize|||4|A4",
      "Default|||3|^Symbol",
      "End|||0|",
      "Plain|||4|",
      "OpenUI|*Duplex|2 sided|4|PickOne",
  };
  EXPECT_EQ(r.statements, expected);
  EXPECT_EQ(r.codes.back(), DESC_END);
}

TEST(DescReader, RejectedStatementsResumeAfterTheFailingCharacter) {
  // An empty keyword, an empty option, a missing ':' and a bad byte in a value
  // are rejected; the '*' that follows a rejection starts a statement even in
  // mid-line.
  Read r = ReadAll(
      "* \n"
      "*Key\x01: x\n"
      "*Key opt j*NickName: \"a\"\n"
      "*Value: \"bad\x02\"\n"
      "*Good: yes\n");
  std::vector<std::string> expected = {"NickName|||2|a", "Good|||4|yes"};
  EXPECT_EQ(r.statements, expected);
  // Each bad statement must be reported exactly once. The third stops at the "j", so the NickName
  // statement after it on the same line is still read.
  EXPECT_EQ(std::count(r.codes.begin(), r.codes.end(), DESC_REJECTED), 4);
}

TEST(DescReader, OverlongTokensAreFatal) {
  // 40 characters is the longest keyword, option or translation that fits. The first text passes
  // with exactly 40, and the other three each make one token a single character longer.
  std::string name40(40, 'k');
  EXPECT_EQ(ReadAll("*" + name40 + ": x\n").codes.front(), DESC_OK);
  EXPECT_EQ(ReadAll("*" + name40 + "k: x\n").codes.front(), DESC_FATAL);
  EXPECT_EQ(ReadAll("*Key " + name40 + "o: x\n").codes.front(), DESC_FATAL);
  EXPECT_EQ(ReadAll("*Key o/" + name40 + "t: x\n").codes.front(), DESC_FATAL);
}

TEST(DescReader, LongValuesGrowTheBuffer) {
  std::string value(5000, 'v');
  Read r = ReadAll("*Long: \"" + value + "\"\n");
  ASSERT_EQ(r.statements.size(), 1u);
  EXPECT_EQ(r.statements[0], "Long|||2|" + value);
}

TEST(DescReader, LastStatementWithoutLineEndIsLost) {
  // The last text does end with a line break, but inside an open quote, where it belongs to the
  // value and does not finish the statement. In each case the reader reports the end of the text,
  // not a rejection.
  for (const char* text : {"*A: x\n*B: y", "*A: x\n*B: \"y\"", "*A: x\n*B", "*A: x\n*B: \"unterminated\n"}) {
    Read r = ReadAll(text);
    EXPECT_EQ(r.statements, std::vector<std::string>{"A|||4|x"}) << text;
    EXPECT_EQ(r.codes.back(), DESC_END);
  }
}

TEST(DescReader, Integers) {
  // Reading stops at the first character that is not a digit, so "42abc" is 42. A negative number
  // is accepted as 0, but at least one digit is needed, and a leading blank is rejected. The limit
  // is the largest 32-bit value.
  struct Case {
    const char* text;
    int code;
    uint32_t value;
  } cases[] = {
      {"42", DESC_OK, 42},           {"42abc", DESC_OK, 42},       {"-5", DESC_OK, 0},
      {"4294967295", DESC_OK, UINT32_MAX}, {"4294967296", DESC_REJECTED, 0}, {"99999999999999999999", DESC_REJECTED, 0},
      {"", DESC_REJECTED, 0},        {"-", DESC_REJECTED, 0},      {" 5", DESC_REJECTED, 0},
  };
  for (const Case& c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(DescParseInteger(c.text, &v), c.code) << c.text;
    if (c.code == DESC_OK) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(DescReader, FixedPointNumbers) {
  // Values are in 1/256 units and rounded: 1.03 * 256 = 263.68 gives 264, and 0.99999 goes up to
  // 256, a full 1.0. The largest whole part is 16777215, because 16777216 * 256 is 2^32 and no
  // longer fits in 32 bits.
  struct Case {
    const char* text;
    int code;
    uint32_t value;
  } cases[] = {
      {"1.03", DESC_OK, 264},          {"612", DESC_OK, 612 * 256},  {".5", DESC_OK, 128},
      {"5.", DESC_OK, 5 * 256},        {".", DESC_REJECTED, 0},      {"-2.5", DESC_OK, 0},
      {"0.123456789", DESC_OK, 32},    {"0.99999", DESC_OK, 256},    {"16777215", DESC_OK, 16777215u * 256},
      {"16777216", DESC_REJECTED, 0},  {"x", DESC_REJECTED, 0},
  };
  for (const Case& c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(DescParseFixed(c.text, &v), c.code) << c.text;
    if (c.code == DESC_OK) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(DescReader, WordsAreCutTo39Characters) {
  std::string longWord(45, 'w');
  std::string value = "  one\ttwo  " + longWord + " three";
  // The word reader works on this string's own characters, so the string must outlive the loop.
  DescWords words{value.c_str()};
  char word[DESC_WORD_LENGTH + 1];
  std::vector<std::string> got;
  while (DescNextWord(&words, word)) got.push_back(word);
  // The six characters cut from the long word are skipped and do not come back as a word of their
  // own.
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", std::string(39, 'w'), "three"}));
}

TEST(DescReader, HexRuns) {
  DescPool* pool = CreatePool();
  // With hex on, each pair of digits between angle brackets becomes one byte, so <414243> is "ABC"
  // and <> adds nothing. A blank, an odd number of digits, a non-hex letter or a missing bracket
  // rejects the string. With hex off the text is copied as it is.
  struct Case {
    const char* text;
    bool hex;
    int code;
    const char* result;
  } cases[] = {
      {"<1B>%-12345X<0a>", true, DESC_OK, "\x1b%-12345X\n"},
      {"a<414243>b<>", true, DESC_OK, "aABCb"},
      {"<1B>", false, DESC_OK, "<1B>"},
      {"<1 B>", true, DESC_REJECTED, nullptr},
      {"<ABC>", true, DESC_REJECTED, nullptr},
      {"<4G>", true, DESC_REJECTED, nullptr},
      {"<41", true, DESC_REJECTED, nullptr},
  };
  for (const Case& c : cases) {
    char* out = nullptr;
    EXPECT_EQ(DescDecodeString(pool, c.text, std::strlen(c.text), c.hex, &out), c.code) << c.text;
    if (c.result) {
      EXPECT_STREQ(out, c.result);
    }
  }
  // The decoded strings live in the pool, so it is freed only after the last comparison.
  PoolFree(pool);
}

TEST(DescReader, PoolServesLargeAndSmallRequests) {
  DescPool* pool = CreatePool();
  void* big = PoolAlloc(pool, 10000);
  // Three bytes are asked for so that the next request shows whether the pool keeps its 8-byte
  // alignment after an odd size.
  void* small = PoolAlloc(pool, 3);
  void* exact = PoolAlloc(pool, 8);
  ASSERT_TRUE(big && small && exact);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(exact) % 8, 0u);
  // Writes the full large block, so one that was handed out too small can show up here or when the
  // pool is freed.
  std::memset(big, 0xAB, 10000);
  PoolFree(pool);
}

}  // namespace

// Assertions of the front end's modules: each names its own source. A failed
// assertion prints "Assert failed in file %s at line %ld: %s" to standard
// error and ends the process.
#pragma once

[[noreturn]] void ripAssertFailed(const char* source, long line, const char* text);

#define RIP_ASSERT_AT(source, line, condition, text) \
  do {                                               \
    if (!(condition)) ripAssertFailed(source, line, text); \
  } while (0)
#define RIP_ASSERT(source, condition, text) RIP_ASSERT_AT(source, __LINE__, condition, text)

// Memory streams for tests: one holding given bytes, read from its start,
// and the whole content of a stream as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/atlbase.h"
#include "com/objidl.h"

inline CComPtr<IStream> StreamOf(const std::string& bytes) {
  CComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ULONG n = 0;
  if (!bytes.empty()) s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return s;
}

inline std::string TextOf(IStream* s) {
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string out;
  char buf[65536];
  ULONG got = 0;
  while (s->Read(buf, sizeof buf, &got) == S_OK && got > 0) out.append(buf, got);
  return out;
}

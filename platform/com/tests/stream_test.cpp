/*
 * Tests the IStream that CreateStreamOnHGlobal puts over global memory. The cases follow the seek
 * position through reads, writes and size changes, then look at the memory block behind the
 * stream. They also cover who frees that block and how clones share its contents while keeping
 * separate positions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "com/com.h"
#include "win32/memory.h"

namespace {

LARGE_INTEGER Move(LONGLONG n) {
  LARGE_INTEGER li;
  li.QuadPart = n;
  return li;
}
ULARGE_INTEGER Size(ULONGLONG n) {
  ULARGE_INTEGER u;
  u.QuadPart = n;
  return u;
}
// STATFLAG_NONAME keeps Stat from allocating a name, so there is nothing to free here.
ULONGLONG StreamSize(IStream* s) {
  STATSTG st;
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(st.pwcsName, nullptr);
  return st.cbSize.QuadPart;
}
// Reads from the current position, not from the start, so callers seek first. The 7-byte buffer
// forces several reads on longer contents, and since reading at the end succeeds, got == 0 is what
// stops the loop.
std::string ReadAll(IStream* s) {
  std::string out;
  char buf[7];
  ULONG got = 0;
  while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) out.append(buf, got);
  return out;
}

TEST(MemoryStream, WriteSeekReadAndSize) {
  CComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  EXPECT_EQ(StreamSize(s), 0u);
  ULONG n = 0;
  ASSERT_EQ(s->Write("hello world", 11, &n), S_OK);
  EXPECT_EQ(n, 11u);
  ULARGE_INTEGER pos;
  // 11 - 5 = 6, the start of "world".
  ASSERT_EQ(s->Seek(Move(-5), STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 6u);
  // Six bytes written at position 6 end at 12, one past the old size.
  ASSERT_EQ(s->Write("WORLD!", 6, &n), S_OK);  // overwrites and extends
  EXPECT_EQ(StreamSize(s), 12u);
  ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(ReadAll(s), "hello WORLD!");
  // At the end a read gives nothing and succeeds.
  char c;
  EXPECT_EQ(s->Read(&c, 1, &n), S_OK);
  EXPECT_EQ(n, 0u);

  // Before the start is refused and the position stays.
  EXPECT_EQ(s->Seek(Move(-13), STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
  // 7 is none of the three seek origins.
  EXPECT_EQ(s->Seek(Move(0), 7, &pos), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_CUR, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 12u);

  // Writing past the end fills the gap with zeros.
  ASSERT_EQ(s->Seek(Move(3), STREAM_SEEK_CUR, nullptr), S_OK);
  // The position is 12 + 3 = 15, so one byte makes the size 16 and leaves bytes 12 to 14 as the
  // gap.
  ASSERT_EQ(s->Write("x", 1, nullptr), S_OK);
  EXPECT_EQ(StreamSize(s), 16u);
  ASSERT_EQ(s->Seek(Move(12), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(ReadAll(s), std::string("\0\0\0x", 4));

  // SetSize cuts and grows (zeros).
  ASSERT_EQ(s->SetSize(Size(5)), S_OK);
  // Growing again after the cut must show zeros, not the old " W" that stood there.
  ASSERT_EQ(s->SetSize(Size(7)), S_OK);
  ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(ReadAll(s), std::string("hello\0\0", 7));
}

TEST(MemoryStream, LargeWritesInPieces) {
  CComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  std::string piece(100000, 'a');
  for (int i = 0; i < 20; ++i) {
    // Marks the start of each piece: piece 19 begins at 1900000 with 't', which the check on the
    // raw memory looks for.
    piece[0] = static_cast<char>('a' + i);
    ULONG n = 0;
    ASSERT_EQ(s->Write(piece.data(), static_cast<ULONG>(piece.size()), &n), S_OK);
    ASSERT_EQ(n, piece.size());
  }
  EXPECT_EQ(StreamSize(s), 2000000u);
  HGLOBAL h = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s, &h), S_OK);
  // The block may be larger than the stream's contents, so only a lower bound is tested.
  ASSERT_GE(GlobalSize(h), 2000000u);
  const char* data = static_cast<const char*>(GlobalLock(h));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], 'a');
  EXPECT_EQ(data[1900000], 't');
  EXPECT_EQ(data[1999999], 'a');
  GlobalUnlock(h);
}

TEST(MemoryStream, OverExistingMemoryAndClones) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(h, nullptr);
  std::memcpy(GlobalLock(h), "abcd", 4);
  GlobalUnlock(h);
  {
    CComPtr<IStream> s;
    ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, &s), S_OK);
    EXPECT_EQ(StreamSize(s), 4u);
    char two[2];
    // Moves the position to 2, where the clone will begin.
    ASSERT_EQ(s->Read(two, 2, nullptr), S_OK);
    CComPtr<IStream> clone;
    ASSERT_EQ(s->Clone(&clone), S_OK);
    // The clone starts at the same place and moves on its own.
    EXPECT_EQ(ReadAll(clone), "cd");
    // Having read to the end, the clone writes at 4. The original sees the new size because both
    // share the memory, yet its own position is still 2.
    ASSERT_EQ(clone->Write("ef", 2, nullptr), S_OK);
    EXPECT_EQ(StreamSize(s), 6u);
    EXPECT_EQ(ReadAll(s), "cdef");

    // CopyTo from the start into a second stream.
    CComPtr<IStream> target;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
    ASSERT_EQ(s->Seek(Move(1), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER read, written;
    // Asks for more than there is: from position 1 of 6 only 5 bytes remain.
    ASSERT_EQ(s->CopyTo(target, Size(100), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 5u);
    EXPECT_EQ(written.QuadPart, 5u);
    ASSERT_EQ(target->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(ReadAll(target), "bcdef");

    HGLOBAL under = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(clone, &under), S_OK);
    h = under;  // growing may have given the block a new handle
  }
  // Not deleted on release: the caller still owns the memory.
  const char* data = static_cast<const char*>(GlobalLock(h));
  ASSERT_NE(data, nullptr);
  // The block has no terminator, so the length is given.
  EXPECT_EQ(std::string(data, 6), "abcdef");
  GlobalUnlock(h);
  // GlobalFree returns null on success.
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(MemoryStream, ForeignStreamHasNoMemory) {
  HGLOBAL h = reinterpret_cast<HGLOBAL>(0x1);
  EXPECT_EQ(GetHGlobalFromStream(nullptr, &h), E_INVALIDARG);
  // The failing call must clear the handle.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

}  // namespace

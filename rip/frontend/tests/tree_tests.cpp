// The in-memory file tree on run-time trees and on the embedded folder:
// lookups, shared opens, compression at rest, truncation, seeks, growth,
// delete, rename, walks, and memFreeOwned.
#include <gtest/gtest.h>

#include <zlib.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mem.h"
#include "memtree.h"
#include "skindevs.h"

namespace {

// Short names for the open modes. kCreate also truncates, so a file written with it never keeps a
// tail of its older content.
constexpr int32_t kRead = DEV_OPEN_READ;
constexpr int32_t kWrite = DEV_OPEN_WRITE;
constexpr int32_t kCreate = DEV_OPEN_WRITE | DEV_OPEN_CREATE | DEV_OPEN_TRUNCATE;

// A fixed seed gives the same bytes on every run, and such bytes do not deflate to anything
// smaller. Tests use them to force the plain form.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// Every test starts with an empty tree of its own. The embedded folder is a separate tree that
// TearDown does not touch, so a change made there lasts for the process.
class Tree : public testing::Test {
 protected:
  void SetUp() override {
    // The allocator has to be ready before treeNew asks it for the root.
    memInit(64 << 20);
    root = treeNew("XPS", true, nullptr);
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override { treeFree(root, true); }

  // Returns null on failure and leaves the reason in error, which is zeroed first so that an old
  // code cannot satisfy a check. Without a node in the last argument the path starts at root.
  MemTreeOpenFile* open(const char* path, int32_t flags, MemTreeNode* in = nullptr) {
    MemTreeOpenFile* f = nullptr;
    error = 0;
    return treeOpenFile(flags, in ? in : root, path, &f, &error) ? f : nullptr;
  }
  // True only if all bytes were written and the close succeeded. The close comes first in the
  // condition, so the file is closed even after a short write.
  bool put(const char* path, const std::string& text, MemTreeNode* in = nullptr) {
    MemTreeOpenFile* f = open(path, kCreate, in);
    if (!f) return false;
    bool ok = treeWriteFile(f, static_cast<int32_t>(text.size()), text.data(), &error) ==
              static_cast<int32_t>(text.size());
    return treeCloseFile(f) && ok;
  }
  // Reads from the current position in pieces of up to 1000 bytes. A negative count ends the loop
  // just as the end of the file does, so a failed read shows up as missing text.
  std::string readRest(MemTreeOpenFile* f) {
    std::string out;
    char buffer[1000];
    for (int32_t n; (n = treeReadFile(f, buffer, sizeof buffer, &error)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  // The marker keeps a file that cannot be opened apart from an empty one, which gives an empty
  // string.
  std::string get(const char* path, MemTreeNode* in = nullptr) {
    MemTreeOpenFile* f = open(path, kRead, in);
    if (!f) return "<missing>";
    std::string out = readRest(f);
    treeCloseFile(f);
    return out;
  }
  // Looks at the file's record without opening it. An open would bring the plain data back and
  // hide the state at rest that the tests check.
  MemTreeFile* record(const char* path, MemTreeNode* in = nullptr) {
    MemTreeNode* n = treeFind(path, in ? in : root, nullptr, nullptr);
    return n ? n->file : nullptr;
  }
  MemTreeNode* root = nullptr;
  int32_t error = 0;
};

// The steps run in order on one tree and build on each other: a/b/c, ten and hundred are made in
// one step and used in later ones.
TEST_F(Tree, EdgeCases) {
  // An ASSERT inside a step leaves only that lambda, so the steps after it still run.
  struct Step {
    const char* what;
    std::function<void()> check;
  } steps[] = {
      {"create makes the folders and the empty file",
       [&] {
         MemTreeOpenFile* f = open("a/b/c", kCreate);
         ASSERT_NE(f, nullptr);
         treeCloseFile(f);
         MemTreeNode* a = treeFind("a", root, nullptr, nullptr);
         ASSERT_NE(a, nullptr);
         EXPECT_EQ(a->isFolder, 1);
         // A leading slash is accepted and leads to the same folder.
         EXPECT_EQ(treeFind("/a/b", root, nullptr, nullptr)->isFolder, 1);
         EXPECT_EQ(record("a/b/c")->size, 0);
         MemTreeOpenFile* again = open("a/b/c", kRead);
         ASSERT_NE(again, nullptr);
         treeCloseFile(again);
       }},
      {"one writer, readers beside it",
       [&] {
         MemTreeOpenFile* w = open("a/b/c", kWrite);
         ASSERT_NE(w, nullptr);
         // The second writer is refused, while the reader opened below is let in beside the first.
         EXPECT_EQ(open("a/b/c", kWrite), nullptr);
         EXPECT_EQ(error, DEVERR_FAILED);
         MemTreeOpenFile* r = open("a/b/c", kRead);
         ASSERT_NE(r, nullptr);
         treeCloseFile(r);
         treeCloseFile(w);
       }},
      {"written bytes come back; between the opens only the compressed form is held",
       [&] {
         // Ten bytes make a zlib stream longer than themselves, which stays
         // plain; a longer text shows the compressed form.
         ASSERT_TRUE(put("ten", "0123456789"));
         EXPECT_EQ(get("ten"), "0123456789");
         std::string text = std::string(500, 'x') + "0123456789";
         ASSERT_TRUE(put("long", text));
         MemTreeFile* f = record("long");
         EXPECT_EQ(f->data, nullptr);
         EXPECT_NE(f->compressed, nullptr);
         // The text is 510 bytes, nearly all one repeated letter, so its compressed form is well
         // below 100.
         EXPECT_LT(f->compressedLength, 100);
         EXPECT_EQ(get("long"), text);
         // Read again, it keeps its compressed form (not compressed anew);
         // a write replaces the form with the new content's.
         EXPECT_EQ(record("long")->data, nullptr);
         // The pointer is kept to see whether a read replaces the buffer: equal pointers after the
         // next open and close mean that the form was reused.
         const uint8_t* form = record("long")->compressed;
         EXPECT_EQ(get("long"), text);
         EXPECT_EQ(record("long")->compressed, form);
         EXPECT_EQ(record("long")->data, nullptr);
         std::string other = std::string(600, 'y') + "0123456789";
         ASSERT_TRUE(put("long", other));
         EXPECT_EQ(record("long")->data, nullptr);
         EXPECT_EQ(get("long"), other);
       }},
      {"a writer that wrote cuts at its position; one that did not keeps all",
       [&] {
         ASSERT_TRUE(put("hundred", std::string(100, 'h')));
         // Opened without truncation, so the 100 old bytes are there until the close. Five bytes
         // are written at position 0, and the close cuts the file to 5.
         MemTreeOpenFile* w = open("hundred", kWrite);
         treeWriteFile(w, 5, "fives", &error);
         treeCloseFile(w);
         EXPECT_EQ(get("hundred"), "fives");
         ASSERT_TRUE(put("hundred", std::string(100, 'h')));
         // The position is 0 here too, but nothing was written, so the cut must not happen and all
         // 100 bytes stay.
         treeCloseFile(open("hundred", kWrite));
         EXPECT_EQ(get("hundred").size(), 100u);
       }},
      {"an end-relative 0 is the last byte",
       [&] {
         MemTreeOpenFile* r = open("hundred", kRead);
         // A position is given as a low and a high half of 32 bits each, and the seek writes the
         // resulting position back into it.
         Zr32x2 p{0, 0};
         ASSERT_TRUE(treeSeekFile(r, &p, 2, &error));
         // Origin 2 counts from the last byte and not from the end: offset 0 in 100 bytes gives
         // 99.
         EXPECT_EQ(p.low, 99u);
         treeCloseFile(r);
       }},
      {"past the end a reader reads nothing and has nothing remaining",
       [&] {
         // Needs a writable open, as a read-only one may not seek past the end. The file has 100
         // bytes and the position becomes 150.
         MemTreeOpenFile* w = open("hundred", DEV_OPEN_READ_WRITE);
         Zr32x2 p{150, 0};
         ASSERT_TRUE(treeSeekFile(w, &p, 0, &error));
         char c;
         EXPECT_EQ(treeReadFile(w, &c, 1, &error), 0);
         Zr32x2 count{};
         // With 0 treeBytes gives what remains after the position, which stops at 0 and does not
         // become -50. With 1 it gives the file's size, still 100, because the seek alone adds
         // nothing.
         ASSERT_TRUE(treeBytes(w, 0, &count));
         EXPECT_EQ(count.low, 0u);
         ASSERT_TRUE(treeBytes(w, 1, &count));
         EXPECT_EQ(count.low, 100u);
         treeCloseFile(w);
       }},
      {"a folder holding an open file is not deleted",
       [&] {
         MemTreeOpenFile* r = open("a/b/c", kRead);
         // One open file deep in the folder blocks the whole delete, and nothing below is removed.
         // Once the file is closed, the same call takes the folder and its contents.
         EXPECT_EQ(treeDelete(root, "a", &error), -1);
         EXPECT_EQ(error, DEVERR_FAILED);
         EXPECT_NE(treeFind("a/b/c", root, nullptr, nullptr), nullptr);
         treeCloseFile(r);
         EXPECT_EQ(treeDelete(root, "a", &error), 0);
         EXPECT_EQ(treeFind("a", root, nullptr, nullptr), nullptr);
       }},
      {"missing files",
       [&] {
         // A missing file gives UNAVAILABLE; a path that a plain file blocks gives FAILED. Callers
         // can tell the two apart.
         EXPECT_EQ(open("none", kRead), nullptr);
         EXPECT_EQ(error, DEVERR_UNAVAILABLE);
         EXPECT_EQ(open("ten/below", kCreate), nullptr);  // a path that continues below a file
         EXPECT_EQ(error, DEVERR_FAILED);
         EXPECT_EQ(treeDelete(root, "none", &error), -1);
         EXPECT_EQ(error, DEVERR_UNAVAILABLE);
       }},
  };
  for (const Step& s : steps) {
    // Names the step in any failure reported from its lambda.
    SCOPED_TRACE(s.what);
    s.check();
  }
}

// The second writer closes at position 0 while the file is still marked changed by the first. The
// cut must therefore depend on whether this open wrote something; going by the file's mark would
// leave it empty. The reader stays open throughout, so the file does not come to rest in between.
TEST_F(Tree, AWriterThatWritesNothingLeavesAnEarlierWritersData) {
  ASSERT_TRUE(put("f", "old"));
  MemTreeOpenFile* reader = open("f", kRead);
  MemTreeOpenFile* first = open("f", kWrite);
  std::string text(100, 'n');
  ASSERT_EQ(treeWriteFile(first, 100, text.data(), &error), 100);
  treeCloseFile(first);  // the reader keeps the file open: still dirty
  treeCloseFile(open("f", kWrite));
  treeCloseFile(reader);
  EXPECT_EQ(get("f"), text);
}

TEST_F(Tree, SeeksOutsideTheFileOr32BitsFail) {
  ASSERT_TRUE(put("f", "0123456789"));
  MemTreeOpenFile* r = open("f", kRead);
  // Starts from 4, so that a failed seek which moved the position would be noticed.
  Zr32x2 p{4, 0};
  ASSERT_TRUE(treeSeekFile(r, &p, 0, &error));
  // The two halves form one signed 64-bit number: 0xFFFFFFF0 with -1 is -16, and from position 4
  // that leads to -12. From the same position 0x7FFFFFFF passes the 31-bit limit. The file has 10
  // bytes, so 11 is just past its end, and 3 is no known origin.
  struct Bad {
    Zr32x2 position;
    int32_t origin;
    int32_t error;
  } bad[] = {
      {{0xFFFFFFFFu, -1}, 0, DEVERR_LIMIT},        // below 0
      {{0xFFFFFFF0u, -1}, 1, DEVERR_LIMIT},        // below 0 from the position
      {{0, 1}, 0, DEVERR_LIMIT},                   // outside 32 bits
      {{0x7FFFFFFFu, 0}, 1, DEVERR_LIMIT},         // past 2^31 - 1 from the position
      {{11, 0}, 0, DEVERR_LIMIT},                  // past the end of a read-only open
      {{0, 0}, 3, DEVERR_NOT_ALLOWED},
  };
  for (const Bad& b : bad) {
    // The seek takes a pointer it may write through, so it gets a copy of the constant case.
    Zr32x2 q = b.position;
    error = 0;
    EXPECT_FALSE(treeSeekFile(r, &q, b.origin, &error));
    EXPECT_EQ(error, b.error);
    EXPECT_EQ(r->position, 4);
  }
  treeCloseFile(r);
}

// The seek leaves a gap of 4000 bytes after the 5000 that exist, and the write at 9000 must fill
// it with zeros. The result is 9002 bytes long.
TEST_F(Tree, BytesBetweenTheSizeAndALaterWriteAreZeros) {
  ASSERT_TRUE(put("f", std::string(5000, 'a')));
  MemTreeOpenFile* w = open("f", DEV_OPEN_WRITE | DEV_OPEN_APPEND);
  Zr32x2 p{9000, 0};
  ASSERT_TRUE(treeSeekFile(w, &p, 0, &error));
  ASSERT_EQ(treeWriteFile(w, 2, "zz", &error), 2);
  treeCloseFile(w);
  EXPECT_EQ(get("f"), std::string(5000, 'a') + std::string(4000, '\0') + "zz");
}

TEST_F(Tree, AGrowthStepPast31BitsIsAFailedAllocation) {
  // A record that claims a buffer of nearly 2^31 bytes: every growth step
  // would pass 2^31 - 1, so none is tried.
  uint8_t small[16] = {};
  // The record is built by hand and claims far more than the 16 bytes behind it, so both calls
  // have to fail before they touch the buffer. It is never closed through the tree, which did not
  // allocate that buffer.
  MemTreeFile f{};
  f.size = 0x7FFFFFF0;
  f.data = small;
  f.ownsData = 1;
  f.capacity = 0x7FFFFFF0;
  MemTreeOpenFile o{&f, 0x7FFFFFF0, kWrite, 0, 0};
  // 0x7FFFFFF0 plus 32 is 0x80000010, beyond the largest signed 32-bit value.
  EXPECT_EQ(treeWriteFile(&o, 32, small, &error), -1);
  EXPECT_EQ(error, DEVERR_NOT_ALLOWED);
  // This target still fits in 31 bits but lies beyond the capacity, so it is the growth that
  // fails. The code is therefore NOT_ALLOWED and not the LIMIT of an impossible position.
  Zr32x2 p{0x7FFFFFFFu, 0};
  EXPECT_FALSE(treeSeekFile(&o, &p, 0, &error));
  EXPECT_EQ(error, DEVERR_NOT_ALLOWED);
  // A failed call leaves buffer and position as they were.
  EXPECT_EQ(f.data, small);
  EXPECT_EQ(o.position, 0x7FFFFFF0);
}

TEST_F(Tree, FailedCompressionLosesNothing) {
  std::string noise = randomBytes(20000, 7);
  ASSERT_TRUE(put("noise", noise));
  MemTreeFile* f = record("noise");
  EXPECT_NE(f->data, nullptr);  // kept plain: the stream would not be smaller
  EXPECT_EQ(f->compressed, nullptr);
  // Read twice because the first close must keep the plain data: there is no compressed form to
  // restore it from.
  EXPECT_EQ(get("noise"), noise);
  EXPECT_EQ(get("noise"), noise);
}

// The start of the content decides, not the whole. Noise followed by 200 KiB of one letter would
// shrink a great deal and still stays plain, while the same parts in the other order are
// compressed.
TEST_F(Tree, ALargeFileIsCompressedAtRestWhenItsFirstBytesDeflateWell) {
  const std::string noise = randomBytes(16 * 1024, 5), text(200 * 1024, 't');
  struct Case {
    const char* name;
    std::string content;
    bool compressed;
  };
  for (const Case& c : {Case{"text", text, true}, Case{"noise then text", noise + text, false},
                        Case{"text then noise", text + noise, true}, Case{"noise", noise + noise + noise + noise + noise, false}}) {
    ASSERT_TRUE(put(c.name, c.content)) << c.name;
    MemTreeFile* f = record(c.name);
    EXPECT_EQ(f->compressed != nullptr, c.compressed) << c.name;
    // Exactly one of the two forms is held at rest.
    EXPECT_EQ(f->data == nullptr, c.compressed) << c.name;
    EXPECT_EQ(get(c.name), c.content) << c.name;
  }
  // Rewritten with content that stays plain, a file drops its older form.
  ASSERT_TRUE(put("text", noise + text));
  EXPECT_EQ(record("text")->compressed, nullptr);
  EXPECT_EQ(get("text"), noise + text);
}

// A file whose stored form cannot be inflated must refuse to open and keep its record, so that it
// is readable again once the form is.
TEST_F(Tree, FailedDecompressionLeavesTheFileAsItWas) {
  std::string text(1000, 'b');
  ASSERT_TRUE(put("bad", text));
  MemTreeFile* f = record("bad");
  ASSERT_EQ(f->data, nullptr);
  // A zlib stream names method 8 in the low four bits of its first byte. 0x55 has 5 there, so
  // inflating fails at the header.
  std::vector<uint8_t> garbage(f->compressedLength, 0x55);
  const uint8_t* kept = f->compressed;
  f->compressed = garbage.data();
  // A copy of the whole record, so that the comparison also catches a change to a count or flag by
  // the failed open.
  MemTreeFile before = *f;
  EXPECT_EQ(open("bad", kRead), nullptr);
  EXPECT_EQ(error, DEVERR_NO_MEMORY);
  EXPECT_EQ(std::memcmp(&before, f, sizeof before), 0);
  // Put back before the vector goes away, so that the file and the teardown use the tree's own
  // buffer again.
  f->compressed = kept;
  EXPECT_EQ(get("bad"), text);
}

TEST_F(Tree, AChangedEmbeddedFileNeverBringsItsOldContentBack) {
  // This tree belongs to the process and not to the fixture, so the two files changed here stay
  // changed for later tests in the same process.
  MemTreeNode* embedded = embeddedFolderRoot();
  const char* path = "Sys/ZrtStart";
  std::string original = get(path, embedded);
  // The embedded files start out with only borrowed compressed data. The pointer is kept to show
  // that the change gets a buffer of its own.
  const uint8_t* staticForm = record(path, embedded)->compressed;
  ASSERT_NE(staticForm, nullptr);
  // A compressible change goes to a new buffer, never into the static one.
  std::string text(3000, 'c');
  ASSERT_TRUE(put(path, text, embedded));
  EXPECT_NE(record(path, embedded)->compressed, staticForm);
  EXPECT_EQ(record(path, embedded)->ownsCompressed, 1);
  EXPECT_EQ(get(path, embedded), text);
  // An incompressible change keeps its plain form, and later clean closes
  // keep it.
  MemTreeNode* other = treeFind("Sys/Bootlist", embedded, nullptr, nullptr);
  const uint8_t* bootlistForm = other->file->compressed;
  std::string noise = randomBytes(8000, 3);
  ASSERT_TRUE(put("Sys/Bootlist", noise, embedded));
  EXPECT_EQ(get("Sys/Bootlist", embedded), noise);
  EXPECT_EQ(get("Sys/Bootlist", embedded), noise);
  EXPECT_NE(other->file->compressed, bootlistForm);
  // Makes sure the new text differs from the embedded one, as the checks above would otherwise
  // prove nothing.
  EXPECT_NE(original, text);
}

TEST_F(Tree, DeleteAndRename) {
  ASSERT_TRUE(put("d/x", "x"));
  ASSERT_TRUE(put("d/y", "y"));
  // The new path comes first and the old one last, after the tree.
  EXPECT_EQ(treeRename("e/moved", &error, root, "d/x"), 0);  // folders of the new path are made
  EXPECT_EQ(get("e/moved"), "x");
  EXPECT_EQ(treeFind("d/x", root, nullptr, nullptr), nullptr);
  // An existing target is not replaced, and both files stay.
  EXPECT_EQ(treeRename("d/y", &error, root, "e/moved"), -1);
  EXPECT_EQ(error, DEVERR_FAILED);
  MemTreeOpenFile* r = open("d/y", kRead);
  // An open file cannot be renamed, just as it cannot be deleted.
  EXPECT_EQ(treeRename("d/z", &error, root, "d/y"), -1);
  EXPECT_EQ(error, DEVERR_FAILED);
  treeCloseFile(r);
  EXPECT_EQ(treeRename("f", &error, root, "none"), -1);
  EXPECT_EQ(error, DEVERR_UNAVAILABLE);
  EXPECT_EQ(treeRename("f", &error, root, "d"), -1);  // a folder
  EXPECT_EQ(error, DEVERR_UNAVAILABLE);
  // The folder still holds d/y, which goes with it.
  EXPECT_EQ(treeDelete(root, "d", &error), 0);
  EXPECT_EQ(get("d/y"), "<missing>");
}

TEST_F(Tree, PathsLongerThanTheBufferAreRefused) {
  // The longest path is 255 characters, leaving one of 256 for the terminator. With the two
  // characters of a/ in front, 253 fit and 254 do not.
  std::string name(254, 'n');
  EXPECT_TRUE(put(("a/" + name.substr(0, 253)).c_str(), "fits"));  // 255 characters
  std::string tooLong = "a/" + name;                              // 256 characters
  EXPECT_EQ(open(tooLong.c_str(), kCreate), nullptr);
  EXPECT_EQ(error, DEVERR_UNAVAILABLE);
  EXPECT_EQ(treeDelete(root, tooLong.c_str(), &error), -1);
  EXPECT_EQ(error, DEVERR_UNAVAILABLE);
  // The source exists and only the new path is too long, so the refusal comes from the target.
  EXPECT_EQ(treeRename(tooLong.c_str(), &error, root, ("a/" + name.substr(0, 253)).c_str()), -1);
  EXPECT_EQ(error, DEVERR_UNAVAILABLE);
  // Nothing was made under a cut name.
  MemTreeNode* a = treeFind("a", root, nullptr, nullptr);
  // The folder's count is the length of its slot array, empty slots included, so the used ones are
  // counted by hand. Only the file that fits may be there.
  int32_t files = 0;
  for (int32_t i = 0; i < a->dir->count; ++i) files += a->dir->slots[i] ? 1 : 0;
  EXPECT_EQ(files, 1);
}

TEST_F(Tree, WalksVisitFilesDepthFirstInSlotOrder) {
  for (const char* f : {"w/a", "w/sub/b", "w/sub/deep/c"}) ASSERT_TRUE(put(f, "x"));
  std::string deep = "w";
  // Seventy nested folders make a path of 145 characters with /far, well within the path limit, so
  // only the depth keeps the file out of the walk.
  for (int i = 0; i < 70; ++i) deep += "/f";
  ASSERT_TRUE(put((deep + "/far").c_str(), "x"));  // below the walk's 64 levels
  char names[kTreeNameBufferSize];
  // The walk builds its names in the caller's buffer, which must live until treeWalkEnd.
  MemTreeWalk* walk = treeWalkStart(treeFind("w", root, nullptr, nullptr), names);
  ASSERT_NE(walk, nullptr);
  std::vector<std::string> seen;
  while (treeWalkNext(walk)) {
    // The first argument asks for a leading slash. It is true only once one name has been seen, so
    // the second name alone comes out as /sub/b. Names are relative to the folder where the walk
    // began.
    if (treeWalkName(seen.size() == 1, walk, names)) seen.push_back(names);
  }
  treeWalkEnd(walk);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "/sub/b", "sub/deep/c"}));
  EXPECT_EQ(treeWalkStart(treeFind("w/a", root, nullptr, nullptr), names), nullptr);  // not a folder
}

TEST_F(Tree, FoldersTakeNewSlotArraysWhenFull) {
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(put(("many/" + std::to_string(i)).c_str(), std::to_string(i)));
  MemTreeNode* many = treeFind("many", root, nullptr, nullptr);
  // 64 is the number of slots and not of files: the folder has grown to hold the 40, and all must
  // still be found afterwards.
  EXPECT_EQ(many->dir->count, 64);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(get(("many/" + std::to_string(i)).c_str()), std::to_string(i));
  // A static folder of the embedded tree gets an allocated array when it
  // must take a node.
  MemTreeNode* cmap = treeFind("CMap", embeddedFolderRoot(), nullptr, nullptr);
  EXPECT_EQ(cmap->dir->ownsSlots, 0);
  ASSERT_TRUE(put("CMap/new", "n", embeddedFolderRoot()));
  EXPECT_EQ(cmap->dir->ownsSlots, 1);
  // An entry from the static array must still be found after the move to the allocated one.
  EXPECT_EQ(get("CMap/Identity-H", embeddedFolderRoot()).substr(0, 1), "%");
}

TEST(MemFreeOwned, FreesOnlyAnOwnedBuffer) {
  memInit(16 << 20);
  MemTreeFile owned{};
  // The buffer comes from the RIP's allocator, since memFreeOwned gives it back there.
  owned.data = static_cast<uint8_t*>(memAlloc(64, 1, 0));
  owned.ownsData = 1;
  owned.capacity = 64;
  owned.size = 10;
  memFreeOwned(&owned);
  EXPECT_EQ(owned.data, nullptr);
  EXPECT_EQ(owned.ownsData, 0);
  EXPECT_EQ(owned.capacity, 0);
  EXPECT_EQ(owned.size, 10);  // the content's size stays for the compressed form
  uint8_t borrowedBytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  MemTreeFile borrowed{};
  // ownsData stays 0 from the braces, so the buffer counts as borrowed: the record lets go of it,
  // and the bytes are not freed or changed.
  borrowed.data = borrowedBytes;
  borrowed.capacity = 8;
  memFreeOwned(&borrowed);
  EXPECT_EQ(borrowed.data, nullptr);
  EXPECT_EQ(borrowed.capacity, 0);
  EXPECT_EQ(borrowedBytes[7], 8);
  // A null record is accepted and does nothing.
  memFreeOwned(nullptr);
}

}  // namespace

// The run-length output on a fresh system root: pages written in one or
// more passes through the raster callback's hooks, their files read back
// word by word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mem.h"
#include "pfile.h"
#include "rasterout.h"
#include "rleoutput.h"
#include "testsupport/system_root.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<uint32_t>;
using Line = std::vector<Words>;  // records, each header first

constexpr uint32_t kRecordHeader(uint32_t words) { return 4u | 0xAB00u | (words << 18); }
// A record of the payload words, its marker byte set.
Words Rec(Words payload) {
  Words r{kRecordHeader(static_cast<uint32_t>(payload.size() + 1))};
  r.insert(r.end(), payload.begin(), payload.end());
  return r;
}
// The same record as a merge writes it: without its last word.
Words Cut(Words record) {
  record.pop_back();
  record[0] = (record[0] & 0xFFFF) | (static_cast<uint32_t>(record.size()) << 18);
  return record;
}

// A file's words: the header, then each line's records.
Words FileOf(uint32_t width, const std::vector<Line>& lines) {
  Words w{0, width, static_cast<uint32_t>(lines.size())};
  for (const Line& l : lines)
    for (const Words& r : l) w.insert(w.end(), r.begin(), r.end());
  return w;
}

class Rle : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    memInit(16 << 20);
    fs::create_directories(RealPath(u"C:\\kit"));
    fs::create_directories(RealPath(u"C:\\out"));
    ASSERT_TRUE(pfileSetKXFolder("C:\\kit\\"));
    ASSERT_TRUE(rasterOutputFor("RLE", &hooks));
  }

  // One pass of a page: each line one band. The end's result, or the first
  // failure's.
  int32_t Pass(const std::vector<Line>& lines, bool bandStore, const char* name = "C:\\out\\page-1.rle",
               std::function<void()> beforeEnd = nullptr) {
    desc = RasterDesc{};
    desc.imageWidth = 100;
    desc.imageHeight = static_cast<int32_t>(lines.size());
    desc.runLength = 1;
    desc.bandStoreFlag = bandStore ? 1 : 0;
    void* output = nullptr;
    int32_t r = hooks.open_page(&desc, name, &output);
    if (r != 0) return r;
    for (const Line& line : lines) {
      std::vector<std::vector<uint32_t>> nodes;
      for (const Words& rec : line) {
        Words node(2 + rec.size(), 0);  // the next pointer takes two words
        std::memcpy(node.data() + 2, rec.data(), rec.size() * 4);
        nodes.push_back(node);
      }
      for (size_t i = 0; i < nodes.size(); ++i) {
        auto* block = reinterpret_cast<RleBlock*>(nodes[i].data());
        block->next = i + 1 < nodes.size() ? reinterpret_cast<RleBlock*>(nodes[i + 1].data()) : nullptr;
      }
      auto* first = nodes.empty() ? nullptr : reinterpret_cast<RleBlock*>(nodes[0].data());
      r = hooks.write_band(output, reinterpret_cast<uint8_t*>(first), 1, 0, 0, 0);
      if (r != 0) {
        hooks.close_page(&output, r);
        return r;
      }
      for (auto& node : nodes) EXPECT_EQ(node[2] & 0xFF00u, 0u);  // the marker is cleared
    }
    if (beforeEnd) beforeEnd();
    return hooks.close_page(&output, 0);
  }

  Words Read(const std::u16string& path) {
    std::ifstream in(RealPath(path), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    Words w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
  }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (auto folder : {u"C:\\kit", u"C:\\out"})
      for (auto& e : fs::directory_iterator(RealPath(folder))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  RasterOutputHooks hooks{};
  RasterDesc desc{};
};

// Three lines: each pass's line ends with 5.
std::vector<Line> ThreeLines(uint32_t base) {
  return {{Rec({base + 1, 5})}, {Rec({base + 2, 7}), Rec({base + 3, 5})}, {Rec({base + 4, 5})}};
}

TEST_F(Rle, PassesMergeLineByLineInOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::vector<Line>, bool>> passes;  // the lines, band store
    std::vector<Line> expected;
  } cases[] = {
      {"one pass", {{ThreeLines(10), false}}, ThreeLines(10)},
      {"two passes",
       {{ThreeLines(10), true}, {ThreeLines(20), false}},
       {{Cut(Rec({11, 5})), Rec({21, 5})},
        {Rec({12, 7}), Cut(Rec({13, 5})), Rec({22, 7}), Rec({23, 5})},
        {Cut(Rec({14, 5})), Rec({24, 5})}}},
      {"three passes",
       {{{{Rec({1, 5})}}, true}, {{{Rec({2, 5})}}, true}, {{{Rec({3, 5})}}, false}},
       {{Cut(Rec({1, 5})), Cut(Rec({2, 5})), Rec({3, 5})}}},
      // A bare header never ends a line; a record of only 5 becomes one.
      {"bare headers",
       {{{{Rec({}), Rec({5})}}, true}, {{{Rec({9, 5})}}, false}},
       {{Rec({}), Cut(Rec({5})), Rec({9, 5})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto& [lines, bandStore] : c.passes) ASSERT_EQ(Pass(lines, bandStore), 0);
    EXPECT_EQ(Read(u"C:\\out\\page-1.rle"), FileOf(100, c.expected));
    EXPECT_EQ(Files(), std::vector<std::string>{"page-1.rle"});  // no partial.rle, no merge.rle
    fs::remove(RealPath(u"C:\\out\\page-1.rle"));
  }
}

TEST_F(Rle, BadRecordsAndFailuresLeaveTheFilesAsTheyWere) {
  // A first block of another kind: refused, nothing of it written.
  Words kind3 = Rec({1, 5});
  kind3[0] = (kind3[0] & ~0x3Fu) | 3;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Pass({{kind3}}, false), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "First element of RLE block is not a header\n");
  EXPECT_EQ(Files(), std::vector<std::string>{});  // the discarded page is gone

  // Headers of 0 and 513 words in the earlier pass stop the merge.
  for (uint32_t words : {0u, 513u}) {
    SCOPED_TRACE(words);
    ASSERT_EQ(Pass({{Rec({1, 5})}}, true), 0);
    Words partial = Read(u"C:\\kit\\partial.rle");
    partial[3] = (partial[3] & 0xFFFF) | (words << 18);
    partial.resize(partial.size() + 600, 5);  // words a reader past the header would take
    std::ofstream(RealPath(u"C:\\kit\\partial.rle"), std::ios::binary)
        .write(reinterpret_cast<const char*>(partial.data()), static_cast<std::streamsize>(partial.size() * 4));
    EXPECT_EQ(Pass({{Rec({2, 5})}}, false), -1);
    EXPECT_EQ(Read(u"C:\\kit\\partial.rle"), partial);
    EXPECT_EQ(Read(u"C:\\out\\page-1.rle"), FileOf(100, {{Rec({2, 5})}}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"page-1.rle", "partial.rle"}));
    fs::remove(RealPath(u"C:\\kit\\partial.rle"));
  }

  // A rename that fails: both files as they were, no scratch file.
  ASSERT_EQ(Pass({{Rec({1, 5})}}, true), 0);
  Words earlier = Read(u"C:\\kit\\partial.rle");
  std::string page = RealPath(u"C:\\out\\page-1.rle");
  EXPECT_EQ(Pass({{Rec({2, 5})}}, false, "C:\\out\\page-1.rle",
                 [&] { fs::permissions(page, fs::perms::owner_read | fs::perms::group_read); }),
            -1);
  EXPECT_EQ(Read(u"C:\\kit\\partial.rle"), earlier);
  EXPECT_EQ(Read(u"C:\\out\\page-1.rle"), FileOf(100, {{Rec({2, 5})}}));
  EXPECT_EQ(Files(), (std::vector<std::string>{"page-1.rle", "partial.rle"}));
}

TEST_F(Rle, AnotherPagesPassesAreRemovedNotMerged) {
  // Left by an earlier process, or by another page of this one.
  std::ofstream(RealPath(u"C:\\kit\\partial.rle"), std::ios::binary) << std::string(12, '\0');
  ASSERT_EQ(Pass({{Rec({2, 5})}}, false), 0);
  EXPECT_EQ(Read(u"C:\\out\\page-1.rle"), FileOf(100, {{Rec({2, 5})}}));
  EXPECT_EQ(Files(), std::vector<std::string>{"page-1.rle"});

  ASSERT_EQ(Pass({{Rec({3, 5})}}, true, "C:\\out\\page-2.rle"), 0);
  ASSERT_EQ(Pass({{Rec({4, 5})}}, true, "C:\\out\\page-3.rle"), 0);
  ASSERT_EQ(Pass({{Rec({5, 5})}}, false, "C:\\out\\page-3.rle"), 0);
  EXPECT_EQ(Read(u"C:\\out\\page-3.rle"), FileOf(100, {{Cut(Rec({4, 5})), Rec({5, 5})}}));
  EXPECT_EQ(Files(), (std::vector<std::string>{"page-1.rle", "page-3.rle"}));
}

TEST_F(Rle, AKitFolderPathOfMoreThan255CharactersIsRefused) {
  std::string folder = "C:\\" + std::string(250, 'k') + "\\";
  ASSERT_TRUE(pfileSetKXFolder(folder.c_str()));
  EXPECT_EQ(Pass({{Rec({1, 5})}}, true), -2);
  EXPECT_FALSE(fs::exists(RealPath(u"C:\\out\\page-1.rle")));
}

}  // namespace

// The cache file beside the description text: when it is used, when the text
// is compiled again, and how it is written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "desc_test_util.h"
#include "testsupport/system_root.h"

namespace {

// Runs the description loader on files in a test system root and checks the .QDD file it keeps
// beside a .PPD text. The load tests put different model names into the text and the cache, so the
// name a load returns tells which of the two was read. PrepareCache sets up that disagreement; the
// tests then change one thing and load again. A cache is used only while its FileVersion, its
// stored file name and its own structure all hold up, and otherwise the text is compiled and the
// cache rewritten.
const std::u16string kFolder = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";
const std::u16string kText = kFolder + u"QV7300ZE.PPD";
const std::u16string kCache = kFolder + u"QV7300ZE.QDD";

// The version has a default so that two texts with different names still agree on FileVersion,
// which is what lets a cache of one be used for the other.
std::string Text(const std::string& nick, const std::string& version = "1.10") {
  return "*FileVersion: \"" + version + "\"\n*NickName: \"" + nick + "\"\n*Duplex None: \"\"\n";
}

// The model name of the description that a load gives, "" for none.
std::string LoadNick(const std::u16string& path) {
  DEVICEDESC* d = LoadDeviceDescription(path.c_str());
  // The name is copied into a std::string before the image it lies in is freed.
  std::string nick = d ? Str(d, d->nickName) : "";
  FreeDeviceDescription(d);
  return nick;
}

class DescCache : public QvSystemRootTest {
 protected:
  // Writes a text, loads it once (which writes the cache), then replaces the
  // text by one with the same FileVersion and another model name: a load
  // that uses the cache answers "cached", a compile "fresh".
  void PrepareCache() {
    // Needed because one test calls this in a loop: a cache left by the previous round holds
    // "fresh" under version 1.10, and the load below would return that instead of "cached".
    std::filesystem::remove(RealPath(kCache));
    WriteRootFile(kText, Text("cached"));
    ASSERT_EQ(LoadNick(kText), "cached");
    ASSERT_FALSE(ReadRootFile(kCache).empty());
    WriteRootFile(kText, Text("fresh"));
  }
  // Reads the file again on each call, so a value taken before a load can be compared with what
  // the load left on disk.
  std::string Cache() const { return ReadRootFile(kCache); }
};

TEST_F(DescCache, CachePaths) {
  WCHAR out[MAX_PATH];
  struct Case {
    std::u16string text;
    std::u16string cache;
  } cases[] = {
      {u"C:\\drv\\QV7300ZE.PPD", u"C:\\drv\\QV7300ZE.QDD"},
      {u"C:\\x.y\\model", u"C:\\x.QDD"},
      {u"C:\\drv\\model", u"C:\\drv\\model.QDD"},
      {u"C:\\drv\\a.b.c", u"C:\\drv\\a.b.QDD"},
  };
  // The last dot of the whole path is where the extension is cut, even when it belongs to a
  // folder: C:\x.y\model becomes C:\x.QDD. A path without a dot gets .QDD appended.
  for (const Case& c : cases) {
    ASSERT_TRUE(GetDescriptionCachePath(c.text.c_str(), out));
    EXPECT_EQ(std::u16string(out), c.cache);
  }
  // 3 + 252 + 4 = 259 units, so the terminator takes the last of the MAX_PATH (260) places. One
  // more unit leaves no room for it.
  std::u16string fits = u"C:\\" + std::u16string(252, u'd') + u".PPD";  // 259 units and the terminator
  EXPECT_TRUE(GetDescriptionCachePath(fits.c_str(), out));
  std::u16string tooLong = u"C:\\" + std::u16string(253, u'd') + u".PPD";
  EXPECT_FALSE(GetDescriptionCachePath(tooLong.c_str(), out));
  // A failed call leaves an empty string in the buffer.
  EXPECT_EQ(out[0], 0);
}

TEST_F(DescCache, FirstLoadWritesTheImageAsTheCache) {
  std::string text = ModelDescriptionText();
  WriteRootFile(kText, text);
  DEVICEDESC* d = LoadDeviceDescription(kText.c_str());
  ASSERT_TRUE(d);
  EXPECT_EQ(std::u16string(DescDataFilePath(d)), kText);
  EXPECT_TRUE(DescPredefinedFeature(d, DESC_PAGESIZE));
  FreeDeviceDescription(d);
  // Packed with the same path, because the path is part of the image. The comparison is with a
  // packed image and not with d, since loading fills in fields that the stored bytes leave zero.
  DescImage packed = PackText(text, kText);
  std::string cache = Cache();
  // Must hold before the memcmp, which reads cache.size() bytes from the packed image.
  ASSERT_EQ(cache.size(), packed->imageSize);
  EXPECT_EQ(std::memcmp(cache.data(), packed.get(), cache.size()), 0);
  // Written through a temporary file that is gone afterwards.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(RealPath(kCache)).parent_path()))
    files += entry.path().extension() == ".TMP";
  EXPECT_EQ(files, 0);
}

TEST_F(DescCache, SecondProcessLoadsTheCache) {
  PrepareCache();
  std::string before = Cache();
  pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child reports through its exit status, as an expectation failing there would not reach the
  // parent. _exit skips the exit handlers and stream buffers inherited from the parent.
  if (child == 0) _exit(LoadNick(kText) == "cached" ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A load from the cache leaves the file as it was; a compile would have stored "fresh" in it.
  EXPECT_EQ(Cache(), before);
}

TEST_F(DescCache, StaleCachesAreCompiledAgain) {
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"changed FileVersion", [this] { WriteRootFile(kText, Text("fresh", "1.2")); }},
      {"truncated", [this] { WriteRootFile(kCache, Cache().substr(0, Cache().size() - 4)); }},
      {"longer than its image", [this] { WriteRootFile(kCache, Cache() + std::string(4, '\0')); }},
      {"384 bytes",
       [this] {
         std::string c = Cache().substr(0, 384);
         // The leading size is set to 384 too, so it agrees with the file length and cannot be the
         // reason for the refusal.
         uint32_t size = 384;
         std::memcpy(c.data(), &size, 4);
         WriteRootFile(kCache, c);
       }},
      {"offset outside the image",
       [this] {
         std::string c = Cache();
         // Points 64 bytes past the end while size and version stay valid, so the offset check has
         // to catch it.
         uint32_t bad = static_cast<uint32_t>(c.size()) + 64;
         std::memcpy(c.data() + offsetof(DEVICEDESC, nickName), &bad, 4);
         WriteRootFile(kCache, c);
       }},
      {"feature count",
       [this] {
         std::string c = Cache();
         // The text yields a single feature, Duplex, so a count of 9 contradicts the feature list.
         c[offsetof(DEVICEDESC, documentFeatureCount)] = 9;
         WriteRootFile(kCache, c);
       }},
      {"format version",
       [this] {
         std::string c = Cache();
         // The compiler writes format version 3.
         c[offsetof(DEVICEDESC, formatVersion)] = 2;
         WriteRootFile(kCache, c);
       }},
      {"FileVersion missing", [this] { WriteRootFile(kText, "*NickName: \"fresh\"\n"); }},
      {"FileVersion not quoted", [this] { WriteRootFile(kText, "*FileVersion: 1.10\n*NickName: \"fresh\"\n"); }},
      {"FileVersion zero", [this] { WriteRootFile(kText, Text("fresh", "0")); }},
      {"FileVersion too large", [this] { WriteRootFile(kText, Text("fresh", "99999999999")); }},
      {"cache deleted", [this] { std::filesystem::remove(RealPath(kCache)); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a good cache, so only its own change can cause the compile.
    PrepareCache();
    c.change();
    EXPECT_EQ(LoadNick(kText), "fresh") << c.what;
    // The compile rewrote a sound cache.
    std::string cache = Cache();
    ASSERT_GT(cache.size(), DESC_MIN_CACHE_SIZE) << c.what;
    DEVICEDESC* image = DescImageFromCache(cache.data(), cache.size());
    EXPECT_TRUE(image) << c.what;
    if (image) {
      EXPECT_EQ(Str(image, image->nickName), "fresh") << c.what;
      DescFreeImage(image);
    }
  }
}

TEST_F(DescCache, CacheOfAnotherFileNameIsNotUsed) {
  PrepareCache();
  // The same cache beside a text of another name and the same FileVersion.
  WriteRootFile(kFolder + u"OTHER.PPD", Text("other"));
  // Version and content would do for OTHER.PPD; the file name stored in the image, QV7300ZE.PPD,
  // is what rules this cache out.
  WriteRootFile(kFolder + u"OTHER.QDD", Cache());
  EXPECT_EQ(LoadNick(kFolder + u"OTHER.PPD"), "other");
  // Another folder with the same file name shares the cache's name check.
  WriteRootFile(u"C:\\elsewhere\\qv7300ze.ppd", Text("moved"));
  WriteRootFile(u"C:\\elsewhere\\qv7300ze.QDD", Cache());
  // The name check ignores the folder and upper or lower case, so the cache wins over the text's
  // "moved".
  EXPECT_EQ(LoadNick(u"C:\\elsewhere\\qv7300ze.ppd"), "cached");
}

TEST_F(DescCache, FailedCompilesWriteNoCache) {
  // Two texts that give no description at all: an empty one, and one with a keyword of 41
  // characters.
  for (const std::string& text : {std::string(), "*FileVersion: \"1.0\"\n*" + std::string(41, 'K') + ": x\n"}) {
    WriteRootFile(kText, text);
    EXPECT_EQ(LoadDeviceDescription(kText.c_str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(RealPath(kCache)));
  }
  EXPECT_EQ(LoadDeviceDescription((kFolder + u"MISSING.PPD").c_str()), nullptr);
  // Malformed statements are left out; the rest compiles and is cached.
  WriteRootFile(kText, "*FileVersion: \"1.0\"\n*NickName \"no colon\"\n*NickName: \"good\"\n");
  EXPECT_EQ(LoadNick(kText), "good");
  EXPECT_TRUE(std::filesystem::exists(RealPath(kCache)));
}

TEST_F(DescCache, OverlongCachePathIsNeitherReadNorWritten) {
  std::u16string folder = u"C:\\" + std::u16string(200, u'f') + u"\\";
  // 204 units of folder plus 64 of file name make 268, too long for a cache path, though the text
  // itself can still be read.
  std::u16string text = folder + std::u16string(60, u'n') + u".PPD";
  WriteRootFile(text, Text("first"));
  EXPECT_EQ(LoadNick(text), "first");
  WriteRootFile(text, Text("second"));
  // FileVersion is the same in both texts, so a cache from the first load would have answered
  // "first".
  EXPECT_EQ(LoadNick(text), "second");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(RealPath(text)).parent_path()))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace

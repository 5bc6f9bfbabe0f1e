// The package manifest: what it accepts and how it names a bad line.
#include <gtest/gtest.h>

#include "manifest.h"

namespace {

using qvspool::Folder;
using qvspool::Manifest;
using qvspool::ParseManifest;
using qvspool::Role;

// Feeds manifest texts straight to ParseManifest, without any file, and checks both outcomes. One
// test parses a text that mixes a comment, an empty line, a CRLF ending, indentation and odd
// letter case, then compares the stored fields. The other runs a table of faulty texts, each of
// which must fail with a message containing the fragment given beside it.
TEST(Manifest, ParsesTheHeaderAndTheFiles) {
  const std::string text =
      "# comment\n"
      "name   KR-7300ZE series  \r\n"
      "\n"
      "environment windows nt x86\n"
      "datatype RAW\n"
      "provider {46AC151B-8490-4531-96cc-55BF2BF19E11}\n"
      "  file config qvui.so build/modules/qvui.so driver optional\n"
      "file copy qvdat73d.DAT install/model/qvdat73d.DAT system\n";
  Manifest m;
  std::string error;
  ASSERT_TRUE(ParseManifest(text, &m, &error)) << error;
  // The blank inside the name survives; the run of blanks before it and the blanks and \r after it
  // are trimmed.
  EXPECT_EQ(m.name, "KR-7300ZE series");
  // The text says "windows nt x86", so this shows that the canonical spelling is stored and not
  // the input.
  EXPECT_EQ(m.environment, "Windows NT x86");
  EXPECT_EQ(m.datatype, "RAW");
  EXPECT_EQ(m.provider, "{46AC151B-8490-4531-96cc-55BF2BF19E11}");
  // Has to stop the test on a mismatch, because the lines below index both elements.
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].role, Role::Config);
  EXPECT_EQ(m.files[0].source, "build/modules/qvui.so");
  EXPECT_TRUE(m.files[0].optional);
  EXPECT_EQ(m.files[1].folder, Folder::System);
  EXPECT_FALSE(m.files[1].optional);
}

TEST(Manifest, NamesTheBadLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"file config a.so s/a.so driver\n", "names no driver"},
      {"name A\nname B\n", "line 2: \"name\" given twice"},
      {"name\n", "without a value"},
      {"name A\\B\n", "backslash"},
      {"name A\nenvironment Windows x64\n", "unknown environment"},
      {"name A\ncopy a b c\n", "unknown statement \"copy\""},
      {"name A\nfile config a.so s/a.so\n", "needs role, name, source and folder"},
      {"name A\nfile engine a.so s/a.so driver\n", "unknown role"},
      {"name A\nfile config ../a.so s/a.so driver\n", "bad file name"},
      {"name A\nfile config a/b.so s/a.so driver\n", "bad file name"},
      {"name A\nfile config a.so ../a.so driver\n", "bad source path"},
      {"name A\nfile config a.so /etc/a.so driver\n", "bad source path"},
      {"name A\nfile config a.so s/a.so attic\n", "unknown folder"},
      {"name A\nfile config a.so s/a.so driver maybe\n", "unknown flag"},
      {"name A\nprovider 46AC151B-8490-4531-96CC-55BF2BF19E11\n", "no braced class id"},
      {"name A\nprovider {46AC151B-8490-4531-96CC-55BF2BF19E1G}\n", "no braced class id"},
      {"name A\nfile config a.so s/a.so driver\nfile config b.so s/b.so driver\n", "line 3: a second \"config\""},
      {"name A\nfile depend a.DAT s/a driver\nfile copy A.dat s/b system\n", "listed twice"},
  };
  for (auto& c : cases) {
    // Fresh for each row, so no message of an earlier row can satisfy the search.
    Manifest m;
    std::string error;
    EXPECT_FALSE(ParseManifest(c.text, &m, &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
  }
}

}  // namespace

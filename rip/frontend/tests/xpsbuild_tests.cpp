// The skeleton builder: every written part of a package byte for byte
// against golden files (golden/xpsbuild/<case>, each part after a line
// "== <name>"), the parts to fetch as a table, and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "managedpackage.h"
#include "mem.h"
#include "memtree.h"
#include "settings.h"
#include "skindevs.h"
#include "xpsbuild.h"

namespace {

// Without QV_SOURCE_DIR the folder comes from __FILE__ up to its last slash, so a relative compile
// path then depends on the working directory the test runs in.
std::string goldenPath(const std::string& name) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  std::string here = __FILE__;
  std::string folder = source ? std::string(source) + "/rip/frontend/tests" : here.substr(0, here.rfind('/'));
  return folder + "/golden/xpsbuild/" + name;
}

// A golden file that can't be opened reads as an empty string, so it shows up as a mismatch
// against the dump and not as a separate error.
std::string readGolden(const std::string& name) {
  std::ifstream f(goldenPath(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Every file of the tree in walk order, each after "== <name>\n".
std::string dumpTree(MemTreeNode* root) {
  std::string out;
  char names[kTreeNameBufferSize];
  MemTreeWalk* walk = treeWalkStart(root, names);
  while (walk && treeWalkNext(walk)) {
    EXPECT_TRUE(treeWalkName(true, walk, names));
    out += std::string("== ") + names + "\n";
    MemTreeOpenFile* open = nullptr;
    int32_t error = 0;
    // The open call gets its own copy of the name, because names is the buffer the walk was
    // started with and goes on using.
    std::string path = names;
    EXPECT_TRUE(treeOpenFile(DEV_OPEN_READ, root, path.c_str(), &open, &error)) << path;
    // A file that won't open has already failed the expectation above; its heading stays in the
    // dump with no body.
    if (!open) continue;
    char buffer[4096];
    for (int32_t n; (n = treeReadFile(open, buffer, sizeof buffer, &error)) > 0;) out.append(buffer, static_cast<size_t>(n));
    treeCloseFile(open);
  }
  if (walk) treeWalkEnd(walk);
  return out;
}

// A plain copy of the fields of a ManagedPartEntry that the tests compare, so a whole list can be
// checked as one vector.
struct Entry {
  std::string name;
  int32_t document, page, kind;
  bool operator==(const Entry& o) const {
    return name == o.name && document == o.document && page == o.page && kind == o.kind;
  }
};

// Found by gtest when a comparison fails, so the message shows the fields instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{" << e.name << ", " << e.document << ", " << e.page << ", " << e.kind << "}";
}

// Follows the next pointers from head, so comparing the result also checks the order of the list.
std::vector<Entry> entries(const ManagedPartList& list) {
  std::vector<Entry> out;
  for (ManagedPartEntry* e = list.head; e; e = e->next) out.push_back({e->name, e->document, e->page, e->kind});
  return out;
}

class XpsBuild : public testing::Test {
 protected:
  void SetUp() override { memInit(64 << 20); }
  // The test's TestPackage is a local of the test body and is gone by now, so freeing the build
  // must not need its records. The tree is null here after a test that never went through build().
  void TearDown() override {
    xpsFreeBuild(tree, &list);
    setManagedPackage(nullptr, nullptr);
  }
  // Keeps the tree in the fixture so that TearDown frees it, even when the test stops at a failed
  // assertion.
  MemTreeNode* build(TestPackage& package) {
    setManagedPackage(package.records(), nullptr);
    tree = xpsBuildPackage(&error, &list);
    return tree;
  }
  // The tree against its golden file; QV_UPDATE_GOLDEN=1 writes the file.
  void expectGolden(const std::string& name) {
    // A fatal assertion leaves just this helper, not the calling test, which is why the tests
    // assert on build() themselves first.
    ASSERT_NE(tree, nullptr);
    std::string dump = dumpTree(tree);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before readGolden opens it again.
    if (std::getenv("QV_UPDATE_GOLDEN")) std::ofstream(goldenPath(name), std::ios::binary) << dump;
    EXPECT_EQ(dump, readGolden(name)) << name;
  }
  MemTreeNode* tree = nullptr;
  ManagedPartList list{};
  int32_t error = -1;
};

const char kFont[] = "/Resources/3C9A1E77-5B2D-4F08-A6E4-91D0C3B57F12.odttf";
const char kOpenType[] = "application/vnd.ms-opentype";

TEST_F(XpsBuild, OneDocumentOfOnePageWithoutTicketsOrResources) {
  TestPackage p;
  // The braces read from outside in: a list of documents, each with a ticket flag and its pages,
  // and each page with a ticket flag and its resources. Here that is one document without a
  // ticket, holding one default page.
  p.documents = {{false, {{}}}};
  ASSERT_NE(build(p), nullptr);
  EXPECT_EQ(error, DEVERR_NONE);
  expectGolden("one-page");
  // Part names count documents and pages from 1, while the document and page fields count from 0;
  // kind 3 marks a page.
  EXPECT_EQ(entries(list), (std::vector<Entry>{{"/documents/1/pages/1.fpage", 0, 0, 3}}));
  EXPECT_EQ(tree->name, std::string("XPS"));
}

TEST_F(XpsBuild, TwoPagesSharingAFontGiveTwoRelationshipsAndOneOverride) {
  TestPackage p;
  TestPackage::Page page{false, {{kFont, kOpenType}}};
  // The font has the same name and type on both pages, while the image belongs to the second page
  // alone, so shared and unshared resources meet in one package.
  TestPackage::Page imaged{false, {{kFont, kOpenType}, {"/Resources/tile.png", "image/png"}}};
  p.documents = {{false, {page, imaged}}};
  ASSERT_NE(build(p), nullptr);
  expectGolden("shared-font");
  EXPECT_EQ(entries(list), (std::vector<Entry>{{"/documents/1/pages/1.fpage", 0, 0, 3},
                                               {"/documents/1/pages/2.fpage", 0, 1, 3}}));
}

TEST_F(XpsBuild, TicketsAreListedAfterTheirPagesAndTheJobTicketLast) {
  TestPackage p;
  p.jobTicket = true;
  // The first document has a ticket and its page has none; the second has no ticket, but its
  // second page does. This way a ticket of either kind can't be mistaken for the other.
  p.documents = {{true, {{}}}, {false, {{}, {true, {}}}}};
  ASSERT_NE(build(p), nullptr);
  expectGolden("job-ticket");
  // The kinds are 0 for the job ticket, 1 for a document's, 2 for a page's and 3 for a page. The
  // job ticket belongs to no document, and its document and page fields are 0.
  EXPECT_EQ(entries(list), (std::vector<Entry>{
                               {"/documents/1/pages/1.fpage", 0, 0, 3},
                               {"/documents/metadata/doc1_pt.xml", 0, 0, 1},
                               {"/documents/2/pages/1.fpage", 1, 0, 3},
                               {"/documents/2/pages/2.fpage", 1, 1, 3},
                               {"/documents/2/metadata/page2_pt.xml", 1, 1, 2},
                               {"/metadata/job_pt.xml", 0, 0, 0},
                           }));
}

TEST_F(XpsBuild, NoDocumentsStillGiveTheRootPartsAndAnEmptySequence) {
  TestPackage p;
  ASSERT_NE(build(p), nullptr);
  expectGolden("no-documents");
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
}

// The host's names and types are written escaped; the core reads them back
// as the host gave them.
TEST_F(XpsBuild, NamesAndTypesAreEscapedInEveryAttribute) {
  TestPackage p;
  // Between them the two names hold an ampersand, an apostrophe, angle brackets and double quotes,
  // and the second type has quotes as well, so both kinds of text are put to the test.
  p.documents = {{false, {{false, {{"/Resources/a&b's.png", "image/png"}, {"/Resources/<\"q\">.png", "image/\"x\""}}}}}};
  ASSERT_NE(build(p), nullptr);
  expectGolden("escaped");
}

TEST_F(XpsBuild, ALongResourceNameIsWrittenWhole) {
  // The folder prefix is 11 characters and the extension 4, so 985 letters bring the name to
  // exactly 1000.
  std::string uri = "/Resources/" + std::string(1000 - 15, 'n') + ".png";
  ASSERT_EQ(uri.size(), 1000u);
  TestPackage p;
  p.documents = {{false, {{false, {{uri, "image/png"}}}, {false, {{uri, "image/png"}}}}}};
  ASSERT_NE(build(p), nullptr);
  expectGolden("long-uri");
  std::string dump = dumpTree(tree);
  // The closing quote is part of the text searched for, so a name cut short would not match.
  EXPECT_NE(dump.find("Target=\"" + uri + "\""), std::string::npos);
  EXPECT_NE(dump.find("PartName=\"" + uri + "\""), std::string::npos);
}

TEST_F(XpsBuild, FindsEntriesByTheirWholeExactName) {
  TestPackage p;
  p.jobTicket = true;
  p.documents = {{false, {{}, {true, {}}}}};
  ASSERT_NE(build(p), nullptr);
  ManagedPartEntry* e = xpsFindManagedPart(&list, "/documents/1/metadata/page2_pt.xml");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, XPSRIP_PART_PAGE_TICKET);
  EXPECT_EQ(e->page, 1);
  // Near misses: other letter case, no leading slash, one character too few, a trailing slash, and
  // the empty name.
  for (const char* other : {"/documents/1/pages/2.FPAGE", "documents/1/pages/2.fpage", "/documents/1/pages/2.fpag",
                            "/metadata/job_pt.xml/", ""})
    EXPECT_EQ(xpsFindManagedPart(&list, other), nullptr) << other;
  // The job ticket is last in the list, so the search has to return the tail entry itself and not
  // a copy.
  EXPECT_EQ(xpsFindManagedPart(&list, "/metadata/job_pt.xml"), list.tail);
  // The structural parts are the tree's, not the list's.
  EXPECT_EQ(xpsFindManagedPart(&list, "/_rels/.rels"), nullptr);
}

TEST_F(XpsBuild, RecordsThatCannotBeReadFailTheBuildAndLeaveNothing) {
  TestPackage p;
  p.documents = {{false, {{}, {}}}};
  XPSRIPPackage* records = p.records();
  // Just the second page is spoiled, so the records before it are readable and a failure has to
  // clean up whatever was built from them.
  records->documents[0].pages[1].resources = nullptr;
  setManagedPackage(records, nullptr);
  // Calls the builder directly, so the fixture's tree stays null and TearDown has just the empty
  // list to deal with.
  EXPECT_EQ(xpsBuildPackage(&error, &list), nullptr);
  EXPECT_EQ(error, DEVERR_NOT_ALLOWED);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);

  // With no package registered the error differs from the one for unreadable records, so a caller
  // can tell the two cases apart.
  setManagedPackage(nullptr, nullptr);
  EXPECT_EQ(xpsBuildPackage(&error, &list), nullptr);
  EXPECT_EQ(error, DEVERR_UNAVAILABLE);
}

}  // namespace

/*
 * Tests the pipeline through real files: a package is built from a sample job or from hand-made
 * ZIP entries, then read part by part or run through an empty pipeline, and the result is
 * compared. The comparison works at three depths: joined part contents, the plain ZIP entry list,
 * and the archive's raw bytes where headers or deflated data matter. Where the ZIP writer is
 * driven directly, the order is Open, then a begin, write and End for an entry, and Finish before
 * the file is read back. The property bag is tested by itself, without a package.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "../zipwriter/zip_writer.h"
#include "sample_job.h"
#include "testsupport/shell.h"
#include "testsupport/system_root.h"

namespace {

class PackageTest : public QvSystemRootTest {
 protected:
  // The name is appended as it is, with no separator added. The result is a host path, which
  // std::ifstream and the unzip command can open as well as the pipeline.
  std::string Path(const std::string& name) { return RealPath(u"C:\\") + name; }
  // Runs a pass-through pipeline; the HRESULT and message.
  HRESULT Copy(const std::string& in, const std::string& out, std::u16string* message) {
    // The ASSERT macros return void and cannot stand in a function that returns an HRESULT, so a
    // failed creation here is recorded by EXPECT and the run goes on. The local references end
    // with the call, before a caller reads the output back.
    CComPtr<IPrintPipelinePropertyBag> bag;
    EXPECT_EQ(QvCreatePropertyBag(&bag), S_OK);
    CComPtr<IPrintWriteStream> stream;
    EXPECT_EQ(QvCreateFileWriteStream(out, &stream), S_OK);
    QvPipelineJob job;
    job.input = in;
    job.output = stream;
    job.bag = bag;
    return QvRunPipeline(job, {}, message);
  }
};

TEST_F(PackageTest, PassThroughKeepsEveryPartAndItsOrder) {
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(Path("in.xps"), SampleJob(), &error)) << error;
  std::u16string message;
  ASSERT_EQ(Copy(Path("in.xps"), Path("out.xps"), &message), S_OK) << Utf8(message);
  // Parts are looked up by upper-cased names, so the comparison does not depend on the case in
  // which an entry name was written.
  auto in = Parts(Path("in.xps")), out = Parts(Path("out.xps"));
  EXPECT_EQ(in, out);  // pieces joined, the font obfuscated again with its key
  // No piece is written back, and the font is stored obfuscated.
  std::vector<std::pair<std::string, std::string>> entries;
  // Joined parts no longer show whether an entry was stored in pieces, so the entry list itself is
  // read for that check.
  ASSERT_TRUE(ReadZipEntries(Path("out.xps"), &entries, &error));
  for (auto& [name, bytes] : entries) EXPECT_EQ(name.find(".piece"), std::string::npos) << name;
  EXPECT_NE(out["RESOURCES/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.ODTTF"].substr(0, 32), FontBytes().substr(0, 32));
}

// Enough pages that the reader's and writer's part records outgrow their
// first sizes: every page, ticket and shared resource comes out once, with
// its content, pieces joined.
TEST_F(PackageTest, ALargeJobKeepsEveryPartOnce) {
  XpsBuildJob job = SampleJob();
  job.generatedPages = 300;
  // The index goes into each page's markup, so pages that were swapped or mixed up would differ in
  // content. The remainders vary the rest independently: page 7 has a ticket, the image and 3
  // pieces, while page 14 has the font and 3 pieces and takes the branch without a ticket.
  job.generator = [](size_t index) {
    XpsBuildPage page;
    page.markup = XpsPageMarkup(816, 1056, "<Path Data=\"M 0,0 L " + std::to_string(index) + ",10\" Stroke=\"#FF000000\"/>");
    page.ticket = index % 2 ? XpsTicket("") : "";
    page.resources = {index % 2 ? "/Resources/image.png" : kFontName};
    page.pieces = index % 7 == 0 ? 3 : 0;
    return page;
  };
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(Path("in.xps"), job, &error)) << error;
  std::u16string message;
  ASSERT_EQ(Copy(Path("in.xps"), Path("out.xps"), &message), S_OK) << Utf8(message);
  auto in = Parts(Path("in.xps")), out = Parts(Path("out.xps"));
  EXPECT_EQ(in, out);
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(ReadZipEntries(Path("out.xps"), &entries, &error));
  std::set<std::string> names;
  // The insert reports a name seen before. The entry list keeps repeated names, which a map keyed
  // by name would fold into one.
  for (auto& [name, bytes] : entries) EXPECT_TRUE(names.insert(name).second) << name << " written twice";
  // Each of the 300 generated pages uses a resource and so needs a relationships part of its own.
  // That makes 600 names before tickets, resources and the sequence are counted.
  EXPECT_GT(names.size(), 600u);
}

// The ZIP container the writer makes is one that a standard tool reads: the
// pipeline's own output, and an archive of more entries than a plain ZIP
// directory counts (ZIP64 end records), stored and deflated, with a UTF-8
// name and empty entries.
TEST_F(PackageTest, WrittenArchivesPassAStandardZipCheck) {
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(Path("in.xps"), SampleJob(), &error)) << error;
  std::u16string message;
  ASSERT_EQ(Copy(Path("in.xps"), Path("out.xps"), &message), S_OK) << Utf8(message);
  // unzip -t inflates the entries and checks their CRCs, and -qq keeps it quiet. Exit status 0
  // means neither an error nor a warning, so the test needs unzip on the path.
  EXPECT_EQ(std::system(("unzip -tqq " + Quote(Path("out.xps"))).c_str()), 0);

  // Every third entry is empty, and so is one whose index is a multiple of 50. The others repeat
  // one letter: entry 4 is "eeee". The content follows from the index alone, so it can be computed
  // again for the check after reading.
  auto bytesOf = [](size_t i) { return i % 3 ? std::string(i % 50, static_cast<char>('a' + i % 26)) : ""; };
  // The plain end record counts entries in 16 bits, at most 65535, so 70000 forces the ZIP64
  // records.
  const size_t count = 70000;
  qv::xps::ZipWriter zip;
  ASSERT_TRUE(zip.Open(Path("many.zip")));
  for (size_t i = 0; i < count; ++i) {
    std::string name = "e/" + std::to_string(i) + (i == 1 ? "-\xC3\xA9" : ""), bytes = bytesOf(i);
    // Odd entries are stored with level 0 and even ones deflated, so both methods meet both empty
    // and filled data.
    ASSERT_TRUE(zip.Begin(name, i % 2 ? 0 : Z_DEFAULT_COMPRESSION, bytes.size(), 0));
    ASSERT_TRUE(zip.Write(bytes.data(), bytes.size()));
    ASSERT_TRUE(zip.End());
  }
  ASSERT_TRUE(zip.Finish());
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(ReadZipEntries(Path("many.zip"), &entries, &error)) << error;
  ASSERT_EQ(entries.size(), count);
  EXPECT_EQ(entries[1].first, "e/1-\xC3\xA9");
  // The samples lie near both ends of the directory, on either side of the 16-bit limit. Entry 2
  // is "cc", deflated, and entry 3 is empty, stored. Entry 69998 holds 48 letters and entry 69999
  // is empty again.
  for (size_t i : {size_t{2}, size_t{3}, count - 2, count - 1}) EXPECT_EQ(entries[i].second, bytesOf(i)) << i;
  EXPECT_EQ(std::system(("unzip -tqq " + Quote(Path("many.zip"))).c_str()), 0);
}

namespace {

// Reads a little-endian number of up to 4 bytes, starting from its highest byte: 34 12 gives 0x12,
// then 0x1234. The at() call throws past the end of the archive instead of reading beyond it.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<size_t>(i)));
  return v;
}

// An entry as the archive's bytes hold it: the central directory's CRC and
// compressed size, the local header's flags, CRC and sizes, and the stored
// (raw) data; the offset of its central record's CRC.
struct RawEntry {
  uint32_t crc = 0, compressedSize = 0, localFlags = 0, localCrc = 0, localCompressed = 0, localSize = 0;
  size_t centralCrcAt = 0;
  std::string data;
};

// Walks the central directory from the end record, independently of the reader under test. It uses
// the 16-bit count and 32-bit offsets and does not follow ZIP64 records, so it suits small
// archives only. Without an end record the map is empty, and a repeated name keeps its last entry.
std::map<std::string, RawEntry> RawEntries(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::map<std::string, RawEntry> out;
  // The search runs from the back because the end record closes the archive, and the same four
  // bytes could occur earlier inside an entry's data.
  size_t end = b.rfind(std::string("PK\5\6", 4));
  if (end == std::string::npos) return out;
  size_t at = Le(b, end + 16, 4);
  for (uint32_t n = Le(b, end + 10, 2); n > 0; --n) {
    RawEntry e;
    e.crc = Le(b, at + 16, 4);
    e.centralCrcAt = at + 16;
    e.compressedSize = Le(b, at + 20, 4);
    size_t nameSize = Le(b, at + 28, 2), local = Le(b, at + 42, 4);
    std::string name = b.substr(at + 46, nameSize);
    e.localFlags = Le(b, local + 6, 2);
    e.localCrc = Le(b, local + 14, 4);
    e.localCompressed = Le(b, local + 18, 4);
    e.localSize = Le(b, local + 22, 4);
    // The local header has its own name and extra field lengths, which may differ from the
    // directory's, so the start of the data is computed from them. The length comes from the
    // directory, since the local size is 0 when a data descriptor follows.
    e.data = b.substr(local + 30 + Le(b, local + 26, 2) + Le(b, local + 28, 2), e.compressedSize);
    out[name] = e;
    // A central record is 46 fixed bytes followed by the name, the extra field and the comment.
    // Leaving out one of the three would put the next record at a wrong offset.
    at += 46 + nameSize + Le(b, at + 30, 2) + Le(b, at + 32, 2);
  }
  return out;
}

// Raw deflate; `split` also ends a block halfway with a sync flush, which a
// deflate of the bytes in one go never gives.
std::string RawDeflate(const std::string& bytes, bool split = false) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without the zlib header and trailer, which is
  // the form a ZIP entry holds.
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound reckons with a single finishing call, so the 64 extra bytes leave room for what
  // the sync flush adds.
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (split) {
    z.avail_in = static_cast<uInt>(bytes.size() / 2);
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  }
  // total_in is 0 without a split and half the size after one, so this is what remains: of 401
  // bytes, 200 go in first and 201 here. zlib has already moved next_in and next_out forward.
  z.avail_in = static_cast<uInt>(bytes.size()) - static_cast<uInt>(z.total_in);
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// An entry whose data is small enough to hold, or that comes deflated, gives
// its CRC and sizes in its local header, so that a reader walking the
// archive from the front steps over it without inflating it; a larger one
// is followed by a data descriptor.
TEST_F(PackageTest, EntriesGiveTheirSizesAheadOfTheirData) {
  // The fixed seed gives the same 2 MiB of noise on every run. Deflate can hardly shrink it, so
  // the entry is large in its compressed form too.
  std::string large(2 << 20, '\0');
  uint32_t seed = 1;
  for (char& c : large) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  const std::string text = "hello hello hello hello", pre = RawDeflate(text);
  const uint32_t textCrc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
  qv::xps::ZipWriter zip;
  ASSERT_TRUE(zip.Open(Path("sizes.zip")));
  // The first element names the tuple type and the others are converted to it, because a bare
  // braced list gives the compiler nothing to deduce from.
  for (auto [name, level, bytes] : {std::tuple<std::string, int, std::string>{"small", Z_DEFAULT_COMPRESSION, text},
                                    {"stored", 0, text},
                                    {"large", Z_DEFAULT_COMPRESSION, large}}) {
    ASSERT_TRUE(zip.Begin(name, level, bytes.size(), 0));
    ASSERT_TRUE(zip.Write(bytes.data(), bytes.size()));
    ASSERT_TRUE(zip.End());
  }
  // The CRC is of the inflated text, not of the deflated bytes. It and both sizes must be known at
  // this point, as the header goes ahead of the data.
  ASSERT_TRUE(zip.BeginDeflated("pre", textCrc, pre.size(), text.size(), 0));
  ASSERT_TRUE(zip.WriteDeflated(pre.data(), pre.size()));
  ASSERT_TRUE(zip.End());
  ASSERT_TRUE(zip.Finish());
  std::string error;
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(ReadZipEntries(Path("sizes.zip"), &entries, &error)) << error;
  std::map<std::string, std::string> content(entries.begin(), entries.end());
  EXPECT_EQ(content["small"], text);
  EXPECT_EQ(content["stored"], text);
  EXPECT_EQ(content["pre"], text);
  EXPECT_EQ(content["large"], large);
  EXPECT_EQ(std::system(("unzip -tqq " + Quote(Path("sizes.zip"))).c_str()), 0);
  auto raw = RawEntries(Path("sizes.zip"));
  for (const char* name : {"small", "stored", "pre"}) {
    const RawEntry& e = raw[name];
    // Bit 3 of the flags, value 8, says that the CRC and sizes follow the data in a descriptor.
    // With the bit clear, the local fields must hold the real values, here a size of 23 bytes.
    EXPECT_EQ(e.localFlags & 8, 0u) << name;
    EXPECT_EQ(e.localCrc, textCrc) << name;
    EXPECT_EQ(e.localCompressed, e.compressedSize) << name;
    EXPECT_EQ(e.localSize, text.size()) << name;
  }
  EXPECT_EQ(raw["pre"].data, pre);
  EXPECT_EQ(raw["large"].localFlags & 8, 8u);
  // With a descriptor the local header leaves the size at 0, and a reader takes it from the
  // directory or the descriptor.
  EXPECT_EQ(raw["large"].localCompressed, 0u);

  // Deflated data must be as long as announced.
  qv::xps::ZipWriter shorter;
  ASSERT_TRUE(shorter.Open(Path("short.zip")));
  ASSERT_TRUE(shorter.BeginDeflated("pre", textCrc, pre.size(), text.size(), 0));
  // Writing one byte too few still succeeds, because more could follow. The shortfall is known
  // only when the entry ends.
  ASSERT_TRUE(shorter.WriteDeflated(pre.data(), pre.size() - 1));
  EXPECT_FALSE(shorter.End());
}

// A part that no stage loaded keeps the deflated bytes it had in the package
// read, the font among them (obfuscated in both); their check still runs, so
// a part whose CRC does not match fails the copy, naming it.
TEST_F(PackageTest, UnloadedPartsKeepTheirDeflatedBytesAndTheirCheck) {
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(Path("sample.xps"), SampleJob(), &error)) << error;
  // The same package with its font deflated in two blocks, which deflating
  // it again would not give.
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(ReadZipEntries(Path("sample.xps"), &entries, &error)) << error;
  // Part names begin with a slash and ZIP entry names do not, so it is cut off before the two are
  // compared.
  const std::string font = std::string(kFontName).substr(1);
  std::string twoBlocks;
  qv::xps::ZipWriter zip;
  ASSERT_TRUE(zip.Open(Path("in.xps")));
  for (const auto& [name, bytes] : entries) {
    if (name == font) {
      twoBlocks = RawDeflate(bytes, true);
      uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
      ASSERT_TRUE(zip.BeginDeflated(name, crc, twoBlocks.size(), bytes.size(), 0));
      ASSERT_TRUE(zip.WriteDeflated(twoBlocks.data(), twoBlocks.size()));
    } else {
      ASSERT_TRUE(zip.Begin(name, Z_DEFAULT_COMPRESSION, bytes.size(), 0));
      ASSERT_TRUE(zip.Write(bytes.data(), bytes.size()));
    }
    ASSERT_TRUE(zip.End());
  }
  ASSERT_TRUE(zip.Finish());
  // Fails early if no entry matched the font's name. Otherwise the package would hold no two-block
  // stream and the comparison below would prove nothing.
  ASSERT_FALSE(twoBlocks.empty());
  std::u16string message;
  ASSERT_EQ(Copy(Path("in.xps"), Path("out.xps"), &message), S_OK) << Utf8(message);
  auto in = RawEntries(Path("in.xps")), out = RawEntries(Path("out.xps"));
  ASSERT_TRUE(out.count(font));
  // Equal content would not be enough here, since a font inflated and deflated again has that too.
  // The two-block stream survives only if the deflated bytes were copied.
  EXPECT_EQ(out[font].data, twoBlocks);
  EXPECT_EQ(out[font].crc, in[font].crc);
  EXPECT_EQ(out[font].localFlags & 8, 0u);
  EXPECT_EQ(Parts(Path("sample.xps")), Parts(Path("out.xps")));

  std::ifstream f(Path("in.xps"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  f.close();
  // Changes one byte of the directory's CRC and leaves the data and the local header as they were.
  // An XOR with a value other than 0 alters the byte whatever it held.
  bytes[in["docProps/core.xml"].centralCrcAt] ^= 0x5A;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the copy opens it.
  std::ofstream(Path("bad.xps"), std::ios::binary) << bytes;
  EXPECT_TRUE(FAILED(Copy(Path("bad.xps"), Path("out2.xps"), &message)));
  EXPECT_NE(message.find(u"/docProps/core.xml"), std::u16string::npos) << Utf8(message);
}

TEST_F(PackageTest, PartsInJobOrderWithFontsUndone) {
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(Path("in.xps"), SampleJob(), &error)) << error;
  CComPtr<IXpsDocumentProvider> provider;
  std::u16string message;
  ASSERT_EQ(QvOpenXpsPackage(Path("in.xps"), &provider, &message), S_OK);
  std::vector<std::string> kinds;
  for (;;) {
    CComPtr<IUnknown> part;
    ASSERT_EQ(provider->GetXpsPart(&part), S_OK);
    // The end of the job is a null part returned with S_OK, not an error code, so the pointer
    // decides when to stop.
    if (!part) break;
    CComQIPtr<IFixedPage> page(part);
    CComQIPtr<IPartBase> base(part);
    CComBSTR uri;
    if (base) base->GetUri(&uri);
    // A part's kind is found by asking for each interface in turn, and a query that is refused
    // leaves a null pointer. Only a part that answers none of them is listed with its URI.
    kinds.push_back(CComQIPtr<IXpsDocument>(part)             ? "package"
                    : CComQIPtr<IFixedDocumentSequence>(part) ? "sequence"
                    : CComQIPtr<IFixedDocument>(part)         ? "document"
                    : page                                    ? "page"
                                                              : "other " + Utf8(std::u16string(uri)));
    // The current part is already in the list, so a size of 4 means the fourth part: package,
    // sequence, document, then this page.
    if (page && kinds.size() == 4) {
      // The first page: its ticket, and its font undone and marked obfuscated.
      CComPtr<IPartPrintTicket> ticket;
      EXPECT_EQ(page->GetPrintTicket(&ticket), S_OK);
      CComPtr<IUnknown> font;
      // The name is relative to the page, not to the package. From /Documents/1/Pages/ the three
      // steps up reach the root, and the rest leads to /Resources/.
      ASSERT_EQ(page->GetPagePart(u"../../../Resources/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.odttf", &font), S_OK);
      CComQIPtr<IPartFont> f(font);
      ASSERT_TRUE(f);
      CComBSTR type;
      // Starts with the value that is not expected, so the check below passes only if the call
      // really set it.
      EXpsFontOptions options = Font_Normal;
      EXPECT_EQ(f->GetFontProperties(&type, &options), S_OK);
      EXPECT_EQ(options, Font_Obfusticate);
      CComPtr<IPrintReadStream> s;
      ASSERT_EQ(f->GetStream(&s), S_OK);
      std::string bytes(400, '\0');
      ULONG got = 0;
      BOOL eof = FALSE;
      EXPECT_EQ(s->ReadBytes(bytes.data(), 400, &got, &eof), S_OK);
      // Cutting the buffer to the count read makes the comparison cover the font's length as well
      // as its bytes.
      bytes.resize(got);
      EXPECT_EQ(bytes, FontBytes());
    }
    if (page && kinds.size() == 5) {
      // The second page: rewritten content appears only when its stream closes.
      CComPtr<IPrintWriteStream> w;
      ASSERT_EQ(page->GetWriteStream(&w), S_OK);
      ULONG n = 0;
      EXPECT_EQ(w->WriteBytes("<x/>", 4, &n), S_OK);
      CComPtr<IPrintReadStream> before;
      ASSERT_EQ(page->GetStream(&before), S_OK);
      char head[10] = {};
      ULONG got = 0;
      BOOL eof = FALSE;
      // Asks for 9 bytes while the write stream is still open and must get the old markup,
      // "<FixedPag".
      before->ReadBytes(head, 9, &got, &eof);
      EXPECT_EQ(std::string(head, got), "<FixedPag");
      w->Close();
      CComPtr<IPrintReadStream> after;
      ASSERT_EQ(page->GetStream(&after), S_OK);
      after->ReadBytes(head, 9, &got, &eof);
      // The buffer still holds the old bytes after the fourth, so the string is built from the
      // count read, which must now be 4.
      EXPECT_EQ(std::string(head, got), "<x/>");
      CComPtr<IPartPrintTicket> none;
      EXPECT_EQ(page->GetPrintTicket(&none), E_NOT_FOUND);
    }
  }
  std::vector<std::string> want = {"package", "sequence", "document", "page", "page", "document", "page",
                                   "other /Metadata/thumbnail.png", "other /docProps/core.xml"};
  // The thumbnail belongs to the package: it is not an unknown part.
  want.erase(want.begin() + 7);
  EXPECT_EQ(kinds, want);
}

TEST_F(PackageTest, DamagedPackagesAreRefusedWithAMessage) {
  // A case takes one of two ways: with `change` set, the sample job is altered and written as a
  // package, and with it null, `raw` is written entry by entry. The second way allows archives
  // that the package builder has no form for.
  struct Case {
    const char* what;
    std::function<void(XpsBuildJob&)> change;
    std::vector<std::pair<std::string, std::string>> raw;  // entries of a hand-made ZIP instead
  };
  // Returns its argument unchanged. It serves to give the braced lists in the table a definite
  // type.
  auto zipWith = [](std::vector<std::pair<std::string, std::string>> entries) { return entries; };
  std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/></Types>";
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"R1\" "
      "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" Target=\"/s.fdseq\"/></Relationships>";
  std::string seq = "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>";
  // The duplicate differs from the first name in case only, which still makes it the same part. Of
  // the two piece cases, one has piece 0 but none marked last, and the other goes from piece 0 to
  // a last piece 2 without piece 1.
  Case cases[] = {
      {"no content types", nullptr, zipWith({{"_rels/.rels", rels}, {"s.fdseq", seq}})},
      {"no sequence", nullptr, zipWith({{"[Content_Types].xml", types}, {"_rels/.rels", rels}})},
      {"a part twice", nullptr,
       zipWith({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"s.fdseq", seq}, {"S.FDSEQ", seq}})},
      {"pieces without the last", nullptr,
       zipWith({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"s.fdseq/[0].piece", seq}})},
      {"pieces with a gap", nullptr,
       zipWith({{"[Content_Types].xml", types},
                {"_rels/.rels", rels},
                {"s.fdseq/[0].piece", seq.substr(0, 10)},
                {"s.fdseq/[2].last.piece", seq.substr(10)}})},
      {"sequence not XML", nullptr,
       zipWith({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"s.fdseq", "<FixedDocumentSequence"}})},
      {"an entry name that is not UTF-8", nullptr,
       zipWith({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"s.fdseq", seq}, {"r/a\xFC\xFF\xFF.png", "x"}})},
      {"a resource the package lacks",
       [](XpsBuildJob& j) { j.documents[1].pages[0].resources = {"/nowhere.png"}; }, {}},
  };
  for (const Case& c : cases) {
    std::string error;
    if (c.change) {
      XpsBuildJob job = SampleJob();
      c.change(job);
      ASSERT_TRUE(WriteXpsPackage(Path("bad.xps"), job, &error)) << error;
    } else {
      ASSERT_TRUE(WriteZipEntries(Path("bad.xps"), c.raw, &error)) << error;
    }
    // Declared inside the loop, so that a message left by one case cannot satisfy the check of the
    // next.
    std::u16string message;
    HRESULT hr = Copy(Path("bad.xps"), Path("out.xps"), &message);
    EXPECT_TRUE(FAILED(hr)) << c.what;
    EXPECT_FALSE(message.empty()) << c.what;
  }
  std::ofstream(Path("text.xps")) << "not a zip";
  std::u16string message;
  EXPECT_TRUE(FAILED(Copy(Path("text.xps"), Path("out.xps"), &message)));
  EXPECT_NE(message.find(u"ZIP"), std::u16string::npos) << Utf8(message);
}

// A part sent again is written once; another part under a name already
// written fails the package, naming the part, instead of being dropped.
TEST_F(PackageTest, ANameIsWrittenByOnePartOnly) {
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(Path("in.xps"), SampleJob(), &error)) << error;
  CComPtr<IXpsDocumentProvider> provider;
  std::u16string message;
  ASSERT_EQ(QvOpenXpsPackage(Path("in.xps"), &provider, &message), S_OK);
  CComPtr<IXpsDocumentConsumer> writer;
  ASSERT_EQ(QvCreateXpsPackageWriter(Path("out.xps"), nullptr, &writer), S_OK);
  CComPtr<IFixedPage> first;
  for (;;) {
    CComPtr<IUnknown> part;
    ASSERT_EQ(provider->GetXpsPart(&part), S_OK);
    ASSERT_TRUE(part);
    CComQIPtr<IFixedPage> page(part);
    if (page) {
      // Keeps a reference beyond the loop, whose own pointers are released at the end of each
      // round.
      first = page;
      break;
    }
  }
  EXPECT_EQ(writer->SendFixedPage(first), S_OK);
  EXPECT_EQ(writer->SendFixedPage(first), S_OK);  // the same page again: written once
  CComPtr<IFixedPage> other;
  CComPtr<IPrintWriteStream> stream;
  // The name differs from the first page's in case only, so this is a different part object under
  // the same part name.
  ASSERT_EQ(writer->GetNewEmptyPart(u"/documents/1/pages/1.FPAGE", IID_IFixedPage, reinterpret_cast<void**>(&other),
                                    &stream),
            S_OK);
  ULONG written = 0;
  stream->WriteBytes("<FixedPage/>", 12, &written);
  // New content reaches the part when its stream closes, so the close must come before the part is
  // sent.
  stream->Close();
  EXPECT_EQ(writer->SendFixedPage(other), HRESULT_FROM_WIN32(183));
  EXPECT_EQ(QvXpsPackageWriterError(writer, &message), HRESULT_FROM_WIN32(183));
  EXPECT_NE(message.find(u"/documents/1/pages/1.FPAGE"), std::u16string::npos) << Utf8(message);
  // The failed send is not forgotten: the writer keeps its error and refuses to complete the
  // package.
  EXPECT_TRUE(FAILED(writer->CloseSender()));
}

// The job's own ticket is the sequence's, in place of the package's.
TEST_F(PackageTest, AJobTicketReplacesTheSequencesOwn) {
  XpsBuildJob job = SampleJob();
  // The package's ticket and the job's name different features, so a search of the output tells
  // which of the two was kept.
  job.jobTicket = XpsTicket("<psf:Feature name=\"psk:JobCopiesAllDocuments\"/>");
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(Path("in.xps"), job, &error)) << error;
  CComPtr<IPrintPipelinePropertyBag> bag;
  QvCreatePropertyBag(&bag);
  CComPtr<IPrintWriteStream> stream;
  ASSERT_EQ(QvCreateFileWriteStream(Path("out.xps"), &stream), S_OK);
  QvPipelineJob run;
  run.input = Path("in.xps");
  run.output = stream;
  run.bag = bag;
  run.jobTicket = XpsTicket("<psf:Feature name=\"psk:JobStapleAllDocuments\"/>");
  std::u16string message;
  ASSERT_EQ(QvRunPipeline(run, {}, &message), S_OK) << Utf8(message);
  auto in = Parts(Path("in.xps")), out = Parts(Path("out.xps"));
  std::string sequenceRels = out["_RELS/FIXEDDOCUMENTSEQUENCE.FDSEQ.RELS"];
  EXPECT_NE(sequenceRels.find("/JobPrintTicket.xml"), std::string::npos) << sequenceRels;
  EXPECT_EQ(out["JOBPRINTTICKET.XML"], run.jobTicket);
  // Searches every part, not just the ticket, so the old ticket would also be found under another
  // name.
  for (const auto& [name, bytes] : out) EXPECT_EQ(bytes.find("JobCopiesAllDocuments"), std::string::npos) << name;
  EXPECT_EQ(out.count("JOB_PT.XML"), 0u);
  EXPECT_EQ(out.size(), in.size());  // the package's own ticket is gone, the new one came
}

TEST_F(PackageTest, PropertyBagGivesCopiesOfTypedItems) {
  CComPtr<IPrintPipelinePropertyBag> bag;
  ASSERT_EQ(QvCreatePropertyBag(&bag), S_OK);
  ASSERT_EQ(QvFillJobProperties(bag, u"KR-7300ZE series", 42, nullptr, XpsTicket(""), nullptr), S_OK);
  VARIANT v;
  ASSERT_EQ(bag->GetProperty(u"PrinterName", &v), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"KR-7300ZE series");
  // The caller owns the string it was given, so it is freed here before the variant is used again.
  // The integer read next owns nothing and needs no such call.
  VariantClear(&v);
  ASSERT_EQ(bag->GetProperty(u"PrintJobId", &v), S_OK);
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 42u);
  ASSERT_EQ(bag->GetProperty(u"PerUserPrintTicket", &v), S_OK);
  ASSERT_EQ(v.vt, VT_UNKNOWN);
  // The query takes a reference of its own, so it must come before VariantClear releases the one
  // held by the variant.
  CComQIPtr<IPrintReadStreamFactory> factory(v.punkVal);
  VariantClear(&v);
  ASSERT_TRUE(factory);
  for (int round = 0; round < 2; ++round) {  // each stream starts at the beginning
    CComPtr<IPrintReadStream> s;
    ASSERT_EQ(factory->GetStream(&s), S_OK);
    char head[6] = {};
    ULONG got = 0;
    // Five bytes go into a zeroed buffer of six, which leaves the text terminated. The end-of-file
    // pointer may be null.
    s->ReadBytes(head, 5, &got, nullptr);
    EXPECT_EQ(std::string(head), "<?xml");
  }
  EXPECT_EQ(bag->GetProperty(u"ProgressReport", &v), E_NOT_FOUND);
  EXPECT_TRUE(bag->DeleteProperty(u"PrintJobId"));
  // The result tells whether an item was removed, so a second delete of the same name gives false.
  EXPECT_FALSE(bag->DeleteProperty(u"PrintJobId"));
}

}  // namespace

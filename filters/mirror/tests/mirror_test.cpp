/*
 * Checks the mirror filter from the inside out. The handler tests feed markup through a SAX reader
 * and compare the exact bytes written, and the settings test walks the mode table. A filter test
 * then runs CXDMirrorFilter over a package of two documents, with a recording writer behind it,
 * and checks the markup and compression of what arrives. The last tests load the built module
 * through a pipeline configuration and compare the package that comes out with the one that went
 * in.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../../framework/tests/fakes.h"
#include "mirror/mirrorfilter.h"
#include "recording_stream.h"
#include "testsupport/system_root.h"
#include "xpspipeline/packageview.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

// The handler's output for a page's markup.
std::string Rewrite(const std::u16string& markup, LONG mode) {
  // The stream lives on the stack and its reference counts are fixed, so it must outlast the
  // handler that writes to it.
  RecordingStream out;
  auto* handler = new CXDMirrorPageHandler(&out, mode);
  CComPtr<ISAXXMLReader> reader;
  EXPECT_EQ(CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                             reinterpret_cast<void**>(&reader)),
            S_OK);
  reader->putContentHandler(handler);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The variant owns this copy of the markup, and VariantClear frees it after the parse.
  v.bstrVal = SysAllocString(markup.c_str());
  EXPECT_EQ(reader->parse(v), S_OK);
  VariantClear(&v);
  // The reader lets go of the handler first, so the Release after it drops the last reference. The
  // handler flushes its buffered markup as it goes, and bytes may be read only after that.
  reader.Release();
  handler->Release();
  return out.bytes;
}

// Starts each expected text although the inputs have no declaration: the handler writes it at
// startDocument.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Offsets that come from the page size are printed with six decimals, while the fixed zeros are
// plain "0". Mode 1 uses the width alone, mode 2 the height alone and mode 3 both.
TEST(MirrorPageHandler, TransformsByMode) {
  const std::u16string page =
      u"<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
      u"<Path Data=\"M 0,0 L 1,1\"/></FixedPage>";
  const std::string head = kDecl + "<FixedPage Width=\"816\" Height=\"1056\" "
                                   "xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
  const std::string body = "<Path Data=\"M 0,0 L 1,1\"/></Canvas></FixedPage>";
  struct Case {
    LONG mode;
    const char* transform;
  } cases[] = {{1, "-1,0,0,1,816.000000,0"}, {2, "1,0,0,-1,0,1056.000000"}, {3, "-1,0,0,-1,816.000000,1056.000000"}};
  for (const Case& c : cases)
    EXPECT_EQ(Rewrite(page, c.mode), head + "<Canvas RenderTransform=\"" + c.transform + "\">" + body) << c.mode;
}

// The comparison is of bytes, not of parsed markup, so it also fixes the spelling: the bare
// apostrophe in Name comes out as &apos;, and the empty page comes out with separate start and end
// tags.
TEST(MirrorPageHandler, PageShapes) {
  // No size: flipped about 0.
  EXPECT_EQ(Rewrite(u"<FixedPage><Path/></FixedPage>", 1),
            kDecl + "<FixedPage><Canvas RenderTransform=\"-1,0,0,1,0.000000,0\"><Path/></Canvas></FixedPage>");
  // An empty page: the start tag, an empty Canvas and the end tags.
  EXPECT_EQ(Rewrite(u"<FixedPage Width=\"10\" Height=\"20\"/>", 3),
            kDecl + "<FixedPage Width=\"10\" Height=\"20\"><Canvas RenderTransform=\"-1,0,0,-1,10.000000,"
                    "20.000000\"></Canvas></FixedPage>");
  // Resources move into the Canvas; attribute values are escaped again.
  EXPECT_EQ(Rewrite(u"<FixedPage Width=\"10\"><FixedPage.Resources><ResourceDictionary/></FixedPage.Resources>"
                    u"<Glyphs UnicodeString=\"a&amp;b&lt;\" Name=\"&gt;&quot;'\"/></FixedPage>",
                    1),
            kDecl + "<FixedPage Width=\"10\"><Canvas RenderTransform=\"-1,0,0,1,10.000000,0\"><Canvas.Resources>"
                    "<ResourceDictionary/></Canvas.Resources><Glyphs UnicodeString=\"a&amp;b&lt;\" "
                    "Name=\"&gt;&quot;&apos;\"/></Canvas>"
                    "</FixedPage>");
}

// XPS numbers are XML doubles: a leading plus sign is part of the number.
TEST(MirrorPageHandler, ASignedPageSizeIsReadAsItsNumber) {
  // The attributes keep their text, including the plus signs and the spaces around +1056. The
  // signs and spaces are dropped only for the numbers in the matrix.
  EXPECT_EQ(Rewrite(u"<FixedPage Width=\"+816\" Height=\" +1056 \"><Path/></FixedPage>", 3),
            kDecl + "<FixedPage Width=\"+816\" Height=\" +1056 \"><Canvas RenderTransform=\"-1,0,0,-1,816.000000,"
                    "1056.000000\"><Path/></Canvas></FixedPage>");
  // A sign without a number, or two signs, is no number: it reads as 0.
  for (const char16_t* text : {u"+", u"+-5", u"++5"}) {
    // Mode 1 does not use the height, so the matrix shows how the width alone was read. A width
    // read as 0 is still finite and gets its Canvas, unlike the sizes in the next test.
    std::u16string page = u"<FixedPage Width=\"" + std::u16string(text) + u"\" Height=\"5\"><Path/></FixedPage>";
    const std::string w = QvUtf16ToUtf8(text);
    EXPECT_EQ(Rewrite(page, 1), kDecl + "<FixedPage Width=\"" + w +
                                    "\" Height=\"5\"><Canvas RenderTransform=\"-1,0,0,1,0.000000,0\"><Path/></Canvas>"
                                    "</FixedPage>")
        << w;
  }
}

// 1e999 is beyond the range of a double and counts as infinite, like inf. The resources element is
// in the markup to show that its renaming depends on an open Canvas, not on the mode.
TEST(MirrorPageHandler, APageSizeThatIsNoNumberGetsNoCanvasAndKeepsItsResources) {
  for (const char16_t* width : {u"NaN", u"inf", u"1e999"}) {
    std::u16string page = u"<FixedPage Width=\"" + std::u16string(width) +
                          u"\" Height=\"5\"><FixedPage.Resources/><Path/></FixedPage>";
    std::string w = QvUtf16ToUtf8(width);
    EXPECT_EQ(Rewrite(page, 1), kDecl + "<FixedPage Width=\"" + w +
                                    "\" Height=\"5\"><FixedPage.Resources/><Path/></FixedPage>")
        << w;
  }
}

// A page inside a page is no XPS, but the markup must stay balanced: only
// the outermost page gets the Canvas.
TEST(MirrorPageHandler, ANestedPageGetsNoCanvasOfItsOwn) {
  // The matrix keeps the outer width of 8, not the inner 9. The Path after the inner page shows
  // that the first FixedPage end tag does not close the Canvas.
  EXPECT_EQ(Rewrite(u"<FixedPage Width=\"8\"><FixedPage Width=\"9\"><Path/></FixedPage><Path/></FixedPage>", 1),
            kDecl + "<FixedPage Width=\"8\"><Canvas RenderTransform=\"-1,0,0,1,8.000000,0\"><FixedPage Width=\"9\">"
                    "<Path/></FixedPage><Path/></Canvas></FixedPage>");
}

// The table covers the three mirror rows with both reverse rows.
TEST(MirrorSettings, ComputeMode) {
  struct Case {
    LONG mirror, reverse, mode;
  } cases[] = {{kMirrorImageWidth, kReverseOff, 1}, {kMirrorNone, kReverseOff, 0}, {kMirrorImageWidth, kReverseOn, 2},
               {kMirrorNone, kReverseOn, 3}, {kMirrorImageHeight, kReverseOff, 0}, {kMirrorImageHeight, kReverseOn, 0}};
  for (const Case& c : cases) {
    // Starts at a value that is no mode, so a result that was never written cannot pass for 0.
    LONG mode = -1;
    EXPECT_EQ(CXDMirrorSettings(c.mirror, c.reverse).ComputeMode(&mode), S_OK);
    EXPECT_EQ(mode, c.mode) << c.mirror << "/" << c.reverse;
  }
  EXPECT_THROW(CXDMirrorPageHandler(nullptr, 1), CXDException);
}

class MirrorFilterTest : public QvSystemRootTest {};

EXpsCompressionOptions PartCompression(IPartBase* part) {
  EXpsCompressionOptions c = Compression_NotCompressed;
  part->GetPartCompression(&c);
  return c;
}

TEST_F(MirrorFilterTest, MarkedPagesAreRewrittenTheOthersUntouched) {
  RegisterFakePrintTicketServices();
  const std::string plain = XpsPageMarkup(816, 1056, "<Path Data=\"M 0,0 L 1,1\"/>");
  const std::string mirror = Feature("psk:PageMirrorImage", "psk:MirrorImageWidth");
  const std::string reverse = Feature("qnpsk:PageReverseImage", "qnpsk:On");
  // Page tickets as the page carries them (the document asks for reverse
  // printing in the second document) and the transform each page gets.
  struct Case {
    // Index into job.documents. The rows of document 0 must stay before those of document 1,
    // because the results are matched to the rows by position.
    int document;
    std::string ticket;
    const char* transform;  // null: the page as it came
  } cases[] = {{0, XpsTicket(mirror), "-1,0,0,1,816.000000,0"},
               {0, "", nullptr},
               {0, XpsTicket(reverse), "-1,0,0,-1,816.000000,1056.000000"},
               {0, XpsTicket(Feature("psk:PageMirrorImage", "psk:None")), nullptr},
               // Tickets seen before, in a row and after others: each page
               // still gets its own ticket's transform.
               {0, XpsTicket(mirror), "-1,0,0,1,816.000000,0"},
               {0, XpsTicket(mirror), "-1,0,0,1,816.000000,0"},
               {0, XpsTicket(Feature("psk:PageMirrorImage", "psk:None")), nullptr},
               {1, "", "-1,0,0,-1,816.000000,1056.000000"},
               // The same page ticket over another document's ticket.
               {1, XpsTicket(mirror), "1,0,0,-1,0,1056.000000"},
               {1, XpsTicket(mirror), "1,0,0,-1,0,1056.000000"}};
  XpsBuildJob job;
  job.documents.resize(2);
  // Pages of this document merge their own ticket with its reverse option. The page without a
  // ticket gets mode 3, and the pages asking for a mirror image get mode 2, so the matrix becomes
  // 1,0,0,-1,0,1056 instead of the mode 1 matrix the same ticket gives in document 0.
  job.documents[1].ticket = XpsTicket(reverse);
  for (const Case& c : cases) job.documents[c.document].pages.push_back({plain, c.ticket, {}, 0});
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(RealPath(u"C:\\") + "job.xps", job, &error)) << error;
  CComPtr<IXpsDocumentProvider> provider;
  std::u16string message;
  ASSERT_EQ(QvOpenXpsPackage(RealPath(u"C:\\") + "job.xps", &provider, &message), S_OK);
  FakeCommunicator comm;
  RecordingWriter writer;
  FakeControl control;
  comm.reader = provider;
  comm.writer = static_cast<IXpsDocumentConsumer*>(&writer);
  CComPtr<IPrintPipelinePropertyBag> bag;
  QvCreatePropertyBag(&bag);
  // The user's ticket names no feature, so the transforms expected above come from the page and
  // document tickets alone.
  QvFillJobProperties(bag, u"KR-7300ZE series", 1, nullptr, XpsTicket(""), nullptr);
  CComPtr<IPrintPipelineFilter> f;
  ASSERT_EQ(XDGetFilterObject<CXDMirrorFilter>(CLSID_MirrorFilter, CLSID_MirrorFilter, IID_IPrintPipelineFilter,
                                               reinterpret_cast<void**>(&f)),
            S_OK);
  ASSERT_EQ(f->InitializeFilter(&comm, bag, &control), S_OK);
  // The whole job runs inside this call; the recorded pages are checked as soon as it returns.
  ASSERT_EQ(f->StartOperation(), S_OK);
  // Stops the test on a wrong count, since the loop below indexes writer.pages by case.
  ASSERT_EQ(writer.pages.size(), std::size(cases));
  // Takes one read of up to 4096 bytes and cuts the string to what arrived. A longer test page
  // would come back shortened and fail the byte comparison.
  auto read = [](IFixedPage* p) {
    CComPtr<IPrintReadStream> s;
    p->GetStream(&s);
    std::string bytes(4096, '\0');
    ULONG got = 0;
    BOOL eof = FALSE;
    s->ReadBytes(bytes.data(), 4096, &got, &eof);
    bytes.resize(got);
    return bytes;
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string page = read(writer.pages[i]);
    // An untouched page must match completely. For a rewritten one the Canvas tag is enough, as
    // the handler tests above check the rest of the markup.
    if (!cases[i].transform)
      EXPECT_EQ(page, plain) << i;  // byte for byte
    else
      EXPECT_NE(page.find(std::string("<Canvas RenderTransform=\"") + cases[i].transform + "\">"), std::string::npos)
          << i << ": " << page;
    // New markup is stored where it is written; a page passed on keeps what
    // it came with.
    EXPECT_EQ(PartCompression(writer.pages[i]), cases[i].transform ? Compression_NotCompressed : Compression_Normal)
        << i;
  }
  // One end is reported for the job, however many pages and documents it had.
  EXPECT_EQ(control.finished, 1);
}

}  // namespace

namespace {

// Runs the filter as a loaded module instead of an object made in the test, so the module's
// exports, its class id and the configuration entry are exercised too.
class MirrorModuleTest : public MirrorFilterTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the files below are written into the root it prepares.
    MirrorFilterTest::SetUp();
    RegisterFakePrintTicketServices();
    // Opened as binary so that the library is copied byte for byte.
    std::ifstream lib(QV_MIRROR_MODULE_PATH, std::ios::binary);
    WriteRootFile(u"C:\\Driver\\qvfmirror.so", std::string(std::istreambuf_iterator<char>(lib), {}));
    // The clsid must stay equal to the one declared for MirrorFilter in mirrorfilter.h. The
    // refusal checks below look for the name given here in the messages.
    WriteRootFile(u"C:\\Driver\\x-pipelineconfig.xml",
                  "<Filters><Filter dll=\"qvfmirror.so\" clsid=\"{DA61BF4D-7C8F-4728-8A5C-33655CA73B7E}\" "
                  "name=\"Mirror filter\"><Input guid=\"{B8CF8530-5562-47C4-AB67-B1F69ECF961E}\"/>"
                  "<Output guid=\"{4368D8A2-4181-4A9F-B295-3D9A38BB9BA0}\"/></Filter></Filters>");
  }
  // Runs in.xps through the mirror stage with the user's ticket.
  HRESULT Print(const std::string& userTicket, std::u16string* message) {
    std::vector<QvPipelineFilter> filters;
    // An EXPECT and not an ASSERT, because gtest's fatal checks work only in functions that return
    // void.
    EXPECT_EQ(QvReadPipelineConfig(u"C:\\Driver\\x-pipelineconfig.xml", &filters, message), S_OK);
    CComPtr<IPrintPipelinePropertyBag> bag;
    QvCreatePropertyBag(&bag);
    QvFillJobProperties(bag, u"KR-7300ZE series", 1, nullptr, userTicket, nullptr);
    CComPtr<IPrintWriteStream> out;
    QvCreateFileWriteStream(RealPath(u"C:\\") + "out.xps", &out);
    QvPipelineJob run{RealPath(u"C:\\") + "in.xps", out, bag, nullptr, u"C:\\Driver"};
    return QvRunPipeline(run, filters, message);
  }
};

// Packages of every shape leave the mirror stage as they came, or are
// refused naming the part, the reason and the filter.
TEST_F(MirrorModuleTest, PackagesLeaveAsTheyCameOrAreRefused) {
  // Both paths are used again for each package, so a round reads what its own run has just
  // written.
  const std::string in = RealPath(u"C:\\") + "in.xps", out = RealPath(u"C:\\") + "out.xps";
  for (const XpsOddPackage& p : XpsOddPackages()) {
    std::string error;
    ASSERT_TRUE(WriteZipEntries(in, p.entries, &error)) << error;
    std::u16string message;
    // A ticket without features asks for no mirroring, so packages that get through are expected
    // back with equal contents.
    HRESULT hr = Print(XpsTicket(""), &message);
    const std::string where = std::string(p.what) + ": " + QvUtf16ToUtf8(message);
    // A null refusal marks a package that must pass; otherwise it is a piece of the text the
    // message must contain.
    if (p.refusal) {
      EXPECT_TRUE(FAILED(hr)) << where;
      EXPECT_NE(QvUtf16ToUtf8(message).find(p.refusal), std::string::npos) << where;
      // A message saying the package cannot be read is exempt from naming the filter; other
      // refusals must name it.
      if (message.find(u"cannot be read") == std::u16string::npos) {
        EXPECT_NE(message.find(u"\"Mirror filter\""), std::u16string::npos) << where;
      }
      continue;
    }
    ASSERT_EQ(hr, S_OK) << where;
    XpsPackageView before, after;
    ASSERT_TRUE(ReadXpsPackageView(in, &before, &error)) << error;
    ASSERT_TRUE(ReadXpsPackageView(out, &after, &error)) << error;
    // An empty string means no difference. The views of the two packages are compared, not the raw
    // bytes of the archives.
    EXPECT_EQ(CompareXpsPackageViews(before, after), "") << where;
  }
  // A page the filter rewrites but whose markup breaks off.
  XpsBuildJob job;
  XpsBuildDocument d;
  d.pages = {{"<FixedPage Width=\"816\" Height=\"1056\">\n\n  <Path>", "", {}, 0}};
  job.documents = {d};
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(in, job, &error)) << error;
  std::u16string message;
  // The mirror option is needed here: with mode 0 the filter would send the page on without
  // parsing it, and the break would not be reported by the rewrite.
  EXPECT_TRUE(FAILED(Print(XpsTicket("<psf:Feature name=\"psk:PageMirrorImage\"><psf:Option "
                                     "name=\"psk:MirrorImageWidth\"/></psf:Feature>"),
                           &message)));
  EXPECT_EQ(QvUtf16ToUtf8(message),
            "the filter \"Mirror filter\" stopped the job at /Documents/1/Pages/1.fpage: its markup is not well "
            "formed (line 3, column 9: no element found) (0xC00CE556)");
}

TEST_F(MirrorModuleTest, TheModuleRunsInThePipeline) {
  XpsBuildJob job;
  XpsBuildDocument d;
  d.pages = {{XpsPageMarkup(816, 1056, "<Path Data=\"M 0,0 L 1,1\"/>"), XpsTicket(""), {}, 2}};
  job.documents = {d};
  std::string error;
  ASSERT_TRUE(WriteXpsPackage(RealPath(u"C:\\") + "in.xps", job, &error)) << error;
  std::u16string message;
  ASSERT_EQ(Print(XpsTicket(""), &message), S_OK) << QvUtf16ToUtf8(message);
  std::vector<std::pair<std::string, std::string>> in, outEntries;
  ASSERT_TRUE(ReadZipEntries(RealPath(u"C:\\") + "out.xps", &outEntries, &error));
  bool found = false;
  // Stays false both when the part is absent under this name and when its bytes differ, so one
  // check covers the two.
  for (auto& [name, bytes] : outEntries)
    if (name == "Documents/1/Pages/1.fpage") found = bytes == d.pages[0].markup;
  EXPECT_TRUE(found);
}

}  // namespace

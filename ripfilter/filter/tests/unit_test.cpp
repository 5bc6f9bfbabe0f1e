// qvfrip's parts in the test's process: settings, folders, the job's stream
// records and the monitor text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "list_provider.h"
#include "ripfilter/ripfilter.h"
#include "testsupport/streams.h"
#include "testsupport/system_root.h"
#include "win32/settings.h"
#include "win32/windows.h"
#include "xpspipeline/pipeline.h"
#include "xpspipeline/xpsbuilder.h"

namespace {

// Gives each test its own system root, so paths such as C:\job are real files below it and
// RealPath gives their place for POSIX calls.
class RipFilterUnit : public QvSystemRootTest {
 protected:
  void SetUp() override {
    QvSystemRootTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Called for what it stores: the built-in OutputPath follows the last base name given, and
    // SettingsFileForms leaves an empty one behind, so each test sets it anew.
    BuildOutputFolderPath(u"qvfrip");
  }
  // Records of the module's trace provider go to a file of the root.
  void TraceToFile() {
    QvSetSetting("QV_TRACE_ENABLE", "*");
    QvSetSetting("QV_TRACE_FILE", RealPath(u"C:\\trace.txt"));
    // The provider is registered already, so it is registered once more after the settings are
    // made for the file to take effect. The order matters.
    QvTraceUnregister(qvfrip::g_trace);
    QvTraceRegister(kRipTraceGuid, "qvfrip", &qvfrip::g_trace);
  }
  std::string Trace() { return ReadRootFile(u"C:\\trace.txt"); }
  // Takes raw bytes, so a test decides the encoding and the byte-order mark itself.
  void WriteConfig(const std::string& bytes) { WriteRootFile(u"C:\\ProgramData\\Zerenth\\XPSRIP\\config.xml", bytes); }
};

TEST_F(RipFilterUnit, BaseNamesAndTheOutputFolder) {
  const struct {
    std::u16string path, base;
  } rows[] = {
      {u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\qvfrip.DLL", u"qvfrip"},
      {u"D:\\any\\folder\\qvfrip.so", u"qvfrip"},
      {u"qvfrip.so", u"qvfrip"},
      {u"/build/modules/qvfrip.so", u"qvfrip"},
  };
  // The base name lies between the last separator, of either kind, and the extension; the
  // extension's case does not matter and a bare file name works too.
  for (const auto& r : rows) EXPECT_EQ(ModuleBaseNameFromPath(r.path), r.base);
  EXPECT_EQ(BuildOutputFolderPath(u"qvfrip"), u"C:\\ProgramData\\Quendel\\ZidUzi\\qvfrip");
  CRipFilterSettings settings;
  ASSERT_TRUE(settings.Load());  // no settings file
  // The setting is the folder from above with a backslash added, so a file name can be appended
  // directly.
  EXPECT_EQ(settings.GetString(u"OutputPath"), u"C:\\ProgramData\\Quendel\\ZidUzi\\qvfrip\\");
  EXPECT_EQ(settings.GetString(u"StreamedInput"), u"false");
  EXPECT_EQ(settings.GetString(u"JobForwarding"), u"false");
  EXPECT_FALSE(settings.GetBool(u"StreamedInput"));
  // An unknown name gives an empty string, not an error.
  EXPECT_EQ(settings.GetString(u"Other"), u"");
}

// The settings file is read by its byte-order mark; broken XML fails the
// load; built-in values win over the file.
TEST_F(RipFilterUnit, SettingsFileForms) {
  // The accented letter takes two bytes in UTF-8 and one unit in UTF-16, so a file read in the
  // wrong encoding shows up in Kit.
  const std::string xml = "<Settings><StreamedInput>true</StreamedInput><Kit>K\xC3\xA9</Kit></Settings>";
  auto utf16 = [](const std::string& text, bool big) {
    std::u16string w = QvUtf8ToUtf16(text);
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : w) {
      char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
      // For U+00E9 this appends E9 00 in little-endian and 00 E9 in big-endian order. The braces
      // build a string of two characters, so zero bytes are kept.
      out += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  const struct {
    const char* name;
    std::string bytes;
    bool loads;
  } rows[] = {
      {"UTF-8", xml, true},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + xml, true},
      {"UTF-16LE", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + xml, false), true},
      {"UTF-16BE", utf16(xml, true), true},
      {"broken", "<Settings><Kit>", false},
      {"empty", "", false},
  };
  for (const auto& r : rows) {
    WriteConfig(r.bytes);
    CRipFilterSettings settings;
    EXPECT_EQ(settings.Load(), r.loads) << r.name;
    // A failed load leaves no value from the file behind.
    EXPECT_EQ(settings.GetString(u"Kit"), r.loads ? u"K\u00e9" : u"") << r.name;
    // The file says true in the rows that load, yet the built-in false wins; it also holds when
    // the load fails.
    EXPECT_EQ(settings.GetString(u"StreamedInput"), u"false") << r.name;
  }
  // A value the built-in rule leaves empty comes from the file.
  WriteConfig("<S><OutputPath>C:\\elsewhere\\</OutputPath></S>");
  // With an empty base name the built-in rule has no folder to offer, which lets the file's
  // OutputPath through.
  BuildOutputFolderPath(u"");
  CRipFilterSettings settings;
  ASSERT_TRUE(settings.Load());
  EXPECT_EQ(settings.GetString(u"OutputPath"), u"C:\\elsewhere\\");
}

TEST_F(RipFilterUnit, MemoryAndInterpolationFromTheBackEndIni) {
  // 1600 MB of memory: 800 MB available, raised to 1024.
  QvSetSetting("QV_MEMORY", std::to_string(1600ull << 20));
  // Starts as true so that the false below proves the function wrote it even without an ini file.
  bool interpolate = true;
  EXPECT_EQ(RipMemoryMegabytes(&interpolate), 1024u);
  EXPECT_FALSE(interpolate);
  QvSetSetting("QV_MEMORY", std::to_string(8000ull << 20));
  // Half of 8000 MB is 4000, above the floor of 1024, so it is used as it is. This memory size
  // stays set for the rows below.
  EXPECT_EQ(RipMemoryMegabytes(&interpolate), 4000u);
  const struct {
    std::string ini;
    uint32_t megabytes;
    bool interpolate;
  } rows[] = {
      {"[Rip]\r\nMemory=512\r\n", 512, false},
      {"[Rip]\r\nMemory=4500\r\nHalftone=1\r\n", 4500, true},
      {"[Rip]\r\nHalftone=0\r\n", 4000, false},
  };
  for (const auto& r : rows) {
    WriteRootFile(u"C:\\ProgramData\\Quendel\\ZidUzi\\qvrender.INI", r.ini);
    // A Memory value from the ini is taken unchanged: 512 is not raised to the floor and 4500 is
    // not cut to the 4000 available. Without one, the calculated 4000 remains.
    EXPECT_EQ(RipMemoryMegabytes(&interpolate), r.megabytes) << r.ini;
    // The variable carries over from row to row: the second leaves it true, so the third shows
    // that Halftone=0 clears it.
    EXPECT_EQ(interpolate, r.interpolate) << r.ini;
  }
}

TEST_F(RipFilterUnit, DeleteFolderTree) {
  // No path means nothing to delete and counts as success, while a named folder that does not
  // exist is a failure.
  EXPECT_TRUE(DeleteFolderTree(nullptr));
  EXPECT_TRUE(DeleteFolderTree(u""));
  EXPECT_FALSE(DeleteFolderTree(u"C:\\missing\\"));

  // Nested folders and files: all gone.
  WriteRootFile(u"C:\\job\\a.txt", "a");
  WriteRootFile(u"C:\\job\\sub\\deeper\\b.txt", "b");
  // The path is given with a trailing backslash here and without one further down; both forms
  // work.
  EXPECT_TRUE(DeleteFolderTree(u"C:\\job\\"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\job"), INVALID_FILE_ATTRIBUTES);

  // A read-only file stops the deletion.
  WriteRootFile(u"C:\\job\\locked.txt", "x");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\job\\locked.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(DeleteFolderTree(u"C:\\job"));
  EXPECT_EQ(ReadRootFile(u"C:\\job\\locked.txt"), "x");
  // Clears the attribute so that the next call can remove the folder and the link cases start
  // without an old C:\job.
  SetFileAttributesW(u"C:\\job\\locked.txt", FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFolderTree(u"C:\\job"));

  // Links inside, and the folder itself a link: each link goes, the targets stay.
  WriteRootFile(u"C:\\shared\\keep.txt", "keep");
  WriteRootFile(u"C:\\job\\own.txt", "own");
  // The links are made with the POSIX call on real paths, one to a folder and one to a file, since
  // each could be followed by mistake in its own way.
  ASSERT_EQ(symlink(RealPath(u"C:\\shared").c_str(), (RealPath(u"C:\\job") + "/to-folder").c_str()), 0);
  ASSERT_EQ(symlink(RealPath(u"C:\\shared\\keep.txt").c_str(), (RealPath(u"C:\\job") + "/to-file").c_str()), 0);
  EXPECT_TRUE(DeleteFolderTree(u"C:\\job\\"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\job"), INVALID_FILE_ATTRIBUTES);
  // Now C:\job is itself the link; entering it would delete the contents of C:\shared.
  ASSERT_EQ(symlink(RealPath(u"C:\\shared").c_str(), RealPath(u"C:\\job").c_str()), 0);
  EXPECT_TRUE(DeleteFolderTree(u"C:\\job"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\job"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadRootFile(u"C:\\shared\\keep.txt"), "keep");

  // A path that does not fit is neither entered nor deleted.
  std::u16string longName = u"C:\\job\\" + std::u16string(200, u'n') + u"\\" + std::u16string(60, u'm');
  // The inner folder's path has 7 + 200 + 1 + 60 = 268 characters, over the 260 of MAX_PATH, while
  // its parent's 207 still fit. The walk therefore gets as far as the parent and fails there.
  WriteRootFile(longName + u"\\deep.txt", "deep");
  EXPECT_FALSE(DeleteFolderTree(u"C:\\job"));
  EXPECT_EQ(ReadRootFile(longName + u"\\deep.txt"), "deep");
  // The same limit applies to the path the caller passes, not only to those built on the way down.
  EXPECT_FALSE(DeleteFolderTree((longName + u"\\").c_str()));
}

TEST_F(RipFilterUnit, JobFolderIsPrivateAndRefusesLinks) {
  ASSERT_TRUE(PrepareOutputFolder(u"C:\\ProgramData\\Quendel\\ZidUzi\\qvfrip"));
  struct stat st;
  ASSERT_EQ(stat(RealPath(u"C:\\ProgramData\\Quendel\\ZidUzi\\qvfrip").c_str(), &st), 0);
  // Everyone may create entries in the shared output folder, and the sticky bit keeps users from
  // removing each other's.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  const std::u16string job = u"C:\\ProgramData\\Quendel\\ZidUzi\\qvfrip\\KXTmp42\\";
  ASSERT_TRUE(PrepareJobTmpFolder(job));
  ASSERT_EQ(stat(RealPath(u"C:\\ProgramData\\Quendel\\ZidUzi\\qvfrip\\KXTmp42").c_str(), &st), 0);
  // The job's own folder is open to its owner only, unlike the shared folder around it.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(PrepareJobTmpFolder(job));  // again: the same own folder
  // The real folder has to go first, since symlink fails when the name is already taken.
  ASSERT_TRUE(DeleteFolderTree(job.c_str()));
  WriteRootFile(u"C:\\elsewhere\\x", "x");
  ASSERT_EQ(symlink(RealPath(u"C:\\elsewhere").c_str(),
                    RealPath(u"C:\\ProgramData\\Quendel\\ZidUzi\\qvfrip\\KXTmp42").c_str()),
            0);
  // The link leads to an existing folder, so a check that followed it would accept the folder; the
  // refusal shows that the link itself is looked at.
  EXPECT_FALSE(PrepareJobTmpFolder(job));
}

// A write stream that counts what it takes and its closes.
class CountingWriter final : public IPrintWriteStream {
 public:
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Takes everything in one call, so the bridge never has to deal with a partial write here.
  STDMETHODIMP WriteBytes(const void* data, ULONG n, ULONG* written) override {
    bytes.append(static_cast<const char*>(data), n);
    *written = n;
    return S_OK;
  }
  STDMETHODIMP_(void) Close() override { ++closes; }
  std::string bytes;
  int closes = 0;
};

TEST_F(RipFilterUnit, OutputRecordTellsAndClosesOnlyAfterData) {
  CountingWriter writer;
  // No input stream and, below, no input record: only the output side is under test.
  CRipStreamBridge bridge(nullptr, &writer);
  XPSRIPStream out{};
  bridge.GetCallbacks(nullptr, &out);
  // The close reports success to the RIP although it is not passed on to the writer.
  EXPECT_EQ(out.close(out.context), 0);
  EXPECT_EQ(writer.closes, 0);  // nothing written: the stream stays open
  std::string data(5000, 'p');
  EXPECT_EQ(out.readWrite(out.context, data.data(), 5000), 5000);
  int64_t at = 0;
  // Offset 0 from origin 1, the current position, is the one seek the output answers: it returns 1
  // and stores the bytes written so far.
  EXPECT_EQ(out.seek(out.context, &at, 1), 1);
  EXPECT_EQ(at, 5000);
  at = 0;
  // A real move is refused with 0, whether from the start or, as below, by 7 from the current
  // position; at keeps its value then.
  EXPECT_EQ(out.seek(out.context, &at, 0), 0);
  at = 7;
  EXPECT_EQ(out.seek(out.context, &at, 1), 0);
  EXPECT_EQ(at, 7);
  EXPECT_EQ(out.close(out.context), 0);
  EXPECT_EQ(writer.closes, 1);
  at = 0;
  // The position starts again at 0 after a close that was passed on.
  EXPECT_EQ(out.seek(out.context, &at, 1), 1);
  EXPECT_EQ(at, 0);
  // Written still tells that data went out, although the position has been set back to 0.
  EXPECT_TRUE(bridge.Written());
}

TEST_F(RipFilterUnit, IStreamRecordsReadSeekAndFreeThemselvesOnClose) {
  CComPtr<IStream> stream = StreamOf("0123456789");
  XPSRIPStream* reader = CreateIStreamReader(stream);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(IStreamOfRecord(reader), stream.p);
  char buffer[4];
  EXPECT_EQ(reader->readWrite(reader->context, buffer, 4), 4);
  int64_t at = -2;
  EXPECT_EQ(reader->seek(reader->context, &at, 2), 1);
  // Two before the end of ten bytes is position 8; origins 0 to 2 count as in fseek, and 3 is
  // refused with 0.
  EXPECT_EQ(at, 8);
  at = 0;
  EXPECT_EQ(reader->seek(reader->context, &at, 3), 0);
  // The reader must not be touched after this. The stream lives on through the test's own
  // reference and serves the writer next.
  EXPECT_EQ(reader->close(reader->context), 0);  // the record is gone with its reference

  XPSRIPStream* writer = CreateIStreamWriter(stream);
  at = 0;
  // The writer starts by moving to the end, so "ab" is appended instead of overwriting what is
  // there.
  ASSERT_EQ(writer->seek(writer->context, &at, 2), 1);
  EXPECT_EQ(writer->readWrite(writer->context, const_cast<char*>("ab"), 2), 2);
  writer->close(writer->context);
  EXPECT_EQ(TextOf(stream), "0123456789ab");
  // Without a stream there is no record, so callers have to check for null.
  EXPECT_EQ(CreateIStreamReader(nullptr), nullptr);
}

TEST_F(RipFilterUnit, MonitorTextBecomesTraceLines) {
  TraceToFile();
  // Seven bytes: three of the byte-order mark, "abc" and the line feed. The literal is split
  // because "abc" would otherwise be read as further hex digits of the last escape.
  RipMonitorOutput(7, "\xEF\xBB\xBF" "abc\n");
  EXPECT_NE(Trace().find(": abc"), std::string::npos) << Trace();
  EXPECT_EQ(Trace().find("\xEF\xBB\xBF"), std::string::npos);
  // The line feed sent the line out, so nothing is left waiting.
  EXPECT_EQ(MonitorLineLength(), 0u);
  std::string text(3000, 'x');
  RipMonitorOutput(3000, text.c_str());
  // The line buffer is written out each time it holds 1024 characters: 3000 - 2 * 1024 = 952
  // remain, waiting for more text or a line feed.
  EXPECT_EQ(MonitorLineLength(), 952u);
  std::string trace = Trace();
  EXPECT_NE(trace.find(": " + std::string(1024, 'x') + "\n"), std::string::npos);
  size_t lines = 0;
  // Steps on by 1024 after each hit, so overlapping matches inside one run are not counted.
  for (size_t at = 0; (at = trace.find(std::string(1024, 'x'), at)) != std::string::npos; at += 1024) ++lines;
  EXPECT_EQ(lines, 2u);
  RipMonitorOutput(1, "\n");  // the rest arrives with the next line feed
  EXPECT_EQ(MonitorLineLength(), 0u);
  // The rest becomes a line of its own and is not joined to the pieces already written.
  EXPECT_NE(Trace().find(": " + std::string(952, 'x') + "\n"), std::string::npos);
}

TEST_F(RipFilterUnit, AnotherClassIsNotAvailable) {
  // Starts as a non-null value so that the check below proves the call cleared it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(CLSID_DOMDocument, IID_IPrintPipelineFilter, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DllGetClassObject(CLSID_RipStreamFilter, IID_IPrintPipelineFilter, nullptr), E_POINTER);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IPrintPipelineFilter* filter = nullptr;
  // The entry point hands out the filter itself; there is no class factory between the caller and
  // the object.
  ASSERT_EQ(DllGetClassObject(CLSID_RipStreamFilter, IID_IPrintPipelineFilter, reinterpret_cast<void**>(&filter)),
            S_OK);
  // The live filter keeps the module loaded.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // Shutting down a filter that was never initialized is allowed.
  EXPECT_EQ(filter->ShutdownOperation(), S_OK);
  // A failed query destroys the object.
  EXPECT_EQ(filter->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  EXPECT_EQ(DllGetClassObject(CLSID_RipStreamFilter, IID_IStream, &object), E_NOINTERFACE);
  // The object made for the refused interface is gone; had it leaked, the answer would be S_FALSE.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}


// Builds real package files and takes them apart again, so the walker sees the pipeline's own part
// objects.
class PackageWalkerTest : public RipFilterUnit {
 protected:
  // The parts of a package written from the description, in job order.
  std::vector<CComPtr<IUnknown>> PartsOf(const XpsBuildJob& job) {
    std::string error, path = RealPath(u"C:\\") + "job.xps";
    EXPECT_TRUE(WriteXpsPackage(path, job, &error)) << error;
    std::u16string message;
    EXPECT_EQ(QvOpenXpsPackage(path, &package_, &message), S_OK);
    std::vector<CComPtr<IUnknown>> parts;
    // Ends on a failure as well as on a null part, which marks the end of the package. The tests'
    // checks on counts would show a walk that stopped early.
    for (;;) {
      CComPtr<IUnknown> part;
      if (FAILED(package_->GetXpsPart(&part)) || !part) break;
      parts.push_back(part);
    }
    return parts;
  }
  // A member, so that the provider stays alive as long as the test uses the parts it gave out.
  CComPtr<IXpsDocumentProvider> package_;
};

TEST_F(PackageWalkerTest, TheDescriptionOfAPackage) {
  // The longest entry name a package holds (1023 bytes) gives a 1024-byte URI.
  const std::string longName = "/Resources/" + std::string(1009, 'l') + ".png";
  XpsBuildJob job;
  job.jobTicket = XpsTicket("");
  job.resources = {{"/Resources/Pic.png", "image/png", std::string("\x89PNG\r\n\x1a\n", 8), false, ""},
                   {"/Resources/Font.ttf", "application/vnd.ms-opentype", "font", false, ""},
                   {longName, "image/png", std::string("\x89PNG\r\n\x1a\n", 8), false, ""}};
  XpsBuildDocument d;
  d.pages = {{XpsPageMarkup(816, 1056, ""), "", {"/Resources/Pic.png", longName, "/Resources/Font.ttf"}, 0},
             {XpsPageMarkup(816, 1056, ""), XpsTicket(""), {}, 0}};
  job.documents = {d};
  // Hands the collected parts to the walker one by one, which lets a test change their order
  // first.
  ListProvider provider(PartsOf(job));
  CXpsPackageWalker walker(&provider);
  // Everything the walker answers below comes from this walk, so it has to run first.
  ASSERT_EQ(walker.Walk(), S_OK);
  XPSRIPPackage package{};
  ASSERT_EQ(walker.GetStructure(&package), S_OK);
  EXPECT_EQ(package.hasJobTicket, 1);
  ASSERT_EQ(package.documentCount, 1u);
  ASSERT_EQ(package.documents[0].pageCount, 2u);
  const XPSRIPPage& first = package.documents[0].pages[0];
  EXPECT_EQ(first.hasPageTicket, 0);
  // The name over 1023 bytes is left out; the others are typed.
  ASSERT_EQ(first.resources->count, 2);
  // Collected in a map, so the check does not depend on the order of the resources.
  std::map<std::string, std::string> types;
  for (int32_t i = 0; i < first.resources->count; ++i)
    types[first.resources->items[i].uri] = first.resources->items[i].contentType;
  EXPECT_EQ(types["/Resources/Pic.png"], "image/png");
  EXPECT_EQ(types["/Resources/Font.ttf"], "application/vnd.ms-opentype");
  const XPSRIPPage& second = package.documents[0].pages[1];
  EXPECT_EQ(second.hasPageTicket, 1);
  ASSERT_NE(second.resources, nullptr);
  EXPECT_EQ(second.resources->count, 0);  // a page without resources
  // Frees the arrays that first and second refer to, so neither may be used from here on. The
  // walker does not need the description to open parts.
  FreeXPSRIPPackage(&package);

  // Part streams: by kind and indices; outside the package, not found.
  CComPtr<IPrintReadStream> stream;
  EXPECT_EQ(walker.GetPartStream(0, 0, XPSRIP_PART_PAGE_TICKET, u"", &stream), E_NOT_FOUND);
  EXPECT_EQ(walker.GetPartStream(0, 1, XPSRIP_PART_PAGE_TICKET, u"", &stream), S_OK);
  // The pointer is emptied before each reuse, because passing its address again would overwrite a
  // reference without releasing it.
  stream.Release();
  EXPECT_EQ(walker.GetPartStream(0, 0, XPSRIP_PART_JOB_TICKET, u"", &stream), S_OK);
  stream.Release();
  // The document was built without a ticket: a part that is absent gives the same E_NOT_FOUND as
  // an index out of range.
  EXPECT_EQ(walker.GetPartStream(0, 0, XPSRIP_PART_DOCUMENT_TICKET, u"", &stream), E_NOT_FOUND);
  EXPECT_EQ(walker.GetPartStream(1, 0, XPSRIP_PART_PAGE_MARKUP, u"", &stream), E_NOT_FOUND);
  // The document has pages 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(walker.GetPartStream(0, 2, XPSRIP_PART_PAGE_MARKUP, u"", &stream), E_NOT_FOUND);
  // An unknown kind is a wrong argument, not a missing part.
  EXPECT_EQ(walker.GetPartStream(0, 0, static_cast<XPSRIPPartKind>(5), u"", &stream), E_INVALIDARG);
  ASSERT_EQ(walker.GetPartStream(0, 0, XPSRIP_PART_GENERAL_URI, u"/Resources/Font.ttf", &stream), S_OK);
  char bytes[8];
  ULONG got = 0;
  BOOL eof = FALSE;
  stream->ReadBytes(bytes, sizeof bytes, &got, &eof);
  // The part has four bytes and the buffer eight, without a terminator, so the string is cut by
  // the count read.
  EXPECT_EQ(std::string(bytes, got), "font");
}

TEST_F(PackageWalkerTest, APageBeforeAnyDocumentEndsTheWalk) {
  XpsBuildJob job;
  XpsBuildDocument d;
  d.pages = {{XpsPageMarkup(816, 1056, ""), "", {}, 0}};
  job.documents = {d};
  // Two passes move the fixed pages to the front and keep the order within each group, so the
  // walker meets a page while no document is open.
  std::vector<CComPtr<IUnknown>> parts = PartsOf(job), reordered;
  for (auto& p : parts)
    if (CComQIPtr<IFixedPage>(p)) reordered.push_back(p);
  for (auto& p : parts)
    if (!CComQIPtr<IFixedPage>(p)) reordered.push_back(p);
  ListProvider provider(reordered);
  CXpsPackageWalker walker(&provider);
  // The walk fails rather than skipping the page or inventing a document for it.
  EXPECT_EQ(walker.Walk(), E_NOT_FOUND);
}

TEST_F(PackageWalkerTest, APartProviderOpensPartsByKindAndName) {
  // The record takes UTF-8 names while the walker takes UTF-16, so a name outside ASCII shows that
  // the provider converts it.
  const std::string name = "/Resources/R\xC3\xA9sum\xC3\xA9.png";  // not ASCII
  XpsBuildJob job;
  job.resources = {{name, "image/png", "png bytes", false, ""}};
  XpsBuildDocument d;
  d.pages = {{XpsPageMarkup(816, 1056, ""), "", {name}, 0}};
  job.documents = {d};
  ListProvider provider(PartsOf(job));
  CXpsPackageWalker walker(&provider);
  ASSERT_EQ(walker.Walk(), S_OK);
  // Refers to the walker, which must have finished its walk and must outlive the provider.
  CPartProvider parts(&walker);
  XPSRIPPartProvider record{};
  GetPartProvider(&parts, &record);
  XPSRIPStream* stream = reinterpret_cast<XPSRIPStream*>(1);
  // The record's functions answer 1 for success and 0 for failure instead of an HRESULT.
  ASSERT_EQ(record.openPart(record.context, 0, 0, XPSRIP_PART_GENERAL_URI, name.c_str(), &stream), 1);
  char bytes[32];
  // The read runs while the arguments are evaluated, so bytes is filled before the string is
  // built, and the returned count becomes its length.
  EXPECT_EQ(std::string(bytes, stream->readWrite(stream->context, bytes, sizeof bytes)), "png bytes");
  EXPECT_EQ(record.releasePart(record.context, stream), 1);
  // The markup is found by its indices alone, so the name may be null.
  ASSERT_EQ(record.openPart(record.context, 0, 0, XPSRIP_PART_PAGE_MARKUP, nullptr, &stream), 1);
  EXPECT_GT(stream->readWrite(stream->context, bytes, sizeof bytes), 0);
  record.releasePart(record.context, stream);
  EXPECT_EQ(record.openPart(record.context, 0, 0, XPSRIP_PART_PAGE_TICKET, nullptr, &stream), 0);
  // stream still held the released record; a failed open sets it to null, so a caller cannot use
  // the old one.
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(record.openPart(record.context, 0, 0, XPSRIP_PART_GENERAL_URI, "/Resources/none.png", &stream), 0);
}

// ---- The remote package source ---------------------------------------------------------

LPWSTR TaskString(const std::u16string& text) {
  // The extra unit is the terminator. The memory comes from the COM task allocator because the
  // side that receives the structure has to free it.
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return copy;
}

template <typename T>
T* TaskArray(size_t n) {
  // An empty array is a null pointer with a count of 0, a form the receiver must accept.
  return n ? static_cast<T*>(CoTaskMemAlloc(n * sizeof(T))) : nullptr;
}

// A package server as the pipeline's process answers: the tree from a list
// of pages (each a ticket flag and its resources, -1 for no list at all).
class FakePackageManager final : public IPackageStreamManager {
 public:
  // Only the sign of resources matters: -1 sends no list, and otherwise the list takes its length
  // from items.
  struct Page {
    bool ticket;
    int resources;  // -1: no list
    std::vector<std::pair<std::u16string, std::u16string>> items;
  };
  std::vector<std::vector<Page>> documents;
  HRESULT structureResult = S_OK;
  // Keeps the kind of each request that gets here, so a test can tell a refusal made before the
  // call from one made by the server.
  std::vector<LONG> partCalls;

  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetStructure(RemotePackage* package) override {
    // Leaves the package untouched on failure, so whatever the caller then finds in it was put
    // there by the source under test.
    if (FAILED(structureResult)) return structureResult;
    package->hasJobTicket = 1;
    package->documentCount = static_cast<uint32_t>(documents.size());
    package->documents = TaskArray<RemoteDocument>(documents.size());
    for (size_t d = 0; d < documents.size(); ++d) {
      RemoteDocument& document = package->documents[d];
      // The block is uninitialized, so the structure is assigned as a whole. d % 2 gives a ticket
      // to documents with an odd index: document 0 has none, document 1 has one.
      document = RemoteDocument{static_cast<int32_t>(d % 2), static_cast<uint32_t>(documents[d].size()),
                                TaskArray<RemotePage>(documents[d].size())};
      for (size_t p = 0; p < documents[d].size(); ++p) {
        const Page& page = documents[d][p];
        document.pages[p] = RemotePage{page.ticket ? 1 : 0, nullptr};
        if (page.resources < 0) continue;
        auto* list = TaskArray<RemoteResourceList>(1);
        *list = RemoteResourceList{static_cast<uint32_t>(page.items.size()), TaskArray<RemoteResource>(page.items.size())};
        for (size_t i = 0; i < page.items.size(); ++i)
          list->items[i] = RemoteResource{TaskString(page.items[i].first), TaskString(page.items[i].second)};
        document.pages[p].resources = list;
      }
    }
    return S_OK;
  }
  STDMETHODIMP GetPartStream(LONG d, LONG p, LONG kind, LPCWSTR uri, IStream** stream) override {
    partCalls.push_back(kind);
    // One kind is always missing, which gives the tests a server error to follow through.
    if (kind == 2) return E_NOT_FOUND;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 100);
    std::memset(GlobalLock(block), 'x', 100);
    GlobalUnlock(block);
    // TRUE hands the block to the stream, which frees it with its last reference.
    return CreateStreamOnHGlobal(block, TRUE, stream);
  }
};

TEST_F(RipFilterUnit, ARemotePackageBecomesTheDescription) {
  // One slash and 1022 letters make 1023 bytes, the longest name that is kept; one letter more is
  // left out.
  const std::u16string fits = u"/" + std::u16string(1022, u'a');   // 1023 bytes of UTF-8
  const std::u16string longer = u"/" + std::u16string(1023, u'b');  // 1024
  FakePackageManager manager;
  manager.documents = {
      {{true, 3, {{u"/R\u00e9sum\u00e9.png", u"image/png"}, {longer, u"image/png"}, {fits, u"text/plain"}}},
       {false, -1, {}},
       {false, 0, {}}},
      {{true, 0, {}}},
  };
  CRemotePackageSource source(&manager);
  XPSRIPPackage package{};
  ASSERT_EQ(source.GetStructure(&package), S_OK);
  EXPECT_EQ(package.hasJobTicket, 1);
  ASSERT_EQ(package.documentCount, 2u);
  // The second document has index 1, and 1 % 2 sets its flag in the fake server.
  EXPECT_EQ(package.documents[1].hasDocumentTicket, 1);
  ASSERT_EQ(package.documents[0].pageCount, 3u);
  const XPSRIPPage& first = package.documents[0].pages[0];
  EXPECT_EQ(first.hasPageTicket, 1);
  ASSERT_EQ(first.resources->count, 2);  // the 1024-byte name is left out
  EXPECT_STREQ(first.resources->items[0].uri, "/R\xC3\xA9sum\xC3\xA9.png");
  // The list closes up over the name left out: the third entry sent is now at index 1, with its
  // own content type.
  EXPECT_EQ(std::strlen(first.resources->items[1].uri), 1023u);
  EXPECT_STREQ(first.resources->items[1].contentType, "text/plain");
  // No list and an empty list both give an empty list.
  for (int p : {1, 2}) {
    ASSERT_NE(package.documents[0].pages[p].resources, nullptr);
    // Code that reads the description can therefore use the list without a null check, whichever
    // form the server sent.
    EXPECT_EQ(package.documents[0].pages[p].resources->count, 0);
  }
  FreeXPSRIPPackage(&package);

  // A failing server leaves the description empty.
  manager.structureResult = E_FAIL;
  package.hasJobTicket = 7;
  // The flag was set to 7 before this call, so the 0 below shows that the source clears the
  // description itself.
  EXPECT_EQ(source.GetStructure(&package), E_FAIL);
  EXPECT_EQ(package.hasJobTicket, 0);
  EXPECT_EQ(package.documentCount, 0u);
  EXPECT_EQ(package.documents, nullptr);
}

TEST_F(RipFilterUnit, RemotePartsComeAsReadStreams) {
  FakePackageManager manager;
  CRemotePackageSource source(&manager);
  CComPtr<IPrintReadStream> stream;
  // 5 and -1 lie just outside the known kinds, 0 to 4, and are refused before the server is
  // called.
  EXPECT_EQ(source.GetPartStream(0, 0, 5, u"", &stream), E_INVALIDARG);
  EXPECT_EQ(source.GetPartStream(0, 0, -1, u"", &stream), E_INVALIDARG);
  EXPECT_TRUE(manager.partCalls.empty());  // never asked
  // A valid kind does reach the server, and its error comes back unchanged.
  EXPECT_EQ(source.GetPartStream(0, 0, 2, u"", &stream), E_NOT_FOUND);
  ASSERT_EQ(source.GetPartStream(0, 0, 3, u"", &stream), S_OK);
  // 4096 asked, 100 there: end of file.
  std::vector<char> buffer(4096);
  ULONG got = 0;
  BOOL eof = FALSE;
  EXPECT_EQ(stream->ReadBytes(buffer.data(), 4096, &got, &eof), S_OK);
  EXPECT_EQ(got, 100u);
  EXPECT_TRUE(eof);
  ULONGLONG position = 0;
  // 40 before the end of 100 bytes is position 60.
  EXPECT_EQ(stream->Seek(-40, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position, 60u);
  // The new position is optional; null is accepted.
  EXPECT_EQ(stream->Seek(10, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->ReadBytes(buffer.data(), 90, &got, &eof), S_OK);
  EXPECT_EQ(got, 90u);
  // From 10, the 90 bytes asked for are all there and end exactly at byte 100. End of file is
  // reported only when a read gets less than it asked for, so it is still false here.
  EXPECT_FALSE(eof);
  CComPtr<IStream> none;
  // The stream handed out is a wrapper: it reads from the server's IStream but does not offer that
  // interface.
  EXPECT_EQ(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
}

}  // namespace

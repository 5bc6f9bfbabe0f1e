// The layout settings read from the tickets and printer data of whole jobs,
// through a ticket manager opened on the installed printer.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include "../../framework/tests/fakes.h"
#include "layout/layoutfilter.h"
#include "printschema/makerns.h"
#include "spooler/winspool.h"
#include "testsupport/streams.h"
#include "layout/settingsstage.h"
#include "printer_fixture.h"

namespace {

// What a job's settings leave, after all its parts.
struct Observed {
  // Run stops at the first part that fails, so a failing part's code stays here.
  HRESULT result = S_OK;
  PTBindingSettings binding;
  PTDuplexSettings duplex;
  PTNUpSettings nup;
  bool booklet = false;
  LONG poster = 0;
  // This and the countdown are read after the last page, so they show what all the pages together
  // left.
  bool armed = false;
  LONG countdown = 0;
  bool rotation = false;
  bool split = false;
  std::string sequenceTicket;  // the name of the sequence's ticket part, "" for none
  PTNUpSettings ticketNUp;     // what the job's merged ticket says after the job scope
  PTBindingSettings ticketBinding;
  PTDuplexSettings ticketDuplex;
  PTNUpSettings partNUp;  // what the sequence's new ticket part says
};

// One run's input. Run calls the hooks at fixed points: printerData before the package is opened,
// bag once the standard properties are filled in, editJobTicket between SetSequence and the job's
// settings stage, afterPage after a page's stage succeeded.
struct Job {
  bool bareUser = false;  // the user's ticket is the features alone, not the user's DEVMODE
  std::string user;       // features of the user's ticket
  std::string job;        // features of the job ticket, "" for none
  // One entry makes one page, and an empty entry a page without a ticket of its own. The default
  // is a single such page.
  std::vector<std::string> pages = {""};  // features of each page's ticket
  std::function<void(HANDLE)> printerData;
  std::function<void(IPrintPipelinePropertyBag*)> bag;
  std::function<void(IXMLDOMDocument2*)> editJobTicket;  // before the job's settings are read
  std::function<void(CXDLayoutJob&, size_t)> afterPage;   // after each page's settings, with its index
};

class LayoutSettingsTest : public LayoutPrinterTest {
 protected:
  void SetUp() override {
    LayoutPrinterTest::SetUp();
    SetPrinterDword(u"OptionTray", 1);  // the second tray is installed
  }

  // Writes the job as an XPS package, opens it and feeds its parts one by one to a real layout
  // filter's job, running the settings stage at the scope of each part. The merged ticket is read
  // right after the job scope, the remaining settings once the loop has ended.
  Observed Run(const Job& j) {
    Observed o;
    XpsBuildJob job;
    // A job ticket always names A4 portrait besides the row's features. With no features the
    // package gets no job ticket, so the user's ticket stands alone.
    job.jobTicket = j.job.empty() ? "" : XpsTicket(MediaFeatures("ISOA4", "Portrait") + j.job);
    XpsBuildDocument d;
    // The page size is A4 in units of 1/96 inch: 210 mm / 25.4 * 96 = 793.7 and 297 mm / 25.4 * 96
    // = 1122.5.
    for (const std::string& p : j.pages)
      d.pages.push_back({XpsPageMarkup(793.7, 1122.5, ""), p.empty() ? "" : XpsTicket(p), {}, 0});
    job.documents = {d};
    std::string error, path = RealPath(u"C:\\") + "job.xps";
    EXPECT_TRUE(WriteXpsPackage(path, job, &error)) << error;
    // The values have to be set before ReadPrinterData below, or the filter would not see them.
    if (j.printerData) j.printerData(printer_);
    CComPtr<IXpsDocumentProvider> provider;
    std::u16string message;
    EXPECT_EQ(QvOpenXpsPackage(path, &provider, &message), S_OK);
    CComPtr<IPrintPipelinePropertyBag> bag;
    QvCreatePropertyBag(&bag);
    std::string user = j.bareUser ? XpsTicket(j.user) : UserTicket(j.user);
    QvFillJobProperties(bag, kPrinterName, 1, printer_, user, nullptr);
    // Comes after the fill so that a row can override a property, and before InitializeFilter,
    // which is handed the bag.
    if (j.bag) j.bag(bag);

    CComPtr<CXDLayoutFilter> filter;
    // Setting p directly adds no reference, while assigning to the smart pointer itself would add
    // one.
    filter.p = new CXDLayoutFilter();
    FakeCommunicator comm;
    FakeControl control;
    comm.reader = provider;
    comm.writer = static_cast<IXpsDocumentConsumer*>(&writer);
    EXPECT_EQ(filter->InitializeFilter(&comm, bag, &control), S_OK);
    EXPECT_EQ(filter->LoadPrintTicket(), S_OK);
    EXPECT_EQ(filter->ReadPrinterData(), S_OK);
    CXDLayoutJob& lj = filter->Job();
    CComPtr<IFixedDocumentSequence> sequence;
    size_t pages = 0;
    for (;;) {
      CComPtr<IUnknown> part;
      // A failed call and a null part both end the loop.
      if (FAILED(provider->GetXpsPart(&part)) || !part) break;
      CComQIPtr<IFixedDocumentSequence> s(part);
      CComQIPtr<IFixedDocument> doc(part);
      CComQIPtr<IFixedPage> page(part);
      // The first interface that answers decides the scope. A part with none of the three gets
      // kScopePage here, but the continue below skips it before the scope is used.
      DWORD scope = s ? kScopeJob : doc ? kScopeDocument : kScopePage;
      if (s) {
        // Kept for the time after the loop, when the ticket part attached to the sequence is read.
        sequence = s;
        o.result = lj.SetSequence(s);
        // The edit falls between merging the job's ticket and reading its settings, so the stage
        // below works on the edited ticket.
        if (SUCCEEDED(o.result) && j.editJobTicket) j.editJobTicket(lj.Current());
      } else if (doc) {
        o.result = lj.SetDocument(doc);
      } else if (page) {
        o.result = lj.SetPage(page);
      } else {
        // An unrelated part changes nothing, and o.result keeps the value of the part before.
        continue;
      }
      if (SUCCEEDED(o.result)) {
        // Each part gets a stage of its own, while lj carries the settings from job to document to
        // page.
        CXDLayoutSettingsStage stage(&writer, kMakerKeywordsNamespace, scope);
        o.result = RunSettingsStage(stage, lj);
      }
      // Leaves before the hook and the ticket reading, so both only see parts whose settings were
      // read.
      if (FAILED(o.result)) break;
      if (page && j.afterPage) j.afterPage(lj, pages++);
      if (s) {
        // Read now because later parts bring tickets of their own; the rows compare what the job
        // scope alone left in the ticket.
        IXMLDOMDocument2* ticket = nullptr;
        EXPECT_EQ(filter->Job().Manager().GetMergedTicket(kScopeJob, &ticket), S_OK);
        CXDPrintTicket reader(kMakerKeywordsNamespace, ticket);
        reader.GetNUp(&o.ticketNUp);
        reader.GetBinding(&o.ticketBinding);
        reader.GetDuplex(&o.ticketDuplex);
      }
    }
    // These are the values after the last part, so a page's settings show here as well as the
    // job's.
    o.binding = lj.Binding().Binding();
    o.duplex = lj.Binding().Duplex();
    o.nup = lj.NUp().NUp();
    o.booklet = lj.NUp().IsBooklet();
    o.poster = lj.Poster().GetTiles();
    o.armed = lj.BlankArmed();
    o.countdown = lj.BlankCountdown();
    o.rotation = lj.NUp().RotationOption();
    o.split = lj.Division().Split();
    CComPtr<IPartPrintTicket> part;
    // Without a ticket part on the sequence, sequenceTicket stays empty and partNUp keeps its
    // defaults.
    if (sequence && SUCCEEDED(sequence->GetPrintTicket(&part)) && part) {
      CComBSTR uri;
      part->GetUri(&uri);
      o.sequenceTicket = QvUtf16ToUtf8(std::u16string(uri));
      CComPtr<IPrintReadStream> stream;
      part->GetStream(&stream);
      // The ticket is taken in a single read, so it has to fit in 65536 bytes. The resize below
      // cuts the buffer to the bytes that arrived.
      std::string bytes(0x10000, '\0');
      ULONG got = 0;
      BOOL eof = FALSE;
      stream->ReadBytes(bytes.data(), static_cast<ULONG>(bytes.size()), &got, &eof);
      bytes.resize(got);
      CComPtr<IXMLDOMDocument2> dom = LoadTicketStream(StreamOf(bytes));
      EXPECT_TRUE(dom);
      if (dom) CXDPrintTicket(kMakerKeywordsNamespace, dom).GetNUp(&o.partNUp);
    }
    return o;
  }

  // A member, so it outlives the filter that Run creates, and all rows of a table write to the
  // same one.
  RecordingWriter writer;
};

// Takes the value's first bytes in memory, lowest first on a little-endian machine: Bytes(1, 4) is
// 01 00 00 00. The size may be at most 8, the width of the value.
std::string Bytes(uint64_t value, size_t size) { return std::string(reinterpret_cast<const char*>(&value), size); }

// Printer data for a row: values of a type and size.
std::function<void(HANDLE)> Data(std::vector<std::tuple<const char16_t*, DWORD, std::string>> values) {
  // The values are copied into the function because it runs later, inside Run. The names are only
  // pointers, so they have to be string literals or live as long.
  return [values](HANDLE printer) {
    // A failed ASSERT_EQ leaves this function only; the run goes on with the values set so far.
    for (const auto& [name, type, bytes] : values)
      ASSERT_EQ(SetPrinterDataW(printer, name, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                static_cast<DWORD>(bytes.size())),
                static_cast<DWORD>(ERROR_SUCCESS));
  };
}

// The bag's "PrinterHandle" replaced.
std::function<void(IPrintPipelinePropertyBag*)> Handle(VARTYPE type, uint64_t value) {
  // Only VT_UI8 and VT_I4 get a value, so a row can use no other type without a new line here.
  return [type, value](IPrintPipelinePropertyBag* bag) {
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    if (type == VT_UI8) v.ullVal = value;
    if (type == VT_I4) v.lVal = static_cast<LONG>(value);
    bag->AddProperty(u"PrinterHandle", &v);
  };
}

// Runs a table of jobs and compares only the fields a row names. The rows cover N-up, booklet and
// duplex, blank-sheet arming by input bin, the layout option and the split by media type, each
// with neighbouring cases that must not trigger it where the table has them.
TEST_F(LayoutSettingsTest, SettingsFromTicketsAndPrinterData) {
  const std::string plain = MediaTypeFeature("Plain"), bond = MediaTypeFeature("Bond");
  const auto condition = [](DWORD type, const std::string& bytes) {
    return Data({{u"XpsDivJobCondition", type, bytes}});
  };
  // The rows use designated initializers, which must follow the order of declaration, so a new
  // field has to be placed where the rows can name it in order.
  struct Row {
    const char* name;
    Job job;
    // What is checked (unset: not checked).
    std::optional<LONG> nupPages, nupScope, bindingOption, gutterControl, duplexScope, duplexOption;
    std::optional<bool> booklet, loPart, armed, rotation, split;
    std::optional<LONG> countdown, poster, ticketNUpPages, partNUpPages, ticketBindingOption, ticketDuplexOption;
  };
  // In the N-up 2 row the settings hold 2 pages per sheet while the merged ticket and the
  // sequence's new part say 1. In the condition rows only a REG_DWORD of exactly 4 bytes splits
  // Plain from Bond: 2 bytes, 8 bytes, REG_BINARY or an unusable printer handle do not.
  const Row rows[] = {
      {.name = "no settings", .job = {},
       .nupPages = 0, .booklet = false, .loPart = false, .armed = false, .split = false, .poster = 0},
      {.name = "N-up 2 in the job ticket", .job = {.job = NUpFeature(2)},
       .nupPages = 2, .nupScope = 0, .loPart = true, .ticketNUpPages = 1, .partNUpPages = 1},
      {.name = "N-up 4 only in the user's ticket", .job = {.user = NUpFeature(4)},
       .nupPages = 0, .loPart = false},
      {.name = "a one-sided booklet", .job = {.job = NUpFeature(2) + BindingFeature("Booklet", 5000, true, true) +
                                                     DuplexFeature("OneSided")},
       .nupPages = 2, .bindingOption = kBindLeft, .gutterControl = 0, .booklet = false, .loPart = true,
       .ticketNUpPages = 1, .ticketBindingOption = kBindLeft},
      {.name = "a booklet without a duplex feature",
       .job = {.bareUser = true, .user = MediaFeatures("ISOA4", "Portrait"),
               .job = BindingFeature("Booklet", 5000, true, true)},
       .nupPages = 2,  // the provider prints a booklet 2-up .bindingOption = kBindBooklet, .gutterControl = 1, .duplexScope = 0, .duplexOption = 1,
       .booklet = true, .loPart = true, .ticketDuplexOption = 1},
      {.name = "two-sided without N-up", .job = {.job = DuplexFeature("TwoSidedLongEdge")},
       .nupPages = 1, .duplexOption = 3, .loPart = false},
      {.name = "a first page from another tray than the second",
       .job = {.job = InputBinFeatures("AutoSelect", "Tray2"), .pages = {InputBinFeatures("Tray1"), ""}},
       .armed = true, .countdown = 1},
      {.name = "the same with a poster page first",
       .job = {.job = InputBinFeatures("AutoSelect", "Tray2"), .pages = {InputBinFeatures("Tray1") + PosterFeature(4)}},
       .armed = true, .countdown = 0, .poster = 4},
      {.name = "a first page from the second tray", .job = {.job = InputBinFeatures("AutoSelect", "Tray2"),
                                                            .pages = {InputBinFeatures("Tray2")}},
       .armed = false, .countdown = 0},
      {.name = "XPSLayoutOption 1", .job = {.printerData = Data({{u"XPSLayoutOption", REG_DWORD, Bytes(1, 4)}})},
       .rotation = true},
      {.name = "XPSLayoutOption 2", .job = {.printerData = Data({{u"XPSLayoutOption", REG_DWORD, Bytes(2, 4)}})},
       .rotation = false},
      {.name = "XPSLayoutOption of 8 bytes", .job = {.printerData = Data({{u"XPSLayoutOption", REG_DWORD, Bytes(1, 8)}})},
       .rotation = false},
      {.name = "a media-type condition splits",
       .job = {.pages = {plain, bond}, .printerData = condition(REG_DWORD, Bytes(1, 4))}, .split = true},
      {.name = "without it no split", .job = {.pages = {plain, bond}}, .split = false},
      {.name = "a condition of 2 bytes", .job = {.pages = {plain, bond}, .printerData = condition(REG_DWORD, Bytes(1, 2))},
       .split = false},
      {.name = "a condition of 8 bytes", .job = {.pages = {plain, bond}, .printerData = condition(REG_DWORD, Bytes(1, 8))},
       .split = false},
      {.name = "a condition of another type",
       .job = {.pages = {plain, bond}, .printerData = condition(REG_BINARY, Bytes(1, 4))}, .split = false},
      {.name = "a printer handle of another type",
       .job = {.pages = {plain, bond}, .printerData = condition(REG_DWORD, Bytes(1, 4)), .bag = Handle(VT_I4, 1)},
       .split = false},
      {.name = "a handle the spooler refuses",
       .job = {.pages = {plain, bond}, .printerData = condition(REG_DWORD, Bytes(1, 4)), .bag = Handle(VT_UI8, 0xDEAD)},
       .split = false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row on printer data of its own.
    DeletePrinterDataW(printer_, u"XpsDivJobCondition");
    // Run sets only the values its row names, so without these deletions a value from one row
    // would still hold in the next. The results are ignored because the value is often not there.
    DeletePrinterDataW(printer_, u"XPSLayoutOption");
    Observed o = Run(r.job);
    // Ends the whole test, so the rows after a failing job are not run.
    ASSERT_EQ(o.result, S_OK);
    // The condition asks whether the optional is set, not what it holds, so a wanted 0 or false is
    // still compared. EXPECT_EQ lets the row's other fields be checked after a mismatch.
    auto check = [](const auto& want, const auto& got, const char* what) {
      if (want) {
        EXPECT_EQ(got, *want) << what;
      }
    };
    check(r.nupPages, o.nup.pagesPerSheet, "nupPages");
    check(r.nupScope, o.nup.scope, "nupScope");
    check(r.bindingOption, o.binding.option, "bindingOption");
    check(r.gutterControl, o.binding.gutterControl, "gutterControl");
    check(r.duplexScope, o.duplex.scope, "duplexScope");
    check(r.duplexOption, o.duplex.option, "duplexOption");
    check(r.booklet, o.booklet, "booklet");
    // rfind from position 0 can only match at the start, so this is a prefix test. An empty name,
    // meaning no ticket part, gives false.
    check(r.loPart, o.sequenceTicket.rfind("/PT_LO_", 0) == 0, "loPart");
    check(r.armed, o.armed, "armed");
    check(r.countdown, o.countdown, "countdown");
    check(r.rotation, o.rotation, "rotation");
    check(r.split, o.split, "split");
    check(r.poster, o.poster, "poster");
    check(r.ticketNUpPages, o.ticketNUp.pagesPerSheet, "ticketNUpPages");
    check(r.partNUpPages, o.partNUp.pagesPerSheet, "partNUpPages");
    check(r.ticketBindingOption, o.ticketBinding.option, "ticketBindingOption");
    check(r.ticketDuplexOption, o.ticketDuplex.option, "ticketDuplexOption");
  }
}

// Uses a ticket manager directly, without a filter, and then passes it to the N-up layout.
TEST_F(LayoutSettingsTest, ImageableAreaOfTheProvidersCapabilities) {
  CXDPrintTicketManager manager;
  CComPtr<IPrintReadStreamFactory> factory;
  QvCreateReadStreamFactory(UserTicket(MediaFeatures("ISOA4", "Portrait")), &factory);
  CComPtr<IPrintReadStream> stream;
  factory->GetStream(&stream);
  ASSERT_EQ(manager.Open(stream, CComBSTR(kPrinterName)), S_OK);
  IXMLDOMDocument2* ticket = nullptr;
  ASSERT_EQ(manager.GetMergedTicket(kScopeJob, &ticket), S_OK);
  // Writes the size and orientation into the one merged ticket, then asks for the capabilities of
  // that ticket. The six numbers are width, height, left and top origin, and the extent in both
  // directions, in microns.
  auto area = [&](LONG orientation) {
    PTMediaSizeSettings media;
    media.SelectByName(u"ISOA4");
    media.SetOrientation(orientation);
    EXPECT_EQ(CXDPrintTicket(kMakerKeywordsNamespace, ticket).SetPageMediaSize(&media), S_OK);
    CComPtr<IXMLDOMDocument2> capabilities;
    EXPECT_EQ(manager.GetPrintCapabilities(ticket, &capabilities), S_OK);
    LONG v[6] = {};
    EXPECT_EQ(manager.GetImageableSize(capabilities, v), S_OK);
    return std::vector<LONG>(v, v + 6);
  };
  // The margins are 1/6 inch, about 4233 microns, on each side: 210000 - 2 * 4233.3 gives 201533,
  // and 297000 - 2 * 4233.3 gives 288533. Landscape swaps the pairs, and the third call shows that
  // the answer follows the ticket back to portrait.
  EXPECT_EQ(area(kOrientationPortrait), (std::vector<LONG>{210000, 297000, 4233, 4233, 201533, 288533}));
  EXPECT_EQ(area(kOrientationLandscape), (std::vector<LONG>{297000, 210000, 4233, 4233, 288533, 201533}));
  EXPECT_EQ(area(kOrientationPortrait), (std::vector<LONG>{210000, 297000, 4233, 4233, 201533, 288533}));
  {
    // The reading kept for a document is not given once the document changed.
    CComPtr<IXMLDOMDocument2> capabilities;
    ASSERT_EQ(manager.GetPrintCapabilities(ticket, &capabilities), S_OK);
    CComPtr<IXMLDOMNode> width;
    // Changes the capabilities document itself, so a reading remembered for the unchanged document
    // would still give 210000 below.
    ASSERT_EQ(capabilities->selectSingleNode(
                  CComBSTR(u"//*[@name='psk:ImageableSizeWidth']/*[local-name()='Value']"), &width),
              S_OK);
    ASSERT_EQ(width->put_text(CComBSTR(u"123")), S_OK);
    LONG v[6] = {};
    ASSERT_EQ(manager.GetImageableSize(capabilities, v), S_OK);
    EXPECT_EQ(v[0], 123);
    // ComputeSheet below gets the same manager and ticket, so a width of 123 must not be left
    // behind.
    ASSERT_EQ(width->put_text(CComBSTR(u"210000")), S_OK);  // the shared answer as it was
  }

  // A 2-up sheet asks the services for the turned sheet and the source sizes.
  CXDNUpLayout nup(kMakerKeywordsNamespace);
  PTNUpSettings two;
  two.scope = 0;
  two.pagesPerSheet = 2;
  nup.SetNUp(two);
  PTMediaSizeSettings page;
  page.SelectByName(u"ISOA4");
  // Page and sheet are both A4 portrait going in. Two pages side by side need the sheet turned, so
  // GetSheet has to return the landscape area with width and height swapped.
  ASSERT_EQ(nup.ComputeSheet(page, XDImageableArea{210000, 297000, 4233, 4233, 201533, 288533}, PTMirrorSettings(),
                             ticket, &manager),
            S_OK);
  XDImageableArea sheet;
  nup.GetSheet(nullptr, &sheet, nullptr);
  EXPECT_EQ(sheet, (XDImageableArea{297000, 210000, 4233, 4233, 288533, 201533}));
  // The same factor stands in the 2-up cell transforms that the render test expects.
  EXPECT_NEAR(nup.Scale(), 0.696917f, 0.00001f);
}

TEST_F(LayoutSettingsTest, CapabilitiesWithoutTheImageableSizeFailTheStage) {
  // A custom width that no 32-bit number holds: the provider describes no
  // imageable area for it.
  Job job;
  // Runs inside Run after the sequence is set, so the job's settings stage is the first to meet
  // the changed width.
  job.editJobTicket = [](IXMLDOMDocument2* ticket) {
    PTMediaSizeSettings media;
    // A valid custom size is written first because it creates the ParameterInit whose value is
    // replaced below.
    media.SetCustomSize(200000, 280000);
    CXDPrintTicket writer(kMakerKeywordsNamespace, ticket);
    ASSERT_EQ(writer.SetPageMediaSize(&media), S_OK);
    CComPtr<IXMLDOMNode> value;
    ASSERT_EQ(writer.SelectSingleNode(u"//psf:ParameterInit[@name='psk:PageMediaSizeMediaSizeWidth']/psf:Value", &value),
              S_OK);
    // 99999999999 is far above 4294967295, the largest unsigned 32-bit number.
    ASSERT_EQ(value->put_text(CComBSTR(u"99999999999")), S_OK);
  };
  EXPECT_EQ(Run(job).result, E_NOT_FOUND);
}

// Pages with equal tickets share the manager's merged ticket; one that is
// about to change becomes a copy, so that neither the ticket kept from the
// page before nor the next page's changes with it.
TEST_F(LayoutSettingsTest, PagesWithEqualTicketsShareOneUntilItChanges) {
  // Compares documents by their serialized text, since a copy has another address but may hold the
  // same content.
  auto xml = [](IXMLDOMDocument2* doc) {
    CComBSTR text;
    doc->get_xml(&text);
    return std::u16string(text);
  };
  // Holds a reference to each page's ticket, so no address can be freed and used again, and equal
  // pointers really mean the same document.
  std::vector<CComPtr<IXMLDOMDocument2>> seen;
  Job j;
  j.pages = std::vector<std::string>(3, InputBinFeatures("Tray1"));
  j.afterPage = [&](CXDLayoutJob& lj, size_t page) {
    seen.push_back(lj.Current());
    // The middle page is the one with a kept ticket before it and another page after it, so both
    // sides of the sharing can be checked.
    if (page == 1) {
      ASSERT_EQ(lj.Current(), lj.Kept());
      const std::u16string kept = xml(lj.Kept());
      IXMLDOMDocument2* writable = nullptr;
      // Has to be called before any change: it puts the copy in place as the current ticket and
      // leaves the kept one alone.
      ASSERT_EQ(lj.Writable(CXDLayoutJob::kCurrentTicket, &writable), S_OK);
      EXPECT_EQ(writable, lj.Current());
      EXPECT_NE(writable, lj.Kept());
      PTMediaSizeSettings media;
      media.SelectByName(u"ISOA3");
      ASSERT_EQ(CXDPrintTicket(kMakerKeywordsNamespace, writable).SetPageMediaSize(&media), S_OK);
      EXPECT_EQ(xml(lj.Kept()), kept);
      EXPECT_NE(xml(writable), kept);
    }
    // Run does not end pages itself, so the hook does it for every page, after its checks.
    lj.EndPage();
  };
  ASSERT_EQ(Run(j).result, S_OK);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].p, seen[0].p);
  // The third page gets the shared document again, not the copy that the second page changed to
  // A3.
  EXPECT_EQ(seen[2].p, seen[0].p);
  EXPECT_EQ(xml(seen[2]).find(u"ISOA3"), std::u16string::npos);
}

}  // namespace

// The PrintTicket services over a test driver whose provider is the module
// of fake_provider.cpp, in a fresh system root per test.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_provider.h"
#include "msxml/dom.h"
#include "prntvpt/prntvpt.h"
#include "spooler/winspool.h"
#include "testsupport/streams.h"
#include "testsupport/system_root.h"
#include "win32/windows.h"

namespace {

// The trailing backslash is needed, because SetUp appends the module's file name directly. This is
// a path of the simulated Windows tree, and RealPath turns it into the host's path before the file
// is copied.
constexpr char16_t kDriverDir[] = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";
constexpr char16_t kPrinter[] = u"Test Printer";

// Items binds its XPath prefix to this same string, so a ticket built with another framework URI
// would come back as an empty list.
const std::string kPsf = "http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
const std::string kPsk = "http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords";

// A ticket with the usual prefixes around the given items.
std::string Ticket(const std::string& items, const std::string& extraNs = "") {
  // The root declares psf, psk, xsi and xsd, so items need no declarations of their own. extraNs
  // lands inside the start tag and must begin with a space. The newline after the XML declaration
  // is relied on: TicketsInOtherEncodingsConvert cuts the text there to drop the declaration.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<psf:PrintTicket xmlns:psf=\"" + kPsf + "\" xmlns:psk=\"" + kPsk +
         "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"" +
         extraNs + " version=\"1\">" + items + "</psf:PrintTicket>";
}

// Both names get the psk prefix, so Feature("PageOrientation", "Portrait") gives
// psk:PageOrientation with the option psk:Portrait. Items in a maker's namespace have to be
// spelled out by hand.
std::string Feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"psk:" + name + "\"><psf:Option name=\"psk:" + option + "\"/></psf:Feature>";
}

// The value's type is written with the xsi and xsd prefixes, so the result is well formed only
// inside a root that declares them, as Ticket's does.
std::string Init(const std::string& name, int value) {
  return "<psf:ParameterInit name=\"psk:" + name + "\"><psf:Value xsi:type=\"xsd:integer\">" + std::to_string(value) +
         "</psf:Value></psf:ParameterInit>";
}

CComPtr<IStream> EmptyStream() { return StreamOf(""); }

// Copies the text and leaves the BSTR to the caller, who still has to free it. Null, meaning no
// message, becomes an empty string.
std::string Message(BSTR b) { return b ? QvUtf16ToUtf8(b) : std::string(); }

// "kind name=option" of each item below the root of a ticket, in order
// (option empty for items without one).
std::vector<std::string> Items(const std::string& xml) {
  CComPtr<IXMLDOMDocument2> doc;
  doc.CoCreateInstance(CLSID_DOMDocument60);
  VARIANT_BOOL ok = VARIANT_FALSE;
  doc->loadXML(CComBSTR(QvUtf8ToUtf16(xml).c_str()), &ok);
  std::vector<std::string> out;
  // A marker item instead of an empty list keeps a result that does not parse from passing for a
  // ticket without items.
  if (ok != VARIANT_TRUE) return {"<not loaded>"};
  // XPath sees only prefixes bound through this property. Binding f to the framework's URI makes
  // the queries below work whatever prefix the ticket itself uses.
  doc->setProperty(CComBSTR(u"SelectionNamespaces"), CComVariant(QvUtf8ToUtf16("xmlns:f='" + kPsf + "'").c_str()));
  CComPtr<IXMLDOMNodeList> list;
  doc->selectNodes(CComBSTR(u"/f:PrintTicket/*"), &list);
  LONG n = 0;
  list->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IXMLDOMNode> node, option;
    list->get_item(i, &node);
    CComQIPtr<IXMLDOMElement> el(node.p);
    CComBSTR local;
    // The element's own prefix is dropped here, but the name attribute below is taken as written.
    // Expected lists therefore depend on the prefixes that the result uses in names, such as psk:
    // or m:.
    el->get_baseName(&local);
    CComVariant name, optionName;
    el->getAttribute(CComBSTR(u"name"), &name);
    std::string item = QvUtf16ToUtf8(local.m_str) + " " + (name.vt == VT_BSTR ? QvUtf16ToUtf8(name.bstrVal) : "");
    // A query without a match returns S_FALSE, which is a success code too, so the test must be
    // against S_OK. An item without Option or Value, such as a bare Property, stays "kind name".
    if (el->selectSingleNode(CComBSTR(u"f:Option|f:Value"), &option) == S_OK) {
      CComQIPtr<IXMLDOMElement> o(option.p);
      CComBSTR text;
      // An Option normally shows its name. A Value, or an Option without a name, falls back to its
      // text, which includes nested elements: the Option holding a ScoredProperty with the value
      // m:Fine gives "=m:Fine".
      if (o->getAttribute(CComBSTR(u"name"), &optionName) == S_OK)
        item += "=" + QvUtf16ToUtf8(optionName.bstrVal);
      else if (option->get_text(&text) == S_OK)
        item += "=" + QvUtf16ToUtf8(text.m_str);
    }
    out.push_back(item);
  }
  return out;
}

// Gives each test an installed driver, a printer and the provider module's control record. Tests
// steer the provider by writing to control_ and observe it through the counters there.
class Services : public QvSystemRootTest {
 protected:
  void SetUp() override {
    // The base class must go first, since the path mapping, the driver and the printer below all
    // live in the system root it prepares. TearDown undoes this in the reverse order.
    QvSystemRootTest::SetUp();
    QvSetSetting("QV_ADMIN", "1");
    // One path serves for the copied file, the driver's registration and the LoadLibraryW call
    // below. They have to agree, or control_ would belong to another module than the one the
    // services load.
    std::u16string dir = kDriverDir, module = dir + u"fakept.so";
    std::string real = RealPath(module);
    std::filesystem::create_directories(std::filesystem::path(real).parent_path());
    std::filesystem::copy_file(QV_FAKE_PROVIDER, real, std::filesystem::copy_options::overwrite_existing);
    Install(u"PT Test Driver", module);
    // Ties the driver to the class of the fake provider. Tests of failing opens overwrite this
    // entry with no class or with a foreign one.
    ASSERT_TRUE(QvSetPrinterDriverProvider(nullptr, u"PT Test Driver", &kFakeProviderClass));
    devmode_.dmSize = sizeof(DEVMODEW);
    devmode_.dmSpecVersion = DM_SPECVERSION;
    // These three fields are the source of the ticket items that DevModeToTicketOfEachScope
    // counts. The source 7 is a recognizable value: it reappears as psk:Tray7 and as the printer's
    // default, against the 9 of the user's default.
    devmode_.dmFields = DM_ORIENTATION | DM_COPIES | DM_DEFAULTSOURCE;
    devmode_.dmOrientation = 1;
    devmode_.dmCopies = 1;
    devmode_.dmDefaultSource = 7;
    AddPrinter(kPrinter, u"PT Test Driver", &devmode_);
    // The test holds its own reference to the module, so the control record stays mapped even
    // while no provider is open.
    module_ = LoadLibraryW(module.c_str());
    ASSERT_NE(module_, nullptr);
    // The record lives inside the module, so this pointer is valid only until FreeLibrary in
    // TearDown. Assigning a fresh record afterwards sets the counters to zero and the results to
    // success, whatever the module held before.
    control_ = reinterpret_cast<GetFakeProviderControlFn>(GetProcAddress(module_, "GetFakeProviderControl"))();
    *control_ = FakeProviderControl{};
  }
  // The order matters: the cached provider is closed first, then the count of live providers is
  // read from the module, and only then is the module released. The system root goes last. A test
  // that forgets to close a handle of its own fails here.
  void TearDown() override {
    if (provider_) {
      EXPECT_EQ(PTCloseProvider(provider_), S_OK);
    }
    // gtest runs TearDown even when SetUp stopped at a failed assertion, so the module may never
    // have been loaded and control_ may still be null.
    if (module_) {
      EXPECT_EQ(control_->liveProviders, 0);
      FreeLibrary(module_);
    }
    QvSystemRootTest::TearDown();
  }

  static void Install(const std::u16string& name, const std::u16string& config) {
    // The structure takes pointers to writable text, so the arguments are copied into locals that
    // outlive the call.
    std::u16string n = name, c = config, env = u"Windows NT x86";
    DRIVER_INFO_3W info{};
    // Version 3 and the environment "Windows NT x86" belong to the folder W32X86\3 of kDriverDir.
    // The one module stands in as both the driver file and the configuration file.
    info.cVersion = 3;
    info.pName = n.data();
    info.pEnvironment = env.data();
    info.pDriverPath = c.data();
    info.pConfigFile = c.data();
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
  }
  static void AddPrinter(const std::u16string& name, const std::u16string& driver, DEVMODEW* dm) {
    std::u16string n = name, d = driver, port = u"FILE:";
    PRINTER_INFO_2W p{};
    p.pPrinterName = n.data();
    p.pDriverName = d.data();
    p.pPortName = port.data();
    // This becomes the printer's default DEVMODE, the base that kPrinterDefaultDevmode selects in
    // the conversions.
    p.pDevMode = dm;
    // AddPrinterW returns an open handle to the new printer. Closing it leaves the printer
    // installed.
    HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }

  // Opens the provider on first use and hands out the same handle afterwards; TearDown closes it.
  // The first call must come from the test's own thread, since a handle works only on the thread
  // that opened it.
  HPTPROVIDER Open() {
    if (!provider_) {
      EXPECT_EQ(PTOpenProvider(kPrinter, 1, &provider_), S_OK);
    }
    return provider_;
  }

  // Merges and returns the result's text; *hr gets the result code.
  std::string Merge(const std::string& base, const std::string* delta, EPrintTicketScope scope, HRESULT* hr,
                    std::string* message = nullptr) {
    // Without a delta, d stays null, and the merge then only validates the base and cuts it to the
    // scope.
    CComPtr<IStream> b = StreamOf(base), result = EmptyStream(), d;
    if (delta) d = StreamOf(*delta);
    BSTR text = nullptr;
    *hr = PTMergeAndValidatePrintTicket(Open(), b, d, scope, result, &text);
    // The message is copied before the BSTR is freed. SysFreeString accepts null, so a merge that
    // gave no message needs no special case.
    if (message) *message = Message(text);
    SysFreeString(text);
    // The stream is read after a failure too, so callers must look at *hr before they rely on the
    // text.
    return TextOf(result);
  }

  DEVMODEW devmode_{};
  HMODULE module_ = nullptr;
  FakeProviderControl* control_ = nullptr;
  HPTPROVIDER provider_ = nullptr;
};

TEST_F(Services, ProvidersOpenByNameAndByOrdinal) {
  HMODULE services = LoadLibraryW(u"prntvpt.dll");
  ASSERT_NE(services, nullptr);
  using OpenFn = HRESULT (*)(PCWSTR, DWORD, HPTPROVIDER*);
  using CloseFn = HRESULT (*)(HPTPROVIDER);
  // MAKEINTRESOURCEA carries an ordinal in place of the name pointer, which GetProcAddress tells
  // apart by its small value.
  auto open = reinterpret_cast<OpenFn>(GetProcAddress(services, MAKEINTRESOURCEA(2)));
  auto close = reinterpret_cast<CloseFn>(GetProcAddress(services, MAKEINTRESOURCEA(4)));
  // The exports must be the very functions this test links against, so a handle opened through one
  // route is known to the other.
  ASSERT_EQ(open, &PTOpenProvider);
  ASSERT_EQ(close, &PTCloseProvider);
  EXPECT_EQ(GetProcAddress(services, "PTMergeAndValidatePrintTicket"), GetProcAddress(services, MAKEINTRESOURCEA(7)));
  EXPECT_NE(GetProcAddress(services, MAKEINTRESOURCEA(8)), nullptr);
  EXPECT_NE(GetProcAddress(services, MAKEINTRESOURCEA(10)), nullptr);
  // An ordinal without an export gives null instead of a neighbouring function.
  EXPECT_EQ(GetProcAddress(services, MAKEINTRESOURCEA(5)), nullptr);

  HPTPROVIDER h = nullptr;
  ASSERT_EQ(open(kPrinter, 1, &h), S_OK);
  EXPECT_EQ(control_->binds, 1);
  EXPECT_EQ(control_->liveProviders, 1);
  EXPECT_EQ(close(h), S_OK);
  EXPECT_EQ(control_->liveProviders, 0);
  EXPECT_EQ(close(h), E_HANDLE);  // closed already
  FreeLibrary(services);

  DWORD used = 0;
  // The call accepts versions up to 3 and prefers 2, but the provider supports 1, so the open
  // succeeds and reports the version really used.
  ASSERT_EQ(PTOpenProviderEx(kPrinter, 3, 2, &h, &used), S_OK);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(PTCloseProvider(h), S_OK);
  DWORD max = 0;
  EXPECT_EQ(PTQuerySchemaVersionSupport(kPrinter, &max), S_OK);
  EXPECT_EQ(max, 1u);
}

TEST_F(Services, OpeningFailsForWhatCannotBeBound) {
  // Starts as a non-null dummy, so the check below shows that a failed open clears the handle.
  HPTPROVIDER h = reinterpret_cast<HPTPROVIDER>(1);
  EXPECT_EQ(PTOpenProvider(u"No Such Printer", 1, &h), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(PTOpenProvider(kPrinter, 2, &h), E_VERSION_NOT_SUPPORTED);
  EXPECT_EQ(PTOpenProvider(u"", 1, &h), E_INVALIDARG);
  EXPECT_EQ(PTOpenProvider(kPrinter, 1, nullptr), E_POINTER);

  // A driver that names no provider, and one whose class the module lacks.
  ASSERT_TRUE(QvSetPrinterDriverProvider(nullptr, u"PT Test Driver", nullptr));
  // The driver entry names no class, so the open fails before a class can be asked for. Below, a
  // class is named but the module does not offer it, which gives a different code.
  EXPECT_EQ(PTOpenProvider(kPrinter, 1, &h), REGDB_E_CLASSNOTREG);
  const CLSID other = QvGuid("{11111111-2222-3333-4444-555555555555}");
  ASSERT_TRUE(QvSetPrinterDriverProvider(nullptr, u"PT Test Driver", &other));
  EXPECT_EQ(PTOpenProvider(kPrinter, 1, &h), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(h, nullptr);
  // None of the failed opens may leave a provider object behind.
  EXPECT_EQ(control_->liveProviders, 0);
}

TEST_F(Services, AHandleBelongsToItsThread) {
  HPTPROVIDER h = Open();
  // Both start as S_OK, so an E_HANDLE seen later can only come from the calls in the thread.
  HRESULT fromOther = S_OK, closeOther = S_OK;
  // Joined at once, so the locals captured by reference outlive the thread, and its results are
  // complete before they are checked.
  std::thread([&] {
    CComPtr<IStream> out = EmptyStream();
    fromOther = PTConvertDevModeToPrintTicket(h, sizeof devmode_, &devmode_, kPTJobScope, out);
    closeOther = PTCloseProvider(h);
  }).join();
  EXPECT_EQ(fromOther, E_HANDLE);
  EXPECT_EQ(closeOther, E_HANDLE);
  CComPtr<IStream> out = EmptyStream();
  // The refused close on the other thread must not have closed the handle: it still works on its
  // own thread.
  EXPECT_EQ(PTConvertDevModeToPrintTicket(h, sizeof devmode_, &devmode_, kPTJobScope, out), S_OK);
}

TEST_F(Services, ADeltaReplacesWholeItemsAddsItsOwnAndKeepsTheBasesOthers) {
  std::string base = Ticket(Feature("JobInputBin", "AutoSelect") + Feature("PageOrientation", "Portrait") +
                            Init("JobCopiesAllDocuments", 1) + Feature("DocumentCollate", "Uncollated"));
  // The delta spells the namespaces with other prefixes, uses the maker's
  // namespace the base lacks and a QName value.
  std::string delta =
      "<t:PrintTicket xmlns:t=\"" + kPsf + "\" xmlns:k=\"" + kPsk +
      "\" xmlns:m=\"http://example.com/maker\" xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:s=\"http://www.w3.org/2001/XMLSchema\" version=\"1\">"
      "<t:Feature name=\"k:PageOrientation\"><t:Option name=\"k:Landscape\"/></t:Feature>"
      "<t:ParameterInit name=\"k:JobCopiesAllDocuments\"><t:Value i:type=\"s:integer\">3</t:Value></t:ParameterInit>"
      "<t:Feature name=\"m:PageQuality\"><t:Option>"
      "<t:ScoredProperty name=\"k:OptionName\"><t:Value i:type=\"s:QName\">m:Fine</t:Value></t:ScoredProperty>"
      "</t:Option></t:Feature>"
      "</t:PrintTicket>";
  HRESULT hr;
  std::string result = Merge(base, &delta, kPTJobScope, &hr);
  ASSERT_EQ(hr, S_PT_NO_CONFLICT) << result;
  // Replaced items keep the base's position and new ones go to the end: orientation stays second
  // and copies third, while m:PageQuality comes fifth. Names appear with the base's psk although
  // the delta wrote k.
  EXPECT_EQ(Items(result), (std::vector<std::string>{"Feature psk:JobInputBin=psk:AutoSelect",
                                                     "Feature psk:PageOrientation=psk:Landscape",
                                                     "ParameterInit psk:JobCopiesAllDocuments=3",
                                                     "Feature psk:DocumentCollate=psk:Uncollated",
                                                     "Feature m:PageQuality=m:Fine"}));
  EXPECT_NE(result.find("xmlns:m=\"http://example.com/maker\""), std::string::npos);
  // The delta's t, i and s become the base's psf, xsi and xsd, in the type attribute as well. The
  // QName text keeps m, because the result now declares that prefix for the maker's namespace.
  EXPECT_NE(result.find("<psf:Value xsi:type=\"xsd:QName\">m:Fine</psf:Value>"), std::string::npos) << result;
  EXPECT_NE(result.find("<psf:Value xsi:type=\"xsd:integer\">3</psf:Value>"), std::string::npos) << result;
  EXPECT_EQ(control_->validations, 1);

  // A prefix the base binds to another namespace is not taken over.
  std::string clash = Ticket(Feature("JobInputBin", "AutoSelect"), " xmlns:m=\"http://example.com/other\"");
  // Here m means another namespace in the base than in the delta. Keeping the prefix would
  // silently move PageData into the base's namespace, so the merge has to invent one.
  std::string makerDelta = "<t:PrintTicket xmlns:t=\"" + kPsf + "\" xmlns:m=\"http://example.com/maker\">"
                           "<t:Property name=\"m:PageData\"/></t:PrintTicket>";
  result = Merge(clash, &makerDelta, kPTJobScope, &hr);
  EXPECT_EQ(hr, S_PT_NO_CONFLICT);
  EXPECT_NE(result.find("xmlns:ns0001=\"http://example.com/maker\""), std::string::npos) << result;
  EXPECT_NE(result.find("name=\"ns0001:PageData\""), std::string::npos) << result;

  // Repeated names: the delta's item stands for every base item of its name,
  // and a later delta item of a name the merge added replaces that one.
  std::string twice = Ticket(Feature("PageOrientation", "Portrait") + Feature("JobInputBin", "AutoSelect") +
                             Feature("PageOrientation", "Landscape"));
  std::string repeated = Ticket(Feature("PageOrientation", "ReversePortrait") +
                                Feature("DocumentCollate", "Collated") + Feature("DocumentCollate", "Uncollated"));
  result = Merge(twice, &repeated, kPTJobScope, &hr);
  EXPECT_EQ(hr, S_PT_NO_CONFLICT) << result;
  // ReversePortrait takes the place of the first Portrait, and the later Landscape disappears.
  // Collated is appended first and then replaced by Uncollated, so three base and three delta
  // items end as three.
  EXPECT_EQ(Items(result), (std::vector<std::string>{"Feature psk:PageOrientation=psk:ReversePortrait",
                                                     "Feature psk:JobInputBin=psk:AutoSelect",
                                                     "Feature psk:DocumentCollate=psk:Uncollated"}));
}

TEST_F(Services, TheResultIsCutToItsScope) {
  std::string base = Ticket(Feature("JobInputBin", "AutoSelect") + Feature("DocumentCollate", "Collated") +
                            Feature("PageOrientation", "Portrait") + Init("JobCopiesAllDocuments", 2) +
                            "<psf:Property name=\"psk:SpecialData\"/>");
  struct Case {
    EPrintTicketScope scope;
    std::vector<std::string> items;
  };
  // The scopes nest, and the start of an item's name decides: Job items survive only the job
  // scope, Document items also the document scope, Page items all three. SpecialData has no such
  // start and is kept throughout.
  const Case cases[] = {
      {kPTJobScope,
       {"Feature psk:JobInputBin=psk:AutoSelect", "Feature psk:DocumentCollate=psk:Collated",
        "Feature psk:PageOrientation=psk:Portrait", "ParameterInit psk:JobCopiesAllDocuments=2",
        "Property psk:SpecialData"}},
      {kPTDocumentScope,
       {"Feature psk:DocumentCollate=psk:Collated", "Feature psk:PageOrientation=psk:Portrait",
        "Property psk:SpecialData"}},
      {kPTPageScope, {"Feature psk:PageOrientation=psk:Portrait", "Property psk:SpecialData"}},
  };
  for (const Case& c : cases) {
    HRESULT hr;
    EXPECT_EQ(Items(Merge(base, nullptr, c.scope, &hr)), c.items) << c.scope;
    EXPECT_EQ(hr, S_PT_NO_CONFLICT);
  }
  HRESULT hr;
  // The value 3 lies outside the three scopes and must be refused rather than treated as the
  // widest one.
  Merge(base, nullptr, static_cast<EPrintTicketScope>(3), &hr);
  EXPECT_EQ(hr, E_INVALIDARG);
}

TEST_F(Services, TheProvidersValidationDecidesTheResult) {
  std::string base = Ticket(Feature("PageOrientation", "Portrait"));
  // The provider's code must come back unchanged, and so must its edits: in this mode it appends
  // PageResolved, which is why the last item is checked.
  control_->validateResult = S_PT_CONFLICT_RESOLVED;
  HRESULT hr;
  std::string result = Merge(base, nullptr, kPTPageScope, &hr);
  EXPECT_EQ(hr, S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(Items(result).back(), "Property psk:PageResolved");

  control_->validateResult = E_ACCESSDENIED;
  std::string message;
  Merge(base, nullptr, kPTPageScope, &hr, &message);
  EXPECT_EQ(hr, E_ACCESSDENIED);
  // The message quotes the provider's failure code in hexadecimal; 0x80070005 is E_ACCESSDENIED.
  EXPECT_NE(message.find("0x80070005"), std::string::npos) << message;
}

TEST_F(Services, MalformedTicketsAreRefusedWithAMessage) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Each text has a single fault and a fragment that the message must contain. The texts not built
  // with Ticket test the document and its root; the others test the items inside a sound root.
  const Case cases[] = {
      {"<psf:PrintTicket xmlns:psf=\"" + kPsf + "\">", "line 1"},
      {"", "empty"},
      {"<!DOCTYPE t [<!ENTITY e \"x\">]><psf:PrintTicket xmlns:psf=\"" + kPsf + "\"/>", "document type"},
      {"<psf:PrintCapabilities xmlns:psf=\"" + kPsf + "\"/>", "root element"},
      {"<PrintTicket/>", "root element"},
      {Ticket("<psf:Feature name=\"q:JobThing\"/>"), "undeclared prefix"},
      {Ticket("<psf:Feature/>"), "has no name"},
      {Ticket("<psf:Option name=\"psk:X\"/>"), "does not belong"},
      {Ticket("<psf:Feature name=\"psk:X\">text</psf:Feature>"), "text outside a Value"},
      {Ticket("<psf:Feature name=\"psk:X\"><other xmlns=\"urn:x\"/></psf:Feature>"), "does not belong"},
      {Ticket("<psf:ParameterInit name=\"psk:X\"><psf:Value xsi:type=\"nope:integer\">1</psf:Value></psf:ParameterInit>"),
       "value type"},
      {"<psf:PrintTicket xmlns:psf=\"" + kPsf + "\" version=\"2\"/>", "schema version"},
  };
  std::string good = Ticket(Feature("PageOrientation", "Portrait"));
  for (const Case& c : cases) {
    HRESULT hr;
    std::string message;
    Merge(c.text, nullptr, kPTJobScope, &hr, &message);
    EXPECT_EQ(hr, E_PRINTTICKET_FORMAT) << c.text;
    EXPECT_NE(message.find("base PrintTicket is malformed"), std::string::npos) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << "\n" << message;
    // The same faulty text now serves as the delta of a sound base. The error code and the message
    // must both say which of the two tickets is at fault.
    Merge(good, &c.text, kPTJobScope, &hr, &message);
    EXPECT_EQ(hr, E_DELTA_PRINTTICKET_FORMAT) << c.text;
    EXPECT_NE(message.find("delta PrintTicket is malformed"), std::string::npos) << message;
  }
  // Faulty tickets, base or delta, are refused before the provider is asked to validate.
  EXPECT_EQ(control_->validations, 0);
}

// The conversions and PrintCapabilities read a sound ticket in one pass; a
// faulty one must still get the very message the merge gives for it.
TEST_F(Services, EveryServiceNamesAFaultyTicketAlike) {
  // Line breaks put the faults on different lines, so a message that names a line must count alike
  // in both ways of reading. The last text is ISO-8859-1 with a byte that is not valid UTF-8 on
  // its own.
  const std::string cases[] = {
      Ticket("\n<psf:Feature name=\"psk:X\">\n  <psf:Option/>\n  text</psf:Feature>"),
      Ticket("\n\n<psf:Feature name=\"q:JobThing\"/>"),
      Ticket("<psf:Feature name=\"psk:X\"><psf:Option>\n<psf:Value>1</psf:Value></psf:Option></psf:Feature>"),
      Ticket("<psf:Feature name=\"psk:X\"><psf:Option name=\"psk:Y\" name2=\"a\"/></psf:Feature>") + "<x/>",
      Ticket("<psf:Property name=\"psk:3x5\"><psf:Value xsi:type=\"xsd:string\"><b/></psf:Value></psf:Property>"),
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<psf:PrintTicket xmlns:psf=\"" + kPsf +
          "\">\n<psf:Feature name=\"\xE9:X\"/></psf:PrintTicket>",
  };
  for (const std::string& text : cases) {
    HRESULT hr;
    std::string merged;
    Merge(text, nullptr, kPTJobScope, &hr, &merged);
    ASSERT_EQ(hr, E_PRINTTICKET_FORMAT) << text;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    ASSERT_EQ(merged.rfind("the base PrintTicket ", 0), 0u) << merged;
    // "the base " has nine characters. Cutting them turns "the base PrintTicket is ..." into "the
    // PrintTicket is ...", the wording of services that take one ticket.
    std::string expected = "the " + merged.substr(9);
    // The scope must not change the verdict: a fault in an item that the page scope would cut is
    // still reported.
    for (EPrintTicketScope scope : {kPTPageScope, kPTJobScope}) {
      ULONG size = 0;
      DEVMODEW* dm = nullptr;
      BSTR message = nullptr;
      EXPECT_EQ(PTConvertPrintTicketToDevMode(Open(), StreamOf(text), kUserDefaultDevmode, scope, &size, &dm,
                                              &message),
                E_PRINTTICKET_FORMAT);
      EXPECT_EQ(Message(message), expected) << text;
      SysFreeString(message);
    }
    BSTR message = nullptr;
    EXPECT_EQ(PTGetPrintCapabilities(Open(), StreamOf(text), EmptyStream(), &message), E_PRINTTICKET_FORMAT);
    EXPECT_EQ(Message(message), expected) << text;
    SysFreeString(message);
  }
}

// Tickets that do not come as plain UTF-8, or that the scope cuts, reach the
// provider as well as plain ones do.
TEST_F(Services, TicketsInOtherEncodingsConvert) {
  const std::string items = Feature("PageOrientation", "Landscape") + Init("JobCopiesAllDocuments", 3);
  std::string plain = Ticket(items);
  // Changes the declared encoding and adds the byte E9, which is é in ISO-8859-1 but no complete
  // UTF-8 sequence. The ticket is readable only if the declaration is obeyed.
  std::string latin1 = plain;
  latin1.replace(latin1.find("UTF-8"), 5, "ISO-8859-1");
  latin1.insert(latin1.find("</psf:PrintTicket>"),
                "<psf:Property name=\"psk:Note\"><psf:Value xsi:type=\"xsd:string\">caf\xE9</psf:Value></psf:Property>");
  std::string u16 = "\xFF\xFE";  // UTF-16LE with its mark, no declaration
  // Starts after the first newline, because the declaration there says UTF-8. The rest is ASCII,
  // so a zero byte after each character makes it UTF-16LE.
  for (char c : plain.substr(plain.find('\n') + 1)) {
    u16 += c;
    u16 += '\0';
  }
  struct Case {
    const std::string* text;
    EPrintTicketScope scope;
    short copies;
  };
  // The ticket asks for 3 copies through a job item. Under the job scope that arrives; under
  // narrower scopes the item is cut and the printer default of 1 remains. The landscape
  // orientation is a page item and arrives in all cases.
  const Case cases[] = {{&plain, kPTJobScope, 3}, {&plain, kPTPageScope, 1}, {&latin1, kPTJobScope, 3},
                        {&latin1, kPTDocumentScope, 1}, {&u16, kPTJobScope, 3}};
  for (const Case& c : cases) {
    ULONG size = 0;
    DEVMODEW* dm = nullptr;
    BSTR message = nullptr;
    ASSERT_EQ(PTConvertPrintTicketToDevMode(Open(), StreamOf(*c.text), kPrinterDefaultDevmode, c.scope, &size, &dm,
                                            &message),
              S_OK)
        << Message(message);
    EXPECT_EQ(dm->dmOrientation, 2);
    EXPECT_EQ(dm->dmCopies, c.copies);
    PTReleaseMemory(dm);
  }
}

TEST_F(Services, PrintCapabilitiesWithAndWithoutATicket) {
  CComPtr<IStream> caps = EmptyStream();
  BSTR message = nullptr;
  ASSERT_EQ(PTGetPrintCapabilities(Open(), nullptr, caps, &message), S_OK);
  std::string text = TextOf(caps);
  EXPECT_NE(text.find("PrintCapabilities"), std::string::npos);
  // The fake provider puts PageTicketGiven into its capabilities when it received a ticket, so the
  // word shows whether one was passed on.
  EXPECT_EQ(text.find("PageTicketGiven"), std::string::npos);

  // A fresh stream keeps the first answer out of the text searched below.
  caps = EmptyStream();
  CComPtr<IStream> ticket = StreamOf(Ticket(Feature("PageOrientation", "Portrait")));
  ASSERT_EQ(PTGetPrintCapabilities(Open(), ticket, caps, &message), S_OK);
  EXPECT_NE(TextOf(caps).find("PageTicketGiven"), std::string::npos);

  ticket = StreamOf("<oops");
  EXPECT_EQ(PTGetPrintCapabilities(Open(), ticket, caps, &message), E_PRINTTICKET_FORMAT);
  EXPECT_NE(Message(message).find("PrintTicket is malformed"), std::string::npos);
  SysFreeString(message);
  // Makes the provider hand back unusable capabilities. The services check its output and report
  // that with a code distinct from the one for a faulty ticket.
  control_->badCapabilities = true;
  EXPECT_EQ(PTGetPrintCapabilities(Open(), nullptr, caps, &message), E_PRINTCAPABILITIES_FORMAT);
  SysFreeString(message);
  EXPECT_EQ(PTGetPrintCapabilities(Open(), nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(Services, DevModeToTicketOfEachScope) {
  // Changes only the fixture's copy; the printer's stored default stays portrait. Landscape in the
  // tickets therefore proves that the passed DEVMODE was used.
  devmode_.dmOrientation = 2;
  struct Case {
    EPrintTicketScope scope;
    size_t count;
  };
  // The three fields set in SetUp give three items under the job scope, and each narrower scope
  // gives one fewer. Orientation comes last in each, so back() finds it.
  for (Case c : {Case{kPTJobScope, 3}, Case{kPTDocumentScope, 2}, Case{kPTPageScope, 1}}) {
    CComPtr<IStream> out = EmptyStream();
    ASSERT_EQ(PTConvertDevModeToPrintTicket(Open(), sizeof devmode_, &devmode_, c.scope, out), S_OK);
    auto items = Items(TextOf(out));
    ASSERT_EQ(items.size(), c.count);
    EXPECT_EQ(items.back(), "Feature psk:PageOrientation=psk:Landscape");
  }
  CComPtr<IStream> out = EmptyStream();
  ASSERT_EQ(PTConvertDevModeToPrintTicket(Open(), sizeof devmode_, &devmode_, kPTJobScope, out), S_OK);
  EXPECT_EQ(Items(TextOf(out)).front(), "Feature psk:JobInputBin=psk:Tray7");
  EXPECT_EQ(PTConvertDevModeToPrintTicket(Open(), sizeof devmode_, nullptr, kPTJobScope, out), E_POINTER);
}

TEST_F(Services, TicketToDevModeOnTheNamedBase) {
  // The user's own default differs from the printer's.
  HANDLE printer = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
  ASSERT_TRUE(OpenPrinterW(kPrinter, &printer, &defaults));
  DEVMODEW mine = devmode_;
  mine.dmDefaultSource = 9;
  // Level 9 holds the current user's own default, so plain use access is enough and the printer's
  // default keeps its source 7.
  PRINTER_INFO_9W level9{&mine};
  ASSERT_TRUE(SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&level9), 0)) << GetLastError();
  ClosePrinter(printer);

  std::string ticket = Ticket(Feature("PageOrientation", "Landscape") + Init("JobCopiesAllDocuments", 4));
  struct Case {
    EDefaultDevmodeType base;
    EPrintTicketScope scope;
    short source, orientation, copies;
  };
  // The source shows which base was taken, since the ticket does not mention it: 9 from the user's
  // default, 7 from the printer's. Orientation 2 and copies 4 come from the ticket.
  const Case cases[] = {
      {kUserDefaultDevmode, kPTJobScope, 9, 2, 4},
      {kPrinterDefaultDevmode, kPTJobScope, 7, 2, 4},
      {kUserDefaultDevmode, kPTPageScope, 9, 2, 1},  // the job's copies are outside the page scope
  };
  for (const Case& c : cases) {
    CComPtr<IStream> in = StreamOf(ticket);
    ULONG size = 0;
    DEVMODEW* dm = nullptr;
    BSTR message = nullptr;
    ASSERT_EQ(PTConvertPrintTicketToDevMode(Open(), in, c.base, c.scope, &size, &dm, &message), S_OK);
    ASSERT_NE(dm, nullptr);
    // The base DEVMODE has no private driver data, so the size is that of the public structure
    // alone.
    EXPECT_EQ(size, sizeof(DEVMODEW));
    EXPECT_EQ(dm->dmDefaultSource, c.source);
    EXPECT_EQ(dm->dmOrientation, c.orientation);
    EXPECT_EQ(dm->dmCopies, c.copies);
    EXPECT_EQ(PTReleaseMemory(dm), S_OK);
  }

  // A failing provider's DEVMODE is freed by the services (the leak check
  // would see it otherwise); a malformed ticket never reaches the provider.
  control_->convertResult = E_ABORT;
  CComPtr<IStream> in = StreamOf(ticket);
  // Size and pointer start with non-zero values, so the checks below prove that a failed call
  // resets both.
  ULONG size = 1;
  DEVMODEW* dm = &devmode_;
  BSTR message = nullptr;
  EXPECT_EQ(PTConvertPrintTicketToDevMode(Open(), in, kUserDefaultDevmode, kPTJobScope, &size, &dm, &message),
            E_ABORT);
  EXPECT_EQ(dm, nullptr);
  EXPECT_EQ(size, 0u);
  SysFreeString(message);
  in = StreamOf("<psf:PrintTicket/>");
  // The message pointer is optional: null must still give the plain error code.
  EXPECT_EQ(PTConvertPrintTicketToDevMode(Open(), in, kUserDefaultDevmode, kPTJobScope, &size, &dm, nullptr),
            E_PRINTTICKET_FORMAT);
  in = StreamOf(ticket);
  EXPECT_EQ(PTConvertPrintTicketToDevMode(Open(), in, static_cast<EDefaultDevmodeType>(2), kPTJobScope, &size, &dm,
                                          nullptr),
            E_INVALIDARG);
}

}  // namespace

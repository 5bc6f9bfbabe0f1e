/*
 * Drives the print ticket provider the way a COM client does: a class factory makes the object, a
 * printer is bound to it, and tickets and DEVMODEs then go through its conversion, capabilities
 * and validation calls. Each fixture starts with a fresh, unbound provider, so a test that needs
 * the printer's DEVMODE has to bind first. The merge of a foreign DEVMODE is also tested directly
 * on the implementation class, byte by byte. Live objects and server locks are counted for the
 * whole module, which the first test observes through DllCanUnloadNow.
 */
#include <algorithm>
#include <cstring>

#include "core/module.h"
#include "handler_test.h"
#include "provider/class_object.h"
#include "provider/provider.h"
#include "win32/strings.h"

namespace {

using namespace handlertest;

// Uses EXPECT_EQ because gtest's ASSERT macros return void and cannot stand in a function that
// returns a value; a failure here hands back whatever pointer the call left.
CComPtr<IClassFactory> Factory() {
  CComPtr<IClassFactory> factory;
  EXPECT_EQ(GetProviderClassObject(CLSID_PrintTicketProvider, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  return factory;
}

CComPtr<IPrintTicketProvider> NewProvider() {
  CComPtr<IPrintTicketProvider> provider;
  // The temporary factory is released at the end of this statement, so only the provider itself
  // keeps counting as a live object.
  EXPECT_EQ(Factory()->CreateInstance(nullptr, IID_IPrintTicketProvider, reinterpret_cast<void**>(&provider)), S_OK);
  return provider;
}

class ProviderTest : public HandlerTest {
 protected:
  // A provider bound to a printer whose default DEVMODE is the given one.
  void Bind(const DRVDEVMODE* printerDefault) {
    AddPrinter(printerDefault);
    SHIMOPTS options{};
    DWORD flags = 0;
    INT count = -1;
    // The -1 and the non-null pointer are values BindPrinter never writes on success, so the
    // checks below prove that it cleared both outputs.
    BSTR* names = reinterpret_cast<BSTR*>(1);
    // A failed ASSERT leaves only Bind, not the test that called it.
    ASSERT_EQ(provider->BindPrinter(printer, 1, &options, &flags, &count, &names), S_OK);
    // The flags come back as 0xFFFFFFFF, which reads as -1 once cast to LONG.
    EXPECT_EQ((std::vector<LONG>{options, static_cast<LONG>(flags), count}), (std::vector<LONG>{1, -1, 0}));
    EXPECT_EQ(names, nullptr);
  }
  CComPtr<IPrintTicketProvider> provider = NewProvider();
  // The downcast holds only as long as the factory creates a CPrintTicketProvider.
  CPrintTicketProvider* impl() { return static_cast<CPrintTicketProvider*>(provider.p); }
};

TEST_F(ProviderTest, TheClassObjectServesOnlyTheProviderAndCountsItsObjects) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetProviderClassObject(CLSID_PrintTicketProvider, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(GetProviderClassObject(IID_IStream, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The fixture's own provider counts as a live object, so it has to go before the module can
  // report that it may unload.
  provider.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // A refused interface leaves no factory alive.
  EXPECT_EQ(GetProviderClassObject(CLSID_PrintTicketProvider, IID_IStream, &out), E_NOINTERFACE);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  CComPtr<IClassFactory> factory = Factory();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->CreateInstance(factory, IID_IPrintTicketProvider, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintTicketProvider, nullptr), E_POINTER);
  CComPtr<IPrintTicketProvider> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintTicketProvider, reinterpret_cast<void**>(&object)), S_OK);
  factory->LockServer(TRUE);
  factory.Release();
  object.Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // locked
  // A second factory undoes the lock taken through the first, which shows that the lock belongs to
  // the module and not to one factory object.
  Factory()->LockServer(FALSE);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ProviderTest, VersionsBindingAndNamespace) {
  INT* versions = nullptr;
  INT count = 0;
  ASSERT_EQ(provider->GetSupportedVersions(nullptr, &versions, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(versions[0], 1);
  CoTaskMemFree(versions);

  AddPrinter();
  SHIMOPTS options{};
  DWORD flags = 0;
  INT names = -1;
  BSTR* array = reinterpret_cast<BSTR*>(1);
  EXPECT_EQ(provider->BindPrinter(printer, 1, nullptr, &flags, &names, &array), E_POINTER);
  // Null arguments and a null handle are refused before any output is touched, so names keeps its
  // -1. The version is checked after the outputs are cleared, hence the 0 and nullptr that follow
  // its failure.
  EXPECT_EQ(provider->BindPrinter(nullptr, 1, &options, &flags, &names, &array), E_HANDLE);
  EXPECT_EQ(names, -1);
  EXPECT_EQ(provider->BindPrinter(printer, 2, &options, &flags, &names, &array), E_VERSION_NOT_SUPPORTED);
  EXPECT_EQ(names, 0);
  EXPECT_EQ(array, nullptr);
  // Still unbound: a foreign DEVMODE cannot be merged with the printer's.
  DEVMODEW foreign{};
  foreign.dmSize = sizeof foreign;
  EXPECT_EQ(provider->ConvertDevModeToPrintTicket(sizeof foreign, &foreign, Ticket()), E_INVALIDARG);

  CComBSTR first, second;
  ASSERT_EQ(provider->QueryDeviceNamespace(&first), S_OK);
  ASSERT_EQ(provider->QueryDeviceNamespace(&second), S_OK);
  // Each call allocates a new string that the caller owns; a shared pointer would be freed twice
  // by the two CComBSTRs.
  EXPECT_NE(first.m_str, second.m_str);
  EXPECT_EQ(std::u16string(first.m_str), kMakerKeywordsNamespace);
}

TEST_F(ProviderTest, AForeignDevModeBringsOnlyItsPublicPart) {
  DRVDEVMODE printerDefault = NewDevMode();
  printerDefault.priv.UserPaperWidth = 1234;
  Bind(&printerDefault);
  // The merge trusts dmSize only if the stated size reaches its end at byte 70. With size 60 the
  // field is ignored and 60 bytes count; with 150 and dmSize 100 the smaller 100 wins; with 4004
  // and dmSize 400 the count drops to 400 and is then capped at the 220 public bytes.
  struct Case {
    ULONG size;     // what the caller says
    WORD dmSize;    // what its DEVMODE says
    ULONG copied;   // bytes of its public part that count
  } cases[] = {{220, 220, 220}, {60, 0, 60}, {150, 100, 100}, {4004, 400, 220}, {4003, 220, 220}};
  for (const Case& c : cases) {
    std::vector<BYTE> caller(4005, 0x5A);
    std::memcpy(caller.data() + 68, &c.dmSize, 2);
    BYTE merged[kDrvDevModeSize];
    ASSERT_EQ(impl()->MergePrinterDevMode(c.size, reinterpret_cast<DEVMODEW*>(caller.data()), merged), S_OK);
    const BYTE* expected = reinterpret_cast<const BYTE*>(&printerDefault);
    for (ULONG i = 0; i < kDrvDevModeSize; ++i) {
      // These four bytes are put back from the printer's DEVMODE after the copy, so they follow
      // neither rule; they are checked below, where 220 + 3784 gives the full 4004.
      if (i == 68 || i == 69 || i == 70 || i == 71) continue;  // dmSize, dmDriverExtra
      ASSERT_EQ(merged[i], i < c.copied ? 0x5A : expected[i]) << c.size << " at " << i;
    }
    const auto* dm = reinterpret_cast<const DEVMODEW*>(merged);
    EXPECT_EQ((std::vector<int>{dm->dmSize, dm->dmDriverExtra}), (std::vector<int>{220, 3784}));
  }
}

TEST_F(ProviderTest, APrinterDevModeThatIsNotTheDriversIsRefused) {
  DRVDEVMODE notOurs = NewDevMode();
  notOurs.priv.PrivSignature[0] = 'X';
  Bind(&notOurs);
  BYTE merged[kDrvDevModeSize];
  // The filler shows that the destination is zeroed before the printer's DEVMODE is read, so a
  // refused merge leaves zeros and not old bytes.
  std::memset(merged, 0x77, sizeof merged);
  DEVMODEW foreign{};
  EXPECT_EQ(impl()->MergePrinterDevMode(sizeof foreign, &foreign, merged), E_INVALIDARG);
  EXPECT_EQ(std::count(merged, merged + sizeof merged, 0), static_cast<long>(sizeof merged));
  ULONG size = 0;
  DEVMODEW* out = nullptr;
  EXPECT_EQ(provider->ConvertPrintTicketToDevMode(Ticket(), sizeof foreign, &foreign, &size, &out), E_INVALIDARG);
  // The merge fails before the output DEVMODE is allocated, so there is nothing to free.
  EXPECT_EQ(out, nullptr);
}

TEST_F(ProviderTest, TicketToDevModeRunsTheHandlersOverACopy) {
  Bind(nullptr);
  DRVDEVMODE mine = NewDevMode();
  // An older version number in the input shows that the conversion stamps its own on the copy.
  mine.dm.dmDriverVersion = 0x0100;
  ULONG size = 0;
  DEVMODEW* out = nullptr;
  auto a4 = Ticket(u"<{f}:Feature name=\"{k}:PageMediaSize\"><{f}:Option name=\"{k}:ISOA4\"/></{f}:Feature>");
  ASSERT_EQ(provider->ConvertPrintTicketToDevMode(a4, sizeof mine, &mine.dm, &size, &out), S_OK);
  ASSERT_EQ(size, kDrvDevModeSize);
  EXPECT_EQ(out->dmPaperSize, DMPAPER_A4);
  EXPECT_EQ(out->dmDriverVersion, 0x0103);
  EXPECT_EQ(mine.dm.dmPaperSize, DMPAPER_LETTER);  // the caller's stays as it was
  CoTaskMemFree(out);

  // A handler's failure is returned; the DEVMODE is the caller's all the same.
  out = nullptr;
  // The width 99999999999 does not fit in 32 bits, whose signed maximum is 2147483647, so a
  // handler fails after the output has already been allocated and stored.
  auto overflow = Ticket(
      u"<{f}:Feature name=\"{k}:PageMediaSize\"><{f}:Option name=\"{k}:Other\"><{f}:ScoredProperty "
      u"name=\"{k}:MediaSizeWidth\"><{f}:Value {i}:type=\"{d}:integer\">99999999999</{f}:Value></{f}:ScoredProperty>"
      u"<{f}:ScoredProperty name=\"{k}:MediaSizeHeight\"><{f}:Value {i}:type=\"{d}:integer\">1</{f}:Value>"
      u"</{f}:ScoredProperty></{f}:Option></{f}:Feature>");
  EXPECT_EQ(provider->ConvertPrintTicketToDevMode(overflow, sizeof mine, &mine.dm, &size, &out), XD_E_NUMBER_OVERFLOW);
  EXPECT_NE(out, nullptr);
  CoTaskMemFree(out);
  // The null ticket is refused before out is written, so out still holds the freed pointer and
  // must not be freed again.
  EXPECT_EQ(provider->ConvertPrintTicketToDevMode(nullptr, sizeof mine, &mine.dm, &size, &out), E_POINTER);
}

TEST_F(ProviderTest, DevModeToTicketDeclaresTheMakerNamespaceAndValidatesClean) {
  Bind(nullptr);
  DRVDEVMODE mine = NewDevMode();
  // The root declares no maker namespace, so the declaration found below under ns0001 must have
  // been added during the conversion.
  auto ticket = LoadXml(
      u"<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
      u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\"/>");
  ASSERT_EQ(provider->ConvertDevModeToPrintTicket(sizeof mine, &mine.dm, ticket), S_OK);
  CComPtr<IXMLDOMElement> root;
  ASSERT_EQ(ticket->get_documentElement(&root), S_OK);
  CComVariant declared;
  ASSERT_EQ(root->getAttribute(CComBSTR(u"xmlns:ns0001"), &declared), S_OK);
  EXPECT_EQ(std::u16string(declared.bstrVal), kMakerKeywordsNamespace);
  auto items = Select(ticket, u"/psf:PrintTicket/*");
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items.front(), u"psk:PageMediaSize");  // the first handler writes first

  // What the handlers wrote, they accept unchanged.
  EXPECT_EQ(provider->ValidatePrintTicket(ticket), S_PT_NO_CONFLICT);
  auto bare = Ticket();
  // A ticket without features gets defaults written into it, which counts as a resolved conflict,
  // not as a failure.
  EXPECT_EQ(provider->ValidatePrintTicket(bare), S_PT_CONFLICT_RESOLVED);
  EXPECT_EQ(One(bare, u"//psf:Feature[@name='psk:PageMediaSize']/psf:Option"), u"psk:NorthAmericaLetter");
  EXPECT_EQ(provider->ValidatePrintTicket(nullptr), E_POINTER);
}

TEST_F(ProviderTest, PrintCapabilitiesStartWithTheFixedRoot) {
  Bind(nullptr);
  EXPECT_EQ(provider->GetPrintCapabilities(nullptr, nullptr), E_POINTER);
  CComPtr<IXMLDOMDocument2> caps;
  ASSERT_EQ(provider->GetPrintCapabilities(nullptr, &caps), S_OK);
  CComBSTR xml;
  ASSERT_EQ(caps->get_xml(&xml), S_OK);
  std::u16string text(xml.m_str);
  // Compared as text because the order of the declarations matters too: it must match the
  // attribute table the skeleton is built from.
  std::u16string root = std::u16string(u"<psf:PrintCapabilities xmlns:psf=\"") + kPrintSchemaFrameworkNamespace +
                        u"\" xmlns:xsi=\"" + kXmlSchemaInstanceNamespace + u"\" xmlns:xsd=\"" + kXmlSchemaNamespace +
                        u"\" version=\"1\" xmlns:qnpsk=\"" + kMakerKeywordsNamespace + u"\" xmlns:psk=\"" +
                        kPrintSchemaKeywordsNamespace + u"\">";
  EXPECT_EQ(text.rfind(u"<?xml version", 0), 0u) << QvUtf16ToUtf8(text.substr(0, 200));
  EXPECT_NE(text.find(root), std::u16string::npos) << QvUtf16ToUtf8(text.substr(0, 400));
  EXPECT_EQ(Count(caps, u"//psf:Feature[@name='psk:PageMediaSize']"), 1u);
  // Without a ticket no imageable size is reported; the A4 ticket below brings it in, with an
  // extent smaller than the sheet's full 210000 microns.
  EXPECT_EQ(Count(caps, u"//psf:Property[@name='psk:PageImageableSize']"), 0u);

  CComPtr<IXMLDOMDocument2> forTicket;
  ASSERT_EQ(provider->GetPrintCapabilities(
                Ticket(u"<{f}:Feature name=\"{k}:PageMediaSize\"><{f}:Option name=\"{k}:ISOA4\"/></{f}:Feature>"),
                &forTicket),
            S_OK);
  EXPECT_EQ(One(forTicket, u"//psf:Property[@name='psk:ExtentWidth']/psf:Value"), u"=201533");
}

}  // namespace

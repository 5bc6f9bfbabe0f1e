/*
 * Implements the shared fixture: ticket text with placeholders is expanded, loaded into a DOM
 * document and queried by XPath, while a DEVMODE and a test printer supply the other side of each
 * conversion. Select sets the query language and the prefixes on the document itself, and Edited
 * depends on that for its own queries. SetUp and TearDown frame the system root, the resource
 * module and the printer handle. The printer data and lock helpers work on the handle that
 * AddPrinter stores, so it comes first.
 */
#include "handler_test.h"

#include <cstring>

#include "core/adminrecord.h"
#include "printschema/printschemadoc.h"
#include "test_util.h"
#include "win32/modules.h"
#include "win32/registry.h"
#include "win32/strings.h"

namespace handlertest {

namespace {

// The search resumes behind the inserted value, so a value containing the token is not expanded
// again: "aa" with "a" replaced by "aa" gives "aaaa" and stops. The token must not be empty, as
// that would match at every position.
std::u16string Replace(std::u16string text, const std::u16string& token, const std::u16string& value) {
  for (size_t at = text.find(token); at != std::u16string::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
  return text;
}

// Has to agree with the x86 environment and cVersion 3 that AddPrinter registers.
constexpr char16_t kDriverDir[] = u"C:\\Windows\\System32\\spool\\drivers\\W32X86\\3\\";

}  // namespace

// The search is case-sensitive: capitals stand for namespace URIs and small letters for prefixes,
// so "{k}:Collated" becomes "psk:Collated".
std::u16string Expand(std::u16string text) {
  text = Replace(text, u"{F}", kPrintSchemaFrameworkNamespace);
  text = Replace(text, u"{K}", kPrintSchemaKeywordsNamespace);
  text = Replace(text, u"{I}", kXmlSchemaInstanceNamespace);
  text = Replace(text, u"{D}", kXmlSchemaNamespace);
  text = Replace(text, u"{M}", kMakerKeywordsNamespace);
  text = Replace(text, u"{f}", u"psf");
  text = Replace(text, u"{k}", u"psk");
  text = Replace(text, u"{m}", u"qnpsk");
  text = Replace(text, u"{i}", u"xsi");
  return Replace(text, u"{d}", u"xsd");
}

// The body is joined in before the expansion, so its own placeholders are resolved in the same
// pass.
std::u16string TicketXml(const std::u16string& body) {
  return Expand(
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      u"<{f}:PrintTicket xmlns:{f}=\"{F}\" xmlns:{k}=\"{K}\" xmlns:{i}=\"{I}\" xmlns:{d}=\"{D}\" xmlns:{m}=\"{M}\" "
      u"version=\"1\">" +
      body + u"</{f}:PrintTicket>");
}

// Works on a reloaded copy, so the caller's ticket stays as it was. Nodes are removed through the
// DOM, but the additions go in as text and are parsed again with the root's prefix declarations in
// scope.
CComPtr<IXMLDOMDocument2> Edited(IXMLDOMDocument2* ticket, const std::vector<std::u16string>& remove,
                                 const std::u16string& add) {
  CComBSTR xml;
  EXPECT_EQ(ticket->get_xml(&xml), S_OK);
  auto copy = LoadXml(xml.m_str);
  Select(copy, u"/*");  // binds the prefixes for the queries below
  for (const std::u16string& xpath : remove) {
    CComPtr<IXMLDOMNodeList> nodes;
    EXPECT_EQ(copy->selectNodes(CComBSTR(xpath.c_str()), &nodes), S_OK) << QvUtf16ToUtf8(xpath);
    // Stays 0 when the query yields no list, so the check below reports it.
    LONG n = 0;
    if (nodes) nodes->get_length(&n);
    EXPECT_GT(n, 0) << QvUtf16ToUtf8(xpath);
    // The rising index relies on the list keeping its length while its nodes leave the document.
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IXMLDOMNode> node, parent, removed;
      nodes->get_item(i, &node);
      node->get_parentNode(&parent);
      parent->removeChild(node, &removed);
    }
  }
  CComBSTR edited;
  EXPECT_EQ(copy->get_xml(&edited), S_OK);
  std::u16string text(edited.m_str);
  // The last "</" opens the root's end tag, so the text lands as the root's last children. A root
  // without an end tag has no such place, and the insert would throw.
  size_t end = text.rfind(u"</");
  EXPECT_NE(end, std::u16string::npos);
  text.insert(end, Expand(add));
  return LoadXml(text);
}

CComPtr<IXMLDOMDocument2> LoadXml(const std::u16string& xml) {
  CComPtr<IXMLDOMDocument2> doc = pstest::LoadDoc(xml);
  CComPtr<IXMLDOMNode> root;
  // An empty document has no first child and returns S_FALSE, so XML that failed to load is
  // reported here with its text.
  EXPECT_EQ(doc->get_firstChild(&root), S_OK) << std::string(xml.begin(), xml.end());
  return doc;
}

CComPtr<IXMLDOMDocument2> Capabilities() {
  std::u16string text = TicketXml(u"");
  // Renames the root in its start and end tags alike.
  text = Replace(text, u"PrintTicket", u"PrintCapabilities");
  return LoadXml(text);
}

std::vector<std::u16string> Select(IXMLDOMDocument2* doc, const std::u16string& xpath) {
  std::u16string ns = std::u16string(u"xmlns:psf='") + kPrintSchemaFrameworkNamespace + u"' xmlns:psk='" +
                      kPrintSchemaKeywordsNamespace + u"' xmlns:qnpsk='" + kMakerKeywordsNamespace + u"'";
  doc->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath"));
  doc->setProperty(CComBSTR(u"SelectionNamespaces"), CComVariant(ns.c_str()));
  return pstest::Selected(doc, xpath.c_str());
}

// "" means that no node matched, while a matched element without text gives "=". Several matches
// become one odd string, so a leftover duplicate fails a plain comparison.
std::u16string One(IXMLDOMDocument2* doc, const std::u16string& xpath) {
  auto all = Select(doc, xpath);
  if (all.empty()) return u"";
  return all.size() == 1 ? all[0] : u"<many>";
}

DRVDEVMODE NewDevMode() {
  DRVDEVMODE d;
  // Fields not set below stay zero, and tests count on that, for example for MDuplex and
  // DeviceFunctionFlags.
  std::memset(&d, 0, sizeof d);
  d.dm.dmSpecVersion = kDrvSpecVersion;
  d.dm.dmDriverVersion = kDrvDriverVersion;
  d.dm.dmSize = kPublicDevModeSize;
  d.dm.dmDriverExtra = kPrivDevModeSize;
  d.dm.dmOrientation = DMORIENT_PORTRAIT;
  d.dm.dmPaperSize = DMPAPER_LETTER;
  d.dm.dmPrintQuality = 600;
  d.dm.dmDuplex = DMDUP_SIMPLEX;
  d.dm.dmDefaultSource = 7;
  d.priv.JobBlockOffset = kJobBlockOffset;
  std::memcpy(d.priv.PrivSignature, kPrivSignature, 4);
  std::memcpy(d.priv.JobBlock.EndMarker, kEndMarker, 4);
  d.priv.MultiPage = 1;
  d.priv.NupCopy = 1;
  d.priv.tray = 7;
  d.priv.AnotherTray = 7;
  d.priv.ScalingSize = 100;
  d.priv.ScalingAlignment = 3;
  d.priv.FitPaperSize_NT = 1;
  d.priv.JobBlock.MultiLine = 1;
  return d;
}

void HandlerTest::SetUp() {
  QvSystemRootTest::SetUp();
  XDSetResourceModule(GetModuleHandleW(nullptr));
}

void HandlerTest::TearDown() {
  // Tests that add no printer leave the handle null. It is closed before the base class takes down
  // the system root.
  if (printer != nullptr) ClosePrinter(printer);
  XDSetResourceModule(nullptr);
  QvSystemRootTest::TearDown();
}

// The order matters: the files are written first, then the driver that names them, then the
// printer that names the driver. A second call in one test would overwrite the stored handle
// without closing it.
HANDLE HandlerTest::AddPrinter(const DRVDEVMODE* defaultDevMode) {
  std::u16string dir = kDriverDir;
  WriteRootFile(dir + u"qvui.DLL", "not a module");
  WriteRootFile(dir + u"KR7300.QPD", "*data");
  // The structures below hold bare pointers into these strings, so they must live until the calls
  // return.
  std::u16string config = dir + u"qvui.DLL", data = dir + u"KR7300.QPD", name = u"KR Test Driver",
                 env = u"Windows NT x86";
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = name.data();
  info.pEnvironment = env.data();
  info.pDriverPath = config.data();
  info.pConfigFile = config.data();
  info.pDataFile = data.data();
  EXPECT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();

  std::u16string printerName = u"KR Test", port = u"FILE:";
  // pDevMode is not const, so the caller's DEVMODE is passed as a copy.
  DRVDEVMODE copy = defaultDevMode != nullptr ? *defaultDevMode : DRVDEVMODE{};
  PRINTER_INFO_2W p{};
  p.pPrinterName = printerName.data();
  p.pDriverName = name.data();
  p.pPortName = port.data();
  p.pDevMode = defaultDevMode != nullptr ? &copy.dm : nullptr;
  printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
  EXPECT_NE(printer, nullptr) << GetLastError();
  return printer;
}

void HandlerTest::SetPrinterDword(const char16_t* name, DWORD value) {
  ASSERT_EQ(SetPrinterDataW(printer, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            static_cast<DWORD>(ERROR_SUCCESS));
}

void HandlerTest::SetPrinterBinary(const char16_t* name, const std::string& bytes) {
  ASSERT_EQ(SetPrinterDataW(printer, name, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size())),
            static_cast<DWORD>(ERROR_SUCCESS));
}

void HandlerTest::LockLayout() { Lock(kAdminLockLayout); }

// The printer data names the record and the machine-wide key holds it. The record is built anew on
// each call, so the bits replace those of an earlier Lock instead of adding to them.
void HandlerTest::Lock(BYTE bits) {
  const std::u16string name = u"qvadm73.dat";
  ASSERT_EQ(SetPrinterDataW(printer, kAdminFileValueName, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                            static_cast<DWORD>((name.size() + 1) * sizeof(char16_t))),
            static_cast<DWORD>(ERROR_SUCCESS));
  BYTE record[kAdminRecordSize] = {};
  record[4] = kAdminLockValid | bits;
  std::memcpy(record + kAdminPasswordOffset, "secret", 7);
  // Sealed only after the lock byte and the password are in place.
  SealAdminRecord(record);
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"Software\\Quendel\\PrinterDriver\\qvadm73", kAdminValueName,
                            REG_BINARY, record, kAdminRecordSize),
            ERROR_SUCCESS);
}

}  // namespace handlertest

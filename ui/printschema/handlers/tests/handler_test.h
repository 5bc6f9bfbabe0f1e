// Fixtures of the feature-handler tests: a fresh system root with one printer
// (its printer data and default DEVMODE as a test sets them), a driver
// DEVMODE, tickets and capabilities documents, and queries over them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/devmode.h"
#include "msxml/dom.h"
#include "printschema/featurehandler.h"
#include "printschema/makerns.h"
#include "spooler/winspool.h"
#include "testsupport/system_root.h"

namespace handlertest {

// A ticket with the usual prefixes around body ({f} psf, {k} psk, {m} qnpsk,
// {i} xsi, {d} xsd).
std::u16string TicketXml(const std::u16string& body);
CComPtr<IXMLDOMDocument2> LoadXml(const std::u16string& xml);
inline CComPtr<IXMLDOMDocument2> Ticket(const std::u16string& body = u"") { return LoadXml(TicketXml(body)); }
// A copy of the ticket without the nodes each XPath selects (each must
// select some) and with the items of add (placeholders as in TicketXml)
// appended to its root.
CComPtr<IXMLDOMDocument2> Edited(IXMLDOMDocument2* ticket, const std::vector<std::u16string>& remove,
                                 const std::u16string& add = u"");
// An empty PrintCapabilities document with the provider's declarations.
CComPtr<IXMLDOMDocument2> Capabilities();

// The "name" attribute (or "=" and the text) of each node the XPath selects;
// the prefixes psf, psk and qnpsk are bound for the query.
std::vector<std::u16string> Select(IXMLDOMDocument2* doc, const std::u16string& xpath);
// The single result of Select, "" for none, "<many>" for several.
std::u16string One(IXMLDOMDocument2* doc, const std::u16string& xpath);
inline size_t Count(IXMLDOMDocument2* doc, const std::u16string& xpath) { return Select(doc, xpath).size(); }

// A driver DEVMODE as the defaults leave it: public part 220 bytes, private
// 3784, signature "PRIV", portrait Letter, 600 dpi, 1-up.
DRVDEVMODE NewDevMode();

class HandlerTest : public QvSystemRootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds the printer "KR Test" (a driver without a module) with the given
  // default DEVMODE (none: none) and keeps its handle.
  HANDLE AddPrinter(const DRVDEVMODE* defaultDevMode = nullptr);
  void SetPrinterDword(const char16_t* name, DWORD value);
  void SetPrinterBinary(const char16_t* name, const std::string& bytes);
  // Stores an administrator record with a password and the given lock bits
  // (kAdminLockLayout, ...) for the printer (through printer data "Admin"
  // and the machine-wide key).
  void Lock(BYTE bits);
  void LockLayout();

  // The handler's two conversions on dm.
  HRESULT ToTicket(CXDFeatureHandler& h, IXMLDOMDocument2* ticket) {
    return h.DevModeToTicket(printer, sizeof(DEVMODEW), &dm.dm, kPrivDevModeSize, &dm.priv, ticket);
  }
  HRESULT ToDevMode(CXDFeatureHandler& h, IXMLDOMDocument2* ticket) {
    return h.TicketToDevMode(printer, ticket, sizeof(DEVMODEW), &dm.dm, kPrivDevModeSize, &dm.priv);
  }

  HANDLE printer = nullptr;
  DRVDEVMODE dm = NewDevMode();
};

}  // namespace handlertest

// The document services: merge and validation, PrintCapabilities and the
// DEVMODE <-> PrintTicket conversions, each through the provider of a
// handle. Inputs are checked against the Print Schema framework here
// (schema.cpp) before the provider sees them as DOM documents.
#include <cctype>
#include <cstring>
#include <string_view>

#include "internal.h"
#include "schema.h"
#include "spooler/winspool.h"

namespace qvpt {
namespace {

constexpr char16_t kTicketSkeleton[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    u"<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    u"xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" "
    u"xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    u"version=\"1\"/>";

bool ValidScope(EPrintTicketScope scope) { return scope >= kPTPageScope && scope <= kPTJobScope; }

void ClearMessage(BSTR* message) {
  if (message) *message = nullptr;
}

// Stores the message (when asked for) and returns hr.
HRESULT Fail(BSTR* message, HRESULT hr, const std::string& text) {
  if (message) {
    SysFreeString(*message);
    *message = SysAllocString(QvUtf8ToUtf16(text).c_str());
  }
  return hr;
}

std::string HexResult(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

// The stream's bytes from its position to its end; at most one byte more
// than a document may have, so that an oversized one is refused.
HRESULT ReadStream(IStream* stream, std::string* out) {
  out->clear();
  char chunk[65536];
  while (out->size() <= kMaxDocumentBytes) {
    ULONG got = 0;
    HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(hr)) return hr;
    if (got == 0) break;
    out->append(chunk, got > sizeof chunk ? sizeof chunk : got);
  }
  return S_OK;
}

HRESULT NewDom(CComPtr<IXMLDOMDocument2>& doc) { return doc.CoCreateInstance(CLSID_DOMDocument60); }

HRESULT LoadDom(const std::string& bytes, CComPtr<IXMLDOMDocument2>& doc) {
  HRESULT hr = NewDom(doc);
  if (FAILED(hr)) return hr;
  CComPtr<IStream> stream;
  hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  if (FAILED(hr)) return hr;
  LARGE_INTEGER zero{};
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = doc->load(CComVariant(static_cast<IUnknown*>(stream.p)), &ok);
  if (FAILED(hr)) return hr;
  return ok == VARIANT_TRUE ? S_OK : E_FAIL;
}

HRESULT SaveDom(IXMLDOMDocument2* doc, IStream* out) {
  return doc->save(CComVariant(static_cast<IUnknown*>(out)));
}

// The stream's bytes; a failure is returned with the message prefixed by
// what the document is.
HRESULT ReadDocumentBytes(IStream* stream, const char* what, std::string* bytes, BSTR* message) {
  HRESULT hr = ReadStream(stream, bytes);
  if (FAILED(hr)) return Fail(message, hr, std::string("the ") + what + " cannot be read (" + HexResult(hr) + ")");
  return S_OK;
}

// The bytes parsed and checked; a fault is returned as formatError with the
// message prefixed by what the document is.
HRESULT ParseSchemaBytes(const std::string& bytes, Root root, HRESULT formatError, const char* what, XmlDoc* doc,
                         BSTR* message) {
  std::string why;
  *doc = ParseSchemaDocument(bytes, root, &why);
  if (!*doc) return Fail(message, formatError, std::string("the ") + what + " is malformed: " + why);
  return S_OK;
}

// The stream parsed and checked; its failures are returned with formatError
// and the message prefixed by what the document is.
HRESULT ReadSchemaDocument(IStream* stream, Root root, HRESULT formatError, const char* what, XmlDoc* doc,
                           std::string* bytes, BSTR* message) {
  HRESULT hr = ReadDocumentBytes(stream, what, bytes, message);
  if (FAILED(hr)) return hr;
  return ParseSchemaBytes(*bytes, root, formatError, what, doc, message);
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the parser reads the bytes as UTF-8 and the parsed document names
// no other encoding (DeclaredUtf8 of its tree): no byte-order mark, and an
// XML declaration, if any, without an encoding or naming "UTF-8". False when
// in doubt.
bool PlainUtf8(const std::string& bytes) {
  if (bytes.size() < 2 || bytes[0] != '<' || bytes[1] == '\0') return false;
  if (bytes.compare(0, 5, "<?xml") != 0) return true;
  if (bytes.size() < 6 || !IsXmlSpace(bytes[5])) return false;
  size_t end = bytes.find("?>", 6);
  if (end == std::string::npos) return false;
  std::string_view decl(bytes.data() + 6, end - 6);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  at += 8;
  while (at < decl.size() && IsXmlSpace(decl[at])) ++at;
  if (at >= decl.size() || decl[at] != '=') return false;
  ++at;
  while (at < decl.size() && IsXmlSpace(decl[at])) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return false;
  size_t close = decl.find(decl[at], at + 1);
  if (close == std::string_view::npos) return false;
  std::string_view name = decl.substr(at + 1, close - at - 1);
  static constexpr std::string_view kUtf8 = "UTF-8";
  if (name.size() != kUtf8.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != kUtf8[i]) return false;
  return true;
}

// The ticket loaded from its bytes and checked on the DOM document's own
// tree, when that is all the provider would be handed: the bytes make a
// well-formed framework PrintTicket that the DOM takes and, with a scope (0 and
// up), one that the scope leaves whole. False (doc empty) in every other case:
// the caller then parses and checks the bytes apart, which names any fault.
bool LoadCheckedTicket(const std::string& bytes, int scope, CComPtr<IXMLDOMDocument2>& doc) {
  if (bytes.empty() || bytes.size() > kMaxDocumentBytes) return false;
  std::string why;
  const xmlDoc* tree = nullptr;
  if (SUCCEEDED(LoadDom(bytes, doc)) && (tree = QvDomDocumentTree(doc)) &&
      CheckSchemaTree(tree, Root::PrintTicket, &why) && (scope < 0 || !NeedsCutToScope(tree, scope)))
    return true;
  doc.Release();
  return false;
}

// Drops the root's items that do not stay in the scope.
HRESULT CutDomToScope(IXMLDOMDocument2* doc, int scope) {
  CComPtr<IXMLDOMElement> root;
  HRESULT hr = doc->get_documentElement(&root);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  CComPtr<IXMLDOMNodeList> children;
  hr = root->get_childNodes(&children);
  if (FAILED(hr)) return hr;
  const std::u16string framework = QvUtf8ToUtf16(kFrameworkNs);
  LONG count = 0;
  children->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IXMLDOMNode> node;
    if (children->get_item(i, &node) != S_OK) continue;
    CComQIPtr<IXMLDOMElement> element(node.p);
    if (!element) continue;
    CComBSTR uri, local;
    element->get_namespaceURI(&uri);
    element->get_baseName(&local);
    if (!uri || framework != uri.m_str || !local) continue;
    std::u16string kind(local.m_str);
    if (kind != u"Feature" && kind != u"ParameterInit" && kind != u"Property") continue;
    CComVariant name;
    if (element->getAttribute(CComBSTR(u"name"), &name) != S_OK || name.vt != VT_BSTR) continue;
    std::u16string text(name.bstrVal);
    size_t colon = text.find(u':');
    std::string keyword = QvUtf16ToUtf8(colon == std::u16string::npos ? text : text.substr(colon + 1));
    if (KeptInScope(keyword, scope)) continue;
    hr = root->removeChild(node, nullptr);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The base DEVMODE of a conversion: the user's default (GetPrinterW level 9,
// the printer's when the user has none) or the printer's (level 8).
HRESULT BaseDevMode(HANDLE printer, EDefaultDevmodeType type, std::vector<BYTE>* out) {
  DWORD level = type == kUserDefaultDevmode ? 9 : 8, need = 0;
  // Room for the driver's DEVMODE at once: every call reads the printer's
  // whole record, so the size is asked for only when it is larger.
  std::vector<uint64_t> buffer(1024);
  if (!GetPrinterW(printer, level, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8),
                   &need)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need < sizeof(PRINTER_INFO_9W)) return E_FAIL;
    buffer.assign(need / 8 + 1, 0);
    if (!GetPrinterW(printer, level, reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8),
                     &need))
      return HRESULT_FROM_WIN32(GetLastError());
  }
  const DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_9W*>(buffer.data())->pDevMode;
  if (!dm) return E_FAIL;
  auto* begin = reinterpret_cast<const BYTE*>(buffer.data());
  auto* at = reinterpret_cast<const BYTE*>(dm);
  size_t size = size_t{dm->dmSize} + dm->dmDriverExtra;
  if (at < begin || at + size > begin + buffer.size() * 8 || size < offsetof(DEVMODEW, dmFields)) return E_FAIL;
  out->assign(at, at + size);
  return S_OK;
}

bool IsCapabilitiesRoot(IXMLDOMDocument2* doc) {
  CComPtr<IXMLDOMElement> root;
  if (doc->get_documentElement(&root) != S_OK) return false;
  CComBSTR uri, local;
  root->get_namespaceURI(&uri);
  root->get_baseName(&local);
  return uri && local && std::u16string(uri.m_str) == QvUtf8ToUtf16(kFrameworkNs) &&
         std::u16string(local.m_str) == u"PrintCapabilities";
}

}  // namespace
}  // namespace qvpt

using namespace qvpt;

extern "C" {

HRESULT WINAPI PTMergeAndValidatePrintTicket(HPTPROVIDER hProvider, IStream* pBaseTicket, IStream* pDeltaTicket,
                                             EPrintTicketScope scope, IStream* pResultTicket,
                                             BSTR* pbstrErrorMessage) {
  ClearMessage(pbstrErrorMessage);
  Provider* p = LookupProvider(hProvider);
  if (!p) return E_HANDLE;
  if (!pBaseTicket || !pResultTicket) return E_POINTER;
  if (!ValidScope(scope)) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    XmlDoc base, delta;
    std::string bytes;
    HRESULT hr = ReadSchemaDocument(pBaseTicket, Root::PrintTicket, E_PRINTTICKET_FORMAT, "base PrintTicket", &base,
                                    &bytes, pbstrErrorMessage);
    if (FAILED(hr)) return hr;
    if (pDeltaTicket) {
      hr = ReadSchemaDocument(pDeltaTicket, Root::PrintTicket, E_DELTA_PRINTTICKET_FORMAT, "delta PrintTicket",
                              &delta, &bytes, pbstrErrorMessage);
      if (FAILED(hr)) return hr;
      MergeInto(base.get(), delta.get());
    }
    CutToScope(base.get(), scope);
    CComPtr<IXMLDOMDocument2> merged;
    hr = LoadDom(Serialize(base.get()), merged);
    if (FAILED(hr)) return Fail(pbstrErrorMessage, hr, "the merged PrintTicket cannot be loaded");
    hr = p->provider->ValidatePrintTicket(merged);
    if (FAILED(hr))
      return Fail(pbstrErrorMessage, hr, "the printer's PrintTicket provider refused the ticket (" + HexResult(hr) + ")");
    HRESULT saved = SaveDom(merged, pResultTicket);
    if (FAILED(saved)) return Fail(pbstrErrorMessage, saved, "the result cannot be written");
    return hr == S_PT_CONFLICT_RESOLVED ? S_PT_CONFLICT_RESOLVED : S_PT_NO_CONFLICT;
  });
}

HRESULT WINAPI PTGetPrintCapabilities(HPTPROVIDER hProvider, IStream* pPrintTicket, IStream* pCapabilities,
                                      BSTR* pbstrErrorMessage) {
  ClearMessage(pbstrErrorMessage);
  Provider* p = LookupProvider(hProvider);
  if (!p) return E_HANDLE;
  if (!pCapabilities) return E_POINTER;
  return Guarded([&]() -> HRESULT {
    CComPtr<IXMLDOMDocument2> ticket;
    if (pPrintTicket) {
      std::string bytes;
      HRESULT hr = ReadDocumentBytes(pPrintTicket, "PrintTicket", &bytes, pbstrErrorMessage);
      if (FAILED(hr)) return hr;
      if (!LoadCheckedTicket(bytes, -1, ticket)) {
        XmlDoc parsed;
        hr = ParseSchemaBytes(bytes, Root::PrintTicket, E_PRINTTICKET_FORMAT, "PrintTicket", &parsed,
                              pbstrErrorMessage);
        if (FAILED(hr)) return hr;
        hr = LoadDom(bytes, ticket);
        if (FAILED(hr)) return Fail(pbstrErrorMessage, E_PRINTTICKET_FORMAT, "the PrintTicket cannot be loaded");
      }
    }
    CComPtr<IXMLDOMDocument2> capabilities;
    HRESULT hr = p->provider->GetPrintCapabilities(ticket, &capabilities);
    if (FAILED(hr))
      return Fail(pbstrErrorMessage, hr,
                  "the printer's PrintTicket provider gave no PrintCapabilities (" + HexResult(hr) + ")");
    if (!capabilities || !IsCapabilitiesRoot(capabilities))
      return Fail(pbstrErrorMessage, E_PRINTCAPABILITIES_FORMAT,
                  "the printer's PrintTicket provider answered no PrintCapabilities document");
    hr = SaveDom(capabilities, pCapabilities);
    if (FAILED(hr)) return Fail(pbstrErrorMessage, hr, "the PrintCapabilities cannot be written");
    return S_OK;
  });
}

HRESULT WINAPI PTConvertPrintTicketToDevMode(HPTPROVIDER hProvider, IStream* pPrintTicket,
                                             EDefaultDevmodeType baseDevmodeType, EPrintTicketScope scope,
                                             ULONG* pcbDevmode, DEVMODEW** ppDevmode, BSTR* pbstrErrorMessage) {
  ClearMessage(pbstrErrorMessage);
  if (ppDevmode) *ppDevmode = nullptr;
  if (pcbDevmode) *pcbDevmode = 0;
  Provider* p = LookupProvider(hProvider);
  if (!p) return E_HANDLE;
  if (!pPrintTicket || !pcbDevmode || !ppDevmode) return E_POINTER;
  if (!ValidScope(scope) || (baseDevmodeType != kUserDefaultDevmode && baseDevmodeType != kPrinterDefaultDevmode))
    return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    std::string bytes;
    HRESULT hr = ReadDocumentBytes(pPrintTicket, "PrintTicket", &bytes, pbstrErrorMessage);
    if (FAILED(hr)) return hr;
    // A ticket the scope leaves whole is loaded from its own UTF-8 bytes, as
    // a PrintCapabilities ticket is; only a cut one is written out again.
    // The common case, a sound UTF-8 ticket kept whole, is parsed once: by
    // the DOM, whose tree is then checked.
    CComPtr<IXMLDOMDocument2> ticket;
    if (!PlainUtf8(bytes) || !LoadCheckedTicket(bytes, scope, ticket)) {
      XmlDoc parsed;
      hr = ParseSchemaBytes(bytes, Root::PrintTicket, E_PRINTTICKET_FORMAT, "PrintTicket", &parsed,
                            pbstrErrorMessage);
      if (FAILED(hr)) return hr;
      bool cut = CutToScope(parsed.get(), scope);
      hr = LoadDom(cut || !DeclaredUtf8(parsed.get()) ? Serialize(parsed.get()) : bytes, ticket);
      if (FAILED(hr)) return Fail(pbstrErrorMessage, E_PRINTTICKET_FORMAT, "the PrintTicket cannot be loaded");
    }
    std::vector<BYTE> base;
    hr = BaseDevMode(p->printer, baseDevmodeType, &base);
    if (FAILED(hr))
      return Fail(pbstrErrorMessage, hr,
                  baseDevmodeType == kUserDefaultDevmode ? "the printer has no default DEVMODE for the user"
                                                         : "the printer has no default DEVMODE");
    ULONG size = 0;
    DEVMODEW* result = nullptr;
    hr = p->provider->ConvertPrintTicketToDevMode(ticket, static_cast<ULONG>(base.size()),
                                                  reinterpret_cast<DEVMODEW*>(base.data()), &size, &result);
    if (FAILED(hr)) {
      CoTaskMemFree(result);  // a DEVMODE handed back with a failure is not the caller's
      return Fail(pbstrErrorMessage, hr,
                  "the printer's PrintTicket provider could not convert the ticket (" + HexResult(hr) + ")");
    }
    if (!result || size < offsetof(DEVMODEW, dmFields)) {
      CoTaskMemFree(result);
      return Fail(pbstrErrorMessage, E_FAIL, "the printer's PrintTicket provider returned no DEVMODE");
    }
    *pcbDevmode = size;
    *ppDevmode = result;
    return S_OK;
  });
}

HRESULT WINAPI PTConvertDevModeToPrintTicket(HPTPROVIDER hProvider, ULONG cbDevmode, DEVMODEW* pDevmode,
                                             EPrintTicketScope scope, IStream* pPrintTicket) {
  Provider* p = LookupProvider(hProvider);
  if (!p) return E_HANDLE;
  if (!pDevmode || !pPrintTicket) return E_POINTER;
  if (cbDevmode == 0 || !ValidScope(scope)) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    CComPtr<IXMLDOMDocument2> ticket;
    HRESULT hr = NewDom(ticket);
    if (FAILED(hr)) return hr;
    VARIANT_BOOL ok = VARIANT_FALSE;
    hr = ticket->loadXML(CComBSTR(kTicketSkeleton), &ok);
    if (FAILED(hr) || ok != VARIANT_TRUE) return FAILED(hr) ? hr : E_FAIL;
    hr = p->provider->ConvertDevModeToPrintTicket(cbDevmode, pDevmode, ticket);
    if (FAILED(hr)) return hr;
    hr = CutDomToScope(ticket, scope);
    if (FAILED(hr)) return hr;
    return SaveDom(ticket, pPrintTicket);
  });
}

}  // extern "C"

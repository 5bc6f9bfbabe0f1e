// CPrintTicketProvider: the provider object. Each request runs through the
// feature handlers in their fixed order and stops at the first failure;
// ticket conversions and validation end with the cross-feature pass.
#include "provider/provider.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/devmode.h"
#include "core/module.h"
#include "handler_util.h"
#include "printschema/makerns.h"
#include "printschema/printschemadoc.h"
#include "provider/conflicts.h"
#include "provider/handler_list.h"

namespace {

// Formats a diagnostic message into a scratch buffer and drops it: the
// provider writes no log.
void DebugTrace(const char* format, ...) {
  static thread_local char scratch[32768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
}

// The 4004-byte DEVMODE a request works on: the caller's own when it is the
// driver's, else the caller's public part over the printer's current one.
class CSourceDevMode {
 public:
  HRESULT Init(CPrintTicketProvider& provider, ULONG cbDevmode, DEVMODEW* pDevmode) {
    if (XDIsDriverDevMode(pDevmode, cbDevmode)) {
      m_source = reinterpret_cast<BYTE*>(pDevmode);
      return S_OK;
    }
    if (cbDevmode != kDrvDevModeSize) DebugTrace("cbDevmode = %d (%d)\r\n", static_cast<int>(cbDevmode), kDrvDevModeSize);
    m_source = m_merged;
    return provider.MergePrinterDevMode(cbDevmode, pDevmode, m_merged);
  }
  BYTE* Bytes() const { return m_source; }
  DEVMODEW* DevMode() const { return reinterpret_cast<DEVMODEW*>(m_source); }

 private:
  alignas(8) BYTE m_merged[kDrvDevModeSize];
  BYTE* m_source = nullptr;
};

HRESULT NewDocument(CComPtr<IXMLDOMDocument2>& doc) { return doc.CoCreateInstance(CLSID_DOMDocument60); }

// target loads the serialised form of source through source's IStream.
HRESULT LoadFrom(IXMLDOMDocument2* target, IXMLDOMDocument2* source) {
  CComPtr<IStream> stream;
  HRESULT hr = source->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
  if (FAILED(hr)) return hr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = target->load(CComVariant(static_cast<IUnknown*>(stream.p)), &ok);
  if (FAILED(hr)) return hr;
  return ok == VARIANT_TRUE ? S_OK : E_FAIL;
}

// The empty PrintCapabilities document: the "xml" processing instruction and
// the root with its declarations in their fixed order.
HRESULT BuildCapabilitiesSkeleton(IXMLDOMDocument2* doc, LPCWSTR makerNamespace) {
  CComPtr<IXMLDOMProcessingInstruction> pi;
  HRESULT hr = doc->createProcessingInstruction(CComBSTR(u"xml"), CComBSTR(u" version='1.0' encoding='UTF-8'"), &pi);
  if (SUCCEEDED(hr)) hr = doc->appendChild(pi, nullptr);
  CComPtr<IXMLDOMElement> root;
  if (SUCCEEDED(hr)) hr = doc->createElement(CComBSTR(u"psf:PrintCapabilities"), &root);
  const struct {
    LPCWSTR name;
    LPCWSTR value;
  } attributes[] = {
      {u"xmlns:psf", kPrintSchemaFrameworkNamespace}, {u"xmlns:xsi", kXmlSchemaInstanceNamespace},
      {u"xmlns:xsd", kXmlSchemaNamespace},           {u"version", u"1"},
      {u"xmlns:qnpsk", makerNamespace},              {u"xmlns:psk", kPrintSchemaKeywordsNamespace},
  };
  for (const auto& a : attributes) {
    if (FAILED(hr)) break;
    hr = root->setAttribute(CComBSTR(a.name), CComVariant(a.value));
  }
  if (SUCCEEDED(hr)) hr = doc->appendChild(root, nullptr);
  return hr;
}

}  // namespace

// ---- life --------------------------------------------------------------------------------------

CPrintTicketProvider::CPrintTicketProvider() : CXDUnknown(IID_IPrintTicketProvider) {
  // The display names come from qvui's resource library (qvui itself when
  // that could not be loaded).
  if (g_hResourceModule != nullptr) XDSetResourceModule(g_hResourceModule);
  m_bstrNamespace = AllocBStrOrThrow(kMakerKeywordsNamespace);
  try {
    CreateFeatureHandlers(m_bstrNamespace, m_handlers);
  } catch (...) {
    DeleteHandlers();
    SysFreeString(m_bstrNamespace);
    throw CXDException(E_FAIL);
  }
  InterlockedIncrement(&g_cLiveObjects);
}

CPrintTicketProvider::~CPrintTicketProvider() {
  DeleteHandlers();
  SysFreeString(m_bstrNamespace);
  InterlockedDecrement(&g_cLiveObjects);
}

void CPrintTicketProvider::DeleteHandlers() {
  while (!m_handlers.empty()) {
    delete m_handlers.back();
    m_handlers.pop_back();
  }
}

// ---- binding -----------------------------------------------------------------------------------

STDMETHODIMP CPrintTicketProvider::GetSupportedVersions(HANDLE, INT* ppVersions[], INT* cVersions) {
  if (ppVersions == nullptr || cVersions == nullptr) return E_POINTER;
  *cVersions = 0;
  auto* versions = static_cast<INT*>(CoTaskMemAlloc(sizeof(INT)));
  *ppVersions = versions;
  if (versions == nullptr) return E_OUTOFMEMORY;
  versions[0] = kProviderSchemaVersion;
  *cVersions = 1;
  return S_OK;
}

STDMETHODIMP CPrintTicketProvider::BindPrinter(HANDLE hPrinter, INT version, SHIMOPTS* pOptions,
                                               DWORD* pDevModeFlags, INT* cNamespaces, BSTR** ppNamespaces) {
  if (pOptions == nullptr || pDevModeFlags == nullptr || cNamespaces == nullptr || ppNamespaces == nullptr)
    return E_POINTER;
  if (hPrinter == nullptr) return E_HANDLE;
  *ppNamespaces = nullptr;
  *cNamespaces = 0;
  if (version != kProviderSchemaVersion) return E_VERSION_NOT_SUPPORTED;
  m_hPrinter = hPrinter;
  *pOptions = PTSHIM_NOSNAPSHOT;
  *pDevModeFlags = 0xFFFFFFFF;
  return S_OK;
}

STDMETHODIMP CPrintTicketProvider::QueryDeviceNamespace(BSTR* pDefaultNamespace) {
  if (pDefaultNamespace == nullptr) return E_POINTER;
  *pDefaultNamespace = SysAllocString(m_bstrNamespace);
  return *pDefaultNamespace != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- DEVMODE -----------------------------------------------------------------------------------

HRESULT CPrintTicketProvider::MergePrinterDevMode(ULONG cbDevmode, const DEVMODEW* pDevmode, BYTE* destination) {
  std::memset(destination, 0, kDrvDevModeSize);
  DRVDEVMODE printer;
  if (!XDReadPrinterDefaultDevMode(m_hPrinter, &printer)) return E_INVALIDARG;
  std::memcpy(destination, &printer, kDrvDevModeSize);

  // The caller's public part: its size, limited to its dmSize when the size
  // reaches that field, never more than the public part.
  ULONG count = cbDevmode;
  constexpr ULONG kThroughDmSize = offsetof(DEVMODEW, dmSize) + sizeof(WORD);
  if (pDevmode != nullptr && count >= kThroughDmSize && pDevmode->dmSize < count) count = pDevmode->dmSize;
  if (count > kPublicDevModeSize) count = kPublicDevModeSize;
  if (pDevmode != nullptr && count != 0) {
    DebugTrace("Copied size of devmode = %08x\r\n", static_cast<unsigned>(count));
    std::memcpy(destination, pDevmode, count);
  }
  auto* merged = reinterpret_cast<DEVMODEW*>(destination);
  merged->dmSize = printer.dm.dmSize;
  merged->dmDriverExtra = printer.dm.dmDriverExtra;
  return S_OK;
}

STDMETHODIMP CPrintTicketProvider::ConvertPrintTicketToDevMode(IXMLDOMDocument2* pPrintTicket, ULONG cbDevmodeIn,
                                                               DEVMODEW* pDevmodeIn, ULONG* pcbDevmodeOut,
                                                               DEVMODEW** ppDevmodeOut) {
  if (pPrintTicket == nullptr || pDevmodeIn == nullptr || pcbDevmodeOut == nullptr || ppDevmodeOut == nullptr)
    return E_POINTER;
  try {
    CSourceDevMode source;
    HRESULT hr = source.Init(*this, cbDevmodeIn, pDevmodeIn);
    if (FAILED(hr)) return hr;
    *pcbDevmodeOut = kDrvDevModeSize;
    auto* copy = static_cast<DRVDEVMODE*>(CoTaskMemAlloc(kDrvDevModeSize));
    *ppDevmodeOut = reinterpret_cast<DEVMODEW*>(copy);
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, source.Bytes(), kDrvDevModeSize);
    copy->dm.dmDriverVersion = kDrvDriverVersion;
    hr = S_OK;
    // The handlers only read the ticket: they share one index of it.
    CXDReadOnlyDocument readOnly(pPrintTicket);
    for (CXDFeatureHandler* handler : m_handlers) {
      hr = handler->TicketToDevMode(m_hPrinter, pPrintTicket, copy->dm.dmSize, &copy->dm, copy->dm.dmDriverExtra,
                                    &copy->priv);
      if (FAILED(hr)) break;
    }
    return hr;
  } catch (...) {
    return E_FAIL;
  }
}

STDMETHODIMP CPrintTicketProvider::ConvertDevModeToPrintTicket(ULONG cbDevmode, DEVMODEW* pDevmode,
                                                               IXMLDOMDocument2* pPrintTicket) {
  if (pDevmode == nullptr || pPrintTicket == nullptr) return E_POINTER;
  try {
    CSourceDevMode source;
    HRESULT hr = source.Init(*this, cbDevmode, pDevmode);
    if (FAILED(hr)) return hr;
    DEVMODEW* dm = source.DevMode();
    ULONG dmSize = dm->dmSize, dmDriverExtra = dm->dmDriverExtra;
    auto* priv = reinterpret_cast<PRIVDEVMODE*>(source.Bytes() + kPublicDevModeSize);

    // The handlers write the ticket's content, never its root's declarations,
    // which this wrapper makes first.
    CXDReadOnlyDocument steadyRoot(pPrintTicket, CXDReadOnlyDocument::kRoot);
    CXDPrintTicketDoc doc(m_bstrNamespace, TRUE, pPrintTicket);
    CComPtr<IXMLDOMNode> root;
    hr = doc.SelectRoot(&root);
    if (FAILED(hr)) return hr;
    // Each handler removes its features before it writes them: in a ticket
    // that holds nothing yet, only what a handler wrote can be there to go.
    // (When the check cannot be made, every removal searches.)
    steadyRoot.TrackWrittenNames();
    for (CXDFeatureHandler* handler : m_handlers) {
      hr = handler->DevModeToTicket(m_hPrinter, dmSize, dm, dmDriverExtra, priv, pPrintTicket);
      if (FAILED(hr)) return hr;
    }
    // The pass reads what the handlers wrote, and rewrites some of it.
    steadyRoot.FollowChanges();
    HRESULT resolved = ResolveTicketConflicts(m_bstrNamespace, m_hPrinter, pPrintTicket);
    return FAILED(resolved) ? resolved : hr;
  } catch (...) {
    return E_FAIL;
  }
}

// ---- PrintCapabilities -------------------------------------------------------------------------

STDMETHODIMP CPrintTicketProvider::GetPrintCapabilities(IXMLDOMDocument2* pPrintTicket,
                                                        IXMLDOMDocument2** ppCapabilities) {
  if (ppCapabilities == nullptr) return E_POINTER;
  *ppCapabilities = nullptr;
  try {
    return BuildCapabilities(pPrintTicket, ppCapabilities);
  } catch (...) {
    return E_FAIL;
  }
}

// The handlers fill A, loaded from the skeleton that B holds (the load gives
// the skeleton's declarations their namespaces); A goes out only when every
// handler succeeded.
HRESULT CPrintTicketProvider::BuildCapabilities(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2** ppCapabilities) {
  CComPtr<IXMLDOMDocument2> a, b;
  HRESULT hr = NewDocument(a);
  if (SUCCEEDED(hr)) hr = NewDocument(b);
  if (SUCCEEDED(hr)) hr = BuildCapabilitiesSkeleton(b, m_bstrNamespace);
  if (SUCCEEDED(hr)) hr = LoadFrom(a, b);
  CXDReadOnlyDocument readOnly(pPrintTicket);  // the handlers only read the ticket
  CXDReadOnlyDocument steadyRoot(a, CXDReadOnlyDocument::kRoot);  // and add to the capabilities' root
  for (auto it = m_handlers.begin(); SUCCEEDED(hr) && it != m_handlers.end(); ++it)
    hr = (*it)->AddCapabilities(m_hPrinter, pPrintTicket, a);
  if (FAILED(hr)) return hr;
  *ppCapabilities = a.Detach();
  return S_OK;
}

// ---- validation --------------------------------------------------------------------------------

STDMETHODIMP CPrintTicketProvider::ValidatePrintTicket(IXMLDOMDocument2* pBaseTicket) {
  if (pBaseTicket == nullptr) return E_POINTER;
  try {
    HRESULT result = S_PT_NO_CONFLICT;
    CXDPrintTicketDoc doc(m_bstrNamespace, TRUE, pBaseTicket);
    CXDReadOnlyDocument steadyRoot(pBaseTicket, CXDReadOnlyDocument::kRoot);
    // The handlers and the pass read the ticket and rewrite parts of it.
    steadyRoot.FollowChanges();
    for (CXDFeatureHandler* handler : m_handlers) {
      HRESULT hr = handler->ValidateTicket(m_hPrinter, pBaseTicket);
      if (FAILED(hr)) return hr;
      if (hr == S_PT_CONFLICT_RESOLVED) result = hr;
    }
    HRESULT hr = ResolveTicketConflicts(m_bstrNamespace, m_hPrinter, pBaseTicket);
    if (FAILED(hr) || hr == S_PT_CONFLICT_RESOLVED) result = hr;
    return result;
  } catch (...) {
    return E_FAIL;
  }
}

// A small configuration module with a PrintTicket provider for the tests of
// the services. Its behaviour is steered through the exported record that
// FakeProviderControl returns (the test loads the same module).
//
// - ConvertDevModeToPrintTicket writes psk:JobInputBin (option "Tray<dmDefaultSource>"),
//   psk:DocumentCollate and psk:PageOrientation (Landscape when dmOrientation is 2).
// - ConvertPrintTicketToDevMode copies the base and sets dmOrientation from
//   psk:PageOrientation and dmCopies from the ParameterInit psk:JobCopiesAllDocuments.
// - ValidatePrintTicket answers the control's result; with S_PT_CONFLICT_RESOLVED it
//   appends the Property psk:PageResolved.
// - GetPrintCapabilities answers a PrintCapabilities root (or, with badCapabilities,
//   another root) holding psk:PageTicketGiven when a ticket came.
#include <cstring>
#include <string>

#include "fake_provider.h"
#include "prntvpt/ptprovider.h"
#include "win32/windows.h"

namespace {

// One record shared by the whole module: the methods of Provider read their forced results from it
// and count their calls into it, so settings and counters stay until something rewrites them.
FakeProviderControl g_control;

// Binds the prefixes that the XPath queries in Select use for element names, whatever prefixes the
// ticket itself declares for those namespaces.
constexpr char16_t kSelection[] =
    u"xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework' "
    u"xmlns:psk='http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords'";

// Reads the text of the first node the XPath matches. A query without a match gives S_FALSE, which
// is a success code, so callers must compare with S_OK instead of using SUCCEEDED; text is then
// left untouched. Names inside attribute values, such as 'psk:PageOrientation', are compared as
// plain text, so there the ticket's own prefix does matter.
HRESULT Select(IXMLDOMDocument2* doc, const char16_t* xpath, std::u16string* text) {
  doc->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath"));
  doc->setProperty(CComBSTR(u"SelectionNamespaces"), CComVariant(kSelection));
  CComPtr<IXMLDOMNode> node;
  HRESULT hr = doc->selectSingleNode(CComBSTR(xpath), &node);
  if (hr != S_OK) return hr;
  CComBSTR t;
  node->get_text(&t);
  *text = t ? std::u16string(t.m_str) : std::u16string();
  return S_OK;
}

// Appends <psf:kind name="psk:name"> (with an option named option) to the root.
HRESULT Append(IXMLDOMDocument2* doc, const char16_t* kind, const char16_t* name, const char16_t* option) {
  const char16_t* psf = u"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework";
  CComPtr<IXMLDOMElement> root;
  HRESULT hr = doc->get_documentElement(&root);
  // A document without a root answers S_FALSE, which has to become a real failure here because
  // there is nothing to append to.
  if (hr != S_OK) return E_FAIL;
  CComPtr<IXMLDOMNode> node;
  // createNode takes the namespace URI, which puts the element in the framework namespace. The
  // "psk:" in the name attribute is only text and relies on a declaration already in the document.
  hr = doc->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)), CComBSTR((std::u16string(u"psf:") + kind).c_str()),
                       CComBSTR(psf), &node);
  if (FAILED(hr)) return hr;
  CComQIPtr<IXMLDOMElement> el(node.p);
  el->setAttribute(CComBSTR(u"name"), CComVariant((std::u16string(u"psk:") + name).c_str()));
  // Features pass an option; the Property items pass null and stay without children.
  if (option) {
    CComPtr<IXMLDOMNode> opt;
    doc->createNode(CComVariant(static_cast<int>(NODE_ELEMENT)), CComBSTR(u"psf:Option"), CComBSTR(psf), &opt);
    CComQIPtr<IXMLDOMElement> o(opt.p);
    o->setAttribute(CComBSTR(u"name"), CComVariant((std::u16string(u"psk:") + option).c_str()));
    el->appendChild(o, nullptr);
  }
  return root->appendChild(el, nullptr);
}

class Provider : public IPrintTicketProvider {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPrintTicketProvider) {
      *ppv = static_cast<IPrintTicketProvider*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // The count of live providers drops only with the last reference, matching the increment in
  // Factory::CreateInstance, so a leaked reference shows as a count that stays above zero.
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      --g_control.liveProviders;
      delete this;
    }
    return n;
  }

  STDMETHODIMP GetSupportedVersions(HANDLE, INT* ppVersions[], INT* cVersions) override {
    *ppVersions = static_cast<INT*>(CoTaskMemAlloc(sizeof(INT)));
    (*ppVersions)[0] = 1;
    *cVersions = 1;
    return S_OK;
  }
  STDMETHODIMP BindPrinter(HANDLE hPrinter, INT version, SHIMOPTS* options, DWORD* flags, INT* count,
                           BSTR** names) override {
    // Counted before the arguments are checked, so refused binds are included. The names array is
    // also filled first, which means both failing returns below leave the caller holding an
    // allocated array with one BSTR.
    ++g_control.binds;
    *names = static_cast<BSTR*>(CoTaskMemAlloc(sizeof(BSTR)));
    (*names)[0] = SysAllocString(u"http://example.com/extra");
    *count = 1;
    if (!hPrinter) return E_HANDLE;
    // Only the version that GetSupportedVersions offers is accepted.
    if (version != 1) return QV_HR(0x80040001);
    *options = PTSHIM_NOSNAPSHOT;
    *flags = 0xFFFFFFFF;
    return S_OK;
  }
  STDMETHODIMP QueryDeviceNamespace(BSTR* ns) override {
    *ns = SysAllocString(u"http://example.com/maker");
    return S_OK;
  }
  STDMETHODIMP ConvertPrintTicketToDevMode(IXMLDOMDocument2* ticket, ULONG cbIn, DEVMODEW* in, ULONG* cbOut,
                                           DEVMODEW** out) override {
    // Allocated with CoTaskMemAlloc because PTConvertPrintTicketToDevMode releases a rejected
    // result with CoTaskMemFree. Copying all cbIn bytes keeps any driver data that follows the
    // public fields.
    auto* copy = static_cast<DEVMODEW*>(CoTaskMemAlloc(cbIn));
    std::memcpy(copy, in, cbIn);
    *out = copy;
    *cbOut = cbIn;
    if (FAILED(g_control.convertResult)) return g_control.convertResult;  // the copy stays in *out
    std::u16string text;
    // Landscape gives 2 and any other option gives 1; a ticket without the feature leaves the
    // base's orientation as it was.
    if (Select(ticket, u"//psf:Feature[@name='psk:PageOrientation']/psf:Option/@name", &text) == S_OK)
      copy->dmOrientation = text == u"psk:Landscape" ? 2 : 1;
    // A Value of "3" sets dmCopies to 3; without the ParameterInit the base's count remains.
    if (Select(ticket, u"//psf:ParameterInit[@name='psk:JobCopiesAllDocuments']/psf:Value", &text) == S_OK)
      copy->dmCopies = static_cast<SHORT>(std::stoi(QvUtf16ToUtf8(text)));
    return S_OK;
  }
  STDMETHODIMP ConvertDevModeToPrintTicket(ULONG, DEVMODEW* dm, IXMLDOMDocument2* ticket) override {
    // A dmDefaultSource of 7 becomes "Tray7", so Append writes the option name psk:Tray7.
    std::u16string tray = u"Tray" + QvUtf8ToUtf16(std::to_string(dm->dmDefaultSource));
    // The three keywords carry the prefixes Job, Document and Page, one for each scope that
    // CutDomToScope distinguishes. The first failing Append stops the chain and its result is
    // returned.
    HRESULT hr = Append(ticket, u"Feature", u"JobInputBin", tray.c_str());
    if (SUCCEEDED(hr)) hr = Append(ticket, u"Feature", u"DocumentCollate", u"Collated");
    if (SUCCEEDED(hr))
      hr = Append(ticket, u"Feature", u"PageOrientation", dm->dmOrientation == 2 ? u"Landscape" : u"Portrait");
    return hr;
  }
  STDMETHODIMP GetPrintCapabilities(IXMLDOMDocument2* ticket, IXMLDOMDocument2** caps) override {
    CComPtr<IXMLDOMDocument2> doc;
    doc.CoCreateInstance(CLSID_DOMDocument60);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The bad variant is well-formed XML in the right namespace but with the root PrintTicket, so
    // it loads here and is turned down by IsCapabilitiesRoot, giving E_PRINTCAPABILITIES_FORMAT.
    doc->loadXML(CComBSTR(g_control.badCapabilities
                              ? u"<psf:PrintTicket xmlns:psf='http://schemas.microsoft.com/windows/2003/08/printing/"
                                u"printschemaframework' version='1'/>"
                              : u"<psf:PrintCapabilities xmlns:psf='http://schemas.microsoft.com/windows/2003/08/"
                                u"printing/printschemaframework' xmlns:psk='http://schemas.microsoft.com/windows/"
                                u"2003/08/printing/printschemakeywords' version='1'/>"),
                 &ok);
    if (ticket) Append(doc, u"Property", u"PageTicketGiven", nullptr);
    *caps = doc.Detach();
    return S_OK;
  }
  STDMETHODIMP ValidatePrintTicket(IXMLDOMDocument2* ticket) override {
    ++g_control.validations;
    // PTMergeAndValidatePrintTicket saves this same document after the call, so the added Property
    // reaches the result stream; the scope cut has already run by then.
    if (g_control.validateResult == S_PT_CONFLICT_RESOLVED) Append(ticket, u"Property", u"PageResolved", nullptr);
    return g_control.validateResult;
  }

 private:
  // Starts at one for the creator's reference, which CreateInstance gives up again.
  ULONG refs_ = 1;
};

// Hands out Provider objects from a single static instance. Its reference counts are constants, so
// Release never destroys it and QueryInterface has no count to raise.
class Factory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    auto* p = new Provider;
    ++g_control.liveProviders;
    // With a supported interface the count goes from 1 to 2 and the Release below brings it to 1,
    // owned by the caller. With an unsupported one that Release takes it to 0, which deletes the
    // object and undoes the liveProviders increment.
    HRESULT hr = p->QueryInterface(riid, ppv);
    p->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

// Returns the address of the live record, not a copy, so a change made through it affects the
// provider's next call.
QV_EXPORT FakeProviderControl* GetFakeProviderControl() { return &g_control; }

QV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (rclsid != kFakeProviderClass) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

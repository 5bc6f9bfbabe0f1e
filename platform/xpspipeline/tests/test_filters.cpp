// Filters for the pipeline tests, one class id each:
//   {...01} copies every part on (no class factory),
//   {...02} copies a byte stream on (reads IPrintReadStream, writes IPrintWriteStream),
//   {...03} stops the job at its first page with RequestShutdown(E_ACCESSDENIED),
//   {...04} the part copier again, reached through a class factory,
//   {...05} rewrites each page's markup to "<FixedPage .../>" with a marker comment,
//   {...06} reads each page's markup with the SAX reader before sending it on.
// DllMain records its calls in the setting QV_TEST_FILTERS_DLLMAIN.
#include <atomic>
#include <string>

#include "com/com.h"
#include "msxml/sax.h"
#include "win32/windows.h"
#include "xpspipeline/filterpipeline.h"

namespace {

// DllGetClassObject turns a class id into a mode number and returns a CTestFilter built with it,
// or the static factory for the one id that goes through it. InitializeFilter must run before
// StartOperation, because it stores the communicator and the manager control that the copy loops
// and the shutdown call use. StartOperation then moves the whole job from reader to writer in a
// single call, and the mode decides which loop runs and what happens to a page in it. A failure in
// either loop comes back as its HRESULT and is passed to RequestShutdown.
QV_CLASS_ID(CopyParts, "{7A0C0000-0000-4000-8000-000000000001}");
QV_CLASS_ID(CopyStream, "{7A0C0000-0000-4000-8000-000000000002}");
QV_CLASS_ID(FailPage, "{7A0C0000-0000-4000-8000-000000000003}");
QV_CLASS_ID(ViaFactory, "{7A0C0000-0000-4000-8000-000000000004}");
QV_CLASS_ID(RewritePage, "{7A0C0000-0000-4000-8000-000000000005}");
QV_CLASS_ID(ParsePage, "{7A0C0000-0000-4000-8000-000000000006}");

// Mode 2 selects the byte loop and any other mode the part loop, where 3, 5 and 6 differ from a
// plain copy only when a fixed page comes by.
class CTestFilter final : public IPrintPipelineFilter {
 public:
  explicit CTestFilter(int mode) : m_mode(mode) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPrintPipelineFilter) {
      *ppv = static_cast<IPrintPipelineFilter*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because the object may be gone after the delete, so m_refs
    // must not be read again.
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP InitializeFilter(IInterFilterCommunicator* c, IPrintPipelinePropertyBag* bag,
                                IPrintPipelineManagerControl* control) override {
    m_comm = c;
    m_control = control;
    VARIANT v;
    // The value itself is dropped; a property bag that cannot supply it makes the initialization
    // fail.
    HRESULT hr = bag->GetProperty(u"PrinterName", &v);  // every job has one
    VariantClear(&v);
    return hr;
  }
  STDMETHODIMP ShutdownOperation() override { return S_OK; }
  STDMETHODIMP StartOperation() override {
    HRESULT hr = m_mode == 2 ? CopyBytes() : CopyParts();
    if (FAILED(hr)) m_control->RequestShutdown(hr, nullptr);
    m_control->FilterFinished();
    return hr;
  }

 private:
  HRESULT CopyBytes() {
    CComPtr<IPrintReadStream> in;
    CComPtr<IPrintWriteStream> out;
    HRESULT hr = m_comm->RequestReader(reinterpret_cast<void**>(&in));
    if (SUCCEEDED(hr)) hr = m_comm->RequestWriter(reinterpret_cast<void**>(&out));
    char buffer[1000];
    // The loop ends on a read of zero bytes, not on eof. If each read fills the buffer where it
    // can, 2500 bytes arrive as 1000, 1000, 500 and then 0.
    while (SUCCEEDED(hr)) {
      ULONG got = 0, written = 0;
      BOOL eof = FALSE;
      hr = in->ReadBytes(buffer, sizeof buffer, &got, &eof);
      if (FAILED(hr) || got == 0) break;
      hr = out->WriteBytes(buffer, got, &written);
    }
    // Once a writer was obtained it is closed on the failure paths too.
    if (out) out->Close();
    return hr;
  }
  HRESULT CopyParts() {
    CComPtr<IUnknown> r, w;
    HRESULT hr = m_comm->RequestReader(reinterpret_cast<void**>(&r));
    if (SUCCEEDED(hr)) hr = m_comm->RequestWriter(reinterpret_cast<void**>(&w));
    // The reader and writer come as plain IUnknown pointers; if either does not offer the XPS part
    // interface, its query leaves null and the copy ends with E_NOINTERFACE before any part is
    // read.
    CComQIPtr<IXpsDocumentProvider> in(r);
    CComQIPtr<IXpsDocumentConsumer> out(w);
    if (SUCCEEDED(hr) && (!in || !out)) hr = E_NOINTERFACE;
    while (SUCCEEDED(hr)) {
      CComPtr<IUnknown> part;
      hr = in->GetXpsPart(&part);
      // Success with a null part marks the end of the job, so hr stays a success code and is
      // returned as such.
      if (FAILED(hr) || !part) break;
      // The kind of a part is found by asking for each interface: the queries it does not support
      // leave null, and the first non-null one picks the matching send call. A part that answers
      // to none goes on as unknown.
      CComQIPtr<IXpsDocument> package(part);
      CComQIPtr<IFixedDocumentSequence> seq(part);
      CComQIPtr<IFixedDocument> doc(part);
      CComQIPtr<IFixedPage> page(part);
      if (package) hr = out->SendXpsDocument(package);
      else if (seq) hr = out->SendFixedDocumentSequence(seq);
      else if (doc) hr = out->SendFixedDocument(doc);
      else if (page) {
        // This return skips the CloseSender below; StartOperation turns the code into the shutdown
        // request.
        if (m_mode == 3) return E_ACCESSDENIED;
        // The page is changed or read before it is sent, and a failure here keeps it from being
        // sent.
        if (m_mode == 5) hr = Rewrite(page);
        if (m_mode == 6) hr = Parse(page);
        if (SUCCEEDED(hr)) hr = out->SendFixedPage(page);
      } else hr = out->SendXpsUnknown(part);
    }
    if (out) out->CloseSender();
    return hr;
  }
  // Collects the whole markup first, since the reader gets it as one string, and returns the
  // parser's result, so markup that does not parse fails the job.
  static HRESULT Parse(IFixedPage* page) {
    CComPtr<IPrintReadStream> in;
    HRESULT hr = page->GetStream(&in);
    std::string bytes;
    char buffer[1000];
    while (SUCCEEDED(hr)) {
      ULONG got = 0;
      BOOL eof = FALSE;
      hr = in->ReadBytes(buffer, sizeof buffer, &got, &eof);
      if (FAILED(hr) || got == 0) break;
      bytes.append(buffer, got);
    }
    CComPtr<ISAXXMLReader> reader;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_SAXXMLReader60, nullptr, CLSCTX_INPROC_SERVER, IID_ISAXXMLReader,
                            reinterpret_cast<void**>(&reader));
    if (FAILED(hr)) return hr;
    // Each byte becomes one UTF-16 unit, which is right only for ASCII: a two-byte UTF-8 character
    // would turn into two characters.
    std::u16string text(bytes.begin(), bytes.end());  // the markup is ASCII here
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text.c_str());
    hr = reader->parse(v);
    VariantClear(&v);
    return hr;
  }
  static HRESULT Rewrite(IFixedPage* page) {
    CComPtr<IPrintWriteStream> w;
    HRESULT hr = page->GetWriteStream(&w);
    if (FAILED(hr)) return hr;
    const std::string text = "<FixedPage Width=\"1\" Height=\"1\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\"/>";
    ULONG n = 0;
    hr = w->WriteBytes(text.data(), static_cast<ULONG>(text.size()), &n);
    w->Close();
    return hr;
  }
  std::atomic<ULONG> m_refs{1};
  int m_mode;
  CComPtr<IInterFilterCommunicator> m_comm;
  CComPtr<IPrintPipelineManagerControl> m_control;
};

// The one instance is static and is not deleted through Release, so the counts are constants and
// QueryInterface does not need AddRef.
class CFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    auto* f = new CTestFilter(1);
    HRESULT hr = f->QueryInterface(riid, ppv);
    // Gives up the reference the constructor started with: after a successful query the caller
    // holds the only one, and after a failed query this deletes the filter.
    f->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};
CFactory g_factory;

}  // namespace

QV_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The setting is read back and extended, so calls add up in order: a load followed by an unload
  // gives "attach;detach;".
  std::string log = QvGetSetting("QV_TEST_FILTERS_DLLMAIN");
  log += reason == DLL_PROCESS_ATTACH ? "attach;" : reason == DLL_PROCESS_DETACH ? "detach;" : "other;";
  QvSetSetting("QV_TEST_FILTERS_DLLMAIN", log);
  return TRUE;
}

QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  *out = nullptr;
  if (clsid == CLSID_ViaFactory) return iid == IID_IClassFactory ? g_factory.QueryInterface(iid, out) : E_NOINTERFACE;
  // These ids return the filter itself and not a factory, so a request for IID_IClassFactory ends
  // in E_NOINTERFACE from the filter's own QueryInterface.
  int mode = clsid == CLSID_CopyParts ? 1 : clsid == CLSID_CopyStream ? 2 : clsid == CLSID_FailPage ? 3
             : clsid == CLSID_RewritePage ? 5 : clsid == CLSID_ParsePage ? 6 : 0;
  if (mode == 0) return CLASS_E_CLASSNOTAVAILABLE;
  auto* f = new CTestFilter(mode);
  HRESULT hr = f->QueryInterface(iid, out);
  f->Release();
  return hr;
}

// A pipeline around one filter for the framework's tests: the job's parts
// from a package, a recording writer and manager control, and PrintTicket
// services that merge features by name.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "com/com.h"
#include "msxml/dom.h"
#include "win32/modules.h"
#include "win32/strings.h"
#include "xpspipeline/pipeline.h"
#include "xpspipeline/xpsbuilder.h"

// Plays the print pipeline around one filter, so that a test can run the filter and read back what
// it sent and reported. The communicator hands out the reader and writer a test put into it; the
// writer lists the parts in the order they arrive, and the control counts the finish notices and
// shutdown requests. These three objects have fixed reference counts, so Release never deletes
// them and whoever declares them ends their life. The PrintTicket functions are registered under
// the name prntvpt.dll and work on real XML, so a test can find each ticket's features in the
// merged result.
class FakeControl final : public IPrintPipelineManagerControl {
 public:
  // Atomic because a test may call ShutdownOperation on a second thread while StartOperation still
  // runs, and the notice can come from either.
  std::atomic<int> finished{0}, shutdowns{0};
  // Holds the code of the latest request only; S_OK until one arrives.
  HRESULT reason = S_OK;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IPrintPipelineManagerControl ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP RequestShutdown(HRESULT hr, IImgErrorInfo*) override {
    ++shutdowns;
    reason = hr;
    return S_OK;
  }
  STDMETHODIMP FilterFinished() override {
    ++finished;
    return S_OK;
  }
};

// Records what is sent: one line per part ("page /Documents/1/Pages/1.fpage").
class RecordingWriter final : public IXpsDocumentConsumer {
 public:
  std::vector<std::string> sent;
  std::vector<CComPtr<IFixedPage>> pages;
  int closes = 0;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IXpsDocumentConsumer ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // The kind is what the filter chose to call, not what the part is, so a page sent this way is
  // listed as "unknown".
  STDMETHODIMP SendXpsUnknown(IUnknown* p) override { return Add("unknown", p); }
  STDMETHODIMP SendXpsDocument(IXpsDocument*) override {
    sent.push_back("package");
    return S_OK;
  }
  STDMETHODIMP SendFixedDocumentSequence(IFixedDocumentSequence* p) override { return Add("sequence", p); }
  STDMETHODIMP SendFixedDocument(IFixedDocument* p) override { return Add("document", p); }
  STDMETHODIMP SendFixedPage(IFixedPage* p) override {
    // Keeps a reference, so a test can still look at the page after the filter has let go of it.
    pages.push_back(p);
    return Add("page", p);
  }
  STDMETHODIMP CloseSender() override {
    ++closes;
    return S_OK;
  }
  STDMETHODIMP GetNewEmptyPart(const WCHAR* uri, REFIID riid, void** part, IPrintWriteStream** stream) override {
    CComPtr<IXpsDocumentConsumer> real;
    // New parts come from a package writer that is never closed.
    if (!m_scratch) QvCreateXpsPackageWriter(m_scratchPath, nullptr, &m_scratch);
    return m_scratch->GetNewEmptyPart(uri, riid, part, stream);
  }
  // Read only when the first new part is asked for; a later change has no effect, since the writer
  // made then is reused.
  std::string m_scratchPath = "/dev/null";

 private:
  HRESULT Add(const char* kind, IUnknown* p) {
    CComQIPtr<IPartBase> base(p);
    CComBSTR uri;
    // A part without IPartBase leaves the URI null and is listed as its kind and a trailing space.
    if (base) base->GetUri(&uri);
    sent.push_back(std::string(kind) + " " + QvUtf16ToUtf8(uri ? std::u16string(uri) : u""));
    return S_OK;
  }
  CComPtr<IXpsDocumentConsumer> m_scratch;
};

class FakeCommunicator final : public IInterFilterCommunicator {
 public:
  CComPtr<IUnknown> reader, writer;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IInterFilterCommunicator ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP RequestReader(void** out) override { return Give(reader, out); }
  STDMETHODIMP RequestWriter(void** out) override { return Give(writer, out); }

 private:
  // The caller receives a reference of its own, which it must release. A side the test left unset
  // gives null and E_FAIL.
  static HRESULT Give(IUnknown* p, void** out) {
    *out = p;
    if (p) p->AddRef();
    return p ? S_OK : E_FAIL;
  }
};

// ---- PrintTicket services that merge by feature name -----------------------------------

struct FakeServices {
  static inline std::atomic<int> opens{0};
  static inline std::atomic<int> merges{0};
  static inline std::atomic<int> capabilities{0};
};

inline CComPtr<IXMLDOMDocument2> LoadTicketStream(IStream* s) {
  CComPtr<IXMLDOMDocument2> doc;
  CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                   reinterpret_cast<void**>(&doc));
  LARGE_INTEGER zero{};
  // A caller may have just written the ticket, which leaves the position at the end; loading from
  // there would find no XML.
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  // Borrowed without AddRef, so the variant must not be cleared here: that would release the
  // caller's reference.
  v.punkVal = s;
  VARIANT_BOOL ok = VARIANT_FALSE;
  doc->load(v, &ok);
  // Null tells the caller that the text did not parse.
  return ok == VARIANT_TRUE ? doc : nullptr;
}

inline std::u16string NameOf(IXMLDOMNode* node) {
  CComQIPtr<IXMLDOMElement> e(node);
  if (!e) return u"";
  CComVariant v;
  e->getAttribute(CComBSTR(u"name"), &v);
  // A text node, or an element without the attribute, gets the empty name. In a merge all nameless
  // children therefore count as the same one.
  return v.vt == VT_BSTR ? std::u16string(v.bstrVal) : u"";
}

inline HRESULT FakeOpen(LPCWSTR, DWORD, HANDLE* h) {
  ++FakeServices::opens;
  *h = reinterpret_cast<HANDLE>(0x1234);
  return S_OK;
}
inline HRESULT FakeClose(HANDLE) { return S_OK; }
// Capabilities that carry the number of the call that made them.
inline HRESULT FakeCapabilities(HANDLE, IStream*, IStream* out, BSTR*) {
  // The number makes each answer's text unique: equal texts prove that a stored answer was used,
  // and different ones that the services were called again.
  std::string text = "<psf:PrintCapabilities xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/"
                     "printschemaframework\" call=\"" + std::to_string(++FakeServices::capabilities) + "\"/>";
  ULONG written = 0;
  return out->Write(text.data(), static_cast<ULONG>(text.size()), &written);
}
inline std::u16string XmlOf(IXMLDOMNode* n) {
  CComBSTR x;
  n->get_xml(&x);
  return x ? std::u16string(x) : u"";
}

// Every child of the delta's root replaces the base's child of the same name.
inline HRESULT FakeMerge(HANDLE, IStream* base, IStream* delta, DWORD, IStream* result, BSTR* error) {
  // Counted before parsing, so a merge that fails on a bad ticket counts too.
  ++FakeServices::merges;
  *error = SysAllocString(u"not shown");
  auto b = LoadTicketStream(base), d = LoadTicketStream(delta);
  if (!b || !d) return E_PRINTTICKET_FORMAT;
  CComPtr<IXMLDOMElement> broot, droot;
  b->get_documentElement(&broot);
  d->get_documentElement(&droot);
  std::vector<std::u16string> names;
  std::u16string added;
  CComPtr<IXMLDOMNodeList> dchildren, bchildren;
  droot->get_childNodes(&dchildren);
  LONG n = 0;
  dchildren->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IXMLDOMNode> child;
    dchildren->get_item(i, &child);
    names.push_back(NameOf(child));
    added += XmlOf(child);
  }
  std::u16string kept;
  broot->get_childNodes(&bchildren);
  bchildren->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IXMLDOMNode> child;
    bchildren->get_item(i, &child);
    std::u16string name = NameOf(child);
    // With A=1, B=1 in the base and B=2, C=1 in the delta, only A=1 is kept, and the result reads
    // A=1, B=2, C=1.
    if (std::find(names.begin(), names.end(), name) == names.end()) kept += XmlOf(child);
  }
  // The result takes its root tag and attributes from the base; attributes on the delta's root are
  // dropped.
  std::u16string whole = XmlOf(broot);
  size_t open = whole.find(u'>');
  size_t close = whole.rfind(u"</");
  std::u16string text;
  // There is no end tag to insert before, so one is built: <x a="1"/> gives the head <x a="1" and
  // the tag x. Without a space the search finds nothing, and the tag runs to the end of the head.
  if (close == std::u16string::npos || close < open) {  // an empty root "<x .../>"
    std::u16string head = whole.substr(0, whole.rfind(u"/>"));
    std::u16string tag = head.substr(1, head.find(u' ') - 1);
    text = head + u">" + kept + added + u"</" + tag + u">";
  } else {
    text = whole.substr(0, open + 1) + kept + added + whole.substr(close);
  }
  std::string utf8 = QvUtf16ToUtf8(text);
  ULONG written = 0;
  return SUCCEEDED(result->Write(utf8.data(), static_cast<ULONG>(utf8.size()), &written)) ? S_PT_NO_CONFLICT
                                                                                             : E_FAIL;
}

inline void RegisterFakePrintTicketServices() {
  // Static, so the table outlives this call; the null pair marks its end.
  static const QvBuiltinExport exports[] = {
      {"PTOpenProvider", reinterpret_cast<FARPROC>(&FakeOpen)},
      {"PTCloseProvider", reinterpret_cast<FARPROC>(&FakeClose)},
      {"PTGetPrintCapabilities", reinterpret_cast<FARPROC>(&FakeCapabilities)},
      {"PTMergeAndValidatePrintTicket", reinterpret_cast<FARPROC>(&FakeMerge)},
      {nullptr, nullptr}};
  QvRegisterBuiltinModule("prntvpt.dll", exports);
}

inline std::string Feature(const std::string& name, const std::string& option) {
  // Both values go in unescaped, so they must not contain quotes, ampersands or angle brackets.
  // The psf prefix has to be declared by the root around the fragment. The name is what FakeMerge
  // matches on, the option what tells two tickets apart.
  return "<psf:Feature name=\"" + name + "\"><psf:Option name=\"" + option + "\"/></psf:Feature>";
}

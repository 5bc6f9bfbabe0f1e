// The filter framework: the module shell, the filter core that implements
// the pipeline's filter interface, and the filter base with the part loop
// that hands each part of the job to a virtual hook.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "framework/resourcepart.h"
#include "framework/ticketmanager.h"
#include "gdiplus/gdiplus.h"
#include "printschema/xdbase.h"
#include "win32/modules.h"
#include "xpspipeline/filterpipeline.h"

// GDI+ for the lifetime of one filter object.
class CXDGdiplusSession {
 public:
  CXDGdiplusSession();
  ~CXDGdiplusSession();
  Gdiplus::Status Status() const { return m_status; }

 private:
  ULONG_PTR m_token = 0;
  Gdiplus::Status m_status = Gdiplus::GdiplusNotInitialized;
};

// A GDI+ status as an HRESULT: 0 S_OK, 2 E_INVALIDARG, 3 and 5
// E_OUTOFMEMORY, 4 E_PENDING, 6 E_NOTIMPL, 7 the thread's last Win32 error
// (E_FAIL when there is none), 10 file not found, 12 E_ACCESSDENIED, any
// other E_FAIL.
HRESULT GdiplusStatusToHResult(Gdiplus::Status status);

// Parts already written in this job, by key (the watermark filter's shared
// resources).
class CXDPartNameMap {
 public:
  struct Entry {
    CComBSTR name;
    CComPtr<IPartBase> part;
  };
  void Clear() { m_entries.clear(); }
  std::map<std::u16string, Entry>& Entries() { return m_entries; }

  // Whether a part was recorded under exactly this key.
  bool Contains(const std::u16string& key) const { return m_entries.count(key) != 0; }
  // Writes the resource's part once per job (a font part, an image part)
  // under its key and attaches the part of the key to the page, whether it
  // was written now or for an earlier page. A part whose writing fails is
  // not recorded, so a later page writes it again. The part is spool data,
  // stored rather than deflated (XDMarkSpoolPart).
  HRESULT AddFontPart(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDResourcePart* resource);
  HRESULT AddImagePart(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDResourcePart* resource);
  // A copy of the name recorded for the key; E_INVALIDARG for an empty key,
  // E_FAIL (and a null name) when none is recorded.
  HRESULT GetPartName(const WCHAR* key, BSTR* name) const;

 private:
  HRESULT AddPart(IXpsDocumentConsumer* consumer, IFixedPage* page, CXDResourcePart* resource, REFIID kind);
  std::map<std::u16string, Entry> m_entries;
};

class CXDFilterCore : public CXDUnknown<IPrintPipelineFilter> {
 public:
  CXDFilterCore();
  ~CXDFilterCore() override;

  STDMETHODIMP InitializeFilter(IInterFilterCommunicator* communicator, IPrintPipelinePropertyBag* propertyBag,
                                IPrintPipelineManagerControl* managerControl) override;
  STDMETHODIMP ShutdownOperation() override;
  STDMETHODIMP StartOperation() override = 0;

  // Tells the pipeline once per filter object that this filter has finished.
  void NotifyFinished();
  void RequestShutdown(HRESULT hr);
  virtual HRESULT LoadPrintTicket();
  bool Stopped() const { return m_stop.load() != 0; }

 protected:
  CComPtr<IInterFilterCommunicator> m_communicator;
  CComPtr<IPrintPipelineManagerControl> m_managerControl;
  CComPtr<IPrintPipelinePropertyBag> m_propertyBag;
  CXDPrintTicketManager& TicketManager() { return *m_ticketManager; }
  // A filter whose manager derives its own (the watermark filter) replaces it
  // in its constructor.
  std::unique_ptr<CXDPrintTicketManager> m_ticketManager;
  std::atomic<LONG> m_stop{0};
  std::mutex m_finishLock;
  CComBSTR m_makerNamespace;
};

class CXDFilterBase : public CXDFilterCore {
 public:
  CXDFilterBase();
  ~CXDFilterBase() override;

  STDMETHODIMP StartOperation() override;

  virtual HRESULT ProcessFixedPage(IFixedPage* page);
  virtual HRESULT ProcessFixedDocument(IFixedDocument* document);
  virtual HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence);
  virtual HRESULT ProcessXpsDocument(IXpsDocument* document);
  virtual HRESULT EndOfParts();
  virtual HRESULT ConnectStreams();

  ULONG PagesInDocument() const { return m_pagesInDocument; }
  ULONG Documents() const { return m_documents; }
  ULONG PagesInJob() const { return m_pagesInJob; }
  bool Processing() const { return m_processing != 0; }

 protected:
  CComPtr<IXpsDocumentProvider> m_reader;
  CComPtr<IXpsDocumentConsumer> m_writer;
  CXDPartNameMap m_partNames;
  ULONG m_pagesInDocument = 0, m_documents = 0, m_pagesInJob = 0;
  CXDGdiplusSession m_gdiplus;
  LONG m_processing = 0;

 private:
  HRESULT Dispatch(IUnknown* part);
};

// ---- the module shell ------------------------------------------------------------------

// The module's instance handle (stored at process attach) and live filters.
HINSTANCE XDModuleInstance();
void XDSetModuleInstance(HINSTANCE instance);
void XDObjectCreated();
void XDObjectDestroyed();
LONG XDLiveObjects();

// DllGetClassObject of a library with one filter class: the object itself is
// handed out (there is no class factory).
template <class Filter>
HRESULT XDGetFilterObject(REFCLSID libraryClass, REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != libraryClass) return CLASS_E_CLASSNOTAVAILABLE;
  Filter* filter = nullptr;
  try {
    filter = new (std::nothrow) Filter();
  } catch (const CXDException& e) {
    return e.GetHResult();
  } catch (...) {
    return E_FAIL;
  }
  if (!filter) return E_OUTOFMEMORY;
  HRESULT hr = filter->QueryInterface(iid, out);
  filter->Release();
  return hr;
}

// The three exports of a filter library.
#define XD_FILTER_MODULE(FilterClass, libraryClassId)                                                  \
  QV_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {                                  \
    if (reason == DLL_PROCESS_ATTACH) XDSetModuleInstance(instance);                                 \
    return TRUE;                                                                                      \
  }                                                                                                   \
  QV_EXPORT HRESULT DllCanUnloadNow() { return XDLiveObjects() == 0 ? S_OK : S_FALSE; }               \
  QV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {                       \
    return XDGetFilterObject<FilterClass>(libraryClassId, clsid, iid, out);                           \
  }

// The PrintTicket provider of qvui: the class factory that
// GetProviderClassObject hands out and the provider object it creates. The
// provider knows no feature itself: it runs every request through its
// feature handlers in their fixed order, then through the cross-feature
// pass.
#pragma once

#include <vector>

#include "printschema/featurehandler.h"
#include "printschema/xdbase.h"
#include "prntvpt/ptprovider.h"

class CPrintTicketProviderFactory : public CXDUnknown<IClassFactory> {
 public:
  CPrintTicketProviderFactory();
  ~CPrintTicketProviderFactory() override;

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
  STDMETHODIMP LockServer(BOOL fLock) override;
};

class CPrintTicketProvider : public CXDUnknown<IPrintTicketProvider> {
 public:
  // Throws CXDException(E_FAIL) when a handler cannot be created (the ones
  // created so far are deleted).
  CPrintTicketProvider();
  ~CPrintTicketProvider() override;

  STDMETHODIMP GetSupportedVersions(HANDLE hPrinter, INT* ppVersions[], INT* cVersions) override;
  STDMETHODIMP BindPrinter(HANDLE hPrinter, INT version, SHIMOPTS* pOptions, DWORD* pDevModeFlags,
                           INT* cNamespaces, BSTR** ppNamespaces) override;
  STDMETHODIMP QueryDeviceNamespace(BSTR* pDefaultNamespace) override;
  STDMETHODIMP ConvertPrintTicketToDevMode(IXMLDOMDocument2* pPrintTicket, ULONG cbDevmodeIn, DEVMODEW* pDevmodeIn,
                                           ULONG* pcbDevmodeOut, DEVMODEW** ppDevmodeOut) override;
  STDMETHODIMP ConvertDevModeToPrintTicket(ULONG cbDevmode, DEVMODEW* pDevmode,
                                           IXMLDOMDocument2* pPrintTicket) override;
  STDMETHODIMP GetPrintCapabilities(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2** ppCapabilities) override;
  STDMETHODIMP ValidatePrintTicket(IXMLDOMDocument2* pBaseTicket) override;

  // The caller's public part over the printer's current DEVMODE, into a
  // zero-filled 4004-byte destination; E_INVALIDARG when the printer's
  // DEVMODE cannot be had or is not the driver's own.
  HRESULT MergePrinterDevMode(ULONG cbDevmode, const DEVMODEW* pDevmode, BYTE* destination);

 private:
  void DeleteHandlers();
  HRESULT BuildCapabilities(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2** ppCapabilities);

  HANDLE m_hPrinter = nullptr;
  std::vector<CXDFeatureHandler*> m_handlers;
  BSTR m_bstrNamespace = nullptr;
};

// The supported schema version and the options BindPrinter answers.
inline constexpr INT kProviderSchemaVersion = 1;

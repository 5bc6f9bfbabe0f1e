// The PrintTicket-provider interface that the PrintTicket services call on a
// driver's provider object: the driver's configuration module hands the
// object out through DllGetClassObject (class factory first), the services
// bind it to a printer and pass it DOM documents and DEVMODEs.
#pragma once

#include "com/com.h"
#include "msxml/dom.h"
#include "win32/wingdi_devmode.h"

#pragma GCC visibility push(default)

// Options a provider answers from BindPrinter.
enum SHIMOPTS : int32_t {
  PTSHIM_DEFAULT = 0,
  PTSHIM_NOSNAPSHOT = 1,
};

struct IPrintTicketProvider : IUnknown {
  // The schema versions the provider speaks: a CoTaskMemAlloc'ed array the
  // caller frees with CoTaskMemFree.
  STDMETHOD(GetSupportedVersions)(HANDLE hPrinter, INT* ppVersions[], INT* cVersions) PURE;
  // Binds the provider to the printer for the version; the namespace array
  // (CoTaskMemAlloc'ed, each BSTR the caller's) names extra namespaces.
  STDMETHOD(BindPrinter)(HANDLE hPrinter, INT version, SHIMOPTS* pOptions, DWORD* pDevModeFlags, INT* cNamespaces,
                         BSTR** ppNamespaces) PURE;
  // The driver's private keyword namespace, a BSTR the caller frees.
  STDMETHOD(QueryDeviceNamespace)(BSTR* pDefaultNamespace) PURE;
  // The ticket applied to a copy of the given DEVMODE; the result is
  // CoTaskMemAlloc'ed and the caller's.
  STDMETHOD(ConvertPrintTicketToDevMode)(IXMLDOMDocument2* pPrintTicket, ULONG cbDevmodeIn, DEVMODEW* pDevmodeIn,
                                         ULONG* pcbDevmodeOut, DEVMODEW** ppDevmodeOut) PURE;
  // The DEVMODE written into the given ticket document (changed in place).
  STDMETHOD(ConvertDevModeToPrintTicket)(ULONG cbDevmode, DEVMODEW* pDevmode, IXMLDOMDocument2* pPrintTicket) PURE;
  // A new PrintCapabilities document, for the given ticket or none.
  STDMETHOD(GetPrintCapabilities)(IXMLDOMDocument2* pPrintTicket, IXMLDOMDocument2** ppCapabilities) PURE;
  // S_PT_NO_CONFLICT, S_PT_CONFLICT_RESOLVED (the ticket was changed in
  // place) or a failure.
  STDMETHOD(ValidatePrintTicket)(IXMLDOMDocument2* pBaseTicket) PURE;
};
QV_INTERFACE_ID(IPrintTicketProvider, "{BB5116DB-0A23-4C3A-A6B6-89E5558DFB5D}");

#pragma GCC visibility pop

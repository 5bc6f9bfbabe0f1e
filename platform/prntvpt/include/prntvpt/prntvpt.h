// The PrintTicket services: a driver's PrintTicket provider opened for a
// printer, Print Schema merging and validation, PrintCapabilities, and
// DEVMODE <-> PrintTicket conversion. Callable directly, or by name and
// ordinal from the built-in module "prntvpt.dll" (LoadLibraryW,
// GetProcAddress(MAKEINTRESOURCEA(n))):
//
//   1 PTQuerySchemaVersionSupport   2 PTOpenProvider     3 PTOpenProviderEx
//   4 PTCloseProvider               6 PTGetPrintCapabilities
//   7 PTMergeAndValidatePrintTicket 8 PTConvertPrintTicketToDevMode
//   9 PTConvertDevModeToPrintTicket 10 PTReleaseMemory
//
// Documents travel as UTF-8 XML in IStreams: inputs are read from their
// current position to their end, outputs are written at their current
// position. An error message, where the call takes one, is a BSTR the
// caller frees (null when there is none); the out pointer may be null.
#pragma once

#include "com/com.h"
#include "win32/wingdi_devmode.h"

#pragma GCC visibility push(default)

QV_DECLARE_HANDLE(HPTPROVIDER);

// The scope of a result: a job ticket keeps Job..., Document... and Page...
// items, a document ticket Document... and Page... items, a page ticket only
// Page... items (items of no scope are kept in every scope).
enum EPrintTicketScope : int32_t {
  kPTPageScope = 0,
  kPTDocumentScope = 1,
  kPTJobScope = 2,
};

// The DEVMODE a ticket is applied to: the user's default (the printer's when
// the user has none of their own) or the printer's.
enum EDefaultDevmodeType : int32_t {
  kUserDefaultDevmode = 0,
  kPrinterDefaultDevmode = 1,
};

extern "C" {
// The highest schema version the printer's provider speaks (1).
HRESULT WINAPI PTQuerySchemaVersionSupport(PCWSTR pszPrinterName, DWORD* pMaxVersion);
// Opens the printer, creates its driver's provider (the configuration module
// and the class id the installed driver names) and binds it for the
// version. The handle belongs to the calling thread: every other call with
// it from another thread fails with E_HANDLE.
HRESULT WINAPI PTOpenProvider(PCWSTR pszPrinterName, DWORD dwVersion, HPTPROVIDER* phProvider);
// The same with the preferred version if the provider speaks it, else the
// highest it speaks up to dwMaxVersion; *pUsedVersion tells which.
HRESULT WINAPI PTOpenProviderEx(PCWSTR pszPrinterName, DWORD dwMaxVersion, DWORD dwPrefVersion,
                                HPTPROVIDER* phProvider, DWORD* pUsedVersion);
HRESULT WINAPI PTCloseProvider(HPTPROVIDER hProvider);
// The PrintCapabilities document (for the ticket, or none) into pCapabilities.
// A malformed ticket gives E_PRINTTICKET_FORMAT, a provider answer that is no
// PrintCapabilities document E_PRINTCAPABILITIES_FORMAT.
HRESULT WINAPI PTGetPrintCapabilities(HPTPROVIDER hProvider, IStream* pPrintTicket, IStream* pCapabilities,
                                      BSTR* pbstrErrorMessage);
// The delta (or none) merged into the base, cut to the scope and validated
// by the provider, into pResultTicket: S_PT_NO_CONFLICT, or
// S_PT_CONFLICT_RESOLVED when the provider changed settings. A malformed base
// gives E_PRINTTICKET_FORMAT, a malformed delta E_DELTA_PRINTTICKET_FORMAT.
HRESULT WINAPI PTMergeAndValidatePrintTicket(HPTPROVIDER hProvider, IStream* pBaseTicket, IStream* pDeltaTicket,
                                             EPrintTicketScope scope, IStream* pResultTicket,
                                             BSTR* pbstrErrorMessage);
// The ticket's items of the scope applied by the provider to a copy of the
// base DEVMODE; *ppDevmode is freed with PTReleaseMemory.
HRESULT WINAPI PTConvertPrintTicketToDevMode(HPTPROVIDER hProvider, IStream* pPrintTicket,
                                             EDefaultDevmodeType baseDevmodeType, EPrintTicketScope scope,
                                             ULONG* pcbDevmode, DEVMODEW** ppDevmode, BSTR* pbstrErrorMessage);
// The DEVMODE as a ticket of the scope, written into pPrintTicket.
HRESULT WINAPI PTConvertDevModeToPrintTicket(HPTPROVIDER hProvider, ULONG cbDevmode, DEVMODEW* pDevmode,
                                             EPrintTicketScope scope, IStream* pPrintTicket);
// Frees what the services returned (a DEVMODE); null does nothing.
HRESULT WINAPI PTReleaseMemory(PVOID pBuffer);
}

#pragma GCC visibility pop

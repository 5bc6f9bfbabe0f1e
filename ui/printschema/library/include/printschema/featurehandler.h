// The feature-handler framework: the root interface CXDFeatureHandler that
// the provider calls for each of its handlers, and CXDFeatureHandlerT, which
// builds the two conversions from four per-feature steps over the handler's
// settings record.
//
// A handler derives from CXDFeatureHandlerT<Record>, implements
// AddCapabilities, DevModeToSettings, TicketToSettings, SettingsToDevMode and
// SettingsToTicket (and ValidateTicket where it validates anything); its
// constructor takes the maker namespace URI. The helpers ReadTicket,
// WriteTicket and AddToCapabilities give the common shapes of slots 6, 8 and 3.
#pragma once

#include "core/devmode.h"
#include "printschema/accessors.h"

class CXDFeatureHandler {
 public:
  virtual ~CXDFeatureHandler() = default;
  // DEVMODE into a settings record, the ticket over it, the record back into
  // the DEVMODE.
  virtual HRESULT TicketToDevMode(HANDLE printer, IXMLDOMDocument2* ticket, ULONG dmSize, DEVMODEW* devmode,
                                  ULONG dmDriverExtra, PRIVDEVMODE* priv) = 0;
  // DEVMODE into a settings record, the record into the ticket.
  virtual HRESULT DevModeToTicket(HANDLE printer, ULONG dmSize, DEVMODEW* devmode, ULONG dmDriverExtra,
                                  PRIVDEVMODE* priv, IXMLDOMDocument2* ticket) = 0;
  // The group's part of a PrintCapabilities document (ticket may be null).
  virtual HRESULT AddCapabilities(HANDLE printer, IXMLDOMDocument2* ticket, IXMLDOMDocument2* capabilities) = 0;
  // S_PT_NO_CONFLICT, S_PT_CONFLICT_RESOLVED (the ticket was rewritten) or a failure.
  virtual HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) = 0;
};

template <class Settings>
class CXDFeatureHandlerT : public CXDFeatureHandler {
 public:
  explicit CXDFeatureHandlerT(LPCWSTR makerNamespace) : m_bstrMakerNamespace(AllocBStrOrThrow(makerNamespace)) {}
  ~CXDFeatureHandlerT() override { SysFreeString(m_bstrMakerNamespace); }
  CXDFeatureHandlerT(const CXDFeatureHandlerT&) = delete;
  CXDFeatureHandlerT& operator=(const CXDFeatureHandlerT&) = delete;

  HRESULT TicketToDevMode(HANDLE printer, IXMLDOMDocument2* ticket, ULONG dmSize, DEVMODEW* devmode,
                          ULONG dmDriverExtra, PRIVDEVMODE* priv) override {
    if (devmode == nullptr || priv == nullptr || ticket == nullptr) return E_POINTER;
    if (dmSize < kPublicDevModeSize || dmDriverExtra == 0) return E_INVALIDARG;
    Settings settings{};
    HRESULT hr = DevModeToSettings(printer, devmode, dmSize, priv, dmDriverExtra, &settings);
    if (SUCCEEDED(hr)) hr = TicketToSettings(ticket, &settings);
    if (SUCCEEDED(hr)) hr = SettingsToDevMode(printer, &settings, devmode, dmSize, priv, dmDriverExtra);
    return hr;
  }

  HRESULT DevModeToTicket(HANDLE printer, ULONG dmSize, DEVMODEW* devmode, ULONG dmDriverExtra, PRIVDEVMODE* priv,
                          IXMLDOMDocument2* ticket) override {
    if (devmode == nullptr || priv == nullptr || ticket == nullptr) return E_POINTER;
    if (dmSize < kPublicDevModeSize || dmDriverExtra == 0) return E_INVALIDARG;
    Settings settings{};
    HRESULT hr = DevModeToSettings(printer, devmode, dmSize, priv, dmDriverExtra, &settings);
    if (SUCCEEDED(hr)) hr = SettingsToTicket(&settings, ticket);
    return hr;
  }

  // The default validation: the ticket stays as it is.
  HRESULT ValidateTicket(HANDLE printer, IXMLDOMDocument2* ticket) override {
    return ticket == nullptr ? E_POINTER : S_PT_NO_CONFLICT;
  }

  // Fills the record from the DEVMODE, printer data or the description.
  virtual HRESULT DevModeToSettings(HANDLE printer, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                    ULONG dmDriverExtra, Settings* settings) = 0;
  // Overlays what the ticket says on the record.
  virtual HRESULT TicketToSettings(IXMLDOMDocument2* ticket, Settings* settings) = 0;
  // Writes the record back into the DEVMODE.
  virtual HRESULT SettingsToDevMode(HANDLE printer, Settings* settings, DEVMODEW* devmode, ULONG dmSize,
                                    PRIVDEVMODE* priv, ULONG dmDriverExtra) = 0;
  // Writes the record into the ticket.
  virtual HRESULT SettingsToTicket(Settings* settings, IXMLDOMDocument2* ticket) = 0;

  BSTR MakerNamespace() const { return m_bstrMakerNamespace; }

 protected:
  // Slot 6's shape: a CXDPrintTicket over the ticket, get(accessor, settings);
  // E_NOT_FOUND (the group is absent) counts as S_OK; a CXDException becomes
  // its HRESULT; other successes pass through.
  template <class Get>
  HRESULT ReadTicket(IXMLDOMDocument2* ticket, Settings* settings, Get&& get) {
    if (ticket == nullptr || settings == nullptr) return E_POINTER;
    HRESULT hr = XDCatchToHResult([&] {
      CXDPrintTicket accessor(m_bstrMakerNamespace, ticket);
      return get(accessor, *settings);
    });
    return hr == E_NOT_FOUND ? S_OK : hr;
  }
  // Slot 8's shape: a CXDPrintTicket over the ticket, set(accessor, settings).
  template <class Set>
  HRESULT WriteTicket(Settings* settings, IXMLDOMDocument2* ticket, Set&& set) {
    if (ticket == nullptr) return E_POINTER;
    return XDCatchToHResult([&] {
      CXDPrintTicket accessor(m_bstrMakerNamespace, ticket);
      return set(accessor, *settings);
    });
  }
  // Slot 3's shape: a CXDPrintCapabilities over the document, add(accessor);
  // the result of the add is not passed on (S_OK), only a CXDException's.
  template <class Add>
  HRESULT AddToCapabilities(IXMLDOMDocument2* capabilities, Add&& add) {
    if (capabilities == nullptr) return E_POINTER;
    return XDCatchToHResult([&] {
      CXDPrintCapabilities accessor(m_bstrMakerNamespace, capabilities);
      add(accessor);
      return S_OK;
    });
  }

 private:
  BSTR m_bstrMakerNamespace;
};

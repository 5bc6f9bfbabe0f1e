/*
 * Maps mirroring and reversal between the print ticket, a PTMirrorSettings record and bits of the
 * bImageProcess byte in the private DEVMODE. The record holds row indexes into kMirrorTable and
 * kReverseTable, so the order of those tables is tied to the bit tests in the handler. The handler
 * methods deal with the DEVMODE themselves and leave the XML to the ticket and capabilities
 * accessors, where reversal, unlike mirroring, belongs to the maker's namespace.
 */
#include "printschema/mirror_handler.h"

#include <iterator>
#include <vector>

#include "handler_util.h"

namespace {

constexpr BYTE kMirrorWidthBit = 0x01;
constexpr BYTE kReverseBit = 0x02;
constexpr BYTE kMirrorHeightBit = 0x04;

}  // namespace

// ---- record ---------------------------------------------------------------------------------

HRESULT PTMirrorSettings::SetMirror(DWORD index) { return XDSetOption(kMirrorTable, index, &mirror); }
HRESULT PTMirrorSettings::SetReverse(DWORD index) { return XDSetOption(kReverseTable, index, &reverse); }
HRESULT PTMirrorSettings::SetMirrorByName(LPCWSTR name) { return XDSetOptionByName(kMirrorTable, name, &mirror); }
HRESULT PTMirrorSettings::SetReverseByName(LPCWSTR name) { return XDSetOptionByName(kReverseTable, name, &reverse); }

// ---- ticket accessor ------------------------------------------------------------------------

HRESULT CXDPrintTicket::GetMirrorImage(PTMirrorSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CComBSTR mirror;
    // Mirroring is optional here: any result but S_OK leaves its index alone, and the reversal is
    // still read.
    if (GetOptionName(FALSE, kMirrorFeatureName, &mirror.m_str) == S_OK) settings->SetMirrorByName(mirror);
    CComBSTR reverse;
    BOOL maker = FALSE;
    HRESULT hr = GetOptionName(TRUE, kReverseFeatureName, &reverse.m_str, &maker);
    if (hr == E_NOT_FOUND) return S_OK;
    if (FAILED(hr)) return hr;
    // A reversal option counts only when it comes from the maker's namespace; otherwise the index
    // the caller supplied stands.
    if (maker) settings->SetReverseByName(reverse);
    return S_OK;
  });
}

// Clears both features so that SetMirrorImage can append new ones without leaving duplicates. The
// second removal runs only if the first succeeded, and other success codes are folded into S_OK.
HRESULT CXDPrintTicket::RemoveMirrorImage() {
  HRESULT hr = RemoveFeature(FALSE, kMirrorFeatureName);
  if (SUCCEEDED(hr)) hr = RemoveFeature(TRUE, kReverseFeatureName);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CXDPrintTicket::SetMirrorImage(const PTMirrorSettings* settings) {
  if (settings == nullptr) return E_POINTER;
  // Both indexes subscript the tables further down, so they are checked before the ticket is
  // touched.
  if (settings->mirror >= std::size(kMirrorTable) || settings->reverse >= std::size(kReverseTable))
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    HRESULT hr = XDSelectRoot(*this, root);
    if (SUCCEEDED(hr)) hr = RemoveMirrorImage();
    if (FAILED(hr)) return hr;
    XDAppendFeatureOption(*this, root, FALSE, kMirrorFeatureName, FALSE, kMirrorTable[settings->mirror].name);
    hr = XDAppendFeatureOption(*this, root, TRUE, kReverseFeatureName, TRUE, kReverseTable[settings->reverse].name);
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- capabilities ---------------------------------------------------------------------------

HRESULT CXDPrintCapabilities::AddMirrorImage() {
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IXMLDOMNode> root;
    if (SelectRoot(&root) != S_OK || !root) return S_OK;
    HRESULT hr = XDAddOptionFeature(*this, root, FALSE, kMirrorFeatureName, kMirrorDisplayId, FALSE, kMirrorTable,
                                    std::size(kMirrorTable));
    if (SUCCEEDED(hr))
      hr = XDAddOptionFeature(*this, root, TRUE, kReverseFeatureName, kReverseDisplayId, TRUE, kReverseTable,
                              std::size(kReverseTable));
    return FAILED(hr) ? hr : S_OK;
  });
}

// ---- handler --------------------------------------------------------------------------------

HRESULT CMirrorImageHandler::DevModeToSettings(HANDLE, DEVMODEW* devmode, ULONG dmSize, PRIVDEVMODE* priv,
                                               ULONG dmDriverExtra, PTMirrorSettings* settings) {
  HRESULT hr = CheckDevModeRead(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  BYTE bits = priv->bImageProcess;
  // The width bit is tested first and wins when both are set: 0x05 gives row 0 and 0x04 gives row
  // 1. A byte of 0x02 has neither mirror bit, so it gives row 2, with reverse 1.
  settings->mirror = (bits & kMirrorWidthBit) ? 0 : (bits & kMirrorHeightBit) ? 1 : 2;
  settings->reverse = (bits & kReverseBit) ? 1 : 0;
  return S_OK;
}

HRESULT CMirrorImageHandler::TicketToSettings(IXMLDOMDocument2* ticket, PTMirrorSettings* settings) {
  return ReadTicket(ticket, settings, [](CXDPrintTicket& t, PTMirrorSettings& s) { return t.GetMirrorImage(&s); });
}

HRESULT CMirrorImageHandler::SettingsToDevMode(HANDLE, PTMirrorSettings* settings, DEVMODEW* devmode, ULONG dmSize,
                                               PRIVDEVMODE* priv, ULONG dmDriverExtra) {
  HRESULT hr = CheckDevModeWrite(devmode, dmSize, priv, dmDriverExtra, settings);
  if (FAILED(hr)) return hr;
  // Starts from the current byte so that bits outside the three masks are carried through
  // unchanged.
  BYTE bits = priv->bImageProcess;
  if (settings->mirror == 0) {
    bits |= kMirrorWidthBit;
  } else if (settings->mirror == 1) {
    bits |= kMirrorHeightBit;
  } else {
    bits &= static_cast<BYTE>(~(kMirrorWidthBit | kMirrorHeightBit));
  }
  // Only index 1 turns reversal on. With reverse 0, a byte of 0x13 becomes 0x11, so just the one
  // bit changes.
  bits = settings->reverse == 1 ? (bits | kReverseBit) : (bits & static_cast<BYTE>(~kReverseBit));
  priv->bImageProcess = bits;
  return S_OK;
}

HRESULT CMirrorImageHandler::SettingsToTicket(PTMirrorSettings* settings, IXMLDOMDocument2* ticket) {
  if (settings == nullptr) return E_POINTER;
  return WriteTicket(settings, ticket, [](CXDPrintTicket& t, PTMirrorSettings& s) { return t.SetMirrorImage(&s); });
}

HRESULT CMirrorImageHandler::AddCapabilities(HANDLE, IXMLDOMDocument2*, IXMLDOMDocument2* capabilities) {
  return AddToCapabilities(capabilities, [](CXDPrintCapabilities& caps) { return caps.AddMirrorImage(); });
}

// A provider that hands out a package's parts in the order given.
#pragma once

#include <vector>

#include "xpspipeline/filterpipeline.h"

// Serves its list once, one part per call, then null with S_OK on every later call.
class ListProvider final : public IXpsDocumentProvider {
 public:
  explicit ListProvider(std::vector<CComPtr<IUnknown>> parts) : parts_(std::move(parts)) {}
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Constant counts: Release never deletes, so the creator must outlive every user.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Detach passes the list's own reference to the caller, who must release it.
  STDMETHODIMP GetXpsPart(IUnknown** part) override {
    *part = next_ < parts_.size() ? parts_[next_++].Detach() : nullptr;
    return S_OK;
  }

 private:
  std::vector<CComPtr<IUnknown>> parts_;
  size_t next_ = 0;
};

// The scaling filter: every fixed page's content is wrapped in a Canvas that
// scales and moves it as the page's ticket asks and clips it to the page's
// content box, and the page takes the size of the paper it prints on. The
// tickets then say that the scaling is done (PageScaling None), with the
// fit-to size as their paper size for FitToPaper, so that nothing after
// this filter scales again.
#pragma once

#include <memory>
#include <string>

#include "framework/filterbase.h"
#include "framework/saxwriter.h"
#include "printschema/accessors.h"

QV_CLASS_ID(ScalingFilter, "{05BDB8CF-17E3-47AA-B2FD-4C713CF3241A}");

// The inputs of one page's transform: its scaling and media size as the
// ticket gave them and the imageable size of its PrintCapabilities; the
// queries give 1/96 inch (microns / 264.58).
class CXDScalingSettings {
 public:
  // imageable: width, height, origin x, origin y, extent width, extent height.
  CXDScalingSettings(const PTScalingSettings& scaling, const PTMediaSizeSettings& media, const LONG imageable[6]);
  virtual ~CXDScalingSettings() = default;

  LONG Option() const { return m_scaling.mode; }
  LONG Alignment() const { return m_scaling.alignment; }
  float Scale() const { return static_cast<float>(m_scaling.scale) / 100.0f; }
  float OffsetX() const { return Markup(m_scaling.offsetWidth); }
  float OffsetY() const { return Markup(m_scaling.offsetHeight); }
  // The page's paper as oriented.
  void MediaSize(float* width, float* height) const;
  // The size the page takes: FitMediaSize for FitToPaper, else the page's paper.
  void TargetSize(float* width, float* height) const;
  void ImageableArea(float* x, float* y, float* width, float* height) const;

  static float Markup(LONG microns) { return static_cast<float>(microns) / 264.58f; }

 private:
  PTScalingSettings m_scaling;
  PTMediaSizeSettings m_media;
  LONG m_imageable[6];
};

// The transform of one page, in 1/96 inch.
class CXDScalingTransform {
 public:
  explicit CXDScalingTransform(const CXDScalingSettings& settings) : m_settings(settings) {}
  const CXDScalingSettings& Settings() const { return m_settings; }

  void SetPageSize(float width, float height);
  // x, y, width, height.
  HRESULT SetBleedBox(const float* box);
  HRESULT SetContentBox(const float* box);
  // "%.2f" of the target size.
  HRESULT GetTargetWidthText(BSTR* text) const;
  HRESULT GetTargetHeightText(BSTR* text) const;
  // The start tags of the outer Canvas (for the fits of the bleed or the
  // content box) and the inner one with its clip to the content box.
  HRESULT BuildCanvas(BSTR* text) const;
  // The end tags of the Canvas elements that BuildCanvas opens.
  HRESULT CloseCanvas(BSTR* text) const;

 private:
  // The option whose transform the page gets: None for one that would
  // divide by a size of 0 (or give a scale that is no number).
  LONG EffectiveOption() const;

  CXDScalingSettings m_settings;
  float m_bleed[4] = {}, m_content[4] = {};
  float m_width = 0, m_height = 0;
};

class CXDScalingPageHandler : public CXDSaxWriter {
 public:
  // Throws CXDException(E_POINTER) for a null stream or transform.
  CXDScalingPageHandler(IPrintWriteStream* stream, CXDScalingTransform* transform);
  ~CXDScalingPageHandler() override = default;

  STDMETHODIMP startDocument() override { return WriteDeclaration(); }
  STDMETHODIMP startElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                            const WCHAR* qName, int qLength, ISAXAttributes* attributes) override;
  STDMETHODIMP endElement(const WCHAR* uri, int uriLength, const WCHAR* localName, int localLength,
                          const WCHAR* qName, int qLength) override;

 private:
  std::u16string m_lastStarted;
  LONG m_startTagOpen = 0;
  CXDScalingTransform* m_transform;  // borrowed
};

class CXDScalingFilter : public CXDFilterBase {
 public:
  // Every ticket is changed in a copy: the merged and inherited tickets are
  // shared.
  CXDScalingFilter() {
    TicketManager().ShareMergedTickets(true);
    TicketManager().ShareInheritedTickets(true);
  }
  ~CXDScalingFilter() override = default;

  HRESULT ProcessFixedPage(IFixedPage* page) override;
  HRESULT ProcessFixedDocument(IFixedDocument* document) override;
  HRESULT ProcessFixedDocumentSequence(IFixedDocumentSequence* sequence) override;

  // Reads the ticket's scaling and media size, makes the page's transform
  // when one is asked for, and writes the scaling into the ticket as done
  // (FitToPaper: also the fit-to size as its PageMediaSize).
  HRESULT ApplyPageScaling(IXMLDOMDocument2* ticket, std::unique_ptr<CXDScalingTransform>* transform,
                           BOOL* changed);
  // The ticket as a new ticket part of the job.
  HRESULT WritePrintTicketDom(IXMLDOMDocument2* ticket, LPCWSTR infix, IPartPrintTicket** part);

 private:
  // The merged ticket of a sequence or document copied, marked as scaled and
  // attached as a new ticket part; failures are not reported.
  template <class Part>
  void MarkPartScaled(Part* part, DWORD scope, LPCWSTR infix);
  // What the page ticket gave: ApplyPageScaling of a copy of it, the inputs
  // of the transform and the copy's bytes. A page whose merged ticket is the
  // same document, as it was, under the same printer data and driver, gets
  // the same (a shared ticket is the same content).
  struct ScaledTicket {
    CComPtr<IXMLDOMDocument2> ticket;
    uint64_t stamp = 0, registry = 0;
    std::unique_ptr<CXDScalingSettings> settings;
    BOOL changed = FALSE;
    std::string bytes;
  };
  HRESULT ScalePageTicket(IXMLDOMDocument2* ticket);
  ScaledTicket m_scaled;
};

// Page transforms and their markup texts, and changed tickets written as
// new parts of the job.
#pragma once

#include <string>

#include "gdiplus/gdiplus.h"
#include "msxml/dom.h"
#include "printschema/xdbase.h"
#include "xpspipeline/filterpipeline.h"

// "m11,m12,m21,m22,dx,dy" ("%.6f" for the four factors, "%.3f" for the
// offsets). E_INVALIDARG for a matrix holding a non-finite number.
HRESULT FormatMatrixTransform(const Gdiplus::Matrix& matrix, BSTR* text);
// The closed rectangle path from corner 1 along x first:
// "M x1,y1 L x2,y1 L x2,y2 L x1,y2 Z" ("%.2f"). E_INVALIDARG for a
// non-finite coordinate.
HRESULT FormatRectClip(const Gdiplus::PointF& corner1, const Gdiplus::PointF& corner2, BSTR* text);
// The matrix text of the scaling and watermark filters:
// "m11,m12,m21,m22,dx,dy" ("%.6f" for the four factors, "%.2f" for the
// offsets). E_FAIL when the elements cannot be read, E_INVALIDARG for a
// non-finite one; the text is null after a failure.
HRESULT FormatScalingMatrix(const Gdiplus::Matrix& matrix, BSTR* text);

class CXDPageTransform {
 public:
  virtual ~CXDPageTransform() = default;
  virtual HRESULT GetMatrix(Gdiplus::Matrix* matrix) = 0;
  virtual HRESULT GetClipRect(Gdiplus::PointF* corner1, Gdiplus::PointF* corner2) = 0;
  HRESULT GetTransformString(BSTR* text);
  HRESULT GetClipString(BSTR* text);
};

class CXDMatrixTransform : public CXDPageTransform {
 public:
  void SetMatrix(const Gdiplus::Matrix& matrix);
  HRESULT GetMatrix(Gdiplus::Matrix* matrix) override;
  void SetClipRect(const Gdiplus::PointF& corner1, const Gdiplus::PointF& corner2);
  HRESULT GetClipRect(Gdiplus::PointF* corner1, Gdiplus::PointF* corner2) override;

 private:
  Gdiplus::Matrix m_matrix;
  Gdiplus::PointF m_corner1, m_corner2;
};

// The next number of the process's counter for the names of new parts, so
// that no two parts of a job share a name (1, 2, ...).
unsigned XDNextPartNumber();
// The name of a new ticket part: "/PT_<infix>_<tick count>_<n>.xml", n from a
// counter of the process, so that no two parts of a job share a name.
HRESULT FormatTicketPartName(LPCWSTR infix, BSTR* name);
// Writes the ticket as a new ticket part through the writer; the caller
// attaches it with SetPrintTicket.
HRESULT WritePrintTicketPart(IXpsDocumentConsumer* writer, IXMLDOMDocument2* ticket, LPCWSTR infix,
                             IPartPrintTicket** part);
// The same for a ticket's bytes as its IStream view gave them before.
HRESULT WritePrintTicketBytes(IXpsDocumentConsumer* writer, const std::string& bytes, LPCWSTR infix,
                              IPartPrintTicket** part);

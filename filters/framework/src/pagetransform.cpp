// Transform and clip texts, and ticket parts.
#include "framework/pagetransform.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <string>

#include "framework/saxwriter.h"
#include "printschema/xdstring.h"
#include "win32/clock.h"

// Gives the linear part six decimals and the offsets three: an identity moved by 10.5 and 20
// becomes "1.000000,0.000000,0.000000,1.000000,10.500,20.000". The caller frees the string. On an
// error before formatting, *text is left as it was.
HRESULT FormatMatrixTransform(const Gdiplus::Matrix& matrix, BSTR* text) {
  if (!text) return E_POINTER;
  Gdiplus::REAL m[6];
  if (matrix.GetElements(m) != Gdiplus::Ok) return E_FAIL;
  // Markup may not carry what the page's numbers cannot express.
  for (Gdiplus::REAL v : m)
    if (!std::isfinite(v)) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString s;
    s.Format(u"%.6f,%.6f,%.6f,%.6f,%.3f,%.3f", m[0], m[1], m[2], m[3], m[4], m[5]);
    *text = s.AllocBStr();
    return S_OK;
  });
}

// Draws a closed rectangle from two opposite corners, going along X first: (0,0) and (100,50) give
// "M 0.00,0.00 L 100.00,0.00 L 100.00,50.00 L 0.00,50.00 Z". The corners are not sorted, so
// swapped ones only change the starting point or direction.
HRESULT FormatRectClip(const Gdiplus::PointF& c1, const Gdiplus::PointF& c2, BSTR* text) {
  if (!text) return E_POINTER;
  if (!std::isfinite(c1.X) || !std::isfinite(c1.Y) || !std::isfinite(c2.X) || !std::isfinite(c2.Y))
    return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString s;
    s.Format(u"M %.2f,%.2f L %.2f,%.2f L %.2f,%.2f L %.2f,%.2f Z", c1.X, c1.Y, c2.X, c1.Y, c2.X, c2.Y, c1.X, c2.Y);
    *text = s.AllocBStr();
    return S_OK;
  });
}

// Differs from FormatMatrixTransform in three ways: *text is null after a failure, the offsets
// carry two decimals instead of three, and a zero never shows a minus sign.
HRESULT FormatScalingMatrix(const Gdiplus::Matrix& matrix, BSTR* text) {
  if (!text) return E_POINTER;
  *text = nullptr;
  Gdiplus::REAL m[6];
  if (matrix.GetElements(m) != Gdiplus::Ok) return E_FAIL;
  for (Gdiplus::REAL& v : m) {
    if (!std::isfinite(v)) return E_INVALIDARG;
    v += 0.0f;  // a negative zero is written as 0
  }
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString s;
    s.Format(u"%.6f,%.6f,%.6f,%.6f,%.2f,%.2f", m[0], m[1], m[2], m[3], m[4], m[5]);
    *text = s.AllocBStr();
    return S_OK;
  });
}

// A failing GetMatrix returns before text is touched; the null check on text is left to the
// formatter.
HRESULT CXDPageTransform::GetTransformString(BSTR* text) {
  Gdiplus::Matrix m;
  HRESULT hr = GetMatrix(&m);
  return FAILED(hr) ? hr : FormatMatrixTransform(m, text);
}

HRESULT CXDPageTransform::GetClipString(BSTR* text) {
  Gdiplus::PointF a, b;
  HRESULT hr = GetClipRect(&a, &b);
  return FAILED(hr) ? hr : FormatRectClip(a, b, text);
}

void CXDMatrixTransform::SetMatrix(const Gdiplus::Matrix& matrix) {
  // Gdiplus::Matrix cannot be assigned, so the copy is made by multiplying the identity with the
  // source. Without the reset the new matrix would be combined with the old one.
  m_matrix.Reset();
  m_matrix.Multiply(&matrix);
}

HRESULT CXDMatrixTransform::GetMatrix(Gdiplus::Matrix* matrix) {
  if (!matrix) return E_POINTER;
  matrix->Reset();
  matrix->Multiply(&m_matrix);
  return S_OK;
}

void CXDMatrixTransform::SetClipRect(const Gdiplus::PointF& c1, const Gdiplus::PointF& c2) {
  m_corner1 = c1;
  m_corner2 = c2;
}

// Either pointer may be null when the caller wants only one corner.
HRESULT CXDMatrixTransform::GetClipRect(Gdiplus::PointF* c1, Gdiplus::PointF* c2) {
  if (c1) *c1 = m_corner1;
  if (c2) *c2 = m_corner2;
  return S_OK;
}

namespace {
// Shared by every filter thread of the process; a tick count and a shared
// random generator would repeat within one millisecond.
std::atomic<unsigned> g_ticketPartNumber{0};
}  // namespace

// fetch_add gives the value before the addition, so the first number is 1. The addition is atomic:
// two threads cannot draw the same number until the counter wraps.
unsigned XDNextPartNumber() { return g_ticketPartNumber.fetch_add(1) + 1; }

// For the infix "Job" at tick 5000 with part number 7 the name is "/PT_Job_5000_7.xml". The part
// number keeps two names apart even when infix and tick are equal.
HRESULT FormatTicketPartName(LPCWSTR infix, BSTR* name) {
  if (!infix || !name) return E_POINTER;
  return XDCatchToHResult([&]() -> HRESULT {
    CXDString s;
    s.Format(u"/PT_%ws_%u_%u.xml", infix, static_cast<unsigned>(GetTickCount()), XDNextPartNumber());
    *name = s.AllocBStr();
    return S_OK;
  });
}

namespace {

// A new ticket part named for the infix, filled by write(out).
template <class Write>
HRESULT NewTicketPart(IXpsDocumentConsumer* writer, LPCWSTR infix, IPartPrintTicket** part, Write&& write) {
  CComBSTR name;
  HRESULT hr = FormatTicketPartName(infix, &name);
  if (FAILED(hr)) return hr;
  CComPtr<IPrintWriteStream> out;
  hr = writer->GetNewEmptyPart(name, IID_IPartPrintTicket, reinterpret_cast<void**>(part), &out);
  if (FAILED(hr)) return hr;
  hr = write(out.p);
  // Closed whether or not the write succeeded; only a completely written part is marked
  // afterwards.
  out->Close();
  if (SUCCEEDED(hr)) XDMarkSpoolPart(*part);
  return hr;
}

// The document's bytes from its IStream view into the part.
HRESULT CopyTicket(IStream* dom, IPrintWriteStream* out) {
  LARGE_INTEGER zero{};
  // Rewinds first, because an earlier reader may have left the position behind the start and the
  // copy would then lose the beginning.
  dom->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[0x10000]);
  if (!block) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  for (;;) {
    ULONG got = 0;
    hr = dom->Read(block.get(), 0x10000, &got);
    // A successful read of zero bytes is the end. Shorter reads than asked for are normal and
    // simply go round again.
    if (FAILED(hr) || got == 0) break;
    hr = WriteStreamChunked(out, block.get(), got, nullptr);
    if (FAILED(hr)) break;
  }
  return hr;
}

}  // namespace

HRESULT WritePrintTicketBytes(IXpsDocumentConsumer* writer, const std::string& bytes, LPCWSTR infix,
                              IPartPrintTicket** part) {
  if (!part) return E_POINTER;
  *part = nullptr;
  if (!writer) return E_PENDING;
  // The stream routines count in ULONG; a larger size would be cut by the cast below and only part
  // of the ticket written.
  if (bytes.size() > ULONG_MAX) return E_INVALIDARG;
  return XDCatchToHResult([&]() -> HRESULT {
    return NewTicketPart(writer, infix, part, [&](IPrintWriteStream* out) {
      return WriteStreamChunked(out, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()),
                                nullptr);
    });
  });
}

HRESULT WritePrintTicketPart(IXpsDocumentConsumer* writer, IXMLDOMDocument2* ticket, LPCWSTR infix,
                             IPartPrintTicket** part) {
  if (!ticket || !part) return E_POINTER;
  *part = nullptr;
  if (!writer) return E_PENDING;
  return XDCatchToHResult([&]() -> HRESULT {
    CComPtr<IStream> dom;
    // The MSXML document offers its serialized markup as a stream, so no string of the whole
    // ticket is built. It is asked for before the part is created: a failure here leaves no empty
    // part behind.
    HRESULT hr = ticket->QueryInterface(IID_IStream, reinterpret_cast<void**>(&dom));
    if (FAILED(hr)) return hr;
    return NewTicketPart(writer, infix, part, [&](IPrintWriteStream* out) { return CopyTicket(dom, out); });
  });
}

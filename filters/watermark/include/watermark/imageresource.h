// The picture of an image watermark: converted to PNG through GDI+ (once
// per decoration) and written once per job as an image part.
#pragma once

#include <string>

#include "framework/resourcepart.h"
#include "gdiplus/gdiplus.h"
#include "watermark/decorationsettings.h"

class CXDImageResource : public CXDResourcePart {
 public:
  // Throws CXDException: E_INVALIDARG unless the settings are an image.
  explicit CXDImageResource(const CXDDecorationSettings& settings);

  // Makes the PNG stream when it is missing, then seeks it to its start. A
  // picture other than the user interface's copy of the watermark's file
  // is refused (E_ACCESSDENIED) before anything opens it.
  HRESULT EnsurePngStream();
  // The picture's width and height in 1/96 inch.
  HRESULT GetSize(float* width, float* height);

  HRESULT WritePart(IPartBase* part, IPrintWriteStream* stream) override;
  // The picture's file name.
  HRESULT GetKey(BSTR* key) override;
  // "/WM_<base name>_<n>.png": the file's name without its folder, each
  // character but ASCII letters, digits, ".", "-" and "_" as "_", and the
  // process's part counter.
  HRESULT GetPartName(BSTR* name) override;

 private:
  CXDDecorationSettings m_settings;
  CComBSTR m_file;
  CComPtr<IStream> m_png;
};

// The base name of an image part for a picture file (see GetPartName).
std::u16string XDImagePartBaseName(const WCHAR* file);
// Whether the picture may be opened: the same regular file as "TmpFile" of
// the title's section in "qvwmark.INI" (the user interface's copy), after
// the platform's normalisation and ignoring case; no UNC or device path, no
// folder, and no link on the way. S_OK, else E_ACCESSDENIED.
HRESULT XDCheckWatermarkPicture(const WCHAR* file, const WCHAR* title);
// The index of the encoder of that MIME type and its class id, else -1.
int FindEncoderClsid(const WCHAR* mimeType, CLSID* clsid);

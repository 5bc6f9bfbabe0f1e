// The image watermark's picture: the check of its file, its conversion to
// PNG and its part.
#include "watermark/imageresource.h"

#include <vector>

#include "framework/filterbase.h"
#include "framework/pagetransform.h"
#include "framework/saxwriter.h"
#include "win32/files.h"
#include "win32/profile.h"
#include "win32/strings.h"
#include "win32/sync.h"

namespace {

// The thread's last error as a failure; E_ACCESSDENIED when it holds none.
HRESULT LastErrorOrDenied() {
  DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_ACCESSDENIED;
}

// Win32 accepts both slashes as separators, so a test for the backslash alone would let
// "//server/share" pass as a local path.
bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// "\\server\share", "\\?\...", "\\.\device" and their forward-slash forms.
bool IsUncOrDevice(const std::u16string& path) {
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

}  // namespace

// Keeps what follows the last slash, backslash or colon and turns each character other than ASCII
// letters, digits, dot, hyphen and underscore into an underscore. "C:\pics\my logo.bmp" gives
// "my_logo.bmp"; null, or a path that ends in a separator, gives an empty name.
std::u16string XDImagePartBaseName(const WCHAR* file) {
  std::u16string name(file ? file : u"");
  size_t cut = name.find_last_of(u"\\/:");
  if (cut != std::u16string::npos) name.erase(0, cut + 1);
  for (char16_t& c : name) {
    bool keep = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                c == u'-' || c == u'_';
    if (!keep) c = u'_';
  }
  return name;
}

// Returns S_OK only when the file is the one that the title's section of the profile names under
// TmpFile, lies on a local path and is a plain file. Each refusal is E_ACCESSDENIED, so the caller
// cannot tell which test failed.
HRESULT XDCheckWatermarkPicture(const WCHAR* file, const WCHAR* title) {
  // The title must be present because a null section name makes the profile call list the section
  // names instead of reading a value.
  if (!file || !*file || !title || !*title) return E_ACCESSDENIED;
  WCHAR copy[1024] = {};
  // A missing section or key leaves the empty default in the buffer, which the next test refuses.
  GetPrivateProfileStringW(title, u"TmpFile", u"", copy, 1024, u"qvwmark.INI");
  std::u16string given(file), stored(copy), a, b;
  // Network and device forms are refused as given, before either path is resolved or its
  // attributes are read.
  if (stored.empty() || IsUncOrDevice(given) || IsUncOrDevice(stored)) return E_ACCESSDENIED;
  // Resolving both paths lets different spellings of one file match, and the comparison ignores
  // case. The resolved path is tested for the network form again, since resolving may change how
  // it begins.
  if (!QvFullWindowsPath(given.c_str(), &a) || !QvFullWindowsPath(stored.c_str(), &b) || IsUncOrDevice(a) ||
      lstrcmpiW(a.c_str(), b.c_str()) != 0)
    return E_ACCESSDENIED;
  // A regular file, reached through no link: each folder on the way and the
  // file itself.
  for (size_t at = a.find(u'\\', 3); ; at = a.find(u'\\', at + 1)) {
    // The search starts at 3, past "C:\". For "C:\a\b.png" the rounds test "C:\a" and then, with
    // at equal to npos, the whole path.
    std::u16string part = a.substr(0, at);
    DWORD attributes = GetFileAttributesW(part.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return E_ACCESSDENIED;
    // Only the last round, the file itself, gets here; a folder in its place is refused.
    if (at == std::u16string::npos) return attributes & FILE_ATTRIBUTE_DIRECTORY ? E_ACCESSDENIED : S_OK;
  }
}

// Returns the encoder's index, or -1 when there is none or GDI+ reports an error. The class id is
// written only on a match, so callers must test the result before using it. GDI+ must already be
// started.
int FindEncoderClsid(const WCHAR* mimeType, CLSID* clsid) {
  if (!mimeType || !clsid) return -1;
  UINT count = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return -1;
  std::vector<BYTE> block;
  try {
    // The size is in bytes and exceeds count times the structure's size: the strings that MimeType
    // points to lie in the same block, which must therefore outlive the loop.
    block.resize(size);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(block.data());
  if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok) return -1;
  for (UINT i = 0; i < count; ++i)
    if (encoders[i].MimeType && lstrcmpW(encoders[i].MimeType, mimeType) == 0) {
      *clsid = encoders[i].Clsid;
      return static_cast<int>(i);
    }
  return -1;
}

// Throws instead of keeping an error, so an object that exists has a file name and settings of
// kind 2, the picture kind.
CXDImageResource::CXDImageResource(const CXDDecorationSettings& settings) : m_settings(settings) {
  HRESULT hr = m_settings.GetImageFile(&m_file);
  LONG kind = 0;
  if (SUCCEEDED(hr)) hr = m_settings.GetKind(&kind);
  if (SUCCEEDED(hr) && kind != 2) hr = E_INVALIDARG;
  if (FAILED(hr)) throw CXDException(hr);
}

// Converts the picture on the first call and keeps the PNG in memory; later calls only rewind it.
// After a failure m_png stays empty, so the next call tries again from the start.
HRESULT CXDImageResource::EnsurePngStream() {
  if (!m_png) {
    // Only the user interface's copy of the watermark's picture is opened:
    // the ticket names the file, and any job could name any file.
    HRESULT hr = XDCheckWatermarkPicture(m_file, m_settings.Watermark().Title);
    if (FAILED(hr)) return hr;
    Gdiplus::GpImage* image = nullptr;
    // GDI+ reports its own status and may set no Win32 error. Clearing the old one keeps an
    // unrelated earlier failure from being returned; with none set the result is E_ACCESSDENIED.
    SetLastError(0);
    Gdiplus::Status status = Gdiplus::DllExports::GdipLoadImageFromFile(m_file, &image);
    CLSID encoder{};
    WCHAR folder[MAX_PATH + 1] = {}, temp[MAX_PATH + 1] = {};
    bool created = false;
    hr = S_OK;
    // The order matters: GetTempFileNameW with 0 creates the file on disk, so it comes last, and
    // no earlier failure leaves a file to delete.
    if (status != Gdiplus::Ok || !image || FindEncoderClsid(u"image/png", &encoder) < 0 ||
        GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, u"temp", 0, temp) == 0) {
      hr = LastErrorOrDenied();
    } else {
      created = true;
      if (Gdiplus::DllExports::GdipSaveImageToFile(image, temp, &encoder, nullptr) != Gdiplus::Ok)
        hr = LastErrorOrDenied();
    }
    // GDI+ keeps the source file locked until the image is disposed of, so this happens on success
    // and failure alike.
    if (image) Gdiplus::DllExports::GdipDisposeImage(image);
    if (SUCCEEDED(hr)) {
      CComPtr<IStream> stream;
      HANDLE file = INVALID_HANDLE_VALUE;
      // TRUE hands the memory to the stream, which frees it on its last release.
      if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
        hr = E_FAIL;
      } else if ((file = CreateFileW(temp, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) ==
                 INVALID_HANDLE_VALUE) {
        hr = E_FAIL;
      } else {
        std::vector<BYTE> piece(100000);
        for (;;) {
          DWORD got = 0;
          if (!ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr)) {
            hr = E_FAIL;
            break;
          }
          ULONG written = 0;
          if (got > 0) {
            HRESULT w = stream->Write(piece.data(), got, &written);
            if (FAILED(w)) {
              hr = w;
              break;
            }
          }
          // A short read marks the end. A file of 250000 bytes takes reads of 100000, 100000 and
          // 50000; one of exactly 200000 needs a third read that returns 0.
          if (got < piece.size()) break;
        }
        CloseHandle(file);
      }
      // Kept only once the whole file is copied, so a partial PNG is never reused by a later call.
      if (SUCCEEDED(hr)) m_png = stream;
    }
    if (created) DeleteFileW(temp);  // on every path that made it
    if (FAILED(hr)) return hr;
  }
  // GetSize and WritePart both move the position of this one stream, so each use has to begin with
  // a rewind.
  LARGE_INTEGER zero{};
  return m_png->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// Gives the size in units of 1/96 inch, the unit of XPS pages: 600 pixels at 300 dpi become 600 *
// 96 / 300 = 192. The outputs are written only on success.
HRESULT CXDImageResource::GetSize(float* width, float* height) {
  if (!width || !height) return E_POINTER;
  HRESULT hr = EnsurePngStream();
  if (FAILED(hr)) return hr;
  Gdiplus::Bitmap bitmap(m_png);
  Gdiplus::Status status = bitmap.GetLastStatus();
  if (status != Gdiplus::Ok) return GdiplusStatusToHResult(status);
  float w = static_cast<float>(bitmap.GetWidth()), h = static_cast<float>(bitmap.GetHeight());
  float dx = bitmap.GetHorizontalResolution(), dy = bitmap.GetVerticalResolution();
  // Without a usable resolution the pixel counts stand as they are, as if the picture had 96 dpi;
  // this also avoids a division by zero.
  if (dx > 0 && dy > 0) {
    w = w * 96 / dx;
    h = h * 96 / dy;
  }
  *width = w;
  *height = h;
  return S_OK;
}

// Copies the PNG into the part's stream in pieces of up to 64 KB, then sets the part's content
// type.
HRESULT CXDImageResource::WritePart(IPartBase* part, IPrintWriteStream* stream) {
  if (!part || !stream) return E_POINTER;
  HRESULT hr = EnsurePngStream();
  if (FAILED(hr)) return hr;
  std::vector<BYTE> piece(65536);
  for (;;) {
    ULONG got = 0;
    hr = m_png->Read(piece.data(), static_cast<ULONG>(piece.size()), &got);
    // The end of the stream shows as zero bytes read with a success code, so the failure test
    // after the loop tells the two exits apart.
    if (FAILED(hr) || got == 0) break;
    hr = WriteStreamChunked(stream, piece.data(), got, nullptr);
    if (FAILED(hr)) return hr;
  }
  if (FAILED(hr)) return hr;
  CComQIPtr<IPartImage> image(part);
  if (!image) return E_NOINTERFACE;
  CComBSTR type(u"image/png");
  return image->SetImageContent(type);
}

// The key is the file's path as the settings gave it, neither resolved nor checked. The caller
// owns the returned string.
HRESULT CXDImageResource::GetKey(BSTR* key) {
  if (!key) return E_POINTER;
  return m_file.CopyTo(key);
}

// For "my logo.bmp" and a next number of 7 the name is "/WM_my_logo.bmp_7.png". The number sets
// apart pictures whose cleaned base names are the same.
HRESULT CXDImageResource::GetPartName(BSTR* name) {
  if (!name) return E_POINTER;
  std::u16string base = XDImagePartBaseName(m_file);
  std::u16string text = QvFormatStringW(u"/WM_%ws_%u.png", base.c_str(), XDNextPartNumber());
  *name = SysAllocString(text.c_str());
  return *name ? S_OK : E_OUTOFMEMORY;
}

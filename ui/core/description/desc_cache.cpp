// The description's cache file beside its text and the loading of a
// description: the cache when it is current, else a compile that rewrites
// the cache. Every file goes through the platform's file functions, since
// the paths are Windows paths under the system root.
#include <algorithm>
#include <cstring>
#include <vector>

#include "desc_compile.h"
#include "win32/files.h"
#include "win32/kobject.h"
#include "win32/memory.h"
#include "win32/strings.h"

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (ok()) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

HANDLE OpenForReading(LPCWSTR path) {
  // Delete sharing lets a writer replace the cache while it is being read.
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The size of an open file, or -1.
int64_t FileSize(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || size.QuadPart > 0x7fffffff) return -1;
  return size.QuadPart;
}

// Up to `size` bytes of an open file into `out`; the number read.
size_t ReadInto(HANDLE file, uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD got = 0;
    if (!ReadFile(file, out + done, static_cast<DWORD>(size - done), &got, nullptr) || got == 0) break;
    done += got;
  }
  return done;
}

// The whole content of an open file.
bool ReadWhole(HANDLE file, std::vector<uint8_t>* bytes) {
  int64_t size = FileSize(file);
  if (size < 0) return false;
  bytes->resize(static_cast<size_t>(size));
  bytes->resize(ReadInto(file, bytes->data(), bytes->size()));
  return true;
}

// The version that the text declares: the first "FileVersion" anywhere in it,
// then the next pair of double quotes, between them a fixed-point number.
// 0 when there is none, or when the number does not fit.
uint32_t TextFileVersion(const std::vector<uint8_t>& text) {
  static const char kKey[] = "FileVersion";
  auto key = std::search(text.begin(), text.end(), kKey, kKey + sizeof(kKey) - 1);
  if (key == text.end()) return 0;
  auto open = std::find(key, text.end(), '"');
  if (open == text.end()) return 0;
  auto close = std::find(open + 1, text.end(), '"');
  if (close == text.end()) return 0;
  std::string number(open + 1, close);
  uint32_t version = 0;
  if (DescParseFixed(number.c_str(), &version) != DESC_OK) return 0;
  return version;
}

bool CacheIsCurrent(const std::vector<uint8_t>& text, const uint8_t* cache, size_t size) {
  if (size <= DESC_MIN_CACHE_SIZE) return false;
  DEVICEDESC head;
  std::memcpy(&head, cache, sizeof(head));
  uint32_t version = TextFileVersion(text);
  return head.imageSize == size && version != 0 && head.fileVersion == version;
}

}  // namespace

BOOL GetDescriptionCachePath(LPCWSTR textPath, WCHAR cachePath[MAX_PATH]) {
  cachePath[0] = 0;
  if (!textPath) return FALSE;
  std::u16string path = textPath;
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos)
    path += u".QDD";
  else
    path = path.substr(0, dot + 1) + u"QDD";
  if (path.size() + 1 > MAX_PATH) return FALSE;
  std::memcpy(cachePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL IsDescriptionCacheCurrent(HANDLE textFile, LPCWSTR cachePath) {
  std::vector<uint8_t> text, cache;
  if (!ReadWhole(textFile, &text)) return FALSE;
  FileHandle file(OpenForReading(cachePath));
  if (!file.ok() || !ReadWhole(file.get(), &cache)) return FALSE;
  return CacheIsCurrent(text, cache.data(), cache.size()) ? TRUE : FALSE;
}

DEVICEDESC* ReadDescriptionCache(LPCWSTR textPath) {
  WCHAR cachePath[MAX_PATH];
  if (!GetDescriptionCachePath(textPath, cachePath)) return nullptr;
  FileHandle text(OpenForReading(textPath));
  if (!text.ok()) return nullptr;
  FileHandle cache(OpenForReading(cachePath));
  if (!cache.ok()) return nullptr;
  // One read of each: the text for its version, the cache straight into
  // the image block.
  std::vector<uint8_t> textBytes;
  int64_t size = FileSize(cache.get());
  if (!ReadWhole(text.get(), &textBytes) || size <= static_cast<int64_t>(DESC_MIN_CACHE_SIZE)) return nullptr;
  auto* image = static_cast<DEVICEDESC*>(GlobalAlloc(GMEM_FIXED, static_cast<size_t>(size)));
  if (!image) return nullptr;
  size_t got = ReadInto(cache.get(), reinterpret_cast<uint8_t*>(image), static_cast<size_t>(size));
  if (got != static_cast<size_t>(size) || !CacheIsCurrent(textBytes, reinterpret_cast<const uint8_t*>(image), got)) {
    DescFreeImage(image);
    return nullptr;
  }
  return image;
}

void WriteDescriptionCache(LPCWSTR textPath, const DEVICEDESC* image) {
  WCHAR cachePath[MAX_PATH];
  if (!image || !GetDescriptionCachePath(textPath, cachePath)) return;
  // The image goes to a new file in the same folder, renamed over the cache
  // once complete, so that no reader meets a half-written cache.
  std::u16string folder = cachePath;
  size_t slash = folder.rfind(u'\\');
  folder = slash == std::u16string::npos ? u"." : folder.substr(0, slash + 1);
  WCHAR temp[MAX_PATH];
  if (!GetTempFileNameW(folder.c_str(), u"QDD", 0, temp)) return;
  bool written = false;
  {
    FileHandle file(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    written = file.ok() && WriteFile(file.get(), image, image->imageSize, &done, nullptr) && done == image->imageSize;
  }
  if (!written || !MoveFileExW(temp, cachePath, MOVEFILE_REPLACE_EXISTING)) DeleteFileW(temp);
}

DESCPARSER* BuildDeviceDescription(LPCWSTR path) {
  FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::vector<uint8_t> text;
  // An empty text cannot be mapped, so it is no description.
  if (!file.ok() || !ReadWhole(file.get(), &text) || text.empty()) return nullptr;
  return BuildDeviceDescriptionFromText(path, text.data(), text.size());
}

DEVICEDESC* LoadDeviceDescription(LPCWSTR textPath) {
  if (!textPath) return nullptr;
  if (DEVICEDESC* cached = ReadDescriptionCache(textPath)) {
    if (cached->formatVersion == DESC_FORMAT_VERSION && DescFixupImage(cached, cached->imageSize) &&
        lstrcmpiW(DescFileNamePart(DescDataFilePath(cached)), DescFileNamePart(textPath)) == 0)
      return cached;
    DescFreeImage(cached);
  }
  DESCPARSER* parser = BuildDeviceDescription(textPath);
  if (!parser) return nullptr;
  DEVICEDESC* image = PackDescriptionImage(parser);
  if (!image) return nullptr;
  WriteDescriptionCache(textPath, image);
  if (!DescFixupImage(image, image->imageSize)) {
    DescFreeImage(image);
    return nullptr;
  }
  return image;
}

void FreeDeviceDescription(DEVICEDESC* desc) { DescFreeImage(desc); }

DEVICEDESC* DescAllocImage(size_t size) {
  if (size < sizeof(DEVICEDESC) || size > UINT32_MAX) return nullptr;
  return static_cast<DEVICEDESC*>(GlobalAlloc(GPTR, size));
}

void DescFreeImage(DEVICEDESC* desc) {
  if (desc) GlobalFree(desc);
}

// The colour-settings library's entries. Handles are numbers of this
// process; pictures chosen by the user live in the user's store folder, so
// that their ids stay valid for the next sheet.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pictures.h"
#include "win32/files.h"
#include "win32/settings.h"
#include "win32/strings.h"

using qvuifont::Picture;

namespace {

constexpr int kTableBytes = 144;
constexpr char kPmsMagic[8] = {'Q', 'V', 'P', 'M', 'S', '0', '1', '\0'};
constexpr WORD kPmsVersion = 1;
// The file is 8 bytes of magic, 2 of version, 2 of picture id and 144 of table, 156 in all. Import
// accepts exactly this size.
constexpr size_t kPmsSize = sizeof kPmsMagic + 2 + 2 + kTableBytes;
// Ids 0 and 1 are the built-in pictures. Stored ones start at 100, well clear of them.
constexpr WORD kFirstUserPicture = 100;
constexpr DWORD kMaxFileBytes = 64u << 20;

// An entry that fails returns -1. The code itself is fetched afterwards with pmsGetErrorMesID.
enum : int {
  kErrPictureOpen = 1,
  kErrSettingsOpen = 11,
  kErrReadOrStore = 12,
  kErrFormat = 13,
  kErrSettingsWrite = 24,
  kErrNoPrinter = 32,
};

// The state behind one handle. The shown picture is a copy fitted to the preview, so it has to be
// made again with ShowPicture whenever the picture id changes while the preview is on.
struct Manager {
  WORD picture = 0;
  WORD restorePoint = 0;
  bool hasRestorePoint = false;
  std::vector<WORD> pending;  // pictures set since the handle opened
  bool preview = false;
  int previewWidth = 0, previewHeight = 0, previewColour = 1;
  Picture shown;  // the preview's picture
};

// Guards all the globals below. Each exported entry takes it first and the helpers rely on it
// being held. The mutex is not recursive, so an entry must not call another entry.
std::mutex g_lock;
std::map<DWORD, Manager> g_managers;
DWORD g_nextHandle = 0x51;
// One value for the whole process, not one per handle. A call that succeeds leaves it as it was.
int g_lastError = 0;
std::string g_prints;

int Fail(int code) {
  g_lastError = code;
  return -1;
}

// The code the setting QV_COLORLIB_ERRORS gives the entry ("name=code,..."),
// or 0.
int InjectedError(const char* entry) {
  // With "pmsInitPreview=11,pmsSetBmpFile=1" and the entry pmsSetBmpFile, the first item doesn't
  // match, the search goes on after the comma and the result is 1. The "=" belongs to the key, so
  // a name that is only the start of another doesn't match it. A code that is no number counts as
  // 0, which injects nothing.
  const std::string list = QvGetSetting("QV_COLORLIB_ERRORS");
  const std::string key = std::string(entry) + "=";
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(at, end - at);
    if (item.compare(0, key.size(), key) == 0) return std::atoi(item.c_str() + key.size());
    at = end + 1;
  }
  return 0;
}

// The pointer stays good until the handle is erased, as map entries don't move. Use it only while
// the lock is held.
Manager* Find(DWORD handle) {
  auto it = g_managers.find(handle);
  return it == g_managers.end() ? nullptr : &it->second;
}

std::u16string FromAnsi(LPCSTR text) {
  if (text == nullptr) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  // With length -1 the count includes the closing null: "ab" gives n = 3, and the string is cut
  // back to 2.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// 0 and the bytes, or the error code of a file that cannot be opened (`openCode`)
// or read whole.
int ReadWholeFile(const std::u16string& path, std::string* bytes, int openCode) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return openCode;
  DWORD high = 0;
  const DWORD size = GetFileSize(file, &high);
  int code = 0;
  // A failed GetFileSize returns 0xFFFFFFFF, which is above the limit of 64 MB and so ends here
  // too.
  if (high != 0 || size > kMaxFileBytes) {
    code = kErrFormat;
  } else {
    bytes->assign(size, '\0');
    DWORD got = 0;
    // An empty file is a success with no bytes. The checks of its content are left to the caller.
    if (size != 0 && (!ReadFile(file, bytes->data(), size, &got, nullptr) || got != size)) code = kErrReadOrStore;
  }
  CloseHandle(file);
  return code;
}

bool WriteWholeFile(const std::u16string& path, const void* data, size_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok = WriteFile(file, data, static_cast<DWORD>(size), &put, nullptr) && put == size;
  CloseHandle(file);
  // A short write must not leave a cut-off file that a later load would take for a picture or
  // settings.
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

std::u16string StoreFolder() {
  WCHAR path[MAX_PATH] = {};
  // An empty result means the folder is unknown. Otherwise the path ends in a backslash, so a file
  // name can be added directly.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path))) return {};
  return std::u16string(path) + u"\\qvuifont\\";
}

// Each stored picture is a pair under one id: pic100.bmp holds the image and pic100.txt the name
// to show for it.
std::u16string StoredPicturePath(WORD id) { return StoreFolder() + QvFormatStringW(u"pic%u.bmp", unsigned{id}); }
std::u16string StoredNamePath(WORD id) { return StoreFolder() + QvFormatStringW(u"pic%u.txt", unsigned{id}); }

// Either file may be missing. The results are not looked at, so this also serves to clear up after
// a store that failed halfway.
void DropStoredPicture(WORD id) {
  DeleteFileW(StoredPicturePath(id).c_str());
  DeleteFileW(StoredNamePath(id).c_str());
}

// The picture of an id: 0 and 1 built in, others from the store.
int LoadPicture(WORD id, Picture* out) {
  // The comma first fills *out and then returns 0.
  if (id == 0) return *out = qvuifont::FishPicture(), 0;
  if (id == 1) return *out = qvuifont::FishPicture256(), 0;
  std::string bytes;
  if (int code = ReadWholeFile(StoredPicturePath(id), &bytes, kErrPictureOpen)) return code;
  return qvuifont::ReadBmpFile(bytes, out) ? 0 : kErrFormat;
}

// Picture 0 has no name, and a name file that can't be read gives the same empty text.
std::string PictureName(WORD id) {
  if (id == 0) return {};
  if (id == 1) return "Fish (256 colors)";
  std::string name;
  return ReadWholeFile(StoredNamePath(id), &name, kErrPictureOpen) == 0 ? name : std::string();
}

// The preview's copy of the current picture: shrunk to fit, greys for mono.
int ShowPicture(Manager* m) {
  Picture picture;
  // On an error the shown picture stays the old one, so callers switch the preview off instead of
  // handing out a stale image.
  if (int code = LoadPicture(m->picture, &picture)) return code;
  m->shown = qvuifont::FitPicture(picture, m->previewWidth, m->previewHeight);
  if (m->previewColour == 0) qvuifont::MakeGrey(&m->shown);
  return 0;
}

}  // namespace

QV_EXPORT int WINAPI pmsInitPMSMan(LPCSTR maker, LPCSTR model, LPCSTR series, DWORD* handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (handle == nullptr || maker == nullptr || model == nullptr || series == nullptr) return Fail(kErrFormat);
  // Comes before the handle is given out, so an injected failure leaves *handle and the map alone.
  if (int code = InjectedError("pmsInitPMSMan")) return Fail(code);
  *handle = g_nextHandle++;
  g_managers[*handle] = Manager{};
  return 0;
}

QV_EXPORT int WINAPI pmsExitPMSMan(DWORD handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  // The pictures this handle stored stay on disk. Only pmsDeleteBmp removes them.
  return g_managers.erase(handle) != 0 ? 0 : Fail(kErrFormat);
}

QV_EXPORT int WINAPI pmsGetErrorMesID() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_lastError;
}

QV_EXPORT int WINAPI pmsSetBmpID(DWORD handle, int id) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  // The id must fit a WORD, or the cast below would turn 65536 into picture 0.
  if (m == nullptr || id < 0 || id > 0xFFFF) return Fail(kErrFormat);
  m->picture = static_cast<WORD>(id);
  // An id whose picture can't be loaded is still accepted. The call returns 0 and only the preview
  // goes off.
  if (m->preview && ShowPicture(m) != 0) m->preview = false;
  return 0;
}

// 1 the sheet applies (the pictures set stay), 2 it is cancelled (they go),
// 3 the preview ended with OK (the restore point goes), 4 every stored
// picture goes.
QV_EXPORT int WINAPI pmsDeleteBmp(DWORD handle, int kind) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr) return Fail(kErrFormat);
  switch (kind) {
    case 1: m->pending.clear(); break;
    case 2:
      for (WORD id : m->pending) DropStoredPicture(id);
      m->pending.clear();
      break;
    case 3: m->hasRestorePoint = false; break;
    case 4: {
      WIN32_FIND_DATAW data{};
      const std::u16string folder = StoreFolder();
      // The pattern finds both the .bmp and the .txt files, whichever handle or earlier process
      // stored them.
      HANDLE find = FindFirstFileW((folder + u"pic*").c_str(), &data);
      if (find != INVALID_HANDLE_VALUE) {
        do {
          DeleteFileW((folder + data.cFileName).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
      }
      m->pending.clear();
      break;
    }
    default: return Fail(kErrFormat);
  }
  return 0;
}

QV_EXPORT int WINAPI pmsStoreBmp(DWORD handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr) return Fail(kErrFormat);
  // Only the id is kept, not the image. A second call replaces the first restore point.
  m->restorePoint = m->picture;
  m->hasRestorePoint = true;
  return 0;
}

QV_EXPORT int WINAPI pmsRestoreBmp(DWORD handle, WORD* id) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr) return Fail(kErrFormat);
  // A restore point serves once. Without one the current picture stays, and its id is still
  // reported below.
  if (m->hasRestorePoint) m->picture = m->restorePoint;
  m->hasRestorePoint = false;
  if (m->preview && ShowPicture(m) != 0) m->preview = false;
  if (id != nullptr) *id = m->picture;
  return 0;
}

QV_EXPORT int WINAPI pmsInitPreview(DWORD handle, int width, int height, int colour) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr || width <= 0 || height <= 0) return Fail(kErrFormat);
  if (int code = InjectedError("pmsInitPreview")) return Fail(code);
  // These must be set before ShowPicture, which fits and colours the copy by them.
  m->previewWidth = width;
  m->previewHeight = height;
  m->previewColour = colour;
  if (int code = ShowPicture(m)) {
    m->preview = false;
    return Fail(code);
  }
  m->preview = true;
  return 0;
}

QV_EXPORT int WINAPI pmsExitPreview(DWORD handle) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr) return Fail(kErrFormat);
  m->preview = false;
  // Frees the pixels now instead of when the handle is closed.
  m->shown = Picture{};
  return 0;
}

// The header and the size of the bits; with bits (at least *size bytes) the
// bits too, and the colour table after the header, which must have room for
// it (the packed-DIB layout).
QV_EXPORT int WINAPI pmsGetPreviewData(DWORD handle, BITMAPINFOHEADER* header, BYTE* bits, DWORD* size) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr || header == nullptr || size == nullptr) return Fail(kErrFormat);
  if (!m->preview) return Fail(kErrFormat);
  const Picture& p = m->shown;
  const DWORD bytes = static_cast<DWORD>(p.pixels.size());
  // Callers ask twice: first without bits to learn the size, then with a buffer. A 320 x 240
  // picture of 24 bits needs 960 * 240 = 230400 bytes. This check comes before the first write, so
  // a refused call changes neither *header nor *size.
  if (bits != nullptr && *size < bytes) return Fail(kErrFormat);
  *header = BITMAPINFOHEADER{};
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = p.width;
  header->biHeight = p.height;
  header->biPlanes = 1;
  header->biBitCount = static_cast<WORD>(p.bits);
  header->biCompression = BI_RGB;
  header->biSizeImage = bytes;
  // The first call thus also tells how much room the table needs after the header: 256 entries of
  // 4 bytes are 1024. At 24 bits it is 0.
  header->biClrUsed = static_cast<DWORD>(p.table.size());
  *size = bytes;
  if (bits != nullptr) {
    if (!p.table.empty()) std::memcpy(header + 1, p.table.data(), p.table.size() * sizeof(RGBQUAD));
    std::memcpy(bits, p.pixels.data(), bytes);
  }
  return 0;
}

QV_EXPORT int WINAPI pmsGetBmpInfo(DWORD handle, LPSTR name, int size, int /*kind*/) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr || name == nullptr || size <= 0) return Fail(kErrFormat);
  const std::string text = PictureName(m->picture);
  // One byte is kept for the closing null: with size 5, "Fish (256 colors)" becomes "Fish".
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(name, text.data(), n);
  name[n] = 0;
  return 0;
}

// Takes a BMP file into the store: its new id in *id.
QV_EXPORT int WINAPI pmsSetBmpFile(DWORD handle, LPCSTR path, WORD* id) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr || path == nullptr || id == nullptr) return Fail(kErrFormat);
  if (int code = InjectedError("pmsSetBmpFile")) return Fail(code);
  const std::u16string wide = FromAnsi(path);
  std::string bytes;
  if (int code = ReadWholeFile(wide, &bytes, kErrPictureOpen)) return Fail(code);
  Picture picture;
  // The decoded picture is only a check that the file can be shown later. What goes into the store
  // is the file's own bytes.
  if (!qvuifont::ReadBmpFile(bytes, &picture)) return Fail(kErrFormat);
  const std::u16string folder = StoreFolder();
  if (folder.empty()) return Fail(kErrReadOrStore);
  // Fails harmlessly when the folder is already there. A folder that really is missing shows up
  // when the files are written.
  CreateDirectoryW(folder.c_str(), nullptr);
  // Takes the first id without a .bmp file: with pic100.bmp and pic101.bmp present it is 102.
  // Reaching 0xFFFF means that none is free.
  WORD next = kFirstUserPicture;
  while (next < 0xFFFF && GetFileAttributesW(StoredPicturePath(next).c_str()) != INVALID_FILE_ATTRIBUTES) ++next;
  const size_t slash = wide.find_last_of(u"\\/");
  const std::string name = QvUtf16ToUtf8(slash == std::u16string::npos ? wide : wide.substr(slash + 1));
  // The image is written before its name, and if either write fails both files are dropped, so no
  // half of a pair is left.
  if (next == 0xFFFF || !WriteWholeFile(StoredPicturePath(next), bytes.data(), bytes.size()) ||
      !WriteWholeFile(StoredNamePath(next), name.data(), name.size())) {
    DropStoredPicture(next);
    return Fail(kErrReadOrStore);
  }
  // Remembered so that cancelling the sheet (pmsDeleteBmp with 2) can delete it again.
  m->pending.push_back(next);
  m->picture = next;
  if (m->preview && ShowPicture(m) != 0) m->preview = false;
  *id = next;
  return 0;
}

QV_EXPORT int WINAPI pmsImportPMSFile(DWORD handle, LPCSTR path, WORD* id, int size, void* table) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr || path == nullptr || table == nullptr || size != kTableBytes) return Fail(kErrFormat);
  if (int code = InjectedError("pmsImportPMSFile")) return Fail(code);
  std::string bytes;
  if (int code = ReadWholeFile(FromAnsi(path), &bytes, kErrSettingsOpen)) return Fail(code);
  WORD version = 0, picture = 0;
  // The exact size is tested first, so the fixed offsets 8, 10 and 12 below are within the bytes.
  if (bytes.size() != kPmsSize || std::memcmp(bytes.data(), kPmsMagic, sizeof kPmsMagic) != 0) return Fail(kErrFormat);
  std::memcpy(&version, bytes.data() + 8, 2);
  std::memcpy(&picture, bytes.data() + 10, 2);
  if (version != kPmsVersion) return Fail(kErrFormat);
  // The caller's table is touched only after every check has passed.
  std::memcpy(table, bytes.data() + 12, kTableBytes);
  // A null id asks for the table alone, and the handle keeps its picture.
  if (id != nullptr) {
    *id = picture;
    m->picture = picture;
  }
  return 0;
}

QV_EXPORT int WINAPI pmsExportPMSFile(DWORD handle, LPCSTR path, int size, const void* table) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr || path == nullptr || table == nullptr || size != kTableBytes) return Fail(kErrFormat);
  if (int code = InjectedError("pmsExportPMSFile")) return Fail(code);
  std::string bytes(kPmsMagic, sizeof kPmsMagic);
  bytes.append(reinterpret_cast<const char*>(&kPmsVersion), 2);
  // Only the id is written, not the image. The file therefore names a stored picture that must
  // still be in the user's folder when it is imported.
  bytes.append(reinterpret_cast<const char*>(&m->picture), 2);
  bytes.append(static_cast<const char*>(table), kTableBytes);
  return WriteWholeFile(FromAnsi(path), bytes.data(), bytes.size()) ? 0 : Fail(kErrSettingsWrite);
}

// Prints nothing: the call is recorded.
QV_EXPORT int WINAPI pmsPrintBmpW(DWORD handle, LPCWSTR printer, const void* devmode, DWORD devmodeSize, int copies,
                                  int quality) {
  std::lock_guard<std::mutex> hold(g_lock);
  Manager* m = Find(handle);
  if (m == nullptr) return Fail(kErrFormat);
  if (int code = InjectedError("pmsPrintBmpW")) return Fail(code);
  // The devmode is only tested for null. Its content is never read, just its stated size recorded.
  if (printer == nullptr || *printer == 0 || devmode == nullptr) return Fail(kErrNoPrinter);
  g_prints += QvUtf16ToUtf8(printer) + "," + std::to_string(devmodeSize) + "," + std::to_string(copies) + "," +
              std::to_string(quality) + "," + std::to_string(m->picture) + ";";
  return 0;
}

// The record of the print calls of this process ("printer,size,a,b,picture;").
QV_EXPORT const char* QvColorLibraryPrints() {
  std::lock_guard<std::mutex> hold(g_lock);
  // The pointer is into g_prints itself, so it holds only until the next recorded print.
  return g_prints.c_str();
}

// INI profile functions on real files.
#include "win32/profile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "paths.h"
#include "win32/files.h"
#include "win32/strings.h"

namespace {

// Reads and writes INI files on the real file system behind the Windows profile functions. A read
// goes through Read, which turns the name into a real path and returns a shared, immutable Parsed
// copy, either from a process-wide cache or built by Decode and Index. The exported getters look
// things up in that copy and hand results out through CopyValue or CopyList. The setters pass an
// edit on the plain line list to Modify, which locks, rereads, edits, encodes and renames a new
// file into place. Cache() is used only with CacheLock() held, and gWrites tells readers that
// older copies need checking.
enum class Encoding { kAnsi, kUtf8, kUtf8Bom, kUtf16 };

// The whole file as lines without their line ends. Comments, blank lines and unknown text stay in
// place, so an edit of one line leaves the text of the others as it was.
struct Ini {
  Encoding encoding = Encoding::kAnsi;
  std::vector<std::u16string> lines;
};

// Strips spaces and tabs only; a string of nothing else comes back empty.
std::u16string Trim(const std::u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return s.substr(b, e - b);
}

// The conversion yields 0 units both for invalid bytes and for empty input, so the empty string is
// accepted separately.
bool ValidUtf8(const std::string& s, bool* nonAscii) {
  *nonAscii = false;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  for (unsigned char c : s)
    if (c >= 0x80) *nonAscii = true;
  return n > 0 || s.empty();
}

Ini Decode(const std::string& bytes) {
  Ini ini;
  std::u16string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    ini.encoding = Encoding::kUtf16;
    // Code units are read low byte first from just after the two-byte mark; an odd last byte is
    // dropped.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    ini.encoding = Encoding::kUtf8Bom;
    text = QvUtf8ToUtf16(bytes.substr(3));
  } else {
    bool nonAscii = false;
    // Without a mark, bytes count as UTF-8 only if they are valid and hold something beyond ASCII.
    // Pure ASCII falls to the ANSI branch, and so does a file with an invalid sequence.
    if (ValidUtf8(bytes, &nonAscii) && nonAscii) {
      ini.encoding = Encoding::kUtf8;
      text = QvUtf8ToUtf16(bytes);
    } else {
      text = QvAnsiToUtf16(bytes);
    }
  }
  std::u16string line;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      ini.lines.push_back(line);
      line.clear();
      // A CR directly followed by LF is one line end, while a lone CR or LF also ends a line:
      // "a\r\n\r\nb" gives "a", "" and "b".
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line.push_back(c);
    }
  }
  // Only a last line without a line end is still pending here; a file that ends in a line break
  // gains no extra empty line.
  if (!line.empty()) ini.lines.push_back(line);
  return ini;
}

// Writes back in the encoding Decode found. Each line gets CR LF, so a file with other line ends
// is normalised by its first change.
std::string Encode(const Ini& ini) {
  std::u16string text;
  for (const auto& line : ini.lines) text += line + u"\r\n";
  switch (ini.encoding) {
    case Encoding::kUtf16: {
      std::string out = "\xFF\xFE";
      for (char16_t c : text) {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
      }
      return out;
    }
    case Encoding::kUtf8Bom: return "\xEF\xBB\xBF" + QvUtf16ToUtf8(text);
    case Encoding::kUtf8: return QvUtf16ToUtf8(text);
    case Encoding::kAnsi: break;
  }
  return QvUtf16ToAnsi(text);
}

// A line's role.
bool SectionName(const std::u16string& line, std::u16string* name) {
  std::u16string t = Trim(line);
  if (t.empty() || t[0] != u'[') return false;
  // Text after the bracket is ignored and a missing bracket takes the rest of the line. For
  // "[Fonts] x" the bracket is at 6, so 5 characters from index 1 give "Fonts".
  size_t close = t.find(u']');
  *name = Trim(t.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
  return true;
}

bool KeyValue(const std::u16string& line, std::u16string* key, std::u16string* value) {
  std::u16string t = Trim(line);
  if (t.empty() || t[0] == u';' || t[0] == u'[') return false;
  // The first equals sign splits the line: "a=b=c" is key "a" with value "b=c". A line without one
  // is a key with an empty value, and "=x" is no key at all.
  size_t eq = t.find(u'=');
  *key = Trim(t.substr(0, eq));
  *value = eq == std::u16string::npos ? u"" : Trim(t.substr(eq + 1));
  return !key->empty();
}

bool Same(const std::u16string& a, const std::u16string& b) { return QvEqualNoCase(a, b); }

// The lines [begin, end) of the first section called `name` (begin is the
// header); false when there is none.
bool FindSection(const Ini& ini, const std::u16string& name, size_t* begin, size_t* end) {
  std::u16string s;
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    if (!SectionName(ini.lines[i], &s) || !Same(s, name)) continue;
    // The section runs to the next header of whatever name, or to the end of the file. The name in
    // s is overwritten here, which is harmless once the match is made.
    size_t j = i + 1;
    while (j < ini.lines.size() && !SectionName(ini.lines[j], &s)) ++j;
    *begin = i;
    *end = j;
    return true;
  }
  return false;
}

// Searches after the header line and stops at the first match, so a repeated key is hidden by the
// earlier one. The outputs are set only on success.
bool FindKey(const Ini& ini, size_t begin, size_t end, const std::u16string& key, size_t* line,
             std::u16string* value) {
  std::u16string k, v;
  for (size_t i = begin + 1; i < end; ++i)
    if (KeyValue(ini.lines[i], &k, &v) && Same(k, key)) {
      *line = i;
      if (value) *value = v;
      return true;
    }
  return false;
}

std::u16string Unquote(const std::u16string& v) {
  // One matching pair of quotes comes off. The size test keeps a lone quote character from
  // counting as both ends.
  if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// The real path of an INI file name (a bare name lies in the Windows folder).
// A bare file name lies in the Windows folder.
std::u16string IniName(LPCWSTR fileName) {
  std::u16string name = fileName;
  // A separator or a drive colon marks a path that is used as given; "app.ini" becomes
  // "C:\Windows\app.ini".
  if (name.find_first_of(u"\\/:") == std::u16string::npos) name = u"C:\\Windows\\" + name;
  return name;
}

bool IniPath(LPCWSTR fileName, std::string* real) {
  // Must come before IniName, which builds a string from the pointer.
  if (!fileName || !*fileName) return qv::Fail(ERROR_INVALID_PARAMETER, false);
  return QvWindowsToLinuxPath(IniName(fileName).c_str(), real);
}

// A parsed file with the first section of each name and, in it, the first
// line of each key (names upper-cased).
struct Parsed {
  struct Section {
    size_t begin = 0, end = 0;
    // Upper-cased key to its index in ini.lines, not to the value; the line is split again when it
    // is asked for.
    std::unordered_map<std::u16string, size_t> keys;
    // GetPrivateProfileSectionW's lines: blanks trimmed, comments left out.
    std::vector<std::u16string> lines;
  };
  Ini ini;
  std::unordered_map<std::u16string, Section> sections;
  std::vector<std::u16string> names;  // every section header, in file order

  // The pointer leads into this object, so the caller must hold its shared_ptr for as long as it
  // uses the section.
  const Section* Find(LPCWSTR name) const {
    auto it = sections.find(QvUpper(name));
    return it != sections.end() ? &it->second : nullptr;
  }
};

std::shared_ptr<const Parsed> Index(Ini ini) {
  auto parsed = std::make_shared<Parsed>();
  parsed->ini = std::move(ini);
  const auto& lines = parsed->ini.lines;
  std::u16string s, k, v;
  // The section being filled, or null before the first header and inside a repeated section.
  // Elements of an unordered_map keep their address when it grows, so the pointer survives later
  // insertions.
  Parsed::Section* current = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (SectionName(lines[i], &s)) {
      parsed->names.push_back(s);
      if (current != nullptr) current->end = i;
      // A name seen before is not added, which leaves current null: the repeated section's lines
      // are skipped, though its header is still listed in names.
      auto [it, added] = parsed->sections.try_emplace(QvUpper(s));
      current = added ? &it->second : nullptr;
      if (current != nullptr) current->begin = i;
    } else if (current != nullptr) {
      const bool keyed = KeyValue(lines[i], &k, &v);
      // try_emplace leaves an existing entry alone, so the first line of a repeated key wins, as
      // in FindKey.
      if (keyed) current->keys.try_emplace(QvUpper(k), i);
      std::u16string t = Trim(lines[i]);
      if (!t.empty() && t[0] != u';')
        current->lines.push_back(keyed && t.find(u'=') != std::u16string::npos ? k + u"=" + v : std::move(t));
    }
  }
  if (current != nullptr) current->end = lines.size();
  return parsed;
}

// One parsed copy per file with the bytes it was parsed from, reused without
// reading while the file's inode, size and modification time are unchanged
// and this process wrote no INI file since. A copy made within kFreshNs of the
// modification time is reused only when the file still holds its bytes: a
// rewrite in the same clock tick would keep all three. A write leaves its own
// result here, so the reads that follow it parse nothing.
constexpr int64_t kFreshNs = 100'000'000;
// A new path arriving when this many are kept empties the whole cache; there is no ageing of
// single entries.
constexpr size_t kMaxCached = 64;

struct Cached {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  // The value of gWrites that the copy belongs to; a different current value rules out reuse on
  // the stat alone.
  uint64_t writes = 0;
  bool fresh = true;
  std::string bytes;
  std::shared_ptr<const Parsed> parsed;
};

// Raised by Modify before it replaces a file. It counts writes to all files together, so one write
// makes the next Read of each cached file go back to the bytes.
std::atomic<uint64_t> gWrites{0};

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<std::string, Cached>& Cache() {
  // Allocated once and not destroyed, so it can still be used while static objects are torn down
  // at exit.
  static auto* cache = new std::unordered_map<std::string, Cached>;
  return *cache;
}

int64_t Ns(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool Fresh(const struct stat& st) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // A file changed 40 ms ago gives 40,000,000, below the limit, so it is fresh. A modification
  // time in the future gives a negative difference and is fresh too.
  return Ns(now) - Ns(st.st_mtim) < kFreshNs;
}

// Keeps the parsed copy of the bytes the file holds now.
void Keep(const std::string& real, const struct stat& st, uint64_t writes, std::string bytes,
          std::shared_ptr<const Parsed> parsed) {
  std::lock_guard<std::mutex> guard(CacheLock());
  auto& cache = Cache();
  if (cache.size() >= kMaxCached && cache.find(real) == cache.end()) cache.clear();
  cache[real] = Cached{st.st_dev, st.st_ino, st.st_size, st.st_mtim, writes, Fresh(st), std::move(bytes), std::move(parsed)};
}

// The parsed copy kept for exactly these bytes, if any.
std::shared_ptr<const Parsed> KeptFor(const std::string& real, const std::string& bytes) {
  std::lock_guard<std::mutex> guard(CacheLock());
  auto it = Cache().find(real);
  // Compares the full contents and ignores the stat fields, so a file that was touched or replaced
  // with equal bytes needs no new parse.
  return it != Cache().end() && it->second.bytes == bytes ? it->second.parsed : nullptr;
}

bool Same(const Cached& c, const struct stat& st) {
  return c.device == st.st_dev && c.inode == st.st_ino && c.size == st.st_size &&
         Ns(c.modified) == Ns(st.st_mtim);
}

// The parsed file; null when it cannot be read (a missing file).
std::shared_ptr<const Parsed> Read(LPCWSTR fileName) {
  std::string real;
  if (!IniPath(fileName, &real)) return nullptr;
  // Taken before the file is looked at. If this process writes during the read, the copy is stored
  // under the old number and will not be reused unchecked.
  const uint64_t writes = gWrites.load();
  auto cached = [&](const struct stat& st) -> std::shared_ptr<const Parsed> {
    std::lock_guard<std::mutex> guard(CacheLock());
    auto it = Cache().find(real);
    if (it != Cache().end() && !it->second.fresh && it->second.writes == writes && Same(it->second, st))
      return it->second.parsed;
    return nullptr;
  };
  // A stat is all a reused copy costs; the file read is the one opened.
  struct stat st;
  if (stat(real.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  if (auto parsed = cached(st)) return parsed;
  int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // The path may have been replaced between stat and open, so the checks are made again on the
  // descriptor that is actually read.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  if (auto parsed = cached(st)) return parsed;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nullptr;
    if (n == 0) break;
    bytes.append(buffer, size_t(n));
  }
  // A fresh or outdated entry still saves the parse when its bytes match; storing it again below
  // also renews its stamps.
  std::shared_ptr<const Parsed> parsed = KeptFor(real, bytes);
  if (!parsed) parsed = Index(Decode(bytes));
  if (off_t(bytes.size()) != st.st_size) {
    // Changed while it was read: parsed as read, kept for nobody.
    std::lock_guard<std::mutex> guard(CacheLock());
    Cache().erase(real);
  } else {
    Keep(real, st, writes, std::move(bytes), parsed);
  }
  return parsed;
}

// Copies a double-zero list with the platform's cut rule.
DWORD CopyList(const std::vector<std::u16string>& names, LPWSTR out, DWORD size) {
  if (!out || size == 0) return 0;
  std::u16string list;
  for (const auto& n : names) list += n + u'\0';
  // Each name has its own terminator and one more ends the list: "ab" and "c" take 6 units, and
  // the result is 5, without the last one.
  list.push_back(u'\0');
  if (names.empty()) list = std::u16string(2, u'\0');
  if (list.size() <= size) {
    std::copy(list.begin(), list.end(), out);
    return names.empty() ? 0 : DWORD(list.size() - 1);
  }
  if (size < 2) {
    out[0] = 0;
    return 0;
  }
  // Cuts by units, not at a name boundary, and leaves room for two zeros. With size 5 the 6-unit
  // list above keeps "ab" and its zero, and 3 is returned.
  std::copy(list.begin(), list.begin() + (size - 2), out);
  out[size - 2] = 0;
  out[size - 1] = 0;
  return size - 2;
}

DWORD CopyValue(const std::u16string& value, LPWSTR out, DWORD size) {
  if (!out || size == 0) return 0;
  // One unit is reserved for the terminator: 10 characters into a size of 4 store 3 and return 3.
  // The zero-size check above keeps size - 1 from wrapping.
  size_t n = std::min<size_t>(value.size(), size - 1);
  std::copy(value.begin(), value.begin() + n, out);
  out[n] = 0;
  return DWORD(n);
}

// The records the platform keeps beside a file (its access list, attributes
// and creation time) go with the file when a write replaces it.
void KeepFileRecords(const std::string& from, const std::string& to) {
  std::vector<char> names(1024);
  ssize_t n = listxattr(from.c_str(), names.data(), names.size());
  // The first buffer was too small for the names: ask for the needed size and try once more.
  if (n < 0 && errno == ERANGE) {
    n = listxattr(from.c_str(), nullptr, 0);
    if (n > 0) {
      names.resize(size_t(n));
      n = listxattr(from.c_str(), names.data(), names.size());
    }
  }
  // The list is a run of zero-terminated names, so each step is the name's length plus one. An
  // error or an empty list skips the loop.
  for (ssize_t at = 0; n > 0 && at < n; at += ssize_t(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    if (std::strncmp(name, "user.qv.", 8) != 0) continue;
    const ssize_t size = getxattr(from.c_str(), name, nullptr, 0);
    if (size < 0) continue;
    // The extra byte gives an empty value a real buffer; a size of 0 would make getxattr report
    // the length instead of reading.
    std::vector<char> value(size_t(size) + 1);
    const ssize_t got = getxattr(from.c_str(), name, value.data(), value.size());
    if (got >= 0) setxattr(to.c_str(), name, value.data(), size_t(got), 0);
  }
}

// Changes the file under its lock and replaces it atomically. `change`
// returns false when it changed nothing.
template <class F>
BOOL Modify(LPCWSTR fileName, bool createIfMissing, F change) {
  // Reading, editing and renaming happen under one lock per path, so that of two writers the
  // second starts from the first one's result.
  std::string real;
  if (!IniPath(fileName, &real)) return FALSE;
  // The printer-driver folder takes writes from administrators only, as
  // every other file write there.
  std::u16string full;
  qv::WinPath win;
  if (QvFullWindowsPath(IniName(fileName).c_str(), &full) && qv::ParsePath(full.c_str(), &win) &&
      qv::DriverFolderWriteRefused(win))
    return FALSE;
  std::string root = QvSystemRoot();
  std::string locks = root + "/.locks";
  // Every user takes the locks of the files it writes: the folder is shared
  // like /tmp, and a lock made by another user is taken through a read-only
  // descriptor (flock needs no write access).
  if (mkdir(locks.c_str(), 0700) == 0) chmod(locks.c_str(), 01777);
  uint64_t hash = 0xCBF29CE484222325ull;
  // The path is upper-cased first, so spellings that differ only in case share a lock. Two paths
  // with the same hash would merely wait for each other.
  for (char c : QvUtf16ToUtf8(QvUpper(QvUtf8ToUtf16(real)))) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  // The lock is a separate file because the rename below gives the INI path a new inode, and a
  // lock on the old one would no longer hold back later writers.
  std::string lockPath = locks + "/ini-" + std::to_string(hash) + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd >= 0)
    fchmod(lockFd, 0644);
  else if (errno == EACCES)
    lockFd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (lockFd < 0) return QvErrorFromErrno(errno), FALSE;
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Closing the descriptor releases the lock, on each return from here on, after the new copy has
  // been kept.
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lockFd};

  Ini ini;
  std::string bytes;
  struct stat st;
  bool exists = stat(real.c_str(), &st) == 0;
  if (exists) {
    // The rename needs write access to the folder only, so a file without the owner's write bit
    // has to be refused here.
    if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return qv::Fail(ERROR_ACCESS_DENIED, FALSE);
    if (!qv::ReadWholeFile(real, &bytes)) return QvErrorFromErrno(errno), FALSE;
    std::shared_ptr<const Parsed> kept = KeptFor(real, bytes);
    // Copies the lines out of the shared Parsed, since readers in other threads may be using it.
    ini = kept ? kept->ini : Decode(bytes);
  } else if (!createIfMissing) {
    // Deleting from a file that does not exist has nothing to do and succeeds.
    return TRUE;
  }
  if (!change(ini)) return TRUE;
  // Every copy parsed before is suspect from here on.
  gWrites.fetch_add(1);
  std::string folder = real.substr(0, real.rfind('/'));
  struct stat fst;
  if (stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) return qv::Fail(ERROR_PATH_NOT_FOUND, FALSE);
  // Lies in the target's folder so that the rename stays on one file system, which makes it
  // atomic. Process and thread ids keep simultaneous writers apart.
  std::string temp = folder + "/.~qvini-" + std::to_string(getpid()) + "-" + std::to_string(GetCurrentThreadId());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return QvErrorFromErrno(errno), FALSE;
  fchmod(fd, exists ? (st.st_mode & 0777) : 0644);  // a new file is readable by every user
  std::string out = Encode(ini);
  bool ok = true;
  // write may take only part of the data, so the loop goes on from what was stored and repeats an
  // interrupted call.
  for (size_t done = 0; ok && done < out.size();) {
    ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  int error = errno;
  // The contents are flushed before the rename, so the name does not come to point at data that
  // has not reached the disk.
  ok = ok && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  // Copied onto the temporary file before the rename, so readers do not see the new file without
  // its records.
  if (ok && exists) KeepFileRecords(real, temp);
  if (!ok || rename(temp.c_str(), real.c_str()) != 0) {
    if (ok) error = errno;
    unlink(temp.c_str());
    QvErrorFromErrno(error ? error : EIO);
    return FALSE;
  }
  // What this write left is what the next read finds, unless another writer
  // replaces it first (the fresh copy's bytes are checked then).
  struct stat written;
  if (stat(real.c_str(), &written) == 0 && off_t(out.size()) == written.st_size)
    Keep(real, written, gWrites.load(), out, Index(Decode(out)));
  return TRUE;
}

}  // namespace

extern "C" {

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned,
                                      DWORD size, LPCWSTR fileName) {
  std::u16string fallback = Trim(defaultValue ? std::u16string(defaultValue) : u"");
  while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
  std::shared_ptr<const Parsed> parsed = Read(fileName);
  SetLastError(parsed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  // A null section asks for all section names, whatever the key; an unreadable file gives an empty
  // list.
  if (!section) return CopyList(parsed ? parsed->names : std::vector<std::u16string>{}, returned, size);
  const Parsed::Section* found = parsed ? parsed->Find(section) : nullptr;
  if (found == nullptr) return CopyValue(fallback, returned, size);
  const auto& lines = parsed->ini.lines;
  std::u16string k, v;
  if (!key) {
    std::vector<std::u16string> keys;
    // A null key lists the section's keys in file order, repeated ones included.
    for (size_t i = found->begin + 1; i < found->end; ++i)
      if (KeyValue(lines[i], &k, &v)) keys.push_back(k);
    return CopyList(keys, returned, size);
  }
  auto line = found->keys.find(QvUpper(key));
  if (line == found->keys.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyValue(fallback, returned, size);
  }
  KeyValue(lines[line->second], &k, &v);
  return CopyValue(Unquote(v), returned, size);
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  WCHAR buffer[64];
  // The value is cut to 63 characters. A missing key and an empty value both return 0 units and so
  // lead to the default.
  DWORD n = GetPrivateProfileStringW(section, key, u"", buffer, 64, fileName);
  return QvProfileValueInt(n == 0 ? nullptr : buffer, defaultValue);
}

// The default is used only for null or empty text. Otherwise the leading number counts: "12abc" is
// 12, "abc" is 0 and "0x1F" is 31. Large values wrap at 32 bits.
UINT WINAPI QvProfileValueInt(LPCWSTR text, INT defaultValue) {
  if (text == nullptr || text[0] == 0) return UINT(defaultValue);
  const WCHAR* p = text;
  while (*p == u' ' || *p == u'\t') ++p;
  bool negative = false;
  // Steps over either sign but notes only the minus; "-5" ends as 0 - 5, which is 4294967291
  // unsigned.
  if (*p == u'-' || *p == u'+') negative = *p++ == u'-';
  UINT value = 0;
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    for (p += 2;; ++p) {
      int d = (*p >= u'0' && *p <= u'9') ? *p - u'0' : (*p >= u'a' && *p <= u'f') ? *p - u'a' + 10
              : (*p >= u'A' && *p <= u'F') ? *p - u'A' + 10 : -1;
      if (d < 0) break;
      value = value * 16 + UINT(d);
    }
  } else {
    for (; *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + UINT(*p - u'0');
  }
  return negative ? 0u - value : value;
}

BOOL WINAPI WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (!section) return (key || value) ? qv::Fail(ERROR_INVALID_PARAMETER, FALSE) : TRUE;  // all null: a flush
  std::u16string s = section;
  // A null key removes the section and a null value removes the key. Only a call with both may
  // create the file.
  return Modify(fileName, key && value, [&](Ini& ini) {
    size_t begin, end;
    bool found = FindSection(ini, s, &begin, &end);
    if (!key) {
      if (!found) return false;
      // Takes the header and everything up to the next header, comments included.
      ini.lines.erase(ini.lines.begin() + long(begin), ini.lines.begin() + long(end));
      return true;
    }
    size_t line;
    std::u16string old;
    bool hasKey = found && FindKey(ini, begin, end, key, &line, &old);
    if (!value) {
      if (!hasKey) return false;
      ini.lines.erase(ini.lines.begin() + long(line));
      return true;
    }
    if (hasKey) {
      std::u16string k, v;
      KeyValue(ini.lines[line], &k, &v);
      // Keeps the key as the file spells it and drops blanks around the equals sign: setting
      // "size" to 3 turns "Size = 3" into "Size=3". If the line already reads so, nothing is
      // written.
      std::u16string text = k + u"=" + value;
      if (ini.lines[line] == text) return false;
      ini.lines[line] = text;
      return true;
    }
    std::u16string text = std::u16string(key) + u"=" + value;
    if (!found) {
      ini.lines.push_back(u"[" + s + u"]");
      ini.lines.push_back(text);
      return true;
    }
    // After the section's last non-blank line.
    size_t at = end;
    while (at > begin + 1 && Trim(ini.lines[at - 1]).empty()) --at;
    // With the header at 4, keys at 5 and 6, a blank at 7 and end 8, the new line goes in at 7,
    // before the blank. It cannot go above the header, since the search stops at begin + 1.
    ini.lines.insert(ini.lines.begin() + long(at), text);
    return true;
  });
}

DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR section, LPWSTR returned, DWORD size, LPCWSTR fileName) {
  if (!section) return qv::Fail(ERROR_INVALID_PARAMETER, DWORD(0));
  std::shared_ptr<const Parsed> parsed = Read(fileName);
  const Parsed::Section* found = parsed ? parsed->Find(section) : nullptr;
  // A missing file or section gives an empty list and the result 0.
  return CopyList(found != nullptr ? found->lines : std::vector<std::u16string>{}, returned, size);
}

BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR lines, LPCWSTR fileName) {
  if (!section) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::vector<std::u16string> entries;
  // Walks zero-terminated strings up to an empty one. A null pointer gives no entries too, but is
  // told apart below: null removes the section, an empty list only clears it.
  for (LPCWSTR p = lines; p && *p; p += std::char_traits<char16_t>::length(p) + 1) entries.push_back(p);
  std::u16string s = section;
  return Modify(fileName, lines != nullptr, [&](Ini& ini) {
    size_t begin, end;
    bool found = FindSection(ini, s, &begin, &end);
    if (!lines) {
      if (!found) return false;
      ini.lines.erase(ini.lines.begin() + long(begin), ini.lines.begin() + long(end));
      return true;
    }
    if (!found) {
      ini.lines.push_back(u"[" + s + u"]");
      ini.lines.insert(ini.lines.end(), entries.begin(), entries.end());
      return true;
    }
    // The header line stays and the body is replaced. Erasing after begin leaves that index valid
    // for the insertion.
    ini.lines.erase(ini.lines.begin() + long(begin) + 1, ini.lines.begin() + long(end));
    ini.lines.insert(ini.lines.begin() + long(begin) + 1, entries.begin(), entries.end());
    return true;
  });
}

DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR returned, DWORD size, LPCWSTR fileName) {
  // The null section selects the list of section names, so size and cut rules are those of
  // CopyList.
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, returned, size, fileName);
}

DWORD WINAPI GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size) {
  // A bare name, which IniName places in the Windows folder.
  return GetPrivateProfileStringW(section, key, defaultValue, returned, size, u"win.ini");
}
UINT WINAPI GetProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue) {
  return GetPrivateProfileIntW(section, key, defaultValue, u"win.ini");
}
BOOL WINAPI WriteProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value) {
  return WritePrivateProfileStringW(section, key, value, u"win.ini");
}

}  // extern "C"

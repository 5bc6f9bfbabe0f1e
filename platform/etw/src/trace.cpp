// The trace sink: providers, the enabling setting, and one line per record.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/objbase.h"
#include "etw/trace.h"
#include "win32/settings.h"
#include "win32/strings.h"

namespace {

// flags is worked out once at registration; a later change of QV_TRACE_ENABLE does not reach a
// provider that already exists.
struct Provider {
  std::string name;
  ULONG flags = 0;  // enabled flags
};

// Guards the provider map and g_next. Both statics are created on first use, so a provider can
// register from another file's static initialiser.
std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::map<TRACEHANDLE, Provider>& Providers() {
  static std::map<TRACEHANDLE, Provider> map;
  return map;
}
// Starts at 1 because handle 0 means no provider; it just counts up, so an ended handle is not
// given out again.
TRACEHANDLE g_next = 1;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// The whole text must be a number: "0x2" gives 2, while "2x", "0x", an empty text and a value too
// large for ULONG fail. *flags may already be changed on failure, so callers must drop it.
bool ParseFlags(const std::string& text, ULONG* flags) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    first += 2;
    base = 16;
  }
  auto r = std::from_chars(first, last, *flags, base);
  return r.ec == std::errc() && r.ptr == last && first != last;
}

// The flags QV_TRACE_ENABLE enables for a provider; entries that cannot be read are
// skipped.
ULONG EnabledFlags(REFGUID control) {
  const std::string setting = QvGetSetting("QV_TRACE_ENABLE");
  ULONG flags = 0;
  size_t start = 0;
  // The start may equal the size, as with an empty setting or after a trailing separator; that
  // turn sees an empty entry and skips it. The next start lies past the end and stops the loop.
  while (start <= setting.size()) {
    size_t end = setting.find_first_of(";,", start);
    if (end == std::string::npos) end = setting.size();
    const std::string entry = Trim(setting.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    const size_t colon = entry.find(':');
    const std::string who = Trim(entry.substr(0, colon));
    ULONG entryFlags = QV_TRACE_ERROR | QV_TRACE_WARNING | QV_TRACE_INFORMATION;
    if (colon != std::string::npos && !ParseFlags(Trim(entry.substr(colon + 1)), &entryFlags)) continue;
    bool match = who == "*";
    if (!match) {
      GUID g{};
      const std::u16string wide(who.begin(), who.end());
      // Comparing parsed GUIDs makes the case of the hex digits irrelevant. An entry like ":7"
      // names no provider and must not match.
      match = CLSIDFromString(wide.c_str(), &g) == S_OK && g == control && !who.empty();
    }
    // Matching entries add up: "*:1;{guid}:4" gives that provider 5. No entry can take a flag
    // away.
    if (match) flags |= entryFlags;
  }
  return flags;
}

// The most severe bit names the record, so flag 5 is written as "error".
const char* LevelWord(ULONG flag) {
  if (flag & QV_TRACE_ERROR) return "error";
  if (flag & QV_TRACE_WARNING) return "warning";
  return "info";
}

const char* BaseName(const char* file) {
  if (file == nullptr) return "?";
  const char* base = file;
  for (const char* p = file; *p != 0; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// Appends one line with a single write, so that the records of several
// processes sharing the file do not interleave within a line.
void WriteLine(const std::string& line) {
  // Read again for each record, so unlike the flags a new path takes effect at once.
  const std::string path = QvGetSetting("QV_TRACE_FILE");
  int fd = STDERR_FILENO;
  if (!path.empty()) {
    // O_APPEND places each write at the file's current end, even with several writers. A file that
    // cannot be opened falls back to standard error.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) fd = STDERR_FILENO;
  }
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    // A short write is continued; on an error the rest of the line is dropped and the caller is
    // not told.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (fd != STDERR_FILENO) ::close(fd);
}

}  // namespace

extern "C" ULONG QvTraceRegister(REFGUID controlGuid, const char* name, TRACEHANDLE* handle) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  Provider p;
  if (name != nullptr && *name != 0) {
    p.name = name;
  } else {
    // The text form of a GUID has 38 characters with its braces; the 39th is the terminator, which
    // the name leaves out.
    OLECHAR text[39];
    StringFromGUID2(controlGuid, text, 39);
    p.name.assign(text, text + 38);
  }
  // Done before the lock is taken, so reading the setting does not hold up other threads' records.
  p.flags = EnabledFlags(controlGuid);
  std::lock_guard<std::mutex> guard(Lock());
  *handle = g_next++;
  Providers().emplace(*handle, std::move(p));
  return ERROR_SUCCESS;
}

extern "C" ULONG QvTraceUnregister(TRACEHANDLE handle) {
  std::lock_guard<std::mutex> guard(Lock());
  return Providers().erase(handle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

extern "C" BOOL QvTraceEnabled(TRACEHANDLE handle, ULONG flag) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Providers().find(handle);
  return it != Providers().end() && (it->second.flags & flag) != 0;
}

extern "C" void QvTraceMessageV(TRACEHANDLE handle, ULONG flag, const char* file, int line, LPCWSTR format,
                                va_list args) {
  std::string name;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = Providers().find(handle);
    if (it == Providers().end() || (it->second.flags & flag) == 0) return;
    // Copied because another thread may unregister the provider once the lock is released;
    // formatting and writing then run without it.
    name = it->second.name;
  }
  std::u16string text;
  if (format != nullptr) {
    // A va_list can be walked just once, so measuring uses a copy and args stays fresh for the
    // real formatting.
    va_list measure;
    va_copy(measure, args);
    const int n = QvFormatW(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) {
      // The raw format is still recorded, so the message's place in the source can be found.
      text = u"(bad trace format) ";
      text += format;
    } else {
      // One extra unit for the terminator, cut off again after formatting.
      text.resize(static_cast<size_t>(n) + 1);
      QvFormatW(text.data(), text.size(), format, args);
      text.resize(static_cast<size_t>(n));
    }
  }
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  // Trailing breaks are already gone, so just inner ones become spaces: "a\r\nb" turns into "a",
  // two spaces, "b".
  for (char16_t& c : text)
    if (c == u'\n' || c == u'\r') c = u' ';
  std::string record = name + " " + LevelWord(flag) + " " + BaseName(file) + "(" + std::to_string(line) +
                       "): " + QvUtf16ToUtf8(text) + "\n";
  WriteLine(record);
}

extern "C" void QvTraceMessage(TRACEHANDLE handle, ULONG flag, const char* file, int line, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  QvTraceMessageV(handle, flag, file, line, format, args);
  va_end(args);
}

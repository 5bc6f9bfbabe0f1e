// RIP file names and OS paths. A drive device is named after the drive part
// of an OS path: %X% for drive X, %server/share% for \\server\share. In the
// device part and in the components of a RIP name a backslash takes the next
// character literally (\% and \/).
#include <cstring>

#include "pfile.h"

namespace {

// Text built in a caller's buffer that never writes past its size; `ok` falls
// to false on the first character that does not fit.
struct Out {
  char* text;
  size_t size;
  size_t length;
  bool ok = true;

  void put(char c) {
    if (!ok || length + 1 >= size) {
      ok = false;
      return;
    }
    text[length++] = c;
    text[length] = '\0';
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The drive part at the front of an OS path: "X:" or "\\server\share"
// (without what follows). Its length, 0 when there is none.
size_t drivePart(const char* path) {
  if (isLetter(path[0]) && path[1] == ':') return 2;
  if (path[0] == '\\' && path[1] == '\\') {
    const char* server = path + 2;
    const char* slash = std::strchr(server, '\\');
    if (!slash || slash == server || slash[1] == '\0' || slash[1] == '\\') return 0;
    const char* end = std::strchr(slash + 1, '\\');
    return end ? static_cast<size_t>(end - path) : std::strlen(path);
  }
  return 0;
}

// The end of the device part of a name that starts with '%': the closing
// unescaped '%', or null when there is none.
const char* deviceEnd(const char* name) {
  for (const char* p = name + 1; *p; ++p) {
    if (*p == '\\' && p[1]) {
      ++p;
      continue;
    }
    if (*p == '%') return p;
  }
  return nullptr;
}

// Appends the components of a RIP path (runs of slashes skipped, escapes
// resolved) joined by backslashes; a trailing slash leaves a trailing one.
void appendComponents(Out& out, const char* path, const char* end) {
  bool any = false;
  const char* p = path;
  while (p < end) {
    while (p < end && *p == '/') ++p;
    if (p >= end) {
      if (any && p > path && p[-1] == '/') out.put('\\');
      break;
    }
    if (any) out.put('\\');
    while (p < end && *p != '/') {
      if (*p == '\\' && p + 1 < end) ++p;
      out.put(*p++);
    }
    any = true;
  }
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A component that walks out of its folder or names a drive or a stream:
// dots and blanks only (with at least one dot), or one holding ':'.
bool escapingComponent(const char* begin, const char* end) {
  bool dot = false, other = false;
  for (const char* p = begin; p < end; ++p) {
    if (*p == ':') return true;
    if (*p == '.') dot = true;
    else if (*p != ' ') other = true;
  }
  return dot && !other;
}

}  // namespace

bool pfileToRIPPath(const char* osPath, char* out, size_t outSize) {
  if (!osPath || !out || outSize == 0) return false;
  char absolute[kPfilePathSize * 2];
  size_t drive = drivePart(osPath);
  const char* path = osPath;
  if (drive == 0) {
    char current[kPfilePathSize];
    if (!pfileCurrentFolder(current)) return false;
    size_t currentDrive = drivePart(current);
    size_t take = osPath[0] == '\\' ? currentDrive : std::strlen(current);
    if (currentDrive == 0 || take + std::strlen(osPath) >= sizeof absolute) return false;
    std::memcpy(absolute, current, take);
    std::strcpy(absolute + take, osPath);
    path = absolute;
    drive = drivePart(path);
    if (drive == 0) return false;
  }
  char* start = out;
  Out o{start, outSize, 0};
  start[0] = '\0';
  o.put('%');
  if (path[1] == ':') {
    o.put(upper(path[0]));
  } else {
    for (size_t i = 2; i < drive; ++i) o.put(path[i] == '\\' ? '/' : path[i]);
  }
  o.put("%/");
  const char* rest = path + drive;
  if (*rest == '\\') ++rest;
  for (; *rest; ++rest) o.put(*rest == '\\' ? '/' : *rest);
  if (!o.ok) out[0] = '\0';
  return o.ok;
}

int32_t ripNameToOSPath(const char* prefix, const char* name, char* out, size_t outSize) {
  if (!out || outSize == 0) return -1;
  if (!prefix) prefix = "";
  if (!name) name = "";
  size_t before = strnlen(out, outSize);
  if (before >= outSize) return -1;
  Out o{out, outSize, before};
  const char* path = prefix;
  if (prefix[0] == '%') {
    const char* end = deviceEnd(prefix);
    const char* deviceStop = end ? end : prefix + std::strlen(prefix);
    // Split the device part at unescaped slashes, escapes resolved.
    char parts[2][kPfilePathSize];
    size_t lengths[2] = {0, 0};
    int count = 0;
    bool tooMany = false, tooLong = false;
    const char* p = prefix + 1;
    while (p <= deviceStop) {
      if (p == deviceStop || *p == '/') {
        ++count;
        if (p == deviceStop) break;
        ++p;
        continue;
      }
      if (*p == '\\' && p + 1 < deviceStop) ++p;
      if (count >= 2) tooMany = true;
      else if (lengths[count] + 1 >= kPfilePathSize) tooLong = true;
      else parts[count][lengths[count]++] = *p;
      ++p;
    }
    if (!tooMany && !tooLong && count == 1 && lengths[0] == 1 && isLetter(parts[0][0])) {
      o.put(upper(parts[0][0]));
      o.put(":\\");
    } else if (!tooMany && !tooLong && count == 2 && lengths[0] > 0 && lengths[1] > 0) {
      o.put("\\\\");
      for (size_t i = 0; i < lengths[0]; ++i) o.put(parts[0][i]);
      o.put('\\');
      for (size_t i = 0; i < lengths[1]; ++i) o.put(parts[1][i]);
      o.put('\\');
    }
    path = end ? end + 1 : deviceStop;
  }
  size_t pathLength = std::strlen(path), nameLength = std::strlen(name);
  if (pathLength == 0) {
    appendComponents(o, name, name + nameLength);
  } else if (nameLength == 0) {
    appendComponents(o, path, path + pathLength);
  } else {
    // The prefix's path followed by the name, as one text.
    char joined[kPfilePathSize * 2];
    if (pathLength + nameLength >= sizeof joined) {
      o.ok = false;
    } else {
      std::memcpy(joined, path, pathLength);
      std::memcpy(joined + pathLength, name, nameLength + 1);
      appendComponents(o, joined, joined + pathLength + nameLength);
    }
  }
  if (!o.ok) {
    out[before] = '\0';
    return -1;
  }
  return static_cast<int32_t>(o.length - before);
}

int32_t ripDriveDeviceName(const char** cursor, char* out, size_t outSize) {
  if (!cursor || !*cursor || !out || outSize == 0) return -1;
  size_t before = strnlen(out, outSize);
  if (before >= outSize) return -1;
  Out o{out, outSize, before};
  const char* path = *cursor;
  size_t drive = drivePart(path);
  o.put('%');
  if (drive == 0) {
    o.put('/');
  } else if (path[1] == ':') {
    o.put(upper(path[0]));
  } else {
    for (size_t i = 2; i < drive; ++i) {
      char c = path[i];
      if (c == '%' || c == '/') o.put('\\');
      o.put(c == '\\' ? '/' : c);
    }
  }
  o.put('%');
  if (!o.ok) {
    out[before] = '\0';
    return -1;
  }
  const char* after = path + drive;
  if (drive && *after == '\\') ++after;
  *cursor = after;
  return static_cast<int32_t>(o.length - before);
}

const char* ripFileLeafName(const char* name) {
  if (!name) return name;
  const char* rest = name;
  if (name[0] == '%') {
    const char* end = deviceEnd(name);
    if (!end || end[1] == '\0') return name;
    rest = end + 1;
  }
  const char* leaf = rest;
  for (const char* p = rest; *p; ++p) {
    if (*p == '\\' && p[1]) {
      ++p;
      continue;
    }
    if (*p == '/') leaf = p + 1;
  }
  return leaf;
}

const char* osLeafName(const char* path) {
  if (!path) return path;
  const char* slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}

bool ripNameStaysBelowPrefix(const char* prefix, const char* name) {
  char base[kPfilePathSize] = "", full[kPfilePathSize] = "";
  if (ripNameToOSPath(prefix, "", base, sizeof base) < 0) return false;
  if (ripNameToOSPath(prefix, name, full, sizeof full) < 0) return false;
  size_t baseLength = std::strlen(base);
  if (std::strncmp(base, full, baseLength) != 0) return false;
  const char* rest = full + baseLength;
  bool rooted = (base[0] && base[1] == ':') || (base[0] == '\\' && base[1] == '\\');
  if (!rooted && isSeparator(rest[0])) return false;
  for (const char* p = rest;;) {
    const char* end = p;
    while (*end && !isSeparator(*end)) ++end;
    if (escapingComponent(p, end)) return false;
    if (!*end) break;
    p = end + 1;
  }
  return true;
}

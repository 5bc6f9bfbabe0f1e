// A ZIP file on disk, read through its central directory. Opening checks the
// whole structure: the end record, every directory entry, every local header
// and every entry's data against its sizes and CRC-32. Parts stored as
// interleaved pieces are joined. Part names compare without regard to case.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kxzip {

struct Entry {
  std::string name;           // as stored
  uint32_t crc = 0;
  uint64_t packedSize = 0, size = 0;
  uint64_t localOffset = 0, dataOffset = 0;
  uint16_t method = 0;
};

// A part: its pieces in order (one entry for an ordinary part).
struct Part {
  std::string name;           // with a leading slash, pieces joined
  std::vector<const Entry*> pieces;
  uint64_t size = 0;
};

class Archive {
 public:
  Archive() = default;
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Opens and checks the file. On failure `reason` tells what is wrong and
  // `where` names the entry (empty for the archive as a whole). The checked
  // content of each entry that `keep` names (when given), at most
  // kKeptLimit bytes in all, stays for the first read of its part, which
  // then need not inflate it again.
  bool open(const std::string& path, std::string& reason, std::string& where,
            const std::function<bool(const std::string&)>& keep = nullptr);
  static constexpr uint64_t kKeptLimit = 64u << 20;

  // A part by name ("/a/b" or "a/b"), or null.
  const Part* find(const std::string& name) const;
  const std::map<std::string, Part>& parts() const { return parts_; }
  // Reads a whole part, at most `limit` bytes. False on a read failure or a
  // larger part.
  bool read(const Part& part, std::string& out, uint64_t limit) const;
  // The same, taking the content kept since the check when there is one.
  bool take(const Part& part, std::string& out, uint64_t limit);

 private:
  bool checkEntry(Entry& e, std::string* content, std::string& reason);
  bool inflateEntry(const Entry& e, std::string* out, uint32_t* crc, std::string& reason) const;

  FILE* file_ = nullptr;
  uint64_t fileSize_ = 0;
  std::vector<Entry> entries_;
  std::map<std::string, Part> parts_;  // keyed by the lower-case name
  std::map<const Entry*, std::string> kept_;  // checked content not yet taken
};

// The lower-case form of a part name with a leading slash.
std::string partKey(const std::string& name);

}  // namespace kxzip

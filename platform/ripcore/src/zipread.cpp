// The checked ZIP reader of the package walker.
#include "zipread.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace kxzip {
namespace {

// Assembles the little-endian fields of ZIP records byte by byte, so neither the host's byte order
// nor the alignment of p matters: bytes 50 4b give 0x4b50.
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p) { return u16(p) | static_cast<uint32_t>(u16(p + 2)) << 16; }

// Seeks first, so callers need no particular file position but must not rely on the old one
// afterwards. A short read counts as failure.
bool readAt(FILE* f, uint64_t offset, void* buffer, size_t length) {
  if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, length, f) == length;
}

// "Documents/1/Pages/1.fpage/[3].last.piece" → "Documents/1/Pages/1.fpage",
// 3, last. False for a name that is not a piece.
bool pieceOf(const std::string& name, std::string& part, unsigned long& index, bool& last) {
  auto slash = name.rfind('/');
  if (slash == std::string::npos) return false;
  std::string leaf = name.substr(slash + 1);
  // The lowercase copy serves only the comparison, so "[0].PIECE" is recognised too; the part name
  // is cut from the original and keeps its case.
  std::string lower = leaf;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The shortest piece leaf, "[0].piece", has 9 characters.
  if (lower.size() < 9 || lower[0] != '[') return false;
  auto close = lower.find(']');
  // A closing bracket at index 10 at most leaves 1 to 9 digits, so the number stays below
  // 1000000000 and fits even a 32-bit long in stoul and in the cast to long in open().
  if (close == std::string::npos || close == 1 || close > 10) return false;
  for (size_t i = 1; i < close; ++i)
    if (lower[i] < '0' || lower[i] > '9') return false;
  std::string tail = lower.substr(close + 1);
  if (tail == ".piece") last = false;
  else if (tail == ".last.piece") last = true;
  else return false;
  index = std::stoul(lower.substr(1, close - 1));
  part = name.substr(0, slash);
  return true;
}

}  // namespace

// The key of parts_, for storing and lookup alike: "Documents/1.fpage" and "/documents/1.FPAGE"
// both become "/documents/1.fpage". Parts whose names differ only in case therefore collide.
std::string partKey(const std::string& name) {
  std::string key = name.empty() || name[0] != '/' ? "/" + name : name;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  return key;
}

Archive::~Archive() {
  if (file_) std::fclose(file_);
}

// Reads the end record, then the directory, then verifies every entry's data, and only then builds
// parts_. `where` stays empty when the refusal concerns the archive as a whole rather than one
// entry or part.
bool Archive::open(const std::string& path, std::string& reason, std::string& where,
                   const std::function<bool(const std::string&)>& keep) {
  where.clear();
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    reason = "cannot be read";
    return false;
  }
  if (fseeko(file_, 0, SEEK_END) != 0) {
    reason = "cannot be read";
    return false;
  }
  fileSize_ = static_cast<uint64_t>(ftello(file_));
  // 22 bytes is an end record without a comment, the least a ZIP file can hold. It also keeps the
  // start index of the search below from going negative.
  if (fileSize_ < 22) {
    reason = fileSize_ == 0 ? "empty file" : "not a ZIP file (no end record)";
    return false;
  }
  // The end record: the last signature whose comment reaches the end exactly.
  size_t tail = static_cast<size_t>(std::min<uint64_t>(fileSize_, 65535 + 22));
  std::vector<unsigned char> buf(tail);
  if (!readAt(file_, fileSize_ - tail, buf.data(), tail)) {
    reason = "cannot be read";
    return false;
  }
  long end = -1;
  // Searches backwards from the last place a record fits. With a 5-byte comment the match is at
  // tail - 27, as 27 + i must equal tail; a signature that merely occurs inside a comment normally
  // fails this sum.
  for (long i = static_cast<long>(tail) - 22; i >= 0; --i)
    if (u32(&buf[static_cast<size_t>(i)]) == 0x06054b50 &&
        static_cast<size_t>(i) + 22 + u16(&buf[static_cast<size_t>(i) + 20]) == tail) {
      end = i;
      break;
    }
  if (end < 0) {
    reason = "no end record (not a ZIP file, or cut)";
    return false;
  }
  const unsigned char* e = &buf[static_cast<size_t>(end)];
  uint64_t count = u16(e + 10);
  uint64_t dirSize = u32(e + 12), dirOffset = u32(e + 16);
  if (u16(e + 4) != 0 || u16(e + 6) != 0 || u16(e + 8) != count) {
    reason = "archive split over several disks";
    return false;
  }
  // Turns the index in the buffer into a file offset: for a file of 100000 bytes, tail is 65557,
  // and a record at index 65535 lies at 99978.
  uint64_t endOffset = fileSize_ - tail + static_cast<uint64_t>(end);
  if (count == 0xffff || dirSize == 0xffffffff || dirOffset == 0xffffffff) {
    reason = "ZIP64 archives are not read";
    return false;
  }
  // Both values come from 32-bit fields, so their 64-bit sum cannot wrap.
  if (dirOffset + dirSize > endOffset) {
    reason = "central directory outside the file (the file is cut)";
    return false;
  }
  std::vector<unsigned char> dir(static_cast<size_t>(dirSize));
  if (dirSize && !readAt(file_, dirOffset, dir.data(), dir.size())) {
    reason = "cannot be read";
    return false;
  }
  size_t at = 0;
  entries_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    // The fixed 46 bytes must lie inside the directory before any field is read; the three
    // variable lengths are checked again below, before the name is copied.
    if (at + 46 > dir.size() || u32(&dir[at]) != 0x02014b50) {
      reason = "damaged central directory";
      return false;
    }
    const unsigned char* c = &dir[at];
    Entry en;
    uint16_t flags = u16(c + 8);
    en.method = u16(c + 10);
    en.crc = u32(c + 16);
    en.packedSize = u32(c + 20);
    en.size = u32(c + 24);
    size_t nameLength = u16(c + 28), extraLength = u16(c + 30), commentLength = u16(c + 32);
    en.localOffset = u32(c + 42);
    if (at + 46 + nameLength + extraLength + commentLength > dir.size()) {
      reason = "damaged central directory";
      return false;
    }
    en.name.assign(reinterpret_cast<const char*>(c + 46), nameLength);
    at += 46 + nameLength + extraLength + commentLength;
    if (flags & 1) {
      reason = "encrypted entry";
      where = en.name;
      return false;
    }
    // 0 is stored and 8 is deflate, the two methods inflateEntry handles.
    if (en.method != 0 && en.method != 8) {
      reason = "unknown compression method";
      where = en.name;
      return false;
    }
    if (en.packedSize == 0xffffffff || en.size == 0xffffffff || en.localOffset == 0xffffffff) {
      reason = "ZIP64 entries are not read";
      where = en.name;
      return false;
    }
    entries_.push_back(std::move(en));
  }
  uint64_t keptBytes = 0;
  // From here on entries_ must not grow or move: kept_ is keyed by the addresses of its elements
  // and parts_ points to them.
  for (Entry& en : entries_) {
    std::string* content = nullptr;
    // keptBytes never exceeds kKeptLimit, so the subtraction cannot go below zero. An entry too
    // large for the remainder is still checked, only not kept.
    if (keep && en.size <= kKeptLimit - keptBytes && keep(en.name)) {
      content = &kept_[&en];
      keptBytes += en.size;
    }
    if (!checkEntry(en, content, reason)) {
      kept_.clear();
      where = en.name;
      return false;
    }
  }
  // Parts: ordinary entries, and pieces joined in order.
  struct Pieces {
    std::string name;
    std::map<unsigned long, const Entry*> pieces;
    long last = -1;
  };
  std::map<std::string, Pieces> pieced;
  for (const Entry& en : entries_) {
    if (en.name.empty() || en.name.back() == '/') continue;  // folders
    std::string partName;
    unsigned long index = 0;
    bool last = false;
    if (pieceOf(en.name, partName, index, last)) {
      Pieces& p = pieced[partKey(partName)];
      p.name = partName;
      // Refuses a repeated index, including "[1]" beside "[01]", and a second piece marked last.
      if (!p.pieces.emplace(index, &en).second || (last && p.last >= 0)) {
        reason = "piece stored twice";
        where = en.name;
        return false;
      }
      if (last) p.last = static_cast<long>(index);
      continue;
    }
    std::string key = partKey(en.name);
    if (parts_.count(key)) {
      reason = "part stored twice";
      where = en.name;
      return false;
    }
    parts_[key] = Part{"/" + en.name, {&en}, en.size};
  }
  for (auto& [key, p] : pieced) {
    // Distinct indices whose highest is last and whose number is last + 1 must be exactly 0 to
    // last. Indices 1, 2, 5 with last 2 pass the count (3) but fail on the highest.
    if (p.last < 0 || static_cast<unsigned long>(p.last) + 1 != p.pieces.size() ||
        p.pieces.rbegin()->first != static_cast<unsigned long>(p.last)) {
      reason = "interleaved part with missing pieces";
      where = p.name;
      return false;
    }
    if (parts_.count(key)) {
      reason = "part stored twice";
      where = p.name;
      return false;
    }
    Part part{"/" + p.name, {}, 0};
    // The map runs in index order, so pieces join correctly however the directory orders them.
    for (auto& [index, en] : p.pieces) {
      part.pieces.push_back(en);
      part.size += en->size;
    }
    parts_[key] = std::move(part);
  }
  return true;
}

// Compares the entry with its local header and unpacks it once in full, with or without `content`.
// It sets dataOffset, which inflateEntry needs, so it must run before any read of the entry.
bool Archive::checkEntry(Entry& e, std::string* content, std::string& reason) {
  unsigned char local[30];
  if (e.localOffset + 30 > fileSize_ || !readAt(file_, e.localOffset, local, 30) || u32(local) != 0x04034b50) {
    reason = "local header missing (the file is cut)";
    return false;
  }
  uint64_t nameLength = u16(local + 26), extraLength = u16(local + 28);
  std::string localName(nameLength, '\0');
  if (!readAt(file_, e.localOffset + 30, localName.data(), nameLength) || localName != e.name) {
    reason = "local header does not match the directory";
    return false;
  }
  // The extra field's length is taken from the local header, since it may differ from the
  // directory's. Offset 100, name 10 and extra 4 put the data at 144.
  e.dataOffset = e.localOffset + 30 + nameLength + extraLength;
  if (e.dataOffset + e.packedSize > fileSize_) {
    reason = "entry data cut";
    return false;
  }
  // The stored branch of inflateEntry copies packedSize bytes and relies on this equality to stay
  // within size.
  if (e.method == 0 && e.packedSize != e.size) {
    reason = "stored entry with two sizes";
    return false;
  }
  uint32_t crc = 0;
  if (content) content->reserve(static_cast<size_t>(e.size));
  if (!inflateEntry(e, content, &crc, reason)) return false;
  if (crc != e.crc) {
    reason = "CRC-32 error";
    return false;
  }
  return true;
}

// Unpacks from the shared file handle, appending to `out` when given, so successive pieces join.
// It reports the CRC only on success and leaves comparing it to the caller.
bool Archive::inflateEntry(const Entry& e, std::string* out, uint32_t* crc, std::string& reason) const {
  uLong sum = crc32(0, nullptr, 0);
  unsigned char in[16384], buffer[32768];
  uint64_t left = e.packedSize, produced = 0;
  if (fseeko(file_, static_cast<off_t>(e.dataOffset), SEEK_SET) != 0) {
    reason = "cannot be read";
    return false;
  }
  // Stops data that outgrows the directory's size before it is appended: with size 40000, a block
  // of 32768 passes, and a further 10000 is refused at 42768.
  auto take = [&](const unsigned char* data, size_t n) {
    produced += n;
    if (produced > e.size) return false;
    sum = crc32(sum, data, static_cast<uInt>(n));
    if (out) out->append(reinterpret_cast<const char*>(data), n);
    return true;
  };
  if (e.method == 0) {
    while (left) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof in));
      if (std::fread(in, 1, n, file_) != n) {
        reason = "entry data cut";
        return false;
      }
      left -= n;
      take(in, n);
    }
  } else {
    z_stream z{};
    // Negative window bits select raw deflate, as ZIP entries carry no zlib header or trailer.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      reason = "out of memory";
      return false;
    }
    int r = Z_OK;
    while (r != Z_STREAM_END) {
      if (z.avail_in == 0) {
        if (left == 0) break;
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof in));
        if (std::fread(in, 1, n, file_) != n) break;
        left -= n;
        z.next_in = in;
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      r = inflate(&z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) break;
      if (!take(buffer, sizeof buffer - z.avail_out)) {
        // Overrides a possible Z_STREAM_END, so the test after the loop fails even if the stream
        // ended in this block.
        r = Z_DATA_ERROR;
        break;
      }
      if (r == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END) {
      reason = "compressed data damaged or cut";
      return false;
    }
  }
  // Catches the opposite case, data that ends short of the stated size.
  if (produced != e.size) {
    reason = "entry size does not match its data";
    return false;
  }
  *crc = static_cast<uint32_t>(sum);
  return true;
}

const Part* Archive::find(const std::string& name) const {
  auto it = parts_.find(partKey(name));
  return it == parts_.end() ? nullptr : &it->second;
}

// Hands over content kept by open() by moving it out, so this works once per part; a later call
// unpacks from the file again. Parts made of several pieces go to read().
bool Archive::take(const Part& part, std::string& out, uint64_t limit) {
  if (part.pieces.size() == 1 && part.size <= limit) {
    auto it = kept_.find(part.pieces[0]);
    if (it != kept_.end()) {
      out = std::move(it->second);
      kept_.erase(it);
      return true;
    }
  }
  return read(part, out, limit);
}

bool Archive::read(const Part& part, std::string& out, uint64_t limit) const {
  out.clear();
  // Tests the total of all pieces before memory is reserved; on refusal `out` is empty.
  if (part.size > limit) return false;
  out.reserve(static_cast<size_t>(part.size));
  std::string reason;
  for (const Entry* e : part.pieces) {
    uint32_t crc = 0;
    // The CRC is compared again because the file is read anew. On failure `out` may hold the
    // pieces unpacked so far.
    if (!inflateEntry(*e, &out, &crc, reason) || crc != e->crc) return false;
  }
  return true;
}

}  // namespace kxzip

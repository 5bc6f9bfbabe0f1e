// The ZIP archive writer (see zip_writer.h). Layouts, all little-endian:
//   local header     50 4B 03 04, version, flags, method, time, date, CRC,
//                    sizes (0 when a data descriptor follows the data),
//                    name length, extra length, name, extra
//   data descriptor  50 4B 07 08, CRC, compressed size, size (8 bytes each
//                    for a ZIP64 entry, 4 otherwise)
//   central header   50 4B 01 02, made by, version, flags, method, time,
//                    date, CRC, sizes, name, extra and comment lengths, disk,
//                    attributes, local header offset, name, extra (ZIP64:
//                    id 1 with the size, compressed size and offset that do
//                    not fit in 32 bits)
//   end records      ZIP64 end of central directory and its locator when
//                    the count, size or offset of the directory needs them,
//                    then the end of central directory.
#include "zip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace qv::xps {
namespace {

constexpr size_t kBuffer = 0x10000;
// The directory records' buffer: small, so that a small job's records and a
// large one's take the same memory.
constexpr size_t kRecordBuffer = 0x4000;
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFF;
constexpr uint16_t kVersion = 20;       // deflate, data descriptors
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kDescriptorFlag = 0x0008, kUtf8Flag = 0x0800;
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, 00:00
// An entry whose size may come near 4 GiB gets ZIP64 sizes from the start:
// the local header must say so before its compressed size is known.
constexpr uint64_t kZip64Hint = 0xFF000000ull;
// The most an entry's data may come to and still be held until its end.
constexpr size_t kHold = 1 << 20;

void Le16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}
void Le32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Le64(std::string* s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

int OpenDefaultTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/qvzip-XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) unlink(pattern.c_str());
  return fd;
}

SpillFile::~SpillFile() {
  if (m_fd >= 0) close(m_fd);
}

bool SpillFile::Flush() {
  if (m_buffer.empty()) return !m_failed;
  if (m_fd < 0 && !m_failed) {
    m_fd = m_open();
    m_failed = m_fd < 0;
  }
  if (m_failed || !WriteAll(m_fd, m_buffer.data(), m_buffer.size())) return !(m_failed = true);
  m_flushed += m_buffer.size();
  m_buffer.clear();
  return true;
}

bool SpillFile::Append(const void* data, size_t n) {
  if (m_failed) return false;
  if (m_buffer.capacity() < kRecordBuffer) m_buffer.reserve(kRecordBuffer);
  if (m_buffer.size() + n > kRecordBuffer && !Flush()) return false;
  m_buffer.append(static_cast<const char*>(data), n);
  return true;
}

bool SpillFile::ReadAt(uint64_t offset, void* out, size_t n) {
  if (m_failed || offset > Size() || n > Size() - offset) return false;
  char* to = static_cast<char*>(out);
  while (n > 0 && offset < m_flushed) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, m_flushed - offset));
    ssize_t got = pread(m_fd, to, want, static_cast<off_t>(offset));
    if (got <= 0) return false;
    to += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  if (n > 0) std::memcpy(to, m_buffer.data() + (offset - m_flushed), n);
  return true;
}

ZipWriter::~ZipWriter() {
  for (auto& entry : m_deflaters) deflateEnd(&entry.second);
  if (m_fd >= 0) close(m_fd);
}

bool ZipWriter::Open(const std::string& path) {
  if (Opened()) return false;
  m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  m_out.reserve(kBuffer);
  return m_fd >= 0;
}

bool ZipWriter::Open(WriteFn write) {
  if (Opened() || !write) return false;
  m_write = std::move(write);
  m_out.reserve(kBuffer);
  return true;
}

bool ZipWriter::Emit(const char* data, size_t n) {
  if (n == 0) return true;
  return m_write ? m_write(data, n) : WriteAll(m_fd, data, n);
}

bool ZipWriter::FlushOut() {
  if (m_failed || !Opened()) return false;
  if (!Emit(m_out.data(), m_out.size())) return !(m_failed = true);
  m_out.clear();
  return true;
}

bool ZipWriter::Put(const void* data, size_t n) {
  if (m_failed || !Opened()) return false;
  if (m_out.size() + n > kBuffer && !FlushOut()) return false;
  if (n >= kBuffer) {
    if (!Emit(static_cast<const char*>(data), n)) return !(m_failed = true);
  } else {
    m_out.append(static_cast<const char*>(data), n);
  }
  m_offset += n;
  return true;
}

bool ZipWriter::Begin(const std::string& name, int level, uint64_t sizeHint, uint32_t tag, uint64_t owner) {
  if (m_open || m_failed || !Opened() || name.empty() || name.size() > kMax16) return false;
  m_deflater = nullptr;
  m_predeflated = false;
  if (level != 0) {
    auto found = m_deflaters.find(level);
    if (found == m_deflaters.end()) {
      // zlib's state points back at its stream: it is made in place.
      found = m_deflaters.emplace(level, z_stream{}).first;
      if (deflateInit2(&found->second, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        m_deflaters.erase(found);
        return false;
      }
    } else if (deflateReset(&found->second) != Z_OK) {
      return false;
    }
    m_deflater = &found->second;
  }
  StartEntry(name, sizeHint, tag, owner);
  m_entry.method = m_deflater ? Z_DEFLATED : 0;
  if (m_deflater) m_entry.flags |= level == 9 ? 0x2 : level == 1 ? 0x6 : 0;
  // An entry that may pass 4 GiB says so in its header at once; any other
  // is held until it ends or outgrows the hold.
  m_holding = m_entry.version != kVersionZip64;
  m_open = m_holding || PutLocalHeader(false);
  return m_open;
}

bool ZipWriter::BeginDeflated(const std::string& name, uint32_t crc, uint64_t compressedSize, uint64_t size,
                              uint32_t tag, uint64_t owner) {
  if (m_open || m_failed || !Opened() || name.empty() || name.size() > kMax16) return false;
  if (size >= kMax32 || compressedSize >= kMax32) return false;
  m_deflater = nullptr;
  m_predeflated = true;
  m_holding = false;
  StartEntry(name, 0, tag, owner);
  m_entry.method = Z_DEFLATED;
  m_entry.crc = crc;
  m_entry.compressedSize = compressedSize;
  m_entry.size = size;
  m_open = PutLocalHeader(true);
  m_announced = compressedSize;
  m_entry.compressedSize = 0;  // counts the bytes that come
  return m_open;
}

void ZipWriter::StartEntry(const std::string& name, uint64_t sizeHint, uint32_t tag, uint64_t owner) {
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  m_entry = Record{};
  m_entry.offset = m_offset;
  m_entry.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  m_entry.tag = tag;
  m_entry.owner = owner;
  m_entry.flags = ascii ? 0 : kUtf8Flag;
  m_entry.nameSize = static_cast<uint16_t>(name.size());
  m_entry.version = sizeHint >= kZip64Hint ? kVersionZip64 : kVersion;
  m_name = name;
  m_held.clear();
}

bool ZipWriter::PutLocalHeader(bool sized) {
  bool zip64 = m_entry.version == kVersionZip64;
  if (!sized) m_entry.flags |= kDescriptorFlag;
  std::string header;
  header.reserve(30 + m_name.size() + 20);
  Le32(&header, 0x04034B50);
  Le16(&header, m_entry.version);
  Le16(&header, m_entry.flags);
  Le16(&header, m_entry.method);
  Le16(&header, 0);  // time
  Le16(&header, kDosDate);
  Le32(&header, sized ? m_entry.crc : 0);
  Le32(&header, zip64 ? kMax32 : sized ? static_cast<uint32_t>(m_entry.compressedSize) : 0);
  Le32(&header, zip64 ? kMax32 : sized ? static_cast<uint32_t>(m_entry.size) : 0);
  Le16(&header, m_entry.nameSize);
  Le16(&header, zip64 ? 20 : 0);
  header += m_name;
  if (zip64) {
    Le16(&header, 1);
    Le16(&header, 16);
    Le64(&header, 0);
    Le64(&header, 0);
  }
  return Put(header.data(), header.size());
}

bool ZipWriter::PutData(const void* data, size_t n) {
  if (m_holding) {
    if (m_held.size() + n <= kHold) {
      m_held.append(static_cast<const char*>(data), n);
      return true;
    }
    // Too large to hold: the header goes out with a descriptor to follow.
    m_holding = false;
    if (!PutLocalHeader(false) || !Put(m_held.data(), m_held.size())) return false;
    m_held.clear();
  }
  return Put(data, n);
}

bool ZipWriter::Deflate(const void* data, size_t size, int flush) {
  z_stream& z = *m_deflater;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z.avail_in = static_cast<uInt>(size);
  if (m_compressed.size() != kBuffer) m_compressed.resize(kBuffer);
  do {
    z.next_out = reinterpret_cast<Bytef*>(m_compressed.data());
    z.avail_out = static_cast<uInt>(m_compressed.size());
    if (deflate(&z, flush) == Z_STREAM_ERROR) return false;
    size_t have = m_compressed.size() - z.avail_out;
    if (have && !PutData(m_compressed.data(), have)) return false;
    m_entry.compressedSize += have;
  } while (z.avail_out == 0);
  return true;
}

bool ZipWriter::Write(const void* data, size_t size) {
  if (!m_open || m_predeflated) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // zlib counts in 32 bits.
    size_t n = std::min<size_t>(size, 1u << 30);
    m_entry.crc = static_cast<uint32_t>(crc32(m_entry.crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
    m_entry.size += n;
    bool ok = m_deflater ? Deflate(p, n, Z_NO_FLUSH) : PutData(p, n);
    if (!ok) return false;
    if (!m_deflater) m_entry.compressedSize += n;
    p += n;
    size -= n;
  }
  return true;
}

bool ZipWriter::WriteDeflated(const void* data, size_t size) {
  if (!m_open || !m_predeflated || !Put(data, size)) return false;
  m_entry.compressedSize += size;
  return true;
}

bool ZipWriter::End(uint64_t* record) {
  if (!m_open) return false;
  m_open = false;
  if (m_deflater && !Deflate(nullptr, 0, Z_FINISH)) return false;
  m_deflater = nullptr;
  bool zip64 = m_entry.version == kVersionZip64;
  // Sizes that do not fit an entry started without ZIP64 sizes.
  if (!zip64 && (m_entry.size >= kMax32 || m_entry.compressedSize >= kMax32)) return false;
  if (m_predeflated) {
    // The header carried the sizes: the data must be as long as it said.
    m_predeflated = false;
    if (m_entry.compressedSize != m_announced) return !(m_failed = true);
  } else if (m_holding) {
    // The whole entry was held: its header carries the sizes.
    m_holding = false;
    if (!PutLocalHeader(true) || !Put(m_held.data(), m_held.size())) return false;
    m_held.clear();
  } else if (!PutDescriptor()) {
    return false;
  }
  uint64_t at = m_records.Size();
  if (!m_records.Append(&m_entry, sizeof m_entry) || !m_records.Append(m_name.data(), m_name.size())) return false;
  ++m_entries;
  if (record) *record = at;
  return true;
}

bool ZipWriter::PutDescriptor() {
  bool zip64 = m_entry.version == kVersionZip64;
  std::string descriptor;
  Le32(&descriptor, 0x08074B50);
  Le32(&descriptor, m_entry.crc);
  if (zip64) {
    Le64(&descriptor, m_entry.compressedSize);
    Le64(&descriptor, m_entry.size);
  } else {
    Le32(&descriptor, static_cast<uint32_t>(m_entry.compressedSize));
    Le32(&descriptor, static_cast<uint32_t>(m_entry.size));
  }
  return Put(descriptor.data(), descriptor.size());
}

bool ZipWriter::ReadRecord(uint64_t at, Record* r, std::string* name) {
  if (!m_records.ReadAt(at, r, sizeof *r)) return false;
  name->resize(r->nameSize);
  return m_records.ReadAt(at + sizeof *r, name->data(), name->size());
}

bool ZipWriter::NameOf(uint64_t record, std::string* name) {
  Record r;
  return ReadRecord(record, &r, name);
}

bool ZipWriter::NameAndOwnerOf(uint64_t record, std::string* name, uint64_t* owner) {
  Record r;
  if (!ReadRecord(record, &r, name)) return false;
  *owner = r.owner;
  return true;
}

bool ZipWriter::Drop(uint64_t record) {
  if (m_dropped.count(record)) return false;
  // Only the start of a record names it.
  bool found = false;
  WalkRecords([&](uint64_t at, const Record&, const std::string&) {
    found = at == record;
    return at < record;
  });
  if (!found) return false;
  m_dropped.insert(record);
  --m_entries;
  return true;
}

bool ZipWriter::ForEachEntry(const std::function<void(uint64_t, const std::string&, uint32_t)>& f) {
  return WalkRecords([&](uint64_t at, const Record& r, const std::string& name) {
    f(at, name, r.tag);
    return true;
  });
}

bool ZipWriter::WalkRecords(const std::function<bool(uint64_t, const Record&, const std::string&)>& f) {
  // Read in large pieces: one read per record would cost a system call each.
  std::string window;
  uint64_t windowStart = 0, at = 0, end = m_records.Size();
  auto read = [&](uint64_t offset, size_t n, const char** out) {
    if (offset < windowStart || offset + n > windowStart + window.size()) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(kBuffer, n), end - offset));
      if (want < n) return false;
      window.resize(want);
      if (!m_records.ReadAt(offset, window.data(), want)) return false;
      windowStart = offset;
    }
    *out = window.data() + (offset - windowStart);
    return true;
  };
  std::string name;
  while (at < end) {
    const char* p;
    Record r;
    if (!read(at, sizeof r, &p)) return false;
    std::memcpy(&r, p, sizeof r);
    if (!read(at + sizeof r, r.nameSize, &p)) return false;
    name.assign(p, r.nameSize);
    if (!m_dropped.count(at) && !f(at, r, name)) return false;
    at += sizeof r + r.nameSize;
  }
  return true;
}

bool ZipWriter::WriteCentralDirectory() {
  uint64_t start = m_offset;
  std::string header, extra;
  bool ok = WalkRecords([&](uint64_t, const Record& r, const std::string& name) {
    bool bigSize = r.size >= kMax32 || r.compressedSize >= kMax32, bigOffset = r.offset >= kMax32;
    extra.clear();
    if (bigSize || bigOffset) {
      Le16(&extra, 1);
      Le16(&extra, static_cast<uint16_t>((bigSize ? 16 : 0) + (bigOffset ? 8 : 0)));
      if (bigSize) {
        Le64(&extra, r.size);
        Le64(&extra, r.compressedSize);
      }
      if (bigOffset) Le64(&extra, r.offset);
    }
    uint16_t version = extra.empty() ? r.version : kVersionZip64;
    header.clear();
    Le32(&header, 0x02014B50);
    Le16(&header, kVersionZip64);  // made by: this version, MS-DOS attributes
    Le16(&header, version);
    Le16(&header, r.flags);
    Le16(&header, r.method);
    Le16(&header, 0);
    Le16(&header, kDosDate);
    Le32(&header, r.crc);
    Le32(&header, bigSize ? kMax32 : static_cast<uint32_t>(r.compressedSize));
    Le32(&header, bigSize ? kMax32 : static_cast<uint32_t>(r.size));
    Le16(&header, r.nameSize);
    Le16(&header, static_cast<uint16_t>(extra.size()));
    Le16(&header, 0);  // comment
    Le16(&header, 0);  // disk
    Le16(&header, 0);  // internal attributes
    Le32(&header, 0);  // external attributes
    Le32(&header, bigOffset ? kMax32 : static_cast<uint32_t>(r.offset));
    header += name;
    header += extra;
    return Put(header.data(), header.size());
  });
  if (!ok) return false;
  uint64_t size = m_offset - start;
  std::string tail;
  bool zip64 = m_entries >= kMax16 || size >= kMax32 || start >= kMax32;
  if (zip64) {
    uint64_t record = m_offset;
    Le32(&tail, 0x06064B50);
    Le64(&tail, 44);  // the record's size after this field
    Le16(&tail, kVersionZip64);
    Le16(&tail, kVersionZip64);
    Le32(&tail, 0);
    Le32(&tail, 0);
    Le64(&tail, m_entries);
    Le64(&tail, m_entries);
    Le64(&tail, size);
    Le64(&tail, start);
    Le32(&tail, 0x07064B50);
    Le32(&tail, 0);
    Le64(&tail, record);
    Le32(&tail, 1);
  }
  Le32(&tail, 0x06054B50);
  Le16(&tail, 0);
  Le16(&tail, 0);
  Le16(&tail, m_entries >= kMax16 ? kMax16 : static_cast<uint16_t>(m_entries));
  Le16(&tail, m_entries >= kMax16 ? kMax16 : static_cast<uint16_t>(m_entries));
  Le32(&tail, size >= kMax32 ? kMax32 : static_cast<uint32_t>(size));
  Le32(&tail, start >= kMax32 ? kMax32 : static_cast<uint32_t>(start));
  Le16(&tail, 0);
  return Put(tail.data(), tail.size());
}

bool ZipWriter::Finish() {
  if (m_open || m_failed || !Opened()) return false;
  bool ok = WriteCentralDirectory() && FlushOut();
  if (m_fd >= 0) ok = close(m_fd) == 0 && ok;
  m_fd = -1;
  m_write = nullptr;
  return ok;
}

}  // namespace qv::xps

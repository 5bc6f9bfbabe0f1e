// A ZIP archive written front to back. An entry's data (stored, or deflated
// with one zlib stream per level kept for the whole archive) is held until
// the entry ends and then goes out behind a local header that gives its CRC
// and sizes, so that a reader walking the archive from the front steps over
// it without inflating it; so does data handed over already deflated. Data
// that outgrows the hold (1 MiB) goes out as it comes, behind a header
// without sizes, and a data descriptor follows it. The central directory is
// kept as one compact record per entry in an unnamed temporary file, not in
// memory, and written at Finish, with ZIP64 records wherever an offset, a
// size or the entry count needs them: what the writer holds does not grow
// with the number of entries. The archive goes to a file or through a write
// function.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace qv::xps {

// Opens an unnamed temporary file: its descriptor, or -1.
using TemporaryFileOpener = int (*)();
// The default: a file made and unlinked in $TMPDIR, else /tmp.
int OpenDefaultTemporaryFile();

// Bytes appended to an unnamed temporary file through a buffer, readable at
// any offset while it grows.
class SpillFile {
 public:
  explicit SpillFile(TemporaryFileOpener open = nullptr) : m_open(open ? open : OpenDefaultTemporaryFile) {}
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  bool Append(const void* data, size_t n);
  // Exactly n bytes at offset; false when they are not all there.
  bool ReadAt(uint64_t offset, void* out, size_t n);
  uint64_t Size() const { return m_flushed + m_buffer.size(); }

 private:
  bool Flush();
  TemporaryFileOpener m_open;
  int m_fd = -1;
  bool m_failed = false;
  uint64_t m_flushed = 0;  // bytes in the file; the rest is in m_buffer
  std::string m_buffer;
};

class ZipWriter {
 public:
  // Takes bytes of the archive in order: true when all of them arrived.
  using WriteFn = std::function<bool(const void* data, size_t size)>;

  // The directory's records wait in a temporary file that `openTemporary`
  // makes (null: OpenDefaultTemporaryFile).
  explicit ZipWriter(TemporaryFileOpener openTemporary = nullptr) : m_records(openTemporary) {}
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Creates (or empties) the archive at a Linux path.
  bool Open(const std::string& path);
  // Writes the archive through `write`; a write that fails fails the archive.
  bool Open(WriteFn write);
  // Starts an entry of a UTF-8 name: level 0 stores it, 1-9 or
  // Z_DEFAULT_COMPRESSION deflates it. `sizeHint` is the size the caller
  // means to write (an entry near 4 GiB gets ZIP64 sizes); `tag` is kept
  // with the entry's record for ForEachEntry, `owner` for OwnerOf.
  bool Begin(const std::string& name, int level, uint64_t sizeHint, uint32_t tag, uint64_t owner = 0);
  bool Write(const void* data, size_t size);
  // Starts an entry whose data comes already deflated (raw deflate, no zlib
  // header) with the CRC, compressed size and size of the data; the bytes
  // follow through WriteDeflated, exactly compressedSize of them.
  bool BeginDeflated(const std::string& name, uint32_t crc, uint64_t compressedSize, uint64_t size, uint32_t tag,
                     uint64_t owner = 0);
  bool WriteDeflated(const void* data, size_t size);
  // Ends the entry; *record (may be null) names its record for NameOf.
  bool End(uint64_t* record = nullptr);
  // The name of the entry a record belongs to.
  bool NameOf(uint64_t record, std::string* name);
  // The name and the owner given to Begin.
  bool NameAndOwnerOf(uint64_t record, std::string* name, uint64_t* owner);
  // Leaves an ended entry out of the directory; its bytes stay in the
  // archive, unlisted. False for a record that is not an entry's.
  bool Drop(uint64_t record);
  // f(record, name, tag) for every entry so far (but those dropped), in the
  // order written.
  bool ForEachEntry(const std::function<void(uint64_t, const std::string&, uint32_t)>& f);
  // Writes the central directory and closes the archive.
  bool Finish();

 private:
  // The fixed part of an entry's record in the spill file; the name follows.
  struct Record {
    uint64_t offset, compressedSize, size;
    uint32_t crc, tag;
    uint16_t method, flags, nameSize, version;
    uint64_t owner;
  };
  static_assert(sizeof(Record) == 48);

  bool Opened() const { return m_fd >= 0 || m_write; }
  // Bytes straight to the target.
  bool Emit(const char* data, size_t n);
  bool Put(const void* data, size_t n);
  // The open entry's data: held while the entry is held, else put out.
  bool PutData(const void* data, size_t n);
  void StartEntry(const std::string& name, uint64_t sizeHint, uint32_t tag, uint64_t owner);
  // The open entry's local header; with its sizes, or with zeros and the
  // data descriptor flag.
  bool PutLocalHeader(bool sized);
  bool PutDescriptor();
  bool FlushOut();
  bool Deflate(const void* data, size_t size, int flush);
  bool ReadRecord(uint64_t at, Record* r, std::string* name);
  bool WalkRecords(const std::function<bool(uint64_t, const Record&, const std::string&)>& f);
  bool WriteCentralDirectory();

  int m_fd = -1;
  WriteFn m_write;
  bool m_failed = false;
  uint64_t m_offset = 0;  // bytes of the archive so far (written or buffered)
  std::string m_out;
  std::string m_compressed;
  std::map<int, z_stream> m_deflaters;  // compression level -> stream
  z_stream* m_deflater = nullptr;       // of the open entry; null for a stored one
  bool m_open = false;                  // an entry is open
  bool m_holding = false;               // its header and data wait in m_held
  bool m_predeflated = false;           // its data came deflated
  std::string m_held;
  uint64_t m_announced = 0;             // the compressed size of deflated data handed over
  Record m_entry{};
  std::string m_name;
  uint64_t m_entries = 0;  // in the directory
  std::set<uint64_t> m_dropped;
  SpillFile m_records;
};

}  // namespace qv::xps

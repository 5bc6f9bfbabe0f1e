// Fuzz target: sequences of opens, writes, reads, seeks, closes, deletes and
// renames on a run-time tree, checked against a model of each file's bytes
// (one writer and any readers, truncation at the close of an open that
// wrote, zeros between the size and a write beyond it, compression at rest).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mem.h"
#include "memtree.h"
#include "skindevs.h"

namespace {

// Decodes the input bytes into operations on a memory tree and aborts as soon as a result differs
// from a model built of plain strings. The entry point picks an operation and an open file, and a
// Run method performs it on the tree, works out the expected outcome from files and opens, then
// updates both. Once the steps end, the remaining opens are closed first, because a close may
// still truncate, and then each modelled file is read back and compared.
void check(bool condition) {
  if (!condition) std::abort();
}

// Two files share folder "d" and one lies two folders deep, so folder deletes meet both cases.
// open, remove and rename pick with a literal 5, which must match this table's length.
const char* const kPaths[] = {"a", "b", "d/x", "d/y", "e/f/g"};
const int32_t kModes[] = {
    DEV_OPEN_READ, DEV_OPEN_WRITE, DEV_OPEN_READ_WRITE, DEV_OPEN_WRITE | DEV_OPEN_APPEND,
    DEV_OPEN_READ_WRITE | DEV_OPEN_APPEND,
};

// A read-write open counts as both a reader and a writer.
struct ModelFile {
  std::string bytes;
  int readers = 0, writers = 0;
};

// The path is the key into Run::files. It stays valid while the file is open, because deletes and
// renames of an open file must fail.
struct Open {
  MemTreeOpenFile* file;
  std::string path;
  int32_t flags;
  int64_t position;
  bool wrote;
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  // Past the end it yields 0, so an operation cut off by the end of the input still decodes.
  uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t word() { return byte() | byte() << 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Run {
  MemTreeNode* root;
  std::map<std::string, ModelFile> files;
  std::vector<Open> opens;
  int32_t error = 0;

  // The added slash makes "d" match "d/x" but not a name that merely starts with d.
  bool folderHasOpen(const std::string& folder) {
    for (const auto& [path, f] : files)
      if (path.rfind(folder + "/", 0) == 0 && f.readers + f.writers > 0) return true;
    return false;
  }

  void open(Input& in) {
    std::string path = kPaths[in.byte() % 5];
    int32_t flags = kModes[in.byte() % 5] | ((in.byte() & 1) ? DEV_OPEN_CREATE : 0);
    bool writer = !(flags & DEV_OPEN_READ);
    MemTreeOpenFile* f = nullptr;
    bool ok = treeOpenFile(flags, root, path.c_str(), &f, &error);
    auto it = files.find(path);
    if (it == files.end()) {
      // A path the model lacks opens exactly when the create flag is given.
      check(ok == ((flags & DEV_OPEN_CREATE) != 0));
      if (!ok) {
        check(error == ((flags & DEV_OPEN_CREATE) ? DEVERR_FAILED : DEVERR_UNAVAILABLE));
        return;
      }
      it = files.emplace(path, ModelFile{}).first;
    } else if (writer && it->second.writers > 0) {
      // A second writer is refused, while readers may join a writer.
      check(!ok && error == DEVERR_FAILED);
      return;
    }
    check(ok);
    if (!(flags & DEV_OPEN_WRITE)) ++it->second.readers;
    if (writer) ++it->second.writers;
    // Opening never shortens the model's bytes; a writer without append starts at 0 over the old
    // content.
    int64_t position = (writer && (flags & DEV_OPEN_APPEND)) ? static_cast<int64_t>(it->second.bytes.size()) : 0;
    opens.push_back(Open{f, path, flags, position, false});
  }

  void write(Open& o, Input& in) {
    size_t length = in.word() % 6000;
    std::string text(length, '\0');
    uint32_t seed = in.byte();
    bool noise = seed & 1;
    // An odd seed gives varied bytes that compress badly, an even one a single repeated byte that
    // compresses well.
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(noise ? (seed = seed * 1103515245 + 12345) >> 16 : seed);
    int32_t n = treeWriteFile(o.file, static_cast<int32_t>(length), text.data(), &error);
    if (o.flags & DEV_OPEN_READ) {
      check(n == -1 && error == DEVERR_FAILED);
      return;
    }
    check(n == static_cast<int32_t>(length));
    // An empty write neither fills a gap nor sets wrote, so it causes no truncation at close.
    if (length == 0) return;
    std::string& bytes = files[o.path].bytes;
    if (static_cast<size_t>(o.position) > bytes.size()) bytes.resize(static_cast<size_t>(o.position), '\0');
    // Only the overlap is replaced and the rest extends the file: 5 bytes at position 8 of a
    // 10-byte file replace 2 and leave 13.
    bytes.replace(static_cast<size_t>(o.position), std::min(length, bytes.size() - static_cast<size_t>(o.position)), text);
    o.position += static_cast<int64_t>(length);
    o.wrote = true;
  }

  void read(Open& o, Input& in) {
    int32_t length = static_cast<int32_t>(in.word() % 8000);
    std::string buffer(static_cast<size_t>(length), '\0');
    int32_t n = treeReadFile(o.file, buffer.data(), length, &error);
    if (o.flags & DEV_OPEN_WRITE) {
      check(n == -1 && error == DEVERR_FAILED);
      return;
    }
    const std::string& bytes = files[o.path].bytes;
    size_t from = static_cast<size_t>(o.position);
    // A read stops at the file's end: 100 bytes asked at position 80 of 120 give 40, and a
    // position at or past the end gives none.
    std::string expected = from >= bytes.size() ? std::string() : bytes.substr(from, static_cast<size_t>(length));
    check(n == static_cast<int32_t>(expected.size()));
    check(buffer.compare(0, expected.size(), expected) == 0);
    o.position += n;
  }

  void seek(Open& o, Input& in) {
    int32_t origin = static_cast<int32_t>(in.byte() % 3);
    int32_t offset = static_cast<int32_t>(in.word()) - 20000;
    Zr32x2 position{static_cast<uint32_t>(offset), offset < 0 ? -1 : 0};
    bool outside = in.byte() == 0xff;
    if (outside) position = Zr32x2{0, 1};  // 2^32: outside 32 bits
    int64_t size = static_cast<int64_t>(files[o.path].bytes.size());
    // Origin 2 counts from the last byte, not from the end: in a 10-byte file offset 0 lands on 9
    // and offset 1 on 10. In an empty file offset 0 gives -1, which is refused.
    int64_t base = origin == 0 ? 0 : origin == 1 ? o.position : size - 1;
    int64_t target = base + offset;
    bool ok = treeSeekFile(o.file, &position, origin, &error);
    // A read-only open may stand at the end but not beyond it; writers may go further, which is
    // how gaps arise.
    bool allowed = !outside && target >= 0 && !(target > size && (o.flags & DEV_OPEN_READ));
    check(ok == allowed);
    if (!ok) check(error == DEVERR_LIMIT);
    if (ok) {
      check(position.low == static_cast<uint32_t>(target) && position.high == 0);
      o.position = target;
    }
    // Checked after refused seeks too, which must leave the position alone.
    check(o.file->position == o.position);
  }

  void bytes(Open& o) {
    Zr32x2 count{};
    check(treeBytes(o.file, 0, &count));
    int64_t size = static_cast<int64_t>(files[o.path].bytes.size());
    // Reason 0 asks for what remains after the position, reason 1 for the whole size.
    check(count.low == static_cast<uint32_t>(o.position < size ? size - o.position : 0));
    check(treeBytes(o.file, 1, &count) && count.low == static_cast<uint32_t>(size));
  }

  void close(size_t index) {
    // Copied because the erase below destroys the element, and the path is needed afterwards.
    Open o = opens[index];
    opens.erase(opens.begin() + static_cast<long>(index));
    check(treeCloseFile(o.file));
    ModelFile& f = files[o.path];
    if (!(o.flags & DEV_OPEN_WRITE)) --f.readers;
    bool writer = !(o.flags & DEV_OPEN_READ);
    if (writer) --f.writers;
    // The position at close decides the cut, not the end of the last write: write 30 bytes at the
    // start of a 100-byte file, seek to 10, close, and 10 remain.
    if (o.wrote && writer && !(o.flags & DEV_OPEN_APPEND) && static_cast<size_t>(o.position) < f.bytes.size())
      f.bytes.resize(static_cast<size_t>(o.position));
    if (f.readers + f.writers == 0) {
      MemTreeNode* node = treeFind(o.path.c_str(), root, nullptr, nullptr);
      check(node && node->file->dirty == 0);
    }
  }

  void remove(Input& in) {
    uint32_t pick = in.byte() % 7;
    std::string path = pick < 5 ? kPaths[pick] : pick == 5 ? "d" : "e";
    int32_t r = treeDelete(root, path.c_str(), &error);
    bool isFile = files.count(path) > 0;
    bool isFolder = false;
    // The model stores no folders; one exists for it only while a file lies below it.
    for (const auto& [p, f] : files) isFolder |= p.rfind(path + "/", 0) == 0;
    if (!isFile && !isFolder) {
      // A folder whose files were all deleted or renamed may still be there.
      if (r == 0) return;
      check(error == DEVERR_UNAVAILABLE);
      return;
    }
    bool busy = isFile ? files[path].readers + files[path].writers > 0 : folderHasOpen(path);
    check(busy ? (r == -1 && error == DEVERR_FAILED) : r == 0);
    if (busy) return;
    for (auto it = files.begin(); it != files.end();)
      it = (it->first == path || it->first.rfind(path + "/", 0) == 0) ? files.erase(it) : std::next(it);
  }

  void rename(Input& in) {
    std::string from = kPaths[in.byte() % 5], to = kPaths[in.byte() % 5];
    int32_t r = treeRename(to.c_str(), &error, root, from.c_str());
    auto it = files.find(from);
    if (it == files.end()) {
      check(r == -1 && error == DEVERR_UNAVAILABLE);
      return;
    }
    // Renaming a file to its own name counts as an existing target, so it must fail as well.
    if (it->second.readers + it->second.writers > 0 || files.count(to)) {
      check(r == -1 && error == DEVERR_FAILED);
      return;
    }
    check(r == 0);
    files[to] = it->second;
    files.erase(from);
  }

  void checkAll() {
    for (const auto& [path, f] : files) {
      MemTreeOpenFile* o = nullptr;
      check(treeOpenFile(DEV_OPEN_READ, root, path.c_str(), &o, &error));
      // One byte more than expected is requested, so a file longer than its model shows up in the
      // count.
      std::string buffer(f.bytes.size() + 1, '\0');
      check(treeReadFile(o, buffer.data(), static_cast<int32_t>(buffer.size()), &error) ==
            static_cast<int32_t>(f.bytes.size()));
      check(buffer.compare(0, f.bytes.size(), f.bytes) == 0);
      treeCloseFile(o);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The pool is set up once per process, while the tree is new for each input.
  static bool ready = (memInit(256 << 20), true);
  (void)ready;
  Input in(data, size);
  Run run{treeNew("XPS", true, nullptr)};
  check(run.root != nullptr);
  for (int steps = 0; in.more() && steps < 200; ++steps) {
    uint32_t op = in.byte() % 8;
    // With nothing open, any operation becomes an open, so the code below always has an element to
    // pick.
    if (op == 0 || run.opens.empty()) {
      if (run.opens.size() < 8) run.open(in);
      continue;
    }
    Open& o = run.opens[in.byte() % run.opens.size()];
    switch (op) {
      case 1: run.write(o, in); break;
      case 2: run.read(o, in); break;
      case 3: run.seek(o, in); break;
      case 4: run.bytes(o); break;
      // The index is recovered from the element's address, as close erases by index; o must not be
      // used afterwards.
      case 5: run.close(static_cast<size_t>(&o - run.opens.data())); break;
      case 6: run.remove(in); break;
      default: run.rename(in); break;
    }
  }
  while (!run.opens.empty()) run.close(run.opens.size() - 1);
  run.checkAll();
  treeFree(run.root, true);
  return 0;
}

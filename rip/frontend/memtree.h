// The in-memory file tree: folders and files whose contents may be held
// zlib-compressed while no one has them open. One tree is built into the
// program's data, the embedded resource folder (the RIP core's boot and
// resource set, served by the RAM device as %os% and %tmp%); others are built
// at run time. Every block comes from the memory pool.
//
// Paths are components separated by "/" relative to a root folder; one slash
// is skipped before each component (so /a/b and a/b are the same file) and
// names are compared byte for byte. A path longer than kTreePathMax is
// refused (error 4), never cut.
//
// Error codes are device error codes: 1 refused access or name in use, 2 a
// buffer cannot grow, 3 a negative length or a position outside 32 bits, 4 a
// missing file, 7 no memory for a record or a plain buffer.
//
// The tree has no lock of its own: its users serialise every call on a tree
// (the RAM device holds one lock for the embedded folder's tree).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ripcore/kxcore.h"

inline constexpr size_t kTreePathMax = 255;
inline constexpr int32_t kTreeWalkLevels = 64;
// A walk's name buffer: 256 characters and a NUL.
inline constexpr size_t kTreeNameBufferSize = 257;

struct MemTreeDir;
struct MemTreeFile;

// One folder or file; also the layout of the embedded folder's static nodes.
struct MemTreeNode {
  int32_t isFolder;    // 1 folder, 0 file
  int32_t readOnly;    // write opens of the file and creations inside the folder are refused
  int32_t allocated;   // node, name and record come from the pool (0: static)
  const char* name;    // one path component
  MemTreeFile* file;
  MemTreeDir* dir;
};

struct MemTreeDir {
  int32_t count;          // slots
  MemTreeNode** slots;    // empty slots are null
  int32_t ownsSlots;      // the slot array comes from the pool (0: static, never freed)
};

struct MemTreeFile {
  int32_t size;            // bytes of content
  uint8_t* data;           // the plain content, or null while only the compressed form exists
  int32_t readers;         // opens without the write-only bit
  int32_t writers;         // opens without the read-only bit
  int32_t ownsData;        // the plain buffer belongs to the tree
  int32_t capacity;        // of the plain buffer; 0 for a borrowed (static) one, which is never written
  int32_t compressedAtRest;
  int32_t compressedLength;
  int32_t ownsCompressed;
  const uint8_t* compressed;  // one zlib stream, or null
  int32_t dirty;           // written since the last compression
};

struct MemTreeOpenFile {
  MemTreeFile* file;
  int32_t position;
  int32_t flags;            // the open flags of dev_open
  int32_t truncateOnClose;  // a write open without append
  int32_t wrote;            // this open has written
};

struct MemTreeWalk {
  struct Level {
    MemTreeNode* folder;
    int32_t next;
  } levels[kTreeWalkLevels];
  int32_t depth;
  char* names;  // the caller's buffer of kTreeNameBufferSize
};

// A new node (allocated flag set): a folder with 16 empty slots, or a file
// with a fresh record (a 4096-byte plain buffer, compressed at rest) or a
// copy of the given one. Null when the pool has no room.
MemTreeNode* treeNew(const char* name, bool isFolder, const MemTreeFile* copy);
// Frees a node and everything below it; static nodes and arrays survive.
// Without free-contents a file's buffers are kept (they moved elsewhere).
void treeFree(MemTreeNode* node, bool freeContents);

bool treeOpenFile(int32_t flags, MemTreeNode* root, const char* path, MemTreeOpenFile** open, int32_t* error);
bool treeCloseFile(MemTreeOpenFile* open);
int32_t treeReadFile(MemTreeOpenFile* open, void* buffer, int32_t length, int32_t* error);
int32_t treeWriteFile(MemTreeOpenFile* open, int32_t length, const void* data, int32_t* error);
int32_t treeWriteText(MemTreeOpenFile* open, const char* text, int32_t* error);
bool treeSeekFile(MemTreeOpenFile* open, Zr32x2* position, int32_t origin, int32_t* error);
// Reason 0: bytes from the position to the end (0 past it); 1: the size.
bool treeBytes(MemTreeOpenFile* open, int32_t reason, Zr32x2* count);

MemTreeNode* treeFind(const char* path, MemTreeNode* root, MemTreeNode** parent, int32_t* slot);
int32_t treeDelete(MemTreeNode* root, const char* path, int32_t* error);
int32_t treeRename(const char* newPath, int32_t* error, MemTreeNode* root, const char* oldPath);

MemTreeWalk* treeWalkStart(MemTreeNode* folder, char* names);
bool treeWalkNext(MemTreeWalk* walk);
bool treeWalkName(bool leadingSlash, MemTreeWalk* walk, char* names);
// Frees a walk (not its name buffer).
void treeWalkEnd(MemTreeWalk* walk);
// A listing over a walk: the next file whose name (with a leading "/" when
// the pattern begins with one) matches the pattern (KxPatternMatch). 1 with
// the entry filled (the name lives in the walk's buffer), 0 when done.
int32_t treeListNext(MemTreeWalk* walk, const char* pattern, KxDeviceListEntry* entry);

bool treeInflateFile(MemTreeFile* file);
bool treeDeflateFile(MemTreeFile* file);

// The root of the embedded resource folder ("KX_OEM"), built at build time.
MemTreeNode* embeddedFolderRoot();

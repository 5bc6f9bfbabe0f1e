// The XPS package skeleton builder: for a package the host hands over part by
// part, the structural parts of a complete XPS package (root relationships,
// content types, the document sequence, fixed documents and page
// relationships) are written into an in-memory tree under part names of the
// builder's own, and every other part the package needs (tickets and page
// markup) is listed with the document, page and kind under which the
// managed-package device fetches it from the host. Resources keep the names
// the host gives; those names, like every written attribute value, are
// escaped in the markup, and nothing is shortened.
#pragma once

#include <cstdint>

#include "memtree.h"
#include "xpsrip.h"

// A part to fetch from the host.
struct ManagedPartEntry {
  char* name;  // the whole part name, from the pool
  int32_t document;  // from 0
  int32_t page;      // from 0
  XPSRIPPartKind kind;
  ManagedPartEntry* next;
};

// The parts to fetch, appended at the tail.
struct ManagedPartList {
  ManagedPartEntry* head;
  ManagedPartEntry* tail;
};

// Builds the skeleton of the package being mounted (managedPackage) into a
// new tree whose root folder is "XPS"; the list receives the parts to fetch.
// Null on failure, with everything made so far freed and *error set (7 when
// memory ran out, 4 without a package, 2 for a package record that cannot be
// read, else the tree's code).
MemTreeNode* xpsBuildPackage(int32_t* error, ManagedPartList* list);
// The entry of exactly this name (case counts), or null.
ManagedPartEntry* xpsFindManagedPart(const ManagedPartList* list, const char* name);
// Frees every entry, empties the list and frees the tree (either may be null).
void xpsFreeBuild(MemTreeNode* tree, ManagedPartList* list);

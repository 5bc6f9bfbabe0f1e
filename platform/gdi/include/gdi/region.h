// A region as a set of disjoint rectangles: what GDI clips to and what the
// window manager keeps as update regions.
#pragma once

#include <vector>

#include "win32/base.h"

#pragma GCC visibility push(default)

struct QvRegion {
  std::vector<RECT> rects;
  bool Empty() const { return rects.empty(); }
  RECT Box() const;
  void SetRect(const RECT& r);
  void Intersect(const RECT& r);
  void Intersect(const QvRegion& other);
  void Subtract(const RECT& r);
  void Subtract(const QvRegion& other);
  void Union(const RECT& r);
  void Union(const QvRegion& other);
  void Offset(int dx, int dy);
  bool Contains(int x, int y) const;
  // Every point of `r` lies in the region.
  bool Covers(const RECT& r) const;
  void Clear() { rects.clear(); }
  // NULLREGION (1), SIMPLEREGION (2) or COMPLEXREGION (3).
  int Complexity() const { return rects.empty() ? 1 : rects.size() == 1 ? 2 : 3; }
};

#pragma GCC visibility pop

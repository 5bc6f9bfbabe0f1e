// The package walker: from the root relationships down to the page list,
// with every page's markup and the resources it names checked, before the
// first page is rendered.
#pragma once

#include <string>
#include <vector>

#include "zipread.h"

namespace kxxps {

// The largest page side in pixels.
inline constexpr long kMaxPageSide = 32767;

struct WalkedPage {
  std::string part;
  int document = 0;        // 1-based
  double width = 0, height = 0;  // in 1/96 inch
  long pixelWidth = 0, pixelHeight = 0;
};

struct Refusal {
  std::string reason;
  std::string part;
};

// Pixels of a side at a resolution: side × dpi / 96, rounded.
long pagePixels(double side, double dpi);

// Walks the checked archive. False with the refusal filled.
bool walkPackage(const kxzip::Archive& archive, double xdpi, double ydpi, std::vector<WalkedPage>& pages,
                 Refusal& refusal);

}  // namespace kxxps

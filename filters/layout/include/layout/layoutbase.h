// What the parts of the layout filter share: lengths in 1/96 inch, the
// imageable area of a page or sheet, border lines, and the visitor (a
// stage) that passes over the three layout setting objects.
#pragma once

#include <cmath>
#include <vector>

#include "framework/filterbase.h"
#include "gdiplus/gdiplus.h"
#include "printschema/accessors.h"

// Microns per 1/96 inch, as a single-precision constant.
inline constexpr float kMicronsPerUnit = 264.58f;
inline float MicronsToUnits(LONG microns) { return static_cast<float>(microns) / kMicronsPerUnit; }
inline bool IsPositiveLength(float value) { return std::isfinite(value) && value > 0; }

// Every matrix operation's status is checked with GdiplusStatusToHResult:
// the platform refuses a non-finite argument (InvalidParameter) or a result
// that overflows, and leaves the matrix as it was, so the step fails
// instead of being left out.

// The six integers of an imageable area in microns, in the order of
// CXDPrintCapabilities::GetImageableSize.
struct XDImageableArea {
  LONG sizeWidth = 0, sizeHeight = 0;      // ImageableSizeWidth, ImageableSizeHeight
  LONG originWidth = 0, originHeight = 0;  // OriginWidth, OriginHeight
  LONG extentWidth = 0, extentHeight = 0;  // ExtentWidth, ExtentHeight
  bool operator==(const XDImageableArea&) const = default;
};

// Reads the area from a PrintCapabilities document through the manager,
// which keeps its readings; a failure leaves the area as it was.
HRESULT ReadImageableArea(CXDPrintTicketManager& manager, IXMLDOMDocument2* capabilities, XDImageableArea* area);

// The border lines of an N-up sheet, in 1/96 inch.
struct SheetBorder {
  struct Horizontal {
    float x1, y, x2;
  };
  struct Vertical {
    float x, y1, y2;
  };
  float thickness = 0;
  float dash = 0;
  std::vector<Horizontal> horizontal;
  std::vector<Vertical> vertical;
  LONG style = 0;  // 0 none, 1 solid, other dashed

  bool Active() const { return style != 0 && (!horizontal.empty() || !vertical.empty()); }
  void Clear() {
    horizontal.clear();
    vertical.clear();
    style = 0;
  }
};

// One output piece of a page: the page itself or a poster tile (placed with
// a transform and clip in the source page's coordinates), a blank page or
// side, or the close of the pending sheet.
struct CXDLayoutPiece {
  BYTE blank = 0;
  BYTE tile = 0;
  BYTE flush = 0;
  BYTE startsSheet = 0;
  BYTE completesSheet = 1;
  Gdiplus::Matrix transform;
  Gdiplus::PointF corner1, corner2;
  SheetBorder border;
};

class CXDBindingLayout;
class CXDNUpLayout;
class CXDPosterLayout;

// A pass over the layout setting objects; each visit returns its HRESULT.
class CXDLayoutStage {
 public:
  virtual HRESULT VisitPoster(CXDPosterLayout& poster) = 0;
  virtual HRESULT VisitNUp(CXDNUpLayout& nup) = 0;
  virtual HRESULT VisitBinding(CXDBindingLayout& binding) = 0;
  virtual ~CXDLayoutStage() = default;
};

// A layout setting object: the stage visits it through Accept.
class CXDLayoutSetting {
 public:
  virtual HRESULT Accept(CXDLayoutStage& stage) = 0;
  virtual bool IsActive() const = 0;
  virtual ~CXDLayoutSetting() = default;
};

inline bool IsPortraitFamily(LONG orientation) { return orientation == 1 || orientation == 3; }

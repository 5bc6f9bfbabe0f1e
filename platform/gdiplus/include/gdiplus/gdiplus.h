// GDI+ as the filters use it: the startup/shutdown session and matrices.
//
// Semantics kept from the platform:
// - GdiplusStartup accepts versions 1 to 3 (others: UnsupportedGdiplusVersion)
//   and a null output unless the background thread is suppressed
//   (InvalidParameter). Sessions are counted per process; objects work
//   without one here. The setting QV_GDIPLUS_STATUS, when set to a status
//   number other than 0, makes every startup fail with that status (a machine
//   without GDI+, for tests).
// - Matrix keeps six floats m11 m12 m21 m22 dx dy, points as row vectors:
//   x' = x*m11 + y*m21 + dx, y' = x*m12 + y*m22 + dy. MatrixOrderPrepend
//   (the default) puts the new operation before the matrix (new = op x M),
//   MatrixOrderAppend after it (new = M x op). Rotate takes degrees
//   clockwise in the y-down page space; multiples of 90 degrees give exact
//   0 and +-1 elements. Invert of a singular matrix gives InvalidParameter
//   and leaves it unchanged. An operation with a non-finite argument gives
//   InvalidParameter and changes nothing. Each method also records its
//   status for GetLastStatus.
#pragma once

#include "win32/base.h"

#pragma GCC visibility push(default)

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };

enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };
using DebugEventProc = void (*)(DebugEventLevel level, char* message);
using NotificationHookProc = Status (*)(ULONG_PTR* token);
using NotificationUnhookProc = void (*)(ULONG_PTR token);

struct GdiplusStartupInput {
  uint32_t GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput {
  NotificationHookProc NotificationHook;
  NotificationUnhookProc NotificationUnhook;
};

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

struct PointF {
  REAL X = 0;
  REAL Y = 0;
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
};

struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
  RectF() = default;
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
};

class Matrix {
 public:
  Matrix();  // identity
  Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);

  Status GetElements(REAL* m) const;  // six floats: m11 m12 m21 m22 dx dy
  Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  Status Reset();
  Status Multiply(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend);
  Status Translate(REAL offsetX, REAL offsetY, MatrixOrder order = MatrixOrderPrepend);
  Status Scale(REAL scaleX, REAL scaleY, MatrixOrder order = MatrixOrderPrepend);
  Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend);
  Status RotateAt(REAL angle, const PointF& center, MatrixOrder order = MatrixOrderPrepend);
  Status Shear(REAL shearX, REAL shearY, MatrixOrder order = MatrixOrderPrepend);
  Status Invert();
  Status TransformPoints(PointF* points, INT count = 1) const;
  BOOL IsIdentity() const;
  BOOL IsInvertible() const;
  REAL OffsetX() const { return m_[4]; }
  REAL OffsetY() const { return m_[5]; }
  Matrix* Clone() const;
  Status GetLastStatus() const;

 private:
  Status Combine(const REAL* op, MatrixOrder order);
  Status Record(Status s) const {
    m_last = s;
    return s;
  }
  REAL m_[6];
  mutable Status m_last = Ok;
};

}  // namespace Gdiplus

#pragma GCC visibility pop

#include "gdiplus/gdiplusimaging.h"

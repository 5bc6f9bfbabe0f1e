// GDI+ session and matrices (see gdiplus/gdiplus.h).
#include "gdiplus/gdiplus.h"

#include <atomic>
#include <cmath>
#include <new>

#include "win32/settings.h"

namespace Gdiplus {
namespace {

// Keeps the session count and does the arithmetic of 2D affine matrices. A Matrix holds six
// elements, the first two columns of a 3x3 matrix applied to row vectors, with m_[4] and m_[5] as
// the translation. Translate, Scale, Rotate, RotateAt, Shear and Multiply each build such an
// operand and hand it to Combine, which multiplies through Product and stores the result if it is
// finite. The outcome is recorded in the matrix for GetLastStatus. Startup and shutdown share two
// atomic counters, so they can be called from several threads.
std::atomic<long> g_sessions{0};
// Starts at 1 because token 0 marks a failed startup and is ignored by GdiplusShutdown.
std::atomic<ULONG_PTR> g_nextToken{1};

bool Finite(std::initializer_list<REAL> values) {
  for (REAL v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Sine and cosine of an angle in degrees, exact at multiples of 90.
void SinCos(double degrees, REAL* s, REAL* c) {
  // The remainder keeps the sign of the angle, so -90 becomes 270 and meets the exact case below.
  // Without those cases a quarter turn would leave tiny non-zero elements.
  double turns = std::fmod(degrees, 360.0);
  if (turns < 0) turns += 360.0;
  if (turns == 0.0) {
    *s = 0, *c = 1;
  } else if (turns == 90.0) {
    *s = 1, *c = 0;
  } else if (turns == 180.0) {
    *s = 0, *c = -1;
  } else if (turns == 270.0) {
    *s = -1, *c = 0;
  } else {
    double r = degrees * 3.14159265358979323846 / 180.0;
    *s = static_cast<REAL>(std::sin(r));
    *c = static_cast<REAL>(std::cos(r));
  }
}

// a x b for row-vector affine matrices of six elements.
void Product(const REAL* a, const REAL* b, REAL* out) {
  // Collected in a local array so that out may be the same array as a or b. The third column is
  // implied as 0, 0, 1: a translation by 10 followed by a scale of 2 gives r[4] = 10 * 2 = 20.
  REAL r[6];
  r[0] = a[0] * b[0] + a[1] * b[2];
  r[1] = a[0] * b[1] + a[1] * b[3];
  r[2] = a[2] * b[0] + a[3] * b[2];
  r[3] = a[2] * b[1] + a[3] * b[3];
  r[4] = a[4] * b[0] + a[5] * b[2] + b[4];
  r[5] = a[4] * b[1] + a[5] * b[3] + b[5];
  for (int i = 0; i < 6; ++i) out[i] = r[i];
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (!token || !input) return InvalidParameter;
  *token = 0;
  // A setting from 1 to PropertyNotSupported makes startup return that status, with the token left
  // at 0 and no session counted.
  long long forced = QvGetSettingInt("QV_GDIPLUS_STATUS", 0);
  if (forced > 0 && forced <= PropertyNotSupported) return static_cast<Status>(forced);
  if (input->GdiplusVersion < 1 || input->GdiplusVersion > 3) return UnsupportedGdiplusVersion;
  // A caller that suppresses the background thread receives the hook functions through output, so
  // it has to supply one.
  if (input->SuppressBackgroundThread && !output) return InvalidParameter;
  if (output) {
    output->NotificationHook = [](ULONG_PTR* t) -> Status {
      if (t) *t = 1;
      return Ok;
    };
    output->NotificationUnhook = [](ULONG_PTR) {};
  }
  *token = g_nextToken.fetch_add(1);
  g_sessions.fetch_add(1);
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  if (token != 0 && g_sessions.load() > 0) g_sessions.fetch_sub(1);
}

Matrix::Matrix() : m_{1, 0, 0, 1, 0, 0} {}

// Identity is set first because SetElements changes nothing when an element is not finite; the
// matrix then stays identity and holds InvalidParameter.
Matrix::Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) : m_{1, 0, 0, 1, 0, 0} {
  SetElements(m11, m12, m21, m22, dx, dy);
}

Status Matrix::GetElements(REAL* m) const {
  if (!m) return Record(InvalidParameter);
  for (int i = 0; i < 6; ++i) m[i] = m_[i];
  return Record(Ok);
}

Status Matrix::SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) {
  if (!Finite({m11, m12, m21, m22, dx, dy})) return Record(InvalidParameter);
  m_[0] = m11, m_[1] = m12, m_[2] = m21, m_[3] = m22, m_[4] = dx, m_[5] = dy;
  return Record(Ok);
}

Status Matrix::Reset() { return SetElements(1, 0, 0, 1, 0, 0); }

// Prepend makes op act on points before the present matrix, append after it. The result is tested
// before it is stored, so on ValueOverflow the matrix keeps its old elements.
Status Matrix::Combine(const REAL* op, MatrixOrder order) {
  if (order != MatrixOrderPrepend && order != MatrixOrderAppend) return Record(InvalidParameter);
  REAL r[6];
  if (order == MatrixOrderPrepend)
    Product(op, m_, r);
  else
    Product(m_, op, r);
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(r[i])) return Record(ValueOverflow);
  for (int i = 0; i < 6; ++i) m_[i] = r[i];
  return Record(Ok);
}

// The operand is copied first, so a matrix may be multiplied by itself.
Status Matrix::Multiply(const Matrix* matrix, MatrixOrder order) {
  if (!matrix) return Record(InvalidParameter);
  REAL op[6];
  for (int i = 0; i < 6; ++i) op[i] = matrix->m_[i];
  return Combine(op, order);
}

Status Matrix::Translate(REAL x, REAL y, MatrixOrder order) {
  if (!Finite({x, y})) return Record(InvalidParameter);
  const REAL op[6] = {1, 0, 0, 1, x, y};
  return Combine(op, order);
}

Status Matrix::Scale(REAL sx, REAL sy, MatrixOrder order) {
  if (!Finite({sx, sy})) return Record(InvalidParameter);
  const REAL op[6] = {sx, 0, 0, sy, 0, 0};
  return Combine(op, order);
}

Status Matrix::Rotate(REAL angle, MatrixOrder order) {
  if (!Finite({angle})) return Record(InvalidParameter);
  REAL s, c;
  SinCos(angle, &s, &c);
  // Row vectors put s in the first row: at 90 degrees (1, 0) goes to (0, 1).
  const REAL op[6] = {c, s, -s, c, 0, 0};
  return Combine(op, order);
}

Status Matrix::RotateAt(REAL angle, const PointF& center, MatrixOrder order) {
  if (!Finite({angle, center.X, center.Y})) return Record(InvalidParameter);
  // Move the centre to the origin, turn, move back: one operation.
  Matrix op;
  // Append order matters here. For 90 degrees about (10, 0) the operand ends with translation (10,
  // -10), which maps (10, 0) onto itself.
  op.Translate(-center.X, -center.Y, MatrixOrderAppend);
  op.Rotate(angle, MatrixOrderAppend);
  op.Translate(center.X, center.Y, MatrixOrderAppend);
  return Combine(op.m_, order);
}

Status Matrix::Shear(REAL shx, REAL shy, MatrixOrder order) {
  if (!Finite({shx, shy})) return Record(InvalidParameter);
  // x becomes x + shx * y and y becomes shy * x + y.
  const REAL op[6] = {1, shy, shx, 1, 0, 0};
  return Combine(op, order);
}

Status Matrix::Invert() {
  // Computed in double, so products of REAL elements lose less to rounding and do not overflow.
  double det = static_cast<double>(m_[0]) * m_[3] - static_cast<double>(m_[1]) * m_[2];
  if (det == 0.0 || !std::isfinite(det)) return Record(InvalidParameter);
  // All six results are worked out before m_ is written, since each needs the old elements. Scale
  // 2 with dx 10 gives a = 0.5 and dx = -5, so x = 10 goes back to 0.
  double a = m_[3] / det, b = -m_[1] / det, c = -m_[2] / det, d = m_[0] / det;
  double dx = -(m_[4] * a + m_[5] * c), dy = -(m_[4] * b + m_[5] * d);
  m_[0] = static_cast<REAL>(a), m_[1] = static_cast<REAL>(b), m_[2] = static_cast<REAL>(c);
  m_[3] = static_cast<REAL>(d), m_[4] = static_cast<REAL>(dx), m_[5] = static_cast<REAL>(dy);
  return Record(Ok);
}

Status Matrix::TransformPoints(PointF* points, INT count) const {
  if (!points || count <= 0) return Record(InvalidParameter);
  for (INT i = 0; i < count; ++i) {
    // Both coordinates are saved because Y needs the X from before the transform.
    REAL x = points[i].X, y = points[i].Y;
    points[i].X = x * m_[0] + y * m_[2] + m_[4];
    points[i].Y = x * m_[1] + y * m_[3] + m_[5];
  }
  return Record(Ok);
}

BOOL Matrix::IsIdentity() const {
  return m_[0] == 1 && m_[1] == 0 && m_[2] == 0 && m_[3] == 1 && m_[4] == 0 && m_[5] == 0;
}

// Uses Invert's determinant but records no status.
BOOL Matrix::IsInvertible() const { return static_cast<double>(m_[0]) * m_[3] - static_cast<double>(m_[1]) * m_[2] != 0.0; }

// The caller owns the copy and deletes it; null means there was no memory. Only the elements are
// copied, not the recorded status.
Matrix* Matrix::Clone() const {
  Matrix* copy = new (std::nothrow) Matrix();
  if (copy)
    for (int i = 0; i < 6; ++i) copy->m_[i] = m_[i];
  return copy;
}

// Reading the status resets it to Ok, so a second call does not report the same failure. m_last
// can change in const methods for this reason.
Status Matrix::GetLastStatus() const {
  Status s = m_last;
  m_last = Ok;
  return s;
}

}  // namespace Gdiplus

/*
 * Checks the matrix arithmetic and the session start-up of the GDI+ layer through its public
 * interface. The matrix tests compare all six elements, in the order m11, m12, m21, m22, dx, dy,
 * with hand-worked values, and check that refused input leaves a matrix as it was. The start-up
 * test varies one input structure step by step, so each step relies on the fields that the earlier
 * ones set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gdiplus/gdiplus.h"
#include "win32/settings.h"

using namespace Gdiplus;

namespace {

void ExpectElements(const Matrix& m, std::initializer_list<REAL> want) {
  REAL e[6];
  ASSERT_EQ(m.GetElements(e), Ok);
  int i = 0;
  for (REAL w : want) EXPECT_NEAR(e[i++], w, 1e-5) << "element " << i - 1;
}

TEST(GdiplusMatrix, OrderOfOperations) {
  // Prepend: the translation happens first, then the scale.
  Matrix pre;
  pre.Scale(2, 3);
  pre.Translate(10, 20);
  // The offset goes through the scale: 10 * 2 = 20 and 20 * 3 = 60.
  ExpectElements(pre, {2, 0, 0, 3, 20, 60});
  // Append: the scale happens first, then the translation.
  Matrix app;
  app.Scale(2, 3);
  app.Translate(10, 20, MatrixOrderAppend);
  ExpectElements(app, {2, 0, 0, 3, 10, 20});
  PointF p(1, 1);
  app.TransformPoints(&p);
  EXPECT_FLOAT_EQ(p.X, 12);
  EXPECT_FLOAT_EQ(p.Y, 23);
}

TEST(GdiplusMatrix, RotationIsClockwiseAndExactAtRightAngles) {
  Matrix m;
  m.Rotate(90);
  REAL e[6];
  m.GetElements(e);
  // Compared without tolerance: the cosine of a float 90 degrees in radians is not quite 0, so
  // right angles need exact values.
  EXPECT_EQ(e[0], 0.0f);
  EXPECT_EQ(e[1], 1.0f);
  EXPECT_EQ(e[2], -1.0f);
  EXPECT_EQ(e[3], 0.0f);
  PointF p(1, 0);  // x axis turns onto the (downward) y axis
  m.TransformPoints(&p);
  EXPECT_EQ(p.X, 0.0f);
  EXPECT_EQ(p.Y, 1.0f);
  Matrix half;
  half.RotateAt(180, PointF(5, 5));
  ExpectElements(half, {-1, 0, 0, -1, 10, 10});
  Matrix odd;
  odd.Rotate(30);
  ExpectElements(odd, {std::cos(3.14159265f / 6), 0.5f, -0.5f, std::cos(3.14159265f / 6), 0, 0});
}

TEST(GdiplusMatrix, InvertAndRefusals) {
  Matrix m(2, 0, 0, 4, 10, 20);
  ASSERT_EQ(m.Invert(), Ok);
  ExpectElements(m, {0.5f, 0, 0, 0.25f, -5, -5});
  Matrix singular(1, 2, 2, 4, 0, 0);
  // The determinant is 1 * 4 - 2 * 2 = 0, so no inverse exists.
  EXPECT_EQ(singular.Invert(), InvalidParameter);
  ExpectElements(singular, {1, 2, 2, 4, 0, 0});
  const REAL inf = std::numeric_limits<REAL>::infinity();
  const REAL nan = std::numeric_limits<REAL>::quiet_NaN();
  Matrix k;
  EXPECT_EQ(k.Translate(nan, 0), InvalidParameter);
  EXPECT_EQ(k.Scale(inf, 1), InvalidParameter);
  EXPECT_EQ(k.SetElements(1, 0, 0, 1, inf, 0), InvalidParameter);
  EXPECT_EQ(k.GetLastStatus(), InvalidParameter);
  EXPECT_TRUE(k.IsIdentity());
}

TEST(GdiplusSession, StartupChecksAndForcedFailure) {
  GdiplusStartupInput in;
  ULONG_PTR token = 0;
  ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  EXPECT_NE(token, 0u);
  GdiplusShutdown(token);
  in.GdiplusVersion = 9;
  EXPECT_EQ(GdiplusStartup(&token, &in, nullptr), UnsupportedGdiplusVersion);
  in.GdiplusVersion = 1;
  // Suppressing the background thread is refused here because the call passes no output structure.
  in.SuppressBackgroundThread = TRUE;
  EXPECT_EQ(GdiplusStartup(&token, &in, nullptr), InvalidParameter);
  in.SuppressBackgroundThread = FALSE;
  // The setting holds a status number, which start-up then returns as its result.
  QvSetSetting("QV_GDIPLUS_STATUS", "18");
  EXPECT_EQ(GdiplusStartup(&token, &in, nullptr), GdiplusNotInitialized);
  QvSetSetting("QV_GDIPLUS_STATUS", "");
  EXPECT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
  GdiplusShutdown(token);
}

}  // namespace

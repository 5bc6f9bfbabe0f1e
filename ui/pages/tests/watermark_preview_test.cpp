// The preview painter on the recording back end: the text's corner and the
// hit rectangle against exact trigonometry, the bitmap's size by its own
// resolution, the rectangle kept inside the paper, and the paper itself.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "watermark_fixture.h"

namespace {

// Paints the watermark preview into a button of fixed pixel size and compares what was drawn with
// geometry worked out separately in the tests. Tests change the job block through Job() and then
// call Paint, which makes the dialog receive WM_DRAWITEM and hand the drawing to
// DrawWatermarkPreview. The results come from three places: the recorded drawing calls, the
// pixels, and the hit rectangle left in the context's WatermarkLastRect. Changes to the job show
// only after the next Paint.
constexpr int kW = 120, kH = 170;  // the preview, in pixels
constexpr double kPi = 3.14159265358979323846;

class WatermarkPreview : public WatermarkTest {
 public:
  void SetUp() override {
    WatermarkTest::SetUp();
    // The context belongs to the base fixture, whose TearDown releases it.
    c_ = Context();
    c_->DevMode.dm.dmPaperSize = DMPAPER_A4;
    c_->DevMode.dm.dmFields |= DM_PAPERSIZE;
    c_->DevMode.dm.dmOrientation = DMORIENT_PORTRAIT;
    c_->DevMode.priv.WMark = 1;
    SetDefaultWatermark(&Job());
    // Seven bytes are the six letters and the terminating zero.
    std::memcpy(Job().WatermarkText, "QVMARK", 7);
    Job().WatermarkColor = 0x808080;
    QvDialogBuilder b(u"Preview", 0, 0, 200, 200, WS_POPUP | WS_CAPTION | DS_SETFONT);
    // An owner-drawn button sends WM_DRAWITEM to its parent instead of painting itself, which is
    // how the painter gets called.
    b.Add(QvDialogBuilder::kButton, kIdWmPreview, 10, 10, 50, 50, BS_OWNERDRAW | WS_DISABLED);
    dlg_ = CreateDialogIndirectParamW(nullptr, b.Template(), nullptr, Proc, reinterpret_cast<LPARAM>(c_));
    ASSERT_NE(dlg_, nullptr);
    preview_ = GetDlgItem(dlg_, kIdWmPreview);
    // The dialog template measures in dialog units, so the button is resized here to the exact
    // pixels the expected values are based on.
    MoveWindow(preview_, 10, 10, kW, kH, FALSE);
    ShowWindow(dlg_, SW_SHOW);
  }
  static INT_PTR CALLBACK Proc(HWND w, UINT msg, WPARAM, LPARAM lp) {
    if (msg == WM_INITDIALOG) SetWindowLongPtrW(w, DWLP_USER, lp);
    // Proc claims WM_INITDIALOG and WM_DRAWITEM and leaves other messages to the dialog manager.
    if (msg != WM_DRAWITEM) return msg == WM_INITDIALOG;
    auto* c = reinterpret_cast<UiContext*>(GetWindowLongPtrW(w, DWLP_USER));
    DrawWatermarkPreview(reinterpret_cast<const DRAWITEMSTRUCT*>(lp), w, c, &c->DevMode.dm, &c->DevMode.priv);
    return TRUE;
  }
  JOBBLOCK& Job() { return c_->DevMode.priv.JobBlock; }
  // Paints afresh; the records of the preview.
  std::vector<QvDrawRecord> Paint() {
    // Cleared first, so that the list holds this paint's records and not those of earlier loop
    // passes.
    QvClearDisplayList(preview_);
    InvalidateRect(preview_, nullptr, FALSE);
    // Invalidating only marks the button; pumping the messages does the painting, before the list
    // is read.
    QvUiPump();
    return QvUiDisplayList(preview_);
  }
  static const QvDrawRecord* Find(const std::vector<QvDrawRecord>& list, const char* call) {
    // Returns the first match as a pointer into the caller's list, so the list must be kept in a
    // variable while the record is used.
    for (const auto& r : list)
      if (r.call == call) return &r;
    return nullptr;
  }
  // Pixels per inch of the A4 paper in the preview's height.
  static double PixelsPerInch() { return kH / (297000.0 / 25400.0); }

  UiContext* c_ = nullptr;
  HWND dlg_ = nullptr, preview_ = nullptr;
};

TEST_F(WatermarkPreview, TextCornerAndHitRectangle) {
  // The font the painter makes: 72 points at the preview's scale.
  LOGFONTW font = Job().WatermarkFont;
  // 14.54 * 1.3 is about 18.9, which the cast cuts to 18, so the height is -18. The recorded font
  // height is compared exactly, so this truncation matters.
  font.lfHeight = -static_cast<LONG>(72 / 72.0 * PixelsPerInch() * 1.3);
  font.lfWeight = FW_BOLD;
  // The job gets the same weight as the measuring font; otherwise the measured extent would not
  // fit the drawn text.
  Job().WatermarkFont.lfWeight = FW_BOLD;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, CreateFontIndirectW(&font));
  SIZE extent{};
  GetTextExtentPoint32W(dc, u"QVMARK", 6, &extent);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // Selecting the old font back returns the created one, which may be deleted only once it is out
  // of the device context.
  DeleteObject(SelectObject(dc, old));
  DeleteDC(dc);

  const struct {
    // The angle is in degrees; x and y are percentages of half the paper, positive to the right
    // and upwards.
    int angle, x, y;
  } cases[] = {{0, 0, 0}, {45, 0, 0}, {200, 0, 0}, {45, 30, 20}, {315, -20, -10}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.angle << " degrees at " << k.x << ", " << k.y);
    // lfEscapement counts tenths of a degree, so 45 degrees is 450.
    Job().WatermarkFont.lfEscapement = k.angle * 10;
    Job().WatermarkX = k.x;
    Job().WatermarkY = k.y;
    const auto list = Paint();
    const QvDrawRecord* text = Find(list, "ExtTextOutW");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text, u"QVMARK");
    EXPECT_EQ(text->escapement, k.angle * 10);
    EXPECT_EQ(text->fontHeight, font.lfHeight);
    EXPECT_EQ(text->color, 0x808080u);
    // The corner that turns the text about its centre.
    const double a = k.angle * kPi / 180, cs = std::cos(a), sn = std::sin(a);
    const double L = extent.cx / 2.0, M = extent.cy / 2.0;
    // The L and M terms outside the brackets cancel, leaving the centre minus the turned half
    // extent. At 0 degrees and no offset this is (60 - L, 85 - M), the corner of plainly centred
    // text. For offsets 30 and 20 the centre moves to (78, 68), because pixel rows grow downwards.
    const double x = k.x * (kW / 2.0) / 100 + kW / 2.0 - L + L - (L * cs + M * sn);
    const double y = -M + kH / 2.0 - (kH / 2.0) * k.y / 100 + M - (-L * sn + M * cs);
    ASSERT_EQ(text->points.size(), 1u);
    EXPECT_NEAR(text->points[0].x, x, 1.0);
    EXPECT_NEAR(text->points[0].y, y, 1.0);
    // The turned box's bounds, widened by a character and half a line.
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    // The bounds start at 0 because the box's first corner is the turning point itself; the other
    // three corners are turned about it. With y growing downwards, a turn of 90 degrees takes (cx,
    // 0) to (0, -cx), so the text runs up.
    for (const auto& [dx, dy] : {std::pair<double, double>{double(extent.cx), 0.0}, {0.0, double(extent.cy)},
                                 {double(extent.cx), double(extent.cy)}}) {
      minX = std::min(minX, dx * cs + dy * sn);
      maxX = std::max(maxX, dx * cs + dy * sn);
      minY = std::min(minY, -dx * sn + dy * cs);
      maxY = std::max(maxY, -dx * sn + dy * cs);
    }
    // The box the platform turned is the one the painter computed.
    EXPECT_NEAR(text->rect.left, x + minX, 1.5);
    EXPECT_NEAR(text->rect.top, y + minY, 1.5);
    EXPECT_NEAR(text->rect.right, x + maxX, 1.5);
    EXPECT_NEAR(text->rect.bottom, y + maxY, 1.5);
    // The hit rectangle is limited to 1..117 across and 1..167 down, while the recorded text
    // rectangle above is compared without limits.
    auto clampX = [](double v) { return std::clamp(v, 1.0, double(kW - 3)); };
    auto clampY = [](double v) { return std::clamp(v, 1.0, double(kH - 3)); };
    const RECT& hit = c_->WatermarkLastRect;
    EXPECT_NEAR(hit.left, clampX(x + minX - tm.tmMaxCharWidth), 1.5);
    EXPECT_NEAR(hit.right, clampX(x + maxX + tm.tmMaxCharWidth), 1.5);
    EXPECT_NEAR(hit.top, clampY(y + minY - tm.tmHeight / 2), 1.5);
    EXPECT_NEAR(hit.bottom, clampY(y + maxY + tm.tmHeight / 2), 1.5);
  }
}

TEST_F(WatermarkPreview, BitmapByItsResolution) {
  c_->bWatermarkBitmapStyle = 1;
  // 2835 pixels per metre is about 72 dpi and 5670 about 144. A file that gives 0 is expected to
  // be drawn as 72 dpi.
  const struct {
    LONG ppm;
    double dpi;
  } cases[] = {{2835, 2835 * 0.0254}, {0, 72.0}, {5670, 5670 * 0.0254}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ppm);
    bmptest::Bmp b = bmptest::Picture24(300, 150, [](int, int) { return 0x3366CCu; });
    b.xPelsPerMeter = b.yPelsPerMeter = k.ppm;
    WriteRootFile(u"C:\\pictures\\b.bmp", bmptest::Serialize(b));
    // Opened anew in each pass, since the file has just been rewritten with another resolution.
    ASSERT_TRUE(OpenWatermarkBitmap(u"C:\\pictures\\b.bmp", c_, nullptr, dlg_));
    Job().WatermarkScale = 50;
    Job().WatermarkX = 20;
    Job().WatermarkY = 0;
    const QvDrawRecord* blit = nullptr;
    const auto list = Paint();
    blit = Find(list, "StretchDIBits");
    ASSERT_NE(blit, nullptr);
    // At scale 50 and 72 dpi this is 300 * 0.5 * 14.54 / 72, about 30 by 15 pixels; at 144 dpi it
    // is half of that each way.
    const double w = 300 * 0.5 * PixelsPerInch() / k.dpi, h = 150 * 0.5 * PixelsPerInch() / k.dpi;
    // An offset of 20 percent moves the centre from 60 to 72; the row stays at 85.
    const double cx = 20 * (kW / 2.0) / 100 + kW / 2.0, cy = kH / 2.0;
    EXPECT_NEAR(blit->rect.right - blit->rect.left, w, 1.0);
    EXPECT_NEAR(blit->rect.bottom - blit->rect.top, h, 1.0);
    EXPECT_NEAR((blit->rect.left + blit->rect.right) / 2.0, cx, 1.0);
    EXPECT_NEAR((blit->rect.top + blit->rect.bottom) / 2.0, cy, 1.0);
    // The drawn rectangle two pixels larger at the left and top, then two
    // more on each side.
    const RECT& hit = c_->WatermarkLastRect;
    EXPECT_EQ(hit.left, blit->rect.left - 4);
    EXPECT_EQ(hit.top, blit->rect.top - 4);
    EXPECT_EQ(hit.right, blit->rect.right + 2);
    EXPECT_EQ(hit.bottom, blit->rect.bottom + 2);
    // Red and blue differ in this colour, so swapped channels would fail here too.
    EXPECT_EQ(QvUiPixel(preview_, static_cast<int>(cx), static_cast<int>(cy)), RGB(0x33, 0x66, 0xCC));
  }
}

TEST_F(WatermarkPreview, TheRectangleStaysInsideThePaper) {
  // A large font makes the text reach over the paper's edges, so the limits decide the rectangle.
  Job().WatermarkFont.lfHeight = 200;
  // 100 percent puts the centre at (120, 0), the top right corner, and -100 at (0, 170), the
  // bottom left. The branches below therefore expect the two edges at that corner to sit exactly
  // on their limits.
  for (const auto& [x, y] : {std::pair{100, 100}, std::pair{-100, -100}}) {
    Job().WatermarkX = x;
    Job().WatermarkY = y;
    Paint();
    const RECT& hit = c_->WatermarkLastRect;
    EXPECT_GE(hit.left, 1);
    EXPECT_GE(hit.top, 1);
    EXPECT_LE(hit.right, kW - 3);
    EXPECT_LE(hit.bottom, kH - 3);
    if (x > 0) {
      EXPECT_EQ(hit.right, kW - 3);
      EXPECT_EQ(hit.top, 1);
    } else {
      EXPECT_EQ(hit.left, 1);
      EXPECT_EQ(hit.bottom, kH - 3);
    }
  }
}

TEST_F(WatermarkPreview, PaperFrameShadowAndCentreLines) {
  const auto list = Paint();
  EXPECT_NE(Find(list, "ExtTextOutW"), nullptr);
  EXPECT_EQ(QvUiPixel(preview_, 0, 0), RGB(0, 0, 0));            // the frame
  // The frame's right side is at column 117, two pixels in from the button's last column, where
  // the shadow lies.
  EXPECT_EQ(QvUiPixel(preview_, kW - 3, 5), RGB(0, 0, 0));
  EXPECT_EQ(QvUiPixel(preview_, 5, 5), RGB(255, 255, 255));      // the paper
  EXPECT_EQ(QvUiPixel(preview_, kW - 1, kH / 3), RGB(128, 128, 128));  // the shadow
  EXPECT_EQ(QvUiPixel(preview_, kW / 3, kH - 1), RGB(128, 128, 128));
  int grey = 0;  // the dotted centre line: every other pixel
  // Twenty pixels are sampled, so every other one gives about 10. A solid line would count 20 and
  // a missing one 0, both outside 6 to 14.
  for (int x = 2; x < 22; ++x) grey += QvUiPixel(preview_, x, kH / 2) == RGB(128, 128, 128);
  EXPECT_GE(grey, 6);
  EXPECT_LE(grey, 14);
  // Off: the paper alone, and nothing to hit.
  c_->DevMode.priv.WMark = 0;
  const auto off = Paint();
  EXPECT_EQ(Find(off, "ExtTextOutW"), nullptr);
  EXPECT_TRUE(IsRectEmpty(&c_->WatermarkLastRect));
  EXPECT_EQ(QvUiPixel(preview_, 2, kH / 2), RGB(255, 255, 255));
}

}  // namespace

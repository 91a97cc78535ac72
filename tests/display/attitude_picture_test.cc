// The attitude picture drawn off-screen and checked pixel by pixel against a
// small model of what each pixel must be.
#include "display/attitude_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

constexpr uint32_t kSky = PixelOf(kSkyColour);
constexpr uint32_t kGround = PixelOf(kGroundColour);
constexpr uint32_t kWhite = PixelOf(kCrosshairColour);
constexpr uint32_t kBlue = PixelOf(kPitchBarColour);
constexpr uint32_t kRed = PixelOf(kRollBarColour);
// The palette itself, as the picture is meant to look: light blue sky,
// burlywood ground, a white crosshair, a blue pitch bar and a red roll bar.
static_assert(kSky == 0xA6CAF0 && kGround == 0xDEB887 && kWhite == 0xFFFFFF);
static_assert(kBlue == 0x0000FF && kRed == 0xFF0000);
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An image surface with the area drawn at (margin, margin); everything around
// it starts transparent so that any stray pixel shows.
class Canvas {
 public:
  Canvas(int width, int height, int margin = 0) : width_(width), height_(height), margin_(margin) {
    surface_ =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width + 2 * margin, height + 2 * margin);
    cr_ = cairo_create(surface_);
    cairo_translate(cr_, margin, margin);
  }
  ~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() { return cr_; }
  void Paint(const Reading& reading) {
    PaintAttitude(cr_, width_, height_, reading);
    cairo_surface_flush(surface_);
  }
  // ARGB of the pixel at (x, y) in area coordinates (may be in the margin).
  uint32_t Argb(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return *reinterpret_cast<const uint32_t*>(data + (y + margin_) * stride + 4 * (x + margin_));
  }
  uint32_t Rgb(int x, int y) const { return Argb(x, y) & 0xFFFFFF; }

 private:
  int width_, height_, margin_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// A 5-pixel bar along `along` from a0 to a1 at `line`: two pixels either side
// of the line, two pixels past each end, less the four corner pixels that the
// round caps leave out.
bool BarCovers(int64_t along, int64_t across, int64_t a0, int64_t a1, int64_t line) {
  const int64_t off = std::llabs(across - line);
  if (off > 2 || along < a0 - 2 || along > a1 + 2) return false;
  return !(off == 2 && (along == a0 - 2 || along == a1 + 2));
}

struct Bars {
  std::optional<int64_t> pitch_row;
  std::optional<int64_t> roll_column;
};

// What the pixel (x, y) of a width x height picture must be.
uint32_t Expected(int x, int y, int width, int height, const Bars& bars) {
  const int cx = width / 2, cy = height / 2;
  if (bars.roll_column && BarCovers(y, x, cy - 25, cy + 25, *bars.roll_column)) return kRed;
  if (bars.pitch_row && BarCovers(x, y, cx - 25, cx + 25, *bars.pitch_row)) return kBlue;
  const bool horizontal_tick = x % 10 == 0 && x >= 10 && y >= cy - 5 && y <= cy + 4;
  const bool vertical_tick = y % 10 == 0 && y >= 10 && x >= cx - 5 && x <= cx + 4;
  if (y == cy || x == cx || horizontal_tick || vertical_tick) return kWhite;
  return y < cy ? kSky : kGround;
}

// Compares the whole area, and the margin when there is one, with the model;
// stops at the first wrong pixel so a failure reads as one line.
void ExpectPicture(const Canvas& canvas, int width, int height, int margin, const Bars& bars) {
  for (int y = -margin; y < height + margin; ++y) {
    for (int x = -margin; x < width + margin; ++x) {
      const bool inside = x >= 0 && y >= 0 && x < width && y < height;
      const uint32_t want = inside ? 0xFF000000 | Expected(x, y, width, height, bars) : 0;
      if (canvas.Argb(x, y) != want) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << canvas.Argb(x, y)
                      << ", expected " << want;
        return;
      }
    }
  }
}

TEST(PaintAttitude, BackgroundAndCrosshairAtSeveralSizes) {
  const struct {
    int width, height;
  } sizes[] = {{337, 280}, {336, 281}, {340, 270}, {25, 15}, {1, 1}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    Canvas canvas(size.width, size.height, 12);
    canvas.Paint({kNan, kNan});
    ExpectPicture(canvas, size.width, size.height, 12, {});
  }
}

// The same pixels named one by one at the window's size, 337 x 280.
TEST(PaintAttitude, CrosshairPixelsAtTheWindowSize) {
  Canvas canvas(337, 280);
  canvas.Paint({kNan, kNan});
  EXPECT_EQ(canvas.Rgb(0, 139), kSky);
  EXPECT_EQ(canvas.Rgb(0, 140), kWhite);  // the horizontal axis starts at x = 0
  EXPECT_EQ(canvas.Rgb(336, 140), kWhite);
  EXPECT_EQ(canvas.Rgb(0, 141), kGround);
  EXPECT_EQ(canvas.Rgb(0, 135), kSky);  // no tick at x = 0
  for (int y = 135; y <= 144; ++y) EXPECT_EQ(canvas.Rgb(330, y), kWhite) << y;
  EXPECT_EQ(canvas.Rgb(330, 134), kSky);
  EXPECT_EQ(canvas.Rgb(330, 145), kGround);  // a tick covers its start, not its end
  EXPECT_EQ(canvas.Rgb(331, 139), kSky);
  for (int y = 0; y < 280; ++y) EXPECT_EQ(canvas.Rgb(168, y), kWhite) << y;
  EXPECT_EQ(canvas.Rgb(167, 0), kSky);
  EXPECT_EQ(canvas.Rgb(169, 279), kGround);
  for (int x = 163; x <= 172; ++x) EXPECT_EQ(canvas.Rgb(x, 270), kWhite) << x;
  EXPECT_EQ(canvas.Rgb(162, 270), kGround);
  EXPECT_EQ(canvas.Rgb(173, 270), kGround);
  EXPECT_EQ(canvas.Rgb(163, 269), kGround);
}

TEST(PaintAttitude, BarsOnePixelPerDegree) {
  // At 337 x 280 the centre is (168, 140).
  const struct {
    Reading reading;
    Bars bars;
  } cases[] = {
      {{12.5, -3}, {128, 165}},    // 12.5 rounds to 12
      {{-0.5, 0.5}, {140, 168}},   // both round to 0: the bars lie on the axes
      {{2.5, 0}, {138, 168}},      // 2.5 rounds to 2
      {{0, 7}, {140, 175}},        // an unreadable pitch counts as 0
      {{-12.5, 3.5}, {152, 172}},  // 3.5 rounds to 4
      {{300, 0}, {-160, 168}},     // wholly above the area
      {{-139, -168}, {279, 0}},    // cut by the bottom and left edges
      {{139, 168}, {1, 336}},      // cut by the top and right edges
      {{kNan, kInf}, {}},
      {{1e300, -1e300}, {}},
      {{2147483647.0, -2147483647.0}, {140 - 2147483647LL, 168 - 2147483647LL}},
      {{-2147483648.0, 2147483647.5}, {}},  // rounded magnitude 2^31: no bar
      // Far enough out to wrap around cairo's fixed-point coordinates.
      {{-16777216, 16777216}, {140 + 16777216, 168 + 16777216}},
      {{-33554432 + 12, -33554432 + 3}, {140 + 33554432 - 12, 168 - 33554432 + 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pitch " << c.reading.pitch << " roll " << c.reading.roll);
    Canvas canvas(337, 280, 6);
    canvas.Paint(c.reading);
    ExpectPicture(canvas, 337, 280, 6, c.bars);
  }
}

TEST(PaintAttitude, RollBarOverPitchBar) {
  Canvas canvas(337, 280);
  canvas.Paint({12.5, -3});
  EXPECT_EQ(canvas.Rgb(165, 128), kRed);   // where they cross
  EXPECT_EQ(canvas.Rgb(162, 128), kBlue);  // pitch bar left of the roll bar
  EXPECT_EQ(canvas.Rgb(141, 128), kBlue);  // cap: 2 pixels past x = 143
  EXPECT_EQ(canvas.Rgb(140, 128), kSky);
  EXPECT_EQ(canvas.Rgb(195, 128), kBlue);  // 2 pixels past x = 193
  EXPECT_EQ(canvas.Rgb(196, 128), kSky);
  EXPECT_EQ(canvas.Rgb(150, 125), kSky);  // 5 rows: 126 to 130
  EXPECT_EQ(canvas.Rgb(150, 126), kBlue);
  EXPECT_EQ(canvas.Rgb(150, 130), kBlue);
  EXPECT_EQ(canvas.Rgb(150, 131), kSky);
  EXPECT_EQ(canvas.Rgb(165, 113), kRed);  // 2 pixels past y = 115
  EXPECT_EQ(canvas.Rgb(165, 112), kSky);
  EXPECT_EQ(canvas.Rgb(165, 167), kRed);  // 2 pixels past y = 165
  EXPECT_EQ(canvas.Rgb(165, 168), kGround);
}

// A caller may hand over a context bigger than the area, already set up for
// its own drawing: nothing may land outside and its settings must survive.
TEST(PaintAttitude, StaysInsideTheAreaAndKeepsTheCallersSettings) {
  Canvas canvas(10, 10, 40);
  cairo_set_line_width(canvas.cr(), 7);
  cairo_set_source_rgb(canvas.cr(), 0, 1, 0);
  canvas.Paint({0, 0});  // 50-pixel bars in a 10-pixel area
  ExpectPicture(canvas, 10, 10, 40, {5, 5});
  EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_get_line_width(canvas.cr()), 7);
  EXPECT_EQ(cairo_get_antialias(canvas.cr()), CAIRO_ANTIALIAS_DEFAULT);
  cairo_paint(canvas.cr());  // no clip left behind either
  EXPECT_EQ(canvas.Rgb(-40, -40), 0x00FF00u);
}

TEST(PaintAttitude, EmptyAreaDrawsNothing) {
  Canvas canvas(0, 0, 5);
  canvas.Paint({0, 0});
  ExpectPicture(canvas, 0, 0, 5, {});
}

TEST(BarOffset, RoundsHalfToEvenAndRefusesWhatHasNoPosition) {
  const struct {
    double degrees;
    bool ok;
    int pixels;
  } cases[] = {
      {0, true, 0},
      {-0.0, true, 0},
      {0.5, true, 0},
      {-0.5, true, 0},
      {1.5, true, 2},
      {2.5, true, 2},
      {-2.5, true, 2},
      {12.5, true, 12},
      {12.6, true, 13},
      {-3, true, 3},
      {0.49999999999999994, true, 0},  // adding 0.5 would round this up
      {4.9406564584124654e-324, true, 0},
      {2147483646.5, true, 2147483646},
      {2147483647.0, true, 2147483647},
      {-2147483647.4, true, 2147483647},
      {2147483647.5, false, 0},  // rounds to 2^31
      {-2147483648.0, false, 0},
      {1e300, false, 0},
      {kInf, false, 0},
      {-kInf, false, 0},
      {kNan, false, 0},
  };
  for (const auto& c : cases) {
    int pixels = -1;
    EXPECT_EQ(BarOffset(c.degrees, &pixels), c.ok) << c.degrees;
    if (c.ok) {
      EXPECT_EQ(pixels, c.pixels) << c.degrees;
    }
  }
}

}  // namespace

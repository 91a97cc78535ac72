// The attitude picture drawn with cairo, without antialiasing, so that every
// pixel is either fully one colour or untouched and tests can check pixels.
#include "display/attitude_picture.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int kHalfBar = 25;      // bars are 50 pixels long
constexpr int kBarWidth = 5;      // pixels across a bar
constexpr int kBarReach = 3;      // no pixel of a bar lies further from its line
constexpr int kTickSpacing = 10;  // pixels between tick marks
constexpr int kHalfTick = 5;      // tick marks cover -5 .. +4 around an axis

// One pixel-aligned rectangle, left and top edges included, right and bottom
// excluded: a 1-pixel line covers its start point but not its end point.
void FillRect(cairo_t* cr, int x, int y, int width, int height) {
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
}

// A bar along the pixel centres of the points given (x + 0.5, y + 0.5): a
// 5-pixel stroke then covers the two pixels on either side of the line and
// the round caps reach 2 pixels past each end point (a pixel is painted when
// its centre is inside the stroke, so the caps leave out the corner pixels).
void StrokeBar(cairo_t* cr, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_stroke(cr);
}

}  // namespace

bool BarOffset(double degrees, int* pixels) {
  // Round half to even by hand rather than trusting the current rounding mode.
  const double magnitude = std::fabs(degrees);
  if (!(magnitude < 2147483648.0)) return false;  // also NaN and infinities
  double rounded = std::floor(magnitude);
  const double fraction = magnitude - rounded;  // exact for doubles below 2^31
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0)) rounded += 1;
  if (!(rounded < 2147483648.0)) return false;  // 2147483647.5 rounds to 2^31
  *pixels = static_cast<int>(rounded);
  return true;
}

void PaintAttitude(cairo_t* cr, int width, int height, const Reading& reading) {
  if (width <= 0 || height <= 0) return;
  const int cx = width / 2;
  const int cy = height / 2;

  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  SetSourceColour(cr, kSkyColour);
  FillRect(cr, 0, 0, width, cy);
  SetSourceColour(cr, kGroundColour);
  FillRect(cr, 0, cy, width, height - cy);

  // The white lines as one path and one fill: same-direction rectangles fill
  // their union under the default winding rule, and one fill is far cheaper
  // than sixty.
  SetSourceColour(cr, kCrosshairColour);
  cairo_rectangle(cr, 0, cy, width, 1);
  cairo_rectangle(cr, cx, 0, 1, height);
  for (int x = kTickSpacing; x <= width; x += kTickSpacing) {
    cairo_rectangle(cr, x, cy - kHalfTick, 1, 2 * kHalfTick);
  }
  for (int y = kTickSpacing; y <= height; y += kTickSpacing) {
    cairo_rectangle(cr, cx - kHalfTick, y, 2 * kHalfTick, 1);
  }
  cairo_fill(cr);

  cairo_set_line_width(cr, kBarWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  // Offsets go up to 2^31 - 1 pixels, far past what cairo's fixed-point
  // coordinates hold, so a bar wholly outside the area is never handed to it.
  int p = 0;
  if (BarOffset(reading.pitch, &p)) {
    const int64_t y = reading.pitch < 0 ? int64_t{cy} + p : int64_t{cy} - p;
    if (y + kBarReach >= 0 && y - kBarReach < height) {
      SetSourceColour(cr, kPitchBarColour);
      StrokeBar(cr, cx - kHalfBar, y, cx + kHalfBar, y);
    }
  }
  int r = 0;
  if (BarOffset(reading.roll, &r)) {
    const int64_t x = reading.roll < 0 ? int64_t{cx} - r : int64_t{cx} + r;
    if (x + kBarReach >= 0 && x - kBarReach < width) {
      SetSourceColour(cr, kRollBarColour);
      StrokeBar(cr, x, cy - kHalfBar, x, cy + kHalfBar);
    }
  }

  cairo_restore(cr);
}

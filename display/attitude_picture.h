// The attitude picture: sky and ground, white crosshair with tick marks every
// 10 pixels, a blue pitch bar and a red roll bar, one pixel per degree.
#pragma once

#include <cairo.h>

// A colour, 0 to 255 a channel.
struct Colour {
  int red;
  int green;
  int blue;
};

// The picture's colours; the application icon is painted in them too.
inline constexpr Colour kSkyColour{166, 202, 240};
inline constexpr Colour kGroundColour{222, 184, 135};
inline constexpr Colour kCrosshairColour{255, 255, 255};
inline constexpr Colour kPitchBarColour{0, 0, 255};
inline constexpr Colour kRollBarColour{255, 0, 0};

// `colour` as 0xRRGGBB, as a pixel read back from a surface or the screen.
constexpr unsigned PixelOf(Colour colour) {
  return unsigned(colour.red) << 16 | unsigned(colour.green) << 8 | unsigned(colour.blue);
}

inline void SetSourceColour(cairo_t* cr, Colour colour) {
  cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

struct Reading {
  double pitch = 0;  // degrees, negative: nose down
  double roll = 0;   // degrees, negative: tilt to the left
};

// |round(degrees)| with ties to even, as a pixel offset. False when the value
// has no meaningful position (magnitude reaching 2^31, infinity, not-a-number).
bool BarOffset(double degrees, int* pixels);

// Paints the whole picture for `reading` onto `cr`, an area of width x height.
void PaintAttitude(cairo_t* cr, int width, int height, const Reading& reading);

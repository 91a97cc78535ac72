#include "app/app_icon.h"

#include <cmath>

#include "display/attitude_picture.h"

void PaintAppIcon(cairo_t* cr, int size) {
  const double s = size;
  const double c = s / 2;
  const double radius = s * 0.47;
  const double tilt = -0.35;  // radians: the horizon banked a little

  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  // Dial: a dark bezel around the round instrument face.
  cairo_arc(cr, c, c, radius, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.16, 0.18, 0.22);
  cairo_fill(cr);
  const double face = radius * 0.86;
  cairo_arc(cr, c, c, face, 0, 2 * M_PI);
  cairo_clip(cr);

  // Sky and ground, split by a banked horizon a little below the centre.
  cairo_translate(cr, c, c);
  cairo_rotate(cr, tilt);
  const double horizon = face * 0.12;
  SetSourceColour(cr, kSkyColour);
  cairo_rectangle(cr, -s, -s, 2 * s, s + horizon);
  cairo_fill(cr);
  SetSourceColour(cr, kGroundColour);
  cairo_rectangle(cr, -s, horizon, 2 * s, s);
  cairo_fill(cr);
  SetSourceColour(cr, kCrosshairColour);
  cairo_set_line_width(cr, std::max(1.0, s / 40));
  cairo_move_to(cr, -s, horizon);
  cairo_line_to(cr, s, horizon);
  cairo_stroke(cr);
  cairo_rotate(cr, -tilt);

  // The aircraft mark: blue wings and a red centre, fixed to the instrument.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, std::max(1.5, s / 14));
  SetSourceColour(cr, kPitchBarColour);
  cairo_move_to(cr, -face * 0.62, 0);
  cairo_line_to(cr, -face * 0.2, 0);
  cairo_move_to(cr, face * 0.2, 0);
  cairo_line_to(cr, face * 0.62, 0);
  cairo_stroke(cr);
  SetSourceColour(cr, kRollBarColour);
  cairo_arc(cr, 0, 0, std::max(1.0, s / 16), 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_restore(cr);
}

std::vector<SurfacePtr> AppIconImages() {
  std::vector<SurfacePtr> images;
  for (int size : kAppIconSizes) {
    SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    cairo_t* cr = cairo_create(image.get());
    PaintAppIcon(cr, size);
    cairo_destroy(cr);
    cairo_surface_flush(image.get());
    images.push_back(std::move(image));
  }
  return images;
}

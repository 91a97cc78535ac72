// The application icon: an attitude indicator (sky, ground, a tilted horizon
// and the aircraft mark), drawn by the program itself at every usual size.
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

// The sizes the icon is drawn at, in pixels: for the window, and for the
// desktop's icon theme (render_icon makes them into files, data/ installs them).
inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Paints the icon onto `cr`, filling a size x size square at the origin.
void PaintAppIcon(cairo_t* cr, int size);

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// The icon rendered at every size of kAppIconSizes, as ARGB images.
std::vector<SurfacePtr> AppIconImages();

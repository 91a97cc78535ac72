// A window's icons, drawn with cairo, in the form GTK takes them.
#pragma once

#include <cairo.h>

#include <vector>

typedef struct _GtkWindow GtkWindow;

// Gives `window`, and every window after it, the icons `images` (ARGB32
// image surfaces, one per size).
void SetIconList(GtkWindow* window, const std::vector<cairo_surface_t*>& images);

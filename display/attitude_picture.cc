#include "display/attitude_picture.h"

bool BarOffset(double, int*) { return false; }
void PaintAttitude(cairo_t*, int, int, const Reading&) {}

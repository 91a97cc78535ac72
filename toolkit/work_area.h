// The part of a screen that windows are meant to use.
#pragma once

#include "toolkit/layout.h"

typedef struct _GdkScreen GdkScreen;

// The work area a window manager gives (_NET_WORKAREA, for the current
// desktop), else the whole of `screen`.
Box WorkArea(GdkScreen* screen);

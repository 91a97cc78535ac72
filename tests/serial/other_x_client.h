// What another program on the same X server can do to our windows. Apart
// from the tests that use it: Xlib's names clash with the toolkit's.
#pragma once

typedef struct _GtkWidget GtkWidget;

// Destroys the X window of the toplevel `window` through a connection of
// its own, as another X client would. False when the display cannot be
// opened.
bool DestroyFromAnotherClient(GtkWidget* window);

// Kills the X connection that made `window` (XKillClient), as a window
// killer does. False when the display cannot be opened.
bool KillClientFromAnotherClient(GtkWidget* window);

// Text whose drawn pixels (its ink) reach past the logical box Pango lays
// it out in: accents above the line, descenders below it, and what hinting
// and anti-aliasing colour around the glyphs.
#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _PangoLayout PangoLayout;

// How far `layout`'s ink (what its glyphs really cover) reaches past its
// logical extents on each side, at most: accents above the line and
// descenders below it may leave the logical box in some fonts.
struct Overhang {
  int across = 0, down = 0;
};

Overhang InkOverhang(PangoLayout* layout);

// Keeps `label` (a GtkLabel) padded for its ink as its font (a theme's, the
// desktop's or our own) and its text change.
void KeepPaddedForInk(GtkWidget* label);

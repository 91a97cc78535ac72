// Where a window's controls go once each has said how much room it needs,
// and where the window goes on the screen. Pure geometry, in screen pixels:
// testable without a display.
#pragma once

#include <vector>

struct Box {
  int left, top, width, height;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
};

struct Size {
  int width, height;
};

struct Arrangement {
  std::vector<Box> boxes;  // in the order of the layout's
  Size client;
};

// Places controls laid out at `layout` (boxes within a client area of size
// `client`) that need at least `needs` (one per box; a control never gets
// less than its layout size). A control grows right and down from its
// layout place, and may fill the gap to its neighbours. Where it would
// overlap a neighbour, that neighbour moves right (or down, when it lay
// below) until the layout's gap between the two, or `spacing` when that is
// smaller, separates them again; a control sitting just above another with
// the same left edge, as a label over the field it names or two check boxes
// one over the other, moves across with it. Controls that overlapped in the
// layout are separated the same way, along the side where they overlap
// least. A control may come closer to the client area's right or bottom
// edge than in the layout, down to `spacing`; where one would come closer,
// the client area grows to give it back its layout margin (at most
// `margin`). Where nothing needs more room, every control keeps its layout
// place and the client area its layout size.
Arrangement Arrange(const std::vector<Box>& layout, const std::vector<Size>& needs, Size client,
                    int spacing, int margin);

// The place of a window of `size` whose preferred place is `wanted`, moved
// only as far as needed to lie within `area` (the screen's work area); a
// window larger than the area keeps its top-left corner in it.
Box FitInArea(Box wanted, Box area);

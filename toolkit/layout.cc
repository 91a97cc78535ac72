#include "toolkit/layout.h"

#include <algorithm>
#include <cstdlib>

namespace {

enum class Side { kRight, kBelow };

// How `b` lies relative to `a` in the layout: to its right or below it;
// which one decides the direction `b` moves in when `a` grows into it.
// False when `b` lies before `a` (it is `a` that would move).
bool LiesAfter(const Box& a, const Box& b, Side* side) {
  if (a.right() <= b.left) {
    // Diagonal neighbours: the side with more room between them.
    *side = a.bottom() <= b.top && b.top - a.bottom() > b.left - a.right() ? Side::kBelow
                                                                           : Side::kRight;
    return true;
  }
  if (a.bottom() <= b.top) {
    *side = Side::kBelow;
    return true;
  }
  if (b.right() <= a.left || b.bottom() <= a.top) return false;
  // Overlapping in the layout: along the side where they overlap least,
  // the later one moving away.
  const int across = std::min(a.right(), b.right()) - std::max(a.left, b.left);
  const int down = std::min(a.bottom(), b.bottom()) - std::max(a.top, b.top);
  if (down <= across) {
    *side = Side::kBelow;
    return a.top < b.top || (a.top == b.top && a.left < b.left);
  }
  *side = Side::kRight;
  return a.left < b.left || (a.left == b.left && a.top < b.top);
}

// The gap the layout keeps between `a` and `b` on `side`, no more than
// `spacing`, never negative.
int KeptGap(const Box& a, const Box& b, Side side, int spacing) {
  const int gap = side == Side::kRight ? b.left - a.right() : b.top - a.bottom();
  return std::clamp(gap, 0, spacing);
}

bool SpansMeet(int a0, int a1, int b0, int b1) { return a0 < b1 && b0 < a1; }

}  // namespace

Arrangement Arrange(const std::vector<Box>& layout, const std::vector<Size>& needs, Size client,
                    int spacing, int margin) {
  const size_t n = layout.size();
  std::vector<Box> boxes = layout;
  for (size_t i = 0; i < n && i < needs.size(); ++i) {
    boxes[i].width = std::max(layout[i].width, needs[i].width);
    boxes[i].height = std::max(layout[i].height, needs[i].height);
  }
  // Which control sits just above another with the same left edge (within
  // a pixel or two), as a label over its field or two check boxes one over
  // the other: the two move across together.
  const int near = std::max(2, spacing / 2);
  std::vector<int> above(n, -1);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const int gap = layout[j].top - layout[i].bottom();
      if (i != j && std::abs(layout[i].left - layout[j].left) <= near && gap >= -near &&
          gap <= spacing * 2 && layout[i].top < layout[j].top) {
        above[i] = static_cast<int>(j);
      }
    }
  }
  // Every move is right or down, and only ever away from a control that
  // came before in the layout, so this settles; the bound is a safeguard.
  bool moved = true;
  for (size_t pass = 0; moved && pass < 4 * n + 4; ++pass) {
    moved = false;
    for (size_t a = 0; a < n; ++a) {
      for (size_t b = 0; b < n; ++b) {
        Side side;
        if (a == b || !LiesAfter(layout[a], layout[b], &side)) continue;
        const int gap = KeptGap(layout[a], layout[b], side, spacing);
        Box& mover = boxes[b];
        if (side == Side::kRight &&
            SpansMeet(boxes[a].top, boxes[a].bottom(), mover.top, mover.bottom()) &&
            mover.left < boxes[a].right()) {
          mover.left = boxes[a].right() + gap;
          moved = true;
        } else if (side == Side::kBelow &&
                   SpansMeet(boxes[a].left, boxes[a].right(), mover.left, mover.right()) &&
                   mover.top < boxes[a].bottom()) {
          mover.top = boxes[a].bottom() + gap;
          moved = true;
        }
      }
      // A label follows its field across, and the field its label.
      for (size_t i = 0; i < n; ++i) {
        if (above[i] < 0) continue;
        Box& top = boxes[i];
        Box& bottom = boxes[above[i]];
        const int shift = std::max(top.left - layout[i].left, bottom.left - layout[above[i]].left);
        if (top.left != layout[i].left + shift || bottom.left != layout[above[i]].left + shift) {
          top.left = layout[i].left + shift;
          bottom.left = layout[above[i]].left + shift;
          moved = true;
        }
      }
    }
  }
  Size size = client;
  for (size_t i = 0; i < n; ++i) {
    // A control may come closer to the edge than in the layout, down to
    // `spacing`; closer than that, the window grows to give it back its
    // layout margin (at most `margin`).
    const int margin_right = std::clamp(client.width - layout[i].right(), 0, margin);
    const int margin_bottom = std::clamp(client.height - layout[i].bottom(), 0, margin);
    if (boxes[i].right() + std::min(spacing, margin_right) > size.width) {
      size.width = boxes[i].right() + margin_right;
    }
    if (boxes[i].bottom() + std::min(spacing, margin_bottom) > size.height) {
      size.height = boxes[i].bottom() + margin_bottom;
    }
  }
  return {boxes, size};
}

Box FitInArea(Box wanted, Box area) {
  Box placed = wanted;
  placed.left = std::max(area.left, std::min(wanted.left, area.right() - wanted.width));
  placed.top = std::max(area.top, std::min(wanted.top, area.bottom() - wanted.height));
  return placed;
}

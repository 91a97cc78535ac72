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

// Each control at least its layout size, grown to what it needs.
std::vector<Box> GrownToNeeds(const std::vector<Box>& layout, const std::vector<Size>& needs) {
  std::vector<Box> boxes = layout;
  for (size_t i = 0; i < layout.size() && i < needs.size(); ++i) {
    boxes[i].width = std::max(layout[i].width, needs[i].width);
    boxes[i].height = std::max(layout[i].height, needs[i].height);
  }
  return boxes;
}

// For each control, the one sitting just below it with the same left edge
// (within a pixel or two), as a field under its label or two check boxes
// one over the other; -1 where there is none. The two move across together.
std::vector<int> PairsAcross(const std::vector<Box>& layout, int spacing) {
  const size_t n = layout.size();
  const int near = std::max(2, spacing / 2);
  std::vector<int> below(n, -1);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const int gap = layout[j].top - layout[i].bottom();
      if (i != j && std::abs(layout[i].left - layout[j].left) <= near && gap >= -near &&
          gap <= spacing * 2 && layout[i].top < layout[j].top) {
        below[i] = static_cast<int>(j);
      }
    }
  }
  return below;
}

// Moves `boxes[b]` out of `boxes[a]`'s way when `b` lay after `a` in the
// layout and `a` now reaches into it. True when it moved.
bool MoveOutOfTheWay(const std::vector<Box>& layout, std::vector<Box>& boxes, size_t a, size_t b,
                     int spacing) {
  Side side;
  if (a == b || !LiesAfter(layout[a], layout[b], &side)) return false;
  const int gap = KeptGap(layout[a], layout[b], side, spacing);
  const Box& grown = boxes[a];
  Box& mover = boxes[b];
  if (side == Side::kRight) {
    if (!SpansMeet(grown.top, grown.bottom(), mover.top, mover.bottom()) ||
        mover.left >= grown.right()) {
      return false;
    }
    mover.left = grown.right() + gap;
    return true;
  }
  if (!SpansMeet(grown.left, grown.right(), mover.left, mover.right()) ||
      mover.top >= grown.bottom()) {
    return false;
  }
  mover.top = grown.bottom() + gap;
  return true;
}

// Gives each pair from PairsAcross the larger of their two shifts across.
// True when one of them moved.
bool KeepPairsTogether(const std::vector<Box>& layout, std::vector<Box>& boxes,
                       const std::vector<int>& below) {
  bool moved = false;
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (below[i] < 0) continue;
    const size_t j = static_cast<size_t>(below[i]);
    const int shift = std::max(boxes[i].left - layout[i].left, boxes[j].left - layout[j].left);
    if (boxes[i].left != layout[i].left + shift || boxes[j].left != layout[j].left + shift) {
      boxes[i].left = layout[i].left + shift;
      boxes[j].left = layout[j].left + shift;
      moved = true;
    }
  }
  return moved;
}

// The client area, grown where a control comes closer to its right or
// bottom edge than `spacing`, so that it gets back its layout margin there
// (at most `margin`). Each edge is judged by its own margin.
Size GrownClient(const std::vector<Box>& layout, const std::vector<Box>& boxes, Size client,
                 int spacing, int margin) {
  Size size = client;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const int margin_right = std::clamp(client.width - layout[i].right(), 0, margin);
    const int margin_bottom = std::clamp(client.height - layout[i].bottom(), 0, margin);
    if (boxes[i].right() + std::min(spacing, margin_right) > size.width) {
      size.width = boxes[i].right() + margin_right;
    }
    if (boxes[i].bottom() + std::min(spacing, margin_bottom) > size.height) {
      size.height = boxes[i].bottom() + margin_bottom;
    }
  }
  return size;
}

}  // namespace

Arrangement Arrange(const std::vector<Box>& layout, const std::vector<Size>& needs, Size client,
                    int spacing, int margin) {
  const size_t n = layout.size();
  std::vector<Box> boxes = GrownToNeeds(layout, needs);
  const std::vector<int> below = PairsAcross(layout, spacing);
  // Every move is right or down, and only ever away from a control that
  // came before in the layout, so this settles; the bound is a safeguard.
  bool moved = true;
  for (size_t pass = 0; moved && pass < 4 * n + 4; ++pass) {
    moved = false;
    for (size_t a = 0; a < n; ++a) {
      for (size_t b = 0; b < n; ++b) moved |= MoveOutOfTheWay(layout, boxes, a, b, spacing);
      moved |= KeepPairsTogether(layout, boxes, below);
    }
  }
  return {boxes, GrownClient(layout, boxes, client, spacing, margin)};
}

Box FitInArea(Box wanted, Box area) {
  Box placed = wanted;
  placed.left = std::max(area.left, std::min(wanted.left, area.right() - wanted.width));
  placed.top = std::max(area.top, std::min(wanted.top, area.bottom() - wanted.height));
  return placed;
}

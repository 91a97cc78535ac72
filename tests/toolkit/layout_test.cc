// Placing a window's controls once each has said the room it needs, and
// placing the window within the screen's work area.
#include "toolkit/layout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << b.width << "x" << b.height << "+" << b.left << "+" << b.top;
}

namespace {

bool Meet(const Box& a, const Box& b) {
  return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

// A corner of a form: a label over its field, a second label and field to
// the right, a check box near the right edge, a button row below.
enum { kLabelA, kFieldA, kLabelB, kFieldB, kCheck, kButton, kCount };
const std::vector<Box> kLayout = {
    {10, 10, 60, 15},   // label A
    {10, 29, 100, 24},  // field A, 4 below its label
    {130, 10, 60, 15},  // label B
    {130, 29, 80, 24},  // field B, 20 right of field A
    {230, 29, 54, 21},  // check box, 16 from the right edge
    {10, 70, 75, 25},   // button
};
const Size kClient = {300, 120};

std::vector<Size> LayoutSizes() {
  std::vector<Size> sizes;
  for (const Box& b : kLayout) sizes.push_back({b.width, b.height});
  return sizes;
}

TEST(Arrange, WhereNothingNeedsMoreRoomEveryPlaceIsTheLayouts) {
  std::vector<Size> needs = LayoutSizes();
  needs[kFieldA] = {90, 20};  // needs less than it has: keeps its size
  const Arrangement a = Arrange(kLayout, needs, kClient, 4, 16);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(a.boxes[i].left, kLayout[i].left) << i;
    EXPECT_EQ(a.boxes[i].top, kLayout[i].top) << i;
    EXPECT_EQ(a.boxes[i].width, kLayout[i].width) << i;
    EXPECT_EQ(a.boxes[i].height, kLayout[i].height) << i;
  }
  EXPECT_EQ(a.client.width, 300);
  EXPECT_EQ(a.client.height, 120);
}

TEST(Arrange, AGrowingFieldPushesItsNeighbourAndTheNeighboursLabelAcross) {
  std::vector<Size> needs = LayoutSizes();
  needs[kFieldA] = {115, 24};  // 5 into the 20 between the fields: no move
  Arrangement a = Arrange(kLayout, needs, kClient, 4, 16);
  EXPECT_EQ(a.boxes[kFieldB].left, 130);

  needs[kFieldA] = {160, 24};  // right edge at 170, past field B's left
  a = Arrange(kLayout, needs, kClient, 4, 16);
  EXPECT_EQ(a.boxes[kFieldB].left, 174);  // the smaller of 20 and 4 between
  EXPECT_EQ(a.boxes[kLabelB].left, 174);  // the label stays over its field
  EXPECT_EQ(a.boxes[kLabelB].top, 10);
  EXPECT_EQ(a.boxes[kCheck].left, 258);      // pushed on, 4 after field B
  EXPECT_EQ(a.client.width, 258 + 54 + 16);  // the window grows, margin kept
  EXPECT_EQ(a.boxes[kButton].left, 10);      // not beside any of them
  EXPECT_EQ(a.boxes[kLabelA].left, 10);
}

TEST(Arrange, ALabelThatMovesTakesItsFieldAlong) {
  std::vector<Size> needs = LayoutSizes();
  needs[kLabelA] = {130, 15};  // label A reaches label B
  const Arrangement a = Arrange(kLayout, needs, kClient, 4, 16);
  EXPECT_EQ(a.boxes[kLabelB].left, 144);
  EXPECT_EQ(a.boxes[kFieldB].left, 144);
}

TEST(Arrange, ATallerLabelPushesItsFieldAndWhatLiesBelowDown) {
  std::vector<Size> needs = LayoutSizes();
  needs[kLabelA] = {60, 17};  // fills 2 of the 4 between it and its field
  Arrangement a = Arrange(kLayout, needs, kClient, 4, 16);
  EXPECT_EQ(a.boxes[kFieldA].top, 29);
  needs[kLabelA] = {60, 35};  // bottom at 45, into field A
  a = Arrange(kLayout, needs, kClient, 4, 16);
  EXPECT_EQ(a.boxes[kFieldA].top, 49);
  EXPECT_EQ(a.boxes[kButton].top, 49 + 24 + 4);  // the layout's 17 gap shrinks to 4
  EXPECT_EQ(a.boxes[kFieldB].top, 29);           // not below label A
}

TEST(Arrange, TheWindowGrowsOnlyWhereAControlComesCloserThanTheSpacing) {
  std::vector<Size> needs = LayoutSizes();
  needs[kCheck] = {64, 21};  // 6 from the edge
  EXPECT_EQ(Arrange(kLayout, needs, kClient, 4, 16).client.width, 300);
  needs[kCheck] = {68, 21};  // 2 from the edge
  EXPECT_EQ(Arrange(kLayout, needs, kClient, 4, 16).client.width, 230 + 68 + 16);
  needs = LayoutSizes();
  needs[kButton] = {75, 48};  // bottom at 118
  EXPECT_EQ(Arrange(kLayout, needs, kClient, 4, 16).client.height, 118 + 16);
}

TEST(Arrange, EachEdgeGivesBackItsOwnLayoutMargin) {
  // 8 from the right edge, 12 from the bottom one.
  const std::vector<Box> layout = {{100, 60, 92, 48}};
  const Arrangement a = Arrange(layout, {{98, 58}}, {200, 120}, 4, 16);
  EXPECT_EQ(a.client.width, 198 + 8);
  EXPECT_EQ(a.client.height, 118 + 12);
}

TEST(Arrange, ControlsThatOverlapInTheLayoutAreSeparatedWhereTheyOverlapLeast) {
  // Two check boxes, one pixel over each other.
  const std::vector<Box> layout = {{720, 72, 209, 21}, {720, 92, 215, 21}};
  const Arrangement a = Arrange(layout, {{209, 21}, {215, 21}}, {951, 486}, 4, 16);
  EXPECT_EQ(a.boxes[0].top, 72);
  EXPECT_EQ(a.boxes[1].top, 93);
  EXPECT_EQ(a.boxes[1].left, 720);
}

TEST(Arrange, CheckBoxesOneOverTheOtherMoveAcrossTogether) {
  // A label beside the upper one only grows into it.
  const std::vector<Box> layout = {{596, 61, 94, 15}, {720, 72, 209, 21}, {720, 92, 215, 21}};
  const Arrangement a = Arrange(layout, {{130, 18}, {209, 21}, {215, 21}}, {951, 486}, 4, 16);
  EXPECT_EQ(a.boxes[1].left, 730);
  EXPECT_EQ(a.boxes[2].left, 730);
}

// The main window's layout with controls grown at random: never two that
// meet, and every one within the client area.
TEST(Arrange, NothingOverlapsHoweverTheControlsGrow) {
  const std::vector<Box> form = {
      {392, 176, 537, 240}, {27, 80, 221, 24},  {14, 14, 720, 17},   {27, 61, 111, 15},
      {264, 61, 114, 15},   {264, 80, 128, 26}, {418, 61, 25, 15},   {416, 80, 32, 24},
      {472, 80, 101, 26},   {472, 61, 48, 15},  {596, 61, 94, 15},   {596, 80, 95, 26},
      {720, 72, 209, 21},   {720, 92, 215, 21}, {32, 120, 114, 25},  {328, 120, 114, 25},
      {162, 124, 150, 18},  {792, 432, 75, 25}, {608, 432, 118, 25}, {27, 176, 337, 280}};
  std::mt19937 random(7);
  for (int run = 0; run < 200; ++run) {
    std::uniform_real_distribution<double> growth(1.0, run % 2 ? 1.3 : 2.0);
    std::vector<Size> needs;
    for (const Box& b : form) {
      needs.push_back({int(b.width * growth(random)), int(b.height * growth(random))});
    }
    const Arrangement a = Arrange(form, needs, {951, 486}, 4, 16);
    for (size_t i = 0; i < form.size(); ++i) {
      const Box& b = a.boxes[i];
      EXPECT_GE(b.width, needs[i].width);
      EXPECT_GE(b.height, needs[i].height);
      EXPECT_TRUE(b.right() <= a.client.width && b.bottom() <= a.client.height)
          << "run " << run << ": " << b << " leaves " << a.client.width << "x" << a.client.height;
      for (size_t j = i + 1; j < form.size(); ++j) {
        EXPECT_FALSE(Meet(b, a.boxes[j])) << "run " << run << ": " << b << " meets " << a.boxes[j];
      }
    }
  }
}

TEST(FitInArea, MovesTheWindowOnlyAsFarAsItMust) {
  const Box screen = {0, 0, 1920, 1080};
  const Box panel_top = {0, 40, 1920, 1040};
  const struct {
    Box wanted, area, placed;
  } cases[] = {
      {{250, 172, 951, 486}, screen, {250, 172, 951, 486}},      // fits
      {{500, 344, 1902, 972}, screen, {18, 108, 1902, 972}},     // 192 dpi on 1920x1080
      {{375, 258, 1427, 729}, screen, {375, 258, 1427, 729}},    // 144 dpi fits
      {{250, 10, 951, 486}, panel_top, {250, 40, 951, 486}},     // under a top panel
      {{500, 344, 2000, 1200}, panel_top, {0, 40, 2000, 1200}},  // larger: top-left in
  };
  for (const auto& c : cases) {
    const Box placed = FitInArea(c.wanted, c.area);
    EXPECT_EQ(placed.left, c.placed.left) << c.wanted;
    EXPECT_EQ(placed.top, c.placed.top) << c.wanted;
    EXPECT_EQ(placed.width, c.wanted.width);
    EXPECT_EQ(placed.height, c.wanted.height);
  }
}

}  // namespace

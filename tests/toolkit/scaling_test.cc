// Resolution scaling: the layout is for 96 dpi and scales once for others.
#include "toolkit/scaling.h"

#include <gtest/gtest.h>

namespace {

TEST(Scaling, FactorAndLengths) {
  EXPECT_DOUBLE_EQ(ScaleFactor(96), 1.0);
  EXPECT_DOUBLE_EQ(ScaleFactor(144), 1.5);
  EXPECT_DOUBLE_EQ(ScaleFactor(192), 2.0);
  EXPECT_DOUBLE_EQ(ScaleFactor(0), 1.0);
  EXPECT_DOUBLE_EQ(ScaleFactor(-1), 1.0);
  EXPECT_EQ(Scaled(951, 1.0), 951);
  EXPECT_EQ(Scaled(951, 1.5), 1427);  // 1426.5 rounds up
  EXPECT_EQ(Scaled(486, 1.5), 729);
  EXPECT_EQ(Scaled(13, 1.5), 20);  // 19.5
  EXPECT_EQ(Scaled(25, 1.25), 31);
}

}  // namespace

// The motion script: keyframes played back over simulated time, and each
// kind of wrong line refused with its number.

#include "simulator/motion_script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nano_sim::BoardState;
using nano_sim::MotionScript;

// Keyframes: a steady move between attitudes, rates from wherever the
// board is (yaw included), the last rates going on, and vibration from its
// time on.
TEST(MotionScript, KeyframesAndVibration) {
  MotionScript m;
  std::string error;
  ASSERT_TRUE(
      MotionScript::Parse("# a comment\n"
                          "2 attitude 30 -20   # from level at 0\n"
                          "3 rates 0 0 90\n"
                          "4 rates 10 0\n"
                          "5 rates 0 0\n"
                          "7 attitude 0 0 90\n"
                          "4 vibration 0.3 30 0 0 0.1 48\n",
                          &m, &error))
      << error;
  struct Case {
    double t, pitch, roll, yaw, pitch_rate, roll_rate, yaw_rate;
  } cases[] = {
      {0, 0, 0, 0, 15, -10, 0},     {1, 15, -10, 0, 15, -10, 0},  {2.5, 30, -20, 0, 0, 0, 0},
      {3.5, 30, -20, 45, 0, 0, 90}, {4.5, 35, -20, 90, 10, 0, 0}, {6, 20, -10, 90, -20, 10, 0},
      {8, 0, 0, 90, 0, 0, 0},
  };
  for (const Case& c : cases) {
    BoardState s = m.At(c.t);
    EXPECT_NEAR(s.pitch, c.pitch, 1e-9) << c.t;
    EXPECT_NEAR(s.roll, c.roll, 1e-9) << c.t;
    EXPECT_NEAR(s.yaw, c.yaw, 1e-9) << c.t;
    EXPECT_NEAR(s.pitch_rate, c.pitch_rate, 1e-9) << c.t;
    EXPECT_NEAR(s.roll_rate, c.roll_rate, 1e-9) << c.t;
    EXPECT_NEAR(s.yaw_rate, c.yaw_rate, 1e-9) << c.t;
  }
  EXPECT_EQ(m.At(3.9).vibration[0], 0);
  EXPECT_NEAR(m.At(4 + 1 / 120.0).vibration[0], 0.3, 1e-9);  // a quarter period of 30 Hz
  EXPECT_NEAR(m.At(4 + 1 / 192.0).vibration[2], 0.1, 1e-9);
  EXPECT_EQ(m.At(4 + 1 / 192.0).vibration[1], 0);
}

// A later vibration replaces the one before; "0 0" on an axis is none.
TEST(MotionScript, ALaterVibrationReplacesTheOneBefore) {
  MotionScript m;
  std::string error;
  ASSERT_TRUE(
      MotionScript::Parse("2 vibration 0 0 0 0 0 0\n1 vibration 0.3 30 0 0 0 0\n", &m, &error))
      << error;
  EXPECT_NEAR(m.At(1 + 1 / 120.0).vibration[0], 0.3, 1e-9);
  EXPECT_EQ(m.At(2 + 1 / 120.0).vibration[0], 0);
}

TEST(MotionScript, SaysWhichLineIsWrongAndWhy) {
  struct Bad {
    const char* text;
    const char* says;
  } bad[] = {
      {"1 attitude 10\n", "line 1: attitude takes 2 or 3 values"},
      {"1 rates 1 2 3 4\n", "line 1: rates takes 2 or 3 values"},
      {"\n1 wobble 1 2\n", "line 2: unknown keyword wobble"},
      {"x attitude 1 2\n", "line 1: not a number: x"},
      {"-1 rates 1 2\n", "line 1: negative time"},
      {"1 attitude 95 0\n", "line 1: pitch beyond 90"},
      {"1 vibration 0.3 30\n", "line 1: vibration takes 6 values"},
      {"1 vibration 0.3 -30 0 0 0 0\n", "line 1: negative frequency"},
      {"1\n", "line 1: a time and a keyword"},
  };
  for (const Bad& b : bad) {
    MotionScript m;
    std::string error;
    EXPECT_FALSE(MotionScript::Parse(b.text, &m, &error)) << b.text;
    EXPECT_NE(error.find(b.says), std::string::npos) << b.text << ": " << error;
  }
}

}  // namespace

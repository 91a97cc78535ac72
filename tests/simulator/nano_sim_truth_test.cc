// The simulated Nano's truth log, written from what the firmware prints and
// read back as the tests read it: a row at each read of the sensor, with
// the last line printed beside the true attitude.

#include "simulator/nano_sim_truth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/link_dir.h"
#include "tests/support/truth_log.h"

namespace {

using nano_sim::BoardState;
using nano_sim::TruthLog;

void Print(TruthLog* log, const std::string& text) {
  for (char c : text) log->Printed(c);
}

BoardState At(double pitch, double roll) {
  BoardState s;
  s.pitch = pitch;
  s.roll = roll;
  return s;
}

TEST(TruthLog, PutsTheLastLinePrintedBesideTheTruth) {
  LinkDir dir("nano_sim_truth", "unused");
  const std::string path = dir.path() + "/truth";
  {
    TruthLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, &error)) << error;
    log.SensorRead(0.1, At(10, 20));  // nothing printed yet
    Print(&log, "10.50\t-3.25\r\n");
    log.SensorRead(0.125, At(10, 20));
    // A line under way, and an answer to a command, change nothing.
    Print(&log, "GIROCAL CAL NINGUNA*7F\r\n11.0");
    log.SensorRead(0.15, At(100, 0));  // over the top: 80 degrees, upside down
    Print(&log, "0\t-4.00\r\n");
    log.SensorRead(0.175, At(0, -30));
    // The firmware started again: its last line no longer stands.
    log.Restarted();
    log.SensorRead(0.2, At(0, -30));
    Print(&log, "1.00\t2.00\r\n");
    log.SensorRead(0.225, At(0, -30));
    ASSERT_TRUE(log.Close());
  }
  const std::vector<TruthRow> rows = ReadTruth(path);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].t, 0.1);
  EXPECT_NEAR(rows[0].pitch, 10, 1e-3);
  EXPECT_NEAR(rows[0].roll, 20, 1e-3);
  EXPECT_TRUE(std::isnan(rows[0].printed_pitch) && std::isnan(rows[0].printed_roll));
  EXPECT_EQ(rows[0].lines, 0);
  EXPECT_EQ(rows[1].printed_pitch, 10.5);
  EXPECT_EQ(rows[1].printed_roll, -3.25);
  EXPECT_EQ(rows[1].lines, 1);
  EXPECT_NEAR(rows[2].pitch, 80, 1e-3);
  EXPECT_NEAR(std::fabs(rows[2].roll), 180, 1e-3);
  EXPECT_EQ(rows[2].printed_pitch, 10.5);
  EXPECT_EQ(rows[2].lines, 1);
  EXPECT_EQ(rows[3].printed_pitch, 11);
  EXPECT_EQ(rows[3].printed_roll, -4);
  EXPECT_EQ(rows[3].lines, 2);
  EXPECT_TRUE(std::isnan(rows[4].printed_pitch));
  EXPECT_EQ(rows[5].printed_roll, 2);
  EXPECT_EQ(rows[5].lines, 3);
}

TEST(TruthLog, SaysWhenItCannotBeWritten) {
  TruthLog log;
  std::string error;
  EXPECT_FALSE(log.Open("/nonexistent/truth", &error));
  EXPECT_EQ(error, "cannot write /nonexistent/truth");
  // Without a log, reads and lines go nowhere.
  Print(&log, "1.00\t2.00\r\n");
  log.SensorRead(1, At(0, 0));
  EXPECT_TRUE(log.Close());
}

}  // namespace

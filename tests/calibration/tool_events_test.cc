// The calibration tool driven by another program through --eventos, on the
// board's real firmware in the simulated Nano, in real time: the test plays
// the user's hands (a motion script for the simulated sensor) and presses
// Enter when the tool asks a pose and the board is in it, by the
// simulator's clock. Only the events are on standard output; the dialogue
// goes to standard error. The dialogue's policy is tested against scripted
// boards (flow_test.cc); these runs show what only the real partners can:
// the firmware's answers and its stream of readings, a real module's turn
// of the axes, the turns timed by a hand, and the process's own Ctrl-C.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calibration/pose_fit.h"
#include "calibration/poses.h"
#include "tests/calibration/event_fields.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/link_dir.h"
#include "tests/support/truth_log.h"

namespace {

using Clock = std::chrono::steady_clock;
// Only guards against hanging, never a measure of speed.
constexpr std::chrono::seconds kGuard(100);

// The simulated Nano with the typical module following `motion` (a
// nano_sim motion script), and the tool with --eventos and `options` on
// its port: its standard input a pipe (Enter), its events read line by
// line.
class EventRun {
 public:
  EventRun(const std::string& motion, const std::vector<std::string>& options)
      : dir_("tool_events", "port") {
    const std::string script = dir_.path() + "/motion";
    truth_ = dir_.path() + "/truth";
    ok_ = WriteFile(script, motion);
    nano_.reset(new ChildProcess(
        NANO_SIM_PATH, {"--sensor", "typical", "--script", script, "--link", dir_.link(), "--truth",
                        truth_, "--eeprom", dir_.path() + "/eeprom", FIRMWARE_ELF}));
    ok_ = ok_ && nano_->ReadFirstLine(kGuard) == dir_.link();
    if (!ok_) return;
    std::vector<std::string> args = {"--eventos"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir_.link());
    tool_.reset(new ChildProcess(CALIBRATION_TOOL, args, {}, ChildProcess::kInputPipe));
    ok_ = tool_->started();
  }

  bool ok() const { return ok_; }

  // The next event; empty when the tool ended first (or printed nothing
  // within the guard).
  std::string Next() {
    const std::string line = tool_->ReadLine(kGuard);
    if (!line.empty()) events_.push_back(line);
    return line;
  }

  // Events up to the next whose first word is `word`; that event, or empty.
  std::string NextOf(const std::string& word) {
    for (std::string e = Next(); !e.empty(); e = Next())
      if (Word(e) == word) return e;
    return "";
  }

  // Presses Enter once the simulated clock has reached `t` seconds.
  bool EnterAt(double t) {
    const auto give_up = Clock::now() + kGuard;
    while (Now() < t) {
      if (Clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return tool_->Write("\n");
  }

  // Every event left, then the tool's exit status (-1: a signal or hung),
  // and what it wrote on standard error.
  int Finish() {
    while (!Next().empty()) {
    }
    const int status = tool_->Stop(0, kGuard);
    stderr_ = tool_->Stderr();
    return status;
  }

  void Interrupt() { tool_->Signal(SIGINT); }

  const std::vector<std::string>& events() const { return events_; }
  // The dialogue and the failures; after Finish().
  const std::string& Stderr() const { return stderr_; }

 private:
  // The simulated time of the sensor's last read, in seconds.
  double Now() const {
    const std::vector<TruthRow> rows = ReadTruth(truth_);
    return rows.empty() ? 0 : rows.back().t;
  }

  LinkDir dir_;
  std::string truth_;
  std::unique_ptr<ChildProcess> nano_, tool_;
  bool ok_ = false;
  std::vector<std::string> events_;
  std::string stderr_;
};

// The attitude (pitch, roll in degrees) at which the sensor's "up" is `up`.
std::string Attitude(const double up[3]) {
  const double pi = std::acos(-1.0);
  const double pitch = std::atan2(up[0], std::hypot(up[1], up[2])) * 180 / pi;
  const double roll = std::atan2(up[1], up[2]) * 180 / pi;
  char text[64];
  std::snprintf(text, sizeof text, "%.3f %.3f", pitch, roll);
  return text;
}

// Slot k (from 0) of the hands' schedule: the board reaches `at` ("pitch
// roll [yaw]") at 6 + 4 k s and holds it for 2.5 s; the next 1.5 s turn it
// to the next slot's.
std::string Held(int k, const std::string& at) {
  return std::to_string(6 + 4 * k) + " attitude " + at + "\n" + std::to_string(8 + 4 * k) +
         ".5 attitude " + at + "\n";
}

std::string AllEvents(const EventRun& run) {
  std::string all;
  for (const std::string& e : run.events()) all += e + "\n";
  return all;
}

// Each pose of the ten reached at 6 + 4 k s and held for 2.5 s, then the
// board turned to the next in 1.5 s (the turns calibrate the gyro). The
// hands follow the plan the tool gives: each pose is the one it asks.
TEST(CalibrationToolEvents, AWholeCalibrationTellsEachStepAndWhatWasStored) {
  std::string motion = "0 attitude 0 0\n";
  for (int k = 0; k < kPoseCount; ++k) motion += Held(k, Attitude(kPoses[k].up));
  EventRun run(motion, {});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.Next().rfind("espera puerto=", 0), 0u);
  EXPECT_EQ(run.Next(), "leida ninguna");
  ASSERT_EQ(run.Next(), "posiciones 10");
  std::vector<std::string> plan;
  for (int k = 1; k <= kPoseCount; ++k) {
    const std::string e = run.Next();
    EXPECT_EQ(e.rfind("posicion " + std::to_string(k) + " arriba=", 0), 0u) << e;
    double up[3];
    ASSERT_TRUE(Three(Field(e, "arriba"), up)) << e;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(up[i], kPoses[k - 1].up[i], 1e-4) << e;
    EXPECT_EQ(Field(e, "apoyo"), kPoses[k - 1].on_long_edge ? "canto" : "") << e;
    plan.push_back(Field(e, "arriba"));
  }
  for (int k = 1; k <= kPoseCount; ++k) {
    const std::string asked = run.Next();
    ASSERT_EQ(asked, "paso " + std::to_string(k) + " 10 arriba=" + plan[k - 1]) << AllEvents(run);
    ASSERT_TRUE(run.EnterAt(6 + 4 * (k - 1) + 0.7));
    const std::string measured = run.Next();
    ASSERT_EQ(measured.rfind("medida " + std::to_string(k) + " g=", 0), 0u)
        << AllEvents(run) << run.Stderr();
    double g[3];
    ASSERT_TRUE(Three(Field(measured, "g"), g)) << measured;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], kPoses[k - 1].up[i], 0.1) << measured;
  }
  for (int k = 1; k <= kPoseCount; ++k) {
    const std::string e = run.Next();
    ASSERT_EQ(e.rfind("ajuste " + std::to_string(k) + " mg=", 0), 0u) << e;
    EXPECT_LT(std::fabs(std::stod(Field(e, "mg"))), kMaxResidual * 1000) << e;
  }
  // The poses on their long edge agree on how the sensor's axes are
  // turned about the vertical: the simulated module's cross-axis turns
  // them by about a degree.
  std::vector<double> edge_turns;
  for (int k = 1; k <= kPoseCount; ++k) {
    if (!kPoses[k - 1].on_long_edge) continue;
    const std::string e = run.Next();
    ASSERT_EQ(e.rfind("canto " + std::to_string(k) + " giro=", 0), 0u) << AllEvents(run);
    edge_turns.push_back(std::stod(Field(e, "giro")));
    EXPECT_NEAR(edge_turns.back(), 1.15, 0.2) << e;
  }
  ASSERT_EQ(edge_turns.size(), 2u);
  EXPECT_LT(std::fabs(edge_turns[0] - edge_turns[1]), kMaxEdgeSpreadDeg);
  for (int k = 1; k < kPoseCount; ++k) {
    const std::string e = run.Next();
    EXPECT_EQ(e.rfind("giro " + std::to_string(k) + " error=", 0), 0u) << AllEvents(run);
  }
  const std::string stored = run.Next();
  EXPECT_EQ(run.Finish(), 0) << run.Stderr();
  ASSERT_EQ(Word(stored), "guardado") << AllEvents(run) << run.Stderr();
  for (const char* key : {"desvios", "escalas", "cruzados", "giro_desvios", "giro_escalas"})
    EXPECT_NE(Field(stored, key), "") << key << ": " << stored;
  EXPECT_EQ(run.events().back(), stored) << AllEvents(run);
  // The dialogue is still there, on standard error.
  EXPECT_NE(run.Stderr().find("Paso 10 de 10."), std::string::npos) << run.Stderr();
}

// Ctrl-C while a pose is asked: the last event says it was cancelled,
// nothing was stored.
TEST(CalibrationToolEvents, CtrlCEndsWithCancelled) {
  EventRun run("0 attitude 0 0\n", {});
  ASSERT_TRUE(run.ok());
  ASSERT_EQ(run.NextOf("paso").rfind("paso 1 10 ", 0), 0u) << AllEvents(run);
  run.Interrupt();
  EXPECT_EQ(run.Finish(), 130);
  EXPECT_EQ(run.events().back(), "cancelado") << AllEvents(run);
  EXPECT_NE(run.Stderr().find("Cancelado: no se ha guardado nada."), std::string::npos)
      << run.Stderr();
}

}  // namespace

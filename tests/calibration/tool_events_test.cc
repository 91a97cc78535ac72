// The calibration tool driven by another program through --eventos, on the
// board's real firmware in the simulated Nano: the test plays the user's
// hands (a motion script for the simulated sensor) and presses Enter when
// the tool asks a pose and the board is in it, by the simulator's clock.
// Only the events are on standard output; the dialogue goes to standard
// error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calibration/pose_fit.h"
#include "calibration/poses.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/link_dir.h"
#include "tests/support/truth_log.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Only guards against hanging, never a measure of speed.
constexpr std::chrono::seconds kGuard(100);

// The simulated Nano with the typical module following `motion` (a
// nano_sim motion script), and the tool with --eventos and `options` on
// its port: its standard input a pipe (Enter), its events read line by
// line, its standard error kept in a file.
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
    if (ok_) Spawn(options);
  }
  ~EventRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }

  bool ok() const { return ok_ && pid_ > 0; }

  // The next event, without its newline; empty when the tool ended first
  // (or printed nothing within the guard).
  std::string Next() {
    const auto give_up = Clock::now() + kGuard;
    size_t nl;
    while ((nl = pending_.find('\n')) == std::string::npos && Clock::now() < give_up) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
    if (nl == std::string::npos) return "";
    const std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    events_.push_back(line);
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
    return write(in_, "\n", 1) == 1;
  }

  // Every event left, then the tool's exit status (-1: a signal or hung).
  int Finish() {
    while (!Next().empty()) {
    }
    int status = 0;
    const auto give_up = Clock::now() + kGuard;
    for (;;) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (r < 0 || Clock::now() > give_up) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Interrupt() { kill(pid_, SIGINT); }

  const std::vector<std::string>& events() const { return events_; }
  std::string Stderr() const { return FileContents(dir_.path() + "/tool.err"); }

  static std::string Word(const std::string& event) { return event.substr(0, event.find(' ')); }

 private:
  // The simulated time of the sensor's last read, in seconds.
  double Now() const {
    const std::vector<TruthRow> rows = ReadTruth(truth_);
    return rows.empty() ? 0 : rows.back().t;
  }

  void Spawn(const std::vector<std::string>& options) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {CALIBRATION_TOOL, "--eventos"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir_.link());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err = dir_.path() + "/tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, CALIBRATION_TOOL, &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }

  LinkDir dir_;
  std::string truth_;
  std::unique_ptr<ChildProcess> nano_;
  bool ok_ = false;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::vector<std::string> events_;
};

// A field of an event: the text after " key=" up to the next space.
std::string Field(const std::string& event, const std::string& key) {
  const size_t at = event.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return event.substr(from, event.find(' ', from) - from);
}

// Three numbers "x,y,z".
bool Three(const std::string& text, double v[3]) {
  return std::sscanf(text.c_str(), "%lf,%lf,%lf", &v[0], &v[1], &v[2]) == 3;
}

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
  ASSERT_EQ(EventRun::Word(stored), "guardado") << AllEvents(run) << run.Stderr();
  for (const char* key : {"desvios", "escalas", "cruzados", "giro_desvios", "giro_escalas"})
    EXPECT_NE(Field(stored, key), "") << key << ": " << stored;
  EXPECT_EQ(run.events().back(), stored) << AllEvents(run);
  // The dialogue is still there, on standard error.
  EXPECT_NE(run.Stderr().find("Paso 10 de 10."), std::string::npos) << run.Stderr();
}

// The board on a turntable during the first pose, turning at 5 deg/s about
// the vertical: each second is steady, gravity stays put, but the gyro
// reads 5 deg/s more than in the other poses. The pose is asked again once
// the ten are measured, and the offset stored is the chip's own.
TEST(CalibrationToolEvents, APoseTurningSteadilyIsAskedAgain) {
  // As above, but turning through 12.5 degrees of yaw while held flat; then
  // back flat and still from 47 s on, for the pose asked again.
  std::string motion = "0 attitude 0 0\n6 attitude 0 0 0\n8.5 attitude 0 0 12.5\n";
  for (int k = 1; k < kPoseCount; ++k) motion += Held(k, Attitude(kPoses[k].up));
  motion += "47 attitude 0 0\n";
  EventRun run(motion, {});
  ASSERT_TRUE(run.ok());
  int asked = 0;
  std::string refused;
  for (std::string e = run.Next(); !e.empty(); e = run.Next()) {
    if (EventRun::Word(e) == "rechazo") refused += e + "\n";
    if (EventRun::Word(e) != "paso") continue;
    const int k = std::stoi(e.substr(5));
    ASSERT_TRUE(run.EnterAt(++asked <= kPoseCount ? 6 + 4 * (k - 1) + 0.7 : 48)) << e;
  }
  EXPECT_EQ(run.Finish(), 0) << AllEvents(run) << run.Stderr();
  ASSERT_EQ(refused.rfind("rechazo 1 motivo=girando giro=", 0), 0u) << AllEvents(run);
  EXPECT_NEAR(std::stod(Field(refused.substr(0, refused.find('\n')), "giro")), 5, 0.5) << refused;
  EXPECT_EQ(refused.find('\n'), refused.size() - 1) << "refused more than once: " << refused;
  EXPECT_EQ(asked, kPoseCount + 1) << AllEvents(run);
  // The typical module's gyro offsets (15, -20, 10 deg/s): a tenth of the
  // turn (0.5 deg/s) would have been learnt as offset had the pose been kept.
  const std::string stored = run.events().back();
  ASSERT_EQ(EventRun::Word(stored), "guardado") << AllEvents(run);
  double offset[3];
  ASSERT_TRUE(Three(Field(stored, "giro_desvios"), offset)) << stored;
  const double chip[3] = {15, -20, 10};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(offset[i], chip[i], 0.2) << stored;
}

// A pose the board is not in is refused with what was measured, and the
// same pose asked again; once the board is in it, it is measured.
TEST(CalibrationToolEvents, ARefusedPoseIsAskedAgain) {
  // On its left side until 6 s, then flat from 7 s.
  EventRun run("0 attitude 0 90\n6 attitude 0 90\n7 attitude 0 0\n", {"--nivel"});
  ASSERT_TRUE(run.ok());
  ASSERT_EQ(run.NextOf("paso"), "paso 1 1 arriba=+0.0000,+0.0000,+1.0000") << AllEvents(run);
  ASSERT_TRUE(run.EnterAt(3));
  const std::string refused = run.Next();
  EXPECT_EQ(refused.rfind("rechazo 1 motivo=posicion g=", 0), 0u) << refused;
  double g[3];
  ASSERT_TRUE(Three(Field(refused, "g"), g)) << refused;
  EXPECT_NEAR(g[1], 1, 0.1) << refused;
  ASSERT_EQ(run.Next(), "paso 1 1 arriba=+0.0000,+0.0000,+1.0000") << AllEvents(run);
  ASSERT_TRUE(run.EnterAt(7.5));
  EXPECT_EQ(run.Next().rfind("medida 1 g=", 0), 0u) << AllEvents(run);
  EXPECT_EQ(EventRun::Word(run.Next()), "guardado") << AllEvents(run);
  EXPECT_EQ(run.Finish(), 0) << run.Stderr();
}

// A pose on its long edge with one end of the edge lifted (1.5 degrees:
// a pin under it) is a good pose by gravity's length, but the two edge
// poses then disagree on the sensor's turn about the vertical: the tool
// asks both again, and stores once they agree.
TEST(CalibrationToolEvents, EdgePosesThatDisagreeAreBothAskedAgain) {
  std::string motion = "0 attitude 0 0\n";
  for (int k = 0; k < kPoseCount; ++k)
    motion += Held(k, k == 4 ? "1.500 90.000" : Attitude(kPoses[k].up));
  // Then both edge poses again, the whole edge down this time.
  motion += Held(10, Attitude(kPoses[4].up)) + Held(11, Attitude(kPoses[5].up));
  EventRun run(motion, {});
  ASSERT_TRUE(run.ok());
  for (int k = 1; k <= kPoseCount; ++k) {
    ASSERT_EQ(run.NextOf("paso").rfind("paso " + std::to_string(k) + " 10 ", 0), 0u)
        << AllEvents(run);
    ASSERT_TRUE(run.EnterAt(6 + 4 * (k - 1) + 0.7));
  }
  // Both refused with the turn each shows, about 1.5 degrees apart.
  double turns[2];
  for (int i = 0; i < 2; ++i) {
    const std::string e = run.NextOf("rechazo");
    ASSERT_EQ(e.rfind("rechazo " + std::to_string(5 + i) + " motivo=canto giro=", 0), 0u)
        << AllEvents(run) << run.Stderr();
    turns[i] = std::stod(Field(e, "giro"));
  }
  EXPECT_NEAR(std::fabs(turns[0] - turns[1]), 1.5, 0.3);
  for (int k : {5, 6}) {
    ASSERT_EQ(run.NextOf("paso").rfind("paso " + std::to_string(k) + " 10 ", 0), 0u)
        << AllEvents(run);
    ASSERT_TRUE(run.EnterAt(46 + 4 * (k - 5) + 0.7));
  }
  const std::string stored = run.NextOf("guardado");
  EXPECT_EQ(run.Finish(), 0) << run.Stderr();
  EXPECT_EQ(EventRun::Word(stored), "guardado") << AllEvents(run) << run.Stderr();
  EXPECT_NE(run.Stderr().find("Las posiciones de canto no coinciden"), std::string::npos)
      << run.Stderr();
}

// After six refusals of one pose the tool gives up, stores nothing, and
// says why; from the third it says what it measured and what to do.
TEST(CalibrationToolEvents, GivesUpAfterSixRefusals) {
  struct Case {
    const char* name;
    const char* motion;
    const char* refusal;  // its start, then the give-up
    const char* give_up;
    bool advises;
  };
  std::string rocking;
  for (int k = 0; k < 120; ++k)
    rocking += std::to_string(k / 2.0) + (k % 2 ? " attitude 3 0\n" : " attitude -3 0\n");
  const Case cases[] = {
      {"on its side", "0 attitude 0 90\n", "rechazo 1 motivo=posicion ",
       "abandono motivo=posicion paso=1 intentos=6", false},
      // Rocking by 3 degrees in pitch: in the pose but never still.
      {"rocking", rocking.c_str(),
       "rechazo 1 motivo=movida giro=", "abandono motivo=movimiento paso=1 intentos=6", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRun run(c.motion, {"--nivel"});
    ASSERT_TRUE(run.ok());
    int refusals = 0, advice = 0;
    std::string last;
    for (std::string e = run.Next(); !e.empty(); e = run.Next()) {
      last = e;
      if (EventRun::Word(e) == "paso") {
        ASSERT_TRUE(run.EnterAt(3));
      }
      if (EventRun::Word(e) == "rechazo") {
        EXPECT_EQ(e.rfind(c.refusal, 0), 0u) << e;
        ++refusals;
      }
      if (EventRun::Word(e) == "consejo") {
        EXPECT_GE(refusals, 3) << AllEvents(run);
        ++advice;
      }
    }
    EXPECT_EQ(run.Finish(), 1);
    EXPECT_EQ(refusals, 6) << AllEvents(run);
    EXPECT_EQ(advice, c.advises ? 3 : 0) << AllEvents(run);
    EXPECT_EQ(last, c.give_up) << AllEvents(run);
    EXPECT_NE(run.Stderr().find("en 6 intentos: no se ha guardado nada."), std::string::npos)
        << run.Stderr();
  }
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

// The board's real firmware on the simulated Nano, read as the program
// reads it: from the pty's slave side, through the path nano_sim prints.
// Everything here is judged in simulated time (line counts at the
// firmware's 50 lines a second, and nano_sim's own summary), never by
// timing the test itself; the only wall-clock bound is that simulated time
// never runs ahead of it.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/link_dir.h"
#include "tests/support/slave_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// Only a guard against hanging, never a measure of speed.
constexpr std::chrono::seconds kGuard(60);
constexpr double kLinesPerSecond = 50;
constexpr double kBytesPerSecondAtBaud = 115200 / 10.0;

// nano_sim's closing line on stderr.
struct Summary {
  double simulated = 0, wall = 0;
  long sent = 0, dropped = 0;
  long led_changes = 0;
  bool led_on = false;
};

bool ParseSummary(const std::string& text, Summary* s) {
  char led[8] = {};
  double lag, max_lag, slipped;
  long long slips;
  int n = std::sscanf(text.c_str(),
                      "nano_sim: %lf s simulated in %lf s; %ld bytes sent, %ld dropped; "
                      "lag %lf ms, at most %lf ms, %lld catch-ups given up (%lf ms); "
                      "LED changed %ld times, %7s at the end",
                      &s->simulated, &s->wall, &s->sent, &s->dropped, &lag, &max_lag, &slips,
                      &slipped, &s->led_changes, led);
  s->led_on = std::string(led) == "on";
  return n == 10;
}

// A running nano_sim; the firmware's .elf goes last unless `firmware` is
// false.
class NanoSim : public ChildProcess {
 public:
  explicit NanoSim(std::vector<std::string> args, bool firmware = true)
      : ChildProcess(NANO_SIM_PATH, WithFirmware(std::move(args), firmware)) {}

  std::string ReadPath() { return ReadFirstLine(kGuard); }
  // Sends `sig` (0: none): its exit status, or -1.
  int Stop(int sig) { return ChildProcess::Stop(sig, kGuard); }

  // Sends `sig` and reads the closing summary: false unless it exited with
  // status 0 and printed one. `err` gets all it wrote on stderr.
  bool StopWithSummary(int sig, Summary* summary, std::string* err) {
    const int status = Stop(sig);
    *err = Stderr();
    return status == 0 && ParseSummary(*err, summary);
  }

 private:
  static std::vector<std::string> WithFirmware(std::vector<std::string> args, bool firmware) {
    if (firmware) args.push_back(FIRMWARE_ELF);
    return args;
  }
};

// A fresh directory for the link.
class TempDir : public LinkDir {
 public:
  TempDir() : LinkDir("nano_sim_test", "nano") {}
};

// Reads from `fd` until `n` line ends have arrived; false if the guard runs
// out.
bool ReadLines(int fd, size_t n, std::string* all) {
  auto give_up = Clock::now() + kGuard;
  size_t lines = 0;
  while (lines < n) {
    if (Clock::now() > give_up) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    for (ssize_t i = 0; i < got; ++i) lines += buf[i] == '\n';
    all->append(buf, static_cast<size_t>(got));
  }
  return true;
}

// Splits "P\tR\r\n" lines; false at the first line that is not exactly
// -?digits.dd TAB -?digits.dd CR LF.
bool ParseLines(const std::string& all, std::vector<std::pair<double, double>>* out,
                std::string* bad) {
  size_t start = 0;
  for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = all.substr(start, end - start);
    double p, r;
    int used = 0;
    char pitch[16] = {}, roll[16] = {};
    bool ok = std::sscanf(line.c_str(), "%15[-0-9.]\t%15[-0-9.]%n", pitch, roll, &used) == 2 &&
              static_cast<size_t>(used) == line.size();
    for (const char* f : {pitch, roll}) {
      std::string s = f;
      size_t dot = s.find('.');
      ok = ok && dot != std::string::npos && dot + 3 == s.size() && dot > (s[0] == '-' ? 1u : 0u) &&
           s.find('.', dot + 1) == std::string::npos && s.find('-', 1) == std::string::npos;
    }
    if (!ok) {
      *bad = line;
      return false;
    }
    p = std::atof(pitch);
    r = std::atof(roll);
    out->emplace_back(p, r);
  }
  if (start != all.size()) *bad = all.substr(start);
  return start == all.size();
}

struct Held {
  const char* name;
  double pitch, roll;
};

void PrintTo(const Held& h, std::ostream* os) { *os << h.pitch << ", " << h.roll; }

class HeldStill : public ::testing::TestWithParam<Held> {};

// Held still from power-up: every line is well-formed and ends in CR LF,
// the values are within 0.1 degree of the attitude from simulated second 3
// on (line 150: the first line comes after power-up), the lines come at 50
// a second, within what 115200 baud allows, and the LED ends steady on.
TEST_P(HeldStill, LinesSettleOnTheAttitude) {
  const Held& h = GetParam();
  TempDir dir;
  NanoSim sim(
      {"--pitch", std::to_string(h.pitch), "--roll", std::to_string(h.roll), "--link", dir.link()});
  ASSERT_EQ(sim.ReadPath(), dir.link());
  SlavePort port(dir.link());
  ASSERT_TRUE(port.ok());
  std::string all;
  const size_t kLines = 175;
  ASSERT_TRUE(ReadLines(port.fd(), kLines, &all));
  Summary s;
  std::string err;
  ASSERT_TRUE(sim.StopWithSummary(SIGTERM, &s, &err)) << err;
  struct stat st;
  EXPECT_NE(lstat(dir.link().c_str(), &st), 0) << "the link is left behind";

  // Only whole lines: cut after the last line end read.
  all.resize(all.rfind("\r\n") + 2);
  std::vector<std::pair<double, double>> lines;
  std::string bad;
  ASSERT_TRUE(ParseLines(all, &lines, &bad)) << "not a board line: " << bad;
  ASSERT_GE(lines.size(), kLines);
  // Lines sent before the port was open were dropped; they count too.
  const size_t line_bytes = all.size() / lines.size();
  const size_t missed = static_cast<size_t>(s.dropped) / line_bytes;
  int settled = -1;
  double worst = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const double error =
        std::fmax(std::fabs(lines[i].first - h.pitch), std::fabs(lines[i].second - h.roll));
    if (missed + i >= 150) worst = std::fmax(worst, error);
    if (error > 0.1) settled = -1;
    if (error <= 0.1 && settled < 0) settled = static_cast<int>(missed + i);
  }
  EXPECT_LE(worst, 0.1);
  ASSERT_GE(settled, 0);
  EXPECT_LE(settled, 150);
  std::printf("%s: within 0.1 from line %d on (%.2f s), worst %.3f after 3 s\n", h.name, settled,
              settled / kLinesPerSecond, worst);

  // The first line comes after the sensor's 0.1 s wake-up, then one every
  // 20 ms of simulated time.
  const double lines_sent = (s.sent + s.dropped) / static_cast<double>(line_bytes);
  EXPECT_NEAR(lines_sent, (s.simulated - 0.1) * kLinesPerSecond, 2) << err;
  EXPECT_LT((s.sent + s.dropped) / s.simulated, kBytesPerSecondAtBaud) << err;
  // Steady on from the moment the gyro's offset is learnt (after half a
  // second of lines; slowly blinking before, so off once at most).
  EXPECT_TRUE(s.led_on) << err;
  EXPECT_LE(s.led_changes, 3) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Attitudes, HeldStill,
    ::testing::Values(Held{"Level", 0, 0}, Held{"Small", 2.5, -1.25},
                      Held{"NoseDownTiltedLeft", -30, -45}, Held{"NoseUpTiltedRight", 20, 60},
                      Held{"NearlyStraightUp", 89.5, 0}, Held{"NearlyStraightDown", -89.5, 0}),
    [](const ::testing::TestParamInfo<Held>& info) { return std::string(info.param.name); });

// No sensor: not a byte arrives, and the LED blinks fast (5 times a
// second, so about 10 changes a simulated second). SIGINT ends it cleanly.
TEST(NanoSim, WithoutTheSensorNothingArrivesAndTheLedBlinks) {
  NanoSim sim({"--no-sensor"});
  const std::string path = sim.ReadPath();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  SlavePort port(path);
  ASSERT_TRUE(port.ok());
  pollfd p{port.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 2500), 0) << "bytes arrived";
  Summary s;
  std::string err;
  ASSERT_TRUE(sim.StopWithSummary(SIGINT, &s, &err)) << err;
  EXPECT_EQ(s.sent + s.dropped, 0) << err;
  ASSERT_GT(s.simulated, 1.0) << err;
  EXPECT_NEAR(s.led_changes / s.simulated, 10, 2) << err;
}

// The sensor answers only from 2.5 s on: nothing before (and, as simulated
// time never runs ahead, nothing before 2.5 s of wall time either), then
// the firmware's next try, at most a quarter second later, starts the
// lines, with the right values, and the LED is steady on once the gyro's
// offset is learnt (half a second of lines).
TEST(NanoSim, ASensorThatAppearsLaterStartsTheLines) {
  NanoSim sim({"--sensor-after", "2.5", "--pitch", "-12.5", "--roll", "7.25"});
  const std::string path = sim.ReadPath();
  SlavePort port(path);
  ASSERT_TRUE(port.ok());
  std::string all;
  ASSERT_TRUE(ReadLines(port.fd(), 1, &all));
  EXPECT_GE(Clock::now() - sim.start_time(), std::chrono::milliseconds(2500));
  ASSERT_TRUE(ReadLines(port.fd(), 40, &all));
  Summary s;
  std::string err;
  ASSERT_TRUE(sim.StopWithSummary(SIGTERM, &s, &err)) << err;

  all.resize(all.rfind("\r\n") + 2);
  std::vector<std::pair<double, double>> lines;
  std::string bad;
  ASSERT_TRUE(ParseLines(all, &lines, &bad)) << bad;
  for (const auto& l : lines) {
    EXPECT_NEAR(l.first, -12.5, 0.1);
    EXPECT_NEAR(l.second, 7.25, 0.1);
  }
  // Lines for all the time since the try that found the sensor: it came at
  // most 0.25 s (the retry period) plus the sensor's 0.1 s wake-up after 2.5 s.
  const double line_bytes = static_cast<double>(all.size()) / lines.size();
  const double lines_sent = (s.sent + s.dropped) / line_bytes;
  EXPECT_GE(lines_sent, (s.simulated - 2.5 - 0.35) * kLinesPerSecond - 1) << err;
  EXPECT_LE(lines_sent, (s.simulated - 2.5) * kLinesPerSecond) << err;
  EXPECT_TRUE(s.led_on) << err;
  // The fast blink while it was missing.
  EXPECT_GE(s.led_changes, 20) << err;
}

// Whatever the firmware sends while nobody has the pty open is dropped, so
// a reader that comes later gets fresh lines, not a backlog.
TEST(NanoSim, NoBacklogForALateReader) {
  NanoSim sim({"--pitch", "1", "--roll", "2"});
  const std::string path = sim.ReadPath();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  SlavePort port(path);
  ASSERT_TRUE(port.ok());
  int queued = -1;
  ASSERT_EQ(ioctl(port.fd(), FIONREAD, &queued), 0);
  // 1.5 s of lines would be about 75; a few may come in while opening.
  EXPECT_LE(queued, 5 * 11);
  std::string all;
  ASSERT_TRUE(ReadLines(port.fd(), 3, &all));
  Summary s;
  std::string err;
  ASSERT_TRUE(sim.StopWithSummary(SIGTERM, &s, &err)) << err;
  EXPECT_GE(s.dropped, 50 * 11) << err;
}

TEST(NanoSim, RejectsBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
    bool firmware = true;
  } cases[] = {
      {{"--help"}, 0, "Usage: nano_sim"},
      {{"--pitch", "91"}, 1, "bad value for --pitch"},
      {{"--roll", "x"}, 1, "bad value for --roll"},
      {{"--sine", "10"}, 1, "bad value for --sine"},
      {{"--sine", "10:0"}, 1, "bad value for --sine"},
      {{"--sine", "10:2", "--pitch", "3"}, 1, "--sine goes with neither"},
      {{"--sensor-after", "-1"}, 1, "bad value for --sensor-after"},
      {{"--bogus"}, 1, "unknown option --bogus"},
      {{"/nonexistent/firmware.elf"}, 1, "more than one firmware file"},
      {{}, 1, "no firmware file given", false},
      {{"/nonexistent/firmware.elf"}, 1, "cannot load /nonexistent/firmware.elf", false},
  };
  for (const Case& c : cases) {
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    NanoSim sim(c.args, c.firmware);
    std::string out = sim.ReadPath();
    int status = sim.Stop(0);
    std::string said = c.status == 0 ? out : sim.Stderr();
    EXPECT_EQ(status, c.status) << name;
    EXPECT_NE(said.find(c.says), std::string::npos) << name << ": " << said;
  }
}

}  // namespace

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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/giroscopio/command.h"
#include "tests/simulator/reader_speed.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/link_dir.h"
#include "tests/support/slave_port.h"
#include "tests/support/summary.h"
#include "tests/support/truth_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Only a guard against hanging, never a measure of speed.
constexpr std::chrono::seconds kGuard(60);
// The firmware's lines a second, as a double for the arithmetic below.
constexpr double kLineRate = kLinesPerSecond;
constexpr double kBytesPerSecondAtBaud = 115200 / 10.0;

// nano_sim's closing line on stderr.
struct Summary {
  double simulated = 0, wall = 0;
  long sent = 0, dropped = 0;
  long led_changes = 0;
  bool led_on = false;
  long received = 0;  // bytes given to the firmware's UART
  long starts = 0;    // power-up and each reset
  double last_start = 0;
  long eeprom_writes = 0, power_cuts = 0;
  long opens = 0;  // resets by opening the port
  double last_open = 0;
};

// Reads nano_sim's summary into `s`: false unless it has every fact read here.
bool ReadSummary(const std::string& text, Summary* s) {
  SummaryValues v;
  if (!ParseSummary(text, "nano_sim", &v)) return false;
  double sent, dropped, led_changes, received, starts, eeprom_writes, power_cuts, opens;
  const bool whole =
      SummaryNumber(v, "simulated_s", &s->simulated) && SummaryNumber(v, "wall_s", &s->wall) &&
      SummaryNumber(v, "sent_bytes", &sent) && SummaryNumber(v, "dropped_bytes", &dropped) &&
      SummaryNumber(v, "led_changes", &led_changes) &&
      SummaryNumber(v, "received_bytes", &received) &&
      SummaryNumber(v, "firmware_starts", &starts) &&
      SummaryNumber(v, "last_start_s", &s->last_start) &&
      SummaryNumber(v, "eeprom_bytes_written", &eeprom_writes) &&
      SummaryNumber(v, "power_cuts", &power_cuts) && SummaryNumber(v, "port_opens", &opens) &&
      SummaryNumber(v, "last_open_s", &s->last_open) && (v["led"] == "on" || v["led"] == "off");
  s->sent = static_cast<long>(sent);
  s->dropped = static_cast<long>(dropped);
  s->led_changes = static_cast<long>(led_changes);
  s->led_on = v["led"] == "on";
  s->received = static_cast<long>(received);
  s->starts = static_cast<long>(starts);
  s->eeprom_writes = static_cast<long>(eeprom_writes);
  s->power_cuts = static_cast<long>(power_cuts);
  s->opens = static_cast<long>(opens);
  return whole;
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
    return status == 0 && ReadSummary(*err, summary);
  }

 private:
  static std::vector<std::string> WithFirmware(std::vector<std::string> args, bool firmware) {
    if (firmware) args.push_back(FIRMWARE_ELF);
    return args;
  }
};

// A fresh directory for the link, and for files that go with it.
class TempDir : public LinkDir {
 public:
  TempDir() : LinkDir("nano_sim_test", "nano") {}
  ~TempDir() {
    for (const std::string& f : files_) unlink(f.c_str());
  }
  // A path in the directory, removed with it.
  std::string File(const std::string& name) {
    files_.push_back(path() + "/" + name);
    return files_.back();
  }

 private:
  std::vector<std::string> files_;
};

// Reads from `fd` until what has arrived is `enough`; false if the guard
// runs out first.
bool ReadUntil(int fd, const std::function<bool(const std::string&)>& enough, std::string* all) {
  auto give_up = Clock::now() + kGuard;
  while (!enough(*all)) {
    if (Clock::now() > give_up) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    all->append(buf, static_cast<size_t>(got));
  }
  return true;
}

// Until `n` more line ends have arrived.
bool ReadLines(int fd, size_t n, std::string* all) {
  const auto ends = [](const std::string& a) {
    return static_cast<size_t>(std::count(a.begin(), a.end(), '\n'));
  };
  const size_t wanted = ends(*all) + n;
  const auto enough = [&](const std::string& a) { return ends(a) >= wanted; };
  return ReadUntil(fd, enough, all);
}

// Until `n` bytes in all have arrived.
bool ReadBytes(int fd, size_t n, std::string* all) {
  const auto enough = [n](const std::string& a) { return a.size() >= n; };
  return ReadUntil(fd, enough, all);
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

// Held still from power-up: opening the port resets the board, so every
// line read comes from the firmware started again. Every line is
// well-formed and ends in CR LF, the values are within 0.1 degree of the
// attitude from its simulated second 3 on (line 150: the first line comes
// after the sensor's wake-up), the lines come at 50 a second, within what
// 115200 baud allows, and the LED ends steady on.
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
  EXPECT_EQ(s.starts, 2) << err;
  const size_t line_bytes = all.size() / lines.size();
  int settled = -1;
  double worst = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const double error =
        std::fmax(std::fabs(lines[i].first - h.pitch), std::fabs(lines[i].second - h.roll));
    if (i >= 150) worst = std::fmax(worst, error);
    if (error > 0.1) settled = -1;
    if (error <= 0.1 && settled < 0) settled = static_cast<int>(i);
  }
  EXPECT_LE(worst, 0.1);
  ASSERT_GE(settled, 0);
  EXPECT_LE(settled, 150);
  std::printf("%s: within 0.1 from line %d on (%.2f s), worst %.3f after 3 s\n", h.name, settled,
              settled / kLineRate, worst);

  // After the reset, the first line comes after the sensor's 0.1 s
  // wake-up and the mean of its first ten readings (another 0.18 s), then
  // one every 20 ms of simulated time.
  const double lines_sent = s.sent / static_cast<double>(line_bytes);
  EXPECT_NEAR(lines_sent, (s.simulated - s.last_start - 0.28) * kLineRate, 2) << err;
  EXPECT_LT(s.sent / (s.simulated - s.last_start), kBytesPerSecondAtBaud) << err;
  EXPECT_TRUE(s.led_on) << err;
  // On at power-up, off in the reset, and on again; after each start it
  // blinks slowly until the gyro's offset is learnt (half a second of
  // lines), so it may go off and on once more each time.
  EXPECT_LE(s.led_changes, 7) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Attitudes, HeldStill,
    ::testing::Values(Held{"Level", 0, 0}, Held{"Small", 2.5, -1.25},
                      Held{"NoseDownTiltedLeft", -30, -45}, Held{"NoseUpTiltedRight", 20, 60},
                      Held{"NearlyStraightUp", 89.5, 0}, Held{"NearlyStraightDown", -89.5, 0}),
    [](const ::testing::TestParamInfo<Held>& info) { return std::string(info.param.name); });

// No sensor: not a byte arrives, and the LED blinks fast (5 times a
// second, so about 10 changes a simulated second, counted from the reset
// that opening the port made). SIGINT ends it cleanly.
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
  ASSERT_GT(s.simulated - s.last_start, 1.0) << err;
  EXPECT_NEAR(s.led_changes / (s.simulated - s.last_start), 10, 2) << err;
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
  EXPECT_GE(lines_sent, (s.simulated - 2.5 - 0.35) * kLineRate - 1) << err;
  EXPECT_LE(lines_sent, (s.simulated - 2.5) * kLineRate) << err;
  EXPECT_TRUE(s.led_on) << err;
  // The fast blink while it was missing (10 changes a second, less the
  // bootloader's second after the port opened).
  EXPECT_GE(s.led_changes, 15) << err;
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
      {{"--pitch=91"}, 1, "bad value for --pitch"},
      {{"--fast=yes"}, 1, "bad value for --fast"},
      {{"--roll", "x"}, 1, "bad value for --roll"},
      {{"--sine", "10"}, 1, "bad value for --sine"},
      {{"--sine", "10:0"}, 1, "bad value for --sine"},
      {{"--sine", "10:2", "--pitch", "3"}, 1, "give one motion"},
      {{"--script", "/nonexistent/motion", "--roll", "3"}, 1, "give one motion"},
      {{"--script", "/nonexistent/motion"}, 1, "cannot read /nonexistent/motion"},
      {{"--sensor", "flawless"}, 1, "bad value for --sensor"},
      {{"--chip-id", "0x69"}, 1, "bad value for --chip-id"},
      {{"--seed", "1.5"}, 1, "bad value for --seed"},
      {{"--power-loss", "3"}, 1, "bad value for --power-loss"},
      {{"--power-loss", "3:0"}, 1, "bad value for --power-loss"},
      {{"--nack", "-1:2"}, 1, "bad value for --nack"},
      {{"--stuck-sda", "3:10"}, 1, "bad value for --stuck-sda"},
      {{"--boot-wait", "-0.5"}, 1, "bad value for --boot-wait"},
      {{"--stop-after", "0"}, 1, "bad value for --stop-after"},
      {{"--sensor-after", "-1"}, 1, "bad value for --sensor-after"},
      {{"--bogus"}, 1, "unknown option --bogus"},
      {{"--bootloader", "new"}, 1, "bad value for --bootloader"},
      {{"--bootloader", "old", "--boot-wait", "1"}, 1, "--boot-wait goes with --bootloader none"},
      {{"--blank"}, 1, "--blank needs a bootloader"},
      {{"--bootloader", "old", "--blank"}, 1, "--blank takes no firmware file"},
      {{"--cut-eeprom", "0"}, 1, "bad value for --cut-eeprom"},
      {{"--cut-length", "0"}, 1, "bad value for --cut-length"},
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

// Opening the port resets the board, as DTR does on a Nano: each open
// starts the firmware again after the bootloader's wait, and its lines
// follow from there. The EEPROM comes from its file, survives the resets
// and goes back to the file at the end (1 KiB, erased bytes 0xFF).
TEST(NanoSim, EachOpenResetsTheBoardAndTheEepromSurvives) {
  TempDir dir;
  const std::string eeprom = dir.File("eeprom.bin");
  std::string pattern;
  for (int i = 0; i < 300; ++i) pattern.push_back(static_cast<char>(i * 7 + 3));
  ASSERT_TRUE(WriteFile(eeprom, pattern));
  NanoSim sim({"--pitch", "5", "--roll", "-5", "--boot-wait", "0.5", "--eeprom", eeprom, "--link",
               dir.link()});
  ASSERT_EQ(sim.ReadPath(), dir.link());
  for (int open = 0; open < 2; ++open) {
    {
      SlavePort port(dir.link());
      ASSERT_TRUE(port.ok());
      std::string all;
      ASSERT_TRUE(ReadLines(port.fd(), 5, &all));
    }
    // Time for the simulator to see the port closed (it looks every
    // simulated millisecond) before it opens again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  Summary s;
  std::string err;
  ASSERT_TRUE(sim.StopWithSummary(SIGTERM, &s, &err)) << err;
  EXPECT_EQ(s.starts, 3) << err;
  // The last start came the boot wait after the second open (not after
  // the first, nor at a fixed time), and the lines only after it. Both in
  // simulated time, which the simulator moves on by the millisecond.
  EXPECT_EQ(s.opens, 2) << err;
  EXPECT_GE(s.last_open, 0.5 + 0.1) << err;
  EXPECT_NEAR(s.last_start - s.last_open, 0.5, 0.0015) << err;
  const std::string saved = FileContents(eeprom);
  ASSERT_EQ(saved.size(), 1024u);
  EXPECT_EQ(saved.substr(0, pattern.size()), pattern);
  EXPECT_EQ(saved.substr(pattern.size()), std::string(1024 - pattern.size(), '\xFF'));
}

// Bytes written to the port reach the firmware's UART (the firmware
// ignores them, and its lines go on unchanged).
TEST(NanoSim, BytesFromTheHostReachTheFirmware) {
  NanoSim sim({"--pitch", "-12.5", "--roll", "7.25", "--boot-wait", "0.2"});
  const std::string path = sim.ReadPath();
  SlavePort port(path);
  ASSERT_TRUE(port.ok());
  std::string all;
  ASSERT_TRUE(ReadLines(port.fd(), 3, &all));
  std::string junk;
  for (int i = 0; i < 200; ++i) junk.push_back(static_cast<char>((i * 37) & 0xFF));
  ASSERT_EQ(write(port.fd(), junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  all.clear();
  ASSERT_TRUE(ReadLines(port.fd(), 50, &all));
  Summary s;
  std::string err;
  ASSERT_TRUE(sim.StopWithSummary(SIGTERM, &s, &err)) << err;
  EXPECT_EQ(s.received, 200) << err;
  all = all.substr(all.find("\r\n") + 2);
  all.resize(all.rfind("\r\n") + 2);
  std::vector<std::pair<double, double>> lines;
  std::string bad;
  ASSERT_TRUE(ParseLines(all, &lines, &bad)) << bad;
  for (const auto& l : lines) {
    EXPECT_NEAR(l.first, -12.5, 0.1);
    EXPECT_NEAR(l.second, 7.25, 0.1);
  }
}

// Only a reader within a real UART's reach of the chip's speed understands
// it. The firmware's 115200 baud is 117,647 on the chip (16 MHz / 136): a
// reader at 115200 or 120000 (2 % off: a frame of ten bits drifts a fifth
// of a bit) reads its lines; one 6 % off (over half a bit by the frame's
// end) gets other bytes, and no line at all.
TEST(NanoSim, OnlyAReaderNearTheChipsSpeedUnderstandsIt) {
  const struct {
    std::uint32_t baud;
    bool understood;
  } cases[] = {{115200, true}, {120000, true}, {110000, false}, {125000, false}};
  TempDir dir;
  NanoSim sim({"--pitch", "3", "--roll", "-4", "--boot-wait", "0.1", "--link", dir.link()});
  ASSERT_EQ(sim.ReadPath(), dir.link());
  for (const auto& c : cases) {
    {
      SlavePort port(dir.link());
      ASSERT_TRUE(port.ok());
      // Set before the board, reset by the open, starts again.
      ASSERT_TRUE(SetReaderSpeed(port.fd(), c.baud)) << c.baud;
      std::string all;
      ASSERT_TRUE(ReadBytes(port.fd(), 300, &all)) << c.baud;
      if (c.understood) {
        all.resize(all.rfind("\r\n") + 2);
        std::vector<std::pair<double, double>> lines;
        std::string bad;
        EXPECT_TRUE(ParseLines(all, &lines, &bad)) << c.baud << ": " << bad;
        EXPECT_GE(lines.size(), 10u) << c.baud;
      } else {
        EXPECT_EQ(all.find('\n'), std::string::npos) << c.baud << ": " << all;
      }
    }
    // Time for the simulator to see the port closed before it opens again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(sim.Stop(SIGTERM), 0) << sim.Stderr();
}

// The firmware's starts count jumps into a firmware only: a blank chip's
// bootloader also jumps into the empty flash (optiboot's watchdog many
// times a second), and none of those starts a firmware.
TEST(NanoSim, CountsOnlyStartsOfAFirmware) {
  const struct {
    std::vector<std::string> args;
    bool firmware;
    long starts;
  } cases[] = {
      {{"--bootloader", "optiboot", "--blank"}, false, 0},
      {{"--bootloader", "old", "--blank"}, false, 0},
      {{"--bootloader", "optiboot"}, true, 1},
      {{"--bootloader", "old"}, true, 1},
      {{}, true, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--fast", "--stop-after", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    NanoSim sim(args, c.firmware);
    ASSERT_FALSE(sim.ReadPath().empty());
    Summary s;
    std::string err;
    ASSERT_TRUE(sim.StopWithSummary(0, &s, &err)) << err;
    EXPECT_EQ(s.starts, c.starts) << err;
  }
}

// Faster than real time, with nobody on the port: a script's motion, the
// truth log at each read of the sensor (50 a second), and the stop after
// the given simulated time. The ideal sensor's attitude comes out exact at
// rest; a typical module's offsets and cross-axis error show at rest, and
// its power loss stops the lines (the firmware sees the reads fail).
TEST(NanoSim, RunsFasterThanRealTimeWithATruthLog) {
  TempDir dir;
  const std::string script = dir.File("motion");
  ASSERT_TRUE(WriteFile(script,
                        "# still, then a tilt, then held\n"
                        "1 attitude 0 0\n"
                        "3 attitude 30 -20\n"));
  struct Case {
    const char* sensor;
    double level_pitch, level_roll;  // what the firmware prints lying level
  } cases[] = {{"ideal", 0, 0}, {"typical", 1.15, -1.15}};
  for (const Case& c : cases) {
    const std::string truth = dir.File(std::string("truth-") + c.sensor);
    NanoSim sim({"--fast", "--stop-after", "8", "--sensor", c.sensor, "--script", script,
                 "--power-loss", "6:0.5", "--truth", truth});
    ASSERT_FALSE(sim.ReadPath().empty());
    Summary s;
    std::string err;
    ASSERT_EQ(sim.Stop(0), 0);
    err = sim.Stderr();
    ASSERT_TRUE(ReadSummary(err, &s)) << err;
    EXPECT_NEAR(s.simulated, 8, 0.002) << err;
    EXPECT_EQ(s.starts, 1) << err;
    const std::vector<TruthRow> rows = ReadTruth(truth);
    // Reads from the sensor's 0.1 s wake-up to the power loss at 6 s, then
    // none until the firmware's retry finds it again.
    ASSERT_GE(rows.size(), 280u) << c.sensor;
    EXPECT_TRUE(std::isnan(rows[0].printed_pitch));
    double before = 0;
    long lines_at_5 = 0, lines_at_loss = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
      const TruthRow& r = rows[i];
      EXPECT_GT(r.t, rows[i - 1].t);
      if (r.t > 0.6 && r.t < 1) {
        EXPECT_NEAR(r.printed_pitch, c.level_pitch, 0.3) << c.sensor << " at " << r.t;
        EXPECT_NEAR(r.printed_roll, c.level_roll, 0.3) << c.sensor << " at " << r.t;
      }
      if (r.t >= 2 && before == 0) before = r.pitch;  // the first read from 2 s on
      if (r.t < 5) lines_at_5 = r.lines;
      if (r.t < 6) lines_at_loss = r.lines;
      if (r.t > 4.5 && r.t < 6 && std::string(c.sensor) == "ideal") {
        EXPECT_NEAR(r.printed_pitch, 30, 0.1) << r.t;
        EXPECT_NEAR(r.printed_roll, -20, 0.1) << r.t;
      }
      // (A fault takes hold at the start of the simulator's next 1 ms slice.)
      if (r.t > 6.001 && r.t < 6.5) ADD_FAILURE() << c.sensor << ": a read while off at " << r.t;
    }
    EXPECT_NEAR(before, 15, 0.2);  // half way through the tilt
    EXPECT_NEAR(lines_at_loss - lines_at_5, 50, 2) << c.sensor;
  }
}

// The sensor asleep with its data kept, and awake with its data reading
// zero, are faults apart: the firmware sees the one by the sleep bit and
// the other by the zeros. The board turns steadily meanwhile, so a line
// made from kept or zero data is degrees off. No line from the fault's
// start until the sensor is worth reading again (and woken and settled, a
// fifth of a second at least), every line within a degree of the truth,
// and lines again afterwards.
TEST(NanoSim, TheFirmwareSeesASensorAsleepAndOneReadingZerosEachByItself) {
  const SensorFault cases[] = {
      {"asleep, data kept", {"--sleep", "3"}, 3, 3},
      {"awake, data zero", {"--zero-data", "3:1"}, 3, 4},
  };
  for (const SensorFault& c : cases) {
    TempDir dir;
    const std::string script = dir.File("motion"), truth = dir.File("truth");
    // Still and level until 2 s (the gyro's offset is learnt), then turning.
    ASSERT_TRUE(WriteFile(script, "2 attitude 0 0\n2 rates 8 -4\n"));
    std::vector<std::string> args = {"--fast", "--stop-after", "7",  "--script",
                                     script,   "--truth",      truth};
    args.insert(args.end(), c.options.begin(), c.options.end());
    NanoSim sim(args);
    sim.ReadPath();
    ASSERT_EQ(sim.Stop(0), 0) << sim.Stderr();
    const std::vector<TruthRow> rows = ReadTruth(truth);
    ASSERT_GT(rows.size(), 1000u) << c.name;
    double worst = 0, worst_at = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
      const TruthRow& r = rows[i];
      // Each line once, beside the truth at the read it came from: the last
      // before it was printed.
      if (r.t < 2 || r.lines == rows[i - 1].lines) continue;
      const TruthRow& read = rows[i - 1];
      const double error =
          std::fmax(std::fabs(r.printed_pitch - read.pitch), std::fabs(r.printed_roll - read.roll));
      if (!(error <= worst)) {
        worst = error;
        worst_at = r.t;
      }
    }
    EXPECT_LT(worst, 1) << c.name << ": at " << worst_at << " s";
    // At most the line on its way when the fault came.
    EXPECT_LE(LinesBy(rows, c.to + 0.15) - LinesBy(rows, c.from + 0.005), 1) << c.name;
    EXPECT_GE(LinesBy(rows, c.to + 1.5) - LinesBy(rows, c.to + 1), 20) << c.name;
  }
}

// A script the simulator cannot follow is refused with its line.
TEST(NanoSim, RefusesABadScript) {
  TempDir dir;
  const std::string script = dir.File("motion");
  ASSERT_TRUE(WriteFile(script, "1 attitude 0 0\n2 wobble 3\n"));
  NanoSim sim({"--script", script});
  sim.ReadPath();
  EXPECT_EQ(sim.Stop(0), 1);
  EXPECT_NE(sim.Stderr().find("line 2: unknown keyword wobble"), std::string::npos) << sim.Stderr();
}

// A sensor holding SDA low, as the bus pins show it to a firmware that
// clears a stuck bus by hand: with the I2C unit off, A4 reads low until SCL
// (A5) has given the sensor its clock pulses, then high again. The probe
// reads SDA and then pulses SCL once, so it reads exactly as many lows as
// the pulses the sensor waits for.
TEST(NanoSim, AHeldSdaReadsLowUntilItsClockPulses) {
  for (int pulses : {1, 9}) {
    // Held from 0.5 s after the reset that opening the port makes.
    NanoSim sim({"--boot-wait", "0", "--stuck-sda", "0.5:" + std::to_string(pulses), "--stop-after",
                 "2", BUS_PINS_PROBE_ELF},
                false);
    const std::string path = sim.ReadPath();
    SlavePort port(path);
    ASSERT_TRUE(port.ok());
    std::string levels;
    auto give_up = Clock::now() + kGuard;
    while (levels.find("LH") == std::string::npos && Clock::now() < give_up) {
      pollfd p{port.fd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t got = read(port.fd(), buf, sizeof buf);
      if (got <= 0) break;
      levels.append(buf, static_cast<size_t>(got));
    }
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
    const size_t low = levels.find('L');
    ASSERT_NE(low, std::string::npos) << pulses << ": " << levels;
    EXPECT_GT(low, 0u) << "SDA low from the start";
    EXPECT_EQ(levels.find_first_not_of('H'), low) << levels;
    const size_t released = levels.find('H', low);
    ASSERT_NE(released, std::string::npos) << pulses << ": " << levels;
    EXPECT_EQ(static_cast<int>(released - low), pulses) << levels;
  }
}

// Bytes written to the port reach the chip's UART at the line's pace, one
// every 87 us at 115200 baud, not all at once: the probe counts those that
// came in 500 us after one it waited for, about 6.
TEST(NanoSim, BytesFromTheHostArriveAtTheLinesPace) {
  NanoSim sim({"--boot-wait", "0", UART_PACE_PROBE_ELF}, false);
  const std::string path = sim.ReadPath();
  SlavePort port(path);
  ASSERT_TRUE(port.ok());
  // Once it has started again after the reset that opening the port made.
  std::string all;
  ASSERT_TRUE(ReadLines(port.fd(), 1, &all));
  ASSERT_EQ(all, "R\n");
  all.clear();
  const std::string bytes(60, 'x');
  ASSERT_EQ(write(port.fd(), bytes.data(), bytes.size()), 60);
  int total = 0;
  std::vector<int> counts;
  while (total < 60) {
    const size_t before = all.size();
    if (!ReadLines(port.fd(), 1, &all) || all.size() == before) break;
    counts.clear();
    total = 0;
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos;
         start = end + 1) {
      counts.push_back(std::atoi(all.substr(start, end - start).c_str()));
      total += 1 + counts.back();
    }
  }
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  EXPECT_EQ(total, 60) << all;
  ASSERT_GE(counts.size(), 5u) << all;
  for (int c : counts) EXPECT_LE(c, 8) << all;
}

// Each reset, whatever its cause, starts the chip with the stack pointer at
// the top of the RAM, as a program without a C runtime (a bootloader such
// as optiboot) relies on, and MCUSR naming the cause: the RESET pin when
// the port opens, the watchdog, a power cut. A write to MCUSR clears its
// flags and sets none. The probe prints one line at each start.
TEST(NanoSim, EachResetSetsTheStackPointerAndNamesItsCause) {
  NanoSim sim({"--boot-wait", "0", "--cut-at", "0.5", "--cut-length", "0.05", RESET_PROBE_ELF},
              false);
  const std::string path = sim.ReadPath();
  SlavePort port(path);
  ASSERT_TRUE(port.ok());
  std::string all;
  // About 50 starts a second (the watchdog's 16 ms and a line): past the
  // power cut.
  ASSERT_TRUE(ReadLines(port.fd(), 45, &all)) << all;
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  std::vector<std::string> causes;
  for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = all.substr(start, end - start);
    ASSERT_EQ(line.size(), std::string("SP=08FF M=02 A=00").size()) << all;
    EXPECT_EQ(line.substr(0, 8), "SP=08FF ") << all;
    EXPECT_EQ(line.substr(line.size() - 4), "A=00") << all;
    causes.push_back(line.substr(10, 2));
  }
  ASSERT_GE(causes.size(), 45u);
  EXPECT_EQ(causes[0], "02") << all;  // EXTRF: opening the port pulled RESET
  EXPECT_EQ(causes[1], "08") << all;  // WDRF
  const auto cut = std::find(causes.begin(), causes.end(), "01");  // PORF
  ASSERT_NE(cut, causes.end()) << all;
  EXPECT_EQ(std::count(causes.begin(), causes.end(), "08"),
            static_cast<std::ptrdiff_t>(causes.size()) - 2)
      << all;
}

// Each EEPROM byte takes the chip's 3.4 ms to write: the probe's 16 bytes
// (each waiting for the one before) take 54.4 ms of simulated time, and
// land in the EEPROM's file.
TEST(NanoSim, TheEepromWritesAtTheChipsPace) {
  TempDir dir;
  const std::string eeprom = dir.File("eeprom.bin");
  NanoSim sim({"--boot-wait", "0", "--eeprom", eeprom, "--link", dir.link(), EEPROM_PACE_PROBE_ELF},
              false);
  ASSERT_EQ(sim.ReadPath(), dir.link());
  // Once the probe's writes from power-up are done (a write goes on through
  // a reset, and would hold up the first one after it).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  SlavePort port(dir.link());  // a reset: the probe writes again
  ASSERT_TRUE(port.ok());
  std::string all;
  ASSERT_TRUE(ReadLines(port.fd(), 1, &all));
  Summary s;
  std::string err;
  ASSERT_TRUE(sim.StopWithSummary(SIGTERM, &s, &err)) << err;
  ASSERT_EQ(all.substr(0, 1), "R") << all;
  const double ms = std::atoi(all.c_str() + 1) * 0.004;
  EXPECT_NEAR(ms, 16 * 3.4, 0.5) << all;
  EXPECT_EQ(s.eeprom_writes, 32) << err;
  std::string wanted;
  for (int i = 0; i < 16; ++i) wanted.push_back(static_cast<char>(0xA0 + i));
  EXPECT_EQ(FileContents(eeprom).substr(0, 16), wanted);
}

// A power cut in the middle of a write, at the N-th byte or at a time,
// leaves the bytes before it written, the byte under way erased and the
// rest as they were; the run ends while the power is still off, so nothing
// writes again.
TEST(NanoSim, APowerCutLeavesTheByteUnderWayErased) {
  const struct {
    std::vector<std::string> cut;
    int written;  // bytes fully written before the cut
  } cases[] = {
      {{"--cut-eeprom", "1"}, 0},
      {{"--cut-eeprom", "6"}, 5},
      {{"--cut-eeprom", "16"}, 15},
      {{"--cut-at", "0.0200"}, 5},  // byte 6 runs from 17.0 to 20.4 ms
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string eeprom = dir.File("eeprom.bin");
    ASSERT_TRUE(WriteFile(eeprom, std::string(1024, '\x11')));
    std::vector<std::string> args = {"--fast", "--stop-after", "0.3", "--eeprom", eeprom};
    args.insert(args.end(), c.cut.begin(), c.cut.end());
    args.push_back(EEPROM_PACE_PROBE_ELF);
    NanoSim sim(args, false);
    sim.ReadPath();
    Summary s;
    std::string err;
    ASSERT_TRUE(sim.StopWithSummary(0, &s, &err)) << err;
    EXPECT_EQ(s.power_cuts, 1) << c.cut[0] << "\n" << err;
    EXPECT_EQ(s.eeprom_writes, c.written + 1) << c.cut[1] << "\n" << err;
    const std::string saved = FileContents(eeprom);
    ASSERT_EQ(saved.size(), 1024u);
    for (int i = 0; i < 20; ++i) {
      const int wanted = i < c.written ? 0xA0 + i : i == c.written ? 0xFF : 0x11;
      EXPECT_EQ(static_cast<unsigned char>(saved[i]), wanted) << c.cut[1] << ", byte " << i;
    }
  }
}

}  // namespace

// The stack report of a program whose stack is known: the probe's 282
// bytes exactly, not the 506 its move across a page shows for a moment,
// above its static data (none: it ends where RAM starts). The firmware's
// own report is only checked for sense (its figures are the bench's): a
// stack that was used, within the chip's 2 KiB, and free bytes that add
// up.
TEST(NanoSim, ReportsTheDeepestStack) {
  TempDir dir;
  const std::string probe = dir.File("probe.stack");
  NanoSim probe_sim({"--fast", "--stop-after", "0.05", "--report-stack", probe, STACK_PROBE_ELF},
                    false);
  probe_sim.ReadPath();
  ASSERT_EQ(probe_sim.Stop(0), 0) << probe_sim.Stderr();
  EXPECT_EQ(FileContents(probe),
            "lowest stack pointer: 0x07e5\n"
            "deepest stack: 282 bytes (RAMEND 0x08ff)\n"
            "end of static data: 0x0100\n"
            "free between them: 1766 bytes\n");

  const std::string firmware = dir.File("firmware.stack");
  NanoSim sim({"--fast", "--stop-after", "2", "--report-stack", firmware});
  sim.ReadPath();
  ASSERT_EQ(sim.Stop(0), 0) << sim.Stderr();
  const std::string report = FileContents(firmware);
  unsigned lowest = 0, ramend = 0, end = 0;
  int deepest = 0, free = 0;
  ASSERT_EQ(std::sscanf(report.c_str(),
                        "lowest stack pointer: 0x%x\n"
                        "deepest stack: %d bytes (RAMEND 0x%x)\n"
                        "end of static data: 0x%x\n"
                        "free between them: %d bytes\n",
                        &lowest, &deepest, &ramend, &end, &free),
            5)
      << report;
  EXPECT_GT(deepest, 0) << report;
  EXPECT_LT(deepest, 2048) << report;
  EXPECT_EQ(static_cast<unsigned>(deepest), ramend - lowest) << report;
  EXPECT_EQ(free, static_cast<int>(lowest + 1 - end)) << report;
  EXPECT_GT(end, 0x100u) << report;
}

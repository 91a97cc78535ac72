// The simulated board run as a child process and read, as the program reads
// it, from the slave side of its pty through the link it prints.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/link_dir.h"
#include "tests/support/slave_port.h"
#include "tests/support/summary.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long anything may take before a test gives up: only a guard against
// hanging, never a measure of speed.
constexpr std::chrono::seconds kGuard(30);

// A running board_sim. `runtime_dir` replaces XDG_RUNTIME_DIR in its
// environment; empty leaves the environment as it is.
class Sim : public ChildProcess {
 public:
  explicit Sim(const std::vector<std::string>& args, const std::string& runtime_dir = "")
      : ChildProcess(BOARD_SIM_PATH, args,
                     runtime_dir.empty()
                         ? std::vector<std::string>{}
                         : std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_dir}) {}

  // The first line it prints: its link or pty path.
  std::string ReadPath() { return ReadFirstLine(kGuard); }
  // Its exit status once it ends by itself, or after `sig`; -1 when it did
  // not exit normally.
  int Wait() { return Stop(0, kGuard); }
  int Signal(int sig) { return Stop(sig, kGuard); }
};

// A fresh directory for the link.
class TempDir : public LinkDir {
 public:
  TempDir() : LinkDir("board_sim_test", "board") {}
};

struct Chunk {
  std::string bytes;
  Clock::time_point at;
};

enum class ReadEnd { kEnough, kHangUp, kGuard };

// Reads chunk by chunk, noting when each arrived, until `enough` holds for
// all bytes so far, the board hangs up (EOF or EIO), or the guard expires.
ReadEnd ReadChunks(int fd, const std::function<bool(const std::string&)>& enough,
                   std::vector<Chunk>* chunks, std::string* all) {
  auto give_up = Clock::now() + kGuard;
  while (!enough(*all)) {
    if (Clock::now() > give_up) return ReadEnd::kGuard;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReadEnd::kHangUp;
    if (chunks != nullptr)
      chunks->push_back({std::string(buf, static_cast<size_t>(n)), Clock::now()});
    all->append(buf, static_cast<size_t>(n));
  }
  return ReadEnd::kEnough;
}

// Everything the board sends until it hangs up; false when it never does
// within the guard.
bool ReadUntilHangUp(int fd, std::string* all) {
  return ReadChunks(fd, [](const std::string&) { return false; }, nullptr, all) == ReadEnd::kHangUp;
}

size_t CountLf(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// The first `n` lines of the board's output, each with its line end.
std::vector<std::string> ReadLines(int fd, size_t n, std::vector<Chunk>* chunks = nullptr) {
  std::string all;
  ReadEnd end = ReadChunks(fd, [n](const std::string& s) { return CountLf(s) >= n; }, chunks, &all);
  EXPECT_EQ(end, ReadEnd::kEnough);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; lines.size() < n && (nl = all.find('\n', start)) != std::string::npos;) {
    lines.push_back(all.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  return lines;
}

// Starts the board, opens its link and reads `n` lines, then stops it with
// SIGTERM, expecting a clean exit.
std::vector<std::string> LinesOf(std::vector<std::string> args, size_t n,
                                 std::vector<Chunk>* chunks = nullptr) {
  TempDir dir;
  args.insert(args.end(), {"--link", dir.link(), "--seconds", "25"});
  Sim sim(args);
  EXPECT_TRUE(sim.started());
  std::string path = sim.ReadPath();
  EXPECT_EQ(path, dir.link());
  SlavePort port(path);
  EXPECT_TRUE(port.ok()) << path;
  if (!port.ok()) return {};
  std::vector<std::string> lines = ReadLines(port.fd(), n, chunks);
  EXPECT_EQ(sim.Signal(SIGTERM), 0);
  return lines;
}

// Whether `s` from `*pos` on starts with -?digits.dd, moving `*pos` past it.
bool EatNumber(const std::string& s, size_t* pos) {
  size_t i = *pos;
  if (i < s.size() && s[i] == '-') ++i;
  size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i == digits || i + 3 > s.size() || s[i] != '.' ||
      !std::isdigit(static_cast<unsigned char>(s[i + 1])) ||
      !std::isdigit(static_cast<unsigned char>(s[i + 2]))) {
    return false;
  }
  *pos = i + 3;
  return true;
}

// Whether `line` is exactly -?\d+\.\d\d TAB -?\d+\.\d\d and the line end.
bool IsBoardLine(const std::string& line, const std::string& line_end) {
  size_t pos = 0;
  if (!EatNumber(line, &pos) || pos >= line.size() || line[pos++] != '\t') return false;
  return EatNumber(line, &pos) && line.compare(pos, std::string::npos, line_end) == 0;
}

// Reads board_sim's summary, which must be all it wrote on stderr.
bool ReadSummary(const std::string& text, long* sent, long* dropped, bool* hung_up = nullptr) {
  SummaryValues v;
  double lines_sent = 0, lines_dropped = 0;
  if (text.empty() || text.find('\n') != text.size() - 1 || !ParseSummary(text, "board_sim", &v) ||
      !SummaryNumber(v, "lines_sent", &lines_sent) ||
      !SummaryNumber(v, "lines_dropped", &lines_dropped) ||
      (v["hung_up"] != "yes" && v["hung_up"] != "no"))
    return false;
  *sent = static_cast<long>(lines_sent);
  *dropped = static_cast<long>(lines_dropped);
  if (hung_up != nullptr) *hung_up = v["hung_up"] == "yes";
  return true;
}

TEST(BoardSim, LinesHaveTheBoardFormat) {
  struct Case {
    std::vector<std::string> args;
    const char* exact;  // every line, or null for the motion
    bool lf_only;
  } cases[] = {
      {{"--fixed", "12.5,-3.25"}, "12.50\t-3.25\r\n", false},
      {{"--fixed", "-0.004,0.005", "--lf-only"}, "-0.00\t0.01\n", true},
      {{"--seed", "9"}, nullptr, false},
      {{"--seed", "9", "--lf-only"}, nullptr, true},
  };
  for (Case& c : cases) {
    std::string name = c.args[0] + " " + c.args[1] + (c.lf_only ? " lf-only" : "");
    c.args.insert(c.args.end(), {"--rate", "200"});
    std::vector<std::string> lines = LinesOf(c.args, 100);
    ASSERT_EQ(lines.size(), 100u) << name;
    double first_pitch = 0;
    bool moved = false;
    for (const std::string& line : lines) {
      if (c.exact != nullptr) {
        ASSERT_EQ(line, c.exact) << name;
        continue;
      }
      ASSERT_TRUE(IsBoardLine(line, c.lf_only ? "\n" : "\r\n")) << name << ": " << line;
      double pitch = std::stod(line), roll = std::stod(line.substr(line.find('\t') + 1));
      EXPECT_LE(std::fabs(pitch), 45.0) << line;
      EXPECT_LE(std::fabs(roll), 60.0) << line;
      if (&line == &lines.front()) first_pitch = pitch;
      moved = moved || pitch != first_pitch;
    }
    if (c.exact == nullptr) {
      EXPECT_TRUE(moved) << name;
    }
  }
}

// A run with --count ends by itself after that many lines, and a reader
// gets every one of them before the hang-up that ends the stream.
TEST(BoardSim, CountEndsTheRunAfterEveryLineIsRead) {
  TempDir dir;
  Sim sim({"--count", "50", "--rate", "200", "--fixed", "1,2", "--link", dir.link()});
  std::string path = sim.ReadPath();
  SlavePort port(path);
  ASSERT_TRUE(port.ok()) << path;
  std::string all;
  EXPECT_TRUE(ReadUntilHangUp(port.fd(), &all));
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "1.00\t2.00\r\n";
  EXPECT_EQ(all, expected);
  EXPECT_EQ(sim.Wait(), 0);
}

TEST(BoardSim, SplitLinesArriveInPiecesButReadTheSame) {
  std::vector<std::string> whole = LinesOf({"--seed", "5", "--rate", "100"}, 60);
  std::vector<Chunk> chunks;
  std::vector<std::string> split =
      LinesOf({"--seed", "5", "--rate", "100", "--split"}, 60, &chunks);
  EXPECT_EQ(split, whole);
  // The reader waits in read() while the board pauses between the halves,
  // so some reads end inside a line.
  int partial = 0;
  for (const Chunk& c : chunks) partial += c.bytes.back() != '\n';
  EXPECT_GT(partial, 0);
}

TEST(BoardSim, GarbageBreaksSomeLinesWithAnyBytes) {
  std::vector<std::string> lines =
      LinesOf({"--seed", "7", "--rate", "1000", "--garbage", "--fixed", "1,2"}, 400);
  int broken = 0;
  bool low = false, high = false;
  for (const std::string& line : lines) {
    if (line == "1.00\t2.00\r\n") continue;
    ++broken;
    for (unsigned char b : line) {
      low = low || (b < 32 && b != '\t' && b != '\r' && b != '\n');
      high = high || b > 127;
    }
  }
  // Now and then: about one line in twenty.
  EXPECT_GE(broken, 5);
  EXPECT_LE(broken, 80);
  EXPECT_TRUE(low);
  EXPECT_TRUE(high);
}

// Bursts of zero and high-bit bytes, 24 or more at a time, between intact
// lines: three of them by line 70 at one burst every 0.2 s.
TEST(BoardSim, WrongBaudSendsBurstsBetweenLines) {
  std::vector<std::string> lines = LinesOf(
      {"--fixed", "1,2", "--rate", "100", "--wrong-baud", "--burst-every", "0.2", "--seed", "3"},
      70);
  std::string all, clean;
  for (const std::string& line : lines) all += line;
  int bursts = 0;
  size_t run = 0;
  for (unsigned char b : all) {
    if (b == 0 || b >= 0x80) {
      ++run;
      continue;
    }
    if (run > 0) {
      EXPECT_GE(run, 24u);
      ++bursts;
    }
    run = 0;
    clean.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(bursts, 3);
  std::string expected;
  for (int i = 0; i < 70; ++i) expected += "1.00\t2.00\r\n";
  EXPECT_EQ(clean, expected);
}

// 0.3 s of lines, then 0.6 s of silence: by line 65 at least one pause has
// passed, seen as a long gap between two reads.
TEST(BoardSim, PauseLeavesAGap) {
  std::vector<Chunk> chunks;
  std::vector<std::string> lines = LinesOf(
      {"--fixed", "1,2", "--rate", "100", "--pause", "0.6", "--pause-every", "0.3"}, 65, &chunks);
  for (const std::string& line : lines) ASSERT_EQ(line, "1.00\t2.00\r\n");
  Clock::duration longest{};
  for (size_t i = 1; i < chunks.size(); ++i) {
    longest = std::max(longest, chunks[i].at - chunks[i - 1].at);
  }
  EXPECT_GE(longest, std::chrono::milliseconds(300));
}

TEST(BoardSim, HangUpEndsTheStreamRemovesTheLinkAndExitsZero) {
  TempDir dir;
  Sim sim({"--fixed", "1,2", "--rate", "100", "--hangup-after", "1", "--link", dir.link()});
  std::string path = sim.ReadPath();
  SlavePort port(path);
  ASSERT_TRUE(port.ok()) << path;
  std::string all;
  EXPECT_TRUE(ReadUntilHangUp(port.fd(), &all));
  EXPECT_GT(CountLf(all), 0u);
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(sim.Wait(), 0);
  long sent = 0, dropped = 0;
  bool hung_up = false;
  EXPECT_TRUE(ReadSummary(sim.Stderr(), &sent, &dropped, &hung_up)) << sim.Stderr();
  EXPECT_TRUE(hung_up) << sim.Stderr();
}

TEST(BoardSim, SignalRemovesTheDefaultLinkAndReportsTheCounts) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    Sim sim({"--rate", "100"}, dir.path());
    std::string path = sim.ReadPath();
    ASSERT_EQ(path, dir.path() + "/giroscopio-board");
    char target[256] = {};
    ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
    SlavePort port(path);
    ASSERT_TRUE(port.ok());
    ReadLines(port.fd(), 5);
    EXPECT_EQ(sim.Signal(sig), 0) << sig;
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0) << sig;
    std::string err = sim.Stderr();
    long sent = 0, dropped = -1;
    bool hung_up = true;
    EXPECT_TRUE(ReadSummary(err, &sent, &dropped, &hung_up)) << err;
    EXPECT_GT(sent, 0);
    EXPECT_EQ(dropped, 0);
    EXPECT_FALSE(hung_up) << err;
  }
}

TEST(BoardSim, ReplacesAStaleLinkButNoOtherFile) {
  TempDir dir;
  ASSERT_EQ(symlink((dir.path() + "/missing").c_str(), dir.link().c_str()), 0);
  {
    Sim sim({"--link", dir.link()});
    EXPECT_EQ(sim.ReadPath(), dir.link());
    char target[256] = {};
    ASSERT_GT(readlink(dir.link().c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
    EXPECT_EQ(sim.Signal(SIGTERM), 0);
  }

  {
    std::ofstream(dir.link()) << "keep me\n";
  }
  Sim sim({"--link", dir.link(), "--seconds", "1"});
  EXPECT_EQ(sim.ReadPath(), "");
  EXPECT_EQ(sim.Wait(), 1);
  EXPECT_NE(sim.Stderr().find("not a symlink"), std::string::npos);
  std::ifstream kept(dir.link());
  std::stringstream text;
  text << kept.rdbuf();
  EXPECT_EQ(text.str(), "keep me\n");
}

// Nobody opens the port: the pty fills up and the board drops lines instead
// of waiting, so it still ends on time and every line is accounted for.
TEST(BoardSim, NeverWaitsForAReader) {
  TempDir dir;
  Sim sim({"--rate", "20000", "--seconds", "1", "--link", dir.link()});
  EXPECT_EQ(sim.ReadPath(), dir.link());
  EXPECT_EQ(sim.Wait(), 0);
  std::string err = sim.Stderr();
  long sent = 0, dropped = 0;
  ASSERT_TRUE(ReadSummary(err, &sent, &dropped)) << err;
  EXPECT_GT(sent, 0);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(sent + dropped, 20000);
}

TEST(BoardSim, RejectsBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--help"}, 0, "Usage: board_sim"},
      {{"--rate", "0"}, 1, "bad value for --rate"},
      {{"--fixed", "1"}, 1, "bad value for --fixed"},
      {{"--seconds", "-1"}, 1, "bad value for --seconds"},
      {{"--count"}, 1, "bad value for --count"},
      {{"--split=yes"}, 1, "bad value for --split"},
      {{"--bogus"}, 1, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    Sim sim(c.args);
    std::string out = sim.ReadPath();
    EXPECT_EQ(sim.Wait(), c.status) << c.args[0];
    std::string said = c.status == 0 ? out : sim.Stderr();
    EXPECT_NE(said.find(c.says), std::string::npos) << c.args[0] << ": " << said;
  }
}

}  // namespace

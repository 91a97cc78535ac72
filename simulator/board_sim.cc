// A simulated sensor board for trying the program without hardware: a
// pseudo-terminal whose slave side is reachable through a symlink, fed with
// lines exactly as the firmware prints them, with optional link faults.

#include <errno.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "simulator/board_sim_motion.h"
#include "simulator/sim_clock.h"
#include "simulator/sim_command_line.h"
#include "simulator/sim_pty.h"

namespace {

// Repeats the defaults held in Options (rate 50, burst_every 3, pause_every 10) and the paths
// built by DefaultLink, so a change to either must be made here too.
const char kUsage[] =
    "Usage: board_sim [options]\n"
    "Simulates the sensor board on a pseudo-terminal and prints the path to\n"
    "open (a symlink to the pty's slave side) on stdout.\n"
    "\n"
    "  --link PATH          symlink to create (default $XDG_RUNTIME_DIR/giroscopio-board,\n"
    "                       or /tmp/giroscopio-board-UID without XDG_RUNTIME_DIR)\n"
    "  --rate N             lines per second (default 50)\n"
    "  --seed N             seed for motion and faults (default: random)\n"
    "  --fixed PITCH,ROLL   send these values instead of the motion\n"
    "  --count N            stop after N lines\n"
    "  --seconds S          stop after S seconds\n"
    "Fault modes:\n"
    "  --split              send each line in two writes with a short pause between\n"
    "  --garbage            insert random bytes now and then\n"
    "  --lf-only            end lines with LF instead of CR LF\n"
    "  --wrong-baud         a burst of wrong-baud-rate junk every few seconds\n"
    "  --burst-every S      seconds between those bursts (default 3)\n"
    "  --pause S            stop sending for S seconds every so often\n"
    "  --pause-every S      seconds of sending between pauses (default 10)\n"
    "  --hangup-after S     unplug after S seconds: close the pty, remove the link, exit 0\n"
    "  --help               show this text\n"
    "\n"
    "When nobody reads and the pty is full, lines are dropped, never waited for.\n"
    "At the end of --count or --seconds it waits up to a second for a reader to\n"
    "take the lines still queued.\n"
    "On exit (also on SIGINT, SIGTERM, SIGHUP) the link is removed and a summary\n"
    "goes to stderr, one line of key=value words after \"board_sim: \":\n"
    "lines_sent, lines_dropped, and hung_up (yes when it hung the pty up).\n";

struct Options {
  std::string link;
  double rate = 50;
  // Kept apart from the seed because 0 is a valid seed, so the value alone could not tell whether
  // --seed was given.
  bool seeded = false;
  std::uint32_t seed = 0;
  bool fixed = false;
  double fixed_pitch = 0;
  double fixed_roll = 0;
  std::uint64_t count = 0;  // lines sent or dropped; 0: no limit
  double seconds = 0;       // 0: no limit
  bool split = false;
  bool garbage = false;
  bool lf_only = false;
  bool wrong_baud = false;
  double burst_every = 3;
  // 0 means no pauses; the option itself accepts only positive values.
  double pause = 0;
  double pause_every = 10;
  double hangup_after = 0;  // 0: never
};

// Insists on a leading digit because strtoull would also take spaces and signs, turning "-1" into
// a huge number. An empty string fails the same test.
bool ParseUnsigned(const char* text, std::uint64_t* out) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an older error would otherwise look
  // like a bad number.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *out = v;
  return true;
}

// Splits at the first comma: "1.5,-2" gives pitch 1.5 and roll -2. Pitch may already be stored
// when roll fails, so the results count only on true.
bool ParseFixed(const char* text, double* pitch, double* roll) {
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr) return false;
  return sim::ParseNumber(std::string(text, comma), pitch) && sim::ParseNumber(comma + 1, roll);
}

// An empty XDG_RUNTIME_DIR counts as unset. The user id in the fallback name keeps users who share
// /tmp from colliding.
std::string DefaultLink() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/giroscopio-board";
  return "/tmp/giroscopio-board-" + std::to_string(getuid());
}

// Fills `o` as it goes, so its contents are meant for use only after kRun. A repeated option with
// a value overrides the earlier one, and --help ends parsing at once.
sim::Parsed ParseOptions(int argc, char** argv, Options* o) {
  sim::CommandLine args(argc, argv);
  while (args.Next()) {
    const std::string& name = args.name();
    const char* value = nullptr;
    auto flag = [&](bool* b) {
      *b = true;
      return args.NoValue();
    };
    // Stores the argument in `value` as a side effect, so it has to come first in each && chain
    // that reads `value`.
    auto need = [&]() { return (value = args.Value()) != nullptr; };
    // Refuses 0, which several fields reserve for "no limit" or "never"; --seconds 0 is an error,
    // not an endless run.
    auto positive = [&](double* out) { return need() && sim::ParseNumber(value, out) && *out > 0; };
    bool ok = true;
    std::uint64_t n = 0;
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return sim::Parsed::kHelp;
    } else if (name == "--link") {
      ok = need() && *value != '\0';
      if (ok) o->link = value;
    } else if (name == "--rate") {
      // The cap keeps the period between lines at 1000 ns or more.
      ok = positive(&o->rate) && o->rate <= 1e6;
    } else if (name == "--seed") {
      // Parsed in 64 bits and then checked, so 4294967296 is refused instead of being cut down to
      // seed 0.
      ok = need() && ParseUnsigned(value, &n) && n <= UINT32_MAX;
      o->seed = static_cast<std::uint32_t>(n);
      o->seeded = true;
    } else if (name == "--fixed") {
      ok = need() && ParseFixed(value, &o->fixed_pitch, &o->fixed_roll);
      o->fixed = true;
    } else if (name == "--count") {
      ok = need() && ParseUnsigned(value, &o->count) && o->count > 0;
    } else if (name == "--seconds") {
      ok = positive(&o->seconds);
    } else if (name == "--split") {
      ok = flag(&o->split);
    } else if (name == "--garbage") {
      ok = flag(&o->garbage);
    } else if (name == "--lf-only") {
      ok = flag(&o->lf_only);
    } else if (name == "--wrong-baud") {
      ok = flag(&o->wrong_baud);
    } else if (name == "--burst-every") {
      ok = positive(&o->burst_every);
    } else if (name == "--pause") {
      ok = positive(&o->pause);
    } else if (name == "--pause-every") {
      ok = positive(&o->pause_every);
    } else if (name == "--hangup-after") {
      ok = positive(&o->hangup_after);
    } else {
      std::fprintf(stderr, "board_sim: unknown option %s (see --help)\n", args.given());
      return sim::Parsed::kBad;
    }
    if (!ok) {
      std::fprintf(stderr, "board_sim: bad value for %s (see --help)\n", name.c_str());
      return sim::Parsed::kBad;
    }
  }
  // --link refuses an empty path, so an empty string here can only mean that the option was not
  // given.
  if (o->link.empty()) o->link = DefaultLink();
  return sim::Parsed::kRun;
}

// kFull is an ordinary outcome that Run counts as a dropped line; only kError ends the run.
enum class WriteResult { kSent, kFull, kError };

// Writes all of `bytes` to the non-blocking master. kFull means the pty had
// no room (nobody reads): the rest is dropped rather than waited for.
WriteResult WriteNow(int fd, const std::string& bytes) {
  // Progress survives partial writes and EINTR, so no byte is sent twice. It is not reported, so
  // after kFull the reader may still get the start of the bytes.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return WriteResult::kFull;
      std::fprintf(stderr, "board_sim: write to pty: %s\n", std::strerror(errno));
      return WriteResult::kError;
    }
    done += static_cast<std::size_t>(n);
  }
  return WriteResult::kSent;
}

// Returns false after printing why the run failed.
bool Run(const Options& o) {
  // The slave stays open here for the whole run: a reader may close the
  // port and open it again, as the program's Desconectar and Conectar do.
  sim::Pty pty;
  if (!pty.Open(sim::Pty::Slave::kKeepOpen, "board_sim")) return false;
  // Removed before the pty closes, so a reader that sees the hang-up finds
  // it gone.
  sim::PtyLink link;
  // Declared after `pty` because locals are destroyed in reverse order; swapping the two would
  // close the pty first.
  if (!link.Make(o.link, pty.slave_path(), "board_sim")) return false;

  sim::StopOnSignals();

  std::printf("%s\n", o.link.c_str());
  // stdout is fully buffered when it is not a terminal, so without the flush a script waiting for
  // the path would not see it yet.
  std::fflush(stdout);

  std::uint32_t seed = o.seeded ? o.seed : std::random_device{}();
  board_sim::BoardMotion motion(seed);
  // Faults draw from their own generator, so for one seed the readings stay the same with or
  // without --garbage, --split or --wrong-baud.
  std::mt19937 faults(seed ^ 0x5bd1e995u);

  const double period_ns = 1e9 / o.rate;
  // Half the period, at most 3 ms: long enough for a reader to wake up
  // between the two halves of a split line, short enough to keep the rate.
  const std::int64_t split_pause_ns = std::min<std::int64_t>(3000000, period_ns / 2);
  // The largest time stands for "not set", so std::min picks the earlier of the two ends without
  // special cases.
  constexpr std::int64_t kNever = INT64_MAX;
  const std::int64_t start = sim::NowNs();
  std::int64_t stop_at = kNever;
  if (o.seconds > 0) stop_at = start + static_cast<std::int64_t>(o.seconds * 1e9);
  std::int64_t hangup_at = kNever;
  if (o.hangup_after > 0) hangup_at = start + static_cast<std::int64_t>(o.hangup_after * 1e9);
  const std::int64_t end_at = std::min(stop_at, hangup_at);

  std::uint64_t sent = 0, dropped = 0, bursts_done = 0;
  bool failed = false;
  // k numbers time slots, not lines: it also advances through pauses, while --count looks only at
  // lines sent or dropped.
  for (std::uint64_t k = 0; o.count == 0 || sent + dropped < o.count; ++k) {
    // Deadlines come from the start time and the line number, so a late
    // wake-up does not push every following line later.
    std::int64_t deadline = start + static_cast<std::int64_t>(std::llround(k * period_ns));
    // A line due exactly at the end is not sent: with --seconds 1 at 50 per second, k = 0 to 49 go
    // out and k = 50, due at 1 s, stops the loop. The sleep makes the run last its full time.
    if (deadline >= end_at) {
      if (end_at != kNever) sim::SleepUntil(end_at);
      break;
    }
    // Leaving here does not set `failed`, so the exit status is still success.
    if (!sim::SleepUntil(deadline)) break;

    double t = k / o.rate;
    // With --pause 2 and --pause-every 10 the cycle is 12 s: lines flow from 0 to 10 s, stop until
    // 12 s, then flow until 22 s. Skipped slots count as neither sent nor dropped.
    if (o.pause > 0 && std::fmod(t, o.pause_every + o.pause) >= o.pause_every) continue;

    if (o.wrong_baud) {
      auto due = static_cast<std::uint64_t>(t / o.burst_every);
      if (due > bursts_done) {
        // Set to `due` rather than increased by one, so bursts that fell into a pause collapse
        // into a single one afterwards. A burst that finds the pty full is not retried or counted.
        bursts_done = due;
        if (WriteNow(pty.master(), board_sim::WrongBaudBurst(&faults)) == WriteResult::kError) {
          failed = true;
          break;
        }
      }
    }

    double pitch = o.fixed_pitch, roll = o.fixed_roll;
    // Called once for each line built, since every call draws fresh noise.
    if (!o.fixed) motion.At(t, &pitch, &roll);
    std::string line = board_sim::FormatBoardLine(pitch, roll, o.lf_only);
    // About one line in twenty gets junk.
    if (o.garbage && faults() % 20 == 0) board_sim::InsertGarbage(&line, &faults);

    WriteResult r;
    if (o.split) {
      // Keeps both parts non-empty: a 13-byte line is cut after 1 to 12 bytes.
      std::size_t cut = 1 + faults() % (line.size() - 1);
      r = WriteNow(pty.master(), line.substr(0, cut));
      // Once the first half does not fit, the second is not tried, and the line counts as dropped.
      if (r == WriteResult::kSent) {
        sim::SleepUntil(sim::NowNs() + split_pause_ns);
        r = WriteNow(pty.master(), line.substr(cut));
      }
    } else {
      r = WriteNow(pty.master(), line);
    }
    if (r == WriteResult::kError) {
      failed = true;
      break;
    }
    if (r == WriteResult::kSent) {
      ++sent;
    } else {
      ++dropped;
    }
  }

  // The clock is checked again because --count or --seconds may have ended the loop before the
  // hang-up was due.
  bool hung_up = !sim::g_stop && !failed && hangup_at != kNever && sim::NowNs() >= hangup_at;
  if (hung_up) {
    // Link first, so that a reader that sees the hang-up finds it gone.
    link.Remove();
    pty.CloseMaster();
  } else if (!sim::g_stop && !failed) {
    // Skipped after a signal or an error, so those exits do not wait for a reader.
    pty.LetReaderDrain(1000000000);
  }
  std::fprintf(stderr, "board_sim: lines_sent=%llu lines_dropped=%llu hung_up=%s\n",
               static_cast<unsigned long long>(sent), static_cast<unsigned long long>(dropped),
               hung_up ? "yes" : "no");
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (ParseOptions(argc, argv, &options)) {
    case sim::Parsed::kHelp:
      return EXIT_SUCCESS;
    // ParseOptions has already printed the reason.
    case sim::Parsed::kBad:
      return EXIT_FAILURE;
    case sim::Parsed::kRun:
      break;
  }
  return Run(options) ? EXIT_SUCCESS : EXIT_FAILURE;
}

// What the two simulated boards share: their pty and the symlink that
// points at it, the signals that stop them, their clock, and the way they
// read their command line.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>
#include <string>

// The monotonic clock in nanoseconds, and a time in nanoseconds as the
// timespec that clock_nanosleep and ppoll take.
std::int64_t NowNs();
timespec FromNs(std::int64_t ns);

// Set by SIGINT, SIGTERM or SIGHUP once StopOnSignals() has run.
extern volatile sig_atomic_t g_stop;

// Lets those signals end the main loop cleanly (so the link is removed) and
// ignores SIGPIPE, so a reader going away is seen as an error, not death.
void StopOnSignals();

// Sleeps until the monotonic time `ns`. Returns false when a signal asked
// the program to stop.
bool SleepUntil(std::int64_t ns);

// A simulator's pseudo-terminal: raw, so that CR reaches the reader as CR,
// nothing is echoed back and junk bytes are not taken as signals or line
// editing; 115200 baud as the firmware sets it (a pty ignores the speed, but
// a reader can read it back); a non-blocking master; nothing of it passes
// to a child process.
class SimPty {
 public:
  // What becomes of our own descriptor of the slave side after Open().
  enum class Slave {
    // Held for the whole run: the master never sees a hang-up, so a reader
    // may close and reopen the port without the master seeing EIO.
    kKeepOpen,
    // Closed at once: the master sees a hang-up whenever nobody has the
    // slave open, which is how a reader's presence is known.
    kClose,
  };

  SimPty() = default;
  ~SimPty();
  SimPty(const SimPty&) = delete;
  SimPty& operator=(const SimPty&) = delete;

  // Opens the pty. On failure prints why, after "<program>: ", and returns
  // false.
  bool Open(Slave slave, const char* program);

  // Lets a reader take the lines still queued before the master closes:
  // closing hangs the slave up, and whatever it has not read yet is lost.
  // Waits while the queue keeps shrinking; gives up after `idle_ns` without
  // progress, which is also how long it waits when nobody reads at all.
  // Needs Slave::kKeepOpen.
  void LetReaderDrain(std::int64_t idle_ns);

  void CloseMaster();

  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

// A symlink to a simulator's pty. It goes with this object or Remove(), but
// only while it still points at the pty: another simulator started since
// then may have taken the path over.
class PtyLink {
 public:
  PtyLink() = default;
  ~PtyLink() { Remove(); }
  PtyLink(const PtyLink&) = delete;
  PtyLink& operator=(const PtyLink&) = delete;

  // Points `path` at `target`. An old symlink (say from a run that was
  // killed) is replaced; any other file there is left alone and refused. On
  // failure it prints why, after "<program>: ", and returns false.
  bool Make(const std::string& path, const std::string& target, const char* program);
  void Remove();

 private:
  std::string path_;
  std::string target_;
};

// What reading the command line came to.
enum class Parsed {
  kRun,   // the options are good
  kHelp,  // --help printed the usage
  kBad,   // what is wrong has been printed
};

// A simulator's command line, one argument at a time. An option's value is
// given either as "--name=value" or as the next argument, "--name value".
class CommandLine {
 public:
  CommandLine(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next argument; false after the last.
  bool Next();
  // The argument without its "=value", and as it was given.
  const std::string& name() const { return name_; }
  const char* given() const { return argv_[i_]; }
  // The option's value: what follows its "=", or else the next argument,
  // which is then taken. Null when there is none.
  const char* Value();
  // For an option that takes no value: false when "=value" was given.
  bool NoValue() const { return value_ == nullptr; }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
  std::string name_;
  const char* value_ = nullptr;
};

// A whole finite decimal number, read in the "C" locale (the simulators
// never call setlocale).
bool ParseDouble(const char* text, double* out);

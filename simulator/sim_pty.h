// A simulator's serial port: a pseudo-terminal set up as the board's end
// of the line, and a symlink that gives it a stable name.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// A simulator's pseudo-terminal: raw, so that CR reaches the reader as CR,
// nothing is echoed back and junk bytes are not taken as signals or line
// editing; 115200 baud as the firmware sets it (a pty ignores the speed, but
// a reader can read it back); a non-blocking master; nothing of it passes
// to a child process.
class Pty {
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

  Pty() = default;
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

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

}  // namespace sim

// Keeps a connection to the board alive across a loose cable: notices when
// the port is lost, lets go of it at once (so the device can come back under
// the same name), and opens it again with the same settings once the device
// is back. No GTK: the reader thread runs it and hands what happened over to
// the window.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "serial/serial_port.h"

// The name under which the device at `path` will come back: its link in
// `by_id_dir` (the system's /dev/serial/by-id, named after the adapter and
// its serial number) when it has one, else `path` itself.
std::string StableDevicePath(const std::string& path, const std::string& by_id_dir);

class LinkWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Event {
    kNone,
    kLost,  // the port was lost and has been closed; waiting for the device
    kBack,  // the device is back, opened and configured as before
  };

  // Starts watching a port just connected with `settings`; a lost one is
  // looked for again at each of `names` in turn (the first that opens
  // wins), every `retry` at most. The adapter's own link comes first; the
  // name the user typed after it, for an adapter that comes back under
  // another link (one without a serial number of its own, plugged into
  // another socket).
  void Start(std::vector<std::string> names, const LineSettings& settings,
             Clock::duration retry = std::chrono::milliseconds(200));
  // Stops watching: the port is left as it is.
  void Stop() { watching_ = false; }

  // One check of `port`, from the thread that reads it: a lost port is
  // closed; while waiting, the device is tried again once `retry` has
  // passed since the last try.
  Event Check(SerialPort& port, Clock::time_point now);

  bool waiting() const { return waiting_; }
  // The name the lost board is looked for under first.
  const std::string& path() const { return names_.front(); }

 private:
  bool watching_ = false;
  bool waiting_ = false;
  std::vector<std::string> names_{""};
  LineSettings settings_;
  Clock::duration retry_{};
  Clock::time_point next_try_{};
};

// The receive step: assembles the bytes read from the port into lines and
// keeps the newest complete one, cleaned, in the latest-line text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class SerialPort;

// Bytes kept while waiting for a line end; beyond this they are dropped.
inline constexpr std::size_t kMaxPendingBytes = 4096;

// The cleaned form of one raw line (without its line end): tabs become "|",
// spaces go, both ends are trimmed of codes 32 and below, codes 27 and below
// are dropped, and one "|" is appended. Empty for a blank line.
std::string CleanLine(std::string_view raw);

class LineReceiver {
 public:
  // Starts over for a freshly opened port: the bytes up to the first line
  // end may be the tail of a line and are dropped.
  void Reset();

  // Takes one chunk. When it completes one or more lines, *linea becomes the
  // cleaned newest complete line; otherwise *linea is left as it was. The
  // fragment after Reset() and lines longer than kMaxPendingBytes are not
  // lines here: they are dropped and leave *linea alone.
  void Feed(std::string_view chunk, std::string* linea);

  // One receive step: when bytes wait on `port`, reads and feeds them. Any
  // error inside leaves `failure_text` in *linea.
  void Step(SerialPort& port, std::string* linea, std::string_view failure_text);

  std::size_t pending_bytes() const { return pending_.size(); }
  // How many chunks so far have brought a complete line: it grows for as
  // long as lines come, and stands still when they stop.
  unsigned long lines_taken() const { return lines_taken_; }

 private:
  unsigned long lines_taken_ = 0;
  std::string pending_;
  bool skipping_ = true;  // dropping bytes up to the next line end
};

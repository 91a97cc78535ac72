// The receive step: the bytes read from the port are assembled into lines
// across chunks, because on a real USB link a line often arrives in two
// reads and either half alone would be shown as a reading the board never
// sent. Only the newest complete line matters to the display.
#include "acquisition/line_receiver.h"

#include <cstring>

#include "serial/serial_port.h"

namespace {

bool Trimmable(char c) { return static_cast<unsigned char>(c) <= 32 && c != '\t'; }

// CleanLine writing into `out`, so that the latest-line text keeps its
// capacity from one line to the next.
void CleanLineInto(std::string_view raw, std::string* out) {
  out->clear();
  // Tabs become "|" before the ends are trimmed, so a tab is never trimmed;
  // every other byte of code 32 or less is.
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && Trimmable(raw[begin])) ++begin;
  while (end > begin && Trimmable(raw[end - 1])) --end;
  if (begin == end) return;
  for (std::size_t i = begin; i < end; ++i) {
    const char c = raw[i];
    if (c == '\t') {
      *out += '|';
    } else if (static_cast<unsigned char>(c) > 27 && c != ' ') {
      *out += c;
    }
  }
  *out += '|';
}

}  // namespace

std::string CleanLine(std::string_view raw) {
  std::string cleaned;
  CleanLineInto(raw, &cleaned);
  return cleaned;
}

void LineReceiver::Reset() {
  pending_.clear();
  skipping_ = true;
}

// A line longer than kMaxPendingBytes is never a reading, however the bytes
// were cut into chunks: a stream read byte by byte would have dropped it when
// the pending text outgrew the bound, so it is dropped here too, and the
// readings do not depend on where the reads happened to split the stream.
void LineReceiver::Feed(std::string_view chunk, std::string* linea) {
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  auto find_lf = [&end](const char* from) {
    return static_cast<const char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
  };

  const char* lf = chunk.empty() ? nullptr : find_lf(p);
  if (lf == nullptr) {
    if (skipping_) return;
    if (pending_.size() + chunk.size() > kMaxPendingBytes) {
      // Wrong baud rate or noise: nothing grows without bound. What follows
      // up to the next line end is the rest of the same over-long line, not
      // the start of a new one, so it is dropped as well.
      pending_.clear();
      skipping_ = true;
      return;
    }
    pending_.append(p, chunk.size());
    return;
  }

  // The newest line worth reading among those this chunk completes. The
  // first of them begins with the pending text; it is dropped when it may be
  // the tail of a line (just after opening, or after an over-long stretch).
  const char* best_begin = nullptr;
  const char* best_end = nullptr;
  bool best_has_pending = false;
  if (!skipping_ && pending_.size() + static_cast<std::size_t>(lf - p) <= kMaxPendingBytes) {
    best_begin = p;
    best_end = lf;
    best_has_pending = true;
  }
  skipping_ = false;
  p = lf + 1;
  while (p < end && (lf = find_lf(p)) != nullptr) {
    if (static_cast<std::size_t>(lf - p) <= kMaxPendingBytes) {
      best_begin = p;
      best_end = lf;
      best_has_pending = false;
    }
    p = lf + 1;
  }

  if (best_begin != nullptr) {
    ++lines_taken_;
    const std::size_t length = static_cast<std::size_t>(best_end - best_begin);
    if (best_has_pending) {
      pending_.append(best_begin, length);
      CleanLineInto(pending_, linea);
    } else {
      CleanLineInto(std::string_view(best_begin, length), linea);
    }
  }

  // The text after the last line end waits for the next chunk.
  pending_.clear();
  const std::size_t rest = static_cast<std::size_t>(end - p);
  if (rest > kMaxPendingBytes) {
    skipping_ = true;
  } else {
    pending_.append(p, rest);
  }
}

void LineReceiver::Step(SerialPort& port, std::string* linea, std::string_view failure_text) {
  try {
    // With nothing waiting (or a port that cannot be queried) a step costs
    // this one query and leaves the latest line as it was. With bytes
    // waiting, they are read at once, without asking the port again.
    const int waiting = port.WaitingCount();
    if (waiting <= 0) return;
    Feed(port.ReadWaiting(waiting), linea);
  } catch (...) {
    *linea = failure_text;
  }
}

// How many lines a log keeps: at least the newest `kept`, never more than
// `kept + block`. Once a log holds more than that, its oldest lines go in
// one cut, down to `kept`: a cut costs about as much as the block it drops,
// so most new lines cost nothing to make room for, and the log's memory
// stops growing at `kept + block` lines. Pure: testable without a display.
#pragma once

struct LogBound {
  int kept = 0;   // at least this many of the newest lines stay
  int block = 0;  // lines allowed beyond `kept` before a cut

  // How many of the oldest lines a log of `lines` lines drops now: none, or
  // all but the newest `kept`. A bound with no room (`kept` < 1) keeps
  // every line.
  int LinesToDrop(int lines) const {
    if (kept < 1 || lines <= kept + (block > 0 ? block : 0)) return 0;
    return lines - kept;
  }
};

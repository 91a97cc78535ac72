/*
 * Parses the tab-separated log into rows and looks up the line count at a given time.
 */
#include "tests/support/truth_log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/support/files.h"

std::vector<TruthRow> ReadTruth(const std::string& path) {
  std::vector<TruthRow> rows;
  const std::string text = FileContents(path);
  size_t start = 0;
  // A last line without its newline, as when it is still being written, is left out.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.empty() || line[0] == '#') continue;
    TruthRow r{};
    char p[16] = {}, q[16] = {};
    // The width 15 leaves room for the terminating zero in the 16-byte buffers.
    if (std::sscanf(line.c_str(), "%lf\t%lf\t%lf\t%15s\t%15s\t%ld", &r.t, &r.pitch, &r.roll, p, q,
                    &r.lines) != 6) {
      break;
    }
    // "-" stands for "nothing printed yet".
    r.printed_pitch = std::string(p) == "-" ? NAN : std::atof(p);
    r.printed_roll = std::string(q) == "-" ? NAN : std::atof(q);
    rows.push_back(r);
  }
  return rows;
}

// Relies on rows in time order, since the last match wins: with 3 lines at 1.0 s and 5 at 2.0 s,
// time 1.5 gives 3.
long LinesBy(const std::vector<TruthRow>& rows, double t) {
  long n = 0;
  for (const TruthRow& r : rows)
    if (r.t <= t) n = r.lines;
  return n;
}

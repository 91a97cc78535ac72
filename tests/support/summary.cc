/*
 * Finds a program's last summary line in captured text, splits it into a map and reads single
 * values as numbers.
 */
#include "tests/support/summary.h"

#include <cstdlib>
#include <sstream>

bool ParseSummary(const std::string& text, const std::string& program, SummaryValues* values) {
  values->clear();
  const std::string start = program + ": ";
  std::string line, last;
  bool found = false;
  std::istringstream lines(text);
  while (std::getline(lines, line)) {
    if (line.compare(0, start.size(), start) != 0) continue;
    // A later match replaces an earlier one, so a malformed last line fails even after a good one.
    last = line.substr(start.size());
    found = true;
  }
  if (!found) return false;
  std::istringstream words(last);
  std::string word;
  while (words >> word) {
    // Splits at the first '=': "a=b=c" gives "a" and "b=c", and "led=" is kept with an empty
    // value.
    const std::string::size_type eq = word.find('=');
    if (eq == 0 || eq == std::string::npos ||
        !values->emplace(word.substr(0, eq), word.substr(eq + 1)).second) {
      values->clear();
      return false;
    }
  }
  return !values->empty();
}

bool SummaryNumber(const SummaryValues& values, const std::string& key, double* number) {
  const auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return false;
  char* end = nullptr;
  *number = std::strtod(it->second.c_str(), &end);
  // "2.000" is used up to its terminator; "2.0s" stops at 's' and fails.
  return *end == '\0';
}

// A program's closing summary on stderr: one line of `key=value` words after
// the program's name, such as "nano_sim: simulated_s=2.000 led=on ...".
#pragma once

#include <map>
#include <string>

using SummaryValues = std::map<std::string, std::string>;

// The last line of `text` that begins with "PROGRAM: ", as a map from each
// key to its value. False (and `values` empty) when there is no such line,
// or a word in it is not `key=value` with a key, or a key comes twice.
bool ParseSummary(const std::string& text, const std::string& program, SummaryValues* values);

// The value of `key` as a number; false when it is missing or is not a
// number from end to end.
bool SummaryNumber(const SummaryValues& values, const std::string& key, double* number);

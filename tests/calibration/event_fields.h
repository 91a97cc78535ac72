// Reading the calibration tool's events (calibration/events.h) as a
// driving program does: the word, a field's value, a vector's three numbers.
#pragma once

#include <cstdio>
#include <string>

// The event's first word.
inline std::string Word(const std::string& event) { return event.substr(0, event.find(' ')); }

// A field of an event: the text after " key=" up to the next space; empty
// when there is none.
inline std::string Field(const std::string& event, const std::string& key) {
  const size_t at = event.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return event.substr(from, event.find(' ', from) - from);
}

// Three numbers "x,y,z".
inline bool Three(const std::string& text, double v[3]) {
  return std::sscanf(text.c_str(), "%lf,%lf,%lf", &v[0], &v[1], &v[2]) == 3;
}

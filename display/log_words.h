// The words of the two log lines of a display update, given by the program:
// a pitch line is "<nose_down or nose_up><number><degrees>", a roll line the
// same with left or right.
#pragma once

struct LogWords {
  const char* nose_down;
  const char* nose_up;
  const char* left;
  const char* right;
  const char* degrees;
};

// What one display update makes of the latest line: the reading to draw and
// the two log lines, or nothing when the line holds no fields.
#pragma once

#include <string>
#include <string_view>

#include "display/attitude_picture.h"
#include "display/log_words.h"

struct DisplayUpdate {
  bool has_reading = false;
  Reading reading;
  std::string pitch_line;  // "Subiendo morro: 12.5 grados" ...
  std::string roll_line;   // "Inclinando a izquierda: -3 grados" ...
  // The same two lines as one text, for a screen reader to say what the
  // picture shows: "Subiendo morro: 12.5 grados. Inclinando a izquierda: ...".
  std::string picture_description;
};

// Reads field 1 (pitch) and field 2 (roll) of `linea`; an unreadable field
// counts as 0. No reading when `linea` is empty or has no "|".
DisplayUpdate DisplayUpdateFor(std::string_view linea, const LogWords& words);

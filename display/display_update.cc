// One display update's reading of the latest line: two fields, two log lines.
#include "display/display_update.h"

#include "acquisition/number_syntax.h"
#include "acquisition/valor.h"
#include "display/number_text.h"

namespace {

// An unreadable field counts as 0, so the update always has both numbers.
double FieldOrZero(std::string_view linea, uint8_t n) {
  double value = 0;
  if (!ParseFieldNumber(Valor(linea, n, '|'), &value)) value = 0;
  return value;
}

std::string LogLine(double value, const char* below_zero, const char* otherwise,
                    const char* degrees) {
  // Not-a-number is not below zero, so it takes the second text.
  std::string line = value < 0 ? below_zero : otherwise;
  line += FormatGeneral(value);
  line += degrees;
  return line;
}

}  // namespace

DisplayUpdate DisplayUpdateFor(std::string_view linea, const LogWords& words) {
  DisplayUpdate update;
  if (linea.empty() || linea.find('|') == std::string_view::npos) return update;
  update.has_reading = true;
  update.reading.pitch = FieldOrZero(linea, 1);
  update.reading.roll = FieldOrZero(linea, 2);
  update.pitch_line = LogLine(update.reading.pitch, words.nose_down, words.nose_up, words.degrees);
  update.roll_line = LogLine(update.reading.roll, words.left, words.right, words.degrees);
  update.picture_description = update.pitch_line + ". " + update.roll_line;
  return update;
}

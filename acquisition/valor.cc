// Field extraction from a cleaned line: the display update takes pitch and
// roll as fields 1 and 2 of the latest line, split at "|".
#include "acquisition/valor.h"

std::string Valor(std::string_view text, uint8_t n, char sep) {
  // Counted in a wide integer so that a line with more than 255 separators
  // never wraps back to field 1; n = 0 therefore matches no field.
  std::size_t field = 1;
  std::string result;
  for (char c : text) {
    if (c == sep) {
      ++field;
    } else if (field == n) {
      result += c;
    } else if (field > n) {
      break;  // later characters can only belong to later fields
    }
  }
  return result;
}

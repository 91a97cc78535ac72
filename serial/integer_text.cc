#include "serial/integer_text.h"

#include "app/texts.h"

bool ParseIntegerText(std::string_view, int32_t*) { return false; }

std::string InvalidIntegerMessage(std::string_view text) {
  return "\"" + std::string(text) + "\"" + texts::kInvalidInteger;
}

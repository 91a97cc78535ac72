/*
 * Builds a request by passing the field texts through small converters; a number that does not
 * parse throws, so the caller gets a complete request or none.
 */
#include "serial/connect_request.h"

#include <stdexcept>

#include "serial/integer_text.h"

ConnectRequest RequestFromFields(const ConnectionFields& fields) {
  ConnectRequest request;
  request.path = TrimDevicePath(fields.port);
  LineSettings& settings = request.settings;
  settings.baud = IntegerFromText(fields.speed);
  // Only the low 8 bits of the typed number are used: 264 gives 8 data
  // bits. The port takes anything outside 5 to 8 as 8.
  settings.data_bits = IntegerFromText(fields.data_bits) & 0xFF;
  settings.parity = fields.parity.empty() ? '\0' : fields.parity[0];
  // The fallback is the code a fresh LineSettings already holds, so a text such as "3" changes
  // nothing.
  settings.stop_bits_code = StopBitsCode(fields.stop_bits, settings.stop_bits_code);
  settings.software_flow = fields.software_flow;
  settings.hardware_flow = fields.hardware_flow;
  return request;
}

// Without the unsigned casts, bytes above 127, as in UTF-8 names, would be negative where char is
// signed and be trimmed as blanks.
std::string TrimDevicePath(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return std::string(text);
}

int32_t IntegerFromText(std::string_view text) {
  int32_t value = 0;
  if (!ParseIntegerText(text, &value)) throw std::runtime_error(InvalidIntegerMessage(text));
  return value;
}

// The whole text must match: "2 " with a trailing blank gives `fallback`.
int StopBitsCode(std::string_view text, int fallback) {
  if (text == "1") return 0;
  if (text == "1.5") return 1;
  if (text == "2") return 2;
  return fallback;
}

// What "Conectar" is asked to open, read from the texts of the window's
// fields: pure, so that every way of typing a setting is tested without a
// window or a port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "serial/serial_port.h"

// The connection fields as they stand: the texts typed or picked, and the
// two check boxes.
struct ConnectionFields {
  std::string port;
  std::string speed;
  std::string data_bits;
  std::string parity;
  std::string stop_bits;
  bool software_flow = false;
  bool hardware_flow = false;
};

// The port to open and its line settings.
struct ConnectRequest {
  std::string path;
  LineSettings settings;
};

// The request the fields make. Throws std::runtime_error with the message
// "\"<text>\" is an invalid integer" when the speed or the data bits are no
// integer (the speed first). Only the low 8 bits of the data bits count
// (264 gives 8); the first letter of the parity text is the parity; a
// stop-bits text other than "1", "1.5" and "2" leaves one stop bit.
ConnectRequest RequestFromFields(const ConnectionFields& fields);

// The device path as typed, without blanks or control characters at its ends.
std::string TrimDevicePath(std::string_view text);

// The integer in `text`; throws std::runtime_error with the message
// "\"<text>\" is an invalid integer" when it is not one.
int32_t IntegerFromText(std::string_view text);

// The stop-bit code for the stop-bits text: "1" 0, "1.5" 1, "2" 2; any other
// text leaves `fallback`.
int StopBitsCode(std::string_view text, int fallback);

// Connection control: the waits of the connect sequence, and the reading of
// the line settings from the window's texts.
#pragma once

#include <string>
#include <string_view>

#include "serial/serial_port.h"

// The waits of "Conectar": a short settle after opening, and the time the
// board needs to come out of the reset that opening the port causes. The
// window is given them when it is made; a board that is ready at once (a
// test's pseudo-terminal) may be given shorter ones.
struct ConnectTiming {
  int settle_ms = 25;
  int board_reset_ms = 2000;
};

// The device path as typed, without blanks or control characters at its ends.
std::string TrimDevicePath(std::string_view text);

// The integer in `text`; throws std::runtime_error with the message
// "\"<text>\" is an invalid integer" when it is not one.
int32_t IntegerFromText(std::string_view text);

// The stop-bit code for the stop-bits text: "1" 0, "1.5" 1, "2" 2; any other
// text leaves `fallback`.
int StopBitsCode(std::string_view text, int fallback);

// Why a port was not configured as asked, in the user's words: "el
// adaptador no admite 6 bits de datos". Empty for Refusal::kNone.
std::string RefusalText(Refusal refusal, const LineSettings& settings);

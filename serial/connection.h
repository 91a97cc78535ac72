// Connection control: the waits of the connect sequence, and what the
// window says of a port that was not configured or that another program
// shares. The settings from the window's texts are in connect_request.h.
#pragma once

#include <string>
#include <vector>

#include "serial/connect_request.h"
#include "serial/port_users.h"
#include "serial/serial_port.h"

// The waits of "Conectar": a short settle after opening, and the time the
// board needs to come out of the reset that opening the port causes. The
// window is given them when it is made; a board that is ready at once (a
// test's pseudo-terminal) may be given shorter ones.
struct ConnectTiming {
  int settle_ms = 25;
  int board_reset_ms = 2000;
};

// Why a port was not configured as asked, in the user's words: "el
// adaptador no admite 6 bits de datos". Empty for Refusal::kNone.
std::string RefusalText(Refusal refusal, const LineSettings& settings);

// The log lines that name `users`, the other programs with the port open,
// and say that they take lines away; after "No llegan líneas de la placa"
// when `lines_stopped`.
std::vector<std::string> SharedPortLines(const std::vector<PortUser>& users, bool lines_stopped);

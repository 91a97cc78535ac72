// giroscopio-calibrar: calibrates the board's accelerometer and gyro. Talks to the
// board over its serial port (the desktop program must be disconnected),
// guides the user round the board's faces, and stores the result in the
// board's EEPROM, where the firmware applies it from then on at every
// start. The dialogue goes to standard output, every failure to standard
// error, in Spanish; the system's own reasons come in the user's language.
// With --eventos another program drives it: one line per event on standard
// output (events.h), and the dialogue goes to standard error with the
// failures. The dialogue and its policy are flow.h's; here, the options and
// the wiring.

#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "calibration/events.h"
#include "calibration/flow.h"
#include "calibration/port_board.h"
#include "calibration/report.h"
#include "calibration/texts.h"
#include "calibration/tool_options.h"

namespace {

// Set once in main(), before the handler is installed: --eventos.
volatile sig_atomic_t g_events = 0;

// Ctrl-C: nothing has been stored (while a record is on its way the port
// board holds it off). Only write() is safe here.
void OnInterrupt(int) {
  if (g_events &&
      write(STDOUT_FILENO, events::kCancelledLine, sizeof events::kCancelledLine - 1) < 0)
    _exit(130);
  if (write(STDERR_FILENO, tool_texts::kCancelled, sizeof tool_texts::kCancelled - 1) < 0)
    _exit(130);
  _exit(130);
}

}  // namespace

int main(int argc, char** argv) {
  // Messages of the system (strerror) in the user's language; numbers
  // always with a point, as the board writes and reads them.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  ToolOptions options;
  std::string bad;
  switch (ParseToolOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &bad)) {
    case ToolParsed::kHelp:
      std::fputs(tool_texts::kUsage, stdout);
      return 0;
    case ToolParsed::kBad:
      std::fprintf(stderr, tool_texts::kUnknownOption, bad.c_str(), tool_texts::kUsage);
      return 2;
    case ToolParsed::kRun:
      break;
  }
  g_events = options.events;
  signal(SIGINT, OnInterrupt);
  StdioSink sink(options.events);
  Report report(&sink);
  PortBoard board(options.port, STDIN_FILENO);
  return RunTool(options, &board, &report);
}

// giroscopio-calibrar's command line, read by pure code: what to do, on
// which port, and whether another program drives it through events.
// Printing the usage or the fault is the caller's.
#pragma once

#include <string>
#include <vector>

#include "app/texts.h"

enum class ToolMode {
  kCalibrate,  // the ten poses (no option)
  kLevel,      // --nivel: the zero alone
  kRead,       // --leer
  kErase,      // --borrar
};

struct ToolOptions {
  ToolMode mode = ToolMode::kCalibrate;
  bool events = false;  // --eventos
  std::string port = texts::kPuertoPorDefecto;
};

enum class ToolParsed {
  kRun,   // the options are good
  kHelp,  // --help or -h: print the usage, nothing else
  kBad,   // an unknown option
};

// Reads `args` (the arguments after the program's name) into `o`. The
// last mode and the last port given win; --help ends the reading at once.
// kBad with the unknown option in `bad`.
ToolParsed ParseToolOptions(const std::vector<std::string>& args, ToolOptions* o, std::string* bad);

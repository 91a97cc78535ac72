/*
 * Reads the arguments once, left to right, writing each into the caller's options as it goes.
 */
#include "calibration/tool_options.h"

ToolParsed ParseToolOptions(const std::vector<std::string>& args, ToolOptions* o,
                            std::string* bad) {
  for (const std::string& a : args) {
    // Order counts: `--help --x` gives kHelp, `--x --help` gives kBad.
    if (a == "--help" || a == "-h") return ToolParsed::kHelp;
    if (a == "--nivel") {
      o->mode = ToolMode::kLevel;
    } else if (a == "--leer") {
      o->mode = ToolMode::kRead;
    } else if (a == "--borrar") {
      o->mode = ToolMode::kErase;
    } else if (a == "--eventos") {
      o->events = true;
    } else if (a.rfind("-", 0) == 0) {
      *bad = a;
      return ToolParsed::kBad;
    } else {
      // An empty argument has no leading dash, so it too becomes the port.
      o->port = a;
    }
  }
  return ToolParsed::kRun;
}

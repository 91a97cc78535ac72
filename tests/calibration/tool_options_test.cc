// giroscopio-calibrar's command line, read without running it: each option
// lands where the run takes it from, the last mode and port win, --help
// ends the reading, and an unknown option is named.

#include "calibration/tool_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CalibrationToolOptions, EachOptionLandsWhereTheRunTakesItFrom) {
  struct Case {
    std::vector<std::string> args;
    ToolMode mode;
    bool events;
    const char* port;
  } cases[] = {
      {{}, ToolMode::kCalibrate, false, "/dev/ttyUSB0"},
      {{"--nivel"}, ToolMode::kLevel, false, "/dev/ttyUSB0"},
      {{"--leer", "/dev/ttyACM0"}, ToolMode::kRead, false, "/dev/ttyACM0"},
      {{"/dev/ttyACM0", "--borrar"}, ToolMode::kErase, false, "/dev/ttyACM0"},
      {{"--eventos", "--nivel"}, ToolMode::kLevel, true, "/dev/ttyUSB0"},
      // The last mode and the last port given.
      {{"--leer", "--nivel", "a", "b"}, ToolMode::kLevel, false, "b"},
  };
  for (const Case& c : cases) {
    ToolOptions o;
    std::string bad;
    ASSERT_EQ(ParseToolOptions(c.args, &o, &bad), ToolParsed::kRun) << bad;
    EXPECT_EQ(o.mode, c.mode) << c.args.size();
    EXPECT_EQ(o.events, c.events) << c.args.size();
    EXPECT_EQ(o.port, c.port);
  }
}

TEST(CalibrationToolOptions, HelpEndsTheReadingAndAnUnknownOptionIsNamed) {
  struct Case {
    std::vector<std::string> args;
    ToolParsed parsed;
    const char* bad;
  } cases[] = {
      {{"--help"}, ToolParsed::kHelp, ""},
      {{"-h", "--no-such"}, ToolParsed::kHelp, ""},
      {{"--nivel", "--no-such", "--help"}, ToolParsed::kBad, "--no-such"},
      {{"-x"}, ToolParsed::kBad, "-x"},
      {{"-"}, ToolParsed::kBad, "-"},
      {{"--eventos=1"}, ToolParsed::kBad, "--eventos=1"},
  };
  for (const Case& c : cases) {
    ToolOptions o;
    std::string bad;
    EXPECT_EQ(ParseToolOptions(c.args, &o, &bad), c.parsed) << c.args[0];
    EXPECT_EQ(bad, c.bad);
  }
}

}  // namespace

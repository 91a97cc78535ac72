// giroscopio-calibrar's dialogue and policy, over the board and the user
// (ToolBoard) and what it tells (Report): the port checked and opened,
// the board waited for, the calibration it holds read; then erased, or
// the poses asked and measured (refused, advised, asked again, given up),
// the fits, the record checked, stored and read back. Pure over those
// two, so a table of scripted boards and users tests it.
#pragma once

#include "calibration/report.h"
#include "calibration/tool_board.h"
#include "calibration/tool_options.h"

// How long the tool waits, in milliseconds.
struct ToolTimes {
  // The board resets when the port opens; its bootloader waits about 1.5 s.
  int board = 10000;
  int answer = 3000;
  int measure = 5000;  // a measurement takes one second
};

// Refusals of one pose: after this many the tool says what it measured
// and what to do; after the last it gives up.
constexpr int kAdviseAfter = 3;
constexpr int kGiveUpAfter = 6;
// Poses measured again because the fit showed they moved, or because the
// gyro showed them turning.
constexpr int kMaxRepeats = 3;

// The whole run on `options.port`; its exit status: 0 when it did what it
// was asked (stored and read back, read, erased), 130 when the user
// cancelled (standard input ended), 1 otherwise.
int RunTool(const ToolOptions& options, ToolBoard* board, Report* report,
            const ToolTimes& times = ToolTimes());

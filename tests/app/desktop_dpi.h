// The desktop resolution a run of the desktop tests is for. The ctest entry
// that sets up the X server and the desktop (tools/with-desktop.sh) passes it
// in GIROSCOPIO_TEST_DPI, so a desktop that did not reach it fails the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The resolution the run is for, in dots per inch; fails the test and
// returns 0 when the run was started without one.
inline double DpiUnderTest() {
  const char* value = std::getenv("GIROSCOPIO_TEST_DPI");
  if (!value || std::atof(value) <= 0) {
    ADD_FAILURE() << "GIROSCOPIO_TEST_DPI is not set: run this through ctest";
    return 0;
  }
  return std::atof(value);
}

// main() of the tests that drive windows: GTK starts once, on this thread.
#include <gtest/gtest.h>

#include "toolkit/ui_thread.h"

void RegisterGtkEnvironment();

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests re-run this program in a fresh process rather than fork one
  // that holds an X connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SetUiThread();
  RegisterGtkEnvironment();
  return RUN_ALL_TESTS();
}

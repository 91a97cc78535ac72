// The calibration tool itself, run as a user runs it: a port another
// program holds is named at once, a port that is not there says what to
// check, Ctrl-C says it cancelled, and every failure goes to standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "app/texts.h"
#include "tests/support/child_process.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_pair.h"

namespace {

constexpr std::chrono::seconds kGuard(20);

TEST(CalibrationTool, NamesTheProgramHoldingThePortAtOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  PortHolder holder(pty.slave_path());
  ASSERT_TRUE(holder.holding());
  ChildProcess tool(CALIBRATION_TOOL, {pty.slave_path()});
  const std::string out = tool.ReadFirstLine(kGuard);
  const auto status = tool.Stop(0, kGuard);
  const auto took = ChildProcess::Clock::now() - tool.start_time();
  const pid_t holder_pid = holder.pid();
  holder.Release();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "") << "it waited for the board";
  const std::string err = tool.Stderr();
  EXPECT_NE(err.find("giroscopio (PID " + std::to_string(holder_pid) + ")"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Desconectar"), std::string::npos) << err;
  EXPECT_LT(took, std::chrono::seconds(5)) << "not at once";
}

// The system's reason in the user's language (a Spanish locale, compiled
// into the build tree), and what to check.
TEST(CalibrationTool, APortThatIsNotThereSaysWhatToCheck) {
  ChildProcess tool(CALIBRATION_TOOL, {"/dev/ttyUSB-no-such-board"},
                    {"LC_ALL=", "LANGUAGE=", "LANG=es_ES.UTF-8"});
  EXPECT_EQ(tool.ReadFirstLine(kGuard), "");
  EXPECT_EQ(tool.Stop(0, kGuard), 1);
  const std::string err = tool.Stderr();
  EXPECT_NE(err.find("No se puede abrir /dev/ttyUSB-no-such-board: No existe el fichero o el "
                     "directorio."),
            std::string::npos)
      << err;
  // Then the ports that are there, or that none is.
  EXPECT_TRUE(err.find(texts::kPuertosPresentes) != std::string::npos ||
              err.find(texts::kNingunPuerto) != std::string::npos)
      << err;
}

// Ctrl-C while it waits for the board: «Cancelado», nothing stored, the
// shell's status for an interrupt. (A pty whose other side nobody has
// open: the board that sends nothing.)
TEST(CalibrationTool, CtrlCSaysCancelled) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  ChildProcess tool(CALIBRATION_TOOL, {ptsname(master)});
  EXPECT_NE(tool.ReadFirstLine(kGuard).find("Esperando a la placa"), std::string::npos);
  const int status = tool.Stop(SIGINT, kGuard);
  close(master);
  EXPECT_EQ(status, 130);
  const std::string err = tool.Stderr();
  EXPECT_NE(err.find("Cancelado: no se ha guardado nada."), std::string::npos) << err;
}

}  // namespace

// The calibration tool itself, run as a user runs it: a port another
// program holds is named at once, a port that is not there says what to
// check, Ctrl-C says it cancelled, and every failure goes to standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "calibration/board_link.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/link_dir.h"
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

// --help prints the usage and ends well; an unknown option is named, with
// the usage, and ends with the status for a wrong command line, before any
// port is touched.
TEST(CalibrationTool, HelpAndAnUnknownOption) {
  ChildProcess help(CALIBRATION_TOOL, {"--help", "/dev/ttyUSB-no-such-board"});
  EXPECT_EQ(help.ReadFirstLine(kGuard).rfind("Uso: giroscopio-calibrar", 0), 0u);
  EXPECT_EQ(help.Stop(0, kGuard), 0);
  ChildProcess wrong(CALIBRATION_TOOL, {"--eventos", "--nivell", "/dev/ttyUSB-no-such-board"});
  EXPECT_EQ(wrong.ReadFirstLine(kGuard), "");
  EXPECT_EQ(wrong.Stop(0, kGuard), 2);
  const std::string err = wrong.Stderr();
  EXPECT_EQ(err.rfind("Opción desconocida: --nivell\nUso: giroscopio-calibrar", 0), 0u) << err;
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
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.CloseSlave();
  ChildProcess tool(CALIBRATION_TOOL, {pty.slave_path()});
  EXPECT_NE(tool.ReadFirstLine(kGuard).find("Esperando a la placa"), std::string::npos);
  const int status = tool.Stop(SIGINT, kGuard);
  EXPECT_EQ(status, 130);
  const std::string err = tool.Stderr();
  EXPECT_NE(err.find("Cancelado: no se ha guardado nada."), std::string::npos) << err;
}

// A board that refuses: the answers of the firmware to LEER and MEDIR (a
// still, level board), ERROR to GUARDAR and BORRAR, and an angle line
// every 20 ms, on the master side of a pty (raw from the start) nobody
// else holds.
class RefusingBoard {
 public:
  RefusingBoard() {
    ok_ = pty_.ok() && fcntl(pty_.master(), F_SETFL, O_NONBLOCK) == 0;
    pty_.CloseSlave();
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~RefusingBoard() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  std::string path() const { return pty_.slave_path(); }

 private:
  void Send(const std::string& bytes) {
    // Before the tool opens its side, or once it has gone, nothing is read.
    if (write(pty_.master(), bytes.data(), bytes.size()) < 0) return;
  }
  void Run() {
    FrameReader reader;
    while (!stop_) {
      Send("0.00\t0.00\r\n");
      pollfd p{pty_.master(), POLLIN, 0};
      poll(&p, 1, 20);
      char buf[256];
      const ssize_t n = read(pty_.master(), buf, sizeof buf);
      if (n <= 0) {
        usleep(20000);  // the tool's side is not open: poll says so at once
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (!reader.Feed(static_cast<uint8_t>(buf[i]))) continue;
        const std::string words = reader.words();
        if (words == "LEER") Send(FrameCommand("LEIDO NINGUNA"));
        if (words == "MEDIR")
          Send(FrameCommand("MEDIDO 0.0100 -0.0100 1.0000 15.0000 -20.0000 10.0000 0.0010 0.0500"));
        if (words == "BORRAR" || words.rfind("GUARDAR ", 0) == 0) Send(FrameCommand("ERROR"));
      }
    }
  }
  PtyPair pty_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The board's refusal is told at once as one (not as a board that did not
// answer), with what to do; with --eventos the run ends with its event.
TEST(CalibrationTool, SaysTheBoardRefusedAndWhatToDo) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* says;
    const char* event;
  } cases[] = {
      {"erase", {"--borrar"}, "La placa rechazó el borrado", ""},
      {"store",
       {"--nivel", "--eventos"},
       "La placa rechazó la calibración",
       "abandono motivo=rechazada orden=guardar\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingBoard board;
    ASSERT_TRUE(board.ok());
    LinkDir dir("calibration_tool", "events");
    // Enter for every pose asked; the events (standard output) to a file.
    std::vector<std::string> args = {"-c", "yes '' | \"$0\" \"$@\" > \"$EVENTS\"",
                                     CALIBRATION_TOOL};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(board.path());
    ChildProcess tool("/bin/sh", args, {"EVENTS=" + dir.link()});
    EXPECT_EQ(tool.Stop(0, kGuard), 1);
    const std::string err = tool.Stderr();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find("Grabe en la placa el programa de esta misma versión"), std::string::npos)
        << err;
    const std::string events = FileContents(dir.link());
    const size_t tail = std::strlen(c.event);
    EXPECT_TRUE(events.size() >= tail && events.substr(events.size() - tail) == c.event) << events;
  }
}

// The dialogue and the failures into one file (a log, a pipe) keep the
// order in which they happened.
TEST(CalibrationTool, DialogueAndFailuresKeepTheirOrderInOneFile) {
  RefusingBoard board;
  ASSERT_TRUE(board.ok());
  LinkDir dir("calibration_tool", "both");
  ChildProcess tool(
      "/bin/sh",
      {"-c", "yes '' | \"$0\" \"$@\" > \"$BOTH\" 2>&1", CALIBRATION_TOOL, "--nivel", board.path()},
      {"BOTH=" + dir.link()});
  EXPECT_EQ(tool.Stop(0, kGuard), 1);
  const std::string both = FileContents(dir.link());
  const size_t measured = both.find("Medido:"), refused = both.find("La placa rechazó");
  ASSERT_NE(measured, std::string::npos) << both;
  ASSERT_NE(refused, std::string::npos) << both;
  EXPECT_LT(measured, refused) << both;
}

}  // namespace

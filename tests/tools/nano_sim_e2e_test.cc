// End to end: the board's real firmware on the simulated Nano, and the
// program's window connected to its pseudo-terminal as a user would
// connect it, showing what the simulated sensor says.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "app/texts.h"
#include "serial/connection.h"
#include "tests/support/gui_test.h"

extern char** environ;

namespace {

constexpr unsigned kBlue = 0x0000FF, kRed = 0xFF0000;

// nano_sim running the firmware at a fixed attitude; stopped with SIGTERM
// by Stop() or, if a test failed first, killed by the destructor.
class SimulatedNano {
 public:
  SimulatedNano(const std::string& pitch, const std::string& roll) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {NANO_SIM_PATH, "--pitch", pitch, "--roll", roll, FIRMWARE_ELF};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&pid_, NANO_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The pty's path is the first line.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (path_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      path_.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    path_ = path_.substr(0, path_.find('\n'));
  }
  ~SimulatedNano() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& path() const { return path_; }

  // Its exit status after SIGTERM, or -1.
  int Stop() {
    int status = 0;
    kill(pid_, SIGTERM);
    pid_t r = waitpid(pid_, &status, 0);
    pid_ = -1;
    return r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

bool LogHas(const std::string& text) {
  return Form1->Memo1->Text().find(text) != std::string::npos;
}

unsigned Picture(int x, int y) { return ScreenPixel(Form1->PaintBox1->widget(), x, y); }

// Two attitudes, one per sign of each axis. The picture is 337 x 280, its
// centre at (168, 140), one pixel per degree; the pitch bar is 50 pixels
// wide, the roll bar 50 high.
TEST(NanoSimEndToEnd, TheWindowShowsTheSimulatedSensorsAttitude) {
  struct Case {
    const char* pitch;
    const char* roll;
    const char* pitch_line;
    const char* roll_line;
    int bar_y;  // pitch bar's row
    int bar_x;  // roll bar's column
  } cases[] = {
      {"12.5", "-3.25", "Subiendo morro: 12.5 grados", "Inclinando a izquierda: -3.25 grados",
       140 - 12, 168 - 3},
      {"-20", "7", "Bajando morro: -20 grados", "Inclinando a derecha: 7 grados", 140 + 20,
       168 + 7},
  };
  for (const Case& c : cases) {
    SimulatedNano nano(c.pitch, c.roll);
    ASSERT_EQ(nano.path().rfind("/dev/pts/", 0), 0u) << nano.path();
    OpenForm1();
    Form1->E_PUERTO->SetText(nano.path());
    gtk_button_clicked(GTK_BUTTON(Form1->Btn_CONECTAR->widget()));
    EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);

    const std::string both = std::string(c.pitch_line) + "\n" + c.roll_line;
    EXPECT_TRUE(PumpUntil([&] { return LogHas(both); }, 10000)) << Form1->Memo1->Text();
    PumpFor(50);
    EXPECT_EQ(Picture(168 - 20, c.bar_y), kBlue) << c.pitch;
    EXPECT_EQ(Picture(168 + 20, c.bar_y), kBlue) << c.pitch;
    EXPECT_EQ(Picture(c.bar_x, 140 - 20), kRed) << c.roll;
    EXPECT_EQ(Picture(c.bar_x, 140 + 20), kRed) << c.roll;

    gtk_button_clicked(GTK_BUTTON(Form1->Btn_DESCONECTAR->widget()));
    EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
    CloseForm1();
    EXPECT_EQ(nano.Stop(), 0);
  }
}

}  // namespace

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
#include "display/attitude_picture.h"
#include "serial/connection.h"
#include "tests/support/child_process.h"
#include "tests/support/gui_test.h"
#include "tests/support/summary.h"

namespace {

constexpr unsigned kBlue = PixelOf(kPitchBarColour), kRed = PixelOf(kRollBarColour);

// nano_sim running the firmware at a fixed attitude, with a Nano's
// auto-reset: the program opening the port restarts the firmware after
// the bootloader's wait; stopped with SIGTERM by Stop() or, if a test
// failed first, killed by the destructor.
class SimulatedNano {
 public:
  SimulatedNano(const std::string& pitch, const std::string& roll)
      : process_(NANO_SIM_PATH, {"--pitch", pitch, "--roll", roll, FIRMWARE_ELF}),
        path_(process_.ReadFirstLine(std::chrono::seconds(30))) {}
  // The pty's path: the first line it prints.
  const std::string& path() const { return path_; }

  // Its exit status after SIGTERM, or -1.
  int Stop() { return process_.Stop(SIGTERM, std::chrono::seconds(30)); }
  // Its closing summary; call after Stop().
  std::string Summary() { return process_.Stderr(); }

 private:
  ChildProcess process_;
  std::string path_;
};

bool LogHas(const std::string& text) {
  return Form1->Memo1->Text().find(text) != std::string::npos;
}

unsigned Picture(int x, int y) { return ScreenPixel(Form1->PaintBox1->widget(), x, y); }

// Two attitudes, one per sign of each axis. "Conectar" resets the board,
// and the program's wait after opening the port covers the bootloader:
// the first lines it shows come from the firmware started again. The
// picture is 337 x 280, its centre at (168, 140), one pixel per degree;
// the pitch bar is 50 pixels wide, the roll bar 50 high.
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
    const std::string summary = nano.Summary();
    SummaryValues values;
    ASSERT_TRUE(ParseSummary(summary, "nano_sim", &values)) << summary;
    EXPECT_EQ(values["firmware_starts"], "2") << summary;
  }
}

}  // namespace

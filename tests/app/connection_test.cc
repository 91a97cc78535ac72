// Live data end to end: a pseudo-terminal plays the board, sending pitch TAB
// roll CR LF at 100 lines a second, and the window is driven as a user would.
#include "serial/connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <termios.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/form1.h"
#include "app/texts.h"
#include "tests/support/gui_test.h"
#include "tests/support/pty_pair.h"
#include "toolkit/application.h"

namespace {

// Colours are 0xRRGGBB and are compared for exact equality with a pixel read back from the screen,
// so a blended edge pixel would not match.
constexpr unsigned kGreen = 0x008000, kGray = 0x808080;
constexpr unsigned kBlue = 0x0000FF, kRed = 0xFF0000;

// Names starting with a dot are skipped, which leaves out "." and "..". A directory that cannot be
// opened counts as 0. For /proc/self/fd the descriptor opendir itself holds is counted too,
// equally in each call, so two counts can still be compared.
int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The board: writes the current reading every 10 ms until stopped.
class Board {
 public:
  // The master is made non-blocking before the thread starts: a write that blocked on a full
  // buffer would keep the loop from seeing running_ change, and Stop() would wait in join.
  explicit Board(PtyPair& pty) : pty_(pty) {
    fcntl(pty_.master(), F_SETFL, fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] {
      while (running_) {
        std::string line;
        {
          // The line is copied under the lock and written outside it, so Send() never has to wait
          // for the terminal.
          std::lock_guard<std::mutex> lock(mutex_);
          line = line_;
        }
        pty_.Write(line);  // a full buffer (nobody reading) just drops it
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Board() { Stop(); }
  void Send(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    line_ = line;
  }
  // May be called twice, as by hand and then by the destructor: joinable() is false after the
  // first join. The thread must be joined before it is destroyed, or the program terminates.
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Not owned: the pair must outlive the board, whose thread writes to it until Stop() returns.
  PtyPair& pty_;
  std::mutex mutex_;
  std::string line_ = "12.50\t-3.25\r\n";
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    // connect_timing is shared by the whole program, so TearDown puts the defaults back for the
    // next test.
    connect_timing.board_reset_ms = 100;  // the board is ready at once
    OpenForm1();
    Form1->E_PUERTO->SetText(pty_.slave_path());
  }
  void TearDown() override {
    CloseForm1();
    connect_timing = ConnectTiming();
  }
  void Click(Control* button) { gtk_button_clicked(GTK_BUTTON(button->widget())); }
  // Read just inside the corner, where the label's background is expected and not its caption.
  unsigned StatusColour() { return ScreenPixel(Form1->L_CONEXION->widget(), 1, 1); }
  unsigned Picture(int x, int y) { return ScreenPixel(Form1->PaintBox1->widget(), x, y); }
  bool LogHas(const std::string& text) {
    return Form1->Memo1->Text().find(text) != std::string::npos;
  }

  PtyPair pty_;
};

TEST_F(ConnectionTest, ConnectsShowsLiveReadingsAndDisconnects) {
  Board board(pty_);
  connect_timing = ConnectTiming();  // the real waits, once
  Click(Form1->Btn_CONECTAR);
  PumpFor(50);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  EXPECT_EQ(StatusColour(), kGreen);
  EXPECT_FALSE(Form1->Btn_CONECTAR->Enabled());
  EXPECT_TRUE(Form1->Btn_DESCONECTAR->Enabled());
  const std::string connected =
      std::string(texts::kConectando) + "\n" + texts::kConexionEstablecida;
  EXPECT_EQ(Form1->Memo1->Text().substr(0, connected.size()), connected);

  // 12.50 / -3.25: pitch bar 12 px above the centre (168, 140), roll bar 3 px left.
  ASSERT_TRUE(PumpUntil([&] { return LogHas("Subiendo morro: 12.5 grados"); }, 5000));
  EXPECT_TRUE(LogHas("Subiendo morro: 12.5 grados\nInclinando a izquierda: -3.25 grados"));
  PumpFor(50);
  // One pixel stands for one degree and y grows downwards: 12.50 gives 140 - 12 = 128, and -3.25
  // gives 168 - 3 = 165. Each probe lies 20 px from the centre along its own bar, away from where
  // the two bars cross.
  EXPECT_EQ(Picture(168 + 20, 128), kBlue);
  EXPECT_EQ(Picture(165, 140 + 20), kRed);

  board.Send("-20.00\t7.00\r\n");
  ASSERT_TRUE(PumpUntil([&] { return LogHas("Bajando morro: -20 grados"); }, 5000));
  EXPECT_TRUE(LogHas("Bajando morro: -20 grados\nInclinando a derecha: 7 grados"));
  PumpFor(50);
  // The opposite signs land on the other sides: 140 + 20 = 160 for pitch, 168 + 7 = 175 for roll.
  EXPECT_EQ(Picture(168 - 20, 160), kBlue);
  EXPECT_EQ(Picture(175, 140 - 20), kRed);

  Click(Form1->Btn_DESCONECTAR);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
  PumpFor(50);
  EXPECT_EQ(StatusColour(), kGray);
  EXPECT_TRUE(Form1->Btn_CONECTAR->Enabled());
  EXPECT_FALSE(Form1->Btn_DESCONECTAR->Enabled());
  EXPECT_EQ(Ser, nullptr);
  EXPECT_TRUE(Hilo1.Finished());
}

TEST_F(ConnectionTest, RepeatedCyclesLeaveNoThreadsOrDescriptorsBehind) {
  Board board(pty_);
  // Counted after the board has started and the window is open, so that their own thread and
  // descriptors are in both counts.
  const int threads = CountEntries("/proc/self/task");
  const int fds = CountEntries("/proc/self/fd");
  for (int i = 0; i < 20; ++i) {
    Click(Form1->Btn_CONECTAR);
    ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
    // Connections last 0, 10, 20, 30 or 40 ms in turn (cycle 7: 7 % 5 * 10 = 20), so disconnecting
    // meets the reader at different moments.
    PumpFor(i % 5 * 10);
    Click(Form1->Btn_DESCONECTAR);
    ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
  }
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
}

TEST_F(ConnectionTest, MissingDeviceIsReportedThenAGoodPathConnects) {
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  const int threads = CountEntries("/proc/self/task");
  Form1->E_PUERTO->SetText("/dev/ttyUSB9-not-here");
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, texts::kErrorAbrir);
  EXPECT_EQ(Form1->Memo1->Text(), texts::kConectando);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
  EXPECT_EQ(StatusColour(), kGray);
  EXPECT_TRUE(Form1->Btn_CONECTAR->Enabled());
  EXPECT_FALSE(Form1->Btn_DESCONECTAR->Enabled());
  // The reader of the failed attempt runs, finding nothing to read.
  EXPECT_EQ(CountEntries("/proc/self/task"), threads + 1);
  // Kept because the next connection puts another reader in Hilo1, and this one must still be
  // asked whether it ended.
  ThreadRef failed_reader = Hilo1;

  // Blanks around the path do not matter.
  Form1->E_PUERTO->SetText("  " + pty_.slave_path() + " \t");
  Click(Form1->Btn_CONECTAR);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  EXPECT_TRUE(failed_reader.Finished());
  // One more than at the start, not two: the new reader has replaced the failed one.
  EXPECT_EQ(CountEntries("/proc/self/task"), threads + 1);
  EXPECT_EQ(answerer.seen().size(), 1u);
}

TEST_F(ConnectionTest, InvalidIntegerStopsBeforeAnythingIsCreated) {
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  for (Control* field :
       {static_cast<Control*>(Form1->E_VELOCIDAD), static_cast<Control*>(Form1->E_BITS)}) {
    if (field == Form1->E_VELOCIDAD) Form1->E_VELOCIDAD->SetText("fast");
    if (field == Form1->E_BITS) {
      // The speed is made valid again so that the second click gets as far as the data bits, where
      // the trailing blank alone makes "8 " invalid.
      Form1->E_VELOCIDAD->SetText("115200");
      Form1->E_BITS->SetText("8 ");
    }
    Click(Form1->Btn_CONECTAR);
  }
  ASSERT_EQ(answerer.seen().size(), 2u);
  EXPECT_EQ(answerer.seen()[0].text.substr(0, 30), "\"fast\" is an invalid integer.\n");
  EXPECT_EQ(answerer.seen()[0].title, texts::kTitulo);
  EXPECT_EQ(answerer.seen()[1].text.substr(0, 27), "\"8 \" is an invalid integer.");
  EXPECT_EQ(Ser, nullptr);
  EXPECT_FALSE(Hilo1);
  EXPECT_EQ(Form1->Memo1->Text(), "");
}

TEST_F(ConnectionTest, SettingsFromTheWindowReachTheDevice) {
  // Hexadecimal with a dollar sign: 0x1C200 is 115200.
  Form1->E_VELOCIDAD->SetText("$1C200");
  Form1->E_BITS->SetText("264");  // the low 8 bits: 8
  Form1->E_BITSPARADA->SetText("2");
  Form1->E_CONTROLHARDWARE->SetChecked(true);
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  termios tio{};
  // Terminal settings belong to the device, not to a descriptor, so the test's own slave
  // descriptor shows what the program set.
  ASSERT_EQ(tcgetattr(pty_.slave(), &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), B115200);
  EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
  Click(Form1->Btn_DESCONECTAR);
}

TEST_F(ConnectionTest, UnpluggedBoardShowsNoDataAndDisconnectStillWorks) {
  {
    // The inner scope joins the board's thread before the master is closed, so it never writes to
    // a closed descriptor.
    Board board(pty_);
    Click(Form1->Btn_CONECTAR);
    ASSERT_TRUE(PumpUntil([&] { return LogHas("Subiendo morro: 12.5 grados"); }, 5000));
  }
  pty_.CloseMaster();
  // Leaves time for readings already received to be logged before the log is copied for
  // comparison.
  PumpFor(1500);
  const std::string log = Form1->Memo1->Text();
  PumpFor(1200);
  EXPECT_EQ(Form1->Memo1->Text(), log);  // nothing new arrives
  Click(Form1->Btn_DESCONECTAR);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
  EXPECT_TRUE(Hilo1.Finished());
}

TEST_F(ConnectionTest, LimpiarLogsWhileConnectedStartsAFreshLog) {
  Board board(pty_);
  Click(Form1->Btn_CONECTAR);
  Click(Form1->Btn_LIMPIAR);
  // Checked without pumping events first, so no reading can be logged between the clearing and the
  // check.
  EXPECT_EQ(Form1->Memo1->Text(), "");
  ASSERT_TRUE(PumpUntil([&] { return Form1->Memo1->LineCount() >= 2; }, 5000));
  EXPECT_EQ(Form1->Memo1->Text().substr(0, 27), "Subiendo morro: 12.5 grados");
  Click(Form1->Btn_DESCONECTAR);
}

// "Salir" while connected: the reader stops, the program ends with status 0.
void ConnectThenQuit() {
  // Static, so that the callbacks can reach it without a capture: only a lambda that captures
  // nothing converts to the plain function pointer GLib takes.
  static PtyPair pty;
  static Board* board = new Board(pty);
  connect_timing.board_reset_ms = 100;
  g_timeout_add(
      200,
      [](gpointer) {
        Form1->E_PUERTO->SetText(pty.slave_path());
        gtk_button_clicked(GTK_BUTTON(Form1->Btn_CONECTAR->widget()));
        return gboolean(FALSE);
      },
      nullptr);
  // Quits once readings are flowing.
  g_timeout_add(
      50,
      [](gpointer) {
        // Four lines are the two connection messages and one pitch and roll pair. TRUE keeps the
        // timer polling every 50 ms; FALSE removes it.
        if (Form1->Memo1->LineCount() < 4) return gboolean(TRUE);
        gtk_button_clicked(GTK_BUTTON(Form1->Btn_SALIR->widget()));
        return gboolean(FALSE);
      },
      nullptr);
  char name[] = "giroscopio";
  char* argv[] = {name, nullptr};
  const int status = RunProgram(1, argv);
  // The thread must end before std::exit destroys the static pair it writes to.
  board->Stop();
  std::exit(status == 0 && !Form1 ? 0 : 3);
}

// EXPECT_EXIT runs the function in a child process, so its std::exit does not end the test run.
// Code 3 would mean a non-zero status or a window still there.
TEST(QuitWhileConnected, SalirEndsTheProgramWithStatusZero) {
  EXPECT_EXIT(ConnectThenQuit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace

// Live data end to end: a pseudo-terminal plays the board, sending pitch TAB
// roll CR LF at 100 lines a second, and the window is driven as a user would.
#include "serial/connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/form1.h"
#include "app/texts.h"
#include "display/attitude_picture.h"
#include "tests/serial/other_x_client.h"
#include "tests/support/close_fault.h"
#include "tests/support/gui_test.h"
#include "tests/support/link_dir.h"
#include "tests/support/modem_calls.h"
#include "tests/support/plugged_board.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_pair.h"
#include "tests/support/streaming_board.h"
#include "toolkit/application.h"

namespace {

constexpr unsigned kGreen = 0x008000, kGray = 0x808080;
constexpr unsigned kBlue = PixelOf(kPitchBarColour), kRed = PixelOf(kRollBarColour);

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// A pseudo-terminal board is ready at once: no need to wait 2 s for it.
constexpr ConnectTiming kQuickBoard{25, 100};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    OpenForm1(timing_);
    Form1->E_PUERTO->SetText(pty_.slave_path());
  }
  void TearDown() override { CloseForm1(); }
  void Click(Control* button) { gtk_button_clicked(GTK_BUTTON(button->widget())); }
  unsigned StatusColour() { return ScreenPixel(Form1->L_CONEXION->widget(), 1, 1); }
  unsigned Picture(int x, int y) { return ScreenPixel(Form1->PaintBox1->widget(), x, y); }
  bool LogHas(const std::string& text) {
    return Form1->Memo1->Text().find(text) != std::string::npos;
  }

  PtyPair pty_;
  ConnectTiming timing_ = kQuickBoard;
};

// The program's own waits, as a real board needs them.
class RealWaitsTest : public ConnectionTest {
 protected:
  RealWaitsTest() { timing_ = ConnectTiming(); }
};

TEST_F(RealWaitsTest, ConnectsShowsLiveReadingsAndDisconnects) {
  StreamingBoard board(pty_);
  const auto before = std::chrono::steady_clock::now();
  Click(Form1->Btn_CONECTAR);
  // The board resets when the port opens: "Conectar" gives it 2 s (plus the
  // 25 ms settle) before it counts as connected. A sleep is never shorter
  // than asked, so this bound cannot fail by chance.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2025));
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
  EXPECT_EQ(Picture(168 + 20, 128), kBlue);
  EXPECT_EQ(Picture(165, 140 + 20), kRed);

  board.Send("-20.00\t7.00\r\n");
  ASSERT_TRUE(PumpUntil([&] { return LogHas("Bajando morro: -20 grados"); }, 5000));
  EXPECT_TRUE(LogHas("Bajando morro: -20 grados\nInclinando a derecha: 7 grados"));
  PumpFor(50);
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

// Pressed from the keyboard, a button has the focus when it goes grey; the
// focus goes to the button that comes on, and nowhere else moves it.
TEST_F(ConnectionTest, TheFocusGoesFromTheButtonThatGoesGreyToTheOther) {
  Form1->Btn_CONECTAR->TakeFocus();
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  EXPECT_TRUE(Form1->Btn_DESCONECTAR->HasFocus());
  Click(Form1->Btn_DESCONECTAR);
  EXPECT_TRUE(Form1->Btn_CONECTAR->HasFocus());

  Form1->E_PUERTO->TakeFocus();
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  EXPECT_TRUE(Form1->E_PUERTO->HasFocus());
  Click(Form1->Btn_DESCONECTAR);
  EXPECT_TRUE(Form1->E_PUERTO->HasFocus());
}

// (The C library may hand out a larger stack kept from a thread that ended,
// so only the lower bound is the program's.)
TEST_F(ConnectionTest, TheReaderRunsOnAFourMebibyteStack) {
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  EXPECT_GE(Hilo1.StackSize(), 4u << 20);
  Click(Form1->Btn_DESCONECTAR);
}

// The display is updated once per wall-clock second, however fast the board
// sends: each update that finds a line adds two log lines.
TEST_F(ConnectionTest, TheDisplayIsUpdatedOncePerSecond) {
  StreamingBoard board(pty_);
  Click(Form1->Btn_CONECTAR);
  ASSERT_TRUE(PumpUntil([&] { return LogHas("Subiendo morro: 12.5 grados"); }, 5000));
  Click(Form1->Btn_LIMPIAR);
  const auto start = std::chrono::steady_clock::now();
  PumpFor(2500);
  const int lines = Form1->Memo1->LineCount();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  // At most one update per second started, plus the one under way.
  EXPECT_LE(lines, 2 * (seconds + 2));
  EXPECT_GE(lines, 2) << "no update in 2.5 s";
  Click(Form1->Btn_DESCONECTAR);
}

// The reader keeps its 2 ms pace while a board streams: every wall-clock
// second brings an update, and "Desconectar" is answered within a cycle.
// A reader that paused 2 s a cycle would give at most two updates in 3.6 s
// and, asked just after an update, keep "Desconectar" waiting 2 s. Both
// bounds sit far from what a working reader does (three or four updates; a
// few milliseconds), so a busy machine does not make them fail.
TEST_F(ConnectionTest, TheReaderKeepsItsPace) {
  StreamingBoard board(pty_);
  Click(Form1->Btn_CONECTAR);
  ASSERT_TRUE(PumpUntil([&] { return LogHas("Subiendo morro: 12.5 grados"); }, 5000));
  Click(Form1->Btn_LIMPIAR);
  PumpFor(3600);
  // Each update finds a line and adds two log lines.
  const int lines = Form1->Memo1->LineCount();
  EXPECT_GE(lines, 2 * 3) << "fewer than three updates in 3.6 s";

  // Just after an update the reader starts its pause: the worst moment.
  ASSERT_TRUE(PumpUntil([&] { return Form1->Memo1->LineCount() > lines; }, 5000));
  const auto before = std::chrono::steady_clock::now();
  Click(Form1->Btn_DESCONECTAR);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  EXPECT_LT(waited.count(), 1000) << "\"Desconectar\" waited for a slow reader";
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
}

// What the previous connection left behind (a line read but not yet shown,
// the start of a line the board had not finished) is never shown as a
// reading of the new one.
TEST_F(ConnectionTest, ANewConnectionShowsNothingLeftFromThePreviousOne) {
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  // (The first fragment after opening is never a line.)
  ASSERT_TRUE(pty_.Write("\r\n1\t1\r\n77.0\t7"));  // unplugged in mid-line
  ASSERT_TRUE(PumpUntil([&] { return LogHas("Subiendo morro: 1 grados"); }, 5000));
  PumpFor(100);  // the reader has taken the unfinished line by now
  Click(Form1->Btn_DESCONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
  // A line read just before the disconnect, not yet shown.
  Linea = "55|5|";
  Click(Form1->Btn_LIMPIAR);

  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  // The new stream starts with the end of a line, which would complete the
  // old unfinished one as "77.07".
  ASSERT_TRUE(pty_.Write("7.0\r\n"));
  PumpFor(1200);  // at least one display update
  ASSERT_TRUE(pty_.Write("2\t3\r\n"));
  ASSERT_TRUE(PumpUntil([&] { return LogHas("Subiendo morro: 2 grados"); }, 5000));
  EXPECT_FALSE(LogHas("55")) << Form1->Memo1->Text();
  EXPECT_FALSE(LogHas("77")) << Form1->Memo1->Text();
  Click(Form1->Btn_DESCONECTAR);
}

// Closing can fail: the user is told, the window still looks connected for
// that press, and the next "Desconectar" completes, since the device was
// released all the same.
TEST_F(ConnectionTest, AFailedCloseIsReportedAndTheNextDesconectarCompletes) {
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  FailNextCloseOf(Ser->fd());
  Click(Form1->Btn_DESCONECTAR);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, texts::kErrorCerrar);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  EXPECT_FALSE(Form1->Btn_CONECTAR->Enabled());
  EXPECT_TRUE(Form1->Btn_DESCONECTAR->Enabled());

  Click(Form1->Btn_DESCONECTAR);
  EXPECT_EQ(answerer.seen().size(), 1u) << "the second press failed too";
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
  EXPECT_TRUE(Form1->Btn_CONECTAR->Enabled());
  EXPECT_FALSE(Form1->Btn_DESCONECTAR->Enabled());
  EXPECT_EQ(Ser, nullptr);
}

// Descriptors of this process open on `path` (which reads "(deleted)" once
// the pty is gone).
int OpenOn(const std::string& path) {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char target[256] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
          (path == target || path + " (deleted)" == target)) {
        ++n;
      }
    }
    closedir(d);
  }
  return n;
}

// A long settle after opening, during which the board is unplugged: the
// port opens but cannot be configured.
class UnpluggedWhileConnectingTest : public ConnectionTest {
 protected:
  UnpluggedWhileConnectingTest() { timing_ = ConnectTiming{3000, 100}; }
};

TEST_F(UnpluggedWhileConnectingTest, APortThatOpenedButCannotBeConfiguredIsClosed) {
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  const std::string path = pty_.slave_path();
  ASSERT_EQ(OpenOn(path), 1);  // the pty's own slave side
  std::atomic<bool> unplugged{false};
  std::thread unplug([&] {
    for (int i = 0; i < 20000 && OpenOn(path) < 2; ++i) usleep(100);
    usleep(1000 * 1000);  // well into the settle wait: the open has finished
    pty_.CloseMaster();
    unplugged = true;
  });
  Click(Form1->Btn_CONECTAR);
  unplug.join();
  ASSERT_TRUE(unplugged);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, texts::kErrorAbrir);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
  ASSERT_NE(Ser, nullptr);
  EXPECT_FALSE(Ser->IsOpen());
  EXPECT_EQ(OpenOn(path), 1) << "the port that failed to configure is still open";
}

TEST_F(ConnectionTest, RepeatedCyclesLeaveNoThreadsOrDescriptorsBehind) {
  StreamingBoard board(pty_);
  const int threads = CountEntries("/proc/self/task");
  const int fds = CountEntries("/proc/self/fd");
  for (int i = 0; i < 20; ++i) {
    Click(Form1->Btn_CONECTAR);
    ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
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
  ThreadRef failed_reader = Hilo1;

  // Blanks around the path do not matter.
  Form1->E_PUERTO->SetText("  " + pty_.slave_path() + " \t");
  Click(Form1->Btn_CONECTAR);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  EXPECT_TRUE(failed_reader.Finished());
  EXPECT_EQ(CountEntries("/proc/self/task"), threads + 1);
  EXPECT_EQ(answerer.seen().size(), 1u);
}

TEST_F(ConnectionTest, InvalidIntegerStopsBeforeAnythingIsCreated) {
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  Form1->E_VELOCIDAD->SetText("fast");
  Click(Form1->Btn_CONECTAR);
  Form1->E_VELOCIDAD->SetText("115200");
  Form1->E_BITS->SetText("8 ");
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(answerer.seen().size(), 2u);
  EXPECT_EQ(answerer.seen()[0].text.substr(0, 30), "\"fast\" is an invalid integer.\n");
  EXPECT_EQ(answerer.seen()[0].title, texts::kTitulo);
  EXPECT_EQ(answerer.seen()[1].text.substr(0, 27), "\"8 \" is an invalid integer.");
  EXPECT_EQ(Ser, nullptr);
  EXPECT_FALSE(Hilo1);
  EXPECT_EQ(Form1->Memo1->Text(), "");
}

// What the window's fields say reaches the device, read back from the pty.
// A pty has no word size or parity of its own (see below); it keeps the rest.
TEST_F(ConnectionTest, SettingsFromTheWindowReachTheDevice) {
  constexpr tcflag_t kSoftwareFlow = IXON | IXOFF | IXANY;
  struct Row {
    const char* baud;
    const char* bits;
    const char* parity;
    const char* stop_bits;
    bool software, hardware;
    speed_t speed;
    tcflag_t cflags;  // of CSTOPB, CRTSCTS, PARODD, CMSPAR
    tcflag_t iflags;  // of IXON, IXOFF, IXANY
  } rows[] = {
      {"$1C200", "264", "N - None", "2", false, true, B115200, CSTOPB | CRTSCTS, 0},
      {"9600", "8", "N - None", "1.5", true, false, B9600, CSTOPB, kSoftwareFlow},
      {"57600", "8", "N", "1", false, false, B57600, 0, 0},
      {"115200", "8", "N - None", "1", true, true, B115200, CRTSCTS, kSoftwareFlow},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.baud) + " " + row.stop_bits);
    Form1->E_VELOCIDAD->SetText(row.baud);
    Form1->E_BITS->SetText(row.bits);
    Form1->E_PARIDAD->SetText(row.parity);
    Form1->E_BITSPARADA->SetText(row.stop_bits);
    Form1->E_CONTROLSOFTWARE->SetChecked(row.software);
    Form1->E_CONTROLHARDWARE->SetChecked(row.hardware);
    Click(Form1->Btn_CONECTAR);
    ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
    termios tio{};
    ASSERT_EQ(tcgetattr(pty_.slave(), &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), row.speed);
    EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS | PARODD | CMSPAR), row.cflags);
    EXPECT_EQ(tio.c_iflag & kSoftwareFlow, row.iflags);
    // Raw, so CR LF arrives as the board sent it.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IGNCR), 0u);
    Click(Form1->Btn_DESCONECTAR);
  }
}

// A setting the device does not take is a failed "Conectar", with the reason
// at hand for the message box. A pty always reports 8 data bits and no
// parity bit, as an adapter whose chip lacks the rest does.
TEST_F(ConnectionTest, ASettingTheDeviceDoesNotTakeIsAFailedConnect) {
  struct Row {
    const char* baud;
    const char* bits;
    const char* parity;
    Refusal refusal;
    const char* reason;
  } rows[] = {
      {"115200", "6", "N - None", Refusal::kDataBits, "el adaptador no admite 6 bits de datos"},
      {"115200", "8", "E - Even", Refusal::kParity, "el adaptador no admite la paridad par"},
      {"0", "8", "N - None", Refusal::kNoSpeed, "0 bits/s no es una velocidad"},
  };
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    Form1->E_VELOCIDAD->SetText(row.baud);
    Form1->E_BITS->SetText(row.bits);
    Form1->E_PARIDAD->SetText(row.parity);
    Click(Form1->Btn_CONECTAR);
    EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
    EXPECT_TRUE(Form1->Btn_CONECTAR->Enabled());
    EXPECT_FALSE(Form1->Btn_DESCONECTAR->Enabled());
    ASSERT_NE(Ser, nullptr);
    EXPECT_EQ(Ser->refusal(), row.refusal);
    LineSettings asked;
    asked.baud = IntegerFromText(row.baud);
    asked.data_bits = IntegerFromText(row.bits);
    asked.parity = row.parity[0];
    EXPECT_EQ(RefusalText(Ser->refusal(), asked), row.reason);
    EXPECT_EQ(OpenOn(pty_.slave_path()), 1) << "the refused port is still open";
  }
  ASSERT_EQ(answerer.seen().size(), 3u);
  for (const SeenDialog& seen : answerer.seen()) EXPECT_EQ(seen.text, texts::kErrorAbrir);
  termios tio{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &tio), 0);
  EXPECT_NE(cfgetospeed(&tio), B0) << "speed 0 reached the device";

  Form1->E_VELOCIDAD->SetText("115200");
  Form1->E_BITS->SetText("8");
  Form1->E_PARIDAD->SetText("N - None");
  Click(Form1->Btn_CONECTAR);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  Click(Form1->Btn_DESCONECTAR);
}

// The board's side of the line echoes by default. While the board talks
// through the whole of "Conectar", nothing goes back to it.
TEST_F(ConnectionTest, NothingIsSentToTheBoardWhileConnecting) {
  termios cooked{};
  ASSERT_EQ(tcgetattr(pty_.slave(), &cooked), 0);
  cooked.c_lflag |= ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
  cooked.c_iflag |= ICRNL;
  cooked.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &cooked), 0);

  const std::string path = pty_.slave_path();
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  // Talks from a moment after the port opens (the open itself cannot be
  // helped) until "Conectar" is over.
  std::thread board([&] {
    for (int i = 0; i < 20000 && OpenOn(path) < 2 && !done; ++i) usleep(100);
    usleep(3000);
    while (!done) {
      if (pty_.Write("12.50\t-3.25\r\n")) ++sent;
      usleep(1000);
    }
  });
  Click(Form1->Btn_CONECTAR);
  done = true;
  board.join();
  EXPECT_GT(sent, 10) << "the board did not talk during \"Conectar\"";
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  PumpFor(100);
  pollfd master{pty_.master(), POLLIN, 0};
  EXPECT_EQ(poll(&master, 1, 0), 0) << "bytes went back to the board";
  Click(Form1->Btn_DESCONECTAR);
}

TEST_F(ConnectionTest, ALostBoardIsLetGoAndFoundAgainByItself) {
  for (bool usb : {false, true}) {
    SCOPED_TRACE(usb ? "hung up as USB does" : "board side closed");
    PluggedBoard plugged;
    ASSERT_TRUE(plugged.Plug());
    const std::string first_device = plugged.pty().slave_path();
    Form1->E_PUERTO->SetText(plugged.path());
    Click(Form1->Btn_LIMPIAR);
    {
      StreamingBoard board(plugged.pty());
      Click(Form1->Btn_CONECTAR);
      ASSERT_TRUE(PumpUntil([&] { return LogHas("Subiendo morro: 12.5 grados"); }, 5000));
    }
    ASSERT_EQ(OpenOn(first_device), 2);
    ExpectStatusCaptionWholeAndCentred("connected");

    // The log scrolls with the lines that say the board is lost.
    FillLogToScroll();
    ASSERT_EQ(plugged.Unplug(usb), "");
    ASSERT_TRUE(PumpUntil([&] { return LogHas(texts::kConexionPerdida); }, 5000));
    EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
    ExpectStatusCaptionWholeAndCentred("lost");
    PumpFor(50);
    EXPECT_EQ(StatusColour(), kGray);
    EXPECT_TRUE(LogHas(std::string(texts::kConexionPerdida) + "\n" + texts::kEsperandoPlaca +
                       plugged.path()))
        << Form1->Memo1->Text();
    EXPECT_EQ(OpenOn(first_device), 1) << "the lost port is still held";
    // "Desconectar" stops the waiting; "Conectar" is not needed.
    EXPECT_FALSE(Form1->Btn_CONECTAR->Enabled());
    EXPECT_TRUE(Form1->Btn_DESCONECTAR->Enabled());
    PumpFor(600);
    EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
    EXPECT_FALSE(LogHas(texts::kConexionRecuperada));
    Click(Form1->Btn_LIMPIAR);
    ExpectStatusCaptionWholeAndCentred("lost, the log cleared");
    FillLogToScroll();

    // Plugged in again: a new device behind the same name.
    ASSERT_TRUE(plugged.Plug());
    StreamingBoard board(plugged.pty());
    board.Send("-20.00\t7.00\r\n");
    ASSERT_TRUE(PumpUntil([&] { return LogHas(texts::kConexionRecuperada); }, 5000));
    EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
    ExpectStatusCaptionWholeAndCentred("found again");
    PumpFor(50);
    EXPECT_EQ(StatusColour(), kGreen);
    EXPECT_FALSE(Form1->Btn_CONECTAR->Enabled());
    EXPECT_TRUE(Form1->Btn_DESCONECTAR->Enabled());
    ASSERT_TRUE(PumpUntil([&] { return LogHas("Bajando morro: -20 grados"); }, 5000));
    EXPECT_EQ(OpenOn(plugged.pty().slave_path()), 2);
    termios tio{};
    ASSERT_EQ(tcgetattr(plugged.pty().slave(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B115200) << "reconnected with other settings";

    Click(Form1->Btn_DESCONECTAR);
    EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
    ExpectStatusCaptionWholeAndCentred("disconnected");
    EXPECT_TRUE(Form1->Btn_CONECTAR->Enabled());
    EXPECT_FALSE(Form1->Btn_DESCONECTAR->Enabled());
    EXPECT_EQ(Ser, nullptr);
    EXPECT_EQ(OpenOn(plugged.pty().slave_path()), 1);
  }
}

// Each change of the status label as the reader hands it over (here with
// no reader running, so that nothing else touches the window meanwhile),
// over a log that scrolls with the lines that come with it, and with
// "Limpiar Logs" pressed at once, before GTK has measured the label's new
// text (as on a slow machine, where the press comes before the window's
// next pass): the caption is whole and centred in its box after each.
TEST_F(ConnectionTest, TheStatusCaptionIsWholeAndCentredAfterEveryChange) {
  using Event = LinkWatch::Event;
  const struct {
    const char* name;
    std::vector<Event> changes;
    bool clear_at_once;
  } cases[] = {
      {"lost", {Event::kBack, Event::kLost}, false},
      {"lost, the log cleared at once", {Event::kBack, Event::kLost}, true},
      {"lost and found again", {Event::kBack, Event::kLost, Event::kBack}, false},
      {"lost and found again, the log cleared at once",
       {Event::kBack, Event::kLost, Event::kBack},
       true},
  };
  for (const auto& c : cases) {
    for (Event change : c.changes) {
      const std::string when = std::string(c.name) + (change == Event::kLost ? ": lost" : ": back");
      FillLogToScroll();
      Form1->ShowLinkChange(LinkNews{change, {}});
      if (c.clear_at_once) Click(Form1->Btn_LIMPIAR);
      ExpectStatusCaptionWholeAndCentred(when);
    }
    Click(Form1->Btn_LIMPIAR);
  }
  // And the ordinary way, "Conectar" and "Desconectar" over a scrolling log.
  StreamingBoard board(pty_);
  FillLogToScroll();
  Click(Form1->Btn_CONECTAR);
  ExpectStatusCaptionWholeAndCentred("Conectar");
  FillLogToScroll();
  Click(Form1->Btn_DESCONECTAR);
  ExpectStatusCaptionWholeAndCentred("Desconectar");
}

// "Desconectar" while the board is waited for ends the waiting: a board
// plugged in afterwards is left alone.
TEST_F(ConnectionTest, DesconectarStopsWaitingForALostBoard) {
  DialogAnswerer answerer([](const SeenDialog&) { return GTK_RESPONSE_OK; });
  PluggedBoard plugged;
  ASSERT_TRUE(plugged.Plug());
  Form1->E_PUERTO->SetText(plugged.path());
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  ASSERT_EQ(plugged.Unplug(false), "");
  ASSERT_TRUE(PumpUntil([&] { return LogHas(texts::kConexionPerdida); }, 5000));

  Click(Form1->Btn_DESCONECTAR);
  EXPECT_TRUE(answerer.seen().empty()) << "closing the lost port failed";
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
  EXPECT_TRUE(Form1->Btn_CONECTAR->Enabled());
  EXPECT_FALSE(Form1->Btn_DESCONECTAR->Enabled());
  EXPECT_EQ(Ser, nullptr);
  EXPECT_TRUE(Hilo1.Finished());

  ASSERT_TRUE(plugged.Plug());
  PumpFor(800);
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kDesconectado);
  EXPECT_FALSE(LogHas(texts::kConexionRecuperada));
  EXPECT_EQ(OpenOn(plugged.pty().slave_path()), 1);
}

// Each program reading a port takes part of its lines. A second copy of
// the program (this one) connecting to a port the first has open names it,
// in the log and to a screen reader; its "Desconectar" leaves RTS and DTR
// up under the first, for whom lowering DTR would reset the board.
TEST_F(ConnectionTest, AnotherProgramWithThePortIsNamedAndKeepsItsModemLines) {
  const auto lowered = [] {
    int lines = 0;
    for (const ModemCall& call : TakeModemCalls()) {
      if (call.request == TIOCMBIC) lines |= call.lines;
    }
    return lines;
  };
  PortHolder first(pty_.slave_path(), "giroscopio");
  ASSERT_TRUE(first.holding());
  Click(Form1->Btn_CONECTAR);
  ASSERT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  const std::string named = texts::kOtroProgramaConPuerto + std::string("giroscopio (PID ") +
                            std::to_string(first.pid()) + ")";
  EXPECT_EQ(Form1->Memo1->Text(), std::string(texts::kConectando) + "\n" +
                                      texts::kConexionEstablecida + "\n" + named + "\n" +
                                      texts::kSeLlevaLineas);
  GtkWidget* status = gtk_bin_get_child(GTK_BIN(Form1->L_CONEXION->widget()));
  EXPECT_EQ(std::string(atk_object_get_name(gtk_widget_get_accessible(status))),
            std::string(texts::kConectado) + ". " + named + ". " + texts::kSeLlevaLineas);

  TakeModemCalls();
  Click(Form1->Btn_DESCONECTAR);
  EXPECT_EQ(lowered(), 0) << "RTS or DTR lowered under the first copy";
  // The status's news went with its caption.
  EXPECT_EQ(std::string(atk_object_get_name(gtk_widget_get_accessible(status))),
            texts::kDesconectado);

  // Alone on the port: nothing more is said, and closing lowers both.
  first.Release();
  Click(Form1->Btn_LIMPIAR);
  Click(Form1->Btn_CONECTAR);
  EXPECT_EQ(Form1->Memo1->Text(),
            std::string(texts::kConectando) + "\n" + texts::kConexionEstablecida);
  TakeModemCalls();
  Click(Form1->Btn_DESCONECTAR);
  EXPECT_EQ(lowered(), TIOCM_RTS | TIOCM_DTR);
}

// A program that opens the port later, and then the lines stop: once none
// has come for a while, the window says so and names it. Nothing is said
// while lines come.
TEST_F(ConnectionTest, LinesThatStopWhileAnotherProgramHasThePortAreExplained) {
  auto board = std::make_unique<StreamingBoard>(pty_);
  Click(Form1->Btn_CONECTAR);
  ASSERT_TRUE(PumpUntil([&] { return LogHas("Subiendo morro: 12.5 grados"); }, 5000));
  PortHolder other(pty_.slave_path(), "minicom");
  ASSERT_TRUE(other.holding());
  PumpFor(2500);
  EXPECT_FALSE(LogHas(texts::kOtroProgramaConPuerto)) << "named while lines still came";

  board.reset();
  const std::string said = std::string(texts::kNoLleganLineas) + "\n" +
                           texts::kOtroProgramaConPuerto + "minicom (PID " +
                           std::to_string(other.pid()) + ")\n" + texts::kSeLlevaLineas;
  EXPECT_TRUE(PumpUntil([&] { return LogHas(said); }, 5000)) << Form1->Memo1->Text();
  EXPECT_EQ(Form1->L_CONEXION->Caption(), texts::kConectado);
  Click(Form1->Btn_DESCONECTAR);
}

TEST_F(ConnectionTest, LimpiarLogsWhileConnectedStartsAFreshLog) {
  StreamingBoard board(pty_);
  Click(Form1->Btn_CONECTAR);
  Click(Form1->Btn_LIMPIAR);
  EXPECT_EQ(Form1->Memo1->Text(), "");
  ASSERT_TRUE(PumpUntil([&] { return Form1->Memo1->LineCount() >= 2; }, 5000));
  EXPECT_EQ(Form1->Memo1->Text().substr(0, 27), "Subiendo morro: 12.5 grados");
  Click(Form1->Btn_DESCONECTAR);
}

// Types `pty`'s path into the port field and presses "Conectar" once the
// program's event loop has run for a moment.
void ConnectSoon(PtyPair* pty) {
  g_timeout_add(
      200,
      [](gpointer data) {
        Form1->E_PUERTO->SetText(static_cast<PtyPair*>(data)->slave_path());
        gtk_button_clicked(GTK_BUTTON(Form1->Btn_CONECTAR->widget()));
        return gboolean(FALSE);
      },
      pty);
}

// "Salir" while connected: the reader stops, the program ends with status 0.
void ConnectThenQuit() {
  static PtyPair pty;
  static StreamingBoard* board = new StreamingBoard(pty);
  ConnectSoon(&pty);
  // Quits once readings are flowing.
  g_timeout_add(
      50,
      [](gpointer) {
        if (Form1->Memo1->LineCount() < 4) return gboolean(TRUE);
        gtk_button_clicked(GTK_BUTTON(Form1->Btn_SALIR->widget()));
        return gboolean(FALSE);
      },
      nullptr);
  char name[] = "giroscopio";
  char* argv[] = {name, nullptr};
  const int status = RunProgram(1, argv, kQuickBoard);
  board->Stop();
  std::exit(status == 0 && !Form1 ? 0 : 3);
}

TEST(QuitWhileConnected, SalirEndsTheProgramWithStatusZero) {
  EXPECT_EXIT(ConnectThenQuit(), ::testing::ExitedWithCode(0), "");
}

// Another X client destroys the window while readings flow: the reader
// stops, the port is closed and the program ends with status 0, with no
// warning on the way but GDK's own notice that the window went.
int other_gdk_warnings = 0;

void ConnectThenLoseTheWindow(bool kill_client) {
  // A program left running with no window fails the test instead of hanging it.
  alarm(60);
  g_log_set_handler(
      "Gdk", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
        if (std::string(message).find("unexpectedly destroyed") == std::string::npos) {
          ++other_gdk_warnings;
          fprintf(stderr, "Gdk: %s\n", message);
        }
      },
      nullptr);
  static PtyPair pty;
  static StreamingBoard* board = new StreamingBoard(pty);
  ConnectSoon(&pty);
  g_timeout_add(
      50,
      [](gpointer kill_client) {
        if (Form1->Memo1->LineCount() < 4) return gboolean(TRUE);
        const bool kill = *static_cast<bool*>(kill_client);
        if (!(kill ? KillClientFromAnotherClient(Form1->widget())
                   : DestroyFromAnotherClient(Form1->widget()))) {
          std::exit(5);
        }
        return gboolean(FALSE);
      },
      &kill_client);
  char name[] = "giroscopio";
  char* argv[] = {name, nullptr};
  const int status = RunProgram(1, argv, kQuickBoard);
  board->Stop();
  if (status != 0 || Form1) std::exit(3);
  if (!Ser || Ser->IsOpen() || OpenOn(pty.slave_path()) != 1) std::exit(4);
  std::exit(GtkWarningCount() == 0 && other_gdk_warnings == 0 ? 0 : 6);
}

TEST(WindowDestroyedWhileConnected, TheProgramClosesThePortAndEndsWithStatusZero) {
  EXPECT_EXIT(ConnectThenLoseTheWindow(false), ::testing::ExitedWithCode(0), "");
}

// A window killer closes the program's connection to the X server: nothing
// can be shown any more, and the program ends at once with status 0 (the
// system releases the device). The child runs in a fresh process of its own,
// with an X connection of its own, so the kill does not reach this one.
TEST(WindowDestroyedWhileConnected, KillingTheXConnectionEndsWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ConnectThenLoseTheWindow(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace

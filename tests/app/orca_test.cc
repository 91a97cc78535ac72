// The program with a real screen reader: Orca runs on the test's own session
// bus and X server, with a window manager as on a desktop (CTest starts them
// with dbus-run-session and tools/with-desktop.sh), with
// speech-dispatcher's dummy output, throwaway settings, and its debug output
// in a file, which lists every text it speaks. The test drives the real
// program by keyboard alone, as a blind user would, through the X server
// (xdotool), with a pty standing in for the board, and checks what Orca said.
// An Orca that does not start, or never speaks, fails the test.
#include <dirent.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/plugged_board.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long anything may take before the test gives up: only a guard against
// hanging, never a measure of speed.
constexpr std::chrono::seconds kGuard(40);

// What Orca has spoken so far, in order, read from its debug output: each
// text it sends to speech is logged as SPEECH OUTPUT: '<text>' followed by
// the voice, a text of several lines with each further line indented. Orca
// buffers its debug file unless it is a terminal, so it writes to a pty,
// whose other side a thread of the test keeps draining.
class Transcript {
 public:
  Transcript() {
    termios raw{};
    if (!pty_.ok() || tcgetattr(pty_.slave(), &raw) != 0) return;
    cfmakeraw(&raw);  // lines as written, without a CR added
    if (tcsetattr(pty_.slave(), TCSANOW, &raw) != 0) return;
    reader_ = std::thread([this] { Drain(); });
  }
  ~Transcript() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  bool ok() const { return reader_.joinable(); }

  // Where Orca writes its debug output.
  const std::string& path() const { return pty_.slave_path(); }

  const std::vector<std::string>& Read() {
    std::string log;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log = log_;
    }
    spoken_.clear();
    const std::string start = "SPEECH OUTPUT: '";
    for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at)) {
      at += start.size();
      // The text ends at the quote before the voice ({...} or [...]).
      size_t end = at;
      for (;; ++end) {
        end = log.find('\'', end);
        if (end == std::string::npos) return spoken_;
        size_t next = end + 1;
        if (next < log.size() && log[next] == ' ') ++next;
        if (next < log.size() && (log[next] == '{' || log[next] == '[')) break;
      }
      std::string text = log.substr(at, end - at);
      // Later lines carry the debug output's indentation.
      for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1)) {
        const size_t indent = text.find_first_not_of(' ', nl + 1);
        text.erase(nl + 1, (indent == std::string::npos ? text.size() : indent) - nl - 1);
      }
      spoken_.push_back(text);
      at = end;
    }
    return spoken_;
  }

  // What was spoken since `mark` (a count of texts).
  std::vector<std::string> Since(size_t mark) {
    Read();
    return {spoken_.begin() + std::min(mark, spoken_.size()), spoken_.end()};
  }

  // Waits until a text spoken since `mark` satisfies `heard`; its index, or
  // -1 when none came within the guard.
  long WaitFor(size_t mark, const std::function<bool(const std::string&)>& heard) {
    const auto deadline = Clock::now() + kGuard;
    for (;;) {
      Read();
      for (size_t i = mark; i < spoken_.size(); ++i) {
        if (heard(spoken_[i])) return long(i);
      }
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Waits until Orca has said nothing new for a while, so that all it says
  // about one key press is in before the next.
  void WaitUntilQuiet() {
    const auto deadline = Clock::now() + kGuard;
    size_t count = Read().size();
    auto last_change = Clock::now();
    while (Clock::now() - last_change < std::chrono::milliseconds(1200) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (Read().size() != count) {
        count = spoken_.size();
        last_change = Clock::now();
      }
    }
  }

  std::string All() {
    std::string all;
    for (const std::string& text : Read()) all += "  «" + text + "»\n";
    return all;
  }

 private:
  void Drain() {
    char buffer[4096];
    while (!stop_) {
      pollfd fd{pty_.master(), POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      const ssize_t n = read(pty_.master(), buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      log_.append(buffer, size_t(n));
    }
  }

  PtyPair pty_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string log_;  // all Orca wrote, guarded by mutex_
  std::vector<std::string> spoken_;
};

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The Orcas this user runs anywhere on the machine (in any session, or in a
// chroot under the same user ID), each as its process ID and command line:
// Orca looks for them by user and process name, and will not start beside
// one.
std::string OtherOrcas() {
  std::string found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st;
    if (stat(("/proc/" + pid).c_str(), &st) != 0 || st.st_uid != getuid()) continue;
    if (FileContents("/proc/" + pid + "/comm") != "orca\n") continue;
    std::string command = FileContents("/proc/" + pid + "/cmdline");
    for (char& c : command) c = c ? c : ' ';
    found += "  " + pid + ": " + command + "\n";
  }
  closedir(proc);
  return found;
}

// A directory of the test's own under /tmp, removed with all it holds.
class TempDir {
 public:
  TempDir() {
    std::string templ = "/tmp/giroscopio-orca.XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempDir() {
    if (path_.empty()) return;
    nftw(
        path_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); },
        16, FTW_DEPTH | FTW_PHYS);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class OrcaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "no session bus: run under dbus-run-session, as CTest does";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X server: run under tools/with-desktop.sh";
    ASSERT_FALSE(dir_.path().empty());
    const std::string& d = dir_.path();
    // Speech goes to the dummy module, whose sound goes nowhere (libao's null
    // driver): there is no sound card here.
    for (const char* sub :
         {"/config", "/config/speech-dispatcher", "/runtime", "/home", "/data", "/orca"}) {
      ASSERT_EQ(mkdir((d + sub).c_str(), 0700), 0) << sub;
    }
    ASSERT_TRUE(WriteFile(d + "/config/speech-dispatcher/speechd.conf",
                          "AddModule \"dummy\" \"sd_dummy\" \"\"\n"
                          "DefaultModule dummy\n"
                          "AudioOutputMethod \"libao\"\n"));
    ASSERT_TRUE(WriteFile(d + "/home/.libao", "default_driver=null\n"));
    // Nothing of the machine's own desktop settings, and nothing left on it.
    environment_ = {"XDG_CONFIG_HOME=" + d + "/config", "XDG_RUNTIME_DIR=" + d + "/runtime",
                    "XDG_DATA_HOME=" + d + "/data",     "HOME=" + d + "/home",
                    "GSETTINGS_BACKEND=memory",         "LANGUAGE=es"};
    // Another Orca of this user stops this one from starting; it is never
    // replaced (it may be the user's own screen reader): the test fails.
    const std::string others = OtherOrcas();
    ASSERT_TRUE(others.empty())
        << "another Orca of this user runs, and Orca does not start beside it:\n"
        << others;
    transcript_ = std::make_unique<Transcript>();
    ASSERT_TRUE(transcript_->ok());
    orca_ = std::make_unique<ChildProcess>(
        ORCA_PATH,
        std::vector<std::string>{"--user-prefs", d + "/orca", "--debug-file", transcript_->path()},
        environment_);
    ASSERT_TRUE(orca_->started()) << "Orca did not start";
    ASSERT_GE(transcript_->WaitFor(0, [](const std::string&) { return true; }), 0)
        << "Orca never spoke (another Orca of this user running?)";
    transcript_->WaitUntilQuiet();

    std::vector<std::string> program_environment = environment_;
    program_environment.push_back("GTK_MODULES=gail:atk-bridge");
    program_ = std::make_unique<ChildProcess>(GIROSCOPIO_PATH, std::vector<std::string>{},
                                              program_environment);
    ASSERT_TRUE(program_->started());
    // The log takes the focus when the window appears.
    ASSERT_GE(transcript_->WaitFor(
                  0, [](const std::string& t) { return StartsWith(t, texts::kNombreRegistro); }),
              0)
        << "Orca never read the window (Orca 48 reads only the window a window manager "
           "has made active); it said:\n"
        << transcript_->All();
    transcript_->WaitUntilQuiet();
  }

  void TearDown() override {
    if (program_) program_->Stop(SIGTERM, kGuard);
    // Orca acts on SIGTERM only once its main thread next runs Python code,
    // for an event from an application or a key: with no application left
    // it would wait for ever. It has a moment (its own shutdown takes well
    // under a second), then it is killed; it leaves nothing behind on the
    // test's own bus and X server.
    if (orca_) orca_->Stop(SIGTERM, std::chrono::seconds(3));
    // All Orca said, for a failure and for anyone who runs the test to hear
    // the program (ctest -V shows it).
    if (transcript_) std::cout << "Orca said:\n" << transcript_->All();
  }

  // Whether Orca speaks, since `mark` and within the guard, a text that
  // starts with `start`, or one that holds `part`.
  bool HearsStart(size_t mark, const std::string& start) {
    return transcript_->WaitFor(mark, [&](const std::string& t) { return StartsWith(t, start); }) >=
           0;
  }
  bool HearsPart(size_t mark, const std::string& part) {
    return transcript_->WaitFor(mark, [&](const std::string& t) { return Contains(t, part); }) >= 0;
  }

  // Presses `keys` (xdotool's names) on the focused window, as the keyboard
  // does; returns the count of texts spoken before it.
  size_t Press(const std::string& keys) {
    const size_t mark = transcript_->Read().size();
    ChildProcess xdotool(XDOTOOL_PATH, {"key", keys}, environment_);
    EXPECT_EQ(xdotool.Stop(0, kGuard), 0) << "xdotool key " << keys;
    return mark;
  }

  void Type(const std::string& text) {
    ChildProcess xdotool(XDOTOOL_PATH, {"type", "--delay", "30", text}, environment_);
    EXPECT_EQ(xdotool.Stop(0, kGuard), 0) << "xdotool type " << text;
    transcript_->WaitUntilQuiet();
  }

  // Presses `keys` and waits until Orca speaks a text starting with `name`
  // (what it says on reaching a control: its name first); then until it is
  // quiet. The texts spoken in between.
  std::vector<std::string> PressAndHear(const std::string& keys, const std::string& name) {
    const size_t mark = Press(keys);
    EXPECT_TRUE(HearsStart(mark, name)) << "after " << keys << ", never heard \"" << name << "\"";
    transcript_->WaitUntilQuiet();
    return transcript_->Since(mark);
  }

  // How many of `spoken` mention `name`.
  static int Mentions(const std::vector<std::string>& spoken, const std::string& name) {
    int count = 0;
    for (const std::string& text : spoken) count += Contains(text, name);
    return count;
  }

  // From the log, with the focus, to "Conectar", naming each control on the
  // way; types the board's path into "Puerto Serie/USB".
  void TabToConnect(const std::string& port) {
    PressAndHear("Tab", texts::kPuertoSerie);
    Type(port);
    for (const char* name : {texts::kVelocidad, texts::kBits, texts::kParidad, texts::kBitsParada,
                             texts::kControlSoftware, texts::kControlHardware, texts::kConectar}) {
      SCOPED_TRACE(name);
      const std::vector<std::string> spoken = PressAndHear("Tab", name);
      EXPECT_EQ(Mentions(spoken, name), 1) << "named once";
    }
  }

  TempDir dir_;
  std::vector<std::string> environment_;
  std::unique_ptr<ChildProcess> orca_;
  std::unique_ptr<Transcript> transcript_;
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(OrcaTest, ARoundOfConnectReadDisconnectAndQuitIsSpoken) {
  PtyPair board;
  ASSERT_TRUE(board.ok());
  TabToConnect(board.slave_path());

  // "Conectar" goes grey: the focus moves to "Desconectar", and Orca says so
  // as well as the new status (which it hears once the handler is done).
  size_t mark = Press("Return");
  EXPECT_TRUE(HearsStart(mark, texts::kConectado)) << "no «CONECTADO»";
  EXPECT_TRUE(HearsStart(mark, texts::kDesconectar)) << "the focus did not go to «Desconectar»";
  transcript_->WaitUntilQuiet();

  // The program takes what comes before the first line end after opening
  // for the tail of a line the board was sending: the board ends one first.
  ASSERT_TRUE(board.Write("\r\n12.50\t-3.25\r\n"));
  const std::string first = "Subiendo morro: 12.5 grados. Inclinando a izquierda: -3.25 grados";
  PressAndHear("Tab", texts::kSalir);
  PressAndHear("Tab", texts::kLimpiarLogs);
  // The picture, reached by Tab, says what it shows.
  mark = Press("Tab");
  EXPECT_TRUE(HearsStart(mark, texts::kNombreActitud)) << "the picture was not reached";
  EXPECT_TRUE(HearsPart(mark, first)) << "the picture's description was not spoken";
  transcript_->WaitUntilQuiet();

  // In the log, the two lines of the next update are both spoken: they come
  // in one change (of two changes in quick succession Orca speaks the last).
  PressAndHear("Tab", texts::kNombreRegistro);
  mark = transcript_->Read().size();
  ASSERT_TRUE(board.Write("-7\t4.5\r\n"));
  EXPECT_GE(transcript_->WaitFor(mark,
                                 [](const std::string& t) {
                                   return Contains(t, "Bajando morro: -7 grados") &&
                                          Contains(t, "Inclinando a derecha: 4.5 grados");
                                 }),
            0)
      << "the update's two lines were not spoken together";
  transcript_->WaitUntilQuiet();

  // One Shift+Tab from the log reaches the picture, with the new attitude.
  const std::vector<std::string> picture = PressAndHear("shift+Tab", texts::kNombreActitud);
  EXPECT_GE(Mentions(picture, "Bajando morro: -7 grados. Inclinando a derecha: 4.5 grados"), 1);

  PressAndHear("shift+Tab", texts::kLimpiarLogs);
  PressAndHear("shift+Tab", texts::kSalir);
  PressAndHear("shift+Tab", texts::kDesconectar);
  // "Desconectar" goes grey: the focus moves back to "Conectar".
  mark = Press("Return");
  EXPECT_TRUE(HearsStart(mark, texts::kDesconectado)) << "no «DESCONECTADO»";
  EXPECT_TRUE(HearsStart(mark, texts::kConectar)) << "the focus did not go to «Conectar»";
  transcript_->WaitUntilQuiet();

  // The next Tab passes over the grey "Desconectar" to "Salir", which quits.
  PressAndHear("Tab", texts::kSalir);
  Press("Return");
  EXPECT_EQ(program_->Stop(0, kGuard), 0);
  program_.reset();
}

// A board unplugged while the focus is on a button is announced with why
// and what the program does meanwhile, and so is its coming back: the user
// hears both without moving the focus.
TEST_F(OrcaTest, ALostBoardIsAnnouncedWhereverTheFocusIs) {
  PluggedBoard board;
  ASSERT_TRUE(board.Plug());
  TabToConnect(board.path());
  size_t mark = Press("Return");
  ASSERT_TRUE(HearsStart(mark, texts::kConectado));
  transcript_->WaitUntilQuiet();
  PressAndHear("Tab", texts::kSalir);

  mark = transcript_->Read().size();
  ASSERT_EQ(board.Unplug(false), "");
  const std::string waiting = texts::kEsperandoPlaca + board.path();
  EXPECT_TRUE(HearsStart(mark, texts::kDesconectado)) << "no «DESCONECTADO»";
  EXPECT_TRUE(HearsPart(mark, texts::kConexionPerdida)) << "why was not said";
  EXPECT_TRUE(HearsPart(mark, waiting)) << "the waiting was not said";
  transcript_->WaitUntilQuiet();

  mark = transcript_->Read().size();
  ASSERT_TRUE(board.Plug());
  EXPECT_TRUE(HearsStart(mark, texts::kConectado)) << "no «CONECTADO»";
  EXPECT_TRUE(HearsPart(mark, texts::kConexionRecuperada))
      << "the board's coming back was not said";
  transcript_->WaitUntilQuiet();
}

// Another program with the port open is named with the status: Orca
// speaks it with the focus on a button («Desconectar», where the focus goes
// as «Conectar» turns grey), not only in the log.
TEST_F(OrcaTest, AnotherProgramWithThePortIsSpokenWithTheStatus) {
  PtyPair board;
  ASSERT_TRUE(board.ok());
  PortHolder other(board.slave_path(), "minicom");
  ASSERT_TRUE(other.holding());
  TabToConnect(board.slave_path());
  const std::string named = texts::kOtroProgramaConPuerto + std::string("minicom (PID ") +
                            std::to_string(other.pid()) + ")";
  const size_t mark = Press("Return");
  EXPECT_GE(transcript_->WaitFor(mark,
                                 [&](const std::string& t) {
                                   return StartsWith(t, texts::kConectado) && Contains(t, named) &&
                                          Contains(t, texts::kSeLlevaLineas);
                                 }),
            0)
      << "the other program was not spoken with the status";
  EXPECT_GE(transcript_->WaitFor(
                mark, [](const std::string& t) { return StartsWith(t, texts::kDesconectar); }),
            0)
      << "the focus did not go to «Desconectar»";
}

}  // namespace

// The serial port class against a real pseudo-terminal: what open refuses,
// every line setting read back from the device, reading, closing, and the
// board being unplugged.
#include "serial/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/serial/termios2_probe.h"
#include "tests/support/close_fault.h"
#include "tests/support/modem_calls.h"
#include "tests/support/port_holder.h"
#include "tests/support/pty_pair.h"
#include "tests/support/slave_port.h"
#include "tests/support/tty_hangup.h"

namespace {

// The descriptor number the next open would get: equal before and after an
// operation when that operation left nothing open.
int LowestFreeFd() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

int Queued(int fd) {
  int count = -1;
  if (ioctl(fd, FIONREAD, &count) != 0) return -1;
  return count;
}

// Bytes written on the master reach the slave through a kernel work queue,
// not at once; this waits (without any time assertion) until `count` wait.
bool WaitUntilQueued(int fd, int count) {
  for (int i = 0; i < 20000; ++i) {
    if (Queued(fd) >= count) return true;
    usleep(500);
  }
  return false;
}

termios Settings(int fd) {
  termios tio{};
  EXPECT_EQ(tcgetattr(fd, &tio), 0);
  return tio;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.ok()); }

  // Opens and configures the port on the pty with `settings`.
  void Connect(const LineSettings& settings = LineSettings()) {
    ASSERT_TRUE(port_.Open(pty_.slave_path()));
    ASSERT_TRUE(port_.Configure(settings));
  }

  // A line as another program might have left it: cooked, echoing, with
  // every flag the port must clear set, and the ones it must set cleared.
  void MakeLineCooked() {
    termios tio = Settings(pty_.slave());
    tio.c_iflag |=
        IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK | IXON | IXOFF | IXANY;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;
    tio.c_cflag &= ~(CREAD | CLOCAL | HUPCL);
    tio.c_cflag |= PARODD | CMSPAR | CSTOPB | CRTSCTS;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 5;
    tio.c_cc[VEOF] = 'q';  // not the port's business: must be kept
    ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &tio), 0);
  }

  PtyPair pty_;
  SerialPort port_;
};

TEST(SerialPortRefusalTest, OpenRefusesWhatIsNoTerminalAndLeavesNothingOpen) {
  const std::string temp_dir = ::testing::TempDir();
  std::string temp_path = temp_dir + "serial_port_test_XXXXXX";
  int temp_fd = mkstemp(temp_path.data());
  ASSERT_GE(temp_fd, 0);
  close(temp_fd);

  struct Row {
    std::string path;
    int error;
  } rows[] = {
      {"/dev/ttyUSB_that_is_not_there", ENOENT},
      {"", ENOENT},
      {temp_path, ENOTTY},
      {"/dev/null", ENOTTY},
      {temp_dir, EISDIR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const int free_before = LowestFreeFd();
    SerialPort port;
    EXPECT_FALSE(port.Open(row.path));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.fd(), -1);
    EXPECT_EQ(port.last_error(), row.error);
    EXPECT_EQ(LowestFreeFd(), free_before) << "a refused open left a descriptor open";
    EXPECT_FALSE(port.Configure(LineSettings()));
    EXPECT_EQ(port.WaitingCount(), 0);
    EXPECT_EQ(port.ReadWaiting(1), "");
    EXPECT_FALSE(port.CloseAndRelease()) << "a port never opened has nothing to release";
  }
  unlink(temp_path.c_str());
}

TEST_F(SerialPortTest, OpenGivesANonBlockingDescriptorAndDiscardsWhatWaited) {
  ASSERT_TRUE(pty_.Write("stale bytes from before the open"));
  ASSERT_TRUE(WaitUntilQueued(pty_.slave(), 5));

  const int free_before = LowestFreeFd();
  ASSERT_TRUE(port_.Open(pty_.slave_path()));
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_EQ(port_.last_error(), 0) << "a pty refusing RTS/DTR is no failure";
  EXPECT_EQ(port_.WaitingCount(), 0);
  EXPECT_EQ(Queued(pty_.slave()), 0);
  // Reads never wait: another reader may take the bytes we count.
  EXPECT_NE(fcntl(port_.fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(port_.fd(), F_GETFD) & FD_CLOEXEC, 0);

  // No exclusive access: a second port opens the same device.
  SerialPort other;
  EXPECT_TRUE(other.Open(pty_.slave_path()));
  EXPECT_TRUE(other.CloseAndRelease());

  // Opening again replaces the descriptor instead of leaking it.
  ASSERT_TRUE(port_.Open(pty_.slave_path()));
  EXPECT_TRUE(port_.CloseAndRelease());
  EXPECT_EQ(LowestFreeFd(), free_before);
}

TEST_F(SerialPortTest, ConfigureWithoutOpenFails) {
  EXPECT_FALSE(port_.Configure(LineSettings()));
  EXPECT_EQ(port_.last_error(), EBADF);
}

TEST_F(SerialPortTest, ConfigureMakesTheLineRawOnTopOfItsSettings) {
  MakeLineCooked();
  Connect();
  const termios tio = Settings(pty_.slave());
  EXPECT_EQ(tio.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK |
                           IXON | IXOFF | IXANY),
            0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL | HUPCL), CREAD | CLOCAL | HUPCL);
  EXPECT_EQ(tio.c_cc[VMIN], 1);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  EXPECT_EQ(tio.c_cc[VEOF], 'q');
  EXPECT_EQ(tio.c_oflag & ONLCR, ONLCR) << "flags the settings do not cover are kept";
  EXPECT_EQ(cfgetospeed(&tio), B115200);
}

struct BaudRow {
  int32_t baud;
  speed_t code;
};

TEST_F(SerialPortTest, ConfigureSetsEveryStandardRate) {
  const BaudRow rows[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  ASSERT_TRUE(port_.Open(pty_.slave_path()));
  for (const BaudRow& row : rows) {
    SCOPED_TRACE(row.baud);
    LineSettings settings;
    settings.baud = row.baud;
    ASSERT_TRUE(port_.Configure(settings));
    const termios tio = Settings(pty_.slave());
    EXPECT_EQ(cfgetospeed(&tio), row.code);
    EXPECT_EQ(cfgetispeed(&tio), row.code);
    ExactSpeeds exact;
    ASSERT_TRUE(ReadExactSpeeds(pty_.slave(), &exact));
    EXPECT_FALSE(exact.other);
    EXPECT_EQ(exact.output, static_cast<uint32_t>(row.baud));
  }
}

// 0 bits/s would hang the line up (B0 drops the modem lines) and leave the
// speed as it was: it is refused before the device is touched.
TEST_F(SerialPortTest, ConfigureRefusesSpeedZeroAndLeavesTheLineAsItWas) {
  Connect();
  LineSettings settings;
  settings.baud = 0;
  settings.stop_bits_code = 2;
  EXPECT_FALSE(port_.Configure(settings));
  EXPECT_EQ(port_.refusal(), Refusal::kNoSpeed);
  const termios tio = Settings(pty_.slave());
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u) << "the refused settings reached the device";
  EXPECT_TRUE(port_.Configure(LineSettings()));
  EXPECT_EQ(port_.refusal(), Refusal::kNone);
}

TEST_F(SerialPortTest, ConfigureSetsOtherRatesExactlyAndKeepsTheSpeedForNegativeOnes) {
  ASSERT_TRUE(port_.Open(pty_.slave_path()));
  LineSettings settings;

  struct Row {
    int32_t baud;
    uint32_t expected;  // what the device runs at afterwards
  } rows[] = {
      {250000, 250000},   // not in the set: set exactly
      {-1, 250000},       // negative: the speed stays as it was
      {9600, 9600},       // back to a standard rate from an exact one
      {INT32_MIN, 9600},  // negative again
      {31250, 31250},    {1, 1}, {INT32_MAX, static_cast<uint32_t>(INT32_MAX)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.baud);
    settings.baud = row.baud;
    ASSERT_TRUE(port_.Configure(settings)) << "no rate may make configure fail";
    ExactSpeeds exact;
    ASSERT_TRUE(ReadExactSpeeds(pty_.slave(), &exact));
    EXPECT_EQ(exact.output, row.expected);
    EXPECT_EQ(exact.input, row.expected);
  }
}

// One row of the framing and flow settings with the flags it must produce.
struct FramingRow {
  const char* name;
  int data_bits;
  char parity;
  int stop_bits_code;
  bool software_flow;
  bool hardware_flow;
  tcflag_t cflag;  // within kFramingCflags
  tcflag_t iflag;  // within kFlowIflags
};

constexpr tcflag_t kFramingCflags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
constexpr tcflag_t kFlowIflags = IXON | IXOFF | IXANY;

const FramingRow kFramingRows[] = {
    {"defaults 8N1", 8, 'N', 0, false, false, CS8, 0},
    {"7 bits", 7, 'N', 0, false, false, CS7, 0},
    {"6 bits", 6, 'N', 0, false, false, CS6, 0},
    {"5 bits", 5, 'N', 0, false, false, CS5, 0},
    {"0 bits", 0, 'N', 0, false, false, CS8, 0},
    {"4 bits", 4, 'N', 0, false, false, CS8, 0},
    {"9 bits", 9, 'N', 0, false, false, CS8, 0},
    {"255 bits", 255, 'N', 0, false, false, CS8, 0},
    {"negative bits", -1, 'N', 0, false, false, CS8, 0},
    {"odd", 8, 'O', 0, false, false, CS8 | PARENB | PARODD, 0},
    {"even", 8, 'E', 0, false, false, CS8 | PARENB, 0},
    {"mark", 8, 'M', 0, false, false, CS8 | PARENB | CMSPAR | PARODD, 0},
    {"space", 8, 'S', 0, false, false, CS8 | PARENB | CMSPAR, 0},
    {"7E1", 7, 'E', 0, false, false, CS7 | PARENB, 0},
    {"lower-case letter", 8, 'e', 0, false, false, CS8, 0},
    {"unknown letter", 8, 'X', 0, false, false, CS8, 0},
    {"empty parity field", 8, '\0', 0, false, false, CS8, 0},
    {"one and a half stop bits", 8, 'N', 1, false, false, CS8 | CSTOPB, 0},
    {"two stop bits", 8, 'N', 2, false, false, CS8 | CSTOPB, 0},
    {"unknown stop code", 8, 'N', 3, false, false, CS8, 0},
    {"negative stop code", 8, 'N', -1, false, false, CS8, 0},
    {"software flow", 8, 'N', 0, true, false, CS8, IXON | IXOFF | IXANY},
    {"hardware flow only", 8, 'N', 0, false, true, CS8 | CRTSCTS, 0},
    {"both flows", 8, 'N', 0, true, true, CS8 | CRTSCTS, IXON | IXOFF | IXANY},
};

LineSettings SettingsOf(const FramingRow& row) {
  LineSettings settings;
  settings.data_bits = row.data_bits;
  settings.parity = row.parity;
  settings.stop_bits_code = row.stop_bits_code;
  settings.software_flow = row.software_flow;
  settings.hardware_flow = row.hardware_flow;
  return settings;
}

// The flags computed for the device, in full: a pseudo-terminal does not keep
// the word size or the parity enable, so those are checked here.
TEST(ApplyLineSettingsTest, SetsTheFramingAndFlowOfEveryRow) {
  for (const FramingRow& row : kFramingRows) {
    SCOPED_TRACE(row.name);
    termios tio{};
    // Start from the opposite of everything, so that clearing is checked too.
    tio.c_cflag = CS5 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    tio.c_iflag = IXON | IXOFF | IXANY;
    EXPECT_EQ(ApplyLineSettings(SettingsOf(row), &tio), BaudPlan::kInTermios);
    EXPECT_EQ(tio.c_cflag & kFramingCflags, row.cflag);
    EXPECT_EQ(tio.c_iflag & kFlowIflags, row.iflag);
  }
}

TEST(ApplyLineSettingsTest, PlansHowTheRateReachesTheDevice) {
  const struct {
    int32_t baud;
    BaudPlan plan;
  } rows[] = {
      {0, BaudPlan::kInTermios},  {115200, BaudPlan::kInTermios}, {4000000, BaudPlan::kInTermios},
      {250000, BaudPlan::kExact}, {4000001, BaudPlan::kExact},    {INT32_MAX, BaudPlan::kExact},
      {-9600, BaudPlan::kKeep},   {INT32_MIN, BaudPlan::kKeep},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.baud);
    termios tio{};
    cfsetospeed(&tio, B1200);
    LineSettings settings;
    settings.baud = row.baud;
    EXPECT_EQ(ApplyLineSettings(settings, &tio), row.plan);
    if (row.plan != BaudPlan::kInTermios) {
      EXPECT_EQ(cfgetospeed(&tio), B1200);
    }
  }
}

// The same rows on the device. A pseudo-terminal has no wire: it always
// reports 8 data bits and no parity bit, so configure reports those rows as
// settings the device did not take; it keeps PARODD, CMSPAR, CSTOPB,
// CRTSCTS and the flow flags.
TEST_F(SerialPortTest, ConfigureSetsTheFramingAndFlowOfEveryRow) {
  constexpr tcflag_t kPtyKeeps = kFramingCflags & ~(CSIZE | PARENB);
  MakeLineCooked();
  ASSERT_TRUE(port_.Open(pty_.slave_path()));
  for (const FramingRow& row : kFramingRows) {
    SCOPED_TRACE(row.name);
    const Refusal refusal = (row.cflag & CSIZE) != CS8 ? Refusal::kDataBits
                            : (row.cflag & PARENB)     ? Refusal::kParity
                                                       : Refusal::kNone;
    EXPECT_EQ(port_.Configure(SettingsOf(row)), refusal == Refusal::kNone) << port_.last_error();
    EXPECT_EQ(port_.refusal(), refusal);
    const termios tio = Settings(pty_.slave());
    EXPECT_EQ(tio.c_cflag & kPtyKeeps, row.cflag & kPtyKeeps);
    EXPECT_EQ(tio.c_iflag & kFlowIflags, row.iflag);
  }
}

// What a device did not take, judged from the settings read back: each row
// changes one thing in what the device reports.
TEST(SettingNotTakenTest, FindsTheFirstSettingTheDeviceDidNotTake) {
  LineSettings asked;
  asked.baud = 115200;
  asked.data_bits = 7;
  asked.parity = 'M';
  asked.stop_bits_code = 1;  // one and a half: two on the device, no refusal
  asked.software_flow = true;
  termios wanted{};
  wanted.c_lflag = ECHO | ICANON;
  wanted.c_oflag = OPOST | ONLCR;
  ApplyLineSettings(asked, &wanted);
  ASSERT_NE(wanted.c_cflag & CSTOPB, 0u);

  struct Row {
    const char* name;
    void (*change)(termios*, uint32_t*);
    Refusal refusal;
  } rows[] = {
      {"all taken", [](termios*, uint32_t*) {}, Refusal::kNone},
      {"speed 1.5 % off", [](termios*, uint32_t* b) { *b = 116928; }, Refusal::kNone},
      {"speed 3 % off", [](termios*, uint32_t* b) { *b = 118656; }, Refusal::kSpeed},
      {"speed kept", [](termios*, uint32_t* b) { *b = 9600; }, Refusal::kSpeed},
      {"8 bits kept", [](termios* t, uint32_t*) { t->c_cflag = (t->c_cflag & ~CSIZE) | CS8; },
       Refusal::kDataBits},
      {"no parity bit", [](termios* t, uint32_t*) { t->c_cflag &= ~PARENB; }, Refusal::kParity},
      {"space for mark", [](termios* t, uint32_t*) { t->c_cflag &= ~PARODD; }, Refusal::kParity},
      {"odd for mark", [](termios* t, uint32_t*) { t->c_cflag &= ~CMSPAR; }, Refusal::kParity},
      {"one stop bit", [](termios* t, uint32_t*) { t->c_cflag &= ~CSTOPB; }, Refusal::kStopBits},
      {"no XOFF", [](termios* t, uint32_t*) { t->c_iflag &= ~IXOFF; }, Refusal::kSoftwareFlow},
      {"RTS/CTS on", [](termios* t, uint32_t*) { t->c_cflag |= CRTSCTS; }, Refusal::kHardwareFlow},
      {"echo on", [](termios* t, uint32_t*) { t->c_lflag |= ECHO; }, Refusal::kRawMode},
      {"CR to LF", [](termios* t, uint32_t*) { t->c_iflag |= ICRNL; }, Refusal::kRawMode},
      {"output processed", [](termios* t, uint32_t*) { t->c_oflag |= OPOST; }, Refusal::kRawMode},
      {"receiver off", [](termios* t, uint32_t*) { t->c_cflag &= ~CREAD; }, Refusal::kRawMode},
      {"VMIN 0", [](termios* t, uint32_t*) { t->c_cc[VMIN] = 0; }, Refusal::kRawMode},
      {"a flag not asked for", [](termios* t, uint32_t*) { t->c_oflag ^= ONLCR; }, Refusal::kNone},
      {"word size before parity",
       [](termios* t, uint32_t*) { t->c_cflag = (t->c_cflag & ~(CSIZE | PARENB)) | CS8; },
       Refusal::kDataBits},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    termios got = wanted;
    uint32_t got_baud = 115200;
    row.change(&got, &got_baud);
    EXPECT_EQ(SettingNotTaken(wanted, 115200, got, got_baud), row.refusal);
  }

  // Parity type and mark or space mean nothing without parity.
  termios no_parity = wanted;
  no_parity.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  termios got = no_parity;
  got.c_cflag |= PARODD | CMSPAR;
  EXPECT_EQ(SettingNotTaken(no_parity, 115200, got, 115200), Refusal::kNone);
  // A speed to be kept is not checked.
  EXPECT_EQ(SettingNotTaken(wanted, 0, wanted, 300), Refusal::kNone);
}

TEST_F(SerialPortTest, ReadWaitingReturnsExactlyTheBytesWaiting) {
  Connect();
  EXPECT_EQ(port_.WaitingCount(), 0);
  EXPECT_EQ(port_.ReadWaiting(0), "");

  // Every byte value, unaltered: CR, LF, ^C, ^Z, XON, XOFF, NUL and the
  // eighth bit all pass through a raw line.
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  ASSERT_TRUE(pty_.Write(all_bytes));
  ASSERT_TRUE(WaitUntilQueued(port_.fd(), 256));
  EXPECT_EQ(port_.WaitingCount(), 256);
  EXPECT_EQ(port_.ReadWaiting(256), all_bytes);
  EXPECT_EQ(port_.WaitingCount(), 0);

  // Two lines in the queue come back as one chunk; no line assembly.
  const std::string lines = "12.50\t-3.25\r\n7\t8\r\n";
  ASSERT_TRUE(pty_.Write(lines));
  ASSERT_TRUE(WaitUntilQueued(port_.fd(), static_cast<int>(lines.size())));
  EXPECT_EQ(port_.ReadWaiting(port_.WaitingCount()), lines);

  // A caller that has just asked how many bytes wait reads exactly those;
  // what arrives after the question waits for the next read.
  ASSERT_TRUE(pty_.Write("1\t2\r\n"));
  ASSERT_TRUE(WaitUntilQueued(port_.fd(), 5));
  const int waiting = port_.WaitingCount();
  ASSERT_TRUE(pty_.Write("3\t4\r\n"));
  ASSERT_TRUE(WaitUntilQueued(port_.fd(), 10));
  EXPECT_EQ(port_.ReadWaiting(waiting), "1\t2\r\n");
  EXPECT_EQ(port_.ReadWaiting(port_.WaitingCount()), "3\t4\r\n");

  // Nothing echoed back to the board.
  pollfd board{pty_.master(), POLLIN, 0};
  EXPECT_EQ(poll(&board, 1, 0), 0);
}

// No exclusive access: another program reading the same device can take the
// bytes between our count and our read. The read must then come back at
// once with what is left instead of waiting for the board's next byte.
// What the calibration tool sends reaches the board whole, every byte value
// unaltered, more than a pty's queue holds at once included; a closed port
// refuses.
TEST_F(SerialPortTest, WriteSendsEveryByteUnaltered) {
  Connect();
  std::string bytes;
  for (int i = 0; i < 64 * 1024; ++i) bytes.push_back(static_cast<char>(i * 7));
  auto writer = std::async(std::launch::async, [&] { return port_.Write(bytes); });
  std::string got;
  while (got.size() < bytes.size()) {
    pollfd p{pty_.master(), POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 10000), 0) << "only " << got.size() << " bytes came";
    char buf[4096];
    ssize_t n = read(pty_.master(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(got, bytes);
  ASSERT_TRUE(port_.CloseAndRelease());
  EXPECT_FALSE(port_.Write("x"));
}

TEST_F(SerialPortTest, ReadReturnsAtOnceWhenAnotherReaderTookTheCountedBytes) {
  Connect();
  SlavePort other(pty_.slave_path());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(pty_.Write("12.5\t-3\r\n"));
  ASSERT_TRUE(WaitUntilQueued(port_.fd(), 9));
  const int waiting = port_.WaitingCount();
  ASSERT_EQ(waiting, 9);
  char taken[64];
  ASSERT_EQ(read(other.fd(), taken, sizeof taken), 9) << "the other reader takes the bytes";

  auto read = std::async(std::launch::async, [&] { return port_.ReadWaiting(waiting); });
  // A read that blocks is released by the board's next byte, so the test
  // fails instead of hanging. Ten seconds is far beyond "at once".
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waited for bytes another reader had taken";
    pty_.Write("x");
  }
  EXPECT_EQ(read.get(), "");
  EXPECT_EQ(port_.last_error(), 0) << "nothing to read is not a failure";
}

TEST_F(SerialPortTest, CloseDiscardsTheQueueAndLeavesAPortThatRefusesEverything) {
  Connect();
  const int fd = port_.fd();
  ASSERT_TRUE(pty_.Write("unread"));
  ASSERT_TRUE(WaitUntilQueued(pty_.slave(), 6));

  EXPECT_TRUE(port_.CloseAndRelease());
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.fd(), -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor still open";
  EXPECT_EQ(Queued(pty_.slave()), 0) << "unread input not discarded";

  EXPECT_EQ(port_.WaitingCount(), 0);
  EXPECT_EQ(port_.ReadWaiting(4), "");
  EXPECT_FALSE(port_.Configure(LineSettings()));
  EXPECT_EQ(port_.last_error(), EBADF);
  EXPECT_TRUE(port_.CloseAndRelease()) << "already released: nothing left to do";
}

// close() can report an error; the descriptor is gone all the same, so the
// port counts as released and the next close succeeds instead of failing
// for ever.
TEST_F(SerialPortTest, AFailedCloseStillReleasesThePort) {
  Connect();
  const int fd = port_.fd();
  FailNextCloseOf(fd);
  EXPECT_FALSE(port_.CloseAndRelease());
  EXPECT_EQ(port_.last_error(), EIO);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor still open";
  EXPECT_TRUE(port_.CloseAndRelease());

  // Opening again starts a new life: that port has something to release.
  ASSERT_TRUE(port_.Open(pty_.slave_path()));
  EXPECT_TRUE(port_.CloseAndRelease());
}

TEST_F(SerialPortTest, DestructorClosesThePort) {
  const int free_before = LowestFreeFd();
  {
    SerialPort port;
    ASSERT_TRUE(port.Open(pty_.slave_path()));
    EXPECT_NE(LowestFreeFd(), free_before);
  }
  EXPECT_EQ(LowestFreeFd(), free_before);
}

// Closing lowers RTS and DTR, which resets a Nano, only when no other
// program has the port open: lowered under a program still reading the
// board, they would reset it for that program.
TEST_F(SerialPortTest, ClosingLowersTheModemLinesOnlyWhenNoOtherProgramHasThePort) {
  const auto lowered = [](int fd) {
    int lines = 0;
    for (const ModemCall& call : TakeModemCalls()) {
      if (call.fd == fd && call.request == TIOCMBIC) lines |= call.lines;
    }
    return lines;
  };
  Connect();
  int fd = port_.fd();
  TakeModemCalls();
  ASSERT_TRUE(port_.CloseAndRelease());
  EXPECT_EQ(lowered(fd), TIOCM_RTS | TIOCM_DTR);

  PortHolder other(pty_.slave_path(), "giroscopio");
  ASSERT_TRUE(other.holding());
  Connect();
  fd = port_.fd();
  TakeModemCalls();
  ASSERT_TRUE(port_.CloseAndRelease());
  EXPECT_EQ(lowered(fd), 0) << "lowered under the other program";
  const termios tio = Settings(pty_.slave());
  EXPECT_NE(tio.c_cflag & HUPCL, 0u) << "the last close still drops them";
}

// The two ways a line hangs up: a pseudo-terminal whose board side closes,
// and the kernel hanging the terminal up as it does when a USB adapter is
// unplugged (read gives end of file, poll POLLHUP). Either way the port
// reads nothing, says it is lost, and still closes.
TEST_F(SerialPortTest, AHungUpLineIsLostAndStillCloses) {
  struct Row {
    const char* name;
    bool usb;
  } rows[] = {{"board side closed", false}, {"hung up as USB does", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.slave_path()));
    ASSERT_TRUE(port.Configure(LineSettings()));
    ASSERT_TRUE(pty.Write("1\t2\r\n"));
    ASSERT_TRUE(WaitUntilQueued(port.fd(), 5));
    EXPECT_EQ(port.ReadWaiting(port.WaitingCount()), "1\t2\r\n");
    EXPECT_EQ(port.WaitingCount(), 0);
    EXPECT_FALSE(port.Lost()) << "nothing waiting is not a lost line";

    if (row.usb) {
      const std::string why = HangUpTerminal(pty.slave(), pty.slave_path());
      ASSERT_EQ(why, "");
    } else {
      pty.CloseMaster();
    }
    EXPECT_EQ(port.WaitingCount(), 0);
    EXPECT_TRUE(port.Lost());
    EXPECT_EQ(port.ReadWaiting(16), "");
    EXPECT_TRUE(port.CloseAndRelease()) << "the descriptor still closes";
    EXPECT_FALSE(port.IsOpen());
    // A new life starts with the next open.
    PtyPair again;
    ASSERT_TRUE(port.Open(again.slave_path()));
    EXPECT_FALSE(port.Lost());
  }
}

// End of file on read is a hang-up too: the read sees it when the query
// before it did not.
TEST_F(SerialPortTest, EndOfFileOnReadIsALostLine) {
  Connect();
  ASSERT_EQ(HangUpTerminal(pty_.slave(), pty_.slave_path()), "");
  EXPECT_EQ(port_.ReadWaiting(8), "");
  EXPECT_TRUE(port_.Lost());
}

// A write to a hung-up line fails, and marks the port lost as a read does:
// the calibration tool, which writes first, then says the board is gone.
TEST_F(SerialPortTest, AWriteToAHungUpLineIsALostLine) {
  Connect();
  ASSERT_TRUE(port_.Write("LEER\n"));
  EXPECT_FALSE(port_.Lost());
  ASSERT_EQ(HangUpTerminal(pty_.slave(), pty_.slave_path()), "");
  EXPECT_FALSE(port_.Write("LEER\n"));
  EXPECT_EQ(port_.last_error(), EIO);
  EXPECT_TRUE(port_.Lost());
}

// OpenAndConfigure closes a port it opened but could not configure, and
// says why the configuring failed.
TEST_F(SerialPortTest, OpenAndConfigureClosesAPortItCouldNotConfigure) {
  const int free_before = LowestFreeFd();
  LineSettings no_speed;
  no_speed.baud = 0;
  EXPECT_FALSE(port_.OpenAndConfigure(pty_.slave_path(), no_speed));
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(LowestFreeFd(), free_before);
  EXPECT_EQ(port_.refusal(), Refusal::kNoSpeed);
  EXPECT_EQ(port_.last_error(), EINVAL);
  EXPECT_FALSE(port_.OpenAndConfigure("/nonexistent/tty", LineSettings()));
  EXPECT_EQ(port_.last_error(), ENOENT);
  EXPECT_TRUE(port_.OpenAndConfigure(pty_.slave_path(), LineSettings()));
  EXPECT_TRUE(port_.IsOpen());
}

// A device plugged in a moment ago echoes what it receives. The port makes
// the line raw as soon as it is open, before the modem lines rise (which
// resets the board, and makes it talk): nothing the board sends after that
// goes back to it.
TEST_F(SerialPortTest, OpenMakesTheLineRawBeforeAnythingElse) {
  termios cooked = Settings(pty_.slave());
  cooked.c_lflag |= ECHO | ECHOE | ECHOK | ICANON | ISIG | IEXTEN;
  cooked.c_iflag |= ICRNL;
  cooked.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &cooked), 0);

  ASSERT_TRUE(port_.Open(pty_.slave_path()));
  const termios tio = Settings(pty_.slave());
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & ICRNL, 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 1);

  ASSERT_TRUE(pty_.Write("12.50\t-3.25\r\n"));
  ASSERT_TRUE(WaitUntilQueued(port_.fd(), 13));
  pollfd board{pty_.master(), POLLIN, 0};
  EXPECT_EQ(poll(&board, 1, 100), 0) << "bytes went back to the board";
}

// What udev runs as a board's port appears: the line raw at once, and the
// settings a program sets from the window left to it.
TEST_F(SerialPortTest, MakePortRawLeavesTheLineRawAndKeepsTheRestAndNothingQueued) {
  MakeLineCooked();
  termios before = Settings(pty_.slave());
  ASSERT_EQ(cfsetospeed(&before, B9600), 0);
  before.c_cflag |= HUPCL;
  ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &before), 0);
  before = Settings(pty_.slave());
  // A line ends only at the end-of-file character on this cooked line.
  ASSERT_TRUE(pty_.Write("what the board sent beforeq"));
  ASSERT_TRUE(WaitUntilQueued(pty_.slave(), 5));

  const int free_before = LowestFreeFd();
  int error = 0;
  ASSERT_TRUE(MakePortRaw(pty_.slave_path(), &error)) << error;
  EXPECT_EQ(LowestFreeFd(), free_before) << "the port was left open";

  const termios tio = Settings(pty_.slave());
  EXPECT_EQ(tio.c_lflag & (ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_cc[VMIN], 1);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
  // The window's settings and the modem lines' drop at close stay.
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), before.c_iflag & (IXON | IXOFF | IXANY));
  EXPECT_EQ(tio.c_cflag, before.c_cflag);
  EXPECT_NE(tio.c_cflag & HUPCL, 0u);
  EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cc[VEOF], 'q');
  EXPECT_EQ(Queued(pty_.slave()), 0) << "what waited was not discarded";
}

TEST(MakePortRawTest, RefusesWhatIsNoTerminal) {
  struct Row {
    const char* path;
    int error;
  } rows[] = {{"/dev/ttyUSB_that_is_not_there", ENOENT}, {"/dev/null", ENOTTY}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const int free_before = LowestFreeFd();
    int error = 0;
    EXPECT_FALSE(MakePortRaw(row.path, &error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(LowestFreeFd(), free_before);
  }
}

}  // namespace

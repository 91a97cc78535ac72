// The serial port over POSIX termios. What it sets, and why:
// - open with O_NOCTTY (the board must never become our controlling
//   terminal) and O_NONBLOCK (so open does not wait for carrier); no
//   TIOCEXCL, no flock and no lock files, so another program may watch the
//   same line. The descriptor stays non-blocking: that other program can
//   take the bytes we have just counted, and a blocking read would then
//   wait for the board's next byte, holding up a disconnect for as long.
// - raw mode at once after open, before the modem lines rise: a device
//   plugged in a moment ago echoes by default, and every byte the board
//   sent before the line was raw went straight back to it (a Nano is in its
//   bootloader just then). Raw is: no ICANON/ECHO*/ISIG/IEXTEN, no
//   ICRNL/INLCR/IGNCR/ISTRIP/IGNBRK/BRKINT/PARMRK/INPCK on input and no
//   OPOST on output, so CR LF and the eighth bit arrive exactly as the board
//   sent them; VMIN 1 / VTIME 0, the usual raw timing (a read on our
//   non-blocking descriptor returns at once whatever they say).
// - CREAD to receive at all, CLOCAL because the board has no carrier line,
//   HUPCL so the modem lines drop when the last descriptor closes (closing
//   lowers them itself only when no other program holds the device).
// - the speed from the B-constants when the rate has one, otherwise exactly
//   through termios2 (exact_baud.cc); CS5..CS8; PARENB/PARODD, with CMSPAR
//   for true mark and space; CSTOPB; IXON/IXOFF/IXANY; CRTSCTS.
// The settings are read back after configuring: drivers turn down what
// their chip cannot do (a word size, a parity, a rate) by keeping what they
// had, and tcsetattr succeeds all the same. Such a port is not connected as
// asked, so configure fails and says which setting the device did not take.
//
// A board unplugged, or a line hung up, shows as POLLHUP or POLLERR, as end
// of file on read, or as EIO or ENODEV: the port is then marked lost.
#include "serial/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "serial/exact_baud.h"
#include "serial/port_users.h"

namespace {

struct StandardRate {
  int32_t baud;
  speed_t code;
};

constexpr StandardRate kStandardRates[] = {
    {0, B0},
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
};

tcflag_t DataBitsFlag(int data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:  // 8, and anything that is no word size: the board sends 8
      return CS8;
  }
}

tcflag_t ParityFlags(char parity) {
  switch (parity) {
    case 'O':
      return PARENB | PARODD;
    case 'E':
      return PARENB;
    case 'M':  // with CMSPAR, PARODD means the parity bit is always 1
      return PARENB | CMSPAR | PARODD;
    case 'S':
      return PARENB | CMSPAR;
    default:
      return 0;
  }
}

// The flags that make the line raw. Kept together so that Configure can
// check them after a device has turned part of the settings down.
constexpr tcflag_t kRawInputCleared = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IUCLC | IMAXBEL | INPCK | IXON | IXOFF | IXANY;
constexpr tcflag_t kRawLocalCleared =
    ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ICANON | ISIG | IEXTEN | XCASE;

constexpr tcflag_t kSoftwareFlow = IXON | IXOFF | IXANY;

// Errors by which a device says it is gone: hung up (a pseudo-terminal whose
// other side closed, a line dropped) or unplugged.
bool DeviceGone(int error) { return error == EIO || error == ENODEV || error == ENXIO; }

}  // namespace

void MakeRaw(termios* tio) {
  tio->c_iflag &= ~(kRawInputCleared & ~kSoftwareFlow);
  tio->c_oflag &= ~OPOST;
  tio->c_lflag &= ~kRawLocalCleared;
  tio->c_cc[VMIN] = 1;
  tio->c_cc[VTIME] = 0;
}

bool MakePortRaw(const std::string& path, int* error) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  termios tio{};
  bool done = tcgetattr(fd, &tio) == 0;
  if (done) {
    MakeRaw(&tio);
    // Echo already queued for the board is dropped with the input.
    done = tcsetattr(fd, TCSANOW, &tio) == 0 && tcflush(fd, TCIOFLUSH) == 0;
  }
  if (!done) *error = errno;
  close(fd);
  return done;
}

Refusal SettingNotTaken(const termios& wanted, uint32_t wanted_baud, const termios& got,
                        uint32_t got_baud) {
  const auto differ = [&](tcflag_t want, tcflag_t have, tcflag_t mask) {
    return (want & mask) != (have & mask);
  };
  if (wanted_baud > 0) {
    const uint64_t off = got_baud > wanted_baud ? got_baud - wanted_baud : wanted_baud - got_baud;
    if (off * 50 > wanted_baud) return Refusal::kSpeed;
  }
  if (differ(wanted.c_cflag, got.c_cflag, CSIZE)) return Refusal::kDataBits;
  const tcflag_t parity = (wanted.c_cflag & PARENB) ? PARENB | PARODD | CMSPAR : PARENB;
  if (differ(wanted.c_cflag, got.c_cflag, parity)) return Refusal::kParity;
  if (differ(wanted.c_cflag, got.c_cflag, CSTOPB)) return Refusal::kStopBits;
  if (differ(wanted.c_iflag, got.c_iflag, kSoftwareFlow)) return Refusal::kSoftwareFlow;
  if (differ(wanted.c_cflag, got.c_cflag, CRTSCTS)) return Refusal::kHardwareFlow;
  if (differ(wanted.c_iflag, got.c_iflag, kRawInputCleared & ~kSoftwareFlow) ||
      differ(wanted.c_oflag, got.c_oflag, OPOST) ||
      differ(wanted.c_lflag, got.c_lflag, kRawLocalCleared) ||
      differ(wanted.c_cflag, got.c_cflag, CREAD) || got.c_cc[VMIN] != wanted.c_cc[VMIN] ||
      got.c_cc[VTIME] != wanted.c_cc[VTIME]) {
    return Refusal::kRawMode;
  }
  return Refusal::kNone;
}

BaudPlan ApplyLineSettings(const LineSettings& settings, termios* tio) {
  MakeRaw(tio);
  tio->c_iflag &= ~kSoftwareFlow;

  tio->c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio->c_cflag |= CREAD | CLOCAL | HUPCL;
  tio->c_cflag |= DataBitsFlag(settings.data_bits);
  tio->c_cflag |= ParityFlags(settings.parity);
  // The device has no one and a half stop bits; two is the safe side of it.
  if (settings.stop_bits_code == 1 || settings.stop_bits_code == 2) tio->c_cflag |= CSTOPB;
  if (settings.software_flow) tio->c_iflag |= IXON | IXOFF | IXANY;
  if (settings.hardware_flow) tio->c_cflag |= CRTSCTS;

  for (const StandardRate& rate : kStandardRates) {
    if (rate.baud == settings.baud) {
      cfsetospeed(tio, rate.code);
      cfsetispeed(tio, rate.code);
      return BaudPlan::kInTermios;
    }
  }
  return settings.baud > 0 ? BaudPlan::kExact : BaudPlan::kKeep;
}

SerialPort::~SerialPort() {
  if (IsOpen()) CloseAndRelease();
}

bool SerialPort::Open(const std::string& path) {
  if (IsOpen()) CloseAndRelease();

  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    last_error_ = errno;
    return false;
  }
  auto fail = [&]() {
    last_error_ = errno;
    close(fd);
    return false;
  };
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return fail();  // not a terminal
  // Raw before anything else: from here on nothing is echoed to the board.
  MakeRaw(&tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return fail();
  // A pseudo-terminal or an adapter without modem lines refuses this; the
  // line still works, so it is not a failure.
  int lines = TIOCM_RTS | TIOCM_DTR;
  ioctl(fd, TIOCMBIS, &lines);
  if (tcflush(fd, TCIOFLUSH) != 0) return fail();
  fd_ = fd;
  released_ = false;
  lost_ = false;
  return true;
}

bool SerialPort::Configure(const LineSettings& settings) {
  refusal_ = Refusal::kNone;
  if (!IsOpen()) {
    last_error_ = EBADF;
    return false;
  }
  // B0 would drop the modem lines and hang the line up, and leave the
  // speed as it was: it is no setting for receiving.
  if (settings.baud == 0) {
    refusal_ = Refusal::kNoSpeed;
    last_error_ = EINVAL;
    return false;
  }
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) {
    NoteError(errno);
    return false;
  }
  const BaudPlan plan = ApplyLineSettings(settings, &tio);
  // glibc reports EINVAL when the device kept part of the settings; what
  // it kept is found by reading them back, below.
  if (tcsetattr(fd_, TCSANOW, &tio) != 0 && errno != EINVAL) {
    NoteError(errno);
    return false;
  }
  if (plan == BaudPlan::kExact && !SetExactBaud(fd_, static_cast<uint32_t>(settings.baud)) &&
      errno != EINVAL) {
    NoteError(errno);
    return false;
  }
  termios got{};
  uint32_t got_baud = 0;
  if (tcgetattr(fd_, &got) != 0 || !ReadOutputBaud(fd_, &got_baud)) {
    NoteError(errno);
    return false;
  }
  const uint32_t wanted_baud = plan == BaudPlan::kKeep ? 0 : static_cast<uint32_t>(settings.baud);
  refusal_ = SettingNotTaken(tio, wanted_baud, got, got_baud);
  if (refusal_ != Refusal::kNone) {
    last_error_ = EINVAL;
    return false;
  }
  return true;
}

bool SerialPort::OpenAndConfigure(const std::string& path, const LineSettings& settings,
                                  std::chrono::milliseconds settle) {
  if (!Open(path)) return false;
  std::this_thread::sleep_for(settle);
  if (Configure(settings)) return true;
  // What failed is what the caller is told, not what closing then says.
  const int error = last_error_;
  CloseAndRelease();
  last_error_ = error;
  return false;
}

bool SerialPort::CloseAndRelease() {
  if (!IsOpen()) {
    if (released_) return true;
    last_error_ = EBADF;
    return false;
  }
  // An unplugged device refuses the flush; closing must still go ahead.
  if (tcflush(fd_, TCIOFLUSH) != 0) last_error_ = errno;
  // The modem lines are the device's, not this descriptor's: lowered under
  // another program still reading the board, DTR would reset it. That
  // program's own last close drops them (HUPCL), and so does ours, should
  // it close first after all. A lost device has no lines left to lower, and
  // who else holds it is not worth a look through every process.
  if (!lost_ && OtherPortUsers(fd_).empty()) {
    int rts = TIOCM_RTS;
    int dtr = TIOCM_DTR;
    ioctl(fd_, TIOCMBIC, &rts);
    ioctl(fd_, TIOCMBIC, &dtr);
  }
  int fd = fd_;
  fd_ = -1;  // released whatever close says: retrying close on Linux is wrong
  released_ = true;
  if (close(fd) != 0) {
    last_error_ = errno;
    return false;
  }
  return true;
}

void SerialPort::NoteError(int error) {
  last_error_ = error;
  if (DeviceGone(error)) lost_ = true;
}

int SerialPort::WaitingCount() {
  if (!IsOpen()) return 0;
  // One query when nothing waits: poll tells both "nothing" and "hung up".
  pollfd port{fd_, POLLIN, 0};
  const int ready = poll(&port, 1, 0);
  if (ready < 0) {
    if (errno != EINTR) NoteError(errno);
    return 0;
  }
  // A terminal that has hung up reports POLLHUP (with POLLIN, its reads
  // giving end of file) for as long as it stays open.
  if (port.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    NoteError(EIO);
    return 0;
  }
  if (ready == 0) return 0;
  int count = 0;
  if (ioctl(fd_, FIONREAD, &count) != 0) {
    NoteError(errno);
    return 0;
  }
  return count > 0 ? count : 0;
}

std::string_view SerialPort::ReadWaiting(int waiting) {
  if (!IsOpen() || waiting <= 0) return {};
  // Grows to the largest read so far and stays there: no allocation per read.
  read_buffer_.resize(static_cast<size_t>(waiting));
  ssize_t got;
  do {
    got = read(fd_, read_buffer_.data(), read_buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got == 0) {
    // End of file: on a terminal, the device has hung up.
    NoteError(EIO);
    return {};
  }
  if (got < 0) {
    // EAGAIN: the counted bytes are gone, taken by another reader.
    if (errno != EAGAIN) NoteError(errno);
    return {};
  }
  return std::string_view(read_buffer_.data(), static_cast<size_t>(got));
}

bool SerialPort::Write(std::string_view bytes) {
  if (!IsOpen()) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The descriptor is non-blocking: the device's queue is full, and
      // drains at the line's speed.
      usleep(1000);
      continue;
    }
    if (n <= 0) {
      // Nothing written at all is a device that no longer takes bytes.
      NoteError(n < 0 ? errno : EIO);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

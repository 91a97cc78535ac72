// The serial port over POSIX termios. What it sets, and why:
// - open with O_NOCTTY (the board must never become our controlling
//   terminal) and O_NONBLOCK (so open does not wait for carrier); no
//   TIOCEXCL, no flock and no lock files, so another program may watch the
//   same line. The descriptor stays non-blocking: that other program can
//   take the bytes we have just counted, and a blocking read would then
//   wait for the board's next byte, holding up a disconnect for as long.
// - raw mode: no ICANON/ECHO*/ISIG/IEXTEN, no ICRNL/INLCR/IGNCR/ISTRIP/
//   IGNBRK/BRKINT/PARMRK/INPCK on input and no OPOST on output, so CR LF and
//   the eighth bit arrive exactly as the board sent them; VMIN 1 / VTIME 0,
//   the usual raw timing (a read on our non-blocking descriptor returns at
//   once whatever they say).
// - CREAD to receive at all, CLOCAL because the board has no carrier line,
//   HUPCL so the modem lines drop when the last descriptor closes.
// - the speed from the B-constants when the rate has one, otherwise exactly
//   through termios2 (exact_baud.cc); CS5..CS8; PARENB/PARODD, with CMSPAR
//   for true mark and space; CSTOPB; IXON/IXOFF/IXANY; CRTSCTS.
// Settings a device cannot carry out (a rate it refuses, a word size or
// parity it lacks) leave it as it was without failing configure, so that a
// pseudo-terminal standing in for the board can always be connected.
#include "serial/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "serial/exact_baud.h"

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

// True when the line is raw and receiving as `wanted` asks, whatever became
// of the word size and parity: some devices cannot do 5 to 7 bits or a parity
// bit (a pseudo-terminal does neither) and keep 8 bits, no parity, and glibc
// then reports EINVAL although everything else was applied.
bool RawLineInPlace(int fd, const termios& wanted) {
  termios now{};
  if (tcgetattr(fd, &now) != 0) return false;
  const tcflag_t flow = IXON | IXOFF | IXANY;
  return (now.c_iflag & kRawInputCleared & ~flow) == 0 &&
         (now.c_iflag & flow) == (wanted.c_iflag & flow) && (now.c_oflag & OPOST) == 0 &&
         (now.c_lflag & kRawLocalCleared) == 0 && (now.c_cflag & CREAD) != 0 &&
         now.c_cc[VMIN] == wanted.c_cc[VMIN] && now.c_cc[VTIME] == wanted.c_cc[VTIME];
}

}  // namespace

BaudPlan ApplyLineSettings(const LineSettings& settings, termios* tio) {
  tio->c_iflag &= ~kRawInputCleared;
  tio->c_oflag &= ~OPOST;
  tio->c_lflag &= ~kRawLocalCleared;
  tio->c_cc[VMIN] = 1;
  tio->c_cc[VTIME] = 0;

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
  // A pseudo-terminal or an adapter without modem lines refuses this; the
  // line still works, so it is not a failure.
  int lines = TIOCM_RTS | TIOCM_DTR;
  ioctl(fd, TIOCMBIS, &lines);
  if (tcflush(fd, TCIOFLUSH) != 0) return fail();
  fd_ = fd;
  released_ = false;
  return true;
}

bool SerialPort::Configure(const LineSettings& settings) {
  if (!IsOpen()) {
    last_error_ = EBADF;
    return false;
  }
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) {
    last_error_ = errno;
    return false;
  }
  BaudPlan plan = ApplyLineSettings(settings, &tio);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
    last_error_ = errno;
    // Framing the device cannot do is not a failure: like a refused rate, it
    // keeps what it has, and the user sees garbled data rather than an error.
    if (last_error_ != EINVAL || !RawLineInPlace(fd_, tio)) return false;
  }
  // A rate the device refuses leaves the speed it had, which tcsetattr above
  // kept: the line stays usable and the user sees no data rather than an error.
  if (plan == BaudPlan::kExact && !SetExactBaud(fd_, static_cast<uint32_t>(settings.baud))) {
    last_error_ = errno;
  }
  return true;
}

bool SerialPort::CloseAndRelease() {
  if (!IsOpen()) {
    if (released_) return true;
    last_error_ = EBADF;
    return false;
  }
  // An unplugged device refuses the flush; closing must still go ahead.
  if (tcflush(fd_, TCIOFLUSH) != 0) last_error_ = errno;
  int rts = TIOCM_RTS;
  int dtr = TIOCM_DTR;
  ioctl(fd_, TIOCMBIC, &rts);
  ioctl(fd_, TIOCMBIC, &dtr);
  int fd = fd_;
  fd_ = -1;  // released whatever close says: retrying close on Linux is wrong
  released_ = true;
  if (close(fd) != 0) {
    last_error_ = errno;
    return false;
  }
  return true;
}

int SerialPort::WaitingCount() {
  if (!IsOpen()) return 0;
  int count = 0;
  if (ioctl(fd_, FIONREAD, &count) != 0) {
    last_error_ = errno;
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
  if (got <= 0) {
    // EAGAIN: the counted bytes are gone, taken by another reader.
    if (got < 0 && errno != EAGAIN) last_error_ = errno;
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
      // The port is blocking, but a terminal may still refuse for a moment.
      usleep(1000);
      continue;
    }
    if (n <= 0) {
      last_error_ = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

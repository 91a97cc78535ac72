// The serial port the board is read through: a small RAII wrapper over a
// POSIX terminal device. Nothing here throws; every operation reports failure
// through its result, and the errno of the failing call is kept for diagnostics.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Line settings as the user typed them in the main window.
struct LineSettings {
  int32_t baud = 115200;
  int data_bits = 8;       // 5 to 8 are meaningful; others are handled without failing
  char parity = 'N';       // 'N', 'O', 'E', 'M', 'S'; others mean none
  int stop_bits_code = 0;  // 0: one stop bit; 1 (one and a half) and 2: two stop bits
  bool software_flow = false;
  bool hardware_flow = false;
};

struct termios;

// How the baud rate of a LineSettings reaches the device.
enum class BaudPlan {
  kInTermios,  // one of the standard rates (0 hangs up), already in the termios
  kExact,      // any other positive rate: set exactly afterwards, via termios2
  kKeep,       // a negative rate: the device keeps its current speed
};

// Writes `settings` into `tio` in raw mode, keeping whatever they do not
// cover. Pure, so that flags a pseudo-terminal will not keep can be checked.
BaudPlan ApplyLineSettings(const LineSettings& settings, termios* tio);

// Makes `tio` raw: no echo, no line editing, no signal characters, no
// translation of input or output; a read returns as soon as one byte is there.
void MakeRaw(termios* tio);

// Makes the terminal at `path` raw (MakeRaw) at once, leaving its speed,
// word size, parity, stop bits, flow control and modem line settings as
// they are, and discards what is queued either way. For a port that has
// just appeared: its driver keeps the settings until it is plugged in
// again, so the next program to open it finds no echo. Applied at once
// (TCSANOW), not after the output drains: a board streaming into a port
// that echoes would keep the output from ever draining. False, with the
// errno of the failing call in `error`, when it is no terminal or cannot
// be opened.
bool MakePortRaw(const std::string& path, int* error);

// The first line setting, in the order of the window's fields, that a
// device did not take.
enum class Refusal {
  kNone,
  kNoSpeed,  // 0 bits/s is no speed: it would hang the line up
  kSpeed,
  kDataBits,
  kParity,
  kStopBits,
  kSoftwareFlow,
  kHardwareFlow,
  kRawMode,  // echo, line editing or translation stayed on
};

// What the device did not take of `wanted` (the settings sent to it, to run
// at `wanted_baud` bits/s, 0 when its speed is to be kept), judged from what
// it reports back: `got` and `got_baud`. A speed within 2 % of the one
// asked is taken, as a UART is; parity type and mark or space only count
// when parity is on.
Refusal SettingNotTaken(const termios& wanted, uint32_t wanted_baud, const termios& got,
                        uint32_t got_baud);

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens `path` for reading and writing without becoming its controlling
  // terminal, without waiting for carrier and without exclusive access or
  // lock files; makes the line raw before anything else, so that nothing
  // the board sends is echoed back to it; then raises RTS and DTR where the
  // device has them and discards both queues. False when the device cannot
  // be opened or is not usable; the port is then closed.
  bool Open(const std::string& path);

  // Applies `settings` at once on top of the device's current ones, in raw
  // mode, discarding nothing, and reads them back. False when not open, not
  // a terminal, or when the device did not take a setting (or the speed is
  // 0): refusal() then says which, and the device may be left with part of
  // the settings.
  bool Configure(const LineSettings& settings);
  // What the last Configure() found the device did not take; kNone when it
  // took everything or failed for another reason.
  Refusal refusal() const { return refusal_; }

  // Open(), a wait of `settle` for the device, then Configure(): the one
  // way a port is made ready. False when either step fails; the port is
  // then closed, and last_error() and refusal() say what the failing step
  // found (not what closing found), so that a port that could not be set
  // up is neither read nor drawn from.
  bool OpenAndConfigure(const std::string& path, const LineSettings& settings,
                        std::chrono::milliseconds settle = std::chrono::milliseconds(0));

  // True once the device has hung up or failed since it was opened: the
  // board was unplugged or the line dropped. Seen by WaitingCount(),
  // ReadWaiting() and Write(); the port stays open until closed.
  bool Lost() const { return lost_; }

  // Discards both queues, lowers RTS then DTR unless another program has
  // the device open too (see port_users.h), closes. False when the port
  // was never opened or closing failed. The descriptor is released either
  // way (on Linux close() frees it even when it reports an error), so a port
  // whose close was attempted has nothing left to release: closing it again
  // succeeds.
  bool CloseAndRelease();

  bool IsOpen() const { return fd_ >= 0; }

  // Bytes waiting to be read; 0 when nothing waits or the port cannot be
  // queried (never opened, device gone). With nothing waiting it costs one
  // query of the device.
  int WaitingCount();

  // One read of the `waiting` bytes that WaitingCount() has just reported.
  // Never waits: when another program reading the same device has taken
  // them meanwhile, it returns what is left, possibly nothing. Empty on
  // failure. The bytes stay in a buffer of the port, reused from one read
  // to the next (the reader calls this every 2 ms), and are valid until the
  // next ReadWaiting() or until the port goes.
  std::string_view ReadWaiting(int waiting);

  // Writes all of `bytes`, waiting while the device's queue is full. Only
  // the calibration tool writes; the desktop program never does. False when
  // not open or a write fails.
  bool Write(std::string_view bytes);

  // errno of the last failed call, 0 when none has failed. The modem line
  // calls are left out: devices without modem lines refuse them, harmlessly.
  int last_error() const { return last_error_; }
  int fd() const { return fd_; }

 private:
  // Keeps `error` and marks the port lost when it means the device is gone:
  // the one way any call marks the port lost.
  void NoteError(int error);

  int fd_ = -1;
  int last_error_ = 0;
  Refusal refusal_ = Refusal::kNone;
  bool lost_ = false;
  bool released_ = false;  // a close was attempted since the last open
  std::string read_buffer_;
};

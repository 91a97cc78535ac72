// The simulated Nano: the board's real firmware (its .elf) running on a
// simulated ATmega328P at 16 MHz, with a simulated MPU-6050 on its I2C bus
// and its serial port bridged to a pseudo-terminal, at real-time pace, so
// the program can connect to it as to the real board.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "avr_ioport.h"
#include "avr_twi.h"
#include "avr_uart.h"
#include "sim_avr.h"
#include "sim_cycle_timers.h"
#include "sim_elf.h"
#include "sim_irq.h"
#include "tools/nano_sim_mpu6050.h"
#include "tools/nano_sim_pacing.h"
#include "tools/sim_common.h"

namespace {

const char kUsage[] =
    "Usage: nano_sim [options] FIRMWARE.elf\n"
    "Runs the board's firmware on a simulated Arduino Nano (ATmega328P, 16 MHz)\n"
    "with a simulated MPU-6050, at real-time pace. Its serial port is a\n"
    "pseudo-terminal, whose path is the first line printed on stdout.\n"
    "\n"
    "  --pitch P --roll R   hold the board at this attitude, in degrees (default 0 0)\n"
    "  --sine AMP:PERIOD    still and level for 1 s, then pitch swings by AMP degrees\n"
    "                       with PERIOD seconds, roll by AMP/2 twice as fast\n"
    "  --no-sensor          nothing answers at the sensor's address\n"
    "  --sensor-after S     the sensor answers only from S simulated seconds on\n"
    "  --link PATH          make PATH a symlink to the pty, and print PATH\n"
    "  --help               show this text\n"
    "\n"
    "Runs until SIGTERM or SIGINT; then removes the link, writes a summary to\n"
    "stderr and exits 0. What the firmware sends while nobody has the pty open\n"
    "is dropped, as a real board's bytes are lost with no cable attached.\n";

constexpr std::uint32_t kFrequency = 16000000;
// One slice of simulation between two looks at the clock and the pty.
constexpr std::int64_t kSliceNs = 1000000;
// A stall of the machine shorter than this is made up for by running
// faster for a moment (the lines then come in a burst, as from a real
// USB-serial adapter after a stall), so simulated time does not drift from
// the wall clock; after a longer one the simulation carries on from there.
constexpr std::int64_t kMaxLagNs = 1000000000;
constexpr int kLedPin = 5;  // D13 is PB5

struct Options {
  double pitch = 0, roll = 0;
  bool sine = false;
  double amplitude = 0, period = 0;
  double sensor_after = 0;  // negative: never
  std::string link;
  std::string elf;
};

bool ParseSine(const char* text, double* amplitude, double* period) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  return ParseDouble(std::string(text, colon).c_str(), amplitude) &&
         ParseDouble(colon + 1, period) && *period > 0;
}

// Returns 0 when the options are good, 1 after printing what is wrong, or
// 2 when --help printed the usage.
int ParseOptions(int argc, char** argv, Options* o) {
  bool attitude = false;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    auto need = [&](const char** value) {
      if (i + 1 >= argc) return false;
      *value = argv[++i];
      return true;
    };
    const char* value = nullptr;
    bool ok = true;
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 2;
    } else if (name == "--pitch") {
      ok = need(&value) && ParseDouble(value, &o->pitch) && std::fabs(o->pitch) <= 90;
      attitude = true;
    } else if (name == "--roll") {
      ok = need(&value) && ParseDouble(value, &o->roll) && std::fabs(o->roll) <= 180;
      attitude = true;
    } else if (name == "--sine") {
      ok = need(&value) && ParseSine(value, &o->amplitude, &o->period) &&
           std::fabs(o->amplitude) <= 90;
      o->sine = true;
    } else if (name == "--no-sensor") {
      o->sensor_after = -1;
    } else if (name == "--sensor-after") {
      ok = need(&value) && ParseDouble(value, &o->sensor_after) && o->sensor_after >= 0;
    } else if (name == "--link") {
      ok = need(&value) && *value != '\0';
      if (ok) o->link = value;
    } else if (name.rfind("-", 0) == 0) {
      std::fprintf(stderr, "nano_sim: unknown option %s (see --help)\n", argv[i]);
      return 1;
    } else if (o->elf.empty()) {
      o->elf = name;
    } else {
      std::fprintf(stderr, "nano_sim: more than one firmware file (see --help)\n");
      return 1;
    }
    if (!ok) {
      std::fprintf(stderr, "nano_sim: bad value for %s (see --help)\n", name.c_str());
      return 1;
    }
  }
  if (attitude && o->sine) {
    std::fprintf(stderr, "nano_sim: --sine goes with neither --pitch nor --roll\n");
    return 1;
  }
  if (o->elf.empty()) {
    std::fprintf(stderr, "nano_sim: no firmware file given (see --help)\n");
    return 1;
  }
  return 0;
}

// The pty's master side.
class Pty {
 public:
  ~Pty() {
    if (master_ >= 0) close(master_);
  }

  // Opens a raw pty with a non-blocking master. The slave is closed again
  // right away, so the master sees a hang-up whenever nobody has the slave
  // open: that is how a reader's presence is known.
  bool Open() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
      std::fprintf(stderr, "nano_sim: openpty: %s\n", std::strerror(errno));
      master_ = -1;
      return false;
    }
    slave_path_ = name;
    // A new pty echoes and edits lines; the board's bytes must pass as they
    // are, CR included. The settings stay with the pty when the slave closes.
    termios tio{};
    bool ok = tcgetattr(slave, &tio) == 0;
    if (ok) {
      cfmakeraw(&tio);
      cfsetispeed(&tio, B115200);
      cfsetospeed(&tio, B115200);
      ok = tcsetattr(slave, TCSANOW, &tio) == 0;
    }
    if (!ok) std::fprintf(stderr, "nano_sim: pty settings: %s\n", std::strerror(errno));
    close(slave);
    int flags = fcntl(master_, F_GETFL);
    if (ok && (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0 ||
               fcntl(master_, F_SETFD, FD_CLOEXEC) != 0)) {
      std::fprintf(stderr, "nano_sim: fcntl: %s\n", std::strerror(errno));
      ok = false;
    }
    return ok;
  }

  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

 private:
  int master_ = -1;
  std::string slave_path_;
};

// Everything the callbacks from the simulated chip touch.
struct Board {
  avr_t* avr = nullptr;
  nano_sim::Mpu6050* mpu = nullptr;
  avr_irq_t* twi_reply = nullptr;  // our end, raised towards the TWI
  avr_irq_t* uart_in = nullptr;    // the UART's input
  double sensor_after = 0;
  std::string out;              // bytes sent by the firmware, not yet written
  std::deque<std::uint8_t> in;  // bytes for the firmware
  bool xon = true;
  std::uint64_t led_changes = 0;
  int led = -1;

  double Seconds() const { return static_cast<double>(avr->cycle) / kFrequency; }
};

void FeedUart(Board* b) {
  while (b->xon && !b->in.empty()) {
    std::uint8_t byte = b->in.front();
    b->in.pop_front();
    avr_raise_irq(b->uart_in, byte);
  }
}

void OnUartOutput(avr_irq_t*, std::uint32_t value, void* param) {
  static_cast<Board*>(param)->out.push_back(static_cast<char>(value & 0xFF));
}

void OnUartXon(avr_irq_t*, std::uint32_t, void* param) {
  auto* b = static_cast<Board*>(param);
  b->xon = true;
  FeedUart(b);
}

void OnUartXoff(avr_irq_t*, std::uint32_t, void* param) { static_cast<Board*>(param)->xon = false; }

void OnLed(avr_irq_t*, std::uint32_t value, void* param) {
  auto* b = static_cast<Board*>(param);
  int on = value != 0;
  if (b->led >= 0 && on != b->led) ++b->led_changes;
  b->led = on;
}

// The TWI master's messages. The chip expects its answers (ACK, read data)
// from inside this callback, before the message returns.
void OnTwiMessage(avr_irq_t*, std::uint32_t value, void* param) {
  auto* b = static_cast<Board*>(param);
  avr_twi_msg_irq_t m;
  m.u.v = value;
  const std::uint8_t addr = m.u.twi.addr;
  if (m.u.twi.msg & TWI_COND_STOP) b->mpu->Stop();
  if (m.u.twi.msg & TWI_COND_START) {
    const bool present = b->sensor_after >= 0 && b->Seconds() >= b->sensor_after;
    if (b->mpu->Start(addr, present, b->Seconds())) {
      avr_raise_irq(b->twi_reply, avr_twi_irq_msg(TWI_COND_ACK, addr, 1));
    }
  }
  if (!b->mpu->selected()) return;
  if (m.u.twi.msg & TWI_COND_WRITE) {
    b->mpu->Write(m.u.twi.data);
    avr_raise_irq(b->twi_reply, avr_twi_irq_msg(TWI_COND_ACK, addr, 1));
  }
  if (m.u.twi.msg & TWI_COND_READ) {
    avr_raise_irq(b->twi_reply, avr_twi_irq_msg(TWI_COND_READ, addr, b->mpu->Read()));
  }
}

// The core calls this when the firmware sleeps until the next interrupt;
// the main loop does all the waiting, so here nothing happens and the
// simulated clock simply jumps ahead.
void NoSleep(avr_t*, avr_cycle_count_t) {}

// A timer at every slice boundary, so that a jump over a sleep ends there
// instead of running into the next slice before the wall clock has.
avr_cycle_count_t SliceBoundary(avr_t*, avr_cycle_count_t when, void*) {
  return when + static_cast<avr_cycle_count_t>(kSliceNs * kFrequency / 1000000000);
}

// The simulated chip and the firmware's symbol table (which the chip may
// point into) live until the process ends: simavr has no call that frees all
// of them, and these pointers keep what they hold reachable.
avr_t* volatile g_chip = nullptr;
avr_symbol_t** volatile g_symbols = nullptr;

// Loads the ELF. simavr prints what it finds on stdout, whose first line
// belongs to the pty's path: that chatter goes to /dev/null.
bool LoadFirmware(avr_t* avr, const std::string& path) {
  elf_firmware_t f;
  std::memset(&f, 0, sizeof f);
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  if (saved < 0 || null < 0) {
    std::fprintf(stderr, "nano_sim: %s\n", std::strerror(errno));
    return false;
  }
  dup2(null, 1);
  close(null);
  int r = elf_read_firmware(path.c_str(), &f);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  if (r != 0 || f.flashsize == 0) {
    std::fprintf(stderr, "nano_sim: cannot load %s\n", path.c_str());
    return false;
  }
  // An Arduino ELF names neither the chip nor its clock.
  std::strcpy(f.mmcu, "atmega328p");
  f.frequency = kFrequency;
  avr_load_firmware(avr, &f);
  avr->frequency = kFrequency;
  g_symbols = f.symbol;
  // The chip has its own copies now.
  std::free(f.flash);
  std::free(f.eeprom);
  return true;
}

// Writes what the firmware sent to the pty. Returns the bytes dropped:
// all of them while nobody has the pty open (a hang-up on the master), or
// what does not fit while the reader does not read.
std::size_t Flush(int master, std::string* out, bool reader) {
  std::size_t done = 0;
  while (reader && done < out->size()) {
    ssize_t n = write(master, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::size_t dropped = out->size() - done;
  out->clear();
  return dropped;
}

// Waits until the wall clock reaches `until`, taking bytes for the firmware
// from the pty meanwhile. Returns whether a reader has the pty open.
bool WaitAndRead(int master, std::int64_t until, Board* b) {
  bool reader = true;
  for (;;) {
    std::int64_t left = until - NowNs();
    pollfd p{master, POLLIN, 0};
    timespec timeout = FromNs(left > 0 ? left : 0);
    int r = ppoll(&p, 1, &timeout, nullptr);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && (p.revents & POLLHUP)) {
      // Nobody there; the hang-up would wake ppoll at once, so just sleep.
      reader = false;
      if (left > 0) {
        timespec at = FromNs(until);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
      }
      break;
    }
    if (r > 0 && (p.revents & POLLIN)) {
      std::uint8_t buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) b->in.push_back(buf[i]);
    }
    if (g_stop || NowNs() >= until) break;
  }
  return reader;
}

int Run(const Options& o) {
  Pty pty;
  if (!pty.Open()) return 1;
  PtyLink link;  // goes before the pty closes
  if (!o.link.empty() && !link.Make(o.link, pty.slave_path(), "nano_sim")) return 1;

  avr_t* avr = avr_make_mcu_by_name("atmega328p");
  g_chip = avr;
  if (avr == nullptr || avr_init(avr) != 0) {
    std::fprintf(stderr, "nano_sim: simavr has no ATmega328P\n");
    return 1;
  }
  avr->log = LOG_ERROR;
  if (!LoadFirmware(avr, o.elf)) return 1;
  avr->sleep = NoSleep;
  avr_cycle_timer_register(avr, SliceBoundary(avr, 0, nullptr), SliceBoundary, nullptr);

  nano_sim::Motion motion = o.sine ? nano_sim::Motion::Sine(o.amplitude, o.period)
                                   : nano_sim::Motion::Fixed(o.pitch, o.roll);
  nano_sim::Mpu6050 mpu(motion);
  Board board;
  board.avr = avr;
  board.mpu = &mpu;
  board.sensor_after = o.sensor_after;

  // The sensor on the TWI bus.
  static const char* kTwiNames[] = {"mpu6050.twi.in", "mpu6050.twi.out"};
  avr_irq_t* twi = avr_alloc_irq(&avr->irq_pool, 0, 2, kTwiNames);
  board.twi_reply = twi;
  avr_connect_irq(twi, avr_io_getirq(avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_INPUT));
  avr_connect_irq(avr_io_getirq(avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_OUTPUT), twi + 1);
  avr_irq_register_notify(twi + 1, OnTwiMessage, &board);

  // UART0 without simavr's own console echo and its sleep while polled.
  std::uint32_t flags = 0;
  avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  board.uart_in = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          OnUartOutput, &board);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                          OnUartXon, &board);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          OnUartXoff, &board);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), kLedPin), OnLed, &board);

  StopOnSignals();

  std::printf("%s\n", o.link.empty() ? pty.slave_path().c_str() : o.link.c_str());
  std::fflush(stdout);

  const std::int64_t start = NowNs();
  nano_sim::Pacer pacer(start, kMaxLagNs);
  std::uint64_t sent = 0, dropped = 0;
  std::int64_t sim_ns = 0;
  bool failed = false;
  while (!g_stop) {
    const std::int64_t slice_end = sim_ns + kSliceNs;
    bool reader = WaitAndRead(pty.master(), pacer.StartAt(slice_end), &board);
    if (g_stop) break;
    FeedUart(&board);
    const avr_cycle_count_t end_cycle =
        static_cast<avr_cycle_count_t>(slice_end) * kFrequency / 1000000000;
    while (avr->cycle < end_cycle) {
      int state = avr_run(avr);
      if (state == cpu_Done || state == cpu_Crashed) {
        std::fprintf(stderr, "nano_sim: the firmware stopped (%s)\n",
                     state == cpu_Crashed ? "crashed" : "done");
        failed = true;
        break;
      }
    }
    if (failed) break;
    sim_ns = static_cast<std::int64_t>(avr->cycle * 1000000000 / kFrequency);
    const std::size_t produced = board.out.size();
    const std::size_t lost = Flush(pty.master(), &board.out, reader);
    sent += produced - lost;
    dropped += lost;
    pacer.Reached(sim_ns, NowNs());
  }

  const double wall = (NowNs() - start) / 1e9;
  const double sim = sim_ns / 1e9;
  std::fprintf(stderr,
               "nano_sim: %.3f s simulated in %.3f s; %llu bytes sent, %llu dropped; "
               "lag %.3f ms, at most %.3f ms, %lld catch-ups given up (%.3f ms); "
               "LED changed %llu times, %s at the end\n",
               sim, wall, static_cast<unsigned long long>(sent),
               static_cast<unsigned long long>(dropped), pacer.lag_ns() / 1e6,
               pacer.max_lag_ns() / 1e6, static_cast<long long>(pacer.slips()),
               pacer.slipped_ns() / 1e6, static_cast<unsigned long long>(board.led_changes),
               board.led == 1 ? "on" : "off");
  avr_terminate(avr);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int parsed = ParseOptions(argc, argv, &options);
  if (parsed == 2) return 0;
  if (parsed != 0) return 1;
  return Run(options);
}

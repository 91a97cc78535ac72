// The simulated Nano: the board's real firmware (its .elf) running on a
// simulated ATmega328P at 16 MHz, with a simulated MPU-6050 on its I2C bus
// and its serial port bridged to a pseudo-terminal, at real-time pace, so
// the program can connect to it as to the real board.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "avr_eeprom.h"
#include "avr_ioport.h"
#include "avr_twi.h"
#include "avr_uart.h"
#include "sim_avr.h"
#include "sim_cycle_timers.h"
#include "sim_elf.h"
#include "sim_irq.h"
#include "simulator/nano_sim_chip.h"
#include "simulator/nano_sim_mpu6050.h"
#include "simulator/nano_sim_pacing.h"
#include "simulator/sim_common.h"

namespace {

const char kUsage[] =
    "Usage: nano_sim [options] FIRMWARE.elf\n"
    "       nano_sim [options] --blank\n"
    "Runs the board's firmware on a simulated Arduino Nano (ATmega328P, 16 MHz)\n"
    "with a simulated MPU-6050, at real-time pace. Its serial port is a\n"
    "pseudo-terminal, whose path is the first line printed on stdout. Opening\n"
    "it resets the board, as DTR does on a real Nano: a bootloader runs,\n"
    "waits for a programmer such as avrdude, and then starts the firmware.\n"
    "Bytes cross the line only when the reader's speed is the chip's.\n"
    "\n"
    "Motion (one of):\n"
    "  --pitch P --roll R   hold the board at this attitude, in degrees (default 0 0)\n"
    "  --sine AMP:PERIOD    still and level for 1 s, then pitch swings by AMP degrees\n"
    "                       with PERIOD seconds, roll by AMP/2 twice as fast\n"
    "  --script FILE        follow a motion script: one keyframe a line, times in\n"
    "                       seconds from power-up, '#' starts a comment:\n"
    "                         T attitude P R [Y]   be at pitch P, roll R (yaw Y) at\n"
    "                                              T, moving there steadily from the\n"
    "                                              keyframe before, whatever it is\n"
    "                         T rates DP DR [DY]   from T to the next keyframe, turn\n"
    "                                              at these degrees per second\n"
    "                                              (pitch, roll, yaw)\n"
    "                         T vibration AX FX AY FY AZ FZ\n"
    "                                              from T on, shake by AX g at FX Hz\n"
    "                                              along the sensor's X axis, and so\n"
    "                                              on (0 0: none)\n"
    "                       The board starts level; after the last keyframe its\n"
    "                       last rates go on.\n"
    "Sensor:\n"
    "  --sensor NAME        ideal (default: exact, no filter), perfect (exact but\n"
    "                       for the chip's low-pass and sample rate) or typical\n"
    "                       (a typical module from the datasheet: noise, offsets,\n"
    "                       scale and cross-axis errors, its low-pass and rate)\n"
    "  --seed N             the noise's seed (default 1): runs repeat\n"
    "  --chip-id ID         what WHO_AM_I says: 0x68 (default), or 0x70, 0x72, 0x98\n"
    "                       for a 6500-family chip (accelerometer low-pass in 0x1D)\n"
    "  --no-sensor          nothing answers at the sensor's address\n"
    "  --sensor-after S     the sensor answers only from S simulated seconds on\n"
    "Faults (each may be given more than once; times in simulated seconds):\n"
    "  --power-loss T:D     the sensor loses power at T for D seconds, and comes\n"
    "                       back with its power-up registers: asleep, data zero\n"
    "  --stuck-sda T[:N]    at T the sensor holds SDA low until it has seen N clock\n"
    "                       pulses on SCL (1 to 9, default 9)\n"
    "  --nack T:D           the sensor answers nothing from T for D seconds\n"
    "Board:\n"
    "  --bootloader NAME    what runs after a reset, from the boot section: none\n"
    "                       (default: the firmware starts at once), optiboot\n"
    "                       (115200 baud) or old (the older Nano bootloader,\n"
    "                       57600 baud)\n"
    "  --blank              no firmware: the flash holds only the bootloader, ready\n"
    "                       for avrdude to write one\n"
    "  --boot-wait S        with --bootloader none: how long opening the port holds\n"
    "                       the chip in reset (default 1)\n"
    "  --eeprom FILE        the EEPROM's contents: read from FILE at start if it\n"
    "                       exists (missing bytes are erased, 0xFF), written back\n"
    "                       at the end; a byte takes 3.4 ms to write, as on the chip\n"
    "Power cuts (the chip and the sensor lose power, and come back as at power-up):\n"
    "  --cut-eeprom N       halfway through writing the N-th EEPROM byte (from 1),\n"
    "                       which is then left erased (0xFF)\n"
    "  --cut-at T           at T simulated seconds\n"
    "  --cut-length S       how long the power stays off (default 0.5)\n"
    "Running:\n"
    "  --fast               do not wait for the wall clock: as fast as it can\n"
    "  --stop-after S       end after S simulated seconds\n"
    "  --truth FILE         at each read of the sensor's data, write a line: time,\n"
    "                       true pitch and roll, the pitch and roll the firmware\n"
    "                       printed last (- before the first), lines printed so far\n"
    "  --link PATH          make PATH a symlink to the pty, and print PATH\n"
    "  --help               show this text\n"
    "\n"
    "Runs until SIGTERM or SIGINT (or --stop-after); then removes the link,\n"
    "writes a summary to stderr and exits 0. What the firmware sends while\n"
    "nobody has the pty open is dropped, as a real board's bytes are lost with\n"
    "no cable attached.\n";

constexpr std::uint32_t kFrequency = 16000000;
constexpr std::int64_t kSecond = 1000000000;
// One slice of simulation between two looks at the clock and the pty.
constexpr std::int64_t kSliceNs = 1000000;
// A stall of the machine shorter than this is made up for by running
// faster for a moment (the lines then come in a burst, as from a real
// USB-serial adapter after a stall), so simulated time does not drift from
// the wall clock; after a longer one the simulation carries on from there.
constexpr std::int64_t kMaxLagNs = 1000000000;
constexpr int kLedPin = 5;  // D13 is PB5
constexpr int kSdaPin = 4;  // A4 is PC4
constexpr int kSclPin = 5;  // A5 is PC5
// Data-space addresses of the ATmega328P registers the bus pins need.
constexpr int kPinC = 0x26, kDdrC = 0x27, kPortC = 0x28, kTwcr = 0xBC;
constexpr std::uint8_t kTwen = 1 << 2;

// A fault from `start` for `length` seconds (a held SDA has no length:
// `pulses` ends it).
struct Fault {
  enum Kind { kPowerLoss, kStuckSda, kNack } kind;
  double start = 0, length = 0;
  int pulses = 9;
  bool begun = false, ended = false;
};

struct Options {
  double pitch = 0, roll = 0;
  bool sine = false;
  double amplitude = 0, period = 0;
  std::string script;
  nano_sim::SensorTerms terms = nano_sim::SensorTerms::Ideal();
  std::uint32_t seed = 1;
  int chip_id = 0x68;
  double sensor_after = 0;  // negative: never
  std::vector<Fault> faults;
  const nano_sim::Bootloader* bootloader = nullptr;  // none
  bool blank = false;
  double boot_wait = 1.0;
  bool boot_wait_given = false;
  std::string eeprom;
  std::uint64_t cut_eeprom = 0;  // 0: never
  double cut_at = -1;            // negative: never
  double cut_length = 0.5;
  bool fast = false;
  double stop_after = -1;  // negative: never
  std::string truth;
  std::string link;
  std::string elf;
};

bool ParseSine(const char* text, double* amplitude, double* period) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  return ParseDouble(std::string(text, colon).c_str(), amplitude) &&
         ParseDouble(colon + 1, period) && *period > 0;
}

// "T:D" (or "T" alone when `length` may be missing) into a fault.
bool ParseFault(const char* text, Fault::Kind kind, Fault* f) {
  f->kind = kind;
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr)
    return kind == Fault::kStuckSda && ParseDouble(text, &f->start) && f->start >= 0;
  if (!ParseDouble(std::string(text, colon).c_str(), &f->start) || f->start < 0) return false;
  double second;
  if (!ParseDouble(colon + 1, &second)) return false;
  if (kind == Fault::kStuckSda) {
    f->pulses = static_cast<int>(second);
    return second == f->pulses && f->pulses >= 1 && f->pulses <= 9;
  }
  f->length = second;
  return second > 0;
}

bool ParseChipId(const char* text, int* id) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (end == text || *end != '\0') return false;
  *id = static_cast<int>(v);
  return v == 0x68 || v == 0x70 || v == 0x72 || v == 0x98;
}

bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

Parsed ParseOptions(int argc, char** argv, Options* o) {
  bool attitude = false;
  CommandLine args(argc, argv);
  while (args.Next()) {
    const std::string& name = args.name();
    auto need = [&](const char** value) { return (*value = args.Value()) != nullptr; };
    const char* value = nullptr;
    bool ok = true;
    Fault fault;
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return Parsed::kHelp;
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
    } else if (name == "--script") {
      ok = need(&value) && *value != '\0';
      if (ok) o->script = value;
    } else if (name == "--sensor") {
      ok = need(&value) && nano_sim::SensorTerms::Named(value, &o->terms);
    } else if (name == "--seed") {
      double seed = 0;
      ok = need(&value) && ParseDouble(value, &seed) && seed >= 0 && seed <= 4294967295.0 &&
           seed == std::floor(seed);
      o->seed = static_cast<std::uint32_t>(seed);
    } else if (name == "--chip-id") {
      ok = need(&value) && ParseChipId(value, &o->chip_id);
    } else if (name == "--no-sensor") {
      ok = args.NoValue();
      o->sensor_after = -1;
    } else if (name == "--sensor-after") {
      ok = need(&value) && ParseDouble(value, &o->sensor_after) && o->sensor_after >= 0;
    } else if (name == "--power-loss" || name == "--stuck-sda" || name == "--nack") {
      const Fault::Kind kind = name == "--power-loss" ? Fault::kPowerLoss
                               : name == "--nack"     ? Fault::kNack
                                                      : Fault::kStuckSda;
      ok = need(&value) && ParseFault(value, kind, &fault);
      if (ok) o->faults.push_back(fault);
    } else if (name == "--bootloader") {
      ok = need(&value);
      if (ok) o->bootloader = nano_sim::FindBootloader(value);
      ok = ok && (o->bootloader != nullptr || std::strcmp(value, "none") == 0);
    } else if (name == "--blank") {
      ok = args.NoValue();
      o->blank = true;
    } else if (name == "--boot-wait") {
      ok = need(&value) && ParseDouble(value, &o->boot_wait) && o->boot_wait >= 0 &&
           o->boot_wait <= 10;
      o->boot_wait_given = true;
    } else if (name == "--cut-eeprom") {
      double n = 0;
      ok = need(&value) && ParseDouble(value, &n) && n >= 1 && n <= 1e9 && n == std::floor(n);
      o->cut_eeprom = static_cast<std::uint64_t>(n);
    } else if (name == "--cut-at") {
      ok = need(&value) && ParseDouble(value, &o->cut_at) && o->cut_at >= 0;
    } else if (name == "--cut-length") {
      ok = need(&value) && ParseDouble(value, &o->cut_length) && o->cut_length > 0 &&
           o->cut_length <= 60;
    } else if (name == "--eeprom") {
      ok = need(&value) && *value != '\0';
      if (ok) o->eeprom = value;
    } else if (name == "--fast") {
      ok = args.NoValue();
      o->fast = true;
    } else if (name == "--stop-after") {
      ok = need(&value) && ParseDouble(value, &o->stop_after) && o->stop_after > 0;
    } else if (name == "--truth") {
      ok = need(&value) && *value != '\0';
      if (ok) o->truth = value;
    } else if (name == "--link") {
      ok = need(&value) && *value != '\0';
      if (ok) o->link = value;
    } else if (name.rfind("-", 0) == 0) {
      std::fprintf(stderr, "nano_sim: unknown option %s (see --help)\n", args.given());
      return Parsed::kBad;
    } else if (o->elf.empty()) {
      o->elf = name;
    } else {
      std::fprintf(stderr, "nano_sim: more than one firmware file (see --help)\n");
      return Parsed::kBad;
    }
    if (!ok) {
      std::fprintf(stderr, "nano_sim: bad value for %s (see --help)\n", name.c_str());
      return Parsed::kBad;
    }
  }
  if ((attitude ? 1 : 0) + (o->sine ? 1 : 0) + (o->script.empty() ? 0 : 1) > 1) {
    std::fprintf(stderr, "nano_sim: give one motion: --pitch/--roll, --sine or --script\n");
    return Parsed::kBad;
  }
  if (o->boot_wait_given && o->bootloader != nullptr) {
    std::fprintf(stderr,
                 "nano_sim: --boot-wait goes with --bootloader none: a bootloader "
                 "waits as long as it does\n");
    return Parsed::kBad;
  }
  if (o->blank && o->bootloader == nullptr) {
    std::fprintf(stderr, "nano_sim: --blank needs a bootloader to write the firmware\n");
    return Parsed::kBad;
  }
  if (o->blank && !o->elf.empty()) {
    std::fprintf(stderr, "nano_sim: --blank takes no firmware file\n");
    return Parsed::kBad;
  }
  if (o->elf.empty() && !o->blank) {
    std::fprintf(stderr, "nano_sim: no firmware file given (see --help)\n");
    return Parsed::kBad;
  }
  o->terms.seed = o->seed;
  o->terms.who_am_i = static_cast<std::uint8_t>(o->chip_id);
  return Parsed::kRun;
}

// Everything the callbacks from the simulated chip touch.
struct Nano {
  avr_t* avr = nullptr;
  nano_sim::Mpu6050* mpu = nullptr;
  const nano_sim::Motion* motion = nullptr;
  avr_irq_t* twi_reply = nullptr;  // our end, raised towards the TWI
  avr_irq_t* uart_in = nullptr;    // the UART's input
  avr_irq_t* sda_in = nullptr;     // PC4's input
  double sensor_after = 0;
  std::vector<Fault> faults;
  std::string out;              // bytes sent by the firmware, not yet written
  std::deque<std::uint8_t> in;  // bytes for the firmware
  std::uint32_t host_baud = 0;  // the pty reader's speed
  bool xon = true;
  nano_sim::PacedEeprom eeprom;
  // Where the bootloader starts (the end of flash without one), whether the
  // chip runs it now, and the firmware's starts: each jump from it into the
  // firmware, or without one each reset.
  std::uint32_t boot_start = 0x8000;
  bool in_boot = false;
  std::uint64_t starts = 0;
  double last_start = 0;
  bool reset_seen = false;     // avr_reset() ran, from us or the watchdog
  std::uint64_t received = 0;  // bytes given to the firmware's UART
  std::uint64_t led_changes = 0;
  int led = -1;
  bool scl = true, sda = true;  // the bus lines as the pins see them

  // Simulated time: the chip's cycle counter counts from its last reset,
  // at `base_ns` of simulated time.
  std::int64_t base_ns = 0;
  avr_cycle_count_t base_cycle = 0;

  // The firmware's last line, and the truth log.
  std::string line;
  bool printed = false;
  double printed_pitch = 0, printed_roll = 0;
  std::uint64_t lines = 0;
  FILE* truth = nullptr;

  std::int64_t Ns() const {
    return base_ns +
           static_cast<std::int64_t>((avr->cycle - base_cycle) * 1000 / (kFrequency / 1000000));
  }
  double Seconds() const { return Ns() / 1e9; }
  bool HostUnderstood() const { return nano_sim::SpeedsMatch(host_baud, nano_sim::ChipBaud(avr)); }
  bool SensorAnswers(double t) const {
    if (sensor_after < 0 || t < sensor_after) return false;
    for (const Fault& f : faults) {
      if (f.kind == Fault::kNack && t >= f.start && t < f.start + f.length) return false;
    }
    return true;
  }
};

// A byte sent at one speed and read at another comes out as another byte.
std::uint8_t Garbled(std::uint8_t byte) { return static_cast<std::uint8_t>(~byte); }

void FeedUart(Nano* b) {
  while (b->xon && !b->in.empty()) {
    std::uint8_t byte = b->in.front();
    b->in.pop_front();
    if (!b->HostUnderstood()) byte = Garbled(byte);
    ++b->received;
    avr_raise_irq(b->uart_in, byte);
  }
}

// Keeps what the firmware prints, and takes its angles from each line.
void OnUartOutput(avr_irq_t*, std::uint32_t value, void* param) {
  auto* b = static_cast<Nano*>(param);
  const char c = static_cast<char>(value & 0xFF);
  b->out.push_back(c);
  if (c != '\n') {
    if (b->line.size() < 64) b->line.push_back(c);
    return;
  }
  double pitch, roll;
  if (std::sscanf(b->line.c_str(), "%lf\t%lf", &pitch, &roll) == 2) {
    b->printed = true;
    b->printed_pitch = pitch;
    b->printed_roll = roll;
    ++b->lines;
  }
  b->line.clear();
}

void OnUartXon(avr_irq_t*, std::uint32_t, void* param) {
  auto* b = static_cast<Nano*>(param);
  b->xon = true;
  FeedUart(b);
}

void OnUartXoff(avr_irq_t*, std::uint32_t, void* param) { static_cast<Nano*>(param)->xon = false; }

void OnLed(avr_irq_t*, std::uint32_t value, void* param) {
  auto* b = static_cast<Nano*>(param);
  int on = value != 0;
  if (b->led >= 0 && on != b->led) ++b->led_changes;
  b->led = on;
}

// SDA as the chip's PC4 reads it while the TWI is off: the pull-up holds
// it high unless the sensor pulls it low.
void UpdateSda(Nano* b) {
  const bool high = !b->mpu->holding_sda();
  if (high != b->sda) {
    b->sda = high;
    avr_raise_irq(b->sda_in, high ? 1 : 0);
  }
  // simavr keeps an input pin's level in PIN; set it again after every
  // write to the port, which may have touched it.
  std::uint8_t& pin = b->avr->data[kPinC];
  pin = static_cast<std::uint8_t>(high ? pin | (1 << kSdaPin) : pin & ~(1 << kSdaPin));
}

// SCL (PC5) driven by the firmware as a plain pin: high when an input (the
// pull-up) or an output set high. Each rising edge while the TWI is off is
// a clock pulse for the sensor.
void SclChanged(Nano* b, std::uint8_t ddr, std::uint8_t port) {
  const bool high = !(ddr & (1 << kSclPin)) || (port & (1 << kSclPin));
  if (high && !b->scl && !(b->avr->data[kTwcr] & kTwen)) b->mpu->ClockPulse();
  b->scl = high;
  UpdateSda(b);
}

void OnPortCPin(avr_irq_t*, std::uint32_t value, void* param) {
  auto* b = static_cast<Nano*>(param);
  SclChanged(b, b->avr->data[kDdrC], value ? 1 << kSclPin : 0);
}

void OnPortCDirection(avr_irq_t*, std::uint32_t value, void* param) {
  auto* b = static_cast<Nano*>(param);
  SclChanged(b, static_cast<std::uint8_t>(value), b->avr->data[kPortC]);
}

// The TWI master's messages. The chip expects its answers (ACK, read data)
// from inside this callback, before the message returns. While the sensor
// holds SDA low nothing gets through: the address is never acknowledged.
void OnTwiMessage(avr_irq_t*, std::uint32_t value, void* param) {
  auto* b = static_cast<Nano*>(param);
  avr_twi_msg_irq_t m;
  m.u.v = value;
  const std::uint8_t addr = m.u.twi.addr;
  if (m.u.twi.msg & TWI_COND_STOP) b->mpu->Stop();
  if (m.u.twi.msg & TWI_COND_START) {
    const double t = b->Seconds();
    if (b->mpu->Start(addr, b->SensorAnswers(t), t)) {
      avr_raise_irq(b->twi_reply, avr_twi_irq_msg(TWI_COND_ACK, addr, 1));
      if (b->truth != nullptr && b->mpu->reading() &&
          b->mpu->pointer() == nano_sim::Mpu6050::kAccelXoutH) {
        double pitch, roll;
        nano_sim::TrueAngles(b->motion->At(t), &pitch, &roll);
        if (b->printed) {
          std::fprintf(b->truth, "%.4f\t%.3f\t%.3f\t%.2f\t%.2f\t%llu\n", t, pitch, roll,
                       b->printed_pitch, b->printed_roll,
                       static_cast<unsigned long long>(b->lines));
        } else {
          std::fprintf(b->truth, "%.4f\t%.3f\t%.3f\t-\t-\t0\n", t, pitch, roll);
        }
      }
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

// Starts and ends the faults due by simulated time `t`.
void ApplyFaults(Nano* b, double t) {
  for (Fault& f : b->faults) {
    if (!f.begun && t >= f.start) {
      f.begun = true;
      if (f.kind == Fault::kPowerLoss) b->mpu->SetPowered(false);
      if (f.kind == Fault::kStuckSda) b->mpu->HoldSda(f.pulses);
    }
    if (f.begun && !f.ended && f.kind == Fault::kPowerLoss && t >= f.start + f.length) {
      f.ended = true;
      b->mpu->SetPowered(true);
    }
  }
  UpdateSda(b);
}

// The core calls this when the firmware sleeps until the next interrupt;
// the main loop does all the waiting, so here nothing happens and the
// simulated clock simply jumps ahead.
void NoSleep(avr_t*, avr_cycle_count_t) {}

constexpr avr_cycle_count_t kSliceCycles =
    static_cast<avr_cycle_count_t>(kSliceNs * kFrequency / kSecond);

// A timer at every slice boundary, so that a jump over a sleep ends there
// instead of running into the next slice before the wall clock has.
avr_cycle_count_t SliceBoundary(avr_t*, avr_cycle_count_t when, void*) {
  return when + kSliceCycles;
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

// The ATmega328P's EEPROM, 1 KiB; erased bytes read 0xFF.
constexpr std::size_t kEepromSize = 1024;

bool LoadEeprom(avr_t* avr, const std::string& path) {
  std::string bytes;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !ReadFile(path, &bytes)) {
    std::fprintf(stderr, "nano_sim: cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<std::uint8_t> ee(kEepromSize, 0xFF);
  std::memcpy(ee.data(), bytes.data(), std::min(bytes.size(), ee.size()));
  // simavr 1.6's EEPROM ioctls do their copy but answer -1 all the same,
  // so their answer says nothing.
  avr_eeprom_desc_t d{ee.data(), 0, static_cast<std::uint32_t>(ee.size())};
  avr_ioctl(avr, AVR_IOCTL_EEPROM_SET, &d);
  return true;
}

bool SaveEeprom(avr_t* avr, const std::string& path) {
  std::vector<std::uint8_t> ee(kEepromSize, 0xFF);
  avr_eeprom_desc_t d{ee.data(), 0, static_cast<std::uint32_t>(ee.size())};
  FILE* f = nullptr;
  avr_ioctl(avr, AVR_IOCTL_EEPROM_GET, &d);
  bool ok = (f = std::fopen(path.c_str(), "wb")) != nullptr &&
            std::fwrite(ee.data(), 1, ee.size(), f) == ee.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "nano_sim: cannot write %s\n", path.c_str());
  return ok;
}

// UART0 without simavr's own console echo and its sleep while polled (a
// reset brings the flags back).
void SetUartFlags(avr_t* avr) {
  std::uint32_t flags = 0;
  avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}

// The chip's own reset, wrapped to see every reset: ours, and the
// watchdog's (with which a bootloader hands over to the firmware).
void (*g_core_reset)(avr_t*) = nullptr;
Nano* volatile g_nano = nullptr;

void OnCoreReset(avr_t* avr) {
  if (g_core_reset != nullptr) g_core_reset(avr);
  if (g_nano != nullptr) g_nano->reset_seen = true;
}

// What a reset undid of ours: the slice timer, the UART's flags, a write to
// the EEPROM under way, the sensor's SDA on PC4. Without a bootloader it
// starts the firmware.
void AfterChipReset(Nano* b) {
  b->reset_seen = false;
  avr_cycle_timer_register(b->avr, kSliceCycles, SliceBoundary, nullptr);
  SetUartFlags(b->avr);
  b->eeprom.AfterReset();
  b->xon = true;
  b->line.clear();
  b->printed = false;
  b->scl = true;
  b->sda = !b->sda;  // raise PC4 again
  UpdateSda(b);
  b->in_boot = b->avr->pc >= b->boot_start;
  if (b->boot_start >= 0x8000) {
    ++b->starts;
    b->last_start = b->Seconds();
  }
}

// Resets the chip at simulated time `now_ns` (after a time it did not run,
// held in reset or without power): the flash and the EEPROM stay, the
// registers and peripherals start afresh, and MCUSR tells the cause. A
// power-up also loses the RAM.
void ResetChip(Nano* b, std::int64_t now_ns, nano_sim::ResetCause cause) {
  avr_reset(b->avr);
  b->base_ns = now_ns;
  b->base_cycle = b->avr->cycle;
  nano_sim::SetResetCause(b->avr, cause);
  if (cause == nano_sim::ResetCause::kPowerOn)
    std::memset(b->avr->data + b->avr->ioend + 1, 0, b->avr->ramend - b->avr->ioend);
  b->in.clear();
  AfterChipReset(b);
}

// Writes what the firmware sent to the pty. Returns the bytes dropped:
// all of them while nobody has the pty open (a hang-up on the master), or
// what does not fit while the reader does not read.
std::size_t Flush(int master, std::string* out, bool reader, bool understood) {
  if (!understood)
    for (char& c : *out) c = static_cast<char>(Garbled(static_cast<std::uint8_t>(c)));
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
// from the pty meanwhile (when `take`). Returns whether a reader has the
// pty open.
bool WaitAndRead(int master, std::int64_t until, bool take, Nano* b) {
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
      for (ssize_t i = 0; take && i < n; ++i) b->in.push_back(buf[i]);
    }
    if (g_stop || NowNs() >= until) break;
  }
  return reader;
}

bool MakeMotion(const Options& o, nano_sim::Motion* motion) {
  if (o.script.empty()) {
    *motion = o.sine ? nano_sim::Motion::Sine(o.amplitude, o.period)
                     : nano_sim::Motion::Fixed(o.pitch, o.roll);
    return true;
  }
  std::string text, error;
  if (!ReadFile(o.script, &text)) {
    std::fprintf(stderr, "nano_sim: cannot read %s\n", o.script.c_str());
    return false;
  }
  if (!nano_sim::Motion::ParseScript(text, motion, &error)) {
    std::fprintf(stderr, "nano_sim: %s: %s\n", o.script.c_str(), error.c_str());
    return false;
  }
  return true;
}

// Makes the ATmega328P with the firmware (and the EEPROM's file) loaded.
// Returns null after printing why it could not.
avr_t* MakeChip(const Options& o) {
  avr_t* avr = avr_make_mcu_by_name("atmega328p");
  g_chip = avr;
  if (avr == nullptr || avr_init(avr) != 0) {
    std::fprintf(stderr, "nano_sim: simavr has no ATmega328P\n");
    return nullptr;
  }
  avr->log = LOG_ERROR;
  avr->frequency = kFrequency;
  // The bootloader first, as it is burnt before a firmware is written.
  if (o.bootloader != nullptr) {
    std::string err;
    const std::string hex = std::strcmp(o.bootloader->name, "optiboot") == 0
                                ? NANO_SIM_OPTIBOOT_HEX
                                : NANO_SIM_OLD_BOOTLOADER_HEX;
    if (hex.empty()) {
      std::fprintf(stderr, "nano_sim: optiboot was not built (needs the Arduino core)\n");
      return nullptr;
    }
    if (!nano_sim::LoadBootloader(avr, hex, o.bootloader->start, &err)) {
      std::fprintf(stderr, "nano_sim: %s\n", err.c_str());
      return nullptr;
    }
  }
  if (!o.blank && !LoadFirmware(avr, o.elf)) return nullptr;
  if (o.bootloader != nullptr) nano_sim::BootFrom(avr, o.bootloader->start);
  if (!o.eeprom.empty() && !LoadEeprom(avr, o.eeprom)) return nullptr;
  if (!nano_sim::PaceSelfProgramming(avr)) {
    std::fprintf(stderr, "nano_sim: simavr's ATmega328P cannot write its flash\n");
    return nullptr;
  }
  g_core_reset = avr->reset;
  avr->reset = OnCoreReset;
  avr->sleep = NoSleep;
  avr_cycle_timer_register(avr, kSliceCycles, SliceBoundary, nullptr);
  return avr;
}

// Opens the truth log with its header line, when one is asked for. Returns
// false after printing why it could not.
bool OpenTruth(const std::string& path, FILE** truth) {
  *truth = nullptr;
  if (path.empty()) return true;
  *truth = std::fopen(path.c_str(), "w");
  if (*truth == nullptr) {
    std::fprintf(stderr, "nano_sim: cannot write %s\n", path.c_str());
    return false;
  }
  std::fprintf(*truth, "# time\ttrue_pitch\ttrue_roll\tprinted_pitch\tprinted_roll\tlines\n");
  return true;
}

// Puts the sensor on the chip's TWI bus, and its bus lines on PC4 and PC5
// as plain pins, for a firmware that clocks a stuck bus free.
void WireSensor(Nano* nano) {
  avr_t* avr = nano->avr;
  static const char* kTwiNames[] = {"mpu6050.twi.in", "mpu6050.twi.out"};
  avr_irq_t* twi = avr_alloc_irq(&avr->irq_pool, 0, 2, kTwiNames);
  nano->twi_reply = twi;
  avr_connect_irq(twi, avr_io_getirq(avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_INPUT));
  avr_connect_irq(avr_io_getirq(avr, AVR_IOCTL_TWI_GETIRQ(0), TWI_IRQ_OUTPUT), twi + 1);
  avr_irq_register_notify(twi + 1, OnTwiMessage, nano);
  nano->sda_in = avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('C'), kSdaPin);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('C'), kSclPin), OnPortCPin,
                          nano);
  avr_irq_register_notify(
      avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('C'), IOPORT_IRQ_DIRECTION_ALL), OnPortCDirection,
      nano);
  nano->sda = false;
  UpdateSda(nano);
}

// Connects the chip's UART (both ways, with its XON/XOFF) and the LED on D13.
void WireUartAndLed(Nano* nano) {
  avr_t* avr = nano->avr;
  SetUartFlags(avr);
  nano->uart_in = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          OnUartOutput, nano);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                          OnUartXon, nano);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                          OnUartXoff, nano);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), kLedPin), OnLed, nano);
}

enum class Ran { kToEnd, kCut, kStopped };

// Runs the chip up to the simulated time `end_ns`, or until the EEPROM
// write asked for cuts the power. Counts each start of the firmware.
// Returns kStopped after printing why when the chip stopped.
Ran RunChipUntil(Nano* nano, std::int64_t end_ns) {
  avr_t* avr = nano->avr;
  const avr_cycle_count_t end_cycle =
      nano->base_cycle +
      static_cast<avr_cycle_count_t>(end_ns - nano->base_ns) * (kFrequency / 1000000) / 1000;
  while (avr->cycle < end_cycle) {
    int state = avr_run(avr);
    if (nano->reset_seen) AfterChipReset(nano);
    const bool in_boot = avr->pc >= nano->boot_start;
    if (nano->in_boot && !in_boot) {
      ++nano->starts;
      nano->last_start = nano->Seconds();
    }
    nano->in_boot = in_boot;
    if (state == cpu_Done || state == cpu_Crashed) {
      std::fprintf(stderr, "nano_sim: the firmware stopped (%s) at 0x%04x\n",
                   state == cpu_Crashed ? "crashed" : "done", static_cast<unsigned>(avr->pc));
      return Ran::kStopped;
    }
    if (nano->eeprom.cut_due()) return Ran::kCut;
  }
  return Ran::kToEnd;
}

// Simulated time, what holds the chip, and the counts the summary reports.
struct Session {
  std::int64_t sim_ns = 0;
  // The chip does not run until `held_until_ns` (negative: it runs): held
  // in reset after the port opened (without a bootloader), or without
  // power (`unpowered`).
  std::int64_t held_until_ns = -1;
  bool unpowered = false;
  bool had_reader = false;
  bool cut_at_done = false;
  std::uint64_t power_cuts = 0;
  std::uint64_t sent = 0, dropped = 0;
};

// Follows the pty's reader: a new one resets the board into its
// bootloader; without one the board is held in reset for the boot wait.
// Then starts the chip again when its hold is over. Input while the chip
// does not run is lost.
void FollowReset(const Options& o, Nano* nano, Session* s, bool reader, std::int64_t slice_end) {
  if (reader && !s->had_reader && !s->unpowered) {
    // Opening the port pulls DTR, and through its capacitor, RESET.
    if (o.bootloader != nullptr) {
      ResetChip(nano, s->sim_ns, nano_sim::ResetCause::kExternal);
    } else {
      s->held_until_ns = s->sim_ns + static_cast<std::int64_t>(o.boot_wait * kSecond);
    }
  }
  s->had_reader = reader;
  if (s->held_until_ns < 0) return;
  nano->in.clear();
  if (s->sim_ns < s->held_until_ns) {
    s->sim_ns = std::min(slice_end, s->held_until_ns);
    return;
  }
  ResetChip(nano, s->sim_ns,
            s->unpowered ? nano_sim::ResetCause::kPowerOn : nano_sim::ResetCause::kExternal);
  if (s->unpowered) nano->mpu->SetPowered(true);
  s->unpowered = false;
  s->held_until_ns = -1;
}

// The board loses its power for `length` seconds: the chip stops at once
// (a write to the EEPROM under way with it), and the sensor loses power too.
void CutPower(Nano* nano, Session* s, double length) {
  nano->mpu->SetPowered(false);
  nano->eeprom.PowerLost();
  s->unpowered = true;
  s->held_until_ns = s->sim_ns + static_cast<std::int64_t>(length * kSecond);
  ++s->power_cuts;
}

// One slice of simulation: wait for the wall clock (reading the pty), follow
// a reset, run the chip (up to a power cut), and write what it sent.
// Returns false after printing why the firmware stopped.
bool RunSlice(const Options& o, int master, nano_sim::Pacer* pacer, Nano* nano, Session* s) {
  const std::int64_t slice_end = s->sim_ns + kSliceNs;
  const bool held = s->held_until_ns >= 0;
  const bool reader =
      WaitAndRead(master, o.fast ? NowNs() : pacer->StartAt(slice_end), !held, nano);
  if (g_stop) return true;  // the run ends without this slice
  if (reader) nano->host_baud = nano_sim::PtySpeed(master);
  ApplyFaults(nano, s->sim_ns / 1e9);
  FollowReset(o, nano, s, reader, slice_end);
  if (s->held_until_ns < 0) {
    FeedUart(nano);
    const std::int64_t cut_ns =
        o.cut_at < 0 || s->cut_at_done ? -1 : static_cast<std::int64_t>(o.cut_at * kSecond);
    std::int64_t end = slice_end;
    if (cut_ns >= 0 && cut_ns < end) end = std::max(cut_ns, s->sim_ns);
    Ran ran = RunChipUntil(nano, end);
    if (ran == Ran::kStopped) return false;
    s->sim_ns = nano->Ns();
    if (cut_ns >= 0 && s->sim_ns >= cut_ns) {
      s->cut_at_done = true;
      ran = Ran::kCut;
    }
    if (ran == Ran::kCut) CutPower(nano, s, o.cut_length);
  }
  const std::size_t produced = nano->out.size();
  const std::size_t lost = Flush(master, &nano->out, reader, nano->HostUnderstood());
  s->sent += produced - lost;
  s->dropped += lost;
  if (!o.fast) pacer->Reached(s->sim_ns, NowNs());
  return true;
}

// Closes the truth log and saves the EEPROM. Returns false after printing
// what could not be written.
bool Finish(const Options& o, avr_t* avr, FILE* truth) {
  bool ok = true;
  if (truth != nullptr && std::fclose(truth) != 0) {
    std::fprintf(stderr, "nano_sim: cannot write %s\n", o.truth.c_str());
    ok = false;
  }
  if (!o.eeprom.empty() && !SaveEeprom(avr, o.eeprom)) ok = false;
  return ok;
}

void PrintSummary(const Session& s, const nano_sim::Pacer& pacer, const Nano& nano, double wall) {
  std::fprintf(stderr,
               "nano_sim: %.3f s simulated in %.3f s; %llu bytes sent, %llu dropped; "
               "lag %.3f ms, at most %.3f ms, %lld catch-ups given up (%.3f ms); "
               "LED changed %llu times, %s at the end; %llu bytes received; "
               "firmware started %llu times, last at %.3f s; %llu EEPROM bytes written; "
               "power cut %llu times\n",
               s.sim_ns / 1e9, wall, static_cast<unsigned long long>(s.sent),
               static_cast<unsigned long long>(s.dropped), pacer.lag_ns() / 1e6,
               pacer.max_lag_ns() / 1e6, static_cast<long long>(pacer.slips()),
               pacer.slipped_ns() / 1e6, static_cast<unsigned long long>(nano.led_changes),
               nano.led == 1 ? "on" : "off", static_cast<unsigned long long>(nano.received),
               static_cast<unsigned long long>(nano.starts), nano.last_start,
               static_cast<unsigned long long>(nano.eeprom.writes()),
               static_cast<unsigned long long>(s.power_cuts));
}

// Returns false after printing why the run failed.
bool Run(const Options& o) {
  nano_sim::Motion motion = nano_sim::Motion::Fixed(0, 0);
  if (!MakeMotion(o, &motion)) return false;
  SimPty pty;
  if (!pty.Open(SimPty::Slave::kClose, "nano_sim")) return false;
  PtyLink link;  // goes before the pty closes
  if (!o.link.empty() && !link.Make(o.link, pty.slave_path(), "nano_sim")) return false;
  avr_t* avr = MakeChip(o);
  if (avr == nullptr) return false;
  FILE* truth = nullptr;
  if (!OpenTruth(o.truth, &truth)) return false;

  nano_sim::Mpu6050 mpu(motion, o.terms);
  Nano nano;
  nano.avr = avr;
  nano.mpu = &mpu;
  nano.motion = &motion;
  nano.sensor_after = o.sensor_after;
  nano.faults = o.faults;
  nano.truth = truth;
  nano.base_cycle = avr->cycle;
  if (o.bootloader != nullptr) nano.boot_start = o.bootloader->start;
  nano.in_boot = avr->pc >= nano.boot_start;
  nano.starts = nano.in_boot ? 0 : 1;
  if (!nano.eeprom.Attach(avr)) {
    std::fprintf(stderr, "nano_sim: simavr's ATmega328P has no EEPROM to pace\n");
    return false;
  }
  nano.eeprom.CutAtByte(o.cut_eeprom);
  g_nano = &nano;
  WireSensor(&nano);
  WireUartAndLed(&nano);

  StopOnSignals();
  std::printf("%s\n", o.link.empty() ? pty.slave_path().c_str() : o.link.c_str());
  std::fflush(stdout);

  const std::int64_t start = NowNs();
  nano_sim::Pacer pacer(start, kMaxLagNs);
  const std::int64_t stop_ns =
      o.stop_after < 0 ? -1 : static_cast<std::int64_t>(o.stop_after * kSecond);
  Session session;
  bool failed = false;
  while (!g_stop && (stop_ns < 0 || session.sim_ns < stop_ns)) {
    if (!RunSlice(o, pty.master(), &pacer, &nano, &session)) {
      failed = true;
      break;
    }
  }

  if (!Finish(o, avr, truth)) failed = true;
  PrintSummary(session, pacer, nano, (NowNs() - start) / 1e9);
  avr_terminate(avr);
  g_nano = nullptr;
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (ParseOptions(argc, argv, &options)) {
    case Parsed::kHelp:
      return EXIT_SUCCESS;
    case Parsed::kBad:
      return EXIT_FAILURE;
    case Parsed::kRun:
      break;
  }
  return Run(options) ? EXIT_SUCCESS : EXIT_FAILURE;
}

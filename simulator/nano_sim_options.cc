#include "simulator/nano_sim_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "simulator/motion_script.h"

namespace nano_sim {

const std::string kUsage =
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
    "  --script FILE        follow a motion script:\n" +
    std::string(kScriptFormat) +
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
    "  --sleep T            at T the sensor falls asleep and keeps the data it holds\n"
    "                       (as when a glitch sets its sleep bit), until the\n"
    "                       firmware wakes it\n"
    "  --zero-data T:D      the sensor answers, awake, but its data reads zero from T\n"
    "                       for D seconds\n"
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
    "  --report-stack FILE  at the end, write to FILE the lowest stack pointer the\n"
    "                       chip reached, the deepest stack in bytes, the end of\n"
    "                       the firmware's static data (.data and .bss) and the\n"
    "                       bytes of RAM left free between the two\n"
    "  --help               show this text\n"
    "\n"
    "Runs until SIGTERM or SIGINT (or --stop-after); then removes the link,\n"
    "writes a summary to stderr and exits 0. The summary is one line of\n"
    "key=value words after \"nano_sim: \": simulated_s and wall_s (seconds\n"
    "simulated, and taken); sent_bytes and dropped_bytes; lag_ms and max_lag_ms\n"
    "(behind the wall clock at the end, and at most); catch_ups_given_up and\n"
    "given_up_ms (stalls too long to make up, and the time skipped);\n"
    "led_changes and led (on or off at the end); received_bytes (given to the\n"
    "firmware); firmware_starts and last_start_s; eeprom_bytes_written;\n"
    "power_cuts; port_opens and last_open_s (resets by opening the port).\n"
    "What the firmware sends while nobody has the pty open is dropped, as a\n"
    "real board's bytes are lost with no cable attached.\n";

namespace {

bool ParseSine(const std::string& text, double* amplitude, double* period) {
  const std::string::size_type colon = text.find(':');
  if (colon == std::string::npos) return false;
  return sim::ParseNumber(text.substr(0, colon), amplitude) &&
         sim::ParseNumber(text.substr(colon + 1), period) && *period > 0;
}

// "T:D", or "T" alone for the faults that need no length, into a fault.
bool ParseFault(const std::string& text, Fault::Kind kind, Fault* f) {
  f->kind = kind;
  const std::string::size_type colon = text.find(':');
  const bool time_alone = kind == Fault::kStuckSda || kind == Fault::kSleep;
  if (colon == std::string::npos)
    return time_alone && sim::ParseNumber(text, &f->start) && f->start >= 0;
  if (kind == Fault::kSleep) return false;
  if (!sim::ParseNumber(text.substr(0, colon), &f->start) || f->start < 0) return false;
  double second;
  if (!sim::ParseNumber(text.substr(colon + 1), &second)) return false;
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

// The fault an option names; false for any other option.
bool FaultOption(const std::string& name, Fault::Kind* kind) {
  static const struct {
    const char* name;
    Fault::Kind kind;
  } kFaults[] = {
      {"--power-loss", Fault::kPowerLoss},
      {"--stuck-sda", Fault::kStuckSda},
      {"--nack", Fault::kNack},
      {"--sleep", Fault::kSleep},
      {"--zero-data", Fault::kZeroData},
  };
  for (const auto& f : kFaults) {
    if (name == f.name) {
      *kind = f.kind;
      return true;
    }
  }
  return false;
}

sim::Parsed Bad(std::string* error, const std::string& why) {
  *error = why;
  return sim::Parsed::kBad;
}

}  // namespace

const Bootloader* FindBootloader(const std::string& name) {
  // Fuses as the Arduino IDE burns them for a Nano: high 0xDA (a 2 KiB boot
  // section) with the old bootloader, 0xDE (512 bytes) with optiboot.
  static const Bootloader kBootloaders[] = {
      {"optiboot", 0x7E00, 115200},
      {"old", 0x7800, 57600},
  };
  for (const Bootloader& bootloader : kBootloaders)
    if (name == bootloader.name) return &bootloader;
  return nullptr;
}

sim::Parsed ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  bool attitude = false, boot_wait_given = false;
  std::uint32_t seed = 1;
  int chip_id = Mpu6050::kId6050;
  sim::CommandLine args(argc, argv);
  while (args.Next()) {
    const std::string& name = args.name();
    auto need = [&](const char** value) { return (*value = args.Value()) != nullptr; };
    const char* value = nullptr;
    bool ok = true;
    Fault fault;
    Fault::Kind kind;
    if (name == "--help" || name == "-h") {
      return sim::Parsed::kHelp;
    } else if (name == "--pitch") {
      ok = need(&value) && sim::ParseNumber(value, &o->pitch) && std::fabs(o->pitch) <= 90;
      attitude = true;
    } else if (name == "--roll") {
      ok = need(&value) && sim::ParseNumber(value, &o->roll) && std::fabs(o->roll) <= 180;
      attitude = true;
    } else if (name == "--sine") {
      ok = need(&value) && ParseSine(value, &o->amplitude, &o->period) &&
           std::fabs(o->amplitude) <= 90;
      o->sine = true;
    } else if (name == "--script") {
      ok = need(&value) && *value != '\0';
      if (ok) o->script = value;
    } else if (name == "--sensor") {
      ok = need(&value) && SensorTerms::Named(value, &o->terms);
    } else if (name == "--seed") {
      double n = 0;
      ok = need(&value) && sim::ParseNumber(value, &n) && n >= 0 && n <= 4294967295.0 &&
           n == std::floor(n);
      seed = static_cast<std::uint32_t>(n);
    } else if (name == "--chip-id") {
      ok = need(&value) && ParseChipId(value, &chip_id);
    } else if (name == "--no-sensor") {
      ok = args.NoValue();
      o->sensor_after = -1;
    } else if (name == "--sensor-after") {
      ok = need(&value) && sim::ParseNumber(value, &o->sensor_after) && o->sensor_after >= 0;
    } else if (FaultOption(name, &kind)) {
      ok = need(&value) && ParseFault(value, kind, &fault);
      if (ok) o->faults.push_back(fault);
    } else if (name == "--bootloader") {
      ok = need(&value);
      if (ok) o->bootloader = FindBootloader(value);
      ok = ok && (o->bootloader != nullptr || std::strcmp(value, "none") == 0);
    } else if (name == "--blank") {
      ok = args.NoValue();
      o->blank = true;
    } else if (name == "--boot-wait") {
      ok = need(&value) && sim::ParseNumber(value, &o->boot_wait) && o->boot_wait >= 0 &&
           o->boot_wait <= 10;
      boot_wait_given = true;
    } else if (name == "--cut-eeprom") {
      double n = 0;
      ok = need(&value) && sim::ParseNumber(value, &n) && n >= 1 && n <= 1e9 && n == std::floor(n);
      o->cut_eeprom = static_cast<std::uint64_t>(n);
    } else if (name == "--cut-at") {
      ok = need(&value) && sim::ParseNumber(value, &o->cut_at) && o->cut_at >= 0;
    } else if (name == "--cut-length") {
      ok = need(&value) && sim::ParseNumber(value, &o->cut_length) && o->cut_length > 0 &&
           o->cut_length <= 60;
    } else if (name == "--eeprom") {
      ok = need(&value) && *value != '\0';
      if (ok) o->eeprom = value;
    } else if (name == "--fast") {
      ok = args.NoValue();
      o->fast = true;
    } else if (name == "--stop-after") {
      ok = need(&value) && sim::ParseNumber(value, &o->stop_after) && o->stop_after > 0;
    } else if (name == "--truth") {
      ok = need(&value) && *value != '\0';
      if (ok) o->truth = value;
    } else if (name == "--link") {
      ok = need(&value) && *value != '\0';
      if (ok) o->link = value;
    } else if (name == "--report-stack") {
      ok = need(&value) && *value != '\0';
      if (ok) o->report_stack = value;
    } else if (name.rfind("-", 0) == 0) {
      return Bad(error, std::string("unknown option ") + args.given() + " (see --help)");
    } else if (o->elf.empty()) {
      o->elf = name;
    } else {
      return Bad(error, "more than one firmware file (see --help)");
    }
    if (!ok) return Bad(error, "bad value for " + name + " (see --help)");
  }
  if ((attitude ? 1 : 0) + (o->sine ? 1 : 0) + (o->script.empty() ? 0 : 1) > 1)
    return Bad(error, "give one motion: --pitch/--roll, --sine or --script");
  if (boot_wait_given && o->bootloader != nullptr)
    return Bad(error,
               "--boot-wait goes with --bootloader none: a bootloader waits as long as it does");
  if (o->blank && o->bootloader == nullptr)
    return Bad(error, "--blank needs a bootloader to write the firmware");
  if (o->blank && !o->elf.empty()) return Bad(error, "--blank takes no firmware file");
  if (o->elf.empty() && !o->blank) return Bad(error, "no firmware file given (see --help)");
  o->terms.seed = seed;
  o->terms.who_am_i = static_cast<std::uint8_t>(chip_id);
  return sim::Parsed::kRun;
}

}  // namespace nano_sim

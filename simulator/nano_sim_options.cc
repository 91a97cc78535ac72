/*
 * Turns the command line into an Options and builds the help text, both from the one table that
 * Table() returns, so an option's parsing and its help stay in one entry. ParseOptions() walks the
 * arguments, finds each option's entry by name and calls its reader, which checks the value and
 * writes it into Options through a Reading. Rules that involve several options are checked after
 * the last argument, so the order on the command line does not matter to them. OptionsUsage()
 * walks the same table to lay out the options' part of kUsage.
 */
#include "simulator/nano_sim_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "simulator/motion_script.h"

namespace nano_sim {

namespace {

// Splits "AMP:PERIOD" at the first colon, so "30:4" gives amplitude 30 and period 4. The period
// must be above zero because the motion divides time by it. The amplitude's size is checked by the
// caller, and its sign is free: a negative one swings the other way first.
bool ParseSine(const std::string& text, double* amplitude, double* period) {
  const std::string::size_type colon = text.find(':');
  if (colon == std::string::npos) return false;
  return sim::ParseNumber(text.substr(0, colon), amplitude) &&
         sim::ParseNumber(text.substr(colon + 1), period) && *period > 0;
}

// "T:D", or "T" alone for the faults that need no length, into a fault.
bool ParseFault(const std::string& text, Fault::Kind kind, Fault* f) {
  // The fault is filled in as the text is read, so after a false return it may be half set and
  // must be dropped, as AddFault() does.
  f->kind = kind;
  const std::string::size_type colon = text.find(':');
  const bool time_alone = kind == Fault::kStuckSda || kind == Fault::kSleep;
  // With no colon only the start is read. For kStuckSda, f->pulses then keeps the value that a new
  // Fault has, which is how the N in "T[:N]" can be left out.
  if (colon == std::string::npos)
    return time_alone && sim::ParseNumber(text, &f->start) && f->start >= 0;
  // A sleep fault ends when the firmware wakes the sensor, so "5:2" is refused here rather than
  // having its length ignored.
  if (kind == Fault::kSleep) return false;
  if (!sim::ParseNumber(text.substr(0, colon), &f->start) || f->start < 0) return false;
  double second;
  if (!sim::ParseNumber(text.substr(colon + 1), &second)) return false;
  // For this kind the number after the colon counts clock pulses and is not a time. The comparison
  // with the truncated value refuses fractions: 2.5 becomes 2, which no longer equals it.
  if (kind == Fault::kStuckSda) {
    f->pulses = static_cast<int>(second);
    return second == f->pulses && f->pulses >= 1 && f->pulses <= 9;
  }
  f->length = second;
  // A fault of zero length would never be in force, so it counts as a bad value.
  return second > 0;
}

// Base 0 lets strtol take the ID in hex or decimal: "0x68" and "104" both give 0x68. Text with no
// digits, or with anything after the number, is refused. `*id` is written before the value is
// checked against the known IDs, so use it only after a true return.
bool ParseChipId(const char* text, int* id) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (end == text || *end != '\0') return false;
  *id = static_cast<int>(v);
  return v == 0x68 || v == 0x70 || v == 0x72 || v == 0x98;
}

// A whole number from `lo` to `hi` into `*out`, which is written only when
// the text is one (a number out of the type's range must not be cast).
template <typename T>
bool ParseWhole(const char* text, double lo, double hi, T* out) {
  // The range test is written as a negated "inside" so that a NaN, for which every comparison is
  // false, is refused too. It must come before the cast. With lo 0 and hi 4294967295, the seed's
  // limits, 4294967295 passes, while 4294967296 and 1.5 do not.
  double n = 0;
  if (!sim::ParseNumber(text, &n) || !(n >= lo && n <= hi) || n != std::floor(n)) return false;
  *out = static_cast<T>(n);
  return true;
}

// Sets the message and returns kBad in one expression, so that a failed check in ParseOptions() is
// a single return statement.
sim::Parsed Bad(std::string* error, const std::string& why) {
  *error = why;
  return sim::Parsed::kBad;
}

// What the options are read into, with what is checked once all are read.
struct Reading {
  // Not owned: the caller's Options, which the readers write to directly.
  Options* o;
  // These record that an option was given, which its value cannot tell: "--pitch 0" leaves the
  // same number as no --pitch at all, yet must still clash with --sine.
  bool attitude = false, boot_wait_given = false;
  // The seed and the chip ID wait here instead of going straight into o->terms, because --sensor
  // hands the whole of o->terms to SensorTerms::Named(). ParseOptions() copies them in at the end,
  // so "--seed 7 --sensor typical" and the reverse order both end with seed 7.
  std::uint32_t seed = 1;
  int chip_id = Mpu6050::kId6050;
};

// Reads an option's value (null for an option that takes none) into
// `r`; false when the value is bad.
using ReadOption = bool (*)(const char* value, Reading* r);

// A file's path: any but an empty one.
bool Path(const char* value, std::string* path) {
  // An empty path has to be refused because an empty string in Options stands for "not given", as
  // the test of o->script in ParseOptions() shows.
  if (*value == '\0') return false;
  *path = value;
  return true;
}

// The kind is a template argument because ReadOption is a plain function pointer and cannot carry
// it: each kind gets a function of its own to put in the table.
template <Fault::Kind kKind>
bool AddFault(const char* value, Reading* r) {
  // Parsed into a local first, so that a bad value adds nothing to the list. Faults are kept in
  // the order given, not sorted by time.
  Fault fault;
  if (!ParseFault(value, kKind, &fault)) return false;
  r->o->faults.push_back(fault);
  return true;
}

// One option: its name, whether it takes a value, how it is read, and what
// --help shows for it: the heading of its group when it begins one, the
// left column (null: shown with the option before) and the text, one line
// of the usage to each line of it.
struct Option {
  // Null for an option that continues the group above it, so an entry moved to the front of its
  // group must take the heading along.
  const char* heading;
  const char* name;
  bool takes_value;
  // ParseOptions() must test for null before it calls this.
  ReadOption read;  // null: --help
  const char* left;
  std::string help;
};

// Built on the first call and never changed, so the pointers that FindOption() returns stay valid.
// Being local to the function, it is also ready when kUsage is initialised at program start. The
// order of entries is the order in the help, and a new option needs only an entry here unless it
// depends on other options.
const std::vector<Option>& Table() {
  static const std::vector<Option> kTable = {
      {"Motion (one of):", "--pitch", true,
       [](const char* v, Reading* r) {
         // Set by both --pitch and --roll, so the two together count as one motion.
         r->attitude = true;
         return sim::ParseNumber(v, &r->o->pitch) && std::fabs(r->o->pitch) <= 90;
       },
       "--pitch P --roll R", "hold the board at this attitude, in degrees (default 0 0)"},
      {nullptr, "--roll", true,
       [](const char* v, Reading* r) {
         r->attitude = true;
         return sim::ParseNumber(v, &r->o->roll) && std::fabs(r->o->roll) <= 180;
       },
       nullptr, ""},
      {nullptr, "--sine", true,
       [](const char* v, Reading* r) {
         r->o->sine = true;
         return ParseSine(v, &r->o->amplitude, &r->o->period) && std::fabs(r->o->amplitude) <= 90;
       },
       "--sine AMP:PERIOD",
       "still and level for 1 s, then pitch swings by AMP degrees\n"
       "with PERIOD seconds, roll by AMP/2 twice as fast"},
      {nullptr, "--script", true, [](const char* v, Reading* r) { return Path(v, &r->o->script); },
       "--script FILE", std::string("follow a motion script:\n") + kScriptFormat},
      {"Sensor:", "--sensor", true,
       [](const char* v, Reading* r) { return SensorTerms::Named(v, &r->o->terms); },
       "--sensor NAME",
       "ideal (default: exact, no filter), perfect (exact but\n"
       "for the chip's low-pass and sample rate) or typical\n"
       "(a typical module from the datasheet: noise, offsets,\n"
       "scale and cross-axis errors, its low-pass and rate)"},
      {nullptr, "--seed", true,
       [](const char* v, Reading* r) { return ParseWhole(v, 0, 4294967295.0, &r->seed); },
       "--seed N", "the noise's seed (default 1): runs repeat"},
      {nullptr, "--chip-id", true,
       [](const char* v, Reading* r) { return ParseChipId(v, &r->chip_id); }, "--chip-id ID",
       "what WHO_AM_I says: 0x68 (default), or 0x70, 0x72, 0x98\n"
       "for a 6500-family chip (accelerometer low-pass in 0x1D)"},
      {nullptr, "--no-sensor", false,
       [](const char*, Reading* r) {
         // -1 marks a sensor that never answers. It cannot be mistaken for a time, since
         // --sensor-after refuses negative values. Both options write the same field, so the later
         // one on the command line wins.
         r->o->sensor_after = -1;
         return true;
       },
       "--no-sensor", "nothing answers at the sensor's address"},
      {nullptr, "--sensor-after", true,
       [](const char* v, Reading* r) {
         return sim::ParseNumber(v, &r->o->sensor_after) && r->o->sensor_after >= 0;
       },
       "--sensor-after S", "the sensor answers only from S simulated seconds on"},
      {"Faults (each may be given more than once; times in simulated seconds):", "--power-loss",
       true, AddFault<Fault::kPowerLoss>, "--power-loss T:D",
       "the sensor loses power at T for D seconds, and comes\n"
       "back with its power-up registers: asleep, data zero"},
      {nullptr, "--stuck-sda", true, AddFault<Fault::kStuckSda>, "--stuck-sda T[:N]",
       "at T the sensor holds SDA low until it has seen N clock\n"
       "pulses on SCL (1 to 9, default 9)"},
      {nullptr, "--nack", true, AddFault<Fault::kNack>, "--nack T:D",
       "the sensor answers nothing from T for D seconds"},
      {nullptr, "--sleep", true, AddFault<Fault::kSleep>, "--sleep T",
       "at T the sensor falls asleep and keeps the data it holds\n"
       "(as when a glitch sets its sleep bit), until the\n"
       "firmware wakes it"},
      {nullptr, "--zero-data", true, AddFault<Fault::kZeroData>, "--zero-data T:D",
       "the sensor answers, awake, but its data reads zero from T\n"
       "for D seconds"},
      {"Board:", "--bootloader", true,
       [](const char* v, Reading* r) {
         // FindBootloader() returns null for "none" as well as for an unknown name. The comparison
         // with "none" tells them apart, and a null bootloader then means that the firmware starts
         // at once.
         r->o->bootloader = FindBootloader(v);
         return r->o->bootloader != nullptr || std::strcmp(v, "none") == 0;
       },
       "--bootloader NAME",
       "what runs after a reset, from the boot section: none\n"
       "(default: the firmware starts at once), optiboot\n"
       "(115200 baud) or old (the older Nano bootloader,\n"
       "57600 baud)"},
      {nullptr, "--blank", false,
       [](const char*, Reading* r) {
         r->o->blank = true;
         return true;
       },
       "--blank",
       "no firmware: the flash holds only the bootloader, ready\n"
       "for avrdude to write one"},
      {nullptr, "--boot-wait", true,
       [](const char* v, Reading* r) {
         // Needed because the default wait is a valid value too: the flag lets ParseOptions()
         // refuse --boot-wait together with a bootloader.
         r->boot_wait_given = true;
         return sim::ParseNumber(v, &r->o->boot_wait) && r->o->boot_wait >= 0 &&
                r->o->boot_wait <= 10;
       },
       "--boot-wait S",
       "with --bootloader none: how long opening the port holds\n"
       "the chip in reset (default 1)"},
      {nullptr, "--eeprom", true, [](const char* v, Reading* r) { return Path(v, &r->o->eeprom); },
       "--eeprom FILE",
       "the EEPROM's contents: read from FILE at start if it\n"
       "exists (missing bytes are erased, 0xFF), written back\n"
       "at the end; a byte takes 3.4 ms to write, as on the chip"},
      {"Power cuts (the chip and the sensor lose power, and come back as at power-up):",
       "--cut-eeprom", true,
       [](const char* v, Reading* r) { return ParseWhole(v, 1, 1e9, &r->o->cut_eeprom); },
       "--cut-eeprom N",
       "halfway through writing the N-th EEPROM byte (from 1),\n"
       "which is then left erased (0xFF)"},
      {nullptr, "--cut-at", true,
       [](const char* v, Reading* r) {
         return sim::ParseNumber(v, &r->o->cut_at) && r->o->cut_at >= 0;
       },
       "--cut-at T", "at T simulated seconds"},
      {nullptr, "--cut-length", true,
       [](const char* v, Reading* r) {
         return sim::ParseNumber(v, &r->o->cut_length) && r->o->cut_length > 0 &&
                r->o->cut_length <= 60;
       },
       "--cut-length S", "how long the power stays off (default 0.5)"},
      {"Running:", "--fast", false,
       [](const char*, Reading* r) {
         r->o->fast = true;
         return true;
       },
       "--fast", "do not wait for the wall clock: as fast as it can"},
      {nullptr, "--stop-after", true,
       [](const char* v, Reading* r) {
         return sim::ParseNumber(v, &r->o->stop_after) && r->o->stop_after > 0;
       },
       "--stop-after S", "end after S simulated seconds"},
      {nullptr, "--truth", true, [](const char* v, Reading* r) { return Path(v, &r->o->truth); },
       "--truth FILE",
       "at each read of the sensor's data, write a line: time,\n"
       "true pitch and roll, the pitch and roll the firmware\n"
       "printed last (- before the first), lines printed so far"},
      {nullptr, "--link", true, [](const char* v, Reading* r) { return Path(v, &r->o->link); },
       "--link PATH", "make PATH a symlink to the pty, and print PATH"},
      {nullptr, "--report-stack", true,
       [](const char* v, Reading* r) { return Path(v, &r->o->report_stack); },
       "--report-stack FILE",
       "at the end, write to FILE the lowest stack pointer the\n"
       "chip reached, the deepest stack in bytes, the end of\n"
       "the firmware's static data (.data and .bss) and the\n"
       "bytes of RAM left free between the two"},
      {nullptr, "--help", false, nullptr, "--help", "show this text"},
  };
  return kTable;
}

// The help's column: where each option's text begins.
constexpr std::size_t kHelpColumn = 23;

// The options' part of the usage, from the table.
std::string OptionsUsage() {
  // The first line of an option's text follows its left column, and later lines are indented to
  // the same column. An entry with a left column but an empty help text would print nothing,
  // because the lines are written by the inner loop.
  std::string usage;
  for (const Option& option : Table()) {
    if (option.heading != nullptr) usage += std::string(option.heading) + "\n";
    // The heading is added before this test, so it would still appear if the first entry of a
    // group had no left column.
    if (option.left == nullptr) continue;
    std::string line = std::string("  ") + option.left;
    // Pads to column 23 but always leaves at least one space. "  --report-stack FILE" has 21
    // characters and gets two spaces; a left column of 25 would grow to 26 and push only its first
    // line of text to the right.
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    std::string::size_type at = 0;
    while (at < option.help.size()) {
      std::string::size_type end = option.help.find('\n', at);
      if (end == std::string::npos) end = option.help.size();
      usage += line + option.help.substr(at, end - at) + "\n";
      line.assign(kHelpColumn, ' ');
      // Steps over the newline. After the last line this lies past the end of the text and stops
      // the loop, so a closing newline adds no blank line.
      at = end + 1;
    }
  }
  return usage;
}

// Matches the whole name exactly, so abbreviations are not accepted. Null means there is no such
// option.
const Option* FindOption(const std::string& name) {
  for (const Option& option : Table())
    if (name == option.name) return &option;
  return nullptr;
}

}  // namespace

// Put together at program start, since the middle part comes from OptionsUsage(). The text around
// it is fixed, so a change to the summary or to the exit behaviour has to be made here by hand.
const std::string kUsage =
    "Usage: nano_sim [options] FIRMWARE.elf\n"
    "       nano_sim [options] --blank\n"
    "Runs the board's firmware on a simulated Arduino Nano (ATmega328P, 16 MHz)\n"
    "with a simulated MPU-6050, at real-time pace. Its serial port is a\n"
    "pseudo-terminal, whose path is the first line printed on stdout. Opening\n"
    "it resets the board, as DTR does on a real Nano: a bootloader runs,\n"
    "waits for a programmer such as avrdude, and then starts the firmware.\n"
    "Bytes cross the line only when the reader's speed is the chip's.\n"
    "\n" +
    OptionsUsage() +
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

// The result points into a static array, so Options can keep it without owning it. The addresses
// are the flash's end, 0x8000, less the boot section: 0x8000 - 0x200 (512 bytes) = 0x7E00, and
// 0x8000 - 0x800 (2 KiB) = 0x7800.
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

// Writes to `o` as it goes, so after kBad or kHelp it may be partly filled and should not be run.
// The first bad argument ends the parse, and so does a help option, whatever follows it.
sim::Parsed ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  Reading r{o};
  sim::CommandLine args(argc, argv);
  while (args.Next()) {
    const std::string& name = args.name();
    const Option* option = FindOption(name == "-h" ? "--help" : name);
    if (option != nullptr) {
      if (option->read == nullptr) return sim::Parsed::kHelp;
      // Null here means two things: a flag, which takes no value, or a value that is missing.
      // `given` separates them, and its test comes first below, so a reader that expects a value
      // is never called with null.
      const char* value = option->takes_value ? args.Value() : nullptr;
      const bool given = option->takes_value ? value != nullptr : args.NoValue();
      if (!given || !option->read(value, &r))
        return Bad(error, "bad value for " + name + " (see --help)");
    } else if (name.rfind("-", 0) == 0) {
      return Bad(error, std::string("unknown option ") + args.given() + " (see --help)");
    } else if (o->elf.empty()) {
      // The first word without a leading dash is the firmware, wherever it stands among the
      // options. A second one is an error rather than a replacement.
      o->elf = name;
    } else {
      return Bad(error, "more than one firmware file (see --help)");
    }
  }
  // Counts the kinds of motion, not the options: "--pitch 10 --roll 5" makes 1 and passes, and
  // adding --sine makes 2 and fails. No motion at all is fine and leaves the board at its default
  // attitude.
  if ((r.attitude ? 1 : 0) + (o->sine ? 1 : 0) + (o->script.empty() ? 0 : 1) > 1)
    return Bad(error, "give one motion: --pitch/--roll, --sine or --script");
  // Tested after the loop because --bootloader may come after --boot-wait.
  if (r.boot_wait_given && o->bootloader != nullptr)
    return Bad(error,
               "--boot-wait goes with --bootloader none: a bootloader waits as long as it does");
  // Without firmware or bootloader the flash would be empty, with nothing to run or to receive a
  // program.
  if (o->blank && o->bootloader == nullptr)
    return Bad(error, "--blank needs a bootloader to write the firmware");
  if (o->blank && !o->elf.empty()) return Bad(error, "--blank takes no firmware file");
  if (o->elf.empty() && !o->blank) return Bad(error, "no firmware file given (see --help)");
  // Must stay after the loop, when no --sensor can overwrite these two any more. The cast to a
  // byte loses nothing, since ParseChipId() accepts only four values, the largest 0x98.
  o->terms.seed = r.seed;
  o->terms.who_am_i = static_cast<std::uint8_t>(r.chip_id);
  return sim::Parsed::kRun;
}

}  // namespace nano_sim

// The simulated Nano's command line, read without running it: each option
// lands where the run takes it from, the sensor's terms come out the same
// in any order of options, each fault reads its own form, and what is
// wrong is said in one line.

#include "simulator/nano_sim_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "simulator/sim_command_line.h"

namespace {

using nano_sim::Fault;
using nano_sim::Options;
using sim::Parsed;

// Parses `args` as given after the program's name.
Parsed Parse(std::vector<std::string> args, Options* o, std::string* error) {
  // `args` is a copy, so putting the program's name in front leaves the caller's vector as it was;
  // the loops that print `c.args[0]` after a failure still show the option.
  args.insert(args.begin(), "nano_sim");
  std::vector<char*> argv;
  // The loop variable has to be a reference: each pointer goes into a string held by `args`, which
  // must not be changed again before the call. An empty argument, as in `--link ""`, still gives a
  // valid pointer, to its terminating null. The strings die when this function returns, and the
  // tests read the Options after that, so the Options must hold their own text.
  for (std::string& a : args) argv.push_back(&a[0]);
  // As in a real `main`, a null pointer follows the last argument. The count passed on comes from
  // `args`, so it leaves this entry out.
  argv.push_back(nullptr);
  return nano_sim::ParseOptions(static_cast<int>(args.size()), argv.data(), o, error);
}

TEST(NanoSimOptions, WithOnlyAFirmwareEverythingIsAtItsDefault) {
  Options o;
  std::string error;
  ASSERT_EQ(Parse({"fw.elf"}, &o, &error), Parsed::kRun) << error;
  EXPECT_EQ(o.elf, "fw.elf");
  EXPECT_EQ(o.pitch, 0);
  EXPECT_FALSE(o.sine);
  EXPECT_TRUE(o.script.empty());
  EXPECT_FALSE(o.terms.filtered);
  EXPECT_EQ(o.terms.accel_noise_ug, 0);
  EXPECT_EQ(o.terms.seed, 1u);
  EXPECT_EQ(o.terms.who_am_i, 0x68);
  // Zero means the sensor is there from the start; below zero means it never is, which is what
  // `--no-sensor` sets.
  EXPECT_EQ(o.sensor_after, 0);
  EXPECT_TRUE(o.faults.empty());
  EXPECT_EQ(o.bootloader, nullptr);
  EXPECT_EQ(o.boot_wait, 1.0);
  // Zero can only mean that the option was not given, since `--cut-eeprom 0` is refused.
  EXPECT_EQ(o.cut_eeprom, 0u);
  // A negative time marks an option not given, here and in `stop_after`. The command line cannot
  // produce one, because `--cut-at -1` and `--stop-after 0` are both refused.
  EXPECT_LT(o.cut_at, 0);
  EXPECT_EQ(o.cut_length, 0.5);
  EXPECT_FALSE(o.fast);
  EXPECT_LT(o.stop_after, 0);
  EXPECT_TRUE(o.report_stack.empty());
}

TEST(NanoSimOptions, ValuesComeAfterAnEqualsSignOrAsTheNextArgument) {
  Options o;
  std::string error;
  // Both ways of giving a value are mixed in one command line, with the firmware last, so an
  // option that took one argument too many or too few would upset those after it.
  ASSERT_EQ(Parse({"--pitch=-12.5",
                   "--roll",
                   "170",
                   "--boot-wait=0",
                   "--stop-after",
                   "2.5",
                   "--cut-eeprom",
                   "6",
                   "--cut-at=0.25",
                   "--cut-length",
                   "3",
                   "--eeprom",
                   "e.bin",
                   "--truth=t.log",
                   "--link",
                   "l",
                   "--sensor-after",
                   "2",
                   "--fast",
                   "--report-stack=stack.txt",
                   "fw.elf"},
                  &o, &error),
            Parsed::kRun)
      << error;
  EXPECT_EQ(o.pitch, -12.5);
  EXPECT_EQ(o.roll, 170);
  // Zero is a valid wait, unlike a zero `--cut-length` or `--stop-after`, which are errors.
  EXPECT_EQ(o.boot_wait, 0);
  EXPECT_EQ(o.stop_after, 2.5);
  EXPECT_EQ(o.cut_eeprom, 6u);
  EXPECT_EQ(o.cut_at, 0.25);
  EXPECT_EQ(o.cut_length, 3);
  EXPECT_EQ(o.eeprom, "e.bin");
  EXPECT_EQ(o.truth, "t.log");
  EXPECT_EQ(o.link, "l");
  EXPECT_EQ(o.sensor_after, 2);
  EXPECT_TRUE(o.fast);
  EXPECT_EQ(o.report_stack, "stack.txt");

  // The sine gets its own Options because it cannot be combined with the pitch and roll given
  // above. `20:4` splits at the colon into amplitude 20 and period 4.
  Options sine;
  ASSERT_EQ(Parse({"--sine", "20:4", "fw.elf"}, &sine, &error), Parsed::kRun) << error;
  EXPECT_TRUE(sine.sine);
  EXPECT_EQ(sine.amplitude, 20);
  EXPECT_EQ(sine.period, 4);
  Options none;
  ASSERT_EQ(Parse({"--no-sensor", "fw.elf"}, &none, &error), Parsed::kRun) << error;
  EXPECT_LT(none.sensor_after, 0);
}

// The seed and the chip's identity hold whichever comes first, the sensor
// or they.
TEST(NanoSimOptions, TheSensorsTermsDoNotDependOnTheOrder) {
  // In the second order `--sensor typical` comes last. A parser that replaced all the terms on
  // meeting it would lose the seed 7 and the identity 0x70 already read, and only that round would
  // fail.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--sensor", "typical", "--seed", "7", "--chip-id", "0x70"},
        std::vector<std::string>{"--chip-id", "0x70", "--seed", "7", "--sensor", "typical"}}) {
    Options o;
    std::string error;
    std::vector<std::string> all = args;
    all.push_back("fw.elf");
    ASSERT_EQ(Parse(all, &o, &error), Parsed::kRun) << error;
    // The expected noise and offset come from the module's own definition, so its figures can be
    // retuned without touching this test.
    const nano_sim::SensorTerms typical = nano_sim::SensorTerms::TypicalModule();
    EXPECT_TRUE(o.terms.filtered) << args[0];
    EXPECT_EQ(o.terms.accel_noise_ug, typical.accel_noise_ug) << args[0];
    EXPECT_EQ(o.terms.gyro_offset_dps[1], typical.gyro_offset_dps[1]) << args[0];
    EXPECT_EQ(o.terms.seed, 7u) << args[0];
    EXPECT_EQ(o.terms.who_am_i, 0x70) << args[0];
  }
}

TEST(NanoSimOptions, EachFaultReadsItsOwnForm) {
  // The number after the colon depends on the fault. For `--power-loss`, `--nack` and
  // `--zero-data` it is a length; for `--stuck-sda` it is a pulse count, so `2:4` gives start 2,
  // length 0 and pulses 4. Pulses stay at 9 wherever they are not given, even for faults that have
  // no use for them.
  const struct {
    std::vector<std::string> args;
    Fault::Kind kind;
    double start, length;
    int pulses;
  } good[] = {
      {{"--power-loss", "3:0.5"}, Fault::kPowerLoss, 3, 0.5, 9},
      {{"--nack=1.25:2"}, Fault::kNack, 1.25, 2, 9},
      {{"--stuck-sda", "2"}, Fault::kStuckSda, 2, 0, 9},
      {{"--stuck-sda", "2:4"}, Fault::kStuckSda, 2, 0, 4},
      {{"--sleep", "3"}, Fault::kSleep, 3, 0, 9},
      {{"--zero-data", "3:1"}, Fault::kZeroData, 3, 1, 9},
  };
  for (const auto& c : good) {
    Options o;
    std::string error;
    std::vector<std::string> args = c.args;
    args.push_back("fw.elf");
    ASSERT_EQ(Parse(args, &o, &error), Parsed::kRun) << c.args[0] << ": " << error;
    // This has to stop the test on failure, as the next line would otherwise index an empty
    // vector.
    ASSERT_EQ(o.faults.size(), 1u) << c.args[0];
    const Fault& f = o.faults[0];
    EXPECT_EQ(f.kind, c.kind) << c.args[0];
    EXPECT_EQ(f.start, c.start) << c.args[0];
    EXPECT_EQ(f.length, c.length) << c.args[0];
    EXPECT_EQ(f.pulses, c.pulses) << c.args[0];
    // Parsing only describes a fault; both progress flags must still be clear when the run takes
    // it over.
    EXPECT_FALSE(f.begun || f.ended) << c.args[0];
  }
  // Several, in the order given.
  Options o;
  std::string error;
  // A repeated option adds a fault instead of replacing the earlier one of its kind: the second
  // `--sleep` is entry 2, starting at 6, after the `--zero-data` between them.
  ASSERT_EQ(Parse({"--sleep", "2", "--zero-data", "4:1", "--sleep", "6", "fw.elf"}, &o, &error),
            Parsed::kRun);
  ASSERT_EQ(o.faults.size(), 3u);
  EXPECT_EQ(o.faults[1].kind, Fault::kZeroData);
  EXPECT_EQ(o.faults[2].start, 6);
}

TEST(NanoSimOptions, SaysWhatIsWrong) {
  // Messages are compared whole, so rewording one means changing it here too. Several rows sit
  // just outside a limit: 90.5 degrees, a wait of 10.5, a cut of 60.5, and the seed 4294967296,
  // which is 2^32 and one more than 32 bits hold. Others leave out a required value, give one to a
  // plain switch, or join options that exclude each other.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--pitch", "90.5", "fw.elf"}, "bad value for --pitch (see --help)"},
      {{"--roll", "nan", "fw.elf"}, "bad value for --roll (see --help)"},
      {{"--pitch"}, "bad value for --pitch (see --help)"},
      {{"--fast=1", "fw.elf"}, "bad value for --fast (see --help)"},
      {{"--seed", "-1", "fw.elf"}, "bad value for --seed (see --help)"},
      {{"--chip-id", "0x69", "fw.elf"}, "bad value for --chip-id (see --help)"},
      {{"--sleep", "3:1", "fw.elf"}, "bad value for --sleep (see --help)"},
      {{"--sleep", "-1", "fw.elf"}, "bad value for --sleep (see --help)"},
      {{"--zero-data", "3", "fw.elf"}, "bad value for --zero-data (see --help)"},
      {{"--zero-data", "3:0", "fw.elf"}, "bad value for --zero-data (see --help)"},
      {{"--stuck-sda", "3:2.5", "fw.elf"}, "bad value for --stuck-sda (see --help)"},
      {{"--power-loss", "-1:1", "fw.elf"}, "bad value for --power-loss (see --help)"},
      {{"--boot-wait", "10.5", "fw.elf"}, "bad value for --boot-wait (see --help)"},
      {{"--cut-eeprom", "1.5", "fw.elf"}, "bad value for --cut-eeprom (see --help)"},
      {{"--report-stack=", "fw.elf"}, "bad value for --report-stack (see --help)"},
      {{"fw.elf", "--report-stack"}, "bad value for --report-stack (see --help)"},
      {{"--pitch", "1", "--sine", "2:3", "fw.elf"},
       "give one motion: --pitch/--roll, --sine or --script"},
      {{"--bootloader", "optiboot", "--boot-wait", "0.5", "fw.elf"},
       "--boot-wait goes with --bootloader none: a bootloader waits as long as it does"},
      {{"--blank"}, "--blank needs a bootloader to write the firmware"},
      {{"--bootloader", "old", "--blank", "fw.elf"}, "--blank takes no firmware file"},
      {{"-x", "fw.elf"}, "unknown option -x (see --help)"},
      {{"--bogus=1", "fw.elf"}, "unknown option --bogus=1 (see --help)"},
      {{"a.elf", "b.elf"}, "more than one firmware file (see --help)"},
      {{"--sine", "91:2", "fw.elf"}, "bad value for --sine (see --help)"},
      {{"--sine", "30:0", "fw.elf"}, "bad value for --sine (see --help)"},
      {{"--sine", "30", "fw.elf"}, "bad value for --sine (see --help)"},
      {{"--script=", "fw.elf"}, "bad value for --script (see --help)"},
      {{"--sensor", "good", "fw.elf"}, "bad value for --sensor (see --help)"},
      {{"--seed", "1.5", "fw.elf"}, "bad value for --seed (see --help)"},
      {{"--seed", "4294967296", "fw.elf"}, "bad value for --seed (see --help)"},
      {{"--no-sensor=1", "fw.elf"}, "bad value for --no-sensor (see --help)"},
      {{"--sensor-after", "-1", "fw.elf"}, "bad value for --sensor-after (see --help)"},
      {{"--nack", "3", "fw.elf"}, "bad value for --nack (see --help)"},
      {{"--bootloader"}, "bad value for --bootloader (see --help)"},
      {{"--blank=yes", "--bootloader", "old"}, "bad value for --blank (see --help)"},
      {{"--boot-wait", "-0.5", "fw.elf"}, "bad value for --boot-wait (see --help)"},
      {{"--eeprom=", "fw.elf"}, "bad value for --eeprom (see --help)"},
      {{"--cut-eeprom", "0", "fw.elf"}, "bad value for --cut-eeprom (see --help)"},
      {{"--cut-at", "-1", "fw.elf"}, "bad value for --cut-at (see --help)"},
      {{"--cut-length", "0", "fw.elf"}, "bad value for --cut-length (see --help)"},
      {{"--cut-length", "60.5", "fw.elf"}, "bad value for --cut-length (see --help)"},
      {{"--stop-after", "0", "fw.elf"}, "bad value for --stop-after (see --help)"},
      {{"--truth=", "fw.elf"}, "bad value for --truth (see --help)"},
      {{"--link", "", "fw.elf"}, "bad value for --link (see --help)"},
  };
  for (const auto& c : bad) {
    Options o;
    std::string error;
    EXPECT_EQ(Parse(c.args, &o, &error), Parsed::kBad) << c.args[0];
    EXPECT_EQ(error, c.error) << c.args[0];
  }
  Options o;
  std::string error;
  // Help wins wherever it stands: after a firmware file here, and ahead of an unknown option on
  // the next line, which then goes unreported.
  EXPECT_EQ(Parse({"fw.elf", "-h"}, &o, &error), Parsed::kHelp);
  EXPECT_EQ(Parse({"--help", "--bogus"}, &o, &error), Parsed::kHelp);
  // A fresh Options is needed, because `o` has already been through a parse that named a firmware
  // file. `--fast` is valid by itself, so the missing file is the only thing left to complain
  // about.
  Options no_firmware;
  EXPECT_EQ(Parse({"--fast"}, &no_firmware, &error), Parsed::kBad);
  EXPECT_EQ(error, "no firmware file given (see --help)");
}

TEST(NanoSimOptions, BootloadersByName) {
  Options o;
  std::string error;
  // `--blank` is what lets this line do without a firmware file.
  ASSERT_EQ(Parse({"--bootloader", "optiboot", "--blank"}, &o, &error), Parsed::kRun) << error;
  ASSERT_NE(o.bootloader, nullptr);
  EXPECT_STREQ(o.bootloader->name, "optiboot");
  // On the ATmega328P's 32 KB of flash, which ends at 0x8000, this start leaves the last 512 bytes
  // to the bootloader; the old one's 0x7800 leaves 2 KB.
  EXPECT_EQ(o.bootloader->start, 0x7E00u);
  EXPECT_EQ(o.bootloader->baud, 115200u);
  Options old;
  ASSERT_EQ(Parse({"--bootloader=old", "fw.elf"}, &old, &error), Parsed::kRun) << error;
  ASSERT_NE(old.bootloader, nullptr);
  EXPECT_EQ(old.bootloader->start, 0x7800u);
  EXPECT_EQ(old.bootloader->baud, 57600u);
  Options none;
  ASSERT_EQ(Parse({"--bootloader", "none", "fw.elf"}, &none, &error), Parsed::kRun) << error;
  // Naming `none` gives the same null pointer as leaving the option out, so code using the Options
  // has one case to test.
  EXPECT_EQ(none.bootloader, nullptr);
  Options unknown;
  EXPECT_EQ(Parse({"--bootloader", "new", "fw.elf"}, &unknown, &error), Parsed::kBad);
}

// Every option the usage names is one the parser knows, the faults and
// board options among them.
TEST(NanoSimOptions, TheUsageNamesTheOptionsThereAre) {
  const std::string usage = nano_sim::kUsage;
  std::vector<std::string> named;
  // Each name starts after two spaces and runs to the next space or newline. With "  --fast " at
  // 0, `end` is 8 and the 6 characters from 2 are `--fast`. Setting `at` to `end` moves the search
  // on; without it the loop would find the same name for ever.
  for (std::size_t at = 0; (at = usage.find("  --", at)) != std::string::npos;) {
    const std::size_t end = usage.find_first_of(" \n", at + 2);
    named.push_back(usage.substr(at + 2, end - at - 2));
    at = end;
  }
  // Without a minimum, a change of layout that hid the names from the search would leave the next
  // loop empty and the test passing.
  ASSERT_GE(named.size(), 20u);
  for (const std::string& option : named) {
    Options o;
    std::string error;
    // The result is ignored on purpose: many options fail here for want of a proper value, which
    // still shows that the parser knows them. Only the "unknown option" message counts.
    Parse({option, "fw.elf"}, &o, &error);
    EXPECT_EQ(error.find("unknown option"), std::string::npos) << option;
  }
  // This is the opposite check, that these options have not dropped out of the usage.
  for (const char* option :
       {"--sleep", "--zero-data", "--chip-id", "--cut-length", "--blank", "--report-stack"})
    EXPECT_NE(std::find(named.begin(), named.end(), option), named.end()) << option;
}

// The usage, drawn from the options' table, fits a terminal of 80 columns,
// each option's text beginning in the same column.
TEST(NanoSimOptions, TheUsageFitsEightyColumnsInOneLayout) {
  std::istringstream lines(nano_sim::kUsage);
  int options = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    // Searching backwards from position 0 can match only at the start of the line, so this picks
    // out option lines; the others need only meet the width limit.
    if (line.rfind("  --", 0) != 0) continue;
    ++options;
    // Indexes 21 and 22 must be the gap and 23 the first letter of the text. A shorter line has to
    // stop the test here, before `substr` or the index goes past its end.
    ASSERT_GT(line.size(), 23u) << line;
    EXPECT_EQ(line.substr(21, 2), "  ") << line;
    EXPECT_NE(line[23], ' ') << line;
  }
  EXPECT_GE(options, 20);
}

TEST(SimCommandLine, NumbersAreWholeAndFinite) {
  // The refused texts include some that C's `strtod` would take in whole or in part: `nan`, `inf`,
  // the 1.5 of `1.5x`, and `1e999`, which overflows to infinity. A pair such as `3:4` is refused
  // as well, so its halves have to be separated before they are read as numbers.
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"0", true, 0},    {"-12.5", true, -12.5}, {"1e3", true, 1000}, {".5", true, 0.5},
      {"", false, 0},    {"1.5x", false, 0},     {"1,5", false, 0},   {"nan", false, 0},
      {"inf", false, 0}, {"1e999", false, 0},    {"-", false, 0},     {"0x", false, 0},
      {"3:4", false, 0},
  };
  for (const auto& c : cases) {
    // No row has the value -7, so finding it afterwards proves that a refused text left the
    // caller's variable alone.
    double v = -7;
    EXPECT_EQ(sim::ParseNumber(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -7) << c.text;
  }
}

}  // namespace

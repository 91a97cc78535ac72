// The whole firmware on the simulated Nano, faster than real time where no
// one needs to talk to it: a sensor that loses power, stops answering or
// holds the bus never moves the printed angles and comes back by itself;
// and a calibration stored through the command line survives a reset,
// while a damaged one is ignored. Judged on the simulator's truth log
// (simulated time), never on the test's own clock.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "calibration/board_link.h"
#include "calibration/stillness.h"
#include "firmware/giroscopio/calibration.h"
#include "firmware/giroscopio/command.h"
#include "serial/serial_port.h"
#include "tests/support/calibration_records.h"
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/link_dir.h"
#include "tests/support/slave_port.h"
#include "tests/support/summary.h"
#include "tests/support/truth_log.h"

namespace {

// Only a guard against hanging, never a measure of speed.
constexpr std::chrono::seconds kGuard(120);

// Runs nano_sim on the firmware to its end; false if it failed.
bool RunFast(std::vector<std::string> args, std::string* err) {
  args.insert(args.begin(), "--fast");
  args.push_back(FIRMWARE_ELF);
  ChildProcess sim(NANO_SIM_PATH, args);
  sim.ReadFirstLine(kGuard);
  const int status = sim.Stop(0, kGuard);
  *err = sim.Stderr();
  return status == 0;
}

// Each fault, on a typical module held at 30/-20 (uncalibrated, so about a
// degree off; its gyro offsets of up to 20 deg/s would run the angles off
// at once if zeros were taken for readings): no line printed from the
// moment it starts to the moment the sensor answers again, every line ever
// printed within 2 degrees, and lines again within 2 s of it answering.
TEST(FirmwareOnNano, ALostSensorNeverMovesTheAnglesAndComesBack) {
  const SensorFault cases[] = {
      {"power loss", {"--power-loss", "3:0.5"}, 3, 3.5},
      // Shorter than the time between two reads (5 ms): unless a read
      // falls in it, none fails, and the next finds the sensor asleep and
      // reading zeros. Five, at different phases of the reads.
      {"brief power losses",
       {"--power-loss", "3:0.0005", "--power-loss", "3.5011:0.0005", "--power-loss",
        "4.0022:0.0005", "--power-loss", "4.5033:0.0005", "--power-loss", "5.0044:0.0005"},
       5.0044,
       5.0049},
      {"no answer", {"--nack", "3:0.5"}, 3, 3.5},
      {"SDA held low", {"--stuck-sda", "3:9"}, 3, 3},
  };
  for (const SensorFault& c : cases) {
    LinkDir dir("firmware_on_nano", "unused");
    const std::string truth = dir.path() + "/truth";
    std::vector<std::string> args = {"--stop-after", "8",      "--sensor", "typical", "--pitch",
                                     "30",           "--roll", "-20",      "--truth", truth};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string err;
    ASSERT_TRUE(RunFast(args, &err)) << err;
    const std::vector<TruthRow> rows = ReadTruth(truth);
    ASSERT_GT(rows.size(), 100u) << c.name;
    double worst = 0;
    for (const TruthRow& r : rows) {
      if (std::isnan(r.printed_pitch)) continue;
      worst = std::fmax(worst, std::fabs(r.printed_pitch - 30));
      worst = std::fmax(worst, std::fabs(r.printed_roll + 20));
    }
    EXPECT_LT(worst, 2) << c.name;
    // The log has a row for each read of an awake sensor only, so between
    // the last row before the fault and the first after it the firmware
    // read nothing worth reading: at most the line already on its way may
    // have come out.
    long before = -1, after = -1;
    for (const TruthRow& r : rows) {
      if (r.t < c.from) before = r.lines;
      if (r.t > c.to && after < 0) after = r.lines;
    }
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0) << c.name << ": never read again";
    EXPECT_LE(after - before, 1) << c.name;
    EXPECT_GT(LinesBy(rows, c.to + 2), LinesBy(rows, c.to) + 10) << c.name << "\n" << err;
  }
}

// Under 0.3 g of vibration, which a single reading can still show as
// degrees of tilt, the first lines after the sensor comes back (from a
// power loss, or from holding SDA) are as right as those before: within a
// degree of the mean error the board showed before the faults (a typical
// module, uncalibrated, is about a degree off to begin with). Four faults
// in each run, each at another phase of the vibration.
TEST(FirmwareOnNano, UnderVibrationTheLinesAfterAFaultAreRightAtOnce) {
  const struct {
    const char* name;
    const char* hz;
    const char* option;
    const char* length;
  } cases[] = {
      {"power loss, 30 Hz", "30", "--power-loss", ":0.005"},
      {"power loss, 48 Hz", "48", "--power-loss", ":0.005"},
      {"SDA held, 30 Hz", "30", "--stuck-sda", ":9"},
      {"SDA held, 48 Hz", "48", "--stuck-sda", ":9"},
  };
  constexpr double kFirstFault = 3;
  for (const auto& c : cases) {
    LinkDir dir("firmware_on_nano", "unused");
    const std::string truth = dir.path() + "/truth", script = dir.path() + "/motion";
    const std::string hz = c.hz;
    ASSERT_TRUE(WriteFile(
        script, "0 attitude 30 -20\n0 vibration 0.3 " + hz + " 0.3 " + hz + " 0.3 " + hz + "\n"));
    std::vector<std::string> args = {"--stop-after", "8",    "--sensor", "typical",
                                     "--script",     script, "--truth",  truth};
    for (int k = 0; k < 4; ++k) {
      args.push_back(c.option);
      args.push_back(std::to_string(kFirstFault + k * 1.0037) + c.length);
    }
    std::string err;
    ASSERT_TRUE(RunFast(args, &err)) << err;
    const std::vector<TruthRow> rows = ReadTruth(truth);
    double pitch = 0, roll = 0;
    int before = 0;
    for (const TruthRow& r : rows) {
      if (r.t < 1.5 || r.t >= kFirstFault || std::isnan(r.printed_pitch)) continue;
      pitch += r.printed_pitch - r.pitch;
      roll += r.printed_roll - r.roll;
      ++before;
    }
    ASSERT_GT(before, 100) << c.name;
    pitch /= before;
    roll /= before;
    double worst = 0;
    long last = LinesBy(rows, kFirstFault);
    int after = 0;
    for (const TruthRow& r : rows) {
      // Each line once: at the first read after it was printed.
      if (r.t < kFirstFault || r.lines == last) continue;
      last = r.lines;
      ++after;
      worst = std::fmax(worst, std::fabs(r.printed_pitch - r.pitch - pitch));
      worst = std::fmax(worst, std::fabs(r.printed_roll - r.roll - roll));
    }
    EXPECT_GT(after, 50) << c.name;
    EXPECT_LT(worst, 1) << c.name;
  }
}

// Reads from `fd` until a line containing `wanted` has come; the lines read
// (the last one included) go to `lines`. False if the guard runs out.
bool ReadUntil(int fd, const std::string& wanted, std::vector<std::string>* lines) {
  auto give_up = std::chrono::steady_clock::now() + kGuard;
  std::string partial;
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    partial.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
      lines->push_back(partial.substr(0, end));
      partial.erase(0, end + 1);
      if (lines->back().find(wanted) != std::string::npos) return true;
    }
  }
  return false;
}

// The pitch of the last angle line among `lines`.
double LastPitch(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (!it->empty() && (std::isdigit(static_cast<unsigned char>((*it)[0])) || (*it)[0] == '-'))
      return std::atof(it->c_str());
  return NAN;
}

// The level board with a calibration that says its X axis reads 0.1 g too
// much: a level board then shows 5.71 degrees nose down.
BoardCalibration TiltingCalibration() {
  BoardCalibration c = NoBoardCalibration();
  c.accel.offset[0] = 0.1f;
  return c;
}
constexpr double kCalibratedPitch = -5.71;

// Stored through the command line, answered with the record read back,
// applied at once (power-up and two opens: three starts), with the lines going on while it is
// written, and still applied after the reset the next open causes; the EEPROM then holds exactly
// the record. Noise on the line before the command
// changes nothing.
TEST(FirmwareOnNano, ACalibrationIsStoredAndReadBackAfterAReset) {
  LinkDir dir("firmware_on_nano", "nano");
  const std::string eeprom = dir.path() + "/eeprom";
  ASSERT_TRUE(WriteFile(eeprom, std::string(1024, '\xFF')));
  ChildProcess sim(NANO_SIM_PATH,
                   {"--boot-wait", "0.3", "--eeprom", eeprom, "--link", dir.link(), FIRMWARE_ELF});
  ASSERT_EQ(sim.ReadFirstLine(kGuard), dir.link());
  // The tool sends no sequence; the board stores the first with 1.
  uint8_t record[kCalibrationRecordSize], stored[kCalibrationRecordSize];
  EncodeCalibration(TiltingCalibration(), 0, record);
  EncodeCalibration(TiltingCalibration(), 1, stored);
  const std::string hex = HexText(record, sizeof record);
  {
    SlavePort port(dir.link());
    ASSERT_TRUE(port.ok());
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(port.fd(), "\t", &lines));  // the board is up
    EXPECT_NEAR(LastPitch(lines), 0, 0.1);
    std::string noise = "GIROCAL BORRAR\r\n\x01\xFFGIROCAL GUARDAR 00*00\n";
    const std::string command = FrameCommand(std::string(kStoreCommand) + " " + hex);
    noise += command.substr(1);  // its first byte lost
    noise += "\n";
    ASSERT_EQ(write(port.fd(), noise.data(), noise.size()), static_cast<ssize_t>(noise.size()));
    ASSERT_EQ(write(port.fd(), command.data(), command.size()),
              static_cast<ssize_t>(command.size()));
    lines.clear();
    const std::string answer = std::string(kStoreAnswer) + " " + HexText(stored, sizeof stored);
    ASSERT_TRUE(ReadUntil(port.fd(), kStoreAnswer, &lines));
    EXPECT_EQ(lines.back() + "\n", FrameCommand(answer));
    int answers = 0, angles_while_storing = 0;
    for (const std::string& l : lines) {
      answers += l.find("GIROCAL") != std::string::npos;
      angles_while_storing += l.find('\t') != std::string::npos;
    }
    EXPECT_EQ(answers, 1) << "the noise was answered";
    // The store takes a byte's 3.4 ms per byte of the record, some ten
    // lines' time: the lines keep coming meanwhile.
    EXPECT_GE(angles_while_storing, 5);
    // Applied as it is answered: the filter starts again from the corrected
    // gravity, so the very next line shows it (not one trailing towards it).
    lines.clear();
    ASSERT_TRUE(ReadUntil(port.fd(), "\t", &lines));
    EXPECT_NEAR(LastPitch(lines), kCalibratedPitch, 0.1) << "the first line after the answer";
    lines.clear();
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(ReadUntil(port.fd(), "\t", &lines));
    EXPECT_NEAR(LastPitch(lines), kCalibratedPitch, 0.1);
  }
  usleep(300000);  // the simulator sees the port closed
  {
    SlavePort port(dir.link());  // a reset
    ASSERT_TRUE(port.ok());
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadUntil(port.fd(), "\t", &lines));
    ASSERT_TRUE(ReadUntil(port.fd(), "\t", &lines));
    EXPECT_NEAR(LastPitch(lines), kCalibratedPitch, 0.1);
  }
  ASSERT_EQ(sim.Stop(SIGTERM, kGuard), 0) << sim.Stderr();
  SummaryValues summary;
  ASSERT_TRUE(ParseSummary(sim.Stderr(), "nano_sim", &summary)) << sim.Stderr();
  EXPECT_EQ(summary["firmware_starts"], "3") << sim.Stderr();
  EXPECT_EQ(FileContents(eeprom).substr(0, sizeof stored),
            std::string(reinterpret_cast<const char*>(stored), sizeof stored));
}

// Every command as the calibration tool sends it, through the tool's own
// link, answered by the firmware built for the chip (its words and numbers
// come from flash and its own arithmetic there): LEER, MEDIR on the still
// board, GUARDAR, LEER again, BORRAR.
TEST(FirmwareOnNano, AnswersEachCommandOfTheTool) {
  LinkDir dir("firmware_on_nano", "nano");
  ChildProcess sim(NANO_SIM_PATH, {"--boot-wait", "0.3", "--sensor", "typical", "--link",
                                   dir.link(), FIRMWARE_ELF});
  ASSERT_EQ(sim.ReadFirstLine(kGuard), dir.link());
  SerialPort port;
  ASSERT_TRUE(port.Open(dir.link()) && port.Configure(LineSettings()));
  BoardLink board(&port);
  constexpr int kWaitMs = 60000;  // a guard only
  ASSERT_TRUE(board.WaitForBoard(kWaitMs));
  std::string rest;
  ASSERT_EQ(board.Ask(kReadCommand, kReadAnswer, kWaitMs, &rest), BoardLink::kAnswered);
  EXPECT_EQ(rest, kNoRecord);

  ASSERT_EQ(board.Ask(kMeasureCommand, kMeasureAnswer, kWaitMs, &rest), BoardLink::kAnswered);
  Second s;
  ASSERT_TRUE(ParseSecond(rest, &s)) << rest;
  // The typical module lying flat: gravity on Z, its offsets, its gyro's
  // offsets of up to 20 deg/s, and no turn.
  EXPECT_NEAR(s.accel[2], 1, 0.15) << rest;
  EXPECT_NEAR(std::hypot(s.accel[0], s.accel[1]), 0, 0.15) << rest;
  EXPECT_GT(std::fabs(s.gyro[0]) + std::fabs(s.gyro[1]) + std::fabs(s.gyro[2]), 1) << rest;
  PoseMeasure pose;
  EXPECT_EQ(pose.Add(s), PoseMeasure::kDone) << rest;

  uint8_t record[kCalibrationRecordSize], stored[kCalibrationRecordSize];
  EncodeCalibration(TiltingCalibration(), 0, record);
  EncodeCalibration(TiltingCalibration(), 1, stored);
  ASSERT_EQ(board.Ask(std::string(kStoreCommand) + " " + HexText(record, sizeof record),
                      kStoreAnswer, kWaitMs, &rest),
            BoardLink::kAnswered);
  EXPECT_EQ(rest, HexText(stored, sizeof stored));
  // A damaged record is refused at once, and the one in force stays.
  record[10] ^= 0x01;
  EXPECT_EQ(board.Ask(std::string(kStoreCommand) + " " + HexText(record, sizeof record),
                      kStoreAnswer, kWaitMs, &rest),
            BoardLink::kRefused);
  ASSERT_EQ(board.Ask(kReadCommand, kReadAnswer, kWaitMs, &rest), BoardLink::kAnswered);
  EXPECT_EQ(rest, HexText(stored, sizeof stored));
  ASSERT_EQ(board.Ask(kEraseCommand, kEraseAnswer, kWaitMs, &rest), BoardLink::kAnswered);
  EXPECT_EQ(rest, kNoRecord);
  ASSERT_EQ(board.Ask(kReadCommand, kReadAnswer, kWaitMs, &rest), BoardLink::kAnswered);
  EXPECT_EQ(rest, kNoRecord);
  port.CloseAndRelease();
  ASSERT_EQ(sim.Stop(SIGTERM, kGuard), 0) << sim.Stderr();
}

// What the EEPROM holds at power-up: a good record is applied from the
// first line, in either slot, the newer when both hold one; a first-version
// record (older tools) too; an erased EEPROM, a record with one byte
// damaged, or one of another version is no calibration at all.
TEST(FirmwareOnNano, OnlyAGoodRecordIsApplied) {
  const auto bytes = [](const BoardCalibration& c, uint8_t sequence) {
    uint8_t record[kCalibrationRecordSize];
    EncodeCalibration(c, sequence, record);
    return std::string(reinterpret_cast<const char*>(record), sizeof record);
  };
  const std::string good = bytes(TiltingCalibration(), 1);
  const std::string level = bytes(NoBoardCalibration(), 2);
  std::string damaged = good, other = good;
  damaged[20] ^= 0x04;
  other[kRecordVersionAt] = static_cast<char>(kCalibrationVersion + 1);
  // The first version held the accelerometer's floats, as they lie in memory.
  const std::vector<uint8_t> old = OldRecord(TiltingCalibration().accel);
  const std::string first_version(old.begin(), old.end());
  const std::string gap(128 - kCalibrationRecordSize, '\xFF'),
      empty(kCalibrationRecordSize, '\xFF');
  const struct {
    const char* name;
    std::string bytes;
    double pitch;
  } cases[] = {
      {"good", good, kCalibratedPitch},
      {"good, second slot", empty + gap + good, kCalibratedPitch},
      {"newer in the first slot", level + gap + good, 0},
      {"newer in the second slot", bytes(NoBoardCalibration(), 0) + gap + good, kCalibratedPitch},
      {"first version", first_version, kCalibratedPitch},
      {"erased", "", 0},
      {"damaged", damaged, 0},
      {"other version", other, 0},
  };
  for (const auto& c : cases) {
    LinkDir dir("firmware_on_nano", "unused");
    const std::string eeprom = dir.path() + "/eeprom", truth = dir.path() + "/truth";
    ASSERT_TRUE(WriteFile(eeprom, c.bytes + std::string(1024 - c.bytes.size(), '\xFF')));
    std::string err;
    ASSERT_TRUE(RunFast({"--stop-after", "1.5", "--eeprom", eeprom, "--truth", truth}, &err))
        << err;
    const std::vector<TruthRow> rows = ReadTruth(truth);
    ASSERT_FALSE(rows.empty());
    long checked = 0;
    for (const TruthRow& r : rows) {
      if (std::isnan(r.printed_pitch)) continue;
      EXPECT_NEAR(r.printed_pitch, c.pitch, 0.1) << c.name << " at " << r.t;
      ++checked;
    }
    EXPECT_GT(checked, 100) << c.name;
  }
}

// Each of the sensor's samples (a perfect sensor latches one every 5 ms of
// simulated time, from 0 on) is read once, within a fraction of a
// millisecond of its coming, whether or not a calibration is stored (its
// arithmetic makes every line's work longer).
TEST(FirmwareOnNano, ReadsEachSampleAsSoonAsTheSensorHasIt) {
  for (const bool calibrated : {false, true}) {
    LinkDir dir("firmware_on_nano", "unused");
    const std::string eeprom = dir.path() + "/eeprom", truth = dir.path() + "/truth";
    std::string image(1024, '\xFF');
    if (calibrated) {
      uint8_t record[kCalibrationRecordSize];
      EncodeCalibration(TypicalCalibration(), 1, record);
      image.replace(kSlotAddress[0], sizeof record, reinterpret_cast<const char*>(record),
                    sizeof record);
    }
    ASSERT_TRUE(WriteFile(eeprom, image));
    std::string err;
    ASSERT_TRUE(RunFast(
        {"--stop-after", "3", "--sensor", "perfect", "--eeprom", eeprom, "--truth", truth}, &err))
        << err;
    const std::vector<TruthRow> rows = ReadTruth(truth);
    long checked = 0;
    double latest = 0;
    long last_sample = -1;
    for (const TruthRow& r : rows) {
      if (r.t < 1) continue;
      const long sample = std::lround(std::floor(r.t / 0.005));
      latest = std::fmax(latest, r.t - sample * 0.005);
      if (last_sample >= 0) {
        EXPECT_EQ(sample, last_sample + 1) << calibrated << " at " << r.t;
      }
      last_sample = sample;
      ++checked;
    }
    EXPECT_GT(checked, 350) << calibrated;
    EXPECT_LT(latest, 0.0005) << calibrated << ": read that long after its sample";
  }
}

}  // namespace

// What the board does with the calibration tool's commands, on the PC: a
// fake EEPROM and serial line, the board's own handling, and the tool's own
// reading of the answers (its frame reader, its parser and its judge of
// stillness).

#include "firmware/giroscopio/command_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "calibration/board_link.h"
#include "calibration/stillness.h"
#include "calibration/turns.h"
#include "firmware/giroscopio/calibration.h"
#include "firmware/giroscopio/command.h"
#include "tests/support/calibration_records.h"
#include "tests/support/fake_eeprom.h"

namespace {

// The fake board: its EEPROM (fake_eeprom), and what went out on the
// serial line.
std::string sent;

void WriteSerial(char c) { sent.push_back(c); }

std::string Record(const BoardCalibration& c, uint8_t sequence) {
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(c, sequence, record);
  return HexText(record, sizeof record);
}

class CommandHandlerTest : public ::testing::Test {
 protected:
  CommandHandlerTest()
      : handler_({fake_eeprom::Read, fake_eeprom::Ready, fake_eeprom::Write, WriteSerial}) {
    fake_eeprom::Erase();
    sent.clear();
    handler_.Load();
  }

  // The answers sent since the last call, as the tool reads them: the
  // words of each framed line. Anything else on the line fails the test.
  std::vector<std::string> Answers() {
    std::vector<std::string> found;
    FrameReader reader;
    size_t lines = 0;
    for (char c : sent) {
      if (reader.Feed(static_cast<uint8_t>(c))) found.push_back(reader.words());
      lines += c == '\n';
    }
    EXPECT_EQ(found.size(), lines) << "not a framed line: " << sent;
    EXPECT_TRUE(sent.empty() || sent.back() == '\n') << sent;
    sent.clear();
    return found;
  }

  // Runs a store to its end, the EEPROM busy between writes as the chip's
  // is; false when it takes more than a store's steps.
  bool FinishStore() {
    for (int step = 0; step <= kStoreSteps; ++step) {
      fake_eeprom::ready = false;
      if (handler_.Step()) return false;  // nothing while the EEPROM is busy
      fake_eeprom::ready = true;
      if (handler_.Step()) return true;
    }
    return false;
  }

  CommandHandler handler_;
};

TEST_F(CommandHandlerTest, ReadAnswersTheRecordInForceOrNone) {
  EXPECT_FALSE(handler_.Run("LEER"));
  EXPECT_EQ(Answers(), std::vector<std::string>{"LEIDO NINGUNA"});
  // A record in the second slot, as an earlier store left it.
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(TypicalCalibration(), 5, record);
  std::memcpy(fake_eeprom::bytes + kSlotAddress[1], record, sizeof record);
  handler_.Load();
  EXPECT_TRUE(SameAsStored(handler_.calibration(), TypicalCalibration()));
  handler_.Run("LEER");
  EXPECT_EQ(Answers(), std::vector<std::string>{"LEIDO " + Record(TypicalCalibration(), 5)});
  // Other words, or more of them, are no command: nothing answered,
  // nothing written, no measurement started.
  for (const char* words : {"LEER X", "LEERX", "LEE", "", "leer", "MEDIR 1", "MEDIRLEER",
                            "BORRAR YA", "BORRARX", "GUARDARX 00", "CAL"}) {
    EXPECT_FALSE(handler_.Run(words)) << words;
    for (int i = 0; i < kLinesPerMeasure + 1; ++i) {
      const float accel[3] = {0, 0, 1}, gyro[3] = {0, 0, 0};
      handler_.Sample(accel, gyro);
    }
    EXPECT_FALSE(handler_.Step()) << words;
    EXPECT_EQ(Answers(), std::vector<std::string>{}) << words;
  }
  EXPECT_EQ(fake_eeprom::writes, 0);
}

// A second of lines from a board: gravity plus a typical module's offsets
// and noise, a bench that may shake, and a board that may turn about one
// axis (a bump of rate peaking at `turn` deg/s over the second).
struct Motion {
  const char* name;
  double shake;  // g, standard deviation of each axis
  int axis;      // the axis turned about
  double turn;   // deg/s at the bump's peak
};

struct Line {
  float accel[3], gyro[3];
};

std::vector<Line> Lines(const Motion& m) {
  std::mt19937 random(7);
  std::normal_distribution<double> accel_noise(0, 0.002 + m.shake), gyro_noise(0, 0.05);
  std::vector<Line> lines;
  double angle = 0;  // degrees turned so far
  for (int i = 0; i < kLinesPerMeasure; ++i) {
    const double rate = m.turn * std::sin(M_PI * (i + 0.5) / kLinesPerMeasure);
    angle += rate / kLinesPerMeasure;
    const double a = angle * M_PI / 180;
    // Gravity in the board's axes, turned about X or Y (about Z it stays).
    double g[3] = {0.0, 0.0, 1.0};
    if (m.axis == 0) {
      g[1] = std::sin(a);
      g[2] = std::cos(a);
    } else if (m.axis == 1) {
      g[0] = -std::sin(a);
      g[2] = std::cos(a);
    }
    const double offset[3] = {0.04, -0.03, 0.05}, gyro_offset[3] = {15.0, -20.0, 10.0};
    Line l;
    for (int k = 0; k < 3; ++k) {
      l.accel[k] = static_cast<float>(g[k] + offset[k] + accel_noise(random));
      l.gyro[k] =
          static_cast<float>(gyro_offset[k] + (k == m.axis ? rate : 0) + gyro_noise(random));
    }
    lines.push_back(l);
  }
  return lines;
}

// MEDIR on a still board, a shaking bench and a board that turns a little:
// one answer, after exactly a measurement's lines, with the means, the
// spread and the range those lines have; and the tool's judge takes the
// still board, measures the shaking one longer and refuses the turning one.
TEST_F(CommandHandlerTest, MeasureAnswersWhatTheLinesHadAndTheToolJudgesIt) {
  const struct {
    Motion motion;
    PoseMeasure::Verdict verdict;
  } cases[] = {
      {{"still", 0, 0, 0}, PoseMeasure::kDone},
      {{"shaking bench", 0.03, 0, 0}, PoseMeasure::kMore},
      {{"tilted by 4 degrees about X", 0, 0, 6}, PoseMeasure::kTurned},
      {{"turned by 4 degrees about Z, flat", 0, 2, 6}, PoseMeasure::kTurned},
  };
  for (const auto& c : cases) {
    const std::vector<Line> lines = Lines(c.motion);
    // Lines before the command are not measured.
    handler_.Sample(lines[1].accel, lines[1].gyro);
    EXPECT_FALSE(handler_.Run("MEDIR"));
    for (size_t i = 0; i + 1 < lines.size(); ++i) handler_.Sample(lines[i].accel, lines[i].gyro);
    EXPECT_EQ(Answers(), std::vector<std::string>{}) << c.motion.name << ": answered early";
    handler_.Sample(lines.back().accel, lines.back().gyro);
    const std::vector<std::string> answers = Answers();
    ASSERT_EQ(answers.size(), 1u) << c.motion.name;
    const char* numbers = AfterWord(answers[0].c_str(), kMeasureAnswer);
    ASSERT_NE(numbers, nullptr) << answers[0];
    Second s;
    ASSERT_TRUE(ParseSecond(numbers, &s)) << answers[0];

    // What the lines had, worked out here in double.
    double spread = 0, range = 0;
    for (int k = 0; k < 3; ++k) {
      double sum = 0, sq = 0, gyro = 0, lo = INFINITY, hi = -INFINITY;
      for (const Line& l : lines) {
        sum += l.accel[k];
        sq += static_cast<double>(l.accel[k]) * l.accel[k];
        gyro += l.gyro[k];
        lo = std::fmin(lo, l.gyro[k]);
        hi = std::fmax(hi, l.gyro[k]);
      }
      const double mean = sum / lines.size();
      EXPECT_NEAR(s.accel[k], mean, 2e-4) << c.motion.name << " axis " << k;
      EXPECT_NEAR(s.gyro[k], gyro / lines.size(), 2e-4) << c.motion.name << " axis " << k;
      spread = std::fmax(spread, std::sqrt(sq / lines.size() - mean * mean));
      range = std::fmax(range, hi - lo);
    }
    EXPECT_NEAR(s.spread, spread, 2e-4) << c.motion.name;
    EXPECT_NEAR(s.gyro_range, range, 2e-4) << c.motion.name;

    PoseMeasure pose;
    EXPECT_EQ(pose.Add(s), c.verdict) << c.motion.name << ": " << answers[0];
    // One answer per command: the lines after it are not measured.
    for (const Line& l : lines) handler_.Sample(l.accel, l.gyro);
    EXPECT_EQ(Answers(), std::vector<std::string>{}) << c.motion.name;
  }
  // A sensor lost during a measurement: no answer from it (the tool asks
  // again), and the next MEDIR measures afresh.
  const std::vector<Line> lines = Lines({"still", 0, 0, 0});
  handler_.Run("MEDIR");
  for (int i = 0; i < 10; ++i) handler_.Sample(lines[i].accel, lines[i].gyro);
  handler_.StopMeasuring();
  for (const Line& l : lines) handler_.Sample(l.accel, l.gyro);
  EXPECT_EQ(Answers(), std::vector<std::string>{});
  handler_.Run("MEDIR");
  for (const Line& l : lines) handler_.Sample(l.accel, l.gyro);
  EXPECT_EQ(Answers().size(), 1u);
}

// MUESTREAR: each line's means in counts, rounded to the nearest, for the
// next kSampleLines lines, numbered on, read by the tool's own parser; none
// once the sensor is lost.
TEST_F(CommandHandlerTest, SampleSendsTheLinesReadingsInCounts) {
  // Four readings' sums: means of 2.25, -2.25, 2.5, -2.5, the extremes.
  const int32_t sums[6] = {9, -9, 10, -10, 32767 * 4, -32768 * 4};
  const int16_t means[6] = {2, -2, 3, -2, 32767, -32768};
  handler_.Counts(sums, 4);
  EXPECT_EQ(Answers(), std::vector<std::string>{}) << "not asked";
  EXPECT_FALSE(handler_.Run("MUESTREAR"));
  for (int i = 0; i < kSampleLines + 5; ++i) handler_.Counts(sums, 4);
  const std::vector<std::string> answers = Answers();
  ASSERT_EQ(answers.size(), static_cast<size_t>(kSampleLines));
  for (size_t i = 0; i < answers.size(); ++i) {
    const char* words = AfterWord(answers[i].c_str(), kSampleAnswer);
    ASSERT_NE(words, nullptr) << answers[i];
    Sample s;
    ASSERT_TRUE(ParseSample(words, &s)) << answers[i];
    EXPECT_EQ(s.number, i);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(s.accel[k], means[k]) << answers[i];
      EXPECT_EQ(s.gyro[k], means[k + 3]) << answers[i];
    }
  }
  handler_.Run("MUESTREAR");
  handler_.Counts(sums, 4);
  handler_.StopMeasuring();
  handler_.Counts(sums, 4);
  EXPECT_EQ(Answers().size(), 1u);
}

// GUARDAR with a good record: stored a byte per step while the EEPROM is
// ready, with the next sequence number in the slot not in force, then in
// force and answered as read back. Meanwhile LEER is answered and another
// GUARDAR or a BORRAR is ignored.
TEST_F(CommandHandlerTest, StoreWritesTheRecordAndAnswersItReadBack) {
  EXPECT_FALSE(handler_.Run(("GUARDAR " + Record(TypicalCalibration(), 0)).c_str()));
  EXPECT_EQ(Answers(), std::vector<std::string>{});
  EXPECT_EQ(fake_eeprom::writes, 0) << "written before the loop's steps";
  EXPECT_FALSE(handler_.Step());  // the first write
  handler_.Run("LEER");
  handler_.Run(("GUARDAR " + Record(NoBoardCalibration(), 0)).c_str());
  handler_.Run("BORRAR");
  EXPECT_EQ(Answers(), std::vector<std::string>{"LEIDO NINGUNA"});
  ASSERT_TRUE(FinishStore());
  EXPECT_EQ(fake_eeprom::writes, kStoreSteps);
  EXPECT_EQ(Answers(), std::vector<std::string>{"GUARDADO " + Record(TypicalCalibration(), 1)});
  EXPECT_TRUE(SameAsStored(handler_.calibration(), TypicalCalibration()));
  EXPECT_EQ(HexText(fake_eeprom::bytes + kSlotAddress[0], kCalibrationRecordSize),
            Record(TypicalCalibration(), 1));
  // The next store goes to the other slot, the first kept as it was.
  BoardCalibration next = TypicalCalibration();
  next.accel.offset[1] = 0.02f;
  handler_.Run(("GUARDAR " + Record(next, 0)).c_str());
  ASSERT_TRUE(FinishStore());
  EXPECT_EQ(Answers(), std::vector<std::string>{"GUARDADO " + Record(next, 2)});
  EXPECT_TRUE(SameAsStored(handler_.calibration(), next));
  EXPECT_EQ(HexText(fake_eeprom::bytes + kSlotAddress[1], kCalibrationRecordSize), Record(next, 2));
  EXPECT_EQ(HexText(fake_eeprom::bytes + kSlotAddress[0], kCalibrationRecordSize),
            Record(TypicalCalibration(), 1));
  EXPECT_FALSE(handler_.Step()) << "a store ended twice";
}

// GUARDAR with anything but a good record of this version, in hex: refused
// at once, nothing written, the calibration in force kept.
TEST_F(CommandHandlerTest, StoreRefusesADamagedRecordOrBadHex) {
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(TypicalCalibration(), 0, record);
  const std::string good = HexText(record, sizeof record);
  uint8_t damaged[kCalibrationRecordSize];
  std::memcpy(damaged, record, sizeof damaged);
  damaged[20] ^= 0x10;
  // A first-version record, sound: read, but never stored again.
  std::vector<uint8_t> old = OldRecord(TypicalCalibration().accel);
  old.resize(kCalibrationRecordSize, 0xFF);
  const std::string cases[] = {
      HexText(damaged, sizeof damaged),
      HexText(old.data(), kCalibrationRecordSize),
      good.substr(2),        // a byte short
      good + "00",           // a byte more
      good.substr(1),        // a digit short
      "G" + good.substr(1),  // not hex
      " " + good,            // two spaces
      good.substr(0, 10),    // cut short
      "",                    // nothing
  };
  for (const std::string& hex : cases) {
    EXPECT_FALSE(handler_.Run(("GUARDAR " + hex).c_str())) << hex;
    EXPECT_EQ(Answers(), std::vector<std::string>{"ERROR"}) << hex;
    EXPECT_FALSE(handler_.Step()) << hex;
    EXPECT_EQ(fake_eeprom::writes, 0) << hex;
    EXPECT_TRUE(SameAsStored(handler_.calibration(), NoBoardCalibration())) << hex;
  }
  handler_.Run("GUARDAR");
  EXPECT_EQ(Answers(), std::vector<std::string>{"ERROR"});
}

// BORRAR: no calibration in force at once, and none after a reset, with
// both slots filled before it.
TEST_F(CommandHandlerTest, EraseLeavesNoCalibration) {
  for (float by : {0.01f, 0.02f}) {
    BoardCalibration c = TypicalCalibration();
    c.accel.offset[1] = by;
    handler_.Run(("GUARDAR " + Record(c, 0)).c_str());
    ASSERT_TRUE(FinishStore());
  }
  Answers();
  fake_eeprom::writes = 0;
  EXPECT_TRUE(handler_.Run("BORRAR"));
  EXPECT_EQ(Answers(), std::vector<std::string>{"BORRADO NINGUNA"});
  EXPECT_TRUE(SameAsStored(handler_.calibration(), NoBoardCalibration()));
  EXPECT_EQ(fake_eeprom::writes, 2);
  BoardCalibration c;
  uint8_t sequence;
  EXPECT_EQ(LoadStored(fake_eeprom::Read, &c, &sequence), -1) << "a calibration is left";
  handler_.Load();  // a reset
  handler_.Run("LEER");
  EXPECT_EQ(Answers(), std::vector<std::string>{"LEIDO NINGUNA"});
}

}  // namespace

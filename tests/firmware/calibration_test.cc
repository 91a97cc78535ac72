// The calibration record the board keeps in EEPROM, its two slots (a
// store cut at any byte, on a fake EEPROM), and the framing of the command
// lines it accepts and answers: built for the PC, as the firmware and the
// calibration tool both use them.

#include "firmware/giroscopio/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/board_link.h"
#include "firmware/giroscopio/command.h"
#include "tests/support/calibration_records.h"
#include "tests/support/fake_eeprom.h"

namespace {

TEST(CalibrationRecord, ReadsBackWhatWasStoredAndAppliesIt) {
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(TypicalCalibration(), 7, record);
  BoardCalibration back = NoBoardCalibration();
  uint8_t sequence = 0;
  ASSERT_TRUE(DecodeCalibration(record, sizeof record, &back, &sequence));
  EXPECT_TRUE(SameAsStored(back, TypicalCalibration()));
  EXPECT_EQ(sequence, 7);
  // corrected = matrix * (raw - offset): what the typical module reads
  // lying on its left side (gravity on +Y) is corrected back to it.
  const float raw[3] = {0.04f + 0.02f * 1.03f, -0.04f + 0.97f, 0.05f - 0.02f * 1.03f};
  float out[3];
  ApplyCalibration(back.accel, raw, out);
  EXPECT_NEAR(out[0], 0, 1e-4);
  EXPECT_NEAR(out[1], 1, 1e-4);
  EXPECT_NEAR(out[2], 0, 1e-4);
  // Without a gyro offset: none read back, whatever the fields held.
  BoardCalibration no_gyro = TypicalCalibration();
  no_gyro.has_gyro = false;
  EncodeCalibration(no_gyro, 8, record);
  ASSERT_TRUE(DecodeCalibration(record, sizeof record, &back, &sequence));
  EXPECT_FALSE(back.has_gyro);
  EXPECT_EQ(back.gyro_offset[0], 0.0f);
  // A second-version record: its accelerometer and gyro offset, exactly,
  // and no gyro matrix.
  const std::vector<uint8_t> second = Version2Record(TypicalCalibration(), 9);
  ASSERT_TRUE(DecodeCalibration(second.data(), kRecordRoom, &back, &sequence));
  EXPECT_EQ(sequence, 9);
  EXPECT_TRUE(back.has_gyro);
  EXPECT_FALSE(back.has_gyro_matrix);
  EXPECT_EQ(back.gyro_offset[1], TypicalCalibration().gyro_offset[1]);
  EXPECT_EQ(back.accel.matrix[1][1], TypicalCalibration().accel.matrix[1][1]);
  EXPECT_EQ(back.gyro_matrix[0][1], 0.0f);
  EXPECT_FALSE(StorableRecord(second.data()));
  // A first-version record: its accelerometer, no gyro, sequence 0.
  std::vector<uint8_t> old = OldRecord(TypicalCalibration().accel);
  old.resize(kRecordRoom, 0xFF);
  ASSERT_TRUE(DecodeCalibration(old.data(), kRecordRoom, &back, &sequence));
  const AccelCalibration typical = TypicalCalibration().accel;
  EXPECT_EQ(std::memcmp(&back.accel, &typical, sizeof back.accel), 0);
  EXPECT_FALSE(back.has_gyro);
  EXPECT_EQ(sequence, 0);
  // Read, but never stored again as it is: a store is of this version.
  EXPECT_FALSE(StorableRecord(old.data()));
  EncodeCalibration(TypicalCalibration(), 3, record);
  EXPECT_TRUE(StorableRecord(record));
}

// Erased, damaged anywhere, another version, or values no module needs:
// "no calibration", and what the caller had stays untouched.
TEST(CalibrationRecord, AnythingButAGoodRecordIsNoCalibration) {
  uint8_t good[kCalibrationRecordSize];
  EncodeCalibration(TypicalCalibration(), 1, good);
  uint8_t erased[kCalibrationRecordSize];
  std::memset(erased, 0xFF, sizeof erased);
  uint8_t zeros[kCalibrationRecordSize] = {};
  auto expect_none = [](const uint8_t* record, const std::string& what) {
    const BoardCalibration none = NoBoardCalibration();
    BoardCalibration c = none;
    uint8_t sequence = 99;
    EXPECT_FALSE(DecodeCalibration(record, kCalibrationRecordSize, &c, &sequence)) << what;
    EXPECT_TRUE(SameAsStored(c, none)) << what;
    EXPECT_EQ(sequence, 99) << what;
  };
  expect_none(erased, "erased");
  expect_none(zeros, "zeros");
  // Every byte, each bit flipped: the checksum (or the magic) catches it.
  for (uint8_t i = 0; i < kCalibrationRecordSize; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      uint8_t damaged[kCalibrationRecordSize];
      std::memcpy(damaged, good, sizeof damaged);
      damaged[i] ^= static_cast<uint8_t>(1 << bit);
      expect_none(damaged, "byte " + std::to_string(i) + " bit " + std::to_string(bit));
    }
  }
  // A well-formed record of another version.
  uint8_t other[kCalibrationRecordSize];
  std::memcpy(other, good, sizeof other);
  other[kRecordVersionAt] = kCalibrationVersion + 1;
  PutCrc(other, kCalibrationRecordSize);
  expect_none(other, "version");
  // Well-formed, but nothing a real module could need.
  const struct {
    const char* what;
    void (*spoil)(BoardCalibration*);
  } implausible[] = {
      {"offset", [](BoardCalibration* c) { c->accel.offset[1] = 0.5f; }},
      {"scale", [](BoardCalibration* c) { c->accel.matrix[2][2] = 1.6f; }},
      {"cross-axis", [](BoardCalibration* c) { c->accel.matrix[0][2] = 0.3f; }},
      {"NaN", [](BoardCalibration* c) { c->accel.matrix[1][1] = std::nanf(""); }},
      {"gyro offset", [](BoardCalibration* c) { c->gyro_offset[2] = 40.0f; }},
      {"gyro NaN", [](BoardCalibration* c) { c->gyro_offset[0] = std::nanf(""); }},
      {"gyro scale", [](BoardCalibration* c) { c->gyro_matrix[1][1] = 0.7f; }},
      {"gyro cross-axis", [](BoardCalibration* c) { c->gyro_matrix[2][1] = -0.2f; }},
      {"gyro matrix NaN", [](BoardCalibration* c) { c->gyro_matrix[0][2] = std::nanf(""); }},
  };
  for (const auto& p : implausible) {
    BoardCalibration c = TypicalCalibration();
    p.spoil(&c);
    uint8_t record[kCalibrationRecordSize];
    EncodeCalibration(c, 1, record);
    expect_none(record, p.what);
  }
}

// Stores `c` as the firmware does, one write after another, and stops
// after `cut` writes (all of them if larger), the byte being written then
// left as `torn` (what a byte whose write was cut may hold). Returns
// whether the store is whole (the torn byte may happen to be the right
// one).
bool Store(const BoardCalibration& c, int cut = 1000, uint8_t torn = 0xFF) {
  uint8_t record[kCalibrationRecordSize];
  uint16_t address;
  EncodeCalibration(c, 0, record);
  PrepareStore(fake_eeprom::Read, record, &address);
  for (uint8_t step = 0; step < kStoreSteps; ++step) {
    uint8_t offset, value;
    StoreWrite(record, step, &offset, &value);
    if (step == cut) {
      fake_eeprom::bytes[address + offset] = torn;
      return step == kStoreSteps - 1 && torn == value;
    }
    fake_eeprom::bytes[address + offset] = value;
  }
  return true;
}

BoardCalibration Shifted(float by) {
  BoardCalibration c = TypicalCalibration();
  c.accel.offset[0] += by;
  c.gyro_offset[2] += by;
  return c;
}

// A power loss at any byte of a store, the byte then being written torn
// to anything, leaves the old calibration in force or the new one, never
// a damaged one; the next store works. Through many stores, so that both
// slots and the sequence's wrap are crossed, from an erased EEPROM and
// from one with a first-version record.
TEST(CalibrationSlots, APowerLossAtAnyByteLeavesTheOldOrTheNew) {
  for (const bool old_first : {false, true}) {
    fake_eeprom::Erase();
    BoardCalibration in_force = NoBoardCalibration();
    if (old_first) {
      const std::vector<uint8_t> old = OldRecord(TypicalCalibration().accel);
      std::memcpy(fake_eeprom::bytes, old.data(), old.size());
      in_force.accel = TypicalCalibration().accel;
    }
    for (int store = 0; store < 300; ++store) {
      const BoardCalibration next = Shifted(0.0001f * static_cast<float>(store % 50 + 1));
      for (int cut = 0; cut <= kStoreSteps; ++cut) {
        for (const uint8_t torn : {uint8_t{0xFF}, uint8_t{0x00}, uint8_t{0x5A}, uint8_t{'G'}}) {
          uint8_t saved[sizeof fake_eeprom::bytes];
          std::memcpy(saved, fake_eeprom::bytes, sizeof saved);
          const bool done = Store(next, cut, torn);
          BoardCalibration c;
          uint8_t sequence;
          LoadStored(fake_eeprom::Read, &c, &sequence);
          ASSERT_TRUE(SameAsStored(c, done ? next : in_force))
              << "store " << store << " cut at " << cut << " torn " << int(torn);
          std::memcpy(fake_eeprom::bytes, saved, sizeof saved);
        }
      }
      Store(next);
      in_force = next;
    }
  }
}

// Erasing: none in force after it, and a power loss between its two
// writes leaves the calibration in force, not the one before it.
TEST(CalibrationSlots, ErasingLeavesNoneOrTheOneInForce) {
  fake_eeprom::Erase();
  BoardCalibration c;
  uint8_t sequence;
  EXPECT_EQ(LoadStored(fake_eeprom::Read, &c, &sequence), -1);
  Store(Shifted(0.001f));
  Store(Shifted(0.002f));
  ASSERT_GE(LoadStored(fake_eeprom::Read, &c, &sequence), 0);
  ASSERT_TRUE(SameAsStored(c, Shifted(0.002f)));
  uint16_t address[2];
  EraseOrder(fake_eeprom::Read, address);
  fake_eeprom::bytes[address[0]] = 0xFF;
  LoadStored(fake_eeprom::Read, &c, &sequence);
  EXPECT_TRUE(SameAsStored(c, Shifted(0.002f))) << "an older calibration came back";
  fake_eeprom::bytes[address[1]] = 0xFF;
  EXPECT_EQ(LoadStored(fake_eeprom::Read, &c, &sequence), -1);
  EXPECT_TRUE(SameAsStored(c, NoBoardCalibration()));
  // And storing again after it.
  Store(Shifted(0.003f));
  LoadStored(fake_eeprom::Read, &c, &sequence);
  EXPECT_TRUE(SameAsStored(c, Shifted(0.003f)));
}

// A framed line as the tool sends it.
std::string Frame(const std::string& words) { return FrameCommand(words); }

// Feeds `bytes`; the words of each framed line found, one per element.
std::vector<std::string> Commands(FrameReader* reader, const std::string& bytes) {
  std::vector<std::string> found;
  for (char c : bytes)
    if (reader->Feed(static_cast<uint8_t>(c))) found.push_back(reader->words());
  return found;
}

TEST(CommandFrame, OnlyWholeWellFramedLinesAreCommands) {
  // Written as the checksum's definition gives it, not by this code.
  EXPECT_EQ(Frame("LEER"), "GIROCAL LEER*28\r\n");
  FrameReader r;
  EXPECT_EQ(Commands(&r, Frame("LEER")), std::vector<std::string>{"LEER"});
  // LF alone ends a line too; a command right after noise that ended in a
  // line end still counts.
  std::string lf = Frame("MEDIR");
  lf.erase(lf.size() - 2, 1);
  EXPECT_EQ(Commands(&r, "\x01\xfe garbage\n" + lf), std::vector<std::string>{"MEDIR"});

  const std::string good = Frame("BORRAR");
  std::string wrong_crc = good;
  wrong_crc[wrong_crc.size() - 3] = wrong_crc[wrong_crc.size() - 3] == '0' ? '1' : '0';
  const std::string cases[] = {
      "BORRAR\r\n",                                          // no frame at all
      "X" + good,                                            // noise before the start, same line
      wrong_crc,                                             // checksum
      "GIROCAL BORRAR\r\n",                                  // none
      "GIROCAL BORRAR*1\r\n",                                // one digit
      "girocal " + good.substr(8),                           // the start is exact
      "GIROCAL BOR\x03RAR*" + good.substr(good.size() - 4),  // a control byte inside
      "GIROCAL " + std::string(200, 'A') + "*00\r\n",        // too long
      good.substr(0, good.size() - 5) + "#" + good.substr(good.size() - 4),  // no '*'
  };
  for (const std::string& c : cases) {
    EXPECT_TRUE(Commands(&r, c).empty()) << c;
  }
  // Noise with no line end leaves the reader in the middle of a line: the
  // next line end closes that (bad) line, and the next frame counts.
  EXPECT_TRUE(Commands(&r, "\xff\xff" + good).empty());
  EXPECT_EQ(Commands(&r, good), std::vector<std::string>{"BORRAR"});
  // An overlong line does not leak into the next one.
  EXPECT_TRUE(Commands(&r, std::string(300, 'Z') + good.substr(0, 10)).empty());
  EXPECT_TRUE(Commands(&r, good.substr(10)).empty());
  EXPECT_EQ(Commands(&r, good), std::vector<std::string>{"BORRAR"});
}

// A whole calibration record in hex fits a line, the command and the
// answer, and is read back.
TEST(CommandFrame, CarriesARecordInHex) {
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(TypicalCalibration(), 1, record);
  const std::string hex = HexText(record, sizeof record);
  ASSERT_EQ(hex.size(), 2u * sizeof record);
  EXPECT_EQ(hex.substr(0, 4), "4743") << "the magic";
  FrameReader r;
  // The board's answer, the longest line, with the record read back.
  EXPECT_EQ(Commands(&r, Frame("GUARDADO " + hex)), std::vector<std::string>{"GUARDADO " + hex});
  const auto found = Commands(&r, Frame("GUARDAR " + hex));
  ASSERT_EQ(found.size(), 1u);
  uint8_t back[kCalibrationRecordSize];
  const char* argument = AfterWord(found[0].c_str(), kStoreCommand);
  ASSERT_NE(argument, nullptr);
  ASSERT_TRUE(ParseHex(argument, back, sizeof back));
  EXPECT_EQ(std::memcmp(back, record, sizeof back), 0);
  EXPECT_FALSE(ParseHex(hex.substr(2).c_str(), back, sizeof back));
  EXPECT_FALSE(ParseHex((hex + "00").c_str(), back, sizeof back));
  EXPECT_FALSE(ParseHex(("G" + hex.substr(1)).c_str(), back, sizeof back));
}

// The numbers of an answer, four decimals, as the tool reads them back.
TEST(CommandFrame, WritesNumbersWithFourDecimals) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, " 0.0000"},         {0.04f, " 0.0400"},
      {-0.01234f, " -0.0123"},                           // below one, the sign kept
      {-0.5f, " -0.5000"},       {0.99996f, " 1.0000"},  // rounding carries into the units
      {-19.99996f, " -20.0000"}, {249.98f, " 249.9800"},
      {1e6f, " 99999.0000"},  // no number overflows the line
      {-1e6f, " -99999.0000"},   {std::nanf(""), " -99999.0000"},
  };
  for (const auto& c : cases) {
    std::string line;
    FrameWriter w([](void* to, char ch) { static_cast<std::string*>(to)->push_back(ch); }, &line);
    w.Add("N");
    w.AddNumber(c.value);
    w.End();
    EXPECT_EQ(line, FrameCommand(std::string("N") + c.text)) << c.value;
  }
  // Whole, with its checksum as defined.
  std::string line;
  FrameWriter w([](void* to, char ch) { static_cast<std::string*>(to)->push_back(ch); }, &line);
  w.AddWord(kMeasureAnswer);
  w.AddNumber(0.04f);
  w.AddNumber(-1.0f);
  w.End();
  EXPECT_EQ(line, "GIROCAL MEDIDO 0.0400 -1.0000*67\r\n");
}

// Both sides of the line share these, so a test that uses them on both
// sides cannot see them change: the published check values pin them.
TEST(Checksums, GiveThePublishedCheckValues) {
  const char check[] = "123456789";
  EXPECT_EQ(Crc8(check, 9), 0xF4);  // CRC-8 (poly 0x07, start 0)
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);  // CRC-16/CCITT-FALSE
}

}  // namespace

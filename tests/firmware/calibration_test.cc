// The calibration record the board keeps in EEPROM, and the framing of the
// command lines it accepts: built for the PC, as the firmware and the
// calibration tool both use them.

#include "firmware/giroscopio/calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/giroscopio/command.h"

namespace {

AccelCalibration Typical() {
  AccelCalibration c = NoCalibration();
  c.offset[0] = 0.04f;
  c.offset[1] = -0.04f;
  c.offset[2] = 0.05f;
  c.matrix[0][0] = 0.97f;
  c.matrix[0][1] = 0.02f;
  c.matrix[1][1] = 1.03f;
  c.matrix[2][0] = -0.02f;
  c.matrix[2][2] = 1.01f;
  return c;
}

TEST(CalibrationRecord, ReadsBackWhatWasStoredAndAppliesIt) {
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(Typical(), record);
  AccelCalibration back = NoCalibration();
  ASSERT_TRUE(DecodeCalibration(record, &back));
  const AccelCalibration stored = Typical();
  EXPECT_EQ(std::memcmp(&back, &stored, sizeof back), 0);
  // corrected = matrix * (raw - offset)
  const float raw[3] = {0.04f, 0.96f, 0.05f};
  float out[3];
  ApplyCalibration(back, raw, out);
  EXPECT_NEAR(out[0], 0.97 * 0 + 0.02 * 1.0, 1e-6);
  EXPECT_NEAR(out[1], 1.03, 1e-6);
  EXPECT_NEAR(out[2], -0.02 * 0 + 1.01 * 0, 1e-6);
}

// Erased, damaged anywhere, another version, or values no module needs:
// "no calibration", and what the caller had stays untouched.
TEST(CalibrationRecord, AnythingButAGoodRecordIsNoCalibration) {
  uint8_t good[kCalibrationRecordSize];
  EncodeCalibration(Typical(), good);
  uint8_t erased[kCalibrationRecordSize];
  std::memset(erased, 0xFF, sizeof erased);
  uint8_t zeros[kCalibrationRecordSize] = {};
  auto expect_none = [](const uint8_t* record, const std::string& what) {
    const AccelCalibration none = NoCalibration();
    AccelCalibration c = none;
    EXPECT_FALSE(DecodeCalibration(record, &c)) << what;
    EXPECT_EQ(std::memcmp(&c, &none, sizeof c), 0) << what;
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
  other[2] = kCalibrationVersion + 1;
  const uint16_t crc = Crc16(other, kCalibrationRecordSize - 2);
  other[kCalibrationRecordSize - 2] = static_cast<uint8_t>(crc >> 8);
  other[kCalibrationRecordSize - 1] = static_cast<uint8_t>(crc);
  expect_none(other, "version");
  // Well-formed, but nothing a real module could need.
  const struct {
    const char* what;
    void (*spoil)(AccelCalibration*);
  } implausible[] = {
      {"offset", [](AccelCalibration* c) { c->offset[1] = 0.5f; }},
      {"scale", [](AccelCalibration* c) { c->matrix[2][2] = 1.6f; }},
      {"cross-axis", [](AccelCalibration* c) { c->matrix[0][2] = 0.3f; }},
      {"NaN", [](AccelCalibration* c) { c->matrix[1][1] = std::nanf(""); }},
  };
  for (const auto& p : implausible) {
    AccelCalibration c = Typical();
    p.spoil(&c);
    uint8_t record[kCalibrationRecordSize];
    EncodeCalibration(c, record);
    expect_none(record, p.what);
  }
}

// A framed line as the tool sends it.
std::string Frame(const std::string& words) {
  const std::string text = GIROSCOPIO_FRAME_START + words;
  char crc[4];
  std::snprintf(crc, sizeof crc, "%02X", Crc8(text.data(), static_cast<uint16_t>(text.size())));
  return text + "*" + crc + "\r\n";
}

// Feeds `bytes`; the words of each framed line found, one per element.
std::vector<std::string> Commands(FrameReader* reader, const std::string& bytes) {
  std::vector<std::string> found;
  for (char c : bytes)
    if (reader->Feed(static_cast<uint8_t>(c))) found.push_back(reader->words());
  return found;
}

TEST(CommandFrame, OnlyWholeWellFramedLinesAreCommands) {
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
  EncodeCalibration(Typical(), record);
  std::string hex;
  for (uint8_t b : record) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  FrameReader r;
  // The board's answer, the longest line, with the record read back.
  EXPECT_EQ(Commands(&r, Frame("GUARDADO " + hex)), std::vector<std::string>{"GUARDADO " + hex});
  const auto found = Commands(&r, Frame("GUARDAR " + hex));
  ASSERT_EQ(found.size(), 1u);
  uint8_t back[kCalibrationRecordSize];
  ASSERT_TRUE(ParseHex(found[0].c_str() + 8, back, sizeof back));
  EXPECT_EQ(std::memcmp(back, record, sizeof back), 0);
  EXPECT_FALSE(ParseHex(hex.substr(2).c_str(), back, sizeof back));
  EXPECT_FALSE(ParseHex((hex + "00").c_str(), back, sizeof back));
  EXPECT_FALSE(ParseHex(("G" + hex.substr(1)).c_str(), back, sizeof back));
}

// Both sides of the line share these, so a test that uses them on both
// sides cannot see them change: the published check values pin them.
TEST(Checksums, GiveThePublishedCheckValues) {
  const char check[] = "123456789";
  EXPECT_EQ(Crc8(check, 9), 0xF4);  // CRC-8 (poly 0x07, start 0)
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);  // CRC-16/CCITT-FALSE
}

}  // namespace

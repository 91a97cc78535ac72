// The board's side of the calibration commands; see command_handler.h.
#include "command_handler.h"

#include <math.h>

#include "command.h"

namespace {

// `to` must be the handler's own board_, the pointer the answering methods hand to FrameWriter.
void PutSerial(void* to, char c) { static_cast<CommandBoard*>(to)->write_serial(c); }

// Whether `words` are `word` alone.
bool Is(const char* words, const char* word) {
  const char* rest = AfterWord(words, word);
  return rest != 0 && *rest == '\0';
}

}  // namespace

// Leaves the EEPROM unread: until Load() has run, no slot is in force and LEER is answered with
// NINGUNA.
CommandHandler::CommandHandler(const CommandBoard& board)
    : board_(board),
      calibration_(NoBoardCalibration()),
      slot_in_force_(-1),
      measure_left_(0),
      samples_left_(0),
      sample_number_(0),
      store_address_(0),
      store_left_(0) {}

void CommandHandler::Load() {
  // Needed only for the call: PrepareStore() works out the next sequence from the slots again.
  uint8_t sequence;
  slot_in_force_ = LoadStored(board_.read_eeprom, &calibration_, &sequence);
}

bool CommandHandler::Run(const char* words) {
  if (Is(words, kReadCommand)) {
    AnswerStored(kReadAnswer);
    return false;
  }
  if (Is(words, kMeasureCommand)) {
    StartMeasuring();
    return false;
  }
  if (Is(words, kSampleCommand)) {
    samples_left_ = kSampleLines;
    return false;
  }
  // The commands above leave store_record_ alone, so they run during a store. A second GUARDAR
  // would overwrite the record being written.
  if (store_left_ > 0) return false;
  const char* record = AfterWord(words, kStoreCommand);
  if (record != 0) {
    StartStore(record);
    return false;
  }
  // GUARDAR returned false above because its calibration takes force later, in Step(); an erase
  // has finished by the time this returns.
  return Is(words, kEraseCommand) && Erase();
}

void CommandHandler::AnswerStored(const char* answer) {
  FrameWriter a(PutSerial, &board_);
  a.AddWord(answer);
  a.Add(" ");
  if (slot_in_force_ < 0) {
    a.AddWord(kNoRecord);
  } else {
    // As it lies in EEPROM, a byte at a time: no room for a copy.
    const uint16_t at = kSlotAddress[slot_in_force_];
    // The slot may hold an older version, so the length follows its version byte: 53 bytes for
    // version 1, 67 for 2, 55 for 3.
    const uint8_t size = RecordSize(board_.read_eeprom((uint16_t)(at + kRecordVersionAt)));
    for (uint8_t i = 0; i < size; ++i) {
      const uint8_t b = board_.read_eeprom((uint16_t)(at + i));
      a.AddHex(&b, 1);
    }
  }
  a.End();
}

void CommandHandler::AnswerRefused() {
  FrameWriter a(PutSerial, &board_);
  a.AddWord(kRefusedAnswer);
  a.End();
}

void CommandHandler::StartMeasuring() {
  measure_left_ = kLinesPerMeasure;
  for (uint8_t i = 0; i < 6; ++i) measure_sum_[i] = 0.0f;
  for (uint8_t i = 0; i < 3; ++i) measure_sq_[i] = 0.0f;
}

void CommandHandler::Sample(const float accel[3], const float gyro[3]) {
  if (measure_left_ == 0) return;
  // The first line is the reference for the differences and seeds the gyro's minimum and maximum,
  // which StartMeasuring() doesn't reset.
  const bool first = measure_left_ == kLinesPerMeasure;
  for (uint8_t i = 0; i < 3; ++i) {
    if (first) measure_first_[i] = accel[i];
    const float d = accel[i] - measure_first_[i];
    measure_sq_[i] += d * d;
    measure_sum_[i] += accel[i];
    measure_sum_[i + 3] += gyro[i];
    if (first || gyro[i] < measure_min_[i]) measure_min_[i] = gyro[i];
    if (first || gyro[i] > measure_max_[i]) measure_max_[i] = gyro[i];
  }
  if (--measure_left_ > 0) return;
  float spread = 0.0f, range = 0.0f;
  for (uint8_t i = 0; i < 3; ++i) {
    // Variance from shifted values: the mean square of the differences less the square of their
    // mean. With half the lines at 1.00 g and half at 1.02 g, that is 0.0002 - 0.0001, a deviation
    // of 0.01 g. Rounding can push it just below zero, hence the check before the root.
    const float d = measure_sum_[i] / kLinesPerMeasure - measure_first_[i];
    const float variance = measure_sq_[i] / kLinesPerMeasure - d * d;
    const float sd = variance > 0.0f ? sqrtf(variance) : 0.0f;
    if (sd > spread) spread = sd;
    if (measure_max_[i] - measure_min_[i] > range) range = measure_max_[i] - measure_min_[i];
  }
  FrameWriter a(PutSerial, &board_);
  a.AddWord(kMeasureAnswer);
  for (uint8_t i = 0; i < 6; ++i) a.AddNumber(measure_sum_[i] / kLinesPerMeasure);
  a.AddNumber(spread);
  a.AddNumber(range);
  a.End();
}

// "MUESTRA NN AXAXAYAY...", in hex: the reading's number (counting on, so
// the tool sees one lost), then the means in the sensor's counts, each 16
// bits, high byte first.
void CommandHandler::Counts(const int32_t sum[6], uint8_t readings) {
  if (samples_left_ == 0) return;
  --samples_left_;
  FrameWriter a(PutSerial, &board_);
  a.AddWord(kSampleAnswer);
  a.Add(" ");
  a.AddHex(&sample_number_, 1);
  // Wraps from 255 to 0 and isn't reset by a new MUESTREAR.
  ++sample_number_;
  for (uint8_t i = 0; i < 6; ++i) {
    // Rounded to the nearest count, halves up, whatever the sign.
    const int32_t q = sum[i] + readings / 2;
    // Division truncates towards zero, so negatives are rounded down by hand: a sum of -7 over 4
    // readings gives q = -5 and n = -2, where -5 / 4 would give -1. `readings` must not be 0.
    const int32_t n = q >= 0 ? q / readings : -((-q + readings - 1) / readings);
    const uint16_t mean = (uint16_t)(int16_t)n;
    const uint8_t bytes[2] = {(uint8_t)(mean >> 8), (uint8_t)(mean & 0xFF)};
    a.AddHex(bytes, 2);
  }
  a.End();
}

void CommandHandler::StartStore(const char* hex) {
  // Parsed straight into store_record_, which is free because Run() gets here only with no store
  // under way.
  if (!ParseHex(hex, store_record_, sizeof store_record_) || !StorableRecord(store_record_)) {
    AnswerRefused();
    return;
  }
  PrepareStore(board_.read_eeprom, store_record_, &store_address_);
  store_left_ = kStoreSteps + 1;
}

bool CommandHandler::Step() {
  // The last step waits for the EEPROM too, so the final byte is written before Load() reads it
  // back.
  if (store_left_ == 0 || !board_.eeprom_ready()) return false;
  if (store_left_ > 1) {
    uint8_t offset, value;
    // Counts up as store_left_ counts down: 57 left gives step 0, 2 left gives step 55, which
    // writes the magic's first byte.
    StoreWrite(store_record_, kStoreSteps - (store_left_ - 1), &offset, &value);
    // Returns at once: the EEPROM is ready, and writes on by itself.
    board_.write_eeprom((uint16_t)(store_address_ + offset), value);
    --store_left_;
    return false;
  }
  store_left_ = 0;
  // Must precede the answer, which reads the slot that Load() finds in force.
  Load();
  AnswerStored(kStoreAnswer);
  return true;
}

bool CommandHandler::Erase() {
  // An erased EEPROM reads 0xFF: a record without its magic is none.
  uint16_t address[2];
  EraseOrder(board_.read_eeprom, address);
  // write_eeprom() waits for the write before it, which keeps the two erasures in EraseOrder()'s
  // order.
  for (uint8_t i = 0; i < 2; ++i) board_.write_eeprom(address[i], 0xFF);
  Load();
  AnswerStored(kEraseAnswer);
  return true;
}

// What the board does with the calibration tool's commands (command.h):
//   LEER     answers the record in force, as it lies in EEPROM, or none;
//   MEDIR    answers, kLinesPerMeasure lines later, the means of the
//            accelerometer (g) and the gyro (deg/s), uncorrected, the
//            accelerometer's largest standard deviation over those lines
//            (g: how much the bench shakes) and the gyro's largest range
//            (deg/s: whether the board turned): the tool judges stillness;
//   GUARDAR  stores a record (in the slot not in force, with the next
//            sequence number) a byte at a time as the EEPROM gets ready,
//            then applies it and answers it as read back; a record that
//            is not one to store is refused;
//   BORRAR   erases both slots: back to no calibration;
//   MUESTREAR sends each line's reading, uncorrected, in the sensor's
//            counts, for the next kSampleLines lines (the tool asks again
//            to go on).
// While a store is under way, GUARDAR and BORRAR are ignored (the tool asks
// again); LEER and MEDIR are answered. Plain C++ behind a few functions
// for the EEPROM and the serial line, so that the PC runs it too.
#ifndef GIROSCOPIO_COMMAND_HANDLER_H
#define GIROSCOPIO_COMMAND_HANDLER_H

#include <stdint.h>

#include "calibration.h"

// What the handling needs of the board: the firmware's own functions, or a
// test's fakes.
struct CommandBoard {
  EepromRead read_eeprom;
  bool (*eeprom_ready)();
  // Writes one byte of EEPROM: waits for a write under way, starts this
  // one and returns.
  void (*write_eeprom)(uint16_t address, uint8_t value);
  // One byte out on the serial line.
  void (*write_serial)(char c);
};

class CommandHandler {
 public:
  explicit CommandHandler(const CommandBoard& board);

  // Reads the calibration in force from EEPROM (at power-up).
  void Load();
  // The calibration in force (NoBoardCalibration() when none).
  const BoardCalibration& calibration() const { return calibration_; }

  // Runs the words of one framed line (FrameReader::words()). True when
  // the calibration in force changed: the caller applies it anew.
  bool Run(const char* words);
  // Takes one line's averaged reading, uncorrected (g, deg/s), into a
  // measurement under way.
  void Sample(const float accel[3], const float gyro[3]);
  // Takes one line's sums of `readings` readings, in the sensor's counts
  // (accelerometer X, Y, Z, gyro X, Y, Z), and sends their means while
  // MUESTREAR asks for them.
  void Counts(const int32_t sum[6], uint8_t readings);
  // Drops a measurement and samples under way, unanswered: the sensor was
  // lost.
  void StopMeasuring() {
    measure_left_ = 0;
    samples_left_ = 0;
  }
  // Once per turn of the loop: the next write of a store under way, when
  // the EEPROM is ready. True when a store has ended and its calibration
  // is in force: the caller applies it.
  bool Step();

 private:
  // "<answer> <the record in force, in hex>", or "<answer> NINGUNA".
  void AnswerStored(const char* answer);
  void AnswerRefused();
  void StartMeasuring();
  void StartStore(const char* hex);
  bool Erase();

  CommandBoard board_;
  BoardCalibration calibration_;
  int8_t slot_in_force_;  // the EEPROM slot the calibration came from; -1: none

  // A measurement under way (lines left; 0: none): sums of the
  // accelerometer (g) and gyro (deg/s), the accelerometer's squared
  // differences from its first line (a float holds those, not the squares
  // of values near 1 g), and the gyro's range.
  uint8_t measure_left_;
  float measure_sum_[6];
  float measure_first_[3], measure_sq_[3];
  float measure_min_[3], measure_max_[3];
  // Readings still to send for MUESTREAR (0: none), and the number of the next.
  uint8_t samples_left_;
  uint8_t sample_number_;

  // A store under way: the record and where it goes. A byte of EEPROM takes
  // the chip 3.4 ms to write, the whole record some 230 ms; written one byte
  // per turn of the loop, whenever the EEPROM is ready, the lines keep going
  // meanwhile. `store_left_` counts the writes still to make (StoreWrite()),
  // plus one for the last step (reading back and answering); 0: no store.
  uint8_t store_record_[kCalibrationRecordSize];
  uint16_t store_address_;
  uint8_t store_left_;
};

#endif  // GIROSCOPIO_COMMAND_HANDLER_H

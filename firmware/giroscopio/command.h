// The board's commands: the calibration tool talks to the board over the
// same serial line the angles come out of, one command per line, framed as
//   GIROCAL <words>*HH CR LF        (the CR is optional)
// where HH is the CRC-8 of everything before the '*', in two upper-case
// hex digits. A line that is not exactly that (noise, a stray byte, a line
// too long, a wrong checksum) is ignored as a whole: nothing else the board
// receives can change what it does. The board answers in the same frame,
// so the tool can tell its answers from the angle lines.
//
// The words, both ways (each command is answered with its participle):
//   LEER              -> LEIDO <the record in force, in hex> | LEIDO NINGUNA
//   MEDIR             -> MEDIDO ax ay az gx gy gz spread range   (a second later)
//   GUARDAR <record>  -> GUARDADO <the record now in force>      | ERROR
//   BORRAR            -> BORRADO NINGUNA
//   MUESTREAR         -> MUESTRA NN <a reading in hex>, a line each, for two
//                        seconds (a stream of samples rather than one answer)
// (command_handler.h says what each does.) Plain C++, the one home of the
// protocol for the firmware, the calibration tool and the tests; on the
// AVR the words stay in flash and are read through FlashChar().
#ifndef GIROSCOPIO_COMMAND_H
#define GIROSCOPIO_COMMAND_H

#include <stdint.h>

#ifdef __AVR__
#include <avr/pgmspace.h>
// The chip has 2 KiB of RAM: constant words are read from flash.
#define GIROSCOPIO_FLASH PROGMEM
inline char FlashChar(const char* p) { return (char)pgm_read_byte(p); }
#else
#define GIROSCOPIO_FLASH
inline char FlashChar(const char* p) { return *p; }
#endif

// The fixed start of every framed line, space included.
extern const char kFrameStart[] GIROSCOPIO_FLASH;

// The commands and their answers (see above).
extern const char kReadCommand[] GIROSCOPIO_FLASH;
extern const char kReadAnswer[] GIROSCOPIO_FLASH;
extern const char kMeasureCommand[] GIROSCOPIO_FLASH;
extern const char kMeasureAnswer[] GIROSCOPIO_FLASH;
extern const char kStoreCommand[] GIROSCOPIO_FLASH;
extern const char kStoreAnswer[] GIROSCOPIO_FLASH;
extern const char kEraseCommand[] GIROSCOPIO_FLASH;
extern const char kEraseAnswer[] GIROSCOPIO_FLASH;
extern const char kSampleCommand[] GIROSCOPIO_FLASH;
extern const char kSampleAnswer[] GIROSCOPIO_FLASH;
// A GUARDAR whose record is not one to store.
extern const char kRefusedAnswer[] GIROSCOPIO_FLASH;
// In place of a record: the board holds no calibration.
extern const char kNoRecord[] GIROSCOPIO_FLASH;

// The board's readings, as its lines and answers carry them: the sensor
// samples every kSampleMs (200 times a second), kReadsPerLine samples are
// averaged into each line (50 lines a second, one every kLineSeconds), and
// a reading in the sensor's counts is kCountsPerG to a g (its +-2 g range)
// and kCountsPerDps to a degree per second (its +-250 deg/s range).
const uint8_t kSampleMs = 5;
const uint8_t kReadsPerLine = 4;
const uint8_t kLinesPerSecond = 1000 / (kSampleMs * kReadsPerLine);
const float kLineSeconds = kSampleMs * kReadsPerLine / 1000.0f;
const float kCountsPerG = 16384.0f;
const float kCountsPerDps = 131.0f;

// How many lines one MEDIR measures: one second.
const uint8_t kLinesPerMeasure = kLinesPerSecond;
// How many lines one MUESTREAR sends: two seconds.
const uint8_t kSampleLines = 2 * kLinesPerSecond;

// What follows `word` in `words` (a line's words, in RAM; `word` one of
// the words above): the rest after the word and its space, or the empty
// end when the words are the word alone. Null when the words start with
// anything else.
const char* AfterWord(const char* words, const char* word);

// CRC-8 (polynomial 0x07, start 0), one byte at a time.
uint8_t Crc8Update(uint8_t crc, uint8_t byte);
uint8_t Crc8(const char* text, uint16_t n);

// The upper-case hex digit of 0...15.
char HexDigitOf(uint8_t nibble);

// Reads exactly `n` bytes written as 2n hex digits (either case) and
// nothing else; false otherwise.
bool ParseHex(const char* text, uint8_t* out, uint8_t n);

// Writes one framed line, a byte at a time through `put` (given `to`
// back), keeping its checksum: the start on construction, then the
// caller's Add...() calls, then End().
class FrameWriter {
 public:
  typedef void (*Put)(void* to, char c);

  FrameWriter(Put put, void* to);
  void Add(const char* text);      // text in RAM
  void AddWord(const char* word);  // one of the words above
  // `n` bytes as 2n upper-case hex digits.
  void AddHex(const uint8_t* data, uint8_t n);
  // A space and `v` with four decimals ("-0.0123"); beyond +-99999 it is
  // written as that bound.
  void AddNumber(float v);
  // "*HH" CR LF.
  void End();

 private:
  void Write(char c);

  Put put_;
  void* to_;
  uint8_t crc_;
};

// Collects framed lines from a stream of bytes.
class FrameReader {
 public:
  // The longest line kept, LF left out: room for the longest command or
  // answer, one carrying a whole calibration record in hex
  // ("GIROCAL GUARDADO <134 digits>*HH" CR: 155 bytes), with a margin.
  static const uint8_t kMaxLine = 160;

  FrameReader() : length_(0), overflow_(false) { line_[0] = '\0'; }

  // Takes the next byte. True when it ended a well-framed line; words()
  // then holds what came between "GIROCAL " and the '*', until the next call.
  bool Feed(uint8_t byte);
  const char* words() const { return words_; }

 private:
  bool Check();

  char line_[kMaxLine + 1];
  uint8_t length_;
  bool overflow_;  // the line grew too long: ignored up to its end
  const char* words_;
};

#endif  // GIROSCOPIO_COMMAND_H

// The board's commands: the calibration tool talks to the board over the
// same serial line the angles come out of, one command per line, framed as
//   GIROCAL <words>*HH CR LF        (the CR is optional)
// where HH is the CRC-8 of everything before the '*', in two upper-case
// hex digits. A line that is not exactly that (noise, a stray byte, a line
// too long, a wrong checksum) is ignored as a whole: nothing else the board
// receives can change what it does. The board answers in the same frame,
// so the tool can tell its answers from the angle lines. Plain C++, shared
// by the firmware and the calibration tool on the PC.
#ifndef GIROSCOPIO_COMMAND_H
#define GIROSCOPIO_COMMAND_H

#include <stdint.h>

// The fixed start of every framed line, space included.
#define GIROSCOPIO_FRAME_START "GIROCAL "

// CRC-8 (polynomial 0x07, start 0), one byte at a time.
uint8_t Crc8Update(uint8_t crc, uint8_t byte);
uint8_t Crc8(const char* text, uint16_t n);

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

// Reads exactly `n` bytes written as 2n hex digits (either case) and
// nothing else; false otherwise.
bool ParseHex(const char* text, uint8_t* out, uint8_t n);

#endif  // GIROSCOPIO_COMMAND_H

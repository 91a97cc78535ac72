// Framed command lines; see command.h.
#include "command.h"

#include <string.h>

namespace {

int8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

uint8_t Crc8Update(uint8_t crc, uint8_t byte) {
  crc ^= byte;
  for (uint8_t b = 0; b < 8; ++b) crc = crc & 0x80 ? (uint8_t)(crc << 1) ^ 0x07 : crc << 1;
  return crc;
}

uint8_t Crc8(const char* text, uint16_t n) {
  uint8_t crc = 0;
  for (uint16_t i = 0; i < n; ++i) crc = Crc8Update(crc, (uint8_t)text[i]);
  return crc;
}

bool FrameReader::Feed(uint8_t byte) {
  if (byte == '\n') {
    const bool ok = !overflow_ && Check();
    length_ = 0;
    overflow_ = false;
    return ok;
  }
  if (overflow_) return false;
  if (length_ == kMaxLine) {
    overflow_ = true;
    return false;
  }
  line_[length_++] = (char)byte;
  return false;
}

bool FrameReader::Check() {
  uint8_t n = length_;
  if (n > 0 && line_[n - 1] == '\r') --n;
  line_[n] = '\0';
  const uint8_t start = sizeof GIROSCOPIO_FRAME_START - 1;
  // At least the start, one word, '*' and two digits.
  if (n < start + 4 || memcmp(line_, GIROSCOPIO_FRAME_START, start) != 0) return false;
  if (line_[n - 3] != '*') return false;
  const int8_t hi = HexDigit(line_[n - 2]), lo = HexDigit(line_[n - 1]);
  if (hi < 0 || lo < 0 || (line_[n - 2] >= 'a') || (line_[n - 1] >= 'a')) return false;
  if (Crc8(line_, n - 3) != (uint8_t)(hi << 4 | lo)) return false;
  for (uint8_t i = 0; i < n - 3; ++i) {
    const char c = line_[i];
    if (c < ' ' || c > '~' || c == '*') return false;  // printable text only
  }
  line_[n - 3] = '\0';
  words_ = line_ + start;
  return true;
}

bool ParseHex(const char* text, uint8_t* out, uint8_t n) {
  if (strlen(text) != 2u * n) return false;
  for (uint8_t i = 0; i < n; ++i) {
    const int8_t hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = (uint8_t)(hi << 4 | lo);
  }
  return true;
}

// Framed command lines and their words; see command.h.
#include "command.h"

#include <string.h>

// Builds, checks and takes apart the checksummed text lines of the serial protocol. FrameWriter
// sends each byte out as it comes and folds it into a running CRC-8, so a line needs no buffer;
// End() then closes it with the checksum. FrameReader gathers bytes up to a line feed, and Check()
// accepts or drops the line as a whole. The words of an accepted line stay in the reader's buffer,
// where AfterWord() and ParseHex() pick them apart.
const char kFrameStart[] GIROSCOPIO_FLASH = "GIROCAL ";
const char kReadCommand[] GIROSCOPIO_FLASH = "LEER";
const char kReadAnswer[] GIROSCOPIO_FLASH = "LEIDO";
const char kMeasureCommand[] GIROSCOPIO_FLASH = "MEDIR";
const char kMeasureAnswer[] GIROSCOPIO_FLASH = "MEDIDO";
const char kStoreCommand[] GIROSCOPIO_FLASH = "GUARDAR";
const char kStoreAnswer[] GIROSCOPIO_FLASH = "GUARDADO";
const char kEraseCommand[] GIROSCOPIO_FLASH = "BORRAR";
const char kEraseAnswer[] GIROSCOPIO_FLASH = "BORRADO";
const char kSampleCommand[] GIROSCOPIO_FLASH = "MUESTREAR";
const char kSampleAnswer[] GIROSCOPIO_FLASH = "MUESTRA";
const char kRefusedAnswer[] GIROSCOPIO_FLASH = "ERROR";
const char kNoRecord[] GIROSCOPIO_FLASH = "NINGUNA";

namespace {

int8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Where `text` (in RAM) stops matching `word` (from flash): the first byte
// after the word when the whole word matched, else null.
const char* PastWord(const char* text, const char* word) {
  // A text shorter than the word fails at its own terminator, so nothing past its end is read.
  for (char w; (w = FlashChar(word)) != '\0'; ++word, ++text)
    if (*text != w) return 0;
  return text;
}

// Four decimals, as the tool reads them: at most this far from zero.
const float kMaxNumber = 99999.0f;

}  // namespace

const char* AfterWord(const char* words, const char* word) {
  const char* end = PastWord(words, word);
  if (end == 0) return 0;
  // The word alone gives a pointer to the terminator, not null; a longer word such as "LEERX"
  // falls through to null.
  if (*end == '\0') return end;
  return *end == ' ' ? end + 1 : 0;
}

uint8_t Crc8Update(uint8_t crc, uint8_t byte) {
  crc ^= byte;
  // The polynomial is folded in when a set bit leaves the top: from 0, byte 0x01 shifts up to 0x80
  // in seven rounds, and the eighth gives 0x07.
  for (uint8_t b = 0; b < 8; ++b) crc = crc & 0x80 ? (uint8_t)(crc << 1) ^ 0x07 : crc << 1;
  return crc;
}

uint8_t Crc8(const char* text, uint16_t n) {
  uint8_t crc = 0;
  for (uint16_t i = 0; i < n; ++i) crc = Crc8Update(crc, (uint8_t)text[i]);
  return crc;
}

char HexDigitOf(uint8_t nibble) { return (char)(nibble < 10 ? '0' + nibble : 'A' + nibble - 10); }

bool ParseHex(const char* text, uint8_t* out, uint8_t n) {
  // With the length checked first, the digit pairs below stay inside the text. On a bad digit,
  // `out` may already be partly written.
  if (strlen(text) != 2u * n) return false;
  for (uint8_t i = 0; i < n; ++i) {
    const int8_t hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = (uint8_t)(hi << 4 | lo);
  }
  return true;
}

FrameWriter::FrameWriter(Put put, void* to) : put_(put), to_(to), crc_(0) { AddWord(kFrameStart); }

void FrameWriter::Write(char c) {
  crc_ = Crc8Update(crc_, (uint8_t)c);
  put_(to_, c);
}

void FrameWriter::Add(const char* text) {
  for (; *text; ++text) Write(*text);
}

void FrameWriter::AddWord(const char* word) {
  for (char c; (c = FlashChar(word)) != '\0'; ++word) Write(c);
}

void FrameWriter::AddHex(const uint8_t* data, uint8_t n) {
  for (uint8_t i = 0; i < n; ++i) {
    Write(HexDigitOf(data[i] >> 4));
    Write(HexDigitOf(data[i] & 0x0F));
  }
}

void FrameWriter::AddNumber(float v) {
  // NaN as the low bound. The units and the decimals apart: a float times
  // 10000 is no longer exact beyond some 800.
  if (!(v >= -kMaxNumber)) v = -kMaxNumber;
  if (v > kMaxNumber) v = kMaxNumber;
  const bool negative = v < 0.0f;
  if (negative) v = -v;
  uint32_t units = (uint32_t)v;
  uint16_t decimals = (uint16_t)((v - (float)units) * 10000.0f + 0.5f);  // half away from zero
  // Rounding can fill up the decimals: 0.99996 gives 10000, which must carry to 1.0000.
  if (decimals == 10000) {
    ++units;
    decimals = 0;
  }
  // Nine suffice: the bound above leaves at most five unit digits. 12.5 is held as "000521" and
  // written from the end.
  char digits[9];  // backwards: four decimals, then at least one unit
  uint8_t count = 0;
  for (; count < 4; ++count, decimals /= 10) digits[count] = (char)('0' + decimals % 10);
  do {
    digits[count++] = (char)('0' + units % 10);
    units /= 10;
  } while (units > 0);
  Write(' ');
  if (negative) Write('-');
  while (count > 4) Write(digits[--count]);
  Write('.');
  while (count > 0) Write(digits[--count]);
}

void FrameWriter::End() {
  // The trailer goes straight to put_, since Write() would count it into the checksum.
  const uint8_t crc = crc_;
  put_(to_, '*');
  put_(to_, HexDigitOf(crc >> 4));
  put_(to_, HexDigitOf(crc & 0x0F));
  put_(to_, '\r');
  put_(to_, '\n');
}

bool FrameReader::Feed(uint8_t byte) {
  if (byte == '\n') {
    const bool ok = !overflow_ && Check();
    length_ = 0;
    overflow_ = false;
    return ok;
  }
  // The rest of a line too long is skipped up to its line feed, so that its tail is not taken for
  // a line.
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
  // Fits even at kMaxLine, as the buffer has one byte more; PastWord() needs this end.
  line_[n] = '\0';
  const uint8_t start = sizeof kFrameStart - 1;
  // At least the start, one word, '*' and two digits.
  if (n < start + 4 || PastWord(line_, kFrameStart) == 0) return false;
  if (line_[n - 3] != '*') return false;
  const int8_t hi = HexDigit(line_[n - 2]), lo = HexDigit(line_[n - 1]);
  // HexDigit() takes either case, but the frame allows upper case only.
  if (hi < 0 || lo < 0 || (line_[n - 2] >= 'a') || (line_[n - 1] >= 'a')) return false;
  if (Crc8(line_, n - 3) != (uint8_t)(hi << 4 | lo)) return false;
  for (uint8_t i = 0; i < n - 3; ++i) {
    const char c = line_[i];
    if (c < ' ' || c > '~' || c == '*') return false;  // printable text only
  }
  // Cuts the line at the '*'. words_ points into line_, so the next line's bytes overwrite it.
  line_[n - 3] = '\0';
  words_ = line_ + start;
  return true;
}

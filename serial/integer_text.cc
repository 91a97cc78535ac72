// Integer text of the baud-rate and data-bits fields.
//
// "Beyond the 64-bit range" is read per base. Decimal text names a signed
// 64-bit value: -9223372036854775808 to 9223372036854775807, so
// 9223372036854775808 and 18446744073709551615 fail. Hex, binary and octal
// text names a 64-bit pattern: anything up to $FFFFFFFFFFFFFFFF (that is, -1)
// is accepted, one more digit of value fails, and a "-" before it negates the
// pattern in two's complement ("-$10" is -16). Leading zeros never count
// against the range. Either way the low 32 bits are what the caller gets.
#include "serial/integer_text.h"

#include <cstring>

namespace {

constexpr size_t kMaxLength = 255;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseIntegerText(std::string_view text, int32_t* value) {
  if (text.size() > kMaxLength) return false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;

  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  unsigned base = 10;
  if (i < n) {
    const char c = text[i];
    if (c == '$' || c == 'x' || c == 'X') {
      base = 16;
      ++i;
    } else if (c == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (c == '%') {
      base = 2;
      ++i;
    } else if (c == '&') {
      base = 8;
      ++i;
    }
  }
  if (i == n) return false;  // empty, a sign alone or a prefix alone

  uint64_t limit = UINT64_MAX;
  if (base == 10) limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const int digit = DigitValue(text[i]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    if (magnitude > (limit - static_cast<unsigned>(digit)) / base) return false;
    magnitude = magnitude * base + static_cast<unsigned>(digit);
  }
  const uint64_t bits = negative ? uint64_t{0} - magnitude : magnitude;
  const uint32_t low = static_cast<uint32_t>(bits);
  int32_t result;
  std::memcpy(&result, &low, sizeof result);  // the bit pattern, not a value conversion
  *value = result;
  return true;
}

std::string InvalidIntegerMessage(std::string_view text) {
  return "\"" + std::string(text) + "\" is an invalid integer";
}

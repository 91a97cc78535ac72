// The number syntax of a sensor field, scanned by hand because strtod and
// std::stod follow LC_NUMERIC and would read "12.5" as 12 under a locale
// whose decimal separator is ",". The digits are then converted, correctly
// rounded, by std::from_chars on a normalised copy.
#include "acquisition/number_syntax.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

constexpr std::size_t kMaxFieldLength = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBlank(char c) { return static_cast<unsigned char>(c) < 33; }

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

// The value of significant digits `digits` (no leading zeros) read as
// 0.digits times ten to the power `exponent`.
double ScaledDigits(std::string_view digits, long exponent) {
  if (digits.empty()) return 0.0;
  // Far outside the range of a double whatever the digits are; deciding here
  // keeps the text handed to from_chars short and its exponent small.
  if (exponent > 400) return std::numeric_limits<double>::infinity();
  if (exponent < -400) return 0.0;
  // At most 255 digits plus "0.", "e" and a short exponent.
  char buffer[kMaxFieldLength + 16];
  std::size_t length = 0;
  buffer[length++] = '0';
  buffer[length++] = '.';
  for (char c : digits) buffer[length++] = c;
  buffer[length++] = 'e';
  char* end = std::to_chars(buffer + length, buffer + sizeof buffer, exponent).ptr;
  double value = 0.0;
  auto result = std::from_chars(buffer, end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // The text was in range for our check above but not for a double: an
    // overflow reads as infinity and an underflow as 0, never as an error.
    return exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The significant digits of a number's integer and fraction parts together,
// and how many of them stand before the decimal point (negative for the
// zeros after the point in 0.001).
struct Significand {
  char digits[kMaxFieldLength];
  std::size_t count = 0;
  long point_position = 0;
};

// Reads digits with an optional "." from the start of `text`; returns how
// many characters it took.
std::size_t ReadSignificand(std::string_view text, Significand* significand) {
  std::size_t i = 0;
  // Leading zeros of the integer part carry no value.
  while (i < text.size() && text[i] == '0') ++i;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    significand->digits[significand->count++] = text[i];
    ++significand->point_position;
  }
  if (i == text.size() || text[i] != '.') return i;
  for (++i; i < text.size() && IsDigit(text[i]); ++i) {
    if (significand->count == 0 && text[i] == '0') {
      --significand->point_position;  // a zero before the first significant digit
    } else {
      significand->digits[significand->count++] = text[i];
    }
  }
  // Trailing zeros carry no value either; dropping them keeps "1000...0"
  // and "0.5000...0" short for the conversion.
  while (significand->count > 0 && significand->digits[significand->count - 1] == '0') {
    --significand->count;
  }
  return i;
}

// Reads all of `text` as an exponent: nothing (0), or "e" or "E", an optional
// sign and digits. False when it is anything else: "E" alone is unreadable,
// while "E+" reads as 0.
bool ReadExponent(std::string_view text, long* exponent) {
  *exponent = 0;
  if (text.empty()) return true;
  if (text.front() != 'e' && text.front() != 'E') return false;
  text.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  const bool has_sign = negative || (!text.empty() && text.front() == '+');
  if (has_sign) text.remove_prefix(1);
  if (text.empty() && !has_sign) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    // Saturates: anything past a million is already far out of range, and
    // 250 exponent digits must not overflow.
    if (*exponent < 1000000) *exponent = *exponent * 10 + (c - '0');
  }
  if (negative) *exponent = -*exponent;
  return true;
}

// Reads all of `text`, which has no sign, as digits with an optional "." and
// an optional exponent.
bool ParseDecimal(std::string_view text, double* magnitude) {
  Significand significand;
  const std::size_t taken = ReadSignificand(text, &significand);
  long exponent = 0;
  if (!ReadExponent(text.substr(taken), &exponent)) return false;
  *magnitude = ScaledDigits(std::string_view(significand.digits, significand.count),
                            significand.point_position + exponent);
  return true;
}

}  // namespace

bool ParseFieldNumber(std::string_view text, double* value) {
  if (text.empty() || text.size() > kMaxFieldLength) return false;
  if (text.find(',') != std::string_view::npos) return false;
  text = TrimBlanks(text);
  if (text.empty()) return false;

  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return false;  // a sign with nothing after it
  }

  double magnitude = 0.0;
  if (EqualsIgnoringCase(text, "inf")) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (EqualsIgnoringCase(text, "nan")) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else if (!ParseDecimal(text, &magnitude)) {
    return false;
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

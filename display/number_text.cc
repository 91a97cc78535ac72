// Numbers as the log writes them. The digits come from std::to_chars, which
// never looks at the locale, so "." stays the decimal separator everywhere.
#include "display/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

constexpr int kShownDigits = 15;

}  // namespace

std::string FormatGeneral(double value) {
  if (std::isnan(value)) return "Nan";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return "0";  // minus zero too

  // 17 significant digits, correctly rounded (ties to even) from the exact
  // binary value: "d.dddddddddddddddde-x".
  char buffer[40];
  const std::to_chars_result converted = std::to_chars(
      buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 16);
  if (converted.ec != std::errc()) return "Nan";  // cannot happen: the buffer holds any double
  char digits[17];
  digits[0] = buffer[0];
  for (int i = 1; i < 17; ++i) digits[i] = buffer[i + 1];  // skip the "."
  // buffer[18] is the 'e', then the sign and at least two exponent digits.
  int exponent = 0;
  for (const char* c = buffer + 20; c < converted.ptr; ++c) exponent = exponent * 10 + (*c - '0');
  if (buffer[19] == '-') exponent = -exponent;

  // Then down to 15 digits from that 17-digit text, ties away from zero. The
  // double rounding is deliberate: 13958028362616.85, exactly
  // 13958028362616.849609375, is logged as 13958028362616.9.
  if (digits[kShownDigits] >= '5') {
    int i = kShownDigits - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {  // 999...9 carried into a new leading digit
      digits[0] = '1';
      ++exponent;
    }
  }
  int count = kShownDigits;
  while (count > 1 && digits[count - 1] == '0') --count;

  std::string text;
  if (value < 0) text += '-';
  if (exponent >= -5 && exponent < kShownDigits) {
    if (exponent < 0) {
      text += "0.";
      text.append(-exponent - 1, '0');
      text.append(digits, count);
    } else if (count <= exponent + 1) {
      text.append(digits, count);
      text.append(exponent + 1 - count, '0');
    } else {
      text.append(digits, exponent + 1);
      text += '.';
      text.append(digits + exponent + 1, count - exponent - 1);
    }
  } else {
    text += digits[0];
    if (count > 1) {
      text += '.';
      text.append(digits + 1, count - 1);
    }
    text += 'E';
    text += std::to_string(exponent);
  }
  return text;
}

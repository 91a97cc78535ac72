// Arbitrary text through the field number syntax, the integer syntax and
// field extraction: nothing may crash, a refused text leaves the value
// untouched, and plain numbers agree with std::from_chars.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "acquisition/number_syntax.h"
#include "acquisition/valor.h"
#include "serial/integer_text.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits, optionally "." and digits, optionally an exponent with digits,
// at least one mantissa digit, optional "-": the form from_chars reads
// the same way, with no blanks, "+" or shorthand of our own syntax.
bool IsPlainDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  std::size_t mantissa_digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == text.size();
}

void CheckFieldNumber(std::string_view text) {
  const double untouched = -12345.678;
  double value = untouched;
  const bool readable = ParseFieldNumber(text, &value);
  if (!readable) {
    Check(value == untouched, "a refused field changed the value");
    return;
  }
  Check(text.size() < 256, "a field of 256 characters or more was read");
  Check(text.find(',') == std::string_view::npos, "a field with a comma was read");
  if (!IsPlainDecimal(text)) return;
  double expected = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
  Check(end == text.data() + text.size(), "from_chars stopped early on a plain number");
  if (ec == std::errc()) {
    Check(value == expected, "differs from from_chars on a plain number");
    Check(std::signbit(value) == std::signbit(expected), "sign differs from from_chars");
  } else {
    Check(std::isinf(value) || value == 0.0, "out of range but neither infinite nor 0");
  }
}

void CheckIntegerText(std::string_view text) {
  const int32_t untouched = 0x5a5a5a5a;
  int32_t value = untouched;
  if (!ParseIntegerText(text, &value)) {
    Check(value == untouched, "a refused integer changed the value");
    return;
  }
  // Plain decimal text: the 64-bit value cut to its low 32 bits.
  std::size_t i = (!text.empty() && text[0] == '-') ? 1 : 0;
  if (i == text.size()) return;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (!IsDigit(text[k])) return;
  }
  int64_t wide = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
  Check(ec == std::errc() && end == text.data() + text.size(),
        "a decimal integer beyond 64 bits was read");
  Check(value == static_cast<int32_t>(static_cast<uint32_t>(wide)),
        "differs from the low 32 bits of the 64-bit value");
}

void CheckValor(std::string_view text, uint8_t n, char sep) {
  const std::string field = Valor(text, n, sep);
  Check(field.find(sep) == std::string::npos, "a field holds its separator");
  Check(field.size() <= text.size(), "a field longer than its text");
  // The fields joined again by their separator give back the text.
  std::size_t separators = 0;
  for (char c : text) separators += c == sep;
  if (separators >= 255) return;
  std::string joined;
  for (std::size_t k = 1; k <= separators + 1; ++k) {
    if (k > 1) joined += sep;
    joined += Valor(text, static_cast<uint8_t>(k), sep);
  }
  Check(joined == text, "the fields do not join back into the text");
  Check(Valor(text, 0, sep).empty(), "field 0 is not empty");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckFieldNumber(text);
  CheckIntegerText(text);
  if (size >= 2) {
    CheckValor(text.substr(2), data[0], static_cast<char>(data[1]));
  } else {
    CheckValor(text, 1, '|');
  }
  return 0;
}

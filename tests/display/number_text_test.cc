// The log's number text checked against a reference built from the exact
// decimal expansion of each double, rounded as strings: first to 17 digits
// (ties to even), then to 15 (ties away from zero).
#include "display/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Adds one unit at the last digit of `digits`; true when it carried out of
// the first digit (then `digits` is "100..0" of the same length).
bool IncrementDigits(std::string* digits) {
  for (size_t i = digits->size(); i-- > 0;) {
    if ((*digits)[i] != '9') {
      ++(*digits)[i];
      return false;
    }
    (*digits)[i] = '0';
  }
  (*digits)[0] = '1';
  return true;
}

std::string ReferenceText(double value) {
  if (std::isnan(value)) return "Nan";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return "0";

  // A double's lowest bit is 2^(ilogb - 52), never below 2^-1074, so that
  // many digits after the point print it exactly. The separator is whatever
  // the C library uses; only digits are kept.
  const int fraction_digits = std::clamp(52 - std::ilogb(value), 0, 1074);
  static char exact[1500];
  std::snprintf(exact, sizeof exact, "%.*f", fraction_digits, std::fabs(value));
  std::string all;
  int integer_digits = -1;
  for (const char* c = exact; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') {
      all += *c;
    } else {
      integer_digits = static_cast<int>(c - exact);
    }
  }
  if (integer_digits < 0) integer_digits = static_cast<int>(all.size());  // no point printed
  const size_t first = all.find_first_not_of('0');
  int exponent = integer_digits - 1 - static_cast<int>(first);
  std::string significant = all.substr(first);
  significant.append(20, '0');

  // 17 digits, ties to even, looking at everything after digit 17.
  std::string d17 = significant.substr(0, 17);
  const std::string rest = significant.substr(17);
  const bool more_than_half =
      rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
  const bool exactly_half = rest[0] == '5' && !more_than_half;
  if (more_than_half || (exactly_half && (d17[16] - '0') % 2 == 1)) {
    if (IncrementDigits(&d17)) ++exponent;
  }
  // 15 digits from those 17, ties away from zero.
  std::string d15 = d17.substr(0, 15);
  if (d17[15] >= '5' && IncrementDigits(&d15)) ++exponent;
  while (d15.size() > 1 && d15.back() == '0') d15.pop_back();

  std::string text = value < 0 ? "-" : "";
  if (exponent >= -5 && exponent <= 14) {
    // Place the point in a run of digits padded with zeros on both sides.
    std::string padded = std::string(5, '0') + d15 + std::string(20, '0');
    const size_t point = 5 + exponent + 1;
    std::string whole = padded.substr(0, point);
    std::string fraction = padded.substr(point);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += whole;
    if (!fraction.empty()) text += "." + fraction;
  } else {
    text += d15.substr(0, 1);
    if (d15.size() > 1) text += "." + d15.substr(1);
    text += "E" + std::to_string(exponent);
  }
  return text;
}

double FromHex(const char* hex) { return std::strtod(hex, nullptr); }

struct Case {
  double value;
  const char* text;
};

TEST(FormatGeneral, KnownValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {12.5, "12.5"},
      {-3.75, "-3.75"},
      {0.1, "0.1"},
      {-3, "-3"},
      {100, "100"},
      {0, "0"},
      {-0.0, "0"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "Nan"},
      {-std::nan(""), "Nan"},
      // Where fixed notation stops.
      {1e15, "1E15"},
      {1e14, "100000000000000"},
      {123456789012345, "123456789012345"},
      {1234567890123456, "1.23456789012346E15"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1E-6"},
      {1.5e-7, "1.5E-7"},
      {-2.5e20, "-2.5E20"},
      {1e300, "1E300"},
      {-1e-300, "-1E-300"},
      // More digits than are shown.
      {123456789012345678.0, "1.23456789012346E17"},
      {1.0 / 3, "0.333333333333333"},
      {-2.0 / 3, "-0.666666666666667"},
      {9007199254740992.0, "9.00719925474099E15"},  // 2^53
      {0.1 + 0.2, "0.3"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::min(), "2.2250738585072E-308"},
      {FromHex("0x0.fffffffffffffp-1022"), "2.2250738585072E-308"},  // largest denormal
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      // Exactly half way at the 16th digit: away from zero, not to even.
      {1234567890123.125, "1234567890123.13"},
      {-1234567890123.125, "-1234567890123.13"},
      {100000000000000.5, "100000000000001"},
      // Just below half at the 16th digit, but rounding to 17 digits first
      // makes it half: 13958028362616.849609375 and 2138824310963.32495...
      {13958028362616.85, "13958028362616.9"},
      {FromHex("0x1.f1fbdd00b3533p+40"), "2138824310963.33"},
      // ...while 134553781646.2104949... stays below half after 17 digits.
      {FromHex("0x1.f5407c58e35e3p+36"), "134553781646.21"},
      // Exactly half way at the 18th digit (exact ties at 17 digits can only
      // follow a 2 or a 7, so the tie rule there never changes 15 digits).
      {FromHex("0x1.f1b902b7457bap+49"), "1.09450378703948E15"},  // ...479.25
      {FromHex("0x1.f9e97f4bea973p+50"), "2.22502494035414E15"},  // ...140.75
      // Rounding carries into a new digit and moves the exponent.
      {999999999999999.5, "1E15"},
      {-999999999999999.5, "-1E15"},
      {99999999999999.95, "100000000000000"},
      {9.999999999999999e-6, "0.00001"},
      {9.999999999999999e-7, "1E-6"},
      {9.999999999999995, "9.99999999999999"},  // 9.99999999999999467...
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatGeneral(c.value), c.text) << std::hexfloat << c.value;
    EXPECT_EQ(ReferenceText(c.value), c.text)
        << "reference disagrees at " << std::hexfloat << c.value;
  }
}

TEST(FormatGeneral, MatchesExactReferenceOnRandomBitPatterns) {
  std::mt19937_64 random(20230601);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    ASSERT_EQ(FormatGeneral(value), ReferenceText(value)) << std::hexfloat << value;
  }
}

// Decimal numbers of 15 to 17 digits ending near half a unit of the 15th
// digit, and short ones like those a sensor sends. The random bit patterns
// above already cover the extreme exponents.
TEST(FormatGeneral, MatchesExactReferenceOnDecimalValues) {
  std::mt19937_64 random(42);
  const char* endings[] = {"", "5", "4", "49", "495", "4999", "50", "501", "51", "9", "95"};
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> length(1, 15);
  for (int i = 0; i < 100000; ++i) {
    std::string mantissa(1, static_cast<char>('1' + digit(random) % 9));
    const int n = i % 2 == 0 ? 15 : length(random);
    for (int k = 1; k < n; ++k) mantissa += static_cast<char>('0' + digit(random));
    mantissa += endings[random() % (sizeof endings / sizeof endings[0])];
    const std::string text =
        (random() % 2 ? "-" : "") + mantissa + "e" + std::to_string(exponent(random));
    const double value = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(FormatGeneral(value), ReferenceText(value)) << text;
  }
}

// The decimal separator must not follow LC_NUMERIC. The build compiles
// es_ES.UTF-8 for this test (run it through ctest).
TEST(FormatGeneral, IgnoresTheLocale) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* candidates[] = {"de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8", "de_DE", "es_ES"};
  const char* found = nullptr;
  for (const char* name : candidates) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      found = name;
      break;
    }
  }
  ASSERT_NE(found, nullptr) << "no locale with a decimal comma (LOCPATH unset?)";
  const std::string text = FormatGeneral(-12.5);
  const std::string small = FormatGeneral(1.5e-7);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text, "-12.5");
  EXPECT_EQ(small, "1.5E-7");
}

}  // namespace

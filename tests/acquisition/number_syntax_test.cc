// The number syntax of a sensor field: known answers, the length and range
// boundaries, and independence from the user's locale.
#include "acquisition/number_syntax.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kUnreadable = -7777.0;  // left in place when the field is unreadable

struct NumberCase {
  std::string text;
  bool readable;
  double expected;
};

void ExpectCase(const NumberCase& c) {
  double value = kUnreadable;
  const bool readable = ParseFieldNumber(c.text, &value);
  EXPECT_EQ(readable, c.readable) << "field \"" << c.text << "\"";
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(value)) << "field \"" << c.text << "\" gave " << value;
  } else {
    // Exact: every expected value is the correctly rounded double.
    EXPECT_EQ(value, c.expected) << "field \"" << c.text << "\"";
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected)) << "field \"" << c.text << "\"";
  }
}

TEST(NumberSyntaxTest, ReadsDecimalNumbersInfAndNan) {
  const NumberCase cases[] = {
      {"12.50", true, 12.5},
      {"-3.25", true, -3.25},
      {"+7", true, 7},
      {"0", true, 0},
      {"-0", true, -0.0},
      {"0.1", true, 0.1},
      {"007.250", true, 7.25},
      {"1e3", true, 1000},
      {"1E-2", true, 0.01},
      {"-2.5e+1", true, -25},
      // No digit is required.
      {".", true, 0},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"e5", true, 0},
      {"-.", true, -0.0},
      // The exponent letter needs a sign or a digit after it.
      {"1E", false, kUnreadable},
      {"1e", false, kUnreadable},
      {"1E+", true, 1},
      {"1E-", true, 1},
      {"Inf", true, kInf},
      {"-INF", true, -kInf},
      {"+iNf", true, kInf},
      {"nAn", true, kNan},
      {"NAN", true, kNan},
      {"-nan", true, kNan},
      {"Infinity", false, kUnreadable},
      {"In", false, kUnreadable},
      {"inf5", false, kUnreadable},
      {"1inf", false, kUnreadable},
  };
  for (const NumberCase& c : cases) ExpectCase(c);
}

TEST(NumberSyntaxTest, RefusesWhatIsOutsideTheSyntax) {
  const NumberCase cases[] = {
      {"", false, kUnreadable},
      {"   ", false, kUnreadable},
      {"\t\r\n", false, kUnreadable},
      {"+", false, kUnreadable},
      {"-", false, kUnreadable},
      {"--1", false, kUnreadable},
      {"+-1", false, kUnreadable},
      {"1..2", false, kUnreadable},
      {"1.2.3", false, kUnreadable},
      {"..", false, kUnreadable},
      {"1e5e5", false, kUnreadable},
      {"1e2.5", false, kUnreadable},
      {"1e--2", false, kUnreadable},
      {"12a", false, kUnreadable},
      {"0x10", false, kUnreadable},
      {"$10", false, kUnreadable},
      {"1 2", false, kUnreadable},  // an inner space is not trimmed
      {"- 1", false, kUnreadable},
      {"1\t2", false, kUnreadable},
      {"12.5-3", false, kUnreadable},  // two fields run together
      {"12.5|-3", false, kUnreadable},
      // A "," anywhere, even where it could pass for a decimal separator.
      {"1,5", false, kUnreadable},
      {",", false, kUnreadable},
      {"15,", false, kUnreadable},
      {" 1.5 ,", false, kUnreadable},
      // Only bytes below 33 are trimmed; DEL and bytes above 127 are not.
      {"5\x7f", false, kUnreadable},
      {"5\x80", false, kUnreadable},
      {"\xc2\xa0"
       "5",
       false, kUnreadable},
  };
  for (const NumberCase& c : cases) ExpectCase(c);
}

TEST(NumberSyntaxTest, IgnoresBytesBelow33AtEitherEnd) {
  const NumberCase cases[] = {
      {" 7 ", true, 7},
      {"\t-3.25\r\n", true, -3.25},
      {std::string("\x01\x1b\x1f", 3) + "12.5" + std::string("\x00\x20", 2), true, 12.5},
      {"  Inf\t", true, kInf},
      {" . ", true, 0},
  };
  for (const NumberCase& c : cases) ExpectCase(c);
}

TEST(NumberSyntaxTest, FieldsOf256CharactersOrMoreAreUnreadable) {
  const NumberCase cases[] = {
      {std::string(255, '9'), true, 1e255},
      {std::string(256, '9'), false, kUnreadable},
      {std::string(254, '0') + "5", true, 5},
      {std::string(254, ' ') + "5", true, 5},  // counted before trimming
      {std::string(255, ' ') + "5", false, kUnreadable},
      {"5" + std::string(255, ' '), false, kUnreadable},
      {"0." + std::string(250, '0') + "123", true, 1.23e-251},
      {std::string(253, '1') + "e0", true, std::stod(std::string(253, '1'))},
  };
  for (const NumberCase& c : cases) ExpectCase(c);
}

TEST(NumberSyntaxTest, OverflowGivesInfinityAndUnderflowZeroWithoutError) {
  const NumberCase cases[] = {
      {"1e400", true, kInf},
      {"-1e400", true, -kInf},
      {"1e-400", true, 0},
      {"-1e-400", true, -0.0},
      {"1.7976931348623157e308", true, std::numeric_limits<double>::max()},
      {"1.7976931348623159e308", true, kInf},  // rounds past the largest double
      {"4.9406564584124654e-324", true, std::numeric_limits<double>::denorm_min()},
      {"2e-324", true, 0},  // rounds below the smallest subnormal
      {"1e-310", true, 1e-310},
      // Exponents far beyond any counter, within the 255-character limit.
      {"1e" + std::string(253, '9'), true, kInf},
      {"1e-" + std::string(252, '9'), true, 0},
      {"0e" + std::string(253, '9'), true, 0},
      {"." + std::string(150, '0') + "1e" + std::string(50, '0') + "200", true, 1e49},
      {"1" + std::string(80, '0') + "e228", true, 1e308},
      {"1" + std::string(81, '0') + "e228", true, kInf},
  };
  for (const NumberCase& c : cases) ExpectCase(c);
}

// Puts the program's locale back however the test ends.
class LocaleRestorer {
 public:
  LocaleRestorer() : saved_(std::setlocale(LC_ALL, nullptr)) {}
  ~LocaleRestorer() { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST(NumberSyntaxTest, IgnoresTheDecimalSeparatorOfTheLocale) {
  const char* const candidates[] = {"de_DE.UTF-8", "es_ES.UTF-8", "fr_FR.UTF-8", "de_DE.utf8",
                                    "es_ES.utf8"};
  LocaleRestorer restorer;
  const char* chosen = nullptr;
  for (const char* name : candidates) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  // The build compiles es_ES.UTF-8 for this test (run it through ctest).
  ASSERT_NE(chosen, nullptr) << "no locale with a \",\" decimal separator (LOCPATH unset?)";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",") << chosen;
  const NumberCase cases[] = {
      {"12.5", true, 12.5},
      {"-3.25e1", true, -32.5},
      {"1,5", false, kUnreadable},
      {"1.000,5", false, kUnreadable},
  };
  for (const NumberCase& c : cases) ExpectCase(c);
}

}  // namespace

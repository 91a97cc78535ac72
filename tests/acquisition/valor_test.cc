// Field extraction as a table of known answers.
#include "acquisition/valor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ValorCase {
  const char* text;
  int n;
  char sep;
  const char* expected;
};

TEST(ValorTest, ReturnsTheNthFieldOrEmpty) {
  const ValorCase cases[] = {
      {"12.5|-3|", 1, '|', "12.5"},
      {"12.5|-3|", 2, '|', "-3"},
      {"12.5|-3|", 3, '|', ""},   // after the trailing bar
      {"12.5|-3|", 4, '|', ""},   // beyond every separator
      {"12.5|-3", 2, '|', "-3"},  // last field without a trailing bar
      {"12.5", 1, '|', "12.5"},   // no separator at all
      {"12.5", 2, '|', ""},
      {"", 1, '|', ""},
      {"|", 1, '|', ""},
      {"|", 2, '|', ""},
      {"||7|", 3, '|', "7"},  // empty fields still count
      {"a||b", 2, '|', ""},
      {"a||b", 3, '|', "b"},
      {"1|2|3|", 0, '|', ""},  // fields count from 1
      {"1\t2", 2, '\t', "2"},  // any separator character
      {"1|2", 1, '\t', "1|2"},
  };
  for (const ValorCase& c : cases) {
    EXPECT_EQ(Valor(c.text, static_cast<uint8_t>(c.n), c.sep), c.expected)
        << "text \"" << c.text << "\" field " << c.n;
  }
}

TEST(ValorTest, ReachesField255AndNeverWrapsBackToField1) {
  std::string text;
  for (int i = 1; i <= 300; ++i) text += std::to_string(i) + "|";
  EXPECT_EQ(Valor(text, 1, '|'), "1");
  EXPECT_EQ(Valor(text, 255, '|'), "255");
  // 256 separators later the counter is past 255 and must not match field 1.
  EXPECT_EQ(Valor("x" + std::string(256, '|') + "y", 1, '|'), "x");
}

}  // namespace

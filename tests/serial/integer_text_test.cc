// The integer syntax of the baud-rate and data-bits fields, as a table of
// texts a user might type, and the message shown when one is refused.
#include "serial/integer_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  std::string text;
  bool ok;
  int32_t value;  // meaningful when ok
};

const Case kCases[] = {
    // Plain decimal, as the window's lists offer it.
    {"115200", true, 115200},
    {"0", true, 0},
    {"8", true, 8},
    {"264", true, 264},  // the caller keeps its low 8 bits
    {"+5", true, 5},
    {"-5", true, -5},
    {"007", true, 7},  // a leading 0 is not octal
    {"010", true, 10},
    {"0000000000000000000000000000009", true, 9},  // leading zeros do not overflow
    // Leading blanks and tabs; nothing after the digits.
    {" \t12", true, 12},
    {"   -3", true, -3},
    {"115200 ", false, 0},
    {"115200\t", false, 0},
    {"12 3", false, 0},
    {"- 5", false, 0},
    {"\n12", false, 0},
    {"\r12", false, 0},
    // Prefixes.
    {"$1C200", true, 115200},
    {"$1c200", true, 115200},
    {"x1F", true, 31},
    {"X1f", true, 31},
    {"0x10", true, 16},
    {"0X10", true, 16},
    {"-$10", true, -16},
    {"+0x10", true, 16},
    {" \t-0x10", true, -16},
    {"%101", true, 5},
    {"-%101", true, -5},
    {"&17", true, 15},
    {"%102", false, 0},
    {"&18", false, 0},
    {"$1G", false, 0},
    {"12a", false, 0},
    {"00x10", false, 0},
    {"$0x10", false, 0},
    {"$-10", false, 0},
    {"0b101", false, 0},
    {"1e3", false, 0},
    {"1.0", false, 0},
    {"1,0", false, 0},
    // Nothing to read.
    {"", false, 0},
    {"   ", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {" \t-", false, 0},
    {"$", false, 0},
    {"x", false, 0},
    {"0x", false, 0},
    {"-0X", false, 0},
    {"%", false, 0},
    {"&", false, 0},
    {"+-5", false, 0},
    {"fast", false, 0},
    {std::string("1\0", 2), false, 0},
    // Cut to the low 32 bits.
    {"4294967296", true, 0},
    {"4294967297", true, 1},
    {"2147483648", true, INT32_MIN},
    {"4294967295", true, -1},
    {"-4294967296", true, 0},
    {"$100000000", true, 0},
    {"$1FFFFFFFF", true, -1},
    // The 64-bit range: signed for decimal, a 64-bit pattern for the others.
    {"9223372036854775807", true, -1},
    {"9223372036854775808", false, 0},
    {"-9223372036854775808", true, 0},
    {"-9223372036854775809", false, 0},
    {"18446744073709551615", false, 0},
    {"99999999999999999999999", false, 0},
    {"$FFFFFFFFFFFFFFFF", true, -1},
    {"$7FFFFFFF00000005", true, 5},
    {"$10000000000000000", false, 0},
    {"$0000000000000000000000000000FF", true, 255},
    {"-$FFFFFFFFFFFFFFFF", true, 1},
    {"%" + std::string(64, '1'), true, -1},
    {"%1" + std::string(64, '0'), false, 0},
    {"&1777777777777777777777", true, -1},
    {"&2000000000000000000000", false, 0},
    // 256 characters or more are never an integer, blanks included.
    {std::string(254, ' ') + "1", true, 1},
    {std::string(255, ' ') + "1", false, 0},
    {std::string(255, '0'), true, 0},
    {std::string(256, '0'), false, 0},
    {std::string(300, '0') + "1", false, 0},
};

std::string Printable(const std::string& text) {
  if (text.size() > 40) return text.substr(0, 20) + "... (" + std::to_string(text.size()) + ")";
  return text;
}

TEST(IntegerTextTest, ReadsTheTableOfTexts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE("text \"" + Printable(c.text) + "\"");
    int32_t value = 12345;
    EXPECT_EQ(ParseIntegerText(c.text, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345) << "a refused text must leave the value untouched";
  }
}

TEST(IntegerTextTest, MessageQuotesTheTextAsTyped) {
  EXPECT_EQ(InvalidIntegerMessage("fast"), "\"fast\" is an invalid integer");
  EXPECT_EQ(InvalidIntegerMessage("115200 "), "\"115200 \" is an invalid integer");
  EXPECT_EQ(InvalidIntegerMessage(""), "\"\" is an invalid integer");
}

}  // namespace

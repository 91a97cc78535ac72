// The integer syntax of the baud-rate and data-bits fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Reads `text` as an integer: leading blanks or tabs, an optional sign, then
// decimal digits, or hex after "$", "x", "X", "0x", "0X", binary after "%",
// octal after "&"; nothing may follow. Read as 64 bits, then cut to the low
// 32. False (and *value untouched) when `text` is not an integer.
bool ParseIntegerText(std::string_view text, int32_t* value);

// The message of a failed conversion: the text in double quotes followed by
// " is an invalid integer".
std::string InvalidIntegerMessage(std::string_view text);

// Field extraction from a cleaned line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The n-th field (counting from 1) of `text`, fields separated by `sep`;
// empty when the field does not exist.
std::string Valor(std::string_view text, uint8_t n, char sep);

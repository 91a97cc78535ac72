// printf into a std::string: the tool's texts and events are printf
// formats (numbers with a point: the tool runs with LC_NUMERIC "C").
#pragma once

#include <string>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

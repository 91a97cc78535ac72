// The number syntax of a sensor field; "." is always the decimal separator,
// whatever the user's locale says.
#pragma once

#include <string_view>

// Reads `text` as a decimal number, "Inf" or "Nan" (any case, optional sign).
// False when the field is unreadable (empty, 256 characters or more, a ",",
// or anything outside the syntax); *value is then untouched.
bool ParseFieldNumber(std::string_view text, double* value);

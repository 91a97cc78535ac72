// Numbers as the log writes them: general format, 15 significant digits,
// "." as the decimal separator whatever the locale.
#pragma once

#include <string>

// 12.5 -> "12.5", -3 -> "-3", 1e15 -> "1E15", 1e-6 -> "1E-6", -0.0 -> "0",
// infinities "+Inf"/"-Inf", not-a-number "Nan".
std::string FormatGeneral(double value);

#include "display/number_text.h"

std::string FormatGeneral(double) { return {}; }

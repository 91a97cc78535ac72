#include "acquisition/number_syntax.h"

bool ParseFieldNumber(std::string_view, double*) { return false; }

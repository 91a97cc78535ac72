#include "acquisition/valor.h"

std::string Valor(std::string_view, uint8_t, char) { return {}; }

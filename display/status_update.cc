/*
 * Yields a default StatusUpdate for any line, without reading its text.
 */
#include "display/status_update.h"

StatusUpdate InterpretLinea(std::string_view) { return {}; }

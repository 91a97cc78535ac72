#include "display/status_update.h"

// The calibration of a typical module, as tests and benches use it: the
// simulated typical module's offsets (nano_sim --sensor typical) and the
// matrices that undo its scale and cross-axis errors, to four places.
#pragma once

#include "firmware/giroscopio/calibration.h"

BoardCalibration TypicalCalibration();

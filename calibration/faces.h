// The calibration's arithmetic: from the accelerometer's means measured with
// the board resting on its faces to the correction the board applies
// (calibration.h). Pure, so it is tested without a board.
#pragma once

#include "firmware/giroscopio/calibration.h"

// One face the board rests on: which of its axes points up, and the Spanish
// instruction that puts it there.
struct Face {
  int axis;  // 0 X, 1 Y, 2 Z
  int sign;  // +1: that axis up, -1: down
  const char* instruction;
};

// The six faces, in the order the tool asks for them; the level face first.
extern const Face kFaces[6];

// Whether the mean `g` (in g, uncorrected) is the board resting on `face`:
// about 1 g on that axis, the right way, and little on the others (any
// module's error is far smaller than these margins).
bool ShowsFace(const double g[3], const Face& face);

// "Zero on a level surface": offsets that make a level board read 0, 0, 1.
// Scale and cross-axis stay as they are.
AccelCalibration FromLevel(const double level[3]);

// Offsets, scales and cross-axis from the means on the six faces, in the
// order of kFaces. If the sensor reads raw = S * g + b, with S its scale and
// cross-axis and b its offset, then the two opposite faces of axis j give
// S's column j (half their difference) and b (half their sum, averaged over
// the three axes); the correction is S's inverse. False when S cannot be
// inverted (the measurements were not six different faces).
bool FromSixFaces(const double means[6][3], AccelCalibration* out);

// The calibration's arithmetic: from the accelerometer's means measured with
// the board still in several poses to the correction the board applies
// (calibration.h). No pose has to be exact: the fit only asks that gravity
// measure 1 g in every one of them, and the flat pose on the table sets
// what level is. Pure, so it is tested without a board.
#pragma once

#include <vector>

#include "firmware/giroscopio/calibration.h"

// "Zero on a level surface": offsets that make a level board read 0, 0, 1.
// Scale and cross-axis stay as they are.
AccelCalibration FromLevel(const double level[3]);

struct Mean3 {
  double v[3];
};

// What the fit found besides the correction.
struct PoseFit {
  // For each pose, |corrected| - 1, in g.
  std::vector<double> residuals;
  // For each pose on its long edge (`edges` = 0 for none), how far the
  // sensor's axes are turned about the vertical as that pose shows it, in
  // degrees; the correction takes out their mean.
  std::vector<double> edge_turns_deg;
};

// The least-squares fit: the sensor reads raw = S * g + b, and the
// correction is corrected = M * (raw - b). Finds b and a symmetric M
// (scales on its diagonal, cross-axis off it, these kept small) so that
// |M * (mean - b)| is 1 g for every pose, by Levenberg-Marquardt; then
// turns M so that the pose `level` (flat on a level table) reads straight
// up, 0, 0, 1: its pitch and roll are 0. A turn of the sensor's axes about
// the vertical (a chip soldered a little askew) does not change
// gravity's length: the poses whose `edges` entry is true (the board on
// its long edge, its X axis level) fix it, and M is turned about the
// vertical so that they read no X at all. With no such pose it is left as
// it is.
//
// False when the poses cannot fix the unknowns (fewer than six, or too few
// directions) or the fit does not converge.
bool FitPoses(const std::vector<Mean3>& means, int level, const std::vector<bool>& edges,
              AccelCalibration* out, PoseFit* fit);

// How far apart the poses on their long edge may show the turn about the
// vertical, in degrees: on a flat table, with the whole edge on it, they
// agree within a few hundredths; one end of the edge lifted by a
// millimetre (a pin, a crumb) parts them by more than a degree.
constexpr double kMaxEdgeSpreadDeg = 0.3;

// Whether the poses on their long edge disagree on the turn about the
// vertical (by more than kMaxEdgeSpreadDeg): one of them did not rest on
// its whole edge, and both are to be measured again.
bool EdgesDisagree(const PoseFit& fit);

// The largest residual of a sound fit, in g: still poses on a healthy
// sensor agree within a few thousandths of a g.
constexpr double kMaxResidual = 0.005;

// After a fit with a residual beyond kMaxResidual: the pose to measure
// again, the one without which the others agree best (or, if leaving out
// none makes them agree, the one with the largest residual). -1 when the
// residuals are all within kMaxResidual.
int PoseToRepeat(const std::vector<Mean3>& means, const std::vector<double>& residuals);

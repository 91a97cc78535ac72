// The poses the calibration asks for: which way up the board lies in each
// (six faces and four corners), how far from that a measurement may lie,
// and the Spanish instruction that puts it there. Pure.
#pragma once

#include <vector>

// One pose the tool asks for: the direction of "up" in the board's axes
// (unit vector; X nose, Y left, Z up), how far from it the measured
// gravity may lie and still be that pose, and the Spanish instruction that
// puts the board there. The fit does not trust `up`: it is only for
// coverage. What it trusts of a pose `on_long_edge` is that the board
// stands on its long edge with the whole edge on the table, so its X axis
// lies level, however it leans about that edge.
struct Pose {
  double up[3];
  double tolerance_deg;
  const char* instruction;
  bool on_long_edge;
};

// The poses, in the order the tool asks for them: flat on the table first
// (the level reference), then the other five faces, then four leaning on a
// corner, so that every direction is covered and the fit has more poses
// than unknowns (a pose that moved then shows in the residuals).
constexpr int kPoseCount = 10;
extern const Pose kPoses[kPoseCount];

// Whether the mean `g` (in g, uncorrected) is the board in `pose`: about
// 1 g, within the pose's tolerance of its direction (a module's own error
// is far smaller than these margins).
bool ShowsPose(const double g[3], const Pose& pose);

// The poses of kPoses that stand on their long edge, for FitPoses (pose_fit.h).
std::vector<bool> LongEdgePoses();

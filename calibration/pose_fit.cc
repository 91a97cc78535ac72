#include "calibration/pose_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibration/least_squares.h"
#include "calibration/vec3.h"

namespace {

// The fitted unknowns: offsets b (g), then M's diagonal, then its
// off-diagonal XY, XZ, YZ.
constexpr int kUnknowns = 9;
// A cross-axis term is a couple of hundredths on a real module. Each pulls
// towards zero as a measurement of this weight (a thousandth of a g in a
// fiftieth): it settles the terms the poses hardly see, and leaves those
// they show.
constexpr double kCrossAxisWeight = 0.3;

struct Model {
  double b[3];
  double m[3][3];
};

Model FromUnknowns(const double x[kUnknowns]) {
  Model s;
  for (int i = 0; i < 3; ++i) {
    s.b[i] = x[i];
    s.m[i][i] = x[3 + i];
  }
  s.m[0][1] = s.m[1][0] = x[6];
  s.m[0][2] = s.m[2][0] = x[7];
  s.m[1][2] = s.m[2][1] = x[8];
  return s;
}

// out = m * (raw - b).
void Correct(const double m[3][3], const double b[3], const double raw[3], double out[3]) {
  const double d[3] = {raw[0] - b[0], raw[1] - b[1], raw[2] - b[2]};
  vec3::Apply(m, d, out);
}

// The residuals for unknowns `x`: one per pose (|corrected| - 1), then the
// pull of each cross-axis term towards zero.
std::vector<double> Residuals(const std::vector<Mean3>& means, const double x[kUnknowns]) {
  const Model s = FromUnknowns(x);
  std::vector<double> r;
  for (const Mean3& mean : means) {
    double c[3];
    Correct(s.m, s.b, mean.v, c);
    r.push_back(vec3::Length(c) - 1);
  }
  for (int k = 6; k < kUnknowns; ++k) r.push_back(kCrossAxisWeight * x[k]);
  return r;
}

// Levenberg-Marquardt from no correction at all. False when the normal
// equations are singular (the poses do not fix the unknowns) or it does
// not converge.
bool Fit(const std::vector<Mean3>& means, double x[kUnknowns]) {
  const double start[kUnknowns] = {0, 0, 0, 1, 1, 1, 0, 0, 0};
  return FitNine([&means](const double* u) { return Residuals(means, u); }, start, x);
}

// The fit without the level turn, and each pose's residual (|corrected| -
// 1, in g: the turn does not change it).
bool FitLengths(const std::vector<Mean3>& means, Model* s, std::vector<double>* residuals) {
  if (means.size() < 6) return false;
  double x[kUnknowns];
  if (!Fit(means, x)) return false;
  *s = FromUnknowns(x);
  residuals->clear();
  for (const Mean3& mean : means) {
    double g[3];
    Correct(s->m, s->b, mean.v, g);
    residuals->push_back(vec3::Length(g) - 1);
  }
  return true;
}

}  // namespace

AccelCalibration FromLevel(const double level[3]) {
  AccelCalibration c = NoCalibration();
  c.offset[0] = static_cast<float>(level[0]);
  c.offset[1] = static_cast<float>(level[1]);
  c.offset[2] = static_cast<float>(level[2] - 1);
  return c;
}

bool FitPoses(const std::vector<Mean3>& means, int level, const std::vector<bool>& edges,
              AccelCalibration* out, PoseFit* fit) {
  if (level < 0 || level >= static_cast<int>(means.size())) return false;
  if (edges.size() != means.size()) return false;
  Model s;
  if (!FitLengths(means, &s, &fit->residuals)) return false;
  double u[3];
  Correct(s.m, s.b, means[level].v, u);
  const double n = vec3::Length(u);
  if (!(n > 0.5) || u[2] <= 0) return false;
  for (double& v : u) v /= n;
  double r[3][3];
  vec3::TurnToUp(u, r);
  double rm[3][3];
  vec3::Product(r, s.m, rm);
  // The turn about the vertical: a pose on its long edge has its X axis
  // level, so it must read no X; the turn by theta (tan theta = x / y)
  // takes its X out whichever way it leans about the edge.
  fit->edge_turns_deg.clear();
  double sum = 0;
  for (size_t p = 0; p < means.size(); ++p) {
    if (!edges[p]) continue;
    double g[3];
    Correct(rm, s.b, means[p].v, g);
    if (!(std::fabs(g[1]) > 0.5)) return false;  // not on an edge at all
    const double theta = std::atan(g[0] / g[1]);
    fit->edge_turns_deg.push_back(theta * 180 / M_PI);
    sum += theta;
  }
  double turn[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (!fit->edge_turns_deg.empty()) {
    const double theta = sum / static_cast<double>(fit->edge_turns_deg.size());
    turn[0][0] = turn[1][1] = std::cos(theta);
    turn[0][1] = -std::sin(theta);
    turn[1][0] = std::sin(theta);
  }
  double m[3][3];
  vec3::Product(turn, rm, m);
  AccelCalibration c;
  for (int i = 0; i < 3; ++i) {
    c.offset[i] = static_cast<float>(s.b[i]);
    for (int k = 0; k < 3; ++k) c.matrix[i][k] = static_cast<float>(m[i][k]);
  }
  *out = c;
  return true;
}

bool EdgesDisagree(const PoseFit& fit) {
  const auto& t = fit.edge_turns_deg;
  if (t.size() < 2) return false;
  const auto [low, high] = std::minmax_element(t.begin(), t.end());
  return *high - *low > kMaxEdgeSpreadDeg;
}

int PoseToRepeat(const std::vector<Mean3>& means, const std::vector<double>& residuals) {
  int worst = -1;
  for (size_t k = 0; k < residuals.size(); ++k)
    if (std::fabs(residuals[k]) > kMaxResidual &&
        (worst < 0 || std::fabs(residuals[k]) > std::fabs(residuals[worst])))
      worst = static_cast<int>(k);
  if (worst < 0) return -1;
  // The fit spreads one pose's error over all of them, so the largest
  // residual is often another pose's. Leave each out in turn: the one
  // whose absence leaves the others agreeing best is the one that moved.
  int best = worst;
  double best_spread = kMaxResidual;
  for (size_t k = 0; k < means.size(); ++k) {
    std::vector<Mean3> rest = means;
    rest.erase(rest.begin() + static_cast<long>(k));
    Model unused;
    std::vector<double> r;
    if (!FitLengths(rest, &unused, &r)) continue;
    double spread = 0;
    for (double v : r) spread = std::fmax(spread, std::fabs(v));
    if (spread < best_spread) {
      best_spread = spread;
      best = static_cast<int>(k);
    }
  }
  return best;
}

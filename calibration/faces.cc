#include "calibration/faces.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kR = 0.57735026918962576;  // 1 / sqrt(3): a corner's direction

// The fitted unknowns: offsets b (g), then M's diagonal, then its
// off-diagonal XY, XZ, YZ.
constexpr int kUnknowns = 9;
// A cross-axis term is a couple of hundredths on a real module. Each pulls
// towards zero as a measurement of this weight (a thousandth of a g in a
// fiftieth): it settles the terms the poses hardly see, and leaves those
// they show.
constexpr double kCrossAxisWeight = 0.3;
constexpr int kMaxIterations = 100;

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

void Correct(const double m[3][3], const double b[3], const double raw[3], double out[3]) {
  const double d[3] = {raw[0] - b[0], raw[1] - b[1], raw[2] - b[2]};
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * d[0] + m[i][1] * d[1] + m[i][2] * d[2];
}

// a * b.
void Product(const double a[3][3], const double b[3][3], double out[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      out[i][k] = a[i][0] * b[0][k] + a[i][1] * b[1][k] + a[i][2] * b[2][k];
}

double Length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The residuals for unknowns `x`: one per pose (|corrected| - 1), then the
// pull of each cross-axis term towards zero.
std::vector<double> Residuals(const std::vector<Mean3>& means, const double x[kUnknowns]) {
  const Model s = FromUnknowns(x);
  std::vector<double> r;
  for (const Mean3& mean : means) {
    double c[3];
    Correct(s.m, s.b, mean.v, c);
    r.push_back(Length(c) - 1);
  }
  for (int k = 6; k < kUnknowns; ++k) r.push_back(kCrossAxisWeight * x[k]);
  return r;
}

double SumOfSquares(const std::vector<double>& r) {
  double s = 0;
  for (double v : r) s += v * v;
  return s;
}

// Solves a * x = y for a symmetric positive definite `a` (Gaussian
// elimination with partial pivoting); false when it is singular.
bool Solve(double a[kUnknowns][kUnknowns], double y[kUnknowns], double x[kUnknowns]) {
  for (int c = 0; c < kUnknowns; ++c) {
    int pivot = c;
    for (int r = c + 1; r < kUnknowns; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (!(std::fabs(a[pivot][c]) > 1e-12)) return false;
    if (pivot != c) {
      for (int k = 0; k < kUnknowns; ++k) std::swap(a[c][k], a[pivot][k]);
      std::swap(y[c], y[pivot]);
    }
    for (int r = c + 1; r < kUnknowns; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < kUnknowns; ++k) a[r][k] -= f * a[c][k];
      y[r] -= f * y[c];
    }
  }
  for (int c = kUnknowns - 1; c >= 0; --c) {
    double s = y[c];
    for (int k = c + 1; k < kUnknowns; ++k) s -= a[c][k] * x[k];
    x[c] = s / a[c][c];
  }
  return true;
}

}  // namespace

bool FitNine(const NineResiduals& residuals, const double start[kUnknowns], double x[kUnknowns]) {
  std::memcpy(x, start, kUnknowns * sizeof *x);
  std::vector<double> r = residuals(x);
  double cost = SumOfSquares(r);
  double lambda = 1e-3;
  for (int it = 0; it < kMaxIterations; ++it) {
    // The Jacobian by central differences: the model is smooth and small.
    std::vector<std::vector<double>> j(kUnknowns);
    for (int k = 0; k < kUnknowns; ++k) {
      double up[kUnknowns], down[kUnknowns];
      std::memcpy(up, x, sizeof up);
      std::memcpy(down, x, sizeof down);
      const double h = 1e-6;
      up[k] += h;
      down[k] -= h;
      const std::vector<double> ru = residuals(up), rd = residuals(down);
      j[k].resize(r.size());
      for (size_t i = 0; i < r.size(); ++i) j[k][i] = (ru[i] - rd[i]) / (2 * h);
    }
    double jtj[kUnknowns][kUnknowns], jtr[kUnknowns];
    for (int a = 0; a < kUnknowns; ++a) {
      jtr[a] = 0;
      for (size_t i = 0; i < r.size(); ++i) jtr[a] -= j[a][i] * r[i];
      for (int b = 0; b < kUnknowns; ++b) {
        jtj[a][b] = 0;
        for (size_t i = 0; i < r.size(); ++i) jtj[a][b] += j[a][i] * j[b][i];
      }
    }
    // Whether the poses fix every unknown at all: a direction of the
    // unknowns that changes no residual has no curvature.
    for (int a = 0; a < kUnknowns; ++a)
      if (!(jtj[a][a] > 1e-9)) return false;
    for (;;) {
      double a[kUnknowns][kUnknowns], y[kUnknowns], step[kUnknowns];
      std::memcpy(a, jtj, sizeof a);
      std::memcpy(y, jtr, sizeof y);
      for (int k = 0; k < kUnknowns; ++k) a[k][k] *= 1 + lambda;
      if (!Solve(a, y, step)) return false;
      double next[kUnknowns];
      double moved = 0;
      for (int k = 0; k < kUnknowns; ++k) {
        next[k] = x[k] + step[k];
        moved = std::fmax(moved, std::fabs(step[k]));
      }
      const std::vector<double> rn = residuals(next);
      const double next_cost = SumOfSquares(rn);
      if (next_cost <= cost) {
        std::memcpy(x, next, sizeof next);
        r = rn;
        const bool done = cost - next_cost <= 1e-15 + 1e-12 * cost || moved < 1e-10;
        cost = next_cost;
        lambda = std::fmax(lambda / 10, 1e-12);
        if (done) return std::isfinite(cost);
        break;
      }
      lambda *= 10;
      if (lambda > 1e12) return std::isfinite(cost);  // no step lowers the cost: a minimum
    }
  }
  return false;
}

namespace {

// Levenberg-Marquardt from no correction at all. False when the normal
// equations are singular (the poses do not fix the unknowns) or it does
// not converge.
bool Fit(const std::vector<Mean3>& means, double x[kUnknowns]) {
  const double start[kUnknowns] = {0, 0, 0, 1, 1, 1, 0, 0, 0};
  return FitNine([&means](const double* u) { return Residuals(means, u); }, start, x);
}

// The rotation (Rodrigues) that takes unit vector `u` to straight up.
void TurnToUp(const double u[3], double r[3][3]) {
  // Axis u x z, of length sin(angle); cos(angle) = u . z.
  const double ax = u[1], ay = -u[0];
  const double s = std::sqrt(ax * ax + ay * ay), c = u[2];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i][k] = i == k ? 1 : 0;
  if (s < 1e-12) return;  // already up (a level pose upside down is refused before)
  const double kx = ax / s, ky = ay / s;
  const double kk[3] = {kx, ky, 0};
  const double km[3][3] = {{0, 0, ky}, {0, 0, -kx}, {-ky, kx, 0}};  // cross-product matrix
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i][k] = (i == k ? c : 0) + s * km[i][k] + (1 - c) * kk[i] * kk[k];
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
    residuals->push_back(Length(g) - 1);
  }
  return true;
}

}  // namespace

const Pose kPoses[kPoseCount] = {
    {{0, 0, 1}, 30, "Coloque la placa plana sobre una mesa, con el sensor hacia arriba", false},
    {{0, 0, -1}, 30, "Dele la vuelta: plana, con el sensor hacia abajo", false},
    {{1, 0, 0},
     30,
     "Póngala de pie sobre su borde trasero, con el morro (la flecha X) hacia arriba",
     false},
    {{-1, 0, 0}, 30, "Póngala de pie sobre el morro, con el morro hacia abajo", false},
    {{0, 1, 0},
     30,
     "Póngala de canto sobre su lado derecho, con el lado izquierdo (la flecha Y) hacia arriba y "
     "todo el canto apoyado en la mesa (puede inclinarse sobre él, o apoyarse en algo)",
     true},
    {{0, -1, 0},
     30,
     "Póngala de canto sobre su lado izquierdo, con el lado derecho hacia arriba y todo el canto "
     "apoyado en la mesa (puede inclinarse sobre él, o apoyarse en algo)",
     true},
    {{kR, kR, kR},
     35,
     "Apóyela inclinada sobre una esquina, con el morro y el lado izquierdo levantados y el "
     "sensor hacia arriba",
     false},
    {{kR, -kR, -kR},
     35,
     "Apóyela inclinada, con el morro y el lado derecho levantados y el sensor hacia abajo",
     false},
    {{-kR, kR, -kR},
     35,
     "Apóyela inclinada, con el borde trasero y el lado izquierdo levantados y el sensor "
     "hacia abajo",
     false},
    {{-kR, -kR, kR},
     35,
     "Apóyela inclinada, con el borde trasero y el lado derecho levantados y el sensor hacia "
     "arriba",
     false},
};

bool ShowsPose(const double g[3], const Pose& pose) {
  const double n = Length(g);
  if (n < 0.8 || n > 1.2) return false;
  const double cosine = (g[0] * pose.up[0] + g[1] * pose.up[1] + g[2] * pose.up[2]) / n;
  return cosine >= std::cos(pose.tolerance_deg * M_PI / 180);
}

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
  const double n = Length(u);
  if (!(n > 0.5) || u[2] <= 0) return false;
  for (double& v : u) v /= n;
  double r[3][3];
  TurnToUp(u, r);
  double rm[3][3];
  Product(r, s.m, rm);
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
  Product(turn, rm, m);
  AccelCalibration c;
  for (int i = 0; i < 3; ++i) {
    c.offset[i] = static_cast<float>(s.b[i]);
    for (int k = 0; k < 3; ++k) c.matrix[i][k] = static_cast<float>(m[i][k]);
  }
  *out = c;
  return true;
}

std::vector<bool> LongEdgePoses() {
  std::vector<bool> edges;
  for (const Pose& pose : kPoses) edges.push_back(pose.on_long_edge);
  return edges;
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

/*
 * Minimises a sum of squared residuals over nine unknowns by damped Gauss-Newton steps. FitNine
 * differentiates the caller's residual function numerically, forms the normal equations and has
 * Solve turn them into a step. A step that does not raise the cost is kept and the damping eased;
 * otherwise the damping grows and the same equations are solved again.
 */
#include "calibration/least_squares.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kUnknowns = 9;
constexpr int kMaxIterations = 100;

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
    // Written as a negated comparison so that a NaN pivot is refused too.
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
  // Back substitution, last unknown first: each row needs the x[k] after it.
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
      // Subtracted, so jtr is the downhill direction and the step is added to x.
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
      // Solve overwrites its inputs; the copies keep jtj and jtr intact for a retry with more
      // damping.
      std::memcpy(a, jtj, sizeof a);
      std::memcpy(y, jtr, sizeof y);
      // At lambda 1e-3 the diagonal grows by 0.1%, nearly a full Gauss-Newton step; a large lambda
      // gives a short downhill one.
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
      // A NaN cost compares false, so such a step is rejected and retried shorter.
      if (next_cost <= cost) {
        std::memcpy(x, next, sizeof next);
        r = rn;
        // Uses the old cost, so it must come before the update: at cost 1e-4 a gain up to 1.1e-15
        // ends the fit.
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
  // Reached after kMaxIterations accepted steps without settling; x holds the last of them despite
  // the false.
  return false;
}

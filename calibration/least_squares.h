// Least squares by Levenberg-Marquardt, for the calibration's fits: nine
// unknowns (an accelerometer's offsets and symmetric matrix, a gyro's
// matrix), whatever residuals they make. Pure.
#pragma once

#include <functional>
#include <vector>

// The residuals for unknowns `x` (nine of them): always as many, in the
// same order.
using NineResiduals = std::function<std::vector<double>(const double* x)>;

// Levenberg-Marquardt over nine unknowns, from `start`: `x` gets those
// that make the sum of the squared residuals least. False when the
// residuals do not fix every unknown (the normal equations are singular)
// or it does not converge.
bool FitNine(const NineResiduals& residuals, const double start[9], double x[9]);

// The calibration tool's vector arithmetic, on plain double[3] vectors and
// double[3][3] matrices (row by row), in the board's axes (X nose, Y left,
// Z up). Header only and pure. (The firmware keeps its own three float
// helpers in attitude.cpp: the Arduino IDE builds the sketch's folder on
// its own, and the chip wants float, not double.)
#pragma once

#include <cmath>

namespace vec3 {

inline double Dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline double Length(const double v[3]) { return std::sqrt(Dot(v, v)); }

// out = a x b (`out` may not be `a` or `b`).
inline void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// out = m * v (`out` may not be `v`).
inline void Apply(const double m[3][3], const double v[3], double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// out = a * b (`out` may be neither).
inline void Product(const double a[3][3], const double b[3][3], double out[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      out[i][k] = a[i][0] * b[0][k] + a[i][1] * b[1][k] + a[i][2] * b[2][k];
}

// out = m^-1; false (and `out` untouched) when `m` is singular.
inline bool Inverse(const double m[3][3], double out[3][3]) {
  const double c[3][3] = {
      {m[1][1] * m[2][2] - m[1][2] * m[2][1], m[0][2] * m[2][1] - m[0][1] * m[2][2],
       m[0][1] * m[1][2] - m[0][2] * m[1][1]},
      {m[1][2] * m[2][0] - m[1][0] * m[2][2], m[0][0] * m[2][2] - m[0][2] * m[2][0],
       m[0][2] * m[1][0] - m[0][0] * m[1][2]},
      {m[1][0] * m[2][1] - m[1][1] * m[2][0], m[0][1] * m[2][0] - m[0][0] * m[2][1],
       m[0][0] * m[1][1] - m[0][1] * m[1][0]}};
  const double det = m[0][0] * c[0][0] + m[0][1] * c[1][0] + m[0][2] * c[2][0];
  if (!(std::fabs(det) > 1e-12)) return false;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) out[i][k] = c[i][k] / det;
  return true;
}

// Turns `v` by `angle` radians about the unit vector `axis`, the right-hand
// way (Rodrigues).
inline void Rotate(double v[3], const double axis[3], double angle) {
  const double c = std::cos(angle), s = std::sin(angle), kv = Dot(axis, v);
  double kxv[3];
  Cross(axis, v, kxv);
  for (int i = 0; i < 3; ++i) v[i] = v[i] * c + kxv[i] * s + axis[i] * kv * (1 - c);
}

// The rotation (Rodrigues) that takes unit vector `u` to straight up, 0 0 1,
// about a level axis; the identity when `u` is already up (or straight
// down, which has no such single axis).
inline void TurnToUp(const double u[3], double r[3][3]) {
  // Axis u x z, of length sin(angle); cos(angle) = u . z.
  const double ax = u[1], ay = -u[0];
  const double s = std::sqrt(ax * ax + ay * ay), c = u[2];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i][k] = i == k ? 1 : 0;
  if (s < 1e-12) return;
  const double kx = ax / s, ky = ay / s;
  const double kk[3] = {kx, ky, 0};
  const double km[3][3] = {{0, 0, ky}, {0, 0, -kx}, {-ky, kx, 0}};  // cross-product matrix
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i][k] = (i == k ? c : 0) + s * km[i][k] + (1 - c) * kk[i] * kk[k];
}

}  // namespace vec3

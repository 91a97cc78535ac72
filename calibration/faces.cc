#include "calibration/faces.h"

#include <cmath>

const Face kFaces[6] = {
    {2, +1, "Coloque la placa plana sobre una mesa, con el sensor hacia arriba"},
    {2, -1, "Dele la vuelta: plana, con el sensor hacia abajo"},
    {0, +1, "Póngala de pie sobre su borde trasero, con el morro (la flecha X) hacia arriba"},
    {0, -1, "Póngala de pie sobre el morro, con el morro hacia abajo"},
    {1, +1,
     "Póngala de canto sobre su lado derecho, con el lado izquierdo (la flecha Y) hacia arriba"},
    {1, -1, "Póngala de canto sobre su lado izquierdo, con el lado derecho hacia arriba"},
};

bool ShowsFace(const double g[3], const Face& face) {
  for (int i = 0; i < 3; ++i) {
    const double v = g[i] * (i == face.axis ? face.sign : 1);
    if (i == face.axis ? (v < 0.8 || v > 1.2) : std::fabs(v) > 0.3) return false;
  }
  return true;
}

AccelCalibration FromLevel(const double level[3]) {
  AccelCalibration c = NoCalibration();
  c.offset[0] = static_cast<float>(level[0]);
  c.offset[1] = static_cast<float>(level[1]);
  c.offset[2] = static_cast<float>(level[2] - 1);
  return c;
}

bool FromSixFaces(const double means[6][3], AccelCalibration* out) {
  double s[3][3] = {}, b[3] = {};
  for (int f = 0; f < 6; f += 2) {  // faces come in pairs: +axis, -axis
    const int j = kFaces[f].axis;
    for (int i = 0; i < 3; ++i) {
      s[i][j] = (means[f][i] - means[f + 1][i]) / 2;
      b[i] += (means[f][i] + means[f + 1][i]) / 6;
    }
  }
  // The inverse by cofactors.
  const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                     s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                     s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
  if (!(std::fabs(det) > 1e-3)) return false;
  AccelCalibration c;
  for (int i = 0; i < 3; ++i) {
    c.offset[i] = static_cast<float>(b[i]);
    for (int j = 0; j < 3; ++j) {
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      c.matrix[i][j] = static_cast<float>((s[r0][c0] * s[r1][c1] - s[r0][c1] * s[r1][c0]) / det);
    }
  }
  *out = c;
  return true;
}

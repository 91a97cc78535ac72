/*
 * Holds the table of poses the user is led through, the test that a measured gravity vector
 * matches one of them, and the long-edge flags derived from the table. Position ties these
 * together: entry k of LongEdgePoses belongs to kPoses[k], and FitPoses rejects flags whose count
 * differs from that of its means.
 */
#include "calibration/poses.h"

#include <cmath>

#include "calibration/vec3.h"

namespace {

constexpr double kR = 0.57735026918962576;  // 1 / sqrt(3): a corner's direction

}  // namespace

// Each `up` must have length 1, since ShowsPose divides by the measured length alone.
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
  const double n = vec3::Length(g);
  // Also keeps a zero vector from reaching the division below.
  if (n < 0.8 || n > 1.2) return false;
  const double cosine = vec3::Dot(g, pose.up) / n;
  // The cosine falls as the angle grows, hence >=. For the flat pose, (0.5, 0, 0.9) gives 0.874
  // against cos 30° = 0.866 and passes.
  return cosine >= std::cos(pose.tolerance_deg * M_PI / 180);
}

std::vector<bool> LongEdgePoses() {
  std::vector<bool> edges;
  for (const Pose& pose : kPoses) edges.push_back(pose.on_long_edge);
  return edges;
}

/*
 * Turns each event into its line of text and returns it, without printing anything or keeping
 * state. Lines with numbers are built by FormatText with a fixed count of decimals, so a field
 * looks the same in every run, and fixed lines are plain literals. The two events that carry a
 * whole calibration share one helper, which keeps their fields identical. The caller adds the line
 * end, and passes values already in the unit the field shows.
 */
#include "calibration/events.h"

#include <string.h>

#include <cstdio>

#include "calibration/format_text.h"

namespace events {
namespace {

// A calibration's values: accelerometer offsets (g), scales and
// cross-axis terms (XY XZ YX YZ ZX ZY); the gyro's offsets (deg/s), scales
// and cross-axis terms when the calibration has them.
std::string WithCalibration(const char* word, const BoardCalibration& board) {
  const AccelCalibration& c = board.accel;
  const float(&g)[3][3] = board.gyro_matrix;
  // The diagonal goes out as scales and the rest row by row. All six cross terms are needed:
  // FitPoses turns its symmetric matrix to level, after which XY and YX may differ.
  std::string line = FormatText(
      "%s desvios=%+.4f,%+.4f,%+.4f escalas=%.4f,%.4f,%.4f "
      "cruzados=%+.4f,%+.4f,%+.4f,%+.4f,%+.4f,%+.4f",
      word, c.offset[0], c.offset[1], c.offset[2], c.matrix[0][0], c.matrix[1][1], c.matrix[2][2],
      c.matrix[0][1], c.matrix[0][2], c.matrix[1][0], c.matrix[1][2], c.matrix[2][0],
      c.matrix[2][1]);
  // Optional fields are left out rather than written as zeros, so a reader can tell a missing gyro
  // calibration from one whose offsets are zero.
  if (board.has_gyro)
    line += FormatText(" giro_desvios=%+.3f,%+.3f,%+.3f", board.gyro_offset[0],
                       board.gyro_offset[1], board.gyro_offset[2]);
  if (board.has_gyro_matrix)
    line +=
        FormatText(" giro_escalas=%.4f,%.4f,%.4f giro_cruzados=%+.4f,%+.4f,%+.4f,%+.4f,%+.4f,%+.4f",
                   g[0][0], g[1][1], g[2][2], g[0][1], g[0][2], g[1][0], g[1][2], g[2][0], g[2][1]);
  return line;
}

// The system's name for an errno ("EIO"), or its number.
std::string ErrorName(int error) {
  // Null for a number the C library does not know, so 9999 comes out as "9999" and the field is
  // never empty.
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

}  // namespace

std::string Waiting(const std::string& port) { return "espera puerto=" + port; }
std::string ReadNone() { return "leida ninguna"; }
std::string Read(const BoardCalibration& c) { return WithCalibration("leida", c); }
std::string Erased() { return "borrado"; }

std::string Plan(int poses) { return FormatText("posiciones %d", poses); }
std::string Planned(int step, const Pose& pose) {
  // The suffix brings its own space, so other poses end without a trailing one. Step 5 with Y up
  // on its long edge gives "posicion 5 arriba=+0.0000,+1.0000,+0.0000 apoyo=canto".
  return FormatText("posicion %d arriba=%+.4f,%+.4f,%+.4f%s", step, pose.up[0], pose.up[1],
                    pose.up[2], pose.on_long_edge ? " apoyo=canto" : "");
}
std::string Asked(int step, int steps, const Pose& pose) {
  return FormatText("paso %d %d arriba=%+.4f,%+.4f,%+.4f", step, steps, pose.up[0], pose.up[1],
                    pose.up[2]);
}
std::string Shaking(int step, int seconds) {
  return FormatText("vibra %d hasta=%d", step, seconds);
}
std::string Measured(int step, const double g[3], int seconds) {
  return FormatText("medida %d g=%+.4f,%+.4f,%+.4f segundos=%d", step, g[0], g[1], g[2], seconds);
}
std::string NotInPose(int step, const double g[3]) {
  return FormatText("rechazo %d motivo=posicion g=%+.4f,%+.4f,%+.4f", step, g[0], g[1], g[2]);
}
std::string Moved(int step, double range) {
  return FormatText("rechazo %d motivo=movida giro=%.1f", step, range);
}
std::string TooShaky(int step, int seconds) {
  return FormatText("rechazo %d motivo=vibra segundos=%d", step, seconds);
}
// Readers must look at motivo= before giro=: here it is a departure, in Moved a range, in
// EdgeMisfit a signed turn.
std::string Turning(int step, double departure) {
  return FormatText("rechazo %d motivo=girando giro=%.1f", step, departure);
}
// Nothing is scaled here, while FitPoses leaves residuals in g: 0.0123 must arrive as 12.3 to
// print mg=+12.3.
std::string Misfit(int step, double mg) {
  return FormatText("rechazo %d motivo=nocuadra mg=%+.1f", step, mg);
}
std::string EdgeMisfit(int step, double turn) {
  return FormatText("rechazo %d motivo=canto giro=%+.2f", step, turn);
}
std::string Advice(int step, double range, double spread) {
  return FormatText("consejo %d giro=%.1f vibracion=%.3f", step, range, spread);
}

std::string Residual(int step, double mg) { return FormatText("ajuste %d mg=%+.1f", step, mg); }
std::string EdgeTurn(int step, double turn) {
  return FormatText("canto %d giro=%+.2f", step, turn);
}
std::string TurnError(size_t turn, double error) {
  return FormatText("giro %zu error=%.2f", turn, error);
}
std::string TurnUnused(size_t turn) { return FormatText("giro %zu sin_usar", turn); }
std::string TurnsMissing() { return "giroscopio sin_escala motivo=faltan"; }
// Flow also takes this path when AsStored rejects the matrix, so error= may lie within
// kMaxTurnError.
std::string TurnsDisagree(double worst) {
  return FormatText("giroscopio sin_escala motivo=nocuadran error=%.2f", worst);
}

std::string Saved(const BoardCalibration& c) { return WithCalibration("guardado", c); }
// The array's size counts the newline and the closing NUL: 11 - 2 leaves the 9 letters. This holds
// only while kCancelledLine is an array, not a pointer.
std::string Cancelled() { return std::string(kCancelledLine, sizeof kCancelledLine - 2); }

std::string GaveUpPosition(int step, int tries) {
  return FormatText("abandono motivo=posicion paso=%d intentos=%d", step, tries);
}
std::string GaveUpMovement(int step, int tries) {
  return FormatText("abandono motivo=movimiento paso=%d intentos=%d", step, tries);
}
std::string GaveUpTurning() { return "abandono motivo=girando"; }
std::string GaveUpMisfit() { return "abandono motivo=nocuadran"; }
std::string GaveUpMeasures() { return "abandono motivo=medidas"; }
std::string GaveUpUnsound() { return "abandono motivo=insano"; }
std::string GaveUpRefused(const char* command) {
  // The std::string comes first because a literal and a char pointer cannot be added.
  return std::string("abandono motivo=rechazada orden=") + command;
}
std::string GaveUpNoAnswer(const char* command) {
  return std::string("abandono motivo=sinrespuesta orden=") + command;
}
std::string GaveUpBadAnswer(const char* command) {
  return std::string("abandono motivo=respuesta orden=") + command;
}
std::string GaveUpStoredOther() { return "abandono motivo=distinta"; }
std::string GaveUpSilentBoard() { return "abandono motivo=muda"; }
std::string GaveUpLost(int error) { return "abandono motivo=perdida error=" + ErrorName(error); }
std::string GaveUpOpen(int error) { return "abandono motivo=apertura error=" + ErrorName(error); }
std::string GaveUpBusy(const std::vector<PortUser>& users) {
  std::string pids;
  // The comma goes before each pid but the first: 41 and 57 give "41,57". An empty list would
  // leave pid= bare; Flow reports a busy port only when it has users.
  for (const PortUser& u : users) pids += (pids.empty() ? "" : ",") + std::to_string(u.pid);
  return "abandono motivo=ocupado pid=" + pids;
}

}  // namespace events

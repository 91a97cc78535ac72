// The events of giroscopio-calibrar --eventos, for a program that drives
// it: one line each on standard output, a word, then (for the events of
// one pose) the step's number, then key=value fields separated by spaces;
// numbers with a point, vectors as X,Y,Z. Each event is written by its own
// function below, without the newline. Every run that stores nothing ends
// with an "abandono" or "cancelado", so a program need not read the exit
// status as well. The man page lists them for users.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "calibration/pose_fit.h"
#include "calibration/poses.h"
#include "firmware/giroscopio/calibration.h"
#include "serial/port_users.h"

namespace events {

// The commands a give-up names in orden=.
inline constexpr char kRead[] = "leer";
inline constexpr char kMeasure[] = "medir";
inline constexpr char kStore[] = "guardar";
inline constexpr char kErase[] = "borrar";

// "cancelado": Ctrl-C, or the end of standard input. With its newline, for
// the interrupt handler, which may only write() it.
inline constexpr char kCancelledLine[] = "cancelado\n";

// The port and what the board holds.
std::string Waiting(const std::string& port);  // espera puerto=P
std::string ReadNone();                        // leida ninguna
std::string Read(const BoardCalibration& c);   // leida desvios=... (as guardado)
std::string Erased();                          // borrado

// The plan, then each pose.
std::string Plan(int poses);                               // posiciones N
std::string Planned(int step, const Pose& pose);           // posicion I arriba=X,Y,Z [apoyo=canto]
std::string Asked(int step, int steps, const Pose& pose);  // paso I N arriba=X,Y,Z
std::string Shaking(int step, int seconds);                // vibra I hasta=S
std::string Measured(int step, const double g[3], int seconds);  // medida I g=X,Y,Z segundos=S
std::string NotInPose(int step, const double g[3]);         // rechazo I motivo=posicion g=X,Y,Z
std::string Moved(int step, double range);                  // rechazo I motivo=movida giro=G
std::string TooShaky(int step, int seconds);                // rechazo I motivo=vibra segundos=S
std::string Turning(int step, double departure);            // rechazo I motivo=girando giro=G
std::string Misfit(int step, double mg);                    // rechazo I motivo=nocuadra mg=R
std::string EdgeMisfit(int step, double turn);              // rechazo I motivo=canto giro=A
std::string Advice(int step, double range, double spread);  // consejo I giro=G vibracion=V

// The fits.
std::string Residual(int step, double mg);         // ajuste I mg=R
std::string EdgeTurn(int step, double turn);       // canto I giro=A
std::string TurnError(size_t turn, double error);  // giro K error=E
std::string TurnUnused(size_t turn);               // giro K sin_usar
std::string TurnsMissing();                        // giroscopio sin_escala motivo=faltan
std::string TurnsDisagree(double worst);           // giroscopio sin_escala motivo=nocuadran error=E

// The end.
std::string Saved(const BoardCalibration& c);  // guardado desvios=... escalas=... cruzados=...
std::string Cancelled();                       // cancelado
// abandono motivo=...: nothing stored, the run ends.
std::string GaveUpPosition(int step, int tries);             // posicion paso=I intentos=N
std::string GaveUpMovement(int step, int tries);             // movimiento paso=I intentos=N
std::string GaveUpTurning();                                 // girando
std::string GaveUpMisfit();                                  // nocuadran
std::string GaveUpMeasures();                                // medidas
std::string GaveUpUnsound();                                 // insano
std::string GaveUpRefused(const char* command);              // rechazada orden=C
std::string GaveUpNoAnswer(const char* command);             // sinrespuesta orden=C
std::string GaveUpBadAnswer(const char* command);            // respuesta orden=C
std::string GaveUpStoredOther();                             // distinta
std::string GaveUpSilentBoard();                             // muda
std::string GaveUpLost(int error);                           // perdida error=ENAME
std::string GaveUpOpen(int error);                           // apertura error=ENAME
std::string GaveUpBusy(const std::vector<PortUser>& users);  // ocupado pid=P[,P...]

}  // namespace events

// giroscopio-calibrar: calibrates the board's accelerometer and gyro. Talks to the
// board over its serial port (the desktop program must be disconnected),
// guides the user round the board's faces, and stores the result in the
// board's EEPROM, where the firmware applies it from then on at every
// start. The dialogue goes to standard output, every failure to standard
// error, in Spanish; the system's own reasons come in the user's language.
// With --eventos another program drives it: one line per event on standard
// output (a word, the step, key=value fields; see Event()), and the
// dialogue goes to standard error with the failures.

#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/texts.h"
#include "calibration/board_link.h"
#include "calibration/port_users.h"
#include "calibration/pose_fit.h"
#include "calibration/poses.h"
#include "calibration/stillness.h"
#include "calibration/turns.h"
#include "firmware/giroscopio/calibration.h"
#include "firmware/giroscopio/command.h"
#include "serial/open_failure.h"
#include "serial/serial_port.h"

namespace {

const char kUsage[] =
    "Uso: giroscopio-calibrar [--nivel | --leer | --borrar] [--eventos] [PUERTO]\n"
    "Calibra el acelerómetro y el giróscopo de la placa y guarda la calibración\n"
    "en ella.\n"
    "\n"
    "  (sin opción)  diez posiciones y los giros entre ellas: desvíos, escalas y\n"
    "                ejes cruzados\n"
    "  --nivel       solo el cero, con la placa plana sobre una mesa nivelada\n"
    "  --leer        muestra la calibración guardada\n"
    "  --borrar      borra la calibración guardada\n"
    "  --eventos     para otro programa: una línea por suceso en la salida\n"
    "                estándar (paso, medida, rechazo, guardado...); los mensajes\n"
    "                van a la salida de error\n"
    "  PUERTO        el puerto de la placa (por defecto /dev/ttyUSB0)\n"
    "\n"
    "Desconecte antes el programa de escritorio: el puerto es de uno solo.\n";

// The board resets when the port opens; its bootloader waits about 1.5 s.
constexpr int kBoardWaitMs = 10000;
constexpr int kAnswerMs = 3000;
constexpr int kMeasureMs = 5000;  // a measurement takes one second
// Refusals of one pose: after this many the tool says what it measured
// and what to do; after the last it gives up.
constexpr int kAdviseAfter = 3;
constexpr int kGiveUpAfter = 6;
// Poses measured again because the fit showed they moved.
constexpr int kMaxRepeats = 3;

// Set once in main(), before any of these is used: --eventos.
volatile sig_atomic_t g_events = 0;
// Where the dialogue goes: standard output, or standard error when the
// events have it.
FILE* g_talk = stdout;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(g_talk, format, args);
  va_end(args);
}

// With --eventos, one line on standard output: a word, then (for the events
// of one pose) the step's number, then key=value fields; numbers always
// with a point. Flushed at once: the program reading it acts on each.
void Event(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Event(const char* format, ...) {
  if (!g_events) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void OnInterrupt(int) {
  static const char kText[] = "\nCancelado: no se ha guardado nada.\n";
  static const char kEvent[] = "cancelado\n";
  if (g_events && write(STDOUT_FILENO, kEvent, sizeof kEvent - 1) < 0) _exit(130);
  if (write(STDERR_FILENO, kText, sizeof kText - 1) < 0) _exit(130);
  _exit(130);
}

void Fail(const char* text) { std::fprintf(stderr, "%s\n", text); }

// A wait on the board that failed: the board unplugged (the port hung up),
// with the system's reason, or else `otherwise`.
void FailBoard(const BoardLink& board, const char* otherwise) {
  if (!board.Lost()) {
    Fail(otherwise);
    return;
  }
  std::fprintf(stderr,
               "Se ha perdido la conexión con la placa (%s). ¿Se ha desenchufado? Vuelva a "
               "enchufarla y empiece de nuevo.\n",
               std::strerror(board.Error()));
}

// A command the board did not carry out: it refused it (`refused` says so
// and what to do; with --eventos the run ends with its event), or the wait
// failed as FailBoard() says.
void FailAsk(const BoardLink& board, BoardLink::Reply reply, const char* command,
             const char* silent, const char* refused) {
  if (reply != BoardLink::kRefused) {
    FailBoard(board, silent);
    return;
  }
  // The tool checks what it sends: a board that refuses it most likely
  // runs another version of the program.
  std::fprintf(stderr,
               "%s\nGrabe en la placa el programa de esta misma versión (giroscopio.hex) y "
               "vuelva a empezar.\n",
               refused);
  Event("abandono motivo=rechazada orden=%s", command);
}

void PrintCalibration(const BoardCalibration& board) {
  const AccelCalibration& c = board.accel;
  Say("  desvíos (g):        X %+.4f  Y %+.4f  Z %+.4f\n", c.offset[0], c.offset[1], c.offset[2]);
  Say("  escalas:            X %.4f  Y %.4f  Z %.4f\n", c.matrix[0][0], c.matrix[1][1],
      c.matrix[2][2]);
  Say("  ejes cruzados:      XY %+.4f  XZ %+.4f  YX %+.4f  YZ %+.4f  ZX %+.4f  ZY %+.4f\n",
      c.matrix[0][1], c.matrix[0][2], c.matrix[1][0], c.matrix[1][2], c.matrix[2][0],
      c.matrix[2][1]);
  if (board.has_gyro) {
    Say("  giróscopo (°/s):    X %+.3f  Y %+.3f  Z %+.3f\n", board.gyro_offset[0],
        board.gyro_offset[1], board.gyro_offset[2]);
  } else {
    Say("  giróscopo:          sin medir (la placa lo aprende al arrancar)\n");
  }
  const float(&g)[3][3] = board.gyro_matrix;
  if (board.has_gyro_matrix) {
    Say("  giróscopo, escalas: X %.4f  Y %.4f  Z %.4f\n", g[0][0], g[1][1], g[2][2]);
    Say("  giróscopo, cruzados: XY %+.4f  XZ %+.4f  YX %+.4f  YZ %+.4f  ZX %+.4f  ZY %+.4f\n",
        g[0][1], g[0][2], g[1][0], g[1][2], g[2][0], g[2][1]);
  } else {
    Say("  giróscopo, escalas: sin medir\n");
  }
}

// The event `word` with the calibration's values: accelerometer offsets (g),
// scales and cross-axis terms (XY XZ YX YZ ZX ZY); the gyro's offsets
// (deg/s), scales and cross-axis terms when the calibration has them.
void CalibrationEvent(const char* word, const BoardCalibration& board) {
  const AccelCalibration& c = board.accel;
  const float(&g)[3][3] = board.gyro_matrix;
  char gyro[96] = "", matrix[160] = "";
  if (board.has_gyro)
    std::snprintf(gyro, sizeof gyro, " giro_desvios=%+.3f,%+.3f,%+.3f", board.gyro_offset[0],
                  board.gyro_offset[1], board.gyro_offset[2]);
  if (board.has_gyro_matrix)
    std::snprintf(matrix, sizeof matrix,
                  " giro_escalas=%.4f,%.4f,%.4f giro_cruzados=%+.4f,%+.4f,%+.4f,%+.4f,%+.4f,%+.4f",
                  g[0][0], g[1][1], g[2][2], g[0][1], g[0][2], g[1][0], g[1][2], g[2][0], g[2][1]);
  Event(
      "%s desvios=%+.4f,%+.4f,%+.4f escalas=%.4f,%.4f,%.4f "
      "cruzados=%+.4f,%+.4f,%+.4f,%+.4f,%+.4f,%+.4f%s%s",
      word, c.offset[0], c.offset[1], c.offset[2], c.matrix[0][0], c.matrix[1][1], c.matrix[2][2],
      c.matrix[0][1], c.matrix[0][2], c.matrix[1][0], c.matrix[1][2], c.matrix[2][0],
      c.matrix[2][1], gyro, matrix);
}

// Prints what the board holds, from an answer "NINGUNA" or a record in hex.
bool ShowStored(const std::string& answer) {
  uint8_t record[kRecordRoom];
  BoardCalibration c;
  uint8_t sequence;
  if (answer == kNoRecord) {
    Say("La placa no tiene calibración guardada.\n");
    Event("leida ninguna");
    return true;
  }
  const size_t size = answer.size() / 2;
  if (size > sizeof record || !ParseHex(answer.c_str(), record, static_cast<uint8_t>(size)) ||
      RecordSize(size > kRecordVersionAt ? record[kRecordVersionAt] : 0) != size ||
      !DecodeCalibration(record, static_cast<uint8_t>(size), &c, &sequence)) {
    Fail("La placa respondió algo que no es una calibración.");
    return false;
  }
  Say("Calibración guardada en la placa:\n");
  PrintCalibration(c);
  CalibrationEvent("leida", c);
  return true;
}

// Reads the board's lines meanwhile (its readings, while it sends them).
// False when the board is lost.
bool WaitForEnter(BoardLink* board) {
  std::fflush(g_talk);
  if (!board->WaitForInput(STDIN_FILENO)) return false;
  std::string line;
  if (!std::getline(std::cin, line)) OnInterrupt(0);  // end of input: as Ctrl-C
  return true;
}

// Says why the port cannot be opened, and what to do.
void ExplainOpenFailure(const std::string& path, int error) {
  const std::string why =
      OpenFailureText(ExamineOpenFailure(error, path, "/dev"), texts::kPalabrasFalloApertura);
  std::fprintf(stderr, "No se puede abrir %s: %s\n", path.c_str(), why.c_str());
}

// Whether another program holds the port; if so says which, and what to do.
bool PortHeldByAnother(const std::string& path) {
  const std::vector<PortUser> users = PortUsers(path, getpid());
  if (users.empty()) return false;
  std::string names;
  for (const PortUser& u : users)
    names += (names.empty() ? "" : ", ") + u.name + " (PID " + std::to_string(u.pid) + ")";
  std::fprintf(stderr,
               "El puerto %s ya lo tiene abierto otro programa: %s.\n"
               "Un puerto es de un solo programa a la vez: pulse «Desconectar» en el "
               "programa de escritorio (o cierre ese programa) y vuelva a probar.\n",
               path.c_str(), names.c_str());
  return true;
}

// One pose: asks the user, measures until the board was still (averaging
// longer on a shaking bench) and in that pose. False when the board stops
// answering or the pose is refused too often. `still_ends` gets the number
// of the board's readings come when the measurement ended.
bool MeasurePose(BoardLink* board, const Pose& pose, int step, int steps, Mean3* mean,
                 double gyro[3], std::vector<size_t>* still_ends) {
  Say("\nPaso %d de %d. %s, y pulse Intro.", step, steps, pose.instruction);
  int refusals = 0;
  for (;;) {
    Event("paso %d %d arriba=%+.4f,%+.4f,%+.4f", step, steps, pose.up[0], pose.up[1], pose.up[2]);
    if (!WaitForEnter(board)) {
      FailBoard(*board, "La placa no responde.");
      return false;
    }
    Say("Midiendo: no toque la placa...\n");
    std::fflush(g_talk);
    PoseMeasure m;
    PoseMeasure::Verdict v;
    do {
      std::string answer;
      const BoardLink::Reply reply =
          board->Ask(kMeasureCommand, kMeasureAnswer, kMeasureMs, &answer);
      if (reply != BoardLink::kAnswered) {
        FailAsk(*board, reply, "medir", "La placa no responde.",
                "La placa rechazó la orden de medir: no se ha guardado nada.");
        return false;
      }
      Second s;
      if (!ParseSecond(answer, &s)) {
        Fail(
            "La placa respondió algo que no es una medida: ¿tiene grabado el programa de "
            "esta versión?");
        return false;
      }
      v = m.Add(s);
      if (v == PoseMeasure::kMore && m.seconds() == 1) {
        Event("vibra %d hasta=%d", step, kMaxSeconds);
        Say("La mesa vibra: mido durante más tiempo (hasta %d s)...\n", kMaxSeconds);
        std::fflush(g_talk);
      }
    } while (v == PoseMeasure::kMore);
    if (v == PoseMeasure::kDone) {
      m.Mean(mean->v, gyro);
      if (ShowsPose(mean->v, pose)) {
        still_ends->push_back(board->samples_before_answer());
        Say("Medido: X %+.4f, Y %+.4f, Z %+.4f g", mean->v[0], mean->v[1], mean->v[2]);
        if (m.seconds() > 1) Say(" (%d s)", m.seconds());
        Say(".\n");
        Event("medida %d g=%+.4f,%+.4f,%+.4f segundos=%d", step, mean->v[0], mean->v[1], mean->v[2],
              m.seconds());
        return true;
      }
      Event("rechazo %d motivo=posicion g=%+.4f,%+.4f,%+.4f", step, mean->v[0], mean->v[1],
            mean->v[2]);
      if (++refusals < kGiveUpAfter) {
        Say("La placa no parece estar en esa posición (mide X %+.2f, Y %+.2f, Z %+.2f g).\n"
            "%s (basta con que esté más o menos así), y pulse Intro.",
            mean->v[0], mean->v[1], mean->v[2], pose.instruction);
        continue;
      }
      std::fprintf(stderr,
                   "La placa no ha estado en la posición pedida en %d intentos: no se ha "
                   "guardado nada.\n",
                   refusals);
      Event("abandono motivo=posicion paso=%d intentos=%d", step, refusals);
      return false;
    }
    ++refusals;
    if (v == PoseMeasure::kTurned) {
      Say("La placa se movió durante la medida (giró %.1f °/s).\n", m.last_range());
      Event("rechazo %d motivo=movida giro=%.1f", step, m.last_range());
    } else {
      Say("La mesa vibra demasiado: en %d s la medida no se asienta.\n", kMaxSeconds);
      Event("rechazo %d motivo=vibra segundos=%d", step, kMaxSeconds);
    }
    if (refusals >= kGiveUpAfter) {
      std::fprintf(stderr,
                   "La placa no se ha quedado quieta en %d intentos: no se ha guardado nada.\n"
                   "Busque un sitio sin vibraciones y vuelva a empezar.\n",
                   refusals);
      Event("abandono motivo=movimiento paso=%d intentos=%d", step, refusals);
      return false;
    }
    if (refusals >= kAdviseAfter) {
      Event("consejo %d giro=%.1f vibracion=%.3f", step, m.last_range(), m.last_spread());
      Say("Medido: giro de %.1f °/s (quieta: menos de %.0f) y vibración de %.3f g.\n"
          "Ponga un paño doblado bajo la placa, apague el ventilador o lo que haga vibrar la "
          "mesa, y no la toque mientras mide.\n",
          m.last_range(), kMaxGyroRange, m.last_spread());
    }
    Say("Déjela quieta y pulse Intro.");
  }
}

// The poses in which the board turned steadily (too slowly for a second's
// spread to show it), measured again: their gyro means would be learnt as
// the gyro's offset. False when the board stops answering, or the poses
// still disagree after kMaxRepeats.
bool RepeatTurningPoses(BoardLink* board, std::vector<Mean3>* means, double (*gyro)[3],
                        std::vector<size_t>* still_ends) {
  for (int repeats = 0;; ++repeats) {
    double departure;
    const int p = TurningPose(gyro, kPoseCount, &departure);
    if (p < 0) return true;
    if (repeats == kMaxRepeats) {
      Fail(
          "El giróscopo sigue sin medir lo mismo en todas las posiciones: no se ha guardado "
          "nada.\n¿Gira la mesa, o algo mueve la placa? Vuelva a empezar con la placa apoyada "
          "en algo fijo.");
      Event("abandono motivo=girando");
      return false;
    }
    Say("\nEn la posición %d el giróscopo midió %.1f °/s distinto que en las demás: la placa "
        "giraba despacio (¿sobre algo que gira, o en la mano?). Repítala con la placa apoyada y "
        "sin tocarla.\n",
        p + 1, departure);
    Event("rechazo %d motivo=girando giro=%.1f", p + 1, departure);
    if (!MeasurePose(board, kPoses[p], p + 1, kPoseCount, &(*means)[p], gyro[p], still_ends))
      return false;
  }
}

// The gyro's scale and cross-axis from the turns between the poses, into
// `board` when the fit is sound; says what it found.
void CalibrateGyro(const BoardLink& board, const std::vector<size_t>& still_ends,
                   BoardCalibration* board_calibration) {
  std::vector<Sample> samples;
  for (const std::string& words : board.samples()) {
    Sample s;
    if (ParseSample(words, &s)) samples.push_back(s);
  }
  TurnFit fit;
  if (samples.size() != board.samples().size() ||
      !FitTurns(samples, still_ends, *board_calibration, &fit)) {
    Say("\nNo se ha podido calibrar la escala del giróscopo: faltan giros enteros entre las "
        "posiciones (¿se perdieron datos o se giró demasiado deprisa?). Se guarda sin ella.\n");
    Event("giroscopio sin_escala motivo=faltan");
    return;
  }
  Say("\nCuánto se aparta cada giro entre dos posiciones tras calibrar el giróscopo:\n");
  double worst = 0;
  for (size_t k = 0; k < fit.residuals.size(); ++k) {
    if (std::isnan(fit.residuals[k])) {
      Say("  giro %2zu: sin usar (se perdieron datos, o demasiado deprisa)\n", k + 1);
      Event("giro %zu sin_usar", k + 1);
      continue;
    }
    Say("  giro %2zu: %4.2f°\n", k + 1, fit.residuals[k]);
    Event("giro %zu error=%.2f", k + 1, fit.residuals[k]);
    worst = std::fmax(worst, fit.residuals[k]);
  }
  BoardCalibration candidate = *board_calibration;
  candidate.has_gyro_matrix = true;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) candidate.gyro_matrix[i][j] = fit.matrix[i][j];
  if (worst > kMaxTurnError || !AsStored(candidate, &candidate)) {
    Say("Los giros no cuadran entre sí (más de %.1f°): ¿se tocó la placa mientras medía? Se "
        "guarda sin la escala del giróscopo; repita la calibración para tenerla.\n",
        kMaxTurnError);
    Event("giroscopio sin_escala motivo=nocuadran error=%.2f", worst);
    return;
  }
  board_calibration->has_gyro_matrix = true;
  std::memcpy(board_calibration->gyro_matrix, fit.matrix, sizeof fit.matrix);
}

int Calibrate(BoardLink* board, bool level_only) {
  BoardCalibration board_calibration = NoBoardCalibration();
  AccelCalibration& c = board_calibration.accel;
  // The gyro's offset: its mean over every still pose (each pose's
  // measurement is a still board's).
  board_calibration.has_gyro = true;
  std::vector<size_t> still_ends;
  // The plan first: which way up each pose is, in the order asked.
  const int poses = level_only ? 1 : kPoseCount;
  Event("posiciones %d", poses);
  for (int p = 0; p < poses; ++p)
    Event("posicion %d arriba=%+.4f,%+.4f,%+.4f%s", p + 1, kPoses[p].up[0], kPoses[p].up[1],
          kPoses[p].up[2], kPoses[p].on_long_edge ? " apoyo=canto" : "");
  if (level_only) {
    Mean3 level;
    double gyro[3];
    if (!MeasurePose(board, kPoses[0], 1, 1, &level, gyro, &still_ends)) return 1;
    c = FromLevel(level.v);
    for (int i = 0; i < 3; ++i) board_calibration.gyro_offset[i] = static_cast<float>(gyro[i]);
  } else {
    std::vector<Mean3> means(kPoseCount);
    double gyro[kPoseCount][3];
    // Every line's reading, from the first pose to the last, for the turns
    // between them.
    board->Sample(true);
    for (int p = 0; p < kPoseCount; ++p)
      if (!MeasurePose(board, kPoses[p], p + 1, kPoseCount, &means[p], gyro[p], &still_ends))
        return 1;
    const std::vector<bool> edges = LongEdgePoses();
    for (int repeats = 0;; ++repeats) {
      // Every pose measured, and each measured again, is checked first.
      if (!RepeatTurningPoses(board, &means, gyro, &still_ends)) return 1;
      PoseFit fit;
      if (!FitPoses(means, 0, edges, &c, &fit)) {
        Fail("Las medidas no bastan para calibrar: ¿eran posiciones distintas?");
        Event("abandono motivo=medidas");
        return 1;
      }
      Say("\nCuánto se aparta cada posición de 1 g tras calibrar:\n");
      for (int p = 0; p < kPoseCount; ++p) {
        Say("  posición %2d: %+5.1f mg\n", p + 1, fit.residuals[p] * 1000);
        Event("ajuste %d mg=%+.1f", p + 1, fit.residuals[p] * 1000);
      }
      // The poses on their long edge, each with the sensor's turn about
      // the vertical it shows.
      std::vector<int> edge_poses;
      for (int p = 0; p < kPoseCount; ++p)
        if (edges[p]) edge_poses.push_back(p);
      Say("Giro del sensor sobre la vertical, según cada posición de canto:");
      for (size_t k = 0; k < edge_poses.size(); ++k) {
        Say(" %s%d: %+.2f°", k ? ", " : "", edge_poses[k] + 1, fit.edge_turns_deg[k]);
        Event("canto %d giro=%+.2f", edge_poses[k] + 1, fit.edge_turns_deg[k]);
      }
      Say("\n");
      const int repeat = PoseToRepeat(means, fit.residuals);
      const bool edges_disagree = repeat < 0 && EdgesDisagree(fit);
      if (repeat < 0 && !edges_disagree) break;
      if (repeats == kMaxRepeats) {
        Fail(
            "Las posiciones siguen sin cuadrar entre sí: no se ha guardado nada.\n"
            "¿Se mueve la mesa? Vuelva a empezar con la placa bien apoyada.");
        Event("abandono motivo=nocuadran");
        return 1;
      }
      if (edges_disagree) {
        // Which one did not rest on its whole edge the poses cannot tell:
        // both again.
        Say("Las posiciones de canto no coinciden (más de %.1f° entre ellas): en alguna el canto "
            "no estaba entero sobre la mesa. Repítalas, con todo el canto apoyado.\n",
            kMaxEdgeSpreadDeg);
        for (size_t k = 0; k < edge_poses.size(); ++k)
          Event("rechazo %d motivo=canto giro=%+.2f", edge_poses[k] + 1, fit.edge_turns_deg[k]);
        for (int p : edge_poses)
          if (!MeasurePose(board, kPoses[p], p + 1, kPoseCount, &means[p], gyro[p], &still_ends))
            return 1;
        continue;
      }
      Say("La posición %d no cuadra con las demás (más de %.0f mg): la placa se movió o la "
          "tocaron. Repítala.\n",
          repeat + 1, kMaxResidual * 1000);
      Event("rechazo %d motivo=nocuadra mg=%+.1f", repeat + 1, fit.residuals[repeat] * 1000);
      if (!MeasurePose(board, kPoses[repeat], repeat + 1, kPoseCount, &means[repeat], gyro[repeat],
                       &still_ends))
        return 1;
    }
    board->Sample(false);
    for (int i = 0; i < 3; ++i) {
      double sum = 0;
      for (int p = 0; p < kPoseCount; ++p) sum += gyro[p][i];
      board_calibration.gyro_offset[i] = static_cast<float>(sum / kPoseCount);
    }
    CalibrateGyro(*board, still_ends, &board_calibration);
  }
  // The board gives the record its sequence number when it stores it.
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(board_calibration, 0, record);
  BoardCalibration check;
  uint8_t sequence;
  if (!DecodeCalibration(record, sizeof record, &check, &sequence)) {
    Fail("\nEl resultado no es el de un sensor sano; no se guarda:");
    PrintCalibration(board_calibration);
    Event("abandono motivo=insano");
    return 1;
  }
  // What the record holds: the values as the board will have them.
  board_calibration = check;
  // Once the record is on its way, Ctrl-C would only leave the user
  // unsure whether it was stored: the store is short, let it finish.
  signal(SIGINT, SIG_IGN);
  std::string answer;
  const BoardLink::Reply stored =
      board->Ask(std::string(kStoreCommand) + " " + HexText(record, sizeof record), kStoreAnswer,
                 kAnswerMs, &answer);
  signal(SIGINT, OnInterrupt);
  if (stored != BoardLink::kAnswered) {
    FailAsk(*board, stored, "guardar", "\nLa placa no confirmó la calibración; no se ha guardado.",
            "\nLa placa rechazó la calibración (no la da por válida): no se ha guardado y "
            "sigue con la que tenía.");
    return 1;
  }
  uint8_t back[kRecordRoom];
  if (answer.size() != 2 * kCalibrationRecordSize ||
      !ParseHex(answer.c_str(), back, kCalibrationRecordSize) ||
      !DecodeCalibration(back, kCalibrationRecordSize, &check, &sequence) ||
      !SameAsStored(check, board_calibration)) {
    Fail("\nLa placa guardó algo distinto de lo enviado (¿EEPROM dañada?).");
    return 1;
  }
  Say("\nCalibración guardada en la placa, que la aplica desde ahora y en cada "
      "arranque:\n");
  PrintCalibration(board_calibration);
  CalibrationEvent("guardado", board_calibration);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Messages of the system (strerror) in the user's language; numbers
  // always with a point, as the board writes and reads them.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  // The dialogue a line at a time even into a pipe or a file, so that it
  // keeps its order with the failures on standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGINT, OnInterrupt);
  std::string mode, path = "/dev/ttyUSB0";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--nivel" || a == "--leer" || a == "--borrar") {
      mode = a;
    } else if (a == "--eventos") {
      g_events = 1;
      g_talk = stderr;
    } else if (a.rfind("-", 0) == 0) {
      std::fprintf(stderr, "Opción desconocida: %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      path = a;
    }
  }
  if (PortHeldByAnother(path)) return 1;
  SerialPort port;
  if (!port.Open(path) || !port.Configure(LineSettings())) {
    ExplainOpenFailure(path, port.last_error());
    return 1;
  }
  BoardLink board(&port);
  Say("Esperando a la placa en %s (se reinicia al abrir el puerto)...\n", path.c_str());
  Event("espera puerto=%s", path.c_str());
  std::fflush(g_talk);
  if (!board.WaitForBoard(kBoardWaitMs)) {
    if (!PortHeldByAnother(path))
      FailBoard(board,
                "La placa no envía nada. ¿Está conectada, con el sensor, y tiene grabado el "
                "programa de este proyecto?");
    return 1;
  }
  std::string answer;
  const BoardLink::Reply read = board.Ask(kReadCommand, kReadAnswer, kAnswerMs, &answer);
  if (read != BoardLink::kAnswered) {
    FailAsk(board, read, "leer",
            "La placa no responde a las órdenes: ¿tiene grabado el programa de este proyecto?",
            "La placa rechazó la orden de leer su calibración.");
    return 1;
  }
  if (!ShowStored(answer)) return 1;
  if (mode == "--leer") return 0;
  if (mode == "--borrar") {
    const BoardLink::Reply erased = board.Ask(kEraseCommand, kEraseAnswer, kAnswerMs, &answer);
    if (erased != BoardLink::kAnswered || answer != kNoRecord) {
      FailAsk(board, erased == BoardLink::kAnswered ? BoardLink::kSilent : erased, "borrar",
              "La placa no confirmó el borrado.",
              "La placa rechazó el borrado: la calibración sigue como estaba.");
      return 1;
    }
    Say("Calibración borrada: la placa usa el sensor tal como viene.\n");
    Event("borrado");
    return 0;
  }
  if (mode == "--nivel") {
    Say("\nCalibración del cero: basta una mesa bien nivelada.\n");
  } else {
    Say("\nCalibración completa: diez posiciones, cada una quieta un segundo (más si la mesa "
        "vibra).\nBasta con una posición aproximada: no hace falta escuadra. Solo la primera, "
        "plana sobre la mesa, marca el nivel: que la mesa esté nivelada. Y en las dos de "
        "canto, que todo el canto largo toque la mesa: marcan cómo está girado el sensor.\n"
        "Los giros de una posición a la siguiente calibran el giróscopo: gire la placa con la "
        "mano, sin prisa (un segundo o más por cada cuarto de vuelta) y sin desenchufarla.\n"
        "Ctrl+C cancela sin guardar nada.\n");
  }
  const int result = Calibrate(&board, mode == "--nivel");
  port.CloseAndRelease();
  return result;
}

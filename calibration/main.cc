// giroscopio-calibrar: calibrates the board's accelerometer. Talks to the
// board over its serial port (the desktop program must be disconnected),
// guides the user face by face, and stores the result in the board's EEPROM,
// where the firmware applies it from then on at every start.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "calibration/board_link.h"
#include "calibration/faces.h"
#include "firmware/giroscopio/calibration.h"
#include "serial/serial_port.h"

namespace {

const char kUsage[] =
    "Uso: giroscopio-calibrar [--nivel | --leer | --borrar] [PUERTO]\n"
    "Calibra el acelerómetro de la placa y guarda la calibración en ella.\n"
    "\n"
    "  (sin opción)  seis posiciones: desvíos, escalas y ejes cruzados\n"
    "  --nivel       solo el cero, con la placa plana sobre una mesa nivelada\n"
    "  --leer        muestra la calibración guardada\n"
    "  --borrar      borra la calibración guardada\n"
    "  PUERTO        el puerto de la placa (por defecto /dev/ttyUSB0)\n"
    "\n"
    "Desconecte antes el programa de escritorio: el puerto es de uno solo.\n";

// The board resets when the port opens; its bootloader waits about 1.5 s.
constexpr int kBoardWaitMs = 10000;
constexpr int kAnswerMs = 3000;
constexpr int kMeasureMs = 5000;  // a measurement takes one second

void PrintCalibration(const AccelCalibration& c) {
  std::printf("  desvíos (g):        X %+.4f  Y %+.4f  Z %+.4f\n", c.offset[0], c.offset[1],
              c.offset[2]);
  std::printf("  escalas:            X %.4f  Y %.4f  Z %.4f\n", c.matrix[0][0], c.matrix[1][1],
              c.matrix[2][2]);
  std::printf("  ejes cruzados:      XY %+.4f  XZ %+.4f  YX %+.4f  YZ %+.4f  ZX %+.4f  ZY %+.4f\n",
              c.matrix[0][1], c.matrix[0][2], c.matrix[1][0], c.matrix[1][2], c.matrix[2][0],
              c.matrix[2][1]);
}

// Prints what the board holds, from an answer "NINGUNA" or a record in hex.
bool ShowStored(const std::string& answer) {
  uint8_t record[kCalibrationRecordSize];
  AccelCalibration c;
  if (answer == "NINGUNA") {
    std::printf("La placa no tiene calibración guardada.\n");
    return true;
  }
  if (!ParseHex(answer.c_str(), record, sizeof record) || !DecodeCalibration(record, &c)) {
    std::printf("La placa respondió algo que no es una calibración.\n");
    return false;
  }
  std::printf("Calibración guardada en la placa:\n");
  PrintCalibration(c);
  return true;
}

void WaitForEnter() {
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::printf("\nCancelado.\n");
    std::exit(1);
  }
}

// One face: asks the user, measures, repeats until the board was still and
// on that face. False when the board stops answering.
bool MeasureFace(BoardLink* board, const Face& face, int step, int steps, double mean[3]) {
  std::printf("\nPaso %d de %d. %s, y pulse Intro.", step, steps, face.instruction);
  std::fflush(stdout);
  for (;;) {
    WaitForEnter();
    std::printf("Midiendo: no toque la placa...\n");
    std::string answer;
    if (!board->Ask("MEDIR", "MEDIDA", kMeasureMs, &answer)) {
      std::printf("La placa no responde.\n");
      return false;
    }
    std::istringstream in(answer);
    std::string still;
    in >> mean[0] >> mean[1] >> mean[2] >> still;
    if (!in) {
      std::printf("La placa respondió algo que no es una medida.\n");
      return false;
    }
    if (still != "QUIETA") {
      std::printf("La placa se movió durante la medida. Déjela quieta y pulse Intro.");
    } else if (!ShowsFace(mean, face)) {
      std::printf(
          "La placa no parece estar en esa posición (mide X %+.2f, Y %+.2f, Z %+.2f g).\n"
          "%s, y pulse Intro.",
          mean[0], mean[1], mean[2], face.instruction);
    } else {
      std::printf("Medido: X %+.4f, Y %+.4f, Z %+.4f g.\n", mean[0], mean[1], mean[2]);
      return true;
    }
    std::fflush(stdout);
  }
}

int Calibrate(BoardLink* board, bool level_only) {
  AccelCalibration c;
  if (level_only) {
    double level[3];
    if (!MeasureFace(board, kFaces[0], 1, 1, level)) return 1;
    c = FromLevel(level);
  } else {
    double means[6][3];
    for (int f = 0; f < 6; ++f)
      if (!MeasureFace(board, kFaces[f], f + 1, 6, means[f])) return 1;
    if (!FromSixFaces(means, &c)) {
      std::printf("Las seis medidas no corresponden a seis posiciones distintas.\n");
      return 1;
    }
  }
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(c, record);
  AccelCalibration check;
  if (!DecodeCalibration(record, &check)) {
    std::printf("\nEl resultado no es el de un sensor sano; no se guarda:\n");
    PrintCalibration(c);
    return 1;
  }
  std::string answer;
  if (!board->Ask("GUARDAR " + HexText(record, sizeof record), "GUARDADO", kAnswerMs, &answer)) {
    std::printf("\nLa placa no confirmó la calibración; no se ha guardado.\n");
    return 1;
  }
  if (answer != HexText(record, sizeof record)) {
    std::printf("\nLa placa guardó algo distinto de lo enviado (¿EEPROM dañada?).\n");
    return 1;
  }
  std::printf(
      "\nCalibración guardada en la placa, que la aplica desde ahora y en cada "
      "arranque:\n");
  PrintCalibration(c);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, path = "/dev/ttyUSB0";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--nivel" || a == "--leer" || a == "--borrar") {
      mode = a;
    } else if (a.rfind("-", 0) == 0) {
      std::fprintf(stderr, "Opción desconocida: %s\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      path = a;
    }
  }
  SerialPort port;
  if (!port.Open(path) || !port.Configure(LineSettings())) {
    std::fprintf(stderr, "No se puede abrir %s: %s\n", path.c_str(),
                 std::strerror(port.last_error()));
    return 1;
  }
  BoardLink board(&port);
  std::printf("Esperando a la placa en %s (se reinicia al abrir el puerto)...\n", path.c_str());
  std::fflush(stdout);
  if (!board.WaitForBoard(kBoardWaitMs)) {
    std::printf(
        "La placa no envía nada. ¿Está conectada, con el sensor, y el programa de "
        "escritorio desconectado?\n");
    return 1;
  }
  std::string answer;
  if (!board.Ask("LEER", "CAL", kAnswerMs, &answer)) {
    std::printf(
        "La placa no responde a las órdenes: ¿tiene grabado el programa de este "
        "proyecto?\n");
    return 1;
  }
  if (!ShowStored(answer)) return 1;
  if (mode == "--leer") return 0;
  if (mode == "--borrar") {
    if (!board.Ask("BORRAR", "BORRADO", kAnswerMs, &answer) || answer != "NINGUNA") {
      std::printf("La placa no confirmó el borrado.\n");
      return 1;
    }
    std::printf("Calibración borrada: la placa usa el sensor tal como viene.\n");
    return 0;
  }
  if (mode == "--nivel") {
    std::printf("\nCalibración del cero: basta una mesa bien nivelada.\n");
  } else {
    std::printf(
        "\nCalibración completa: seis posiciones, cada una quieta durante un segundo.\n"
        "Apoye la placa contra algo recto (una caja, un libro) para que quede a "
        "escuadra.\n");
  }
  const int result = Calibrate(&board, mode == "--nivel");
  port.CloseAndRelease();
  return result;
}

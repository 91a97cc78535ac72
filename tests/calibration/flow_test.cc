// The calibration tool's dialogue and policy, run against a scripted board
// and a scripted user, in memory: what the user's hands do at each Enter,
// what the board answers to each command, and what the tool then says and
// writes as events (and which exit status it ends with). A table of such
// runs covers the poses refused, advised, asked again and given up, the
// fits, the store and its check, and every failure, each of which ends with
// its event.

#include "calibration/flow.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "calibration/board_link.h"
#include "calibration/events.h"
#include "calibration/pose_fit.h"
#include "calibration/poses.h"
#include "calibration/report.h"
#include "calibration/stillness.h"
#include "calibration/turns.h"
#include "firmware/giroscopio/calibration.h"
#include "firmware/giroscopio/command.h"
#include "tests/calibration/event_fields.h"

namespace {

constexpr double kDeg = M_PI / 180;

// How the board lies while the tool measures it, from one Enter to the
// next: "up" in its axes (gravity as an ideal accelerometer reads it, in
// g; a length off 1 g is a board that moved, to the fit), turning steadily
// about the vertical, the gyro's range over a second (above 2 deg/s: it
// moved) and the accelerometer's spread (a shaking bench).
struct Hold {
  double up[3];
  double turning_dps = 0;
  double range_dps = 0.05;
  double spread_g = 0.001;
};

Hold At(const double up[3]) { return Hold{{up[0], up[1], up[2]}}; }
Hold Pose(int p) { return At(kPoses[p].up); }
// Pitched by `pitch` and rolled by `roll` degrees.
Hold Attitude(double pitch, double roll) {
  const double up[3] = {std::sin(pitch * kDeg), std::cos(pitch * kDeg) * std::sin(roll * kDeg),
                        std::cos(pitch * kDeg) * std::cos(roll * kDeg)};
  return At(up);
}
Hold Moving(Hold h, double range) {
  h.range_dps = range;
  return h;
}
Hold Shaking(Hold h, double spread) {
  h.spread_g = spread;
  return h;
}
Hold Turning(Hold h, double dps) {
  h.turning_dps = dps;
  return h;
}

// What the user does at one wait: presses Enter with the board held so,
// or the input ends (as Ctrl-C), or the board is unplugged meanwhile.
struct Hand {
  enum What { kEnter, kEndOfInput, kUnplug } what;
  Hold hold;
};
Hand Enter(const Hold& h) { return {Hand::kEnter, h}; }
const Hand kEnd = {Hand::kEndOfInput, {}};
const Hand kUnplug = {Hand::kUnplug, {}};

// The hands that put the board in each of the ten poses, in order.
std::vector<Hand> TenPoses() {
  std::vector<Hand> hands;
  for (int p = 0; p < kPoseCount; ++p) hands.push_back(Enter(Pose(p)));
  return hands;
}
std::vector<Hand> FirstPoses(int n) {
  std::vector<Hand> hands = TenPoses();
  hands.resize(static_cast<size_t>(n));
  return hands;
}
std::vector<Hand> Then(std::vector<Hand> a, const std::vector<Hand>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Hand> Times(int n, const Hand& h) {
  return std::vector<Hand>(static_cast<size_t>(n), h);
}

// How the board takes one command.
enum Answer {
  kAnswers,      // as the firmware does
  kRefuses,      // ERROR
  kSilent,       // no answer in time
  kLoses,        // the port hangs up instead
  kGarbles,      // an answer of the right word with words that are none
  kStoresOther,  // GUARDAR: a sound record, but not the one sent
};

// The board: a sensor with offsets (g and deg/s) and unit scales, the
// record it holds, and how it takes each command.
struct BoardScript {
  std::vector<std::vector<PortUser>> others;  // at each look, from the first; then none
  int open_error = 0;                         // 0: the port opens
  bool starts = true;                         // sends its first line
  std::string record = "NINGUNA";             // LEER's answer
  std::map<std::string, Answer> answers;      // by command word; kAnswers when not named
  double accel_offset[3] = {0.02, -0.03, 0.05};
  double gyro_offset[3] = {15, -20, 10};
};

// ToolBoard played from the scripts, in memory and at once. While sampling,
// each measurement adds a still second of readings, and each Enter the turn
// of one second from where the board was to the next hold.
class ScriptedBoard : public ToolBoard {
 public:
  ScriptedBoard(const BoardScript& board, const std::vector<Hand>& hands)
      : script_(board), hands_(hands) {}

  std::vector<PortUser> OthersOnPort() override {
    const size_t look = looks_++;
    return look < script_.others.size() ? script_.others[look] : std::vector<PortUser>();
  }
  bool Open(int* error, std::string* why) override {
    if (script_.open_error == 0) return true;
    *error = script_.open_error;
    *why = "No existe.";
    return false;
  }
  bool WaitForBoard(int) override { return script_.starts; }
  BoardLink::Reply Ask(const std::string& words, const char* answer, int,
                       std::string* rest) override {
    asked_.push_back(words);
    const std::string command = words.substr(0, words.find(' '));
    const Answer how = How(command);
    if (command == kStoreCommand) store_held_ = interrupt_held_;
    if (how == kRefuses) return BoardLink::kRefused;
    if (how == kSilent) return BoardLink::kSilent;
    if (how == kLoses) {
      lost_ = true;
      return BoardLink::kLost;
    }
    if (how == kGarbles) {
      *rest = "0.1 0.2 zz";
      return BoardLink::kAnswered;
    }
    EXPECT_STREQ(answer, (command == kReadCommand      ? kReadAnswer
                          : command == kMeasureCommand ? kMeasureAnswer
                          : command == kStoreCommand   ? kStoreAnswer
                                                       : kEraseAnswer));
    if (command == kReadCommand) *rest = script_.record;
    if (command == kEraseCommand) *rest = kNoRecord;
    if (command == kMeasureCommand) *rest = Measure();
    if (command == kStoreCommand) *rest = Store(words.substr(words.find(' ') + 1), how);
    return BoardLink::kAnswered;
  }
  // MUESTREAR goes out from the waits, unanswered: a board that does
  // not stream is kSilent to it.
  void Sample(bool on) override { sampling_ = on && How(kSampleCommand) == kAnswers; }
  const std::vector<std::string>& samples() const override { return samples_; }
  size_t samples_before_answer() const override { return before_answer_; }
  bool Lost() const override { return lost_; }
  int Error() const override { return lost_ ? EIO : 0; }
  Press WaitForEnter() override {
    if (next_ == hands_.size()) return kEndOfInput;
    const Hand& h = hands_[next_++];
    if (h.what == Hand::kEndOfInput) return kEndOfInput;
    if (h.what == Hand::kUnplug) {
      lost_ = true;
      return kBoardLost;
    }
    if (sampling_) TurnTo(h.hold);
    hold_ = h.hold;
    return kEnter;
  }
  void HoldInterrupt(bool hold) override {
    held_.push_back(hold);
    interrupt_held_ = hold;
  }

  const std::vector<std::string>& asked() const { return asked_; }
  const std::vector<bool>& held() const { return held_; }
  size_t hands_used() const { return next_; }
  const std::string& stored() const { return stored_; }
  bool store_held() const { return store_held_; }

 private:
  Answer How(const std::string& command) const {
    const auto named = script_.answers.find(command);
    return named == script_.answers.end() ? kAnswers : named->second;
  }

  // MEDIDO's words for the board as it is held.
  std::string Measure() {
    double gyro[3];
    Gyro(hold_.up, hold_.turning_dps, gyro);
    char words[160];
    std::snprintf(words, sizeof words, "%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f",
                  hold_.up[0] + script_.accel_offset[0], hold_.up[1] + script_.accel_offset[1],
                  hold_.up[2] + script_.accel_offset[2], gyro[0], gyro[1], gyro[2], hold_.spread_g,
                  hold_.range_dps);
    if (sampling_) {
      for (int i = 0; i < kLinesPerMeasure; ++i) Put(hold_.up, gyro);
      before_answer_ = samples_.size();
    }
    return words;
  }

  // GUARDADO's record: the one sent, with the board's sequence number (or
  // another sound one).
  std::string Store(const std::string& hex, Answer how) {
    uint8_t record[kCalibrationRecordSize];
    BoardCalibration c;
    uint8_t sequence;
    EXPECT_TRUE(ParseHex(hex.c_str(), record, kCalibrationRecordSize) &&
                DecodeCalibration(record, sizeof record, &c, &sequence))
        << hex;
    if (how == kStoresOther) c.accel.offset[0] += 0.01f;
    EncodeCalibration(c, 7, record);
    stored_ = HexText(record, sizeof record);
    return stored_;
  }

  // The gyro's reading (deg/s) while `up` turns about itself at `dps`.
  void Gyro(const double up[3], double dps, double out[3]) const {
    const double n = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    for (int i = 0; i < 3; ++i) out[i] = script_.gyro_offset[i] + dps * up[i] / n;
  }

  // One second's turn from the hold before to `to`, about the shortest
  // axis (for half a turn, any square to it), at an even rate.
  void TurnTo(const Hold& to) {
    double a[3], b[3];
    Unit(hold_.up, a);
    Unit(to.up, b);
    double axis[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                      a[0] * b[1] - a[1] * b[0]};
    const double sine = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double angle = std::atan2(sine, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]);
    if (angle < 1e-6) return;
    if (sine < 1e-6) {
      const double other[3] = {std::fabs(a[0]) < 0.9 ? 1.0 : 0.0, std::fabs(a[0]) < 0.9 ? 0.0 : 1.0,
                               0};
      axis[0] = a[1] * other[2] - a[2] * other[1];
      axis[1] = a[2] * other[0] - a[0] * other[2];
      axis[2] = a[0] * other[1] - a[1] * other[0];
      Unit(axis, axis);
    } else {
      for (double& v : axis) v /= sine;
    }
    const double length = std::sqrt(hold_.up[0] * hold_.up[0] + hold_.up[1] * hold_.up[1] +
                                    hold_.up[2] * hold_.up[2]);
    // Up, seen from the board, turns about `axis` as the board turns the
    // other way about it.
    const int n = kLinesPerMeasure;
    const double rate = angle / kDeg / (n * kLineSeconds);
    for (int s = 1; s <= n; ++s) {
      const double t = angle * s / n, c = std::cos(t), si = std::sin(t);
      const double kxa[3] = {axis[1] * a[2] - axis[2] * a[1], axis[2] * a[0] - axis[0] * a[2],
                             axis[0] * a[1] - axis[1] * a[0]};
      const double ka = axis[0] * a[0] + axis[1] * a[1] + axis[2] * a[2];
      double up[3], gyro[3];
      for (int i = 0; i < 3; ++i) {
        up[i] = length * (a[i] * c + kxa[i] * si + axis[i] * ka * (1 - c));
        gyro[i] = script_.gyro_offset[i] - rate * axis[i];
      }
      Put(up, gyro);
    }
  }

  static void Unit(const double v[3], double out[3]) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) out[i] = v[i] / n;
  }

  // One MUESTRA reading: its number, then the raw counts in hex.
  void Put(const double up[3], const double gyro[3]) {
    uint8_t bytes[13];
    bytes[0] = number_++;
    for (int i = 0; i < 3; ++i) {
      const auto a = static_cast<uint16_t>(
          static_cast<int16_t>(std::lround((up[i] + script_.accel_offset[i]) * kCountsPerG)));
      const auto g =
          static_cast<uint16_t>(static_cast<int16_t>(std::lround(gyro[i] * kCountsPerDps)));
      bytes[1 + 2 * i] = static_cast<uint8_t>(a >> 8);
      bytes[2 + 2 * i] = static_cast<uint8_t>(a);
      bytes[7 + 2 * i] = static_cast<uint8_t>(g >> 8);
      bytes[8 + 2 * i] = static_cast<uint8_t>(g);
    }
    samples_.push_back(HexText(bytes, sizeof bytes));
  }

  BoardScript script_;
  std::vector<Hand> hands_;
  size_t next_ = 0, looks_ = 0;
  Hold hold_ = Pose(0);
  bool lost_ = false, sampling_ = false;
  std::vector<std::string> samples_;
  size_t before_answer_ = 0;
  uint8_t number_ = 0;
  std::vector<std::string> asked_;
  std::vector<bool> held_;
  bool interrupt_held_ = false, store_held_ = false;
  std::string stored_;
};

// Everything the tool wrote, in order, each piece with its stream.
class Transcript : public ReportSink {
 public:
  void Write(Stream stream, const std::string& text) override { pieces_.push_back({stream, text}); }
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const auto& p : pieces_)
      if (p.stream == kEvent) events.push_back(p.text);
    return events;
  }
  std::string Of(Stream stream) const {
    std::string all;
    for (const auto& p : pieces_)
      if (p.stream == stream) all += p.text;
    return all;
  }
  std::string All() const {
    std::string all;
    for (const auto& p : pieces_) all += (p.stream == kEvent ? "[" + p.text + "]\n" : p.text);
    return all;
  }

 private:
  struct Piece {
    Stream stream;
    std::string text;
  };
  std::vector<Piece> pieces_;
};

struct Outcome {
  int status;
  std::vector<std::string> events;
  std::string talk, fail, all;
  std::vector<std::string> asked;
  std::vector<bool> held;
  size_t hands_used;
  std::string stored;
  bool store_held;
};

Outcome RunWith(ToolMode mode, const BoardScript& script, const std::vector<Hand>& hands) {
  ScriptedBoard board(script, hands);
  Transcript transcript;
  Report report(&transcript);
  ToolOptions options;
  options.mode = mode;
  options.port = "/dev/ttyUSB7";
  const int status = RunTool(options, &board, &report);
  return {status,
          transcript.Events(),
          transcript.Of(ReportSink::kTalk),
          transcript.Of(ReportSink::kFail),
          transcript.All(),
          board.asked(),
          board.held(),
          board.hands_used(),
          board.stored(),
          board.store_held()};
}

BoardScript Board() { return BoardScript(); }
BoardScript With(BoardScript b, const std::string& command, Answer how) {
  b.answers[command] = how;
  return b;
}

// A record of a sound calibration, in hex, as LEER answers it.
std::string RecordHex() {
  BoardCalibration c = NoBoardCalibration();
  c.accel.offset[0] = 0.0125f;
  c.has_gyro = true;
  c.gyro_offset[2] = 1.5f;
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(c, 9, record);
  return HexText(record, sizeof record);
}

// One run of the table: the mode, the board, the hands; then the exit
// status, the events that must come in this order (each the start of
// one, others may come between), the last event, and a text the tool must
// say on the dialogue (talk) or among the failures (fail).
struct Case {
  const char* name;
  ToolMode mode;
  BoardScript board;
  std::vector<Hand> hands;
  int status;
  std::vector<std::string> events;
  std::string last;
  std::string talk, fail;
  // Whether `events` are all the events from the first pose asked on.
  bool whole = false;
};
constexpr bool kWhole = true;

// From the third refusal of a pose, what it measured and what to do; after
// the sixth, the tool gives up.
const Hold kRocking = Moving(Pose(0), 8.5);

std::vector<Case> Cases() {
  const std::vector<PortUser> desktop = {{4242, "giroscopio"}, {4343, "minicom"}};
  BoardScript busy = Board();
  busy.others = {desktop};
  BoardScript taken_meanwhile = Board();
  taken_meanwhile.others = {{}, desktop};
  taken_meanwhile.starts = false;
  BoardScript silent = Board();
  silent.starts = false;
  BoardScript missing = Board();
  missing.open_error = ENOENT;
  BoardScript stored = Board();
  stored.record = RecordHex();
  BoardScript garbled_record = Board();
  garbled_record.record = "47430301";
  // A gyro offset no real module has: 30 deg/s.
  BoardScript far_off = Board();
  far_off.gyro_offset[0] = 30;
  const Hold flat = Pose(0);
  std::vector<Hand> turning_first = TenPoses();
  turning_first[0] = Enter(Turning(flat, 5));
  // Pose 7 reading 5 % long: the board moved as it was measured.
  std::vector<Hand> touched_seventh = TenPoses();
  Hold stretched = Pose(6);
  for (double& v : stretched.up) v *= 1.05;
  touched_seventh[6] = Enter(stretched);
  std::vector<Hand> edge_lifted = TenPoses();
  edge_lifted[4] = Enter(Attitude(1.5, 90));
  std::vector<Hand> always_turning = TenPoses();
  always_turning[0] = Enter(Turning(flat, 5));
  return {
      // The port and the board.
      {"port held by another program",
       ToolMode::kCalibrate,
       busy,
       {},
       1,
       {},
       "abandono motivo=ocupado pid=4242,4343",
       "",
       "El puerto /dev/ttyUSB7 ya lo tiene abierto otro programa: giroscopio (PID 4242), minicom "
       "(PID 4343).\nUn puerto es de un solo programa"},
      {"port not there",
       ToolMode::kCalibrate,
       missing,
       {},
       1,
       {},
       "abandono motivo=apertura error=ENOENT",
       "",
       "No se puede abrir /dev/ttyUSB7: No existe."},
      {"board silent",
       ToolMode::kCalibrate,
       silent,
       {},
       1,
       {"espera puerto=/dev/ttyUSB7"},
       "abandono motivo=muda",
       "Esperando a la placa en /dev/ttyUSB7",
       "La placa no envía nada."},
      {"board silent, port taken meanwhile",
       ToolMode::kCalibrate,
       taken_meanwhile,
       {},
       1,
       {"espera"},
       "abandono motivo=ocupado pid=4242,4343",
       "",
       "ya lo tiene abierto otro programa"},
      {"read: none",
       ToolMode::kRead,
       Board(),
       {},
       0,
       {"espera"},
       "leida ninguna",
       "La placa no tiene calibración guardada.",
       ""},
      {"read: a record",
       ToolMode::kRead,
       stored,
       {},
       0,
       {},
       "leida desvios=+0.0125,+0.0000,+0.0000 escalas=1.0000,1.0000,1.0000 "
       "cruzados=+0.0000,+0.0000,+0.0000,+0.0000,+0.0000,+0.0000 "
       "giro_desvios=+0.000,+0.000,+1.500",
       "giróscopo (°/s):    X +0.000  Y +0.000  Z +1.500",
       ""},
      {"read: not a record",
       ToolMode::kRead,
       garbled_record,
       {},
       1,
       {},
       "abandono motivo=respuesta orden=leer",
       "",
       "no es una calibración"},
      {"read refused",
       ToolMode::kRead,
       With(Board(), "LEER", kRefuses),
       {},
       1,
       {},
       "abandono motivo=rechazada orden=leer",
       "",
       "Grabe en la placa el programa"},
      {"read unanswered",
       ToolMode::kRead,
       With(Board(), "LEER", kSilent),
       {},
       1,
       {},
       "abandono motivo=sinrespuesta orden=leer",
       "",
       "no responde a las órdenes"},
      {"board lost at read",
       ToolMode::kRead,
       With(Board(), "LEER", kLoses),
       {},
       1,
       {},
       "abandono motivo=perdida error=EIO",
       "",
       "Se ha perdido la conexión con la placa"},
      // Erasing.
      {"erase",
       ToolMode::kErase,
       Board(),
       {},
       0,
       {"leida ninguna"},
       "borrado",
       "Calibración borrada",
       ""},
      {"erase refused",
       ToolMode::kErase,
       With(Board(), "BORRAR", kRefuses),
       {},
       1,
       {},
       "abandono motivo=rechazada orden=borrar",
       "",
       "La placa rechazó el borrado"},
      {"erase unanswered",
       ToolMode::kErase,
       With(Board(), "BORRAR", kSilent),
       {},
       1,
       {},
       "abandono motivo=sinrespuesta orden=borrar",
       "",
       "no confirmó el borrado"},
      {"erase answered otherwise",
       ToolMode::kErase,
       With(Board(), "BORRAR", kGarbles),
       {},
       1,
       {},
       "abandono motivo=respuesta orden=borrar",
       "",
       "no confirmó el borrado"},
      // The zero alone.
      {"level",
       ToolMode::kLevel,
       Board(),
       {Enter(flat)},
       0,
       {"posiciones 1", "posicion 1 arriba=+0.0000,+0.0000,+1.0000",
        "paso 1 1 arriba=", "medida 1 g=+0.0200,-0.0300,+1.0500 segundos=1"},
       "guardado desvios=+0.0200,-0.0300,+0.0500 escalas=1.0000,1.0000,1.0000 "
       "cruzados=+0.0000,+0.0000,+0.0000,+0.0000,+0.0000,+0.0000 "
       "giro_desvios=+15.000,-20.000,+10.000",
       "Calibración del cero: basta una mesa bien nivelada.\n\nPaso 1 de 1. Coloque la placa "
       "plana sobre una mesa, con el sensor hacia arriba, y pulse Intro.Midiendo: no toque la "
       "placa...\nMedido: X +0.0200, Y -0.0300, Z +1.0500 g.\n",
       ""},
      {"a pose the board is not in is asked again",
       ToolMode::kLevel,
       Board(),
       {Enter(Attitude(0, 90)), Enter(flat)},
       0,
       {"paso 1 1", "rechazo 1 motivo=posicion g=+0.0200,+0.9700,+0.0500", "paso 1 1", "medida 1"},
       "guardado",
       "La placa no parece estar en esa posición (mide X +0.02, Y +0.97, Z +0.05 g)",
       ""},
      {"six times not in the pose",
       ToolMode::kLevel,
       Board(),
       Times(6, Enter(Attitude(0, 90))),
       1,
       {"paso", "rechazo 1 motivo=posicion", "paso", "rechazo 1 motivo=posicion", "paso",
        "rechazo 1 motivo=posicion", "paso", "rechazo 1 motivo=posicion", "paso",
        "rechazo 1 motivo=posicion", "paso", "rechazo 1 motivo=posicion", "abandono"},
       "abandono motivo=posicion paso=1 intentos=6",
       "",
       "no ha estado en la posición pedida en 6 intentos: no se ha guardado nada.",
       kWhole},
      {"moved during the measurement",
       ToolMode::kLevel,
       Board(),
       {Enter(Moving(flat, 4.2)), Enter(flat)},
       0,
       {"paso 1 1", "rechazo 1 motivo=movida giro=4.2", "paso 1 1", "medida 1"},
       "guardado",
       "La placa se movió durante la medida (giró 4.2 °/s).\nDéjela quieta y pulse Intro.",
       ""},
      {"six times moving: advice from the third",
       ToolMode::kLevel,
       Board(),
       Times(6, Enter(kRocking)),
       1,
       {"paso", "rechazo 1 motivo=movida", "paso", "rechazo 1 motivo=movida", "paso",
        "rechazo 1 motivo=movida", "consejo 1 giro=8.5 vibracion=0.001", "paso",
        "rechazo 1 motivo=movida", "consejo 1", "paso", "rechazo 1 motivo=movida", "consejo 1",
        "paso", "rechazo 1 motivo=movida", "abandono"},
       "abandono motivo=movimiento paso=1 intentos=6",
       "Ponga un paño doblado bajo la placa",
       "no se ha quedado quieta en 6 intentos: no se ha guardado nada.",
       kWhole},
      {"a shaking bench is measured longer",
       ToolMode::kLevel,
       Board(),
       {Enter(Shaking(flat, 0.019))},
       0,
       {"paso", "vibra 1 hasta=12", "medida 1 g=", "guardado"},
       "guardado",
       "La mesa vibra: mido durante más tiempo (hasta 12 s)...\nMedido: X +0.0200, Y -0.0300, Z "
       "+1.0500 g (8 s).",
       "",
       kWhole},
      {"a bench that shakes too much",
       ToolMode::kLevel,
       Board(),
       {Enter(Shaking(flat, 0.1)), Enter(flat)},
       0,
       {"vibra 1 hasta=12", "rechazo 1 motivo=vibra segundos=12", "paso 1 1", "medida 1"},
       "guardado",
       "La mesa vibra demasiado: en 12 s la medida no se asienta.",
       ""},
      {"input ends",
       ToolMode::kLevel,
       Board(),
       {kEnd},
       130,
       {"paso 1 1"},
       "cancelado",
       "",
       "Cancelado: no se ha guardado nada."},
      {"unplugged while a pose is asked",
       ToolMode::kLevel,
       Board(),
       {kUnplug},
       1,
       {"paso 1 1"},
       "abandono motivo=perdida error=EIO",
       "",
       "Se ha perdido la conexión con la placa"},
      {"measurement refused",
       ToolMode::kLevel,
       With(Board(), "MEDIR", kRefuses),
       {Enter(flat)},
       1,
       {},
       "abandono motivo=rechazada orden=medir",
       "",
       "rechazó la orden de medir"},
      {"measurement unanswered",
       ToolMode::kLevel,
       With(Board(), "MEDIR", kSilent),
       {Enter(flat)},
       1,
       {},
       "abandono motivo=sinrespuesta orden=medir",
       "",
       "La placa no responde."},
      {"measurement garbled",
       ToolMode::kLevel,
       With(Board(), "MEDIR", kGarbles),
       {Enter(flat)},
       1,
       {},
       "abandono motivo=respuesta orden=medir",
       "",
       "no es una medida"},
      {"unsound result",
       ToolMode::kLevel,
       far_off,
       {Enter(flat)},
       1,
       {"medida 1"},
       "abandono motivo=insano",
       "  desvíos (g):",
       "no es el de un sensor sano"},
      // The store.
      {"store refused",
       ToolMode::kLevel,
       With(Board(), "GUARDAR", kRefuses),
       {Enter(flat)},
       1,
       {"medida 1"},
       "abandono motivo=rechazada orden=guardar",
       "",
       "La placa rechazó la calibración"},
      {"store unanswered",
       ToolMode::kLevel,
       With(Board(), "GUARDAR", kSilent),
       {Enter(flat)},
       1,
       {"medida 1"},
       "abandono motivo=sinrespuesta orden=guardar",
       "",
       "La placa no confirmó la calibración"},
      {"board lost while storing",
       ToolMode::kLevel,
       With(Board(), "GUARDAR", kLoses),
       {Enter(flat)},
       1,
       {"medida 1"},
       "abandono motivo=perdida error=EIO",
       "",
       "Se ha perdido la conexión"},
      {"the board stores another record",
       ToolMode::kLevel,
       With(Board(), "GUARDAR", kStoresOther),
       {Enter(flat)},
       1,
       {"medida 1"},
       "abandono motivo=distinta",
       "",
       "La placa guardó algo distinto de lo enviado"},
      // The ten poses.
      {"ten poses",
       ToolMode::kCalibrate,
       Board(),
       TenPoses(),
       0,
       {"posiciones 10", "paso 10 10", "medida 10", "ajuste 10", "canto 5", "canto 6",
        "giro 9 error=0.00"},
       "guardado",
       "Cuánto se aparta cada giro",
       ""},
      {"a pose turning steadily is asked again",
       ToolMode::kCalibrate,
       Board(),
       Then(turning_first, {Enter(flat)}),
       0,
       {"medida 10", "rechazo 1 motivo=girando giro=5.0", "paso 1 10", "medida 1", "ajuste 1"},
       "guardado",
       "En la posición 1 el giróscopo midió 5.0 °/s distinto",
       ""},
      {"the gyro still differs after three repeats",
       ToolMode::kCalibrate,
       Board(),
       Then(always_turning, Times(3, Enter(Turning(flat, 5)))),
       1,
       {"rechazo 1 motivo=girando", "rechazo 1 motivo=girando", "rechazo 1 motivo=girando"},
       "abandono motivo=girando",
       "",
       "sigue sin medir lo mismo en todas las posiciones"},
      {"a pose that moved is asked again",
       ToolMode::kCalibrate,
       Board(),
       Then(touched_seventh, {Enter(Pose(6))}),
       0,
       {"ajuste 7 mg=+8.2", "ajuste 10", "rechazo 7 motivo=nocuadra mg=+8.2", "paso 7 10",
        "medida 7", "ajuste 1"},
       "guardado",
       "La posición 7 no cuadra con las demás (más de 5 mg)",
       ""},
      {"poses that still disagree",
       ToolMode::kCalibrate,
       Board(),
       Then(touched_seventh, Times(3, Enter(stretched))),
       1,
       {"rechazo 7 motivo=nocuadra", "rechazo 7 motivo=nocuadra", "rechazo 7 motivo=nocuadra"},
       "abandono motivo=nocuadran",
       "",
       "Las posiciones siguen sin cuadrar entre sí"},
      {"edge poses that disagree are both asked again",
       ToolMode::kCalibrate,
       Board(),
       Then(edge_lifted, {Enter(Pose(4)), Enter(Pose(5))}),
       0,
       {"canto 6", "rechazo 5 motivo=canto giro=", "rechazo 6 motivo=canto giro=", "paso 5 10",
        "medida 5", "paso 6 10", "medida 6", "canto 6"},
       "guardado",
       "Las posiciones de canto no coinciden (más de 0.3° entre ellas)",
       ""},
      {"no readings for the turns",
       ToolMode::kCalibrate,
       With(Board(), "MUESTREAR", kSilent),
       TenPoses(),
       0,
       {"ajuste 10", "giroscopio sin_escala motivo=faltan"},
       "guardado",
       "No se ha podido calibrar la escala del giróscopo",
       ""},
      {"cancelled at the fifth pose",
       ToolMode::kCalibrate,
       Board(),
       Then(FirstPoses(4), {kEnd}),
       130,
       {"medida 4", "paso 5 10"},
       "cancelado",
       "",
       "Cancelado"},
  };
}

TEST(CalibrationFlow, EachRunSaysWhatHappenedAndEndsWithItsEvent) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Outcome run = RunWith(c.mode, c.board, c.hands);
    EXPECT_EQ(run.status, c.status) << run.all;
    ASSERT_FALSE(run.events.empty()) << run.all;
    EXPECT_EQ(run.events.back().rfind(c.last, 0), 0u) << run.all;
    size_t at = 0;
    for (const std::string& e : c.events) {
      while (at < run.events.size() && run.events[at].rfind(e, 0) != 0) ++at;
      EXPECT_LT(at, run.events.size()) << "no \"" << e << "\" in its place:\n" << run.all;
      ++at;
    }
    if (c.whole) {
      size_t first = 0;
      while (first < run.events.size() && Word(run.events[first]) != "paso") ++first;
      ASSERT_EQ(run.events.size() - first, c.events.size()) << run.all;
      for (size_t k = 0; k < c.events.size(); ++k)
        EXPECT_EQ(run.events[first + k].rfind(c.events[k], 0), 0u) << k << "\n" << run.all;
    }
    EXPECT_NE(run.talk.find(c.talk), std::string::npos) << run.all;
    EXPECT_NE(run.fail.find(c.fail), std::string::npos) << run.all;
    // A run that did not do what it was asked tells a driving program so
    // with its last event, and the user among the failures.
    if (c.status != 0) {
      EXPECT_TRUE(Word(run.events.back()) == "abandono" || run.events.back() == "cancelado")
          << run.all;
      EXPECT_NE(run.fail, "") << run.all;
    }
    // Nor does a run that gave up leave the user asked to press Enter
    // (unless the board was lost while the user was asked).
    if (c.status == 1 && c.last != "abandono motivo=perdida error=EIO") {
      const std::string asks = "pulse Intro.";
      EXPECT_FALSE(run.talk.size() >= asks.size() &&
                   run.talk.compare(run.talk.size() - asks.size(), asks.size(), asks) == 0)
          << run.all;
    }
    // Every Enter the script holds was asked for.
    EXPECT_EQ(run.hands_used, c.hands.size()) << run.all;
  }
}

// The whole calibration, event by event: the plan, each pose asked and
// measured in its order, the fits, and what the board stored, which is
// what was sent and what the board read back. Ctrl-C is held off while
// the record is on its way, and only then.
TEST(CalibrationFlow, AWholeCalibrationTellsEachStepAndWhatWasStored) {
  const BoardScript script = Board();
  const Outcome run = RunWith(ToolMode::kCalibrate, script, TenPoses());
  ASSERT_EQ(run.status, 0) << run.all;
  std::vector<std::string> expected = {"espera puerto=/dev/ttyUSB7", "leida ninguna",
                                       "posiciones 10"};
  for (int p = 0; p < kPoseCount; ++p) expected.push_back(events::Planned(p + 1, kPoses[p]));
  for (int p = 0; p < kPoseCount; ++p) {
    expected.push_back(events::Asked(p + 1, kPoseCount, kPoses[p]));
    double g[3];
    for (int i = 0; i < 3; ++i) g[i] = kPoses[p].up[i] + script.accel_offset[i];
    expected.push_back(events::Measured(p + 1, g, 1));
  }
  ASSERT_GE(run.events.size(), expected.size() + kPoseCount + 2 + kPoseCount - 1 + 1) << run.all;
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(run.events[k], expected[k]) << k;
  size_t at = expected.size();
  for (int p = 1; p <= kPoseCount; ++p, ++at) {
    const std::string& e = run.events[at];
    EXPECT_EQ(e.rfind("ajuste " + std::to_string(p) + " mg=", 0), 0u) << e;
    EXPECT_LT(std::fabs(std::stod(Field(e, "mg"))), 0.5) << e;
  }
  for (int p : {5, 6}) {
    const std::string& e = run.events[at++];
    EXPECT_EQ(e.rfind("canto " + std::to_string(p) + " giro=", 0), 0u) << e;
    EXPECT_LT(std::fabs(std::stod(Field(e, "giro"))), 0.05) << e;
  }
  for (int k = 1; k < kPoseCount; ++k) {
    const std::string& e = run.events[at++];
    EXPECT_EQ(e.rfind("giro " + std::to_string(k) + " error=", 0), 0u) << e;
    EXPECT_LT(std::stod(Field(e, "error")), 0.1) << e;
  }
  ASSERT_EQ(at + 1, run.events.size()) << run.all;
  const std::string& saved = run.events.back();
  // The sensor's offsets; unit scales, no cross-axis, for the
  // accelerometer and the gyro alike.
  double offset[3], scales[3], gyro[3], gyro_scales[3];
  ASSERT_TRUE(Three(Field(saved, "desvios"), offset)) << saved;
  ASSERT_TRUE(Three(Field(saved, "escalas"), scales)) << saved;
  ASSERT_TRUE(Three(Field(saved, "giro_desvios"), gyro)) << saved;
  ASSERT_TRUE(Three(Field(saved, "giro_escalas"), gyro_scales)) << saved;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(offset[i], script.accel_offset[i], 0.002) << saved;
    EXPECT_NEAR(scales[i], 1, 0.002) << saved;
    EXPECT_NEAR(gyro[i], script.gyro_offset[i], 0.01) << saved;
    EXPECT_NEAR(gyro_scales[i], 1, 0.01) << saved;
  }
  // What the board holds is what the event says was stored.
  uint8_t record[kCalibrationRecordSize];
  BoardCalibration held;
  uint8_t sequence;
  ASSERT_TRUE(ParseHex(run.stored.c_str(), record, kCalibrationRecordSize));
  ASSERT_TRUE(DecodeCalibration(record, sizeof record, &held, &sequence));
  EXPECT_EQ(events::Saved(held), saved);
  // The dialogue: each pose asked in words, what was measured, the store.
  EXPECT_NE(run.talk.find("Paso 10 de 10. " + std::string(kPoses[9].instruction)),
            std::string::npos)
      << run.talk;
  EXPECT_NE(run.talk.find("Calibración guardada en la placa, que la aplica"), std::string::npos);
  EXPECT_EQ(run.fail, "");
  EXPECT_TRUE(run.store_held);
  EXPECT_EQ(run.held, (std::vector<bool>{true, false}));
  // The store is the last command.
  EXPECT_EQ(run.asked.back().rfind("GUARDAR ", 0), 0u);
}

// The board on a turntable during the first pose, turning at 5 deg/s about
// the vertical: the pose is asked again once the ten are measured, and the
// offset stored is the chip's own, not a tenth of the turn more.
TEST(CalibrationFlow, APoseTurningSteadilyIsNotLearntAsTheGyrosOffset) {
  const BoardScript script = Board();
  std::vector<Hand> hands = TenPoses();
  hands[0] = Enter(Turning(Pose(0), 5));
  hands.push_back(Enter(Pose(0)));
  const Outcome run = RunWith(ToolMode::kCalibrate, script, hands);
  ASSERT_EQ(run.status, 0) << run.all;
  double offset[3];
  ASSERT_TRUE(Three(Field(run.events.back(), "giro_desvios"), offset)) << run.all;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(offset[i], script.gyro_offset[i], 0.002) << run.all;
}

}  // namespace

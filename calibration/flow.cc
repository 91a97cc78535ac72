#include "calibration/flow.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calibration/events.h"
#include "calibration/pose_fit.h"
#include "calibration/poses.h"
#include "calibration/stillness.h"
#include "calibration/texts.h"
#include "calibration/turns.h"
#include "firmware/giroscopio/calibration.h"
#include "firmware/giroscopio/command.h"

namespace {

// The exit statuses.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kCancelled = 130;

// One run: the board, the user, what is told, and the poses' measurements
// so far.
class Flow {
 public:
  Flow(ToolBoard* board, Report* report, const ToolTimes& times)
      : board_(board), report_(report), times_(times) {}

  int Run(const ToolOptions& options);

 private:
  // What a step came to: go on, or end the run with this status.
  struct Step {
    bool ok;
    int status;
  };
  static Step Ok() { return {true, kDone}; }
  static Step End(int status) { return {false, status}; }

  bool HeldByAnother(const std::string& port);
  // A wait on the board that failed: the board lost, or else silent.
  void BoardFailed(const char* command, const char* silent);
  // A command the board did not carry out (`reply`).
  void AskFailed(BoardLink::Reply reply, const char* command, const char* silent,
                 const char* refused);
  bool ShowStored(const std::string& answer);
  int Erase();
  int Calibrate(bool level_only);
  Step MeasurePose(int p, int steps);
  Step RepeatTurningPoses();
  Step FitAndRepeat(AccelCalibration* c);
  void CalibrateGyro(BoardCalibration* board_calibration);
  int Store(BoardCalibration board_calibration);

  ToolBoard* board_;
  Report* report_;
  ToolTimes times_;
  // For each pose, the accelerometer's mean (g) and the gyro's (deg/s).
  std::vector<Mean3> means_ = std::vector<Mean3>(kPoseCount);
  double gyro_[kPoseCount][3] = {};
  // The number of the board's readings come when each measurement ended.
  std::vector<size_t> still_ends_;
};

bool Flow::HeldByAnother(const std::string& port) {
  const std::vector<PortUser> users = board_->OthersOnPort();
  if (users.empty()) return false;
  report_->PortBusy(port, users);
  return true;
}

void Flow::BoardFailed(const char* command, const char* silent) {
  if (board_->Lost()) {
    report_->BoardLost(board_->Error());
  } else if (command == nullptr) {
    report_->BoardSilent();
  } else {
    report_->NoAnswer(command, silent);
  }
}

void Flow::AskFailed(BoardLink::Reply reply, const char* command, const char* silent,
                     const char* refused) {
  if (reply == BoardLink::kRefused) {
    report_->Refused(command, refused);
  } else {
    BoardFailed(command, silent);
  }
}

// From an answer "NINGUNA" or a record in hex.
bool Flow::ShowStored(const std::string& answer) {
  if (answer == kNoRecord) {
    report_->NoRecord();
    return true;
  }
  uint8_t record[kRecordRoom];
  BoardCalibration c;
  uint8_t sequence;
  const size_t size = answer.size() / 2;
  if (size > sizeof record || !ParseHex(answer.c_str(), record, static_cast<uint8_t>(size)) ||
      RecordSize(size > kRecordVersionAt ? record[kRecordVersionAt] : 0) != size ||
      !DecodeCalibration(record, static_cast<uint8_t>(size), &c, &sequence)) {
    report_->BadAnswer(events::kRead, tool_texts::kNotACalibration);
    return false;
  }
  report_->Record(c);
  return true;
}

int Flow::Run(const ToolOptions& options) {
  if (HeldByAnother(options.port)) return kFailed;
  int error = 0;
  std::string why;
  if (!board_->Open(&error, &why)) {
    report_->CannotOpen(options.port, error, why);
    return kFailed;
  }
  report_->Waiting(options.port);
  if (!board_->WaitForBoard(times_.board)) {
    // A board that says nothing may be one whose lines another program
    // takes, opened meanwhile.
    if (!HeldByAnother(options.port)) BoardFailed(nullptr, nullptr);
    return kFailed;
  }
  std::string answer;
  const BoardLink::Reply read = board_->Ask(kReadCommand, kReadAnswer, times_.answer, &answer);
  if (read != BoardLink::kAnswered) {
    AskFailed(read, events::kRead, tool_texts::kReadSilent, tool_texts::kReadRefused);
    return kFailed;
  }
  if (!ShowStored(answer)) return kFailed;
  switch (options.mode) {
    case ToolMode::kRead:
      return kDone;
    case ToolMode::kErase:
      return Erase();
    case ToolMode::kLevel:
    case ToolMode::kCalibrate:
      break;
  }
  const bool level_only = options.mode == ToolMode::kLevel;
  report_->Introduction(level_only);
  return Calibrate(level_only);
}

int Flow::Erase() {
  std::string answer;
  const BoardLink::Reply erased = board_->Ask(kEraseCommand, kEraseAnswer, times_.answer, &answer);
  if (erased == BoardLink::kAnswered && answer != kNoRecord) {
    report_->BadAnswer(events::kErase, tool_texts::kEraseSilent);
    return kFailed;
  }
  if (erased != BoardLink::kAnswered) {
    AskFailed(erased, events::kErase, tool_texts::kEraseSilent, tool_texts::kEraseRefused);
    return kFailed;
  }
  report_->Erased();
  return kDone;
}

// One pose: asks the user, measures until the board was still (averaging
// longer on a shaking bench) and in that pose.
Flow::Step Flow::MeasurePose(int p, int steps) {
  const Pose& pose = kPoses[p];
  const int step = p + 1;
  report_->AskPose(step, steps, pose);
  int refusals = 0;
  for (;; report_->AskedAgain(step, steps, pose)) {
    switch (board_->WaitForEnter()) {
      case ToolBoard::kEnter:
        break;
      case ToolBoard::kEndOfInput:
        report_->Cancelled();
        return End(kCancelled);
      case ToolBoard::kBoardLost:
        report_->BoardLost(board_->Error());
        return End(kFailed);
    }
    report_->Measuring();
    PoseMeasure m;
    PoseMeasure::Verdict v;
    do {
      std::string answer;
      const BoardLink::Reply reply =
          board_->Ask(kMeasureCommand, kMeasureAnswer, times_.measure, &answer);
      if (reply != BoardLink::kAnswered) {
        AskFailed(reply, events::kMeasure, tool_texts::kNoAnswer, tool_texts::kMeasureRefused);
        return End(kFailed);
      }
      Second s;
      if (!ParseSecond(answer, &s)) {
        report_->BadAnswer(events::kMeasure, tool_texts::kNotAMeasure);
        return End(kFailed);
      }
      v = m.Add(s);
      if (v == PoseMeasure::kMore && m.seconds() == 1) report_->Shaking(step);
    } while (v == PoseMeasure::kMore);
    ++refusals;
    if (v == PoseMeasure::kDone) {
      Mean3& mean = means_[static_cast<size_t>(p)];
      m.Mean(mean.v, gyro_[p]);
      if (ShowsPose(mean.v, pose)) {
        still_ends_.push_back(board_->samples_before_answer());
        report_->Measured(step, mean.v, m.seconds());
        return Ok();
      }
      report_->NotInPose(step, mean.v, pose, refusals < kGiveUpAfter);
    } else if (v == PoseMeasure::kTurned) {
      report_->Moved(step, m.last_range());
    } else {
      report_->TooShaky(step);
    }
    const bool position = v == PoseMeasure::kDone;
    if (refusals >= kGiveUpAfter) {
      report_->GaveUpPose(position, step, refusals);
      return End(kFailed);
    }
    if (position) continue;
    if (refusals >= kAdviseAfter) report_->Advice(step, m.last_range(), m.last_spread());
    report_->LeaveStill();
  }
}

// The poses in which the board turned steadily (too slowly for a second's
// spread to show it), measured again: their gyro means would be learnt as
// the gyro's offset.
Flow::Step Flow::RepeatTurningPoses() {
  for (int repeats = 0;; ++repeats) {
    double departure;
    const int p = TurningPose(gyro_, kPoseCount, &departure);
    if (p < 0) return Ok();
    if (repeats == kMaxRepeats) {
      report_->StillTurning();
      return End(kFailed);
    }
    report_->TurningPose(p + 1, departure);
    const Step s = MeasurePose(p, kPoseCount);
    if (!s.ok) return s;
  }
}

// The poses fitted, and those that do not agree with the others measured
// again, until they agree.
Flow::Step Flow::FitAndRepeat(AccelCalibration* c) {
  const std::vector<bool> edges = LongEdgePoses();
  // The poses on their long edge, each with the sensor's turn about the
  // vertical it shows.
  std::vector<int> edge_poses;
  for (int p = 0; p < kPoseCount; ++p)
    if (edges[p]) edge_poses.push_back(p);
  for (int repeats = 0;; ++repeats) {
    // Every pose measured, and each measured again, is checked first.
    Step s = RepeatTurningPoses();
    if (!s.ok) return s;
    PoseFit fit;
    if (!FitPoses(means_, 0, edges, c, &fit)) {
      report_->FitFailed();
      return End(kFailed);
    }
    report_->PoseResiduals(fit.residuals);
    report_->EdgeTurns(edge_poses, fit.edge_turns_deg);
    const int repeat = PoseToRepeat(means_, fit.residuals);
    const bool edges_disagree = repeat < 0 && EdgesDisagree(fit);
    if (repeat < 0 && !edges_disagree) return Ok();
    if (repeats == kMaxRepeats) {
      report_->PosesStillDisagree();
      return End(kFailed);
    }
    if (edges_disagree) {
      // Which one did not rest on its whole edge the poses cannot tell:
      // both again.
      report_->EdgesDisagree(edge_poses, fit.edge_turns_deg);
      for (int p : edge_poses) {
        s = MeasurePose(p, kPoseCount);
        if (!s.ok) return s;
      }
      continue;
    }
    report_->PoseDisagrees(repeat, fit.residuals[static_cast<size_t>(repeat)]);
    s = MeasurePose(repeat, kPoseCount);
    if (!s.ok) return s;
  }
}

int Flow::Calibrate(bool level_only) {
  BoardCalibration board_calibration = NoBoardCalibration();
  // The gyro's offset: its mean over every still pose (each pose's
  // measurement is a still board's).
  board_calibration.has_gyro = true;
  // The plan first: which way up each pose is, in the order asked.
  const int poses = level_only ? 1 : kPoseCount;
  report_->Plan(poses);
  if (level_only) {
    const Step s = MeasurePose(0, 1);
    if (!s.ok) return s.status;
    board_calibration.accel = FromLevel(means_[0].v);
  } else {
    // Every line's reading, from the first pose to the last, for the turns
    // between them.
    board_->Sample(true);
    for (int p = 0; p < kPoseCount; ++p) {
      const Step s = MeasurePose(p, kPoseCount);
      if (!s.ok) return s.status;
    }
    const Step s = FitAndRepeat(&board_calibration.accel);
    if (!s.ok) return s.status;
    board_->Sample(false);
  }
  for (int i = 0; i < 3; ++i) {
    double sum = 0;
    for (int p = 0; p < poses; ++p) sum += gyro_[p][i];
    board_calibration.gyro_offset[i] = static_cast<float>(sum / poses);
  }
  if (!level_only) CalibrateGyro(&board_calibration);
  return Store(board_calibration);
}

// The gyro's scale and cross-axis from the turns between the poses, into
// `board_calibration` when the fit is sound.
void Flow::CalibrateGyro(BoardCalibration* board_calibration) {
  std::vector<Sample> samples;
  for (const std::string& words : board_->samples()) {
    Sample s;
    if (ParseSample(words, &s)) samples.push_back(s);
  }
  TurnFit fit;
  if (samples.size() != board_->samples().size() ||
      !FitTurns(samples, still_ends_, *board_calibration, &fit)) {
    report_->TurnsMissing();
    return;
  }
  report_->TurnResiduals(fit.residuals);
  double worst = 0;
  for (double r : fit.residuals)
    if (!std::isnan(r)) worst = std::fmax(worst, r);
  BoardCalibration candidate = *board_calibration;
  candidate.has_gyro_matrix = true;
  std::memcpy(candidate.gyro_matrix, fit.matrix, sizeof fit.matrix);
  if (worst > kMaxTurnError || !AsStored(candidate, &candidate)) {
    report_->TurnsDisagree(worst);
    return;
  }
  board_calibration->has_gyro_matrix = true;
  std::memcpy(board_calibration->gyro_matrix, fit.matrix, sizeof fit.matrix);
}

int Flow::Store(BoardCalibration board_calibration) {
  // The board gives the record its sequence number when it stores it.
  uint8_t record[kCalibrationRecordSize];
  EncodeCalibration(board_calibration, 0, record);
  BoardCalibration sent;
  uint8_t sequence;
  if (!DecodeCalibration(record, sizeof record, &sent, &sequence)) {
    report_->Unsound(board_calibration);
    return kFailed;
  }
  // Once the record is on its way, Ctrl-C would only leave the user
  // unsure whether it was stored: the store is short, let it finish.
  board_->HoldInterrupt(true);
  std::string answer;
  const BoardLink::Reply stored =
      board_->Ask(std::string(kStoreCommand) + " " + HexText(record, sizeof record), kStoreAnswer,
                  times_.answer, &answer);
  board_->HoldInterrupt(false);
  if (stored != BoardLink::kAnswered) {
    AskFailed(stored, events::kStore, tool_texts::kStoreSilent, tool_texts::kStoreRefused);
    return kFailed;
  }
  // What the board holds now, read back, against what was sent (the
  // values as the record holds them).
  uint8_t back[kRecordRoom];
  BoardCalibration held;
  if (answer.size() != 2 * kCalibrationRecordSize ||
      !ParseHex(answer.c_str(), back, kCalibrationRecordSize) ||
      !DecodeCalibration(back, kCalibrationRecordSize, &held, &sequence) ||
      !SameAsStored(held, sent)) {
    report_->StoredOther();
    return kFailed;
  }
  report_->Saved(sent);
  return kDone;
}

}  // namespace

int RunTool(const ToolOptions& options, ToolBoard* board, Report* report, const ToolTimes& times) {
  return Flow(board, report, times).Run(options);
}

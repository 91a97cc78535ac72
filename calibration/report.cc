/*
 * Puts the outcomes of a calibration run into words for the user and, for most of them, into an
 * event as well. Text that ends a run goes through Fail and is paired with a GaveUp event, while
 * progress and requests to measure again go through Talk. StdioSink then picks the output stream
 * for each piece, depending on whether events are wanted. Poses held as indices from 0 are shown
 * counting from 1, but a parameter called `step` is passed on as it comes.
 */
#include "calibration/report.h"

#include <string.h>

#include <cmath>
#include <cstdio>

#include "calibration/events.h"
#include "calibration/format_text.h"
#include "calibration/stillness.h"
#include "calibration/texts.h"
#include "calibration/turns.h"

// With events on, stdout carries events alone, one per line, and all other text moves to stderr,
// so a program can read stdout without filtering. With events off, events are dropped, failures go
// to stderr and the rest to stdout.
void StdioSink::Write(Stream stream, const std::string& text) {
  if (stream == kEvent && !events_) return;
  FILE* to = stream == kEvent ? stdout : stream == kFail || events_ ? stderr : stdout;
  std::fputs(text.c_str(), to);
  // Only events get their newline here; other text must bring its own, which lets a line be built
  // from several writes.
  if (stream == kEvent) std::fputc('\n', to);
  // Output to a pipe is normally held in a buffer, so without the flush a reader could wait for an
  // event already written.
  std::fflush(to);
}

// Adds the final newline only where it is missing. Emptiness is tested first because back() on an
// empty string is undefined; empty text comes out as a bare newline.
void Report::Fail(const std::string& text) {
  sink_->Write(ReportSink::kFail, text.empty() || text.back() != '\n' ? text + "\n" : text);
}

void Report::PortBusy(const std::string& port, const std::vector<PortUser>& users) {
  Fail(FormatText(tool_texts::kPortBusy, port.c_str(), PortUsersText(users).c_str()));
  Event(events::GaveUpBusy(users));
}

// The user gets the explanation in `why`, the event only the error number.
void Report::CannotOpen(const std::string& port, int error, const std::string& why) {
  Fail(FormatText(tool_texts::kCannotOpen, port.c_str(), why.c_str()));
  Event(events::GaveUpOpen(error));
}

void Report::Waiting(const std::string& port) {
  Talk(FormatText(tool_texts::kWaiting, port.c_str()));
  Event(events::Waiting(port));
}

void Report::BoardSilent() {
  Fail(tool_texts::kBoardSilent);
  Event(events::GaveUpSilentBoard());
}

// `error` must be an errno value, since strerror turns it into the text shown.
void Report::BoardLost(int error) {
  Fail(FormatText(tool_texts::kBoardLost, strerror(error)));
  Event(events::GaveUpLost(error));
}

void Report::NoAnswer(const char* command, const char* text) {
  Fail(text);
  Event(events::GaveUpNoAnswer(command));
}

void Report::Refused(const char* command, const char* text) {
  // The tool checks what it sends: a board that refuses it most likely
  // runs another version of the program.
  Fail(FormatText(tool_texts::kFlashThisVersion, text));
  Event(events::GaveUpRefused(command));
}

void Report::BadAnswer(const char* command, const char* text) {
  Fail(text);
  Event(events::GaveUpBadAnswer(command));
}

void Report::NoRecord() {
  Talk(tool_texts::kNoRecordStored);
  Event(events::ReadNone());
}

void Report::Record(const BoardCalibration& c) {
  Talk(tool_texts::kRecordStored);
  Values(c);
  Event(events::Read(c));
}

void Report::Erased() {
  Talk(tool_texts::kErased);
  Event(events::Erased());
}

void Report::Introduction(bool level_only) {
  Talk(level_only ? tool_texts::kLevelIntro : tool_texts::kFullIntro);
}

void Report::Plan(int poses) {
  Event(events::Plan(poses));
  // Reads kPoses from the start, so `poses` may not exceed kPoseCount. A plan of 1 announces just
  // the flat pose.
  for (int p = 0; p < poses; ++p) Event(events::Planned(p + 1, kPoses[p]));
}

void Report::AskPose(int step, int steps, const Pose& pose) {
  Talk(FormatText(tool_texts::kAskPose, step, steps, pose.instruction));
  // The event is sent from AskedAgain, so a caller can repeat the request as an event without
  // printing the instruction again.
  AskedAgain(step, steps, pose);
}

void Report::AskedAgain(int step, int steps, const Pose& pose) {
  Event(events::Asked(step, steps, pose));
}

void Report::Measuring() { Talk(tool_texts::kMeasuring); }

void Report::Shaking(int step) {
  Event(events::Shaking(step, kMaxSeconds));
  Talk(FormatText(tool_texts::kShaking, kMaxSeconds));
}

void Report::Measured(int step, const double g[3], int seconds) {
  std::string text = FormatText(tool_texts::kMeasured, g[0], g[1], g[2]);
  // The duration is worded only when it exceeds one second; the event below carries it in every
  // case. The pieces are joined first so that the sentence goes out in one write.
  if (seconds > 1) text += FormatText(tool_texts::kMeasuredSeconds, seconds);
  Talk(text + tool_texts::kMeasuredEnd);
  Event(events::Measured(step, g, seconds));
}

// The event goes out on every call, but the user is told, with the instruction repeated, only when
// `again` is set.
void Report::NotInPose(int step, const double g[3], const Pose& pose, bool again) {
  Event(events::NotInPose(step, g));
  if (again) Talk(FormatText(tool_texts::kNotInPose, g[0], g[1], g[2], pose.instruction));
}

void Report::Moved(int step, double range) {
  Talk(FormatText(tool_texts::kMoved, range));
  Event(events::Moved(step, range));
}

void Report::TooShaky(int step) {
  Talk(FormatText(tool_texts::kTooShaky, kMaxSeconds));
  Event(events::TooShaky(step, kMaxSeconds));
}

void Report::Advice(int step, double range, double spread) {
  Event(events::Advice(step, range, spread));
  // The text puts the limit kMaxGyroRange beside the measured range; the event carries just the
  // two measurements.
  Talk(FormatText(tool_texts::kAdvice, range, kMaxGyroRange, spread));
}

void Report::LeaveStill() { Talk(tool_texts::kLeaveStill); }

// `position` selects both the text and the event: true when the board never showed the pose asked
// for, false when it was not still. The two choices must stay in step.
void Report::GaveUpPose(bool position, int step, int tries) {
  Fail(FormatText(position ? tool_texts::kGiveUpPose : tool_texts::kGiveUpStill, tries));
  Event(position ? events::GaveUpPosition(step, tries) : events::GaveUpMovement(step, tries));
}

void Report::TurningPose(int step, double departure) {
  Talk(FormatText(tool_texts::kTurningPose, step, departure));
  Event(events::Turning(step, departure));
}

void Report::StillTurning() {
  Fail(tool_texts::kStillTurning);
  Event(events::GaveUpTurning());
}

void Report::FitFailed() {
  Fail(tool_texts::kFitFailed);
  Event(events::GaveUpMeasures());
}

void Report::PoseResiduals(const std::vector<double>& residuals) {
  Talk(tool_texts::kPoseResiduals);
  for (size_t p = 0; p < residuals.size(); ++p) {
    const int step = static_cast<int>(p) + 1;
    // Residuals arrive in g and are shown in thousandths: 0.0042 becomes 4.2.
    Talk(FormatText(tool_texts::kPoseResidual, step, residuals[p] * 1000));
    Event(events::Residual(step, residuals[p] * 1000));
  }
}

// The two lists run in parallel: turns_deg[k] belongs to pose edge_poses[k], so turns_deg must be
// at least as long. Indices 4 and 5, the long-edge entries of kPoses, appear as poses 5 and 6.
void Report::EdgeTurns(const std::vector<int>& edge_poses, const std::vector<double>& turns_deg) {
  Talk(tool_texts::kEdgeTurns);
  for (size_t k = 0; k < edge_poses.size(); ++k) {
    // An empty separator before the first item and a comma before later ones build a single line,
    // which the newline after the loop ends.
    Talk(FormatText(tool_texts::kEdgeTurn, k ? ", " : "", edge_poses[k] + 1, turns_deg[k]));
    Event(events::EdgeTurn(edge_poses[k] + 1, turns_deg[k]));
  }
  Talk("\n");
}

void Report::EdgesDisagree(const std::vector<int>& edge_poses,
                           const std::vector<double>& turns_deg) {
  // The user sees only the permitted spread; the turns that exceeded it go out in the events, one
  // per edge pose.
  Talk(FormatText(tool_texts::kEdgesDisagree, kMaxEdgeSpreadDeg));
  for (size_t k = 0; k < edge_poses.size(); ++k)
    Event(events::EdgeMisfit(edge_poses[k] + 1, turns_deg[k]));
}

void Report::PoseDisagrees(int pose, double residual) {
  // The text gives the limit, 0.005 g shown as 5 thousandths, while the event gives this pose's
  // own residual in the same unit.
  Talk(FormatText(tool_texts::kPoseDisagrees, pose + 1, kMaxResidual * 1000));
  Event(events::Misfit(pose + 1, residual * 1000));
}

void Report::PosesStillDisagree() {
  Fail(tool_texts::kPosesStillDisagree);
  Event(events::GaveUpMisfit());
}

void Report::TurnsMissing() {
  Talk(tool_texts::kTurnsMissing);
  Event(events::TurnsMissing());
}

void Report::TurnResiduals(const std::vector<double>& residuals) {
  Talk(tool_texts::kTurnResiduals);
  for (size_t k = 0; k < residuals.size(); ++k) {
    // NaN marks a turn that was left out, and it keeps its place in the list so that later turns
    // keep their numbers. It needs isnan because NaN compares unequal even to itself.
    if (std::isnan(residuals[k])) {
      Talk(FormatText(tool_texts::kTurnUnused, k + 1));
      Event(events::TurnUnused(k + 1));
    } else {
      Talk(FormatText(tool_texts::kTurnResidual, k + 1, residuals[k]));
      Event(events::TurnError(k + 1, residuals[k]));
    }
  }
}

void Report::TurnsDisagree(double worst) {
  Talk(FormatText(tool_texts::kTurnsDisagree, kMaxTurnError));
  Event(events::TurnsDisagree(worst));
}

void Report::Unsound(const BoardCalibration& c) {
  Fail(tool_texts::kUnsound);
  // The rejected values are still shown, through Talk, so they can land on a different stream from
  // the failure text above.
  Values(c);
  Event(events::GaveUpUnsound());
}

void Report::StoredOther() {
  Fail(tool_texts::kStoredOther);
  Event(events::GaveUpStoredOther());
}

void Report::Saved(const BoardCalibration& c) {
  Talk(tool_texts::kSaved);
  Values(c);
  Event(events::Saved(c));
}

void Report::Cancelled() {
  Event(events::Cancelled());
  // Writes to the sink directly instead of through Fail, so the text goes out exactly as it
  // stands, with no newline added.
  sink_->Write(ReportSink::kFail, tool_texts::kCancelled);
}

void Report::Values(const BoardCalibration& board) {
  const AccelCalibration& c = board.accel;
  Talk(FormatText(tool_texts::kAccelOffsets, c.offset[0], c.offset[1], c.offset[2]));
  Talk(FormatText(tool_texts::kAccelScales, c.matrix[0][0], c.matrix[1][1], c.matrix[2][2]));
  // All six cross terms are printed, row by row, because the turns FitPoses applies after its
  // symmetric fit can leave [0][1] different from [1][0].
  Talk(FormatText(tool_texts::kAccelCross, c.matrix[0][1], c.matrix[0][2], c.matrix[1][0],
                  c.matrix[1][2], c.matrix[2][0], c.matrix[2][1]));
  // Gyro offsets and gyro matrix have separate flags, so either can be reported as unmeasured
  // while the other is shown.
  if (board.has_gyro) {
    Talk(FormatText(tool_texts::kGyroOffsets, board.gyro_offset[0], board.gyro_offset[1],
                    board.gyro_offset[2]));
  } else {
    Talk(tool_texts::kGyroUnmeasured);
  }
  const float(&g)[3][3] = board.gyro_matrix;
  if (board.has_gyro_matrix) {
    Talk(FormatText(tool_texts::kGyroScales, g[0][0], g[1][1], g[2][2]));
    Talk(FormatText(tool_texts::kGyroCross, g[0][1], g[0][2], g[1][0], g[1][2], g[2][0], g[2][1]));
  } else {
    Talk(tool_texts::kGyroScalesUnmeasured);
  }
}

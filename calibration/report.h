// How giroscopio-calibrar tells what happens: each happening writes its
// line of dialogue or failure (texts.h) together with its event
// (events.h), through a sink that puts each where it belongs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "calibration/pose_fit.h"
#include "calibration/poses.h"
#include "firmware/giroscopio/calibration.h"
#include "serial/port_users.h"

class ReportSink {
 public:
  enum Stream {
    kTalk,   // the dialogue
    kFail,   // a failure
    kEvent,  // an event, without its newline
  };
  virtual ~ReportSink() = default;
  virtual void Write(Stream stream, const std::string& text) = 0;
};

// The tool's own streams: the dialogue on standard output and the failures
// on standard error; with events, the events on standard output and the
// dialogue on standard error too. Each write is flushed: the program
// reading it acts on each, and in one file they keep their order.
class StdioSink : public ReportSink {
 public:
  explicit StdioSink(bool events) : events_(events) {}
  void Write(Stream stream, const std::string& text) override;

 private:
  bool events_;
};

class Report {
 public:
  explicit Report(ReportSink* sink) : sink_(sink) {}

  // The port and the board.
  void PortBusy(const std::string& port, const std::vector<PortUser>& users);
  void CannotOpen(const std::string& port, int error, const std::string& why);
  void Waiting(const std::string& port);
  void BoardSilent();
  void BoardLost(int error);
  // A command the board did not answer (`text` says so), refused (`text`
  // says what it refused), or answered with something else.
  void NoAnswer(const char* command, const char* text);
  void Refused(const char* command, const char* text);
  void BadAnswer(const char* command, const char* text);

  // What the board holds.
  void NoRecord();
  void Record(const BoardCalibration& c);
  void Erased();

  void Introduction(bool level_only);
  void Plan(int poses);

  // One pose.
  void AskPose(int step, int steps, const Pose& pose);  // the first time
  void AskedAgain(int step, int steps, const Pose& pose);
  void Measuring();
  void Shaking(int step);
  void Measured(int step, const double g[3], int seconds);
  // Refused; `again` unless it is the last try.
  void NotInPose(int step, const double g[3], const Pose& pose, bool again);
  void Moved(int step, double range);
  void TooShaky(int step);
  void Advice(int step, double range, double spread);
  void LeaveStill();
  // Refusals of one pose ran out: not in the pose, or never still.
  void GaveUpPose(bool position, int step, int tries);

  // The poses together.
  void TurningPose(int step, double departure);
  void StillTurning();
  void FitFailed();
  void PoseResiduals(const std::vector<double>& residuals);
  void EdgeTurns(const std::vector<int>& edge_poses, const std::vector<double>& turns_deg);
  void EdgesDisagree(const std::vector<int>& edge_poses, const std::vector<double>& turns_deg);
  void PoseDisagrees(int pose, double residual);
  void PosesStillDisagree();

  // The gyro's scale.
  void TurnsMissing();
  void TurnResiduals(const std::vector<double>& residuals);
  void TurnsDisagree(double worst);

  // The store.
  void Unsound(const BoardCalibration& c);
  void StoredOther();
  void Saved(const BoardCalibration& c);
  void Cancelled();

 private:
  void Talk(const std::string& text) { sink_->Write(ReportSink::kTalk, text); }
  void Fail(const std::string& text);
  void Event(const std::string& line) { sink_->Write(ReportSink::kEvent, line); }
  void Values(const BoardCalibration& c);

  ReportSink* sink_;
};

// A motion script for the simulated Nano: timed keyframes of the board's
// attitude, its rates and its vibration, read from a file and played back
// over simulated time. Its format is kScriptFormat, shown by nano_sim's
// --help under --script.
#pragma once

#include <string>
#include <vector>

namespace nano_sim {

// Where the board is at one moment: its attitude in degrees (yaw about the
// vertical, then pitch nose up, then roll right side down), the rates of
// those angles in degrees per second, and the vibration's acceleration on
// the sensor's own axes, in g.
struct BoardState {
  double pitch = 0, roll = 0, yaw = 0;
  double pitch_rate = 0, roll_rate = 0, yaw_rate = 0;
  double vibration[3] = {0, 0, 0};
};

// The script's format, in the words of nano_sim's --help, which indents
// it under --script.
extern const char kScriptFormat[];

class MotionScript {
 public:
  // Reads a script in kScriptFormat; on error returns false and says why,
  // with the line number, in `error`.
  static bool Parse(const std::string& text, MotionScript* out, std::string* error);

  // Where the script has the board at `seconds` from power-up.
  BoardState At(double seconds) const;

 private:
  struct Keyframe {
    double time;
    bool attitude;  // else rates
    double value[3];
  };
  struct Vibration {
    double time;
    double amplitude[3], frequency[3];
  };

  // Keyframes sorted by time (the first one level at power-up), each with
  // the attitude it starts from and the rates that hold until the next one;
  // vibrations sorted by time.
  std::vector<Keyframe> keys_;
  std::vector<double> start_[3], rate_[3];
  std::vector<Vibration> vibration_;
};

}  // namespace nano_sim

/*
 * Turns the text of a motion script into a piecewise linear motion and evaluates it at a given
 * time. Parse does the work once: it reads and sorts the keyframes, then stores for each one the
 * angles it starts from and the rates that hold until the next. At then only has to find the
 * keyframe in force and extend its line, adding the vibration in force as sines. It relies on the
 * level keyframe that Parse puts first, so a script must be parsed before it is asked for a state.
 */
#include "simulator/motion_script.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "simulator/sim_command_line.h"

namespace nano_sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

const char kScriptFormat[] =
    "one keyframe a line, times in seconds from power-up,\n"
    "in any order; '#' starts a comment:\n"
    "  T attitude P R [Y]   be at pitch P, roll R (yaw Y) at\n"
    "                       T, moving there steadily from the\n"
    "                       keyframe before, whatever it is\n"
    "  T rates DP DR [DY]   from T to the next keyframe, turn\n"
    "                       at these degrees per second\n"
    "                       (pitch, roll, yaw), from wherever\n"
    "                       the board is\n"
    "  T vibration AX FX AY FY AZ FZ\n"
    "                       from T on, shake by AX g at FX Hz\n"
    "                       along the sensor's X axis, and so\n"
    "                       on (0 0: none); replaces the\n"
    "                       vibration before\n"
    "The board starts level; after the last keyframe its\n"
    "last rates go on (none after an attitude).\n";

// Builds everything in a local script and copies it out at the end, so `out` is unchanged on
// failure.
bool MotionScript::Parse(const std::string& text, MotionScript* out, std::string* error) {
  MotionScript m;
  std::vector<Keyframe> keys;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    std::vector<double> v;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Word 1 is the keyword, so v[0] is the time and v[1] onwards are the values; the size
      // checks below count the time too.
      if (i == 1) continue;
      double x;
      if (!sim::ParseNumber(words[i], &x)) return fail("not a number: " + words[i]);
      v.push_back(x);
    }
    if (words.size() < 2) return fail("a time and a keyword are needed");
    const double time = v[0];
    if (time < 0) return fail("negative time");
    const std::string& kind = words[1];
    if (kind == "attitude" || kind == "rates") {
      if (v.size() != 3 && v.size() != 4) return fail(kind + " takes 2 or 3 values");
      Keyframe k{time, kind == "attitude", {v[1], v[2], v.size() == 4 ? v[3] : 0}};
      if (k.attitude && std::fabs(k.value[0]) > 90)
        return fail("pitch beyond 90 degrees (use rates to go over)");
      keys.push_back(k);
    } else if (kind == "vibration") {
      if (v.size() != 7) return fail("vibration takes 6 values");
      Vibration vib{time, {v[1], v[3], v[5]}, {v[2], v[4], v[6]}};
      for (double f : vib.frequency)
        if (f < 0) return fail("negative frequency");
      m.vibration_.push_back(vib);
    } else {
      return fail("unknown keyword " + kind);
    }
  }
  // Stable, so keyframes with equal times stay in file order, and At uses the last of them.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
  std::stable_sort(m.vibration_.begin(), m.vibration_.end(),
                   [](const Vibration& a, const Vibration& b) { return a.time < b.time; });
  // Goes ahead of the sorted keyframes, so a script keyframe at time 0 follows it and takes over
  // at once.
  m.keys_.push_back(Keyframe{0, true, {0, 0, 0}});  // level at power-up
  m.keys_.insert(m.keys_.end(), keys.begin(), keys.end());
  const std::size_t n = m.keys_.size();
  double pos[3] = {0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const Keyframe& k = m.keys_[i];
    const Keyframe* next = i + 1 < n ? &m.keys_[i + 1] : nullptr;
    for (int a = 0; a < 3; ++a) {
      const double start = k.attitude ? k.value[a] : pos[a];
      double rate = k.attitude ? 0 : k.value[a];
      // An attitude ahead overrides this keyframe's own rates: after "0 rates 10 0", a "2 attitude
      // 50 0" gives a pitch rate of (50 - 0) / 2 = 25, not 10.
      if (next != nullptr && next->attitude) {
        const double dt = next->time - k.time;
        // With equal times there is nothing to move through; the rate of 0 avoids dividing by zero
        // and the angle jumps.
        rate = dt > 0 ? (next->value[a] - start) / dt : 0;
      }
      m.start_[a].push_back(start);
      m.rate_[a].push_back(rate);
      // Where this segment ends, which is the start of the next keyframe if that one gives rates.
      if (next != nullptr) pos[a] = start + rate * (next->time - k.time);
    }
  }
  *out = m;
  return true;
}

BoardState MotionScript::At(double seconds) const {
  BoardState s;
  std::size_t i = 0;
  while (i + 1 < keys_.size() && keys_[i + 1].time <= seconds) ++i;
  // A time before power-up gives the level start instead of extending the motion backwards. Angles
  // are not wrapped, so lasting rates can carry them past 360.
  const double dt = std::max(0.0, seconds - keys_[i].time);
  double* angle[3] = {&s.pitch, &s.roll, &s.yaw};
  double* rate[3] = {&s.pitch_rate, &s.roll_rate, &s.yaw_rate};
  for (int a = 0; a < 3; ++a) {
    *angle[a] = start_[a][i] + rate_[a][i] * dt;
    *rate[a] = rate_[a][i];
  }
  // Stays null before the first vibration, which leaves the zeros of BoardState.
  const Vibration* vib = nullptr;
  for (const Vibration& v : vibration_)
    if (v.time <= seconds) vib = &v;
  if (vib != nullptr) {
    for (int a = 0; a < 3; ++a) {
      // Phase counts from the vibration's own start, so each begins at zero: 0.5 g at 2 Hz reaches
      // its 0.5 g peak 0.125 s later.
      s.vibration[a] =
          vib->amplitude[a] * std::sin(2 * kPi * vib->frequency[a] * (seconds - vib->time));
    }
  }
  return s;
}

}  // namespace nano_sim

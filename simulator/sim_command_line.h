// How the simulators read their command line: one argument at a time, an
// option's value after "=" or as the next argument, and numbers in the
// "C" locale.
#pragma once

#include <string>

namespace sim {

// What reading the command line came to.
enum class Parsed {
  kRun,   // the options are good
  kHelp,  // --help was asked for
  kBad,   // an option is wrong
};

// A simulator's command line, one argument at a time. An option's value is
// given either as "--name=value" or as the next argument, "--name value".
class CommandLine {
 public:
  CommandLine(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next argument; false after the last.
  bool Next();
  // The argument without its "=value", and as it was given.
  const std::string& name() const { return name_; }
  const char* given() const { return argv_[i_]; }
  // The option's value: what follows its "=", or else the next argument,
  // which is then taken. Null when there is none.
  const char* Value();
  // For an option that takes no value: false when "=value" was given.
  bool NoValue() const { return value_ == nullptr; }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
  std::string name_;
  const char* value_ = nullptr;
};

// A whole finite decimal number, read in the "C" locale (the simulators
// never call setlocale). False, with `out` untouched, for anything else.
bool ParseNumber(const std::string& text, double* out);

}  // namespace sim

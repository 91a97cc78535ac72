// Why a port could not be opened, told to the user: the system's reason in
// the user's language, and what to do about it where there is something to
// do (join the device's group, pick a port that is there).
#pragma once

#include <string>
#include <vector>

// Whether the user may use the device's group.
enum class GroupMembership {
  kUnknown,         // no device node, or its group could not be read
  kNone,            // the user is not in the group
  kAfterNextLogin,  // in the group's list, but this session began before
  kActive,          // this process has the group
};

// What is known about a failed open, gathered when it failed.
struct OpenFailure {
  int error = 0;      // errno of the failing step; 0 when unknown
  std::string group;  // the device node's group; empty when unknown
  GroupMembership membership = GroupMembership::kUnknown;
  std::vector<std::string> ports_present;  // SerialPortsPresent() at that moment
};

// The words of the explanation, given by the program. In `not_in_group`,
// `group_command` and `group_after_login`, "{grupo}" stands for the group's
// name.
struct OpenFailureWords {
  const char* not_in_group;       // the user lacks the group; the command follows
  const char* group_command;      // the command that adds the user to the group
  const char* group_after_login;  // the group was added after this session began
  const char* busy;               // another program holds the port
  const char* ports_present;      // heads the list of ports present
  const char* no_ports;           // when there are none
};

// The explanation of `failure`, in lines: the system's reason (strerror of
// the error, in the language of the messages locale) ending in "."; then,
// after an empty line, the fix: for a refused permission on a device whose
// group the user lacks, `not_in_group` and the command (none for the group
// "root", which no user should join); for one whose group the user has
// gained since logging in, `group_after_login`; for a busy device, `busy`;
// for a path that is no device, or no serial port, the ports present now.
// Empty when there is neither a reason nor a fix.
std::string OpenFailureText(const OpenFailure& failure, const OpenFailureWords& words);

// Gathers what OpenFailureText needs about `path`, which failed to open with
// `error`: the group of the node it leads to and whether the user has it,
// and the serial ports present under `dev_root`.
OpenFailure ExamineOpenFailure(int error, const std::string& path, const std::string& dev_root);

// What the two simulated boards share: the symlink that points at their
// pty, the signals that stop them, and the number syntax of their options.
#pragma once

#include <signal.h>

#include <string>

// Set by SIGINT, SIGTERM or SIGHUP once StopOnSignals() has run.
extern volatile sig_atomic_t g_stop;

// Lets those signals end the main loop cleanly (so the link is removed) and
// ignores SIGPIPE, so a reader going away is seen as an error, not death.
void StopOnSignals();

// Points `link` at `target`. An old symlink (say from a run that was killed)
// is replaced; any other file there is left alone and refused. On failure
// it prints why, after "<program>: ", and returns false.
bool PointLinkAt(const std::string& link, const std::string& target, const char* program);

// Removes `link`, but only while it still points at `target`: another
// simulator started since then may have taken the path over.
void RemoveLinkTo(const std::string& link, const std::string& target);

// A whole finite decimal number, read in the "C" locale (the simulators
// never call setlocale).
bool ParseDouble(const char* text, double* out);

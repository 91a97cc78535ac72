// The message box, the standard error dialog, and the exception barrier that
// every GTK callback of ours goes through: no C++ exception crosses into C.
#pragma once

#include <exception>
#include <string>

#include "toolkit/toolkit_texts.h"

// Shows `text` in a modal information box (empty title, one "OK") centred on
// the screen, and returns once it is dismissed. The event loop keeps running
// meanwhile, so hand-overs from the reader thread are still served. A
// non-empty `secondary` goes below `text`, in smaller type: the details (a
// reason, a fix). Both can be selected and copied.
void ShowMessage(const std::string& text, const std::string& secondary = "");

// The text of the standard error dialog for an error whose message is
// `message`: a "." is appended when it does not end in one, then the two
// fixed lines about OK and Abort.
std::string StandardErrorText(const std::string& message);

// Shows the standard error dialog for `message`. Returns when the user picks
// "OK" (or Enter, Escape, the close box); "Abort" ends the program at once
// with status 0, and so does a second error while the dialog is showing.
void ShowStandardError(const std::string& message);

// Runs `handler`, catching anything it throws and reporting it in the
// standard error dialog; the rest of the handler is skipped.
template <class F>
void Guard(F&& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowStandardError(e.what());
  } catch (...) {
    ShowStandardError(toolkit_texts::kUnknownError);
  }
}

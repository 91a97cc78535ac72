// The toolkit layer's own words: the buttons and the fixed lines of its
// standard dialogs, the worker thread's failure and the text for an unknown
// error. Like a run-time library's, they are in English whatever the
// program's language.
#pragma once

namespace toolkit_texts {

inline constexpr char kPressOkToIgnore[] = "Press OK to ignore and risk data corruption.";
inline constexpr char kPressAbortToKill[] = "Press Abort to kill the program.";
inline constexpr char kOkButton[] = "OK";
inline constexpr char kAbortButton[] = "Abort";
inline constexpr char kThreadCreateFailed[] = "Failed to create new thread";
// For an error that carries no message of its own.
inline constexpr char kUnknownError[] = "Unknown error";

}  // namespace toolkit_texts

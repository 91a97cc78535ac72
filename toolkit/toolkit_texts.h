// The toolkit layer's own words: the buttons and the fixed lines of its
// standard dialogs and the worker thread's failure. Like a run-time
// library's, they are in English whatever the program's language.
#pragma once

namespace toolkit_texts {

inline constexpr char kErrorIgnorar[] = "Press OK to ignore and risk data corruption.";
inline constexpr char kErrorAbortar[] = "Press Abort to kill the program.";
inline constexpr char kBotonOk[] = "OK";
inline constexpr char kBotonAbort[] = "Abort";
inline constexpr char kThreadCreateFailed[] = "Failed to create new thread";

}  // namespace toolkit_texts

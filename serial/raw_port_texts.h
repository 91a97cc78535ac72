// The words of giroscopio-puerto-crudo, the helper udev runs as a board's
// serial port appears. It speaks only to udev's log, and only on failure.
#pragma once

namespace raw_port_texts {

inline constexpr char kNombre[] = "giroscopio-puerto-crudo";
inline constexpr char kUso[] = "uso: giroscopio-puerto-crudo PUERTO";

}  // namespace raw_port_texts

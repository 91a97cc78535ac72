#include "acquisition/line_receiver.h"

#include "serial/serial_port.h"

std::string CleanLine(std::string_view) { return {}; }
void LineReceiver::Reset() {}
void LineReceiver::Feed(std::string_view, std::string*) {}
void LineReceiver::Step(SerialPort&, std::string*) {}

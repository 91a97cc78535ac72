// Stub: filled in with the termios implementation.
#include "serial/serial_port.h"

SerialPort::~SerialPort() {}
bool SerialPort::Open(const std::string&) { return false; }
bool SerialPort::Configure(const LineSettings&) { return false; }
bool SerialPort::CloseAndRelease() { return false; }
int SerialPort::WaitingCount() { return 0; }
std::string SerialPort::ReadChunk(int) { return {}; }

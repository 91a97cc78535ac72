// The serial ports present on the machine now, for the port field to offer.
#pragma once

#include <string>
#include <vector>

// The serial ports under `dev_root` (the machine's is "/dev") that exist now,
// as full paths: first the stable names under serial/by-id (they outlive an
// unplugged cable and name the chip), then ttyUSB* (USB-serial adapters such
// as the CH340 or FT232 of a Nano) and ttyACM* (boards with native USB, such
// as an original Nano's ATmega16U2), each group in name order with numbers
// compared as numbers (ttyUSB2 before ttyUSB10). A link whose device is
// gone is left out. Empty when there are none or `dev_root` cannot be read.
std::vector<std::string> SerialPortsPresent(const std::string& dev_root);

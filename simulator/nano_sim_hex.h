// Intel HEX, as avr-objcopy and the bootloaders' files write it: data
// records, end of file, and the address records (02, 04) and start
// records (03, 05), whose start address a chip with a reset vector has no
// use for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nano_sim {

// Puts the data of the HEX text `text` into `image` (grown to fit, gaps
// 0xFF as erased flash). False with the line and the fault in `err` for a
// record that is malformed or fails its checksum, or text without an
// end-of-file record.
bool ParseIntelHex(const std::string& text, std::vector<std::uint8_t>* image, std::string* err);

}  // namespace nano_sim

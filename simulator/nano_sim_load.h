// What the simulated Nano reads at start and writes at the end: the chip
// with its bootloader, firmware and EEPROM, the motion a script describes,
// and the EEPROM saved back. Each call prints why it failed.
#pragma once

#include <cstdint>
#include <string>

#include "sim_avr.h"
#include "simulator/nano_sim_mpu6050.h"
#include "simulator/nano_sim_options.h"

namespace nano_sim {

// The motion the options ask for. False after printing why the script
// could not be read.
bool MakeMotion(const Options& o, Motion* motion);

// Makes the ATmega328P with the bootloader, the firmware and the EEPROM's
// file loaded, as the options say, and sets `static_end` to the first RAM
// address after the firmware's static data (0 without a firmware file).
// Returns null after printing why it could not. The chip lives until the
// process ends.
avr_t* MakeChip(const Options& o, std::uint32_t* static_end);

// Writes `bytes` to `path`, whole. False after printing why it could not.
bool WriteWhole(const std::string& path, const std::string& bytes);

// Writes the chip's EEPROM (1 KiB) to `path`. False after printing why.
bool SaveEeprom(avr_t* avr, const std::string& path);

}  // namespace nano_sim

// What the simulated Nano reads at start and writes at the end: the chip
// with its bootloader, firmware and EEPROM, the motion a script describes,
// and the EEPROM saved back. Each call prints why it failed.
#pragma once

#include <string>

#include "sim_avr.h"
#include "simulator/nano_sim_mpu6050.h"
#include "simulator/nano_sim_options.h"

namespace nano_sim {

// The motion the options ask for. False after printing why the script
// could not be read.
bool MakeMotion(const Options& o, Motion* motion);

// Makes the ATmega328P with the bootloader, the firmware and the EEPROM's
// file loaded, as the options say. Returns null after printing why it
// could not. The chip lives until the process ends.
avr_t* MakeChip(const Options& o);

// Writes the chip's EEPROM (1 KiB) to `path`. False after printing why.
bool SaveEeprom(avr_t* avr, const std::string& path);

}  // namespace nano_sim

// The board's EEPROM for the firmware's tests: 1 KiB, behind the plain
// functions the firmware reaches it through (EepromRead, CommandBoard),
// ready or busy at the test's say, its writes counted.
#pragma once

#include <cstdint>

namespace fake_eeprom {

extern uint8_t bytes[1024];
extern bool ready;
extern int writes;

// All 0xFF, as a new chip's; ready; no writes yet.
void Erase();
uint8_t Read(uint16_t address);  // 0 beyond its end
bool Ready();
// A write beyond its end fails the test.
void Write(uint16_t address, uint8_t value);

}  // namespace fake_eeprom

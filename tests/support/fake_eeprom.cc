/*
 * Keeps the contents, ready flag and write count in globals that outlast a test, so Erase must run
 * before a test that needs a fresh chip.
 */
#include "tests/support/fake_eeprom.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fake_eeprom {

uint8_t bytes[1024];
bool ready = true;
int writes = 0;

void Erase() {
  std::memset(bytes, 0xFF, sizeof bytes);
  ready = true;
  writes = 0;
}

uint8_t Read(uint16_t address) { return address < sizeof bytes ? bytes[address] : 0; }

bool Ready() { return ready; }

void Write(uint16_t address, uint8_t value) {
  // On failure this returns, leaving the array and count untouched.
  ASSERT_LT(address, sizeof bytes);
  bytes[address] = value;
  ++writes;
}

}  // namespace fake_eeprom

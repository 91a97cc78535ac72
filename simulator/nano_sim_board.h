// The simulated Nano's board: the ATmega328P (simavr) with what is wired
// to it, the MPU-6050 on its I2C bus and bus pins, its UART and the LED on
// D13, and the faults of the sensor. The callbacks here answer the chip
// synchronously; the run loop (nano_sim_run.cc) owns pacing and the pty.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim_avr.h"
#include "sim_irq.h"
#include "simulator/nano_sim_chip.h"
#include "simulator/nano_sim_mpu6050.h"
#include "simulator/nano_sim_options.h"
#include "simulator/nano_sim_stack.h"
#include "simulator/nano_sim_truth.h"

namespace nano_sim {

constexpr std::uint32_t kFrequency = 16000000;
constexpr std::int64_t kSecond = 1000000000;
// One slice of simulation between two looks at the clock and the pty.
constexpr std::int64_t kSliceNs = 1000000;

// Everything the callbacks from the simulated chip touch.
struct Nano {
  avr_t* avr = nullptr;
  Mpu6050* mpu = nullptr;
  const Motion* motion = nullptr;
  avr_irq_t* twi_reply = nullptr;  // our end, raised towards the TWI
  avr_irq_t* uart_in = nullptr;    // the UART's input
  avr_irq_t* sda_in = nullptr;     // PC4's input
  double sensor_after = 0;
  std::vector<Fault> faults;
  std::string out;              // bytes sent by the firmware, not yet written
  std::deque<std::uint8_t> in;  // bytes for the firmware
  std::uint32_t host_baud = 0;  // the pty reader's speed
  bool xon = true;
  PacedEeprom eeprom;
  // Where the bootloader starts (the end of flash without one), whether the
  // chip runs it now, and the firmware's starts: each jump from it into the
  // firmware (not into a blank flash), or without one each reset.
  std::uint32_t boot_start = 0x8000;
  bool in_boot = false;
  std::uint64_t starts = 0;
  double last_start = 0;
  bool reset_seen = false;     // avr_reset() ran, from us or the watchdog
  std::uint64_t received = 0;  // bytes given to the firmware's UART
  std::uint64_t led_changes = 0;
  int led = -1;
  bool scl = true, sda = true;  // the bus lines as the pins see them

  // Simulated time: the chip's cycle counter counts from its last reset,
  // at `base_ns` of simulated time.
  std::int64_t base_ns = 0;
  avr_cycle_count_t base_cycle = 0;

  TruthLog truth;
  // The stack pointer's lowest, when asked for (null: not watched).
  StackWatch* stack = nullptr;

  std::int64_t Ns() const {
    return base_ns +
           static_cast<std::int64_t>((avr->cycle - base_cycle) * 1000 / (kFrequency / 1000000));
  }
  double Seconds() const { return Ns() / 1e9; }
  bool HostUnderstood() const { return SpeedsMatch(host_baud, ChipBaud(avr)); }
  // Whether the sensor answers at simulated time `t`, and whether its data
  // then reads zero.
  bool SensorAnswers(double t) const;
  bool DataReadsZero(double t) const;
};

// Whether the flash holds a firmware: its reset vector is not erased flash.
bool FirmwareInFlash(const avr_t* avr);

// Wires the board's parts together as the options ask: its chip, already
// loaded, the sensor and its motion, the stack's watch (used with
// --report-stack), the truth log, the sensor's faults and late start, the
// bootloader's start, the EEPROM's cut; and hooks the board into its chip:
// the chip's resets, sleep and slice timer, the paced EEPROM, the sensor on
// the I2C bus and bus pins, the UART and the LED. One board at a time.
// False after printing why it could not.
bool InitNano(const Options& o, avr_t* avr, Mpu6050* mpu, const Motion* motion, StackWatch* stack,
              Nano* nano);
// The board is gone (before its chip is).
void DetachBoard(Nano* nano);

// A byte sent at one speed and read at another comes out as another byte.
std::uint8_t Garbled(std::uint8_t byte);

// Gives the firmware's UART the bytes from the host, while it takes them.
void FeedUart(Nano* nano);

// Starts and ends the sensor's faults due by simulated time `t`.
void ApplyFaults(Nano* nano, double t);

// What a reset undid of ours; to call once `reset_seen` is set.
void AfterChipReset(Nano* nano);

// Resets the chip at simulated time `now_ns` (after a time it did not run,
// held in reset or without power): the flash and the EEPROM stay, the
// registers and peripherals start afresh, and MCUSR tells the cause. A
// power-up also loses the RAM.
void ResetChip(Nano* nano, std::int64_t now_ns, ResetCause cause);

}  // namespace nano_sim

// The ATmega328P's memories as the simulated Nano needs them, where simavr
// 1.6 leaves a piece out or hurries it: the EEPROM writes at the chip's
// pace, the flash's self-programming (SPM) takes the chip's time, and a
// bootloader sits in the boot section with the reset vector on it, as the
// BOOTRST fuse puts it. Also the serial line's speed at both ends, since a
// bootloader only understands a host at its own speed.
#pragma once

#include <cstdint>
#include <string>

#include "avr_eeprom.h"
#include "sim_avr.h"

namespace nano_sim {

// The EEPROM, written as the chip writes it. simavr 1.6 stores the byte at
// once and clears EEPE at once (only the ready interrupt waits 3.4 ms), so
// a firmware never waits and a power cut never finds a write under way.
// Here EEPE stays set for the write's time and the byte lands only at its
// end; a reset does not stop a write, a power cut does.
class PacedEeprom {
 public:
  // Times from the datasheet: an erase and write 3.4 ms, either alone 1.8.
  static constexpr std::uint32_t kEraseWriteUs = 3400, kHalfUs = 1800;

  // Takes EECR's writes over from simavr's handler. False when the chip
  // has no EEPROM of simavr's kind there.
  bool Attach(avr_t* avr);

  // To call after avr_reset(), which clears EECR and every cycle timer: a
  // write under way goes on to its end.
  void AfterReset();
  // The power went: a write under way stops half done, its byte erased
  // (the chip erases before it writes), and the cut asked for is over.
  void PowerLost();

  // Cuts the power halfway through the write of the `n`-th byte (from 1;
  // 0: never). cut_due() says when that moment has come.
  void CutAtByte(std::uint64_t n) { cut_at_ = n; }
  bool cut_due() const { return cut_due_; }

  // Writes begun since the start.
  std::uint64_t writes() const { return writes_; }

 private:
  static void OnControlWrite(avr_t* avr, avr_io_addr_t addr, std::uint8_t v, void* param);
  static avr_cycle_count_t DisarmMaster(avr_t* avr, avr_cycle_count_t when, void* param);
  static avr_cycle_count_t WriteDone(avr_t* avr, avr_cycle_count_t when, void* param);
  static avr_cycle_count_t CutNow(avr_t* avr, avr_cycle_count_t when, void* param);
  void Start(std::uint16_t address, std::uint8_t value, int mode);

  avr_t* avr_ = nullptr;
  avr_eeprom_t* port_ = nullptr;
  bool busy_ = false;
  std::uint16_t address_ = 0;
  std::uint8_t value_ = 0;
  int mode_ = 0;  // EEPM: 0 erase and write, 1 erase only, 2 write only
  avr_cycle_count_t done_at_ = 0, cut_at_cycle_ = 0;
  std::uint64_t writes_ = 0, cut_at_ = 0;
  bool cut_pending_ = false, cut_due_ = false;
};

// The flash's page erase and page write by SPM take the chip 3.7 to
// 4.5 ms each, with the CPU halted when it runs from the boot section;
// simavr 1.6 does them at once. This puts the time back (the middle of
// that range) by moving the clock on, as the halted CPU sees it.
bool PaceSelfProgramming(avr_t* avr);

// Puts the Intel HEX file `path` into flash, which it must fit from `start`
// to the end. False with the reason in `err`.
bool LoadBootloader(avr_t* avr, const std::string& path, std::uint32_t start, std::string* err);
// Points the reset vector at `start`, as the BOOTRST fuse does.
void BootFrom(avr_t* avr, std::uint32_t start);

// Keeps the stack pointer where the chip's can be. Below the bottom of the
// data space (the registers) the chip's stack pointer wraps round to
// addresses where no memory is, and what it pushes there is lost until it
// is back at the top of the RAM; simavr instead stops the chip at the first
// push out of its RAM. Called before each instruction, this puts a stack
// that has wrapped, or would at its next push, back at the top of the RAM
// at once. (optiboot on a blank chip gets there in about a second: each
// pass through the empty flash calls into it again without returning.)
// Inline: it runs before every instruction.
inline void WrapStack(avr_t* avr) {
  const unsigned sp = avr->data[R_SPL] | avr->data[R_SPH] << 8;
  if (sp != 0 && sp <= avr->ramend) return;
  avr->data[R_SPL] = static_cast<std::uint8_t>(avr->ramend & 0xFF);
  avr->data[R_SPH] = static_cast<std::uint8_t>(avr->ramend >> 8);
}

// The MCUSR flag of a reset: power-on, or the RESET pin (DTR's pulse).
enum class ResetCause { kPowerOn, kExternal };
void SetResetCause(avr_t* avr, ResetCause cause);
// MCUSR's flags as the chip's: a write clears those written as 0 and sets
// none (simavr 1.6 stores the byte as written). False when simavr handles
// MCUSR's writes itself.
bool GuardResetFlags(avr_t* avr);
// The registers simavr 1.6 gives other values than the chip after a reset:
// its UART comes out with the transmitter on (TXEN0), the chip's UCSR0B is
// 0. To call after each reset.
void SetResetValues(avr_t* avr);

// The chip's UART speed as it is set now, in baud (0 when off).
std::uint32_t ChipBaud(avr_t* avr);
// Whether the UART's transmitter is on: simavr 1.6 sends what is written
// to UDR0 either way, the chip only with TXEN0 set.
bool ChipTransmits(avr_t* avr);

// Whether two ends of a serial line at these speeds understand each other:
// within 4 % (a UART samples each bit in its middle, so a frame of ten bits
// drifts half a bit at 5 %).
bool SpeedsMatch(std::uint32_t a, std::uint32_t b);

// The speed a reader set on the pty, read through its master `fd`: Linux
// gives the slave's settings there. 0 when it cannot be read.
std::uint32_t PtySpeed(int fd);

}  // namespace nano_sim
